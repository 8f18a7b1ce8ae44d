// The log mail of a job against the SMTP test server: plain, STARTTLS and TLS, on success or on
// error, the log attached, zipped or as the body, the expanded subject and body lines.
#include "jobs_testutil.h"

#include "ftp_fixture.h"
#include "mailtest.h"

#include "profiles/backupsetmanager.h"

#include <QDate>
#include <QJsonArray>
#include <QProcess>

namespace jobs_log_mail_test {

using namespace jobtest;
using namespace testservers;

namespace {

// A test starts a server, builds a profile with MailProfile, runs it with RunJob and then reads
// what the server received. The order is fixed, because MailProfile copies MailPort into the
// profile and the port is known only once the server runs.
class JobsLogMail : public JobFixture {
protected:
    TBackupSetManager Controller; // expands the variables of the subject and body lines
    // For tests that need one server. The login test makes its own for each case, since mode and
    // login are fixed at the start.
    MailServer Mail;
    int MailPort = 0; // where the profiles send their mail

    bool StartMail(MailServer& srv, const QString& mode, bool login = false)
    {
        const bool ok = srv.Start(mode, ftptest::CertDir(), login);
        // Taken after Start, which is what gives the server its port.
        MailPort = srv.server.Port;
        return ok;
    }

    void SetUp() override
    {
        JobFixture::SetUp();
        // The authority behind the test server's certificate, so that STARTTLS and TLS connections
        // verify.
        WorkSettings.optTLSCAFile = ftptest::CertDir() + "/ca.pem";
    }
    // A profile that mails its log to the test server.
    QString MailProfile(const QString& name, const std::function<void(TBackupSet&)>& edit,
                        TZEVBackupSetType type = bsEncrypt)
    {
        return MakeProfile(name, [&](TBackupSet& s) {
            s.BackupSetType = type;
            s.LogFormat = logfText;
            s.LogMailEnabled = true;
            s.LogMailOnSuccess = true;
            s.LogMailOnError = true;
            TZEVBSMTPConnectionParams* p = s.GetLogSMTPParams()->GetSMTPConnectionParams();
            p->Host = "127.0.0.1";
            p->Port = MailPort;
            p->AddressFrom = "backup@example.test";
            p->AddressTo = "admin@example.test";
            p->Subject = "Log of %PROFILE_NAME%";
            // Runs last, so a test can override each of the defaults above.
            if (edit)
                edit(s);
        });
    }
    // Runs the job; the owner keeps its lines, job its record.
    void RunJob(RecordingOwner& owner, TJobInfo& job, const QString& profile, uint8_t kind = jkEncrypt,
                const std::function<void(ScriptedJob&)>& body = {})
    {
        Start(owner, job, profile, kind, body);
        // A timeout ends only this helper. The test goes on and fails in its own checks.
        ASSERT_TRUE(WaitForJob(job, 60000));
    }
    static QByteArray ReadBytes(const QString& windowsPath)
    {
        return ftptest::ReadAll(zevb::platform::NativePath(windowsPath));
    }
    static QJsonArray Parts(const QJsonObject& mail) { return mail["parts"].toArray(); }
    // A text part's content with its line ends as "\n".
    static QString Text(const QJsonValue& part)
    {
        // Mail lines end in CRLF. Turning them into "\n" lets a test compare with plain strings.
        return part.toObject()["content"].toString().replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    }
};

TEST_F(JobsLogMail, PlainStartTlsAndTlsWithLogin)
{
    struct Case {
        const char* Mode;
        TZEVSMTPSSLMethod Method;
        bool Login;
    } cases[] = {{"plain", zevSMTPSSLNone, false}, {"starttls", zevSMTPSSLStartTLS, true}, {"tls", zevSMTPSSLTLS, true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Mode);
        // A new server for each case starts with no messages, which is why exactly one is expected
        // below.
        MailServer srv;
        ASSERT_TRUE(StartMail(srv, c.Mode, c.Login));
        // The counter is raised here, so the first profile is Mail1, and the subject check below
        // uses the same number.
        const QString profile = MailProfile(QStringLiteral("Mail%1").arg(++n), [&](TBackupSet& s) {
            s.LogMailAttach = true;
            TZEVBSMTPConnectionParams* p = s.GetLogSMTPParams()->GetSMTPConnectionParams();
            p->SSLMethod = c.Method;
            if (c.Login) {
                p->AuthType = zsmtpAuthDefault;
                p->UserName = "backup";
                p->SetPassword("s3cret");
            }
        });
        RecordingOwner owner;
        TJobInfo job;
        RunJob(owner, job, profile);
        EXPECT_EQ(owner.Result, jrSuccess);
        const auto msgs = srv.Messages();
        ASSERT_EQ(msgs.size(), 1) << owner.TextLog.join('\n').toStdString();
        const QJsonObject m = msgs.last();
        // STARTTLS begins in plain text, but by the time the message is sent the connection is
        // encrypted, so it counts as TLS too.
        EXPECT_EQ(m["tls"].toBool(), c.Method != zevSMTPSSLNone);
        EXPECT_EQ(m["rcpt"].toArray().toVariantList(), QVariantList{"admin@example.test"});
        const QJsonObject mail = ParseMail(m["content"].toString());
        EXPECT_EQ(mail["headers"].toObject()["subject"].toString(), QStringLiteral("Log of Mail%1").arg(n));
        const QJsonArray parts = Parts(mail);
        ASSERT_EQ(parts.size(), 2);
        // With the log attached, the body has just two lines, a title and a date. Empty lines are
        // dropped before counting.
        const QStringList body = Text(parts[0]).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(body.size(), 2);
        EXPECT_TRUE(body[0].endsWith(" Report")) << body[0].toStdString();
        EXPECT_TRUE(body[1].startsWith("Date: ")) << body[1].toStdString();
        EXPECT_EQ(parts[1].toObject()["filename"].toString(), "log.txt");
        // The parsed content holds one character for each byte of the attachment, so toLatin1
        // gives back the exact bytes of the log file.
        EXPECT_EQ(parts[1].toObject()["content"].toString().toLatin1(), ReadBytes(job.LogFileName));
        // The log names the recipients twice and never the password.
        EXPECT_TRUE(owner.TextLog.contains("[SMTP] Sending log to admin@example.test"));
        EXPECT_TRUE(owner.TextLog.contains("[SMTP] The log message has been sent to admin@example.test"));
        EXPECT_FALSE(owner.TextLog.join('\n').contains("s3cret"));
    }
}

TEST_F(JobsLogMail, OnSuccessAndOnErrorByResult)
{
    ASSERT_TRUE(StartMail(Mail, "plain"));
    // A row reads as two settings, the job's fate and the outcome: {true, false, true, false} asks
    // for mail on success only, lets the job fail and expects none. Each setting is tried with
    // both results.
    struct Case {
        bool OnSuccess, OnError, Fail, Mailed;
    } cases[] = {{true, false, false, true}, {true, false, true, false}, {false, true, true, true},
                 {false, true, false, false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        const QString profile = MailProfile(QStringLiteral("Sync%1").arg(++n), [&](TBackupSet& s) {
            s.LogMailOnSuccess = c.OnSuccess;
            s.LogMailOnError = c.OnError;
        }, bsSync);
        // The server keeps the messages of earlier cases, so each case counts only the growth.
        const int before = int(Mail.Messages().size());
        RecordingOwner owner;
        TJobInfo job;
        RunJob(owner, job, profile, jkSync, [&](ScriptedJob& j) {
            if (c.Fail)
                j.MarkJobFailed();
        });
        EXPECT_EQ(owner.Result, c.Fail ? jrErrors : jrSuccess);
        EXPECT_EQ(int(Mail.Messages().size()) - before, c.Mailed ? 1 : 0);
    }
    // A failed backup (it made its archive name, no archive) mails on error too.
    const QString backup = MailProfile("Daily", [](TBackupSet& s) { s.LogMailOnSuccess = false; }, bsBackup);
    const int before = int(Mail.Messages().size());
    RecordingOwner owner;
    TJobInfo job;
    RunJob(owner, job, backup, jkBackup, [](ScriptedJob& j) {
        j.ArchiveName = "Daily";
        j.MarkJobFailed();
    });
    EXPECT_EQ(int(Mail.Messages().size()) - before, 1);
}

TEST_F(JobsLogMail, ZippedAttachmentHoldsTheLog)
{
    ASSERT_TRUE(StartMail(Mail, "plain"));
    const QString profile = MailProfile("Zipped", [](TBackupSet& s) {
        s.LogMailAttach = true;
        s.LogMailAttachCompress = true;
        s.LogFormat = logfHTML;
    });
    RecordingOwner owner;
    TJobInfo job;
    RunJob(owner, job, profile);
    // The extension follows LogFormat, and the attachment's name below is built on it: log.html
    // plus .zip.
    ASSERT_TRUE(job.LogFileName.endsWith(".html"));
    EXPECT_TRUE(owner.TextLog.contains("[ZIP] Compressing the log file"));
    ASSERT_EQ(Mail.Messages().size(), 1);
    const QJsonArray parts = Parts(ParseMail(Mail.Messages()[0]["content"].toString()));
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[1].toObject()["filename"].toString(), "log.html.zip");
    const QString zip = Posix("got.zip");
    {
        // The inner block closes the file, which writes out its buffer before unzip opens it.
        QFile f(zip);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(parts[1].toObject()["content"].toString().toLatin1());
    }
    QProcess test;
    // "-t" unpacks each entry in memory and checks its CRC, and exit code 0 means the archive is
    // sound.
    test.start("unzip", {"-t", zip});
    ASSERT_TRUE(test.waitForFinished(20000));
    EXPECT_EQ(test.exitCode(), 0) << test.readAllStandardOutput().toStdString();
    QProcess list;
    // "-Z1" prints bare entry names, one to a line. Equality with a single name shows that there
    // is one entry and that no folder is stored with it.
    list.start("unzip", {"-Z1", zip});
    ASSERT_TRUE(list.waitForFinished(20000));
    const QString entry = QFileInfo(zevb::platform::NativePath(job.LogFileName)).fileName();
    EXPECT_EQ(list.readAllStandardOutput().trimmed(), entry.toUtf8());
    QProcess extract;
    // "-p" writes the entry's raw bytes to standard output, so they can be compared with the log
    // file.
    extract.start("unzip", {"-p", zip, entry});
    ASSERT_TRUE(extract.waitForFinished(20000));
    EXPECT_EQ(extract.readAllStandardOutput(), ReadBytes(job.LogFileName));
}

TEST_F(JobsLogMail, FailedLogArchiveIsOneErrorLineAndTheMailStillGoes)
{
    ASSERT_TRUE(StartMail(Mail, "plain"));
    const QString profile = MailProfile("Zipped", [](TBackupSet& s) {
        s.LogMailAttach = true;
        s.LogMailAttachCompress = true;
    });
    // A folder holds the log archive's name.
    const QString zip = Win("logs/" + QDate::currentDate().toString("yyyyMMdd") + "_pr.txt.zip");
    // A file cannot be created where a folder of that name exists, so this makes compression fail
    // without touching permissions. The name starts with the current day, as the log's own name
    // does.
    ASSERT_TRUE(QDir().mkpath(zevb::platform::NativePath(zip)));
    RecordingOwner owner;
    TJobInfo job;
    RunJob(owner, job, profile);
    EXPECT_EQ(owner.Result, jrSuccess);
    // Comparing the whole list proves that the failure gives exactly one line of level 2, while
    // the result above stays a success.
    EXPECT_EQ(owner.LogLines().filter(QRegularExpression("^2\\|")),
              QStringList{"2|[ZIP] Cannot create file: " + zip + " [E5301]"});
    ASSERT_EQ(Mail.Messages().size(), 1);
    EXPECT_EQ(Parts(ParseMail(Mail.Messages()[0]["content"].toString())).size(), 1); // no attachment
}

TEST_F(JobsLogMail, BodyFormsPutTheExpandedPrefixFirstAndKeepMarkupEscaped)
{
    ASSERT_TRUE(StartMail(Mail, "plain"));
    const auto body = [](bool html) {
        // The inner lambda captures "html" by value, because it is called after the outer one has
        // returned.
        return [html](TBackupSet& s) {
            s.LogFormat = html ? logfHTML : logfText;
            TZEVBSMTPConnectionParams* p = s.GetLogSMTPParams()->GetSMTPConnectionParams();
            p->UseBodyPrefix = true;
            p->GetBodyPrefix()->Add("Profile: %PROFILE_NAME%");
            // Markup in a prefix line tells the two forms apart: plain text keeps it as written,
            // HTML must show it escaped.
            p->GetBodyPrefix()->Add("<b>%PROFILE_NAME%</b> & more");
            p->GetBodyPrefix()->Add("Kept: C:\\srv data\\x");
        };
    };
    // Paths in the prefix and in the log's lines reach the reader in POSIX form.
    const auto script = [](ScriptedJob& j) {
        // The same question for the log's own lines, since a job can log text that looks like
        // markup.
        j.LogLine("<script>alert(1)</script>", 1);
        j.LogLine(QString::fromUtf8("Source: C:\\src\\ü x\\f.txt"));
    };
    {
        SCOPED_TRACE("text");
        RecordingOwner owner;
        TJobInfo job;
        RunJob(owner, job, MailProfile("Plain", body(false), bsSync), jkSync, script);
        const QJsonArray parts = Parts(ParseMail(Mail.Messages().last()["content"].toString()));
        ASSERT_EQ(parts.size(), 1);
        EXPECT_EQ(parts[0].toObject()["type"].toString(), "text/plain");
        // The text body is the prefix lines followed by the complete log file. Both sides are
        // trimmed, so blank space at either end does not count.
        const QString expected = "Profile: Plain\n<b>Plain</b> & more\nKept: /srv data/x\n"
                                 + QString::fromUtf8(ReadBytes(job.LogFileName)).replace("\r\n", "\n");
        EXPECT_EQ(Text(parts[0]).trimmed(), expected.trimmed());
        EXPECT_TRUE(Text(parts[0]).contains(QString::fromUtf8("\nSource: /src/ü x/f.txt\n")));
    }
    {
        SCOPED_TRACE("html");
        RecordingOwner owner;
        TJobInfo job;
        RunJob(owner, job, MailProfile("Web", body(true), bsSync), jkSync, script);
        const QByteArray file = ReadBytes(job.LogFileName);
        EXPECT_TRUE(file.contains("&lt;script&gt;alert(1)&lt;/script&gt;"));
        EXPECT_FALSE(file.contains("<script>"));
        EXPECT_TRUE(file.endsWith("</table>\r\n</body>\r\n</html>\r\n"));
        // The server still holds the mail of the text block, so the last message is the one from
        // this run.
        const QJsonArray parts = Parts(ParseMail(Mail.Messages().last()["content"].toString()));
        ASSERT_EQ(parts.size(), 1);
        EXPECT_EQ(parts[0].toObject()["type"].toString(), "text/html");
        const QString content = Text(parts[0]);
        // The prefix goes in front of the log's <html> tag, each line escaped and closed with
        // <br>.
        EXPECT_TRUE(content.startsWith("Profile: Web<br>\n&lt;b&gt;Web&lt;/b&gt; &amp; more<br>\nKept: /srv data/x<br>\n<html>"))
            << content.left(200).toStdString();
        // Also shows that the log is not escaped a second time on its way into the mail, which
        // would turn "&lt;" into "&amp;lt;".
        EXPECT_TRUE(content.contains("&lt;script&gt;alert(1)&lt;/script&gt;"));
        EXPECT_FALSE(content.contains("<script>"));
    }
}

TEST_F(JobsLogMail, SubjectIsOneEncodedLine)
{
    ASSERT_TRUE(StartMail(Mail, "plain"));
    const QString name = QString::fromUtf8("Sicherung-Ärger");
    const QString profile = MailProfile(name, [](TBackupSet& s) {
        // The subject is kept as UTF-8 bytes. Its line break would end the header in the raw mail,
        // and the rest would then count as a Bcc header of its own.
        s.GetLogSMTPParams()->GetSMTPConnectionParams()->Subject =
            QString::fromUtf8("Bericht über %PROFILE_NAME%\r\nBcc: evil@example.test").toUtf8();
    });
    RecordingOwner owner;
    TJobInfo job;
    RunJob(owner, job, profile);
    ASSERT_EQ(Mail.Messages().size(), 1);
    const QJsonObject m = Mail.Messages()[0];
    // The envelope has the one configured recipient, so the address in the subject's second line
    // did not become another.
    EXPECT_EQ(m["rcpt"].toArray().toVariantList(), QVariantList{"admin@example.test"});
    const QString raw = m["content"].toString();
    // The multiline option makes "^" match at each line start, so these two checks look at the raw
    // header lines before any decoding.
    EXPECT_EQ(raw.count(QRegularExpression("^Subject:", QRegularExpression::MultilineOption)), 1);
    EXPECT_FALSE(raw.contains(QRegularExpression("^Bcc:", QRegularExpression::MultilineOption)));
    const QJsonObject mail = ParseMail(raw);
    const QString subject = mail["headers"].toObject()["subject"].toString();
    // Compared after decoding, which shows that the umlauts of the template and of the profile
    // name both survive. What becomes of the text behind the line break is left open, apart from
    // the line break itself.
    EXPECT_TRUE(subject.startsWith(QString::fromUtf8("Bericht über ") + name)) << subject.toStdString();
    EXPECT_FALSE(subject.contains('\n'));
    EXPECT_FALSE(subject.contains('\r'));
}

TEST_F(JobsLogMail, UntrustedCertificateIsTwoErrorLinesAndKeepsTheResult)
{
    ASSERT_TRUE(StartMail(Mail, "tls"));
    // Replaces the authority set in SetUp with one that did not issue the server's certificate, so
    // verification fails.
    WorkSettings.optTLSCAFile = ftptest::CertDir() + "/other-ca.pem";
    const QString profile = MailProfile("Untrusted", [](TBackupSet& s) {
        s.GetLogSMTPParams()->GetSMTPConnectionParams()->SSLMethod = zevSMTPSSLTLS;
    });
    RecordingOwner owner;
    TJobInfo job;
    RunJob(owner, job, profile);
    EXPECT_EQ(owner.Result, jrSuccess);
    EXPECT_EQ(Mail.Messages().size(), 0);
    const QStringList errors = owner.LogLines().filter(QRegularExpression("^2\\|"));
    // The first line gives the reason, kept to a single line, and the second names the recipient
    // who got nothing.
    ASSERT_EQ(errors.size(), 2) << errors.join('\n').toStdString();
    EXPECT_TRUE(errors[0].startsWith("2|[SMTP] "));
    EXPECT_FALSE(errors[0].contains('\n'));
    EXPECT_EQ(errors[1], "2|[SMTP] Cannot send log mail to admin@example.test");
    // The log file is still written and its name recorded, although the mail failed.
    EXPECT_FALSE(job.LogFileName.isEmpty());
}

} // namespace

} // namespace jobs_log_mail_test
