// The runs onto the disks people back up to, each mounted for real by the test: an NTFS disk
// (ntfs-3g, umask=022 as a desktop mounts one, and as mounted without options: open to every
// account, no no-replace renames, hard links), an exFAT disk (exfat-fuse on a loop device), a FAT
// disk (fusefat), a folder over SSH (sshfs to a private sshd on 127.0.0.1), tmpfs as the control,
// and tmpfs again as a disk that refuses no-replace renames (as NFS does). On each: backups of
// every kind with a purge and an incremental, a restore from the disk and into it, a
// synchronisation both ways and a cleanup; the archives test clean, restores are byte-equal and
// no folder of the runs is left behind. A disk that cannot be mounted here skips its row, saying
// why.
#include "jobs_backup_safety_util.h"

#include "platform/heldfolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace jobs_targetdisks_test {

namespace {

using namespace safetytest;

// Runs program; its exit code (-1 when it did not start or end), its output in out.
int RunTool(const QString& program, const QStringList& args, QString* out = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool ended = p.waitForStarted(30000) && p.waitForFinished(300000);
    if (out)
        *out = QString::fromLocal8Bit(p.readAll());
    return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

dev_t DeviceOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_dev : dev_t(0);
}

enum class DiskKind { Tmpfs, Ntfs, Exfat, Fat, Sshfs };

// A disk mounted at a folder for as long as this value lives: unmounted, its loop device and
// server gone, whatever the test did.
class MountedDisk {
public:
    MountedDisk(DiskKind kind, const QString& work, const QString& point, const QStringList& options)
        : FPoint(point)
    {
        QDir().mkpath(work);
        QDir().mkpath(point);
        if (::geteuid() != 0) {
            Why = "mounting a disk needs root";
            return;
        }
        const QString image = work + "/disk.img";
        const auto need = [&](const QStringList& programs) {
            for (const QString& program : programs)
                if (QStandardPaths::findExecutable(program, {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}).isEmpty()) {
                    Why = program + " is not installed (scripts/testdeps.sh)";
                    return false;
                }
            return true;
        };
        const auto image64 = [&] {
            QFile f(image);
            return f.open(QIODevice::WriteOnly) && f.resize(64 << 20);
        };
        QString out;
        int code = -1;
        switch (kind) {
        case DiskKind::Tmpfs:
            code = RunTool("mount", {"-t", "tmpfs", "-o", (QStringList{"size=64m"} + options).join(','), "tmpfs", point}, &out);
            break;
        case DiskKind::Ntfs:
            if (!need({"mkfs.ntfs", "ntfs-3g"}) || !image64())
                return;
            if ((code = RunTool("mkfs.ntfs", {"-q", "-Q", "-F", image}, &out)) == 0)
                code = RunTool("ntfs-3g", (options.isEmpty() ? QStringList() : QStringList{"-o", options.join(',')})
                                              << image << point,
                               &out);
            break;
        case DiskKind::Exfat:
            if (!need({"mkfs.exfat", "mount.exfat-fuse", "losetup"}) || !image64())
                return;
            if ((code = RunTool("mkfs.exfat", {image}, &out)) != 0)
                break;
            if ((code = RunTool("losetup", {"-f", "--show", image}, &out)) != 0)
                break;
            FLoop = out.trimmed();
            code = RunTool("mount.exfat-fuse", (options.isEmpty() ? QStringList() : QStringList{"-o", options.join(',')})
                                                << FLoop << point,
                       &out);
            break;
        case DiskKind::Fat:
            if (!need({"mkfs.fat", "fusefat"}) || !image64())
                return;
            if ((code = RunTool("mkfs.fat", {"-F", "32", image}, &out)) == 0)
                code = RunTool("fusefat", {"-s", "-o", "rw+", image, point}, &out); // one thread: it hangs on requests at once
            break;
        case DiskKind::Sshfs:
            if (!need({"sshd", "ssh-keygen", "sshfs"}))
                return;
            code = StartSshfs(work, point, out);
            break;
        }
        if (code != 0 || DeviceOf(point) == DeviceOf(point + "/..")) {
            Why = "cannot mount: " + out.trimmed();
            return;
        }
        FMounted = true;
    }
    ~MountedDisk()
    {
        if (FMounted && RunTool("umount", {FPoint}) != 0)
            RunTool("umount", {"-l", FPoint});
        if (!FLoop.isEmpty())
            RunTool("losetup", {"-d", FLoop});
        if (FSshd.state() != QProcess::NotRunning) {
            FSshd.terminate();
            FSshd.waitForFinished(30000);
        }
    }
    MountedDisk(const MountedDisk&) = delete;
    MountedDisk& operator=(const MountedDisk&) = delete;

