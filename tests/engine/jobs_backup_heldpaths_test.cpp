// A backup run writes through the folders it holds by descriptor, by paths of the form
// /proc/self/fd/<n>/<name>: they mean that folder only inside the run, and another folder (or
// nothing) anywhere else. None of them leaves the run: not in a program it starts (its arguments,
// or a descriptor it inherits), a catalog, the saved profile, a log, the lines the service sends,
// nor a mail. And a run keeps no descriptor once it ends, however many folders it went through.
#include "jobs_backup_safety_util.h"
#include "mailtest.h"
#include "ftp_fixture.h"

#include "profile/zevactions.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jobs_backup_heldpaths_test {

namespace {

using namespace safetytest;

// The two forms a path through a descriptor takes in the run's texts.
bool NamesADescriptorPath(const QByteArray& bytes)
{
    return bytes.contains("proc/self/fd") || bytes.contains("proc\\self\\fd") || bytes.contains("proc\\\\self\\\\fd");
}
bool NamesADescriptorPath(const QString& text)
{
    return NamesADescriptorPath(text.toUtf8());
}

// The descriptors of this process, by number, with what each leads to. Each is told apart by
// the file it holds, not by its path: a file another program renames or deletes meanwhile (a log
// this process inherited) is still the same descriptor.
struct TOpenDescriptor {
    QString Leads;
    dev_t Device = 0;
    ino_t Inode = 0;
    bool operator==(const TOpenDescriptor& other) const
    {
        return Device == other.Device && Inode == other.Inode;
    }
};

QMap<int, TOpenDescriptor> OpenDescriptors()
{
    QMap<int, TOpenDescriptor> out;
    const QStringList names =
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        char target[4096];
        const ssize_t n = ::readlink(QFile::encodeName("/proc/self/fd/" + name).constData(), target, sizeof target - 1);
        struct stat st {};
        if (n > 0 && ::fstat(name.toInt(), &st) == 0)
            out.insert(name.toInt(), {QString::fromUtf8(target, int(n)), st.st_dev, st.st_ino});
    }
    return out;
}

// The profile made a synchronisation of one item whose left side is left; its other side is the
// caller's.
TBackupItem* SyncItem(TBackupSet& s, const QString& left)
{
    s.BackupSetType = bsSync;
    s.GetBackupItems()->Clear();
    TBackupItem* item = s.GetBackupItems()->Add();
    item->SetBIType(biSync);
    item->ItemID = "sync-item-1";
    item->FolderParams()->SetPath(left);
    return item;
}

} // namespace

class HeldPathExits : public SafetyFixture {
protected:
    testservers::MailServer Mail;
    bool MailStarted = false;

    // Every way a text reaches a person or a program outside the run: the actions before, after
    // and on error run a shell that writes its arguments (the variables expanded) and the
    // descriptors it inherited; the log is copied beside the archive and mailed with a body
    // prefix and subject naming the archive.
    void Exits(TBackupSet& s)
    {
        s.LogAllFiles = true;
        s.LogDetailed = true;
        s.TestArchiveEnabled = true;
        s.CacheArchiveCatalog = true;
        s.LogToFileTargetEnabled = true;
        s.LogToFileCustomEnabled = true;
        s.LogToFileCustomPath = CW("logcopies");
        const QString args = C("action-args.txt"), fds = C("action-fds.txt");
        const QString script = "for a; do echo \"$a\"; done >> '" + args + "'; ls /dev/fd >> '" + fds + "'";
        for (TZEVActions* list : {s.GetActionsBefore(), s.GetActionsAfter(), s.GetActionsOnError()}) {
            TZEVAction* a = list->Add();
            a->ActionID = "ZEVACTION_PROGRAMRUN";
            a->Enabled = true;
            a->SetParam(0, "/bin/sh");
            a->SetParam(1, "-c \"" + QString(script).replace('"', "\\\"")
                               + "\" x %ARCHIVE_PATH% %ARCHIVE_NAME% %PROFILE_PATH%");
            a->SetParam(2, "1");
            a->SetParam(3, "0");
        }
        s.LogMailEnabled = MailStarted;
        s.LogMailOnSuccess = true;
        s.LogMailOnError = true;
        TZEVBSMTPConnectionParams* p = s.GetLogSMTPParams()->GetSMTPConnectionParams();
        p->Host = "127.0.0.1";
        p->Port = Mail.server.Port;
        p->AddressFrom = "backup@example.test";
        p->AddressTo = "admin@example.test";
        p->Subject = "Log of %ARCHIVE_PATH%";
        p->UseBodyPrefix = true;
        p->GetBodyPrefix()->Add("Archive: %ARCHIVE_PATH%");
    }

