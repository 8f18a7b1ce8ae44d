// The saved job log: the dated text file and its properties file, the HTML form, the owner's
// record, the copies beside the archive and in the custom folder, by job kind and ending.
#include "jobs_testutil.h"

#include "jobs_accounts_util.h"

#include "ftp_fixture.h"
#include "mailtest.h"

#include "foundation/zevapplog.h"
#include "foundation/zevlogfileproperties.h"
#include "platform/heldfolder.h"
#include "profile/archiveitem.h"

#include <QDate>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jobs_log_test {

using namespace jobtest;
using namespace testservers;

namespace {

// Returns chattr's exit code, 0 when the flag was set or cleared. The "+i" used below makes a
// folder immutable, which stops even root from creating files in it; plain permission bits would
// not stop a test run as root.
int Chattr(const QString& flag, const QString& posixPath)
{
    return QProcess::execute("chattr", {flag, posixPath});
}

// The tests work on three folders below the fixture's own: "logs" for the saved log, "custom" and
// "target" for its copies. Each job's body runs inside a ScriptedJob and uses End and MadeArchive
// to leave the state that the log code then reads; the tests compare the files on disk with what
// the RecordingOwner heard.
class JobsLog : public JobFixture {
protected:
    // Endings a job body gives its job.
    enum Ending { Success, Failed, UserAbort, Aborted };
    static void End(ScriptedJob& j, Ending ending)
    {
        // Success needs no call: a job whose body simply returns ends as successful, so it falls
        // to the default branch.
        switch (ending) {
        case Failed: j.MarkJobFailed(); break;
        case UserAbort: j.AbortByUser(); break;
        case Aborted: j.Cancel(); break;
        default: break;
        }
    }
    // What a backup run leaves for the log: its archive name, its target folder and, when it
    // succeeded, the new archive item.
    void MadeArchive(ScriptedJob& j, bool item) const
    {
        // This name, not the profile's, becomes the name of the log copies: a job of the profile
        // "Web" still leaves "Daily.html" in the custom folder.
        j.ArchiveName = QStringLiteral("Daily");
        j.TargetFolder = Win(QStringLiteral("target")) + QLatin1Char('\\');
        if (!item)
            return;
        // The item is added to the job's own profile and NewArchiveItem points at that same item.
        // Without it there is no copy beside the archive, even when the target folder is set.
        TArchiveItem* a = j.Profile->GetArchiveItems()->Add();
        a->FileName = QStringLiteral("Daily.zip");
        a->StorageType = storeCompress;
        a->LogFormat = j.Profile->LogFormat;
        j.NewArchiveItem = a;
    }
    // The files of a folder, sorted.
    QStringList Files(const QString& rel) const
    {
        // Hidden files are listed too, so a temporary file left under a dotted name would break
        // the exact comparisons. Sorting by name puts ".html" before ".log" before ".txt", and the
        // expected lists rely on that order. A folder that does not exist gives an empty list.
        QStringList names = QDir(Posix(rel)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        return names;
    }
    // Removes the folder with all it holds and makes it again, so it also serves when the folder
    // was not there before.
    void Empty(const QString& rel) const
    {
        QDir(Posix(rel)).removeRecursively();
        QDir().mkpath(Posix(rel));
    }
    static std::unique_ptr<TZEVLogFileProperties> Properties(const QString& posixPath)
    {
        auto p = std::make_unique<TZEVLogFileProperties>();
        p->LoadFromFile(zevb::platform::WindowsPath(posixPath));
        return p;
    }
    // The owner's lines have the form "level|text": 0 for information, 1 for a warning, 2 for an
    // error. The pattern is tied to the start, so a "2|" inside a line's text does not count.
    static QStringList Level2(const RecordingOwner& owner)
    {
        return owner.LogLines().filter(QRegularExpression(QStringLiteral("^2\\|")));
    }
    QString Today() const { return QDate::currentDate().toString(QStringLiteral("yyyyMMdd")); }
};

// Runs fourteen jobs: a backup for each of four endings in both formats (2 x 4 = 8), then restore,
// test and publish with two endings each in text format (3 x 2 = 6).
TEST_F(JobsLog, EndingsKindsAndFormats)
{
    MailServer mail;
    ASSERT_TRUE(mail.Start("plain", {}, false));
    QDir().mkpath(Posix("custom"));
    QDir().mkpath(Posix("target"));
    const auto edit = [&](bool html) {
        // html is captured by value because it is a parameter of the outer lambda and is gone once
        // that returns; the mail server and the fixture outlive both calls, so references do for
        // them.
        return [&, html](TBackupSet& s) {
            s.LogFormat = html ? logfHTML : logfText;
            s.ProfileID = html ? "ZEVBPR-WEB-1" : "ZEVBPR-DAILY-1";
            s.LogToFileTargetEnabled = true;
            s.LogToFileCustomEnabled = true;
            s.LogToFileCustomPath = Win("custom");
            s.LogMailEnabled = true;
            s.LogMailOnSuccess = true;
            s.LogMailOnError = true;
            // The log mail goes to the test's own server on the loopback address, at whatever port
            // that server got.
            TZEVBSMTPConnectionParams* p = s.GetLogSMTPParams()->GetSMTPConnectionParams();
            p->Host = "127.0.0.1";
            p->Port = mail.server.Port;
            p->AddressFrom = "backup@example.test";
            p->AddressTo = "admin@example.test";
            p->Subject = "Log";
        };
    };
    const QString textProfile = MakeProfile("Daily", edit(false));
    const QString htmlProfile = MakeProfile("Web", edit(true));

    struct Case {
        uint8_t Kind;
        Ending End;
        bool Html;
    };
    QList<Case> cases;
    for (bool html : {false, true})
        for (Ending e : {Success, Failed, UserAbort, Aborted})
            cases.append({jkBackup, e, html});
    for (uint8_t kind : {uint8_t(jkRestore), uint8_t(jkTest), uint8_t(jkPublish)})
        for (Ending e : {Success, Failed})
            cases.append({kind, e, false});

    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("kind %1 ending %2 html %3").arg(c.Kind).arg(int(c.End)).arg(c.Html).toStdString());
        // The folders are emptied before each job because names left over change the outcome: a
        // second log of the day gets "[2]" in its name, and a copy already beside the archive is
        // kept rather than replaced.
        Empty("logs");
        Empty("custom");
        Empty("target");
        // One server collects the mail of all fourteen jobs, so each case counts only what was
        // added since this point.
        const int mailsBefore = int(mail.Messages().size());
        RecordingOwner owner;
        TJobInfo job;
        Start(owner, job, c.Html ? htmlProfile : textProfile, c.Kind, [&](ScriptedJob& j) {
            // Only a successful backup gets a new archive item; a failed or stopped one has just
            // its archive name and target folder. The other kinds set none of these.
            if (c.Kind == jkBackup)
                MadeArchive(j, c.End == Success);
            End(j, c.End);
        });
        ASSERT_TRUE(WaitForJob(job, 60000));
        // Both ways of stopping, by the user and by Cancel, give jrAborted. They part further
        // down, where only the user's stop holds back the HTML form, the copies and the mail.
        const int result = c.End == Success ? jrSuccess : c.End == Failed ? jrErrors : jrAborted;
        EXPECT_EQ(owner.Result, result);
        // Only "Cannot" lines are ruled out, not all errors, as a job that failed may rightly log
        // errors of its own.
        EXPECT_TRUE(Level2(owner).filter("Cannot").isEmpty()) << Level2(owner).join('\n').toStdString();

