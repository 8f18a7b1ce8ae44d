// The program settings (general.xml), the bootstrap file that locates the configuration folder,
// the misc settings (misc.xml, read only) and the view settings of three lists.
//
// Folders (all Windows-form paths with a trailing backslash):
//   S  settings folder   = common data folder \ maker folder \ product folder \  (created): the
//                          identity's MakerName and FullProductName
//   C  config folder     = the bootstrap file's ConfigDir, else S; holds general.xml, default.xml,
//                          misc.xml, worksettings.xml and pgroups.xml
// The common data folder is $ZEVB_COMMON_DATA when set, else /var/lib when this process may
// write there (the service), else $XDG_DATA_HOME (~/.local/share when unset).
//
// Only the main program writes settings files: the scheduler program and the service read them
// at start-up and never write them (CanWriteSettings). The objects are written by the main
// thread only; jobs take a snapshot when they are prepared.
#pragma once
#include "zevbuidesktop.h"
#include "zevfilemasks.h"
#include "zevxmlobject.h"
#include "zvbdefs.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

class TZEVApplicationInfo;

// Which program the settings belong to.
enum TZEVBProgramKind { progMain, progScheduler, progService };
// The name of the process's own temporary folder under the temporary root: "_zevbdtmp" (main
// program), "_zevbprojtmp" (scheduler program), "_zevbprostmp" (service).
QString ProgramTempPrefix(TZEVBProgramKind kind);

// The common data folder (Windows form, no trailing backslash); see above.
QString CommonAppDataFolder();

// Path text helpers of the settings (Windows-form paths; an empty path stays empty).
QString IncludeTrailingBackslash(const QString& path);
QString ExcludeTrailingBackslash(const QString& path);
// The folder part of a "\"-path with its backslash; empty when the path names no folder.
QString FolderOfPath(const QString& path);
// The last step of a "\"-path (the whole path when it has no backslash).
QString NameOfPath(const QString& path);

class TZEVApplog;

// Settings files are read and written without raising. A missing file leaves the object as it
// was (Missing). A file that exists but cannot be read, or is damaged (cut short, an element left
// open), leaves the object as it was too and is never written over by the caller afterwards: a
// damaged file is first kept as a copy "<name>.damaged" (or "<name>.damaged[2]" ... when an older,
// different copy is there) beside it, and the error naming the file goes to `error`, to `log` at
// level 2 and to the process's warnings; programs that never write settings pass keepCopy
// false. A failed write reports false and leaves the old file as it was.
enum class TZEVSettingsLoad { Missing, Loaded, Unreadable, Damaged };
TZEVSettingsLoad LoadSettingsFile(TZEVXMLObject& object, const QString& fileName, TZEVApplog* log = nullptr,
                                  QString* error = nullptr, bool keepCopy = true);
bool SaveSettingsFile(const TZEVXMLObject& object, const QString& fileName);
// Keeps a copy of a damaged file beside it (mode 0600); the copy's name, empty when none was made.
QString KeepDamagedCopy(const QString& fileName);

// ---- bootstrap settings ------------------------------------------------------------------------
// The small file in S that names C. Written enciphered with the bootstrap password.
class TZEVBRegistrySettings : public TZEVXMLObject {
    Q_OBJECT
    Q_PROPERTY(QString ConfigDir MEMBER ConfigDir)
public:
    explicit TZEVBRegistrySettings(QObject* parent = nullptr);

    // The built-in password of every bootstrap file (a setting; its default is the one every
    // bootstrap file was written with).
    static QByteArray& BootstrapPassword();

    // False without FileName or when the first read fails. A file that deciphers to no ConfigDir
    // is taken as an older plain file: read without the password and written back enciphered
    // (failures of that repair are ignored; unless readOnly, then nothing is written). A file
    // that is neither (cut short, damaged) is a failure that LoadError names; the program
    // settings then keep a ".damaged" copy of it before writing the default bootstrap file.
    bool Load(bool readOnly = false);
    // False without FileName or when writing fails.
    bool Save();

