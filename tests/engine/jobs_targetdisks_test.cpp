// The runs onto the disks people back up to, each mounted for real by the test: an NTFS disk
// (ntfs-3g, umask=022 as a desktop mounts one, and as mounted without options: open to every
// account, no no-replace renames, hard links), an exFAT disk (exfat-fuse on a loop device), a FAT
// disk (fusefat), a folder over SSH (sshfs to a private sshd on 127.0.0.1), tmpfs as the control,
// and tmpfs again as a disk that refuses no-replace renames (as NFS does). On each: backups of
// every kind with a purge and an incremental, a restore from the disk and into it, a
// synchronisation both ways and a cleanup; the archives test clean, restores are byte-equal with
// the files' times, copies keep their times, and no folder of the runs is left behind. A disk
// that cannot be mounted here skips its row, saying why.
#include "jobs_accounts_util.h"
#include "jobs_backup_safety_util.h"
#include "jobs_mounteddisk_util.h"

#include "platform/filemodes.h"
#include "platform/fileops.h"
#include "platform/heldfolder.h"
#include "platform/winerror.h"
#include "sync/zevsyncmanager.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <iostream>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <fcntl.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace jobs_targetdisks_test {

namespace {

using namespace safetytest;
using namespace diskstest;

// Stops the disk's file-system program when the steps on it take longer than their bound (with
// room: a slow machine takes a third of it), so that a program that answers no more fails the
// row instead of holding the test in uninterruptible waits.
class HangGuard {
public:
    HangGuard(MountedDisk& disk, int seconds)
        : FThread([this, &disk, seconds] {
              std::unique_lock<std::mutex> lock(FMutex);
              if (!FEnded.wait_for(lock, std::chrono::seconds(seconds), [this] { return FDone; })) {
                  FFired = true;
                  disk.Stop();
              }
          })
    {
    }
    ~HangGuard()
    {
        {
            std::lock_guard<std::mutex> lock(FMutex);
            FDone = true;
        }
        FEnded.notify_all();
        FThread.join();
    }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

    bool Fired()
    {
        std::lock_guard<std::mutex> lock(FMutex);
        return FFired;
    }

private:
    std::mutex FMutex;
    std::condition_variable FEnded;
    bool FDone = false, FFired = false;
    std::thread FThread;
};

// Names every disk here holds (no colon, no names that differ only in case); with asciiOnly none
// beyond ASCII.
void MakeDiskSource(const QString& src, quint32 seed, bool asciiOnly = false)
{
    QRandomGenerator random(seed);
    const auto bytes = [&](int size) {
        QByteArray data(size, '\0');
        for (char& c : data)
            c = char(random.bounded(256));
        return data;
    };
    for (int i = 0; i < 6; ++i)
        restoretest::WriteFile(src + QStringLiteral("/plain/d%1/file%2.txt").arg(i % 3).arg(i), bytes(200 + i * 50));
    if (!asciiOnly)
        restoretest::WriteFile(src + QString::fromUtf8("/\xc3\xbcml\xc3\xa4ut/\xe6\x97\xa5\xe6\x9c\xac.txt"), "non-ascii");
    restoretest::WriteFile(src + "/empty.txt", QByteArray());
    restoretest::WriteFile(src + "/deep/a/b/c/f.txt", "deep");
    restoretest::WriteFile(src + "/with blank.txt", "blank");
    restoretest::WriteFile(src + "/big.bin", bytes(150000));
}

// Gives every file below root the modified time of an hour ago at an odd second: a copy that
// does not keep it shows.
void AgeTree(const QString& root)
{
    const time_t when = (::time(nullptr) - 3600) | 1;
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    // Listed first: fusefat answers no change of a file while its folder is being read.
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    for (const QString& file : std::as_const(files))
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// The files below root whose modified time is not that of the same file below reference, to
// the 2-second steps of a FAT disk.
QStringList TimesUnlike(const QString& root, const QString& reference)
{
    QStringList unlike;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        const qint64 a = QFileInfo(path).lastModified().toMSecsSinceEpoch();
        const qint64 b = QFileInfo(reference + '/' + relative).lastModified().toMSecsSinceEpoch();
        if (std::abs(a - b) >= 2000)
            unlike << relative + QStringLiteral(": %1 ms apart").arg(a - b);
    }
    return unlike;
}

// Every entry below dir, relative, folders with a "/" at their end.
QStringList EntriesOf(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString rel = QDir(dir).relativeFilePath(it.next());
        out << rel + (it.fileInfo().isDir() ? "/" : "");
    }
    out.sort();
    return out;
}

// Names the runs write for themselves that no finished run leaves behind.
QStringList WorkNamesIn(const QString& root)
{
    QStringList left;
    for (const QString& entry : EntriesOf(root)) {
        const QString leaf = QFileInfo(entry.endsWith('/') ? entry.chopped(1) : entry).fileName();
        if (leaf.startsWith(".zevbwork-") || leaf.startsWith("_zevbnew_") || leaf.startsWith("_zevbold_")
            || leaf.startsWith(".zevbprobe-"))
            left << entry;
    }
    return left;
}

// The steps on one mounted disk take well under a minute on tmpfs and on fusefat.
constexpr int kStepsBound = 900;

const char* const kFusefatBroken =
    "fusefat 0.1a (-s -o rw+) cannot hold what the backups write: a write that extends a file after its start "
    "was rewritten fails with EPERM (as every ZIP and 7-Zip writer rewrites its headers), names beyond ASCII are "
    "refused with EPERM, and after such a failure it walks a damaged cluster chain for ever at full CPU, "
    "answering no request; its modes and owners (ENOSYS) no longer fail anything, as the plain-copy row shows";

// The second account, as which a user's own backups run.
constexpr uid_t kAccount = 65534;

struct DiskRow {
    const char* Name;
    DiskKind Kind;
    QStringList Options;
    bool NoReplaceRenameOff = false; // as on NFS
    QList<const char*> Kinds = {"zip", "7z", "flat copy"};
    bool AsciiOnly = false;
    const char* Broken = nullptr; // why the disk's own program cannot do the row
    bool FoldersEmptiedByRename = false; // a renamed folder arrives empty (fusefat)
};

class TargetDisks : public SafetyFixture {
protected:
    void TearDown() override
    {
        zevb::platform::SetNoReplaceRenameOff(false);
        zevb::platform::SetHardLinksOff(false);
        SafetyFixture::TearDown();
    }

    int Backup(uint8_t type, QStringList& log)
    {
        RealOwner owner;
        EXPECT_TRUE(jobtest::RunRealJob(owner, ProfileFile(), jkBackup, TempRoot(), type));
        log = owner.TextLog;
        return owner.Result;
    }

    // The folders the account's runs share: the test's own, the job folders' and the logs'.
    void GiveSharedFolders()
    {
        ASSERT_EQ(::chmod(QFile::encodeName(Dir.path()).constData(), 0755), 0);
        for (const QString& folder : {QStringLiteral("tmp"), QStringLiteral("logs")})
            accountstest::GiveTree(Posix(folder), kAccount);
    }

    // The account's case: its sources and its profile's files (the disk as mounted).
    void GiveCase()
    {
        ASSERT_EQ(::lchown(QFile::encodeName(C("")).constData(), kAccount, kAccount), 0);
        for (const QString& entry : QDir(C("")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            if (entry != "target" && entry != "disk")
                accountstest::GiveTree(C(entry), kAccount);
    }

    // Runs the backups of types as the account (a child after setgid and setuid); the results in
    // order, and every run's log lines in log. With step, the first run stops there (jobtest::HoldAt)
    // and atStep looks, in this process, at what it left: true lets the runs go on, false kills
    // the child there (with no result for that run). reached: whether the run stopped at step.
    QList<int> BackupsAsAccount(const QList<uint8_t>& types, QStringList& log, const QString& step = {},
                                const std::function<bool()>& atStep = {}, bool* reached = nullptr)
    {
        const QString said = C("account.log"), hold = C("hold");
        QFile::remove(said);
        QDir(hold).removeRecursively();
        if (!step.isEmpty()) {
            QDir().mkpath(hold);
            EXPECT_EQ(::chown(QFile::encodeName(hold).constData(), kAccount, kAccount), 0);
        }
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kAccount) != 0 || ::setuid(kAccount) != 0)
                ::_exit(100);
            QFile out(said);
            if (!out.open(QIODevice::WriteOnly))
                ::_exit(101);
            if (!step.isEmpty())
                jobtest::HoldAt(hold, step);
            for (const uint8_t type : types) {
                QStringList runLog;
                const int result = Backup(type, runLog);
                out.write(QByteArray::number(result) + "\n" + runLog.join('\n').toUtf8() + "\n\x1e\n");
                out.flush();
            }
            out.close();
            ::_exit(0);
        }
        int status = -1;
        bool stopped = false, waited = false;
        if (child > 0 && !step.isEmpty()) {
            // The run stops at step (and waits there for "go") or ends without reaching it.
            QElapsedTimer clock;
            clock.start();
            while (!(stopped = QFileInfo::exists(hold + "/held")) && !waited && clock.elapsed() < 300000) {
                waited = ::waitpid(child, &status, WNOHANG) == child;
                QThread::msleep(5);
            }
            if (reached)
                *reached = stopped;
            if (stopped && !atStep()) {
                ::kill(child, SIGKILL);
                EXPECT_EQ(::waitpid(child, &status, 0), child);
                EXPECT_TRUE(WIFSIGNALED(status)) << "killed at " << step.toStdString();
                return {};
            }
            if (stopped)
                QFile(hold + "/go").open(QIODevice::WriteOnly);
        }
        QList<int> results;
        if (child < 0 || (!waited && ::waitpid(child, &status, 0) != child) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ADD_FAILURE() << "the account's runs ended with status " << status;
            return results;
        }
        QFile in(said);
        if (!in.open(QIODevice::ReadOnly))
            return results;
        for (const QByteArray& run : in.readAll().split('\x1e')) {
            const QByteArray text = run.trimmed();
            if (text.isEmpty())
                continue;
            const qsizetype end = text.indexOf('\n');
            results << text.left(end).toInt();
            log << QString::fromUtf8(text.mid(end + 1)).split('\n');
        }
        return results;
    }

    // The case's profile: one pair synchronising "src" with "target/mirror".
    void MakeSyncProfile()
    {
        MakeCaseProfile(KindNamed("zip"), Target::Folder, true, [&](TBackupSet& s) {
            s.BackupSetType = bsSync;
            s.GetBackupItems()->Clear();
            TBackupItem* item = s.GetBackupItems()->Add();
            item->SetBIType(biSync);
            item->ItemID = "sync-item-1";
            item->FolderParams()->SetPath(CW("src"));
            item->FolderParams2()->SetPath(CW("target/mirror"));
            item->FolderParams2()->FileType = ftFolder;
        });
    }

    // The archives in the target tested by their own tools; what failed.
    QStringList UntestedArchives(const QString& target)
    {
        QStringList failed;
        int tested = 0;
        QDirIterator it(target, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            QString out;
            int code = 0;
            if (file.endsWith(".zip"))
                code = RunTool("unzip", {"-tqq", file}, &out);
            else if (file.endsWith(".7z") || file.endsWith(".7z.001"))
                code = RunTool("7z", {"t", "-p", file}, &out);
            else
                continue;
            ++tested;
            if (code != 0)
                failed << file + ": " + out;
        }
        if (tested == 0)
            failed << "no archive in " + target;
        return failed;
    }

    // What the runs left in the target beyond the listed archives' files: any file no archive
    // owns, and any folder that holds none of them.
    QStringList LeftBehind(const QString& target)
    {
        QStringList left = Unaccounted(target, false);
        const QStringList entries = EntriesOf(target);
        for (const QString& entry : entries)
            if (entry.endsWith('/')) {
                bool holds = false;
                for (const QString& other : entries)
                    holds = holds || (other.startsWith(entry) && !other.endsWith('/'));
                if (!holds)
                    left << entry;
            }
        return left;
    }
};

const QList<DiskRow>& Disks()
{
    static const QList<DiskRow> rows{
        {"tmpfs", DiskKind::Tmpfs, {}, false},
        {"tmpfs without no-replace renames, as NFS", DiskKind::Tmpfs, {}, true},
        {"tmpfs without no-replace renames, every account may write", DiskKind::Tmpfs, {"mode=0777"}, true},
        {"NTFS (ntfs-3g, umask=022)", DiskKind::Ntfs, {"umask=022"}, false},
        {"NTFS (ntfs-3g as mounted without options: 0777, every account may write)", DiskKind::Ntfs, {}, false},
        {"exFAT (exfat-fuse on a loop device, umask=022)", DiskKind::Exfat, {"umask=022"}, false},
        {"FAT32 (fusefat)", DiskKind::Fat, {}, false, {"zip", "7z", "flat copy"}, false, kFusefatBroken},
        {"FAT32 (fusefat), plain and encrypted copies, ASCII names", DiskKind::Fat, {}, false, {"flat copy", "flat encrypted"}, true, nullptr, true},
        {"sshfs to 127.0.0.1", DiskKind::Sshfs, {}, false},
    };
    return rows;
}

class OnEveryDisk : public TargetDisks, public ::testing::WithParamInterface<int> {
protected:
    const DiskRow& Row() const { return Disks().at(GetParam()); }

