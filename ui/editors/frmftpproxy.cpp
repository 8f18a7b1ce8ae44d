/*
 * Edits the advanced settings of one FTP connection in the caller's parameter object. Execute
 * keeps the pointer and LoadParams fills the controls from it; only OK copies them back through
 * StoreParams, so Cancel leaves the object as it was. Three click handlers decide which dependent
 * controls are enabled, from the check boxes and Locked. LoadParams also calls them once the
 * values are in place, so the first display follows the same rules as later clicks.
 */
#include "frmftpproxy.h"
#include "ui_frmftpproxy.h"

#include "foundation/zevftpdefs.h"
#include "zevplaintext.h"

#include <QPushButton>

// Spaces around the number are ignored, so " 21 " gives 21. Empty text, letters or a value too
// large for int give the fallback. There is no range check: "-5" gives -5.
int EditNumber(const QLineEdit* edit, int fallback)
{
    bool ok = false;
    const int value = edit->text().trimmed().toInt(&ok);
    return ok ? value : fallback;
}

TfrmFTPProxy::TfrmFTPProxy(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TfrmFTPProxy>())
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    // The item index is stored as the TZEVFTPProxyType value, so the order here must follow that
    // enumeration.
    ui->cboProxyType->addItems({tr("Send command USER user@host"), tr("Send command SITE (with logon)"),
                                tr("Send command OPEN"), tr("Send command USER user@proxyuser@host"),
                                tr("Transparent")});
    // The index counts from zevFTPSSLV2: the first entry is that value itself and each further
    // entry one higher. Reordering the items would change which method is saved.
    ui->cboSSLMethod->addItems({tr("SSL v2"), tr("SSL v2 or v3"), tr("SSL v3"), tr("TLS v1")});
    ui->bbFTPProxy->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOk"));
    ui->bbFTPProxy->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
    connect(ui->bbFTPProxy, &QDialogButtonBox::accepted, this, &TfrmFTPProxy::btnOkClick);
    connect(ui->bbFTPProxy, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The clicked signal comes only from the user, not from setChecked, which is why LoadParams
    // has to call these handlers itself.
    connect(ui->cbTransferModeUseGlobal, &QCheckBox::clicked, this, &TfrmFTPProxy::cbTransferModeUseGlobalClick);
    connect(ui->cbProxyEnabled, &QCheckBox::clicked, this, &TfrmFTPProxy::cbProxyEnabledClick);
    // Shares the handler of cbProxyEnabled, since the proxy fields depend on both boxes.
    connect(ui->cbProxyUseGlobal, &QCheckBox::clicked, this, &TfrmFTPProxy::cbProxyEnabledClick);
    connect(ui->cbUseSSL, &QCheckBox::clicked, this, &TfrmFTPProxy::cbUseSSLClick);
}

TfrmFTPProxy::~TfrmFTPProxy() = default;

int TfrmFTPProxy::Execute(TZEVFTPConnectionParams* params)
{
    if (!params)
        return 2;
    FParams = params;
    LoadParams();
    ui->pcFTPProxy->setCurrentWidget(ui->tsEngine);
    return exec() == QDialog::Accepted ? 1 : 2;
}

void TfrmFTPProxy::LoadParams()
{
    const TZEVFTPConnectionParams* p = FParams;
    ui->rbFTPEngineV2->setChecked(p->EngineID == 2);
    // Every engine ID other than 2 is shown as V1, and OK then stores it as 1.
    ui->rbFTPEngineV1->setChecked(p->EngineID != 2);
    ui->edtConnectTimeout->setText(QString::number(p->ConnectTimeout));
    ui->edtTransferTimeout->setText(QString::number(p->TransferTimeout));
    ui->edtRetryCount->setText(QString::number(p->RetryCount));
    ui->edtRetryWait->setText(QString::number(p->RetryWait));
    ui->cbResumeTransfers->setChecked(p->ResumeTransfers);
    ui->cbTransferModeUseGlobal->setChecked(p->TransferModeUseGlobal);
    ui->rbActive->setChecked(p->TransferMode == zevFTPTransferModeActive);
    ui->rbPassive->setChecked(p->TransferMode != zevFTPTransferModeActive);
    ui->cbProxyUseGlobal->setChecked(p->ProxyUseGlobal);
    ui->cbProxyEnabled->setChecked(p->ProxyEnabled);
    ui->edtProxyHost->setText(QString::fromUtf8(p->ProxyHost));
    ui->edtProxyPort->setText(QString::number(p->ProxyPort));
    ui->edtProxyUser->setText(QString::fromUtf8(p->ProxyUserName));
    ui->edtProxyPassword->setText(p->GetProxyPassword());
    const int type = int(p->ProxyType);
    // A type outside the known range selects the first entry, which also keeps the index within
    // the combo.
    ui->cboProxyType->setCurrentIndex(type >= int(zfpcmUserSite) && type <= int(zfpcmTransparent) ? type : 0);
    ui->rbCharsetAutodetect->setChecked(p->CharsetMethod == zevFTPCharsetAutodetect);
    ui->rbCharsetUTF8->setChecked(p->CharsetMethod != zevFTPCharsetAutodetect);
    // A method outside the range, such as zevFTPSSLNone, shows as SSL switched off.
    const bool ssl = p->SSLMethod >= zevFTPSSLV2 && p->SSLMethod <= zevFTPTLSV1;
    ui->cbUseSSL->setChecked(ssl);
    ui->cboSSLMethod->setCurrentIndex(ssl ? int(p->SSLMethod) - int(zevFTPSSLV2) : 0);
    ui->cbSSLOnData->setChecked(p->SSLOnData);
    ui->cbSSLImplicit->setChecked(p->SSLImplicit);

    // The controls in this list depend on Locked alone; the others that can be disabled are set by
    // the three handlers called below.
    const bool open = !Locked;
    for (QWidget* w : std::initializer_list<QWidget*>{
             ui->rbFTPEngineV1, ui->rbFTPEngineV2, ui->edtConnectTimeout, ui->edtTransferTimeout, ui->edtRetryCount,
             ui->edtRetryWait, ui->cbResumeTransfers, ui->cbTransferModeUseGlobal, ui->cbProxyUseGlobal,
             ui->rbCharsetAutodetect, ui->rbCharsetUTF8, ui->cbUseSSL})
        w->setEnabled(open);
    // These must come after the check boxes are loaded, because they read the boxes' state.
    cbTransferModeUseGlobalClick();
    cbProxyEnabledClick();
    cbUseSSLClick();
}

