/*
 * Checks how objects, collections and variants are turned into XML text and back, down to the
 * exact bytes, and what the reader does with text it cannot use. A typical test fills one object,
 * writes it out through GetXML, GetXMLBody or SaveToFile, loads the result into a second, fresh
 * object and compares the two. File tests work in a temporary folder of their own, passing Windows
 * names to the code under test and POSIX names to the helpers that look at bytes and modes. The
 * file size limit and the default locale belong to the whole process, so the tests that change
 * them must put them back before later tests run.
 */
#include "zevxml_testclasses.h"

#include "platform/paths.h"
#include "zevsafefile.h"
#include "testfiles.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>

namespace zevxml_test {

using xmltest::TZEVAllKinds;
using xmltest::TZEVBMiscSettings;
using xmltest::TZEVDerived;
using xmltest::TZEVInner;
using xmltest::TZEVNodeItem;
using xmltest::TZEVNodeList;
using xmltest::TZEVOrder;
using xmltest::TZEVRawBody;

namespace {

using testfiles::ReadAll;
using testfiles::WriteFile;

// Returns the permission bits alone: the mask drops the file type, so a regular file's 0100640
// becomes 0640. If stat fails, the failure is recorded and the zeroed struct gives 0, so a
// comparison with a real mode fails as well.
int ModeOf(const QString& path)
{
    struct stat st {};
    // This has to be an EXPECT: gtest's ASSERT macros return without a value and do not compile in
    // a function that returns int.
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    return int(st.st_mode & 07777);
}

// A temporary folder with its files named both ways.
struct TempFolder {
    // QTemporaryDir deletes the folder with its contents when it goes out of scope, so tests need
    // no clean-up of their own.
    QTemporaryDir dir;
    QString Posix(const QString& name) const { return dir.filePath(name); }
    QString Win(const QString& name) const { return zevb::platform::WindowsPath(dir.filePath(name)); }
    // Hidden files are listed too, so that a leftover temporary file shows up even if its name
    // starts with a dot. Folders are left out.
    QStringList Entries() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }
};

// Makes writes beyond `bytes` fail (EFBIG) while it lives.
struct FileSizeLimit {
    // The limit and the handler found at construction; the destructor puts both back, so an
    // instance must end before the test needs to write larger files again.
    rlimit old {};
    void (*oldHandler)(int) = nullptr;
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old);
        // By default SIGXFSZ ends the process. It must be ignored before the limit drops, so that
        // an oversized write comes back as an error the code under test can handle.
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = old;
        // Only the soft limit is lowered. The hard limit stays as it was, because an unprivileged
        // process could not raise it again in the destructor.
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit()
    {
        // The limit goes back up before the old handler returns; in the other order there would be
        // a moment when a large write could end the process.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
    }
};

// Long enough that its XML exceeds the 1024-byte limit used by the failed-save test.
QString BigText() { return QString(5000, u'x'); }

} // namespace

// ---- the file format --------------------------------------------------------------------------
TEST(XMLPersistence, ExampleSavedAsFourLinesByteForByte)
{
    // Pins the layout: the root tag is the class name without its T, the first property follows it
    // on the same line, each property ends with CR LF, and nothing follows the closing root tag.
    // FTPDataPortMax comes before FTPDataPortMin because the order is alphabetical, not the order
    // of assignment.
    TempFolder t;
    TZEVBMiscSettings s;
    s.FTPDataPortMin = 1024;
    s.FTPDataPortMax = 1100;
    s.optCaptionNoVersion = false;
    s.SaveToFile(t.Win("misc.xml"));
    EXPECT_EQ(ReadAll(t.Posix("misc.xml")),
              "<ZEVBMiscSettings><FTPDataPortMax>1100</FTPDataPortMax>\r\n"
              "<FTPDataPortMin>1024</FTPDataPortMin>\r\n"
              "<optCaptionNoVersion>False</optCaptionNoVersion>\r\n"
              "</ZEVBMiscSettings>");

    // A second object is loaded, so the values checked can only come from the file.
    TZEVBMiscSettings back;
    back.LoadFromFile(t.Win("misc.xml"));
    EXPECT_EQ(back.FTPDataPortMin, 1024);
    EXPECT_EQ(back.FTPDataPortMax, 1100);
    EXPECT_FALSE(back.optCaptionNoVersion);
}

TEST(XMLPersistence, PropertiesSortedWithoutCaseInheritedIncluded)
{
    // Names are compared as if in upper case. CachedA and Cached_Sources first differ at the
    // seventh character, where 'A' (0x41) sorts before '_' (0x5F); folding to lower case would
    // give 'a' (0x61) and swap them. A plain byte comparison would put b last.
    TZEVOrder o;
    EXPECT_EQ(o.GetXMLBody(), "<A>1</A>\r\n<AB>2</AB>\r\n<b>3</b>\r\n<CachedA>5</CachedA>\r\n"
                              "<Cached_Sources>4</Cached_Sources>\r\n");
    // Level is written as 0 although the test does not set it: a number is saved even at its
    // default, unlike an empty string. Extra, Level and Name form one sorted list, with no
    // grouping by class.
    TZEVDerived d;
    d.Name = "n";
    d.Extra = "e";
    EXPECT_EQ(d.GetXML(), "<ZEVDerived><Extra>e</Extra>\r\n<Level>0</Level>\r\n<Name>n</Name>\r\n</ZEVDerived>");
    auto back = TZEVXMLObject::Create<TZEVDerived>(d.GetXML());
    EXPECT_EQ(back->Name, "n");
    EXPECT_EQ(back->Extra, "e");
}

