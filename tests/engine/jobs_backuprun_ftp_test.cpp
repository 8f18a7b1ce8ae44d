// Backup runs of a real profile into the test FTP server: a plain archive of a tree with awkward
// names, full then incremental, read back with curl and compared byte for byte; its catalog and a
// restore from the server; an archive of the same name replaced only once the new one is there.
#include "childsignal.h"
#include "jobs_backuprun_util.h"
#include "jobs_restore_fixture.h"
#include "jobs_upload_util.h"

#include "profile/archiveitem.h"
#include "profile/backupitem.h"
#include "profile/zevbcatalog.h"
#include "profiles/backupsetmanager.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QRandomGenerator>
#include <csignal>
#include <sys/stat.h>
#include <utime.h>

namespace jobs_backuprun_ftp_test {

using namespace jobtest;

namespace {

class JobsBackupRunFTP : public UploadFixture {
protected:
    ControllerHolder Controller;

    int RunBackup(const QString& profile, QStringList& log, uint8_t kind = jkBackup)
    {
        RealOwner owner;
        EXPECT_TRUE(RunRealJob(owner, profile, kind, TempRoot()));
        log = owner.TextLog;
        return owner.Result;
    }

    // A profile that backs up the folder "src" into the server's folder; edit sets the rest.
    QString FtpProfile(const QString& name, const QString& remoteFolder, const std::function<void(TBackupSet&)>& edit)
    {
        return MakeProfile(name, [&](TBackupSet& s) {
            AimFromSource(s, remoteFolder);
            edit(s);
        });
    }

    // Files of a local tree by relative path.
    static QMap<QString, QByteArray> Tree(const QString& root)
    {
        QMap<QString, QByteArray> out;
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            out.insert(path.mid(root.size() + 1), f.readAll());
        }
        return out;
    }
};

void SetTime(const QString& path, qint64 t)
{
    struct utimbuf times {t, t};
    ::utime(QFile::encodeName(path).constData(), &times);
}

// Full then incremental of a tree with case twins, non-ASCII names, a '"', an empty and a
// multi-megabyte file: the server holds exactly the changed set under each archive's folder, the
// catalog rows name the right archive, and the profile lists both archives.
TEST_F(JobsBackupRunFTP, PlainArchivesFullThenIncremental)
{
    Serve();
    const QString src = Posix("src");
    QMap<QString, QByteArray> files;
    for (int i = 0; i < 300; ++i)
        files.insert(QStringLiteral("d%1/sub/f%2.txt").arg(i % 7).arg(i), Pattern(i * 37 + 1, char('a' + i % 5)));
    files.insert("case/Twin.txt", "upper");
    files.insert("case/twin.txt", "lower");
    files.insert(QStringLiteral("ünï/çödé €.txt"), "non-ascii");
    files.insert("quote \"mark\".txt", "quoted");
    files.insert("empty.bin", QByteArray());
    files.insert("big/large.bin", Pattern(3 * 1024 * 1024 + 17));
    files.insert("same/size.txt", "12345");
    files.insert("gone/deleted.txt", "to be deleted");
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        ASSERT_TRUE(Write(src + '/' + it.key(), it.value()));
        SetTime(src + '/' + it.key(), 1600000000);
    }
    const QString profile = FtpProfile("f", "backups", [&](TBackupSet& s) {
        s.ArchiveStorageType = storeFlat;
        s.JobType = jtCopy;
        s.ManageVersions = true;
        s.BackupType = bkIncremental;
        s.IncrCheckDate = true;
    });

    QStringList log;
    ASSERT_EQ(RunBackup(profile, log), 0) << Joined(log);
    auto set = std::make_unique<TBackupSet>(profile, TBackupSet::cmLoad);
    ASSERT_TRUE(set->LoadProfileData());
    ASSERT_EQ(set->GetArchiveItems()->Count(), 1);
    const QString full = set->GetArchiveItem(0)->FileName;
    QMap<QString, QByteArray> remote = Tree(Root + "/backups/" + full);
    remote.remove("catalog.acd");
    EXPECT_EQ(remote.keys(), files.keys());
    EXPECT_TRUE(remote == files) << "the server's copy differs";

