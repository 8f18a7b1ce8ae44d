// Root's jobs told to use a folder in an account's home: a link of the account's at that folder or
// above it, made before the run, never leads a cleanup, a backup (its items or its target), a
// synchronisation (either side) or a restore into a chosen folder into root's folder. Root's folder
// stays as it was, nothing of it is read or written, and the job ends with its reason. Root's own
// links on the way, and an account's links to its own folders for that account's job, are still
// followed. Each row runs the real job.
#include "jobs_accounts_util.h"
#include "jobs_backup_safety_util.h"
#include "jobs_mounteddisk_util.h"
#include "jobs_testutil.h"
#include "ownfolderwatch.h"

#include "jobs/replacementrecord.h"
#include "jobs/unfinishedmark.h"
#include "platform/heldfolder.h"
#include "platform/paths.h"
#include "profile/archiveitem.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "zevcommon.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace jobs_folder_links_test {

namespace {

using namespace accountstest;

const QString kReason = QStringLiteral("a link on its way belongs to another account");
// A restore's words for an entry it leaves out at such a link.
const QString kRestoreReason = QStringLiteral("Skipped (link in the restore path)");

// Every entry below root and root itself, never through a link: kind, mode, owner, size, time and
// a file's bytes.
Tree StateOf(const QString& root)
{
    Tree out;
    const auto note = [&](const QString& path) {
        struct stat st {};
        if (::lstat(Raw(path).constData(), &st) != 0)
            return;
        QByteArray line = QByteArray::number(st.st_mode, 8) + ' ' + QByteArray::number(st.st_uid) + ' '
                          + QByteArray::number(qint64(st.st_size)) + ' ' + QByteArray::number(qint64(st.st_mtim.tv_sec))
                          + '.' + QByteArray::number(qint64(st.st_mtim.tv_nsec));
        if (S_ISREG(st.st_mode)) {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly))
                line += ' ' + f.readAll();
        }
        out.insert(QDir(root).relativeFilePath(path), line);
    };
    note(root);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        note(it.next());
    return out;
}

// A file's bytes (empty when it cannot be read).
QByteArray Bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A state as lines, to show.
std::string Shown(const Tree& tree)
{
    std::string out;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        out += it.key().toStdString() + ": " + it.value().toStdString() + "\n";
    return out;
}

bool Holds(const Tree& tree, const QByteArray& bytes)
{
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        if (it.value().contains(bytes) || it.key().contains(QString::fromUtf8(bytes)))
            return true;
    return false;
}

// What this process does to the folders watched while it lives: their listing read, an entry
// opened (a folder opened for a look is not counted), written, made, removed or renamed.
class Watch {
public:
    explicit Watch(const QStringList& folders)
        : FWatch(folders, IN_ACCESS | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO
                              | IN_OPEN | IN_DELETE_SELF | IN_MOVE_SELF)
    {
        for (const QString& folder : FWatch.Failed())
            ADD_FAILURE() << "cannot watch " << folder.toStdString();
    }

    QStringList Seen()
    {
        QStringList seen;
        for (const TOwnFolderWatch::TEvent& e : FWatch.Events()) {
            if ((e.Mask & IN_OPEN) && (e.Mask & IN_ISDIR))
                continue;
            seen << QStringLiteral("%1 %2").arg(e.Mask, 0, 16).arg(e.Name);
        }
        return seen;
    }

private:
    TOwnFolderWatch FWatch;
};

// Runs command as the second account (its own groups only); true when it exits 0.
bool AsAccount(const QStringList& command)
{
    return QProcess::execute("setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups"} + command) == 0;
}

} // namespace

class FolderLinks : public jobtest::JobFixture {
protected:
    jobtest::ControllerHolder Holder;
    jobtest::ProgramTempFolder Temp{TempRoot()};
    int Cases = 0;
    Tree RootBefore;

    void SetUp() override
    {
        jobtest::JobFixture::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "runs as root with a second account";
        ASSERT_EQ(::chmod(Raw(Dir.path()).constData(), 0755), 0);
        // Root's folder: a site only root may read.
        Write("rootdir/www/index.html", "<h1>root's site</h1>");
        Write("rootdir/www/config.php", "<?php $password = 'root only'; ?>");
        Write("rootdir/www/img/logo.png", "root's logo");
        ASSERT_EQ(::chmod(Raw(Posix("rootdir/www/config.php")).constData(), 0600), 0);
        ASSERT_EQ(::chmod(Raw(Posix("rootdir")).constData(), 0700), 0);
        // Root's own files for the runs that copy from root's side.
        Write("data/passwd", "root:x:0:0:root:/root:/bin/sh\n");
        // The account's home, and its links made before any run.
        ASSERT_TRUE(QDir().mkpath(Posix("home/at")));
        ASSERT_TRUE(QDir().mkpath(Posix("home/real/www")));
        Write("home/real/www/own.txt", "the account's own");
        GiveTree(Posix("home"), kAccount);
        Link(Posix("rootdir/www"), Posix("home/at/www"), kAccount);
        Link(Posix("rootdir"), Posix("home/above"), kAccount);
        Link(Posix("rootdir"), Posix("rootalias"), 0);
        Link(Posix("rootalias"), Posix("home/chain"), kAccount);
        Link(Posix("home/real/../../rootdir"), Posix("home/climb"), kAccount);
        Link(Posix("home/real"), Posix("home/mine"), kAccount);
        // Where the homes are is a link of root's.
        Link(Posix("home"), Posix("homes"), 0);
        RootBefore = StateOf(Posix("rootdir"));
    }

    // A profile of a backup of the folder item into target, of the storage kind named.
    QString BackupProfile(const QString& item, const QString& target, const char* kind)
    {
        return MakeProfile(QStringLiteral("case%1").arg(++Cases), [&](TBackupSet& s) {
            s.BackupFileName = "p";
            s.VersionSuffix.clear();
            TBackupItem* entry = s.GetBackupItems()->Add();
            entry->SetBIType(biFiles);
            entry->FolderParams()->SetPath(zevb::platform::WindowsPath(item));
            entry->FolderParams()->SubFolders = true;
            s.SingleSourceBackup = true;
            s.CompArchSubDir = false;
            s.ManageVersions = true;
            s.ArchivesPurgeEnabled = false;
            safetytest::KindNamed(kind).Edit(s);
            s.SetTargetDir(zevb::platform::WindowsPath(target));
        });
    }

    // A one-archive set (no versions) of "data" into target; empty when it cannot be saved.
    QString OneArchiveProfile(const QString& target, const char* kind)
    {
        const QString profile = BackupProfile(Posix("data"), target, kind);
        TBackupSet set(profile, TBackupSet::cmLoad);
        if (!set.LoadProfileData())
            return QString();
        set.ManageVersions = false;
        return set.SaveProfile() ? profile : QString();
    }

    int Run(const QString& profile, uint8_t kind, QStringList& log)
    {
        jobtest::RealOwner owner;
        EXPECT_TRUE(jobtest::RunRealJob(owner, profile, kind, TempRoot(), bkFull));
        log = owner.TextLog;
        return owner.Result;
    }

    int Backup(const QString& item, const QString& target, const char* kind, QStringList& log)
    {
        return Run(BackupProfile(item, target, kind), jkBackup, log);
    }

    // A backup of root's "data" (ZIP unless kind says) whose profile keeps its temporary files in
    // folder.
    int BackupWithTemp(const QString& folder, QStringList& log, const char* kind = "zip")
    {
        const QString target = Posix(QStringLiteral("targets/temp%1").arg(Cases));
        QDir().mkpath(target);
        const QString profile = BackupProfile(Posix("data"), target, kind);
        TBackupSet set(profile, TBackupSet::cmLoad);
        EXPECT_TRUE(set.LoadProfileData());
        set.UseCustomTemp = true;
        set.CustomTempDir = zevb::platform::WindowsPath(folder);
        EXPECT_TRUE(set.SaveProfile());
        return Run(profile, jkBackup, log);
    }

    int Cleanup(const QString& folder, QStringList& log)
    {
        const QString profile = MakeProfile(QStringLiteral("case%1").arg(++Cases), [&](TBackupSet& s) {
            s.BackupSetType = bsCleanup;
            TBackupItem* item = s.GetBackupItems()->Add();
            item->SetBIType(biFiles);
            item->FolderParams()->SetPath(zevb::platform::WindowsPath(folder));
            item->FolderParams()->SubFolders = true;
            item->FolderParams()->DeleteSubFolders = true;
            item->FolderParams()->DeleteMainFolder = false;
        });
        return Run(profile, jkCleanup, log);
    }

    // A synchronisation of left with right, a folder or (zip) a ZIP file.
    QString SyncProfile(const QString& left, const QString& right, bool zip = false)
    {
        return MakeProfile(QStringLiteral("case%1").arg(++Cases), [&](TBackupSet& s) {
            s.BackupSetType = bsSync;
            TBackupItem* item = s.GetBackupItems()->Add();
            item->SetBIType(biSync);
            item->ItemID = "sync-item-1";
            item->FolderParams()->SetPath(zevb::platform::WindowsPath(left));
            item->FolderParams2()->SetPath(zevb::platform::WindowsPath(right));
            item->FolderParams2()->FileType = zip ? ftFile : ftFolder;
        });
    }

    int Sync(const QString& left, const QString& right, QStringList& log)
    {
        return Run(SyncProfile(left, right), jkSync, log);
    }

    // A backup of root's "data" restored into the folder chosen.
    int Restore(const QString& folder, QStringList& log)
    {
        const QString target = Posix(QStringLiteral("targets/restore%1").arg(Cases));
        EXPECT_TRUE(QDir().mkpath(target));
        const QString profile = BackupProfile(Posix("data"), target, "zip");
        EXPECT_EQ(Run(profile, jkBackup, log), jrSuccess) << log.join('\n').toStdString();
        TBackupSet set(profile, TBackupSet::cmLoad);
        EXPECT_TRUE(set.LoadProfileData());
        const int n = set.GetArchiveItems()->Count();
        if (n == 0) {
            ADD_FAILURE() << "no archive listed";
            return -1;
        }
        TArchiveItem* archive = set.GetArchiveItem(n - 1);
        archive->RestoreList = jobtest::CatalogPathsOf(Holder, &set, archive, true);
        archive->RestoreListSize = 0;
        set.CustomRestoreFolder = zevb::platform::WindowsPath(folder) + "\\";
        restoretest::RestoreOwner owner;
        EXPECT_TRUE(restoretest::RunRestoreJob(owner, profile, &set, archive, TempRoot()));
        log = owner.Log;
        return owner.Result;
    }

    // A folder of the account's and a folder of root's for one row, both made.
    void MakeRowFolders(const QString& accounts, const QString& roots)
    {
        ASSERT_TRUE(QDir().mkpath(accounts));
        ASSERT_TRUE(QDir().mkpath(roots));
        GiveTree(accounts, kAccount);
    }

    // Root's private folder that holds the rows' folders of root's.
    void MakeRootsRowsFolder()
    {
        ASSERT_TRUE(QDir().mkpath(Posix("rootsame")));
        ASSERT_EQ(::chmod(Raw(Posix("rootsame")).constData(), 0700), 0);
    }

