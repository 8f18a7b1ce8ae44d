// The CD/DVD writer on libburn's image-file drive: what it burns and writes is read back by
// xorriso and extracted by osirrox.
#include "media/zevcdrw.h"

#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "platform/paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace media_cdrw_test {

namespace {

using zevb::platform::WindowsPath;

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void Put(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(data);
}

// xorriso with the given arguments; stdout, or "<failed ...>" on a non-zero exit.
QString Xorriso(const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xorriso"), args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("<failed %1>: %2").arg(p.exitCode()).arg(QString::fromUtf8(p.readAllStandardError()));
    return QString::fromUtf8(p.readAllStandardOutput());
}

QByteArray LinkText(const QString& path)
{
    char target[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
    return n < 0 ? QByteArray("<unreadable>") : QByteArray(target, int(n));
}

// Every file of a tree: relative path -> content (links: "link -> target").
QMap<QString, QByteArray> Tree(const QString& root)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(root, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString relative = QDir(root).relativeFilePath(path);
        tree.insert(relative, info.isSymLink() ? "link -> " + LinkText(path) : ReadAll(path));
    }
    return tree;
}

// The keys whose values differ or that only one side has; empty when the trees are equal.
QString Difference(const QMap<QString, QByteArray>& a, const QMap<QString, QByteArray>& b)
{
    QStringList keys;
    for (auto it = a.cbegin(); it != a.cend(); ++it)
        if (!b.contains(it.key()) || b.value(it.key()) != it.value())
            keys << it.key();
    for (auto it = b.cbegin(); it != b.cend(); ++it)
        if (!a.contains(it.key()))
            keys << it.key();
    return keys.isEmpty() ? QString() : QStringLiteral("%1 of %2/%3 differ: ").arg(keys.size()).arg(a.size()).arg(b.size()) + keys.mid(0, 5).join(", ");
}

// The files osirrox extracts from an image file (its newest session).
QMap<QString, QByteArray> Extract(const QString& image, const QString& into)
{
    const QString out = Xorriso({"-osirrox", "on", "-indev", "stdio:" + image, "-extract", "/", into});
    EXPECT_FALSE(out.startsWith("<failed")) << out.toStdString();
    return Tree(into);
}

// The paths xorriso's own search lists in the newest session.
QStringList FindFiles(const QString& image)
{
    const QString out = Xorriso({"-indev", "stdio:" + image, "-find", "/", "-type", "f"});
    QStringList files;
    for (QString line : out.split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith('\'') && line.endsWith('\''))
            line = line.mid(1, line.size() - 2);
        files << line;
    }
    files.sort();
    return files;
}

int SessionCount(const QString& image)
{
    const QString out = Xorriso({"-indev", "stdio:" + image, "-toc"});
    int sessions = 0;
    for (const QString& line : out.split('\n'))
        if (line.startsWith(QLatin1String("ISO session")))
            ++sessions;
    return sessions;
}

// Installs a message box that records and answers OK.
struct BoxLog {
    QStringList Texts;
    BoxLog()
    {
        auto box = std::make_shared<TZEVHeadlessMessageBox>();
        box->SetSink([this](const QString&, const QString& text, int kind, int) {
            Texts << QString::number(kind) + ":" + text;
        });
        SetMessageBoxHandler(box);
    }
    ~BoxLog() { SetMessageBoxHandler(std::make_shared<TZEVHeadlessMessageBox>()); }
};

class CDRWTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        Disc = Dir.filePath("disc.iso");
        Work.CDRWDrives = QStringList{"T=stdio:" + Disc};
        Writer.WorkSettings = &Work;
        Writer.OnCDRWEvent = [this](TZEVCDRW*, int kind, const QString& text, int percent) {
            if (kind == 1)
                Messages << text;
            else
                Percents << percent;
        };
    }

    QString Source(const QString& relative) const { return Dir.filePath("src/" + relative); }

    // A folder of awkward names (colon, case twins, non-ASCII, a 100-character name, a link,
    // many small files in subfolders) and two loose files.
    QStringList MakeFirstSet()
    {
        const QString folder = Source("Archiv Ümläut");
        Put(folder + "/a:b.txt", "colon");
        Put(folder + "/Case.txt", "upper");
        Put(folder + "/case.txt", "lower");
        Put(folder + "/ünïcødé €.dat", QByteArray(70000, 'u'));
        for (int i = 0; i < 1500; ++i)
            Put(folder + QStringLiteral("/sub%1/f%2.bin").arg(i % 7).arg(i), QByteArray::number(i * 7919));
        EXPECT_EQ(::symlink("Case.txt", QFile::encodeName(folder + "/link").constData()), 0);
        const QString longName = QString(96, QChar(u'x')) + ".zip";
        Put(Source(longName), QByteArray(300000, 'L'));
        Put(Source("日本語.7z"), "japanese");
        return {WindowsPath(folder), WindowsPath(Source(longName)), WindowsPath(Source("日本語.7z"))};
    }

    // What the sources look like from the disc's root.
    QMap<QString, QByteArray> Expected(const QStringList& names)
    {
        QMap<QString, QByteArray> tree;
        for (const QString& name : names) {
            const QString path = Source(name);
            if (QFileInfo(path).isDir()) {
                const auto sub = Tree(path);
                for (auto it = sub.cbegin(); it != sub.cend(); ++it)
                    tree.insert(name + "/" + it.key(), it.value());
            } else {
                tree.insert(name, ReadAll(path));
            }
        }
        return tree;
    }

    TZEVCDRWDeviceInfo* Device()
    {
        TZEVCDRWDeviceInfo* device = Writer.FindDevice("T:");
        EXPECT_NE(device, nullptr);
        return device;
    }

    QTemporaryDir Dir;
    QString Disc;
    TZEVBWorkSettings Work;
    TZEVCDRW Writer;
    QStringList Messages;
    QList<int> Percents;
};

const QStringList kFirstNames = {"Archiv Ümläut", QString(96, QChar(u'x')) + ".zip", "日本語.7z"};

} // namespace

// Two burns onto an image-file drive: the first session goes to block 32, the second with the
// first imported behind it; xorriso sees two sessions, the newest holding both sets whole.
TEST_F(CDRWTest, BurnsSessionsThatOutsideReadersSee)
{
    const QStringList first = MakeFirstSet();
    TZEVCDRWDeviceInfo* device = Device();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->DiscType, 6);
    EXPECT_EQ(device->Profile, 0xffff);
    EXPECT_EQ(device->DiscState, 0);
    EXPECT_TRUE(device->IsDVDMedia());

    TZEVCDRWBurnOptions options;
    options.ImportSessions = true;
    ASSERT_EQ(Writer.BurnFiles(device, first, options), 0) << ReadAll(Writer.KitLogFileName()).right(3000).toStdString();
    EXPECT_EQ(Messages, (QStringList{"Burning started", "Write speed: 0.0x", "Writing...", "Closing session...",
                                     "Burning completed"}));
    ASSERT_FALSE(Percents.isEmpty());
    EXPECT_EQ(Percents.last(), 100);
    EXPECT_EQ(device->DiscState, 1);
    ASSERT_EQ(device->Tracks.size(), 1);
    EXPECT_EQ(device->Tracks[0].StartBlock, 32);
    EXPECT_GT(device->UsedBytes, 0);
    EXPECT_EQ(device->Capacity, device->UsedBytes + device->FreeBytes);

    const auto expectedFirst = Expected(kFirstNames);
    ASSERT_EQ(expectedFirst.size(), 1500 + 5 + 2);
    EXPECT_EQ(Difference(Extract(Disc, Dir.filePath("out1")), expectedFirst), "");
    const QStringList listed = FindFiles(Disc);
    EXPECT_TRUE(listed.contains("/" + kFirstNames[1])) << listed.mid(0, 5).join(",").toStdString();
    EXPECT_TRUE(listed.contains("/Archiv Ümläut/ünïcødé €.dat"));
    EXPECT_EQ(SessionCount(Disc), 1);

    // The second session adds files and keeps the first set through the import.
    Put(Source("second/new.zip"), QByteArray(5000, 'n'));
    Put(Source("later.7z"), "later");
    Messages.clear();
    ASSERT_EQ(Writer.BurnFiles(device, {WindowsPath(Source("second")), WindowsPath(Source("later.7z"))}, options), 0);
    EXPECT_EQ(Messages.last(), "Burning completed");
    ASSERT_EQ(device->Tracks.size(), 2);
    EXPECT_EQ(device->Tracks[1].StartBlock % 32, 0);
    EXPECT_GE(device->Tracks[1].StartBlock, device->Tracks[0].StartBlock + device->Tracks[0].Blocks);
    EXPECT_EQ(SessionCount(Disc), 2);
    auto expectedBoth = expectedFirst;
    expectedBoth.insert(Expected({"second", "later.7z"}));
    EXPECT_EQ(Difference(Extract(Disc, Dir.filePath("out2")), expectedBoth), "");

    // A third burn without the import: a new session that shows only its own files.
    Put(Source("alone.txt"), "alone");
    ASSERT_EQ(Writer.BurnFiles(device, {WindowsPath(Source("alone.txt"))}, TZEVCDRWBurnOptions{}), 0);
    EXPECT_EQ(SessionCount(Disc), 3);
    EXPECT_EQ(FindFiles(Disc), QStringList{"/alone.txt"});
}