        // The text file and its properties file always; the HTML form unless the user stopped it.
        const bool userAbort = c.End == UserAbort;
        // The base name is taken from the folder: "yyyyMMdd_pr.log" less its last four characters
        // gives "yyyyMMdd_pr", and the text and HTML files must share it.
        const QString base = Files("logs").filter(QRegularExpression("_pr\\.log$")).value(0).chopped(4);
        ASSERT_FALSE(base.isEmpty()) << Files("logs").join(' ').toStdString();
        QStringList expected{base + ".log", base + ".txt"};
        // The HTML name goes in front to match the sorted order of Files. The comparison is exact,
        // so a stray extra file fails as much as a missing one.
        if (c.Html && !userAbort)
            expected.insert(0, base + ".html");
        EXPECT_EQ(Files("logs"), expected);
        const auto props = Properties(Posix("logs/" + base + ".log"));
        EXPECT_EQ(props->LogCreator, logcProfile);
        // The properties file records the ending as a log type: success as information, a stop of
        // either kind as a warning, failure as an error.
        EXPECT_EQ(props->LogType, result == jrSuccess ? logInfo : result == jrAborted ? logWarning : logError);
        EXPECT_EQ(props->ProfileName, c.Html ? "Web" : "Daily");
        EXPECT_EQ(props->ProfileID, c.Html ? "ZEVBPR-WEB-1" : "ZEVBPR-DAILY-1");
        EXPECT_EQ(props->ProfileType, bsBackup);