    // What left the run, each naming where it was found.
    QStringList Leaks(const QStringList& log, const QStringList& events)
    {
        QStringList out;
        for (const QString& line : log)
            if (NamesADescriptorPath(line))
                out << "log line: " + line;
        for (const QString& line : events)
            if (NamesADescriptorPath(line))
                out << "event: " + line;
        // Every file the case left (profile, its data, marks, logs and their copies, archives,
        // the actions' records) and every mail sent.
        for (const QString& root : {Posix(Case), Posix("logs"), Mail.out.path()}) {
            QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile f(it.next());
                if (it.fileInfo().isFile() && !it.fileInfo().isSymLink() && f.open(QIODevice::ReadOnly)
                    && NamesADescriptorPath(f.readAll()))
                    out << "file: " + f.fileName();
            }
        }
        // The catalogs, whose files are enciphered: read as the program reads them.
        auto set = Load();
        for (int i = 0; i < set->GetArchiveItems()->Count(); ++i) {
            TArchiveItem* archive = set->GetArchiveItem(i);
            for (const QString& path : jobtest::CatalogPathsOf(Holder, set.get(), archive, true))
                if (NamesADescriptorPath(path))
                    out << "catalog row of " + archive->FileName + ": " + path;
        }
        TZEVBMainCatalog& main = set->MainCatalog();
        if (!main.Database)
            main.OpenMainCatalog();
        if (main.Database) {
            auto query = main.Database->OpenQuery("SELECT * FROM " + main.FileTable.TableName);
            for (; query->Active() && !query->Eof(); query->Next())
                for (int f = 0; f < query->FieldCount(); ++f)
                    if (NamesADescriptorPath(query->Field(f).toString()))
                        out << "main catalog row: " + query->Field(f).toString();
        }
        // A program the run started inherits its standard streams only.
        QFile fds(C("action-fds.txt"));
        if (fds.open(QIODevice::ReadOnly))
            for (const QByteArray& line : fds.readAll().split('\n'))
                if (!line.isEmpty() && line.toInt() > 3) // 3: the listing's own
                    out << "descriptor inherited by an action: " + QString::fromLatin1(line);
        return out;
    }
};

// Every storage kind, into a folder and into the local folder of an FTP target, versions kept or
// one archive replaced (written into a staging folder beside the old one), with the upload
// refused (the archive kept in the local folder) and with a listed file turned into a pipe before
// it was read (the run fails, its actions on error run): no path through the run's descriptors reaches anything
// outside the run.
TEST_F(HeldPathExits, NoPathThroughTheRunsDescriptorsLeavesTheRun)
{
    MailStarted = Mail.Start("plain", ftptest::CertDir(), false);
    ASSERT_TRUE(MailStarted);
    struct Row {
        Target Where;
        bool Managed;
        bool Refused;
        bool Fails;
    };
    const QList<Row> rows{{Target::Folder, true, false, false},  {Target::Folder, false, false, false},
                          {Target::Folder, false, false, true},  {Target::FtpLocal, true, false, false},
                          {Target::FtpLocal, false, false, false}, {Target::FtpLocal, false, true, false},
                          {Target::FtpLocal, false, false, true}};
    for (const StorageKind& kind : StorageKinds())
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(kind.Name) + (row.Where == Target::Folder ? ", folder" : ", local FTP folder")
                         + (row.Managed ? ", versions" : ", replaced") + (row.Refused ? ", upload refused" : "")
                         + (row.Fails ? ", a file left out" : ""));
            NewCase();
            MakeSource(7);
            MakeCaseProfile(kind, row.Where, row.Managed, [&](TBackupSet& s) {
                Exits(s);
                s.FTPUseLocalDirOnlyIfFail = false;
            });
            QStringList log, events;
            bool second = false;
            const auto seen = [&](TJobInfo&, int event, TZEVJobProgress& p) {
                events << p.StatusText << p.StatusDetail << p.CurrentItem << p.LogText;
                const bool storing = event == jeStatusText
                                     && (p.StatusText == QLatin1String("Verifying files...")
                                         || p.StatusText == QLatin1String("Copying files..."));
                if (second && row.Fails && storing && QFile::remove(C("src/big.bin")))
                    ::mkfifo(QFile::encodeName(C("src/big.bin")).constData(), 0600);
            };
            // The second run replaces the first one's archive (or adds a version).
            ASSERT_EQ(RunJob(jkBackup, &log, seen), jrSuccess) << log.join('\n').toStdString();
            if (row.Refused)
                AimAt(Servers->Refusing.Port);
            ChangeSource();
            second = true;
            const int result = RunJob(jkBackup, &log, seen);
            // A listed file turned into a pipe is left out and counted, whatever the kind.
            EXPECT_EQ(result, row.Fails ? jrErrors : jrSuccess) << log.join('\n').toStdString();
            const QStringList leaks = Leaks(log, events);
            EXPECT_TRUE(leaks.isEmpty()) << leaks.join('\n').toStdString();
            // The exits were taken: the actions ran, the log was mailed.
            EXPECT_TRUE(QFile::exists(C("action-args.txt")));
            EXPECT_GE(Mail.Messages().size(), 1);
        }
}