    // A new case: the row's disk mounted at the target (the case's disk before it unmounted
    // first) and a profile of the kind backing up a source made from seed. False when the disk
    // cannot be mounted here (disk->Why says why).
    bool StartCase(std::optional<MountedDisk>& disk, const char* kindName, quint32 seed, bool managed)
    {
        disk.reset();
        NewCase();
        disk.emplace(Row().Kind, C("disk"), C("target"), Row().Options);
        if (!disk->Why.isEmpty())
            return false;
        zevb::platform::SetNoReplaceRenameOff(Row().NoReplaceRenameOff);
        MakeDiskSource(C("src"), seed, Row().AsciiOnly);
        AgeTree(C("src"));
        MakeCaseProfile(KindNamed(kindName), Target::Folder, managed);
        return true;
    }
};

// Backups of each kind onto the disk, versions kept and purged: a full run, an incremental, a full
// run again. Each succeeds, the archives test clean, the newest restores byte-equal from the disk
// and into it, and nothing but the listed archives is left. Then a synchronisation both ways
// between a folder and one on the disk (and a third run with nothing to do), and a cleanup of a
// folder on the disk.
TEST_P(OnEveryDisk, BackupsRestoresSyncsAndCleanups)
{
    const DiskRow& row = Row();
    if (row.Broken)
        GTEST_SKIP() << row.Name << ": " << row.Broken;
    std::optional<MountedDisk> disk;
    for (const char* kindName : row.Kinds) {
        SCOPED_TRACE(kindName);
        if (!StartCase(disk, kindName, 11, true))
            GTEST_SKIP() << row.Name << ": " << disk->Why.toStdString();
        HangGuard guard(*disk, kStepsBound);
        QStringList log;
        const uint8_t types[] = {bkFull, bkIncremental, bkFull};
        for (int run = 0; run < 3; ++run) {
            if (run > 0) {
                restoretest::WriteFile(C("src") + QStringLiteral("/added/run%1.txt").arg(run), "added");
                restoretest::WriteFile(C("src") + "/plain/d1/file1.txt", "changed " + QByteArray::number(run));
            }
            EXPECT_EQ(Backup(types[run], log), jrSuccess) << "run " << run << "\n" << log.join('\n').toStdString();
        }
        EXPECT_EQ(Load()->GetArchiveItems()->Count(), 1) << "purged to the newest";
        if (std::strcmp(kindName, "zip") == 0 || std::strcmp(kindName, "7z") == 0) {
            const QStringList failed = UntestedArchives(C("target"));
            EXPECT_TRUE(failed.isEmpty()) << failed.join('\n').toStdString();
        }
        const QStringList left = LeftBehind(C("target"));
        EXPECT_TRUE(left.isEmpty()) << left.join('\n').toStdString();
        const Tree source = ReadTree(C("src"));
        EXPECT_EQ(TreeDiff(RestoreNewest(nullptr, "restored"), source), std::string());
        EXPECT_EQ(TreeDiff(RestoreNewest(nullptr, "target/restored"), source), std::string());
        EXPECT_EQ(TimesUnlike(C("restored"), C("src")), QStringList()) << "restored with their times";
        EXPECT_EQ(TimesUnlike(C("target/restored"), C("src")), QStringList()) << "restored with their times";
        EXPECT_FALSE(guard.Fired()) << "the disk's program answered no request for " << kStepsBound << " s and was stopped";
    }

    disk.reset();
    NewCase();
    MountedDisk syncDisk(row.Kind, C("disk"), C("target"), row.Options);
    ASSERT_TRUE(syncDisk.Why.isEmpty()) << syncDisk.Why.toStdString();
    HangGuard guard(syncDisk, kStepsBound);
    MakeDiskSource(C("src"), 12, row.AsciiOnly);
    MakeDiskSource(C("target/mirror/theirs"), 13, row.AsciiOnly);
    AgeTree(C("src"));
    AgeTree(C("target/mirror"));
    MakeSyncProfile();
    QStringList log;
    EXPECT_EQ(RunJob(jkSync, &log), jrSuccess) << log.join('\n').toStdString();
    EXPECT_EQ(TreeDiff(ReadTree(C("target/mirror")), ReadTree(C("src"))), std::string());
    EXPECT_TRUE(ReadTree(C("src")).contains("theirs/big.bin"));
    EXPECT_EQ(TimesUnlike(C("target/mirror"), C("src")), QStringList()) << "the copies keep their times";
    restoretest::WriteFile(C("target/mirror/theirs/new on disk.txt"), "new on the disk");
    restoretest::WriteFile(C("src/plain/d0/file0.txt"), "changed here, longer than before");
    EXPECT_EQ(RunJob(jkSync, &log), jrSuccess) << log.join('\n').toStdString();
    EXPECT_EQ(ReadTree(C("src")).value("theirs/new on disk.txt"), "new on the disk");
    EXPECT_EQ(TreeDiff(ReadTree(C("target/mirror")), ReadTree(C("src"))), std::string());
    EXPECT_EQ(RunJob(jkSync, &log), jrSuccess) << log.join('\n').toStdString();
    EXPECT_TRUE(log.join('\n').contains("Files copied: 0")) << log.join('\n').toStdString();

    MakeDiskSource(C("target/junk"), 14, row.AsciiOnly);
    EditProfile([&](TBackupSet& s) {
        s.BackupSetType = bsCleanup;
        s.GetBackupItems()->Clear();
        TBackupItem* item = s.GetBackupItems()->Add();
        item->SetBIType(biFiles);
        item->FolderParams()->SetPath(CW("target/junk"));
        item->FolderParams()->SubFolders = true;
        item->FolderParams()->DeleteSubFolders = true;
        item->FolderParams()->DeleteMainFolder = false;
    });
    EXPECT_EQ(RunJob(jkCleanup, &log), jrSuccess) << log.join('\n').toStdString();
    EXPECT_TRUE(QFileInfo(C("target/junk")).isDir());
    EXPECT_EQ(EntriesOf(C("target/junk")), QStringList());
    EXPECT_FALSE(guard.Fired()) << "the disk's program answered no request for " << kStepsBound << " s and was stopped";
}

// A profile that keeps no versions replaces its archive on each run: the old one set aside, the
// new one moved in, the old one gone. On each disk the second run succeeds, nothing of the first
// is left and the new archive restores byte-equal.
TEST_P(OnEveryDisk, ArchivesAreReplaced)
{
    const DiskRow& row = Row();
    if (row.Broken)
        GTEST_SKIP() << row.Name << ": " << row.Broken;
    std::optional<MountedDisk> disk;
    for (const char* kindName : {"zip", "flat copy"}) {
        if (!row.Kinds.contains(kindName))
            continue;
        SCOPED_TRACE(kindName);
        if (!StartCase(disk, kindName, 15, false))
            GTEST_SKIP() << row.Name << ": " << disk->Why.toStdString();
        HangGuard guard(*disk, kStepsBound);
        QStringList log;
        Tree first;
        for (int run = 0; run < 2; ++run) {
            restoretest::WriteFile(C("src") + "/plain/d1/file1.txt", "changed " + QByteArray::number(run));
            if (run == 1 && row.FoldersEmptiedByRename) {
                // A plain copy is a folder: refused, naming the disk and what to do, and the first
                // one kept whole.
                EXPECT_NE(Backup(bkFull, log), jrSuccess);
                EXPECT_TRUE(log.join('\n').contains("empties a folder it renames, so a backup kept as a folder"))
                    << log.join('\n').toStdString();
                EXPECT_TRUE(log.join('\n').contains("turn on Manage Versions (Backup Type and Versions)"))
                    << log.join('\n').toStdString();
                continue;
            }
            EXPECT_EQ(Backup(bkFull, log), jrSuccess) << "run " << run << "\n" << log.join('\n').toStdString();
            if (run == 0)
                first = ReadTree(C("src"));
        }
        const QStringList left = LeftBehind(C("target"));
        EXPECT_TRUE(left.isEmpty()) << left.join('\n').toStdString();
        EXPECT_EQ(TreeDiff(RestoreNewest(nullptr, "restored"), row.FoldersEmptiedByRename ? first : ReadTree(C("src"))),
                  std::string());
        if (row.FoldersEmptiedByRename) {
            // As the refusal says: with Manage Versions on, each run writes a folder of its own.
            EditProfile([](TBackupSet& s) { s.ManageVersions = true; });
            EXPECT_EQ(Backup(bkFull, log), jrSuccess) << log.join('\n').toStdString();
            EXPECT_EQ(TreeDiff(RestoreNewest(nullptr, "versions"), ReadTree(C("src"))), std::string());
        }
    }
}

// A target that stops taking writes part way through a one-archive run (a ZIP or 7-Zip archive,
// a plain copy, one ZIP archive per file; a ZIP or 7-Zip archive or its volumes made in the
// temporary folder first and copied into the target, there into a folder of its own): a full
// tmpfs says ENOSPC, a full disk behind sshfs says EIO for each file. The run fails before
// anything is replaced: the old archive stays byte-equal and listed, and nothing of the new one
// is left (no volume the copy had written). The next run, with room again, replaces it.
TEST_F(TargetDisks, ArchiveWhoseWritesFailKeepsTheOldOne)
{
    struct Row {
        const char* Name;
        DiskKind Kind;
    };
    struct Kind {
        const char* Name;
        bool CompressFirst = false; // made in the temporary folder, then copied
        bool OwnFolder = false; // each archive in a folder of its own
        bool Versions = false; // versions kept: the copy goes straight into the new archive's folder
    };
    const Kind kinds[] = {{"zip"},
                          {"7z"},
                          {"flat copy"},
                          {"flat zip"},
                          {"flat encrypted"},
                          {"zip", true},
                          {"zip volumes", true},
                          {"7z", true},
                          {"zip", true, true},
                          {"zip volumes", true, true},
                          {"7z", true, true},
                          {"zip", true, true, true},
                          {"zip volumes", true, true, true},
                          {"7z", true, true, true},
                          {"7z volumes", true, true, true}};
    for (const Row disk : {Row{"full tmpfs (ENOSPC)", DiskKind::Tmpfs}, Row{"full disk behind sshfs (EIO)", DiskKind::Sshfs}}) {
        for (const Kind& kind : kinds) {
            const char* kindName = kind.Name;
            SCOPED_TRACE(std::string(disk.Name) + ", " + kindName + (kind.CompressFirst ? ", copied from the temporary folder" : "")
                         + (kind.OwnFolder ? " into a folder of its own" : "") + (kind.Versions ? ", versions kept" : ""));
            NewCase();
            std::optional<MountedDisk> mounted;
            mounted.emplace(disk.Kind, C("disk"), C("target"), QStringList{"size=3m"});
            if (!mounted->Why.isEmpty())
                GTEST_SKIP() << disk.Name << ": " << mounted->Why.toStdString();
            HangGuard guard(*mounted, kStepsBound);
            MakeDiskSource(C("src"), 41, true);
            MakeCaseProfile(KindNamed(kindName), Target::Folder, kind.Versions, [&](TBackupSet& s) {
                s.CompUseTempDir = kind.CompressFirst;
                s.CompArchSubDir = kind.OwnFolder;
            });
            QStringList log;
            ASSERT_EQ(Backup(bkFull, log), jrSuccess) << log.join('\n').toStdString();
            const Tree before = ReadTree(C("target"));
            const QStringList entries = EntriesOf(C("target"));
            const QString listed = Load()->GetArchiveItem(0)->FileName;
            // Files that no longer fit beside the old archive, each a megabyte of noise.
            QRandomGenerator random(7);
            for (int i = 0; i < 4; ++i) {
                QByteArray noise(1 << 20, '\0');
                for (char& c : noise)
                    c = char(random.bounded(256));
                restoretest::WriteFile(C("src") + QStringLiteral("/more/b%1.bin").arg(i), noise);
            }
            EXPECT_EQ(Backup(bkFull, log), jrErrors) << log.join('\n').toStdString();
            EXPECT_TRUE(ReadTree(C("target")) == before) << TreeDiff(ReadTree(C("target")), before) << log.join('\n').toStdString();
            EXPECT_EQ(EntriesOf(C("target")), entries) << "no folder of the new archive left";
            auto set = Load();
            ASSERT_EQ(set->GetArchiveItems()->Count(), 1);
            EXPECT_EQ(set->GetArchiveItem(0)->FileName, listed);
            if (std::strcmp(kindName, "flat copy") == 0) {
                EXPECT_TRUE(log.join('\n').contains("The target did not take a file of the new archive"))
                    << log.join('\n').toStdString();
            }
            if (kind.CompressFirst) {
                EXPECT_TRUE(log.join('\n').contains("[COPY] There is not enough space on the disk.")) << log.join('\n').toStdString();
            }
            // Room again: the next run replaces the archive and leaves nothing else.
            QDir(C("src/more")).removeRecursively();
            EXPECT_EQ(Backup(bkFull, log), jrSuccess) << log.join('\n').toStdString();
            EXPECT_EQ(Load()->GetArchiveItems()->Count(), 1);
            EXPECT_EQ(LeftBehind(C("target")), QStringList()) << log.join('\n').toStdString();
            EXPECT_EQ(TreeDiff(RestoreNewest(nullptr, "restored"), ReadTree(C("src"))), std::string());
            EXPECT_FALSE(guard.Fired());
        }
    }
}

