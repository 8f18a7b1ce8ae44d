/*
 * Edits the logging part of a profile: where the log goes, what it holds and how it is mailed.
 * LoadProfile fills the widgets and StoreProfile reads them back. In between, the mail settings
 * live in FMail, the page's own copy, on which ServerChanged, the advanced dialog and the mail
 * test work, so the profile keeps its values until it is stored. ApplyRules works out which
 * controls are usable from the check boxes and the selected server; it must be called after
 * changes made in code, because setChecked does not emit the clicked signal it is connected to.
 */
#include "proplogpage.h"

#include "dialogrunners.h"
#include "frmproperties.h"
#include "servercombo.h"
#include "zevbeventhandler.h"
#include "zevbworkerwait.h"
#include "zevbuttonedit.h"
#include "zevenable.h"

#include "foundation/zevbsmtpparams.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevsmtp.h"
#include "zevplaintext.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// Copies every published value and the body prefix.
void CopyMail(TZEVBSMTPConnectionParams* dest, const TZEVBSMTPConnectionParams* source)
{
    AssignPublishedValues(dest, source);
    // The prefix is an object of its own: its items are handed over, and each side keeps its own
    // prefix object.
    dest->GetBodyPrefix()->SetItems(source->GetBodyPrefix()->Items());
}

} // namespace