    // A change, an addition, a deletion, a same-size change with a new date.
    files["d1/sub/f1.txt"] = "changed";
    files.insert("new/added.txt", "added");
    files.remove("gone/deleted.txt");
    QFile::remove(src + "/gone/deleted.txt");
    files["same/size.txt"] = "54321";
    for (const QString& rel : QStringList{"d1/sub/f1.txt", "new/added.txt", "same/size.txt"}) {
        ASSERT_TRUE(Write(src + '/' + rel, files.value(rel)));
        SetTime(src + '/' + rel, 1600000600);
    }
    ASSERT_EQ(RunBackup(profile, log), 0) << Joined(log);
    set = std::make_unique<TBackupSet>(profile, TBackupSet::cmLoad);
    ASSERT_TRUE(set->LoadProfileData());
    ASSERT_EQ(set->GetArchiveItems()->Count(), 2);
    const QString incr = set->GetArchiveItem(1)->FileName;
    EXPECT_NE(incr, full);
    EXPECT_EQ(set->GetArchiveItem(1)->BackupType, bkIncremental);
    remote = Tree(Root + "/backups/" + incr);
    remote.remove("catalog.acd");
    EXPECT_EQ(remote.keys(), (QStringList{"d1/sub/f1.txt", "new/added.txt", "same/size.txt"}));
    EXPECT_EQ(remote.value("same/size.txt"), QByteArray("54321"));

    // The main catalog: changed files name the incremental, the rest the full archive.
    TZEVBMainCatalog main;
    main.FileName = set->MainCatalog().FileName.isEmpty() ? Win("f.mcd") : set->MainCatalog().FileName;
    ASSERT_FALSE(main.OpenMainCatalog());
    auto row = main.FileTable.FindFile("d1\\sub\\f1.txt");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->Archive, incr);
    row = main.FileTable.FindFile("case\\twin.txt");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->Archive, full);
    main.Close();
}

// A ZIP archive sent to the server with its catalog copy: curl reads the same bytes, and a test
// job downloads and tests it.
TEST_F(JobsBackupRunFTP, ZipArchiveUploadedAndTested)
{
    Serve();
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(Write(Posix(QStringLiteral("src/d%1/f%2.txt").arg(i % 5).arg(i)), Pattern(i * 53 + 1)));
    const QString profile = FtpProfile("z", "zips", [&](TBackupSet& s) {
        s.ArchiveStorageType = storeCompress;
        s.JobType = jtZip;
        s.ArchiveExtension = "zip";
        s.CompArchSubDir = false;
        s.ManageVersions = true;
    });
    QStringList log;
    ASSERT_EQ(RunBackup(profile, log), 0) << Joined(log);
    auto set = std::make_unique<TBackupSet>(profile, TBackupSet::cmLoad);
    ASSERT_TRUE(set->LoadProfileData());
    ASSERT_EQ(set->GetArchiveItems()->Count(), 1);
    const QString name = set->GetArchiveItem(0)->FileName;
    const QByteArray remote = Fetch("/zips/" + name);
    ASSERT_GT(remote.size(), 1000) << remote.constData();
    ASSERT_TRUE(Write(Posix("fetched.zip"), remote));
    QProcess unzip;
    unzip.start("unzip", {"-t", Posix("fetched.zip")});
    ASSERT_TRUE(unzip.waitForFinished(60000));
    EXPECT_EQ(unzip.exitCode(), 0) << unzip.readAll().right(1000).constData();
    EXPECT_GT(Fetch("/zips/" + set->GetArchiveItem(0)->GetCatalogFileName()).size(), 100);

    ASSERT_EQ(RunBackup(profile, log, jkTest), 0) << Joined(log);
    EXPECT_TRUE(log.filter("Testing archive").size() >= 1) << Joined(log);
}

} // namespace