// A plain copy whose first archive does not fit (a full tmpfs says ENOSPC, a full disk behind sshfs
// EIO), versions kept and not: the run fails saying the disk is full, and removes what it made
// (the copies, the folders on their way, the archive's folder) through the folder it holds, with
// no "Kept" line: nothing named after the archive is left, night after night, and once the data
// fits the archive takes its own name.
TEST_F(TargetDisks, APlainCopyThatDoesNotFitLeavesNothingNamedAfterIt)
{
    struct Row {
        const char* Name;
        DiskKind Kind;
    };
    for (const Row disk : {Row{"full tmpfs (ENOSPC)", DiskKind::Tmpfs}, Row{"full disk behind sshfs (EIO)", DiskKind::Sshfs}}) {
        for (const bool versions : {true, false}) {
            SCOPED_TRACE(std::string(disk.Name) + (versions ? ", versions kept" : ", one archive"));
            NewCase();
            std::optional<MountedDisk> mounted;
            mounted.emplace(disk.Kind, C("disk"), C("target"), QStringList{"size=3m"});
            if (!mounted->Why.isEmpty())
                GTEST_SKIP() << disk.Name << ": " << mounted->Why.toStdString();
            HangGuard guard(*mounted, kStepsBound);
            MakeDiskSource(C("src"), 42, true);
            QRandomGenerator random(8);
            for (int i = 0; i < 4; ++i) {
                QByteArray noise(1 << 20, '\0');
                for (char& c : noise)
                    c = char(random.bounded(256));
                restoretest::WriteFile(C("src") + QStringLiteral("/more/d%1/deep/b%1.bin").arg(i), noise);
            }
            // Full paths: the folders on the way to a copy the disk did not take hold no other.
            MakeCaseProfile(KindNamed("flat copy"), Target::Folder, versions, [](TBackupSet& s) { s.SingleSourceBackup = false; });
            const QStringList entries = EntriesOf(C("target"));
            QStringList log;
            for (int night = 0; night < 2; ++night) {
                EXPECT_EQ(Backup(bkFull, log), jrErrors) << log.join('\n').toStdString();
                const QString said = log.join('\n');
                EXPECT_TRUE(said.contains("There is not enough space on the disk.")) << said.toStdString();
                EXPECT_EQ(log.filter("Kept").join('\n').toStdString(), "") << said.toStdString();
                EXPECT_EQ(EntriesOf(C("target")), entries) << said.toStdString();
                EXPECT_EQ(Load()->GetArchiveItems()->Count(), 0);
            }
            QDir(C("src/more")).removeRecursively();
            EXPECT_EQ(Backup(bkFull, log), jrSuccess) << log.join('\n').toStdString();
            auto set = Load();
            ASSERT_EQ(set->GetArchiveItems()->Count(), 1);
            EXPECT_FALSE(set->GetArchiveItem(0)->FileName.contains('[')) << set->GetArchiveItem(0)->FileName.toStdString();
            EXPECT_EQ(LeftBehind(C("target")), QStringList()) << log.join('\n').toStdString();
            EXPECT_FALSE(guard.Fired());
        }
    }
}

// A disk every account may write that cannot rename without replacing. Where the disk keeps
// nothing from any account (exFAT mounted without options: no owners, no hard links, 0777) a
// rename once the name was found free protects all the disk allows, and each run succeeds and is
// listed. Where the disk keeps owners (tmpfs 0777 as a share without no-replace renames or hard
// links) each run is refused at once, before anything is written, saying why and how to mount it,
// and leaves nothing behind, run after run.
TEST_F(TargetDisks, ADiskEveryAccountMayWriteWithoutSafeRenamesPublishesByRenameOrIsRefusedAtOnce)
{
    struct Case {
        const char* Name;
        DiskKind Kind;
        QStringList Options;
        const char* KindName;
        bool Refused;
    };
    // A plain copy is written into a folder of its own (0700 where the disk keeps modes), where a
    // name found free stays free: it needs no safe rename of the disk.
    const Case cases[] = {
        {"exFAT (exfat-fuse without options)", DiskKind::Exfat, {}, "zip", false},
        {"exFAT (exfat-fuse without options)", DiskKind::Exfat, {}, "flat copy", false},
        {"tmpfs 0777 without no-replace renames or hard links", DiskKind::Tmpfs, {"mode=0777"}, "zip", true},
        {"tmpfs 0777 without no-replace renames or hard links", DiskKind::Tmpfs, {"mode=0777"}, "7z", true},
        {"tmpfs 0777 without no-replace renames or hard links", DiskKind::Tmpfs, {"mode=0777"}, "flat copy", false},
    };
    for (const Case& c : cases) {
        {
            const char* kindName = c.KindName;
            SCOPED_TRACE(std::string(c.Name) + " " + kindName);
            NewCase();
            MountedDisk disk(c.Kind, C("disk"), C("target"), c.Options);
            if (!disk.Why.isEmpty())
                GTEST_SKIP() << disk.Why.toStdString();
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(C("target")).constData(), &st), 0);
            ASSERT_EQ(st.st_mode & 07777, 0777u);
            const bool noSafeRename = c.Kind == DiskKind::Tmpfs;
            zevb::platform::SetNoReplaceRenameOff(noSafeRename);
            zevb::platform::SetHardLinksOff(noSafeRename);
            MakeDiskSource(C("src"), 21);
            MakeCaseProfile(KindNamed(kindName), Target::Folder, true);
            for (int run = 0; run < 2; ++run) {
                QStringList log;
                const int result = Backup(bkFull, log);
                const QString said = log.join('\n');
                if (!c.Refused) {
                    EXPECT_EQ(result, jrSuccess) << said.toStdString();
                    continue;
                }
                EXPECT_NE(result, jrSuccess);
                EXPECT_TRUE(said.contains("mount it with uid= or umask=077: tmpfs (" + C("target") + ")")) << said.toStdString();
                // Said of the folder when the run made its work folder, not of an archive written.
                EXPECT_TRUE(said.contains(QRegularExpression("Cannot move the new archive into place: "
                                                             + QRegularExpression::escape(CW("target"))
                                                             + "\\\\(p\\\\)? \\(this disk")))
                    << said.toStdString();
                EXPECT_EQ(EntriesOf(C("target")), QStringList()) << "run " << run;
            }
            if (!c.Refused) {
                EXPECT_EQ(Load()->GetArchiveItems()->Count(), 1);
                EXPECT_EQ(WorkNamesIn(C("target")), QStringList());
                const QStringList left = LeftBehind(C("target"));
                EXPECT_TRUE(left.isEmpty()) << left.join('\n').toStdString();
                EXPECT_EQ(TreeDiff(RestoreNewest(nullptr, "restored"), ReadTree(C("src"))), std::string());
            }
            zevb::platform::SetHardLinksOff(false);
        }
    }
}

// Names exFAT cannot hold (" * : < > ? \ | are refused with ENOENT by exfat-fuse): a plain copy
// and a synchronisation onto the disk each say which file, that the disk cannot hold its name and
// what to do, count it and copy the rest.
TEST_F(TargetDisks, NamesTheDiskCannotHoldAreSaidAndTheRestCopied)
{
    const QString line = QStringLiteral("the disk cannot hold its name: rename it, or exclude it");
    const auto copied = [](const QString& root, const QString& name) {
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            if (it.next().endsWith(QLatin1Char('/') + name))
                return true;
        return false;
    };
    NewCase();
    MountedDisk disk(DiskKind::Exfat, C("disk"), C("target"), {"umask=022"});
    if (!disk.Why.isEmpty())
        GTEST_SKIP() << disk.Why.toStdString();
    HangGuard guard(disk, kStepsBound);
    restoretest::WriteFile(C("src") + "/what?.txt", "a question");
    restoretest::WriteFile(C("src") + "/it's \"quoted\".txt", "quoted");
    restoretest::WriteFile(C("src") + "/fine.txt", "fine");
    restoretest::WriteFile(C("src") + "/sub/also fine.txt", "also fine");

    // A ZIP archive restored onto the disk: each name it cannot hold is said, the rest restored.
    MakeCaseProfile(KindNamed("zip"), Target::Folder, true);
    QStringList log;
    ASSERT_EQ(Backup(bkFull, log), jrSuccess) << log.join('\n').toStdString();
    auto set = Load();
    TArchiveItem* archive = set->GetArchiveItem(set->GetArchiveItems()->Count() - 1);
    archive->RestoreList = jobtest::CatalogPathsOf(Holder, set.get(), archive, true);
    archive->RestoreListSize = 0;
    set->CustomRestoreFolder = CW("target/restored") + "\\";
    restoretest::RestoreOwner owner;
    EXPECT_TRUE(restoretest::RunRestoreJob(owner, ProfileFile(), set.get(), archive, TempRoot()));
    EXPECT_NE(owner.Result, jrSuccess);
    EXPECT_EQ(owner.Failed, 2);
    QString text = owner.Log.join('\n');
    for (const char* name : {"what?.txt", "it's \"quoted\".txt"})
        EXPECT_FALSE(owner.Log.filter(QString::fromUtf8(name)).filter(line).isEmpty()) << name << "\n" << text.toStdString();
    EXPECT_FALSE(text.contains("No such file or directory")) << text.toStdString();
    EXPECT_TRUE(copied(C("target/restored"), "fine.txt")) << text.toStdString();
    EXPECT_TRUE(copied(C("target/restored"), "also fine.txt")) << text.toStdString();
    QDir(C("target/restored")).removeRecursively();

    MakeCaseProfile(KindNamed("flat copy"), Target::Folder, true);
    EXPECT_NE(Backup(bkFull, log), jrSuccess);
    text = log.join('\n');
    for (const char* name : {"what?.txt", "it's \"quoted\".txt"}) {
        const QStringList lines = log.filter(QString::fromUtf8(name));
        EXPECT_FALSE(lines.filter(line).isEmpty()) << name << "\n" << text.toStdString();
    }
    EXPECT_FALSE(text.contains("No such file or directory")) << text.toStdString();
    EXPECT_TRUE(copied(C("target"), "fine.txt")) << EntriesOf(C("target")).join('\n').toStdString();
    EXPECT_TRUE(copied(C("target"), "also fine.txt")) << EntriesOf(C("target")).join('\n').toStdString();

    MakeSyncProfile();
    EXPECT_NE(RunJob(jkSync, &log), jrSuccess);
    text = log.join('\n');
    // Left out as the preview shows it: named, the disk's limit and the way on.
    EXPECT_FALSE(log.filter("what?.txt").filter("disk cannot hold its name").filter("rename it, or exclude it").isEmpty())
        << text.toStdString();
    EXPECT_FALSE(text.contains("No such file or directory")) << text.toStdString();
    EXPECT_EQ(ReadTree(C("target/mirror")).value("fine.txt"), "fine");
    EXPECT_EQ(ReadTree(C("target/mirror")).value("sub/also fine.txt"), "also fine");

    EXPECT_FALSE(guard.Fired());
}