TEST(XMLPersistence, EachKindWrittenAndReadBack)
{
    // One row per property: set fills the writing object, text is the exact content expected
    // between the tags, and check examines the object that was loaded.
    struct Case {
        const char* name;
        std::function<void(TZEVAllKinds&)> set;
        QByteArray text;
        std::function<bool(const TZEVAllKinds&)> check;
    };
    // Several forms are not the obvious ones. UInt 0xFFFFFFFF is written as the signed number -1.
    // Color 0x00332211 becomes $112233, lowest byte first. WCh 0xE9 is escaped as its two UTF-8
    // bytes. Day drops the fraction of 45000.75. Clock rounds half a millisecond up to .001, hence
    // the tolerance in its check. Names escapes only '<' and '&' and keeps '>', while Ansi escapes
    // brackets as well.
    const Case cases[] = {
        { "Int", [](auto& o) { o.Int = -5; }, "-5", [](auto& o) { return o.Int == -5; } },
        { "UInt", [](auto& o) { o.UInt = 0xFFFFFFFFu; }, "-1", [](auto& o) { return o.UInt == 0xFFFFFFFFu; } },
        { "Word", [](auto& o) { o.Word = 65535; }, "65535", [](auto& o) { return o.Word == 65535; } },
        { "Big", [](auto& o) { o.Big = -9000000000LL; }, "-9000000000", [](auto& o) { return o.Big == -9000000000LL; } },
        { "Flag", [](auto& o) { o.Flag = true; }, "True", [](auto& o) { return o.Flag; } },
        { "BackupType", [](auto& o) { o.BackupType = bkIncremental; }, "bkIncremental",
          [](auto& o) { return o.BackupType == bkIncremental; } },
        { "JobType", [](auto& o) { o.JobType = jt7Zip; }, "jt7Zip", [](auto& o) { return o.JobType == jt7Zip; } },
        { "Options", [](auto& o) { o.Options = TZEVAllKinds::optA | TZEVAllKinds::optC; }, "5",
          [](auto& o) { return o.Options == (TZEVAllKinds::optA | TZEVAllKinds::optC); } },
        { "Ch", [](auto& o) { o.Ch = '<'; }, "&#x3C;", [](auto& o) { return o.Ch == '<'; } },
        { "WCh", [](auto& o) { o.WCh = QChar(0xE9); }, "&#xC3;&#xA9;", [](auto& o) { return o.WCh == QChar(0xE9); } },
        { "Real", [](auto& o) { o.Real = 0.1 + 0.2; }, "0.30000000000000004", [](auto& o) { return o.Real == 0.1 + 0.2; } },
        { "Single", [](auto& o) { o.Single = 0.1f; }, "0.1", [](auto& o) { return o.Single == 0.1f; } },
        { "When", [](auto& o) { o.When = 45000.5; }, "2023-03-15 12:00:00", [](auto& o) { return o.When == 45000.5; } },
        { "Day", [](auto& o) { o.Day = 45000.75; }, "2023-03-15", [](auto& o) { return o.Day == 45000.0; } },
        { "Clock", [](auto& o) { o.Clock = 0.25 + 0.5 / 86400000; }, "06:00:00.001",
          [](auto& o) { return qAbs(o.Clock - (0.25 + 1.0 / 86400000)) < 1e-12; } },
        { "Ansi", [](auto& o) { o.Ansi = "C:\\My Files (old)"; }, "C:\\My Files &#x28;old&#x29;",
          [](auto& o) { return o.Ansi == "C:\\My Files (old)"; } },
        { "Wide", [](auto& o) { o.Wide = QString::fromUtf8(" Grüße "); }, "&#x20;Gr&#xC3;&#xBC;&#xC3;&#x9F;e&#x20;",
          [](auto& o) { return o.Wide == QString::fromUtf8(" Grüße "); } },
        { "Raw", [](auto& o) { o.Raw = " <a>1</a>"; }, " <a>1</a>", [](auto& o) { return o.Raw == " <a>1</a>"; } },
        { "Mime", [](auto& o) { o.Mime = QByteArray("\x01\x02\xff"); }, "AQL/",
          [](auto& o) { return o.Mime == QByteArray("\x01\x02\xff"); } },
        { "Color", [](auto& o) { o.Color = 0x00332211; }, "$112233", [](auto& o) { return o.Color == 0x00332211; } },
        { "Var", [](auto& o) { o.Var = 5; }, "<VariantType>3</VariantType><VariantData>5</VariantData>",
          [](auto& o) { return o.Var.metaType().id() == QMetaType::Int && o.Var.toInt() == 5; } },
        { "Lines", [](auto& o) { o.Lines = { "a b", "c", "" }; }, "&#x22;a b&#x22;,c,",
          [](auto& o) { return o.Lines == QStringList{ "a b", "c", "" }; } },
        { "Inner", [](auto& o) { o.Inner->Name = "n"; o.Inner->Level = 2; }, "<Level>2</Level>\r\n<Name>n</Name>\r\n",
          [](auto& o) { return o.Inner->Name == "n" && o.Inner->Level == 2; } },
        { "Names", [](auto& o) { o.Names->Add("x"); o.Names->Add("<value>&y"); },
          "<value>x</value>\r\n<value>&#x3C;value>&#x26;y</value>\r\n",
          [](auto& o) { return o.Names->Items() == QStringList{ "x", "<value>&y" }; } },
        { "Nodes",
          [](auto& o) {
              // The collection's own properties, Caption and Version, come first and its items
              // follow. Size 7 and Version 1 appear without being set here, since they are the
              // defaults.
              o.Nodes->Caption = "cap";
              static_cast<TZEVNodeItem*>(o.Nodes->Add())->Title = "t";
          },
          "<Caption>cap</Caption>\r\n<Version>1</Version>\r\n<ZEVNodeItem><Size>7</Size>\r\n<Title>t</Title>\r\n</ZEVNodeItem>\r\n",
          [](auto& o) { return o.Nodes->Caption == "cap" && o.Nodes->Count() == 1 && o.Nodes->GetItem(0)->Title == "t"; } },
        { "Custom", [](auto& o) { o.Custom->Body = "<q>1</q>"; }, "<q>1</q>", [](auto& o) { return o.Custom->Body == "<q>1</q>"; } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TZEVAllKinds o;
        c.set(o);
        // For Int this builds <Int>-5</Int> plus CR LF. The test looks for that line inside the
        // body because the other properties of the object are written around it.
        const QByteArray line = '<' + QByteArray(c.name) + '>' + c.text + "</" + c.name + ">\r\n";
        EXPECT_TRUE(o.GetXMLBody().contains(line)) << o.GetXMLBody().toStdString();
        // The check runs on a fresh object, so a value that was written but not read back cannot
        // pass unnoticed.
        TZEVAllKinds back;
        back.LoadFromXML(o.GetXML());
        EXPECT_TRUE(c.check(back));
    }
}

TEST(XMLPersistence, EmptyValuesWriteNothingAndKeepDefaults)
{
    TZEVAllKinds o;
    const QByteArray body = o.GetXMLBody();
    // Empty strings, byte arrays, lists and custom bodies leave out the whole element, tags
    // included. An empty variant, below, is still written with type 0, and a False flag is written
    // too.
    for (const char* absent : { "<Ansi>", "<Wide>", "<Raw>", "<Mime>", "<Lines>", "<Names>", "<Custom>" })
        EXPECT_FALSE(body.contains(absent)) << absent;
    EXPECT_TRUE(body.contains("<ReadOnly>42</ReadOnly>")); // written without a setter
    EXPECT_TRUE(body.contains("<Flag>False</Flag>"));
    EXPECT_TRUE(body.contains("<Var><VariantType>0</VariantType><VariantData></VariantData></Var>"));

    TZEVAllKinds fresh;
    // Because an empty string leaves no element, loading cannot clear a value that is already
    // there: these presets survive a load from an object whose strings are empty.
    fresh.Wide = "default";
    fresh.Ansi = "default";
    fresh.LoadFromXML(o.GetXML());
    EXPECT_EQ(fresh.Wide, "default");
    EXPECT_EQ(fresh.Ansi, "default");
}

// ---- escaping --------------------------------------------------------------------------------------
TEST(XMLText, EscapeAndUnescape)
{
    // These pairs hold in both directions. A blank is escaped where it starts or ends the text,
    // since the reader trims there, and stays plain inside: " two  blanks " keeps its inner double
    // blank. The two-blank text has one blank at each end, so both are escaped. The text with a
    // zero byte needs an explicit length, as a C string would stop at the zero.
    const std::pair<QByteArray, QByteArray> escapes[] = {
        { "C:\\My Files (old)", "C:\\My Files &#x28;old&#x29;" },
        { "a&b<c>\"'", "a&#x26;b&#x3C;c&#x3E;&#x22;&#x27;" },
        { "line\r\n", "line&#x0D;&#x0A;" },
        { QByteArray("\x00\xff", 2), "&#x00;&#xFF;" },
        { " two  blanks ", "&#x20;two  blanks&#x20;" },
        { "  ", "&#x20;&#x20;" },
        { "!,-./:;=[\\]_09AZaz", "!,-./:;=[\\]_09AZaz" },
    };
    for (const auto& [plain, escaped] : escapes) {
        EXPECT_EQ(EscapeXMLText(plain), escaped);
        EXPECT_EQ(UnescapeXMLText(escaped), plain);
    }
    // These inputs are only read; the writer would not produce them all. Trimming comes before
    // decoding, which is why an escaped tab at either end survives while a literal one is removed.
    // Decoding makes a single pass, so the '&' that comes out of &#x26; does not start a new
    // escape.
    const std::pair<QByteArray, QByteArray> reads[] = {
        { "  a b  ", "a b" },                 // trimmed, inner blank kept
        { "<![CDATA[  x]]>", "  x" },         // neither decoded nor trimmed
        { "<![cdata[&#x41;zzz", "&#x41;" },   // the last three characters dropped whatever they are
        { "<![CDATA[", "" },
        { "&#x26;#x41;", "&#x41;" },          // a decoded byte is not decoded again
        { "&#x3c;&#x3C;", "<<" },
        { "&amp;&#65;&#x4", "&amp;&#65;&#x4" }, // no other entity
        { "\t\r\n ", "" },
        { "&#x09;a&#x09;", "\ta\t" },
    };
    for (const auto& [in, out] : reads)
        EXPECT_EQ(UnescapeXMLText(in), out) << in.toStdString();
}

TEST(XMLText, CommaTextAndMimeDecoding)
{
    const QStringList list{ "a", "b c", "d\"e", "" };
    // Strings with a blank or a quote are quoted, and inner quotes are doubled. The empty last
    // string shows only as the trailing comma.
    EXPECT_EQ(StringListToCommaText(list), "a,\"b c\",\"d\"\"e\",");
    EXPECT_EQ(CommaTextToStringList(StringListToCommaText(list)), list);
    // A list holding one empty string needs the explicit pair of quotes, because empty text
    // already means a list with no strings.
    EXPECT_EQ(StringListToCommaText({ "" }), "\"\"");
    EXPECT_EQ(CommaTextToStringList("\"\""), QStringList{ "" });
    // Outside quotes a blank separates just as a comma does, so "b c" gives two strings. Two
    // commas in a row give an empty string, and blanks around a comma add nothing.
    EXPECT_EQ(CommaTextToStringList(" a , b c,,\"x, y\""), (QStringList{ "a", "b", "c", "", "x, y" }));
    EXPECT_EQ(CommaTextToStringList(""), QStringList{});

    EXPECT_EQ(XMLMIMEDecode("QUJD"), "ABC");
    EXPECT_EQ(XMLMIMEDecode("QUI="), "AB");
    EXPECT_EQ(XMLMIMEDecode("QQ=="), "A");
    // Input is taken in groups of four characters: QUJD gives ABC, and the two characters left
    // over are dropped.
    EXPECT_EQ(XMLMIMEDecode("QUJDQQ"), "ABC");          // short tail ignored
    // Q, J and D stand for 16, 9 and 3, and '=' counts as 0. The 24 bits make the bytes 0x40, 0x02
    // and 0x43, and the one '=' shortens the result by one byte, leaving the first two.
    EXPECT_EQ(XMLMIMEDecode("Q=JD"), QByteArray("\x40\x02")); // invalid characters keep their place
    EXPECT_EQ(XMLMIMEDecode("Q==="), "");
}

TEST(XMLText, FixedFormsFirstThenTheLocale)
{
    // A default-constructed QLocale copies the current default, so this keeps the setting to be
    // restored below.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(XMLTextToFloat("1.5"), 1.5);
    // The fixed form expects a decimal point. The comma is accepted only because German is the
    // default locale at this moment.
    EXPECT_EQ(XMLTextToFloat("1,5"), 1.5);
    EXPECT_EQ(XMLTextToDateTime("2023-03-15 12:00:00", TZEVXMLDateKind::DateTime), 45000.5);
    EXPECT_EQ(XMLTextToDateTime("12:00", TZEVXMLDateKind::Time), 0.5);
    // Writing ignores the locale: the decimal point stays under German settings, so a file can be
    // read on a machine with another locale.
    EXPECT_EQ(XMLFloatToText(1234.5), "1234.5");
    EXPECT_THROW(XMLTextToFloat("abc"), EXMLException);
    // Restored here because the default locale is shared by the process; the date checks that
    // follow use only the fixed form.
    QLocale::setDefault(saved);
    // Before 1899-12-30 the day counts back and the time of day still runs forward.
    EXPECT_EQ(XMLDateTimeToText(-1.25, TZEVXMLDateKind::DateTime), "1899-12-29 06:00:00");
    // Day 0 is 1899-12-30, so -1 is the day before it, and the fraction .25 adds six hours to that
    // day's midnight. Read as an ordinary number, -1.25 would be 18:00 on 1899-12-28.
    EXPECT_EQ(XMLTextToDateTime("1899-12-29 06:00:00", TZEVXMLDateKind::DateTime), -1.25);
}

// ---- the reader -------------------------------------------------------------------------------------
TEST(XMLReader, ToleranceOfTheTagScan)
{
    // wantInt and wantWord are the values after the load. Zero is the default, so a 0 means the
    // element was not applied.
    struct Case {
        const char* what;
        QByteArray body;
        int wantInt;
        int wantWord;
    };
    // Where a tag stops the body, that element and whatever follows are ignored without an
    // exception, so Word stays 0 as well. A closing tag must match its opening tag letter for
    // letter, even though property names are looked up without case. An unknown element is skipped
    // with its content, so an Int inside it is not taken for the object's own. A value that does
    // not convert costs only its own property.
    const Case cases[] = {
        { "attribute stops the body", "<Int a=\"1\">5</Int>\r\n<Word>9</Word>", 0, 0 },
        { "empty-element tag stops the body", "<Int/>\r\n<Word>9</Word>", 0, 0 },
        { "comment stops the body", "<!-- c -->\r\n<Word>9</Word>", 0, 0 },
        { "closing tag of another case stops", "<Int>5</INT><Word>9</Word>", 0, 0 },
        { "unknown elements ignored", "<Nope><Int>1</Int></Nope><Int>4</Int><Word>9</Word>", 4, 9 },
        { "property names without case", "<iNT>8</iNT>text between<WORD>9</WORD>", 8, 9 },
        { "bad values keep the old value",
          "<Int>abc</Int><UInt>4294967295</UInt><Flag>yes</Flag><BackupType>bkNope</BackupType>"
          "<Real>x</Real><Color>112233</Color><When>tomorrow</When><Word>7x</Word>",
          0, 0 },
        { "empty tag name skipped", "<></><Word>9</Word>", 0, 9 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TZEVAllKinds o;
        o.LoadFromXMLBody(c.body);
        EXPECT_EQ(o.Int, c.wantInt);
        EXPECT_EQ(o.Word, c.wantWord);
        // These hold for every row: 4294967295 is refused because UInt is read in the signed form
        // it is written in, "yes" is no Boolean, and a color needs its leading $.
        EXPECT_EQ(o.UInt, 0u);
        EXPECT_FALSE(o.Flag);
        EXPECT_EQ(o.BackupType, bkFull);
        EXPECT_EQ(o.Color, 0);
    }
}

TEST(XMLReader, ValuesNestingAndRootElement)
{
    TZEVAllKinds o;
    // Raw receives its content untouched, Ansi is trimmed, and CDATA keeps its leading blanks.
    // True and the names of enumeration values are matched without case.
    o.LoadFromXMLBody("<Ansi>  a b  </Ansi><Wide><![CDATA[  x]]></Wide><Raw>x<Raw>y</Raw>z</Raw>"
                      "<Flag>tRUE</Flag><BackupType>BKDIFFERENTIAL</BackupType><Ch></Ch>");
    EXPECT_EQ(o.Ansi, "a b");
    EXPECT_EQ(o.Wide, "  x");
    EXPECT_EQ(o.Raw, "x<Raw>y</Raw>z"); // nested same-name elements matched by depth
    EXPECT_TRUE(o.Flag);
    EXPECT_EQ(o.BackupType, bkDifferential);
    // An empty element is accepted for a character and gives the zero character.
    EXPECT_EQ(o.Ch, '\0');

    QByteArray content;
    qsizetype after = 0;
    // An opening tag of the same name raises the depth and a closing tag lowers it; the content
    // ends where the depth returns to zero. Here the content runs from 3 to 13, and after is 17,
    // the position just past the last closing tag.
    ASSERT_TRUE(XMLElementContent("<a>1<a>2</a>3</a><b>", "a", 0, content, after));
    EXPECT_EQ(content, "1<a>2</a>3");
    EXPECT_EQ(after, 17);
    // One closing tag for two opening ones leaves the depth at 1, so the call reports failure.
    EXPECT_FALSE(XMLElementContent("<a>1<a>2</a>", "a", 0, content, after));

    // Only elements at the top level count: the declaration and the DOCTYPE, with its bracketed
    // part, are passed over, and the zevinner inside Other is not taken. The name is compared
    // without case.
    EXPECT_EQ(FindRootElement("<?xml version = \"1.0\"?><!DOCTYPE x [ <!ELEMENT a ANY> ]>"
                              "<Other><zevinner>no</zevinner></Other><zevinner>yes</zevinner>",
                              "ZEVInner"),
              "yes");
    EXPECT_EQ(FindRootElement("<?XML?><A>1</A>", "a"), "1");
    // A root whose closing tag lacks its '>' gives empty content, the same result as no root at
    // all.
    EXPECT_EQ(FindRootElement("<A>1</A", "A"), "");

    TZEVInner inner;
    inner.Level = 3;
    inner.LoadFromXML("<Other><Level>5</Level></Other>");
    EXPECT_EQ(inner.Level, 3); // no root element: nothing changes
    inner.LoadFromXML("<ZEVINNER><Level>5</Level></ZEVINNER>");
    EXPECT_EQ(inner.Level, 5);
}

TEST(XMLReader, NestedAndOwnPropertyErrors)
{
    // A nested collection's bad own property: swallowed by the object, later properties still read.
    TZEVAllKinds o;
    o.LoadFromXMLBody("<Nodes><Version>x</Version></Nodes><Int>3</Int>");
    EXPECT_EQ(o.Int, 3);

    try {
        // Called directly, the property reader lets the error out; it is the object's body loader
        // above that swallows it. The message grows from the inside outwards, each level enclosing
        // the inner text in parentheses and adding its own part.
        ReadPropertyXML(&o, "Nodes", "<Version>x</Version>");
        FAIL() << "no exception";
    } catch (const EXMLException& e) {
        EXPECT_TRUE(e.Message().startsWith("(('x' is not a valid integer value)Error Processing XML - Version)"))
            << e.Message().toStdString();
        EXPECT_TRUE(e.Message().endsWith(")Error with property - Nodes"));
    }

    // A collection's own property errors reach the caller; its items' errors are swallowed.
    TZEVNodeList list;
    // Called directly, a collection reports the same bad Version that goes unreported when an
    // object loads the collection as its property.
    EXPECT_THROW(list.LoadFromXMLBody("<Version>x</Version>"), EXMLException);
    list.LoadFromXMLBody("<ZEVNodeItem><Size>x</Size><Title>t</Title></ZEVNodeItem>");
    ASSERT_EQ(list.Count(), 1);
    // The unusable Size leaves the default of 7, and the Title after it is still read.
    EXPECT_EQ(list.GetItem(0)->Size, 7);
    EXPECT_EQ(list.GetItem(0)->Title, "t");
}

TEST(XMLCollection, BodyLoadClearsAndItemTagIsCaseSensitive)
{
    TZEVNodeList list;
    list.Caption = "c";
    for (int i = 0; i < 3; ++i) {
        auto* item = static_cast<TZEVNodeItem*>(list.Add());
        item->Title = QString("item %1").arg(i);
        item->Size = i;
    }
    EXPECT_EQ(list.GetItem(2)->Index(), 2);
    EXPECT_EQ(list.GetItem(0)->Collection(), &list);

    TZEVNodeList back;
    // This item must disappear: if loading added to the list instead of replacing it, the count
    // would be 4.
    back.Add();
    back.LoadFromXML(list.GetXML());
    ASSERT_EQ(back.Count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(back.GetItem(i)->Title, QString("item %1").arg(i));
        EXPECT_EQ(back.GetItem(i)->Size, i);
    }
    EXPECT_EQ(back.Caption, "c");

    // The root is found, so the existing items are cleared, but zevnodeitem does not match the
    // item tag and nothing takes their place.
    back.LoadFromXML("<ZEVNodeList><zevnodeitem><Size>1</Size></zevnodeitem></ZEVNodeList>");
    EXPECT_EQ(back.Count(), 0);
    // Text without a root element passes quietly here, whereas loading the same kind of text from
    // a file raises EXMLDamagedException.
    back.LoadFromXML("no root at all");
    EXPECT_EQ(back.Count(), 0);

    TZEVXMLList values;
    // Unlike a string property, a list entry is not trimmed. The tag must be in lower case,
    // escapes are decoded, and a bare '&' is kept as it stands.
    values.LoadFromXMLBody("<value>  raw  </value><VALUE>x</VALUE><value>a&#x3C;b</value><value>Tom & Jerry</value>");
    EXPECT_EQ(values.Items(), (QStringList{ "  raw  ", "a<b", "Tom & Jerry" }));
}

// ---- files -------------------------------------------------------------------------------------------
TEST(XMLFiles, PlainFilesAndModes)
{
    TempFolder t;
    TZEVNodeList list;
    static_cast<TZEVNodeItem*>(list.Add())->Title = "a";
    list.SaveToFile(t.Win("list.xml"));
    // A collection's file starts with an XML declaration; an object's file, as seen below, has
    // none.
    EXPECT_EQ(ReadAll(t.Posix("list.xml")), "<?xml version = \"1.0\"?><ZEVNodeList><Version>1</Version>\r\n"
                                            "<ZEVNodeItem><Size>7</Size>\r\n<Title>a</Title>\r\n</ZEVNodeItem>\r\n"
                                            "</ZEVNodeList>");
    TZEVNodeList back;
    back.LoadFromFile(t.Win("list.xml"));
    ASSERT_EQ(back.Count(), 1);
    EXPECT_EQ(back.GetItem(0)->Title, "a");

    // An existing file keeps its mode; a private one is 0600.
    TZEVInner inner;
    WriteFile(t.Posix("inner.xml"), "old");
    ASSERT_EQ(::chmod(QFile::encodeName(t.Posix("inner.xml")).constData(), 0640), 0);
    inner.SaveToFile(t.Win("inner.xml"));
    EXPECT_EQ(ModeOf(t.Posix("inner.xml")), 0640);
    // The private setting overrides the mode of an existing file: the 0640 just preserved becomes
    // 0600 on the next save.
    inner.SetPrivateFile(true);
    inner.SaveToFile(t.Win("inner.xml"));
    EXPECT_EQ(ModeOf(t.Posix("inner.xml")), 0600);
    EXPECT_EQ(ReadAll(t.Posix("inner.xml")), "<ZEVInner><Level>0</Level>\r\n</ZEVInner>");
    // Also shows that the saves leave no temporary files beside the two results.
    EXPECT_EQ(t.Entries(), QStringList{ "inner.xml" } + QStringList{ "list.xml" });

    // Reading: missing gives nothing, text ends at the first zero byte, a folder cannot be read.
    EXPECT_EQ(LoadTextFromFile(t.Win("missing.xml")), "");
    WriteFile(t.Posix("zero.xml"), QByteArray("<ZEVInner><Level>4</Level></ZEVInner>\0<x>", 44));
    EXPECT_EQ(LoadTextFromFile(t.Win("zero.xml")), "<ZEVInner><Level>4</Level></ZEVInner>");
    ASSERT_TRUE(QDir(t.dir.path()).mkdir("sub"));
    // A path that exists but cannot be read raises an error, while a missing file merely gives
    // empty text. Callers can therefore treat absence as normal without hiding read errors.
    EXPECT_THROW(LoadTextFromFile(t.Win("sub")), EXMLIOException);
    EXPECT_THROW(inner.SaveToFile("Q:\\unmapped\\x.xml"), EXMLIOException);
    EXPECT_THROW(inner.SaveToFile(t.Win("sub")), EXMLIOException);
}

TEST(XMLFiles, FailedSaveLeavesTheOldFileIntact)
{
    TempFolder t;
    // Both rounds are needed because a password changes the text that is stored. The second round
    // saves over the file left by the first.
    for (const QByteArray& password : { QByteArray(), QByteArray("secret") }) {
        SCOPED_TRACE(password.toStdString());
        TZEVAllKinds o;
        o.SetPassword(password);
        o.Wide = "small";
        o.SaveToFile(t.Win("keep.xml"));
        const QByteArray before = ReadAll(t.Posix("keep.xml"));

        o.Wide = BigText();
        {
            // The inner scope ends the limit right after the failing save, before the test goes on
            // to read and load files.
            FileSizeLimit limit(1024);
            EXPECT_THROW(o.SaveToFile(t.Win("keep.xml")), EXMLIOException);
        }
        EXPECT_EQ(ReadAll(t.Posix("keep.xml")), before);
        EXPECT_EQ(t.Entries(), QStringList{ "keep.xml" }); // no temporary file left behind

        TZEVAllKinds back;
        back.SetPassword(password);
        back.LoadFromFile(t.Win("keep.xml"));
        // The object in memory already holds the long text, so "small" can only come from the file
        // that survived.
        EXPECT_EQ(back.Wide, "small");
    }
    // The lower-level function returns an errno value instead of throwing; ENOENT because the
    // folder does not exist.
    EXPECT_EQ(SaveFileAtomic(t.Posix("no/such/folder/x"), "x"), ENOENT);
}

TEST(XMLFiles, ObjectWithPassword)
{
    TempFolder t;
    TZEVAllKinds o;
    o.SetPassword("pass");
    o.Int = 77;
    o.Wide = "secret text";
    o.SaveToFile(t.Win("enc.xml"));
    const QByteArray stored = ReadAll(t.Posix("enc.xml"));
    // The stored text is Base64, so it contains no '<' and its length is a multiple of four.
    EXPECT_FALSE(stored.contains('<'));
    EXPECT_FALSE(stored.contains("secret"));
    EXPECT_EQ(stored.size() % 4, 0);
    // A password alone makes the file private; SetPrivateFile was not called.
    EXPECT_EQ(ModeOf(t.Posix("enc.xml")), 0600);

    TZEVAllKinds back;
    back.SetPassword("pass");
    back.LoadFromFile(t.Win("enc.xml"));
    EXPECT_EQ(back.Int, 77);
    EXPECT_EQ(back.Wide, "secret text");

    // Wrong password, garbage, a missing file: the defaults stay.
    WriteFile(t.Posix("garbage.xml"), "not base64 at all!");
    WriteFile(t.Posix("plain.xml"), o.GetXML());
    // None of these loads throws. The last row matters: an object with a password does not accept
    // a plain XML file, although a collection does.
    for (const auto& [file, password] : std::initializer_list<std::pair<const char*, const char*>>{
             { "enc.xml", "wrong" }, { "garbage.xml", "pass" }, { "missing.xml", "pass" }, { "plain.xml", "pass" } }) {
        TZEVAllKinds other;
        // Neither the default 0 nor the saved 77, so both a reset and an accidental load would be
        // noticed.
        other.Int = 1;
        other.SetPassword(password);
        other.LoadFromFile(t.Win(file));
        EXPECT_EQ(other.Int, 1) << file;
    }
}

TEST(XMLFiles, CollectionWithPassword)
{
    TempFolder t;
    TZEVNodeList list;
    list.SetPassword("pw");
    static_cast<TZEVNodeItem*>(list.Add())->Title = "one";
    list.SaveToFile(t.Win("enc.zbp"));
    EXPECT_FALSE(ReadAll(t.Posix("enc.zbp")).contains('<'));
    EXPECT_EQ(ModeOf(t.Posix("enc.zbp")), 0600);

    TZEVNodeList back;
    back.SetPassword("pw");
    back.LoadFromFile(t.Win("enc.zbp"));
    ASSERT_EQ(back.Count(), 1);
    EXPECT_EQ(back.GetItem(0)->Title, "one");

    // Without the password the file holds no root element: a damaged file, nothing loaded.
    TZEVNodeList noPassword;
    // Gives the list something to lose: the count of 1 afterwards shows that the exception came
    // before any clearing.
    noPassword.Add();
    EXPECT_THROW(noPassword.LoadFromFile(t.Win("enc.zbp")), EXMLDamagedException);
    EXPECT_EQ(noPassword.Count(), 1);

    TZEVNodeList wrong;
    wrong.SetPassword("other");
    wrong.Add();
    // With a wrong password no exception is raised, but the list is emptied. An object in the same
    // situation keeps its values.
    wrong.LoadFromFile(t.Win("enc.zbp"));
    EXPECT_EQ(wrong.Count(), 0);

    // A plain file is read as plain XML with a password set.
    TZEVNodeList plain;
    static_cast<TZEVNodeItem*>(plain.Add())->Title = "p";
    plain.SaveToFile(t.Win("plain.zbp"));
    // back still has its password and the item from the previous load; the plain file replaces
    // that item.
    back.LoadFromFile(t.Win("plain.zbp"));
    ASSERT_EQ(back.Count(), 1);
    EXPECT_EQ(back.GetItem(0)->Title, "p");

    // Streams always decipher with a password.
    QByteArray bytes = ReadAll(t.Posix("enc.zbp"));
    QBuffer encBuffer(&bytes);
    encBuffer.open(QIODevice::ReadOnly);
    // Loading reads the stream from its start whatever the current position, so moving ahead by
    // five bytes loses nothing.
    encBuffer.seek(5);
    back.LoadFromStream(&encBuffer);
    ASSERT_EQ(back.Count(), 1);
    EXPECT_EQ(back.GetItem(0)->Title, "one");
    QByteArray plainBytes = ReadAll(t.Posix("plain.zbp"));
    QBuffer plainBuffer(&plainBytes);
    plainBuffer.open(QIODevice::ReadOnly);
    // Deciphering text that was not enciphered yields no usable XML, and the item loaded just
    // before is cleared without an exception.
    back.LoadFromStream(&plainBuffer);
    EXPECT_EQ(back.Count(), 0);
    // With a password a null stream is accepted quietly; without one, as the Streams test shows,
    // it raises EXMLIOException.
    back.LoadFromStream(nullptr);
    EXPECT_EQ(back.Count(), 0);
}

TEST(XMLFiles, Streams)
{
    try {
        WriteTextToStream(nullptr, "x");
        FAIL();
    } catch (const EXMLIOException& e) {
        EXPECT_EQ(e.Message(), "Could not save to Stream: Stream is not assigned");
    }
    try {
        ReadTextFromStream(nullptr);
        FAIL();
    } catch (const EXMLIOException& e) {
        EXPECT_EQ(e.Message(), "Could not load from Stream: Stream is not assigned");
    }
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadWrite);
    // The 27 characters of XML, the zero byte and the four of the tail make up the length of 32.
    // Reading, without a rewind by the test, ends at the zero byte.
    WriteTextToStream(&buffer, QByteArray("<ZEVNodeList></ZEVNodeList>\0tail", 32));
    EXPECT_EQ(ReadTextFromStream(&buffer), "<ZEVNodeList></ZEVNodeList>");
    TZEVNodeList list;
    EXPECT_THROW(list.LoadFromStream(nullptr), EXMLIOException);
}

// ---- variants --------------------------------------------------------------------------------------
TEST(XMLVariant, ScalarsRoundTrip)
{
    const QVariant values[] = {
        QVariant(), QVariant::fromValue(nullptr), QVariant::fromValue(qint16(-3)), QVariant(123456),
        QVariant(0.5f), QVariant(-2.25), QVariant(true), QVariant(false), QVariant(QString::fromUtf8(" a<&b ü ")),
        QVariant(QByteArray("&#x41;")), QVariant::fromValue(qint64(-1) << 40), QVariant(4000000000u),
        QVariant::fromValue(quint8(200)), QVariant::fromValue(quint16(60000)), QVariant::fromValue(qint8(-100)),
        QVariant::fromValue(XMLDateTime(45000.25)),
    };
    for (const QVariant& v : values) {
        SCOPED_TRACE(v.metaType().name() ? v.metaType().name() : "empty");
        TZEVAllKinds o;
        o.Var = v;
        TZEVAllKinds back;
        // A starting value that must be replaced, so that loading an empty variant is shown to
        // overwrite what was there.
        back.Var = 99;
        back.LoadFromXML(o.GetXML());
        // The type codes are compared separately because QVariant's equality converts between
        // numeric types, so a changed integer width would still count as equal.
        EXPECT_EQ(VariantTypeCode(back.Var), VariantTypeCode(v));
        if (v.metaType() == QMetaType::fromType<XMLDateTime>())
            EXPECT_EQ(back.Var.value<XMLDateTime>().Value, 45000.25);
        else
            EXPECT_EQ(back.Var, v);
    }
    EXPECT_EQ(VariantToXML(QVariant()), "<VariantType>0</VariantType><VariantData></VariantData>");
    EXPECT_EQ(VariantToXML(QVariant::fromValue(nullptr)), "<VariantType>1</VariantType><VariantData>null</VariantData>");
    // A single Boolean is written as a word; inside a Boolean array it is written as a number, as
    // the array test shows.
    EXPECT_EQ(VariantToXML(QVariant(true)), "<VariantType>11</VariantType><VariantData>True</VariantData>");

    // Interfaces: written through the persistence interface, loaded in place.
    TZEVRawBody source, target;
    source.Body = "<q>1 &#x26;</q>";
    const QByteArray form = VariantToXML(QVariant::fromValue(&source));
    EXPECT_EQ(form, "<VariantType>9</VariantType><VariantData><q>1 &#x26;</q></VariantData>");
    // held carries a pointer to target, and loading fills the object behind it instead of creating
    // one. That is why a variant holding a plain number, below, cannot take the same form and
    // raises an exception.
    QVariant held = QVariant::fromValue(&target);
    XMLToVariant(form, held);
    EXPECT_EQ(target.Body, source.Body);
    QVariant notAnObject(1);
    EXPECT_THROW(XMLToVariant(form, notAnObject), EXMLException);

    // A text that does not convert leaves the value.
    QVariant kept(7);
    EXPECT_THROW(XMLToVariant("<VariantType>3</VariantType><VariantData>x</VariantData>", kept), EXMLException);
    EXPECT_THROW(XMLToVariant("<VariantType>36</VariantType><VariantData>x</VariantData>", kept), EXMLException);
    EXPECT_EQ(kept, QVariant(7));
}

TEST(XMLVariant, Arrays)
{
    TZEVVarArray ints(varInteger, { { 0, 2 } });
    ints.Elements = { 1, 2, 3 };
    const QByteArray form = VariantToXML(QVariant::fromValue(ints));
    // 8195 is the array flag 0x2000 (8192) plus 3, the code for integers. Bounds are written
    // low:high with both ends included, so 0:2 means three elements.
    EXPECT_EQ(form, "<VariantType>8195</VariantType><DimCount>1</DimCount><DimBound1>0:2</DimBound1>"
                    "<VariantArrayElements><ArrayElement0>1</ArrayElement0><ArrayElement1>2</ArrayElement1>"
                    "<ArrayElement2>3</ArrayElement2></VariantArrayElements>");
    QVariant loaded;
    XMLToVariant(form, loaded);
    EXPECT_EQ(loaded.value<TZEVVarArray>(), ints);

    // Same shape: filled in place (an element missing from the text keeps its value); another
    // shape: a new array.
    const QByteArray partial = "<VariantType>8195</VariantType><DimCount>1</DimCount><DimBound1>0:2</DimBound1>"
                               "<VariantArrayElements><ArrayElement0>5</ArrayElement0><ArrayElement2>6</ArrayElement2>"
                               "</VariantArrayElements>";
    QVariant same = QVariant::fromValue(ints);
    XMLToVariant(partial, same);
    EXPECT_EQ(same.value<TZEVVarArray>().Elements, (QVariantList{ 5, 2, 6 }));
    // Also three elements, but numbered from 1. Differing bounds are enough to count as another
    // shape, so element 1, missing from the text, comes out empty instead of keeping the old 8.
    TZEVVarArray other(varInteger, { { 1, 3 } });
    other.Elements = { 7, 8, 9 };
    QVariant different = QVariant::fromValue(other);
    XMLToVariant(partial, different);
    EXPECT_EQ(different.value<TZEVVarArray>().Bounds, (QList<QPair<int, int>>{ { 0, 2 } }));
    EXPECT_EQ(different.value<TZEVVarArray>().Elements, (QVariantList{ 5, QVariant(), 6 }));

    // Two dimensions of variants, strings and Booleans inside, through a property.
    TZEVVarArray mixed(varVariant, { { 0, 1 }, { 1, 2 } });
    // The first string contains a closing tag of the surrounding form; it would end the data early
    // if it were not escaped.
    mixed.Elements = { QVariant(QString("a&b</VariantData>")), QVariant(3), QVariant(true), QVariant(),
                       QVariant::fromValue(ints) };
    mixed.Elements.resize(4);
    TZEVVarArray flags(varBoolean, { { 0, 1 } });
    flags.Elements = { true, false };
    // A lower bound may be negative: -1 to 0 gives two elements. The second string looks like an
    // escape and must come back as those same characters.
    TZEVVarArray strings(varOleStr, { { -1, 0 } });
    strings.Elements = { QString(" x<y "), QString("&#x41;") };
    for (const TZEVVarArray& a : { mixed, flags, strings }) {
        TZEVAllKinds o, back;
        o.Var = QVariant::fromValue(a);
        back.LoadFromXML(o.GetXML());
        EXPECT_EQ(back.Var.value<TZEVVarArray>(), a) << o.GetXMLBody().toStdString();
    }
    // In an array True is written as 65535, a 16-bit value with its bits all set.
    EXPECT_TRUE(VariantToXML(QVariant::fromValue(flags)).contains("<ArrayElement0>65535</ArrayElement0>"));

    // Bounds that promise more elements than the text holds are refused.
    QVariant huge;
    // The bounds ask for 2000000001 elements and the text holds none. The refusal must not depend
    // on first allocating that many.
    EXPECT_THROW(XMLToVariant("<VariantType>8195</VariantType><DimCount>1</DimCount><DimBound1>0:2000000000</DimBound1>"
                              "<VariantArrayElements></VariantArrayElements>",
                              huge),
                 EXMLException);
}

// ---- damaged files, raw bodies, hostile forms --------------------------------------------------------
TEST(XMLFiles, DamagedFilesFailAndChangeNothing)
{
    TempFolder t;
    TZEVAllKinds saved;
    saved.Int = 5;
    saved.Wide = "text";
    saved.GetInner()->Level = 3;
    static_cast<TZEVNodeItem*>(saved.GetNodes()->Add())->Title = "n";
    saved.SaveToFile(t.Win("obj.xml"));
    const QByteArray whole = ReadAll(t.Posix("obj.xml"));
    TZEVNodeList list;
    static_cast<TZEVNodeItem*>(list.Add())->Title = "a";
    list.SaveToFile(t.Win("list.xml"));
    const QByteArray wholeList = ReadAll(t.Posix("list.xml"));

    QList<std::pair<QByteArray, QByteArray>> cases;
    // The cuts range from an empty file to one that lacks only its final '>'. An empty file counts
    // as damaged, while a missing one does not.
    for (qsizetype cut : { qsizetype(0), qsizetype(1), whole.size() / 2, whole.size() - 1 })
        cases.append({ "cut at " + QByteArray::number(cut), whole.left(cut) });
    cases.append({ "element left open", QByteArray(whole).replace("</Int>", "") });
    cases.append({ "nested element left open", QByteArray(whole).replace("</Level>", "") });
    // Reading ends at the first zero byte, so this case comes down to a file cut after 40 bytes.
    cases.append({ "zero bytes after a crash", whole.left(40) + QByteArray(30, '\0') });
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what.constData());
        WriteFile(t.Posix("obj.xml"), text);
        TZEVAllKinds o;
        // Differs from both the default 0 and the saved 5, so a reset or a partial load would
        // show.
        o.Int = -1;
        try {
            // The text is checked as a whole before anything is assigned: even properties that lie
            // before the damage must keep their values, and the nested object and collection stay
            // untouched.
            o.LoadFromFile(t.Win("obj.xml"));
            ADD_FAILURE() << "loaded";
        } catch (const EXMLDamagedException& e) {
            EXPECT_TRUE(e.Message().contains(t.Win("obj.xml"))) << e.Message().toStdString();
        }
        EXPECT_EQ(o.Int, -1);
        EXPECT_EQ(o.GetInner()->Level, 0);
        EXPECT_EQ(o.GetNodes()->Count(), 0);
        EXPECT_EQ(ReadAll(t.Posix("obj.xml")), text);
    }
    for (qsizetype cut : { qsizetype(0), wholeList.size() / 2, wholeList.size() - 1 }) {
        WriteFile(t.Posix("list.xml"), wholeList.left(cut));
        TZEVNodeList back;
        back.Add();
        EXPECT_THROW(back.LoadFromFile(t.Win("list.xml")), EXMLDamagedException) << cut;
        EXPECT_EQ(back.Count(), 1);
    }

    // Not damage: a missing file, and the tags the reader stops at quietly.
    TZEVAllKinds o;
    EXPECT_NO_THROW(o.LoadFromFile(t.Win("missing.xml")));
    // Int is read before the comment tag stops the reader. Because the tags pair up, this is no
    // damage, and Word is left out without a report.
    WriteFile(t.Posix("obj.xml"), "<ZEVAllKinds><Int>4</Int><!-- note --><Word>9</Word></ZEVAllKinds>");
    EXPECT_NO_THROW(o.LoadFromFile(t.Win("obj.xml")));
    EXPECT_EQ(o.Int, 4);
    // An empty result means no damage was found. Otherwise the text names the first problem, such
    // as the element left open or a '<' with no complete tag after it. The root name is matched
    // without case, as "a" against <A> shows.
    EXPECT_EQ(XMLDamage("<A><b x=\"1\">1</b></A>", "A"), "");
    EXPECT_EQ(XMLDamage("<A><b>1</b><c>2</A>", "A"), "the element <c> is left open");
    EXPECT_EQ(XMLDamage("<A><b>1<</b></A>", "a"), "a tag is cut short");
}

