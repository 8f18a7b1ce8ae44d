#include "frmservicemanager.h"

#include "backupclient.h"
#include "dialogrunners.h"
#include "frmserviceinstall.h"
#include "ui_frmservicemanager.h"

#include "foundation/zevcommon.h"
#include "platform/shownpaths.h"

#include <QApplication>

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
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setMinimumWidth(fontMetrics().averageCharWidth() * 70);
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
    dialog.exec();
}

void TfrmServiceManager::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    btnCheckServiceStatusClick();
}

void TfrmServiceManager::btnCheckServiceStatusClick()
{
    TBackupClient* client = TBackupClient::Instance();
    FUi->edtDisplayName->clear();
    FUi->edtPath->clear();
    FUi->lblServiceStatus->clear();
    FUi->mLog->clear();
    FUi->btnApplyStartupType->setEnabled(false);
    if (!client)
        return;
    {
        TBusyCursor busy;
        FState = client->GetServiceState();
    }
    FUi->btnInstall->setEnabled(FState == 2);
    FUi->btnUninstall->setEnabled(FState == 4);
    FUi->btnStart->setEnabled(FState == 4);
    FUi->btnStop->setEnabled(FState == 3);
    FUi->cboStartType->setEnabled(FState != 2);
    if (FState == 2) {
        FUi->lblServiceStatus->setText(ZEVTranslate("Not Installed"));
    } else if (FState == 3) {
        FUi->lblServiceStatus->setText(ZEVTranslate("Started"));
        if (!client->IsConnected())
            client->Connect();
        client->SendLine(BuildStatusRequestLine());
    } else {
        FUi->lblServiceStatus->setText(ZEVTranslate("Stopped"));
    }
    TZEVServiceProperties& view = client->ServiceView();
    view.Close();
    int startType = 5;
    if (FState != 2 && view.Open()) {
        FUi->edtDisplayName->setText(view.DisplayName());
        FUi->edtPath->setText(pf::ShownPath(view.Path()));
        startType = view.StartType();
        // Whose profiles it runs.
        const QString user = TZEVServiceProperties::UnitUser();
        FUi->mLog->appendPlainText(ZEVTranslate("Runs as: ") +
                                   (user.isEmpty() || user == QLatin1String("root")
                                        ? ZEVTranslate("root (Local System account), with root's profiles")
                                        : user + ZEVTranslate(", with that account's profiles")));
    }
    FUi->cboStartType->setCurrentIndex(startType >= 2 && startType <= 4 ? startType - 2 : -1);
    view.Close();
}

void TfrmServiceManager::btnInstallClick()
{
    if (FState == 2) {
        if (DialogRunners().ServiceInstall)
            DialogRunners().ServiceInstall();
        else
            TfrmServiceInstall::Execute(this);
    }
    btnCheckServiceStatusClick();
}

void TfrmServiceManager::btnUninstallClick()
{
    if (FState == 4)
        if (TBackupClient* client = TBackupClient::Instance()) {
            TBusyCursor busy;
            client->UninstallService();
        }
    btnCheckServiceStatusClick();
}

void TfrmServiceManager::btnStartClick()
{
    if (TBackupClient* client = TBackupClient::Instance(); client && !client->IsConnected()) {
        TBusyCursor busy;
        client->StartService(false);
    }
    btnCheckServiceStatusClick();
}

void TfrmServiceManager::btnStopClick()
{
    if (TBackupClient* client = TBackupClient::Instance(); client && client->IsConnected()) {
        TBusyCursor busy;
        client->StopService();
    }
    btnCheckServiceStatusClick();
}

void TfrmServiceManager::btnApplyStartupTypeClick()
{
    const int index = FUi->cboStartType->currentIndex();
    TBackupClient* client = TBackupClient::Instance();
    if (index < 0 || !client)
        return;
    {
        TBusyCursor busy;
        TZEVServiceProperties& view = client->ServiceView();
        if (view.Open())
            view.SetStartType(index + 2);
        view.Close();
    }
    btnCheckServiceStatusClick();
}
