/*
 * Checks text conversion to and from the ANSI and OEM code pages, and the mapping of errno values
 * to Windows error numbers and messages. The two parts share no state.
 */
#include "codepage.h"
#include "winerror.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace codepage_test {

using namespace zevb::platform;

TEST(CodePage, AnsiAndOemRoundTrips)
{
    QByteArray all(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    // All 256 bytes must come back, so no two bytes may decode to the same character.
    EXPECT_EQ(ToAnsi(FromAnsi(all)), all);
    EXPECT_EQ(ToOem(FromOem(all)), all);

    EXPECT_EQ(FromAnsi("\x80\x9f\xe9"), QString::fromUtf8("€Ÿé"));
    // Byte 0x80 is Ç here but € in the ANSI page, so mixing up the two pages would show.
    EXPECT_EQ(FromOem("\x80\x81\xe1\xff"), QString::fromUtf8("Çüß\u00a0"));
    EXPECT_EQ(ToOem(QString::fromUtf8("é")), "\x82");
    EXPECT_EQ(ToAnsi(QString::fromUtf8("é")), "\xe9");
    // Characters without a byte, a surrogate pair counting as one.
    EXPECT_EQ(ToAnsi(QString::fromUtf8("aЖ😀b")), "a??b");
    EXPECT_FALSE(IsAnsiRepresentable(QString::fromUtf8("Ж")));
    EXPECT_TRUE(IsOemRepresentable(QString::fromUtf8("╬")));
    EXPECT_FALSE(IsOemRepresentable(QString::fromUtf8("€")));
}

TEST(WinError, ErrnoMapAndTexts)
{
    // Several errno values share a number, such as EACCES and EPERM, so the mapping cannot be
    // reversed.
    const struct { int err; int win; } cases[] = {
        {ENOENT, 2}, {ENOTDIR, 3}, {EACCES, 5}, {EPERM, 5}, {EWOULDBLOCK, 32}, {EEXIST, 183}, {ENOSPC, 112},
        {EDQUOT, 112}, {ENAMETOOLONG, 206}, {ENOTEMPTY, 145}, {0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(WinErrorFromErrno(c.err), c.win) << c.err;
    for (int win : {2, 3, 5, 32, 80, 112, 183}) {
        const QString text = SystemErrorMessage(win);
        EXPECT_FALSE(text.isEmpty());
        EXPECT_TRUE(text.endsWith('.'));
        EXPECT_TRUE(text.at(0).isUpper()) << text.toStdString();
    }
    EXPECT_EQ(SystemErrorMessage(2), "No such file or directory.");
    // An unknown number still gives a full sentence that names it.
    EXPECT_EQ(SystemErrorMessage(424242), "Unknown error 424242.");
}

} // namespace codepage_test
