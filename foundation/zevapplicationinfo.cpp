/*
 * Keeps the program's identity and finds out whether a newer version is offered. CheckForUpdates
 * starts a worker thread that downloads a small INI text, compares its version with the running
 * one and leaves the outcome in its own fields. When the thread finishes, UpdateCheckDone reads
 * them on the owner's thread, tells the user and emits UpdateCheckFinished. FUpdateThread marks
 * the check in progress and admits one at a time. The package itself is fetched separately by
 * DownloadUpdatePackage, with the same proxy settings.
 */
#include "zevapplicationinfo.h"

#include "dostime.h"
#include "paths.h"
#include "zevcommon.h"
#include "zevcommonfiles.h"

#include "fileops.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <atomic>

// Addresses of the installation; a build may define them.
#ifndef ZEVB_HOMEPAGE_URL
#define ZEVB_HOMEPAGE_URL ""
#endif
#ifndef ZEVB_UPDATE_URL
#define ZEVB_UPDATE_URL ""
#endif

namespace {
// Not owned: nothing here deletes the object, so whoever sets it must set nullptr before
// destroying it.
std::atomic<TZEVApplicationInfo*> gAppInfo{nullptr};

// The folder as given, or the user's private temporary root (Windows form) when none is.
QString DownloadFolderOrPrivateRoot(const QString& folder)
{
    if (!folder.isEmpty())
        return folder;
    const QString root = zevb::platform::PrivateTempRoot();
    return root.isEmpty() ? QString() : zevb::platform::WindowsPath(root);
}
} // namespace

TZEVApplicationInfo* GlobalAppInfo()
{
    return gAppInfo.load();
}

void SetGlobalAppInfo(TZEVApplicationInfo* info)
{
    gAppInfo.store(info);
}

QString AppProductName()
{
    if (const TZEVApplicationInfo* info = GlobalAppInfo())
        return info->ProductName;
    TZEVApplicationInfo defaults;
    InitApplicationInfo(defaults);
    return defaults.ProductName;
}

void InitApplicationInfo(TZEVApplicationInfo& info)
{
    info.MakerName = QStringLiteral("ZEV Soft");
    info.ProductName = QStringLiteral("Zevarc 2008");
    info.Edition = QStringLiteral("Professional");
    info.ProductShortID = QStringLiteral("ZEVBPRO");
    info.Version = QStringLiteral("4.7.0.1");
    info.ExtraTag.clear();
    info.HomePageURL = QStringLiteral(ZEVB_HOMEPAGE_URL);
    info.UpdateURL = QStringLiteral(ZEVB_UPDATE_URL);
    info.UpdateQuery.clear();
    info.FullProductName = QStringLiteral("Zevarc 2008 Professional");
    // Qt knows the program's path only once an application object exists; filled earlier, ExeName
    // stays empty.
    info.ExeName = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
    info.SettingsFileName = QStringLiteral("zevbpro.xml");
}

TZEVApplicationInfo::TZEVApplicationInfo(QObject* parent) : QObject(parent)
{
    MakerName = QStringLiteral("ZEV Soft");
}

TZEVApplicationInfo::~TZEVApplicationInfo()
{
    if (TZEVUpdateCheckThread* t = FUpdateThread) {
        // The order matters: disconnecting first keeps UpdateCheckDone from being called on an
        // object being destroyed, Stop cancels the download, and wait must return before the
        // delete because a QThread may not be destroyed while it runs.
        t->disconnect(this);
        t->Stop();
        t->wait();
        delete t;
    }
}

QString TZEVApplicationInfo::GetDisplayName() const
{
    QString s = ProductName;
    // Each part that is set brings its own leading space, so an empty one leaves no double space.
    for (const QString* part : {&Edition, &Version, &ExtraTag})
        if (!part->isEmpty())
            s += QLatin1Char(' ') + *part;
    return s;
}

QString TZEVApplicationInfo::GetProductID() const
{
    QString s = ProductShortID + QLatin1Char('_') + Version;
    if (!ExtraTag.isEmpty())
        s += QLatin1Char('_') + ExtraTag;
    return s;
}

