// The FTP and SMTP server entry editors: their checks in order, what OK, Test and Advanced
// write, passwords kept enciphered, the subject variable, and tests against the real test
// servers (FTP login with the stored entry, test mails plain, STARTTLS and TLS).
#include "optionstest.h"

#include "frmftpserver.h"
#include "frmsmtp.h"
#include "mailtest.h"
#include "programharness.h"
#include "zevbuttonedit.h"

#include "foundation/zevbservers.h"
#include "ftp/zevftpmanager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QToolButton>

namespace frmservereditors_test {

namespace {

using namespace testservers;

// The tests work on entries they own. Each declares its entry before the editor, so the editor,
// which holds only a pointer to it, is destroyed first.
class ServerEditorTest : public OptionsSettingsTest {
protected:
    // Editor is the dialog class and Entry its server type, deduced from the argument, so callers
    // name only the dialog. The caller owns the returned editor; assigning a new one to the same
    // variable destroys the old.
    template <class Editor, class Entry>
    std::unique_ptr<Editor> Open(Entry* entry)
    {
        auto editor = std::make_unique<Editor>();
        // Set before show(), so the entry is already in place when the editor appears.
        editor->Server = entry;
        editor->show();
        // Runs the events queued by show() before the test looks at the editor.
        QCoreApplication::processEvents();
        return editor;
    }
    // Fills the fields named in the row (a null text leaves a field as it is).
    static void Fill(QWidget* editor, const std::vector<std::pair<const char*, const char*>>& fields)
    {
        // Null and empty differ here: nullptr skips the field, while "" is typed and so clears
        // what an earlier row left.
        for (const auto& [name, text] : fields)
            if (text)
                Type(editor, name, QString::fromUtf8(text));
    }
    // The certificates are made on the first call and shared by the later ones. A failure is
    // reported once without stopping the test, and the path is still returned.
    static QString CertDir()
    {
        // The directory is held by a pointer that is never deleted, so no destructor removes it
        // while tests still use it.
        static QTemporaryDir* dir = [] {
            auto* d = new QTemporaryDir;
            if (!MakeCertificates(d->path()))
                ADD_FAILURE() << "cannot make certificates";
            return d;
        }();
        return dir->path();
    }
};

TEST_F(ServerEditorTest, FTPChecksInOrderAndWhatTheyStore)
{
    TZEVFTPServer entry;
    entry.ServerID = "ID1";
    QList<TZEVFTPConnectionParams*> tested;
    // Stands in for the real connection test. It keeps the pointer it is given, so the test can
    // later compare identity and not just values.
    DialogRunners().FTPTest = [&](TZEVFTPConnectionParams* params, const QString& folder) {
        EXPECT_EQ(folder, "/");
        tested << params;
    };
    // The rows build on one another in a single editor. Row three types the name and host, row
    // four only changes the port to 0, which is refused like an empty one, and the last adds the
    // user and clears the name, so Test passes without a name.
    struct Row {
        const char *name, *host, *port, *user, *button, *message;
    } rows[] = {
        {"", "", "", "", "btnOk", "Please enter the name of the connection."},
        {"", "", "", "", "btnTest", "Please enter the server name or IP address."}, // no name needed to test
        {"Office", "ftp.example.test", "", "", "btnOk", "Please enter the server port number."},
        {nullptr, nullptr, "0", "", "btnOk", "Please enter the server port number."},
        {nullptr, nullptr, "21", "", "btnTest", "Please enter user name."},
        {"", nullptr, nullptr, "backup", "btnTest", nullptr},
    };
    auto editor = Open<TfrmFTPServer>(&entry);
    EXPECT_EQ(Find<QLineEdit>(editor.get(), "edtPassword")->echoMode(), QLineEdit::Password);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message ? row.message : "passes");
        // Emptied per row, so the comparison below sees only what this click showed: exactly one
        // message, or none for the passing row.
        Texts.clear();
        Fill(editor.get(), {{"edtName", row.name}, {"cboHost", row.host}, {"edtPort", row.port}, {"edtUser", row.user}});
        Click(editor.get(), row.button);
        EXPECT_EQ(Texts, row.message ? QStringList{row.message} : QStringList());
        // Holds for the passing row too: a successful Test leaves the editor open.
        EXPECT_TRUE(editor->isVisible());
    }
    // The loop does not clear Kinds, so one warning among the refused rows is enough here.
    EXPECT_TRUE(Kinds.contains(mtWarning));
    // Test wrote host, port, user and password at once; the name waits for OK.
    ASSERT_EQ(tested.size(), 1);
    // Same pointer: the test runs on the entry's own parameters, not on a copy.
    EXPECT_EQ(tested[0], entry.GetFTPConnectionParams());
    EXPECT_EQ(entry.GetFTPConnectionParams()->Host, "ftp.example.test");
    EXPECT_EQ(entry.GetFTPConnectionParams()->UserName, "backup");
    EXPECT_TRUE(entry.Title.isEmpty());
    TZEVBProgramHarness::SaveScreen(editor.get(), "frmftpserver");
    // Cancel keeps what the test wrote.
    Type(editor.get(), "cboHost", "other.example.test");
    Click(editor.get(), "btnTest");
    Click(editor.get(), "btnCancel");
    EXPECT_EQ(editor->result(), QDialog::Rejected);
    EXPECT_EQ(entry.GetFTPConnectionParams()->Host, "other.example.test");

