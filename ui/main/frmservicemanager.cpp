#include "frmservicemanager.h"

#include "backupclient.h"
#include "dialogrunners.h"
#include "frmserviceinstall.h"
#include "ui_frmservicemanager.h"
#include "zevcommandbox.h"

#include "foundation/zevcommon.h"
#include "foundation/zevmstask.h"
#include "platform/shownpaths.h"
#include "zevplaintext.h"

#include <QApplication>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <pwd.h>

namespace pf = zevb::platform;

namespace {
struct TBusyCursor {
    TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
};
} // namespace

TfrmServiceManager::TfrmServiceManager(QWidget* parent) : QDialog(parent), FUi(new Ui::TfrmServiceManager)
{
    FUi->setupUi(this);
    ZEVPlainTextLabels(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // On the log, not the window or page: they then still grow to what their layouts need.
    FUi->mLog->setMinimumWidth(fontMetrics().averageCharWidth() * 66);
    FCommand = new TZEVCommandField(this);
    FUi->layGeneral->insertWidget(FUi->layGeneral->indexOf(FUi->lblOutcome) + 1, FCommand);
    QWidget::setTabOrder(FUi->btnUninstall, FCommand->findChild<QWidget*>(QStringLiteral("edtCommand")));
    QWidget::setTabOrder(FCommand->findChild<QWidget*>(QStringLiteral("edtCommand")),
                         FCommand->findChild<QWidget*>(QStringLiteral("btnCopyCommand")));
    QWidget::setTabOrder(FCommand->findChild<QWidget*>(QStringLiteral("btnCopyCommand")), FUi->mLog);
    FUi->lblControlNotice->setVisible(false);
    FUi->lblOutcome->setVisible(false);
    if (TBackupClient* client = TBackupClient::Instance()) {
        client->OnStatusLine = [this](const QString& text) { FUi->mLog->appendPlainText(pf::ShownText(text)); };
        FUi->lblServiceName->setText(QString::fromLatin1(client->ServiceView().ExecutableName));
    }
    connect(FUi->btnCheckServiceStatus, &QPushButton::clicked, this, &TfrmServiceManager::btnCheckServiceStatusClick);
    connect(FUi->btnInstall, &QPushButton::clicked, this, &TfrmServiceManager::btnInstallClick);
    connect(FUi->btnUninstall, &QPushButton::clicked, this, &TfrmServiceManager::btnUninstallClick);
    connect(FUi->btnStart, &QPushButton::clicked, this, &TfrmServiceManager::btnStartClick);
    connect(FUi->btnStop, &QPushButton::clicked, this, &TfrmServiceManager::btnStopClick);
    connect(FUi->btnApplyStartupType, &QPushButton::clicked, this, &TfrmServiceManager::btnApplyStartupTypeClick);
    connect(FUi->cboStartType, &QComboBox::activated, this, [this] { FUi->btnApplyStartupType->setEnabled(true); });
    connect(FUi->btnClose, &QPushButton::clicked, this, &QDialog::accept);
}

TfrmServiceManager::~TfrmServiceManager()
{
    if (TBackupClient* client = TBackupClient::Instance())
        client->OnStatusLine = nullptr;
}

void TfrmServiceManager::Execute(QWidget* parent)
{
    TfrmServiceManager dialog(parent);
    // Asked before the window shows, so that it opens with the answer.
    dialog.btnCheckServiceStatusClick();
    dialog.exec();
}

void TfrmServiceManager::btnCheckServiceStatusClick()
{
    // A Check is the user's own question, also inside another action (the window opened during
    // the start).
    const TServiceManagerAction action(true);
    Check(false);
}

void TfrmServiceManager::ShowOutcome(const TServiceOutcome& outcome)
{
    FUi->lblOutcome->setText(outcome.Text);
    FUi->lblOutcome->setVisible(outcome.Ran && !outcome.Text.isEmpty());
    FCommand->SetCommand(outcome.Ran ? outcome.Command : QString());
}

void TfrmServiceManager::Check(bool keepOutcome)
{
    // One question for all the window shows (joined to the action of a button that acted).
    const TServiceManagerAction action;
    TBackupClient* client = TBackupClient::Instance();
    if (!keepOutcome)
        ShowOutcome(TServiceOutcome());
    FUi->edtDisplayName->clear();
    FUi->edtPath->clear();
    FUi->lblServiceStatus->clear();
    FUi->mLog->clear();
    FUi->btnApplyStartupType->setEnabled(false);
    if (!client)
        return;
    // Asked once, on the control worker; the window is served meanwhile.
    const TServiceStatus status = client->GetServiceState();
    FState = status.State;
    if (!status.Known()) {
        // Not answered: nothing is known, nothing acts until Check asks again; the start-type
        // list shows no value it never asked.
        FRefusal = ServiceUnknownText(status);
        FHandRun.clear();
        FUi->lblControlNotice->setText(FRefusal);
        FUi->lblControlNotice->setVisible(true);
        for (QWidget* button : {static_cast<QWidget*>(FUi->btnInstall), static_cast<QWidget*>(FUi->btnUninstall),
                                static_cast<QWidget*>(FUi->btnStart), static_cast<QWidget*>(FUi->btnStop),
                                static_cast<QWidget*>(FUi->cboStartType)})
            button->setEnabled(false);
        FUi->cboStartType->setCurrentIndex(-1);
        FUi->lblServiceStatus->setText(ZEVTranslate("Unknown"));
        return;
    }
    const bool installed = FState != TServiceState::NotInstalled;
    // Another account's service: this one may look, not act. Its own service may be kept from
    // the port by another account's program: said, and the buttons still act.
    FRefusal = installed ? client->ServiceControlRefusal(status) : QString();
    const bool mayAct = FRefusal.isEmpty();
    // The unit is stopped while a service run by hand holds the port: started, it would end.
    FHandRun = FState == TServiceState::Stopped && mayAct ? client->HandRunNotice(status) : QString();
    const QString notice = !mayAct ? FRefusal : !FHandRun.isEmpty() ? FHandRun : client->PortNotice(status);
    FUi->lblControlNotice->setText(notice);
    FUi->lblControlNotice->setVisible(!notice.isEmpty());
    FUi->btnInstall->setEnabled(!installed);
    FUi->btnUninstall->setEnabled(FState == TServiceState::Stopped && mayAct);
    FUi->btnStart->setEnabled(FState == TServiceState::Stopped && mayAct && FHandRun.isEmpty());
    FUi->btnStart->setToolTip(FHandRun);
    FUi->btnStop->setEnabled(FState == TServiceState::Running && mayAct);
    FUi->cboStartType->setEnabled(installed && mayAct);
    // The unit's facts first (asking them turns the event loop): the status lines follow them.
    TZEVServiceProperties& view = client->ServiceView();
    view.Close();
    int startType = 5;
    if (installed && view.Open()) {
        FUi->edtDisplayName->setText(view.DisplayName());
        FUi->edtPath->setText(pf::ShownPath(view.Path()));
        startType = view.StartType();
        // Whose profiles it runs.
        const QString user = TZEVServiceProperties::UnitUser();
        const std::optional<unsigned> uid = ServiceUnitUid(user);
        const struct passwd* pw = uid ? ::getpwuid(*uid) : nullptr;
        FUi->mLog->appendPlainText(ZEVTranslate("Runs as: ") +
                                   (uid == 0u ? ZEVTranslate("root (Local System account), with root's profiles")
                                              : (pw ? QString::fromLocal8Bit(pw->pw_name) : user) +
                                                    ZEVTranslate(", with that account's profiles")));
    }
    FUi->cboStartType->setCurrentIndex(startType >= 2 && startType <= 4 ? startType - 2 : -1);
    view.Close();
    if (!installed) {
        FUi->lblServiceStatus->setText(ZEVTranslate("Not Installed"));
    } else if (FState == TServiceState::Running) {
        FUi->lblServiceStatus->setText(ZEVTranslate("Started"));
        if (!client->IsConnected())
            client->Connect();
        client->SendLine(BuildStatusRequestLine());
    } else {
        FUi->lblServiceStatus->setText(ZEVTranslate("Stopped"));
    }
}

void TfrmServiceManager::btnInstallClick()
{
    // The install and the look after it are one action; a question not answered ends its questions.
    const TServiceManagerAction action(true);
    TBackupClient* client = TBackupClient::Instance();
    if (client)
        client->ClearOutcome();
    if (FState == TServiceState::NotInstalled) {
        if (DialogRunners().ServiceInstall)
            DialogRunners().ServiceInstall();
        else
            TfrmServiceInstall::Execute(this);
    }
    Check(true);
    if (client)
        ShowOutcome(client->LastOutcome());
}

void TfrmServiceManager::btnUninstallClick()
{
    const TServiceManagerAction action(true);
    TBackupClient* client = TBackupClient::Instance();
    if (!client)
        return;
    client->ClearOutcome();
    if (FState == TServiceState::Stopped && FRefusal.isEmpty()) {
        TBusyCursor busy;
        client->UninstallService();
    }
    Check(true);
    ShowOutcome(client->LastOutcome());
}

void TfrmServiceManager::btnStartClick()
{
    const TServiceManagerAction action(true);
    TBackupClient* client = TBackupClient::Instance();
    if (!client)
        return;
    client->ClearOutcome();
    // A service run by hand since the window looked holds the port now: the check says so. The
    // start takes the same answer; the look after it asks anew.
    if (FState == TServiceState::Stopped && FRefusal.isEmpty() && FHandRun.isEmpty() &&
        client->HandRunNotice(client->GetServiceState()).isEmpty()) {
        TBusyCursor busy;
        client->StartService(false);
        TServiceManagerAction::Forget();
    }
    Check(true);
    ShowOutcome(client->LastOutcome());
}

void TfrmServiceManager::btnStopClick()
{
    const TServiceManagerAction action(true);
    TBackupClient* client = TBackupClient::Instance();
    if (!client)
        return;
    client->ClearOutcome();
    // Whether or not the window is linked (another account's program may hold the port, or the
    // service not answer): a service the service manager runs is stopped.
    if (FState == TServiceState::Running && FRefusal.isEmpty()) {
        TBusyCursor busy;
        client->StopService();
        TServiceManagerAction::Forget();
    }
    Check(true);
    ShowOutcome(client->LastOutcome());
}

void TfrmServiceManager::btnApplyStartupTypeClick()
{
    const int index = FUi->cboStartType->currentIndex();
    TBackupClient* client = TBackupClient::Instance();
    if (index < 0 || !client || !FRefusal.isEmpty())
        return;
    const TServiceManagerAction action(true);
    {
        TBusyCursor busy;
        TZEVServiceProperties& view = client->ServiceView();
        if (view.Open())
            view.SetStartType(index + 2);
        view.Close();
    }
    btnCheckServiceStatusClick();
}
