// The copy of a job's log beside an archive on an FTP server, read back by curl; a server that
// refuses it gives one error line and keeps the job's result.
#include "jobs_testutil.h"

#include "ftp_fixture.h"

#include "profile/archiveitem.h"

#include <QProcess>

namespace jobs_log_ftp_test {

using namespace jobtest;

namespace {

// Each job uploads into a folder that the test also sees on disk, so a result can be checked both
// through the server and directly in Root.
class JobsLogFtp : public JobFixture {
protected:
    void SetUp() override
    {
        JobFixture::SetUp();
        Root = Posix("root");
        // The server gets Root as its folder, so the tree with arch is made before it starts.
        QDir().mkpath(Root + "/arch");
        ASSERT_TRUE(Server.Start("ftpserver.py",
                                 testservers::FtpServerArgs(Root, "plain", QString(), Posix("record.log"))));
    }
    QString FtpProfile(const QString& password)
    {
        return MakeProfile("Daily", [&](TBackupSet& s) {
            s.LogFormat = logfText;
            s.LogFTPMessages = true;
            s.TargetLocationType = locFTP;
            s.LogToFileTargetEnabled = true;
            TZEVFTPConnectionParams* p = s.GetTargetFTPConnectionParams();
            p->Host = "127.0.0.1";
            p->Port = Server.Port;
            p->UserName = "user";
            p->SetPassword(password);
            p->SSLMethod = zevFTPSSLNone;
            // Makes the profile's own transfer mode count instead of the global one.
            p->TransferModeUseGlobal = false;
            p->TransferMode = zevFTPTransferModePassive;
            // No retries and a short timeout let the refused login end well within the 60 seconds
            // the test waits.
            p->RetryCount = 0;
            p->ConnectTimeout = 5;
        });
    }
    // A backup run that put its archive into /arch/.
    static void MadeArchive(ScriptedJob& j)
    {
        j.ArchiveName = "Daily";
        // The log's remote path is made from this folder, the archive name and the log's
        // extension: /arch/ + Daily + .txt.
        j.RemoteFolder = "/arch/";
        TArchiveItem* a = j.Profile->GetArchiveItems()->Add();
        a->FileName = "Daily.zip";
        a->StorageType = storeCompress;
        a->LogFormat = logfText;
        // The item belongs to the profile's list, so the pointer can stay set after the body
        // returns.
        j.NewArchiveItem = a;
    }
    // Logs in with the right password whatever the profile used. A curl error fails the check but
    // does not stop the test.
    QByteArray Curl(const QString& remotePath) const
    {
        QProcess p;
        p.start("curl", {"-s", "-S", "--user", "user:Zq9-secret",
                         QStringLiteral("ftp://127.0.0.1:%1%2").arg(Server.Port).arg(remotePath)});
        p.waitForFinished(20000);
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return p.readAllStandardOutput();
    }
    QString Root;
    testservers::TestServer Server;
};

TEST_F(JobsLogFtp, LogReachesTheServerOrIsOneWarningLine)
{
    // The refused case runs first. In the other order the file from the good upload would already
    // be there when its absence is checked.
    struct Case {
        const char* Password;
        bool Reached;
    } cases[] = {{"wrong", false}, {"Zq9-secret", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Password);
        RecordingOwner owner;
        TJobInfo job;
        Start(owner, job, FtpProfile(c.Password), jkBackup, MadeArchive);
        ASSERT_TRUE(WaitForJob(job, 60000));
        EXPECT_EQ(owner.Result, jrSuccess);
        EXPECT_TRUE(owner.TextLog.contains("Uploading the log file to: /arch/Daily.txt"));
        // No line of level 2 in either case: a failed upload is logged at level 1 and the result
        // stays jrSuccess.
        EXPECT_EQ(owner.LogLines().filter(QRegularExpression("^2\\|")), QStringList());
        EXPECT_EQ(owner.LogLines().filter(QRegularExpression("^1\\|Cannot upload")),
                  c.Reached ? QStringList() : QStringList{"1|Cannot upload the log file to: /arch/Daily.txt"});
        EXPECT_FALSE(job.LogFileName.isEmpty());
        // The session's messages were logged without the password.
        EXPECT_FALSE(owner.TextLog.join('\n').contains(c.Password));
        // Shows that the session was logged at all, so the missing password above means something.
        EXPECT_FALSE(owner.TextLog.filter("PASS").isEmpty());
        if (c.Reached) {
            // The uploaded copy must equal the local log byte for byte.
            EXPECT_EQ(Curl("/arch/Daily.txt"), ftptest::ReadAll(zevb::platform::NativePath(job.LogFileName)));
        } else {
            EXPECT_FALSE(QFileInfo::exists(Root + "/arch/Daily.txt"));
        }
    }
}

} // namespace

} // namespace jobs_log_ftp_test