    // A fresh editor must load the host which the cancelled one had stored through Test.
    editor = Open<TfrmFTPServer>(&entry);
    EXPECT_EQ(Find<QComboBox>(editor.get(), "cboHost")->currentText(), "other.example.test");
    // The escapes are the UTF-8 bytes of one accented letter, so the password also has to survive
    // enciphering outside ASCII. Host and user are not typed; they come from the entry.
    Fill(editor.get(), {{"edtName", "Office"}, {"edtPort", "2121"}, {"edtPassword", "S3cr\xC3\xABt"}});
    Click(editor.get(), "btnOk");
    EXPECT_EQ(editor->result(), QDialog::Accepted);
    const TZEVFTPConnectionParams* p = entry.GetFTPConnectionParams();
    EXPECT_EQ(entry.Title, "Office");
    EXPECT_EQ(entry.ServerID, "ID1");
    EXPECT_EQ(p->Port, 2121);
    EXPECT_EQ(p->GetPassword(), QString::fromUtf8("S3cr\xC3\xABt"));
    // Looks for the ASCII start of the password, which would show up if the text were stored as
    // typed.
    EXPECT_FALSE(p->PasswordEnc.contains("S3cr"));
    // Shown deciphered again, masked.
    editor = Open<TfrmFTPServer>(&entry);
    EXPECT_EQ(Find<QLineEdit>(editor.get(), "edtPassword")->text(), QString::fromUtf8("S3cr\xC3\xABt"));
}

TEST_F(ServerEditorTest, FTPAdvancedWritesStraightIntoTheEntry)
{
    TZEVFTPServer entry;
    auto editor = Open<TfrmFTPServer>(&entry);
    EXPECT_TRUE(Find<QWidget>(editor.get(), "btnFTPAdvanced")->isHidden()); // no such dialog yet
    DialogRunners().FTPAdvanced = [](TZEVFTPConnectionParams* params, bool locked) {
        EXPECT_FALSE(locked);
        params->RetryCount = 9;
        return 1;
    };
    // The button's visibility is settled when an editor opens, so a new one is needed after the
    // runner is installed.
    editor = Open<TfrmFTPServer>(&entry);
    Click(editor.get(), "btnFTPAdvanced");
    Click(editor.get(), "btnCancel");
    // Cancel does not undo the 9, because the runner changed the entry's parameters directly.
    EXPECT_EQ(entry.GetFTPConnectionParams()->RetryCount, 9);
}

