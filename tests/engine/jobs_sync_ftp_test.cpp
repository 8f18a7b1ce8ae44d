// Synchronisation jobs against a real FTP server: awkward names both ways read back with curl,
// changes and deletions through the record, unsafe listed names, a folder that cannot be listed,
// and stops in the middle of a transfer or copy.
#include "jobs_sync_testutil.h"

#include "profile/backupset.h"
#include "profile/zevparams.h"
#include "testservers.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QUrl>

namespace jobs_sync_ftp_test {

using namespace synctest;

namespace {

class JobsSyncFtp : public SyncFixture {
protected:
    void SetUp() override
    {
        SyncFixture::SetUp();
        Root = Posix("server");
        QDir().mkpath(Root + "/data");
    }
    bool StartServer(const QStringList& extra = {})
    {
        return Server.Start("ftpserver.py",
                            testservers::FtpServerArgs(Root, "plain", QString(), Posix("record.log"), extra));
    }
    // The item's right side is the FTP folder remote of the test server.
    QString FtpProfile(const QString& name, const QString& left, const QString& remote, const Edit& edit = {})
    {
        Customise = [this, remote](TBackupItem& item) {
            item.SyncParams()->SyncType = syncLocalFTP;
            item.FTPParams()->FTPPath = remote;
            TZEVFTPConnectionParams* p = item.FTPParams()->GetFTPConnectionParams();
            p->Host = "127.0.0.1";
            p->Port = Other ? Other->Port : Server.Port;
            p->UserName = "user";
            p->SetPassword("Zq9-secret");
            p->EngineID = 1;
            p->SSLMethod = zevFTPSSLNone;
            p->TransferModeUseGlobal = false;
            p->TransferMode = zevFTPTransferModePassive;
            p->ConnectTimeout = 5;
            p->RetryCount = 0;
        };
        return SyncProfile(name, left, Posix("unused"), edit);
    }
    QByteArray Curl(const QString& remotePath)
    {
        QProcess curl;
        const QString url = "ftp://127.0.0.1:" + QString::number(Server.Port)
                            + QString::fromLatin1(QUrl::toPercentEncoding(remotePath, "/"));
        curl.start("curl", {"-s", "-S", "--user", "user:Zq9-secret", url});
        if (!curl.waitForFinished(30000) || curl.exitCode() != 0)
            return "<curl failed: " + curl.readAllStandardError() + ">";
        return curl.readAllStandardOutput();
    }

    // A second server over the same folder, listing in another form; profiles made from now on use it.
    bool StartOther(const QStringList& extra)
    {
        Other = std::make_unique<testservers::TestServer>();
        return Other->Start("ftpserver.py",
                            testservers::FtpServerArgs(Root, "plain", QString(), Posix("record.log"), extra));
    }

