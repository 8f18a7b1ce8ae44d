// The update window: the new version, its information page and the download of the package.
// The downloaded file is never run: it is opened with the desktop's handler for its type, or
// the information page is shown.
#pragma once
#include <QDialog>
#include <functional>

namespace Ui {
class TfrmUpdateInstall;
}

class TfrmUpdateInstall : public QDialog {
    Q_OBJECT
public:
    explicit TfrmUpdateInstall(QWidget* parent = nullptr);
    ~TfrmUpdateInstall() override;

    // Shows the window modally for the version and its addresses; the modal result.
    static int Run(QWidget* parent, const QString& newVersion, const QString& infoURL, const QString& packageURL);
    void Prepare(const QString& newVersion, const QString& infoURL, const QString& packageURL);
    // Downloads the package; true with fileName set when a complete file arrived.
    bool DownloadPackage(QString& fileName);
    // "Download and Install" without the question (the answer was Yes).
    void DownloadAndOpen();
    QString Title() const;
    QString DownloadedFile() const { return FDownloaded; }

    // Opens a file or address with the desktop (tests record it).
    static std::function<bool(const QString& target)>& Opener();

protected:
    void reject() override;

private:
    Ui::TfrmUpdateInstall* ui;
    QString FInfoURL;
    QString FPackageURL;
    QString FDownloaded;
    bool FBusy = false;
};
