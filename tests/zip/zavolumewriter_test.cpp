/*
 * Checks a writer that spreads a zip over size-limited volumes, with in-memory buffers as the
 * volumes. A writer gets the first device and its number, then callbacks for the size limit of
 * volume n, for the free space and for opening volume n; -1 from either of the first two means no
 * limit. The tests drive Write directly, then put the writer behind a directory manager and read
 * the split directory back through volume requests. The buffers have to outlive the writer that
 * holds pointers to them.
 */
#include "zavolumewriter.h"
#include "zadirmanager.h"
#include "zaexception.h"

#include "platform/paths.h"

#include <QBuffer>
#include <QDir>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace zavolumewriter_test {

namespace {

// Owns the opened volumes, so list[n] is volume n and can be checked after the writer has moved
// on. The unique_ptr keeps a buffer's address the same when the vector grows.
struct Volumes {
    std::vector<std::unique_ptr<QBuffer>> list;
    // Numbers from this one up get nullptr: 2 allows volumes 0 and 1.
    int maxVolumes = 100;
    QIODevice* Open(int number)
    {
        if (number >= maxVolumes)
            return nullptr;
        // Volumes must be asked for in order, without gaps or repeats.
        EXPECT_EQ(number, int(list.size()));
        list.push_back(std::make_unique<QBuffer>());
        list.back()->open(QIODevice::ReadWrite);
        return list.back().get();
    }
};

} // namespace

TEST(ZASpanWriter, HeadersStayWholeDataRunsOn)
{
    Volumes volumes;
    QIODevice* first = volumes.Open(0);
    // Volume 0 holds 120 bytes and later ones 100, so a limit taken for the wrong number shows in
    // the sizes.
    TZASpanWriter writer(first, 0, [](int n) { return n == 0 ? int64_t(120) : int64_t(100); }, [] { return int64_t(-1); },
                         [&](int n) { return volumes.Open(n); });
    EXPECT_TRUE(writer.Write(QByteArray(70, 'H'), true));
    EXPECT_TRUE(writer.Write(QByteArray(30, 'd'), false));
    // 20 bytes left on the first volume: a 60-byte header goes to the next one whole.
    EXPECT_TRUE(writer.Write(QByteArray(60, 'h'), true));
    EXPECT_EQ(volumes.list[0]->size(), 100);
    EXPECT_EQ(writer.CurrentVolume(), 1);
    EXPECT_EQ(writer.VolumePosition(), 60);
    // Data fills the volume and runs on into the next ones.
    EXPECT_TRUE(writer.Write(QByteArray(250, 'D'), false));
    // Of the 250 bytes, 40 go behind the header on volume 1, 100 each to volumes 2 and 3, and 10
    // to volume 4.
    ASSERT_EQ(volumes.list.size(), 5u);
    EXPECT_EQ(volumes.list[1]->data(), QByteArray(60, 'h') + QByteArray(40, 'D'));
    EXPECT_EQ(volumes.list[2]->data(), QByteArray(100, 'D'));
    EXPECT_EQ(volumes.list[3]->data(), QByteArray(100, 'D'));
    EXPECT_EQ(volumes.list[4]->data(), QByteArray(10, 'D'));

    // A header larger than an empty volume can never be written; no volume is opened for it.
    EXPECT_FALSE(writer.Write(QByteArray(101, 'X'), true));
    EXPECT_EQ(volumes.list.size(), 5u);
}