// A synchronisation writes through folders it holds too: into a ZIP file (its folder held while the
// archive is written) and from an FTP folder (each download into its folder as held). Its lines,
// events, files and mail name the folders as the user named them.
TEST_F(HeldPathExits, SynchronisationsNameTheirFoldersAsTheUserNamedThem)
{
    MailStarted = Mail.Start("plain", ftptest::CertDir(), false);
    ASSERT_TRUE(MailStarted);
    for (const bool ftp : {false, true}) {
        SCOPED_TRACE(ftp ? "from an FTP folder" : "into a ZIP file");
        NewCase();
        MakeSource(5);
        if (ftp) {
            QDirIterator it(C("src"), QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString rel = QDir(C("src")).relativeFilePath(it.next());
                restoretest::WriteFile(Remote() + "/data/" + rel, restoretest::ReadFile(it.filePath()));
            }
        }
        MakeCaseProfile(KindNamed("zip"), Target::Folder, true, [&](TBackupSet& s) {
            Exits(s);
            TBackupItem* item = SyncItem(s, CW(ftp ? "mirror" : "src"));
            if (ftp) {
                item->SyncParams()->SyncType = syncLocalFTP;
                item->FTPParams()->FTPPath = "/" + Case + "/data";
                Aim(*item->FTPParams()->GetFTPConnectionParams(), Servers->Good.Port);
            } else {
                item->FolderParams2()->SetPath(CW("mirror.zip"));
                item->FolderParams2()->FileType = ftFile;
            }
        });
        QStringList log, events;
        const int result = RunJob(jkSync, &log, [&](TJobInfo&, int, TZEVJobProgress& p) {
            events << p.StatusText << p.StatusDetail << p.CurrentItem << p.LogText;
        });
        EXPECT_EQ(result, jrSuccess) << log.join('\n').toStdString();
        if (ftp)
            EXPECT_EQ(ReadTree(C("mirror")), ReadTree(C("src")));
        else
            EXPECT_TRUE(QFile::exists(C("mirror.zip")));
        const QStringList leaks = Leaks(log, events);
        EXPECT_TRUE(leaks.isEmpty()) << leaks.join('\n').toStdString();
    }
}

// ---- descriptors ------------------------------------------------------------------------------

class RunDescriptors : public SafetyFixture {
protected:
    // What runs did with descriptors: those open after them that were not before, the most open at
    // once while they ran (beyond those before), and any opened without close-on-exec (a program
    // started meanwhile, by the run or by another thread, would inherit it).
    struct Seen {
        QStringList KeptAfter;
        int Peak = 0;
        QStringList Inheritable;
    };

    using Sampler = std::function<void(TJobInfo&, int, TZEVJobProgress&)>;

    // What the jobs runs starts did with descriptors, sampled at each of their events.
    Seen Watch(const std::function<void(const Sampler&)>& runs)
    {
        Seen seen;
        const QMap<int, TOpenDescriptor> before = OpenDescriptors();
        runs([&](TJobInfo&, int, TZEVJobProgress&) {
            const QMap<int, TOpenDescriptor> now = OpenDescriptors();
            seen.Peak = std::max(seen.Peak, int(now.size()) - int(before.size()));
            for (auto it = now.cbegin(); it != now.cend(); ++it) {
                if (before.contains(it.key()) && before.value(it.key()) == it.value())
                    continue;
                const int flags = ::fcntl(it.key(), F_GETFD);
                if (flags >= 0 && !(flags & FD_CLOEXEC) && !seen.Inheritable.contains(it.value().Leads))
                    seen.Inheritable << it.value().Leads;
            }
        });
        const QMap<int, TOpenDescriptor> after = OpenDescriptors();
        for (auto it = after.cbegin(); it != after.cend(); ++it)
            if (!before.contains(it.key()) || !(before.value(it.key()) == it.value()))
                seen.KeptAfter << QString::number(it.key()) + " -> " + it.value().Leads;
        return seen;
    }

    // The job of kind run times in a row (between comes before each).
    Seen RunTimes(uint8_t kind, int times, const std::function<void()>& between = {})
    {
        return Watch([&](const Sampler& sample) {
            for (int i = 0; i < times; ++i) {
                if (between)
                    between();
                QStringList log;
                EXPECT_EQ(RunJob(kind, &log, sample), jrSuccess) << log.join('\n').toStdString();
            }
        });
    }

