// The program's identity (names, version, addresses) and the check for a newer version.
#pragma once
#include "zevwebdownload.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <functional>

class TZEVUpdateCheckThread;

class TZEVApplicationInfo : public QObject {
    Q_OBJECT
public:
    explicit TZEVApplicationInfo(QObject* parent = nullptr);
    ~TZEVApplicationInfo() override; // stops a running update check

    QString MakerName;
    QString ProductName;
    QString Edition;
    QString ProductShortID;
    QString Version;
    QString ExtraTag;
    QString HomePageURL;
    QString UpdateURL;   // empty: no update check
    QString UpdateQuery; // appended to UpdateURL before each check
    QString FullProductName;
    QString ExeName;     // the running program's path
    bool UseIEProxy = false;
    bool UseProxy = false;
    QString ProxyHost;
    int ProxyPort = 0;
    QString CAFile;      // trusted certificates for HTTPS; empty: the system store
    double LastUpdateCheck = 0; // TDateTime of the last successful check of this run; 0 none
    QString SettingsFileName;

    QString GetDisplayName() const; // "Zevarc 2008 Professional 4.7.0.1"
    QString GetProductID() const;   // "ZEVBPRO_4.7.0.1", the creator version of profiles and archives

    // Starts a check in a worker thread unless one runs. DownloadFolder (Windows form) receives
    // the temporary update file. The end is handled on this object's thread.
    void CheckForUpdates(bool UserAsked, const QString& DownloadFolder);
    bool UpdateCheckRunning() const { return FUpdateThread != nullptr; }

    // Shows the update window; the GUI installs it. Its result is the window's modal result.
    std::function<int(const QString& NewVersion, const QString& InfoURL, const QString& PackageURL)> OnUpdateAvailable;

signals:
    // After the end handler ran: -1 failure, 0 no newer version, 1 newer version.
    void UpdateCheckFinished(int result);

private:
    QPointer<TZEVUpdateCheckThread> FUpdateThread;
    void UpdateCheckDone(TZEVUpdateCheckThread* thread);
};

// Fills the identity with the program's values.
void InitApplicationInfo(TZEVApplicationInfo& info);

// The program's identity; set by the program at start (nullptr before and after).
TZEVApplicationInfo* GlobalAppInfo();
void SetGlobalAppInfo(TZEVApplicationInfo* info);
// The product name of the global identity, or the built-in one when none is set.
QString AppProductName();

// Compares dotted versions number by number ("4.10.0.0" > "4.7.0.1"; missing parts are 0;
// a part that is not a number compares as text). <0, 0, >0.
int CompareVersions(const QString& a, const QString& b);

// The value of Key in [Section] of an INI text (names without case); empty when absent.
QString IniValue(const QByteArray& iniText, const QString& section, const QString& key);

class TZEVUpdateCheckThread : public QThread {
    Q_OBJECT
public:
    TZEVUpdateCheckThread(const QString& DownloadFolder, bool UserAsked, const QString& CurrentVersion,
                          const QString& URL, QObject* parent = nullptr);

    QString URL;
    QString CurrentVersion;
    bool UserAsked;
    QString DownloadFolder;
    TZEVWebDownload Downloader;
    int Result = -1;
    QString NewVersion;
    QString InfoURL;
    QString PackageURL;

    void Execute();
    void Stop() { Downloader.Cancel(); }

protected:
    void run() override { Execute(); }
};

// The update window's download: PackageURL into Folder (Windows form; the user's private
// temporary root when empty) under the first free of "_update", "_update[2]", ... + the
// extension of the address's file name, created exclusively, with the identity's proxy
// settings; a failed download leaves no file. Shows "Cannot download update. [E9123]" without an address and
// "Cannot download update. [E9125]" when the download fails. True with FileName set when a
// complete, non-empty file arrived. The file is never run.
bool DownloadUpdatePackage(const TZEVApplicationInfo& info, const QString& PackageURL, QString& FileName,
                           TZEVWebDownload& downloader, const QString& Folder = QString());