// Thirty small sessions one after the other, each on top of the one before: xorriso lists them
// all and the newest shows every file.
TEST_F(CDRWTest, ManySmallSessionsInARow)
{
    TZEVCDRWDeviceInfo* device = Device();
    ASSERT_NE(device, nullptr);
    TZEVCDRWBurnOptions options;
    options.ImportSessions = true;
    QMap<QString, QByteArray> expected;
    const int sessions = 30;
    for (int i = 0; i < sessions; ++i) {
        const QString name = QStringLiteral("s%1.zip").arg(i, 2, 10, QLatin1Char('0'));
        Put(Source(name), name.toUtf8());
        expected.insert(name, name.toUtf8());
        ASSERT_EQ(Writer.BurnFiles(device, {WindowsPath(Source(name))}, options), 0) << i;
    }
    EXPECT_EQ(device->Tracks.size(), sessions);
    EXPECT_EQ(SessionCount(Disc), sessions);
    EXPECT_EQ(Difference(Extract(Disc, Dir.filePath("out")), expected), "");
}

// A name of the imported session: the warning box, result 4, and the disc byte for byte as it was.
TEST_F(CDRWTest, NameClashWritesNothing)
{
    BoxLog boxes;
    Put(Source("backup.zip"), "first");
    Put(Source("dir/inner.txt"), "inner");
    TZEVCDRWDeviceInfo* device = Device();
    ASSERT_NE(device, nullptr);
    TZEVCDRWBurnOptions options;
    options.ImportSessions = true;
    ASSERT_EQ(Writer.BurnFiles(device, {WindowsPath(Source("backup.zip")), WindowsPath(Source("dir"))}, options), 0);
    const QByteArray before = ReadAll(Disc);

    const struct {
        const char* path;
        const char* content;
    } clashes[] = {{"again/backup.zip", "second"}, {"again2/dir/inner.txt", "inner 2"}};
    for (const auto& c : clashes) {
        Put(Source(c.path), c.content);
        const QString top = Source(QString::fromLatin1(c.path).section('/', 0, 0));
        const QString item = QDir(top).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).first();
        Messages.clear();
        EXPECT_EQ(Writer.BurnFiles(device, {WindowsPath(top + "/" + item)}, options), 4) << c.path;
        EXPECT_TRUE(Messages.isEmpty()) << Messages.join("|").toStdString();
        EXPECT_EQ(ReadAll(Disc), before) << c.path;
    }
    EXPECT_EQ(boxes.Texts, QStringList(2, "0:Some files already exists on this disc. Please insert another disc."));
    // Without the import the same names make a new session.
    Put(Source("again3/backup.zip"), "third");
    EXPECT_EQ(Writer.BurnFiles(device, {WindowsPath(Source("again3/backup.zip"))}, TZEVCDRWBurnOptions{}), 0);
    EXPECT_EQ(SessionCount(Disc), 2);
    EXPECT_EQ(Difference(Extract(Disc, Dir.filePath("out")), (QMap<QString, QByteArray>{{"backup.zip", "third"}})), "");
}

// A burn killed in the middle of writing leaves the earlier session as it was, and the next
// burn adds its session as if the killed one had never started.
TEST_F(CDRWTest, KilledBurnKeepsEarlierSessions)
{
    Put(Source("first.zip"), "first");
    TZEVCDRWDeviceInfo* device = Device();
    ASSERT_NE(device, nullptr);
    TZEVCDRWBurnOptions options;
    options.ImportSessions = true;
    ASSERT_EQ(Writer.BurnFiles(device, {WindowsPath(Source("first.zip"))}, options), 0);
    const qint64 before = QFileInfo(Disc).size();
    const QString big = Source("big.bin");
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(qint64(2000) << 20)); // sparse: read fast, written in full
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TZEVCDRW writer;
        writer.WorkSettings = &Work;
        writer.BurnFiles(writer.FindDevice("T"), {WindowsPath(big)}, options);
        ::_exit(0);
    }
    QElapsedTimer clock;
    clock.start();
    while (QFileInfo(Disc).size() < before + (qint64(30) << 20) && clock.elapsed() < 60000)
        ::usleep(5000);
    const bool grown = QFileInfo(Disc).size() >= before + (qint64(30) << 20);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(grown) << "the burn never got going";
    ASSERT_TRUE(WIFSIGNALED(status)) << "the burn ended before it was killed";
    QFile::remove(big);

    EXPECT_EQ(SessionCount(Disc), 1);
    EXPECT_EQ(Difference(Extract(Disc, Dir.filePath("out1")), (QMap<QString, QByteArray>{{"first.zip", "first"}})), "");
    Put(Source("second.zip"), "second");
    ASSERT_EQ(Writer.BurnFiles(device, {WindowsPath(Source("second.zip"))}, options), 0);
    EXPECT_EQ(SessionCount(Disc), 2);
    EXPECT_EQ(Difference(Extract(Disc, Dir.filePath("out2")),
                         (QMap<QString, QByteArray>{{"first.zip", "first"}, {"second.zip", "second"}})), "");
}

