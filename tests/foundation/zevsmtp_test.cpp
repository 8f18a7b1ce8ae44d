/*
 * Sends mail through TZEVSMTP to mail servers on the loopback address and checks both ends: the
 * result and error the client reports, and the envelope and content the server recorded. The usual
 * path is to start a server in some mode, fill in Connection and the mail fields, call Send and
 * then read Messages, where an unchanged count shows that a refused mail was not accepted.
 * Certificates are made once and shared by the fixture's tests, while the message box and the list
 * of shown texts are new for each test. The address tests at the end work without the fixture and
 * start no server.
 */
#include "mailtest.h"
#include "zevcommon.h"
#include "zevsmtp.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace zevsmtp_test {

using namespace testservers;

namespace {

// The certificates are static because the whole suite shares them. The box and shown belong to one
// test, so queued answers and recorded texts do not carry over into the next.
class SMTPTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        certs = new QTemporaryDir;
        ASSERT_TRUE(MakeCertificates(certs->path()));
    }
    static void TearDownTestSuite()
    {
        delete certs;
        certs = nullptr;
    }
    void SetUp() override
    {
        box = std::make_shared<TZEVHeadlessMessageBox>();
        // Records the text and kind of each box in the order shown, so a test can tell the
        // question (first entry) from the outcome (second entry).
        box->SetSink([this](const QString&, const QString& text, int kind, int) { shown.append({text, kind}); });
        SetMessageBoxHandler(box);
    }
    // The sink captured this fixture, so another handler must be installed before the fixture is
    // destroyed; a later message box would otherwise write into a dead list.
    void TearDown() override { SetMessageBoxHandler(std::make_shared<TZEVHeadlessMessageBox>()); }

    static QString CA() { return certs->path() + "/ca.pem"; }
    // A CA that did not sign the server's certificate, for the cases where verification has to
    // fail.
    static QString OtherCA() { return certs->path() + "/other-ca.pem"; }
    static QTemporaryDir* certs;
    std::shared_ptr<TZEVHeadlessMessageBox> box;
    QList<QPair<QString, int>> shown;
};
QTemporaryDir* SMTPTest::certs = nullptr;