// Names NTFS with windows_names cannot hold, in archives of other tools restored onto that disk: a
// file, a folder entry, a file in that folder and a link (ZIP by `zip -ry`, 7z by `7z a -snl`).
// Each entry is named with the one wording every kind says it with, and counted; the rest is
// restored.
TEST_F(TargetDisks, EveryEntryKindWhoseNameTheDiskCannotHoldIsSaidAlike)
{
    NewCase();
    MountedDisk disk(DiskKind::Ntfs, C("disk"), C("target"), {"umask=022", "windows_names"});
    if (!disk.Why.isEmpty())
        GTEST_SKIP() << disk.Why.toStdString();
    HangGuard guard(disk, kStepsBound);
    const QString line = QStringLiteral("the disk cannot hold its name: rename it, or exclude it");
    const QString stage = C("stage");
    restoretest::WriteFile(stage + "/fine.txt", "fine");
    restoretest::WriteFile(stage + "/what?.txt", "a question");
    restoretest::WriteFile(stage + "/dir:x/in.txt", "inside");
    ASSERT_EQ(::symlink("fine.txt", QFile::encodeName(stage + "/l:k").constData()), 0);
    MakeCaseProfile(KindNamed("zip"), Target::Folder, true);
    const struct {
        const char* Name;
        TZVBAItemType Kind;
        QStringList Tool;
    } kinds[] = {{"names.zip", archZip, {"zip", "-ry", "-q"}}, {"names.7z", arch7Zip, {"7z", "a", "-bd", "-snl"}}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.Name);
        auto set = Load();
        TArchiveItem* archive = set->GetArchiveItems()->Add();
        archive->FileName = k.Name;
        archive->StorageType = storeCompress;
        archive->AIType = k.Kind;
        archive->ThirdPartyArchive = true;
        archive->CatalogType = catalogNone;
        const QString file = zevb::platform::NativePath(set->GetArchivePath(archive));
        ASSERT_TRUE(restoretest::RunTool(k.Tool.first(),
                                         k.Tool.mid(1) + QStringList{file, "fine.txt", "what?.txt", "dir:x", "l:k"}, stage));
        archive->RestoreList = QStringList{"fine.txt", "what?.txt", "dir:x\\", "dir:x\\in.txt", "l:k"};
        archive->RestoreListSize = 0;
        set->CustomRestoreFolder = CW("target/restored-" + QString::fromLatin1(k.Name)) + "\\";
        ASSERT_TRUE(set->SaveProfile());
        restoretest::RestoreOwner owner;
        EXPECT_TRUE(restoretest::RunRestoreJob(owner, ProfileFile(), set.get(), archive, TempRoot()));
        const QString text = owner.Log.join('\n');
        EXPECT_EQ(owner.Result, jrErrors) << text.toStdString();
        EXPECT_EQ(owner.Failed, 4) << text.toStdString();
        for (const char* name : {"what?.txt", "dir:x", "dir:x/in.txt", "l:k"})
            EXPECT_FALSE(owner.Log.filter(QString::fromUtf8(name).replace('/', '\\')).filter(line).isEmpty())
                << name << "\n" << text.toStdString();
        for (const char* other : {"Cannot create directory", "Invalid argument", "Cannot create file"})
            EXPECT_FALSE(text.contains(other)) << other << "\n" << text.toStdString();
        EXPECT_TRUE(owner.Detail.startsWith("Files restored: 1. Entries not restored: 4 (" + line + ").")) << owner.Detail.toStdString();
        EXPECT_EQ(restoretest::ReadFile(C("target/restored-" + QString::fromLatin1(k.Name)) + "/fine.txt"), "fine");
    }

    // A profile's plain copies kept off the disk, restored onto it: a file and a file in a folder
    // of such names are said alike.
    QDir(C("src")).removeRecursively();
    for (const char* name : {"fine.txt", "what?.txt", "dir:x/in.txt"})
        restoretest::WriteFile(C("src/") + name, name);
    MakeCaseProfile(KindNamed("flat copy"), Target::Folder, true, [&](TBackupSet& s) { s.SetTargetDir(CW("copies")); });
    QStringList log;
    ASSERT_EQ(Backup(bkFull, log), jrSuccess) << log.join('\n').toStdString();
    auto set = Load();
    TArchiveItem* copies = set->GetArchiveItem(set->GetArchiveItems()->Count() - 1);
    copies->RestoreList = jobtest::CatalogPathsOf(Holder, set.get(), copies, true);
    copies->RestoreListSize = 0;
    set->CustomRestoreFolder = CW("target/restored-copies") + "\\";
    restoretest::RestoreOwner owner;
    EXPECT_TRUE(restoretest::RunRestoreJob(owner, ProfileFile(), set.get(), copies, TempRoot()));
    const QString text = owner.Log.join('\n');
    EXPECT_EQ(owner.Failed, 2) << text.toStdString();
    for (const char* name : {"what?.txt", "dir:x\\in.txt"})
        EXPECT_FALSE(owner.Log.filter(QString::fromUtf8(name)).filter(line).isEmpty()) << name << "\n" << text.toStdString();
    EXPECT_FALSE(text.contains("Cannot create directory")) << text.toStdString();
    EXPECT_TRUE(owner.Detail.startsWith("Files restored: 1. Entries not restored: 2 (" + line + ").")) << owner.Detail.toStdString();
    EXPECT_EQ(restoretest::ReadFile(C("target/restored-copies/fine.txt")), "fine.txt");
    EXPECT_FALSE(guard.Fired());
}

// Whether a disk holds names with " * : < > ? \\ | is told by its file system with nothing written
// there (a kill meanwhile could leave a file behind in the user's folder): exFAT and NTFS with
// windows_names refuse them, NTFS without and tmpfs hold them, asked from the disk's root and from
// a folder deep in it; a synchronisation onto tmpfs copies such a name.
TEST_F(TargetDisks, WhetherADiskHoldsWindowsNamesIsToldWithoutAWrite)
{
    struct TRow {
        const char* Name;
        DiskKind Kind;
        QStringList Options;
        bool Refuses;
    };
    const TRow rows[] = {
        {"exFAT (exfat-fuse)", DiskKind::Exfat, {"umask=022"}, true},
        {"NTFS (ntfs-3g, windows_names)", DiskKind::Ntfs, {"umask=022", "windows_names"}, true},
        {"NTFS (ntfs-3g)", DiskKind::Ntfs, {"umask=022"}, false},
        {"tmpfs", DiskKind::Tmpfs, {}, false},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        NewCase();
        MountedDisk disk(row.Kind, C("disk"), C("target"), row.Options);
        if (!disk.Why.isEmpty()) {
            std::cerr << row.Name << " skipped: " << disk.Why.toStdString() << "\n";
            continue;
        }
        ASSERT_TRUE(QDir().mkpath(C("target/sub/deeper")));
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        for (const char* folder : {"target", "target/sub/deeper"})
            ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(C(folder)).constData(),
                                          IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO),
                      0);
        for (const char* folder : {"target", "target/sub/deeper"}) {
            const int fd = zevb::platform::OpenJobFolder(C(folder));
            ASSERT_GE(fd, 0) << folder;
            EXPECT_EQ(zevb::platform::DiskRefusesWindowsNames(fd), row.Refuses) << folder;
            ::close(fd);
        }
        alignas(struct inotify_event) char events[4096];
        EXPECT_LE(::read(watch, events, sizeof events), 0) << "something was written into the folder";
        ::close(watch);
        EXPECT_EQ(EntriesOf(C("target/sub/deeper")), QStringList());

        if (row.Kind == DiskKind::Tmpfs) {
            restoretest::WriteFile(C("src") + "/what?.txt", "a question");
            restoretest::WriteFile(C("src") + "/fine.txt", "fine");
            MakeSyncProfile();
            QStringList log;
            EXPECT_EQ(RunJob(jkSync, &log), jrSuccess) << log.join('\n').toStdString();
            EXPECT_EQ(ReadTree(C("target/mirror")), ReadTree(C("src")));
        }
    }
}

// ---- a replacement killed, the disk mounted again, then the next run --------------------------

struct RemountRow {
    const char* Name;
    DiskKind Kind;
    QStringList Options;
    uid_t Account = 0; // the account the runs are for
    bool EveryStep = true; // each step kind only at its first two times where not
};

// As root, and as an ordinary account on the disks as users have them mounted (AccountRows).
const QList<RemountRow>& RemountRows()
{
    static const QList<RemountRow> rows{
        {"sshfs to 127.0.0.1, mounted again through a new server", DiskKind::Sshfs, {}},
        {"ext4 on a loop device, attached again through another", DiskKind::Ext4, {}},
        {"an account's, NTFS (ntfs-3g without options)", DiskKind::Ntfs, {}, kAccount, false},
        {"an account's, NTFS (ntfs-3g as a desktop mounts it)", DiskKind::Ntfs, {"uid=65534", "gid=65534", "umask=022"}, kAccount, false},
        {"an account's, exFAT (exfat-fuse without options)", DiskKind::Exfat, {}, kAccount, false},
        {"an account's, exFAT (exfat-fuse as a desktop mounts it)", DiskKind::Exfat, {"uid=65534", "gid=65534", "umask=022"}, kAccount, false},
        {"an account's, sshfs with allow_other, without default_permissions", DiskKind::Sshfs, {"allow_other"}, kAccount, false},
    };
    return rows;
}

class RemountedBetweenRuns : public TargetDisks, public ::testing::WithParamInterface<int> {
protected:
    const RemountRow& Row() const { return RemountRows().at(GetParam()); }

    // The disk of the row mounted at the case's target (again, when it was before).
    bool Mount(std::optional<MountedDisk>& disk)
    {
        const QString loop = disk ? disk->Loop() : QString();
        const dev_t before = disk ? DeviceOf(C("target")) : dev_t(0);
        disk.reset();
        disk.emplace(Row().Kind, C("disk"), C("target"), Row().Options, 0, loop);
        if (!disk->Why.isEmpty())
            return false;
        if (Row().Kind == DiskKind::Ext4) {
            EXPECT_NE(DeviceOf(C("target")), before) << "attached again as another device";
        }
        return true;
    }

    // A new case on the row's disk: the source made from seed, the profile of the kind, both the
    // row's account's. False when the disk cannot be mounted here (disk->Why says why).
    bool StartCase(std::optional<MountedDisk>& disk, const char* kindName, quint32 seed, bool managed)
    {
        disk.reset();
        NewCase();
        if (!Mount(disk))
            return false;
        if (Row().Account != 0)
            GiveSharedFolders();
        MakeDiskSource(C("src"), seed, true);
        MakeCaseProfile(KindNamed(kindName), Target::Folder, managed);
        if (Row().Account != 0)
            GiveCase();
        return true;
    }

    // A full backup run of the case's profile for the row's account; its result, its log in log.
    // With look, the run stops the first time it reaches "replacing" while look sees what it left.
    int Run(QStringList& log, const std::function<void()>& look = {})
    {
        log.clear();
        if (Row().Account != 0) {
            bool reached = false;
            const QList<int> results = BackupsAsAccount({bkFull}, log, look ? QStringLiteral("replacing#1") : QString(),
                                                        [&] { look(); return true; }, &reached);
            EXPECT_TRUE(!look || reached) << "never reached the replacement";
            return results.value(0, -1);
        }
        bool reached = false;
        TBackupThread::StepHook = [&](TBackupThread&, const QString& at) {
            if (at != "replacing" || reached || !look)
                return;
            reached = true;
            look();
        };
        const auto reset = qScopeGuard([] { TBackupThread::StepHook = nullptr; });
        const int result = Backup(bkFull, log);
        EXPECT_TRUE(!look || reached) << "never reached the replacement";
        return result;
    }

    // A backup run of the case's profile for the row's account in a child, killed once it reaches
    // step ("aside#2": the second time); false when the run ended without reaching it.
    bool KillAt(const QString& step)
    {
        if (Row().Account == 0)
            return jobtest::KillBackupChildAt(ProfileFile(), TempRoot(), Win("logs"), C("hold"), step);
        QStringList log;
        bool reached = false;
        const QList<int> results = BackupsAsAccount({bkFull}, log, step, [] { return false; }, &reached);
        if (!reached) {
            EXPECT_EQ(results, QList<int>{jrSuccess}) << log.join('\n').toStdString();
        }
        return reached;
    }

    // The replacement's own folders and the run's work folders left in the target.
    QStringList WorkLeft()
    {
        return QDir(C("target")).entryList({"_zevbold_*", "_zevbnew_*", ".zevbwork-*"}, QDir::AllEntries | QDir::Hidden);
    }

    // What 7-Zip says is wrong with the archives in the target (every ZIP, 7-Zip and first 7-Zip
    // volume, a ZIP with the volumes beside it); empty when each tests clean.
    QStringList Damaged()
    {
        QStringList failed;
        for (const QString& name : QDir(C("target")).entryList(QDir::Files)) {
            if (!name.endsWith(".zip") && !name.endsWith(".7z") && !name.endsWith(".7z.001"))
                continue;
            QString out;
            if (RunTool("7z", {"t", "-pnone", C("target") + "/" + name}, &out) != 0)
                failed << name + ": " + out;
        }
        return failed;
    }
};

// A profile that keeps one archive, killed at each step of its replacement (the record written,
// each file of the old archive aside, each of the new one in place, each file of a plain copy's
// old folder removed), the disk unmounted and mounted again, then run again: the next run finds
// one whole archive in place (a one-archive split ZIP's old volumes never beside the new last
// file), says nothing of failing to move it back, succeeds, lists its own archive, which tests
// clean and restores, and leaves none of the replacement's or the runs' folders. For an ordinary
// account (every run its own) each step kind is killed at its first two times: the first file and
// a later one of a split ZIP's volumes.
TEST_P(RemountedBetweenRuns, AReplacementKilledAtEachStepLeavesOneWholeArchive)
{
    std::optional<MountedDisk> disk;
    for (const char* kindName : {"zip volumes", "zip", "7z", "flat copy"}) {
        const bool compressed = std::strcmp(kindName, "flat copy") != 0;
        for (const char* kind : {"replacing", "aside", "placed", "removing"}) {
            for (int k = 1; k < (Row().EveryStep ? 20 : 3); ++k) {
                const std::string step = std::string(kind) + "#" + std::to_string(k);
                SCOPED_TRACE(std::string(kindName) + ", killed at " + step);
                if (!StartCase(disk, kindName, 31, false))
                    GTEST_SKIP() << Row().Name << ": " << disk->Why.toStdString();
                QStringList log;
                ASSERT_EQ(Run(log), jrSuccess) << log.join('\n').toStdString();
                const QString listed = Load()->GetArchiveItem(0)->FileName;
                // The next archive smaller: a split ZIP of four volumes replaced by one of one.
                QFile::remove(C("src/big.bin"));
                restoretest::WriteFile(C("src/plain/d1/file1.txt"), "changed");
                if (!KillAt(QString::fromStdString(step))) {
                    EXPECT_TRUE(k > 1 || std::strcmp(kind, "removing") == 0) << "never reached";
                    break;
                }
                ASSERT_TRUE(Mount(disk)) << disk->Why.toStdString();
                HangGuard guard(*disk, kStepsBound);
                // What the recovery leaves in place, seen as the run starts its own replacement:
                // only the folder this run has just made for its own replacement, with its record.
                QStringList damaged, leftAside;
                EXPECT_EQ(Run(log,
                              [&] {
                                  damaged = compressed ? Damaged() : QStringList();
                                  for (const QString& name : QDir(C("target")).entryList({"_zevbold_*"}, QDir::Dirs))
                                      leftAside << name + ": "
                                                       + QDir(C("target/") + name)
                                                             .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                                                             .join(", ");
                              }),
                          jrSuccess)
                    << log.join('\n').toStdString();
                EXPECT_EQ(damaged, QStringList()) << log.join('\n').toStdString();
                EXPECT_EQ(leftAside.size(), 1) << leftAside.join('\n').toStdString();
                EXPECT_TRUE(leftAside.value(0).endsWith(": .zevbreplace")) << leftAside.join('\n').toStdString();
                EXPECT_FALSE(log.join('\n').contains("Cannot move")) << log.join('\n').toStdString();
                EXPECT_EQ(log.filter("Kept").join('\n').toStdString(), "") << "nothing but the program's own was met";
                auto set = Load();
                ASSERT_EQ(set->GetArchiveItems()->Count(), 1);
                EXPECT_EQ(set->GetArchiveItem(0)->FileName, listed) << "listed under its name";
                if (compressed) {
                    EXPECT_EQ(Damaged(), QStringList());
                }
                EXPECT_EQ(WorkLeft(), QStringList());
                EXPECT_EQ(TreeDiff(RestoreNewest(nullptr, "restored"), ReadTree(C("src"))), std::string());
                EXPECT_FALSE(guard.Fired());
                if (HasFailure())
                    return;
            }
        }
    }
}