TEST(XMLReader, RawBodiesHoldingTheirOwnTagsRoundTrip)
{
    TempFolder t;
    // Written unchanged, many of these would upset the surrounding file: the first would close the
    // root early, and "x</Int><Int>1" imitates another property. The ones that pair up are
    // included to show that they survive as well.
    const QByteArray raws[] = {
        "</ZEVAllKinds>", "<ZEVAllKinds>", "<Raw>x", "a < b", "<!-- x -->", "Tom &#x26; Jerry", "x</Int><Int>1",
        "<ZEVAllKinds>kept as it is</ZEVAllKinds>", "<q>1 &#x26;</q>",
    };
    for (const QByteArray& raw : raws) {
        SCOPED_TRACE(raw.constData());
        TZEVAllKinds o;
        o.Raw = raw;
        o.Int = 8;
        o.Wide = "after";
        // The same text goes through the custom body too, since both are written as ready XML
        // instead of as escaped strings.
        o.GetCustom()->Body = raw;
        o.SaveToFile(t.Win("raw.xml"));
        TZEVAllKinds back;
        back.LoadFromFile(t.Win("raw.xml"));
        EXPECT_EQ(back.Raw, raw);
        EXPECT_EQ(back.GetCustom()->Body, raw);
        // Comparing the complete XML also covers Int and Wide, which would be lost if the raw text
        // ended the body early.
        EXPECT_EQ(back.GetXML(), o.GetXML());
    }
    // Ready XML whose tags pair up is still written raw; older raw values read as they are.
    TZEVAllKinds o;
    o.Raw = "<ZEVAllKinds>kept as it is</ZEVAllKinds>";
    EXPECT_TRUE(o.GetXMLBody().contains("<Raw><ZEVAllKinds>kept as it is</ZEVAllKinds></Raw>"));
    o.Raw = "</ZEVAllKinds>";
    // A tag without a partner makes the writer escape the value, but only its '<'; the '>' stays
    // as it is.
    EXPECT_TRUE(o.GetXMLBody().contains("<Raw>&#x3C;/ZEVAllKinds></Raw>"));
    o.LoadFromXMLBody("<Raw>x &#x26; <b>y</b></Raw>");
    // Here the escape stays as its six characters; a string property would have turned it into
    // '&'.
    EXPECT_EQ(o.Raw, "x &#x26; <b>y</b>");
}