TZEVLogPage::TZEVLogPage(QWidget* parent)
    : TZEVPropertiesPage(ZEVTranslate("Log"), QStringLiteral("tsLog"), 5, parent),
      FMail(new TZEVBSMTPConnectionParams(this))
{
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;

    auto* save = new QGroupBox(ZEVTranslate("Save Log file to"), this);
    auto* saveLayout = new QVBoxLayout(save);
    FTarget = NamedCheckBox(ZEVTranslate("Target Location"), "chkLogTarget", save);
    FCustom = NamedCheckBox(ZEVTranslate("Folder:"), "chkLogFolder", save);
    FCustomPath = new TZEVDirectoryEdit(save);
    FCustomPath->setObjectName(QStringLiteral("edLogFolder"));
    auto* customRow = new QHBoxLayout;
    customRow->addWidget(FCustom);
    customRow->addWidget(FCustomPath, 1);
    saveLayout->addWidget(FTarget);
    saveLayout->addLayout(customRow);
    // The system's own log stands in for the event viewer.
    FSystemLog = NamedCheckBox(ZEVTranslate("System journal logging"), "chkLogSystem", save);
    saveLayout->addWidget(FSystemLog);
    saveLayout->addStretch(1);
    top->addWidget(save, 1);

    auto* content = new QGroupBox(ZEVTranslate("Log content"), this);
    auto* contentLayout = new QVBoxLayout(content);
    FSummary = new QRadioButton(ZEVTranslate("Summary"), content);
    FSummary->setObjectName(QStringLiteral("rbLogSummary"));
    FDetailed = new QRadioButton(ZEVTranslate("Detailed"), content);
    FDetailed->setObjectName(QStringLiteral("rbLogDetailed"));
    auto* kinds = new QButtonGroup(this);
    kinds->addButton(FSummary);
    kinds->addButton(FDetailed);
    auto* kindRow = new QHBoxLayout;
    kindRow->addWidget(FSummary);
    kindRow->addWidget(FDetailed);
    kindRow->addStretch(1);
    contentLayout->addLayout(kindRow);
    FAllFiles = NamedCheckBox(ZEVTranslate("Log every file"), "chkLogAllFiles", content);
    FSkipExcluded = NamedCheckBox(ZEVTranslate("Do not include skipped files (incremental)"), "chkLogSkipExcluded", content);
    FFileSize = NamedCheckBox(ZEVTranslate("Show file size"), "chkLogFileSize", content);
    FFTPMessages = NamedCheckBox(ZEVTranslate("FTP messages"), "chkLogFTPMessages", content);
    FHTML = NamedCheckBox(ZEVTranslate("HTML Format"), "chkLogHTML", content);
    for (QCheckBox* box : {FAllFiles, FSkipExcluded, FFileSize, FFTPMessages, FHTML})
        contentLayout->addWidget(box);
    top->addWidget(content, 1);
    layout->addLayout(top);

    auto* mail = new QGroupBox(ZEVTranslate("Mail"), this);
    auto* mailLayout = new QVBoxLayout(mail);
    FMailEnabled = NamedCheckBox(ZEVTranslate("Mail Log on job"), "chkMailLog", mail);
    FOnSuccess = NamedCheckBox(ZEVTranslate("success"), "chkMailOnSuccess", mail);
    FOnError = NamedCheckBox(ZEVTranslate("failure"), "chkMailOnError", mail);
    auto* whenRow = new QHBoxLayout;
    whenRow->addWidget(FMailEnabled);
    whenRow->addWidget(FOnSuccess);
    whenRow->addWidget(FOnError);
    whenRow->addStretch(1);
    mailLayout->addLayout(whenRow);
    auto* mailForm = new QFormLayout;
    FServer = new QComboBox(mail);
    FServer->setObjectName(QStringLiteral("cbSMTPServer"));
    FTo = new QLineEdit(mail);
    FTo->setObjectName(QStringLiteral("edMailTo"));
    FSubject = new TZEVButtonEdit(mail);
    FSubject->setObjectName(QStringLiteral("edMailSubject"));
    // Shown only if a Variables runner is set when the page is built; InsertVariable checks again
    // before calling it.
    FSubject->SetButtonVisible(bool(DialogRunners().Variables));
    mailForm->addRow(ZEVTranslate("SMTP Server:"), FServer);
    mailForm->addRow(ZEVTranslate("To:"), FTo);
    mailForm->addRow(ZEVTranslate("Subject:"), FSubject);
    mailLayout->addLayout(mailForm);
    FAttach = NamedCheckBox(ZEVTranslate("Send log as attachment"), "chkMailAttach", mail);
    FCompress = NamedCheckBox(ZEVTranslate("Compress attachment"), "chkMailCompress", mail);
    FAdvanced = new QPushButton(ZEVTranslate("Advanced..."), mail);
    FAdvanced->setObjectName(QStringLiteral("btnSMTPAdvanced"));
    FAdvanced->setVisible(bool(DialogRunners().SMTPAdvanced));
    FTest = new QPushButton(ZEVTranslate("Test..."), mail);
    FTest->setObjectName(QStringLiteral("btnSMTPTest"));
    auto* bottomRow = new QHBoxLayout;
    bottomRow->addWidget(FAttach);
    bottomRow->addWidget(FCompress);
    bottomRow->addStretch(1);
    bottomRow->addWidget(FAdvanced);
    bottomRow->addWidget(FTest);
    mailLayout->addLayout(bottomRow);
    layout->addWidget(mail);
    layout->addStretch(1);

    // These are the buttons whose state decides whether other controls are usable. The list's type
    // is spelled out because check boxes and radio buttons mixed give the compiler no common
    // pointer type to deduce.
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
             FTarget, FCustom, FSummary, FDetailed, FAllFiles, FMailEnabled, FAttach})
        connect(b, &QAbstractButton::clicked, this, &TZEVLogPage::ApplyRules);
    // Qt emits activated only for a choice made by the user, so filling the combo in LoadProfile
    // does not come here and ServerChanged is called there by hand.
    connect(FServer, &QComboBox::activated, this, &TZEVLogPage::ServerChanged);
    connect(FSubject, &TZEVButtonEdit::OnButtonClick, this, &TZEVLogPage::InsertVariable);
    connect(FAdvanced, &QPushButton::clicked, this, &TZEVLogPage::Advanced);
    connect(FTest, &QPushButton::clicked, this, &TZEVLogPage::TestMail);
    ZEVPlainTextLabels(this);
}

void TZEVLogPage::SetTargetLocationAllowed(bool allowed)
{
    // Remembered because LoadProfile sets the box from the profile again; ApplyRules then uses the
    // flag to clear it once more. Allowing the target later enables the box but does not bring
    // back an earlier check mark.
    FTargetAllowed = allowed;
    if (!allowed)
        FTarget->setChecked(false);
    FTarget->setEnabled(allowed);
}