    QString ConfigDir;
    QString FileName;
    QString LoadError;
};

// ---- misc settings -----------------------------------------------------------------------------
class TZEVBMiscSettings : public TZEVXMLObject {
    Q_OBJECT
    Q_PROPERTY(bool optCaptionNoVersion MEMBER optCaptionNoVersion)
    Q_PROPERTY(int FTPDataPortMin MEMBER FTPDataPortMin)
    Q_PROPERTY(int FTPDataPortMax MEMBER FTPDataPortMax)
public:
    explicit TZEVBMiscSettings(QObject* parent = nullptr) : TZEVXMLObject(parent) {}

    bool optCaptionNoVersion = false;
    int FTPDataPortMin = 0; // data port range of the FTP client; 0 = any
    int FTPDataPortMax = 0;
};
// The program's misc settings, from the program settings' construction to their destruction;
// nullptr outside that time.
TZEVBMiscSettings* GlobalMiscSettings();

// ---- view settings -----------------------------------------------------------------------------
class TProfileItemsViewSettings : public TZEVXMLObject {
    Q_OBJECT
    Q_PROPERTY(bool GroupByCat MEMBER GroupByCat)
    Q_PROPERTY(bool AutoExpand MEMBER AutoExpand)
    Q_PROPERTY(bool ShowIncluded MEMBER ShowIncluded)
    Q_PROPERTY(bool ShowExcluded MEMBER ShowExcluded)
public:
    explicit TProfileItemsViewSettings(QObject* parent = nullptr) : TZEVXMLObject(parent) {}

    bool GroupByCat = true;
    bool AutoExpand = true;
    bool ShowIncluded = true;
    bool ShowExcluded = true;
};

class TArchivesViewSettings : public TZEVXMLObject {
    Q_OBJECT
    Q_PROPERTY(int GroupByMode MEMBER GroupByMode)
    Q_PROPERTY(qint64 GroupByCustomSize MEMBER GroupByCustomSize)
public:
    explicit TArchivesViewSettings(QObject* parent = nullptr) : TZEVXMLObject(parent) {}

    // 0 none, 1 by age, 2 by day, 3 by month, 4 by year, 5 in sets of GroupByCustomSize bytes.
    int GroupByMode = 1;
    qint64 GroupByCustomSize = 734003200;
};

class TArchiveContentViewSettings : public TZEVXMLObject {
    Q_OBJECT
    Q_PROPERTY(bool ShowIncluded MEMBER ShowIncluded)
    Q_PROPERTY(bool ShowExcluded MEMBER ShowExcluded)
public:
    explicit TArchiveContentViewSettings(QObject* parent = nullptr) : TZEVXMLObject(parent) {}

    bool ShowIncluded = true;
    bool ShowExcluded = true;
};