        const QString saved = Win("logs/" + base + (c.Html ? ".html" : ".txt"));
        // After the user's stop the text and properties files are on disk, yet the job reports no
        // log name and format 0. Otherwise the name is that of the file in the profile's format,
        // in its Windows form.
        EXPECT_EQ(job.LogFileName, userAbort ? QString() : saved);
        EXPECT_EQ(job.LogFormat, userAbort ? 0 : uint8_t(c.Html ? logfHTML : logfText));

        // Copies and mail: backups only, not after the user stopped the job; beside the archive
        // only with a new archive item.
        const bool delivered = c.Kind == jkBackup && !userAbort;
        const QString copy = QStringLiteral("Daily") + (c.Html ? ".html" : ".txt");
        // A failed or cancelled backup still puts its log in the custom folder; the target folder
        // gets one only on success, when an archive item exists.
        EXPECT_EQ(Files("custom"), delivered ? QStringList{copy} : QStringList());
        EXPECT_EQ(Files("target"), delivered && c.End == Success ? QStringList{copy} : QStringList());
        if (delivered) {
            EXPECT_EQ(ftptest::ReadAll(Posix("custom/" + copy)), ftptest::ReadAll(zevb::platform::NativePath(saved)));
        }
        EXPECT_EQ(int(mail.Messages().size()) - mailsBefore, delivered ? 1 : 0);
        // The line about the sent mail must be there exactly when a mail was due, so a log
        // claiming a delivery that did not happen fails too.
        EXPECT_EQ(owner.TextLog.contains(QStringLiteral("[SMTP] The log message has been sent to admin@example.test")),
                  delivered);
    }
}

TEST_F(JobsLog, SavedTextIsTheLogUpToItsEndLine)
{
    const QString profile = MakeProfile("Daily", [](TBackupSet& s) { s.LogFormat = logfText; });
    RecordingOwner owner;
    TJobInfo job;
    // Paths in the lines are written as a person reads them: POSIX (spaces, non-ASCII, deep,
    // a network share); the line's other text stays.
    const QString deep = QString::fromUtf8("src/a b/ünï/1/2/3/4/5/6/7/8/x y.txt");
    const QString share = QStringLiteral("\\\\srv\\docs\\x.doc");
    Start(owner, job, profile, jkBackup, [&](ScriptedJob& j) {
        j.LogLine(QString::fromUtf8("Größe: 3 \u00e9"), 1);
        j.LogLine(QStringLiteral("[COPY] Restoring: ") + Win(deep) + QStringLiteral(" (1 KB)"));
        j.LogLine(QStringLiteral("Share: ") + share);
    });
    ASSERT_TRUE(WaitForJob(job, 60000));
    const QByteArray bytes = ftptest::ReadAll(zevb::platform::NativePath(job.LogFileName));
    // Lines end in CR LF, so the split leaves an empty part after the last one; skipping it makes
    // the count equal to the number of lines the owner received.
    const QStringList lines = QString::fromUtf8(bytes).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), owner.TextLog.size());
    EXPECT_TRUE(lines.contains(QString::fromUtf8("Größe: 3 \u00e9")));
    EXPECT_TRUE(lines.contains(QStringLiteral("[COPY] Restoring: ") + Posix(deep) + QStringLiteral(" (1 KB)")))
        << bytes.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Share: ") + zevb::platform::NativePath(share))) << bytes.toStdString();
    // A colon followed directly by a backslash marks a drive path in Windows form. None may be
    // left anywhere in the file, including the lines the job writes itself. The share line has a
    // space after its colon, so the checks above cover it.
    EXPECT_FALSE(bytes.contains(":\\")) << bytes.toStdString();
    EXPECT_TRUE(bytes.endsWith("Job finished.\r\n"));
}

