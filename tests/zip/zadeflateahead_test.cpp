#include "zadeflateahead.h"
#include "zainflateahead.h"
#include "zarecords.h"
#include "ziparchiver.h"
#include "ziptestutil.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace zadeflateahead_test {

using namespace zevb::zip;
using ziptest::ReadFile;
using ziptest::RunTool;
using ziptest::Win;

namespace {

QByteArray Inflate(const QByteArray& raw, int size)
{
    QByteArray out(size + 1, '\0');
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return {};
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.constData()));
    z.avail_in = uInt(raw.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = inflate(&z, Z_FINISH);
    out.resize(int(z.total_out));
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : QByteArray("(damaged)");
}

class DeflateAhead : public ziptest::FolderTest {
protected:
    TZADeflateAhead::Source SourceOf(const QString& rel, int level = 6)
    {
        return {rel, Win(P(rel)), {QFile::encodeName(P(rel)), {}, {}, {}}, level};
    }
};

} // namespace

// The workers' results on their own: what the file held when read, and nothing for a file that
// changed, vanished or was replaced since (by a link too), for one that is not a regular file or
// is too large, or for an entry of another source or level.
TEST_F(DeflateAhead, ResultsOnlyForTheFileAsItWasRead)
{
    QMap<QString, QByteArray> data;
    for (int i = 0; i < 7; ++i) {
        data[QString("a%1").arg(i)] = ziptest::Text(1000 + 7919 * i);
        Put(QString("a%1").arg(i), data[QString("a%1").arg(i)]);
    }
    Put("big", ziptest::Noise(int(TZADeflateAhead::MaxFileSize) + 1, 7));
    ASSERT_EQ(::mkfifo(QFile::encodeName(P("fifo")).constData(), 0600), 0);
    const QStringList order = {"a0", "a1", "a2", "a3", "a4", "fifo", "big", "missing", "a6", "a5"};
    std::size_t next = 0;
    TZADeflateAhead ahead(
        [&](TZADeflateAhead::Source& s) {
            if (next == std::size_t(order.size()))
                return false;
            s = SourceOf(order[int(next++)]);
            return true;
        },
        2, 16);
    ahead.WaitIdle();
    // After the workers read them: a2 written to, a3 removed, a4 replaced by the same bytes.
    ASSERT_TRUE(ziptest::WriteFile(P("a2"), data["a2"] + "more"));
    ASSERT_TRUE(QFile::remove(P("a3")));
    Put("a4.new", data["a4"]);
    ASSERT_EQ(::rename(QFile::encodeName(P("a4.new")).constData(), QFile::encodeName(P("a4")).constData()), 0);
    ASSERT_TRUE(QFile::remove(P("a6")));
    ASSERT_EQ(::symlink(QFile::encodeName(P("a0")).constData(), QFile::encodeName(P("a6")).constData()), 0);

    const auto takes = [&](const QString& name, TZADeflateAhead::Result& r) {
        const TZADeflateAhead::Source s = SourceOf(name);
        return ahead.Take(s.EntryName, s.SourcePath, s.Level, r);
    };
    TZADeflateAhead::Result r;
    ASSERT_TRUE(takes("a0", r));
    EXPECT_EQ(Inflate(r.Packed, int(r.BytesRead)), data["a0"]);
    EXPECT_EQ(r.BytesRead, uint64_t(data["a0"].size()));
    EXPECT_EQ(r.Size, data["a0"].size());
    EXPECT_EQ(r.Crc ^ 0xFFFFFFFFu, UpdateCrc32(0xFFFFFFFFu, data["a0"].constData(), data["a0"].size()) ^ 0xFFFFFFFFu);
    // Another level or source is not this entry's result, and leaves the window as it is.
    EXPECT_FALSE(ahead.Take("a1", Win(P("a1")), 9, r));
    EXPECT_FALSE(ahead.Take("a1", Win(P("a0")), 6, r));
    ASSERT_TRUE(takes("a1", r));
    EXPECT_EQ(Inflate(r.Packed, int(r.BytesRead)), data["a1"]);
    for (const QString name : {"a2", "a3", "a4", "fifo", "big", "missing", "a6"})
        EXPECT_FALSE(takes(name, r)) << qPrintable(name);
    ASSERT_TRUE(takes("a5", r));
    EXPECT_EQ(Inflate(r.Packed, int(r.BytesRead)), data["a5"]);
    EXPECT_FALSE(takes("a5", r)); // taken once
}

