// The restore's statement reader on its own: the table definitions, rows and session lines a
// dump writes read into parts, and the text written from them reads back into the same parts;
// queries, calls, variables, comments and options that reach outside the restored database are
// refused with a reason.
#include "mysqldumpfile.h"

#include <gtest/gtest.h>

namespace mysqldumpfile_test {

using mysqldumpfile::TDumpStatement;

// Tables as the server shows them (SHOW CREATE TABLE of the test server).
const char* const kWritten[] = {
    "CREATE TABLE `t1` (\n  `id` int(11) NOT NULL AUTO_INCREMENT,\n  `a` int(11) DEFAULT (`w` + 1),\n"
    "  `b` varchar(20) DEFAULT 'x''y\\\\z',\n"
    "  `c` timestamp(3) NULL DEFAULT current_timestamp(3) ON UPDATE current_timestamp(3),\n"
    "  `d` int(11) GENERATED ALWAYS AS (`a` * 2) STORED,\n"
    "  `e` longtext CHARACTER SET utf8mb4 COLLATE utf8mb4_bin DEFAULT NULL CHECK (json_valid(`e`)),\n"
    "  `f` decimal(10,2) unsigned zerofill DEFAULT 00000001.50,\n  `g` enum('a','b''c') DEFAULT 'a',\n"
    "  `h` set('x','y') DEFAULT NULL,\n  `i` bit(3) DEFAULT b'101',\n  `j` blob DEFAULT 'bb',\n"
    "  `k` float(7,3) DEFAULT NULL,\n  `l` double DEFAULT -10000000000,\n  `m` date DEFAULT '2020-01-01',\n"
    "  `n` varchar(10) CHARACTER SET latin1 COLLATE latin1_bin DEFAULT NULL COMMENT 'cmt''x',\n"
    "  `o` text /*M!100301 COMPRESSED*/ DEFAULT NULL,\n  `p` int(11) INVISIBLE DEFAULT NULL,\n"
    "  `q` geometry DEFAULT NULL,\n  `r` point NOT NULL,\n"
    "  `s` varchar(30) GENERATED ALWAYS AS (concat(`b`,_utf8mb4'x','y')) VIRTUAL,\n"
    "  `u` uuid DEFAULT NULL,\n  `v` inet6 DEFAULT NULL,\n  `w` int(11) DEFAULT NULL CHECK (`w` > 0),\n"
    "  PRIMARY KEY (`id`),\n  UNIQUE KEY `uk` (`b`(5)),\n  KEY `a` (`a`),\n  SPATIAL KEY `sp` (`r`),\n"
    "  KEY `kd` (`a` DESC) USING BTREE COMMENT 'kc',\n  KEY `ih` (`d`) USING HASH,\n  FULLTEXT KEY `ft` (`b`),\n"
    "  CONSTRAINT `chk` CHECK (`a` < 100 or `b` like 'a%')\n"
    ") ENGINE=InnoDB AUTO_INCREMENT=7 DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci ROW_FORMAT=DYNAMIC "
    "COMMENT='tc'",
    "CREATE TABLE `e1` (\n  `c` varchar(20) GENERATED ALWAYS AS (cast(`a` as char(10) charset utf8mb4)) VIRTUAL,\n"
    "  `d` varchar(30) GENERATED ALWAYS AS (convert(`b` using latin1)) VIRTUAL,\n"
    "  `e` varchar(30) GENERATED ALWAYS AS (trim(leading 'x' from `b`)) VIRTUAL,\n"
    "  `f` int(11) GENERATED ALWAYS AS (case when `a` > 1 then -`a` else `a` DIV 2 end) VIRTUAL,\n"
    "  `g` date GENERATED ALWAYS AS ('2020-01-01' + interval `a` day) VIRTUAL,\n"
    "  `h` int(11) GENERATED ALWAYS AS (extract(year from `g`)) VIRTUAL,\n"
    "  `i` varchar(20) GENERATED ALWAYS AS (`b` collate utf8mb4_bin) VIRTUAL,\n"
    "  `j` int(11) GENERATED ALWAYS AS (`a` in (1,2) and `a` between 0 and 3 and `a` is not null) VIRTUAL,\n"
    "  `k` int(11) DEFAULT -5,\n  `m` varchar(20) GENERATED ALWAYS AS (substr(`b`,2,3)) VIRTUAL,\n"
    "  `o` int(11) GENERATED ALWAYS AS (`a` & 3 | 4 ^ ~`a` << 1) VIRTUAL,\n"
    "  `p` varchar(20) DEFAULT concat('x',`a`) COMMENT 'a\\nb'\n"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci COMMENT='x\\ny'",
    "CREATE TABLE `p1` (\n  `a` int(11) DEFAULT NULL,\n  `b` datetime NOT NULL\n"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci\n PARTITION BY RANGE (`a`)\n"
    "SUBPARTITION BY HASH (`a`)\nSUBPARTITIONS 2\n(PARTITION `p0` VALUES LESS THAN (10) COMMENT = 'pc' ENGINE = InnoDB,\n"
    " PARTITION `p1` VALUES LESS THAN MAXVALUE ENGINE = InnoDB)",
    "CREATE TABLE `p2` (\n  `a` int(11) DEFAULT NULL,\n  `c` varchar(5) DEFAULT NULL\n) ENGINE=InnoDB\n"
    " PARTITION BY LIST  COLUMNS(`a`,`c`)\n(PARTITION `p0` VALUES IN ((1,'a'),(2,'b')) ENGINE = InnoDB,\n"
    " PARTITION `p1` DEFAULT ENGINE = InnoDB)",
    "CREATE TABLE `p4` (\n  `a` int(11) DEFAULT NULL\n) ENGINE=InnoDB\n PARTITION BY KEY (`a`)\nPARTITIONS 2",
    "CREATE TABLE `p5` (\n  `a` int NOT NULL\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_ai_ci\n"
    "/*!50100 PARTITION BY RANGE (`a`)\n(PARTITION p0 VALUES LESS THAN (10) ENGINE = InnoDB) */",
    "CREATE TABLE `v1` (\n  `a` int(11) DEFAULT NULL,\n  `b` int(11) DEFAULT NULL WITHOUT SYSTEM VERSIONING\n"
    ") ENGINE=InnoDB WITH SYSTEM VERSIONING\n PARTITION BY SYSTEM_TIME INTERVAL 1 MONTH STARTS TIMESTAMP'2026-12-15 "
    "00:00:00'\nPARTITIONS 3",
    "CREATE TABLE `v2` (\n  `a` int(11) DEFAULT NULL,\n  `rs` timestamp(6) GENERATED ALWAYS AS ROW START INVISIBLE,\n"
    "  `re` timestamp(6) GENERATED ALWAYS AS ROW END INVISIBLE,\n  PERIOD FOR SYSTEM_TIME (`rs`, `re`)\n"
    ") ENGINE=InnoDB WITH SYSTEM VERSIONING",
    "CREATE TABLE `ap` (\n  `id` int(11) DEFAULT NULL,\n  `s` date NOT NULL,\n  `e` date NOT NULL,\n"
    "  PERIOD FOR `app` (`s`, `e`),\n  UNIQUE KEY `id` (`id`,`app` WITHOUT OVERLAPS)\n) ENGINE=InnoDB",
    "CREATE TABLE `fk` (\n  `id` int(11) NOT NULL,\n  `pid` int(11) DEFAULT NULL,\n  PRIMARY KEY (`id`),\n"
    "  KEY `pid` (`pid`),\n  CONSTRAINT `fk_ibfk_1` FOREIGN KEY (`pid`) REFERENCES `fk` (`id`) ON DELETE SET NULL ON "
    "UPDATE CASCADE\n) ENGINE=InnoDB",
    "CREATE TABLE `my` (\n  `a` int(11) DEFAULT NULL\n) ENGINE=MyISAM DEFAULT CHARSET=latin1 COLLATE=latin1_swedish_ci "
    "MIN_ROWS=1 MAX_ROWS=100 AVG_ROW_LENGTH=10 PACK_KEYS=1 CHECKSUM=1 DELAY_KEY_WRITE=1",
    "CREATE TABLE `m` (\n  `a` int(11) DEFAULT NULL\n) ENGINE=MRG_MyISAM UNION=(`t1`,`t2`) INSERT_METHOD=LAST",
    // Options an engine defines, as the server shows them: quoted, with the case they were given
    // in, and commented out once the table's engine no longer knows them.
    "CREATE TABLE `pc` (\n  `a` int(11) DEFAULT NULL\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 "
    "COLLATE=utf8mb4_general_ci `PAGE_COMPRESSED`='1' `PAGE_COMPRESSION_LEVEL`='9'",
    "CREATE TABLE `en` (\n  `a` int(11) DEFAULT NULL\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 "
    "COLLATE=utf8mb4_general_ci `ENCRYPTED`='NO' `ENCRYPTION_KEY_ID`='2'",
    "CREATE TABLE `lc` (\n  `a` int(11) DEFAULT NULL\n) ENGINE=InnoDB `page_compressed`='1' `Page_Compression_Level`='2'",
    "CREATE TABLE `cs` (\n  `a` int(11) NOT NULL\n) ENGINE=CSV DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci "
    "`IETF_QUOTES`='YES'",
    "CREATE TABLE `m1` (\n  `a` int(11) DEFAULT NULL\n) ENGINE=MyISAM DEFAULT CHARSET=utf8mb4 "
    "COLLATE=utf8mb4_general_ci /* `PAGE_COMPRESSED`='1' `PAGE_COMPRESSION_LEVEL`='3' */",
    "CREATE TABLE `t;\n#x` (\n  `c;\n#x` varchar(20) DEFAULT 'SELECT '';',\n  KEY `i\nj;` (`c;\n#x`(10))\n)",
    "INSERT INTO `t` (`id`,`s`,`b`) VALUES\n(1,'it\\'s \\\"quoted\\\" (SELECT 1);\\\\ \\0 \\Z \\% \\_',0x00FF),\n"
    "(-2.5,'',X''),\n(1e300,'\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80',b'101'),\n(NULL,CONVERT(0x0A3B USING utf8mb4),''),\n"
    "(.5,-0.001,0b11)",
    "INSERT INTO `t` VALUES (1)",
    "SET NAMES utf8mb4",
    "SET SQL_MODE='NO_AUTO_VALUE_ON_ZERO'",
    "SET FOREIGN_KEY_CHECKS=0",
    "DROP TABLE IF EXISTS `we``ird`",
    "LOCK TABLES `t` WRITE",
    "UNLOCK TABLES",
};

TEST(DumpStatements, WhatADumpWritesReadsIntoPartsAndTheTextWrittenFromThemReadsBackTheSame)
{
    for (const char* text : kWritten) {
        SCOPED_TRACE(text);
        TDumpStatement parts;
        ASSERT_EQ(mysqldumpfile::ReadStatement(QString::fromUtf8(text), parts), QString());
        const QString built = mysqldumpfile::BuildStatement(parts);
        if (parts.Kind == TDumpStatement::SetNames || parts.Kind == TDumpStatement::SetSqlMode) {
            EXPECT_TRUE(built.isEmpty());
            continue;
        }
        TDumpStatement again;
        ASSERT_EQ(mysqldumpfile::ReadStatement(built, again), QString()) << built.toStdString();
        EXPECT_TRUE(again == parts) << built.toStdString();
        EXPECT_EQ(mysqldumpfile::BuildStatement(again), built);
    }
    // The values are this code's own quoting, whatever the file's.
    TDumpStatement parts;
    ASSERT_EQ(mysqldumpfile::ReadStatement("INSERT INTO `a``b` VALUES ('x''y',\n-1,0xabc)", parts), QString());
    EXPECT_EQ(mysqldumpfile::BuildStatement(parts), "INSERT INTO `a``b` VALUES\n('x\\'y',-1,0x0ABC)");
    // The server's mark of a compressed column is sent as the word alone.
    ASSERT_EQ(mysqldumpfile::ReadStatement("CREATE TABLE `c` (`o` text /*M!100301 COMPRESSED*/ DEFAULT NULL)", parts),
              QString());
    EXPECT_EQ(mysqldumpfile::BuildStatement(parts), "CREATE TABLE `c` (\n  `o` TEXT COMPRESSED DEFAULT NULL\n)");
    // Every form the server takes for an engine's option is sent as it shows them (a number or word
    // as it is, a text quoted: some servers show the value back in the form it was given); those
    // its engine does not know are sent as options too (the restore's session keeps them).
    const struct {
        const char* options;
        const char* sent;
    } engineOptions[] = {
        {"PAGE_COMPRESSED=1 PAGE_COMPRESSION_LEVEL = 9", "`PAGE_COMPRESSED` = 1 `PAGE_COMPRESSION_LEVEL` = 9"},
        {"PAGE_COMPRESSED='1'", "`PAGE_COMPRESSED` = '1'"},
        {"ENCRYPTED=NO, encryption_key_id='7'", "`ENCRYPTED` = NO `encryption_key_id` = '7'"},
        {"`IETF_QUOTES`=yes", "`IETF_QUOTES` = yes"},
        {"`ENCRYPTED`='NO'", "`ENCRYPTED` = 'NO'"},
        {"PAGE_COMPRESSION_LEVEL=DEFAULT", "`PAGE_COMPRESSION_LEVEL` = DEFAULT"},
        {"/* `PAGE_COMPRESSED`='1' `PAGE_COMPRESSION_LEVEL`='3' */", "`PAGE_COMPRESSED` = '1' `PAGE_COMPRESSION_LEVEL` = '3'"},
    };
    for (const auto& c : engineOptions) {
        SCOPED_TRACE(c.options);
        ASSERT_EQ(mysqldumpfile::ReadStatement(QStringLiteral("CREATE TABLE `t` (`a` int) ENGINE=MyISAM ") + c.options,
                                               parts),
                  QString());
        EXPECT_EQ(mysqldumpfile::BuildStatement(parts),
                  QStringLiteral("CREATE TABLE `t` (\n  `a` INT\n) ENGINE = MYISAM ") + c.sent);
    }
}

struct Case {
    const char* name;
    const char* statement;
    const char* refusal;
};

const Case kRefused[] = {
    // Another database's rows, tables, files and settings, and a pause, behind comments the
    // server reads otherwise than a checker might.
    {"query behind versioned comments", "INSERT INTO `loot` VALUES (/*!999999 '*/ (SELECT s FROM private.secret) /*!999999 '*/)",
     "with a comment inside"},
    {"query behind a server's own comment", "INSERT INTO `loot` VALUES (/*M!999999 '*/ 1)", "with a comment inside"},
    {"hash inside a versioned comment", "INSERT INTO `loot` VALUES (/*!50700 # */ 1)", "with a comment inside"},
    {"table from a query behind comments",
     "CREATE TABLE `loot` (`s` text) /*!999999 '*/ SELECT s FROM private.secret /*!999999 '*/", "with a comment inside"},
    {"table from a query behind a DEL comment", "CREATE TABLE `loot` (`s` text) --\x7f\nSELECT s FROM private.secret",
     "with a comment inside"},
    {"another database's table replaced",
     "CREATE /*!999999 # */ OR REPLACE /*!999999\n*/ TABLE `victimdb` /*!999999 # */ .`orders` (`a` int) SELECT 1",
     "with a comment inside"},
    {"another database's table named", "CREATE TABLE `victimdb`.`orders` (`a` int)", "with a name in another database"},
    {"rows into another database's table", "INSERT INTO `victimdb`.`orders` VALUES (1)", "with a name in another database"},
    {"table replaced", "CREATE OR REPLACE TABLE `t` (`a` int)", "of a kind no dump writes (OR)"},
    {"sleep", "INSERT INTO `t` VALUES (SLEEP(3))", "with a call to sleep"},
    {"server file", "INSERT INTO `t` VALUES (LOAD_FILE(\"/etc/hostname\"))", "with a call to load_file"},
    {"copy of another table", "CREATE TABLE `x` (LIKE private.secret)", "copying another table"},
    {"account as a default", "CREATE TABLE `x` (`a` text DEFAULT (CURRENT_USER()))", "with a call to current_user"},
    {"server variable as a default", "CREATE TABLE `x` (`a` text DEFAULT (@@datadir))", "with a server or user variable"},
    {"query in a generated column", "CREATE TABLE `x` (`a` int AS ((SELECT 1)) VIRTUAL)", "with a query inside"},
    {"column of another table", "CREATE TABLE `x` (`a` int AS (`secret`.`s`) VIRTUAL)", "with a name in another database"},
    {"table from a query", "CREATE TABLE `loot` (`s` text) SELECT s FROM private.secret", "with a query inside"},
    {"table as a query", "CREATE TABLE `loot` (`s` text) AS SELECT 1", "with a query inside"},
    {"table from a table", "CREATE TABLE `loot` (`s` text) (TABLE private.secret)", "with a query inside"},
    {"query in parentheses", "CREATE TABLE `loot` (SELECT s FROM private.secret)", "with a query inside"},
    {"table from a row constructor", "CREATE TABLE `loot` (`s` text) VALUES (1)", "with a query inside"},
    {"rows after partitioning", "CREATE TABLE `loot` (`s` int) PARTITION BY HASH (`s`) VALUES (1)",
     "with a query inside"},
    {"unquoted column", "CREATE TABLE `loot` (s TEXT)", "with a definition no dump writes (S)"},
    {"data directory", "CREATE TABLE `t` (`a` int) DATA DIRECTORY='/tmp'",
     "with a table option that points outside the database"},
    {"index directory of a partition",
     "CREATE TABLE `t` (`a` int) PARTITION BY HASH (`a`) (PARTITION `p` INDEX DIRECTORY = '/tmp')",
     "with a table option that points outside the database"},
    {"connection", "CREATE TABLE `t` (`a` int) ENGINE=InnoDB CONNECTION='mysql://u@h/db/t'",
     "with a table option that points outside the database"},
    {"engine of another server", "CREATE TABLE `t` (`a` int) ENGINE=FEDERATED", "with a table engine that reaches outside the database"},
    {"engine of another server, quoted", "CREATE TABLE `t` (`a` int) ENGINE 'spider'",
     "with a table engine that reaches outside the database"},
    {"engine reading a query", "CREATE TABLE `t` (`s` text) ENGINE=CONNECT TABLE_TYPE=MYSQL SRCDEF='select s from x'",
     "with a table engine that reaches outside the database"},
    {"engine of a partition", "CREATE TABLE `t` (`a` int) PARTITION BY HASH (`a`) (PARTITION `p` ENGINE = SPIDER)",
     "with a table engine that reaches outside the database"},
    {"unknown engine", "CREATE TABLE `t` (`a` int) ENGINE=Whatever", "with a table engine no dump writes (WHATEVER)"},
    {"merge of another database's table", "CREATE TABLE `m` (`s` text) ENGINE=MERGE UNION = (`private`.`secret`)",
     "with a table option that points outside the database"},
    {"second statement", "CREATE TABLE `t` (`a` int); DROP DATABASE `zt`", "holding more than one statement"},
    {"unclosed definitions", "CREATE TABLE `t` (`a` int", "that ends early"},
    {"unclosed comment", "CREATE TABLE `t` (`a` int) /* x", "with a comment inside"},
    {"versioned options", "CREATE TABLE `t` (`a` int) /*!50100 SELECT 1 */", "with a comment inside"},
    {"versioned partitioning left open", "CREATE TABLE `t` (`a` int) /*!50100 PARTITION BY HASH (`a`)",
     "that ends early"},
    {"query after versioned partitioning",
     "CREATE TABLE `t` (`a` int) /*!50100 PARTITION BY HASH (`a`) */ SELECT 1", "with a query inside"},
    {"like another table", "CREATE TABLE `t` LIKE `u`", "copying another table"},

    {"server variable", "INSERT INTO `t` VALUES (1), (@@secure_file_priv)", "with a server or user variable"},
    {"call after a line comment", "INSERT INTO `t` VALUES (1 -- x\n, LOAD_FILE('/etc/passwd'))", "with a comment inside"},
    {"sum of literals", "INSERT INTO `t` VALUES (1 + 1)", "with a value that is not a literal (+)"},
    {"word after a number", "INSERT INTO `t` VALUES (.5a)", "with an unclosed quote or a character no dump writes"},
    {"double-quoted text", "INSERT INTO `t` VALUES (\"x\")", "with an unclosed quote or a character no dump writes"},
    {"odd hex", "INSERT INTO `t` VALUES (X'0')", "with an unclosed quote or a character no dump writes"},
    {"unclosed string", "INSERT INTO `t` VALUES ('a\\')", "with an unclosed quote or a character no dump writes"},
    {"rows of different lengths", "INSERT INTO `t` VALUES (1), (1, 2)", "with rows of different lengths"},
    {"update on a duplicate", "INSERT INTO `t` VALUES (1) ON DUPLICATE KEY UPDATE a = (SELECT 1)",
     "with more after its end (ON)"},
    {"set clause", "INSERT INTO `t` SET a = 1", "of a kind no dump writes (SET)"},
    {"insert from a query", "INSERT INTO `loot` SELECT 'x'", "with a query inside"},
    {"expression column list", "INSERT INTO `t` (a) VALUES (1)", "with a column list of more than names (A)"},
    {"server setting", "SET GLOBAL local_infile = 1", "of a kind no dump writes (GLOBAL)"},
    {"other mode", "SET SQL_MODE='ANSI_QUOTES'", "of a kind no dump writes (a text)"},
    {"two tables dropped", "DROP TABLE IF EXISTS `made`, `loot`", "with more after its end (,)"},
    {"local file", "LOAD DATA LOCAL INFILE '/root/.ssh/id_rsa' INTO TABLE `loot`", "of a kind no dump writes"},
    {"routine", "CREATE PROCEDURE `p`() SELECT 1", "of a kind no dump writes (PROCEDURE)"},
    {"NUL", "INSERT INTO `t` VALUES ('a\0')", "with an unclosed quote or a character no dump writes"},

    // A quoted name before "(" calls the function of that name: the server's own, a loaded or a
    // stored one, in a default, a check, a generated column or the partitioning.
    {"quoted call in a default", "CREATE TABLE `x` (`a` text DEFAULT (`version`()))", "with a call to `version`"},
    {"quoted call as a default", "CREATE TABLE `x` (`a` text DEFAULT `version`())", "with a call to `version`"},
    {"quoted call as a row value", "INSERT INTO `t` VALUES (1, `load_file`('/etc/passwd'))", "with a call to `load_file`"},
    {"quoted call in a default's function", "CREATE TABLE `x` (`a` text DEFAULT concat('v', `database` ()))",
     "with a call to `database`"},
    {"quoted call in a column check", "CREATE TABLE `x` (`a` int CHECK (`a` <> `connection_id`()))",
     "with a call to `connection_id`"},
    {"quoted call in a table check", "CREATE TABLE `x` (`a` text, CONSTRAINT `c` CHECK (`a` = `load_file`('/etc/passwd')))",
     "with a call to `load_file`"},
    {"quoted call in a generated column", "CREATE TABLE `x` (`a` text AS (`load_file`('/etc/passwd')) VIRTUAL)",
     "with a call to `load_file`"},
    {"installed function in a generated column", "CREATE TABLE `x` (`a` int AS (1 + `my_udf`(`b`)) STORED)",
     "with a call to `my_udf`"},
    {"quoted call in the partitioning", "CREATE TABLE `x` (`a` int) PARTITION BY HASH (`connection_id`())",
     "with a call to `connection_id`"},
    {"quoted call as a partition bound",
     "CREATE TABLE `x` (`a` int) PARTITION BY RANGE (`a`) (PARTITION `p` VALUES LESS THAN (`version`()))",
     "with a call to `version`"},
    {"quoted call in place of the partitioning's expression", "CREATE TABLE `x` (`a` int) PARTITION BY HASH `f`(`a`)",
     "with a call to `f`"},
    {"unquoted partition name before a call", "CREATE TABLE `x` (`a` int) PARTITION BY HASH (`a`) (PARTITION p(1))",
     "with a call to p"},
    {"key column before a number that is no length", "CREATE TABLE `x` (`c` text, KEY (`c`(.0)))",
     "with a key no dump writes (.0)"},
    {"key column before a length with an exponent", "CREATE TABLE `x` (`c` text, KEY (`c`(1e3)))",
     "with a key no dump writes (1e3)"},
    {"type length that is no whole number", "CREATE TABLE `x` (`c` varchar(1.5))",
     "with a column type no dump writes (1.5)"},

    // Options an engine defines: only those of the list, with a number or a word as the value.
    {"option of no engine", "CREATE TABLE `t` (`a` int) ENGINE=InnoDB `FOO`='1'", "with a table option no dump writes (`FOO`)"},
    {"option of no engine, commented", "CREATE TABLE `t` (`a` int) ENGINE=MyISAM /* `FOO`='1' */",
     "with a table option no dump writes (`FOO`)"},
    {"option value of more than a word", "CREATE TABLE `t` (`a` int) `ENCRYPTED`='NO'' OR 1'",
     "with a table option no dump writes (a text)"},
    {"option value with a character set", "CREATE TABLE `t` (`a` int) `ENCRYPTED`=_latin1'NO'",
     "with a table option no dump writes (a text)"},
    {"option value of a query", "CREATE TABLE `t` (`a` int) `ENCRYPTED`=(SELECT 1)", "with a query inside"},
    {"commented options holding a query", "CREATE TABLE `t` (`a` int) /* `ENCRYPTED`='NO' SELECT 1 */",
     "with a query inside"},
    {"commented options left open", "CREATE TABLE `t` (`a` int) /* `ENCRYPTED`='NO'", "that ends early"},
    {"commented options around a versioned comment", "CREATE TABLE `t` (`a` int) /* `ENCRYPTED`=/*!50100 'NO' */ */",
     "with a comment inside"},
    {"commented options in an expression", "CREATE TABLE `t` (`a` int DEFAULT (1 /* `ENCRYPTED`='NO' */))",
     "with a comment inside"},
};

TEST(DumpStatements, AnythingElseIsRefusedWithItsReason)
{
    for (const Case& c : kRefused) {
        SCOPED_TRACE(c.name);
        QString statement = QString::fromUtf8(c.statement);
        if (QLatin1String(c.name) == QLatin1String("NUL"))
            statement = QString::fromUtf8(c.statement, int(std::strlen(c.statement) + 3));
        EXPECT_EQ(mysqldumpfile::RefusalOf(statement), QString::fromUtf8(c.refusal));
        EXPECT_FALSE(mysqldumpfile::IsDumpStatement(statement));
    }
    // Depth is bounded (and read without recursion).
    const QString deep = "CREATE TABLE `t` (`a` int AS (" + QString(100000, '(') + "1" + QString(100001, ')') + " VIRTUAL)";
    EXPECT_EQ(mysqldumpfile::RefusalOf(deep), "nested too deep");
}

} // namespace mysqldumpfile_test
