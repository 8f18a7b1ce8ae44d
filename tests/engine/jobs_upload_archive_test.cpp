// Archives uploaded by a job against the test server: a compressed archive with volumes, plain
// archives file by file, archives published from the local staging folder; curl reads back.
#include "jobs_upload_util.h"

#include "profile/archiveitem.h"
#include "profile/zevbcatalog.h"

#include <QDirIterator>

namespace jobs_upload_archive_test {

using namespace jobtest;

namespace {

class JobsUploadArchive : public UploadFixture {
protected:
    // A profile whose archives go to the test server (kind 0 or 1), changed by edit.
    QString FtpProfile(const std::function<void(TBackupSet&)>& edit = {}, int kind = 0)
    {
        return MakeProfile("t", [&](TBackupSet& s) {
            s.TargetLocationType = locFTP;
            Aim(*s.GetTargetFTPConnectionParams(), kind);
            s.GetTargetFTPConnectionParams()->RetryCount = 0;
            s.FTPTargetDir = "/pub/";
            if (edit)
                edit(s);
        });
    }
    // The server's catalog is the job's working catalog ("cat.db") packed when its turn came,
    // not what the job folder held before.
    static void ExpectPackedCatalog(const QByteArray& remote)
    {
        EXPECT_GT(remote.size(), 100) << remote.left(100).constData();
        EXPECT_TRUE(remote.contains("cat.db"));
        EXPECT_FALSE(remote.startsWith("catalog"));
    }
    struct Outcome {
        QStringList Log;
        int Result = -1;
        int Uploaded = -1;
    };
    struct Plain {
        bool PublishFailed = false;
        QStringList LeftInJobFolder; // file names in the job folder afterwards
    };
    // Uploads the files (relative paths in the job folder, in order, with their data) as the plain
    // archive name, after before.
    Outcome UploadPlain(const QString& profile, const QString& name, const QList<QPair<QString, QByteArray>>& files,
                        Plain* plain = nullptr, const std::function<void(ScriptedJob&)>& before = {})
    {
        return RunJob(profile, jkBackup, [&](ScriptedJob& j, Outcome& o) {
            TArchiveItem archive;
            archive.FileName = name;
            QDir().mkpath(zevb::platform::NativePath(j.JobFolder));
            ASSERT_FALSE(archive.Catalog()->CreateCatalogFile(j.JobFolder + "cat.db"));
            j.NewArchiveItem = &archive;
            TJobFileList list;
            for (const auto& [rel, data] : files) {
                ASSERT_TRUE(Write(zevb::platform::NativePath(j.JobFolder + rel), data));
                ASSERT_TRUE(j.AddFileToJobList(list, j.JobFolder + rel, QString()));
            }
            j.RemoteFolder = "/flat/";
            j.ArchiveBaseName = name;
            if (before)
                before(j);
            o.Uploaded = j.UploadFileList(list);
            archive.Catalog()->CloseCatalogFile();
            j.NewArchiveItem = nullptr;
            if (!plain)
                return;
            plain->PublishFailed = archive.PublishFailed;
            QDirIterator it(zevb::platform::NativePath(j.JobFolder), QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                plain->LeftInJobFolder << QFileInfo(it.next()).fileName();
        });
    }
    // Records the ZIP archive as written split in the volumes given (its own file last).
    static void RecordVolumes(TArchiveItem& item, const QStringList& volumes)
    {
        item.VolumeSize = 65536;
        for (const QString& volume : volumes)
            item.GetArchiveVolumeCollection()->Add()->Path = volume;
    }
    // Uploads the ZIP archive fileName of the job's target folder as a backup's new archive,
    // recorded with its volumes.
    static void UploadNewZip(ScriptedJob& j, const QString& fileName, const QStringList& volumes = {})
    {
        TArchiveItem item;
        item.FileName = fileName;
        item.AIType = archZip;
        item.StorageType = storeCompress;
        item.LogFormat = logfText;
        if (!volumes.isEmpty())
            RecordVolumes(item, volumes);
        j.NewArchiveItem = &item;
        j.UploadArchive();
        j.NewArchiveItem = nullptr;
    }
    // Publishes the kept ZIP archive arc.zip of the staging folder (as edit makes its item, before
    // the job's after); the job fails when the publish does.
    Outcome PublishKeptZip(const QString& profile, const std::function<void(TArchiveItem&, ScriptedJob&)>& edit,
                           const std::function<void(ScriptedJob&)>& after = {})
    {
        return RunJob(profile, jkPublish, [&](ScriptedJob& j, Outcome&) {
            TArchiveItem item;
            item.AIType = archZip;
            item.StorageType = storeCompress;
            item.FileName = "arc.zip";
            item.Managed = true;
            RecordVolumes(item, {"arc.z01", "arc.zip"});
            edit(item, j);
            if (!j.PublishArchive(&item))
                j.MarkJobFailed();
            if (after)
                after(j);
        });
    }
    // Runs body as the job's run of the given kind.
    Outcome RunJob(const QString& profile, uint8_t kind, const std::function<void(ScriptedJob&, Outcome&)>& body)
    {
        Outcome out;
        RecordingOwner owner;
        Run(owner, profile, kind, [&](ScriptedJob& j) { body(j, out); });
        out.Log = owner.TextLog;
        out.Result = owner.Result;
        return out;
    }
};

// The archive, its volumes and the copy of its catalog go into the remote folder, made when
// missing; other files of the local folder stay behind, the user's files of its name among them
// (and the copy of its log, which goes on its own).
TEST_F(JobsUploadArchive, CompressedArchiveWithVolumes)
{
    Serve();
    const QString profile = FtpProfile();
    const QByteArray z01 = Pattern(70000, 'b'), zip = Pattern(3000, 'c'), acd = Pattern(500, 'd');
    ASSERT_TRUE(Write(Posix("out/arc.z01"), z01));
    ASSERT_TRUE(Write(Posix("out/arc.zip"), zip));
    ASSERT_TRUE(Write(Posix("out/arc.acd"), acd));
    for (const char* other : {"arcade.zip", "arc.pdf", "arc.ods", "arc.txt", "arc.z02"})
        ASSERT_TRUE(Write(Posix("out/") + other, "not this one"));
    const Outcome out = RunJob(profile, jkBackup, [&](ScriptedJob& j, Outcome&) {
        j.TargetFolder = Win("out") + "\\";
        j.ArchiveBaseName = "arc";
        j.RemoteFolder = "/pub/arc/";
        UploadNewZip(j, "arc.zip", {"arc.z01", "arc.zip"});
    });
    EXPECT_EQ(out.Result, 0) << Joined(out.Log);
    EXPECT_EQ(Fetch("/pub/arc/arc.z01"), z01);
    EXPECT_EQ(Fetch("/pub/arc/arc.zip"), zip);
    EXPECT_EQ(Fetch("/pub/arc/arc.acd"), acd);
    EXPECT_EQ(RemoteNames("pub/arc"), (QStringList{"arc.acd", "arc.z01", "arc.zip"}));
}

// A failed archive upload: with a local staging copy the log says where it is and the job goes
// on; without one the job fails.
TEST_F(JobsUploadArchive, FailedArchiveUpload)
{
    Serve({"--upload-faults", "refuse,refuse"});
    ASSERT_TRUE(Write(Posix("out/arc.zip"), Pattern(100)));
    for (const bool localCopy : {true, false}) {
        const QString profile = FtpProfile([&](TBackupSet& s) {
            s.FTPUseLocalDir = localCopy;
            s.FTPLocalDir = Win("out") + "\\";
        });
        const Outcome out = RunJob(profile, jkBackup, [&](ScriptedJob& j, Outcome&) {
            j.TargetFolder = Win("out") + "\\";
            j.ArchiveBaseName = "arc";
            j.RemoteFolder = "/pub/";
            UploadNewZip(j, "arc.zip");
        });
        EXPECT_TRUE(out.Log.contains("[FTP] Cannot upload archive to 127.0.0.1")) << Joined(out.Log);
        EXPECT_EQ(out.Log.contains("[FTP] Local copy of the archive: " + Win("out") + "\\"), localCopy);
        EXPECT_EQ(out.Result, localCopy ? 0 : 1) << localCopy;
    }
    EXPECT_TRUE(RemoteNames("pub").isEmpty());
}

// A 3 GB volume (sparse) is more than the second engine takes: the job fails before any transfer.
TEST_F(JobsUploadArchive, SizeLimitOfSecondEngine)
{
    Serve();
    const QString profile = FtpProfile({}, 1);
    ASSERT_TRUE(Write(Posix("out/big.z01"), QByteArray()));
    {
        QFile f(Posix("out/big.z01"));
        ASSERT_TRUE(f.resize(3LL * 1024 * 1024 * 1024));
    }
    ASSERT_TRUE(Write(Posix("out/big.zip"), Pattern(10)));
    const Outcome out = RunJob(profile, jkBackup, [&](ScriptedJob& j, Outcome&) {
        j.TargetFolder = Win("out") + "\\";
        j.ArchiveBaseName = "big";
        j.RemoteFolder = "/pub/";
        UploadNewZip(j, "big.zip", {"big.z01", "big.zip"});
    });
    EXPECT_EQ(out.Result, 1);
    EXPECT_EQ(out.Log.filter(QRegularExpression("^\\[FTP\\] File size limit exceeded\\. \\S+")).size(), 1)
        << Joined(out.Log);
    EXPECT_EQ(CountCommands("STOR") + CountCommands("APPE"), 0);
}

// Plain archive files: stored paths below the archive folder, folders that differ only in case
// kept apart, awkward names; a file the server refuses marks the archive's publish failed; an
// archive with nothing in it leaves no remote folder.
TEST_F(JobsUploadArchive, PlainArchiveFileByFile)
{
    Serve({"--upload-faults", "ok,ok,ok,ok,ok,refuse"});
    const QString profile = FtpProfile([](TBackupSet& s) {
        s.ArchiveStorageType = storeFlat;
        s.JobType = jtCopy;
        s.LogAllFiles = true;
    });
    QList<QPair<QString, QByteArray>> files;
    for (const QString rel : {"C\\dir\\a:b.txt", "C\\dir\\x.txt", "C\\Dir\\x.txt", "C\\\u00f1and\u00fa\\\u00e9.txt",
                              "$DATA\\reg.dat", "C\\dir\\refused.txt"})
        files.append(qMakePair(rel, rel.toUtf8() + Pattern(500)));
    files.append(qMakePair(QString("catalog.acd"), QByteArray("catalog")));
    Plain plain;
    const Outcome out = UploadPlain(profile, "arc1", files, &plain);
    EXPECT_EQ(out.Uploaded, files.size() - 1) << Joined(out.Log);
    EXPECT_TRUE(plain.PublishFailed);
    for (const auto& [rel, data] : files) {
        const QString remote = "/flat/arc1/" + QString(rel).replace('\\', '/');
        if (rel == "catalog.acd")
            ExpectPackedCatalog(Fetch(remote));
        else
            EXPECT_EQ(Fetch(remote), rel.contains("refused") ? QByteArray("<curl failed>") : data) << rel.toStdString();
    }
    EXPECT_FALSE(out.Log.filter(QRegularExpression("^\\[FTP\\] Uploading: .*a:b\\.txt")).isEmpty()) << Joined(out.Log);
    EXPECT_EQ(out.Log.filter(QRegularExpression("^\\[FTP\\] Cannot upload: .*refused\\.txt$")).size(), 1);

    // Nothing but the catalog: no archive folder remains.
    const Outcome empty = UploadPlain(profile, "arc2", {{"catalog.acd", "catalog"}});
    EXPECT_EQ(empty.Uploaded, 1) << Joined(empty.Log);
    EXPECT_EQ(CountCommands("STOR .~catalog.acd.zevup"), 2);
    EXPECT_FALSE(QFileInfo::exists(Root + "/flat/arc2"));
    EXPECT_TRUE(QFileInfo::exists(Root + "/flat/arc1/catalog.acd"));
}

// Names the connection cannot take are refused with E5211 when it has no UTF-8 names.
TEST_F(JobsUploadArchive, PlainArchiveWithoutUtf8Names)
{
    Serve();
    const QString profile = FtpProfile([](TBackupSet& s) {
        s.ArchiveStorageType = storeFlat;
        s.JobType = jtCopy;
    });
    const Outcome out = UploadPlain(profile, "arc", {{"C\\plain.txt", "x"}, {"C\\\u0416.txt", "x"}}, nullptr,
                                    [](ScriptedJob& j) { j.FTPUtf8Names = false; });
    EXPECT_EQ(out.Uploaded, 1);
    EXPECT_EQ(out.Log.filter(QRegularExpression("^\\[FTP\\] Cannot upload: .*\u0416\\.txt \\[E5211\\]$")).size(), 1)
        << Joined(out.Log);
    EXPECT_EQ(Fetch("/flat/arc/C/plain.txt"), "x");
}

// A plain archive of single-file ZIP archives: "$data" files go as they are, the catalog as the
// job's finished one, the
// others are stored on their own first (Python reads them back) and the stored files removed.
TEST_F(JobsUploadArchive, PlainArchiveOfZipFiles)
{
    Serve();
    const QString profile = FtpProfile([](TBackupSet& s) {
        s.ArchiveStorageType = storeFlat;
        s.JobType = jtZip;
        s.ArchiveExtension = "zip";
    });
    QList<QPair<QString, QByteArray>> files;
    for (const QString rel : {"C\\dir\\a.txt", "C\\dir\\\u00e9 b.txt", "$data\\reg.dat", "catalog.acd"})
        files.append(qMakePair(rel, rel.toUtf8() + Pattern(3000)));
    Plain plain;
    const Outcome out = UploadPlain(profile, "arc3", files, &plain);
    EXPECT_EQ(out.Uploaded, files.size()) << Joined(out.Log);
    EXPECT_TRUE(plain.LeftInJobFolder.filter(".zip").isEmpty()) << Joined(plain.LeftInJobFolder);
    ExpectPackedCatalog(Fetch("/flat/arc3/catalog.acd"));
    EXPECT_EQ(Fetch("/flat/arc3/$data/reg.dat"), "$data\\reg.dat" + Pattern(3000));
    for (const QString name : {"a.txt", "\u00e9 b.txt"}) {
        const QByteArray zip = Fetch("/flat/arc3/C/dir/" + name + ".zip");
        ASSERT_TRUE(Write(Posix("check.zip"), zip));
        QProcess python;
        // Names without the UTF-8 flag are in the 8-bit code page.
        python.start("/usr/bin/python3",
                     {"-c", "import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); i=z.infolist()[0]; "
                            "n=i.filename if i.flag_bits & 0x800 else i.filename.encode('cp437').decode('cp1252'); "
                            "sys.stdout.buffer.write(n.encode()+b'|'+z.read(i))",
                      Posix("check.zip")});
        ASSERT_TRUE(python.waitForFinished(30000));
        EXPECT_EQ(python.readAllStandardOutput(), name.toUtf8() + "|" + ("C\\dir\\" + name).toUtf8() + Pattern(3000))
            << python.readAllStandardError().toStdString();
    }
}

// A flat archive of the staging folder published to a missing root, many awkward names; the
// upload run then skips what the server holds in full; a publish with nothing fails.
TEST_F(JobsUploadArchive, PublishFolderArchive)
{
    Serve();
    const QString profile = FtpProfile([&](TBackupSet& s) {
        s.FTPLocalDir = Win("stage");
        s.FTPTargetDir = "/pub/deep";
    });
    QMap<QString, QByteArray> files;
    for (int i = 0; i < 90; ++i) {
        const QString folder = i % 3 == 0 ? "Dir" : i % 3 == 1 ? "dir" : "\u00e4 b:c/sub";
        const QString name = QString("f%1%2.txt").arg(i).arg(i % 2 ? ":x" : " \u00df");
        files.insert(folder + "/" + name, Pattern(100 + i, char('a' + i % 20)));
    }
    files.insert("Dir/CASE.txt", "upper");
    files.insert("Dir/case.txt", "lower");
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        ASSERT_TRUE(Write(Posix("stage/flat1/" + it.key()), it.value()));
    auto publish = [&](uint8_t kind, const QString& name) {
        return RunJob(profile, kind, [&](ScriptedJob& j, Outcome&) {
            TArchiveItem item;
            item.AIType = archFolder;
            item.StorageType = storeFlat;
            item.FileName = name;
            item.Managed = true; // its own name: a whole file already there is not sent again
            if (!j.PublishArchive(&item))
                j.MarkJobFailed();
        });
    };
    const Outcome first = publish(jkBackup, "flat1");
    EXPECT_EQ(first.Result, 0) << Joined(first.Log);
    int wrong = 0;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        wrong += Fetch("/pub/deep/flat1/" + it.key()) != it.value();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(QDir(Root + "/pub/deep/flat1/Dir").entryList(QDir::Files).size(), 32);

    const int stored = CountCommands("STOR");
    const Outcome again = publish(jkPublish, "flat1");
    EXPECT_EQ(again.Result, 0) << Joined(again.Log);
    EXPECT_EQ(again.Log.filter("[FTP] Skipping: ").size(), files.size());
    EXPECT_EQ(CountCommands("STOR"), stored);

    const Outcome none = publish(jkPublish, "missing");
    EXPECT_EQ(none.Result, 1);
    EXPECT_TRUE(none.Log.contains("[FTP] Nothing to upload.")) << Joined(none.Log);
    EXPECT_TRUE(none.Log.contains("[FTP] Cannot upload archive to 127.0.0.1"));
}

// A compressed archive of the staging folder: its volumes go to the item's remote folder; one
// volume the server refuses fails the publish.
TEST_F(JobsUploadArchive, PublishCompressedArchive)
{
    Serve({"--upload-faults", "ok,ok,refuse"});
    const QString profile = FtpProfile([&](TBackupSet& s) {
        s.FTPLocalDir = Win("stage") + "\\";
        s.FTPTargetDir = "/pub/zips/";
    });
    ASSERT_TRUE(Write(Posix("stage/arc.z01"), Pattern(9000)));
    ASSERT_TRUE(Write(Posix("stage/arc.zip"), Pattern(900)));
    int steps = -1;
    auto publish = [&] {
        return PublishKeptZip(
            profile, [](TArchiveItem&, ScriptedJob& j) { j.Progress.TotalSize = 9900; },
            [&](ScriptedJob& j) { steps = j.StepsDone; });
    };
    const Outcome first = publish();
    EXPECT_EQ(first.Result, 0) << Joined(first.Log);
    EXPECT_EQ(steps, 10001); // the upload run counts every byte sent in its overall progress
    EXPECT_EQ(Fetch("/pub/zips/arc.z01"), Pattern(9000));
    EXPECT_EQ(Fetch("/pub/zips/arc.zip"), Pattern(900));
    ASSERT_TRUE(Write(Posix("stage/arc.zip"), Pattern(950)));
    const Outcome second = publish();
    EXPECT_EQ(second.Result, 1) << Joined(second.Log);
    EXPECT_TRUE(second.Log.contains("[FTP] Cannot upload archive to 127.0.0.1"));
    EXPECT_EQ(Fetch("/pub/zips/arc.zip"), Pattern(900));
}

// A kept archive is published with its own files only: the user's files of its name beside it
// stay on this computer, and without the archive's own file the publish fails, whatever else of
// its name is there.
TEST_F(JobsUploadArchive, PublishSendsNoUsersFileOfTheArchivesName)
{
    Serve();
    const QString profile = FtpProfile([&](TBackupSet& s) {
        s.FTPLocalDir = Win("stage") + "\\";
        s.FTPTargetDir = "/pub/zips/";
    });
    for (const char* other : {"arc.pdf", "arc.ods", "arc.txt", "arc.z02"})
        ASSERT_TRUE(Write(Posix("stage/") + other, "the user's, private"));
    ASSERT_TRUE(Write(Posix("stage/arc.z01"), Pattern(9000)));
    ASSERT_TRUE(Write(Posix("stage/arc.zip"), Pattern(900)));
    const auto publish = [&] {
        return PublishKeptZip(profile, [](TArchiveItem& item, ScriptedJob&) { item.LogFormat = logfText; });
    };
    const Outcome first = publish();
    EXPECT_EQ(first.Result, 0) << Joined(first.Log);
    EXPECT_EQ(RemoteNames("pub/zips"), (QStringList{"arc.z01", "arc.zip"}));

    QDir(Root + "/pub/zips").removeRecursively();
    ASSERT_TRUE(QFile::remove(Posix("stage/arc.zip")));
    ASSERT_TRUE(QFile::remove(Posix("stage/arc.z01")));
    const Outcome second = publish();
    EXPECT_EQ(second.Result, 1) << Joined(second.Log);
    EXPECT_TRUE(second.Log.contains("[FTP] Cannot upload archive to 127.0.0.1")) << Joined(second.Log);
    EXPECT_EQ(CountCommands("STOR") + CountCommands("APPE"), 2);
}

} // namespace

} // namespace jobs_upload_archive_test