// A commit of many small files and some large ones with the workers on: other tools read every
// entry as the files hold it, also a file written to after a worker may have read it; a file
// removed then is reported as it was before (not stored from what a worker read).
TEST_F(DeflateAhead, CommitStoresWhatTheFilesHoldWhenTheirTurnComes)
{
    if (AheadWorkersForMachine() == 0)
        GTEST_SKIP() << "one processor: no workers";
    QMap<QString, QByteArray> data;
    for (int i = 0; i < 120; ++i) {
        const QString name = QString("src/f%1.txt").arg(i, 3, 10, QChar('0'));
        data[name] = i % 40 == 7 ? ziptest::Noise(900 * 1024, quint32(i)) : ziptest::Text(200 + 613 * i);
        Put(name, data[name]);
    }
    const qint64 before = TZADeflateAhead::DeflatedTotal();
    TZipArchiver a;
    a.SetFileName(Win(P("out.zip")));
    a.SetBaseDir(Win(P("src")));
    // One mask a file, as a backup passes them: the entries come in this order.
    for (auto it = data.cbegin(); it != data.cend(); ++it)
        a.FileMasks() << it.key().mid(4);
    a.SetCompressionMode(6);
    QStringList failed;
    a.OnProcessFileFailure = [&](TZABaseArchiver*, const QString& name, TZAProcessOperation, int, int,
                                 const QString&, TZAAction& action) {
        failed << name;
        action = fxaIgnore;
    };
    a.OnFileProgress = [&](TZABaseArchiver*, const QString& name, double, TZAProcessOperation,
                           TZAProgressPhase phase, bool&) {
        if (phase != ppStart || name != "f050.txt")
            return;
        // Give the workers time to fill the window past this entry (their count stays still for a
        // while), then change two of its files.
        const QDeadlineTimer deadline(5000);
        for (qint64 seen = -1; seen != TZADeflateAhead::DeflatedTotal() && !deadline.hasExpired();) {
            seen = TZADeflateAhead::DeflatedTotal();
            QThread::msleep(50);
        }
        data["src/f052.txt"] += "written since";
        ASSERT_TRUE(ziptest::WriteFile(P("src/f052.txt"), data["src/f052.txt"]));
        ASSERT_TRUE(QFile::remove(P("src/f053.txt")));
        data.remove("src/f053.txt");
    };
    a.AddFiles();
    a.CloseArchive();
    // How many the workers got to depends on the machine; that they ran at all does not.
    EXPECT_GT(TZADeflateAhead::DeflatedTotal() - before, 0);
    EXPECT_EQ(failed.size(), 1);
    ASSERT_TRUE(QDir().mkpath(P("x")));
    const ziptest::ToolRun run = RunTool("unzip", {"-q", P("out.zip"), "-d", P("x")});
    ASSERT_EQ(run.exitCode, 0) << run.output.constData();
    EXPECT_EQ(QDir(P("x")).entryList(QDir::Files).size(), data.size());
    for (auto it = data.cbegin(); it != data.cend(); ++it)
        EXPECT_TRUE(ReadFile(P("x/" + it.key().mid(4))) == it.value()) << qPrintable(it.key());
    EXPECT_FALSE(QFile::exists(P("x/f053.txt")));
}

// A test run with the workers on finds each damaged entry of a large archive as the test alone
// did: the damaged data of a stored, a deflated and the last entry, and an entry whose local
// record names a longer extra field than it has (its data lies elsewhere than a worker reads).
TEST_F(DeflateAhead, TestRunFindsEveryDamagedEntryAsItDidAlone)
{
    if (AheadWorkersForMachine() == 0)
        GTEST_SKIP() << "one processor: no workers";
    for (int i = 0; i < 80; ++i)
        Put(QString("src/f%1.txt").arg(i, 3, 10, QChar('0')),
            i % 9 == 4 ? ziptest::Noise(3000 + i, quint32(i)) : ziptest::Text(500 + 997 * i));
    const QString zip = P("t.zip");
    {
        TZipArchiver a;
        a.SetFileName(Win(zip));
        a.SetBaseDir(Win(P("src")));
        a.FileMasks() << "*.*";
        a.SetCompressionMode(6);
        a.AddFiles();
        a.CloseArchive();
    }
    QByteArray raw = ReadFile(zip);
    const auto u16 = [&](qsizetype at) { return int(uint8_t(raw[at]) | uint8_t(raw[at + 1]) << 8); };
    const auto damage = [&](const QString& name, bool header) {
        const qsizetype at = raw.indexOf(name.toLatin1()); // its local header's name comes first
        ASSERT_GT(at, 30) << qPrintable(name);
        const qsizetype local = at - 30;
        ASSERT_EQ(raw.mid(local, 4), QByteArray("PK\x03\x04"));
        if (header) {
            raw[local + 28] = char(u16(local + 28) + 4); // the extra field's length
            return;
        }
        const qsizetype data = local + 30 + u16(local + 26) + u16(local + 28);
        for (int k = 0; k < 6; ++k)
            raw[data + 20 + k] = char(raw[data + 20 + k] ^ 0x5A);
    };
    damage("f004.txt", false); // noise: stored by deflate's own blocks
    damage("f033.txt", false);
    damage("f050.txt", true);
    damage("f079.txt", false);
    ASSERT_TRUE(ziptest::WriteFile(zip, raw));

    const qint64 before = TZAInflateAhead::InflatedTotal();
    TZipArchiver a;
    a.SetFileName(Win(zip));
    ziptest::FailureLog failures;
    failures.Attach(a);
    // The first entry waits for the workers' first result (a window of entries past it, however
    // many workers the machine gives): the rest meet results of both kinds.
    a.OnFileProgress = [&](TZABaseArchiver*, const QString& name, double, TZAProcessOperation,
                           TZAProgressPhase phase, bool&) {
        const QDeadlineTimer deadline(5000);
        while (phase == ppStart && name.endsWith("f000.txt") && TZAInflateAhead::InflatedTotal() - before < 1
               && !deadline.hasExpired())
            QThread::msleep(2);
    };
    a.OpenArchive();
    a.FileMasks() << "*";
    a.TestFiles();
    QStringList failed;
    for (const auto& f : failures.entries)
        failed << f.first.section(QLatin1Char('\\'), -1);
    failed.sort();
    EXPECT_EQ(failed, QStringList({"f004.txt", "f033.txt", "f050.txt", "f079.txt"}));
    EXPECT_GE(TZAInflateAhead::InflatedTotal() - before, 1);
}

} // namespace zadeflateahead_test
