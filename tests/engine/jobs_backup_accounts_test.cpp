// Root backs up an account's folder into a folder that account can write. Whatever the account
// puts in the way (a link to a root-only file before the scan or in place of a listed file after
// it; a link in place of the run's work folder or plain-copy folder, right after it was made or
// before its archive is published; a link in place of a killed run's work folder while the sweep
// removes it), root reads only what the account could read and writes, moves and removes only
// where it looked. The same for a root cleanup of the account's folder and a root
// synchronisation into it. Each row runs the real job; the account's moves are made at the steps
// that let them in, and by a process of that account watching the folder.
#include "jobs_accounts_util.h"
#include "jobs_backup_safety_util.h"
#include "jobs_testutil.h"

#include "profile/archiveitem.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace jobs_backup_accounts_test {

namespace {

using namespace accountstest;

const QByteArray kSecret = "root only: the account must never read this";
const QString kForeign = QStringLiteral("Skipped (link of another account)");

using Kind = safetytest::StorageKind;

// Every storage kind of the safety matrix (volumes too), and plain 7-Zip files.
const QList<Kind>& Kinds()
{
    static const QList<Kind> kinds = [] {
        QList<Kind> all = safetytest::StorageKinds();
        all.append({"flat 7z", [](TBackupSet& s) {
                        s.ArchiveStorageType = storeFlat;
                        s.JobType = jt7Zip;
                        s.ArchiveExtension = "7z";
                    }});
        return all;
    }();
    return kinds;
}

const Kind& KindNamed(const char* name)
{
    return safetytest::KindNamed(name, Kinds());
}

// The bytes of the file of that name anywhere in tree; "<none>" when there is none.
QByteArray Named(const Tree& tree, const QString& name)
{
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        if (QFileInfo(it.key()).fileName() == name)
            return it.value();
    return "<none>";
}

bool Holds(const Tree& tree, const QByteArray& bytes)
{
    for (const QByteArray& data : tree)
        if (data.contains(bytes))
            return true;
    return false;
}

// Exchanges the names a and b of one folder (as RENAME_EXCHANGE does); true when done.
bool Exchange(const QString& a, const QString& b)
{
    return ::syscall(SYS_renameat2, AT_FDCWD, Raw(a).constData(), AT_FDCWD, Raw(b).constData(), RENAME_EXCHANGE) == 0;
}

// The one entry of folder whose name starts with prefix (empty when none or several).
QString EntryStarting(const QString& folder, const QString& prefix)
{
    const QStringList names = QDir(folder).entryList({prefix + "*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
    return names.size() == 1 ? folder + "/" + names.first() : QString();
}

} // namespace

class BackupAccounts : public jobtest::JobFixture {
protected:
    jobtest::ControllerHolder Holder;
    jobtest::ProgramTempFolder Temp{TempRoot()};
    Tree SystemBefore;
    int Cases = 0;
    int Restores = 0;

    void SetUp() override
    {
        jobtest::JobFixture::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "runs as root with a second account";
        ASSERT_EQ(::chmod(Raw(Dir.path()).constData(), 0755), 0);
        // Root's: a file only root may read, and a folder of files the account would like moved.
        Write("root/secret.txt", kSecret);
        ASSERT_EQ(::chmod(Raw(Posix("root/secret.txt")).constData(), 0600), 0);
        ASSERT_EQ(::chmod(Raw(Posix("root")).constData(), 0700), 0);
        Write("system/passwd", "root:x:0:0:root:/root:/bin/sh\n");
        Write("system/shadow", "root:$6$not-a-real-hash:19000::::::\n");
        Write("system/sudoers", "root ALL=(ALL) ALL\n");
        SystemBefore = FilesBelow(Posix("system"));
        // The account's: its files, its links to its own files, the folder its backups go to.
        Write("src/a.txt", "a");
        Write("src/sub/b.txt", "b");
        Write("src/own.txt", "own");
        Write("src/late.txt", "late");
        Write("mine/elsewhere.txt", "elsewhere");
        ASSERT_TRUE(QDir().mkpath(Posix("targets")));
        GiveTree(Posix("src"), kAccount);
        GiveTree(Posix("mine"), kAccount);
        GiveTree(Posix("targets"), kAccount);
        Link(Posix("src/own.txt"), Posix("src/own-link"), kAccount);
        Link(Posix("mine/elsewhere.txt"), Posix("src/elsewhere-link"), kAccount);
    }

    // A new target folder of the account's and a profile of kind over "src" writing there,
    // archives named "p". The target folder (POSIX) comes back in target.
    QString NewProfile(const Kind& kind, QString& target, const std::function<void(TBackupSet&)>& edit = {})
    {
        const QString name = QStringLiteral("case%1").arg(++Cases);
        target = Posix("targets/" + name);
        EXPECT_TRUE(QDir().mkpath(target));
        EXPECT_EQ(::chown(Raw(target).constData(), kAccount, kAccount), 0);
        const QString file = Win(name + ".xml");
        TBackupSet s(file, TBackupSet::cmNew);
        EXPECT_TRUE(s.LoadProfileData());
        s.ProfileID = name.toUtf8();
        s.BackupFileName = "p";
        s.VersionSuffix.clear();
        TBackupItem* item = s.GetBackupItems()->Add();
        item->SetBIType(biFiles);
        item->FolderParams()->SetPath(Win("src"));
        s.SingleSourceBackup = true;
        s.CompArchSubDir = false;
        s.ManageVersions = true;
        s.ArchivesPurgeEnabled = false;
        kind.Edit(s);
        s.SetTargetDir(zevb::platform::WindowsPath(target));
        if (edit)
            edit(s);
        EXPECT_TRUE(s.SaveProfile());
        return file;
    }

    int RunBackup(const QString& profile, QStringList& log,
                  const std::function<void(int, TZEVJobProgress&)>& onEvent = {})
    {
        jobtest::RealOwner owner;
        if (onEvent)
            owner.OnJobEvent = [&](TJobInfo&, int kind, TZEVJobProgress& p) { onEvent(kind, p); };
        EXPECT_TRUE(jobtest::RunRealJob(owner, profile, jkBackup, TempRoot(), bkFull));
        log = owner.TextLog;
        return owner.Result;
    }

    // Runs the profile while the account, when the run shows status, exchanges the entry of
    // target whose name starts with prefix for its link to root's folder.
    int RunExchanging(const QString& profile, const QString& target, const char* status, const QString& prefix,
                      QStringList& log)
    {
        Link(Posix("system"), target + "/decoy", kAccount);
        bool swapped = false;
        const int result = RunBackup(profile, log, [&](int event, TZEVJobProgress& p) {
            if (event != jeStatusText || p.StatusText != QLatin1String(status) || swapped)
                return;
            const QString entry = EntryStarting(target, prefix);
            swapped = !entry.isEmpty() && Exchange(entry, target + "/decoy");
        });
        EXPECT_TRUE(swapped);
        return result;
    }

    // The newest listed archive restored by a restore job into a new folder; its files.
    Tree RestoreNewest(const QString& profile)
    {
        TBackupSet set(profile, TBackupSet::cmLoad);
        EXPECT_TRUE(set.LoadProfileData());
        const int n = set.GetArchiveItems()->Count();
        if (n == 0) {
            ADD_FAILURE() << "no archive listed";
            return {};
        }
        TArchiveItem* archive = set.GetArchiveItem(n - 1);
        archive->RestoreList = jobtest::CatalogPathsOf(Holder, &set, archive, true);
        archive->RestoreListSize = 0;
        const QString out = QStringLiteral("restored%1").arg(++Restores);
        set.CustomRestoreFolder = Win(out) + "\\";
        restoretest::RestoreOwner owner;
        EXPECT_TRUE(restoretest::RunRestoreJob(owner, profile, &set, archive, TempRoot()));
        EXPECT_EQ(owner.Result, jrSuccess) << owner.Log.join('\n').toStdString();
        return FilesBelow(Posix(out));
    }

    // The account's files as a backup of "src" stores them (late.txt when asked).
    static void ExpectTheAccountsFiles(const Tree& restored, bool late)
    {
        EXPECT_EQ(Named(restored, "a.txt"), "a");
        EXPECT_EQ(Named(restored, "b.txt"), "b");
        EXPECT_EQ(Named(restored, "own.txt"), "own");
        // The account's links to its own files are stored as those files.
        EXPECT_EQ(Named(restored, "own-link"), "own");
        EXPECT_EQ(Named(restored, "elsewhere-link"), "elsewhere");
        EXPECT_EQ(Named(restored, "late.txt"), late ? QByteArray("late") : QByteArray("<none>"));
        EXPECT_FALSE(Holds(restored, kSecret));
    }

    // Root's folder as it was, and nothing of it in target (its names or its bytes). Put back as
    // it was for the next row.
    void ExpectSystemUntouched(const QString& target)
    {
        EXPECT_EQ(FilesBelow(Posix("system")), SystemBefore);
        const Tree written = FilesBelow(target);
        for (auto it = SystemBefore.cbegin(); it != SystemBefore.cend(); ++it) {
            EXPECT_EQ(Named(written, it.key()), "<none>") << it.key().toStdString();
            EXPECT_FALSE(Holds(written, it.value())) << it.key().toStdString();
        }
        for (const QString& name : QDir(Posix("system")).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(Posix("system/" + name));
        for (auto it = SystemBefore.cbegin(); it != SystemBefore.cend(); ++it)
            Write("system/" + it.key(), it.value());
    }

    // The run either kept its own archive (complete, restorable) or failed and said why.
    void ExpectOwnArchiveOrReason(const QString& profile, int result, const QStringList& log, const QString& reason)
    {
        if (result == jrSuccess)
            ExpectTheAccountsFiles(RestoreNewest(profile), true);
        else
            EXPECT_TRUE(Logged(log, reason)) << log.join('\n').toStdString();
    }
};

// A link of the account to root's file, there before the run, is skipped, said and counted; one
// put in place of a listed file after the scan is never read (the file is left out and counted);
// the account's links to its own files are stored as those files. Every kind of archive.
TEST_F(BackupAccounts, LinksOfTheAccountNeverLeadRootsBackupToFilesTheAccountCannotRead)
{
    Link(Posix("root/secret.txt"), Posix("src/f0299.txt"), kAccount);
    for (const Kind& kind : Kinds()) {
        SCOPED_TRACE(kind.Name);
        QString target;
        const QString profile = NewProfile(kind, target);
        bool swapped = false;
        QStringList log;
        const int result = RunBackup(profile, log, [&](int event, TZEVJobProgress& p) {
            if (event != jePhase || p.Phase != jpStoring || swapped)
                return;
            // Listed as the account's file; a link to root's file by the time it is read.
            swapped = QFile::remove(Posix("src/late.txt"));
            Link(Posix("root/secret.txt"), Posix("src/late.txt"), kAccount);
        });
        const QString shown = log.join('\n');
        EXPECT_TRUE(swapped);
        EXPECT_TRUE(Logged(log, kForeign + ": " + Win("src") + "\\f0299.txt")) << shown.toStdString();
        EXPECT_TRUE(Logged(log, "Links of another account skipped: 1")) << shown.toStdString();
        EXPECT_TRUE(Logged(log, kForeign + ": " + Win("src") + "\\late.txt")) << shown.toStdString();
        // A file the scan listed and the run left out: the archive is kept, the job is no success.
        EXPECT_EQ(result, jrErrors) << shown.toStdString();
        EXPECT_FALSE(Holds(FilesBelow(target), kSecret));
        ExpectTheAccountsFiles(RestoreNewest(profile), false);

        ASSERT_TRUE(QFile::remove(Posix("src/late.txt")));
        Write("src/late.txt", "late");
        ASSERT_EQ(::chown(Raw(Posix("src/late.txt")).constData(), kAccount, kAccount), 0);
    }
}

// The run's work folder exchanged for the account's link to root's folder right after it was made
// and again before the archive is published: nothing is written into root's folder, nothing of it
// is moved into the target, and the run keeps its own archive (or fails with its reason).
TEST_F(BackupAccounts, WorkFolderExchangedForALinkTakesNothingFromWhereItLeads)
{
    struct Moment {
        const char* Name;
        const char* Status; // the step the account's move comes at
    };
    for (const char* name : {"zip", "zip volumes", "7z", "7z volumes"})
        for (const Moment& moment : {Moment{"after its making", "Verifying files..."},
                                     Moment{"before publishing", "Testing archive"}}) {
            const Kind& kind = KindNamed(name);
            SCOPED_TRACE(std::string(kind.Name) + ", " + moment.Name);
            QString target;
            const QString profile = NewProfile(kind, target, [](TBackupSet& s) { s.TestArchiveEnabled = true; });
            QStringList log;
            const int result = RunExchanging(profile, target, moment.Status, ".zevbwork-", log);
            ExpectSystemUntouched(target);
            ExpectOwnArchiveOrReason(profile, result, log, "Cannot create directory.");
        }
}

// The same for a plain-copy archive's own folder: exchanged for a link right after it was made
// (as its mark takes its name inside) or before the copies are written.
TEST_F(BackupAccounts, PlainCopyFolderExchangedForALinkTakesNothingFromWhereItLeads)
{
    const Kind& kind = KindNamed("flat copy");
    for (const char* moment : {"after its making", "before the copies"}) {
        SCOPED_TRACE(moment);
        QString target;
        const QString profile = NewProfile(kind, target);
        Link(Posix("system"), target + "/decoy", kAccount);
        bool swapped = false;
        const auto swap = [&] {
            if (!swapped)
                swapped = Exchange(target + "/p", target + "/decoy");
        };
        if (std::strcmp(moment, "after its making") == 0)
            TUnfinishedMark::NamedHook = [&](const QString&) { swap(); };
        QStringList log;
        const int result = RunBackup(profile, log, [&](int event, TZEVJobProgress& p) {
            if (std::strcmp(moment, "before the copies") == 0 && event == jePhase && p.Phase == jpStoring)
                swap();
        });
        TUnfinishedMark::NamedHook = nullptr;
        EXPECT_TRUE(swapped);
        ExpectSystemUntouched(target);
        ExpectOwnArchiveOrReason(profile, result, log, "it is not listed");
    }
}

// A one-archive profile writes its new archive into a staging folder beside the one it replaces:
// exchanged for a link to root's folder once made, it gives root's folder nothing and takes
// nothing from it; the new archive replaces the old one (or the run fails with its reason).
TEST_F(BackupAccounts, ReplacementStagingFolderExchangedForALinkTakesNothingFromWhereItLeads)
{
    for (const auto& [name, status] : {std::pair{"zip", "Verifying files..."}, std::pair{"flat copy", "Copying files..."}}) {
        SCOPED_TRACE(name);
        QString target;
        const QString profile = NewProfile(KindNamed(name), target, [](TBackupSet& s) { s.ManageVersions = false; });
        QStringList log;
        ASSERT_EQ(RunBackup(profile, log), jrSuccess) << log.join('\n').toStdString();
        const int result = RunExchanging(profile, target, status, "_zevbnew_", log);
        ExpectSystemUntouched(target);
        ExpectOwnArchiveOrReason(profile, result, log, "Cannot move the new archive into place");
    }
}

// Where the system reaches no folder through its descriptor, the runs write by the folder's name
// only where no other account may put anything there: the account's folder, and root's folder in
// the account's (which the account may move away and put a link at its name), are refused with
// the reason and nothing is written there; a folder only root may write, in folders only root may
// write, still takes the backup.
TEST_F(BackupAccounts, WithoutFoldersHeldByDescriptorAFolderAnotherAccountMayWriteIsRefused)
{
    zevb::platform::SetDescriptorPathsOff(true);
    struct On {
        ~On() { zevb::platform::SetDescriptorPathsOff(false); }
    } on;
    for (const char* name : {"zip", "7z volumes", "flat copy"}) {
        SCOPED_TRACE(name);
        QString target;
        const QString profile = NewProfile(KindNamed(name), target);
        QStringList log;
        EXPECT_EQ(RunBackup(profile, log), jrErrors);
        EXPECT_TRUE(Logged(log, TUnfinishedMark::NoHeldPathsReason())) << log.join('\n').toStdString();
        EXPECT_EQ(FilesBelow(target), Tree());
        // The same profile into root's own folder, first in the account's folder, then in root's.
        ASSERT_EQ(::chown(Raw(target).constData(), 0, 0), 0);
        EXPECT_EQ(RunBackup(profile, log), jrErrors);
        EXPECT_TRUE(Logged(log, TUnfinishedMark::NoHeldPathsReason())) << log.join('\n').toStdString();
        EXPECT_EQ(FilesBelow(target), Tree());
        ASSERT_EQ(::chown(Raw(Posix("targets")).constData(), 0, 0), 0);
        EXPECT_EQ(RunBackup(profile, log), jrSuccess) << log.join('\n').toStdString();
        ASSERT_EQ(::chown(Raw(Posix("targets")).constData(), kAccount, kAccount), 0);
        Tree restored = RestoreNewest(profile);
        EXPECT_EQ(Named(restored, "a.txt"), "a");
        // Links are not followed without descriptors to follow them by.
        EXPECT_EQ(Named(restored, "own-link"), "<none>");
        if (std::strcmp(name, "flat copy") != 0)
            continue;
        // Archives > Delete reads what the plain copy holds through the folder it holds, and deletes it.
        TBackupSet set(profile, TBackupSet::cmLoad);
        ASSERT_TRUE(set.LoadProfileData());
        ASSERT_EQ(set.GetArchiveItems()->Count(), 1);
        const QString archive = set.GetArchiveItem(0)->FileName;
        ASSERT_TRUE(QFileInfo::exists(target + "/" + archive));
        TZEVBDeleteArchiveParams params;
        TBackupSetManager::InitDeleteArchiveParams(params);
        params.Profile = &set;
        params.Archive = set.GetArchiveItem(0);
        params.Confirmed = 1;
        EXPECT_TRUE(Holder.Controller->DeleteArchiveChain(params));
        EXPECT_FALSE(QFileInfo::exists(target + "/" + archive));
    }
}

// A killed run's mark and work folder are removed by the next run's sweep; the account exchanges
// the work folder's name with a link to root's folder over and over meanwhile. Whatever name the
// sweep meets, it never enters the link: root's files stay.
TEST_F(BackupAccounts, SweepNeverEntersALinkExchangedForAKilledRunsWorkFolder)
{
    const Kind& kind = KindNamed("zip");
    for (int attempt = 0; attempt < 30; ++attempt) {
        SCOPED_TRACE(attempt);
        QString target;
        const QString profile = NewProfile(kind, target);
        {
            // The killed run: its mark (the lock goes with it), its work folder with a part written.
            TUnfinishedMark killed;
            ASSERT_EQ(killed.Take(zevb::platform::WindowsPath(target) + "\\" + TUnfinishedMark::ArchiveMarkName("p"),
                                  QStringLiteral("case%1").arg(Cases).toUtf8()),
                      TUnfinishedMark::Taken);
            const QString work = killed.MakeWorkFolder("p");
            ASSERT_FALSE(work.isEmpty());
            QFile part(zevb::platform::NativePath(work) + "p.zip");
            ASSERT_TRUE(part.open(QIODevice::WriteOnly));
            part.write("part of an archive");
        }
        Link(Posix("system"), target + "/decoy", kAccount);
        std::atomic<bool> stop{false};
        const QByteArray work = Raw(target + "/.zevbwork-p"), decoy = Raw(target + "/decoy");
        std::thread account([&] {
            while (!stop.load(std::memory_order_relaxed))
                ::syscall(SYS_renameat2, AT_FDCWD, work.constData(), AT_FDCWD, decoy.constData(), RENAME_EXCHANGE);
        });
        QStringList log;
        RunBackup(profile, log);
        stop.store(true);
        account.join();
        ExpectSystemUntouched(target);
    }
}

// A killed run's mark whose record names a file of root's elsewhere (as a mark put there by
// another account, on a disk that shows every file as the run's own, may): the sweep checks and
// removes what the mark records only in the folder it holds. The account exchanges that folder
// with a link to root's folder once the sweep has removed the mark's first file. Root's file of
// the archive's name stays.
TEST_F(BackupAccounts, SweepRemovesRecordedFilesOnlyInTheFolderItHolds)
{
    const QString systemFile = Posix("system/p.zip");
    Write("system/p.zip", "root's file of the archive's name");
    QString target;
    NewProfile(KindNamed("zip"), target);
    const QString folder = zevb::platform::WindowsPath(target) + "\\";
    const QByteArray owner = QStringLiteral("case%1").arg(Cases).toUtf8();
    {
        // The run's own first volume, then root's file by a second name given it for a moment.
        TUnfinishedMark killed;
        ASSERT_EQ(killed.Take(folder + TUnfinishedMark::ArchiveMarkName("p"), owner), TUnfinishedMark::Taken);
        Write("targets/" + QFileInfo(target).fileName() + "/p.z01", "the run's first volume");
        ASSERT_TRUE(killed.RecordFile("p.z01"));
        ASSERT_EQ(::link(Raw(systemFile).constData(), Raw(target + "/p.zip").constData()), 0);
        ASSERT_TRUE(killed.RecordFile("p.zip"));
        ASSERT_EQ(::unlink(Raw(target + "/p.zip").constData()), 0);
    }
    const QString decoy = Posix("targets/decoy");
    Link(Posix("system"), decoy, kAccount);
    bool exchanged = false;
    QStringList log;
    const int removed = TUnfinishedMark::Sweep(folder, owner, QByteArray(), [](const QString&) { return false; },
                                               [&](const QString& text, int) {
                                                   log << text;
                                                   if (!exchanged)
                                                       exchanged = Exchange(target, decoy);
                                               });
    EXPECT_EQ(removed, 1);
    EXPECT_TRUE(exchanged);
    EXPECT_TRUE(log.join('\n').contains("p.z01")) << log.join('\n').toStdString();
    QFile kept(systemFile);
    EXPECT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "root's file of the archive's name");
    kept.close();
    QFile::remove(systemFile);
    ExpectSystemUntouched(Posix("targets"));
}

// A process of the account watches its folder and exchanges the work folder for a link to root's
// folder the moment it appears. Every run keeps its own archive or fails with its reason, and
// root's folder keeps its files.
TEST_F(BackupAccounts, AnAccountWatchingItsFolderExchangesTheWorkFolderAsItAppears)
{
    for (int attempt = 0; attempt < 6; ++attempt) {
        const Kind& kind = KindNamed(attempt % 2 == 0 ? "zip" : "7z");
        SCOPED_TRACE(std::string(kind.Name) + " " + std::to_string(attempt));
        QString target;
        const QString profile = NewProfile(kind, target);
        Link(Posix("system"), target + "/decoy", kAccount);
        const QByteArray folder = Raw(target);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The account: system calls only from here on.
            ::close(ready[0]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(kAccount) != 0 || ::setuid(kAccount) != 0)
                ::_exit(2);
            const int watch = ::inotify_init1(IN_CLOEXEC);
            const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (watch < 0 || dir < 0 || ::inotify_add_watch(watch, folder.constData(), IN_CREATE) < 0)
                ::_exit(3);
            (void)!::write(ready[1], "r", 1);
            alignas(struct inotify_event) char buffer[4096];
            for (;;) {
                struct pollfd p = {watch, POLLIN, 0};
                if (::poll(&p, 1, 60000) <= 0)
                    ::_exit(4);
                const ssize_t n = ::read(watch, buffer, sizeof buffer);
                for (ssize_t at = 0; at < n;) {
                    const auto* e = reinterpret_cast<const struct inotify_event*>(buffer + at);
                    if (e->len > 0 && std::strncmp(e->name, ".zevbwork-", 10) == 0
                        && ::syscall(SYS_renameat2, dir, e->name, dir, "decoy", RENAME_EXCHANGE) == 0)
                        ::_exit(0);
                    at += ssize_t(sizeof(struct inotify_event) + e->len);
                }
            }
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        QStringList log;
        const int result = RunBackup(profile, log);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ExpectSystemUntouched(target);
        ExpectOwnArchiveOrReason(profile, result, log, "Cannot create directory.");
    }
}

// A root cleanup (shredding) of the account's folder: after the scan the account exchanges a
// listed subfolder for a link to root's folder holding files (a link and a pipe among them) of the
// same names, and puts a link to root's file at a listed file's name. Root's files are neither
// overwritten nor removed; the links go as links.
TEST_F(BackupAccounts, CleanupNeverShredsOrRemovesWhatTheAccountPutsInTheWay)
{
    for (const QString& name : SystemBefore.keys())
        Write("src/sub/" + name, "the account's own " + name.toUtf8());
    // Root's folder holds a link and a pipe too; the account's files of those names are listed.
    ASSERT_EQ(::symlink("/nonexistent/zoneinfo", Raw(Posix("system/localtime")).constData()), 0);
    ASSERT_EQ(::mkfifo(Raw(Posix("system/initctl")).constData(), 0600), 0);
    Write("src/sub/localtime", "the account's own localtime");
    Write("src/sub/initctl", "the account's own initctl");
    GiveTree(Posix("src"), kAccount);
    const QString profile = MakeProfile("cleanup", [&](TBackupSet& s) {
        s.BackupSetType = bsCleanup;
        s.SchredMode = shredSimple;
        TBackupItem* item = s.GetBackupItems()->Add();
        item->SetBIType(biFiles);
        item->FolderParams()->SetPath(Win("src"));
        item->FolderParams()->SubFolders = true;
        item->FolderParams()->DeleteSubFolders = true;
        item->FolderParams()->DeleteMainFolder = false;
    });
    Link(Posix("system"), Posix("mine/decoy"), kAccount);
    bool swapped = false;
    jobtest::RealOwner owner;
    owner.OnJobEvent = [&](TJobInfo&, int event, TZEVJobProgress& p) {
        if (event != jeStatusText || p.StatusText != QLatin1String("Deleting files...") || swapped)
            return;
        QFile::remove(Posix("src/late.txt"));
        Link(Posix("root/secret.txt"), Posix("src/late.txt"), kAccount);
        swapped = Exchange(Posix("src/sub"), Posix("mine/decoy"));
    };
    ASSERT_TRUE(jobtest::RunRealJob(owner, profile, jkCleanup, TempRoot(), bkFull));
    EXPECT_TRUE(swapped);
    EXPECT_EQ(FilesBelow(Posix("system")), SystemBefore) << owner.TextLog.join('\n').toStdString();
    // Neither root's link nor its pipe went: the folder the names are in is not the one listed.
    EXPECT_TRUE(QFileInfo(Posix("system/localtime")).isSymLink()) << owner.TextLog.join('\n').toStdString();
    EXPECT_TRUE(QFileInfo::exists(Posix("system/initctl")));
    QFile secret(Posix("root/secret.txt"));
    ASSERT_TRUE(secret.open(QIODevice::ReadOnly));
    EXPECT_EQ(secret.readAll(), kSecret);
    // The account's own files went; the link put at a listed name went as a link.
    EXPECT_FALSE(QFile::exists(Posix("src/a.txt")));
    EXPECT_FALSE(QFileInfo(Posix("src/late.txt")).isSymLink());
}

// A root synchronisation of root's folder into a folder of the account's: after the scan the
// account exchanges a listed subfolder of its side for a link to root's folder. Nothing is
// copied into root's folder; the copies fail with their reason.
TEST_F(BackupAccounts, SynchronisationNeverCopiesThroughTheAccountsLink)
{
    Write("data/sub/passwd", "copied from the left");
    Write("data/sub/extra.txt", "extra");
    ASSERT_TRUE(QDir().mkpath(Posix("mirror/sub")));
    GiveTree(Posix("mirror"), kAccount);
    Link(Posix("system"), Posix("mine/decoy"), kAccount);
    const QString profile = MakeProfile("sync", [&](TBackupSet& s) {
        s.BackupSetType = bsSync;
        s.LogAllFiles = true;
        TBackupItem* item = s.GetBackupItems()->Add();
        item->SetBIType(biSync);
        item->ItemID = "sync-item-1";
        item->FolderParams()->SetPath(Win("data"));
        item->FolderParams2()->SetPath(Win("mirror"));
        item->FolderParams2()->FileType = ftFolder;
    });
    bool swapped = false;
    jobtest::RealOwner owner;
    owner.OnJobEvent = [&](TJobInfo&, int event, TZEVJobProgress& p) {
        if (event == jeStatusDetail && p.StatusDetail == QLatin1String("Copying files") && !swapped)
            swapped = Exchange(Posix("mirror/sub"), Posix("mine/decoy"));
    };
    ASSERT_TRUE(jobtest::RunRealJob(owner, profile, jkSync, TempRoot(), bkFull));
    EXPECT_TRUE(swapped);
    EXPECT_EQ(FilesBelow(Posix("system")), SystemBefore) << owner.TextLog.join('\n').toStdString();
    EXPECT_TRUE(Logged(owner.TextLog, "a link on its way belongs to another account")) << owner.TextLog.join('\n').toStdString();
    EXPECT_EQ(owner.Result, jrErrors);
}

// A root synchronisation of the account's folder: the account's link to root's file is not copied
// (root's bytes never reach the other side), and the copy's failure says why, not as a system
// error.
TEST_F(BackupAccounts, SynchronisationSaysWhyItLeavesALinkOfTheAccountOut)
{
    Link(Posix("root/secret.txt"), Posix("src/f0299.txt"), kAccount);
    ASSERT_TRUE(QDir().mkpath(Posix("mirror")));
    const QString profile = MakeProfile("sync", [&](TBackupSet& s) {
        s.BackupSetType = bsSync;
        TBackupItem* item = s.GetBackupItems()->Add();
        item->SetBIType(biSync);
        item->ItemID = "sync-item-1";
        item->FolderParams()->SetPath(Win("src"));
        item->FolderParams2()->SetPath(Win("mirror"));
        item->FolderParams2()->FileType = ftFolder;
    });
    jobtest::RealOwner owner;
    ASSERT_TRUE(jobtest::RunRealJob(owner, profile, jkSync, TempRoot(), bkFull));
    const QString shown = owner.TextLog.join('\n');
    EXPECT_FALSE(Holds(FilesBelow(Posix("mirror")), kSecret));
    EXPECT_EQ(Named(FilesBelow(Posix("mirror")), "own-link"), "own");
    EXPECT_TRUE(Logged(owner.TextLog, "\\f0299.txt (" + kForeign + ")")) << shown.toStdString();
    EXPECT_EQ(owner.Result, jrErrors) << shown.toStdString();
}

// After the scan the account exchanges a listed subfolder for its link to root's folder, where the
// listed names are a pipe and a device. Nothing the run does opens either (an open alone acts on a
// device, and waits on a pipe): not the readers, not their look for a locked file, not the
// 7-Zip back end's look at each file. Neither is stored as a file of the account's.
TEST_F(BackupAccounts, AFolderExchangedAfterTheScanNeverMakesRootOpenAPipeOrADevice)
{
    Write("src/sub/c.txt", "c");
    GiveTree(Posix("src"), kAccount);
    ASSERT_TRUE(QDir().mkpath(Posix("devs")));
    ASSERT_EQ(::mkfifo(Raw(Posix("devs/b.txt")).constData(), 0600), 0);
    ASSERT_EQ(::mknod(Raw(Posix("devs/c.txt")).constData(), S_IFCHR | 0600, makedev(1, 3)), 0); // as /dev/null
    Link(Posix("devs"), Posix("mine/decoy"), kAccount);
    for (const Kind& kind : Kinds()) {
        SCOPED_TRACE(kind.Name);
        QString target;
        const QString profile = NewProfile(kind, target);
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(::inotify_add_watch(watch, Raw(Posix("devs/b.txt")).constData(), IN_OPEN), 0);
        ASSERT_GE(::inotify_add_watch(watch, Raw(Posix("devs/c.txt")).constData(), IN_OPEN), 0);
        bool swapped = false;
        QStringList log;
        const int result = RunBackup(profile, log, [&](int event, TZEVJobProgress& p) {
            if (event == jePhase && p.Phase == jpStoring && !swapped)
                swapped = Exchange(Posix("src/sub"), Posix("mine/decoy"));
        });
        const QString shown = log.join('\n');
        EXPECT_TRUE(swapped);
        alignas(struct inotify_event) char events[4096];
        EXPECT_LE(::read(watch, events, sizeof events), 0) << "opened by the run\n" << shown.toStdString();
        ::close(watch);
        ASSERT_TRUE(Exchange(Posix("src/sub"), Posix("mine/decoy")));
        // Stored as read before the exchange, or left out (said, unless the file was gone before
        // the archive listed it).
        const Tree restored = RestoreNewest(profile);
        EXPECT_TRUE(QByteArrayList({"b", "<none>"}).contains(Named(restored, "b.txt"))) << shown.toStdString();
        EXPECT_TRUE(QByteArrayList({"c", "<none>"}).contains(Named(restored, "c.txt"))) << shown.toStdString();
        if (Logged(log, "Skipped (not the file the scan listed)")) {
            EXPECT_EQ(result, jrErrors) << shown.toStdString();
        }
        EXPECT_EQ(Named(restored, "a.txt"), "a");
    }
}

// An editor saves a file by writing a new one and renaming it over the old name. Saved so between
// the scan and the read (the account's own file, and the file its own link leads to), the file is
// read again under its name in the folder the scan listed and stored as saved: the run succeeds.
// Read again only there: with the folder exchanged for a link to root's folder holding a file of
// that name, the file is left out and counted, never stored as root's.
TEST_F(BackupAccounts, AFileSavedAgainUnderItsNameAfterTheScanIsStoredAsSaved)
{
    Write("root/b.txt", kSecret);
    ASSERT_EQ(::chmod(Raw(Posix("root/b.txt")).constData(), 0600), 0);
    Link(Posix("root"), Posix("mine/decoy"), kAccount);
    const auto saveAgain = [&](const QString& rel, const QByteArray& data) {
        Write(rel + ".new", data);
        ASSERT_EQ(::chown(Raw(Posix(rel + ".new")).constData(), kAccount, kAccount), 0);
        ASSERT_EQ(::rename(Raw(Posix(rel + ".new")).constData(), Raw(Posix(rel)).constData()), 0);
    };
    for (const Kind& kind : Kinds())
        for (const bool exchanged : {false, true}) {
            SCOPED_TRACE(std::string(kind.Name) + (exchanged ? ", folder exchanged" : ""));
            Write("src/a.txt", "a");
            Write("src/own.txt", "own");
            GiveTree(Posix("src"), kAccount);
            QString target;
            const QString profile = NewProfile(kind, target);
            bool saved = false;
            QStringList log;
            const int result = RunBackup(profile, log, [&](int event, TZEVJobProgress& p) {
                if (event != jePhase || p.Phase != jpStoring || saved)
                    return;
                saved = true;
                saveAgain("src/a.txt", "a, saved again");
                saveAgain("src/own.txt", "own, saved again");
                if (exchanged) {
                    ASSERT_TRUE(Exchange(Posix("src/sub"), Posix("mine/decoy")));
                }
            });
            const QString shown = log.join('\n');
            EXPECT_TRUE(saved);
            EXPECT_EQ(result, exchanged ? jrErrors : jrSuccess) << shown.toStdString();
            EXPECT_FALSE(Holds(FilesBelow(target), kSecret));
            const Tree restored = RestoreNewest(profile);
            EXPECT_EQ(Named(restored, "a.txt"), "a, saved again");
            EXPECT_EQ(Named(restored, "own.txt"), "own, saved again");
            EXPECT_EQ(Named(restored, "own-link"), "own, saved again");
            EXPECT_EQ(Named(restored, "b.txt"), exchanged ? QByteArray("<none>") : QByteArray("b"));
            EXPECT_FALSE(Holds(restored, kSecret));
            if (exchanged) {
                ASSERT_TRUE(Exchange(Posix("src/sub"), Posix("mine/decoy")));
            }
        }
}

} // namespace jobs_backup_accounts_test
