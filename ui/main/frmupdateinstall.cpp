/*
 * Offers a new program version, downloads its package on request and hands the file to the
 * desktop. Prepare stores the addresses and writes the version text; the install button asks first
 * and then calls DownloadAndOpen, which uses DownloadPackage for the transfer. The transfer runs
 * inside the button's handler and processes events as it goes, so FBusy and the disabled buttons
 * keep the window from closing or starting a second download meanwhile.
 */
#include "frmupdateinstall.h"

#include "ui_frmupdateinstall.h"

#include "zevbusycursor.h"

#include "foundation/zevapplicationinfo.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonproc.h"
#include "platform/paths.h"
#include "zevplaintext.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

std::function<bool(const QString& target)>& TfrmUpdateInstall::Opener()
{
    // One static function shared by all windows. It is returned by reference, so assigning to it
    // changes what later calls use.
    static std::function<bool(const QString&)> opener = [](const QString& target) { return OpenURL(target); };
    return opener;
}

TfrmUpdateInstall::TfrmUpdateInstall(QWidget* parent) : QDialog(parent), ui(new Ui::TfrmUpdateInstall)
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    setWindowTitle(ZEVTranslate("Software Update"));
    QFont header = ui->lblHeader->font();
    header.setBold(true);
    header.setPointSizeF(header.pointSizeF() * 1.3);
    ui->lblHeader->setFont(header);
    ui->pbDownload->hide();
    connect(ui->btnUpdateInfo, &QPushButton::clicked, this, [this] {
        // The server names the address: only a web page is opened, never a local program or file.
        const QString scheme = QUrl(FInfoURL).scheme().toLower();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
            Opener()(FInfoURL);
    });
    connect(ui->btnCancel, &QPushButton::clicked, this, &TfrmUpdateInstall::reject);
    connect(ui->btnInstallUpdate, &QPushButton::clicked, this, [this] {
        if (ShowMessageBox(ZEVTranslate("Download and Install this update?"), mtConfirmation, mbYes | mbNo) == mrYes)
            DownloadAndOpen();
    });
}

TfrmUpdateInstall::~TfrmUpdateInstall()
{
    delete ui;
}

int TfrmUpdateInstall::Run(QWidget* parent, const QString& newVersion, const QString& infoURL,
                           const QString& packageURL)
{
    TfrmUpdateInstall window(parent);
    window.Prepare(newVersion, infoURL, packageURL);
    return window.exec() == QDialog::Accepted ? mrOk : mrCancel;
}

void TfrmUpdateInstall::Prepare(const QString& newVersion, const QString& infoURL, const QString& packageURL)
{
    FInfoURL = infoURL;
    FPackageURL = packageURL;
    const TZEVApplicationInfo* info = GlobalAppInfo();
    // Without application info the general product name is used and the current version stays
    // empty.
    const QString product = info ? info->ProductName : AppProductName();
    ui->lblTitle->setText(ZEVTranslate("New version available") + QStringLiteral(": \r\n\r\n") + product +
                          QLatin1Char(' ') + newVersion + QStringLiteral("\r\n\r\n(") +
                          ZEVTranslate("Your version is:") + QLatin1Char(' ') + (info ? info->Version : QString()) +
                          QLatin1Char(')'));
}

QString TfrmUpdateInstall::Title() const
{
    return ui->lblTitle->text();
}

void TfrmUpdateInstall::reject()
{
    // Covers Escape and the window's close button as well as Cancel: closing during a transfer
    // would end the dialog while DownloadPackage is still using it.
    if (!FBusy)
        QDialog::reject();
}

bool TfrmUpdateInstall::DownloadPackage(QString& fileName)
{
    const TZEVApplicationInfo* info = GlobalAppInfo();
    TZEVApplicationInfo fallback;
    TZEVWebDownload downloader;
    downloader.OnWorkBegin = [this](int64_t expected) {
        ui->btnInstallUpdate->setEnabled(false);
        ui->pbDownload->show();
        // The progress bar counts in int, so an expected size above INT_MAX is capped at
        // 2147483647.
        ui->pbDownload->setMaximum(int(qMin<int64_t>(expected, INT_MAX)));
        if (expected > 0)
            ui->pbDownload->setValue(1);
        // Lets the window repaint during the transfer; it also delivers user input, which is why
        // the install button is disabled first.
        QCoreApplication::processEvents();
    };
    downloader.OnWork = [this](int64_t count) {
        // A count past the maximum leaves the bar where it is, which also keeps the conversion to
        // int in range. With 1000 expected, 1200 is not shown; OnWorkEnd fills the bar.
        if (count <= ui->pbDownload->maximum())
            ui->pbDownload->setValue(int(count));
        QCoreApplication::processEvents();
    };
    downloader.OnWorkEnd = [this] { ui->pbDownload->setValue(ui->pbDownload->maximum()); };
    FBusy = true;
    bool ok = false;
    {
        // The block ends the busy cursor as soon as the transfer returns, before anything else is
        // opened.
        TZEVBusyCursor busy;
        ok = DownloadUpdatePackage(info ? *info : fallback, FPackageURL, fileName, downloader);
    }
    FBusy = false;
    ui->btnInstallUpdate->setEnabled(true);
    return ok;
}

void TfrmUpdateInstall::DownloadAndOpen()
{
    ui->btnCancel->setEnabled(false);
    QString file;
    const bool ok = DownloadPackage(file);
    ui->btnCancel->setEnabled(true);
    // The window stays open after a failure, with both buttons enabled again for another try.
    if (!ok)
        return;
    const QString local = zevb::platform::NativePath(file);
    if (!QFileInfo(local).isFile() || QFileInfo(local).size() == 0)
        return;
    // Set after the check for a non-empty file, so DownloadedFile() stays empty until a download
    // has passed it.
    FDownloaded = local;
    // The package is not run here: the user opens it, or reads how to install it.
    if (!Opener()(local) && !FInfoURL.isEmpty())
        Opener()(FInfoURL);
    // The accepted result says that the package has arrived, not that a program could open it.
    accept();
}