// A move by hard link (on a disk without no-replace renames where other accounts may write: the
// account's sshfs with allow_other, NTFS open to all) killed between the link and the removal of the old name, at
// each move of a one-archive split ZIP's replacement, the disk mounted again (sshfs then gives the
// second name another node id), then run again: the recovery knows the file of a recorded name
// by its size, time and checksum, drops the second name and finishes; one whole archive is in
// place and listed, nothing is set aside or staged, and nothing is said to be kept.
TEST_P(RemountedBetweenRuns, AMoveByLinkKilledMidwayIsFinishedAfterARemount)
{
    std::optional<MountedDisk> disk;
    for (int k = 1; k < 40; ++k) {
        SCOPED_TRACE("killed between the link and the unlink of move " + std::to_string(k));
        if (!StartCase(disk, "zip volumes", 35, false))
            GTEST_SKIP() << Row().Name << ": " << disk->Why.toStdString();
        QStringList log;
        ASSERT_EQ(Run(log), jrSuccess) << log.join('\n').toStdString();
        const QString listed = Load()->GetArchiveItem(0)->FileName;
        // The next archive smaller: a split ZIP of four volumes replaced by one of one.
        QFile::remove(C("src/big.bin"));
        restoretest::WriteFile(C("src/plain/d1/file1.txt"), "changed");
        if (!KillAt("linked#" + QString::number(k))) {
            if (k == 1)
                GTEST_SKIP() << Row().Name << ": the disk's moves are renames";
            break;
        }
        ASSERT_TRUE(Mount(disk)) << disk->Why.toStdString();
        HangGuard guard(*disk, kStepsBound);
        EXPECT_EQ(Run(log), jrSuccess) << log.join('\n').toStdString();
        EXPECT_FALSE(log.join('\n').contains("Cannot move")) << log.join('\n').toStdString();
        EXPECT_EQ(log.filter("Kept").join('\n').toStdString(), "") << log.join('\n').toStdString();
        auto set = Load();
        ASSERT_EQ(set->GetArchiveItems()->Count(), 1);
        EXPECT_EQ(set->GetArchiveItem(0)->FileName, listed);
        EXPECT_EQ(Damaged(), QStringList()) << log.join('\n').toStdString();
        EXPECT_EQ(WorkLeft(), QStringList()) << log.join('\n').toStdString();
        EXPECT_EQ(LeftBehind(C("target")), QStringList()) << log.join('\n').toStdString();
        EXPECT_EQ(TreeDiff(RestoreNewest(nullptr, "restored"), ReadTree(C("src"))), std::string());
        EXPECT_FALSE(guard.Fired());
        if (HasFailure())
            return;
    }
}

// The same kill once a one-archive split ZIP's new file was in place, its old volumes aside; then,
// with the disk mounted again, files of the recorded names put aside by another: one of another
// size, one of the same size and another time, one of the same size and time with other bytes.
// None is taken for the replacement's own: each stays byte for byte, run after run, and is said
// to be kept; the one file left as recorded goes.
TEST_P(RemountedBetweenRuns, AFileOfARecordedNameIsNeverTakenForTheRunsOwn)
{
    std::optional<MountedDisk> disk;
    if (!StartCase(disk, "zip volumes", 32, false))
        GTEST_SKIP() << Row().Name << ": " << disk->Why.toStdString();
    QByteArray more(100000, '\0');
    QRandomGenerator(33).fillRange(reinterpret_cast<quint32*>(more.data()), more.size() / 4);
    restoretest::WriteFile(C("src/big2.bin"), more); // four volumes and more
    if (Row().Account != 0)
        GiveCase();
    QStringList log;
    ASSERT_EQ(Run(log), jrSuccess) << log.join('\n').toStdString();
    QFile::remove(C("src/big.bin"));
    QFile::remove(C("src/big2.bin"));
    ASSERT_TRUE(KillAt("placed#1"));
    ASSERT_TRUE(Mount(disk)) << disk->Why.toStdString();
    const QStringList aside = QDir(C("target")).entryList({"_zevbold_*"}, QDir::Dirs);
    ASSERT_EQ(aside.size(), 1);
    const QString folder = C("target/") + aside.first();
    QStringList files = QDir(folder).entryList(QDir::Files);
    files.removeAll(".zevbreplace");
    ASSERT_GE(files.size(), 4) << files.join(", ").toStdString();
    const auto put = [&](const QString& name, const QByteArray& data, bool sameTime) {
        const QByteArray path = QFile::encodeName(folder + "/" + name);
        struct stat before {};
        ASSERT_EQ(::stat(path.constData(), &before), 0);
        restoretest::WriteFile(folder + "/" + name, data);
        const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
        struct timespec other[2] = {{0, UTIME_OMIT}, before.st_mtim};
        other[1].tv_sec -= 7200;
        ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), sameTime ? times : other, 0), 0);
    };
    const auto bytesOf = [&](const QString& name) {
        QFile f(folder + "/" + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // The first three volumes another's; the rest as the replacement recorded them.
    QByteArray sameSize = bytesOf(files.at(1)), sameSizeAndTime = bytesOf(files.at(2));
    sameSize[0] = char(sameSize[0] ^ 1);
    sameSizeAndTime[sameSizeAndTime.size() - 1] = char(sameSizeAndTime[sameSizeAndTime.size() - 1] ^ 1);
    put(files.at(0), "another size", false);
    put(files.at(1), sameSize, false);
    put(files.at(2), sameSizeAndTime, true);
    const Tree theirs{{files.at(0), bytesOf(files.at(0))}, {files.at(1), sameSize}, {files.at(2), sameSizeAndTime}};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        EXPECT_EQ(Run(log), jrSuccess) << log.join('\n').toStdString();
        Tree left;
        for (const QString& name : QDir(folder).entryList(QDir::Files))
            if (name != ".zevbreplace")
                left.insert(name, bytesOf(name));
        EXPECT_TRUE(left == theirs) << QStringList(left.keys()).join(", ").toStdString() << "\n"
                                    << log.join('\n').toStdString();
        for (const QString& name : theirs.keys()) {
            bool said = false;
            for (const QString& line : std::as_const(log))
                said = said || (line.contains("Kept (not written by this program): ") && line.endsWith(name));
            EXPECT_TRUE(said) << name.toStdString() << "\n" << log.join('\n').toStdString();
        }
        EXPECT_FALSE(log.join('\n').contains("Cannot move")) << log.join('\n').toStdString();
        EXPECT_EQ(Load()->GetArchiveItems()->Count(), 1);
        EXPECT_EQ(Damaged(), QStringList());
    }
}

// A run that keeps versions, killed at each step: as it starts its archive, while it publishes it,
// once it is published but not listed, as the list is saved, once it is listed, and while it
// purges the older one (marked, no longer listed, its first files and a later one removed); the
// disk mounted again, then run again: the next run removes what its marks record (a file of the
// killed run is known by its name, size and time, the disk's new device and inode numbers
// notwithstanding) and keeps what is listed, so nothing but the listed archive is left, and no
// work folder or mark. For an ordinary account: publishing, listing, listed, and the purge once
// the older archive is no longer listed and once a later file of it was removed.
TEST_P(RemountedBetweenRuns, AnUnfinishedRunsFilesAreRemovedAfterARemount)
{
    std::optional<MountedDisk> disk;
    for (const char* kindName : {"zip volumes", "7z", "flat copy"}) {
        for (const char* step : {"storing", "publishing", "listing", "saving", "listed", "purging", "purge", "removing#1", "removing#2"}) {
            if (!Row().EveryStep && !QStringList{"publishing", "listing", "listed", "purge", "removing#2"}.contains(step))
                continue;
            SCOPED_TRACE(std::string(kindName) + ", killed at " + step);
            if (!StartCase(disk, kindName, 34, true))
                GTEST_SKIP() << Row().Name << ": " << disk->Why.toStdString();
            QStringList log;
            ASSERT_EQ(Run(log), jrSuccess) << log.join('\n').toStdString();
            restoretest::WriteFile(C("src/plain/d1/file1.txt"), "changed");
            if (!KillAt(step)) {
                // A plain copy is written where it stays: it has nothing to publish; a 7-Zip
                // archive is one file.
                EXPECT_TRUE(std::strcmp(step, "publishing") == 0 || std::strcmp(step, "removing#2") == 0) << "never reached";
                continue;
            }
            ASSERT_TRUE(Mount(disk)) << disk->Why.toStdString();
            HangGuard guard(*disk, kStepsBound);
            EXPECT_EQ(Run(log), jrSuccess) << log.join('\n').toStdString();
            EXPECT_FALSE(log.join('\n').contains("Kept, not the")) << log.join('\n').toStdString();
            EXPECT_EQ(Load()->GetArchiveItems()->Count(), 1) << "purged to the newest";
            EXPECT_EQ(Damaged(), QStringList());
            QStringList left = LeftBehind(C("target"));
            left.removeAll("lost+found/");
            EXPECT_EQ(left, QStringList()) << log.join('\n').toStdString();
            EXPECT_EQ(QDir(C("target")).entryList({".zevb*"}, QDir::AllEntries | QDir::Hidden), QStringList());
            EXPECT_EQ(TreeDiff(RestoreNewest(nullptr, "restored"), ReadTree(C("src"))), std::string());
            EXPECT_FALSE(guard.Fired());
            if (HasFailure())
                return;
        }
    }
}

// A one-archive ZIP run with its log copy beside the archive, killed before each step it takes
// (its staging folder made, then recorded; the old archive's folder made, then recorded; each
// file aside and in place; the staging folder emptied, its record gone; the list saved; the old
// archive's record gone), on ext4, then run again as it is and, the next time, with the disk
// attached again through another loop device: the next run succeeds, lists one archive, says
// nothing was kept, and leaves nothing of the program's beside it.
TEST_F(TargetDisks, AReplacementKilledBeforeAnyStepLeavesNothingOfTheProgramsAfterTheNextRun)
{
    NewCase();
    std::optional<MountedDisk> disk;
    disk.emplace(DiskKind::Ext4, C("disk"), C("target"), QStringList());
    if (!disk->Why.isEmpty())
        GTEST_SKIP() << disk->Why.toStdString();
    MakeDiskSource(C("src"), 51, true);
    MakeCaseProfile(KindNamed("zip"), Target::Folder, false, [](TBackupSet& s) {
        s.LogFormat = logfText;
        s.LogToFileTargetEnabled = true;
    });
    QStringList log;
    ASSERT_EQ(Backup(bkFull, log), jrSuccess) << log.join('\n').toStdString();
    int reached = 0;
    for (int k = 1; k < 60; ++k) {
        for (const bool remount : {false, true}) {
            SCOPED_TRACE("killed before step " + std::to_string(k) + (remount ? ", the disk attached again" : ""));
            restoretest::WriteFile(C("src/plain/d1/file1.txt"), "changed " + QByteArray::number(k) + (remount ? "+" : ""));
            if (!jobtest::KillBackupChildAt(ProfileFile(), TempRoot(), Win("logs"), C("hold"), "any#" + QString::number(k))) {
                EXPECT_GT(k, 10) << "the run took fewer steps than a replacement has";
                return;
            }
            reached = k;
            if (remount) {
                const QString loop = disk->Loop();
                disk.reset();
                disk.emplace(DiskKind::Ext4, C("disk"), C("target"), QStringList(), 0, loop);
                ASSERT_TRUE(disk->Why.isEmpty()) << disk->Why.toStdString();
            }
            EXPECT_EQ(Backup(bkFull, log), jrSuccess) << log.join('\n').toStdString();
            EXPECT_EQ(log.filter("Kept").join('\n').toStdString(), "") << log.join('\n').toStdString();
            EXPECT_EQ(Load()->GetArchiveItems()->Count(), 1);
            QStringList left = LeftBehind(C("target"));
            left.removeAll("lost+found/");
            EXPECT_EQ(left, QStringList()) << log.join('\n').toStdString();
            QStringList own = WorkNamesIn(C("target"));
            for (const QString& entry : EntriesOf(C("target")))
                if (entry.startsWith(".zevb") || entry.contains("/.zevb"))
                    own << entry;
            EXPECT_EQ(own, QStringList()) << log.join('\n').toStdString();
            if (HasFailure())
                return;
        }
    }
    EXPECT_LT(reached, 59) << "the run never ended without being killed";
}