void TZEVLogPage::ApplyRules()
{
    // The content options belong to the detailed log. All four boxes are first switched together,
    // and the two that also depend on "Log every file" are narrowed down below.
    const bool detailed = FDetailed->isChecked();
    for (QCheckBox* box : {FAllFiles, FFileSize, FSkipExcluded, FFTPMessages})
        box->setEnabled(detailed);
    // Must come before the next two lines, which read this check mark. Going to Summary and back
    // to Detailed therefore leaves "Log every file" off, while the other boxes keep their marks
    // though disabled.
    if (!FAllFiles->isEnabled())
        FAllFiles->setChecked(false);
    FSkipExcluded->setEnabled(detailed && FAllFiles->isChecked());
    FFileSize->setEnabled(detailed && FAllFiles->isChecked());

    SetControlEnabled(FCustomPath, FCustom->isChecked());

    const bool mail = FMailEnabled->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{FOnSuccess, FOnError, FAdvanced, FTest, FAttach})
        w->setEnabled(mail);
    SetControlEnabled(FServer, mail);
    // A server may prescribe the recipients or the subject, and then the field is locked even with
    // mail on. With DefineRecipients set and DefineSubject not, "To" is disabled and "Subject"
    // stays open. With no server selected, both follow the mail box alone.
    const TZEVSMTPServer* server = SelectedSMTPServer(FServer);
    const TZEVBSMTPConnectionParams* serverMail = server ? server->GetSMTPConnectionParams() : nullptr;
    SetControlEnabled(FTo, mail && !(serverMail && serverMail->DefineRecipients));
    SetControlEnabled(FSubject, mail && !(serverMail && serverMail->DefineSubject));
    // Relies on the loop above having already set FAttach's enabled state, so compression is off
    // whenever mailing is off, even if the attachment box is still checked.
    FCompress->setEnabled(FAttach->isEnabled() && FAttach->isChecked());

    // Has the last word over what LoadProfile set: with the target not allowed, a profile that had
    // it enabled shows it unchecked, and StoreProfile then writes false.
    if (!FTargetAllowed) {
        FTarget->setChecked(false);
        FTarget->setEnabled(false);
    }
}

// Brings FMail, the stored ID and the two text fields in line with the combo. Without a selected
// server only the ID is cleared; FMail keeps its values and the fields are filled from them.
void TZEVLogPage::ServerChanged()
{
    if (const TZEVSMTPServer* server = SelectedSMTPServer(FServer)) {
        FMail->AssignServer(server->GetSMTPConnectionParams());
        FServerID = server->ServerID;
    } else {
        FServerID.clear();
    }
    ApplyRules();
    // Text typed into the two fields is not in FMail before StoreProfile runs, so a change of
    // server replaces it with FMail's values.
    FTo->setText(QString::fromUtf8(FMail->AddressTo));
    FSubject->setText(QString::fromUtf8(FMail->Subject));
}

void TZEVLogPage::LoadProfile(TBackupSet* profile)
{
    FTarget->setChecked(profile->LogToFileTargetEnabled);
    FCustom->setChecked(profile->LogToFileCustomEnabled);
    FCustomPath->SetText(profile->LogToFileCustomPath);
    FSystemLog->setChecked(profile->LogNTLogEnabled);
    (profile->LogDetailed ? FDetailed : FSummary)->setChecked(true);
    FAllFiles->setChecked(profile->LogAllFiles);
    FSkipExcluded->setChecked(profile->LogSkipExcluded);
    // Every format other than logfHTML shows as unchecked and is stored back as logfText.
    FHTML->setChecked(profile->LogFormat == logfHTML);
    FFileSize->setChecked(profile->LogShowFilesize);
    FFTPMessages->setChecked(profile->LogFTPMessages);
    FMailEnabled->setChecked(profile->LogMailEnabled);
    FOnSuccess->setChecked(profile->LogMailOnSuccess);
    FOnError->setChecked(profile->LogMailOnError);
    TZEVBSMTPParams* smtp = profile->GetLogSMTPParams();
    // Has to precede ServerChanged below, which lays the selected server's values over this copy
    // and fills the fields from the result.
    CopyMail(FMail, smtp->GetSMTPConnectionParams());
    FServerID = smtp->SMTPServerID;
    FillSMTPServerCombo(FServer, Form && Form->WorkSettings ? Form->WorkSettings->SMTPServers() : nullptr,
                        smtp->SMTPServerID);
    // Replaces the ID taken from the profile with that of the server the combo really has
    // selected, or with an empty one if there is none.
    ServerChanged();
    FAttach->setChecked(profile->LogMailAttach);
    FCompress->setChecked(profile->LogMailAttachCompress);
    // ServerChanged has already applied the rules, but before FAttach was set; without this second
    // pass the compression box would follow the old attachment mark.
    ApplyRules();
}