    // The next row: its number, its folder of the account's (home/<prefix><number>) and of
    // root's (rootsame/<number>), both made.
    struct RowFolders {
        QString N, Accounts, Roots;
    };
    RowFolders NextRow(const QString& prefix)
    {
        RowFolders row{QString::number(++Cases), QString(), QString()};
        row.Accounts = Posix("home/" + prefix + row.N);
        row.Roots = Posix("rootsame/" + row.N);
        MakeRowFolders(row.Accounts, row.Roots);
        return row;
    }

    // Runs the backup profile, the step hook reset afterwards: root's folder roots (and its
    // folder "p") is neither read nor written and stays as before. shown takes the log.
    int RunLeavingRootsAsBefore(const QString& profile, const QString& roots, const Tree& before, QStringList& log,
                                std::string& shown)
    {
        QStringList seen;
        int result = -1;
        {
            Watch watch({roots, roots + "/p"});
            result = Run(profile, jkBackup, log);
            seen = watch.Seen();
        }
        TBackupThread::StepHook = {};
        shown = log.join('\n').toStdString();
        EXPECT_EQ(seen.join(' ').toStdString(), "") << shown;
        EXPECT_EQ(Shown(StateOf(roots)), Shown(before)) << shown;
        return result;
    }

    // The account moves its folder away and puts its link to root's folder at its name.
    void SwapInLink(const QString& accounts, const QString& roots)
    {
        ASSERT_EQ(::rename(Raw(accounts).constData(), Raw(accounts + ".away").constData()), 0);
        Link(roots, accounts, kAccount);
    }

    // Runs a job while root's folder roots is watched: nothing of it may be read or written.
    int RunBesideRoots(const QString& roots, QStringList& log, const std::function<int(QStringList&)>& run)
    {
        QStringList seen;
        int result = -1;
        {
            Watch watch({roots});
            result = run(log);
            seen = watch.Seen();
        }
        EXPECT_EQ(seen.join(' ').toStdString(), "") << log.join('\n').toStdString();
        return result;
    }

    struct Job {
        const char* Name;
        // Runs the job told to use folder; what root's side holds afterwards is checked by the row.
        std::function<int(const QString& folder, QStringList& log, QString& written)> Run;
        QString Reason = kReason;
    };

    // Two runs of the backup profile; the first run's archive (empty, with a failure, when the
    // runs did not list two).
    QString OldArchiveOfTwoRuns(const QString& profile)
    {
        QStringList log;
        for (int run = 0; run < 2; ++run)
            if (Run(profile, jkBackup, log) != jrSuccess) {
                ADD_FAILURE() << log.join('\n').toStdString();
                return QString();
            }
        TBackupSet set(profile, TBackupSet::cmLoad);
        if (!set.LoadProfileData() || set.GetArchiveItems()->Count() != 2) {
            ADD_FAILURE() << "two archives not listed";
            return QString();
        }
        return set.GetArchiveItem(0)->FileName;
    }

    // Archives > Delete of the profile's first archive, confirmed; whether it went.
    bool DeleteFirstArchive(const QString& profile)
    {
        TBackupSet set(profile, TBackupSet::cmLoad);
        EXPECT_TRUE(set.LoadProfileData());
        TZEVBDeleteArchiveParams params;
        TBackupSetManager::InitDeleteArchiveParams(params);
        params.Profile = &set;
        params.Archive = set.GetArchiveItem(0);
        params.Confirmed = 1;
        params.SaveProfile = 1;
        return Holder.Controller->DeleteArchiveChain(params);
    }

    // Runs job told to use folder, which leads to root's folder: root's folder is neither read nor
    // written and stays as it was (RootBefore), root's "data" (data) too, the job fails with its
    // reason, and what it wrote holds nothing of root's folder.
    void ExpectRefusedBesideRoots(const Job& job, const QString& folder, const Tree& data)
    {
        QStringList log;
        QString written;
        int result = -1;
        QStringList seen;
        {
            Watch watch({Posix("rootdir"), Posix("rootdir/www"), Posix("rootdir/www/img")});
            result = job.Run(folder, log, written);
            seen = watch.Seen();
        }
        const std::string shown = log.join('\n').toStdString();
        EXPECT_EQ(seen.join(' ').toStdString(), "") << shown;
        EXPECT_EQ(Shown(StateOf(Posix("rootdir"))), Shown(RootBefore)) << shown;
        EXPECT_EQ(Shown(FilesBelow(Posix("data"))), Shown(data)) << shown;
        EXPECT_NE(result, jrSuccess) << shown;
        EXPECT_TRUE(Logged(log, job.Reason)) << shown;
        if (!written.isEmpty()) {
            const Tree copied = FilesBelow(written);
            for (const QByteArray& bytes : {QByteArray("root's site"), QByteArray("root only"), QByteArray("root's logo"),
                                            QByteArray("index.html"), QByteArray("config.php")})
                EXPECT_FALSE(Holds(copied, bytes)) << bytes.toStdString() << "\n" << shown;
        }
    }

    QList<Job> Jobs()
    {
        return {
            {"cleanup", [this](const QString& f, QStringList& log, QString&) { return Cleanup(f, log); }},
            {"backup zip",
             [this](const QString& f, QStringList& log, QString& written) {
                 written = Posix(QStringLiteral("targets/zip%1").arg(Cases));
                 QDir().mkpath(written);
                 return Backup(f, written, "zip", log);
             }},
            {"backup plain copy",
             [this](const QString& f, QStringList& log, QString& written) {
                 written = Posix(QStringLiteral("targets/copy%1").arg(Cases));
                 QDir().mkpath(written);
                 return Backup(f, written, "flat copy", log);
             }},
            {"sync, the account's side left",
             [this](const QString& f, QStringList& log, QString& written) {
                 written = Posix(QStringLiteral("mirror%1").arg(Cases));
                 QDir().mkpath(written);
                 return Sync(f, written, log);
             }},
            {"sync, the account's side right",
             [this](const QString& f, QStringList& log, QString&) { return Sync(Posix("data"), f, log); }},
            {"custom temporary folder",
             [this](const QString& f, QStringList& log, QString&) { return BackupWithTemp(f, log); }},
            {"target", [this](const QString& f, QStringList& log, QString&) { return Backup(Posix("data"), f, "zip", log); }},
            {"target, made below", [this](const QString& f, QStringList& log, QString&) {
                 return Backup(Posix("data"), f + "/new", "flat copy", log);
             }},
            {"chosen restore folder", [this](const QString& f, QStringList& log, QString&) { return Restore(f, log); },
             kRestoreReason},
            {"chosen restore folder, made below",
             [this](const QString& f, QStringList& log, QString&) { return Restore(f + "/restore", log); },
             kRestoreReason},
        };
    }
};

// The account's link at the folder, above it, through a link of root's, climbing out of its own
// folder, and below root's link to the homes: every job leaves root's folder as it was, reads and
// writes nothing of it, and ends with its reason.
TEST_F(FolderLinks, AnAccountsLinkAtOrAboveTheFolderNeverLeadsRootsJobIntoRootsFolder)
{
    const Tree data = FilesBelow(Posix("data"));
    const QList<std::pair<const char*, QString>> ways = {
        {"link at the folder", Posix("home/at/www")},
        {"link above the folder", Posix("home/above/www")},
        {"link to a link of root's", Posix("home/chain/www")},
        {"link climbing out of the account's folder", Posix("home/climb/www")},
        {"below root's link to the homes", Posix("homes/above/www")},
    };
    for (const Job& job : Jobs())
        for (const auto& [way, folder] : ways) {
            SCOPED_TRACE(std::string(job.Name) + ", " + way);
            ExpectRefusedBesideRoots(job, folder, data);
        }
}

// Root's ZIP and plain-copy sets keep their archives in a folder of the account's. After two
// runs the account makes that folder its link to a folder of root's that holds root's files of
// the old archive's names: Archives > Delete with the link there, and a purge (keep the last one)
// with the link swapped in after the new archive is listed or once the purge has marked what it
// deletes, leave root's files as they were and touch nothing of root's folder; where the folder
// is refused the old archive stays listed and why is said. Without a link, and through root's
// link to the homes, the same deletions remove the old archive.
TEST_F(FolderLinks, DeletingAnOldArchiveNeverReachesRootsFilesThroughAnAccountsLink)
{
    auto box = std::make_shared<TZEVHeadlessMessageBox>();
    QStringList said;
    box->SetSink([&](const QString&, const QString& text, int, int) { said << text; });
    SetMessageBoxHandler(box);
    const auto restore = qScopeGuard([] {
        SetMessageBoxHandler(std::make_shared<TZEVHeadlessMessageBox>());
        TBackupThread::StepHook = {};
    });
    MakeRootsRowsFolder();
    enum class Way { Delete, PurgeWhenListed, PurgeWhenMarked, DeleteNoLink, PurgeNoLink, PurgeThroughRootsLink };
    const QList<std::pair<const char*, Way>> ways = {
        {"Archives > Delete, the link there", Way::Delete},
        {"purge, the link swapped in once the new archive is listed", Way::PurgeWhenListed},
        {"purge, the link swapped in once the purge marked its files", Way::PurgeWhenMarked},
        {"Archives > Delete, no link", Way::DeleteNoLink},
        {"purge, no link", Way::PurgeNoLink},
        {"purge through root's link to the homes", Way::PurgeThroughRootsLink},
    };
    for (const char* kind : {"zip", "zip, each archive in a folder of its own", "flat copy"})
        for (const auto& [name, way] : ways) {
            SCOPED_TRACE(std::string(kind) + ", " + name);
            const bool purge = way != Way::Delete && way != Way::DeleteNoLink;
            const bool ownFolder = QByteArray(kind).startsWith("zip, ");
            const RowFolders row = NextRow("t");
            const QString &n = row.N, &folder = row.Accounts, &roots = row.Roots;
            const QString profile = BackupProfile(Posix("data"), way == Way::PurgeThroughRootsLink ? Posix("homes/t" + n) : folder,
                                                  ownFolder ? "zip" : kind);
            if (ownFolder) {
                TBackupSet set(profile, TBackupSet::cmLoad);
                ASSERT_TRUE(set.LoadProfileData());
                set.CompArchSubDir = true;
                ASSERT_TRUE(set.SaveProfile());
            }
            QStringList log;
            const QString old = OldArchiveOfTwoRuns(profile);
            ASSERT_FALSE(old.isEmpty());
            {
                TBackupSet set(profile, TBackupSet::cmLoad);
                ASSERT_TRUE(set.LoadProfileData());
                if (purge) {
                    set.ArchivesPurgeEnabled = true;
                    set.ArchivesPurgeOptions = purgeKeepLast;
                    set.ArchivesKeepLast = 1;
                    ASSERT_TRUE(set.SaveProfile());
                }
            }
            const bool flat = QByteArray(kind) == "flat copy";
            // The old archive's place below the folder: its own folder of its name.
            const QString sub = ownFolder ? QFileInfo(old).completeBaseName() + "/" : QString();
            ASSERT_TRUE(QFileInfo::exists(folder + "/" + sub + old)) << old.toStdString();
            // Root's own files of the old archive's names.
            Write(QStringLiteral("rootsame/%1/%2%3").arg(n, sub, flat ? old + "/passwd" : old), "root's own file");
            Write(QStringLiteral("rootsame/%1/%2%3.txt").arg(n, sub, old), "root's own text");
            // The user's own file of the old archive's name, beside it: kept, and said so in the window.
            const QString users = (flat ? old : QFileInfo(old).completeBaseName()) + ".bak";
            if (way == Way::DeleteNoLink)
                Write(QStringLiteral("home/t%1/%2%3").arg(n, sub, users), "the user's own");
            const Tree before = StateOf(roots);
            bool swapped = false;
            const auto swap = [&] {
                if (swapped)
                    return;
                swapped = true;
                SwapInLink(folder, roots);
            };
            const bool linked = way == Way::Delete || way == Way::PurgeWhenListed || way == Way::PurgeWhenMarked;
            QStringList seen;
            bool deleted = false;
            said.clear();
            log.clear();
            int result = -1;
            {
                Watch watch({roots, flat ? roots + "/" + old : roots + "/" + sub});
                if (way == Way::Delete || way == Way::DeleteNoLink) {
                    if (way == Way::Delete)
                        swap();
                    deleted = DeleteFirstArchive(profile);
                    result = deleted ? jrSuccess : -1;
                    log = said;
                } else {
                    const char* at = way == Way::PurgeWhenListed ? "listed" : "purging";
                    TBackupThread::StepHook = [&, at](TBackupThread&, const QString& step) {
                        if (linked && step == QLatin1String(at))
                            swap();
                    };
                    result = Run(profile, jkBackup, log);
                    TBackupThread::StepHook = {};
                }
                seen = watch.Seen();
            }
            const std::string shown = log.join('\n').toStdString();
            EXPECT_EQ(seen.join(' ').toStdString(), "") << shown;
            EXPECT_EQ(Shown(StateOf(roots)), Shown(before)) << shown;
            EXPECT_EQ(swapped, linked) << shown;
            TBackupSet after(profile, TBackupSet::cmLoad);
            ASSERT_TRUE(after.LoadProfileData());
            const bool listed = after.GetArchiveItems()->Count() > 0 && after.GetArchiveItem(0)->FileName == old;
            const QString real = (linked ? folder + ".away/" : folder + "/") + sub + old;
            if (way == Way::Delete || way == Way::PurgeWhenListed) {
                // Refused before anything went: listed, its files there, and why is said.
                EXPECT_NE(result, jrSuccess) << shown;
                EXPECT_TRUE(listed) << shown;
                EXPECT_TRUE(Logged(log, kReason)) << shown;
                EXPECT_TRUE(QFileInfo::exists(real)) << shown;
            } else if (way == Way::PurgeWhenMarked) {
                // Taken off the list before the link came; a compressed archive goes through the
                // folder its purge holds, a plain copy whose folder is refused stays, said so.
                EXPECT_FALSE(listed) << shown;
                EXPECT_EQ(QFileInfo::exists(real), flat) << shown;
                if (flat) {
                    EXPECT_TRUE(Logged(log, kReason)) << shown;
                    EXPECT_NE(result, jrSuccess) << shown;
                    EXPECT_TRUE(Logged(log, "0 archive(s) deleted")) << shown;
                }
            } else {
                EXPECT_EQ(result, jrSuccess) << shown;
                EXPECT_FALSE(listed) << shown;
                EXPECT_FALSE(QFileInfo::exists(real)) << shown;
            }
            if (way == Way::DeleteNoLink) {
                EXPECT_TRUE(QFileInfo::exists(folder + "/" + sub + users)) << shown;
                EXPECT_EQ(said.filter("Kept (not written by this program): ").filter(users).size(), 1) << shown;
            }
        }
}

