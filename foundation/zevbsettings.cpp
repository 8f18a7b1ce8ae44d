/*
 * Finds the folder that holds the program's settings, loads them from there and writes them back.
 * The TZVBSettings constructor runs in a fixed order: it builds SettingsFolder, reads the
 * bootstrap file in it to learn ConfigDir, and then loads general.xml and misc.xml from ConfigDir.
 * Problems on the way do not stop it; their texts collect in LoadErrors and the defaults stay in
 * use. Writing is tied to CanWriteSettings(), and general.xml is also left alone once it has
 * failed to load. Two file-level pointers give other code access to the current objects without
 * owning them.
 */
#include "zevbsettings.h"
#include "zevcommon.h"
#include "zevcrypt.h"

#include "zevapplicationinfo.h"
#include "zevcommonfiles.h"
#include "zevcommonproc.h"
#include "platform/paths.h"
#include "zevapplog.h"
#include "zevsafefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <unistd.h>

namespace {

// Points into the TZVBSettings object that was constructed last, which owns the misc settings;
// null before the first one and again after that object is destroyed.
TZEVBMiscSettings* gMiscSettings = nullptr;
// Set only through SetGlobalProgramSettings, not by the constructor; the destructor clears it if
// it still points to the object going away.
TZVBSettings* gProgramSettings = nullptr;

const qint64 kDefaultCDSize = 734003200; // 700 MiB

QString ExtractFolder(const QString& path)
{
    // Keeps the final backslash. Without one, lastIndexOf gives -1, the length becomes 0 and the
    // result is empty.
    return path.left(path.lastIndexOf(QLatin1Char('\\')) + 1);
}

} // namespace

QString ProgramTempPrefix(TZEVBProgramKind kind)
{
    switch (kind) {
    case progScheduler: return QStringLiteral("_zevbprojtmp");
    case progService: return QStringLiteral("_zevbprostmp");
    default: return QStringLiteral("_zevbdtmp");
    }
}

// Takes the first that applies: ZEVB_COMMON_DATA, /var/lib, XDG_DATA_HOME, then .local/share in
// the home folder. The result has no trailing backslash, so callers add their own.
QString CommonAppDataFolder()
{
    QString posix = qEnvironmentVariable("ZEVB_COMMON_DATA");
    if (!posix.isEmpty()) {
        posix = QFileInfo(posix).absoluteFilePath();
    } else {
        // The answer depends on the user running the process: one that may write to /var/lib gets
        // the shared folder, another gets a folder of its own.
        if (::access("/var/lib", W_OK) == 0) {
            posix = QStringLiteral("/var/lib");
        } else {
            posix = qEnvironmentVariable("XDG_DATA_HOME");
            // A relative value is invalid and ignored.
            if (posix.isEmpty() || !QDir::isAbsolutePath(posix))
                posix = QDir::homePath() + QStringLiteral("/.local/share");
        }
    }
    return ExcludeTrailingBackslash(zevb::platform::WindowsPath(QDir::cleanPath(posix)));
}

QString IncludeTrailingBackslash(const QString& path)
{
    // An empty path stays empty; adding a backslash would turn it into a root.
    return (path.isEmpty() || path.endsWith(QLatin1Char('\\'))) ? path : path + QLatin1Char('\\');
}

QString ExcludeTrailingBackslash(const QString& path)
{
    // Removes every trailing backslash, not just one, so a path made of backslashes alone becomes
    // empty.
    QString p = path;
    while (p.endsWith(QLatin1Char('\\')))
        p.chop(1);
    return p;
}

QString FolderOfPath(const QString& path)
{
    // Cuts at the same place as NameOfPath, so the two results joined give the path again; without
    // a backslash this part is empty and the name is the whole path.
    return path.left(path.lastIndexOf(QLatin1Char('\\')) + 1);
}

QString NameOfPath(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('\\')) + 1);
}

// Beside the bootstrap file while the first start's offer is still to be made.
const char* const kFreshInstallKept = "freshinstall.kept";