    QString Root;
    testservers::TestServer Server;
    std::unique_ptr<testservers::TestServer> Other;
};

TEST_F(JobsSyncFtp, AwkwardNamesBothWaysReadBackWithCurl)
{
    ASSERT_TRUE(StartServer());
    const QString left = Posix("L");
    MakeAwkwardTree(left, "left", 300, true);
    MakeAwkwardTree(Root + "/data", "right", 100, true);
    const QString profile = FtpProfile("Ftp", left, "/data");
    auto first = RunSync(profile);
    ASSERT_EQ(first.Result, 0) << first.Log();
    Tree l = ReadTree(left), r = ReadTree(Root + "/data");
    ExpectSameTrees(l, r);
    EXPECT_TRUE(first.Has("Files copied: 400")) << first.Log();
    // Another client reads what was uploaded.
    for (int i : {0, 1, 2, 3, 4, 7, 8, 9, 14, 299}) {
        const QString rel = FileAt("left", i, 300, true);
        EXPECT_EQ(Curl("/data/" + rel), ReadFile(left + "/" + rel)) << rel.toStdString();
    }
    auto second = RunSync(profile);
    EXPECT_EQ(second.Result, 0);
    EXPECT_TRUE(second.Has("Files copied: 0")) << second.Log();
    EXPECT_TRUE(second.Has("Files deleted: 0"));
}

TEST_F(JobsSyncFtp, ChangesAndDeletionsThroughTheRecord)
{
    ASSERT_TRUE(StartServer());
    const QString left = Posix("L");
    MakeAwkwardTree(left, "l", 20, false);
    const QString profile = FtpProfile("Rec", left, "/data");
    ASSERT_EQ(RunSync(profile).Result, 0);
    const QString a = FileAt("l", 0, 20, false), b = FileAt("l", 1, 20, false), gone = FileAt("l", 2, 20, false);
    Touch(left + "/" + a, "left change", 120);
    Touch(Root + "/data/" + b, "right change", 120);
    auto run = RunSync(profile);
    ASSERT_EQ(run.Result, 0) << run.Log();
    EXPECT_EQ(Curl("/data/" + a), "left change");
    EXPECT_EQ(ReadFile(left + "/" + b), "right change");
    EXPECT_TRUE(run.Has("Files copied: 2")) << run.Log();

    // Deleted on the left: deleted on the server when the left is the master; a file new on the
    // server stays.
    ASSERT_TRUE(QFile::remove(left + "/" + gone));
    WriteFile(Root + "/data/new-on-server.txt", "new");
    const QString master = FtpProfile("Rec", left, "/data", [](TZEVSyncParams& p) {
        p.SyncCopyRL = false;
        p.SyncDeleteLR = true;
    });
    run = RunSync(master);
    ASSERT_EQ(run.Result, 0) << run.Log();
    EXPECT_FALSE(QFile::exists(Root + "/data/" + gone));
    EXPECT_TRUE(QFile::exists(Root + "/data/new-on-server.txt"));
    EXPECT_TRUE(run.Has("Files deleted: 1")) << run.Log();
}

TEST_F(JobsSyncFtp, FolderThatCannotBeListedDeletesNothing)
{
    ASSERT_TRUE(StartServer());
    const QString left = Posix("L");
    MakeAwkwardTree(left, "l", 20, false);
    const auto mirror = [](TZEVSyncParams& p) {
        p.SyncCopyLR = false;
        p.SyncDeleteRL = true;
    };
    ASSERT_EQ(RunSync(FtpProfile("Nl", left, "/data")).Result, 0);
    // The same item now reads a folder whose listing fails: its rows say every file was there.
    ASSERT_TRUE(QDir().rename(Root + "/data", Root + "/nolist-data"));
    const Tree before = ReadTree(left);
    auto run = RunSync(FtpProfile("Nl", left, "/nolist-data", mirror));
    ExpectSameTrees(ReadTree(left), before);
    EXPECT_TRUE(run.Has("[SYNC] [FTP] Cannot read directory /nolist-data/")) << run.Log();
    EXPECT_FALSE(run.Has("Deleting")) << run.Log();
    EXPECT_EQ(run.Result, 1) << run.Log();
}

// Servers that list in ISO-dated or machine form: every file is seen, with dates that make a
// second run copy nothing. A listing with a line of an unknown form is no listing: a mirror run
// over it deletes nothing and fails.
TEST_F(JobsSyncFtp, ListingFormsReadWholeAndAnUnreadableListingDeletesNothing)
{
    ASSERT_TRUE(StartServer());
    MakeAwkwardTree(Root + "/data", "right", 60, true);
    const auto mirror = [](TZEVSyncParams& p) {
        p.SyncCopyLR = false;
        p.SyncDeleteRL = true;
    };
    for (const char* form : {"iso", "mlsd"}) {
        SCOPED_TRACE(form);
        const QString left = Posix(QString("L-") + form);
        ASSERT_TRUE(StartOther({"--listing", form}));
        const QString profile = FtpProfile(QString("Form-") + form, left, "/data", mirror);
        auto first = RunSync(profile);
        ASSERT_EQ(first.Result, 0) << first.Log();
        ExpectSameTrees(ReadTree(left), ReadTree(Root + "/data"));
        auto second = RunSync(profile);
        EXPECT_EQ(second.Result, 0) << second.Log();
        EXPECT_TRUE(second.Has("Files copied: 0")) << second.Log();
        EXPECT_TRUE(second.Has("Files deleted: 0")) << second.Log();
    }
    // The last tree now stands for the server's folder; the server lists it with an odd line.
    const QString left = Posix("L-mlsd");
    const Tree before = ReadTree(left);
    ASSERT_FALSE(before.isEmpty());
    ASSERT_TRUE(StartOther({"--listing", "unknown"}));
    auto run = RunSync(FtpProfile("Form-mlsd", left, "/data", mirror));
    EXPECT_EQ(run.Result, 1) << run.Log();
    ExpectSameTrees(ReadTree(left), before);
    EXPECT_TRUE(run.Has("Cannot read the listing line: +i8388621")) << run.Log();
    EXPECT_FALSE(run.Has("Deleting")) << run.Log();
    EXPECT_TRUE(run.Has("Files deleted: 0") || !run.Has("Files deleted")) << run.Log();
}

// Remote names this side cannot hold as they are (a step out, a backslash in a file's or a
// folder's name) are never another path here: each is left out, named, and fails the run; the
// file whose path they would have spelt is synchronised as itself. One the filter leaves out is
// neither synchronised nor counted.
TEST_F(JobsSyncFtp, ListedNamesOutsideTheFolderAreRefused)
{
    ASSERT_TRUE(StartServer());
    const QString left = Posix("work/L");
    QDir().mkpath(left);
    QDir().mkpath(Root + "/data/d");
    QDir().mkpath(Root + "/data/e\\f");
    WriteFile(Root + "/data/..\\x", "escaped");
    WriteFile(Root + "/data/C:", "a drive's name");
    WriteFile(Root + "/data/ok.txt", "fine");
    WriteFile(Root + "/data/d\\y.txt", "the name with a backslash");
    WriteFile(Root + "/data/d/y.txt", "the file in the folder");
    WriteFile(Root + "/data/e\\f/z.txt", "in a folder with a backslash");
    WriteFile(Root + "/data/skip\\me.log", "filtered out");
    const QString profile = FtpProfile("Evil", left, "/data");
    {
        TBackupSet set(profile, TBackupSet::cmLoad);
        ASSERT_TRUE(set.LoadProfileData());
        TBackupFilterCollection* filters =
            set.GetBackupItems()->GetItem(0)->FolderParams()->GetFilterOptions()->GetExcludeFilters();
        filters->FiltersEnabled = true;
        TBackupFilterItem* logs = filters->Add();
        logs->MasksEnabled = true;
        logs->GetMasks()->Add()->FileExts = "*.log";
        ASSERT_TRUE(set.SaveProfile());
    }
    auto run = RunSync(profile);
    EXPECT_EQ(run.Result, 1) << run.Log();
    EXPECT_TRUE(run.Has("Failed to process: 4")) << run.Log();
    EXPECT_EQ(ReadFile(left + "/ok.txt"), "fine");
    EXPECT_EQ(ReadFile(left + "/d/y.txt"), "the file in the folder");
    EXPECT_EQ(QDir(Posix("work")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"L"}));
    EXPECT_EQ(QDir(left).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList({"d", "ok.txt"}));
    EXPECT_TRUE(run.Has("Skipping an unsafe remote name")) << run.Log();
    for (const char* name : {"/data/..\\x", "/data/d\\y.txt", "/data/e\\f"})
        EXPECT_TRUE(run.Has(QString("Skipping a name that holds \"\\\": ") + name)) << name << "\n" << run.Log();
    EXPECT_FALSE(run.Has("skip")) << run.Log();
}

// Starts the job, cancels it once it is busy for a while, and gives how long it took to end.
qint64 CancelAfter(SyncFixture&, const QString& profile, const QString& tempRoot, int afterMs, SyncRun& out)
{
    SyncOwner owner;
    TJobInfo job;
    TZEVBJobRequest request;
    request.ProfileFile = profile;
    request.JobKind = jkSync;
    request.TempRoot = tempRoot;
    TBackupThread* thread = StartBackupJob(request, job, owner, [] { return new TBackupThread; });
    if (WaitForJob(job, afterMs)) {
        out = owner.Run;
        return -1; // ended before the cancel
    }
    QElapsedTimer timer;
    timer.start();
    thread->Cancel();
    EXPECT_TRUE(WaitForJob(job, 60000));
    out = owner.Run;
    return timer.elapsed();
}

TEST_F(JobsSyncFtp, CancelStopsAnUploadAtOnce)
{
    ASSERT_TRUE(StartServer({"--throttle", "100000"}));
    const QString left = Posix("L");
    QDir().mkpath(left);
    WriteFile(left + "/big.bin", QByteArray(8 << 20, 'x'));
    WriteFile(left + "/small.txt", "small");
    SyncRun run;
    const qint64 took = CancelAfter(*this, FtpProfile("Abort", left, "/data"), TempRoot(), 1500, run);
    ASSERT_GE(took, 0) << "the upload ended before the cancel";
    EXPECT_LT(took, 5000);
    EXPECT_EQ(run.Result, jrAborted);
    EXPECT_FALSE(QFile::exists(Root + "/data/big.bin"));
}

TEST_F(JobsSyncFtp, CancelStopsALocalCopyAtOnce)
{
    const QString left = Posix("L"), right = Posix("R");
    QDir().mkpath(left);
    {
        QFile big(left + "/big.bin");
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(qint64(3) << 30)); // sparse: read fast, written in full
    }
    SyncRun run;
    const qint64 took = CancelAfter(*this, SyncProfile("AbortCopy", left, right), TempRoot(), 300, run);
    ASSERT_GE(took, 0) << "the copy ended before the cancel";
    EXPECT_LT(took, 5000);
    EXPECT_EQ(run.Result, jrAborted);
    EXPECT_FALSE(QFile::exists(right + "/big.bin"));
    EXPECT_EQ(QDir(right).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// A transfer that fails, each way: a local source the job cannot read, a server whose disk has
// room for two of three files, a local disk likewise. The failure is logged with its reason and
// counted, the job fails, and the next run with the fault gone copies exactly that file.
TEST_F(JobsSyncFtp, FailedTransfersFailTheJobWithTheirReason)
{
    struct TCase {
        const char* Name;
        bool Download;
        bool FullDisk; // else one source file cannot be read
        const char* Reason;
    };
    const TCase cases[] = {
        {"upload-unreadable", false, false, "Permission denied"},
        // The server drops the transfer (our next write finds it reset or closed), or says it
        // aborted it first.
        {"upload-full", false, true, "Connection reset by peer|Broken pipe|transfer aborted"},
        {"download-full", true, true, "There is not enough space on the disk."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString left = Posix(QString(c.Name) + "-L");
        const QString remote = Root + "/data/" + c.Name;
        ASSERT_TRUE(QDir().mkpath(left));
        ASSERT_TRUE(QDir().mkpath(remote));
        const QString from = c.Download ? remote : left, to = c.Download ? left : remote;
        const QStringList names = {"a.bin", "b.bin", "c.bin"};
        for (int i = 0; i < 3; ++i)
            WriteFile(from + "/" + names[i], c.FullDisk ? QByteArray(8 << 20, char('a' + i)) : QByteArray("data"));
        std::unique_ptr<jobtest::SmallDisk> disk;
        if (c.FullDisk) {
            disk = std::make_unique<jobtest::SmallDisk>(to, "size=20m");
            if (!disk->Error.empty())
                GTEST_SKIP() << disk->Error;
        }
        if (Server.Pid() == 0) {
            ASSERT_TRUE(StartServer());
        }
        const QString unreadable = from + "/b.bin";
        if (!c.FullDisk) {
            ASSERT_TRUE(QFile::setPermissions(unreadable, QFileDevice::Permissions()));
        }
        const QString profile = FtpProfile(c.Name, left, QStringLiteral("/data/") + c.Name);
        RunWithOneFailedCopy(profile, c.Reason);
        int arrived = 0;
        for (const QString& name : names)
            arrived += QFileInfo(to + "/" + name).size() == QFileInfo(from + "/" + name).size();
        EXPECT_EQ(arrived, 2);
        // A download keeps what it got for the next run to resume; an upload leaves nothing.
        if (!c.Download) {
            EXPECT_EQ(jobtest::CountFiles(to), 2) << "a work file stayed";
        }
        RunWithFaultMended(profile, c.FullDisk, to, unreadable);
        EXPECT_EQ(jobtest::CountFiles(to), 3) << "a work file stayed";
    }
}

} // namespace

} // namespace jobs_sync_ftp_test