// ---- program settings --------------------------------------------------------------------------
class TZVBSettings : public TZEVXMLObject {
    Q_OBJECT
    Q_PROPERTY(zvbdefs::TZEVBLayout LayoutMode READ GetLayoutMode WRITE SetLayoutMode)
    Q_PROPERTY(bool FullLayout MEMBER FullLayout)
    Q_PROPERTY(QString LastBackupSet MEMBER LastBackupSet)
    Q_PROPERTY(QByteArray LastProfileGroupID MEMBER LastProfileGroupID)
    Q_PROPERTY(bool optShowSplash MEMBER optShowSplash)
    Q_PROPERTY(bool optStartMinimized MEMBER optStartMinimized)
    Q_PROPERTY(bool optTipOfTheDay MEMBER optTipOfTheDay)
    Q_PROPERTY(bool optMinimizeToTray MEMBER optMinimizeToTray)
    Q_PROPERTY(bool optOpenLastBackupSet MEMBER optOpenLastBackupSet)
    Q_PROPERTY(QByteArray optApplicationUpdateURL MEMBER optApplicationUpdateURL)
    Q_PROPERTY(bool optUpdateAutoCheck MEMBER optUpdateAutoCheck)
    Q_PROPERTY(int optUpdateDayInterval MEMBER optUpdateDayInterval)
    Q_PROPERTY(bool optUpdateIncludeBeta MEMBER optUpdateIncludeBeta)
    Q_PROPERTY(int LastUpdateCheck MEMBER LastUpdateCheck)
    Q_PROPERTY(bool optUpdateUseIEProxy MEMBER optUpdateUseIEProxy)
    Q_PROPERTY(bool optUpdateUseCustomProxy MEMBER optUpdateUseCustomProxy)
    Q_PROPERTY(QByteArray optUpdateProxyAddress MEMBER optUpdateProxyAddress)
    Q_PROPERTY(int optUpdateProxyPort MEMBER optUpdateProxyPort)
    Q_PROPERTY(bool optExplorerAssociateEncryptedFiles MEMBER optExplorerAssociateEncryptedFiles)
    Q_PROPERTY(bool optExplorerCMEncIntegration MEMBER optExplorerCMEncIntegration)
    Q_PROPERTY(bool optJobStartShowDetails MEMBER optJobStartShowDetails)
    Q_PROPERTY(bool optMinimizeOnBackup MEMBER optMinimizeOnBackup)
    Q_PROPERTY(bool optRestoreOnBackupEnd MEMBER optRestoreOnBackupEnd)
    Q_PROPERTY(bool optShowBackupProgress MEMBER optShowBackupProgress)
    Q_PROPERTY(bool optJobProgressStartInBackground MEMBER optJobProgressStartInBackground)
    Q_PROPERTY(bool optJobProgressDocked MEMBER optJobProgressDocked)
    Q_PROPERTY(bool optJobProgressDockDocked MEMBER optJobProgressDockDocked)
    Q_PROPERTY(bool optShowBackupProgressDetails MEMBER optShowBackupProgressDetails)
    Q_PROPERTY(bool optJobProgressOnTop MEMBER optJobProgressOnTop)
    Q_PROPERTY(bool optJobProgressAutoRemove MEMBER optJobProgressAutoRemove)
    Q_PROPERTY(bool optBallonPopup MEMBER optBallonPopup)
    Q_PROPERTY(QString optCompareToolPath MEMBER optCompareToolPath)
    Q_PROPERTY(QString optCompareToolParams MEMBER optCompareToolParams)
    Q_PROPERTY(bool optBIOpenLastArchive MEMBER optBIOpenLastArchive)
    Q_PROPERTY(TProfileItemsViewSettings* optProfileItemsViewSettings READ ProfileItemsViewSettings)
    Q_PROPERTY(TZEVFileMaskCollection* TemplateFileMasks READ TemplateFileMasks)
    Q_PROPERTY(TArchivesViewSettings* optArchivesViewSettings READ ArchivesViewSettings)
    Q_PROPERTY(TArchiveContentViewSettings* optArchiveContentViewSettings READ ArchiveContentViewSettings)
    Q_PROPERTY(bool optSchedulesGroupByProfiles MEMBER optSchedulesGroupByProfiles)
    Q_PROPERTY(bool optServiceCheckStatus MEMBER optServiceCheckStatus)
    Q_PROPERTY(bool optShowAdvOptions MEMBER optShowAdvOptions)
    Q_PROPERTY(bool optSchedulerTemplateEnabled MEMBER optSchedulerTemplateEnabled)
    Q_PROPERTY(QString optSchedulerTemplateName MEMBER optSchedulerTemplateName)
    Q_PROPERTY(qint64 CDSize MEMBER CDSize)
    Q_PROPERTY(bool SyncAutoUpdate MEMBER SyncAutoUpdate)
    Q_PROPERTY(int LastRunDateTime MEMBER LastRunDateTime)
    Q_PROPERTY(TZEVBUIDesktop* UIDesktopFull READ UIDesktopFull)
    Q_PROPERTY(TZEVBUIDesktop* UIDesktopSideBySide READ UIDesktopSideBySide)
    Q_PROPERTY(TZEVBUIDesktop* UIDesktopColumn READ UIDesktopColumn)
    Q_PROPERTY(TZEVBUIDesktop* UIDesktopTabbed READ UIDesktopTabbed)
    Q_PROPERTY(TZEVBUIDesktop* UIDesktopMini READ UIDesktopMini)
public:
    // Makes S, then reads the bootstrap file, general.xml and misc.xml (see the header comment).
    TZVBSettings(const QString& bootstrapFileName, TZEVBProgramKind kind, const QString& makerFolder,
                 const QString& productFolder, QObject* parent = nullptr);
    // The same with the identity's SettingsFileName, MakerName and FullProductName.
    TZVBSettings(const TZEVApplicationInfo& identity, TZEVBProgramKind kind, QObject* parent = nullptr);
    // Saves general.xml (main program only).
    ~TZVBSettings() override;