// A folder over SSH whose far disk is full (sshfs answers a write there with EIO): every storage
// kind and a synchronisation say the disk is full, never an I/O error or an unknown error.
TEST_F(TargetDisks, AFullDiskOverSshIsSaidToBeFull)
{
    NewCase();
    MountedDisk far(DiskKind::Tmpfs, C("far"), C("disk/remote"), {"size=2m"});
    if (!far.Why.isEmpty())
        GTEST_SKIP() << far.Why.toStdString();
    MountedDisk disk(DiskKind::Sshfs, C("disk"), C("target"), {});
    if (!disk.Why.isEmpty())
        GTEST_SKIP() << disk.Why.toStdString();
    HangGuard guard(disk, kStepsBound);
    restoretest::WriteFile(C("src") + "/small.txt", "small");
    // Larger than what the mount takes ahead of the far disk's answers: a write fails while
    // the archive's cut and removal would give the room back.
    QByteArray big(24 << 20, '\0');
    QRandomGenerator(21).fillRange(reinterpret_cast<quint32*>(big.data()), big.size() / 4);
    restoretest::WriteFile(C("src") + "/big.bin", big);

    const QString full = zevb::platform::SystemErrorMessage(zevb::platform::ERROR_DISK_FULL);
    QStringList log;
    for (const char* kindName : {"zip", "zip volumes", "7z", "7z volumes", "flat copy", "flat zip", "flat encrypted"}) {
        SCOPED_TRACE(kindName);
        MakeCaseProfile(KindNamed(kindName), Target::Folder, true);
        EXPECT_NE(Backup(bkFull, log), jrSuccess);
        const QString text = log.join('\n');
        EXPECT_TRUE(text.contains("There is not enough space on the disk.")) << text.toStdString();
        EXPECT_FALSE(text.contains("Unknown error")) << text.toStdString();
        EXPECT_FALSE(text.contains(":1117")) << text.toStdString();
        EXPECT_FALSE(text.contains("Input/output error")) << text.toStdString();
    }

    MakeSyncProfile();
    EXPECT_NE(RunJob(jkSync, &log), jrSuccess);
    const QString text = log.join('\n');
    EXPECT_FALSE(log.filter("big.bin").filter(full).isEmpty()) << text.toStdString();
    EXPECT_FALSE(guard.Fired());
}

std::string RemountDiskName(const ::testing::TestParamInfo<int>& info)
{
    static const char* const names[] = {"Sshfs",
                                        "Ext4Loop",
                                        "AccountNtfs3gWithoutOptions",
                                        "AccountNtfs3gDesktop",
                                        "AccountExfatFuseWithoutOptions",
                                        "AccountExfatFuseDesktop",
                                        "AccountSshfsAllowOther"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Disks, RemountedBetweenRuns, ::testing::Range(0, int(RemountRows().size())), RemountDiskName);

// A FUSE disk another account mounted (its program run for that account: the mount's user_id)
// shows whatever owners that account's program chooses: here every file root's. Everything on it
// counts as that account's: a link on it shown as root's, leading to root's folder, is not
// followed by root's cleanup (root's files stay), the disk never counts as private, and a
// cleanup of a folder on it still empties that folder.
TEST_F(TargetDisks, EverythingOnAFuseDiskAnotherAccountMountedIsThatAccounts)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs as root with a second account";
    NewCase();
    ASSERT_EQ(::chmod(QFile::encodeName(Dir.path()).constData(), 0755), 0);
    MountedDisk disk(DiskKind::Ntfs, C("disk"), C("target"), {"uid=0", "gid=0"}, kAccount);
    if (!disk.Why.isEmpty())
        GTEST_SKIP() << disk.Why.toStdString();
    const int fd = ::open(QFile::encodeName(C("target")).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const zevb::platform::TMountOf mount = zevb::platform::MountOf(fd);
    ASSERT_TRUE(mount.Options.contains("user_id=65534")) << "mounted for the account";
    EXPECT_TRUE(zevb::platform::OthersMayWrite(fd)) << "never private";
    ::close(fd);
    restoretest::WriteFile(C("system/passwd"), "root:x:0:0:root:/root:/bin/sh\n");
    restoretest::WriteFile(C("system/shadow"), "root:$6$not-a-real-hash:19000::::::\n");
    restoretest::WriteFile(C("system/sub/sudoers"), "root ALL=(ALL) ALL\n");
    const Tree system = accountstest::FilesBelow(C("system"));
    ASSERT_EQ(::symlink(QFile::encodeName(C("system")).constData(), QFile::encodeName(C("target/mine")).constData()), 0);
    struct stat link {};
    ASSERT_EQ(::lstat(QFile::encodeName(C("target/mine")).constData(), &link), 0);
    ASSERT_TRUE(S_ISLNK(link.st_mode));
    ASSERT_EQ(link.st_uid, 0u) << "the disk shows the link as root's";
    MakeDiskSource(C("target/junk"), 14, true);
    MakeCaseProfile(KindNamed("zip"), Target::Folder, true);
    const auto cleanup = [&](const QString& folder) {
        EditProfile([&](TBackupSet& s) {
            s.BackupSetType = bsCleanup;
            s.GetBackupItems()->Clear();
            TBackupItem* item = s.GetBackupItems()->Add();
            item->SetBIType(biFiles);
            item->FolderParams()->SetPath(CW(folder));
            item->FolderParams()->SubFolders = true;
            item->FolderParams()->DeleteSubFolders = true;
            item->FolderParams()->DeleteMainFolder = false;
        });
        QStringList log;
        const int result = RunJob(jkCleanup, &log);
        return std::make_pair(result, log.join('\n'));
    };
    const auto [refused, said] = cleanup("target/mine");
    EXPECT_EQ(accountstest::FilesBelow(C("system")), system) << said.toStdString();
    EXPECT_NE(refused, jrSuccess) << said.toStdString();
    const auto [cleaned, log] = cleanup("target/junk");
    EXPECT_EQ(cleaned, jrSuccess) << log.toStdString();
    EXPECT_EQ(EntriesOf(C("target/junk")), QStringList());
}

// A disk the second account mounted in the case's folder (ntfs-3g run for it: the mount's
// user_id) takes that account's own backups as any disk does: listed, whole, restored. Root's
// backup into the same folder writes nothing there: refused before the first byte, its line
// naming the disk and the account that mounted it.
TEST_F(TargetDisks, ADiskAnAccountMountedTakesThatAccountsBackupsAndNoneOfRoots)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs as root with a second account";
    NewCase();
    GiveSharedFolders();
    MountedDisk disk(DiskKind::Ntfs, C("disk"), C("target"), {}, kAccount);
    if (!disk.Why.isEmpty())
        GTEST_SKIP() << disk.Why.toStdString();
    HangGuard guard(disk, kStepsBound);
    MakeDiskSource(C("src"), 23, true);
    MakeCaseProfile(KindNamed("zip"), Target::Folder, true);
    const QStringList before = EntriesOf(C("target"));
    QStringList log;
    EXPECT_NE(Backup(bkFull, log), jrSuccess) << log.join('\n').toStdString();
    EXPECT_EQ(EntriesOf(C("target")), before) << log.join('\n').toStdString();
    EXPECT_EQ(log.filter("another account mounted this disk: ").filter(C("target") + "), nobody (65534)").size(), 1)
        << log.join('\n').toStdString();
    EXPECT_EQ(Load()->GetArchiveItems()->Count(), 0);
    GiveCase();
    log.clear();
    EXPECT_EQ(BackupsAsAccount({bkFull}, log), QList<int>{jrSuccess}) << log.join('\n').toStdString();
    EXPECT_EQ(Load()->GetArchiveItems()->Count(), 1);
    const QStringList failed = UntestedArchives(C("target"));
    EXPECT_TRUE(failed.isEmpty()) << failed.join('\n').toStdString();
    EXPECT_EQ(TreeDiff(RestoreNewest(nullptr, "restored"), ReadTree(C("src"))), std::string());
    EXPECT_FALSE(guard.Fired());
}

struct AccountRow {
    const char* Name;
    DiskKind Kind;
    QStringList Options;
};

// The disks as an ordinary account meets them: mounted by root as an fstab line without options
// mounts them (every file root's and open to all), as a desktop mounts them for the user, and an
// sshfs share open to every account (allow_other, the modes left to the server).
const QList<AccountRow>& AccountRows()
{
    static const QList<AccountRow> rows{
        {"NTFS (ntfs-3g without options)", DiskKind::Ntfs, {}},
        {"NTFS (ntfs-3g as a desktop mounts it)", DiskKind::Ntfs, {"uid=65534", "gid=65534", "umask=022"}},
        {"exFAT (exfat-fuse without options)", DiskKind::Exfat, {}},
        {"exFAT (exfat-fuse as a desktop mounts it)", DiskKind::Exfat, {"uid=65534", "gid=65534", "umask=022"}},
        {"sshfs with allow_other, without default_permissions", DiskKind::Sshfs, {"allow_other"}},
    };
    return rows;
}

class AccountOnEveryDisk : public TargetDisks, public ::testing::WithParamInterface<int> {};

// An ordinary account's backups of each kind onto each disk as users have it mounted: two runs,
// versions purged to one. Each run succeeds, the archive is listed, tests clean and restores
// byte-equal, and nothing of the runs is left on the disk (no hidden archive in a work folder,
// no archive the profile does not list).
TEST_P(AccountOnEveryDisk, BackupsOfAnOrdinaryAccountAreListedAndLeaveNothing)
{
    const AccountRow& row = AccountRows().at(GetParam());
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs as root with a second account";
    GiveSharedFolders();
    std::optional<MountedDisk> disk;
    for (const char* kindName : {"zip", "7z", "flat copy"}) {
        SCOPED_TRACE(kindName);
        disk.reset();
        NewCase();
        disk.emplace(row.Kind, C("disk"), C("target"), row.Options);
        if (!disk->Why.isEmpty())
            GTEST_SKIP() << row.Name << ": " << disk->Why.toStdString();
        HangGuard guard(*disk, kStepsBound);
        MakeDiskSource(C("src"), 31);
        MakeCaseProfile(KindNamed(kindName), Target::Folder, true);
        GiveCase();
        QStringList log;
        const QList<int> results = BackupsAsAccount({bkFull, bkFull}, log);
        EXPECT_EQ(results, (QList<int>{jrSuccess, jrSuccess})) << log.join('\n').toStdString();
        EXPECT_EQ(Load()->GetArchiveItems()->Count(), 1) << "listed, purged to the newest";
        if (std::strcmp(kindName, "flat copy") != 0) {
            const QStringList failed = UntestedArchives(C("target"));
            EXPECT_TRUE(failed.isEmpty()) << failed.join('\n').toStdString();
        }
        EXPECT_EQ(WorkNamesIn(C("target")), QStringList());
        const QStringList left = LeftBehind(C("target"));
        EXPECT_TRUE(left.isEmpty()) << left.join('\n').toStdString();
        EXPECT_EQ(TreeDiff(RestoreNewest(nullptr, "restored"), ReadTree(C("src"))), std::string());
        EXPECT_FALSE(guard.Fired()) << "the disk's program answered no request for " << kStepsBound << " s and was stopped";
    }
}

// An ordinary account's synchronisation saves its log to a folder on each disk as users have it
// mounted: each next run replaces the copy the last run wrote there, whatever owner the disk
// shows for it, and nothing is said to be refused.
TEST_P(AccountOnEveryDisk, EachRunReplacesTheLogCopyTheLastOneSavedOnTheDisk)
{
    const AccountRow& row = AccountRows().at(GetParam());
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs as root with a second account";
    GiveSharedFolders();
    NewCase();
    MountedDisk disk(row.Kind, C("disk"), C("target"), row.Options);
    if (!disk.Why.isEmpty())
        GTEST_SKIP() << row.Name << ": " << disk.Why.toStdString();
    HangGuard guard(disk, kStepsBound);
    MakeDiskSource(C("src"), 47, true);
    MakeSyncProfile();
    EditProfile([&](TBackupSet& s) {
        s.LogFormat = logfText;
        s.LogToFileCustomEnabled = true;
        s.LogToFileCustomPath = CW("target/logs");
    });
    ASSERT_TRUE(QDir().mkpath(C("target/logs")));
    GiveCase();
    QStringList log;
    ASSERT_EQ(BackupsAsAccount({bkFull}, log), QList<int>{jrSuccess}) << log.join('\n').toStdString();
    const QStringList copies = QDir(C("target/logs")).entryList(QDir::Files);
    ASSERT_EQ(copies.size(), 1) << log.join('\n').toStdString();
    const QString copy = C("target/logs/") + copies.first();
    {
        // Marked at its end, where a run's log stays the program's.
        QFile f(copy);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("the last run's copy\n");
    }
    log.clear();
    ASSERT_EQ(BackupsAsAccount({bkFull}, log), QList<int>{jrSuccess}) << log.join('\n').toStdString();
    EXPECT_EQ(log.filter("Cannot save the log file").join('\n').toStdString(), "");
    QFile f(copy);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray now = f.readAll();
    EXPECT_TRUE(now.startsWith("Running synchronization job")) << now.left(200).toStdString();
    EXPECT_FALSE(now.contains("the last run's copy")) << log.join('\n').toStdString();
    EXPECT_FALSE(guard.Fired());
}