TEST_F(JobsLog, TwoJobsOnOneDayGetTheNextFreeName)
{
    const QString profile = MakeProfile("Daily", [](TBackupSet& s) { s.BackupSetType = bsEncrypt; });
    QStringList names;
    // The logs folder is left as it is between the two runs, so the second job finds the first
    // one's names taken.
    for (int i = 0; i < 2; ++i) {
        RecordingOwner owner;
        TJobInfo job;
        Start(owner, job, profile, jkEncrypt);
        ASSERT_TRUE(WaitForJob(job, 60000));
        names << QFileInfo(zevb::platform::NativePath(job.LogFileName)).fileName();
    }
    ASSERT_TRUE(names[0].endsWith("_pr.txt")) << names[0].toStdString();
    const QString base = names[0].chopped(4);
    // The number goes between the base name and the extension: "yyyyMMdd_pr.txt" is followed by
    // "yyyyMMdd_pr[2].txt".
    EXPECT_EQ(names[1], base + "[2].txt");
    // The text file and its properties file take the same number, so a pair stays together. In the
    // sorted list the plain names come first, as "." sorts before "[".
    EXPECT_EQ(Files("logs"), (QStringList{base + ".log", base + ".txt", base + "[2].log", base + "[2].txt"}));
}

TEST_F(JobsLog, CopyBesideTheArchiveNeverOverwritesTheCustomCopyDoes)
{
    QDir().mkpath(Posix("custom"));
    QDir().mkpath(Posix("target"));
    const QString profile = MakeProfile("Daily", [&](TBackupSet& s) {
        s.LogFormat = logfText;
        s.LogToFileTargetEnabled = true;
        s.LogToFileCustomEnabled = true;
        s.LogToFileCustomPath = Win("custom");
    });
    QList<QByteArray> saved;
    QStringList lines, savedNames;
    for (int i = 0; i < 2; ++i) {
        RecordingOwner owner;
        TJobInfo job;
        Start(owner, job, profile, jkBackup, [&, i](ScriptedJob& j) {
            MadeArchive(j, true);
            // The line differs between the runs, "run 0" and then "run 1", so that the two logs
            // cannot be equal and the comparisons below can tell which run a copy came from.
            j.LogLine(QStringLiteral("run %1").arg(i));
        });
        ASSERT_TRUE(WaitForJob(job, 60000));
        EXPECT_EQ(owner.Result, jrSuccess);
        saved << ftptest::ReadAll(zevb::platform::NativePath(job.LogFileName));
        savedNames << job.LogFileName;
        // Overwritten on each pass, so after the loop it holds the lines of the second run only.
        lines = owner.LogLines();
    }
    ASSERT_NE(saved[0], saved[1]);
    // The second run: one warning line for the copy beside the archive, in the log it saved,
    // saying where that log went; the first copy kept.
    const QString besides = Win("target") + "\\Daily.txt";
    // Keeping the older copy is no error: the second run has no level 2 line, and its result was
    // checked as success above.
    EXPECT_EQ(lines.filter(QRegularExpression("^2\\|")), QStringList());
    const QStringList warned = lines.filter(QRegularExpression("^1\\|"));
    ASSERT_EQ(warned.size(), 1);
    EXPECT_TRUE(warned.first().startsWith("1|A file of the log copy's name is beside the archive and is kept: " + besides
                                          + "; Log file saved to: " + savedNames[1]))
        << warned.first().toStdString();
    // The same warning stands in the saved text with both paths in POSIX form, while the owner's
    // line above keeps the Windows form.
    EXPECT_TRUE(QString::fromUtf8(saved[1]).contains("is kept: " + zevb::platform::NativePath(besides)
                                                     + "; Log file saved to: "
                                                     + zevb::platform::NativePath(savedNames[1])))
        << saved[1].toStdString();
    EXPECT_EQ(ftptest::ReadAll(Posix("target/Daily.txt")), saved[0]);
    EXPECT_EQ(ftptest::ReadAll(Posix("custom/Daily.txt")), saved[1]);
    EXPECT_TRUE(lines.contains("0|Log file saved to: " + Win("custom") + "\\Daily.txt"));
    EXPECT_EQ(Files("target"), QStringList{"Daily.txt"}); // no temporary file left
}