    TZEVBProgramKind ProgramKind() const { return FKind; }
    bool CanWriteSettings() const { return FKind == progMain; }

    // Reads S + BootstrapFileName (or a copy of the program folder's file) and sets ConfigDir.
    void LoadBootstrap();
    // Writes the bootstrap file with ConfigDir; false when not written.
    bool SaveBootstrap();
    // The first start's offer (to install or start the service) was made: FreshInstall ends, also
    // for later starts. Kept: it could not be made (the service manager did not answer), and the
    // next start is a first start again (a marker beside the bootstrap file says so).
    void EndFreshInstall();
    void KeepFreshInstall();
    // Reads general.xml when it exists; a CDSize of 0 becomes 734,003,200. A general.xml that
    // cannot be read or is damaged leaves the defaults (see LoadSettingsFile) and is not written
    // over by Save during this run.
    void Load();
    // Writes general.xml; false when not written (always for the scheduler and the service, and
    // after a failed Load).
    bool Save();

    zvbdefs::TZEVBLayout GetLayoutMode() const { return FLayoutMode; }
    void SetLayoutMode(zvbdefs::TZEVBLayout value) { FLayoutMode = value; }

    TProfileItemsViewSettings* ProfileItemsViewSettings() const { return FProfileItemsViewSettings; }
    // The mask templates of the filter editors; a general.xml that holds them replaces the four
    // defaults.
    TZEVFileMaskCollection* TemplateFileMasks() const { return FTemplateFileMasks; }
    TArchivesViewSettings* ArchivesViewSettings() const { return FArchivesViewSettings; }
    TArchiveContentViewSettings* ArchiveContentViewSettings() const { return FArchiveContentViewSettings; }

    // Window and list layouts per workspace layout.
    TZEVBUIDesktop* UIDesktopFull() const { return FUIDesktopFull; }
    TZEVBUIDesktop* UIDesktopSideBySide() const { return FUIDesktopSideBySide; }
    TZEVBUIDesktop* UIDesktopColumn() const { return FUIDesktopColumn; }
    TZEVBUIDesktop* UIDesktopTabbed() const { return FUIDesktopTabbed; }
    TZEVBUIDesktop* UIDesktopMini() const { return FUIDesktopMini; }
    // The desktop of the current layout (none until SelectDesktop).
    TZEVBUIDesktop* CurrentDesktop() const { return FCurrentDesktop; }
    // Makes the layout's desktop current; layoutUndefined leaves it unchanged.
    void SelectDesktop(zvbdefs::TZEVBLayout layout);

