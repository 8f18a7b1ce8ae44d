// The restore's statement check on its own: the table definitions and rows a dump writes pass,
// queries, calls and options that reach outside the restored database are refused with a reason.
#include "mysqldumpfile.h"

#include <gtest/gtest.h>

namespace mysqldumpfile_test {

struct Case {
    const char* name;
    const char* statement;
    const char* refusal; // empty: replayed
};

const Case kCases[] = {
    // What dumps write.
    {"table as the server shows it",
     "CREATE TABLE `t;\n#x` (\n  `id` int(11) NOT NULL AUTO_INCREMENT,\n  `s` varchar(200) DEFAULT 'SELECT '';',\n"
     "  `g` int(11) GENERATED ALWAYS AS (`id` * 2) VIRTUAL,\n  `c` text /*!100301 COMPRESSED*/ DEFAULT NULL,\n"
     "  `d` datetime DEFAULT current_timestamp(),\n  PRIMARY KEY (`id`),\n  UNIQUE KEY `k` (`s`(10)),\n"
     "  KEY `f` (`g`),\n  CONSTRAINT `fk` FOREIGN KEY (`g`) REFERENCES `other` (`id`) ON DELETE CASCADE,\n"
     "  CONSTRAINT `ck` CHECK (`id` > 0 and `s` in ('a','b'))\n"
     ") ENGINE=InnoDB AUTO_INCREMENT=5 DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci COMMENT='a table; SELECT'\n"
     " PARTITION BY RANGE (`id`)\n(PARTITION `p0` VALUES LESS THAN (10) ENGINE = InnoDB,\n"
     " PARTITION `p1` VALUES LESS THAN MAXVALUE ENGINE = InnoDB)",
     ""},
    {"versioned table", "CREATE TABLE `v` (`a` int) ENGINE=InnoDB WITH SYSTEM VERSIONING", ""},
    {"rows of every literal",
     "INSERT INTO `t` (`id`,`s`,`b`)\nVALUES\n(1,'it''s \\'quoted\\' (SELECT 1);',0x00FF),\n"
     "(-2.5,\"dq\",X'0a'),\n(1e300,'',b'101'),\n(NULL,CONVERT(0x0A3B USING utf8mb4),''),\n(+3,.5,0b11)",
     ""},
    {"row without column list", "INSERT INTO `t` VALUES (1)", ""},
    {"simple kinds", "SET SQL_MODE='NO_AUTO_VALUE_ON_ZERO'", ""},

    // Another database's rows copied into the restored one, calls, options.
    {"table from a query", "CREATE TABLE `loot` (s TEXT) SELECT s FROM private.secret", "with a query inside"},
    {"table as a query", "CREATE TABLE `loot` (s TEXT) AS SELECT 1", "with a query inside"},
    {"table ignoring into a query", "CREATE TABLE `loot` (s TEXT) IGNORE (s)", "with a query inside"},
    {"table from a table", "CREATE TABLE `loot` (s TEXT) (TABLE private.secret)", "with a query inside"},
    {"query in parentheses", "CREATE TABLE `loot` (SELECT s FROM private.secret)", "with a query inside"},
    {"table from a row constructor", "CREATE TABLE `loot` (s TEXT) VALUES (1)", "with a query inside"},
    {"query in a default", "CREATE TABLE `loot` (s TEXT DEFAULT (SELECT 1))", "with a query inside"},
    {"query in a versioned comment", "CREATE TABLE `loot` (s TEXT) /*!10000 SELECT 1 */", "with a query inside"},
    {"data directory", "CREATE TABLE `t` (a INT) DATA DIRECTORY='/tmp'",
     "with a table option that points outside the database"},
    {"index directory", "CREATE TABLE `t` (a INT) ENGINE=MyISAM INDEX  DIRECTORY = '/tmp'",
     "with a table option that points outside the database"},
    {"connection", "CREATE TABLE `t` (a INT) ENGINE=InnoDB CONNECTION='mysql://u@h/db/t'",
     "with a table option that points outside the database"},
    {"engine of another server", "CREATE TABLE `t` (a INT) ENGINE=FEDERATED CONNECTION='mysql://u@h/db/t'",
     "with a table engine that reaches outside the database"},
    {"merge of this database's tables", "CREATE TABLE `m` (a INT) ENGINE=MRG_MyISAM UNION=(`t1`,`t2`)", ""},
    {"merge of another database's table", "CREATE TABLE `m` (s TEXT) ENGINE=MERGE UNION = (`private`.`secret`)",
     "with a table option that points outside the database"},
    {"engine reading a query", "CREATE TABLE `t` (s TEXT) ENGINE=CONNECT TABLE_TYPE=MYSQL SRCDEF='select s from x'",
     "with a table engine that reaches outside the database"},
    {"engine of another server, quoted", "CREATE TABLE `t` (a INT) ENGINE 'spider' COMMENT='wrapper \"mysql\"'",
     "with a table engine that reaches outside the database"},
    {"second statement", "CREATE TABLE `t` (a INT); DROP DATABASE `zt`", "holding more than one statement"},
    {"unclosed definitions", "CREATE TABLE `t` (a INT", "that ends inside its definitions"},
    {"unclosed comment", "CREATE TABLE `t` (a INT) /* x", "with an unclosed quote or comment"},
    {"like another table", "CREATE TABLE `t` LIKE `u`", "of a kind no dump writes"},
    {"another database's table", "CREATE TABLE `db`.`t` (a INT)", "of a kind no dump writes"},

    {"row from a query", "INSERT INTO `loot` VALUES ((SELECT s FROM private.secret))", "with a value that is not a literal"},
    {"sleep", "INSERT INTO `t` VALUES (SLEEP(3))", "with a value that is not a literal"},
    {"server variable", "INSERT INTO `t` VALUES (1), (@@secure_file_priv)", "with a value that is not a literal"},
    {"call after a line comment", "INSERT INTO `t` VALUES (1 -- x\n, LOAD_FILE('/etc/passwd'))",
     "with a value that is not a literal"},
    {"call in a versioned comment", "INSERT INTO `t` VALUES ('a' /*!, USER() */)", "with a value that is not a literal"},
    {"sum of literals", "INSERT INTO `t` VALUES (1 + 1)", "with a value that is not a literal"},
    {"dot before a word", "INSERT INTO `t` VALUES (.5a)", "with a value that is not a literal"},
    {"dot before another script's digit", "INSERT INTO `t` VALUES (.\u0661)", "with a value that is not a literal"},
    {"odd hex", "INSERT INTO `t` VALUES (X'0')", "with a value that is not a literal"},
    {"unclosed string", "INSERT INTO `t` VALUES ('a\\')", "with a value that is not a literal"},
    {"update on a duplicate", "INSERT INTO `t` VALUES (1) ON DUPLICATE KEY UPDATE a = (SELECT 1)",
     "with more after its rows"},
    {"set clause", "INSERT INTO `t` SET a = 1", "of a kind no dump writes"},
    {"expression column list", "INSERT INTO `t` (a) VALUES (1)", "with a column list of more than names"},
    {"NUL", "INSERT INTO `t` VALUES ('a')\0x", "with a NUL character"},
};

TEST(DumpStatements, WhatADumpWritesIsReplayedAndAnythingElseRefusedWithItsReason)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        QString statement = QString::fromUtf8(c.statement);
        if (QLatin1String(c.name) == QLatin1String("NUL"))
            statement = QString::fromUtf8(c.statement, int(std::strlen(c.statement) + 2));
        EXPECT_EQ(mysqldumpfile::RefusalOf(statement), QString::fromUtf8(c.refusal));
        EXPECT_EQ(mysqldumpfile::IsDumpStatement(statement), !*c.refusal);
    }
}

} // namespace mysqldumpfile_test
