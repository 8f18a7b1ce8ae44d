/*
 * Keeps one set of FTP connection settings in FParams and shows it in a small form. Load copies
 * the caller's settings into FParams and from there into the edits; WriteEntries carries the edits
 * back, and Store copies the result out. Picking a saved server replaces FParams with that
 * server's settings and locks the four edits. Typed text reaches FParams only through
 * WriteEntries, which is why Browse, Test and Store call it before they pass the settings on.
 */
#include "ftpconnectionbox.h"

#include "dialogrunners.h"
#include "servercombo.h"
#include "zevbeventhandler.h"
#include "zevbuttonedit.h"
#include "zevenable.h"

#include "engine/ftp/zevftp.h"
#include "foundation/zevbservers.h"
#include "foundation/zevcommon.h"
#include "zevplaintext.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

namespace {

// The port entry as a number; fallback when it is not one.
int PortOf(const QLineEdit* edit, int fallback)
{
    // toInt yields 0 for "0" and for text it cannot read, so ok has to tell the two apart. " 2121
    // " gives 2121 and "0" gives 0, but "abc", an empty entry or a number too large for an int
    // gives the fallback.
    bool ok = false;
    const int port = edit->text().trimmed().toInt(&ok);
    return ok ? port : fallback;
}

} // namespace

TZEVFTPConnectionBox::TZEVFTPConnectionBox(const QString& prefix, QWidget* parent)
    : QWidget(parent), FParams(new TZEVFTPConnectionParams(this))
{
    auto* form = new QFormLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    FServer = new QComboBox(this);
    FServer->setObjectName(prefix + QStringLiteral("Server"));
    FHost = new QLineEdit(this);
    FHost->setObjectName(prefix + QStringLiteral("Host"));
    FPort = new QLineEdit(this);
    FPort->setObjectName(prefix + QStringLiteral("Port"));
    FPort->setMaximumWidth(FPort->fontMetrics().horizontalAdvance(QStringLiteral("000000000")));
    FUser = new QLineEdit(this);
    FUser->setObjectName(prefix + QStringLiteral("User"));
    FPassword = new QLineEdit(this);
    FPassword->setObjectName(prefix + QStringLiteral("Password"));
    FPassword->setEchoMode(QLineEdit::Password);
    FFolder = new TZEVButtonEdit(this);
    FFolder->setObjectName(prefix + QStringLiteral("Folder"));
    form->addRow(ZEVTranslate("Server:"), FServer);
    form->addRow(ZEVTranslate("Host:"), FHost);
    form->addRow(ZEVTranslate("Port:"), FPort);
    form->addRow(ZEVTranslate("User:"), FUser);
    form->addRow(ZEVTranslate("Password:"), FPassword);
    form->addRow(ZEVTranslate("Host directory:"), FFolder);
    auto* buttons = new QHBoxLayout;
    FAdvanced = new QPushButton(ZEVTranslate("Advanced..."), this);
    FAdvanced->setObjectName(prefix + QStringLiteral("Advanced"));
    FTest = new QPushButton(ZEVTranslate("Test..."), this);
    FTest->setObjectName(prefix + QStringLiteral("Test"));
    buttons->addStretch(1);
    buttons->addWidget(FAdvanced);
    buttons->addWidget(FTest);
    form->addRow(buttons);
    // Other dialogs: a button without its dialog stays hidden.
    FAdvanced->setVisible(bool(DialogRunners().FTPAdvanced));
    FTest->setVisible(bool(DialogRunners().FTPTest));
    FFolder->SetButtonVisible(bool(DialogRunners().FTPBrowse));
    // This signal also fires when code moves the selection, so ServerChanged can run without a
    // user's click.
    connect(FServer, &QComboBox::currentIndexChanged, this, &TZEVFTPConnectionBox::ServerChanged);
    connect(FFolder, &TZEVButtonEdit::OnButtonClick, this, &TZEVFTPConnectionBox::Browse);
    connect(FAdvanced, &QPushButton::clicked, this, &TZEVFTPConnectionBox::Advanced);
    connect(FTest, &QPushButton::clicked, this, &TZEVFTPConnectionBox::Test);
    ZEVPlainTextLabels(this);
}