// Root's backups keep their temporary files in a folder of the account's own, no link on its way.
// Once the job's folder is made there, the account moves it aside and puts its link to a folder
// of root's, holding root's file of the name the job writes first, at its name: the job writes,
// reads and removes only in the folder it made, root's folder stays as it was and the run ends
// well.
TEST_F(FolderLinks, AJobFolderSwappedForAnAccountsLinkIsNeverFollowed)
{
    MakeRootsRowsFolder();
    const auto restore = qScopeGuard([] { TBackupThread::StepHook = {}; });
    for (const char* kind : {"zip", "flat copy"}) {
        SCOPED_TRACE(kind);
        const RowFolders row = NextRow("temp");
        const QString &n = row.N, &temp = row.Accounts, &roots = row.Roots;
        Write(QStringLiteral("rootsame/%1/catalog.acd").arg(n), "root's own catalog");
        const Tree before = StateOf(roots);
        QString made;
        TBackupThread::StepHook = [&](TBackupThread&, const QString& step) {
            if (step != QLatin1String("job folder") || !made.isEmpty())
                return;
            const QStringList folders = QDir(temp).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            made = folders.value(0, QStringLiteral("?"));
            SwapInLink(temp + "/" + made, roots);
        };
        QStringList log;
        const int result = RunBesideRoots(roots, log, [&](QStringList& out) { return BackupWithTemp(temp, out, kind); });
        TBackupThread::StepHook = {};
        const std::string shown = log.join('\n').toStdString();
        EXPECT_TRUE(made.startsWith("Backup_")) << made.toStdString();
        EXPECT_EQ(Shown(StateOf(roots)), Shown(before)) << shown;
        EXPECT_EQ(result, jrSuccess) << shown;
        EXPECT_FALSE(QDir(Posix("targets/temp" + n)).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot)) << shown;
    }
}

// Root's one-archive sets (no versions: each run replaces the archive of the name) keep their
// archive and its log copy in a folder of the account's. While a run puts its new archive in
// place the account moves that folder aside and puts its link to a folder of root's at its name:
// the run's log copy and catalog go only where the archive went, never into root's folder. Where
// the system reaches no folder through its descriptor, the replacement is never staged in such a
// folder by its name: the run is refused, the folder named with the reason, and the archive the
// first run wrote stays.
TEST_F(FolderLinks, ALinkSwappedInWhileTheArchiveIsReplacedTakesNoCopyOfTheRuns)
{
    MakeRootsRowsFolder();
    const auto restore = qScopeGuard([] {
        TBackupThread::StepHook = {};
        zevb::platform::SetDescriptorPathsOff(false);
    });
    struct Row {
        const char* Kind;
        bool NoPaths;
    };
    for (const Row& r : {Row{"zip", false}, Row{"flat copy", false}, Row{"zip", true}, Row{"flat copy", true}}) {
        const char* kind = r.Kind;
        SCOPED_TRACE(std::string(kind) + (r.NoPaths ? ", no paths through descriptors" : ""));
        const RowFolders row = NextRow("one");
        const QString &n = row.N, &folder = row.Accounts, &roots = row.Roots;
        const QString profile = BackupProfile(Posix("data"), folder, kind);
        {
            TBackupSet set(profile, TBackupSet::cmLoad);
            ASSERT_TRUE(set.LoadProfileData());
            set.ManageVersions = false;
            set.LogFormat = logfText;
            set.LogToFileTargetEnabled = true;
            set.CacheArchiveCatalog = true;
            ASSERT_TRUE(set.SaveProfile());
        }
        QStringList log;
        ASSERT_EQ(Run(profile, jkBackup, log), jrSuccess) << log.join('\n').toStdString();
        const QStringList first = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        // Root's own files of the names the first run wrote, but for its log copy's: a copy
        // there would be new.
        for (const QString& name : first)
            if (!name.endsWith(".txt"))
                Write(QStringLiteral("rootsame/%1/%2").arg(n, name), "root's own file");
        const Tree before = StateOf(roots);
        bool swapped = false;
        TBackupThread::StepHook = [&](TBackupThread&, const QString& step) {
            if (step != QLatin1String("placed") || swapped)
                return;
            swapped = true;
            SwapInLink(folder, roots);
        };
        QStringList seen;
        const Tree own = StateOf(folder);
        int result = -1;
        {
            Watch watch({roots});
            zevb::platform::SetDescriptorPathsOff(r.NoPaths);
            result = Run(profile, jkBackup, log);
            zevb::platform::SetDescriptorPathsOff(false);
            seen = watch.Seen();
        }
        TBackupThread::StepHook = {};
        const std::string shown = log.join('\n').toStdString();
        EXPECT_EQ(seen.join(' ').toStdString(), "") << shown;
        EXPECT_EQ(Shown(StateOf(roots)), Shown(before)) << shown;
        if (r.NoPaths) {
            EXPECT_FALSE(swapped) << shown;
            EXPECT_NE(result, jrSuccess) << shown;
            EXPECT_TRUE(Logged(log, TUnfinishedMark::NoHeldPathsReason())) << shown;
            EXPECT_TRUE(Logged(log, zevb::platform::WindowsPath(folder))) << shown;
            EXPECT_EQ(Shown(StateOf(folder)), Shown(own)) << shown;
            continue;
        }
        EXPECT_TRUE(swapped) << first.join(' ').toStdString() << "\n" << shown;
        // The log copy went where the archive went.
        const QStringList copies = first.filter(QRegularExpression("\\.txt$"));
        ASSERT_EQ(copies.size(), 1) << first.join(' ').toStdString();
        EXPECT_TRUE(Bytes(folder + ".away/" + copies.first()).startsWith("Running backup job")) << shown;
    }
}