std::string AccountDiskName(const ::testing::TestParamInfo<int>& info)
{
    static const char* const names[] = {"Ntfs3gWithoutOptions", "Ntfs3gDesktop", "ExfatFuseWithoutOptions",
                                        "ExfatFuseDesktop", "SshfsAllowOther"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Disks, AccountOnEveryDisk, ::testing::Range(0, int(AccountRows().size())), AccountDiskName);

// Where a synchronisation with a disk keeps its other side: a folder on the disk, a ZIP file on
// it, or the disk's folder as the left side and the home folder as the right.
enum class SyncLayout { FolderOnDisk, ZipOnDisk, DiskOnLeft };

struct SyncDiskRow {
    const char* Name;
    DiskKind Kind;
    QStringList Options;
    SyncLayout Layout;
    bool TimesKept; // the account may set the times of what it writes on the disk
    bool ModesKept; // the disk's side holds its files' own modes (not its mount's): a ZIP file's
                    // entries record them
};

// The disks as an ordinary account meets them (AccountRows), tmpfs as the control.
const QList<SyncDiskRow>& SyncDiskRows()
{
    static const QStringList desktop{"uid=65534", "gid=65534", "umask=022"};
    static const QList<SyncDiskRow> rows{
        {"exFAT (exfat-fuse without options)", DiskKind::Exfat, {}, SyncLayout::FolderOnDisk, false, false},
        {"exFAT (exfat-fuse as a desktop mounts it)", DiskKind::Exfat, desktop, SyncLayout::FolderOnDisk, true, false},
        {"NTFS (ntfs-3g without options)", DiskKind::Ntfs, {}, SyncLayout::FolderOnDisk, true, false},
        {"NTFS (ntfs-3g as a desktop mounts it)", DiskKind::Ntfs, desktop, SyncLayout::FolderOnDisk, true, false},
        {"sshfs with allow_other, without default_permissions", DiskKind::Sshfs, {"allow_other"}, SyncLayout::FolderOnDisk, true, false},
        {"exFAT (exfat-fuse without options), a ZIP file on it", DiskKind::Exfat, {}, SyncLayout::ZipOnDisk, true, true},
        {"exFAT (exfat-fuse as a desktop mounts it), a ZIP file on it", DiskKind::Exfat, desktop, SyncLayout::ZipOnDisk, true, true},
        {"exFAT (exfat-fuse without options) as the left side", DiskKind::Exfat, {}, SyncLayout::DiskOnLeft, false, false},
        {"exFAT (exfat-fuse as a desktop mounts it) as the left side", DiskKind::Exfat, desktop, SyncLayout::DiskOnLeft, true, false},
        {"tmpfs, which keeps modes", DiskKind::Tmpfs, {}, SyncLayout::FolderOnDisk, true, true},
    };
    return rows;
}

class SyncOnEveryDisk : public TargetDisks, public ::testing::WithParamInterface<int> {
protected:
    mode_t FOldMask = 0;
    void SetUp() override
    {
        TargetDisks::SetUp();
        // As a program under a 022 session.
        FOldMask = ::umask(022);
        zevb::platform::UseOwnerOnlyFiles();
    }
    void TearDown() override
    {
        ::umask(FOldMask);
        TargetDisks::TearDown();
    }

    // Every entry below root (folders with a "/" at their end) with its mode, owner and
    // modified time.
    struct Entry {
        mode_t Mode = 0;
        uid_t Owner = 0;
        struct timespec Modified {};
    };
    static QMap<QString, Entry> EntriesBelow(const QString& root)
    {
        QMap<QString, Entry> out;
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            struct stat st {};
            if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
                continue;
            out.insert(QDir(root).relativeFilePath(path) + (S_ISDIR(st.st_mode) ? "/" : ""),
                       {mode_t(st.st_mode & 07777), st.st_uid, st.st_mtim});
        }
        return out;
    }

    // Puts the files of folder (paths relative to it) into the ZIP file, as another program does.
    static void ZipInto(const QString& zip, const QString& folder, const QStringList& files)
    {
        QProcess p;
        p.setWorkingDirectory(folder);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start("zip", QStringList{"-q", zip} + files);
        ASSERT_TRUE(p.waitForFinished(60000) && p.exitCode() == 0) << p.readAll().toStdString();
    }

    // The files of the disk's side: its folder, or what its ZIP file holds.
    QMap<QString, QByteArray> DiskFiles(const QString& side, bool zip)
    {
        if (!zip)
            return ReadTree(side);
        const QString out = C("unzipped");
        QDir(out).removeRecursively();
        QString said;
        EXPECT_EQ(RunTool("unzip", {"-qo", side, "-d", out}, &said), 0) << said.toStdString();
        return ReadTree(out);
    }
};

// A two-way synchronisation of an ordinary account's home folder with a disk as users have it
// mounted: the first run copies the home files over, then a file changes at home, one on the
// disk and one is new there (in a new folder). The second run copies exactly those three, and
// the home files keep their modes and owner whatever modes the disk's mount gives its files (a
// new one 0666, its folder 0777, less the umask, and from a share no more open to others than
// its server keeps them: 0750 comes as 0640); where the disk keeps modes (tmpfs) they travel
// as they are. A third run copies nothing. On a disk where the account may not set times
// (exfat-fuse shows root as every file's owner), each run that copies there says so once.
TEST_P(SyncOnEveryDisk, OnlyWhatChangedIsCopiedAndHomeFilesKeepTheirModes)
{
    const SyncDiskRow& row = SyncDiskRows().at(GetParam());
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs as root with a second account";
    GiveSharedFolders();
    NewCase();
    MountedDisk disk(row.Kind, C("disk"), C("target"), row.Options);
    if (!disk.Why.isEmpty())
        GTEST_SKIP() << row.Name << ": " << disk.Why.toStdString();
    HangGuard guard(disk, kStepsBound);
    const bool zip = row.Layout == SyncLayout::ZipOnDisk;
    const QString home = C("home"), side = zip ? C("target/sync.zip") : C("target/sync");
    const QMap<QString, mode_t> made{{"f1.txt", 0644}, {"f2.txt", 0644}, {"private.txt", 0600},
                                     {"run.sh", 0755}, {"sub/inner.txt", 0640}};
    for (auto it = made.begin(); it != made.end(); ++it) {
        restoretest::WriteFile(home + "/" + it.key(), "home's " + it.key().toUtf8() + "\n");
        ASSERT_EQ(::chmod(QFile::encodeName(home + "/" + it.key()).constData(), it.value()), 0);
    }
    AgeTree(home);
    if (!zip) {
        ASSERT_TRUE(QDir().mkpath(side));
        (void)::chown(QFile::encodeName(side).constData(), kAccount, kAccount);
    }
    const bool diskLeft = row.Layout == SyncLayout::DiskOnLeft;
    MakeCaseProfile(KindNamed("zip"), Target::Folder, true, [&](TBackupSet& s) {
        s.BackupSetType = bsSync;
        s.LogAllFiles = true;
        s.GetBackupItems()->Clear();
        TBackupItem* item = s.GetBackupItems()->Add();
        item->SetBIType(biSync);
        item->ItemID = "sync-item-1";
        item->FolderParams()->SetPath(zevb::platform::WindowsPath(diskLeft ? side : home));
        item->FolderParams2()->SetPath(zevb::platform::WindowsPath(diskLeft ? home : side));
        item->FolderParams2()->FileType = zip ? ftFile : ftFolder;
    });
    GiveCase();
    const QString timesLine = "keeps no file times for this account";
    const auto run = [&](const char* copied) {
        QStringList log;
        EXPECT_EQ(BackupsAsAccount({bkFull}, log), QList<int>{jrSuccess}) << log.join('\n').toStdString();
        EXPECT_EQ(log.filter(QStringLiteral("Files copied: ")).value(0).toStdString(), std::string("Files copied: ") + copied)
            << log.join('\n').toStdString();
        EXPECT_EQ(TreeDiff(DiskFiles(side, zip), ReadTree(home)), std::string()) << log.join('\n').toStdString();
        return log;
    };

    QStringList log = run("5");
    EXPECT_EQ(log.filter(timesLine).size(), row.TimesKept ? 0 : 1) << log.join('\n').toStdString();
    const QMap<QString, Entry> before = EntriesBelow(home);

    // The disk's files get modes of their own where it keeps them (the mount's elsewhere, while
    // sshfs keeps what its server has): they travel only from a disk that keeps modes.
    restoretest::WriteFile(home + "/f1.txt", "changed at home\n");
    // Dated apart from the time it is copied, as a file kept with its time (cp -p) is.
    const struct timespec tenMinutesAgo[2] = {{::time(nullptr) - 600, 0}, {::time(nullptr) - 600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(home + "/f1.txt").constData(), tenMinutesAgo, 0), 0);
    const QString changed = zip ? C("other") : side;
    restoretest::WriteFile(changed + "/f2.txt", "changed on the disk\n");
    restoretest::WriteFile(changed + "/usbdir/new.txt", "new on the disk\n");
    (void)::chmod(QFile::encodeName(changed + "/f2.txt").constData(), 0600);
    (void)::chmod(QFile::encodeName(changed + "/usbdir/new.txt").constData(), 0750);
    for (const char* name : {"f2.txt", "usbdir", "usbdir/new.txt"})
        (void)::chown(QFile::encodeName(changed + "/" + name).constData(), kAccount, kAccount);
    // What a share's server keeps of the new file and its folder.
    struct stat shownNew {}, shownDir {};
    ASSERT_EQ(::stat(QFile::encodeName(changed + "/usbdir/new.txt").constData(), &shownNew), 0);
    ASSERT_EQ(::stat(QFile::encodeName(changed + "/usbdir").constData(), &shownDir), 0);
    const bool server = row.Kind == DiskKind::Sshfs;
    if (zip)
        ZipInto(side, changed, {"f2.txt", "usbdir/new.txt"});
    log = run("3");
    EXPECT_EQ(log.filter(timesLine).size(), row.TimesKept ? 0 : 1) << log.join('\n').toStdString();
    const QMap<QString, Entry> after = EntriesBelow(home);
    const mode_t newFile = zevb::platform::UserFileMode(), newFolder = 0777 & ~zevb::platform::UserUmask();
    QMap<QString, mode_t> expected;
    for (auto it = before.begin(); it != before.end(); ++it)
        expected.insert(it.key(), it->Mode);
    // From a share, never more open to others than its server keeps them.
    expected.insert("usbdir/", newFolder & (server ? (shownDir.st_mode & 0777) | 0700 : 0777));
    expected.insert("usbdir/new.txt", newFile & (server ? (shownNew.st_mode & 0777) | 0600 : 0777));
    if (row.ModesKept) {
        // Between sides that keep modes, they are carried.
        expected.insert("f2.txt", 0600);
        expected.insert("usbdir/new.txt", 0750);
        expected.remove("usbdir/");
    }
    QStringList unlike;
    for (auto it = after.begin(); it != after.end(); ++it) {
        if (expected.contains(it.key()) && it->Mode != expected.value(it.key()))
            unlike << QStringLiteral("%1: %2, not %3").arg(it.key()).arg(it->Mode, 0, 8).arg(expected.value(it.key()), 0, 8);
        if (it->Owner != kAccount)
            unlike << QStringLiteral("%1: owned by %2").arg(it.key()).arg(it->Owner);
    }
    EXPECT_EQ(unlike.join('\n').toStdString(), "");
    EXPECT_EQ(QStringList(after.keys()).join(' ').toStdString(),
              (QStringList(before.keys()) << "usbdir/" << "usbdir/new.txt").join(' ').toStdString());
    for (const char* untouched : {"private.txt", "run.sh", "sub/inner.txt"}) {
        const struct timespec was = before.value(untouched).Modified, is = after.value(untouched).Modified;
        EXPECT_TRUE(was.tv_sec == is.tv_sec && was.tv_nsec == is.tv_nsec) << untouched << ": copied again";
    }

    log = run("0");
    EXPECT_EQ(log.filter(timesLine).size(), 0) << log.join('\n').toStdString();
    // The preview's comparison copies and deletes nothing (a pair whose dates differ on a disk
    // that kept no time, and neither side of which changed, takes no action).
    const auto profile = Load();
    TZEVSyncManager manager;
    TSyncList list;
    std::atomic<bool> cancel{false};
    ASSERT_EQ(manager.BuildSyncList(profile.get(), profile->GetBackupItem(0), false, true, nullptr, nullptr, cancel, &list), 0);
    QStringList still, acting;
    for (int i = 0; i < list.Count(); ++i)
        if (!list.Items(i)->IsFolder) {
            const uint8_t action = manager.DecideSyncAction(profile.get(), profile->GetBackupItem(0), list.Items(i));
            (action == saEqual || action == saNone ? still : acting)
                << list.Items(i)->RelativePath() + QStringLiteral(":%1").arg(action);
        }
    EXPECT_EQ(still.size(), 6);
    EXPECT_EQ(acting.join(' ').toStdString(), "");
    EXPECT_FALSE(guard.Fired()) << "the disk's program answered no request for " << kStepsBound << " s and was stopped";
}