TEST_F(JobsLog, EachFailureIsOneLineAndKeepsTheResult)
{
    QDir().mkpath(Posix("custom"));
    QDir().mkpath(Posix("target"));
    // Each row names one obstacle: Edit changes the profile, Before sets the obstacle up just
    // ahead of the job, and After removes it so that the next row starts clear. Line is a
    // function, called only when the results are compared.
    struct Case {
        const char* Name;
        std::function<void(TBackupSet&)> Edit;
        std::function<void()> Before, After;
        std::function<QString()> Line; // the one error line
        bool LogNamed;                 // the owner still learns the log's name
        int Level = 2;                 // of that line (the copy beside the archive: a warning)
    };
    // The rows capture this by reference, so it has to be declared before them and live as long as
    // they do.
    const QString today = Today();
    // With an empty logs path the message ends right after "to: ", as there is no name to give. In
    // the HTML row a folder of the same name stands where the HTML file should go, so the file
    // cannot be created even by root.
    const Case cases[] = {
        {"no logs folder", [](TBackupSet&) {}, [&] { WorkSettings.optLogsPath.clear(); },
         [&] { WorkSettings.optLogsPath = Win("logs"); }, [] { return QStringLiteral("Cannot save the log file to: "); },
         false},
        {"HTML file blocked", [](TBackupSet& s) { s.LogFormat = logfHTML; },
         [&] { QDir().mkpath(Posix("logs/" + today + "_pr.html")); },
         [&] { QDir(Posix("logs/" + today + "_pr.html")).removeRecursively(); },
         [&] { return "Cannot save the log file to: " + Win("logs/" + today + "_pr.html"); }, false},
        {"custom folder read-only",
         [&](TBackupSet& s) {
             s.LogToFileCustomEnabled = true;
             s.LogToFileCustomPath = Win("custom");
         },
         [&] { ASSERT_EQ(Chattr("+i", Posix("custom")), 0); }, [&] { Chattr("-i", Posix("custom")); },
         [&] { return "Cannot save the log file to: " + Win("custom") + "\\Daily.txt (Permission denied.)"; }, true},
        {"target folder missing",
         [&](TBackupSet& s) { s.LogToFileTargetEnabled = true; }, [&] { QDir(Posix("target")).removeRecursively(); },
         [&] { QDir().mkpath(Posix("target")); },
         [&] { return "Cannot save the log file to: " + Win("target") + "\\Daily.txt"; }, true, 1},
        {"mail server down",
         [&](TBackupSet& s) {
             s.LogMailEnabled = true;
             TZEVBSMTPConnectionParams* p = s.GetLogSMTPParams()->GetSMTPConnectionParams();
             p->Host = "127.0.0.1";
             p->Port = 1; // nothing listens
             p->AddressFrom = "backup@example.test";
             p->AddressTo = "admin@example.test";
         },
         [] {}, [] {}, [] { return QStringLiteral("[SMTP] Cannot send log mail to admin@example.test"); }, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Empty("logs");
        // The text format is set before the row's own Edit, so a row can still choose HTML. Each
        // row gets a profile of its own, P1 to P5.
        const QString profile = MakeProfile(QStringLiteral("P%1").arg(++n), [&](TBackupSet& s) {
            s.LogFormat = logfText;
            c.Edit(s);
        });
        c.Before();
        RecordingOwner owner;
        TJobInfo job;
        Start(owner, job, profile, jkBackup, [&](ScriptedJob& j) { MadeArchive(j, true); });
        // The outcome is kept and checked only after After has run. An assertion straight away
        // would leave the test on a timeout with the custom folder still immutable, and it could
        // then not be deleted.
        const bool done = WaitForJob(job, 60000);
        c.After();
        ASSERT_TRUE(done);
        EXPECT_EQ(owner.Result, jrSuccess);
        QStringList errors = Level2(owner);
        // A refused mail is the server's error, then the line naming the recipients.
        if (errors.size() == 2 && errors[0].startsWith("2|[SMTP] "))
            errors.removeFirst();
        if (c.Level == 2) {
            // Compares the whole list, so a second error line or any extra text after the expected
            // one fails the row.
            EXPECT_EQ(errors, QStringList{"2|" + c.Line()});
        } else {
            EXPECT_EQ(errors, QStringList());
            EXPECT_TRUE(owner.LogLines().contains("1|" + c.Line())) << owner.LogLines().join('\n').toStdString();
        }
        // Failures of a copy or of the mail come after the log itself was saved, so its name is
        // still reported; where the log's own file could not be written the name stays empty.
        EXPECT_EQ(job.LogFileName.isEmpty(), !c.LogNamed);
    }
}

// Root's logs folder put in another account's folder, which that account makes (or a folder above
// it) its link to a folder of root's: neither the job's log nor the program's own log is written
// there, and the refusal is said; the same place without such a link (the account's own folder,
// a folder reached through root's link as /home may be) takes both logs. For a backup and a sync.
TEST_F(JobsLog, LogsFolderBehindAnotherAccountsLinkTakesNoLog)
{
    using namespace accountstest;
    // Giving files and links to another account needs root, as does the point of the test: a
    // process that could write through the link into root's folder.
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs as root with a second account";
    // Below "shared", "account" belongs to the second account, "roots" is root's private folder
    // that the links aim at, and "rootlogs" is an ordinary logs folder of root's.
    const QString base = Posix("shared"), theirs = base + "/account", roots = base + "/roots";
    ASSERT_TRUE(QDir().mkpath(theirs));
    ASSERT_TRUE(QDir().mkpath(roots + "/logs"));
    ASSERT_TRUE(QDir().mkpath(base + "/rootlogs"));
    // The modes are set explicitly because those from mkpath depend on the umask; 0755 keeps other
    // accounts from writing here.
    ASSERT_EQ(::chmod(Raw(base).constData(), 0755), 0);
    ASSERT_EQ(::chmod(Raw(base + "/rootlogs").constData(), 0755), 0);
    // The switch is reset when the test is left at any point, including through a failed
    // assertion, so later tests do not run with it on.
    const auto descriptorPaths = qScopeGuard([] { zevb::platform::SetDescriptorPathsOff(false); });
    ASSERT_EQ(::chmod(Raw(roots).constData(), 0700), 0);
    // Root's link "home" leads to "realhome", so "home/acct/logs" reaches "realhome/acct/logs".
    // The link may dangle here: each run below makes the folders behind it.
    Link(base + "/realhome", base + "/home", 0);
    const QString today = Today();
    // Files with today's names are put both in "roots" and in "roots/logs", since a link at the
    // logs folder leads to the first and a link one level above leads to the second. Overwriting
    // or appending to one then shows in the snapshot.
    for (const QString& folder : {roots, roots + "/logs"})
        for (const char* ext : {"_pr.txt", "_pr.log", "_app.txt", "_app.log"}) {
            QFile f(folder + "/" + today + ext);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("root's own");
        }
    const Tree rootsBefore = FilesBelow(roots);
    struct Row {
        const char* Name;
        QString Logs;                  // the logs folder (POSIX)
        std::function<void()> Before;  // before the job
        std::function<void()> During;  // in the job's run
        enum { Written, Refused, RefusedWithoutDescriptorPaths } Outcome;
    };
    const Row rows[] = {
        {"link at the folder", theirs + "/logs", [&] { Link(roots, theirs + "/logs", kAccount); }, [] {}, Row::Refused},
        {"link above the folder", theirs + "/up/logs", [&] { Link(roots, theirs + "/up", kAccount); }, [] {}, Row::Refused},
        {"link swapped in during the job", theirs + "/late",
         [&] { ASSERT_TRUE(QDir().mkpath(theirs + "/late")); },
         [&] {
             // The folder is genuine when the job starts and becomes a link while the body runs,
             // so a check made only at the start would not catch it.
             ASSERT_EQ(::rename(Raw(theirs + "/late").constData(), Raw(theirs + "/late.old").constData()), 0);
             Link(roots, theirs + "/late", kAccount);
         },
         Row::Refused},
        {"the account's own folder", theirs + "/plain", [&] { ASSERT_TRUE(QDir().mkpath(theirs + "/plain")); }, [] {},
         Row::RefusedWithoutDescriptorPaths},
        {"root's link on the way", base + "/home/acct/logs", [] {}, [] {}, Row::RefusedWithoutDescriptorPaths},
        {"root's own folder", base + "/rootlogs", [] {}, [] {}, Row::Written},
    };
    int n = 0;
    // Where the system reaches no folder through its descriptor, a logs folder another account may
    // write (or one on its way) is never written by its name.
    for (const bool noPaths : {false, true})
    for (const Row& row : rows) {
        // Two modes, six rows and two profile types make 24 runs, each with its own profile, L1 to
        // L24.
        for (const uint8_t type : {uint8_t(bsBackup), uint8_t(bsSync)}) {
            SCOPED_TRACE(std::string(row.Name) + (type == bsSync ? " (sync)" : " (backup)")
                         + (noPaths ? " without descriptor paths" : ""));
            zevb::platform::SetDescriptorPathsOff(noPaths);
            // Each run starts from the account's folder as the account left it.
            QDir(theirs).removeRecursively();
            QDir(base + "/realhome/acct").removeRecursively();
            // Only the files are removed, so the folder keeps the mode set above. Left in place,
            // they would push the next log to a "[2]" name and break the exact name expected
            // below.
            for (const QFileInfo& old : QDir(base + "/rootlogs").entryInfoList(QDir::Files))
                ASSERT_TRUE(QFile::remove(old.filePath()));
            ASSERT_TRUE(QDir().mkpath(theirs));
            ASSERT_TRUE(QDir().mkpath(base + "/realhome/acct/logs"));
            // The row makes its folder or link first and the tree is handed to the account
            // afterwards, so a folder made here by root ends up as the account's own.
            row.Before();
            GiveTree(theirs, kAccount);
            GiveTree(base + "/realhome/acct", kAccount);
            // The row's absolute POSIX path is made relative to the test folder before Win turns
            // it into the Windows form. The closing backslash matters: the expected messages and
            // file names below are built by appending to this string.
            const QString logs = Win(QDir(Dir.path()).relativeFilePath(row.Logs)) + "\\";
            WorkSettings.optLogsPath = logs;
            TZEVApplog appLog(nullptr);
            // The settings hold a plain pointer to this local object, so it is set back to null
            // before the object goes at the end of the run.
            WorkSettings.AppLog = &appLog;
            const QString profile = MakeProfile(QStringLiteral("L%1").arg(++n), [&](TBackupSet& s) {
                s.LogFormat = logfText;
                s.BackupSetType = zvbdefs::TZEVBackupSetType(type);
            });
            RecordingOwner owner;
            TJobInfo job;
            Start(owner, job, profile, jkBackup, [&](ScriptedJob& j) {
                row.During();
                if (type == bsBackup)
                    MadeArchive(j, true);
            });
            ASSERT_TRUE(WaitForJob(job, 60000));
            EXPECT_EQ(owner.Result, jrSuccess);
            // The program's own log, saved at the end and appended as lines come.
            appLog.Add(QStringLiteral("Program line."), 0);
            // Saving writes the lines held so far; from the next call on, new lines go to the file
            // as they are added. "Program line." therefore tests the first way and "Appended
            // line." the second, and CloseFile ends the appending before the file is read.
            const bool saved = WorkSettings.SaveApplicationLog();
            WorkSettings.AppendApplicationLog();
            appLog.Add(QStringLiteral("Appended line."), 0);
            appLog.CloseFile();
            WorkSettings.AppLog = nullptr;

            zevb::platform::SetDescriptorPathsOff(false);
            EXPECT_EQ(FilesBelow(roots), rootsBefore);
            const bool refused =
                row.Outcome == Row::Refused || (noPaths && row.Outcome == Row::RefusedWithoutDescriptorPaths);
            // A link of another account gives the same reason in both modes. The other text
            // appears only for rows that are refused because descriptor paths are off.
            const QString refusal = logs
                                    + (row.Outcome == Row::Refused
                                           ? " (a link on its way belongs to another account)"
                                           : " (another account may write this folder, and this system reaches no "
                                             "folder through its descriptor)");
            const QString written = zevb::platform::NativePath(logs) + today;
            if (refused) {
                if (row.Outcome != Row::Refused) { // (a link row's name leads to root's own file)
                    EXPECT_FALSE(QFileInfo::exists(written + "_pr.txt"));
                }
                EXPECT_EQ(Level2(owner), QStringList{"2|Cannot save the log file to: " + refusal});
                EXPECT_TRUE(job.LogFileName.isEmpty()) << job.LogFileName.toStdString();
                EXPECT_FALSE(saved);
                // Two refusals are expected for the two calls, one to save and one to append; the
                // line added afterwards brings no third.
                EXPECT_EQ(appLog.Lines().filter("Cannot use the logs folder " + refusal).size(), 2)
                    << appLog.Lines().join('\n').toStdString();
            } else {
                EXPECT_EQ(Level2(owner), QStringList());
                EXPECT_EQ(job.LogFileName, logs + today + "_pr.txt");
                EXPECT_TRUE(ftptest::ReadAll(written + "_pr.txt").contains("Running "));
                EXPECT_TRUE(QFileInfo::exists(written + "_pr.log"));
                EXPECT_TRUE(saved);
                const QByteArray text = ftptest::ReadAll(written + "_app.txt");
                EXPECT_TRUE(text.contains("Program line.")) << text.toStdString();
                EXPECT_TRUE(text.contains("Appended line.")) << text.toStdString();
                EXPECT_TRUE(QFileInfo::exists(written + "_app.log"));
                EXPECT_EQ(appLog.Lines().filter("Cannot use the logs folder").size(), 0);
            }
        }
    }
    // In the account's own logs folder, its link at the name of today's program log: the program
    // adds nothing to what it leads to and never reads it into a file there.
    QDir(theirs).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(theirs + "/plain"));
    // The link is owned by the account and leads to root's file of the same name, which holds
    // "root's own". Both harms would show below: a change in root's file, or its text turning up
    // in the account's folder.
    Link(roots + "/" + today + "_app.txt", theirs + "/plain/" + today + "_app.txt", kAccount);
    GiveTree(theirs, kAccount);
    WorkSettings.optLogsPath = Win("shared/account/plain") + "\\";
    TZEVApplog appLog(nullptr);
    appLog.Add(QStringLiteral("Program line."), 0);
    WorkSettings.AppLog = &appLog;
    EXPECT_FALSE(WorkSettings.SaveApplicationLog());
    WorkSettings.AppLog = nullptr;
    EXPECT_EQ(FilesBelow(roots), rootsBefore);
    // The account's link is still there, so the empty tree means that no file was written beside
    // it or in its place.
    EXPECT_EQ(FilesBelow(theirs), Tree());
    // Its pipe at that name: the lines a service appends go into no pipe (without a reader, an
    // open for writing would wait for one for ever).
    const QByteArray pipe = Raw(theirs + "/plain/" + today + "_app.txt");
    // unlink removes the link itself and not the file it leads to, which frees the name for the
    // pipe.
    ASSERT_EQ(::unlink(pipe.constData()), 0);
    ASSERT_EQ(::mkfifo(pipe.constData(), 0666), 0);
    ASSERT_EQ(::chown(pipe.constData(), kAccount, kAccount), 0);
    // With O_NONBLOCK this open returns at once though nobody writes yet. Having a reader in place
    // also means that a wrong open for writing would succeed and show up as bytes below, instead
    // of hanging the test.
    const int reader = ::open(pipe.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    WorkSettings.AppLog = &appLog;
    WorkSettings.AppendApplicationLog();
    appLog.Add(QStringLiteral("Appended line."), 0);
    appLog.CloseFile();
    WorkSettings.AppLog = nullptr;
    char got[64];
    // read gives 0 when no writer has the pipe open and -1 when one has it open but sent nothing;
    // a positive count would mean that a log line went into the pipe.
    EXPECT_LE(::read(reader, got, sizeof got), 0);
    ::close(reader);
    // Puts back the usual logs folder in the shared settings, which this test changed for every
    // run.
    WorkSettings.optLogsPath = Win("logs");
}

} // namespace

} // namespace jobs_log_test