void TZEVApplicationInfo::CheckForUpdates(bool UserAsked, const QString& DownloadFolder)
{
    // A call during a running check is dropped without a message or a signal of its own.
    if (FUpdateThread)
        return;
    if (UpdateURL.isEmpty()) {
        if (UserAsked)
            ShowMessageBox(ZEVTranslate("Cannot check for updates!"), mtWarning, mbOK);
        // Emitted before CheckForUpdates returns, so a caller has to connect to the signal
        // beforehand.
        emit UpdateCheckFinished(-1);
        return;
    }
    // The thread has no parent; UpdateCheckDone or the destructor frees it. Everything it needs is
    // handed over before start, so the worker does not read this object's fields.
    auto* t = new TZEVUpdateCheckThread(DownloadFolder, UserAsked, Version, UpdateURL + UpdateQuery);
    t->Downloader.UseIEProxy = UseIEProxy;
    t->Downloader.UseProxy = UseProxy;
    t->Downloader.ProxyHost = ProxyHost;
    t->Downloader.ProxyPort = ProxyPort;
    t->Downloader.CAFile = CAFile;
    FUpdateThread = t;
    // With this object as context, the call is queued to its thread, which therefore needs a
    // running event loop. Connecting before start means even a very short run is not missed.
    connect(t, &QThread::finished, this, [this, t] { UpdateCheckDone(t); });
    t->start();
}

void TZEVApplicationInfo::UpdateCheckDone(TZEVUpdateCheckThread* thread)
{
    const int result = thread->Result;
    switch (result) {
    case 0:
        LastUpdateCheck = zevb::platform::NowTDateTime();
        if (thread->UserAsked)
            ShowMessageBox(ZEVTranslate("You have the most current version of this software."), mtInformation, mbOK);
        break;
    case 1:
        LastUpdateCheck = zevb::platform::NowTDateTime();
        // Nothing is installed over the running program here, so the window's result does not
        // close the main window.
        if (OnUpdateAvailable) {
            // An exception from the handler is swallowed so that the cleanup below still runs;
            // otherwise FUpdateThread would stay set and block later checks.
            try {
                OnUpdateAvailable(thread->NewVersion, thread->InfoURL, thread->PackageURL);
            } catch (...) {
            }
        }
        break;
    // A failure leaves LastUpdateCheck as it was, and is silent unless the user asked for the
    // check.
    default:
        if (thread->UserAsked)
            ShowMessageBox(ZEVTranslate("Cannot check for updates!"), mtWarning, mbOK);
        break;
    }
    // Still set while the messages and the window above are shown, so a check requested from them
    // is ignored. Cleared before the signal, so a slot may start the next check at once.
    FUpdateThread = nullptr;
    thread->deleteLater();
    emit UpdateCheckFinished(result);
}

// ---- versions and the update file -------------------------------------------------------------

int CompareVersions(const QString& a, const QString& b)
{
    const QStringList pa = a.trimmed().split(QLatin1Char('.'));
    const QStringList pb = b.trimmed().split(QLatin1Char('.'));
    const qsizetype n = qMax(pa.size(), pb.size());
    for (qsizetype i = 0; i < n; ++i) {
        const QString x = i < pa.size() ? pa.at(i).trimmed() : QStringLiteral("0");
        const QString y = i < pb.size() ? pb.at(i).trimmed() : QStringLiteral("0");
        bool okX = false, okY = false;
        const qulonglong nx = x.toULongLong(&okX);
        const qulonglong ny = y.toULongLong(&okY);
        // Both parts must be numbers to compare as such. With "10" against "9b" the text decides,
        // and "10" comes first because "1" sorts before "9".
        int c;
        if (okX && okY)
            c = nx < ny ? -1 : (nx > ny ? 1 : 0);
        else
            c = x.compare(y);
        if (c != 0)
            return c < 0 ? -1 : 1;
    }
    return 0;
}

// Goes through the lines once and returns the first match; keys before the first section header
// are not considered. A key with an empty value gives the same result as an absent one.
QString IniValue(const QByteArray& iniText, const QString& section, const QString& key)
{
    bool inSection = false;
    for (QByteArray raw : iniText.split('\n')) {
        // Trimming also removes the carriage return that CRLF line ends leave after the split.
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            inSection = line.mid(1, line.size() - 2).trimmed().compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        // Only the first "=" separates, so "InfoURL=a?x=1" gives "a?x=1". A line that starts with
        // "=" has no key and is passed over.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (inSection && eq > 0 && line.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1).trimmed();
    }
    return {};
}

