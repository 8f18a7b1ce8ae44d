// FTP items gathered into the job folder across runs, and downloads with retries, against the
// test server.
#include "jobs_testutil.h"
#include "ftp_fixture.h"

#include "foundation/zevftpdefs.h"
#include "ftp/zevftp.h"
#include "profile/archiveitem.h"
#include "profile/backupitem.h"
#include "profile/zevbcatalog.h"
#include "tests/common/testservers.h"

#include <QElapsedTimer>
#include <QFile>

namespace jobs_gather_ftp_test {

using namespace jobtest;

namespace {

// Gathers files from a local FTP server into the job folder and checks what was fetched from two
// sides: the job's own log and file list, and the commands the server wrote to record.log. Remote
// changes the served files directly on disk between runs. RecordCount reads the server's log,
// which keeps growing through a test, so a single run is measured as the difference between two
// counts.
class JobsGatherFtp : public JobFixture {
protected:
    void SetUp() override
    {
        JobFixture::SetUp();
        Root = Posix("root");
        QDir().mkpath(Root);
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
        // without its server.
        ASSERT_TRUE(Server.Start("ftpserver.py",
                                 testservers::FtpServerArgs(Root, "plain", QString(), Posix("record.log"))));
    }
    void Aim(TZEVFTPConnectionParams& p) const { ftptest::AimPlain(p, Server.Port); }
    // Creates missing folders and replaces an existing file, so a second call for the same name
    // acts as a change on the server. The file is closed on return, before a job can ask for it.
    void Remote(const QString& rel, const QByteArray& data)
    {
        const QString path = Root + "/" + rel;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    int RecordCount(const QByteArray& prefix) const
    {
        int n = 0;
        // The comparison yields 0 or 1, so the sum is the number of lines that begin with the
        // prefix.
        for (const QByteArray& line : testservers::ReadLines(Posix("record.log")))
            n += line.startsWith(prefix);
        return n;
    }

    QString Root;
    testservers::TestServer Server;
};

// First run downloads everything, the second nothing, the third only the changed file; a listed
// name that would climb out of the job folder is refused.
TEST_F(JobsGatherFtp, ItemAcrossRuns)
{
    Remote("a.txt", "alpha");
    Remote("sub/b.txt", "beta");
    // On the POSIX side the backslash is an ordinary character and this is one file in the root;
    // in the job's backslash paths the same name means a step up.
    Remote("..\\x", "escape");
    const QString profile = MakeProfile("f", [&](TBackupSet& s) {
        TBackupItem* item = s.GetBackupItems()->Add();
        item->SetBIType(biFTPFiles);
        Aim(*item->FTPParams()->GetFTPConnectionParams());
        item->FTPParams()->FTPPath = "/";
    });
    // What one run leaves behind: the gathered paths relative to the job folder, the changed flag
    // by storage path, the log, and the number of RETR commands.
    struct Outcome {
        int Count = -1;
        QStringList Paths;
        QMap<QString, bool> Changed;
        QStringList Log;
        int Retr = 0;
    };
    auto run = [&](int version, const QString& name) {
        Outcome out;
        const int before = RecordCount("RETR");
        RecordingOwner owner;
        Run(owner, profile, jkBackup, [&](ScriptedJob& j) {
            TArchiveItem archive;
            archive.FileName = name;
            QDir().mkpath(zevb::platform::NativePath(j.JobFolder));
            ASSERT_FALSE(archive.Catalog()->CreateCatalogFile(j.JobFolder + "c.acd"));
            // The job only borrows the archive, which lives in this lambda; the pointer is cleared
            // again before the archive goes out of scope.
            j.NewArchiveItem = &archive;
            j.VersionType = uint8_t(version);
            out.Count = j.GatherFiles(true);
            for (int i = 0; i < j.BackupFileList.Count(); ++i) {
                const TJobFileListItem& e = *j.BackupFileList.GetItem(i);
                out.Paths << e.Path.mid(j.JobFolder.size());
                QString stored;
                j.GetFileStoragePath(e.Path, false, stored);
                // Entries without a storage path, the catalog itself and the $DATA entries are not
                // remote files and would blur the comparison.
                if (stored.isEmpty() || stored == "catalog.acd" || stored.startsWith("$DATA"))
                    continue;
                // Asked before the file is recorded, because the catalog entry takes the answer as
                // an argument.
                const bool changed = j.IsJobFileChanged(e, stored);
                out.Changed.insert(stored, changed);
                j.RecordJobFileInCatalogs(e, stored, changed);
                if (changed) {
                    QFile f(zevb::platform::NativePath(e.Path));
                    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
                    // A file reported as changed must really be in the job folder, with the size
                    // its list entry states.
                    EXPECT_EQ(f.size(), e.Size);
                }
            }
            archive.Catalog()->CloseCatalogFile();
            j.NewArchiveItem = nullptr;
        });
        out.Log = owner.TextLog;
        out.Retr = RecordCount("RETR") - before;
        return out;
    };
    const QString host = "$BACKUP\\$_FTP\\user@127.0.0.1\\";
    const Outcome first = run(bkFull, "full.zip");
    // Two transfers for three served files: the refused name is never requested.
    EXPECT_EQ(first.Retr, 2) << first.Log.join('\n').toStdString();
    EXPECT_TRUE(first.Changed.value(host + "a.txt"));
    EXPECT_TRUE(first.Changed.value(host + "sub\\b.txt"));
    EXPECT_TRUE(first.Paths.contains("$_FTP\\user@127.0.0.1\\sub\\b.txt")) << first.Paths.join('\n').toStdString();
    EXPECT_EQ(first.Log.filter("unsafe remote name").size(), 1) << first.Log.join('\n').toStdString();
    EXPECT_FALSE(QFile::exists(Posix("tmp/x")));

    const Outcome second = run(bkIncremental, "inc1.zip");
    EXPECT_EQ(second.Retr, 0) << second.Log.join('\n').toStdString();
    EXPECT_EQ(second.Count, 0);

    // The content grows from 4 to 13 bytes, so the change shows in the size and does not depend on
    // the timestamp.
    Remote("sub/b.txt", "beta, changed");
    const Outcome third = run(bkIncremental, "inc2.zip");
    EXPECT_EQ(third.Retr, 1);
    EXPECT_TRUE(third.Changed.value(host + "sub\\b.txt"));
    // contains is used because value would also return false for a missing key; a.txt must not be
    // listed at all.
    EXPECT_FALSE(third.Changed.contains(host + "a.txt"));
}

// A download that breaks twice resumes on its third attempt after two waits; an abort during a
// wait ends the retries at once.
TEST_F(JobsGatherFtp, DownloadRetries)
{
    QByteArray data(3000, 'z');
    // The repeating alphabet exposes a part written at the wrong place: offset 1200 holds 'e',
    // whereas a restart from the beginning would put 'a' there.
    for (int i = 0; i < data.size(); ++i)
        data[i] = char('a' + i % 26);
    Remote("cut1200.bin", data);
    const QString profile = MakeProfile("r");
    RecordingOwner owner;
    bool done = false;
    QByteArray got;
    Run(owner, profile, jkBackup, [&](ScriptedJob& j) {
        TZEVFTPConnectionParams p;
        Aim(p);
        p.RetryCount = 3;
        p.RetryWait = 1;
        p.ResumeTransfers = true;
        TZEVFTP* session = j.GetFTPSession(&p, true, false);
        ASSERT_TRUE(session);
        const QString local = j.JobFolder + "cut.bin";
        // Each transfer of this file breaks off after 1200 bytes. The first brings bytes 0 to
        // 1199, the second resumes at 1200 and the third at 2400, fetching the last 600. This
        // gives two failures, two waits and one retry left over.
        done = j.DownloadFTPFileWithRetry(session, "/cut1200.bin", true, local);
        QFile f(zevb::platform::NativePath(local));
        if (f.open(QIODevice::ReadOnly))
            got = f.readAll();
    });
    EXPECT_TRUE(done) << owner.TextLog.join('\n').toStdString();
    EXPECT_EQ(got, data);
    EXPECT_EQ(owner.TextLog.filter("Waiting: 1 seconds,  Retry: ").size(), 2) << owner.TextLog.join('\n').toStdString();
    EXPECT_TRUE(owner.TextLog.contains("[FTP] Waiting: 1 seconds,  Retry: 2 of 3"));
    EXPECT_EQ(owner.TextLog.filter("[FTP] Cannot download: /cut1200.bin").size(), 2);
    // The server's log proves that the attempts really resumed; matching content alone could also
    // come from a full new download.
    EXPECT_GE(RecordCount("REST 1200"), 1);
    EXPECT_GE(RecordCount("REST 2400"), 1);

    // An abort while waiting: back at once, no file at the target.
    RecordingOwner owner2;
    // This flag and target start as the opposite of what is expected, so a job body that stops
    // early cannot pass.
    bool again = true;
    qint64 waited = -1;
    bool target = true;
    // The abort comes once the wait has begun, however slowly the cut transfer got there.
    QElapsedTimer sinceAbort;
    owner2.OnJobEvent = [&](TJobInfo& job, int kind, TZEVJobProgress& progress) {
        // An invalid timer means that no wait has been seen yet, so the clock starts and the abort
        // is sent only once.
        if (kind == jeLogLine && progress.LogText.startsWith("[FTP] Waiting: 30 seconds") && !sinceAbort.isValid()) {
            sinceAbort.start();
            static_cast<ScriptedJob*>(job.Thread)->AbortByUser();
        }
    };
    Run(owner2, profile, jkBackup, [&](ScriptedJob& j) {
        TZEVFTPConnectionParams p;
        Aim(p);
        p.RetryCount = 3;
        p.RetryWait = 30;
        p.ResumeTransfers = true;
        TZEVFTP* session = j.GetFTPSession(&p, true, false);
        ASSERT_TRUE(session);
        const QString local = j.JobFolder + "cut2.bin";
        again = j.DownloadFTPFileWithRetry(session, "/cut1200.bin", true, local);
        // Time from the abort to the return of the call; -1 records that no wait was logged, which
        // the check for at least 0 then reports.
        waited = sinceAbort.isValid() ? sinceAbort.elapsed() : -1;
        target = QFile::exists(zevb::platform::NativePath(local));
    });
    EXPECT_FALSE(again);
    EXPECT_GE(waited, 0) << "no wait was logged";
    // Ten seconds leaves room for a slow machine and is still well below the 30-second wait.
    EXPECT_LT(waited, 10000);
    EXPECT_FALSE(target);
}

} // namespace

} // namespace jobs_gather_ftp_test