// Line breaks placed in header values must not start new headers, Bcc recipients must get the mail
// without being named in it, and attachments must arrive byte for byte.
TEST_F(SMTPTest, PlainMailReachesEveryRecipientWithCleanHeadersAndAttachments)
{
    MailServer srv;
    ASSERT_TRUE(srv.Start("plain", {}, false));
    QTemporaryDir tmp;
    QFile att(tmp.path() + "/job.log");
    ASSERT_TRUE(att.open(QIODevice::WriteOnly));
    // The length is given because the data holds a NUL: 8 + 2 + 9 characters, then 0xFF, the NUL
    // and 7 more make 28. Without it the array would end after 20 bytes.
    const QByteArray logBytes("line one\r\nline two \xff\x00 binary", 28);
    att.write(logBytes);
    att.close();

    TZEVSMTP smtp;
    smtp.Connection.Host = "127.0.0.1";
    smtp.Connection.Port = srv.server.Port;
    smtp.From = QString::fromUtf8("Jürgen Backup <backup@example.test>");
    smtp.ReplyTo = "admin@example.test";
    // The CR LF pair is expected to arrive as one space, which leaves "Dept X-Injected: 1" as a
    // single harmless value.
    smtp.Organization = "Dept\r\nX-Injected: 1";
    smtp.To = "a@example.test; \"Smith, Bob\" <b@example.test>";
    smtp.CC = "c@example.test";
    smtp.BCC = "hidden@example.test";
    smtp.Subject = QString::fromUtf8("Bericht über\r\nBcc: evil@example.test");
    // The body also has a line that looks like a header. It must stay body text, since line breaks
    // are legal here.
    smtp.Body = QString::fromUtf8("Zevarc 2008\nDate: heute – ok");
    ASSERT_TRUE(smtp.AddAttachment(att.fileName(), "log.txt"));
    ASSERT_TRUE(smtp.AddAttachment(att.fileName(), QString::fromUtf8("Bericht \"ä\".txt")));
    // A file that cannot be read is refused at once and adds no part, so the mail below still has
    // three parts: the text and two attachments.
    EXPECT_FALSE(smtp.AddAttachment(tmp.path() + "/missing.txt", "x.txt"));
    ASSERT_TRUE(smtp.Send()) << smtp.LastError().toStdString();

    const auto msgs = srv.Messages();
    ASSERT_EQ(msgs.size(), 1);
    const QJsonObject m = msgs.first();
    EXPECT_EQ(m["from"].toString(), "backup@example.test");
    // The envelope lists To, Cc and Bcc in that order. The comma inside the quoted name does not
    // split "Smith, Bob" into two recipients.
    EXPECT_EQ(m["rcpt"].toArray().toVariantList(),
              (QVariantList{"a@example.test", "b@example.test", "c@example.test", "hidden@example.test"}));
    EXPECT_FALSE(m["tls"].toBool());

    const QJsonObject mail = ParseMail(m["content"].toString());
    const QJsonObject h = mail["headers"].toObject();
    EXPECT_EQ(h["subject"].toString(), QString::fromUtf8("Bericht über Bcc: evil@example.test"));
    EXPECT_EQ(h["from"].toString(), QString::fromUtf8("Jürgen Backup <backup@example.test>"));
    EXPECT_EQ(h["reply-to"].toString(), "admin@example.test");
    EXPECT_EQ(h["organization"].toString(), "Dept X-Injected: 1");
    // The semicolon of the input list becomes the comma that mail headers use between addresses.
    EXPECT_EQ(h["to"].toString(), "a@example.test, \"Smith, Bob\" <b@example.test>");
    EXPECT_EQ(h["cc"].toString(), "c@example.test");
    EXPECT_EQ(h["x-mailer"].toString(), "ZEVSMTP");
    const QVariantList keys = mail["keys"].toArray().toVariantList();
    // The subject contained "Bcc:" after a line break and a real Bcc was set, so this covers both
    // ways the header could appear.
    EXPECT_FALSE(keys.contains("Bcc"));
    EXPECT_FALSE(keys.contains("X-Injected"));

    const QJsonArray parts = mail["parts"].toArray();
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0].toObject()["type"].toString(), "text/plain");
    // Line ends travel as CR LF, so the CRs are removed before comparing with the LF text that was
    // set.
    EXPECT_EQ(parts[0].toObject()["content"].toString().remove('\r'), QString::fromUtf8("Zevarc 2008\nDate: heute – ok"));
    EXPECT_EQ(parts[1].toObject()["filename"].toString(), "log.txt");
    // The content is a string with one character per byte; toLatin1 turns it back into bytes, so
    // 0xFF and the NUL are compared too.
    EXPECT_EQ(parts[1].toObject()["content"].toString().toLatin1(), logBytes);
    // The double quotes of the given name are dropped, while the umlaut survives the header
    // encoding.
    EXPECT_EQ(parts[2].toObject()["filename"].toString(), QString::fromUtf8("Bericht ä.txt"));
    EXPECT_EQ(parts[2].toObject()["content"].toString().toLatin1(), logBytes);
}

// One client object is used for three sends per mode: with the right CA, with the wrong CA, and
// without TLS. Only the first may deliver.
TEST_F(SMTPTest, TLSModesWithLoginAreEncryptedAndVerified)
{
    struct Case {
        const char* mode;
        TZEVSMTPSSLMethod method;
    } cases[] = {{"starttls", zevSMTPSSLStartTLS}, {"tls", zevSMTPSSLTLS}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        MailServer srv;
        ASSERT_TRUE(srv.Start(c.mode, certs->path(), true));
        TZEVSMTP smtp;
        smtp.Connection = {"127.0.0.1", srv.server.Port, c.method, zsmtpAuthDefault, "backup", "s3cret", CA()};
        smtp.From = "backup@example.test";
        smtp.To = "a@example.test";
        smtp.Subject = "tls";
        smtp.Body = "body";
        ASSERT_TRUE(smtp.Send()) << smtp.LastError().toStdString();
        const auto msgs = srv.Messages();
        ASSERT_EQ(msgs.size(), 1);
        EXPECT_TRUE(msgs[0]["tls"].toBool());
        EXPECT_EQ(msgs[0]["login"].toString(), "backup");

        // The same server with a CA that did not sign its certificate: refused, nothing sent.
        smtp.Connection.CAFile = OtherCA();
        // Login data and address are unchanged from the successful send, so the CA is the only
        // difference that can cause the refusal.
        EXPECT_FALSE(smtp.Send());

        EXPECT_FALSE(smtp.LastError().isEmpty());
        // Without TLS the STARTTLS server refuses the mail; the implicit one cannot be spoken to.
        smtp.Connection.SSLMethod = zevSMTPSSLNone;
        // A server with implicit TLS waits for a handshake while a plain client waits for a
        // greeting, so the limit is kept short.
        smtp.Connection.ConnectTimeoutSeconds = 2;
        EXPECT_FALSE(smtp.Send());
        // Only the STARTTLS server can answer in plain SMTP, so only there does the error begin
        // with a reply code.
        if (c.method == zevSMTPSSLStartTLS) {
            EXPECT_TRUE(smtp.LastError().startsWith("530 ")) << smtp.LastError().toStdString();
        }
        // Still the one mail from the first send; neither refused attempt added another.
        EXPECT_EQ(srv.Messages().size(), 1);
    }
}