    QString Why; // empty when mounted

private:
    // A private sshd on a free port of 127.0.0.1 with its own keys and settings; root logs in by
    // key, and the disk is a folder beside them seen through sshfs.
    int StartSshfs(const QString& work, const QString& point, QString& out)
    {
        const QString remote = work + "/remote";
        QDir().mkpath(remote);
        QDir().mkpath("/run/sshd");
        for (const QString& key : {QStringLiteral("host"), QStringLiteral("client")})
            if (RunTool("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", work + "/" + key}, &out) != 0)
                return 1;
        QFile::copy(work + "/client.pub", work + "/authorized_keys");
        const quint16 port = ClosedPort();
        QFile config(work + "/sshd_config");
        if (!config.open(QIODevice::WriteOnly))
            return 1;
        config.write(QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2/host\nAuthorizedKeysFile %2/authorized_keys\n"
                                    "PermitRootLogin prohibit-password\nPasswordAuthentication no\n"
                                    "KbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\nPidFile %2/sshd.pid\n"
                                    "Subsystem sftp internal-sftp\n")
                         .arg(port)
                         .arg(work)
                         .toUtf8());
        config.close();
        FSshd.setProcessChannelMode(QProcess::MergedChannels);
        FSshd.start(QStandardPaths::findExecutable("sshd", {"/usr/sbin", "/usr/bin"}), {"-D", "-e", "-f", config.fileName()});
        if (!FSshd.waitForStarted(30000))
            return 1;
        const QStringList args{"-p",
                               QString::number(port),
                               "-o",
                               "IdentityFile=" + work + "/client,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,"
                                                        "BatchMode=yes,LogLevel=ERROR",
                               "root@127.0.0.1:" + remote,
                               point};
        // The server takes a moment to listen.
        int code = 1;
        for (int attempt = 0; attempt < 50 && code != 0 && FSshd.state() == QProcess::Running; ++attempt) {
            if (attempt)
                QThread::msleep(200);
            code = RunTool("sshfs", args, &out);
        }
        if (code != 0)
            out += QString::fromLocal8Bit(FSshd.readAll());
        return code;
    }

    QString FPoint, FLoop;
    bool FMounted = false;
    QProcess FSshd;
};

// Names every disk here holds (no colon, no names that differ only in case).
void MakeDiskSource(const QString& src, quint32 seed)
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
    restoretest::WriteFile(src + QString::fromUtf8("/\xc3\xbcml\xc3\xa4ut/\xe6\x97\xa5\xe6\x9c\xac.txt"), "non-ascii");
    restoretest::WriteFile(src + "/empty.txt", QByteArray());
    restoretest::WriteFile(src + "/deep/a/b/c/f.txt", "deep");
    restoretest::WriteFile(src + "/with blank.txt", "blank");
    restoretest::WriteFile(src + "/big.bin", bytes(150000));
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

struct DiskRow {
    const char* Name;
    DiskKind Kind;
    QStringList Options;
    bool NoReplaceRenameOff; // as on NFS
};

class TargetDisks : public SafetyFixture {
protected:
    void TearDown() override
    {
        zevb::platform::SetNoReplaceRenameOff(false);
        SafetyFixture::TearDown();
    }