    // A restore job of the newest archive into a new folder.
    Seen RunRestore()
    {
        auto set = Load();
        TArchiveItem* archive = set->GetArchiveItem(set->GetArchiveItems()->Count() - 1);
        archive->RestoreList = jobtest::CatalogPathsOf(Holder, set.get(), archive, true);
        archive->RestoreListSize = 0;
        set->CustomRestoreFolder = CW("restored") + "\\";
        return Watch([&](const Sampler& sample) {
            restoretest::RestoreOwner owner;
            owner.OnJobEvent = sample;
            EXPECT_TRUE(restoretest::RunRestoreJob(owner, ProfileFile(), set.get(), archive, TempRoot()));
            EXPECT_EQ(owner.Result, jrSuccess) << owner.Log.join('\n').toStdString();
        });
    }

    // Many folders, a few small files in each, two levels deep.
    void ManyFolders(const QString& root, int folders, const QByteArray& stamp)
    {
        for (int i = 0; i < folders; ++i)
            for (int f = 0; f < 3; ++f)
                restoretest::WriteFile(QStringLiteral("%1/a%2/b%3/f%4.txt").arg(root).arg(i % 20).arg(i).arg(f),
                                       stamp + QByteArray::number(i * 3 + f));
    }
};

// Backups of every storage kind (versions kept and purged, or one archive replaced), a cleanup and
// a synchronisation, each over more folders than a run may hold open at once, three runs in a row:
// no descriptor is left open after a run, a run holds few at a time whatever the number of
// folders, and every descriptor it opens closes at an exec.
TEST_F(RunDescriptors, ARunKeepsNoDescriptorOnceItEndsAndFewWhileItRuns)
{
    constexpr int kFolders = 700;
    struct Row {
        const char* Name;
        uint8_t Kind;
        std::function<void()> Make;
        std::function<void()> Between;
    };
    int round = 0;
    const auto backup = [&](const char* kind, bool managed) {
        return [=, this] {
            MakeCaseProfile(KindNamed(kind), Target::Folder, managed);
        };
    };
    const QList<Row> rows{
        {"zip, versions purged", jkBackup, backup("zip", true), {}},
        {"7z volumes, versions purged", jkBackup, backup("7z volumes", true), {}},
        {"plain copies, versions purged", jkBackup, backup("flat copy", true), {}},
        {"zip, replaced", jkBackup, backup("zip", false), {}},
        {"plain copies, replaced", jkBackup, backup("flat copy", false), {}},
        {"cleanup", jkCleanup,
         [&] {
             EditProfile([&](TBackupSet& s) {
                 s.BackupSetType = bsCleanup;
                 TBackupItem* item = s.GetBackupItems()->GetItem(0);
                 item->FolderParams()->SubFolders = true;
                 item->FolderParams()->DeleteSubFolders = true;
                 item->FolderParams()->DeleteMainFolder = false;
             });
         },
         [&] { ManyFolders(C("src"), kFolders, "again"); }},
        {"synchronisation", jkSync,
         [&] {
             EditProfile([&](TBackupSet& s) {
                 TBackupItem* item = SyncItem(s, CW("src"));
                 item->FolderParams2()->SetPath(CW("mirror"));
                 item->FolderParams2()->FileType = ftFolder;
             });
         },
         [&] { ManyFolders(C("src"), kFolders, QByteArray::number(++round)); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        NewCase();
        ManyFolders(C("src"), kFolders, "first");
        MakeCaseProfile(KindNamed("zip"), Target::Folder, true);
        row.Make();
        const Seen once = RunTimes(row.Kind, 1, row.Between);
        EXPECT_TRUE(once.KeptAfter.isEmpty()) << once.KeptAfter.join('\n').toStdString();
        const Seen thrice = RunTimes(row.Kind, 3, row.Between);
        EXPECT_TRUE(thrice.KeptAfter.isEmpty()) << thrice.KeptAfter.join('\n').toStdString();
        EXPECT_LT(std::max(once.Peak, thrice.Peak), kFolders / 2);
        EXPECT_TRUE(once.Inheritable.isEmpty() && thrice.Inheritable.isEmpty())
            << (once.Inheritable + thrice.Inheritable).join('\n').toStdString();
        if (row.Kind != jkBackup)
            continue;
        // The archive restored: the extraction's folders held as it writes.
        const Seen restored = RunRestore();
        EXPECT_TRUE(restored.KeptAfter.isEmpty()) << restored.KeptAfter.join('\n').toStdString();
        EXPECT_LT(restored.Peak, kFolders / 2);
        EXPECT_TRUE(restored.Inheritable.isEmpty()) << restored.Inheritable.join('\n').toStdString();
    }
}

} // namespace jobs_backup_heldpaths_test
