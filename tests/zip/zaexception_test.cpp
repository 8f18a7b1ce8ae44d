/*
 * Checks the texts and numbers that EZAException and its lookup functions give. A native error
 * code selects a message number through ZAMessageNumberOfCode, and ZAMessageText turns that number
 * into a text. The exception puts an object name in front where there is one, fills in its
 * arguments and ends with the native code. Dialog texts come from ZADialogText, which takes
 * arguments in the same manner but adds no code. The expected strings are compared whole, so a
 * change of one character in a table fails here.
 */
#include "zaexception.h"

#include <QObject>
#include <gtest/gtest.h>

namespace zaexception_test {

using namespace zevb::zip;

TEST(ZAException, MessageNamesComponentAndEndsInZeroPaddedCode)
{
    QObject zip1;
    zip1.setObjectName(QStringLiteral("Zip1"));
    // Code 45 shows that the two numbers are separate: NativeError returns the 45 passed in, while
    // ErrorCode returns 24.
    const EZAException named(45, &zip1);
    EXPECT_EQ(named.Message(), QStringLiteral("Zip1: Cannot open archive file. Opening aborted or invalid file - Native error: 00045"));
    EXPECT_EQ(named.NativeError(), 45);
    EXPECT_EQ(named.ErrorCode(), 24);

    QObject unnamed;
    EXPECT_EQ(EZAException(45, &unnamed).Message(),
              QStringLiteral("Cannot open archive file. Opening aborted or invalid file - Native error: 00045"));
    EXPECT_EQ(EZAException(45).Message(), EZAException(45, &unnamed).Message());
}

TEST(ZAException, CodeOutsideTableUsesMessageZero)
{
    // The codes lie on both sides of the table: 63 follows 62, the highest code used in the table
    // test below, and -1 lies under its start.
    for (int code : {63, 99, 100000, -1}) {
        const EZAException e(code);
        EXPECT_EQ(e.ErrorCode(), 0) << code;
        EXPECT_EQ(e.NativeError(), code);
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Unknown error - Native error: "))) << code;
    }
    EXPECT_EQ(EZAException(99).Message(), QStringLiteral("Unknown error - Native error: 00099"));
    // Five digits are a minimum width, not a limit: 99 becomes 00099, while 123456 keeps its six
    // digits.
    EXPECT_EQ(EZAException(123456).Message(), QStringLiteral("Unknown error - Native error: 123456"));
}

TEST(ZAException, ArgumentsFillPlaceholders)
{
    EXPECT_EQ(EZAException(12, nullptr, {QStringLiteral("C:\\x.zip")}).Message(),
              QStringLiteral("File \"C:\\x.zip\" not found - Native error: 00012"));
    // 5000000000 does not fit 32 bits, so this also proves that numeric arguments keep their
    // 64-bit value.
    EXPECT_EQ(EZAException(34, nullptr, {qint64(5000000000LL), qint64(7)}).Message(),
              QStringLiteral("Invalid compressed size, rfs.size = 5000000000, count = 7 - Native error: 00034"));
    EXPECT_EQ(EZAException(41, nullptr, {QStringLiteral("C:\\big.bin")}).Message(),
              QStringLiteral("Cannot compress file 'C:\\big.bin'. Zip64 mode is not enabled - Native error: 00041"));
    EXPECT_EQ(EZAException(61, nullptr, {QStringLiteral("C:\\a")}).Message(),
              QStringLiteral("File name is too long: \r\n\"C:\\a\" - Native error: 00061"));
    // Without arguments the placeholder stays as it is.
    EXPECT_EQ(EZAException(19).Message(), QStringLiteral("Cannot create file \"%s\" - Native error: 00019"));
}

TEST(ZAException, TablesAreCompleteAndKeepTheirTexts)
{
    QSet<int> selected;
    for (int code = 0; code < ZACodeCount; ++code) {
        const int number = ZAMessageNumberOfCode(code);
        ASSERT_GE(number, 0);
        ASSERT_LE(number, 37) << code;
        EXPECT_FALSE(ZAMessageText(number).isEmpty()) << code;
        selected.insert(number);
    }
    // The loop has held each number to 0..37, so 38 different ones leave no gap.
    EXPECT_EQ(selected.size(), 38); // every message 0..37 is selected by some code
    // Numbers 38 to 41 yield an empty text instead of failing.
    for (int number = 38; number <= 40; ++number)
        EXPECT_TRUE(ZAMessageText(number).isEmpty());
    EXPECT_TRUE(ZAMessageText(41).isEmpty());

    struct Case { int code; int number; const char* text; };
    const Case cases[] = {
        {0, 0, "Unknown error"},
        {24, 1, "Index out of bounds"},
        {5, 2, "Invalid compression mode. Mode must be in [0-9] range"},
        {29, 5, "File name is blank. Specify appropriate file name"},
        {54, 6, "File \"%s\" not found"},
        {25, 11, "Internal error. Update is not started"},
        {37, 20, "Archive is open. You should close it beore performing this operation."},
        {49, 28, "MakeSFX is not allowed for splitted or spanned archives. Set SFXStub before archive creation instead of MakeSFX"},
        {57, 27, "Archive is damaged. Open failed"},
        {59, 34, "Hashed list of file names is invalid"},
        {62, 37, "Multiple transactions are not supported for multi-volume archives"},
    };
    // Code and message number are easily mixed up: code 24 selects message 1, and code 5 selects
    // message 2.
    for (const Case& c : cases) {
        EXPECT_EQ(ZAMessageNumberOfCode(c.code), c.number) << c.code;
        EXPECT_EQ(ZAMessageText(c.number), QString::fromLatin1(c.text)) << c.code;
    }
}

TEST(ZAException, DialogTexts)
{
    EXPECT_EQ(ZADialogText(dtOverwriteConfirm, {QStringLiteral("C:\\d.txt"), QStringLiteral("s.txt")}),
              QStringLiteral("Overwrite file \"C:\\d.txt\" with \"s.txt\""));
    EXPECT_EQ(ZADialogText(dtBlankDisk, {3}), QStringLiteral("Please insert a blank disk #3"));
    EXPECT_EQ(ZADialogText(dtPasswordPrompt), QStringLiteral("Enter password: "));
    EXPECT_EQ(ZADialogText(dtDiskFull, {qint64(5000000000LL), qint64(65536)}),
              QStringLiteral("Disk is full. Required free space: 5000000000 bytes, but available only: 65536 bytes. "
                             "Clean the disk or find another blank disk"));
}

} // namespace zaexception_test