void TZEVLogPage::StoreProfile(TBackupSet* profile)
{
    profile->LogToFileTargetEnabled = FTarget->isChecked();
    profile->LogToFileCustomEnabled = FCustom->isChecked();
    profile->LogToFileCustomPath = FCustomPath->GetText();
    profile->LogNTLogEnabled = FSystemLog->isChecked();
    profile->LogDetailed = FDetailed->isChecked();
    profile->LogAllFiles = FAllFiles->isChecked();
    profile->LogSkipExcluded = FSkipExcluded->isChecked();
    profile->LogFormat = FHTML->isChecked() ? logfHTML : logfText;
    profile->LogShowFilesize = FFileSize->isChecked();
    profile->LogFTPMessages = FFTPMessages->isChecked();
    profile->LogMailEnabled = FMailEnabled->isChecked();
    profile->LogMailOnSuccess = FOnSuccess->isChecked();
    profile->LogMailOnError = FOnError->isChecked();
    // The typed texts go into FMail first because CopyMail hands on FMail's values; in the other
    // order the profile would get the old recipient and subject.
    FMail->AddressTo = FTo->text().toUtf8();
    FMail->Subject = FSubject->text().toUtf8();
    TZEVBSMTPParams* smtp = profile->GetLogSMTPParams();
    CopyMail(smtp->GetSMTPConnectionParams(), FMail);
    smtp->SMTPServerID = FServerID;
    profile->LogMailAttach = FAttach->isChecked();
    profile->LogMailAttachCompress = FCompress->isChecked();
}

bool TZEVLogPage::ValidatePage()
{
    // Only blank input is refused, so a folder of three spaces fails, but whether the folder
    // exists is not checked here. With "Folder:" unchecked an empty path passes.
    if (FCustom->isChecked() && FCustomPath->GetText().trimmed().isEmpty()) {
        ShowMessageBox(ZEVTranslate("Please select the target directory."), mtWarning);
        return false;
    }
    return true;
}

void TZEVLogPage::InsertVariable()
{
    QString name;
    // The test for a set runner comes first, as calling an empty one would throw. Cancelling the
    // dialog leaves the subject as it is.
    if (!DialogRunners().Variables ||
        DialogRunners().Variables(vgStandard | vgProfile | vgArchive | vgJobResult, name) != mrOk)
        return;
    FSubject->insert(name);
}

void TZEVLogPage::Advanced()
{
    const TZEVSMTPServer* server = SelectedSMTPServer(FServer);
    // The runner gets FMail itself, so what it changes there reaches the profile with the next
    // StoreProfile, apart from recipient and subject, which are then taken from the fields.
    if (DialogRunners().SMTPAdvanced)
        DialogRunners().SMTPAdvanced(FMail, server ? server->GetSMTPConnectionParams() : nullptr);
}

bool TZEVLogPage::TestMail()
{
    // The test uses the page's current state, so nothing has to be stored first. The recipient is
    // read from FTo because FMail may still hold an older one.
    const TZEVBSMTPConnectionParams* m = FMail;
    const QString message = ValidateSmtpServerInput(QString::fromUtf8(m->Host), m->Port, false, QString(), QString(),
                                                    QString(), QString::fromUtf8(m->AddressFrom), FTo->text());
    if (!message.isEmpty()) {
        ShowMessageBox(message, mtWarning);
        return false;
    }
    try {
        // The authentication type is reduced to yes or no: all but zsmtpAuthNone count as yes.
        // Without a form or its settings the CA file is passed as an empty string.
        SendTestMail(QString::fromUtf8(m->Host), m->Port, m->SSLMethod, m->AuthType != zsmtpAuthNone,
                     QString::fromUtf8(m->UserName), m->GetPassword(), QString::fromUtf8(m->AddressFrom),
                     QString::fromUtf8(m->AddressReplyTo), QString::fromUtf8(m->Organization), FTo->text(),
                     QString::fromUtf8(m->AddressCC), QString::fromUtf8(m->AddressBCC),
                     Form && Form->WorkSettings ? Form->WorkSettings->optTLSCAFile : QString(), NetworkStepRunner(this));
    } catch (...) {
    }
    return true;
}