// The CA is the right one and no login is used, so the name in the certificate is what has to stop
// the mail. The error must name the host that was asked for.
TEST_F(SMTPTest, ACertificateForAnotherHostIsRefused)
{
    for (const char* mode : {"starttls", "tls"}) {
        SCOPED_TRACE(mode);
        MailServer srv;
        ASSERT_TRUE(srv.Start(mode, certs->path(), false, "othername"));
        TZEVSMTP smtp;
        smtp.Connection = {"127.0.0.1", srv.server.Port,
                           QString(mode) == "tls" ? zevSMTPSSLTLS : zevSMTPSSLStartTLS, zsmtpAuthNone, {}, {}, CA()};
        smtp.From = "backup@example.test";
        smtp.To = "a@example.test";
        EXPECT_FALSE(smtp.Send());
        EXPECT_TRUE(smtp.LastError().contains("127.0.0.1")) << smtp.LastError().toStdString();
        EXPECT_TRUE(srv.Messages().isEmpty());
    }
}

// When STARTTLS is chosen but the server does not offer it, the send must fail and not fall back
// to an unencrypted mail.
TEST_F(SMTPTest, StartTLSAgainstAPlainOnlyServerFails)
{
    MailServer srv;
    ASSERT_TRUE(srv.Start("plain", {}, false));
    TZEVSMTP smtp;
    smtp.Connection = {"127.0.0.1", srv.server.Port, zevSMTPSSLStartTLS, zsmtpAuthNone, {}, {}, CA()};
    smtp.From = "backup@example.test";
    smtp.To = "a@example.test";
    EXPECT_FALSE(smtp.Send());
    EXPECT_TRUE(srv.Messages().isEmpty());
}

TEST_F(SMTPTest, TestMailAsksSendsAndReports)
{
    MailServer srv;
    ASSERT_TRUE(srv.Start("starttls", certs->path(), true));
    // Only the password varies between the three calls, so the differing results come from the
    // answer given and the login.
    auto send = [&](const QString& password) {
        return SendTestMail("127.0.0.1", srv.server.Port, zevSMTPSSLStartTLS, true, "backup", password,
                            "backup@example.test", "", "", "to@example.test", "", "", CA());
    };
    // Declined: nothing sent (the headless box answers No by default).
    EXPECT_FALSE(send("s3cret"));
    // One box means that the question was asked and that declining it ends the call without a
    // result box.
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].first, "Send test mail ?\r\n\r\nTo: to@example.test\r\nSubject: Zevarc 2008");
    EXPECT_EQ(shown[0].second, mtConfirmation);
    EXPECT_TRUE(srv.Messages().isEmpty());

    shown.clear();
    // The answer has to be queued before the call, because the question is asked and answered
    // inside it.
    box->QueueAnswer(mrYes);
    EXPECT_TRUE(send("s3cret"));
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[1].first, "The message has been sent.");
    ASSERT_EQ(srv.Messages().size(), 1);
    const QJsonObject mail = ParseMail(srv.Messages()[0]["content"].toString());
    EXPECT_EQ(mail["headers"].toObject()["subject"].toString(), "Zevarc 2008");
    EXPECT_TRUE(mail["parts"].toArray()[0].toObject()["content"].toString().startsWith("Zevarc 2008\r\nDate: "));

    shown.clear();
    box->QueueAnswer(mrYes);
    EXPECT_FALSE(send("wrong"));
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[1].second, mtError);
    // The error box puts the server's own reply, code included, under a fixed first line.
    EXPECT_EQ(shown[1].first, "Cannot send mail.\r\n535 5.7.8 Authentication credentials invalid");
    EXPECT_EQ(srv.Messages().size(), 1);
}

