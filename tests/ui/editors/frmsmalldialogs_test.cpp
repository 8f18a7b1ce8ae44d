// The editors' small dialogs inside the running main program: the action editor with its services
// picker, the log mail's SMTP settings, the variables picker, the password manager and the
// deletion options, opened through the profile editor's buttons and the dialog runners.
#include "programharness.h"

#include "editorrunners.h"
#include "editortesthelpers.h"
#include "frmntservices.h"
#include "frmproperties.h"
#include "mailtest.h"
#include "main/listedprofile.h"
#include "propertiespage.h"
#include "zevbjobmanager.h"
#include "zevbuttonedit.h"
#include "zevnavpane.h"
#include "zevwizard.h"

#include "foundation/zevbservers.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevmstask.h"
#include "platform/paths.h"
#include "profile/archiveitem.h"
#include "profile/zevactions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace frmsmalldialogs_test {

namespace pf = zevb::platform;

namespace {

// Text of the newest entry in the dialog queue's Shown list. The queue is one shared instance, so
// the answer can stem from an earlier step; a check that needs a fresh box compares the size of
// Shown as well. An empty list gives an empty string, because last() must not be called on it.
QString LastBox()
{
    const auto& shown = TZEVDialogQueue::Instance().Shown;
    return shown.isEmpty() ? QString() : shown.last().Text;
}

// Identifies the visible page by its object name, so the checks don't depend on the order of the
// pages in pcMain.
QString ShownPage(QDialog* d)
{
    return Child<QStackedWidget>(d, "pcMain")->currentWidget()->objectName();
}

void ChooseKind(QDialog* d, int index)
{
    // Changing the index from code makes a QComboBox emit currentIndexChanged but not activated,
    // which Qt keeps for a choice by the user. It is therefore emitted by hand, so that a handler
    // bound to activated runs too.
    auto* kinds = Child<QComboBox>(d, "cboActions");
    kinds->setCurrentIndex(index);
    emit kinds->activated(index);
}

// Picks the row whose first column is text in a list and clicks it as a user would.
void ClickRow(QDialog* d, const char* list, const QString& text, int column = 0)
{
    auto* view = Child<QTreeWidget>(d, list);
    const QList<QTreeWidgetItem*> rows = view->findItems(text, Qt::MatchExactly, column);
    // Exactly one match is required: none would make first() invalid, and two would leave open
    // which row is meant. A failed ASSERT returns from this helper alone; the caller carries on
    // with its next statement.
    ASSERT_EQ(rows.size(), 1) << text.toStdString();
    // visualItemRect gives viewport coordinates, so a row scrolled out of sight has to be brought
    // into view first or the click would miss it.
    view->scrollToItem(rows.first());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualItemRect(rows.first()).center());
}

// Base of the tests below. Dialogs here are modal, so a test registers a script under the dialog's
// name first and then makes the call or click that opens it; that call returns once the script has
// closed the dialog.
class SmallDialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so no test runs against a program
        // that did not start.
        ASSERT_TRUE(h.Start());
        InstallProfileEditor();
    }

    TBackupSet* MakeProfile(const QString& name, const std::function<void(TBackupSet&)>& setup)
    {
        // The profile goes into the running program's own profiles folder, and setup fills it in
        // before the test gets the pointer.
        return MakeListedProfile(zevbmain::WorkSettings->optProfilesPath, name, setup);
    }

    // The profile editor on the profile, driven by script, then cancelled if still open.
    int Edit(TBackupSet* profile, const std::function<void(TfrmProperties*)>& script)
    {
        // The script is captured by value, so the stored handler holds its own copy of the
        // function; what a test's lambda captured by reference still has to outlive the dialog.
        h.OnDialog(QStringLiteral("frmProperties"), [script](QDialog* dialog) {
            script(static_cast<TfrmProperties*>(dialog));
            // A script can end early, since a failed ASSERT only leaves the lambda. Without this
            // reject the modal editor would stay open and EditProfile would not return.
            if (dialog->isVisible())
                dialog->reject();
        });
        TfrmProperties editor;
        return editor.EditProfile(profile, 0);
    }
    static void GoTo(TfrmProperties* f, const char* sheet)
    {
        // Finds the navigation page that belongs to the named sheet and clicks its button, so the
        // switch takes the same path as a user's click.
        f->Manager()->FindPageBySheet(f->Page(QLatin1String(sheet)))->Button->click();
    }

    // The action editor on action, driven by script; the modal result.
    int EditAction(TZEVAction* action, const std::function<void(QDialog*)>& script)
    {
        h.OnDialog(QStringLiteral("frmZEVActionList"), [script](QDialog* d) {
            script(d);
            // Same guard as in Edit: a script that stops before OK or Cancel still ends the modal
            // call, and the result is then that of a rejected dialog.
            if (d->isVisible())
                d->reject();
        });
        return DialogRunners().ActionEditor(action);
    }

    TZEVBProgramHarness h;
};

// ---- action editor ------------------------------------------------------------------------------