// Returns the path of the copy, or an empty string when the source cannot be read, no name is free
// or the write fails. Callers use the empty result to word their message.
QString KeepDamagedCopy(const QString& fileName)
{
    using zevb::platform::NativePath;
    QFile source(NativePath(fileName));
    if (!source.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = source.readAll();
    const QString folder = ExtractFolder(fileName);
    const QString base = fileName.mid(folder.size()) + QStringLiteral(".damaged");
    // An identical copy from an earlier start is kept as it is; a different one is never replaced.
    QString copy = folder + base;
    // For general.xml the names tried are general.xml.damaged, general.xml.damaged[2],
    // general.xml.damaged[3] and so on. Comparing contents keeps a file that stays damaged from
    // adding a copy at every start.
    for (int n = 2; QFileInfo::exists(NativePath(copy)); ++n) {
        QFile old(NativePath(copy));
        if (old.open(QIODevice::ReadOnly) && old.readAll() == data)
            return copy;
        // Reached with n at 101 when the copy numbered 100 exists and differs, so at most 100
        // names are tried.
        if (n > 100)
            return {};
        copy = folder + base + QStringLiteral("[%1]").arg(n);
    }
    return SaveFileAtomic(NativePath(copy), data, true) == 0 ? copy : QString();
}

TZEVSettingsLoad LoadSettingsFile(TZEVXMLObject& object, const QString& fileName, TZEVApplog* log, QString* error,
                                  bool keepCopy)
{
    // A missing file is no error: the text behind error stays untouched and nothing is logged, so
    // a first start is silent.
    if (fileName.isEmpty() || !FileExistsLong(fileName))
        return TZEVSettingsLoad::Missing;
    QString text;
    TZEVSettingsLoad result = TZEVSettingsLoad::Loaded;
    try {
        object.LoadFromFile(fileName);
    } catch (const EXMLDamagedException& e) {
        result = TZEVSettingsLoad::Damaged;
        // Only damaged content is copied; a file that failed in another way is just reported.
        const QString copy = keepCopy ? KeepDamagedCopy(fileName) : QString();
        text = e.Message() + QLatin1Char(' ') +
               (copy.isEmpty() ? QStringLiteral("No copy of it is kept.")
                               : QStringLiteral("A copy is kept as \"%1\".").arg(copy)) +
               QStringLiteral(" The defaults are used and the file is not written.");
    } catch (const std::exception& e) {
        result = TZEVSettingsLoad::Unreadable;
        text = QString::fromUtf8(e.what()) + QStringLiteral(" The defaults are used and the file is not written.");
    }
    // The text promises that the file is not written, but this function only reports. For
    // general.xml the promise is kept by TZVBSettings::Save through FGeneralLoadFailed.
    if (result != TZEVSettingsLoad::Loaded) {
        qWarning("%s", qPrintable(text));
        if (log)
            log->Add(text, 2);
        if (error)
            *error = text;
    }
    return result;
}

bool SaveSettingsFile(const TZEVXMLObject& object, const QString& fileName)
{
    if (fileName.isEmpty())
        return false;
    // Only EXMLException is turned into false; any other exception goes on to the caller.
    try {
        object.SaveToFile(fileName);
    } catch (const EXMLException&) {
        return false;
    }
    return true;
}

// ---- bootstrap settings ------------------------------------------------------------------------

TZEVBRegistrySettings::TZEVBRegistrySettings(QObject* parent) : TZEVXMLObject(parent)
{
    SetPassword(BootstrapPassword());
}

QByteArray& TZEVBRegistrySettings::BootstrapPassword()
{
    // This is a reference to the shared value, not a copy, so an assignment through it affects
    // objects constructed later.
    return BuiltInKeys().BootstrapPassword;
}

// A true result does not mean that ConfigDir is set; the caller has to test it. On false,
// LoadError holds the reason, except for an empty FileName, which leaves it empty.
bool TZEVBRegistrySettings::Load(bool readOnly)
{
    LoadError.clear();
    if (FileName.isEmpty())
        return false;
    QByteArray text;
    try {
        text = LoadTextFromFile(FileName);
    } catch (const EXMLException& e) {
        LoadError = e.Message();
        return false;
    }
    // Neither an enciphered nor a plain file (cut short, damaged): nothing is read or written.
    if (FileExistsLong(FileName) && !XMLDamage(DecipherText(text), GetXMLTag()).isEmpty()) {
        // The text counts as damaged only if it fails both ways, deciphered and as it stands, so
        // an older plain file gets past this point.
        const QString damage = XMLDamage(text, GetXMLTag());
        if (!damage.isEmpty()) {
            LoadError = QStringLiteral("The file \"%1\" is damaged: %2.").arg(FileName, damage);
            return false;
        }
    }
    try {
        LoadFromFile(FileName);
    } catch (const EXMLException& e) {
        LoadError = e.Message();
        return false;
    }
    // A ConfigDir that is still empty is the sign that the normal read found nothing usable, which
    // leads to the second attempt below.
    if (!ConfigDir.isEmpty())
        return true;
    // An older plain file: read it as it is and write it back enciphered.
    const QByteArray password = Password();
    SetPassword(QByteArray());
    try {
        LoadFromFile(FileName);
    } catch (const EXMLException&) {
    }
    // Has to come before Save(), which would otherwise write the file under the password used for
    // the plain read.
    SetPassword(password);
    if (!readOnly && !ConfigDir.isEmpty())
        Save();
    return true;
}

bool TZEVBRegistrySettings::Save()
{
    return SaveSettingsFile(*this, FileName);
}

TZEVBMiscSettings* GlobalMiscSettings()
{
    return gMiscSettings;
}

// ---- program settings --------------------------------------------------------------------------

TZVBSettings::TZVBSettings(const QString& bootstrapFileName, TZEVBProgramKind kind, const QString& makerFolder,
                           const QString& productFolder, QObject* parent)
    : TZEVXMLObject(parent), BootstrapFileName(bootstrapFileName), FKind(kind)
{
    ProgramFolder = ExtractFolder(ModuleFileName());
    SettingsFolder = CommonAppDataFolder() + QLatin1Char('\\') + makerFolder + QLatin1Char('\\') + productFolder +
                     QLatin1Char('\\');
    // The folder must exist before LoadBootstrap, which may copy or write the bootstrap file into
    // it.
    ForceDirectoriesLong(SettingsFolder);

    LoadBootstrap();
    GeneralFileName = ConfigDir + QStringLiteral("general.xml");
    // Noted before anything can write general.xml, since Save() in the destructor may create it.
    GeneralFileExisted = FileExistsLong(GeneralFileName);
    DefaultProfileFileName = ConfigDir + QStringLiteral("default.xml");

    // The news page is shown once after an update; only the main program consumes it.
    const QString news = SettingsFolder + QStringLiteral("news.html");
    // The flag is set and the file deleted together, so the next start finds no news page.
    if (CanWriteSettings() && FileExistsLong(news)) {
        NewsFileExisted = true;
        DeletePrivateFile(news, 0, zvbdefs::shredNone);
    }

    // QT_TRANSLATE_NOOP only marks the titles for the translation tools; the loop passes them to
    // ZEVTranslate when the object is built.
    const struct { const char* title; const char* masks; } templates[] = {
        {QT_TRANSLATE_NOOP("zevb", "All Files"), "*.*"},
        {QT_TRANSLATE_NOOP("zevb", "Office Files"), "*.doc,*.docx,*.xls,*.xlsx,*.rtf,*.ppt,*.pptx,*.dot,*.dotx"},
        {QT_TRANSLATE_NOOP("zevb", "Graphic Files"), "*.jpg,*.jpeg,*.gif,*.bmp,*.pcx,*.tif,*.wmf,*.psd,*.png,*.ico,*.cur"},
        {QT_TRANSLATE_NOOP("zevb", "Compressed Files"), "*.zip,*.7z,*.rar,*.ace,*.gz"},
    };
    for (const auto& t : templates) {
        TZEVFileMaskItem* item = FTemplateFileMasks->Add();
        item->Title = ZEVTranslate(t.title);
        item->FileExts = QString::fromLatin1(t.masks);
    }

    Load();

    FMiscSettings = std::make_unique<TZEVBMiscSettings>();
    QString error;
    // The test for an empty error leaves out a missing misc.xml, which gives no text and is not
    // worth a report.
    if (LoadSettingsFile(*FMiscSettings, ConfigDir + QStringLiteral("misc.xml"), nullptr, &error, CanWriteSettings()) !=
        TZEVSettingsLoad::Loaded && !error.isEmpty())
        LoadErrors.append(error);
    // Published only after loading, so until here GlobalMiscSettings() still returns the earlier
    // object or null.
    gMiscSettings = FMiscSettings.get();
}

TZVBSettings::TZVBSettings(const TZEVApplicationInfo& identity, TZEVBProgramKind kind, QObject* parent)
    : TZVBSettings(identity.SettingsFileName, kind, identity.MakerName, identity.FullProductName, parent)
{
}

TZVBSettings::~TZVBSettings()
{
    // Saves while all members are still alive; a failed save is not reported.
    Save();
    // Compared first because a newer TZVBSettings may have put its own object there, which must
    // stay.
    if (gMiscSettings == FMiscSettings.get())
        gMiscSettings = nullptr;
    if (gProgramSettings == this)
        gProgramSettings = nullptr;
}

// Leaves ConfigDir set and ending in a backslash in every case, since the constructor appends file
// names to it directly.
void TZVBSettings::LoadBootstrap()
{
    TZEVBRegistrySettings bootstrap;
    const QString fileName = SettingsFolder + BootstrapFileName;
    bootstrap.FileName = fileName;
    bool found = FileExistsLong(fileName);
    if (!found) {
        // A bootstrap file shipped beside the program seeds the settings folder.
        const QString shipped = ProgramFolder + BootstrapFileName;
        if (FileExistsLong(shipped)) {
            found = true;
            // If the shipped file cannot be copied, it is read where it lies.
            if (CanWriteSettings() && CopyFileLong(shipped, fileName, false))
                bootstrap.FileName = fileName;
            else
                bootstrap.FileName = shipped;
        }
    }
    // The first start may write a default bootstrap file further down, so the next start would
    // find one. The marker file left by KeepFreshInstall carries the fresh state over to it.
    FreshInstall =
        !found || QFileInfo::exists(zevb::platform::NativePath(SettingsFolder + QLatin1String(kFreshInstallKept)));
    if (found && !bootstrap.Load(!CanWriteSettings()) && !bootstrap.LoadError.isEmpty()) {
        // A damaged bootstrap file is kept as a copy before the default below replaces it.
        QString text = bootstrap.LoadError;
        const QString copy = CanWriteSettings() ? KeepDamagedCopy(bootstrap.FileName) : QString();
        if (!copy.isEmpty())
            text += QStringLiteral(" A copy is kept as \"%1\".").arg(copy);
        qWarning("%s", qPrintable(text));
        LoadErrors.append(text);
    }

    QString config = bootstrap.ConfigDir;
    // Covers a failed load, a file without a folder and a stored folder that does not exist now.
    // SettingsFolder takes its place, and in the file too if writing is allowed.
    if (config.isEmpty() || !DirectoryExistsLong(config)) {
        config = SettingsFolder;
        bootstrap.ConfigDir = config;
        // The shipped file may have been the one read; the default has to go to the settings
        // folder.
        bootstrap.FileName = fileName;
        if (CanWriteSettings())
            bootstrap.Save();
        ForceDirectoriesLong(config);
    }
    ConfigDir = IncludeTrailingBackslash(config);
}

void TZVBSettings::EndFreshInstall()
{
    // Cleared in memory even when the marker file may not be removed.
    FreshInstall = false;
    if (CanWriteSettings())
        QFile::remove(zevb::platform::NativePath(SettingsFolder + QLatin1String(kFreshInstallKept)));
}

void TZVBSettings::KeepFreshInstall()
{
    // Only the existence of the marker counts, so it is empty. After EndFreshInstall this does
    // nothing, because FreshInstall is false by then.
    if (CanWriteSettings() && FreshInstall)
        SaveFileAtomic(zevb::platform::NativePath(SettingsFolder + QLatin1String(kFreshInstallKept)), QByteArray());
}

bool TZVBSettings::SaveBootstrap()
{
    if (!CanWriteSettings())
        return false;
    // Writes a new object that carries just ConfigDir. GeneralFileName is not recomputed here, so
    // a changed ConfigDir does not redirect Save() by itself.
    TZEVBRegistrySettings bootstrap;
    bootstrap.FileName = SettingsFolder + BootstrapFileName;
    bootstrap.ConfigDir = ConfigDir;
    return bootstrap.Save();
}

void TZVBSettings::Load()
{
    QString error;
    const TZEVSettingsLoad result = LoadSettingsFile(*this, GeneralFileName, nullptr, &error, CanWriteSettings());
    if (result == TZEVSettingsLoad::Damaged || result == TZEVSettingsLoad::Unreadable) {
        // Blocks Save(), so the defaults now in memory cannot overwrite a file that may still be
        // recovered. A later successful Load() does not lift the block.
        FGeneralLoadFailed = true;
        LoadErrors.append(error);
    }
    // Zero stands for not set, so a stored 0 also comes back as the default.
    if (CDSize == 0)
        CDSize = kDefaultCDSize;
}

bool TZVBSettings::Save()
{
    // The checks run from left to right, and the file is touched only when the first two allow it.
    return CanWriteSettings() && !FGeneralLoadFailed && SaveSettingsFile(*this, GeneralFileName);
}

TZVBSettings* GlobalProgramSettings()
{
    return gProgramSettings;
}

void SetGlobalProgramSettings(TZVBSettings* settings)
{
    // Takes no ownership, and null is accepted to clear the pointer.
    gProgramSettings = settings;
}

TZEVBUIDesktop* TZVBSettings::MakeDesktop(zvbdefs::TZEVBLayout layout)
{
    auto* desktop = new TZEVBUIDesktop(this);
    desktop->Layout = layout;
    return desktop;
}

// Switches FCurrentDesktop to one of the five existing desktops without copying or creating any;
// an unknown layout keeps the current choice.
void TZVBSettings::SelectDesktop(zvbdefs::TZEVBLayout layout)
{
    switch (layout) {
    case zvbdefs::layoutFull: FCurrentDesktop = FUIDesktopFull; break;
    case zvbdefs::layoutSideBySide: FCurrentDesktop = FUIDesktopSideBySide; break;
    case zvbdefs::layoutTabbed: FCurrentDesktop = FUIDesktopTabbed; break;
    case zvbdefs::layoutColumn: FCurrentDesktop = FUIDesktopColumn; break;
    case zvbdefs::layoutMini: FCurrentDesktop = FUIDesktopMini; break;
    default: break;
    }
}
