#include "zevbworksettings.h"

#include "zevapplog.h"
#include "zevbsettings.h"
#include "zevlogfileproperties.h"
#include "zevcommon.h"
#include "zevcommonfiles.h"
#include "zevcommonproc.h"

#include "fileinfo.h"
#include "filelock.h"
#include "fileops.h"
#include "paths.h"
#include "winerror.h"
#include "platform/heldfolder.h"

#include <QDate>
#include <QFile>
#include <QRegularExpression>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static QString LogLeafOf(const QString& name)
{
    return name.mid(name.lastIndexOf(QLatin1Char('\\')) + 1);
}

QString InLogsFolder(const zevb::platform::THeldFolder& logs, const QString& name)
{
    const QString held = logs.Path();
    if (held.isEmpty())
        return name;
    const QString leaf = LogLeafOf(name);
    return IncludeTrailingBackslash(zevb::platform::WindowsPath(held)) + leaf;
}

// The program log's line for a logs folder not reached: "<folder> (<reason>)".
static QString LogsFolderRefused(const QString& folderAndReason)
{
    return ZEVTranslate("Cannot use the logs folder") + QLatin1Char(' ') + folderAndReason;
}

namespace {

TZEVBWorkSettings* gWorkSettings = nullptr;

// An empty folder becomes base + name + "\" and is created; it stays empty when that fails.
void DefaultFolder(QString& folder, const QString& base, const char* name)
{
    if (!folder.isEmpty() || base.isEmpty())
        return;
    folder = base + QLatin1String(name) + QLatin1Char('\\');
    if (!ForceDirectoriesLong(folder))
        folder.clear();
}

// Creates a missing folder (its parents as usual, itself mode 0700) and checks that it is a
// real folder of this user that nobody else may enter; reason: why not, in words.
bool MakePrivateFolder(const QString& folder, QString& reason)
{
    const QString native = zevb::platform::NativePath(folder);
    if (native.isEmpty()) {
        reason = QStringLiteral("is not a valid path");
        return false;
    }
    if (!FileExistsLong(folder) && !DirectoryExistsLong(folder)) {
        const qsizetype cut = folder.lastIndexOf(QLatin1Char('\\'));
        const QString parent = cut > 0 ? folder.left(cut) : QString();
        int err = 0;
        if (parent.isEmpty() || !ForceDirectoriesLong(parent)
            || (!zevb::platform::MakeDirectory(native, 0700, &err) && err != zevb::platform::ERROR_ALREADY_EXISTS)) {
            reason = QStringLiteral("cannot be created");
            return false;
        }
    }
    return zevb::platform::IsPrivateFolder(native, &reason);
}

// A process holds a lock on this file of its temporary folder while it lives: a folder of its
// kind whose lock nobody holds is one a run left when it ended or was killed.
const QString kTempLockName = QStringLiteral(".zevbtemplock");

// The lock on folder's lock file (a POSIX path), made under a work name and locked before it
// takes its name, so no other process ever finds it unlocked; nullptr when it cannot be made.
std::unique_ptr<zevb::platform::FileLock> HoldTempFolder(const QString& native)
{
    auto lock = std::make_unique<zevb::platform::FileLock>();
    const QString work = native + QStringLiteral("/") + kTempLockName + QLatin1Char('~');
    if (!lock->Lock(work, zevb::platform::FileLock::Exclusive, true)
        || std::rename(QFile::encodeName(work).constData(),
                       QFile::encodeName(native + QStringLiteral("/") + kTempLockName).constData())
               != 0)
        return nullptr;
    return lock;
}

// A real folder (no link) of this user, or a regular file of this user, at a POSIX path.
bool OwnEntry(const QString& native, bool folder)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(native).constData(), &st) == 0 && st.st_uid == ::geteuid()
           && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
}

} // namespace

void TZEVBWorkSettings::RemoveEndedTempFolders(const QString& prefix)
{
    namespace pf = zevb::platform;
    const QString root = pf::NativePath(ExcludeTrailingBackslash(TempRootPath));
    const QString own = pf::NativePath(ExcludeTrailingBackslash(TempFolder));
    QList<pf::FileEntry> entries;
    if (root.isEmpty() || !pf::ListDirectory(root, entries))
        return;
    const QRegularExpression named(
        QRegularExpression::anchoredPattern(QRegularExpression::escape(prefix) + QStringLiteral("(\\[\\d+\\])?")));
    for (const pf::FileEntry& entry : entries) {
        const QString folder = root + QLatin1Char('/') + entry.name;
        if (entry.type != pf::EntryType::Directory || !named.match(entry.name).hasMatch() || folder == own
            || !OwnEntry(folder, true) || !OwnEntry(folder + QLatin1Char('/') + kTempLockName, false))
            continue; // a folder without the lock is kept: its run may be making it
        pf::FileLock probe;
        if (!probe.Lock(folder + QLatin1Char('/') + kTempLockName, pf::FileLock::Exclusive))
            continue; // a live run's
        DeletePrivateFolderTree(pf::WindowsPath(folder), 0);
    }
}

