/*
 * Pins the exact results of the common error-code, text, date, hash, CRC and message-box routines.
 * Many tests run a table of inputs through one routine and print the failing input. Some results
 * feed other routines: system error codes go into the text lookup, and encoded data goes back into
 * the decoder. The default locale and the message-box handler are process-wide, so the tests that
 * change them set them again at the end.
 */
#include "dostime.h"
#include "zevcommon.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <zlib.h>

namespace zevcommon_test {

TEST(Common, ErrorCodes)
{
    const struct { int code; const char* text; } fixed[] = {
        {0, ""}, {4, ""}, {130, "Invalid path."}, {131, "Directory is read only."}, {132, "Cannot create file."},
        {133, ""}, {134, "Cannot create directory"}, {135, "File not found."}, {136, "Path not found."},
        {137, ""}, {999, ""}, {-5, ""}};
    for (const auto& c : fixed)
        EXPECT_EQ(ErrorCodeToText(c.code), QString::fromLatin1(c.text)) << c.code;

    // The result is the digits 999 followed by the system code, read as one number: 5 gives 9995.
    // For 1234567 that would be 9991234567, more than a 32-bit int holds, so the bare 999 comes
    // back.
    EXPECT_EQ(MakeSystemErrorCode(5), 9995);
    EXPECT_EQ(MakeSystemErrorCode(0), 9990);
    EXPECT_EQ(MakeSystemErrorCode(1234567), 999);
    EXPECT_EQ(MakeSystemErrorCode(123456), 999123456);

    // The system's wording is left open; only the suffix and some text before it are fixed. The
    // suffix has 8 characters, which the size() - 8 below cuts off.
    const QString text = ErrorCodeToText(9995);
    EXPECT_TRUE(text.endsWith(" [E9995]")) << text.toStdString();
    EXPECT_GT(text.size(), QString(" [E9995]").size());
    // The first three digits are dropped whatever they are.
    EXPECT_EQ(ErrorCodeToText(1005), text.left(text.size() - 8) + " [E1005]");

    EXPECT_EQ(JobResultToLogLevel(0), 0);
    EXPECT_EQ(JobResultToLogLevel(1), 2);
    EXPECT_EQ(JobResultToLogLevel(2), 1);
    EXPECT_EQ(JobResultToLogLevel(3), 2);
    EXPECT_EQ(JobResultToLogLevel(5), 0);
}

TEST(Common, FormatFileSize)
{
    // The decimal sign follows the default locale, so it is set before any text is compared. The
    // German case below gets 1,50, yet its byte count keeps the comma grouping.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The unit is picked from the byte count before rounding, so 1048575 still shows as 1,024.00
    // KB and one byte more starts MB. Modes 4 and 5 show 1536 in KB with and without the unit; 6
    // and 7 do the same for MB.
    const struct { int mode; int64_t size; const char* text; } cases[] = {
        {0, 0, "0 bytes"},
        {0, 1023, "1023 bytes"},
        {0, 1024, "1.00 KB (1,024 bytes)"},
        {0, 1048575, "1,024.00 KB (1,048,575 bytes)"},
        {0, 1048576, "1.00 MB (1,048,576 bytes)"},
        {0, 1073741824, "1.00 GB (1,073,741,824 bytes)"},
        {0, 5LL * 1073741824 + 536870912, "5.50 GB (5,905,580,032 bytes)"},
        {3, 1234567, "1,234,567"},
        {4, 1536, "1.5 KB"},
        {5, 1536, "1.5"},
        {6, 3145728, "3.0 MB"},
        {7, 3145728, "3.0"},
        {9, 1023, "1023 bytes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatFileSize(c.mode, nullptr, c.size), QString::fromLatin1(c.text)) << c.mode << " " << c.size;

    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(FormatFileSize(0, nullptr, 1536), "1,50 KB (1,536 bytes)");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

TEST(Common, TextRoutines)
{
    EXPECT_EQ(FormatThousands(",", 0), "0");
    EXPECT_EQ(FormatThousands(",", 999), "999");
    EXPECT_EQ(FormatThousands(",", 1000), "1,000");
    EXPECT_EQ(FormatThousands(".", 1234567), "1.234.567");
    EXPECT_EQ(FormatDuration(0), "00:00:00");
    EXPECT_EQ(FormatDuration(3661), "01:01:01");
    EXPECT_EQ(FormatDuration(100 * 3600 + 59), "100:00:59");
    EXPECT_EQ(ElapsedTimeText(zevb::platform::GetTickCount()), "00:00:00");
    EXPECT_EQ(ElapsedTimeText(zevb::platform::GetTickCount() - 62000), "00:01:02");

    EXPECT_EQ(AttributesToText(0), "----");
    EXPECT_EQ(AttributesToText(0x01 | 0x20), "ra--");
    EXPECT_EQ(AttributesToText(0x02 | 0x04 | 0x10), "--hs");

    EXPECT_EQ(DigitsToInt64("a1b2c3"), 123);
    EXPECT_EQ(DigitsToInt64("none"), 0);
    EXPECT_EQ(DigitsToInt64("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(DigitsToInt64("9223372036854775808"), 0);

    EXPECT_EQ(BoolToText01(true), "1");
    EXPECT_FALSE(TextToBool01("0"));
    EXPECT_FALSE(TextToBool01(""));
    EXPECT_TRUE(TextToBool01("false"));
    // CR and LF each become a blank, so a CR LF pair leaves two.
    EXPECT_EQ(FlattenLineBreaks("a\r\nb\nc"), "a  b c");
    EXPECT_EQ(JoinLines({"a", "b", ""}), "a\r\nb\r\n");
    EXPECT_EQ(JoinLinesWide(nullptr), "");
    const QStringList wide{"x", "y"};
    EXPECT_EQ(JoinLinesWide(&wide), "x\r\ny");
    EXPECT_EQ(EnsureTrailing("\\", "C:\\a"), "C:\\a\\");
    EXPECT_EQ(EnsureTrailing("\\", "C:\\a\\"), "C:\\a\\");
    EXPECT_EQ(StripPrefix("ab", "abc"), "c");
    EXPECT_EQ(StripPrefix("AB", "abc"), "abc");
    EXPECT_EQ(NonZeroOr(0, 7), 7);
    EXPECT_EQ(NonZeroOr(3, 7), 3);
    EXPECT_FALSE(HasNonAnsiChars("Grüße €"));
    EXPECT_TRUE(HasNonAnsiChars("Привет"));
}

TEST(Common, SplitText)
{
    const struct { const char* text; bool keep; QStringList pieces; } cases[] = {
        {"a,b,c", false, {"a", "b", "c"}},
        {"a,,b", false, {"a", "b"}},
        {"a,,b", true, {"a", "", "b"}},
        {"a,b,", true, {"a", "b"}},
        {",a", true, {"", "a"}},
        {"", true, {}},
    };
    for (const auto& c : cases) {
        // The old entry shows that SplitText replaces the list's contents. A separator at the end
        // adds no empty piece even with keep, whereas one at the start does.
        QStringList list{"stale"};
        SplitText(c.text, ',', list, c.keep);
        EXPECT_EQ(list, c.pieces) << c.text;
    }
}

TEST(Common, DateTimes)
{
    // Times are counted in days, so a second is 1/86400. Differences under one second count as
    // equal; a full one must be told apart although the sum near 45000 is rounded.
    const double second = 1.0 / 86400.0;
    const double base = 45000.5;
    EXPECT_EQ(CompareDateTimes(base + 0.9 * second, base), 0);
    EXPECT_EQ(CompareDateTimes(base + 1.0 * second, base), 1);
    EXPECT_EQ(CompareDateTimes(base, base + 1.0 * second), -1);

    EXPECT_EQ(FileDateToDateTimeSafe(0), 0);
    EXPECT_EQ(FileDateToDateTimeSafe(-1), 0);
    EXPECT_EQ(DateTimeToFileDateSafe(0), 0);
    const QDateTime t(QDate(2024, 2, 29), QTime(13, 45, 58));
    const int32_t dos = DateTimeToFileDateSafe(zevb::platform::DateTimeToTDateTime(t));
    // Year since 1980, month, day, hour, minute and second are packed from the top bits down.
    // Seconds are stored halved, 58 as 29, so the round trip below needs an even second.
    EXPECT_EQ(uint32_t(dos), (uint32_t(44) << 25 | 2u << 21 | 29u << 16 | 13u << 11 | 45u << 5 | 29u));
    EXPECT_EQ(zevb::platform::TDateTimeToDateTime(FileDateToDateTimeSafe(dos)), t);
    // Month 13 does not convert.
    EXPECT_EQ(FileDateToDateTimeSafe(int32_t(uint32_t(44) << 25 | 13u << 21 | 1u << 16)), 0);
    // Before 1980 there is no DOS date.
    EXPECT_EQ(DateTimeToFileDateSafe(zevb::platform::DateTimeToTDateTime(QDateTime(QDate(1979, 12, 31), QTime(0, 0)))), 0);
}

TEST(Common, StringHashAndIds)
{
    // The value matches upper-case codes shifted by four bits per letter: 65*16+66 is 1106, and
    // 1106*16+67 is 17763. Lower case gives the same.
    EXPECT_EQ(StringHash("ABC"), 17763u);
    EXPECT_EQ(StringHash("abc"), 17763u);
    EXPECT_EQ(StringHash(""), 0u);
    for (const QByteArray& s : {QByteArray(1000, '\xff'), QByteArray("The quick brown fox jumps over the lazy dog")})
        EXPECT_LT(StringHash(s), 268435456u);
    EXPECT_EQ(StringHashOfText("abc"), 17763u);

    const QByteArray id = GenerateID("ZEVBPR", "abc");
    EXPECT_TRUE(id.startsWith("ZEVBPR177633")) << id.toStdString();
    // The first 12 characters are the prefix, the hash 17763 and a 3; the number follows.
    const int random = id.mid(12).toInt();
    EXPECT_GE(random, 0);
    EXPECT_LE(random, 999);
    EXPECT_TRUE(GenerateID("T", "").startsWith("T"));

    // With the list of ids in use, every number but one taken: that one is handed out.
    QList<QByteArray> taken;
    for (int i = 0; i < 1000; ++i)
        if (i != 417)
            taken << "S177633" + QByteArray::number(i);
    EXPECT_EQ(GenerateID("S", "abc", &taken), "S177633417");
    taken << "S177633417";
    // Now all 1000 numbers are taken, yet an id outside the list must still come back.
    EXPECT_FALSE(taken.contains(GenerateID("S", "abc", &taken)));
}

TEST(Common, PathNodeKey)
{
    // After 32 hex digits come the sum of the bytes and their count: 67+58+92+68+65+84+65 is 499,
    // over 7 bytes, hence 4997.
    EXPECT_EQ(PathNodeKey("C:\\DATA"), "DB87E1AD5CFD30238C4A8E172F42223C4997");
    // Exact: on this file system two spellings are two files.
    EXPECT_NE(PathNodeKey("C:\\data"), PathNodeKey("C:\\DATA"));
    EXPECT_NE(PathNodeKey("C:\\DATA\\"), PathNodeKey("C:\\DATA"));
    EXPECT_TRUE(PathNodeKey("C:\\Ä").endsWith("5445")); // UTF-8 bytes 67+58+92+195+132, five of them
}

TEST(Common, Crc32)
{
    const QByteArray data = "123456789";
    // The caller supplies the start value and the final inversion; CRC32Update carries the running
    // value, so 4 and then 5 bytes give the CRC of all nine.
    uint32_t crc = 0xFFFFFFFFu;
    CRC32Update(data.constData(), crc, 4);
    CRC32Update(data.constData() + 4, crc, 5);
    EXPECT_EQ(~crc, 0xCBF43926u);

    QTemporaryDir dir;
    QByteArray big(100000, Qt::Uninitialized);
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 7);
    QFile f(dir.filePath("f"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(big);
    f.close();
    // Starts at -1 so that a count left unset would show; the missing file below must also reset
    // the 100000 from the first call.
    int64_t count = -1;
    EXPECT_EQ(FileCRC32(dir.filePath("f"), &count),
              uint32_t(crc32(0, reinterpret_cast<const Bytef*>(big.constData()), uInt(big.size()))));
    EXPECT_EQ(count, big.size());
    EXPECT_EQ(FileCRC32(dir.filePath("missing"), &count), 0u);
    EXPECT_EQ(count, 0);
}

TEST(Common, Radix64)
{
    // 0x00 0x10 0x83: 000000 000001 000010 000011 -> "0123"
    EXPECT_EQ(Radix64Decode("0123"), QByteArray("\x00\x10\x83", 3));
    EXPECT_EQ(Radix64Encode(QByteArray("\x00\x10\x83", 3)), "0123");
    // Leftover bits are dropped; decoding stops at a character outside the alphabet.
    EXPECT_EQ(Radix64Decode("012"), QByteArray("\x00\x10", 2));
    EXPECT_EQ(Radix64Decode("01=23"), QByteArray("\x00", 1));
    QByteArray all(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    for (int n : {0, 1, 2, 3, 4, 255, 256})
        EXPECT_EQ(Radix64Decode(Radix64Encode(all.left(n))), all.left(n)) << n;
}

TEST(Common, HeadlessMessageBox)
{
    auto box = std::make_shared<TZEVHeadlessMessageBox>();
    QStringList seen;
    box->SetSink([&](const QString& caption, const QString& text, int, int) { seen << caption + ":" + text; });
    SetMessageBoxHandler(box);
    EXPECT_EQ(ShowMessageBox("done", mtInformation, mbOK), mrOk);
    // With no answer queued the box declines: No for Yes/No, Cancel for OK/Cancel. A queued answer
    // takes precedence.
    EXPECT_EQ(ShowMessageBox("create?", mtConfirmation, mbYes | mbNo), mrNo);
    EXPECT_EQ(ShowMessageBox("go on?", mtConfirmation, mbOK | mbCancel), mrCancel);
    box->QueueAnswer(mrYes);
    EXPECT_EQ(ShowMessageBox("create?", mtConfirmation, mbYes | mbNo), mrYes);
    EXPECT_EQ(seen, QStringList({"Information:done", "Confirmation:create?", "Confirmation:go on?", "Confirmation:create?"}));
    // The sink refers to the local list seen, so the handler is taken out before that list goes
    // away.
    SetMessageBoxHandler(nullptr);
}

} // namespace zevcommon_test