TEST_F(ServerEditorTest, SMTPChecksInOrder)
{
    TZEVSMTPServer entry;
    auto editor = Open<TfrmSMTP>(&entry);
    // Rows again add to the same editor. With login on, an empty user is refused in row four; row
    // five turns login off, so the check moves on to the sender. An empty "To:" is refused by OK
    // only while recipients are included, but by the test button even when they are not.
    struct Row {
        const char *name, *host, *port, *user, *from, *to;
        bool login, recipients;
        const char *button, *message;
    } rows[] = {
        {"", "", "", "", "", "", true, true, "btnOk", "Please enter the name of the connection."},
        {"", "", "", "", "", "", true, true, "btnLogMailSMTPTest", "Please enter the server name or IP address."},
        {"Mail", "smtp.example.test", "0", "", "", "", true, true, "btnOk", "Please enter the server port number."},
        {nullptr, nullptr, "587", "", "", "", true, true, "btnOk", "Please enter user name."},
        {nullptr, nullptr, nullptr, "", "", "", false, true, "btnOk", "Please enter sender name"},
        {nullptr, nullptr, nullptr, nullptr, "backup@example.test", "", false, true, "btnOk", "Please specify recipients."},
        {nullptr, nullptr, nullptr, nullptr, nullptr, "", false, false, "btnLogMailSMTPTest", "Please enter recipient address"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        Texts.clear();
        Fill(editor.get(), {{"edtName", row.name}, {"edtSMTPHost", row.host}, {"edtSMTPPort", row.port},
                            {"edtSMTPUser", row.user}, {"edtFrom", row.from}, {"edtTo", row.to}});
        // setChecked gives the box the row's state whatever it was before; a click would only
        // toggle it.
        Find<QCheckBox>(editor.get(), "cbSMTPUseLogin")->setChecked(row.login);
        Find<QCheckBox>(editor.get(), "cbIncludeRecipients")->setChecked(row.recipients);
        Click(editor.get(), row.button);
        // One message per click: checking stops at the first field that fails.
        EXPECT_EQ(Texts, QStringList{row.message});
        EXPECT_TRUE(editor->isVisible());
    }
    // Without "Include Recipients" an empty "To:" passes OK.
    Texts.clear();
    // Uses what the rows left behind: name "Mail", port 587, a sender, and both boxes off.
    Click(editor.get(), "btnOk");
    EXPECT_TRUE(Texts.isEmpty());
    EXPECT_EQ(editor->result(), QDialog::Accepted);
    EXPECT_EQ(entry.Title, "Mail");
    EXPECT_EQ(entry.GetSMTPConnectionParams()->Port, 587);
    // The unchecked login box is stored as no authentication.
    EXPECT_EQ(entry.GetSMTPConnectionParams()->AuthType, zsmtpAuthNone);
    EXPECT_FALSE(entry.GetSMTPConnectionParams()->DefineRecipients);
}

TEST_F(ServerEditorTest, SMTPFieldsConnectionListAndSubject)
{
    TZEVSMTPServer entry;
    TZEVBSMTPConnectionParams* p = entry.GetSMTPConnectionParams();
    p->Host = "smtp.example.test";
    p->Port = 2525;
    p->SSLMethod = zevSMTPSSLStartTLS;
    p->AddressFrom = "from@example.test";
    p->DefineSubject = true;
    p->Subject = "Backup done";
    auto editor = Open<TfrmSMTP>(&entry);
    auto* method = Find<QComboBox>(editor.get(), "cboSMTPSSLMethod");
    auto* port = Find<QLineEdit>(editor.get(), "edtSMTPPort");
    EXPECT_EQ(method->currentIndex(), 1);
    EXPECT_EQ(port->text(), "2525"); // loading does not choose a port
    EXPECT_EQ(method->itemText(2), "Encrypted (TLS)");
    // Choosing sets the port, whatever was typed.
    for (auto [index, expected] : {std::pair{2, "465"}, {0, "25"}, {1, "25"}, {2, "465"}}) {
        // Typed before each choice, so an expected port can only come from the choice: 0 and 1
        // give 25, and 2 gives 465. The last round leaves 2 and 465, which the checks after OK
        // rely on.
        Type(editor.get(), "edtSMTPPort", "1025");
        method->setCurrentIndex(index);
        // Qt emits activated only for a user's choice, not for setCurrentIndex, so the test has to
        // emit it.
        emit method->activated(index);
        EXPECT_EQ(port->text(), expected) << index;
    }
    // The boxes enable their fields.
    EXPECT_FALSE(Find<QWidget>(editor.get(), "edtSMTPUser")->isEnabled());
    EXPECT_FALSE(Find<QWidget>(editor.get(), "edtBCC")->isEnabled());
    // Enabled from the start, since the entry came with DefineSubject set.
    EXPECT_TRUE(Find<QWidget>(editor.get(), "edtSMTPSubject")->isEnabled());
    Click(editor.get(), "cbSMTPUseLogin");
    Click(editor.get(), "cbIncludeRecipients");
    EXPECT_TRUE(Find<QWidget>(editor.get(), "edtSMTPPassword")->isEnabled());
    EXPECT_TRUE(Find<QWidget>(editor.get(), "edtBCC")->isEnabled());

    // The subject's button inserts a variable at the caret, or over the selection.
    auto* subject = Find<TZEVButtonEdit>(editor.get(), "edtSMTPSubject");
    EXPECT_FALSE(subject->ButtonVisible()); // no variables dialog yet
    int groups = 0;
    QStringList answers = {"%PROFILE_NAME%", "%DATE_FULL2%"};
    DialogRunners().Variables = [&](int g, QString& variable) {
        groups = g;
        // Each click uses up one answer, so the two clicks below insert different variables.
        variable = answers.takeFirst();
        return 1;
    };
    // Position 6 lies just after "Backup", so the variable goes in before the space.
    subject->setCursorPosition(6); // "Backup| done"
    subject->ButtonClick();
    EXPECT_EQ(subject->text(), "Backup%PROFILE_NAME% done");
    EXPECT_EQ(groups, vgDate | vgApplication | vgSystem | vgProfile | vgArchive);
    // The first insertion moved "done", so its place is looked up again; the 4 selected characters
    // are then replaced.
    subject->setSelection(subject->text().indexOf("done"), 4);
    subject->ButtonClick();
    EXPECT_EQ(subject->text(), "Backup%PROFILE_NAME% %DATE_FULL2%");
    // Focus should return to the field, but a widget has it only in an active window, so the check
    // is waived where the window never became active.
    EXPECT_TRUE(subject->hasFocus() || !editor->isActiveWindow());

    // The login and recipient fields can be filled because the two clicks above enabled them.
    Fill(editor.get(), {{"edtName", "Mail"}, {"edtSMTPUser", "me"}, {"edtSMTPPassword", "pw-1"}, {"edtTo", "a@example.test"},
                        {"edtCC", "c@example.test"}, {"edtBCC", "b@example.test"}, {"edtReplyTo", "r@example.test"},
                        {"edtOrganization", "Org"}});
    TZEVBProgramHarness::SaveScreen(editor.get(), "frmsmtp");
    Click(editor.get(), "btnOk");
    EXPECT_EQ(p->Port, 465);
    EXPECT_EQ(p->SSLMethod, zevSMTPSSLTLS);
    EXPECT_EQ(p->AuthType, zsmtpAuthDefault);
    EXPECT_EQ(p->UserName, "me");
    EXPECT_EQ(p->GetPassword(), "pw-1");
    EXPECT_FALSE(p->PasswordEnc.contains("pw-1"));
    EXPECT_TRUE(p->DefineRecipients);
    EXPECT_EQ(p->AddressTo, "a@example.test");
    EXPECT_EQ(p->AddressCC, "c@example.test");
    EXPECT_EQ(p->AddressBCC, "b@example.test");
    EXPECT_EQ(p->AddressReplyTo, "r@example.test");
    EXPECT_EQ(p->Organization, "Org");
    EXPECT_EQ(p->Subject, "Backup%PROFILE_NAME% %DATE_FULL2%");
}

// Test mails with the dialog's values (not the entry's): plain, STARTTLS and TLS against the
// test server with the test CA; a certificate the CA did not sign is an error.
TEST_F(ServerEditorTest, SMTPTestMailsToTheTestServer)
{
    // The method is the index in the connection list and must match the server's mode. The last
    // two rows differ only in the CA file, so the refusal there comes from the certificate check.
    struct Row {
        const char* mode;
        int method;
        const char* ca;
        bool sent;
    } rows[] = {
        {"plain", 0, "ca", true},
        {"starttls", 1, "ca", true},
        {"tls", 2, "ca", true},
        {"tls", 2, "other-ca", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.mode) + " " + row.ca);
        // A new server per row, so its messages belong to this row alone.
        MailServer server;
        ASSERT_TRUE(server.Start(row.mode, CertDir(), true));
        Work->optTLSCAFile = CertDir() + "/" + row.ca + ".pem"; // a POSIX path, as the engine reads it
        TZEVSMTPServer entry;
        // Names under .invalid never resolve, so a mail sent with the entry's host could not
        // arrive.
        entry.GetSMTPConnectionParams()->Host = "entry.invalid";
        auto editor = Open<TfrmSMTP>(&entry);
        Click(editor.get(), "cbSMTPUseLogin");
        Click(editor.get(), "cbIncludeRecipients");
        Fill(editor.get(), {{"edtSMTPHost", "127.0.0.1"}, {"edtFrom", "backup@example.test"},
                            {"edtTo", "to@example.test"}, {"edtSMTPUser", "backup"}, {"edtSMTPPassword", "s3cret"}});
        Click(editor.get(), "cbIncludeRecipients"); // typed, then cleared
        auto* method = Find<QComboBox>(editor.get(), "cboSMTPSSLMethod");
        method->setCurrentIndex(row.method);
        emit method->activated(row.method);
        // Typed after the method is chosen, because choosing one overwrites the port with 25 or
        // 465.
        Type(editor.get(), "edtSMTPPort", QString::number(server.server.Port));
        ASSERT_FALSE(Find<QCheckBox>(editor.get(), "cbIncludeRecipients")->isChecked()); // mail goes out all the same
        Texts.clear();
        Kinds.clear();
        // Queued before the click, since the question is asked while the click is being handled.
        Box->QueueAnswer(mrYes);
        Click(editor.get(), "btnLogMailSMTPTest");
        // First the question, then the result. ASSERT stops here on any other count, as both are
        // indexed below.
        ASSERT_EQ(Texts.size(), 2) << Texts.join(" | ").toStdString();
        EXPECT_TRUE(Texts[0].startsWith("Send test mail ?\r\n\r\nTo: to@example.test"));
        if (row.sent) {
            EXPECT_EQ(Texts[1], "The message has been sent.");
            const QList<QJsonObject> mails = server.Messages();
            ASSERT_EQ(mails.size(), 1);
            EXPECT_EQ(mails[0]["rcpt"].toArray().at(0).toString(), "to@example.test");
            // An upgraded STARTTLS connection counts as TLS too; only the plain row expects false.
            EXPECT_EQ(mails[0]["tls"].toBool(), row.method != 0);
            EXPECT_EQ(mails[0]["login"].toString(), "backup");
        } else {
            EXPECT_EQ(Kinds[1], mtError);
            EXPECT_TRUE(Texts[1].startsWith("Cannot send mail.\r\n")) << Texts[1].toStdString();
            EXPECT_TRUE(server.Messages().isEmpty());
        }
        EXPECT_EQ(entry.GetSMTPConnectionParams()->Host, "entry.invalid"); // the entry is not written
        Click(editor.get(), "btnCancel");
    }
}