void TZEVBWorkSettings::RemoveTempFolder()
{
    if (!TempFolder.isEmpty() && FTempLock)
        DeletePrivateFolderTree(TempFolder, 0);
    FTempLock.reset();
}

TZEVBWorkSettings::TZEVBWorkSettings(TZVBSettings* programSettings, QObject* parent)
    : TZEVXMLObject(parent), FProgram(programSettings)
{
    SetPrivateFile(true);
}

TZEVBWorkSettings::~TZEVBWorkSettings()
{
    if (gWorkSettings == this)
        gWorkSettings = nullptr;
}

TZVBSettings* TZEVBWorkSettings::Program() const
{
    return FProgram ? FProgram : GlobalProgramSettings();
}

void TZEVBWorkSettings::Log(const QString& text, int level) const
{
    if (AppLog)
        AppLog->Add(text, level);
}

void TZEVBWorkSettings::LoadAndCheckPaths()
{
    TZVBSettings* program = Program();
    const QString settingsFolder = program ? program->SettingsFolder : QString();
    const QString configDir = program ? program->ConfigDir : QString();
    const QString programFolder = program ? program->ProgramFolder : QString();
    const TZEVBProgramKind kind = program ? program->ProgramKind() : progMain;

    // The program settings were read before any log existed.
    if (program) {
        for (const QString& error : std::as_const(program->LoadErrors))
            Log(error, 2);
        program->LoadErrors.clear();
    }
    const TZEVSettingsLoad loaded =
        LoadSettingsFile(*this, FileName, AppLog, nullptr, !program || program->CanWriteSettings());
    FLoadFailed = loaded == TZEVSettingsLoad::Damaged || loaded == TZEVSettingsLoad::Unreadable;

    // The temporary root: the chosen one, else the system's, else the program's own; each is
    // used only when it is private to this user. The default is never stored.
    optTempRootPath = ExcludeTrailingBackslash(optTempRootPath);
    QString root;
    QString reason;
    auto passOver = [this](const QString& folder, const QString& why) {
        Log(QStringLiteral("The temporary folder %1 is not used: it %2.").arg(folder, why), 1);
    };
    if (!optTempRootPath.isEmpty()) {
        if (MakePrivateFolder(optTempRootPath, reason))
            root = optTempRootPath;
        else
            passOver(optTempRootPath, reason);
        optTempRootPath = IncludeTrailingBackslash(optTempRootPath);
    }
    if (root.isEmpty()) {
        const QString system = zevb::platform::PrivateTempRoot(nullptr, [&](const QString& path, const QString& why) {
            passOver(zevb::platform::WindowsPath(path), why);
        });
        if (!system.isEmpty())
            root = zevb::platform::WindowsPath(system);
    }
    if (root.isEmpty() && !programFolder.isEmpty()) {
        const QString own = programFolder + QStringLiteral("Data\\Temp");
        if (MakePrivateFolder(own, reason))
            root = own;
        else
            passOver(own, reason);
    }
    TempRootPath = root.isEmpty() ? QString() : IncludeTrailingBackslash(root);

    // The process's own folder, taken atomically: another process starting at the same moment
    // gets the next name. A reload keeps the one made before while it is still there under the
    // same root (its files stay in use and go at the exit); one given up is removed when empty.
    const QString previous = ExcludeTrailingBackslash(TempFolder);
    const bool keep = !previous.isEmpty() && !TempRootPath.isEmpty() &&
        IsSamePath(previous.left(previous.lastIndexOf(QLatin1Char('\\'))), TempRootPath) &&
        DirectoryExistsLong(previous);
    if (!keep) {
        TempFolder = TempRootPath.isEmpty()
            ? QString()
            : IncludeTrailingBackslash(UniqueDirectoryName(TempRootPath, ProgramTempPrefix(kind), 3, true));
        if (!previous.isEmpty() && !IsSamePath(previous, TempFolder)) {
            if (FTempLock)
                QFile::remove(zevb::platform::NativePath(previous) + QLatin1Char('/') + kTempLockName);
            RemoveDirectoryLong(previous);
        }
        FTempLock.reset();
        if (!TempFolder.isEmpty())
            FTempLock = HoldTempFolder(zevb::platform::NativePath(ExcludeTrailingBackslash(TempFolder)));
        if (!TempFolder.isEmpty())
            RemoveEndedTempFolders(ProgramTempPrefix(kind));
    }
    if (TempFolder.isEmpty())
        Log(QStringLiteral("Cannot create the temporary folder in ") + TempRootPath, 2);
    if (program)
        program->TempFolder = TempFolder;

    // The configuration folder must not lie in the profiles folder.
    const QString config = ExcludeTrailingBackslash(configDir);
    const QString profiles = ExcludeTrailingBackslash(optProfilesPath);
    if (!config.isEmpty() && !profiles.isEmpty() &&
        (IsSamePath(config, profiles) || IsPathInside(config, profiles))) {
        Log(ZEVTranslate("Configuration directory cannot be a subfolder of the profile directory"), 1);
        optProfilesPath.clear();
    }
    if (optProfilesPath.isEmpty())
        DefaultFolder(optProfilesPath, settingsFolder, "Profiles");
    else
        optProfilesPath = IncludeTrailingBackslash(optProfilesPath);

    DefaultFolder(optPluginsPath, settingsFolder, "Plugins");
    DefaultFolder(optActionsPath, settingsFolder, "Actions");
    if (optLogsPath.isEmpty() && !settingsFolder.isEmpty())
        optLogsPath = settingsFolder + QStringLiteral("Logs\\");

    optPluginsPath = IncludeTrailingBackslash(optPluginsPath);
    optActionsPath = IncludeTrailingBackslash(optActionsPath);
    if (!optLogsPath.isEmpty()) {
        if (!DirectoryExistsLong(optLogsPath) && !MakeToldFolder(optLogsPath)) {
            const QString reason = ToldFolderRefusal(errno);
            Log(LogsFolderRefused(optLogsPath + QStringLiteral(" (") + reason + QLatin1Char(')')), 1);
        }
        optLogsPath = IncludeTrailingBackslash(optLogsPath);
    }
}