    // Published properties (defaults of general.xml).
    bool FullLayout = true;
    QString LastBackupSet;
    QByteArray LastProfileGroupID;
    bool optShowSplash = true;
    bool optStartMinimized = false;
    bool optTipOfTheDay = false;
    bool optMinimizeToTray = false;
    bool optOpenLastBackupSet = true;
    QByteArray optApplicationUpdateURL;
    bool optUpdateAutoCheck = false;
    int optUpdateDayInterval = 7;
    bool optUpdateIncludeBeta = false;
    int LastUpdateCheck = 0; // DOS date-time
    bool optUpdateUseIEProxy = true;
    bool optUpdateUseCustomProxy = false;
    QByteArray optUpdateProxyAddress;
    int optUpdateProxyPort = 8080;
    bool optExplorerAssociateEncryptedFiles = false;
    bool optExplorerCMEncIntegration = false;
    bool optJobStartShowDetails = false;
    bool optMinimizeOnBackup = false;
    bool optRestoreOnBackupEnd = true;
    bool optShowBackupProgress = true;
    bool optJobProgressStartInBackground = false;
    bool optJobProgressDocked = true;
    bool optJobProgressDockDocked = false;
    bool optShowBackupProgressDetails = true;
    bool optJobProgressOnTop = false;
    bool optJobProgressAutoRemove = false;
    bool optBallonPopup = true;
    QString optCompareToolPath;
    QString optCompareToolParams;
    bool optBIOpenLastArchive = false;
    bool optSchedulesGroupByProfiles = false;
    bool optServiceCheckStatus = false;
    bool optShowAdvOptions = false;
    bool optSchedulerTemplateEnabled = false;
    QString optSchedulerTemplateName;
    qint64 CDSize = 0; // 734,003,200 after loading when 0
    bool SyncAutoUpdate = false;
    int LastRunDateTime = 0; // DOS date-time

    // Run-time members, never saved.
    QString ProgramFolder;          // the executable's folder
    QString SettingsFolder;         // S
    QString BootstrapFileName;      // as passed to the constructor
    QString ConfigDir;              // C
    QString GeneralFileName;        // C + general.xml
    bool GeneralFileExisted = false;
    QString DefaultProfileFileName; // C + default.xml
    QString TempFolder;             // the process's own temporary folder (set by the work settings)
    bool NewsFileExisted = false;
    bool FreshInstall = false;      // no bootstrap file was found at start, or the offer was kept (first start)
    // Folders changed in the options dialog, taking effect at the next start; empty = none.
    QString PendingProfilesPath;
    QString PendingTempRootPath;
    QString PendingPluginsPath;
    QString PendingLogsPath;
    int PendingJobProgressDocked = -1; // -1 none pending, 0 undocked, 1 docked
    // Errors of the settings files read at construction (bootstrap, general.xml, misc.xml), for
    // the application log: the work settings log them at level 2 when they load (this object
    // is built before any log exists).
    QStringList LoadErrors;

private:
    TZEVBProgramKind FKind;
    bool FGeneralLoadFailed = false;
    zvbdefs::TZEVBLayout FLayoutMode = zvbdefs::layoutFull;
    TProfileItemsViewSettings* FProfileItemsViewSettings = new TProfileItemsViewSettings(this);
    TZEVFileMaskCollection* FTemplateFileMasks = new TZEVFileMaskCollection(this);
    TArchivesViewSettings* FArchivesViewSettings = new TArchivesViewSettings(this);
    TArchiveContentViewSettings* FArchiveContentViewSettings = new TArchiveContentViewSettings(this);
    std::unique_ptr<TZEVBMiscSettings> FMiscSettings;
    TZEVBUIDesktop* FUIDesktopFull = MakeDesktop(zvbdefs::layoutFull);
    TZEVBUIDesktop* FUIDesktopSideBySide = MakeDesktop(zvbdefs::layoutSideBySide);
    TZEVBUIDesktop* FUIDesktopColumn = MakeDesktop(zvbdefs::layoutColumn);
    TZEVBUIDesktop* FUIDesktopTabbed = MakeDesktop(zvbdefs::layoutTabbed);
    TZEVBUIDesktop* FUIDesktopMini = MakeDesktop(zvbdefs::layoutMini);
    TZEVBUIDesktop* FCurrentDesktop = nullptr;
    TZEVBUIDesktop* MakeDesktop(zvbdefs::TZEVBLayout layout);
};

// The program's settings objects; set by the program at start (nullptr before and after).
TZVBSettings* GlobalProgramSettings();
void SetGlobalProgramSettings(TZVBSettings* settings);