// "Save log to" a folder of the account's, for root's backups (ZIP, plain copy) and a
// synchronisation: the first run writes its log copy there; once the account makes that folder
// its link to a folder of root's holding root's file of the copy's name, the next run leaves
// root's file and folder untouched and says why, and fails. Without a link, and through root's
// link to the homes, a run replaces the copy the program wrote; a file of the account's own of
// that name (no log) stays, and the run fails.
TEST_F(FolderLinks, SavedLogCopiesNeverReachRootsFolderThroughAnAccountsLink)
{
    ASSERT_TRUE(QDir().mkpath(Posix("rootlogs")));
    ASSERT_EQ(::chmod(Raw(Posix("rootlogs")).constData(), 0700), 0);
    enum class Way { Link, NoLink, ThroughRootsLink, AccountsOwnFile };
    const QList<std::pair<const char*, Way>> ways = {
        {"the account's link", Way::Link},
        {"no link", Way::NoLink},
        {"through root's link to the homes", Way::ThroughRootsLink},
        {"a file of the account's own of that name", Way::AccountsOwnFile},
    };
    for (const char* job : {"backup zip", "backup flat copy", "sync"})
        for (const auto& [name, way] : ways) {
            SCOPED_TRACE(std::string(job) + ", " + name);
            const QString n = QString::number(++Cases);
            const QString logs = Posix("home/logs" + n);
            const QString roots = Posix("rootlogs/" + n);
            MakeRowFolders(logs, roots);
            const QString target = Posix("targets/logged" + n);
            ASSERT_TRUE(QDir().mkpath(target));
            const bool sync = QByteArray(job) == "sync";
            const QString profile = MakeProfile(QStringLiteral("case%1").arg(n), [&](TBackupSet& s) {
                if (sync) {
                    s.BackupSetType = bsSync;
                    TBackupItem* item = s.GetBackupItems()->Add();
                    item->SetBIType(biSync);
                    item->ItemID = "sync-item-1";
                    item->FolderParams()->SetPath(zevb::platform::WindowsPath(Posix("data")));
                    item->FolderParams2()->SetPath(zevb::platform::WindowsPath(target));
                    item->FolderParams2()->FileType = ftFolder;
                } else {
                    s.BackupFileName = "p";
                    s.VersionSuffix.clear();
                    TBackupItem* entry = s.GetBackupItems()->Add();
                    entry->SetBIType(biFiles);
                    entry->FolderParams()->SetPath(zevb::platform::WindowsPath(Posix("data")));
                    s.SingleSourceBackup = true;
                    s.CompArchSubDir = false;
                    s.ManageVersions = false;
                    safetytest::KindNamed(QByteArray(job).mid(7).constData()).Edit(s);
                    s.SetTargetDir(zevb::platform::WindowsPath(target));
                }
                s.LogFormat = logfText;
                s.LogToFileCustomEnabled = true;
                s.LogToFileCustomPath =
                    zevb::platform::WindowsPath(way == Way::ThroughRootsLink ? Posix("homes/logs" + n) : logs);
            });
            const uint8_t kind = sync ? jkSync : jkBackup;
            QStringList log;
            ASSERT_EQ(Run(profile, kind, log), jrSuccess) << log.join('\n').toStdString();
            const QStringList copies = QDir(logs).entryList(QDir::Files);
            ASSERT_EQ(copies.size(), 1) << log.join('\n').toStdString();
            const QString copy = copies.first();
            Write(QStringLiteral("rootlogs/%1/%2").arg(n, copy), "root's own file");
            const Tree before = StateOf(roots);
            if (way == Way::Link) {
                SwapInLink(logs, roots);
            } else if (way == Way::AccountsOwnFile) {
                ASSERT_TRUE(QFile::remove(logs + "/" + copy));
                Write(QStringLiteral("home/logs%1/%2").arg(n, copy), "the account's own");
                GiveTree(logs, kAccount);
            }
            const QByteArray earlier = Bytes(logs + "/" + copy);
            QStringList seen;
            int result = -1;
            {
                Watch watch({roots});
                result = Run(profile, kind, log);
                seen = watch.Seen();
            }
            const std::string shown = log.join('\n').toStdString();
            // A copy not made fails the run, said while its log is open.
            const bool refused = way == Way::Link || way == Way::AccountsOwnFile;
            EXPECT_EQ(result == jrSuccess, !refused) << shown;
            if (refused) {
                const qsizetype said = log.indexOf(QRegularExpression(".*Cannot save the log file to:.*"));
                EXPECT_GE(said, 0) << shown;
                EXPECT_LT(said, log.indexOf(QRegularExpression(".*Job finished with errors\\."))) << shown;
            }
            EXPECT_EQ(seen.join(' ').toStdString(), "") << shown;
            EXPECT_EQ(Shown(StateOf(roots)), Shown(before)) << shown;
            const QByteArray now = Bytes(logs + "/" + copy);
            switch (way) {
            case Way::Link:
                EXPECT_TRUE(Logged(log, "Cannot save the log file to:")) << shown;
                EXPECT_TRUE(Logged(log, kReason)) << shown;
                break;
            case Way::AccountsOwnFile:
                EXPECT_EQ(now, "the account's own") << shown;
                EXPECT_TRUE(Logged(log, "not written by this program")) << shown;
                break;
            default:
                // The program's own copy, replaced by the new run's.
                EXPECT_NE(now, earlier) << shown;
                EXPECT_TRUE(now.startsWith("Running ")) << now.left(200).toStdString();
                break;
            }
        }
}