bool TZEVBWorkSettings::Save()
{
    const TZVBSettings* program = Program();
    if (FSnapshot || FLoadFailed || (program && !program->CanWriteSettings()))
        return false;
    return SaveSettingsFile(*this, FileName);
}

// "yyyyMMdd_<kind word>": the name of today's log of a kind, before any "[n]".
static QString DatedLogName(int kind)
{
    QString word;
    switch (kind) {
    case 1: word = QStringLiteral("app"); break;
    case 2: word = QStringLiteral("pr"); break;
    case 3: word = QStringLiteral("srv"); break;
    case 5: word = QStringLiteral("cmd"); break;
    default: break;
    }
    return QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QLatin1Char('_') + word;
}

bool TZEVBWorkSettings::ReachLogsFolder(zevb::platform::THeldFolder& logs, QString* why) const
{
    if (optLogsPath.isEmpty())
        return false;
    QString reason;
    if (!logs.Reach(zevb::platform::NativePath(ExcludeTrailingBackslash(optLogsPath)))) {
        reason = ToldFolderRefusal(errno);
    } else if (!zevb::platform::MayWriteOnDiskOf(logs.Fd())) {
        logs.Close();
        reason = ToldFolderRefusal(EREMOTE);
    } else if (logs.Path().isEmpty() && zevb::platform::OthersMayWriteOnTheWay(logs.Fd())) {
        // Written by its name only where no other account may put anything at that name.
        logs.Close();
        reason = NoDescriptorPathsRefusal();
    } else {
        return true;
    }
    const QString refused = optLogsPath + QStringLiteral(" (") + reason + QLatin1Char(')');
    if (why)
        *why = refused;
    else
        Log(LogsFolderRefused(refused), 1);
    return false;
}

QString TZEVBWorkSettings::NewLogFileName(int kind, const zevb::platform::THeldFolder& logs) const
{
    if (optLogsPath.isEmpty() || !logs.IsHeld())
        return QString();
    const QString made = UniqueFileName(InLogsFolder(logs, IncludeTrailingBackslash(optLogsPath)), DatedLogName(kind),
                                        QStringLiteral("txt"), true);
    return made.isEmpty() ? QString() : IncludeTrailingBackslash(optLogsPath) + LogLeafOf(made);
}