// ---- the check thread -------------------------------------------------------------------------

TZEVUpdateCheckThread::TZEVUpdateCheckThread(const QString& DownloadFolder, bool UserAsked,
                                             const QString& CurrentVersion, const QString& URL, QObject* parent)
    : QThread(parent), URL(URL), CurrentVersion(CurrentVersion), UserAsked(UserAsked), DownloadFolder(DownloadFolder)
{
}

void TZEVUpdateCheckThread::Execute()
{
    // Stays -1 until a version has been read, so a missing target, a failed download, an
    // unreadable file or an absent Version all end as a failure.
    Result = -1;
    // A name of our own, taken with O_EXCL: nobody can have planted a file or link under it.
    const QString target = UniqueFileName(DownloadFolderOrPrivateRoot(DownloadFolder), QStringLiteral("_update"),
                                          QStringLiteral("tmp"), true);
    const QString path = target.isEmpty() ? QString() : zevb::platform::NativePath(target);
    try {
        if (!path.isEmpty() && Downloader.Download(URL, target)) {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly)) {
                const QByteArray ini = f.readAll();
                f.close();
                NewVersion = IniValue(ini, QStringLiteral("UPDATE"), QStringLiteral("Version"));
                if (!NewVersion.isEmpty()) {
                    if (CompareVersions(NewVersion, CurrentVersion) > 0) {
                        // The addresses are filled only for a newer version; with result 0 they
                        // stay empty.
                        InfoURL = IniValue(ini, QStringLiteral("UPDATE"), QStringLiteral("InfoURL"));
                        PackageURL = IniValue(ini, QStringLiteral("UPDATE"), QStringLiteral("PackageURL"));
                        Result = 1;
                    } else {
                        Result = 0;
                    }
                }
            }
        }
    } catch (...) {
        Result = -1;
    }
    // Taking the name already created the file, so it is removed after a failed download too.
    if (!path.isEmpty())
        QFile::remove(path);
}

// ---- the package download ---------------------------------------------------------------------

bool DownloadUpdatePackage(const TZEVApplicationInfo& info, const QString& PackageURL, QString& FileName,
                           TZEVWebDownload& downloader, const QString& Folder)
{
    if (PackageURL.isEmpty()) {
        ShowMessageBox(QStringLiteral("Cannot download update. [E9123]"), mtError, mbOK);
        return false;
    }
    // Only the extension of the address's file name is kept; the name is ours, the first free
    // of _update, _update[2], ... taken with O_EXCL in the given folder or the user's private
    // temporary root, so no other user can plant or swap the package.
    const QString remoteName = QFileInfo(QUrl(PackageURL).path()).fileName();
    // The suffix runs from the first dot of the name: "setup.tar.gz" gives "tar.gz". The filter
    // below then drops separators, spaces and other characters that do not belong in a local file
    // name.
    QString suffix = QFileInfo(remoteName).completeSuffix();
    suffix.remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9.]")));
    const QString folder = DownloadFolderOrPrivateRoot(Folder);
    const QString target = UniqueFileName(folder, QStringLiteral("_update"), suffix, true);
    downloader.UseIEProxy = info.UseIEProxy;
    downloader.UseProxy = info.UseProxy;
    downloader.ProxyHost = info.ProxyHost;
    downloader.ProxyPort = info.ProxyPort;
    downloader.CAFile = info.CAFile;
    // The file exists, empty, before the download starts, so its presence proves nothing; only a
    // size above 0 shows that data arrived.
    const bool ok = !target.isEmpty() && downloader.Download(PackageURL, target)
                    && QFileInfo(zevb::platform::NativePath(target)).size() > 0;
    if (!ok) {
        if (!target.isEmpty())
            QFile::remove(zevb::platform::NativePath(target));
        ShowMessageBox(QStringLiteral("Cannot download update. [E9125]"), mtError, mbOK);
        return false;
    }
    // Set only on success and in Windows form; after a failure the caller's FileName is unchanged.
    FileName = target;
    return true;
}