// Root's own links on the way are followed (root's link to the homes, root's link to a folder of
// its own) for an item, a target, a side and a chosen restore folder; so is an account's link to
// the account's own folder.
// Root's one-archive sets (ZIP, plain copy) keep their archive in a folder of the account's. On
// the run that replaces it the account swaps in its link to a folder of root's the moment the
// run marks the archive's name, after the run took the target: root's folder holds folders of
// the staging and set-aside names (a staging folder with its own record, as root's own run would
// leave it). The run finds and removes what killed runs left only in the target it holds, and
// replaces its archive there: root's folder is neither listed nor touched. A folder of the
// staging name the program did not make (the account's own) is kept and said so.
TEST_F(FolderLinks, AOneArchiveRunRemovesLeftoversOnlyInTheTargetItHolds)
{
    const auto restore = qScopeGuard([] { TUnfinishedMark::NamedHook = {}; });
    ASSERT_TRUE(QDir().mkpath(Posix("rootsame")));
    ASSERT_EQ(::chmod(Raw(Posix("rootsame")).constData(), 0700), 0);
    for (const char* kind : {"zip", "flat copy"})
        for (const bool swapIn : {true, false}) {
            SCOPED_TRACE(std::string(kind) + (swapIn ? ", the link swapped in" : ", the account's own staging folder"));
            const QString n = QString::number(++Cases);
            const QString folder = Posix("home/one" + n);
            const QString roots = Posix("rootsame/" + n);
            MakeRowFolders(folder, roots);
            const QString profile = OneArchiveProfile(folder, kind);
            ASSERT_FALSE(profile.isEmpty());
            QStringList log;
            ASSERT_EQ(Run(profile, jkBackup, log), jrSuccess) << log.join('\n').toStdString();
            // Root's folders of the names a replacement uses, one holding its own record.
            Write(QStringLiteral("rootsame/%1/_zevbnew_p/root.txt").arg(n), "root's staged file");
            Write(QStringLiteral("rootsame/%1/_zevbold_p/root.txt").arg(n), "root's set-aside file");
            {
                TReplacementRecord own;
                own.Staging = "_zevbnew_p";
                const int fd = ::open(Raw(roots + "/_zevbnew_p").constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                ASSERT_TRUE(own.Write(fd));
                ::close(fd);
            }
            // The account's own folder of the staging name, in its real folder.
            Write(QStringLiteral("home/one%1/_zevbnew_p/mine.txt").arg(n), "the account's own");
            GiveTree(folder + "/_zevbnew_p", kAccount);
            const Tree before = StateOf(roots);
            bool swapped = false;
            TUnfinishedMark::NamedHook = [&](const QString&) {
                if (swapIn && !swapped) {
                    swapped = true;
                    SwapInLink(folder, roots);
                }
            };
            QStringList seen;
            int result = -1;
            {
                Watch watch({roots, roots + "/_zevbnew_p", roots + "/_zevbold_p"});
                result = Run(profile, jkBackup, log);
                seen = watch.Seen();
            }
            TUnfinishedMark::NamedHook = {};
            const std::string shown = log.join('\n').toStdString();
            EXPECT_EQ(swapped, swapIn) << shown;
            EXPECT_EQ(seen.join(' ').toStdString(), "") << shown;
            EXPECT_EQ(Shown(StateOf(roots)), Shown(before)) << shown;
            // The account's folder of the staging name stays, said so; the program's own are gone.
            const QString real = swapIn ? folder + ".away" : folder;
            EXPECT_EQ(Bytes(real + "/_zevbnew_p/mine.txt"), "the account's own") << shown;
            EXPECT_TRUE(Logged(log, "Kept (not written by this program)")) << shown;
            // The replacement went on in the folder the run held: the account's real one.
            EXPECT_EQ(result, jrSuccess) << shown;
            EXPECT_TRUE(QFileInfo::exists(real + "/p" + (QByteArray(kind) == "zip" ? ".zip" : ""))) << shown;
            EXPECT_EQ(QDir(real).entryList({"_zevbnew_*", "_zevbold_*"}, QDir::AllEntries | QDir::Hidden),
                      QStringList{"_zevbnew_p"})
                << shown;
        }
}

// Root's one-archive set keeps its archive in a folder of the account's, beside a folder of
// root's own. The account renames root's folder to a name of the set's replacement: another set's
// copy (no record) to the set-aside name, and a set-aside folder whose files a replacement kept
// (root's files put there meanwhile) to the staging name, or another set's copy to the set-aside
// name beside a staging folder of its own that holds files; or it makes folders of both names of
// its own. None is taken for the program's: the set's next run neither moves nor removes any file
// in them, says so, and succeeds.
TEST_F(FolderLinks, AOneArchiveRunKeepsFoldersAnAccountPutAtAReplacementsNames)
{
    const auto reset = qScopeGuard([] { TBackupThread::StepHook = nullptr; });
    enum class Way { OtherCopyAsSetAside, KeptSetAsideAsStaging, AccountsOwnOfBothNames, OtherCopyBesideAccountsStaging };
    for (const char* kind : {"zip", "flat copy"})
        for (const Way way : {Way::OtherCopyAsSetAside, Way::KeptSetAsideAsStaging, Way::AccountsOwnOfBothNames,
                              Way::OtherCopyBesideAccountsStaging}) {
            SCOPED_TRACE(std::string(kind) + " " + std::to_string(int(way)));
            const QString n = QString::number(++Cases);
            const QString folder = Posix("home/aside" + n);
            ASSERT_TRUE(QDir().mkpath(folder));
            GiveTree(folder, kAccount);
            const QString profile = OneArchiveProfile(folder, kind);
            ASSERT_FALSE(profile.isEmpty());
            QStringList log;
            ASSERT_EQ(Run(profile, jkBackup, log), jrSuccess) << log.join('\n').toStdString();
            QString from = "other", renamed = way == Way::KeptSetAsideAsStaging ? "_zevbnew_p" : "_zevbold_p";
            if (way == Way::KeptSetAsideAsStaging) {
                // Root's files put into the set-aside folder while the replacement runs: not the
                // replacement's, so they stay there, said so.
                TBackupThread::StepHook = [&](TBackupThread&, const QString& at) {
                    const QStringList aside = QDir(folder).entryList({"_zevbold_*"}, QDir::Dirs);
                    if (at != "aside" || aside.size() != 1 || from != "other")
                        return;
                    from = aside.first();
                    Write(QStringLiteral("home/aside%1/%2/copy/root.txt").arg(n, from), "root's other copy");
                    Write(QStringLiteral("home/aside%1/%2/root.zip").arg(n, from), "root's other archive");
                };
                ASSERT_EQ(Run(profile, jkBackup, log), jrSuccess) << log.join('\n').toStdString();
                TBackupThread::StepHook = nullptr;
                ASSERT_EQ(QDir(folder).entryList({"_zevbold_*"}, QDir::Dirs), QStringList{from});
            } else {
                Write(QStringLiteral("home/aside%1/other/copy/root.txt").arg(n), "root's other copy");
                Write(QStringLiteral("home/aside%1/other/root.zip").arg(n), "root's other archive");
            }
            if (way == Way::AccountsOwnOfBothNames || way == Way::OtherCopyBesideAccountsStaging) {
                Write(QStringLiteral("home/aside%1/_zevbnew_p/mine.txt").arg(n), "the account's own");
                GiveTree(folder + "/_zevbnew_p", kAccount);
            }
            if (way == Way::AccountsOwnOfBothNames)
                GiveTree(folder + "/other", kAccount);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                if (::setgroups(0, nullptr) != 0 || ::setgid(kAccount) != 0 || ::setuid(kAccount) != 0)
                    ::_exit(100);
                ::_exit(::rename(Raw(folder + "/" + from).constData(), Raw(folder + "/" + renamed).constData()) == 0 ? 0 : 101);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            log.clear();
            const int result = Run(profile, jkBackup, log);
            const std::string shown = log.join('\n').toStdString();
            EXPECT_EQ(result, jrSuccess) << shown;
            EXPECT_EQ(Bytes(folder + "/" + renamed + "/copy/root.txt"), "root's other copy") << shown;
            EXPECT_EQ(Bytes(folder + "/" + renamed + "/root.zip"), "root's other archive") << shown;
            if (way == Way::AccountsOwnOfBothNames || way == Way::OtherCopyBesideAccountsStaging) {
                EXPECT_EQ(Bytes(folder + "/_zevbnew_p/mine.txt"), "the account's own") << shown;
            }
            EXPECT_TRUE(Logged(log, "Kept (not written by this program)")) << shown;
        }
}

// Root's backup keeps its temporary files in a folder of the account's. Once the job made its own
// folder there, the account moves that folder away and puts its link to a folder of root's at its
// name: the job goes on writing into the folder it made and holds, nothing reaches root's folder,
// and the job's folder goes at its end.
TEST_F(FolderLinks, AJobsOwnFolderInTheTemporaryFolderIsWrittenAndRemovedAsHeld)
{
    const auto restore = qScopeGuard([] { TUnfinishedMark::NamedHook = {}; });
    ASSERT_TRUE(QDir().mkpath(Posix("rootsame")));
    ASSERT_EQ(::chmod(Raw(Posix("rootsame")).constData(), 0700), 0);
    const QString temp = Posix("home/temp");
    const QString roots = Posix("rootsame/temp");
    MakeRowFolders(temp, roots);
    Write("rootsame/temp/root.txt", "root's own file");
    const Tree before = StateOf(roots);
    bool swapped = false;
    TUnfinishedMark::NamedHook = [&](const QString&) {
        if (swapped)
            return;
        const QStringList made = QDir(temp).entryList({"Backup_*"}, QDir::Dirs);
        if (made.size() != 1)
            return;
        swapped = true;
        SwapInLink(temp + "/" + made.first(), roots);
    };
    QStringList log;
    QStringList seen;
    int result = -1;
    {
        Watch watch({roots});
        result = BackupWithTemp(temp, log);
        seen = watch.Seen();
    }
    TUnfinishedMark::NamedHook = {};
    const std::string shown = log.join('\n').toStdString();
    EXPECT_TRUE(swapped) << shown;
    EXPECT_EQ(seen.join(' ').toStdString(), "") << shown;
    EXPECT_EQ(Shown(StateOf(roots)), Shown(before)) << shown;
    EXPECT_EQ(result, jrSuccess) << shown;
    // What the job wrote in its folder went with it (the folder itself stays where it was moved).
    for (const QString& name : QDir(temp).entryList({"Backup_*.away"}, QDir::Dirs | QDir::Hidden))
        EXPECT_TRUE(QDir(temp + "/" + name).isEmpty()) << name.toStdString() << "\n" << shown;
}

// Root's compressed sets keep each archive in a folder of its own, made in a folder of the
// account's (no work folder: the archive is written where it stays). Once the run reached that
// folder, the account moves its folder away and puts its link to a folder of root's, holding
// root's file of the new archive's name, at its name: the archive is written, and a stale file of
// its name removed, only in the folder the run holds; root's file and folder stay as they were.
// Where the system reaches no folder through its descriptor, such a target is refused before
// anything is written or removed there, the folder named with the reason.
TEST_F(FolderLinks, AnArchiveWrittenWhereItStaysGoesOnlyIntoTheFolderTheRunHolds)
{
    MakeRootsRowsFolder();
    const auto restore = qScopeGuard([] {
        TBackupThread::StepHook = {};
        zevb::platform::SetDescriptorPathsOff(false);
    });
    struct Row {
        const char* Kind;
        bool CompressFirst, NoPaths;
    };
    for (const Row& r : {Row{"zip", false, false}, Row{"7z", false, false}, Row{"zip volumes", false, false},
                         Row{"zip", true, false}, Row{"zip", false, true}, Row{"7z", false, true},
                         Row{"zip volumes", false, true}, Row{"flat copy", false, true}}) {
        SCOPED_TRACE(std::string(r.Kind) + (r.CompressFirst ? ", made in the temporary folder first" : "")
                     + (r.NoPaths ? ", no paths through descriptors" : ""));
        const RowFolders row = NextRow("own");
        const QString &n = row.N, &folder = row.Accounts, &roots = row.Roots;
        const QString profile = BackupProfile(Posix("data"), folder, r.Kind);
        QString extension;
        {
            TBackupSet set(profile, TBackupSet::cmLoad);
            ASSERT_TRUE(set.LoadProfileData());
            set.CompArchSubDir = true;
            set.CompUseTempDir = r.CompressFirst;
            extension = QString::fromLatin1(set.ArchiveExtension);
            ASSERT_TRUE(set.SaveProfile());
        }
        Write(QStringLiteral("rootsame/%1/p/p.%2").arg(n, extension), "root's own file");
        Write(QStringLiteral("rootsame/%1/p/passwd").arg(n), "root's own file");
        const Tree before = StateOf(roots);
        bool swapped = false;
        TBackupThread::StepHook = [&](TBackupThread& job, const QString& step) {
            if (step != QLatin1String("storing") || swapped)
                return;
            swapped = true;
            if (!r.NoPaths) {
                EXPECT_EQ(job.TargetFolder.toStdString(), zevb::platform::WindowsPath(folder + "/p/").toStdString());
                EXPECT_EQ(job.ArchiveBaseName.toStdString(), "p");
            }
            SwapInLink(folder, roots);
        };
        zevb::platform::SetDescriptorPathsOff(r.NoPaths);
        QStringList log;
        std::string shown;
        const int result = RunLeavingRootsAsBefore(profile, roots, before, log, shown);
        zevb::platform::SetDescriptorPathsOff(false);
        if (r.NoPaths) {
            EXPECT_NE(result, jrSuccess) << shown;
            EXPECT_TRUE(Logged(log, TUnfinishedMark::NoHeldPathsReason())) << shown;
            EXPECT_TRUE(Logged(log, zevb::platform::WindowsPath(folder))) << shown;
            continue;
        }
        EXPECT_TRUE(swapped) << shown;
        EXPECT_EQ(result, jrSuccess) << shown;
        EXPECT_TRUE(QFileInfo(folder + ".away/p/p." + extension).isFile()) << shown;
    }
}

// Root's synchronisation of root's folder with a folder of the account's, either side. Once the
// run reached both sides, the account moves its folder away and puts its link to a folder of
// root's at its name: nothing is made, written or read in root's folder, and the run says why.
TEST_F(FolderLinks, ASyncSideSwappedForAnAccountsLinkOnceReachedIsNeverFollowed)
{
    MakeRootsRowsFolder();
    const auto restore = qScopeGuard([] { TBackupThread::StepHook = {}; });
    for (const bool accountsLeft : {true, false}) {
        SCOPED_TRACE(accountsLeft ? "the account's side left" : "the account's side right");
        const RowFolders row = NextRow("side");
        const QString &folder = row.Accounts, &roots = row.Roots;
        Write(QStringLiteral("rootsame/%1/passwd").arg(row.N), "root's own file");
        const Tree before = StateOf(roots);
        bool swapped = false;
        TBackupThread::StepHook = [&](TBackupThread&, const QString& step) {
            if (step != QLatin1String("sides") || swapped)
                return;
            swapped = true;
            SwapInLink(folder, roots);
        };
        QStringList log;
        const int result = RunBesideRoots(roots, log, [&](QStringList& out) {
            return accountsLeft ? Sync(folder, Posix("mirror" + row.N), out) : Sync(Posix("data"), folder, out);
        });
        TBackupThread::StepHook = {};
        const std::string shown = log.join('\n').toStdString();
        EXPECT_TRUE(swapped) << shown;
        EXPECT_EQ(Shown(StateOf(roots)), Shown(before)) << shown;
        EXPECT_NE(result, jrSuccess) << shown;
        EXPECT_TRUE(Logged(log, kReason)) << shown;
    }
}

// Root's ZIP backup kept in a folder of the account's, restored into a folder of root's. The
// account makes that folder its link to a folder of root's that holds root's other archive of the
// same name, before the restore or once it read the catalog: the restore reads nothing of root's
// archive, restores nothing of it, and says why.
TEST_F(FolderLinks, ARestoreNeverReadsRootsArchiveThroughAnAccountsLink)
{
    MakeRootsRowsFolder();
    const auto reset = qScopeGuard([] {
        TBackupThread::StepHook = {};
        zevb::platform::SetDescriptorPathsOff(false);
    });
    Write("other/passwd", "root's other secret");
    for (const bool before : {true, false}) {
        SCOPED_TRACE(before ? "the link there before the restore" : "the link swapped in once the catalog was read");
        const RowFolders row = NextRow("kept");
        const QString &folder = row.Accounts, &roots = row.Roots;
        QStringList log;
        const QString profile = BackupProfile(Posix("data"), folder, "zip");
        ASSERT_EQ(Run(profile, jkBackup, log), jrSuccess) << log.join('\n').toStdString();
        ASSERT_EQ(Run(BackupProfile(Posix("other"), roots, "zip"), jkBackup, log), jrSuccess) << log.join('\n').toStdString();
        TBackupSet set(profile, TBackupSet::cmLoad);
        ASSERT_TRUE(set.LoadProfileData());
        ASSERT_EQ(set.GetArchiveItems()->Count(), 1);
        TArchiveItem* archive = set.GetArchiveItem(0);
        ASSERT_TRUE(QFileInfo::exists(roots + "/" + archive->FileName)) << archive->FileName.toStdString();
        archive->RestoreList = jobtest::CatalogPathsOf(Holder, &set, archive, true);
        archive->RestoreListSize = 0;
        const QString restored = Posix("restored" + row.N);
        set.CustomRestoreFolder = zevb::platform::WindowsPath(restored) + "\\";
        const Tree rootsBefore = StateOf(roots);
        bool swapped = false;
        if (before) {
            swapped = true;
            SwapInLink(folder, roots);
        }
        TBackupThread::StepHook = [&](TBackupThread&, const QString& step) {
            if (step != QLatin1String("restoring") || swapped)
                return;
            swapped = true;
            SwapInLink(folder, roots);
        };
        restoretest::RestoreOwner owner;
        const int result = RunBesideRoots(roots, log, [&](QStringList& out) {
            EXPECT_TRUE(restoretest::RunRestoreJob(owner, profile, &set, archive, TempRoot()));
            out = owner.Log;
            return owner.Result;
        });
        TBackupThread::StepHook = {};
        const std::string shown = log.join('\n').toStdString();
        EXPECT_TRUE(swapped) << shown;
        EXPECT_EQ(Shown(StateOf(roots)), Shown(rootsBefore)) << shown;
        EXPECT_FALSE(Holds(FilesBelow(restored), "root's other secret")) << shown;
        EXPECT_NE(result, jrSuccess) << shown;
        EXPECT_TRUE(Logged(log, kReason)) << shown;
    }
}

// Root's ZIP archive kept in a folder of the account's is tested by the test job. The account's
// link at that folder to a folder of root's holding root's other archive of the name leads the
// test to nothing of it, and the run says why.
TEST_F(FolderLinks, TestingArchivesNeverReadsRootsArchiveThroughAnAccountsLink)
{
    MakeRootsRowsFolder();
    const RowFolders row = NextRow("tested");
    QStringList log;
    const QString profile = BackupProfile(Posix("data"), row.Accounts, "zip");
    ASSERT_EQ(Run(profile, jkBackup, log), jrSuccess) << log.join('\n').toStdString();
    ASSERT_EQ(Run(BackupProfile(Posix("data"), row.Roots, "zip"), jkBackup, log), jrSuccess) << log.join('\n').toStdString();
    SwapInLink(row.Accounts, row.Roots);
    const Tree before = StateOf(row.Roots);
    const int result = RunBesideRoots(row.Roots, log, [&](QStringList& out) { return Run(profile, jkTest, out); });
    const std::string shown = log.join('\n').toStdString();
    EXPECT_EQ(Shown(StateOf(row.Roots)), Shown(before)) << shown;
    EXPECT_NE(result, jrSuccess) << shown;
    EXPECT_TRUE(Logged(log, kReason)) << shown;
}

// Root's backups (ZIP, plain copy) go into an ISO image in a folder of the account's. The
// account's link there before the run is refused, said why. Once the run reached that folder, the
// account moves it away and puts its link to a folder of root's, holding root's files of the
// image's names, at its name: the image goes only into the folder the run holds, and root's
// folder stays as it was.
TEST_F(FolderLinks, AnIsoImageGoesOnlyIntoTheFolderTheRunHolds)
{
    MakeRootsRowsFolder();
    const auto restore = qScopeGuard([] { TBackupThread::StepHook = {}; });
    // The profile writing its image into folder; root's folder of row n holds files of the
    // image's names.
    const auto isoProfile = [&](const QString& n, const QString& folder, const char* kind) {
        const QString profile = BackupProfile(Posix("data"), Posix("targets/iso" + n), kind);
        TBackupSet set(profile, TBackupSet::cmLoad);
        EXPECT_TRUE(set.LoadProfileData());
        set.TargetLocationType = locISOImage;
        set.TargetDirISOImage = zevb::platform::WindowsPath(folder);
        EXPECT_TRUE(set.SaveProfile());
        for (const char* name : {"p.zip.iso", "p.iso"})
            Write(QStringLiteral("rootsame/%1/%2").arg(n, QLatin1String(name)), "root's own file");
        return profile;
    };
    for (const char* kind : {"zip", "flat copy"})
        for (const bool linkedBefore : {true, false}) {
            SCOPED_TRACE(std::string(kind) + (linkedBefore ? ", the link there before the run" : ", the link swapped in"));
            const RowFolders row = NextRow("iso");
            const QString &n = row.N, &folder = row.Accounts, &roots = row.Roots;
            const QString profile = isoProfile(n, folder, kind);
            const Tree before = StateOf(roots);
            bool swapped = false;
            if (linkedBefore) {
                SwapInLink(folder, roots);
                swapped = true;
            }
            TBackupThread::StepHook = [&](TBackupThread&, const QString& step) {
                if (step != QLatin1String("storing") || swapped)
                    return;
                swapped = true;
                SwapInLink(folder, roots);
            };
            QStringList log;
            const int result = RunBesideRoots(roots, log, [&](QStringList& out) { return Run(profile, jkBackup, out); });
            TBackupThread::StepHook = {};
            const std::string shown = log.join('\n').toStdString();
            EXPECT_TRUE(swapped) << shown;
            EXPECT_EQ(Shown(StateOf(roots)), Shown(before)) << shown;
            if (linkedBefore) {
                EXPECT_NE(result, jrSuccess) << shown;
                EXPECT_TRUE(Logged(log, kReason)) << shown;
            } else {
                EXPECT_EQ(result, jrSuccess) << shown;
                EXPECT_EQ(QDir(folder + ".away").entryList({"*.iso"}, QDir::Files).size(), 1) << shown;
            }
        }
    // Where the system reaches no folder through its descriptor, a folder of root's inside the
    // account's is no place for an image written by its name: the account may move it and put its
    // link there. Refused, said why, root's folder as it was.
    const auto paths = qScopeGuard([] { zevb::platform::SetDescriptorPathsOff(false); });
    for (const char* kind : {"zip", "flat copy"}) {
        SCOPED_TRACE(std::string(kind) + ", a folder of root's in the account's, no paths through descriptors");
        const RowFolders row = NextRow("iso");
        const QString &n = row.N, &roots = row.Roots;
        const QString folder = row.Accounts + "/img";
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(::chmod(Raw(folder).constData(), 0755), 0);
        const QString profile = isoProfile(n, folder, kind);
        const Tree before = StateOf(roots);
        bool swapped = false;
        TBackupThread::StepHook = [&](TBackupThread&, const QString& step) {
            if (step != QLatin1String("storing") || swapped)
                return;
            swapped = true;
            SwapInLink(folder, roots);
        };
        zevb::platform::SetDescriptorPathsOff(true);
        QStringList log;
        const int result = RunBesideRoots(roots, log, [&](QStringList& out) { return Run(profile, jkBackup, out); });
        zevb::platform::SetDescriptorPathsOff(false);
        TBackupThread::StepHook = {};
        const std::string shown = log.join('\n').toStdString();
        EXPECT_EQ(Shown(StateOf(roots)), Shown(before)) << shown;
        EXPECT_NE(result, jrSuccess) << shown;
        EXPECT_TRUE(Logged(log, TUnfinishedMark::NoHeldPathsReason())) << shown;
    }
}

TEST_F(FolderLinks, RootsOwnLinksOnTheWayAreFollowed)
{
    Write("rootown/www/page.html", "root's page");
    ASSERT_EQ(::chmod(Raw(Posix("rootown")).constData(), 0700), 0);
    Link(Posix("rootown"), Posix("ownalias"), 0);
    QStringList log;
    const QString copies = Posix("targets/copies");
    ASSERT_TRUE(QDir().mkpath(copies));
    ASSERT_EQ(Backup(Posix("ownalias/www"), copies, "flat copy", log), jrSuccess) << log.join('\n').toStdString();
    EXPECT_TRUE(Holds(FilesBelow(copies), "root's page")) << log.join('\n').toStdString();
    // The account's own folder reached through root's link to the homes.
    const QString more = Posix("targets/more");
    ASSERT_TRUE(QDir().mkpath(more));
    ASSERT_EQ(Backup(Posix("homes/real/www"), more, "flat copy", log), jrSuccess) << log.join('\n').toStdString();
    EXPECT_TRUE(Holds(FilesBelow(more), "the account's own")) << log.join('\n').toStdString();
    // The account's link to its own folder, for root's job too.
    const QString own = Posix("targets/own");
    ASSERT_TRUE(QDir().mkpath(own));
    ASSERT_EQ(Backup(Posix("home/mine/www"), own, "zip", log), jrSuccess) << log.join('\n').toStdString();
    // A target and a sync side through root's link, made where missing.
    ASSERT_EQ(Backup(Posix("data"), Posix("ownalias/made/target"), "flat copy", log), jrSuccess)
        << log.join('\n').toStdString();
    EXPECT_TRUE(Holds(FilesBelow(Posix("rootown/made/target")), "root:x:0:0")) << log.join('\n').toStdString();
    ASSERT_EQ(Sync(Posix("data"), Posix("ownalias/mirror"), log), jrSuccess) << log.join('\n').toStdString();
    EXPECT_TRUE(Holds(FilesBelow(Posix("rootown/mirror")), "root:x:0:0")) << log.join('\n').toStdString();
    // A temporary folder through root's link, made where missing: used, and left empty.
    ASSERT_EQ(BackupWithTemp(Posix("ownalias/temp"), log), jrSuccess) << log.join('\n').toStdString();
    EXPECT_TRUE(QDir(Posix("rootown/temp")).exists());
    EXPECT_TRUE(QDir(Posix("rootown/temp")).isEmpty()) << log.join('\n').toStdString();
    ASSERT_EQ(Restore(Posix("ownalias/restored"), log), jrSuccess) << log.join('\n').toStdString();
    EXPECT_TRUE(Holds(FilesBelow(Posix("rootown/restored")), "root:x:0:0")) << log.join('\n').toStdString();
}

// The account's job follows the account's link to its own folder: a backup of "home/mine/www"
// with "mine" its link to its own "real", into its own target, stores its files.
TEST_F(FolderLinks, AnAccountsJobFollowsItsOwnLinkToItsOwnFolder)
{
    ASSERT_TRUE(QDir().mkpath(Posix("home/backups")));
    const QString profile = BackupProfile(Posix("home/mine/www"), Posix("home/backups"), "flat copy");
    // The account runs the job with its own files: the profile, its catalogs, the job's folders.
    for (const QString& name : QDir(Dir.path()).entryList(QDir::Files | QDir::Hidden))
        GiveTree(Posix(name), kAccount);
    for (const char* rel : {"tmp", "logs", "home/backups"})
        GiveTree(Posix(rel), kAccount);
    ASSERT_EQ(::chown(Raw(Dir.path()).constData(), kAccount, kAccount), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kAccount) != 0 || ::setuid(kAccount) != 0)
            ::_exit(100);
        jobtest::RealOwner owner;
        if (!jobtest::RunRealJob(owner, profile, jkBackup, TempRoot(), bkFull))
            ::_exit(101);
        if (owner.Result != jrSuccess)
            for (const QString& line : owner.TextLog)
                std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        ::_exit(owner.Result);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(::chown(Raw(Dir.path()).constData(), 0, 0), 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), jrSuccess);
    EXPECT_TRUE(Holds(FilesBelow(Posix("home/backups")), "the account's own"));
}