QString TZEVBWorkSettings::TodaysApplicationLogFile(const std::function<bool(const QString&, bool)>& write,
                                                   QString* why) const
{
    const TZVBSettings* program = Program();
    const bool service = program && program->ProgramKind() == progService;
    const int kind = service ? 3 : 1;
    zevb::platform::THeldFolder logs;
    if (!ReachLogsFolder(logs, why))
        return {};
    // One application log a day: a later run of the same day adds its lines to it.
    const QString today = IncludeTrailingBackslash(optLogsPath) + DatedLogName(kind) + QStringLiteral(".txt");
    if (FileExistsLong(InLogsFolder(logs, today)))
        return write(InLogsFolder(logs, today), true) ? today : QString();
    const QString fileName = NewLogFileName(kind, logs);
    if (fileName.isEmpty() || !write(InLogsFolder(logs, fileName), false))
        return {};
    TZEVLogFileProperties properties;
    properties.LogCreator = service ? logcService : logcApp;
    properties.LogType = logInfo;
    return SaveSettingsFile(properties, TZEVLogFileProperties::PropertiesFileName(InLogsFolder(logs, fileName)))
               ? fileName
               : QString();
}

bool TZEVBWorkSettings::SaveApplicationLog() const
{
    return AppLog && !TodaysApplicationLogFile([this](const QString& name, bool exists) {
                          return exists ? AppendLogLines(AppLog->Lines(), name) : AppLog->SaveTextLog(name);
                      }).isEmpty();
}

void TZEVBWorkSettings::AppendApplicationLog() const
{
    if (!AppLog)
        return;
    AppLog->AppendToFiles([this, said = false]() mutable {
        // A new file is made empty, owner-only, by its name's reservation; lines go to its end.
        // It is opened while the logs folder is held, never through a link at its name, and only
        // a regular file takes the lines (a pipe there would hold every line up, for ever).
        int fd = -1;
        QString why;
        const QString name = TodaysApplicationLogFile(
            [&fd](const QString& file, bool) {
                fd = ::open(QFile::encodeName(zevb::platform::NativePath(file)).constData(),
                            O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
                struct stat st {};
                if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
                    ::close(fd);
                    fd = -1;
                }
                if (fd >= 0)
                    (void)::fcntl(fd, F_SETFL, O_APPEND);
                return fd >= 0;
            },
            &why);
        if (name.isEmpty() && fd >= 0) {
            ::close(fd);
            fd = -1;
        }
        // A refused logs folder is said once, not again for each line that finds no file.
        if (!why.isEmpty() && !said) {
            said = true;
            Log(LogsFolderRefused(why), 1);
        }
        return fd;
    });
}

bool TZEVBWorkSettings::ProfilesDisabled() const
{
    return !optProfilesPath.isEmpty() &&
           FileExistsLong(IncludeTrailingBackslash(optProfilesPath) + QStringLiteral("_prlck.dat"));
}

bool TZEVBWorkSettings::SetProfilesDisabled(bool value)
{
    if (optProfilesPath.isEmpty())
        return false;
    const QString marker = IncludeTrailingBackslash(optProfilesPath) + QStringLiteral("_prlck.dat");
    if (value)
        return FileExistsLong(marker) || CreateEmptyFile(marker, false);
    return !FileExistsLong(marker) || DeletePrivateFile(marker, 0, zvbdefs::shredNone);
}

void TZEVBWorkSettings::AssignFTPServerParams(TZEVFTPConnectionParams* params, const QByteArray& serverID) const
{
    const TZEVFTPServer* server = FFTPServers->FindByID(serverID);
    if (params && server)
        params->Assign(server->GetFTPConnectionParams());
}

std::unique_ptr<TZEVBWorkSettings> TZEVBWorkSettings::Snapshot() const
{
    auto copy = std::make_unique<TZEVBWorkSettings>(FProgram);
    copy->LoadFromXML(GetXML());
    copy->FileName = FileName;
    copy->TempFolder = TempFolder;
    copy->TempRootPath = TempRootPath;
    copy->FSnapshot = true;
    return copy;
}

TZEVBWorkSettings* GlobalWorkSettings()
{
    return gWorkSettings;
}

void SetGlobalWorkSettings(TZEVBWorkSettings* settings)
{
    gWorkSettings = settings;
}