TEST(XMLReader, OwnPropertyErrorsDropNothingAfterThem)
{
    TZEVAllKinds o;
    // Each error is followed by something valid at the same level: an item and Caption after the
    // bad Version, a value after the unknown element, and Int after both nested properties.
    o.LoadFromXMLBody("<Nodes><Version>x</Version><ZEVNodeItem><Title>a</Title></ZEVNodeItem><Caption>c</Caption>"
                      "</Nodes><Names><bad>1</bad><value>v</value></Names><Int>3</Int>");
    ASSERT_EQ(o.GetNodes()->Count(), 1);
    EXPECT_EQ(o.GetNodes()->GetItem(0)->Title, "a");
    EXPECT_EQ(o.GetNodes()->Caption, "c");
    EXPECT_EQ(o.GetNames()->Items(), QStringList{ "v" });
    EXPECT_EQ(o.Int, 3);

    TZEVNodeList list;
    try {
        // The exception comes only after the whole body has been read: the item between the two
        // bad values is loaded, and the message reports the first one, 'x', not 'y'.
        list.LoadFromXMLBody("<Version>x</Version><ZEVNodeItem><Title>t</Title></ZEVNodeItem><Version>y</Version>");
        ADD_FAILURE() << "no exception";
    } catch (const EXMLException& e) {
        EXPECT_EQ(e.Message(), "('x' is not a valid integer value)Error Processing XML - Version");
    }
    EXPECT_EQ(list.Count(), 1);
}