// A server that repeats the login in its refusal, plain and in Base64: the error kept and shown
// holds no form of the user name or the password.
TEST_F(SMTPTest, ServerEchoingTheLoginLeavesNoCredentialsInTheError)
{
    // The non-ASCII letter makes the password 11 bytes in UTF-8 for 10 characters, so a form
    // derived from anything but UTF-8 would not match.
    const QString user = QStringLiteral("backup.user@example.test"), password = QStringLiteral("p\u00e4ss-W0rd!");
    const QByteArray u = user.toUtf8(), p = password.toUtf8();
    // The 11 password bytes give 16 Base64 characters ending in one "=", so an echo without the
    // padding has to be searched for separately. The last form is the AUTH PLAIN response, with a
    // NUL before the user name and another before the password.
    const QList<QByteArray> forms = {u, p, u.toBase64(), p.toBase64(), u.toBase64(QByteArray::OmitTrailingEquals),
                                     p.toBase64(QByteArray::OmitTrailingEquals), QByteArray('\0' + u + '\0' + p).toBase64()};
    for (const char* mode : {"echo-plain", "echo-login"}) {
        SCOPED_TRACE(mode);
        MailServer srv;
        ASSERT_TRUE(srv.Start(mode, {}, false));
        TZEVSMTP smtp;
        smtp.Connection = {"127.0.0.1", srv.server.Port, zevSMTPSSLNone, zsmtpAuthDefault, user, password, {}};
        smtp.From = "backup@example.test";
        smtp.To = "a@example.test";
        EXPECT_FALSE(smtp.Send());
        const QByteArray error = smtp.LastError().toUtf8();
        // The dash after 535 marks a reply of several lines. The server's wording is kept, and the
        // stars checked next show that the login was masked within it.
        EXPECT_TRUE(error.startsWith("535-5.7.8 Authentication failed for ")) << error.constData();
        EXPECT_TRUE(error.contains("*****")) << error.constData();
        for (const QByteArray& form : forms)
            EXPECT_FALSE(error.contains(form)) << error.constData() << " holds " << form.constData();

        // The same refusal once more through SendTestMail, since the text shown to the user must
        // be masked as well as LastError.
        shown.clear();
        box->QueueAnswer(mrYes);
        EXPECT_FALSE(SendTestMail("127.0.0.1", srv.server.Port, zevSMTPSSLNone, true, user, password,
                                  "backup@example.test", "", "", "to@example.test", "", ""));
        ASSERT_EQ(shown.size(), 2);
        EXPECT_TRUE(shown[1].first.startsWith("Cannot send mail.\r\n535")) << shown[1].first.toStdString();
        for (const QByteArray& form : forms)
            EXPECT_FALSE(shown[1].first.toUtf8().contains(form)) << form.constData();
    }
}

// Separators inside quotes do not split, blanks around addresses are dropped, and an empty list is
// valid with no addresses. A line break, an unclosed angle bracket or a blank within an address
// refuses the whole list.
TEST(SMTPAddresses, ListsAreSplitAndMalformedAddressesRefused)
{
    struct Case {
        QString list;
        bool ok;
        QStringList addresses;
    } cases[] = {
        {"a@x.test", true, {"a@x.test"}},
        {" a@x.test ; b@x.test,c@x.test ", true, {"a@x.test", "b@x.test", "c@x.test"}},
        {"\"Doe; John\" <j@x.test>, Ann <a@x.test>", true, {"j@x.test", "a@x.test"}},
        {"", true, {}},
        {"a@x.test\r\nRCPT TO:<evil@x.test>", false, {}},
        {"<a@x.test", false, {}},
        {"two words@x.test", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list.toStdString());
        QStringList found;
        EXPECT_EQ(TZEVSMTP::ParseAddresses(c.list, found), c.ok);
        // The contents of the output list are checked only on success; after a refusal nothing is
        // expected of them.
        if (c.ok) {
            EXPECT_EQ(found, c.addresses);
        }
    }
    TZEVSMTP smtp;
    smtp.Connection.Host = "127.0.0.1";
    smtp.From = "a@x.test";
    EXPECT_FALSE(smtp.Send()); // no recipient
    // A bare LF here, where the table above uses CR LF; either could start a new SMTP command.
    smtp.To = "b@x.test\nRCPT TO:<c@x.test>";
    EXPECT_FALSE(smtp.Send());
}

} // namespace

} // namespace zevsmtp_test