// An image file of the same tree, read back by osirrox; a failed image leaves the old one.
TEST_F(CDRWTest, CreateISOImageWritesReadableImagesAtomically)
{
    const QStringList paths = MakeFirstSet();
    const QString image = Dir.filePath("images/backup.iso");
    QDir().mkpath(Dir.filePath("images"));
    ASSERT_EQ(Writer.CreateISOImage(WindowsPath(image), paths), 0) << ReadAll(Writer.KitLogFileName()).right(2000).toStdString();
    EXPECT_EQ(Messages.first(), "Writing...");
    EXPECT_EQ(Messages.last(), "Image file successfully written");
    EXPECT_EQ(Percents.last(), 100);
    EXPECT_EQ(Difference(Extract(image, Dir.filePath("out")), Expected(kFirstNames)), "");
    EXPECT_TRUE(FindFiles(image).contains("/日本語.7z"));

    // Too large for the free space the seam reports: the old image stays, no other file appears.
    const QByteArray old = ReadAll(image);
    Writer.FreeSpaceProbe = [](const QString&) { return int64_t(100000); };
    Messages.clear();
    EXPECT_EQ(Writer.CreateISOImage(WindowsPath(image), paths), 1);
    ASSERT_EQ(Messages.size(), 1);
    EXPECT_TRUE(Messages[0].contains("UCHARs of ISO9660/Joliet image will not fit into 100000 UCHARs of free space in"))
        << Messages[0].toStdString();
    EXPECT_EQ(ReadAll(image), old);
    EXPECT_EQ(QDir(Dir.filePath("images")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"backup.iso"});
    const QString fresh = Dir.filePath("images/fresh.iso");
    EXPECT_EQ(Writer.CreateISOImage(WindowsPath(fresh), paths), 1);
    EXPECT_FALSE(QFileInfo::exists(fresh));

    // The free space cannot be read; the folder does not exist; a source is missing.
    Writer.FreeSpaceProbe = [](const QString&) { return int64_t(-1); };
    Messages.clear();
    EXPECT_EQ(Writer.CreateISOImage(WindowsPath(fresh), paths), 1);
    ASSERT_EQ(Messages.size(), 1);
    EXPECT_TRUE(Messages[0].startsWith("GetDiskFreeSpaceEx( \"")) << Messages[0].toStdString();
    Writer.FreeSpaceProbe = nullptr;
    Messages.clear();
    EXPECT_EQ(Writer.CreateISOImage(WindowsPath(Dir.filePath("nofolder/x.iso")), paths), 1);
    ASSERT_EQ(Messages.size(), 1);
    EXPECT_TRUE(Messages[0].startsWith("CreateFile(\"")) << Messages[0].toStdString();
    EXPECT_EQ(Writer.CreateISOImage(WindowsPath(fresh), {WindowsPath(Source("missing.zip"))}), 1);
    EXPECT_FALSE(QFileInfo::exists(fresh));
    EXPECT_TRUE(ReadAll(Writer.KitLogFileName()).contains("lstat() failed"));
}