TEST_F(SmallDialogsTest, ActionEditorKindsPagesChecksAndCancel)
{
    TBackupSet* profile = MakeProfile(QStringLiteral("actions"), [](TBackupSet& p) {
        TZEVAction* pause = p.GetActionsBefore()->Add();
        // Pause is not among the kinds offered for a new action, which makes this the case of a
        // stored action whose kind can be shown but not chosen.
        pause->ActionID = "ZEVACTION_SERVICEPAUSE";
        pause->SetServiceName(QStringLiteral("cups"));
        pause->SetServiceDisplayName(QStringLiteral("CUPS Scheduler"));
    });
    // Filled inside the dialog and compared after it has closed, when the combo box can no longer
    // be asked.
    QStringList seen;
    Edit(profile, [&](TfrmProperties* f) {
        GoTo(f, "tsActions");
        auto* list = Child<QListWidget>(f, "lvActions1");
        ASSERT_EQ(list->count(), 1);
        // A new action offers the five kinds, starts as a program run, and Cancel leaves the list.
        h.OnDialog(QStringLiteral("frmZEVActionList"), [&](QDialog* d) {
            auto* kinds = Child<QComboBox>(d, "cboActions");
            for (int i = 0; i < kinds->count(); ++i)
                seen << kinds->itemText(i);
            EXPECT_TRUE(kinds->isEnabled());
            EXPECT_EQ(ShownPage(d), QStringLiteral("tsRun"));
            TZEVBProgramHarness::SaveScreen(d, QStringLiteral("frmZEVActionList_run"));
            // Index 4 is the last of the five entries, WAIT. The same positions are used further
            // down: 1 closes programs and 2 starts a service.
            ChooseKind(d, 4);
            EXPECT_EQ(ShownPage(d), QStringLiteral("tsWait"));
            TZEVBProgramHarness::SaveScreen(d, QStringLiteral("frmZEVActionList_wait"));
            Click(d, "btnCancel");
        });
        // The click returns after the action editor was cancelled, so the two counts below
        // describe the state after Cancel.
        Click(f, "btnActionAdd1");
        EXPECT_EQ(list->count(), 1);
        // The list widget and the working copy are checked separately: a cancelled action must
        // neither be displayed nor stay behind in the data.
        EXPECT_EQ(f->WorkingCopy()->GetActionsBefore()->Count(), 1);
        // An existing "PAUSE SERVICE" action: one disabled entry on the service page.
        h.OnDialog(QStringLiteral("frmZEVActionList"), [&](QDialog* d) {
            auto* kinds = Child<QComboBox>(d, "cboActions");
            EXPECT_EQ(kinds->count(), 1);
            // The trailing space belongs to the entry's text, as it does in the start and stop
            // entries.
            EXPECT_EQ(kinds->currentText(), QStringLiteral("PAUSE SERVICE "));
            EXPECT_FALSE(kinds->isEnabled());
            EXPECT_EQ(ShownPage(d), QStringLiteral("tsService"));
            EXPECT_EQ(Child<QLineEdit>(d, "edtServiceDisplayName")->text(), QStringLiteral("CUPS Scheduler"));
            TZEVBProgramHarness::SaveScreen(d, QStringLiteral("frmZEVActionList_service"));
            Click(d, "btnCancel");
        });
        // The row is made current before the click so that Edit has an action to open, here the
        // pause action at index 0.
        list->setCurrentRow(0);
        Click(f, "btnActionEdit1");
    });
    EXPECT_EQ(seen, (QStringList{"RUN PROGRAM", "CLOSE PROGRAMS", "START SERVICE ", "STOP SERVICE ", "WAIT"}));

    // The wait and output rule; the page checks; a refused OK then Cancel puts back kind and flag.
    TZEVAction action;
    // Console output can be ticked only while waiting is on. Ticking wait enables it, and
    // unticking wait again both clears and disables it.
    EditAction(&action, [&](QDialog* d) {
        auto* wait = Child<QCheckBox>(d, "cbRunWait");
        auto* output = Child<QCheckBox>(d, "cbRunConsoleOutput");
        EXPECT_FALSE(output->isEnabled());
        wait->click();
        // Fatal on purpose: a click on a disabled box does nothing, and the later check that
        // output is unticked would then pass without having tested the rule.
        ASSERT_TRUE(output->isEnabled());
        output->click();
        wait->click();
        EXPECT_FALSE(output->isChecked());
        EXPECT_FALSE(output->isEnabled());
        // No program path was entered, so OK is refused and the dialog stays open. The following
        // steps rely on that and go through the other pages in the same dialog.
        Click(d, "btnOk");
        EXPECT_EQ(LastBox(), QStringLiteral("Please select a program to run."));
        ChooseKind(d, 1);
        Click(d, "btnOk");
        EXPECT_EQ(LastBox(), QStringLiteral("Please enter a portion of window's caption."));
        ChooseKind(d, 2);
        Click(d, "btnOk");
        EXPECT_EQ(LastBox(), QStringLiteral("Please select a service."));
        ChooseKind(d, 4);
        // Zero, a non-number, a negative number and an empty field all have to meet the same
        // refusal.
        for (const char* text : {"0", "x", "-3", ""}) {
            Child<QLineEdit>(d, "edtWaitSeconds")->setText(QLatin1String(text));
            // The message is identical in each round, so LastBox alone could be satisfied by the
            // box of the round before. The count proves that this click raised a new one.
            const int boxes = int(TZEVDialogQueue::Instance().Shown.size());
            Click(d, "btnOk");
            EXPECT_EQ(TZEVDialogQueue::Instance().Shown.size(), boxes + 1) << text;
            EXPECT_EQ(LastBox(), QStringLiteral("Please enter a positive number.")) << text;
            EXPECT_TRUE(d->isVisible());
        }
        // The action starts enabled, so this click unticks the box; Cancel has to bring the flag
        // back to true.
        Click(d, "cbEnabled");
        Click(d, "btnOk");
        EXPECT_FALSE(action.Enabled); // OK wrote the flag before the page check refused
        Click(d, "btnCancel");
    });
    // ChooseKind went through several kinds while the dialog was open, yet after Cancel the action
    // has the kind it was created with.
    EXPECT_EQ(action.ActionID, QByteArray("ZEVACTION_NONE"));
    EXPECT_TRUE(action.Enabled);

    // A stored wait action opens on its seconds and OK keeps a changed value.
    action.ActionID = "ZEVACTION_WAIT";
    action.SetWaitSeconds(5);
    EXPECT_EQ(EditAction(&action,
                         [](QDialog* d) {
                             EXPECT_EQ(Child<QLineEdit>(d, "edtWaitSeconds")->text(), QStringLiteral("5"));
                             Child<QLineEdit>(d, "edtWaitSeconds")->setText(QStringLiteral("12"));
                             Click(d, "btnOk");
                         }),
              mrOk);
    EXPECT_EQ(action.GetWaitSeconds(), 12);
}