TEST(ZASpanWriter, NoFurtherVolumeOrNoSpaceEndsShort)
{
    Volumes volumes;
    volumes.maxVolumes = 2;
    TZASpanWriter writer(volumes.Open(0), 0, [](int) { return int64_t(65536); }, [] { return int64_t(-1); },
                         [&](int n) { return volumes.Open(n); });
    // One byte more than two volumes hold, and the third is refused.
    EXPECT_FALSE(writer.Write(QByteArray(65536 * 2 + 1, 'x'), false));
    EXPECT_EQ(volumes.list.size(), 2u);

    Volumes full;
    TZASpanWriter diskFull(full.Open(0), 0, [](int) { return int64_t(-1); }, [] { return int64_t(0); },
                           [&](int n) { return full.Open(n); });
    EXPECT_FALSE(diskFull.Write("abc", false));

    // The free space of the drive limits a volume without a size limit.
    Volumes small;
    int64_t free = 10;
    TZASpanWriter limited(small.Open(0), 0, [](int) { return int64_t(-1); }, [&] { return free; },
                          [&](int n) { free = 10; return small.Open(n); });
    auto* v0 = small.list[0].get();
    QObject::connect(v0, &QIODevice::bytesWritten, [&](qint64 n) { free -= n; });
    EXPECT_TRUE(limited.Write(QByteArray(15, 'y'), false));
    EXPECT_EQ(small.list[0]->size(), 10);
    EXPECT_EQ(small.list[1]->size(), 5);
}

TEST(ZASpanWriter, CentralDirectoryThroughVolumes)
{
    Volumes volumes;
    // A central header has 46 fixed bytes, so with an 11-character name it takes at least 57. Five
    // need at least 285 bytes and cannot fit on one volume.
    TZASpanWriter writer(volumes.Open(0), 0, [](int) { return int64_t(200); }, [] { return int64_t(-1); },
                         [&](int n) { return volumes.Open(n); });
    TZAArchiveSettings settings;
    settings.SpanningMode = smSplitting;
    settings.VolumeWriter = &writer;
    TZADirManager manager(&settings, volumes.list[0].get(), true, false);
    for (int i = 0; i < 5; ++i) {
        TDirItem item;
        item.EntryName = QStringLiteral("entry-%1.txt").arg(i);
        item.DiskNumberStart = 0;
        manager.Dir.Add(item);
    }
    manager.WriteCentralDirectory(true);
    // Each 58-byte header stays on one volume; the directory starts on volume 0.
    EXPECT_GE(volumes.list.size(), 2u);
    EXPECT_EQ(manager.EndRecord.DirDisk, 0);
    EXPECT_EQ(manager.EndRecord.ThisDisk, writer.CurrentVolume());
    EXPECT_EQ(manager.EndRecord.TotalEntries, 5);
    for (const auto& v : volumes.list)
        EXPECT_LE(v->size(), 200);
    EXPECT_EQ(volumes.list[0]->data().left(4), QByteArray("PK\x01\x02"));
    EXPECT_EQ(volumes.list[1]->data().left(4), QByteArray("PK\x01\x02"));

    // Reading it back through the volume requests.
    TZAArchiveSettings reader;
    reader.SpanningMode = smSplitting;
    reader.OpenVolume = [&](int n) -> QIODevice* { return n < int(volumes.list.size()) ? volumes.list[size_t(n)].get() : nullptr; };
    TZADirManager read(&reader, volumes.list.back().get(), false, false);
    read.ReadCentralDirectory();
    ASSERT_EQ(read.Dir.Count(), 5);
    // The fifth entry lies behind the volume change, so its name shows that the directory was
    // followed across it.
    EXPECT_EQ(read.Dir.Item(4).EntryName, QStringLiteral("entry-4.txt"));

    // A volume request cancelled half-way is code 45, not a repair.
    int opened = 0;
    reader.OpenVolume = [&](int n) -> QIODevice* { return opened++ == 0 ? volumes.list[size_t(n)].get() : nullptr; };
    TZADirManager cancelled(&reader, volumes.list.back().get(), false, false);
    try {
        cancelled.ReadCentralDirectory();
        // Without this a read that returns normally would pass.
        ADD_FAILURE() << "no exception";
    } catch (const EZAException& e) {
        EXPECT_EQ(e.NativeError(), 45);
    }
}

TEST(ZASpanWriter, FreeDiskSpace)
{
    EXPECT_GT(zevb::zip::FreeDiskSpace(zevb::platform::WindowsPath(QDir::tempPath())), 0);
    // An unknown drive gives -1, which the writer takes as no limit.
    EXPECT_EQ(zevb::zip::FreeDiskSpace(QStringLiteral("Q:\\nowhere")), -1);
}

} // namespace zavolumewriter_test