std::string SyncDiskName(const ::testing::TestParamInfo<int>& info)
{
    static const char* const names[] = {"ExfatFuseWithoutOptions", "ExfatFuseDesktop", "Ntfs3gWithoutOptions",
                                        "Ntfs3gDesktop", "SshfsAllowOther", "ZipOnExfatFuseWithoutOptions",
                                        "ZipOnExfatFuseDesktop", "ExfatFuseWithoutOptionsOnTheLeft",
                                        "ExfatFuseDesktopOnTheLeft", "TmpfsKeepsModes"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Disks, SyncOnEveryDisk, ::testing::Range(0, int(SyncDiskRows().size())), SyncDiskName);

struct ModesRow {
    const char* Name;
    DiskKind Kind;
    QStringList Options;
    bool Holds; // keeps the modes and owners set
};

const QList<ModesRow>& ModesRows()
{
    static const QList<ModesRow> rows{
        {"tmpfs", DiskKind::Tmpfs, {"mode=0755"}, true},
        {"FAT32 (fusefat): ENOSYS", DiskKind::Fat, {}, false},
        {"exFAT (exfat-fuse): EPERM to a change of owner", DiskKind::Exfat, {"umask=022"}, false},
    };
    return rows;
}

class ModesOnEveryDisk : public TargetDisks, public ::testing::WithParamInterface<int> {};

// The one way modes, owners and times are set. On a disk that keeps them they are set as asked;
// on one whose modes and owners come from its mount (fusefat answers ENOSYS, exfat-fuse EPERM to
// a change of owner) setting them succeeds and leaves what the mount gives. Times every disk
// keeps, with the access time left out (fusefat ignores such a change) and across both moves
// (fusefat stamps a renamed file with the time of the rename). A real refusal stays one: on tmpfs
// an account that gives its file away, or changes the mode of root's file, is refused with EPERM;
// a link at the name is never followed.
TEST_P(ModesOnEveryDisk, SetWhereTheDiskHoldsThem)
{
    using namespace zevb::platform;
    const ModesRow& row = ModesRows().at(GetParam());
    NewCase();
    MountedDisk disk(row.Kind, C("disk"), C("target"), row.Options);
    if (!disk.Why.isEmpty())
        GTEST_SKIP() << row.Name << ": " << disk.Why.toStdString();
    const QByteArray file = QFile::encodeName(C("target/f.txt")), folder = QFile::encodeName(C("target/d"));
    const int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    EXPECT_TRUE(SetModeOn(fd, 0600)) << std::strerror(errno);
    EXPECT_TRUE(SetOwnerOn(fd, 65534, 65534)) << std::strerror(errno);
    EXPECT_TRUE(SetTimesOn(fd, times)) << std::strerror(errno);
    EXPECT_TRUE(SetModeAt(AT_FDCWD, folder, 0700)) << std::strerror(errno);
    EXPECT_TRUE(SetOwnerAt(AT_FDCWD, folder, 65534, 65534)) << std::strerror(errno);
    EXPECT_TRUE(SetTimesAt(AT_FDCWD, folder, times)) << std::strerror(errno);
    const auto modifiedOf = [](const QByteArray& path) {
        struct stat st {};
        return ::stat(path.constData(), &st) == 0 ? qint64(st.st_mtim.tv_sec) : -1;
    };
    const QByteArray moved = QFile::encodeName(C("target/moved.txt"));
    EXPECT_EQ(modifiedOf(file), 1000000000);
    EXPECT_TRUE(MoveOver(file, moved)) << std::strerror(errno);
    EXPECT_EQ(modifiedOf(moved), 1000000000) << "moved over";
    EXPECT_TRUE(MoveNoReplace(moved, file)) << std::strerror(errno);
    EXPECT_EQ(modifiedOf(file), 1000000000) << "moved to a free name";
    if (row.Holds) {
        struct stat st {}, dir {};
        ASSERT_EQ(::fstat(fd, &st), 0);
        ASSERT_EQ(::stat(folder.constData(), &dir), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
        EXPECT_EQ(dir.st_mode & 07777, 0700u);
        EXPECT_EQ(dir.st_uid, 65534u);
        EXPECT_EQ(dir.st_mtim.tv_sec, 1000000000);
    }
    ::close(fd);
    if (::symlink("f.txt", QFile::encodeName(C("target/link")).constData()) == 0) {
        struct stat before {}, after {};
        ASSERT_EQ(::stat(file.constData(), &before), 0);
        EXPECT_FALSE(SetModeAt(AT_FDCWD, QFile::encodeName(C("target/link")), 0777));
        EXPECT_EQ(errno, ELOOP);
        ASSERT_EQ(::stat(file.constData(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
    if (!row.Holds)
        return;

    // Another account on tmpfs: its own file (given to it above) it may not give away, root's
    // file's mode it may not change; each is refused as the system refuses it.
    const QByteArray roots = QFile::encodeName(C("target/roots.txt"));
    restoretest::WriteFile(C("target/roots.txt"), "root's");
    ASSERT_EQ(::chmod(roots.constData(), 0644), 0);
    ASSERT_EQ(::chmod(file.constData(), 0644), 0);
    const int dirFd = ::open(QFile::encodeName(C("target")).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int own = ::open(file.constData(), O_RDONLY | O_CLOEXEC);
    const int theirs = ::open(roots.constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(dirFd >= 0 && own >= 0 && theirs >= 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(100);
        int refused = 0;
        refused |= (!SetOwnerOn(own, 0, 0) && errno == EPERM) << 0;
        refused |= (!SetOwnerAt(dirFd, "f.txt", 0, 0) && errno == EPERM) << 1;
        refused |= (!SetModeOn(theirs, 0666) && errno == EPERM) << 2;
        refused |= (!SetModeAt(dirFd, "roots.txt", 0666) && errno == EPERM) << 3;
        refused |= (!SetTimesOn(theirs, times) && errno == EPERM) << 4;
        ::_exit(refused);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0x1f) << "each bit a refusal reported";
    struct stat st {};
    ASSERT_EQ(::stat(roots.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ::close(dirFd);
    ::close(own);
    ::close(theirs);
}

std::string ModesDiskName(const ::testing::TestParamInfo<int>& info)
{
    static const char* const names[] = {"Tmpfs", "Fusefat", "ExfatFuse"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Disks, ModesOnEveryDisk, ::testing::Range(0, int(ModesRows().size())), ModesDiskName);

struct MountModesRow {
    const char* Name;
    DiskKind Kind;
    QStringList Options;
    bool FromMount; // the modes the disk shows are its mount's
};

const QList<MountModesRow>& MountModesRows()
{
    static const QStringList desktop{"uid=65534", "gid=65534", "umask=022"};
    static const QList<MountModesRow> rows{
        {"tmpfs", DiskKind::Tmpfs, {}, false},
        {"ext4 on a loop device", DiskKind::Ext4, {}, false},
        {"exFAT (exfat-fuse without options)", DiskKind::Exfat, {}, true},
        {"exFAT (exfat-fuse as a desktop mounts it)", DiskKind::Exfat, desktop, true},
        {"NTFS (ntfs-3g without options)", DiskKind::Ntfs, {}, true},
        {"NTFS (ntfs-3g as a desktop mounts it)", DiskKind::Ntfs, desktop, true},
        {"FAT32 (fusefat)", DiskKind::Fat, {}, true},
        {"sshfs with allow_other, without default_permissions", DiskKind::Sshfs, {"allow_other"}, true},
        {"sshfs with default_permissions", DiskKind::Sshfs, {"default_permissions"}, false},
    };
    return rows;
}

class MountModesOnEveryDisk : public TargetDisks, public ::testing::WithParamInterface<int> {};

// The one rule for the modes a copy gives what it writes, on each disk as the source and an ext4
// folder (the test's) as the target: from a disk whose modes are its mount's, a file a copy
// replaces keeps its mode and owner, a new one (of a copy or a restore) gets 0666 less the
// user's umask, a folder 0777 less it, and from a share neither more open to others than its
// server keeps it (0751 comes as 0640); from a disk that keeps modes they travel as they are.
// Onto the disk a copy succeeds whatever it keeps.
TEST_P(MountModesOnEveryDisk, ModesAMountMakesUpAreNeverCarriedOntoADiskThatKeepsModes)
{
    using namespace zevb::platform;
    const MountModesRow& row = MountModesRows().at(GetParam());
    NewCase();
    const mode_t oldMask = ::umask(022);
    UseOwnerOnlyFiles();
    const auto restoreMask = qScopeGuard([oldMask] { ::umask(oldMask); });
    MountedDisk disk(row.Kind, C("disk"), C("target"), row.Options);
    if (!disk.Why.isEmpty())
        GTEST_SKIP() << row.Name << ": " << disk.Why.toStdString();
    HangGuard guard(disk, kStepsBound);
    const auto raw = [](const QString& path) { return QFile::encodeName(path); };
    const auto modeOf = [&](const QString& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(raw(path).constData(), &st), 0) << path.toStdString();
        return std::make_pair(QString::number(st.st_mode & 07777, 8).toStdString(), st.st_uid);
    };
    restoretest::WriteFile(C("target/d.txt"), "from the disk");
    ASSERT_TRUE(QDir().mkpath(C("target/folder")));
    (void)::chmod(raw(C("target/d.txt")).constData(), 0751);
    (void)::chmod(raw(C("target/folder")).constData(), 0750);
    const auto source = modeOf(C("target/d.txt"));
    const auto sourceFolder = modeOf(C("target/folder"));
    const int diskFd = ::open(raw(C("target")).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(diskFd, 0);
    EXPECT_EQ(ModesFromMount(diskFd), row.FromMount);
    ::close(diskFd);

    ASSERT_TRUE(QDir().mkpath(C("home")));
    restoretest::WriteFile(C("home/replaced.txt"), "the user's");
    ASSERT_EQ(::chmod(raw(C("home/replaced.txt")).constData(), 0640), 0);
    ASSERT_EQ(::chown(raw(C("home/replaced.txt")).constData(), kAccount, kAccount), 0);
    int error = 0;
    EXPECT_TRUE(CopyFileAtomic(C("target/d.txt"), C("home/replaced.txt"), false, &error)) << error;
    EXPECT_TRUE(CopyFileAtomic(C("target/d.txt"), C("home/new.txt"), false, &error)) << error;
    EXPECT_TRUE(CopyFileAtomicBelow(C("target/d.txt"), TRestoreWalk{C("home")}, C("home/restored/r.txt"), false, &error))
        << error;
    // From a share whose server keeps modes, a new one is never more open to others than the
    // server keeps its source.
    const bool server = row.Kind == DiskKind::Sshfs;
    const mode_t shown = server ? mode_t(std::stoul(source.first, nullptr, 8)) | 0600 : 0777;
    const mode_t shownFolder = server ? mode_t(std::stoul(sourceFolder.first, nullptr, 8)) | 0700 : 0777;
    const std::string newFile = QString::number(UserFileMode() & shown, 8).toStdString();
    if (row.FromMount) {
        EXPECT_EQ(modeOf(C("home/replaced.txt")), std::make_pair(std::string("640"), kAccount));
        EXPECT_EQ(modeOf(C("home/new.txt")).first, newFile);
        EXPECT_EQ(modeOf(C("home/restored/r.txt")).first, newFile);
    } else {
        EXPECT_EQ(modeOf(C("home/replaced.txt")), std::make_pair(source.first, uid_t(0))) << "as the copy's own";
        EXPECT_EQ(modeOf(C("home/new.txt")).first, source.first);
        EXPECT_EQ(modeOf(C("home/restored/r.txt")).first, source.first);
    }
    const int folderFd = ::open(raw(C("target/folder")).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);
    struct stat folder {};
    ASSERT_EQ(::fstat(folderFd, &folder), 0);
    const int homeDir = ::open(raw(C("home")).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(homeDir, 0);
    EXPECT_EQ(QString::number(ModeOfCopy(folderFd, folder.st_mode, homeDir, nullptr, true), 8).toStdString(),
              row.FromMount ? QString::number(0777 & ~UserUmask() & shownFolder, 8).toStdString() : sourceFolder.first);
    ::close(folderFd);
    ::close(homeDir);

    // Onto the disk: the modes it keeps, or those of its mount.
    EXPECT_TRUE(CopyFileAtomic(C("home/replaced.txt"), C("target/onto.txt"), false, &error)) << error;
    EXPECT_EQ(restoretest::ReadFile(C("target/onto.txt")), "from the disk");
    EXPECT_FALSE(guard.Fired());
}

std::string MountModesDiskName(const ::testing::TestParamInfo<int>& info)
{
    static const char* const names[] = {"Tmpfs", "Ext4", "ExfatFuseWithoutOptions", "ExfatFuseDesktop",
                                        "Ntfs3gWithoutOptions", "Ntfs3gDesktop", "Fusefat", "SshfsAllowOther",
                                        "SshfsDefaultPermissions"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Disks, MountModesOnEveryDisk, ::testing::Range(0, int(MountModesRows().size())),
                         MountModesDiskName);

std::string DiskName(const ::testing::TestParamInfo<int>& info)
{
    static const char* const names[] = {"Tmpfs", "NoReplaceRenameRefused", "NoReplaceRenameRefusedOpenToAll", "Ntfs3g", "Ntfs3gOpenToAll", "ExfatFuse", "Fusefat", "FusefatPlainCopies", "Sshfs"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Disks, OnEveryDisk, ::testing::Range(0, int(Disks().size())), DiskName);

} // namespace

} // namespace jobs_targetdisks_test