    int Backup(uint8_t type, QStringList& log)
    {
        RealOwner owner;
        EXPECT_TRUE(jobtest::RunRealJob(owner, ProfileFile(), jkBackup, TempRoot(), type));
        log = owner.TextLog;
        return owner.Result;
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
        {"FAT32 (fusefat)", DiskKind::Fat, {}, false},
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
        MakeDiskSource(C("src"), seed);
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
    if (row.Kind == DiskKind::Fat)
        GTEST_SKIP() << "fusefat (-s -o rw+) writes, truncates and renames, but answers ENOSYS to fchmod and fchown, "
                        "EPERM to link and EINVAL to no-replace renames; the ZIP writer's file in the work folder "
                        "fails with EPERM, and then fusefat spins at full CPU and answers no request, leaving the "
                        "job in uninterruptible waits";
    std::optional<MountedDisk> disk;
    for (const char* kindName : {"zip", "7z", "flat copy"}) {
        SCOPED_TRACE(kindName);
        if (!StartCase(disk, kindName, 11, true))
            GTEST_SKIP() << row.Name << ": " << disk->Why.toStdString();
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
        if (std::strcmp(kindName, "flat copy") != 0) {
            const QStringList failed = UntestedArchives(C("target"));
            EXPECT_TRUE(failed.isEmpty()) << failed.join('\n').toStdString();
        }
        const QStringList left = LeftBehind(C("target"));
        EXPECT_TRUE(left.isEmpty()) << left.join('\n').toStdString();
        const Tree source = ReadTree(C("src"));
        EXPECT_EQ(TreeDiff(RestoreNewest(nullptr, "restored"), source), std::string());
        EXPECT_EQ(TreeDiff(RestoreNewest(nullptr, "target/restored"), source), std::string());
    }

    disk.reset();
    NewCase();
    MountedDisk syncDisk(row.Kind, C("disk"), C("target"), row.Options);
    ASSERT_TRUE(syncDisk.Why.isEmpty()) << syncDisk.Why.toStdString();
    MakeDiskSource(C("src"), 12);
    MakeDiskSource(C("target/mirror/theirs"), 13);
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
    QStringList log;
    EXPECT_EQ(RunJob(jkSync, &log), jrSuccess) << log.join('\n').toStdString();
    EXPECT_EQ(TreeDiff(ReadTree(C("target/mirror")), ReadTree(C("src"))), std::string());
    EXPECT_TRUE(ReadTree(C("src")).contains("theirs/big.bin"));
    restoretest::WriteFile(C("target/mirror/theirs/new on disk.txt"), "new on the disk");
    restoretest::WriteFile(C("src/plain/d0/file0.txt"), "changed here, longer than before");
    EXPECT_EQ(RunJob(jkSync, &log), jrSuccess) << log.join('\n').toStdString();
    EXPECT_EQ(ReadTree(C("src")).value("theirs/new on disk.txt"), "new on the disk");
    EXPECT_EQ(TreeDiff(ReadTree(C("target/mirror")), ReadTree(C("src"))), std::string());
    EXPECT_EQ(RunJob(jkSync, &log), jrSuccess) << log.join('\n').toStdString();
    EXPECT_TRUE(log.join('\n').contains("Files copied: 0")) << log.join('\n').toStdString();

    MakeDiskSource(C("target/junk"), 14);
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
}

// A profile that keeps no versions replaces its archive on each run: the old one set aside, the
// new one moved in, the old one gone. On each disk the second run succeeds, nothing of the first
// is left and the new archive restores byte-equal.
TEST_P(OnEveryDisk, ArchivesAreReplaced)
{
    const DiskRow& row = Row();
    if (row.Kind == DiskKind::Fat)
        GTEST_SKIP() << "fusefat: see BackupsRestoresSyncsAndCleanups";
    std::optional<MountedDisk> disk;
    for (const char* kindName : {"zip", "flat copy"}) {
        SCOPED_TRACE(kindName);
        if (!StartCase(disk, kindName, 15, false))
            GTEST_SKIP() << row.Name << ": " << disk->Why.toStdString();
        QStringList log;
        for (int run = 0; run < 2; ++run) {
            restoretest::WriteFile(C("src") + "/plain/d1/file1.txt", "changed " + QByteArray::number(run));
            EXPECT_EQ(Backup(bkFull, log), jrSuccess) << "run " << run << "\n" << log.join('\n').toStdString();
        }
        const QStringList left = LeftBehind(C("target"));
        EXPECT_TRUE(left.isEmpty()) << left.join('\n').toStdString();
        EXPECT_EQ(TreeDiff(RestoreNewest(nullptr, "restored"), ReadTree(C("src"))), std::string());
    }
}

// An exFAT disk every account may write (exfat-fuse's own modes, 0777 with allow_other), which
// has neither no-replace renames nor hard links: an archive could only be moved into place over a
// name another account may have put there meanwhile, so each backup is refused, naming the disk,
// and leaves nothing behind, run after run.
TEST_F(TargetDisks, ADiskEveryAccountMayWriteWithoutSafeRenamesIsRefusedByName)
{
    for (const char* kindName : {"zip", "flat copy"}) {
        SCOPED_TRACE(kindName);
        NewCase();
        MountedDisk disk(DiskKind::Exfat, C("disk"), C("target"), {});
        if (!disk.Why.isEmpty())
            GTEST_SKIP() << disk.Why.toStdString();
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(C("target")).constData(), &st), 0);
        ASSERT_EQ(st.st_mode & 07777, 0777u);
        MakeDiskSource(C("src"), 21);
        MakeCaseProfile(KindNamed(kindName), Target::Folder, true);
        for (int run = 0; run < 2; ++run) {
            QStringList log;
            EXPECT_NE(Backup(bkFull, log), jrSuccess);
            EXPECT_TRUE(log.join('\n').contains("fuseblk (" + C("target") + ")")) << log.join('\n').toStdString();
            EXPECT_EQ(EntriesOf(C("target")), QStringList()) << "run " << run;
        }
    }
}

std::string DiskName(const ::testing::TestParamInfo<int>& info)
{
    static const char* const names[] = {"Tmpfs", "NoReplaceRenameRefused", "NoReplaceRenameRefusedOpenToAll", "Ntfs3g", "Ntfs3gOpenToAll", "ExfatFuse", "Fusefat", "Sshfs"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Disks, OnEveryDisk, ::testing::Range(0, int(Disks().size())), DiskName);

} // namespace

} // namespace jobs_targetdisks_test