// The drive table: named letters, case-insensitive look-up, bad entries ignored.
TEST_F(CDRWTest, DeviceTableAndLookUp)
{
    Work.CDRWDrives << "u=stdio:" + Dir.filePath("second.iso") << "garbage" << "T=stdio:/twice";
    TZEVCDRWDeviceList list;
    ASSERT_EQ(Writer.GetDevices(&list), 0);
    QStringList named;
    for (const auto& d : list)
        if (d->BurnAddress.startsWith("stdio:"))
            named << d->Address + " " + d->BurnAddress;
    EXPECT_EQ(named, (QStringList{"T: stdio:" + Disc, "U: stdio:" + Dir.filePath("second.iso")}));
    TZEVCDRW::FreeDeviceList(list);
    EXPECT_TRUE(list.empty());

    EXPECT_EQ(Writer.FindDevice(""), nullptr);
    EXPECT_EQ(Writer.FindDevice("T:\\"), Writer.FindDevice("t"));
    ASSERT_NE(Writer.FindDevice("u"), nullptr);
    EXPECT_EQ(Writer.FindDevice("u")->BurnAddress, "stdio:" + Dir.filePath("second.iso"));
    // The cached list stays as built.
    Work.CDRWDrives.clear();
    EXPECT_EQ(Writer.GetDevices(nullptr), 0);
    EXPECT_NE(Writer.FindDevice("T"), nullptr);
    EXPECT_FALSE(TZEVCDRW::IsMediaPresent(nullptr));
    QList<TZEVCDRWSpeed> speeds;
    EXPECT_EQ(Writer.GetWriteSpeeds(Writer.FindDevice("T"), speeds), 0);
    EXPECT_EQ(Writer.GetFastestSpeedFlags(Writer.FindDevice("T")), speeds.isEmpty() ? 0 : speeds.last().Factor);
}

// An image-file drive cannot be erased: 1, and the failing call is in the kit log.
TEST_F(CDRWTest, EraseOfImageFileDriveFails)
{
    TZEVCDRWDeviceInfo* device = Device();
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(TZEVCDRW::IsDiscErasable(device));
    EXPECT_EQ(Writer.EraseDisc(device, TZEVCDRWEraseOptions{}), 1);
    EXPECT_EQ(Messages.first(), "Erase started");
    EXPECT_FALSE(Messages.contains("Erase completed"));
    EXPECT_TRUE(ReadAll(Writer.KitLogFileName()).contains("burn_disc_erasable() failed"));
    EXPECT_EQ(Writer.EraseDisc(nullptr, TZEVCDRWEraseOptions{}), 1);
    EXPECT_EQ(Writer.BurnFiles(nullptr, {}, TZEVCDRWBurnOptions{}), 1);
}

TEST(CDRWTables, DiscTypesAndSpeeds)
{
    const struct {
        int profile;
        int type;
        bool dvd;
    } types[] = {
        {0x00, 14, false}, {0x08, 1, false}, {0x09, 2, false}, {0x0a, 3, false}, {0x10, 4, true},
        {0x11, 5, true},   {0x12, 6, true},  {0xffff, 6, true}, {0x13, 7, true},  {0x14, 8, true},
        {0x1a, 9, true},   {0x1b, 13, true}, {0x2b, 13, true},  {0x41, 15, true}, {0x7777, 15, true},
    };
    for (const auto& t : types) {
        EXPECT_EQ(TZEVCDRW::DiscTypeFromProfile(t.profile), t.type) << std::hex << t.profile;
        EXPECT_EQ(TZEVCDRW::IsDVDType(t.type), t.dvd) << t.type;
    }
    EXPECT_EQ(TZEVCDRW::DiscTypeText(13), "DVD+R");
    EXPECT_EQ(TZEVCDRW::DiscTypeText(14), "No media");

    TZEVCDRWDeviceInfo dvdPlusR;
    dvdPlusR.DiscType = 13;
    TZEVCDRWDeviceInfo cdR;
    cdR.DiscType = 2;
    EXPECT_EQ(TZEVCDRW::SpeedToKBytes(4, dvdPlusR.IsDVDMedia()), 5540);
    EXPECT_EQ(TZEVCDRW::SpeedToKBytes(4, cdR.IsDVDMedia()), 704);
    EXPECT_EQ(TZEVCDRW::SpeedToKBytes(0, true), 0);
    EXPECT_EQ(TZEVCDRW::SpeedToKBytes(0, false), 0);
}

TEST(CDRWTables, EraseInterval)
{
    const struct {
        bool full;
        bool dvd;
        int64_t capacity;
        int speed;
        int ms;
    } cases[] = {
        {false, false, 0, 704, 654},               // fast CD erase at 4x
        {false, true, 0, 5540, 831},               // fast DVD erase
        {true, false, 737280000, 1760, 4090},      // full CD erase: the capacity counts
        {true, true, 4700000000LL, 1385, 33139},   // full DVD erase at 1x
        {false, false, 0, 0, 2618},                // speed 0: the base CD speed
        {false, true, 0, -5, 3327},                // negative speed: the base DVD speed
        {true, false, 0, 704, 0},                  // nothing to erase
    };
    for (const auto& c : cases)
        EXPECT_EQ(TZEVCDRW::EraseIntervalMs(c.full, c.dvd, c.capacity, c.speed), c.ms)
            << c.full << c.dvd << c.capacity << " " << c.speed;
}

} // namespace media_cdrw_test
