/*
 * Feeds raw directory-listing lines to the FTP list parsers and compares the name, kind, size and
 * time they yield. ParseListLine answers yes or no, while ReadListLine and ReadMachineListLine
 * also tell a known line that names no entry from one of an unknown form. The last two tests cover
 * the byte encoding of names and the copying of the in-memory list. Nothing here needs a server.
 */
#include "ftp/zevftplist.h"

#include <gtest/gtest.h>

namespace ftp_listparse_test {

using zevftp::ParseListLine;
using zevftp::TListLine;

namespace {

// Kind is 0 for folders and 1 for files and links. When Parsed is false, the fields after it are
// not compared.
struct ListCase {
    const char* Line;
    bool Parsed;
    const char* Name;
    int Kind;
    qint64 Size;
    const char* Modified; // ISO, local
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ListCase. Failures then show the listing line instead of the struct's raw bytes.
void PrintTo(const ListCase& c, std::ostream* os)
{
    *os << ::testing::PrintToString(std::string(c.Line));
}

class FtpListLine : public ::testing::TestWithParam<ListCase> {};

TEST_P(FtpListLine, Parses)
{
    const ListCase c = GetParam();
    // A fixed present keeps lines without a year independent of the day the test runs: "Jan 05"
    // lies before 10 March 2024 and gives 2024, "Nov 30" lies after it and gives 2023.
    const QDateTime now(QDate(2024, 3, 10), QTime(12, 0));
    TListLine out;
    ASSERT_EQ(ParseListLine(c.Line, out, now), c.Parsed);
    if (!c.Parsed)
        return;
    EXPECT_EQ(out.Name, QByteArray(c.Name));
    EXPECT_EQ(out.Kind, c.Kind);
    EXPECT_EQ(out.Size, c.Size);
    EXPECT_EQ(out.Modified.toString(Qt::ISODate), QString(c.Modified));
}

// Some rules are visible only in the expected values. One blank after the date separates it from
// the name, so three blanks before "two" leave two in the name. In the DOS form, 12:30AM becomes
// 00:30 and year 99 becomes 1999. A final carriage return is dropped, but one inside the line
// rejects it. The impossible DOS date 13-45-20 still gives an entry, whereas the ISO date
// 2024-02-30 rejects the line. After a valid ISO date, "25:00" is no time and so becomes part of
// the name.
INSTANTIATE_TEST_SUITE_P(
    Lines, FtpListLine,
    ::testing::Values(
        ListCase{"-rw-r--r--    1 owner    group        1234 Jan 05 10:22 report.txt", true, "report.txt", 1, 1234,
                 "2024-01-05T10:22:00"},
        ListCase{"drwxr-xr-x   3 owner group 4096 Dec 24  2019 Old Stuff", true, "Old Stuff", 0, 4096,
                 "2019-12-24T00:00:00"},
        // Without a year, a date after today is last year's.
        ListCase{"-rw-r--r-- 1 u g 10 Nov 30 08:00 late.txt", true, "late.txt", 1, 10, "2023-11-30T08:00:00"},
        ListCase{"-rw-r--r-- 1 u g 6442450944 Mar  1 2024 huge.iso", true, "huge.iso", 1, 6442450944LL,
                 "2024-03-01T00:00:00"},
        ListCase{"-rw-r--r-- 1 u g 5 Mar  1  2024   two  blanks  ", true, "  two  blanks  ", 1, 5,
                 "2024-03-01T00:00:00"},
        ListCase{"-rw-r--r-- 1 owner 77 Feb 02 2022 nogroup", true, "nogroup", 1, 77, "2022-02-02T00:00:00"},
        ListCase{"lrwxrwxrwx 1 u g 7 Mar 01 2024 link -> target", true, "link", 1, 7, "2024-03-01T00:00:00"},
        ListCase{"-rw-r--r-- 1 u g 3 Mar 01 2024 caf\xe9.txt", true, "caf\xe9.txt", 1, 3, "2024-03-01T00:00:00"},
        ListCase{"01-31-20  10:22AM       <DIR>          Program Files", true, "Program Files", 0, 0,
                 "2020-01-31T10:22:00"},
        ListCase{"12-01-2023  11:05PM         5000000000 backup 2023.zip", true, "backup 2023.zip", 1,
                 5000000000LL, "2023-12-01T23:05:00"},
        ListCase{"06-15-99  12:30AM   42 old.txt", true, "old.txt", 1, 42, "1999-06-15T00:30:00"},
        ListCase{"06-15-21  17:30   42 day.txt\r", true, "day.txt", 1, 42, "2021-06-15T17:30:00"},
        ListCase{"total 48", false, "", 0, 0, ""}, ListCase{"", false, "", 0, 0, ""},
        ListCase{"-rw-r--r-- 1 u g x Jan 05 10:22 bad-size", false, "", 0, 0, ""},
        ListCase{"13-45-20  10:22AM  12 x", true, "x", 1, 12, ""},
        ListCase{"01-31-20  13:22PM  12 x", false, "", 0, 0, ""},
        ListCase{"-rw-r--r-- 1 u g 1 Jan 05 10:22", false, "", 0, 0, ""},
        ListCase{"06-15-21  17:30   42 day.txt\rDELE x", false, "", 0, 0, ""},
        // ISO dates: the long form, the full form with its zone, the short form of this year's dates.
        ListCase{"-rw-r--r-- 1 owner group 1234 2021-07-04 09:15 iso file.txt", true, "iso file.txt", 1, 1234,
                 "2021-07-04T09:15:00"},
        ListCase{"drwxr-xr-x 2 owner group 4096 1978-12-31 23:59 Old", true, "Old", 0, 4096, "1978-12-31T23:59:00"},
        ListCase{"-rw-r--r-- 1 u g 9 01-31 08:00 short.txt", true, "short.txt", 1, 9, "2024-01-31T08:00:00"},
        ListCase{"-rw-r--r-- 1 u g 9 11-30 08:00 last year.txt", true, "last year.txt", 1, 9, "2023-11-30T08:00:00"},
        ListCase{"-rw-r--r-- 1 u g 9 2019-12-24  dated only", true, "dated only", 1, 9, "2019-12-24T00:00:00"},
        ListCase{"lrwxrwxrwx 1 u g 6 2022-02-02 10:00 l -> there", true, "l", 1, 6, "2022-02-02T10:00:00"},
        ListCase{"-rw-r--r-- 1 u g 9 2024-02-30 08:00 bad-date", false, "", 0, 0, ""},
        ListCase{"-rw-r--r-- 1 u g 9 2024-01-31 25:00 bad-time", true, "25:00 bad-time", 1, 9, "2024-01-31T00:00:00"}));

// Which lines are entries, which name none and which are of an unknown form.
TEST(FtpListLine, KnownLinesWithoutEntryAndUnknownForms)
{
    const QDateTime now(QDate(2024, 3, 10), QTime(12, 0));
    // ParseListLine returns false for both "total 48" and the line with a bad size; here they
    // differ, as NoEntry and Unknown. "total" without its number is Unknown too.
    struct {
        const char* Line;
        zevftp::TLineRead Read;
    } cases[] = {
        {"total 48", zevftp::TLineRead::NoEntry},
        {"", zevftp::TLineRead::NoEntry},
        {"   \r", zevftp::TLineRead::NoEntry},
        {"06-15-21  17:30   42 day.txt\rDELE x", zevftp::TLineRead::NoEntry},
        {"-rw-r--r-- 1 u g x Jan 05 10:22 bad-size", zevftp::TLineRead::Unknown},
        {"-rw-r--r-- 1 u g 1 Jan 05 10:22", zevftp::TLineRead::Unknown},
        {"+i8388621.29609,m824255902,/,\tpub", zevftp::TLineRead::Unknown},
        {"total", zevftp::TLineRead::Unknown},
        {"Volume in drive C is OS", zevftp::TLineRead::Unknown},
        {"-rw-r--r-- 1 u g 9 2024-01-31 12:00 ok", zevftp::TLineRead::Entry},
    };
    for (const auto& c : cases) {
        TListLine out;
        EXPECT_EQ(zevftp::ReadListLine(c.Line, out, now), c.Read) << c.Line;
    }
}

TEST(FtpListLine, FullIsoDateKeepsSecondsAndTurnsItsZoneToLocalTime)
{
    TListLine out;
    ASSERT_EQ(zevftp::ReadListLine("-rw-r--r-- 1 u g 3 2024-01-31 12:00:05.123456789 +0100 full name", out),
              zevftp::TLineRead::Entry);
    EXPECT_EQ(out.Name, "full name");
    // 12:00:05 at +0100 is 11:00:05 in UTC, and the nine-digit fraction is cut to 123
    // milliseconds.
    EXPECT_EQ(out.Modified.toUTC(), QDateTime(QDate(2024, 1, 31), QTime(11, 0, 5, 123), Qt::UTC));
}

TEST(FtpListLine, MachineListingLines)
{
    // Facts may come in any order and letter case. The name starts after the first semicolon
    // followed by a blank, so "a; b  c.txt" keeps its own semicolon. A folder without a size fact
    // gets size 0.
    struct {
        const char* Line;
        zevftp::TLineRead Read;
        const char* Name;
        int Kind;
        qint64 Size;
        const char* ModifiedUtc;
    } cases[] = {
        {"type=file;size=1234;modify=20240131120005; a; b  c.txt", zevftp::TLineRead::Entry, "a; b  c.txt", 1, 1234,
         "2024-01-31T12:00:05Z"},
        {"Type=DIR;Modify=19781231235959.5;perm=el; Old", zevftp::TLineRead::Entry, "Old", 0, 0,
         "1978-12-31T23:59:59Z"},
        {"type=OS.unix=slink:/x;size=3; link", zevftp::TLineRead::Entry, "link", 1, 3, ""},
        {"modify=20240131120005;size=5000000000;type=file; big", zevftp::TLineRead::Entry, "big", 1, 5000000000LL,
         "2024-01-31T12:00:05Z"},
        {"type=cdir;modify=20240131120005; .", zevftp::TLineRead::NoEntry, "", 0, 0, ""},
        {"type=pdir; ..", zevftp::TLineRead::NoEntry, "", 0, 0, ""},
        {"type=file;size=x; bad", zevftp::TLineRead::Unknown, "", 0, 0, ""},
        {"type=file;size=1;", zevftp::TLineRead::Unknown, "", 0, 0, ""},
        {"-rw-r--r-- 1 u g 9 Jan 05 10:22 unix", zevftp::TLineRead::Unknown, "", 0, 0, ""},
        {"type=file;modify=2024; short date", zevftp::TLineRead::Unknown, "", 0, 0, ""},
    };
    for (const auto& c : cases) {
        TListLine out;
        ASSERT_EQ(zevftp::ReadMachineListLine(c.Line, out), c.Read) << c.Line;
        if (c.Read != zevftp::TLineRead::Entry)
            continue;
        EXPECT_EQ(out.Name, QByteArray(c.Name));
        EXPECT_EQ(out.Kind, c.Kind);
        EXPECT_EQ(out.Size, c.Size);
        // Machine listings give their times in UTC, so comparing in UTC keeps the result free of
        // the computer's time zone.
        EXPECT_EQ(out.Modified.toUTC().toString(Qt::ISODate), QString(c.ModifiedUtc)) << c.Line;
    }
}

TEST(FtpNames, DecodeFallsBackToTheCodePage)
{
    EXPECT_EQ(zevftp::DecodeName("caf\xc3\xa9"), QString::fromUtf8("caf\xc3\xa9"));
    // A lone E9 byte is not valid UTF-8, so it is read through the code page and gives the same
    // name as the two-byte form above.
    EXPECT_EQ(zevftp::DecodeName("caf\xe9"), QString::fromUtf8("caf\xc3\xa9"));
    // Encoding prefers the code page and turns to UTF-8 only for a character it lacks, such as the
    // Greek alpha below. A name received as UTF-8 therefore need not encode to the same bytes.
    EXPECT_EQ(zevftp::EncodeName(QString::fromUtf8("caf\xc3\xa9")), QByteArray("caf\xe9"));
    EXPECT_EQ(zevftp::EncodeName(QString::fromUtf8("\xce\xb1")), QByteArray("\xce\xb1"));
}

TEST(FtpList, AssignContainsAndClear)
{
    TZEVFTPList a, b;
    a.Add()->Name = "One";
    TZEVFTPListItem* two = a.Add();
    two->Name = "two";
    two->Kind = 0;
    two->Size = 5000000000LL;
    // This entry must vanish: Assign replaces the contents and does not append.
    b.Add()->Name = "stale";
    b.Assign(a);
    ASSERT_EQ(b.Count(), 2);
    EXPECT_EQ(b.GetItem(1)->Size, 5000000000LL);
    EXPECT_EQ(b.GetItem(1)->Kind, 0);
    EXPECT_TRUE(b.Contains("ONE"));
    EXPECT_FALSE(b.Contains("stale"));
    // Emptying the source shows that the copy holds entries of its own.
    a.Clear();
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(b.Count(), 2);
}

} // namespace

} // namespace ftp_listparse_test