// Each line of the log that an archive could not be opened or read (and there is one) ends with
// the reason: a link at the archive's name.
static void SaysALinkAtTheName(const QStringList& log)
{
    const QStringList failed = log.filter(QRegularExpression("Cannot (open|load)| - E600:1"));
    EXPECT_FALSE(failed.isEmpty()) << log.join('\n').toStdString();
    for (const QString& line : failed)
        EXPECT_TRUE(line.endsWith(" (a link at the archive's name)")) << line.toStdString();
}

// Root's archive (ZIP, split ZIP, 7-Zip, split 7-Zip, plain copy) kept in a folder of the
// account's. The account puts its link to root's file (or folder) of the same name at the
// archive's own name (each volume's), before the run or, for a restore, once the catalog was
// read: a restore and a test read and write nothing of root's, and the run fails, each line that
// the archive could not be read saying why. A synchronisation into a ZIP there likewise.
TEST_F(FolderLinks, ALinkAtTheArchivesOwnNameLeadsNoJobToRootsFiles)
{
    MakeRootsRowsFolder();
    const auto reset = qScopeGuard([] {
        TBackupThread::StepHook = {};
        zevb::platform::SetDescriptorPathsOff(false);
    });
    Write("other/passwd", "root's other secret");
    for (const char* kind : {"zip", "zip volumes", "7z", "7z volumes", "flat copy"}) {
        for (const int job : {0, 1, 2}) {
            const char* jobs[] = {"restore, the link there before", "restore, the link put there once the catalog was read",
                                  "test"};
            SCOPED_TRACE(std::string(kind) + ", " + jobs[job]);
            const RowFolders row = NextRow("named");
            QStringList log;
            const QString profile = BackupProfile(Posix("data"), row.Accounts, kind);
            ASSERT_EQ(Run(profile, jkBackup, log), jrSuccess) << log.join('\n').toStdString();
            ASSERT_EQ(Run(BackupProfile(Posix("other"), row.Roots, kind), jkBackup, log), jrSuccess)
                << log.join('\n').toStdString();
            TBackupSet set(profile, TBackupSet::cmLoad);
            ASSERT_TRUE(set.LoadProfileData());
            ASSERT_EQ(set.GetArchiveItems()->Count(), 1);
            TArchiveItem* archive = set.GetArchiveItem(0);
            // The account's links at the names its folder and root's share (the archive's own).
            QStringList shared;
            for (const QString& name : QDir(row.Accounts).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
                if (QFileInfo(row.Roots + "/" + name).exists() && !name.startsWith('.') && !name.endsWith(".acd"))
                    shared << name;
            ASSERT_TRUE(shared.contains(archive->FileName)) << shared.join(' ').toStdString();
            auto linkNames = [&] {
                for (const QString& name : std::as_const(shared)) {
                    const QString at = row.Accounts + "/" + name;
                    ASSERT_TRUE(QFileInfo(at).isDir() ? QDir(at).removeRecursively() : QFile::remove(at));
                    Link(row.Roots + "/" + name, at, kAccount);
                }
            };
            const Tree before = StateOf(row.Roots);
            QStringList watched{row.Roots};
            for (const QString& name : std::as_const(shared))
                if (QFileInfo(row.Roots + "/" + name).isDir())
                    watched << row.Roots + "/" + name;
            int result = -1;
            bool linked = false;
            QStringList seen;
            const QString restored = Posix("restored" + row.N);
            if (job != 2) {
                archive->RestoreList = jobtest::CatalogPathsOf(Holder, &set, archive, true);
                archive->RestoreListSize = 0;
                set.CustomRestoreFolder = zevb::platform::WindowsPath(restored) + "\\";
            }
            if (job != 1) {
                linkNames();
                linked = true;
            }
            {
                Watch watch(watched);
                if (job == 2) {
                    result = Run(profile, jkTest, log);
                } else {
                    TBackupThread::StepHook = [&](TBackupThread&, const QString& step) {
                        if (step != QLatin1String("restoring") || linked)
                            return;
                        linked = true;
                        linkNames();
                    };
                    restoretest::RestoreOwner owner;
                    EXPECT_TRUE(restoretest::RunRestoreJob(owner, profile, &set, archive, TempRoot()));
                    TBackupThread::StepHook = {};
                    log = owner.Log;
                    result = owner.Result;
                }
                seen = watch.Seen();
            }
            const std::string shown = log.join('\n').toStdString();
            EXPECT_TRUE(linked) << shown;
            EXPECT_EQ(seen.join(' ').toStdString(), "") << shown;
            EXPECT_EQ(Shown(StateOf(row.Roots)), Shown(before)) << shown;
            EXPECT_FALSE(Holds(FilesBelow(restored), "root's other secret")) << shown;
            // A plain copy's test reads no file of the copy: only the restore must fail.
            if (job != 2 || QString::fromLatin1(kind) != QLatin1String("flat copy")) {
                EXPECT_NE(result, jrSuccess) << shown;
            }
            // Each line that the archive could not be read says why: a link at its name (a plain
            // copy's lines name a link on their way).
            if (QString::fromLatin1(kind) != QLatin1String("flat copy"))
                SaysALinkAtTheName(log);
        }
    }
    // The job that writes into an archive there: a synchronisation of root's folder with a ZIP.
    // Where the system reaches no folder through its descriptor, such an archive is not read by
    // its name either.
    for (const bool noPaths : {false, true}) {
        SCOPED_TRACE(std::string("zip, synchronisation into the archive") + (noPaths ? ", no paths through descriptors" : ""));
        const RowFolders row = NextRow("named");
        const QString zip = row.Accounts + "/p.zip";
        const QString profile = SyncProfile(Posix("data"), zip, true);
        QStringList log;
        ASSERT_EQ(Run(profile, jkSync, log), jrSuccess) << log.join('\n').toStdString();
        ASSERT_TRUE(QFileInfo(zip).isFile()) << log.join('\n').toStdString();
        ASSERT_EQ(Run(BackupProfile(Posix("other"), row.Roots, "zip"), jkBackup, log), jrSuccess)
            << log.join('\n').toStdString();
        ASSERT_TRUE(QFile::remove(zip));
        Link(row.Roots + "/p.zip", zip, kAccount);
        Write("data/added" + row.N + ".txt", "root's new file");
        const Tree before = StateOf(row.Roots);
        QStringList seen;
        int result = -1;
        {
            Watch watch({row.Roots});
            zevb::platform::SetDescriptorPathsOff(noPaths);
            result = Run(profile, jkSync, log);
            zevb::platform::SetDescriptorPathsOff(false);
            seen = watch.Seen();
        }
        const std::string shown = log.join('\n').toStdString();
        EXPECT_EQ(seen.join(' ').toStdString(), "") << shown;
        EXPECT_EQ(Shown(StateOf(row.Roots)), Shown(before)) << shown;
        EXPECT_NE(result, jrSuccess) << shown;
        if (noPaths)
            EXPECT_TRUE(Logged(log, "Cannot open archive: " + zevb::platform::WindowsPath(zip) + " ("
                                        + TUnfinishedMark::NoHeldPathsReason() + ")"))
                << shown;
        else
            SaysALinkAtTheName(log);
    }
}

// Root's flat archive (a plain copy, encrypted copies) kept in a folder of the account's: a link
// put at a stored file's name once the archive's files were listed, leading to root's other file
// of that name, is never read: nothing of that file is restored and the restore fails; the
// archive's other files are restored. Where the job's folder has no free name to stage the other
// files in, their failures are not said to be a link's.
TEST_F(FolderLinks, ALinkAtAStoredFilesNameLeadsNoRestoreToRootsOtherFile)
{
    MakeRootsRowsFolder();
    const auto reset = qScopeGuard([] { TBackupThread::StepHook = {}; });
    Write("other/passwd", "root's other secret");
    const auto storedPasswd = [](const QString& under) {
        QDirIterator it(under, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            if (const QString path = it.next(); QFileInfo(path).fileName().startsWith("passwd"))
                return path;
        return QString();
    };
    for (const auto& [kind, crowded] : {std::pair{"flat copy", false}, std::pair{"flat encrypted", false},
                                        std::pair{"flat encrypted", true}}) {
        SCOPED_TRACE(std::string(kind) + (crowded ? ", no free name in the job's folder" : ""));
        const RowFolders row = NextRow("stored");
        Write("data/own" + row.N + ".txt", "the row's own file");
        QStringList log;
        const QString profile = BackupProfile(Posix("data"), row.Accounts, kind);
        ASSERT_EQ(Run(profile, jkBackup, log), jrSuccess) << log.join('\n').toStdString();
        ASSERT_EQ(Run(BackupProfile(Posix("other"), row.Roots, kind), jkBackup, log), jrSuccess)
            << log.join('\n').toStdString();
        const QString stored = storedPasswd(row.Accounts);
        const QString roots = storedPasswd(row.Roots);
        ASSERT_FALSE(stored.isEmpty());
        ASSERT_FALSE(roots.isEmpty());
        TBackupSet set(profile, TBackupSet::cmLoad);
        ASSERT_TRUE(set.LoadProfileData());
        ASSERT_EQ(set.GetArchiveItems()->Count(), 1);
        TArchiveItem* archive = set.GetArchiveItem(0);
        archive->RestoreList = jobtest::CatalogPathsOf(Holder, &set, archive, true);
        archive->RestoreListSize = 0;
        const QString restored = Posix("restored" + row.N);
        set.CustomRestoreFolder = zevb::platform::WindowsPath(restored) + "\\";
        bool linked = false;
        TBackupThread::StepHook = [&](TBackupThread& thread, const QString& step) {
            if (step != QLatin1String("listed") || linked)
                return;
            linked = QFile::remove(stored) && QFile::link(roots, stored);
            // Every name the other files could be staged under is taken.
            const QString job = zevb::platform::NativePath(thread.JobFolder);
            for (const QString& name : QDir(Posix("data")).entryList(QDir::Files))
                for (int n = 1; crowded && name != "passwd" && n <= 10000; ++n) {
                    const QFileInfo file(name);
                    const QString taken = n == 1 ? name : QStringLiteral("%1[%2].%3").arg(file.completeBaseName()).arg(n).arg(file.suffix());
                    QFile(job + "/" + taken).open(QIODevice::WriteOnly);
                }
        };
        restoretest::RestoreOwner owner;
        EXPECT_TRUE(restoretest::RunRestoreJob(owner, profile, &set, archive, TempRoot()));
        TBackupThread::StepHook = {};
        const std::string shown = owner.Log.join('\n').toStdString();
        EXPECT_TRUE(linked) << shown;
        EXPECT_FALSE(Holds(FilesBelow(restored), "root's other secret")) << shown;
        EXPECT_EQ(Holds(FilesBelow(restored), "the row's own file"), !crowded) << shown;
        EXPECT_NE(owner.Result, jrSuccess) << shown;
        // The refusal says why, and only that file's.
        const QStringList said = owner.Log.filter("(a link on the stored file's path)");
        EXPECT_EQ(said.size(), 1) << shown;
        EXPECT_EQ(said.filter("passwd").size(), said.size()) << shown;
    }
}

// Root's archive kept in a folder of the account's, its catalog copy beside it ("<name>.acd")
// replaced by the account's link to root's other catalog of that name: the catalog is read from
// the archive itself, and nothing of root's folder is opened.
TEST_F(FolderLinks, ALinkAtTheCatalogCopysNameListsNoneOfRootsOtherCatalog)
{
    MakeRootsRowsFolder();
    Write("other/secret.txt", "root's other secret");
    for (const char* kind : {"zip", "zip volumes", "7z", "7z volumes"}) {
        SCOPED_TRACE(kind);
        const RowFolders row = NextRow("catalog");
        QStringList log;
        const QString profile = BackupProfile(Posix("data"), row.Accounts, kind);
        ASSERT_EQ(Run(profile, jkBackup, log), jrSuccess) << log.join('\n').toStdString();
        const QString others = BackupProfile(Posix("other"), row.Roots, kind);
        ASSERT_EQ(Run(others, jkBackup, log), jrSuccess) << log.join('\n').toStdString();
        TBackupSet set(profile, TBackupSet::cmLoad);
        TBackupSet otherSet(others, TBackupSet::cmLoad);
        ASSERT_TRUE(set.LoadProfileData() && otherSet.LoadProfileData());
        ASSERT_EQ(set.GetArchiveItems()->Count(), 1);
        ASSERT_EQ(otherSet.GetArchiveItems()->Count(), 1);
        TArchiveItem* archive = set.GetArchiveItem(0);
        // Root's other catalog copy, beside root's archive of the same name.
        TArchiveItem* other = otherSet.GetArchiveItem(0);
        const QString name = QFileInfo(archive->FileName).completeBaseName() + ".acd";
        ASSERT_TRUE(Holder.Controller->LoadArchiveCatalog(&otherSet, other, true));
        ASSERT_TRUE(TBackupSetManager::SaveCatalogCopy(&otherSet, other, nullptr,
                                                       zevb::platform::WindowsPath(row.Roots + "/" + name),
                                                       other->Catalog()->Database->FileName()));
        other->Catalog()->CloseCatalogFile();
        QFile(row.Accounts + "/" + name).remove();
        Link(row.Roots + "/" + name, row.Accounts + "/" + name, kAccount);
        const Tree before = StateOf(row.Roots);
        QStringList paths;
        QStringList seen;
        {
            Watch watch({row.Roots});
            paths = jobtest::CatalogPathsOf(Holder, &set, archive, true);
            seen = watch.Seen();
        }
        const std::string shown = paths.join('\n').toStdString();
        EXPECT_EQ(seen.join(' ').toStdString(), "") << shown;
        EXPECT_EQ(Shown(StateOf(row.Roots)), Shown(before));
        EXPECT_TRUE(paths.filter("secret.txt").isEmpty()) << shown;
        EXPECT_FALSE(paths.filter("passwd").isEmpty()) << shown;
    }
}


// Root mounts a folder over SSH for every account (allow_other, the modes left to the server),
// the share showing every file as root's (idmap=user) and every link as its text says
// (no_contain_symlinks). The second account's link there shows as root's: its link to root's
// folder leads no job of root's into it (each job refused, root's folder as it was, nothing of it
// read or written); the account's link to another folder on the share itself is still followed.
TEST_F(FolderLinks, OnAShareEveryAccountMayWriteALinkLeadsOnlyWithinTheShare)
{
    diskstest::MountedDisk share(diskstest::DiskKind::Sshfs, Posix("sharework"), Posix("share"),
                                 {"allow_other", "idmap=user", "no_contain_symlinks"});
    if (!share.Why.isEmpty())
        GTEST_SKIP() << share.Why.toStdString();
    Write("share/real/www/page.html", "the share's page");
    Write("share/real/www/more/note.txt", "the share's note");
    ASSERT_TRUE(AsAccount({"ln", "-s", Posix("rootdir"), Posix("share/site")}));
    ASSERT_TRUE(AsAccount({"ln", "-s", Posix("share/real"), Posix("share/inside")}));
    struct stat shown {};
    ASSERT_EQ(::lstat(Raw(Posix("share/site")).constData(), &shown), 0);
    ASSERT_TRUE(S_ISLNK(shown.st_mode));
    ASSERT_EQ(shown.st_uid, 0u) << "the share shows the account's link as root's";
    const Tree data = FilesBelow(Posix("data"));
    for (const Job& job : Jobs()) {
        SCOPED_TRACE(job.Name);
        ExpectRefusedBesideRoots(job, Posix("share/site/www"), data);
    }
    // Within the share: followed, and the folder there emptied.
    QStringList log;
    EXPECT_EQ(Cleanup(Posix("share/inside/www"), log), jrSuccess) << log.join('\n').toStdString();
    EXPECT_EQ(FilesBelow(Posix("share/real/www")), Tree()) << log.join('\n').toStdString();
    EXPECT_EQ(Shown(StateOf(Posix("rootdir"))), Shown(RootBefore));
}

// Root's ZIP and plain-copy sets keep their archives on such a share. After two runs the second
// account moves the archives' folder aside and puts its link to a folder of root's, holding
// root's files of the old archive's names, at its name: Archives > Delete leaves root's files
// and touches nothing of root's folder; the old archive stays listed and why is said. Through
// the account's link to a folder on the share itself, the old archive goes.
TEST_F(FolderLinks, OnAShareEveryAccountMayWriteDeletingAnArchiveStaysOnTheShare)
{
    auto box = std::make_shared<TZEVHeadlessMessageBox>();
    QStringList said;
    box->SetSink([&](const QString&, const QString& text, int, int) { said << text; });
    SetMessageBoxHandler(box);
    const auto restore = qScopeGuard([] { SetMessageBoxHandler(std::make_shared<TZEVHeadlessMessageBox>()); });
    diskstest::MountedDisk share(diskstest::DiskKind::Sshfs, Posix("sharework"), Posix("share"),
                                 {"allow_other", "idmap=user", "no_contain_symlinks"});
    if (!share.Why.isEmpty())
        GTEST_SKIP() << share.Why.toStdString();
    MakeRootsRowsFolder();
    for (const char* kind : {"zip", "flat copy"})
        for (const bool toRoots : {true, false}) {
            SCOPED_TRACE(std::string(kind) + (toRoots ? ", the link to root's folder" : ", the link within the share"));
            const QString n = QString::number(++Cases);
            const QString folder = Posix("share/backup" + n), roots = Posix("rootsame/" + n);
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_TRUE(QDir().mkpath(roots));
            const QString profile = BackupProfile(Posix("data"), folder, kind);
            const QString old = OldArchiveOfTwoRuns(profile);
            ASSERT_FALSE(old.isEmpty());
            const bool flat = QByteArray(kind) == "flat copy";
            Write(QStringLiteral("rootsame/%1/%2").arg(n, flat ? old + "/passwd" : old), "root's own file");
            Write(QStringLiteral("rootsame/%1/%2.txt").arg(n, old), "root's own text");
            const Tree before = StateOf(roots);
            const QString away = folder + ".away";
            ASSERT_TRUE(AsAccount({"mv", folder, away}));
            ASSERT_TRUE(AsAccount({"ln", "-s", toRoots ? roots : away, folder}));
            QStringList seen;
            bool deleted = false;
            said.clear();
            {
                Watch watch({roots, flat ? roots + "/" + old : roots});
                deleted = DeleteFirstArchive(profile);
                seen = watch.Seen();
            }
            const std::string shown = said.join('\n').toStdString();
            EXPECT_EQ(seen.join(' ').toStdString(), "") << shown;
            EXPECT_EQ(Shown(StateOf(roots)), Shown(before)) << shown;
            TBackupSet after(profile, TBackupSet::cmLoad);
            ASSERT_TRUE(after.LoadProfileData());
            const bool listed = after.GetArchiveItems()->Count() > 0 && after.GetArchiveItem(0)->FileName == old;
            EXPECT_EQ(deleted, !toRoots) << shown;
            EXPECT_EQ(listed, toRoots) << shown;
            EXPECT_EQ(QFileInfo::exists(away + "/" + old), toRoots) << shown;
            if (toRoots) {
                EXPECT_TRUE(Logged(said, kReason)) << shown;
            }
        }
}

// The second account mounts its own disk (ntfs-3g run for it: the mount's user_id) in its home,
// open to every account. Root's jobs told to write there (a backup's target, made or there, the
// folder its log is saved to, its temporary folder, a synchronisation's side, a chosen restore
// folder, made or there) write nothing onto it: each is refused before any byte, with a line that
// names the disk and the account that mounted it, and the disk holds afterwards what it held.
TEST_F(FolderLinks, NothingOfRootsGoesOntoADiskAnotherAccountMounted)
{
    diskstest::MountedDisk disk(diskstest::DiskKind::Ntfs, Posix("accountdisk"), Posix("home/disk"), {}, kAccount);
    if (!disk.Why.isEmpty())
        GTEST_SKIP() << disk.Why.toStdString();
    {
        const int fd = ::open(Raw(Posix("home/disk")).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << "root reaches the account's disk (allow_other)";
        const zevb::platform::TMountOf mount = zevb::platform::MountOf(fd);
        ::close(fd);
        ASSERT_TRUE(mount.Options.contains("user_id=65534")) << "mounted for the account";
    }
    ASSERT_TRUE(AsAccount({"mkdir", Posix("home/disk/there")}));
    const auto logSavedTo = [this](const QString& folder, QStringList& log, QString&) {
        const QString target = Posix(QStringLiteral("targets/logged%1").arg(++Cases));
        QDir().mkpath(target);
        const QString profile = BackupProfile(Posix("data"), target, "zip");
        TBackupSet set(profile, TBackupSet::cmLoad);
        EXPECT_TRUE(set.LoadProfileData());
        set.LogFormat = logfText;
        set.LogToFileCustomEnabled = true;
        set.LogToFileCustomPath = zevb::platform::WindowsPath(folder);
        EXPECT_TRUE(set.SaveProfile());
        return Run(profile, jkBackup, log);
    };
    const QList<std::pair<Job, const char*>> rows = {
        {{"target", [this](const QString& f, QStringList& log, QString&) { return Backup(Posix("data"), f, "zip", log); }},
         "there"},
        {{"target, plain copy, made below",
          [this](const QString& f, QStringList& log, QString&) { return Backup(Posix("data"), f + "/new", "flat copy", log); }},
         ""},
        {{"Save log to", logSavedTo}, "there"},
        {{"custom temporary folder", [this](const QString& f, QStringList& log, QString&) { return BackupWithTemp(f, log); }},
         "there"},
        {{"sync, the disk's side right", [this](const QString& f, QStringList& log, QString&) { return Sync(Posix("data"), f, log); }},
         "there"},
        {{"chosen restore folder", [this](const QString& f, QStringList& log, QString&) { return Restore(f, log); }}, "there"},
        {{"chosen restore folder, made below",
          [this](const QString& f, QStringList& log, QString&) { return Restore(f + "/restore", log); }},
         ""},
    };
    for (const auto& [job, below] : rows) {
        SCOPED_TRACE(job.Name);
        const QString folder = *below ? Posix("home/disk/") + below : Posix("home/disk");
        const Tree before = StateOf(Posix("home/disk"));
        QStringList log;
        QString written;
        const int result = job.Run(folder, log, written);
        const std::string said = log.join('\n').toStdString();
        EXPECT_NE(result, jrSuccess) << said;
        EXPECT_EQ(Shown(StateOf(Posix("home/disk"))), Shown(before)) << said;
        const QStringList lines = log.filter("another account mounted this disk: ");
        EXPECT_FALSE(lines.isEmpty()) << said;
        EXPECT_TRUE(lines.value(0).contains(Posix("home/disk") + "), nobody (65534)")) << lines.value(0).toStdString();
    }
}


// Root mounts a folder over SSH for every account with the modes checked (allow_other,
// default_permissions), the share showing every file as root's (idmap=user): its top is root's
// alone, but a folder on it every account may write (a "pub" folder) takes any account's link,
// shown as root's. That link to root's folder leads no job of root's into it; its link to a
// folder on the share itself is followed.
TEST_F(FolderLinks, OnAShareAFolderEveryAccountMayWriteTakesNoLinkAsRoots)
{
    diskstest::MountedDisk share(diskstest::DiskKind::Sshfs, Posix("sharework"), Posix("share"),
                                 {"allow_other", "default_permissions", "idmap=user", "no_contain_symlinks"});
    if (!share.Why.isEmpty())
        GTEST_SKIP() << share.Why.toStdString();
    ASSERT_TRUE(QDir().mkpath(Posix("share/pub")));
    ASSERT_EQ(::chmod(Raw(Posix("share/pub")).constData(), 0777), 0);
    ASSERT_TRUE(AsAccount({"ln", "-s", Posix("rootdir"), Posix("share/pub/site")}));
    struct stat shown {};
    ASSERT_EQ(::lstat(Raw(Posix("share/pub/site")).constData(), &shown), 0);
    ASSERT_EQ(shown.st_uid, 0u) << "the share shows the account's link as root's";
    const Tree data = FilesBelow(Posix("data"));
    for (const Job& job : Jobs()) {
        SCOPED_TRACE(job.Name);
        ExpectRefusedBesideRoots(job, Posix("share/pub/site/www"), data);
    }
    // Its link to a folder on the share itself is followed.
    Write("share/real/www/page.html", "the share's page");
    ASSERT_TRUE(AsAccount({"ln", "-s", Posix("share/real"), Posix("share/pub/inside")}));
    QStringList log;
    EXPECT_EQ(Cleanup(Posix("share/pub/inside/www"), log), jrSuccess) << log.join('\n').toStdString();
    EXPECT_EQ(FilesBelow(Posix("share/real/www")), Tree()) << log.join('\n').toStdString();
}

} // namespace jobs_folder_links_test