TEST_F(SmallDialogsTest, ParameterVariableReplacesTheSelection)
{
    TZEVAction action;
    action.ActionID = "ZEVACTION_PROGRAMRUN";
    action.SetProgramPath(QStringLiteral("C:\\usr\\bin\\printf"));
    action.SetProgramParameters(QStringLiteral("--name OLD --end"));
    QStringList variableRows;
    // Registered before the action editor opens, because the picker is opened from inside that
    // editor's script by ButtonClick.
    h.OnDialog(QStringLiteral("frmVariables"), [&](QDialog* v) {
        auto* rows = Child<QTreeWidget>(v, "lvVariables");
        // The names are copied out while the picker exists; the checks on them come after both
        // dialogs are gone.
        for (int i = 0; i < rows->topLevelItemCount(); ++i)
            variableRows << rows->topLevelItem(i)->text(0);
        ClickRow(v, "lvVariables", QStringLiteral("PROFILE_NAME"));
        Click(v, "btnInsert");
    });
    EXPECT_EQ(EditAction(&action,
                         [](QDialog* d) {
                             // The path is shown in POSIX form.
                             EXPECT_EQ(Child<QLineEdit>(d, "edtRunPath")->text(), QStringLiteral("/usr/bin/printf"));
                             auto* params = Child<TZEVButtonEdit>(d, "edtRunParams");
                             // "--name " is seven characters long, so start 7 and length 3 select
                             // exactly OLD. The inserted variable replaces the selection and
                             // leaves the text on both sides as it was.
                             params->setSelection(7, 3);
                             params->ButtonClick();
                             EXPECT_EQ(params->text(), QStringLiteral("--name %PROFILE_NAME% --end"));
                             Click(d, "btnOk");
                         }),
              mrOk);
    EXPECT_EQ(action.GetProgramParameters(), QStringLiteral("--name %PROFILE_NAME% --end"));
    // The path was displayed as /usr/bin/printf, but after OK the action holds its Windows form
    // again, unchanged by the round trip.
    EXPECT_EQ(action.GetProgramPath(), QStringLiteral("C:\\usr\\bin\\printf"));
    // The standard groups with the profile, archive and job-result ones; not the file group.
    EXPECT_TRUE(variableRows.contains(QStringLiteral("DATE_FULL1")));
    EXPECT_TRUE(variableRows.contains(QStringLiteral("ARCHIVE_SIZE")));
    EXPECT_TRUE(variableRows.contains(QStringLiteral("JOB_RESULT")));
    EXPECT_FALSE(variableRows.contains(QStringLiteral("ZEVBV_SOURCEFILE")));
}

// ---- services picker ----------------------------------------------------------------------------