// The FTP test runs on the entry's stored settings: the test server accepts its login (and
// refuses a wrong password), so host, port, user and the enciphered password reached it.
TEST_F(ServerEditorTest, FTPTestLogsInWithTheStoredEntry)
{
    // Declared before the server, so the directory is removed only after the server object is
    // gone.
    QTemporaryDir root;
    TestServer server;
    ASSERT_TRUE(server.Start("ftpserver.py", {"--root", root.path(), "--mode", "plain"}));
    QStringList results;
    DialogRunners().FTPTest = [&](TZEVFTPConnectionParams* params, const QString&) {
        // A new pool per test, so the second login cannot reuse anything from the first.
        TZEVFTPManager pool;
        TZEVFTP* session = pool.GetSession(params);
        results << (session ? QStringLiteral("connected") : QString::fromUtf8(pool.LastError()));
    };
    TZEVFTPServer entry;
    auto editor = Open<TfrmFTPServer>(&entry);
    // The temporary holding the port text lives until the end of this whole statement, so its
    // pointer stays valid throughout Fill.
    Fill(editor.get(), {{"cboHost", "127.0.0.1"}, {"edtPort", QByteArray::number(server.Port).constData()},
                        {"edtUser", "user"}, {"edtPassword", "wrong"}});
    Click(editor.get(), "btnTest");
    // Only the password changes between the two tests, so the differing results show that the
    // stored password was used.
    Type(editor.get(), "edtPassword", "Zq9-secret");
    Click(editor.get(), "btnTest");
    ASSERT_EQ(results.size(), 2);
    EXPECT_NE(results[0], "connected");
    // The error text must not give away the password that was tried.
    EXPECT_FALSE(results[0].contains("wrong"));
    EXPECT_EQ(results[1], "connected");
}

} // namespace

} // namespace frmservereditors_test