void TZEVFTPConnectionBox::Load(const TZEVFTPConnectionParams* params, const QByteArray& serverID,
                                const QString& folder, const TZEVFTPServers* servers)
{
    FParams->Assign(params);
    FServerID = serverID;
    FillFTPServerCombo(FServer, servers, serverID);
    // Called directly because the combo signals only a changed index, and the edits must be filled
    // even if the index stayed the same. When no saved server is selected now, this also clears
    // the ID set above.
    ServerChanged();
    FFolder->setText(folder);
}

void TZEVFTPConnectionBox::ServerChanged()
{
    const TZEVFTPServer* server = SelectedFTPServer(FServer);
    if (server) {
        FParams->Assign(server->GetFTPConnectionParams());
        FServerID = server->ServerID;
    } else {
        // FParams is left as it is: going from a saved server to free entry starts with that
        // server's values, now unlocked.
        FServerID.clear();
    }
    const bool custom = !server;
    for (QLineEdit* edit : {FHost, FPort, FUser, FPassword})
        SetControlEnabled(edit, custom);
    FHost->setText(QString::fromUtf8(FParams->Host));
    FPort->setText(QString::number(FParams->Port));
    FUser->setText(QString::fromUtf8(FParams->UserName));
    FPassword->setText(FParams->GetPassword());
}

void TZEVFTPConnectionBox::WriteEntries()
{
    FParams->Host = FHost->text().trimmed().toUtf8();
    // 21 is the standard FTP control port. CheckEntries falls back to 0 instead, so the checks see
    // an unreadable port as 0 and not as a valid 21.
    FParams->Port = PortOf(FPort, 21);
    FParams->UserName = FUser->text().toUtf8();
    FParams->SetPassword(FPassword->text());
}

void TZEVFTPConnectionBox::Store(TZEVFTPConnectionParams* params, QByteArray& serverID) const
{
    // WriteEntries is not const, but it changes only the object behind FParams. Without it, text
    // typed since the last Load, Browse or Test would be missing from the copy.
    const_cast<TZEVFTPConnectionBox*>(this)->WriteEntries();
    params->Assign(FParams);
    serverID = FServerID;
}

QString TZEVFTPConnectionBox::Folder() const
{
    return FFolder->text();
}

QString TZEVFTPConnectionBox::Host() const
{
    return FHost->text().trimmed();
}

QString TZEVFTPConnectionBox::CheckEntries(const QString& folder) const
{
    // The form has a single password field, so its text goes in for both password arguments.
    return ValidateFtpServerInput(Host(), PortOf(FPort, 0), FUser->text(), folder, FPassword->text(),
                                  FPassword->text());
}

void TZEVFTPConnectionBox::Browse()
{
    // The leading slash is added for the check alone; the dialog below gets the folder as typed.
    const QString message = CheckEntries(TZEVFTP::IncludeLeadingSlash(Folder()));
    if (!message.isEmpty()) {
        ShowMessageBox(message, mtWarning);
        return;
    }
    WriteEntries();
    QString folder = Folder();
    if (DialogRunners().FTPBrowse && DialogRunners().FTPBrowse(FParams, folder, false) == mrOk)
        FFolder->setText(folder);
}

// Unlike Browse and Test, this neither checks nor writes the entries. The dialog works on FParams
// while newly typed text waits in the edits for the next WriteEntries.
void TZEVFTPConnectionBox::Advanced()
{
    const TZEVFTPServer* server = SelectedFTPServer(FServer);
    if (DialogRunners().FTPAdvanced)
        DialogRunners().FTPAdvanced(FParams, server != nullptr); // a saved server's settings are locked
}

void TZEVFTPConnectionBox::Test()
{
    // A fixed "*" is checked in place of the typed folder, so the host directory has no say in
    // whether the test starts. The test dialog still receives the typed text.
    const QString message = CheckEntries(QStringLiteral("*"));
    if (!message.isEmpty()) {
        ShowMessageBox(message, mtWarning);
        return;
    }
    WriteEntries();
    if (DialogRunners().FTPTest)
        DialogRunners().FTPTest(FParams, Folder());
}
