// Header decoding, the decoders, the charset table and stream conversion.
#include "dbxemailparser.h"
#include "emlfixtures.h"

#include <QSet>
#include <gtest/gtest.h>

namespace dbxemailparser_test {

using emltest::StreamText;

// The cases of the header decoder, quirks included.
TEST(HeaderTextTest, Decoding)
{
    const struct {
        const char* Text;
        QString Expected;
    } cases[] = {
        // Looked up as ISO_8859_1 (28591).
        {"=?ISO-8859-1?Q?caf=E9?=", QStringLiteral("café")},
        // Nothing is decoded unless the text starts with "=?".
        {"Re: =?ISO-8859-1?Q?caf=E9?=", QStringLiteral("Re: =?ISO-8859-1?Q?caf=E9?=")},
        {" =?ISO-8859-1?Q?caf=E9?=", QStringLiteral(" =?ISO-8859-1?Q?caf=E9?=")},
        // Lower-case q: "_" is a blank; a lower-case escape stays.
        {"=?iso-8859-1?q?a_b=e9?=", QStringLiteral("a b=e9")},
        // The blank between two words stays.
        {"=?ISO-8859-1?Q?un?= =?ISO-8859-1?Q?deux?=", QStringLiteral("un deux")},
        // The first word's charset for the whole text.
        {"=?UTF-8?Q?=C3=A9?= =?ISO-8859-1?Q?=E9?=", QStringLiteral("é ") + QChar(0xFFFD)},
        {"=?utf-8?B?SsO2cmc=?=", QStringLiteral("Jörg")},
        {"=?UTF_8?B?SsO2cmc=?=", QStringLiteral("Jörg")},
        // "_" is a blank only in Q.
        {"=?utf-8?B?YV9i?=", QStringLiteral("a_b")},
        // Encoded text that starts with "=": the word does not end at the "?" before it.
        {"=?ISO-8859-1?Q?=E9t=E9?=", QStringLiteral("été")},
        // B and U stop at a zero byte.
        {"=?ISO-8859-1?B?QQBC?=", QStringLiteral("A")},
        {"=?ISO-8859-1?U?#00!\"?=", QStringLiteral("A")},
        // No encoding letter: Q, and the encoded text starts at the third character.
        {"=?ISO-8859-1?xy=E9?=", QStringLiteral("é")},
        // A charset without a row: decoded bytes in the system code page.
        {"=?windows-1252?Q?=80uro?=", QStringLiteral("€uro")},
        {"=?unknown?Q?=E9?=", QStringLiteral("é")},
        {"=??Q?=E9?=", QStringLiteral("é")},
        // KOI8-R through its code page.
        {"=?koi8-r?B?8NLJ18XU?=", QStringLiteral("Привет")},
        // A charset without a decoder keeps the bytes in the system code page.
        {"=?CP1361?Q?=E9?=", QStringLiteral("é")},
        // Unfinished words.
        {"=?ISO-8859-1?Q?abc", QStringLiteral("=?ISO-8859-1?Q?abc")},
        {"=?", QStringLiteral("=?")},
        {"plain \xE9", QStringLiteral("plain é")},
        {"", QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeHeaderText(c.Text), c.Expected) << c.Text;
}

TEST(HeaderTextTest, EncodedWordsAreReplacedInPlace)
{
    EXPECT_EQ(DecodeEncodedWords("  =?x?Q?a?= tail  "), QByteArray("a tail"));
    // A decoded word that makes a new word with what follows is decoded again, as a search
    // from the start would.
    EXPECT_EQ(DecodeEncodedWords("=?x?Q?=3D?=?x?Q?b?="), QByteArray("b"));
    EXPECT_EQ(DecodeEncodedWords("==?x?Q?=3F?=x?Q?c?="), QByteArray("c"));
    // Many words in a row.
    QByteArray text;
    QByteArray expected;
    for (int i = 0; i < 2000; ++i) {
        text += "=?utf-8?Q?w" + QByteArray::number(i) + "?= ";
        expected += "w" + QByteArray::number(i) + " ";
    }
    expected.chop(1);
    EXPECT_EQ(DecodeEncodedWords(text), expected);
}

TEST(HeaderTextTest, UuencodeFormatErrorIsRaised)
{
    try {
        DecodeHeaderText("=?ISO-8859-1?U?#abc?=");
        FAIL() << "no error";
    } catch (const EZEVMailDecodeError& e) {
        EXPECT_STREQ(e.what(), "UUCODE message format error");
    }
    EXPECT_THROW(UUDecodeChar('a'), EZEVMailDecodeError);
    EXPECT_THROW(UUDecodeChar('\0'), EZEVMailDecodeError);
    EXPECT_EQ(UUDecodeChar('`'), 0);
    EXPECT_EQ(UUDecodeChar(' '), 0);
    EXPECT_EQ(UUDecodeChar('!'), 1);
    EXPECT_EQ(UUDecodeChar('_'), 63);
}

TEST(DecoderTest, QuotedPrintable)
{
    const struct {
        QByteArray Text;
        QByteArray Expected;
    } cases[] = {
        {"a=41b", "aAb"},
        {"=4=\r\n1", "A"},  // an escape split by a soft break is joined
        {"=4=\n1", "A"},
        {"=4=\n\r1", "A"},
        {"=4=\r1", "A"},
        {"ab=\r\ncd", "abcd"},
        {"=3D41", "=41"},   // a decoded "=" is not read again
        {"=e9", "=e9"},     // upper-case hex only
        {"abc=", "abc"},    // a trailing "=" goes
        {"a==", "a=="},     // the scan ends at an "=" second to last
        {"a=x=", "a=x"},
        {"=", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeQuotedPrintable(c.Text), c.Expected) << c.Text.constData();
}

TEST(DecoderTest, Base64SkipsCharactersOutsideTheAlphabet)
{
    const struct {
        QByteArray Text;
        QByteArray Expected;
    } cases[] = {
        {"QUJD", "ABC"},
        {"Q U\r\nJ!D", "ABC"},
        {"QUI=", "AB"},
        {"QQ==", "A"},
        {"QQ=x", "A"},   // a third "=" gives one byte
        {"QUJDRA", "ABC"}, // a trailing incomplete group gives nothing
        {"", ""},
    };
    for (const auto& c : cases) {
        QByteArray out("stale");
        EXPECT_EQ(DecodeBase64Text(c.Text, out), c.Expected.size()) << c.Text.constData();
        EXPECT_EQ(out, c.Expected) << c.Text.constData();
    }
}

TEST(DecoderTest, UudecodeLineBounds)
{
    QByteArray out;
    // "#" = 3 bytes from four characters.
    EXPECT_EQ(UUDecodeLine("#04)#", out), 3);
    EXPECT_EQ(out, QByteArray("ABC"));
    // A count larger than the characters carry gives only what they carry.
    EXPECT_EQ(UUDecodeLine("M04)#", out), 3);
    EXPECT_EQ(out, QByteArray("ABC"));
    EXPECT_EQ(UUDecodeLine("M", out), 0);
    EXPECT_EQ(UUDecodeLine("", out), 0);
    // 45 bytes at most, and only the first 60 characters of a line of 45.
    QByteArray line = "M" + QByteArray(60, '!') + QByteArray(40, '!');
    EXPECT_EQ(UUDecodeLine(line, out), 45);
    EXPECT_EQ(out.size(), 45);
    line = "!" + QByteArray(200, '!');
    EXPECT_EQ(UUDecodeLine(line, out), 1);
    // A count smaller than the characters: the first bytes.
    EXPECT_EQ(UUDecodeLine("!04)#", out), 1);
    EXPECT_EQ(out, QByteArray("A"));
}

TEST(DecoderTest, TrimBlanksTrimsSpacesOnly)
{
    EXPECT_EQ(TrimBlanks("  a b  "), QByteArray("a b"));
    EXPECT_EQ(TrimBlanks("\ta\t"), QByteArray("\ta\t"));
    EXPECT_EQ(TrimBlanks("   "), QByteArray());
}

TEST(CharsetTest, CodePages)
{
    InitCodePageTable();
    const struct {
        const char* Name;
        int CodePage;
    } cases[] = {
        {"iso-8859-1", 28591}, {"ISO_8859_15", 28605}, {"windows-1252", 0}, {"", 0}, {"cp852", 852},
        {"Windows-1251", 1251}, {"CP1251", 1251}, {"utf-8", 65001}, {"UTF-7", 65000}, {"big5", 950},
        {"Shift_JIS", 932}, {"koi8-r", 20866}, {"us-ascii", 0}, {"ibm437", 0}, {"mac", 10000},
        {"ISO-2022-JP1", 50221}, {"gb18030", 54936}, {"ucs-2le", 1200},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CharsetToCodePage(QString::fromLatin1(c.Name)), c.CodePage) << c.Name;
    const auto& table = CodePageTable();
    ASSERT_GE(table.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(table[i].Name.isEmpty() && table[i].CodePage == 0);
}

// Every row has a decoder except these, which take the conversion-error path.
TEST(CharsetTest, RowsWithoutDecoder)
{
    QSet<int> missing;
    for (const TZEVCodePage& row : CodePageTable()) {
        if (row.Name.isEmpty())
            continue;
        QString text;
        if (!DecodeCodePage(row.CodePage, "abcd", text))
            missing.insert(row.CodePage);
        else
            EXPECT_FALSE(text.isEmpty()) << row.Name.constData();
    }
    EXPECT_EQ(missing, QSet<int>({895, 1361, 10004, 10005, 10010, 10017, 10021, 10079, 10082}));
}

TEST(CharsetTest, ConvertStreamCharset)
{
    const struct {
        const char* What;
        QByteArray Bytes;
        QString Charset;
        int Result;
        QString Text; // null: the stream is unchanged
    } cases[] = {
        {"KOI8-R", "\xF0\xD2\xC9\xD7\xC5\xD4\r\n", "koi8-r", 1, QStringLiteral("Привет\r\n")},
        {"UTF-7", "Hi +ZeVnLIqe-", "utf-7", 1, QStringLiteral("Hi 日本語\r\n")},
        {"ISO-8859-1, LF line ends", "caf\xE9\na\rb", "iso-8859-1", 1, QStringLiteral("café\r\na\r\nb\r\n")},
        {"bad UTF-8 byte", "a\xFF" "b", "utf-8", 1, QStringLiteral("a") + QChar(0xFFFD) + QStringLiteral("b\r\n")},
        {"UTF-16 with its mark", QByteArray("\xFF\xFE\x1F\x04\x40\x04", 6), "koi8-r", 1, QStringLiteral("Пр\r\n")},
        {"UTF-8 with its mark", "\xEF\xBB\xBF\xD0\x9F", "iso-8859-1", 1, QStringLiteral("П\r\n")},
        {"Johab: no decoder", "\x88\x61", "cp1361", 1, QString()},
        {"Mac Arabic: no decoder", "\x88\x61", "MACAR", 1, QString()},
        {"no row", "\x80", "windows-1252", 0, QString()},
        {"no charset", "\x80", "", 0, QString()},
        {"empty text", "", "koi8-r", 1, QString()},
    };
    for (const auto& c : cases) {
        QBuffer stream;
        stream.setData(c.Bytes);
        stream.open(QIODevice::ReadWrite);
        stream.seek(stream.size());
        EXPECT_EQ(ConvertStreamCharset(&stream, c.Charset), c.Result) << c.What;
        if (c.Text.isNull()) {
            EXPECT_EQ(stream.data(), c.Bytes) << c.What;
        } else {
            EXPECT_TRUE(stream.data().startsWith("\xFF\xFE")) << c.What;
            EXPECT_EQ(StreamText(&stream), c.Text) << c.What;
        }
        if (c.Result == 1) {
            EXPECT_EQ(stream.pos(), 0) << c.What;
        }
    }
    EXPECT_EQ(ConvertStreamCharset(nullptr, "koi8-r"), 0);
}

TEST(AttachmentNameTest, Cases)
{
    const struct {
        QByteArray ContentType;
        QByteArray Disposition;
        QString Name;
    } cases[] = {
        {"application/pdf", "attachment; filename=\"annual report.pdf\"", QStringLiteral("annual report.pdf")},
        {"application/pdf", "attachment; filename=report.pdf; size=10", QStringLiteral("report.pdf")},
        {"application/pdf; name=\"from type.pdf\"", "attachment", QStringLiteral("from type.pdf")},
        {"application/pdf; name=a.pdf", "attachment; FileName=b.pdf", QStringLiteral("b.pdf")},
        {"application/pdf; name=\"=?utf-8?B?0J/RgNC40LLQtdGCLnR4dA==?=\"", "", QStringLiteral("Привет.txt")},
        {"application/pdf", "attachment; filename=\"=?iso-8859-1?Q?caf=E9?= =?utf-8?Q?=E2=82=AC.txt?=\"",
         QStringLiteral("café€.txt")},
        {"application/pdf", "attachment; filename=\"unclosed", QStringLiteral("unclosed")},
        {"application/octet-stream", "attachment", QString()},
        {"", "", QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AttachmentFileName(c.ContentType, c.Disposition), c.Name) << c.Disposition.constData();
}

} // namespace dbxemailparser_test