void TfrmFTPProxy::cbTransferModeUseGlobalClick()
{
    const bool on = !ui->cbTransferModeUseGlobal->isChecked() && !Locked;
    ui->rbPassive->setEnabled(on);
    ui->rbActive->setEnabled(on);
}

void TfrmFTPProxy::cbProxyEnabledClick()
{
    const bool global = ui->cbProxyUseGlobal->isChecked();
    ui->cbProxyEnabled->setEnabled(!global && !Locked);
    // The global setting wins over the connection's own proxy. The check in cbProxyEnabled is kept
    // while it is disabled, so switching the global setting off again brings the fields back as
    // they were.
    const bool fields = ui->cbProxyEnabled->isChecked() && !Locked && !global;
    for (QWidget* w : std::initializer_list<QWidget*>{ui->edtProxyHost, ui->edtProxyPort, ui->edtProxyUser,
                                                      ui->edtProxyPassword, ui->cboProxyType, ui->lblProxyHost,
                                                      ui->lblProxyPort, ui->lblProxyUser, ui->lblProxyPassword,
                                                      ui->lblProxyType})
        w->setEnabled(fields);
}

void TfrmFTPProxy::cbUseSSLClick()
{
    const bool ssl = ui->cbUseSSL->isChecked();
    const bool on = ssl && !Locked;
    // Switching SSL off forgets the chosen method, so switching it on again starts at the first
    // entry.
    if (!ssl)
        ui->cboSSLMethod->setCurrentIndex(0);
    for (QWidget* w : std::initializer_list<QWidget*>{ui->cboSSLMethod, ui->lblSSLMethod, ui->cbSSLOnData,
                                                      ui->cbSSLImplicit})
        w->setEnabled(on);
}

// Reads the controls whether they are enabled or not, so proxy values that are greyed out are
// kept. Timeouts and retry numbers that cannot be read become 0, the proxy port 8080.
void TfrmFTPProxy::StoreParams()
{
    TZEVFTPConnectionParams* p = FParams;
    p->EngineID = ui->rbFTPEngineV2->isChecked() ? 2 : 1;
    p->ConnectTimeout = EditNumber(ui->edtConnectTimeout, 0);
    p->TransferTimeout = EditNumber(ui->edtTransferTimeout, 0);
    p->RetryCount = EditNumber(ui->edtRetryCount, 0);
    p->RetryWait = EditNumber(ui->edtRetryWait, 0);
    p->ResumeTransfers = ui->cbResumeTransfers->isChecked();
    p->TransferModeUseGlobal = ui->cbTransferModeUseGlobal->isChecked();
    p->TransferMode = ui->rbActive->isChecked() ? zevFTPTransferModeActive : zevFTPTransferModePassive;
    p->ProxyUseGlobal = ui->cbProxyUseGlobal->isChecked();
    p->ProxyEnabled = ui->cbProxyEnabled->isChecked();
    p->ProxyHost = ui->edtProxyHost->text().trimmed().toUtf8();
    p->ProxyPort = EditNumber(ui->edtProxyPort, 8080);
    p->ProxyUserName = ui->edtProxyUser->text().toUtf8();
    p->SetProxyPassword(ui->edtProxyPassword->text());
    p->ProxyType = TZEVFTPProxyType(qMax(0, ui->cboProxyType->currentIndex()));
    p->CharsetMethod = ui->rbCharsetAutodetect->isChecked() ? zevFTPCharsetAutodetect : zevFTPCharsetForceUTF8;
    // The reverse of LoadParams: index 2 gives the value two above zevFTPSSLV2. qMax covers the
    // index -1 that a combo reports when nothing is selected.
    p->SSLMethod = ui->cbUseSSL->isChecked() ? TZEVFTPSSLMethod(int(zevFTPSSLV2) + qMax(0, ui->cboSSLMethod->currentIndex()))
                                             : zevFTPSSLNone;
    p->SSLOnData = ui->cbSSLOnData->isChecked();
    p->SSLImplicit = ui->cbSSLImplicit->isChecked();
}

void TfrmFTPProxy::btnOkClick()
{
    StoreParams();
    accept();
}