TEST(XMLVariant, HostileArraysRefused)
{
    // Builds the text of an integer array with the given bounds. It supplies a single element
    // unless told otherwise, so bounds asking for more do not match the text.
    auto form = [](const QByteArray& bounds, int dims, const QByteArray& elements = "<ArrayElement0>1</ArrayElement0>") {
        return "<VariantType>8195</VariantType><DimCount>" + QByteArray::number(dims) + "</DimCount>" + bounds +
               "<VariantArrayElements>" + elements + "</VariantArrayElements>";
    };
    // The first spans 2^32 elements, too many for a 32-bit count. The second multiplies 65536 four
    // times to 2^64, which would wrap to 0 in 64 bits. The third is modest but promises 100
    // elements where the text has one.
    const QByteArray refused[] = {
        form("<DimBound1>-2147483648:2147483647</DimBound1>", 1),
        form("<DimBound1>0:65535</DimBound1><DimBound2>0:65535</DimBound2><DimBound3>0:65535</DimBound3>"
             "<DimBound4>0:65535</DimBound4>", 4),
        form("<DimBound1>0:99</DimBound1>", 1),
    };
    for (const QByteArray& text : refused) {
        QVariant v(7);
        EXPECT_THROW(XMLToVariant(text, v), EXMLException) << text.constData();
        EXPECT_EQ(v, QVariant(7));
    }
    // Empty dimensions hold no elements; a small array loads.
    QVariant v;
    // A high bound below the low one means length 0, and one such dimension empties the whole
    // array: 5:4 gives 0 elements even beside a dimension of 2^32, and 0:1 with 2:1 gives 2 times
    // 0.
    for (const QByteArray& bounds : { QByteArray("<DimBound1>5:4</DimBound1><DimBound2>-2147483648:2147483647</DimBound2>"),
                                      QByteArray("<DimBound1>0:1</DimBound1><DimBound2>2:1</DimBound2>") }) {
        XMLToVariant(form(bounds, 2, ""), v);
        EXPECT_TRUE(v.value<TZEVVarArray>().Elements.isEmpty()) << bounds.constData();
    }
    XMLToVariant(form("<DimBound1>0:0</DimBound1>", 1), v);
    EXPECT_EQ(v.value<TZEVVarArray>().Elements, QVariantList{ 1 });

    // Arrays of variants nested 15 deep load; 17 deep are refused.
    auto nested = [](int depth) {
        TZEVVarArray a(varInteger, { { 0, 0 } });
        a.Elements = { 1 };
        QVariant v = QVariant::fromValue(a);
        for (int i = 1; i < depth; ++i) {
            TZEVVarArray outer(varVariant, { { 0, 0 } });
            outer.Elements = { v };
            v = QVariant::fromValue(outer);
        }
        return VariantToXML(v);
    };
    QVariant deep;
    EXPECT_NO_THROW(XMLToVariant(nested(15), deep));
    // Writing has no trouble with this depth; the limit applies when reading. A depth of 16 is not
    // tested, so these two checks alone do not fix the exact limit.
    EXPECT_THROW(XMLToVariant(nested(17), deep), EXMLException);
}

} // namespace zevxml_test
