#include "zevbservicelink.h"

#include <gtest/gtest.h>
#include <limits>

namespace zevbservicelink_test {

namespace {

TZEVBParsedCommandLine Parse(const QString& line)
{
    TZEVBParsedCommandLine cmd;
    cmd.Line = line;
    ParseMessageLine(cmd);
    return cmd;
}

TZEVBParsedCommandLine ParseWire(const QString& line)
{
    TZEVBLineReader reader;
    reader.Append(FrameMessageLine(line));
    QString read;
    EXPECT_TRUE(reader.NextLine(read));
    EXPECT_EQ(read, line);
    return Parse(read);
}

} // namespace

TEST(ServiceLink, TokenizerAndFieldTable)
{
    // Log line: the kind directly after the closing quote or after a blank.
    for (const char* line : {"15 BPkey T1 \"copy done\"2", "15 BPkey T1 \"copy done\" 2"}) {
        const auto c = Parse(QString::fromUtf8(line));
        EXPECT_EQ(c.Code, 15) << line;
        EXPECT_EQ(c.ProfileKey, "BPkey");
        EXPECT_EQ(c.JobID, "T1");
        EXPECT_EQ(c.LogText, QStringLiteral("copy done"));
        EXPECT_EQ(c.LogKind, 2);
    }
    EXPECT_EQ(Parse("15 BPk T1 \"x\"").LogKind, 0);    // no kind token
    EXPECT_EQ(Parse("15 BPk T1 \"x\"w").LogKind, 1);   // not a number
    EXPECT_EQ(Parse("15 BPk T1 \"x\"300").LogKind, 1); // not a byte

    // Doubled quotes, an unclosed quote, an empty quoted token, quotes inside a bare token.
    EXPECT_EQ(Parse("11 BPk T1 \"say \"\"hi\"\" now\"").MainCaption, QStringLiteral("say \"hi\" now"));
    EXPECT_EQ(Parse("12 BPk T1 \"rest of  the line").SubCaption, QStringLiteral("rest of  the line"));
    EXPECT_EQ(SplitMessageLine("14 \"\" a\"b \"c\"d"),
              QStringList({"14", "", "a\"b", "c", "d"}));
    EXPECT_EQ(SplitMessageLine(QStringLiteral("\t\x01 7\x1f" "a  ")), QStringList({"7", "a"}));

    // Code 20: missing result 0, result not a number 1.
    EXPECT_EQ(Parse("20 BPk T1").JobResult, 0);
    EXPECT_EQ(Parse("20 BPk T1 x").JobResult, 1);
    EXPECT_EQ(Parse("20 BPk T1 2").JobResult, 2);

    // Code 40: one argument fills JobID only; a second one replaces it.
    auto abort1 = Parse("40 T17");
    EXPECT_EQ(abort1.JobID, "T17");
    EXPECT_TRUE(abort1.ProfileKey.isEmpty());
    EXPECT_EQ(Parse("40 BPk T18").JobID, "T18");

    // Codes without arguments, blank and non-numeric lines.
    EXPECT_EQ(Parse("70").Code, 70);
    EXPECT_EQ(Parse("100").Code, 100);
    EXPECT_EQ(Parse("   \t ").Code, 0);
    EXPECT_EQ(Parse("$1F BPk").Code, 0); // decimal only
    EXPECT_EQ(Parse("0x10").Code, 0);
    EXPECT_EQ(Parse("1e3").Code, 0);
    EXPECT_EQ(Parse("99999999999").Code, 0);

    // Counters: FilesTotal is read as 32 bits, BytesTotal as 64.
    auto counters = Parse("13 BPk T1 4294967296 9223372036854775807 55 7 3600");
    EXPECT_EQ(counters.FilesTotal, 0);
    EXPECT_EQ(counters.BytesTotal, std::numeric_limits<qint64>::max());
    EXPECT_EQ(counters.TotalPercent, 55);
    EXPECT_EQ(counters.FilePercent, 7);
    EXPECT_EQ(counters.ElapsedSeconds, 3600);
    EXPECT_EQ(Parse("13 BPk T1 2147483647 9223372036854775808").FilesTotal, 2147483647);
    EXPECT_EQ(Parse("13 BPk T1 2147483647 9223372036854775808").BytesTotal, 0);

    // Per-code table: path of 4 and 7, schedule of 6, texts of 200 and 1000, exit mode.
    auto added = Parse("4 BPk \"/p/a b.xml\"");
    EXPECT_EQ(added.ProfilePath, QStringLiteral("/p/a b.xml"));
    EXPECT_TRUE(added.JobID.isEmpty());
    auto sched = Parse("6 BPk S1");
    EXPECT_EQ(sched.ScheduleID, "S1");
    EXPECT_TRUE(sched.JobID.isEmpty());
    auto notice = Parse("200 \"Stand by.\"");
    EXPECT_EQ(notice.Text, QStringLiteral("Stand by."));
    EXPECT_TRUE(notice.ProfileKey.isEmpty());
    EXPECT_EQ(Parse("22 4").ExitMode, 4);
    EXPECT_EQ(Parse("22 x").ExitMode, 0);
    EXPECT_TRUE(Parse("22 4").ProfileKey.isEmpty());
    EXPECT_EQ(Parse("3 BPk T9").JobID, "T9"); // token 2 of a code that lists it

    // Every line gives a fresh record; an empty line leaves it unchanged.
    TZEVBParsedCommandLine reused = Parse("11 BPk T1 \"a\"");
    reused.Line = QStringLiteral("2 BPother");
    ParseMessageLine(reused);
    EXPECT_TRUE(reused.MainCaption.isEmpty());
    EXPECT_TRUE(reused.JobID.isEmpty());
    reused.Line.clear();
    ParseMessageLine(reused);
    EXPECT_EQ(reused.Code, 2);
    EXPECT_EQ(reused.ProfileKey, "BPother");
}

TEST(ServiceLink, BuildersRoundTrip)
{
    const QString awkward = QStringLiteral("He said \"Grüße\"\r\nline two\tend \"\" ünï 日本 \U0001F600 \"");
    const QString expected = QString(awkward).replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray key = "BPa1b2";
    const QByteArray job = "T123";

    EXPECT_EQ(ParseWire(BuildRunProfileLine(key)).ProfileKey, key);
    EXPECT_EQ(ParseWire(BuildProfileDeletedLine(key)).Code, smProfileDeleted);
    EXPECT_EQ(ParseWire(BuildProfileChangedLine(key)).ProfileKey, key);
    auto added = ParseWire(BuildProfileAddedLine(key, awkward));
    EXPECT_EQ(added.Code, smProfileAdded);
    EXPECT_EQ(added.ProfilePath, expected);
    auto sched = ParseWire(BuildRunScheduleLine(key, "S9"));
    EXPECT_EQ(sched.ScheduleID, "S9");
    auto moved = ParseWire(BuildProfileMovedLine(key, awkward));
    EXPECT_EQ(moved.Code, smProfileMoved);
    EXPECT_EQ(moved.ProfileKey, key);
    EXPECT_EQ(moved.ProfilePath, expected);
    EXPECT_EQ(ParseWire(BuildAbortJobLine(job)).JobID, job);
    EXPECT_EQ(ParseWire(BuildSettingsChangedLine()).Code, smSettingsChanged);
    EXPECT_EQ(ParseWire(BuildStatusRequestLine()).Code, smStatusRequest);
    EXPECT_EQ(BuildSubscribeLine(), "101");
    auto started = ParseWire(BuildJobStartedLine(key, job));
    EXPECT_EQ(started.ProfileKey, key);
    EXPECT_EQ(started.JobID, job);
    EXPECT_EQ(ParseWire(BuildJobCaptionLine(key, job, awkward)).MainCaption, expected);
    EXPECT_EQ(ParseWire(BuildJobSubCaptionLine(key, job, awkward)).SubCaption, expected);
    auto counters = ParseWire(BuildJobCountersLine(key, job, 123456, 5000000000LL, 42, 99, 4000000000u));
    EXPECT_EQ(counters.FilesTotal, 123456);
    EXPECT_EQ(counters.BytesTotal, 5000000000LL);
    EXPECT_EQ(counters.TotalPercent, 42);
    EXPECT_EQ(counters.FilePercent, 99);
    EXPECT_EQ(counters.ElapsedSeconds, 0); // beyond 32 signed bits on the reading side
    EXPECT_EQ(ParseWire(BuildJobCurrentFileLine(key, job, awkward)).CurrentFile, expected);
    auto log = ParseWire(BuildJobLogLine(key, job, awkward, 5));
    EXPECT_EQ(log.LogText, expected);
    EXPECT_EQ(log.LogKind, 5);
    auto finished = ParseWire(BuildJobFinishedLine(key, job, 2));
    EXPECT_EQ(finished.JobResult, 2);
    EXPECT_EQ(finished.JobID, job);
    EXPECT_EQ(ParseWire(BuildExitModeLine(3)).ExitMode, 3);
    EXPECT_EQ(ParseWire(BuildServiceNoticeLine(awkward)).Text, expected);
    EXPECT_EQ(ParseWire(BuildStatusLine(awkward)).Text, expected);
}

TEST(ServiceLink, LongTextsAreCutToFitOneLine)
{
    // Quotes double in size on the wire and "ü" takes two bytes: the cut keeps whole characters
    // and never half a doubled quote.
    for (const QString& unit : {QStringLiteral("\""), QStringLiteral("ü"), QStringLiteral("a\""), QStringLiteral("\U0001F600")}) {
        const QString text = unit.repeated(20000);
        const QString line = BuildJobLogLine("BPk", "T1", text, 2);
        EXPECT_LE(FrameMessageLine(line).size() - 1, kMaxServiceLineBytes);
        EXPECT_GT(FrameMessageLine(line).size(), kMaxServiceLineBytes - 8);
        const auto c = ParseWire(line);
        EXPECT_EQ(c.LogKind, 2);
        EXPECT_TRUE(text.startsWith(c.LogText));
        EXPECT_GT(c.LogText.size(), 1000);
    }
}

TEST(ServiceLink, ReaderDropsOverlongLinesAndReadsOn)
{
    TZEVBLineReader reader;
    QByteArray stream = "100\r\n";
    stream += QByteArray(20000, 'x') + "\r\n";
    stream += "2 BPk\n";
    stream += QByteArray(kMaxServiceLineBytes - 1, 'y') + "\r\n"; // exactly the limit with its CR
    stream += "\r\n";
    // Fed in small pieces, the way a socket delivers them.
    QStringList lines;
    for (qsizetype i = 0; i < stream.size(); i += 777) {
        reader.Append(stream.mid(i, 777));
        QString line;
        while (reader.NextLine(line))
            lines << line;
    }
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], QStringLiteral("100"));
    EXPECT_EQ(lines[1], QStringLiteral("2 BPk"));
    EXPECT_EQ(lines[2].size(), kMaxServiceLineBytes - 1);
    EXPECT_EQ(lines[3], QString());
    EXPECT_EQ(reader.DroppedLines(), 1);

    // One byte over the limit is dropped too; invalid UTF-8 decodes with replacement characters.
    TZEVBLineReader other;
    other.Append(QByteArray(kMaxServiceLineBytes + 1, 'z') + "\n" + "\xff\xfe 3\n");
    QString line;
    ASSERT_TRUE(other.NextLine(line));
    EXPECT_TRUE(line.endsWith(QStringLiteral(" 3")));
    EXPECT_FALSE(other.NextLine(line));
    EXPECT_EQ(other.DroppedLines(), 1);
}

} // namespace zevbservicelink_test