TEST_F(SmallDialogsTest, ServicesPickerListsUnitsAndTheChoiceStartsThroughSystemctl)
{
    QJsonObject table;
    // Each key is the argument line of one call, and its value is the reply: out is the text to
    // print, rc an exit code. The four units have different active states, so that each state text
    // of the picker is covered.
    table["list-units --type=service --all --plain --no-legend"] = QJsonObject{
        {"out", "cron.service loaded active running Regular background program processing daemon\n"
                "ssh.service loaded inactive dead OpenBSD Secure Shell server\n"
                "mdadm.service loaded activating start MD array monitor\n"
                "nfs.service loaded deactivating stop NFS server\n"}};
    table["list-unit-files --type=service --plain --no-legend"] =
        QJsonObject{{"out", "cron.service enabled enabled\nssh.service disabled enabled\nmdadm.service static -\n"
                            "nfs.service masked enabled\n"}};
    {
        // The block closes the file at its end, so the table is completely on disk before the
        // picker asks for the list.
        QFile file(h.BinFolder() + QStringLiteral("/table.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(table).toJson());
    }
    // Removes calls recorded earlier, so that the start command found at the end comes from this
    // test.
    QFile::remove(h.BinFolder() + QStringLiteral("/calls.jsonl"));

    TZEVAction action;
    action.ActionID = "ZEVACTION_SERVICESTART";
    action.SetServiceName(QStringLiteral("old"));
    action.SetServiceDisplayName(QStringLiteral("Old Service"));
    QStringList rows;
    // Read by the picker's script through a reference. One registered handler thus serves two
    // runs, the first ending in Cancel and the second in OK.
    bool pick = true;
    h.OnDialog(QStringLiteral("frmNTServices"), [&](QDialog* s) {
        auto* list = Child<QTreeWidget>(s, "lvServices");
        // The list is still being fetched when the dialog opens. Rows read before Listing() turns
        // false could be missing or incomplete.
        EXPECT_TRUE(TZEVBProgramHarness::WaitFor([&] { return !static_cast<TfrmNTServices*>(s)->Listing(); }));
        // The handler runs twice, so the rows of the first run have to go before the second adds
        // its own.
        rows.clear();
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* r = list->topLevelItem(i);
            // The columns are display name, unit, state and start type. For cron.service, "active
            // running" becomes Started and "enabled" becomes Auto; mdadm.service, still
            // activating, becomes Starting.
            rows << r->text(0) + "|" + r->text(1) + "|" + r->text(2) + "|" + r->text(3);
        }
        TZEVBProgramHarness::SaveScreen(s, QStringLiteral("frmNTServices"));
        // The row is selected in the cancelled run too, which shows that a selection without OK
        // does not reach the action.
        ClickRow(s, "lvServices", QStringLiteral("OpenBSD Secure Shell server"));
        Click(s, pick ? "btnOk" : "btnCancel");
    });
    // Opens the action editor, goes through the picker and confirms the editor in both cases; ok
    // decides only how the picker itself is closed.
    const auto choose = [&](bool ok) {
        pick = ok;
        return EditAction(&action, [](QDialog* d) {
            Click(d, "btnSelectService");
            Click(d, "btnOk");
        });
    };
    // Cancel in the picker keeps what the action had.
    ASSERT_EQ(choose(false), mrOk);
    EXPECT_EQ(action.GetServiceName(), QStringLiteral("old"));
    EXPECT_EQ(action.GetServiceDisplayName(), QStringLiteral("Old Service"));
    // The rows are ordered by display name and not as the units were listed: cron.service comes
    // first in the reply and last here. An inactive unit such as ssh.service has an empty state.
    EXPECT_EQ(rows, (QStringList{"MD array monitor|mdadm.service|Starting|Manual",
                                 "NFS server|nfs.service|Stopping|Manual",
                                 "OpenBSD Secure Shell server|ssh.service||Disabled",
                                 "Regular background program processing daemon|cron.service|Started|Auto"}))
        << rows.join('\n').toStdString();
    ASSERT_EQ(choose(true), mrOk);
    // The action stores the name without the .service suffix; the start command below carries it
    // again.
    EXPECT_EQ(action.GetServiceName(), QStringLiteral("ssh"));
    EXPECT_EQ(action.GetServiceDisplayName(), QStringLiteral("OpenBSD Secure Shell server"));

    // The chosen service is started by its unit through the same stand-in.
    EXPECT_TRUE(StartServiceByName({}, action.GetServiceName().toUtf8()));
    QFile calls(h.BinFolder() + QStringLiteral("/calls.jsonl"));
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    // The recorded arguments show the full unit name. The "--" ends the options, so a name
    // beginning with a dash would not be read as one.
    EXPECT_TRUE(calls.readAll().contains(R"(["start", "--", "ssh.service"])"));

    // A service manager that gives no list: the picker says so, and nothing can be chosen.
    table["list-units --type=service --all --plain --no-legend"] = QJsonObject{{"rc", 1}};
    {
        QFile file(h.BinFolder() + QStringLiteral("/table.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(table).toJson());
    }
    // Takes the place of the earlier script for this dialog, which would look for the ssh row that
    // no longer exists.
    h.OnDialog(QStringLiteral("frmNTServices"), [&](QDialog* s) {
        auto* list = Child<QTreeWidget>(s, "lvServices");
        EXPECT_TRUE(TZEVBProgramHarness::WaitFor([&] { return !static_cast<TfrmNTServices*>(s)->Listing(); }));
        ASSERT_EQ(list->topLevelItemCount(), 1);
        EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("The service manager did not list its services."));
        // The message fills an ordinary row of the list, so it must not be selectable; otherwise
        // the click and OK below could hand it over as a service.
        EXPECT_FALSE(list->topLevelItem(0)->flags() & Qt::ItemIsSelectable);
        TZEVBProgramHarness::SaveScreen(s, QStringLiteral("frmNTServices_unlisted"));
        ClickRow(s, "lvServices", QStringLiteral("The service manager did not list its services."));
        Click(s, "btnOk");
    });
    ASSERT_EQ(EditAction(&action, [](QDialog* d) {
                  Click(d, "btnSelectService");
                  Click(d, "btnOk");
              }),
              mrOk);
    EXPECT_EQ(action.GetServiceName(), QStringLiteral("ssh")) << "the choice is kept";
}

// ---- SMTP settings ------------------------------------------------------------------------------

TEST_F(SmallDialogsTest, SMTPSettingsPortsChecksAndServerBoundState)
{
    TZEVBSMTPConnectionParams params;
    params.Host = "mail.local";
    // Left empty so that the sender check has something to refuse once the login check is out of
    // the way.
    params.AddressFrom = "";
    TZEVBSMTPConnectionParams server;
    // Not used by the first dialog, which gets a null server and therefore leaves the connection
    // fields open for editing.
    server.DefineRecipients = true;
    h.OnDialog(QStringLiteral("frmSMTPAdvancedForm"), [&](QDialog* d) {
        auto* method = Child<QComboBox>(d, "cboSMTPSSLMethod");
        auto* port = Child<QLineEdit>(d, "edtSMTPPort");
        method->setCurrentIndex(2);
        // Choosing a method also writes the port: index 2 gives 465, and going back to index 0
        // gives 25.
        emit method->activated(2);
        EXPECT_EQ(port->text(), QStringLiteral("465"));
        method->setCurrentIndex(0);
        emit method->activated(0);
        EXPECT_EQ(port->text(), QStringLiteral("25"));
        Click(d, "cbSMTPUseLogin");
        // Login is ticked while the user name is empty, so OK stops at this check and does not get
        // as far as the missing sender.
        Click(d, "btnOk");
        EXPECT_EQ(LastBox(), QStringLiteral("Please enter user name."));
        // The second click unticks login again. That disables the user name field and drops its
        // check, so the next OK reaches the sender.
        Click(d, "cbSMTPUseLogin");
        EXPECT_FALSE(Child<QWidget>(d, "edtSMTPUserName")->isEnabled());
        Click(d, "btnOk");
        EXPECT_EQ(LastBox(), QStringLiteral("Please enter sender name"));
        EXPECT_FALSE(Child<QWidget>(d, "memoSMTPBodyPrefix")->isEnabled());
        Click(d, "cbUseBodyPrefix");
        EXPECT_TRUE(Child<QWidget>(d, "memoSMTPBodyPrefix")->isEnabled());
        TZEVBProgramHarness::SaveScreen(d, QStringLiteral("frmSMTPAdvancedForm"));
        Click(d, "btnCancel");
    });
    EXPECT_EQ(DialogRunners().SMTPAdvanced(&params, nullptr), mrCancel);
    // The prefix was ticked in the dialog just before Cancel, so this shows that the dialog did
    // not write to the caller's parameters.
    EXPECT_FALSE(params.UseBodyPrefix);

    // Bound to a saved server that defines recipients: the server's fields and CC/BCC are locked.
    h.OnDialog(QStringLiteral("frmSMTPAdvancedForm"), [&](QDialog* d) {
        // The body prefix is not in this list: it remains editable for a bound server, as the
        // check after the loop shows.
        for (const char* name : {"edtSMTPHost", "edtSMTPPort", "cboSMTPSSLMethod", "edtSMTPFrom", "edtSMTPReplyTo",
                                 "edtSMTPOrganization", "cbSMTPUseLogin", "edtSMTPUserName", "edtSMTPPassword",
                                 "edtSMTPCC", "edtSMTPBCC"})
            EXPECT_FALSE(Child<QWidget>(d, name)->isEnabled()) << name;
        EXPECT_TRUE(Child<QWidget>(d, "cbUseBodyPrefix")->isEnabled());
        TZEVBProgramHarness::SaveScreen(d, QStringLiteral("frmSMTPAdvancedForm_bound"));
        Click(d, "btnCancel");
    });
    DialogRunners().SMTPAdvanced(&params, &server);
    // With recipients no longer defined by the server, the CC field opens up again, while the host
    // stays locked because the server is still bound.
    server.DefineRecipients = false;
    h.OnDialog(QStringLiteral("frmSMTPAdvancedForm"), [&](QDialog* d) {
        EXPECT_TRUE(Child<QWidget>(d, "edtSMTPCC")->isEnabled());
        EXPECT_FALSE(Child<QWidget>(d, "edtSMTPHost")->isEnabled());
        Click(d, "btnCancel");
    });
    DialogRunners().SMTPAdvanced(&params, &server);
}

TEST_F(SmallDialogsTest, LogPageTestMailWithAdvancedSettingsOverStartTLS)
{
    // Declared before the mail server and thus destroyed after it, so the certificate folder
    // exists for as long as the server runs.
    QTemporaryDir certs;
    ASSERT_TRUE(testservers::MakeCertificates(certs.path()));
    testservers::MailServer mail;
    ASSERT_TRUE(mail.Start(QStringLiteral("starttls"), certs.path(), true));
    TBackupSet* profile = MakeProfile(QStringLiteral("mailprofile"), [](TBackupSet& p) { p.LogMailEnabled = true; });
    // The same mail is tried twice, first trusting a CA that did not sign the server's certificate
    // and then the right one. The first attempt has to fail without delivering anything.
    for (const char* ca : {"other-ca", "ca"}) {
        SCOPED_TRACE(ca);
        zevbmain::WorkSettings->optTLSCAFile = certs.path() + QLatin1Char('/') + QLatin1String(ca) + ".pem";
        // Remembers where this round's boxes begin, since Shown keeps growing from round to round.
        const int boxes = int(TZEVDialogQueue::Instance().Shown.size());
        h.OnDialog(QStringLiteral("frmSMTPAdvancedForm"), [&](QDialog* d) {
            // Clears the field before typing, because the profile may bring back what the round
            // before entered and keyClicks would add to it.
            const auto type = [d](const char* name, const QString& text) {
                auto* edit = Child<QLineEdit>(d, name);
                edit->clear();
                QTest::keyClicks(edit, text);
            };
            type("edtSMTPHost", QStringLiteral("localhost"));
            auto* method = Child<QComboBox>(d, "cboSMTPSSLMethod");
            // Index 1 is StartTLS, as the saved profile confirms below. The method comes before
            // the port, because choosing a method overwrites the port field.
            method->setCurrentIndex(1);
            emit method->activated(1);
            type("edtSMTPPort", QString::number(mail.server.Port));
            type("edtSMTPFrom", QStringLiteral("backup@example.com"));
            type("edtSMTPReplyTo", QStringLiteral("admin@example.com"));
            type("edtSMTPOrganization", QStringLiteral("Backup Team"));
            // In the second round the box may already be ticked from the first, and a plain click
            // would then switch login off.
            if (!Child<QCheckBox>(d, "cbSMTPUseLogin")->isChecked())
                Click(d, "cbSMTPUseLogin");
            type("edtSMTPUserName", QStringLiteral("backup"));
            type("edtSMTPPassword", QStringLiteral("s3cret"));
            type("edtSMTPCC", QStringLiteral("copy@example.com"));
            Click(d, "btnOk");
        });
        Edit(profile, [&](TfrmProperties* f) {
            GoTo(f, "tsLog");
            Click(f, "btnSMTPAdvanced");
            auto* to = Child<QLineEdit>(f, "edMailTo");
            to->clear();
            QTest::keyClicks(to, QStringLiteral("ops@example.com"));
            // The answer is queued before the click because the question is asked, and has to be
            // answered, while the click is still being handled.
            TZEVDialogQueue::Instance().QueueAnswer(mrYes); // send?
            Click(f, "btnSMTPTest");
            // Finishes the editor and saves the profile, which is what the second round and the
            // check of the file build on.
            Click(f, "btnNext");
        });
        const auto& shown = TZEVDialogQueue::Instance().Shown;
        QStringList texts;
        for (int i = boxes; i < shown.size(); ++i) {
            // In both rounds, whether the mail was sent or refused, the password must not appear
            // in a box shown to the user.
            EXPECT_FALSE(shown.at(i).Text.contains(QStringLiteral("s3cret"))) << shown.at(i).Text.toStdString();
            texts << shown.at(i).Text;
        }
        if (QLatin1String(ca) == QLatin1String("other-ca")) {
            EXPECT_TRUE(texts.join('\n').contains(QStringLiteral("certificate"), Qt::CaseInsensitive))
                << texts.join('\n').toStdString();
        }
    }
    const QList<QJsonObject> messages = mail.Messages();
    ASSERT_EQ(messages.size(), 1); // only through the right CA
    const QJsonObject m = messages.at(0);
    EXPECT_TRUE(m.value("tls").toBool());
    EXPECT_EQ(m.value("from").toString(), QStringLiteral("backup@example.com"));
    const QJsonArray rcpt = m.value("rcpt").toArray();
    // The address from the log page and the CC address from the advanced dialog must both be
    // envelope recipients; the cc header checked below would not deliver a copy by itself.
    EXPECT_TRUE(rcpt.contains(QStringLiteral("ops@example.com")));
    EXPECT_TRUE(rcpt.contains(QStringLiteral("copy@example.com")));
    const QJsonObject headers = testservers::ParseMail(m.value("content").toString()).value("headers").toObject();
    EXPECT_EQ(headers.value("reply-to").toString(), QStringLiteral("admin@example.com"));
    EXPECT_EQ(headers.value("organization").toString(), QStringLiteral("Backup Team"));
    EXPECT_EQ(headers.value("cc").toString(), QStringLiteral("copy@example.com"));

    // The profile keeps the settings with the password enciphered.
    TBackupSet saved(profile->FileName, TBackupSet::cmLoad);
    const TZEVBSMTPConnectionParams* p = saved.GetLogSMTPParams()->GetSMTPConnectionParams();
    EXPECT_EQ(p->SSLMethod, zevSMTPSSLStartTLS);
    EXPECT_EQ(p->AddressCC, QByteArray("copy@example.com"));
    EXPECT_EQ(p->GetPassword(), QStringLiteral("s3cret"));
    QFile file(pf::NativePath(profile->FileName));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Reads the raw bytes, since GetPassword returns the plain text and could not show how the
    // password is stored.
    EXPECT_FALSE(file.readAll().contains("s3cret"));
}

// ---- variables, password manager, deletion options ----------------------------------------------

TEST_F(SmallDialogsTest, VariablesPasswordManagerAndDeletionOptions)
{
    // No group: an empty list where Insert does nothing.
    h.OnDialog(QStringLiteral("frmVariables"), [](QDialog* v) {
        EXPECT_EQ(Child<QTreeWidget>(v, "lvVariables")->topLevelItemCount(), 0);
        Click(v, "btnInsert");
        EXPECT_TRUE(v->isVisible());
        Click(v, "btnCancel");
    });
    QString variable = QStringLiteral("kept");
    // Group 0 selects no variables. The result is mrCancel, and the caller's string keeps its
    // value.
    EXPECT_EQ(DialogRunners().Variables(0, variable), mrCancel);
    EXPECT_EQ(variable, QStringLiteral("kept"));
    h.OnDialog(QStringLiteral("frmVariables"), [](QDialog* v) {
        // Of these 18 rows the test picks one by name; the sum has to be adjusted when a variable
        // is added to the standard groups.
        EXPECT_EQ(Child<QTreeWidget>(v, "lvVariables")->topLevelItemCount(), 12 + 3 + 3);
        TZEVBProgramHarness::SaveScreen(v, QStringLiteral("frmVariables"));
        ClickRow(v, "lvVariables", QStringLiteral("DATE_FULL1"));
        Click(v, "btnInsert");
    });
    EXPECT_EQ(DialogRunners().Variables(vgStandard, variable), mrOk);
    // The picker returns the name already enclosed in percent signs, ready to be inserted into a
    // text.
    EXPECT_EQ(variable, QStringLiteral("%DATE_FULL1%"));

    // Password manager: nothing stored, ticking and answering No keeps the setting off.
    TBackupSet profile;
    // Three archives, so that each can later hold a different kind of password.
    for (int i = 0; i < 3; ++i)
        profile.GetArchiveItems()->Add();
    h.OnDialog(QStringLiteral("frmPasswordManager"), [](QDialog* d) {
        EXPECT_FALSE(Child<QWidget>(d, "btnDeletePasswords")->isEnabled());
        EXPECT_FALSE(Child<QCheckBox>(d, "cbSavePasswords")->isChecked());
        TZEVBProgramHarness::SaveScreen(d, QStringLiteral("frmPasswordManager"));
        Click(d, "cbSavePasswords");
        // The question comes up while the dialog closes with the box ticked. After No the dialog
        // still ends with mrOk, so the result alone does not tell whether passwords are
        // remembered.
        TZEVDialogQueue::Instance().QueueAnswer(mrNo);
        Click(d, "btnClose");
    });
    EXPECT_EQ(DialogRunners().PasswordManager(&profile), mrOk);
    EXPECT_FALSE(profile.SaveArchivePasswords);
    EXPECT_EQ(LastBox(), QStringLiteral("Do you want Password Manager remember passwords for the archives?"));
    // Stored passwords of three kinds: Delete clears all of them, Yes keeps remembering on.
    profile.GetArchiveItem(0)->SetCompPassword(QStringLiteral("zip"));
    profile.GetArchiveItem(1)->SetCompHPassword(QStringLiteral("header"));
    profile.GetArchiveItem(2)->SetEncPassword(QStringLiteral("enc"));
    h.OnDialog(QStringLiteral("frmPasswordManager"), [](QDialog* d) {
        auto* del = Child<QWidget>(d, "btnDeletePasswords");
        EXPECT_TRUE(del->isEnabled());
        // Delete asks first. No leaves the passwords and with them the enabled button; Yes clears
        // them, and the button goes disabled because nothing is left to delete.
        TZEVDialogQueue::Instance().QueueAnswer(mrNo);
        Click(d, "btnDeletePasswords");
        EXPECT_TRUE(del->isEnabled());
        TZEVDialogQueue::Instance().QueueAnswer(mrYes);
        Click(d, "btnDeletePasswords");
        EXPECT_FALSE(del->isEnabled());
        // The setting stayed off after the No above, so this click ticks the box once more, this
        // time confirmed with Yes.
        Click(d, "cbSavePasswords");
        TZEVDialogQueue::Instance().QueueAnswer(mrYes);
        Click(d, "btnClose");
    });
    EXPECT_EQ(DialogRunners().PasswordManager(&profile), mrOk);
    EXPECT_TRUE(profile.SaveArchivePasswords);
    for (int i = 0; i < 3; ++i) {
        const TArchiveItem* a = profile.GetArchiveItem(i);
        // Every archive is checked for all three kinds, although only one kind was set on each.
        EXPECT_TRUE(a->GetCompPassword().isEmpty() && a->GetCompHPassword().isEmpty() && a->GetEncPassword().isEmpty());
    }

    // Deletion options: the entry by position, anything out of range the first.
    struct Row {
        // The entry passed in, the button expected to be checked on opening, the button to click
        // (null leaves the selection alone) and the entry expected after OK.
        int given;
        const char* shown;
        const char* chosen;
        int result;
    };
    // Entry 2 opens on DOD3X, and choosing NSA7X returns 3. Entry 7 lies past the end and opens on
    // the first button, where choosing Simple returns 1. Entry -1 also opens on the first, and a
    // plain OK returns 0.
    for (const Row& r : {Row{2, "rbShredDOD3X", "rbShredNSA7X", 3}, Row{7, "rbShredNone", "rbShredSimple", 1},
                         Row{-1, "rbShredNone", nullptr, 0}}) {
        h.OnDialog(QStringLiteral("frmSchredOptions"), [&](QDialog* d) {
            EXPECT_TRUE(Child<QRadioButton>(d, r.shown)->isChecked()) << r.given;
            if (r.given == 2)
                TZEVBProgramHarness::SaveScreen(d, QStringLiteral("frmSchredOptions"));
            if (r.chosen)
                Click(d, r.chosen);
            Click(d, "btnOk");
        });
        // The runner takes the entry by reference and writes the choice back, so it gets a copy
        // and the table row stays constant.
        int entry = r.given;
        EXPECT_EQ(DialogRunners().DeletionOptions(entry), mrOk);
        EXPECT_EQ(entry, r.result) << r.given;
    }
}

// ---- the whole way: an action added in the editor runs in a real job ----------------------------

TEST_F(SmallDialogsTest, ActionAddedInTheEditorIsSavedAndRunsBeforeTheBackup)
{
    const QString src = h.Root() + QStringLiteral("/src");
    QDir().mkpath(src);
    QFile data(src + QStringLiteral("/a.txt"));
    ASSERT_TRUE(data.open(QIODevice::WriteOnly));
    data.write("data");
    data.close();
    TBackupSet* profile = MakeListedZipProfile(QStringLiteral("withaction"), pf::WindowsPath(src),
                                               pf::WindowsPath(h.Root() + QStringLiteral("/tgt")));
    ASSERT_NE(profile, nullptr);
    // Only the beginning of a file name. The variable is appended to it, so the job for this
    // profile has to create "ran-withaction".
    const QString marker = h.Root() + QStringLiteral("/ran-");

    // Set up ahead of the editor, since the picker opens from within the script of the action
    // editor.
    h.OnDialog(QStringLiteral("frmVariables"), [](QDialog* v) {
        ClickRow(v, "lvVariables", QStringLiteral("PROFILE_NAME"));
        Click(v, "btnInsert");
    });
    const int result = Edit(profile, [&](TfrmProperties* f) {
        GoTo(f, "tsActions");
        h.OnDialog(QStringLiteral("frmZEVActionList"), [&](QDialog* d) {
            QTest::keyClicks(Child<QLineEdit>(d, "edtRunPath"), QStringLiteral("/usr/bin/touch"));
            auto* params = Child<TZEVButtonEdit>(d, "edtRunParams");
            // Typing leaves the cursor at the end with nothing selected, so the variable is
            // appended here, where the earlier parameter test had it replace a selection.
            QTest::keyClicks(params, marker);
            params->ButtonClick();
            // Makes the job wait for the program, so the marker file exists by the time the job
            // has ended and is looked for.
            Click(d, "cbRunWait");
            Click(d, "btnOk");
        });
        Click(f, "btnActionAdd1");
        EXPECT_EQ(Child<QListWidget>(f, "lvActions1")->count(), 1);
        TZEVBProgramHarness::SaveScreen(f, QStringLiteral("frmProperties_tsActions_added"));
        // Completes the editor; the action reaches the profile file only through this step, and
        // the mrOk checked below confirms it.
        Click(f, "btnNext");
    });
    ASSERT_EQ(result, mrOk) << LastBox().toStdString();

    // The profile file holds the action: the program in Windows form, the variable unexpanded.
    TBackupSet saved(profile->FileName, TBackupSet::cmLoad);
    // The rest of the checks read the action from the file, so a change held only in the working
    // copy would not satisfy them.
    ASSERT_EQ(saved.GetActionsBefore()->Count(), 1);
    const TZEVAction* action = saved.GetActionsBefore()->GetItem(0);
    EXPECT_EQ(action->ActionID, QByteArray("ZEVACTION_PROGRAMRUN"));
    EXPECT_TRUE(action->Enabled);
    EXPECT_EQ(action->GetProgramPath(), QStringLiteral("C:\\usr\\bin\\touch"));
    EXPECT_EQ(action->GetProgramParameters(), marker + QStringLiteral("%PROFILE_NAME%"));
    EXPECT_TRUE(action->GetWaitForProgram());

    // A real job runs it before the backup.
    zevbmain::BackupSetsManager->ReloadProfiles();
    // The profile is looked up again by its ID after the reload, because the old pointer may no
    // longer refer to the manager's object.
    profile = zevbmain::BackupSetsManager->FindProfileById("ID-withaction");
    ASSERT_NE(profile, nullptr);
    ASSERT_TRUE(GlobalJobManager()->RunProfile(profile, jiNormal, true));
    // An empty job list means finished only because RunProfile has just reported success;
    // otherwise this would hold at once. The limit is 120000 ms, two minutes.
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([] { return zevbmain::BackupSetsManager->Jobs().isEmpty(); }, 120000));
    // The name ends in the profile's name, which proves that the variable was expanded at run time
    // and not when the action was saved.
    EXPECT_TRUE(QFile::exists(marker + QStringLiteral("withaction")));
    // Searches subfolders as well, so the test does not depend on where below the target folder
    // the archive is placed.
    QDirIterator zips(h.Root() + QStringLiteral("/tgt"), {QStringLiteral("*.zip")}, QDir::Files,
                      QDirIterator::Subdirectories);
    EXPECT_TRUE(zips.hasNext());
}

} // namespace

} // namespace frmsmalldialogs_test