namespace {

// The catalog a plain archive carries on the server is the complete one: fetched with curl it
// loads and names every file, and a restore job from the server brings the tree back.
TEST_F(JobsBackupRunFTP, PlainArchiveCatalogOnTheServerRestores)
{
    Serve();
    const QString src = Posix("src");
    restoretest::MakeAwkwardTree(src, 200);
    QFile::remove(src + "/link.txt");
    const QMap<QString, QByteArray> files = restoretest::ReadTree(src);
    const QString profile = FtpProfile("p", "backups", [&](TBackupSet& s) {
        s.ArchiveStorageType = storeFlat;
        s.JobType = jtCopy;
        s.ManageVersions = true;
    });
    QStringList log;
    ASSERT_EQ(RunBackup(profile, log), 0) << Joined(log);
    auto set = std::make_unique<TBackupSet>(profile, TBackupSet::cmLoad);
    ASSERT_TRUE(set->LoadProfileData());
    ASSERT_EQ(set->GetArchiveItems()->Count(), 1);
    TArchiveItem* archive = set->GetArchiveItem(0);
    const QString name = archive->FileName;

    // The catalog as another client reads it, opened by the loader of a local profile.
    const QByteArray fetched = Fetch("/backups/" + name + "/catalog.acd");
    ASSERT_GT(fetched.size(), 1000) << fetched.left(200).constData();
    ASSERT_TRUE(Write(Posix("fetched/" + name + "/catalog.acd"), fetched));
    {
        TBackupSet local(Win("local.xml"), TBackupSet::cmNew);
        ASSERT_TRUE(local.LoadProfileData());
        local.BackupSetType = bsBackup;
        local.SetTargetDir(Win("fetched"));
        TArchiveItem* copy = local.GetArchiveItems()->Add();
        copy->FileName = name;
        copy->StorageType = storeFlat;
        copy->AIType = archFolder;
        copy->Managed = true;
        ASSERT_EQ(Controller.Controller->LoadArchiveCatalog(&local, copy, true), 1);
        EXPECT_GE(copy->Catalog()->CIncluded()->GetRowCount(), files.size());
        for (const QString& rel : files.keys())
            EXPECT_TRUE(TBackupSetManager::FindInArchiveCatalog(&local, copy, QString(rel).replace('/', '\\')))
                << rel.toStdString();
    }

    // A restore from the server into a fresh folder, byte for byte.
    for (const QString& rel : files.keys())
        archive->RestoreList << QString(rel).replace('/', '\\');
    set->CustomRestoreFolder = Win("custom") + "\\";
    restoretest::RestoreOwner owner;
    TZEVBJobRequest request;
    request.ProfileFile = profile;
    request.JobKind = jkRestore;
    request.TempRoot = TempRoot();
    request.OwnerProfile = set.get();
    request.ItemName = name;
    TJobInfo job;
    StartBackupJob(request, job, owner, [] { return new TBackupThread; });
    ASSERT_TRUE(WaitForJob(job, 300000));
    ASSERT_EQ(owner.Result, 0) << owner.Log.join('\n').toStdString();
    EXPECT_EQ(owner.Failed, 0);
    const QMap<QString, QByteArray> back = restoretest::ReadTree(Posix("custom"));
    EXPECT_TRUE(back == files) << restoretest::TreeDiff(back, files);
}

// Unmanaged ZIP volumes under one name: a run whose upload fails leaves the old archive on the
// server as it was and listed; a run that succeeds replaces it and takes its extra volumes away.
TEST_F(JobsBackupRunFTP, ReplacedArchiveStaysUntilTheNewOneIsUploaded)
{
    Serve();
    const QString src = Posix("src");
    QRandomGenerator random(11);
    auto noise = [&](int size) {
        QByteArray data(size, '\0');
        for (int i = 0; i < size; ++i)
            data[i] = char(random.bounded(256));
        return data;
    };
    ASSERT_TRUE(Write(src + "/a.bin", noise(400000)));
    ASSERT_TRUE(Write(src + "/b.txt", "small"));
    const QString profile = FtpProfile("r", "zips", [&](TBackupSet& s) {
        s.GetTargetFTPConnectionParams()->RetryCount = 0;
        s.ArchiveStorageType = storeCompress;
        s.JobType = jtZip;
        s.ArchiveExtension = "zip";
        s.CompArchSubDir = true;
        s.ManageVersions = false;
        s.VolumeSize = 65536;
    });
    QStringList log;
    ASSERT_EQ(RunBackup(profile, log), 0) << Joined(log);
    const QString folder = Root + "/zips/r";
    const QMap<QString, QByteArray> first = Tree(folder);
    ASSERT_GE(first.size(), 5) << first.keys().join(' ').toStdString();
    ASSERT_TRUE(first.contains("r.zip"));

    // The same profile through a server that refuses every upload.
    ASSERT_TRUE(Write(src + "/a.bin", noise(100000)));
    testservers::TestServer faulty;
    QStringList refusals;
    for (int i = 0; i < 40; ++i)
        refusals << "refuse";
    ASSERT_TRUE(faulty.Start("ftpserver.py", testservers::FtpServerArgs(Root, "plain", QString(), Posix("faulty.log"),
                                                                         {"--upload-faults", refusals.join(',')})));
    auto aimAt = [&](int port) {
        TBackupSet set(profile, TBackupSet::cmLoad);
        ASSERT_TRUE(set.LoadProfileData());
        set.GetTargetFTPConnectionParams()->Port = port;
        ASSERT_TRUE(set.SaveProfile());
    };
    aimAt(faulty.Port);
    EXPECT_NE(RunBackup(profile, log), 0) << Joined(log);
    EXPECT_TRUE(Tree(folder) == first) << Tree(folder).keys().join(' ').toStdString();
    auto set = std::make_unique<TBackupSet>(profile, TBackupSet::cmLoad);
    ASSERT_TRUE(set->LoadProfileData());
    ASSERT_EQ(set->GetArchiveItems()->Count(), 1);
    EXPECT_EQ(set->GetArchiveItem(0)->FileName, QString("r.zip"));

    // Through the working server: the smaller archive replaces the old one, no old volume stays.
    aimAt(Server.Port);
    ASSERT_EQ(RunBackup(profile, log), 0) << Joined(log);
    const QMap<QString, QByteArray> second = Tree(folder);
    EXPECT_LT(second.size(), first.size()) << second.keys().join(' ').toStdString();
    EXPECT_NE(second.value("r.zip"), first.value("r.zip"));
    for (const QString& name : second.keys())
        EXPECT_FALSE(name.startsWith(".~")) << name.toStdString();
    set = std::make_unique<TBackupSet>(profile, TBackupSet::cmLoad);
    ASSERT_TRUE(set->LoadProfileData());
    ASSERT_EQ(set->GetArchiveItems()->Count(), 1);
    // The volumes join into an archive that unzip reads in full.
    QProcess zip;
    zip.start("zip", {"-q", "-s", "0", folder + "/r.zip", "--out", Posix("joined.zip")});
    ASSERT_TRUE(zip.waitForFinished(60000));
    ASSERT_EQ(zip.exitCode(), 0) << zip.readAllStandardError().constData();
    ASSERT_TRUE(restoretest::RunTool("unzip", {"-q", "-o", Posix("joined.zip"), "-d", Posix("out")}));
    EXPECT_EQ(restoretest::ReadFile(Posix("out/a.bin")), restoretest::ReadFile(src + "/a.bin"));
}

// An archive whose upload the server refuses: its catalog stays behind too, so the server never
// holds a catalog that names an archive it lacks. One file and volumes alike.
TEST_F(JobsBackupRunFTP, CatalogGoesUpOnlyWithItsArchive)
{
    const QString src = Posix("src");
    ASSERT_TRUE(Write(src + "/a.txt", Pattern(200000)));
    ASSERT_TRUE(Write(src + "/sub/b.txt", "b"));
    struct TCase {
        const char* Name;
        std::function<void(TBackupSet&)> Edit;
    };
    const TCase cases[] = {
        {"zip", [](TBackupSet& s) {
             s.ArchiveStorageType = storeCompress;
             s.JobType = jtZip;
             s.ArchiveExtension = "zip";
         }},
        {"volumes", [](TBackupSet& s) {
             s.ArchiveStorageType = storeCompress;
             s.JobType = jtZip;
             s.ArchiveExtension = "zip";
             s.CompRatio = 0;
             s.VolumeSize = 65536;
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The first upload (the archive's first file) is refused, every later one taken.
        testservers::TestServer server;
        ASSERT_TRUE(server.Start("ftpserver.py", testservers::FtpServerArgs(Root, "plain", QString(),
                                                                             Posix(QString("record-") + c.Name),
                                                                             {"--upload-faults", "refuse"})));
        const QString local = Posix(QString("local-") + c.Name);
        QDir().mkpath(local);
        const QString profile = FtpProfile(c.Name, c.Name, [&](TBackupSet& s) {
            c.Edit(s);
            s.GetTargetFTPConnectionParams()->Port = server.Port;
            s.GetTargetFTPConnectionParams()->RetryCount = 0;
            s.FTPUseLocalDir = true;
            s.FTPLocalDir = zevb::platform::WindowsPath(local) + "\\";
        });
        QStringList log;
        RunBackup(profile, log);
        const QMap<QString, QByteArray> remote = Tree(Root + "/" + c.Name);
        for (const QString& name : remote.keys()) {
            EXPECT_FALSE(name.endsWith(".acd")) << "a catalog without its archive: " << name.toStdString() << "\n"
                                                << Joined(log);
        }
        EXPECT_FALSE(log.filter("Not uploaded, the archive did not reach the server whole").isEmpty()) << Joined(log);
    }
}

} // namespace

namespace {

// The child half of the kill test: runs the backup of the profile the environment names.
TEST_F(JobsBackupRunFTP, KillChild)
{
    const QString profile = qEnvironmentVariable("ZEVB_FTP_KILL_PROFILE");
    if (profile.isEmpty())
        GTEST_SKIP() << "run by UnversionedZipIsRecordedWhereItLiesAndReplacedArchiveFirst";
    QStringList log;
    RunBackup(profile, log);
}

// A ZIP archive kept without versions lies in a folder of its own name on the server: its record
// names that folder and a restore finds it, also under a record of the earlier form. The next run
// killed while it uploads the archive leaves the old archive with its own catalog.
TEST_F(JobsBackupRunFTP, UnversionedZipIsRecordedWhereItLiesAndReplacedArchiveFirst)
{
    Serve();
    QRandomGenerator random(5);
    auto noise = [&](int size) {
        QByteArray data(size, '\0');
        for (int i = 0; i < size; ++i)
            data[i] = char(random.bounded(256));
        return data;
    };
    ASSERT_TRUE(Write(Posix("src/a.bin"), noise(300000)));
    ASSERT_TRUE(Write(Posix("src/sub/b.txt"), "small"));
    const QString profile = FtpProfile("f", "backups", [&](TBackupSet& s) {
        s.GetTargetFTPConnectionParams()->RetryCount = 0;
        s.ArchiveStorageType = storeCompress;
        s.JobType = jtZip;
        s.ArchiveExtension = "zip";
        s.CompArchSubDir = false;
        s.ManageVersions = false;
    });
    QStringList log;
    ASSERT_EQ(RunBackup(profile, log), 0) << Joined(log);
    ASSERT_TRUE(QFile::exists(Root + "/backups/f/f.zip")) << RemoteNames("backups").join(' ').toStdString();
    auto set = std::make_unique<TBackupSet>(profile, TBackupSet::cmLoad);
    ASSERT_TRUE(set->LoadProfileData());
    ASSERT_EQ(set->GetArchiveItems()->Count(), 1);
    EXPECT_EQ(set->GetArchivePath(set->GetArchiveItem(0)), QString("/backups/f/f.zip"));
    const QMap<QString, QByteArray> source = Tree(Posix("src"));

    // A restore from the server, with the record as written and as the earlier form wrote it.
    for (bool earlierForm : {false, true}) {
        SCOPED_TRACE(earlierForm);
        set = std::make_unique<TBackupSet>(profile, TBackupSet::cmLoad);
        ASSERT_TRUE(set->LoadProfileData());
        TArchiveItem* archive = set->GetArchiveItem(0);
        if (earlierForm) {
            archive->CompArchSubDir = false;
            ASSERT_TRUE(set->SaveProfile());
            EXPECT_EQ(set->GetArchivePath(archive), QString("/backups/f.zip"));
        }
        archive->RestoreList = QStringList{"a.bin", "sub\\b.txt"};
        const QString custom = Posix(earlierForm ? "custom2" : "custom1");
        set->CustomRestoreFolder = Win(earlierForm ? "custom2" : "custom1") + "\\";
        restoretest::RestoreOwner owner;
        TZEVBJobRequest request;
        request.ProfileFile = profile;
        request.JobKind = jkRestore;
        request.TempRoot = TempRoot();
        request.OwnerProfile = set.get();
        request.ItemName = archive->FileName;
        TJobInfo job;
        StartBackupJob(request, job, owner, [] { return new TBackupThread; });
        ASSERT_TRUE(WaitForJob(job, 300000));
        EXPECT_EQ(owner.Result, 0) << owner.Log.join('\n').toStdString();
        EXPECT_TRUE(Tree(custom) == source) << Tree(custom).keys().join(' ').toStdString();
    }

    // The next run through a slow server, killed while the new archive travels.
    const QByteArray oldZip = restoretest::ReadFile(Root + "/backups/f/f.zip");
    const QByteArray oldCatalog = restoretest::ReadFile(Root + "/backups/f/f.acd");
    ASSERT_GT(oldCatalog.size(), 100);
    ASSERT_TRUE(Write(Posix("src/a.bin"), noise(600000)));
    testservers::TestServer slow;
    ASSERT_TRUE(slow.Start("ftpserver.py", testservers::FtpServerArgs(Root, "plain", QString(), Posix("slow.log"),
                                                                      {"--throttle", "100000"})));
    {
        TBackupSet aimed(profile, TBackupSet::cmLoad);
        ASSERT_TRUE(aimed.LoadProfileData());
        aimed.GetTargetFTPConnectionParams()->Port = slow.Port;
        ASSERT_TRUE(aimed.SaveProfile());
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZEVB_FTP_KILL_PROFILE", profile);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=JobsBackupRunFTP.KillChild"});
    ASSERT_TRUE(child.waitForStarted());
    // Killed once the archive's side file holds some of the new archive.
    const QString side = Root + "/backups/f/.~f.zip.zevup";
    EXPECT_TRUE(testservers::WaitFor([&] { return QFileInfo(side).size() > 100000; }, 60000));
    SignalChild(child, SIGKILL);
    child.waitForFinished(10000);
    EXPECT_EQ(restoretest::ReadFile(Root + "/backups/f/f.zip"), oldZip);
    EXPECT_EQ(restoretest::ReadFile(Root + "/backups/f/f.acd"), oldCatalog);
}

} // namespace

} // namespace jobs_backuprun_ftp_test
