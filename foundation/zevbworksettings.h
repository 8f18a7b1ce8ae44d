// The work settings (worksettings.xml in the configuration folder): the folders (temporary
// root, profiles, plug-ins, actions, logs), the job limit, the saved FTP, remote-workstation and
// SMTP servers, the global FTP connection settings, log purging, sounds, the web administration
// settings and the CD/DVD drive letters. The file holds enciphered passwords and is written mode 0600.
//
// LoadAndCheckPaths completes the folders (Windows form, trailing backslash) and makes the
// process's own temporary folder: the first free of prefix, prefix[002], ... under the
// temporary root, created atomically with mode 0700, so two processes never share one. The
// root in use (TempRootPath) is the chosen optTempRootPath only when that is a real folder of
// this user closed to everyone else (created mode 0700 when missing); otherwise, and when
// none is chosen, the user's private root in the system temporary folder. A root passed over
// is logged with the reason. optTempRootPath keeps the choice as made (empty: the default).
//
// Thread rule: the main thread owns and writes this object; a job reads the snapshot taken when
// it is prepared (Snapshot), never the live object.
#pragma once
#include <functional>
#include "zevbservers.h"
#include "zevftpdefs.h"
#include "zevbsmtpparams.h"
#include "zevxmlobject.h"

#include <QString>
#include <QStringList>
#include <memory>

class TZEVApplog;
class TZVBSettings;

namespace zevb::platform {
class FileLock;
class THeldFolder;
}

// A file of the logs folder (name, Windows form) as written and read through the folder held
// (a descriptor path), so what is done to the folder's name meanwhile leads nowhere else; name
// itself where the system offers no descriptor paths.
QString InLogsFolder(const zevb::platform::THeldFolder& logs, const QString& name);

class TZEVBWorkSettings : public TZEVXMLObject {
    Q_OBJECT
    Q_PROPERTY(QString optLogsPath MEMBER optLogsPath)
    Q_PROPERTY(QString optTempRootPath MEMBER optTempRootPath)
    Q_PROPERTY(QString optProfilesPath MEMBER optProfilesPath)
    Q_PROPERTY(QString optPluginsPath MEMBER optPluginsPath)
    Q_PROPERTY(QString optActionsPath MEMBER optActionsPath)
    Q_PROPERTY(int MaxRunningJobs MEMBER MaxRunningJobs)
    Q_PROPERTY(TZEVFTPServers* FTPServers READ FTPServers)
    Q_PROPERTY(TZEVRemoteWSServers* RemoteWSServers READ RemoteWSServers)
    Q_PROPERTY(TZEVSMTPServers* SMTPServers READ SMTPServers)
    Q_PROPERTY(bool LogsPurgeEnabled MEMBER LogsPurgeEnabled)
    Q_PROPERTY(int LogsPurgeDays MEMBER LogsPurgeDays)
    Q_PROPERTY(bool LogsStartupCheckNew MEMBER LogsStartupCheckNew)
    Q_PROPERTY(bool SoundEnabled MEMBER SoundEnabled)
    Q_PROPERTY(bool SoundJobBeforeEnabled MEMBER SoundJobBeforeEnabled)
    Q_PROPERTY(bool SoundJobAfterEnabled MEMBER SoundJobAfterEnabled)
    Q_PROPERTY(bool SoundJobOnErrorEnabled MEMBER SoundJobOnErrorEnabled)
    Q_PROPERTY(QString SoundJobBeforePath MEMBER SoundJobBeforePath)
    Q_PROPERTY(QString SoundJobAfterPath MEMBER SoundJobAfterPath)
    Q_PROPERTY(QString SoundJobOnErrorPath MEMBER SoundJobOnErrorPath)
    Q_PROPERTY(bool optWebAdminEnabled MEMBER optWebAdminEnabled)
    Q_PROPERTY(int optWebAdminPort MEMBER optWebAdminPort)
    Q_PROPERTY(QByteArray optWebAdminUsername MEMBER optWebAdminUsername)
    Q_PROPERTY(QByteArray optWebAdminPasswordEnc MEMBER optWebAdminPasswordEnc)
    Q_PROPERTY(bool optWebAdminLog MEMBER optWebAdminLog)
    Q_PROPERTY(TZEVFTPConnectionParams* GlobalFTPConnectionParams READ GlobalFTPConnectionParams)
    Q_PROPERTY(TZEVBSMTPParams* DefaultSMTPParams READ DefaultSMTPParams)
    Q_PROPERTY(QString optTLSCAFile MEMBER optTLSCAFile)
    Q_PROPERTY(QString optTaskUnitFolder MEMBER optTaskUnitFolder)
    Q_PROPERTY(QString optTaskCheckProgram MEMBER optTaskCheckProgram)
    Q_PROPERTY(QStringList CDRWDrives MEMBER CDRWDrives)
    Q_PROPERTY(int optServiceCommandPort MEMBER optServiceCommandPort)
    Q_PROPERTY(int optServiceNotifyPort MEMBER optServiceNotifyPort)
    Q_PROPERTY(QString optServiceGroup MEMBER optServiceGroup)
    Q_PROPERTY(QString optServiceUnitFolder MEMBER optServiceUnitFolder)
public:
    // The program settings give S, C, the program folder and the temporary-folder prefix, and
    // receive TempFolder; nullptr: the global program settings at the time of use.
    explicit TZEVBWorkSettings(TZVBSettings* programSettings = nullptr, QObject* parent = nullptr);
    // Leaves no dangling program-wide pointer behind (see SetGlobalWorkSettings).
    ~TZEVBWorkSettings() override;

    // Logs the program settings' LoadErrors (level 2), reads FileName when it exists and
    // completes the folders. A file that cannot be read or is damaged leaves the defaults (see
    // LoadSettingsFile: a ".damaged" copy, a level-2 line) and is not written over by Save.
    void LoadAndCheckPaths();
    // Writes FileName (mode 0600); false when not written: no FileName, a write error, a
    // snapshot, a file that failed to load, or a program that never writes settings.
    bool Save();

    // The logs folder, reached as a job reaches the folders it is told to use (the user may put
    // it anywhere); false when it cannot be held, the refusal said in why (the folder and the
    // reason) or, without why, in the program log.
    bool ReachLogsFolder(zevb::platform::THeldFolder& logs, QString* why = nullptr) const;
    // A new log file in the logs folder held (ReachLogsFolder): YYYYMMDD_ + "app" (1), "pr" (2),
    // "srv" (3), "cmd" (5) or nothing (other kinds), the first free of name.txt, name[2].txt,
    // ...; the file is created empty at once, through the folder held, so no other process takes
    // the name. Its name in the logs folder's form; empty without a logs folder or when no name
    // is free. Written through InLogsFolder while logs is held.
    QString NewLogFileName(int kind, const zevb::platform::THeldFolder& logs) const;

    // The marker "_prlck.dat" in the profiles folder disables every profile.
    bool ProfilesDisabled() const;
    // True creates the marker (empty), false deletes it; false when that failed.
    bool SetProfilesDisabled(bool value);

    // Copies the connection settings of the saved FTP server with that ID (without case) into
    // params; params stay as they are when no server has it.
    void AssignFTPServerParams(TZEVFTPConnectionParams* params, const QByteArray& serverID) const;

    TZEVFTPServers* FTPServers() const { return FFTPServers; }
    TZEVRemoteWSServers* RemoteWSServers() const { return FRemoteWSServers; }
    TZEVSMTPServers* SMTPServers() const { return FSMTPServers; }
    // The FTP settings that connections set to use the global ones take (transfer mode, proxy).
    TZEVFTPConnectionParams* GlobalFTPConnectionParams() const { return FGlobalFTPConnectionParams; }
    // The mail settings offered to new profiles.
    TZEVBSMTPParams* DefaultSMTPParams() const { return FDefaultSMTPParams; }

    // An independent, read-only copy of the published properties and run-time members.
    std::unique_ptr<TZEVBWorkSettings> Snapshot() const;
    bool IsSnapshot() const { return FSnapshot; }

    // Saves the application log as a new log of the program (kind 1 "app", the service's kind 3
    // "srv") with its properties file (creator logcApp or logcService, type logInfo). False when
    // there is no log, no name or a write failed.
    bool SaveApplicationLog() const;
    // From now on the application log's lines are appended as they come to such a log, a new
    // one each day.
    void AppendApplicationLog() const;

    // The program's application log: warnings of LoadAndCheckPaths go there; none: nowhere.
    TZEVApplog* AppLog = nullptr;

    // Published properties.
    QString optLogsPath;
    QString optTempRootPath;
    QString optProfilesPath;
    QString optPluginsPath;
    QString optActionsPath;
    int MaxRunningJobs = 0; // 0 = no limit
    bool LogsPurgeEnabled = false;
    int LogsPurgeDays = 30;
    bool LogsStartupCheckNew = true;
    bool SoundEnabled = false;
    bool SoundJobBeforeEnabled = true;
    bool SoundJobAfterEnabled = true;
    bool SoundJobOnErrorEnabled = true;
    QString SoundJobBeforePath;
    QString SoundJobAfterPath;
    QString SoundJobOnErrorPath;
    bool optWebAdminEnabled = false;
    int optWebAdminPort = 4777;
    QByteArray optWebAdminUsername;
    QByteArray optWebAdminPasswordEnc;
    bool optWebAdminLog = true;
    // Trusted certificates for TLS connections (FTPS, SMTP, HTTPS); empty = the system store.
    QString optTLSCAFile;
    // The unit folder of scheduled tasks; empty = the user's systemd user-unit folder.
    QString optTaskUnitFolder;
    // The task check program; empty = "zevbtaskcheck" beside the running program.
    QString optTaskCheckProgram;
    // The CD/DVD writer's drive letters: entries "letter=address" naming a burner or an image
    // file ("E=/dev/sr0", "T=stdio:/srv/disc.iso"). Burners not named here take free letters.
    QStringList CDRWDrives;
    // The service link: the service's command port (0: any free port, printed by the service)
    // and the main program's notification port, both on the loopback address.
    int optServiceCommandPort = 3835;
    int optServiceNotifyPort = 3846;
    // Besides root and the service's own user, members of this group may send commands; empty: none.
    QString optServiceGroup;
    // The folder of the service's systemd system unit.
    QString optServiceUnitFolder = QStringLiteral("/etc/systemd/system");

    // Run-time members.
    QString FileName;
    QString TempRootPath; // the temporary root in use
    QString TempFolder;
    // Removes the process's own temporary folder (the one it made and holds) at its end.
    void RemoveTempFolder();

private:
    // Removes the temporary folders of prefix that runs left which no longer live (their lock
    // is free); a live run's folder, a link, another user's folder or one without the lock stays.
    void RemoveEndedTempFolders(const QString& prefix);
    std::unique_ptr<zevb::platform::FileLock> FTempLock;
    TZVBSettings* Program() const;
    // Today's log of the program's own: write(name, exists) adds to today's file when it exists,
    // else writes a new one, which gets its properties; its name, empty when none. write gets
    // the file as reached through the logs folder held (ReachLogsFolder; its refusal in why).
    QString TodaysApplicationLogFile(const std::function<bool(const QString&, bool)>& write,
                                     QString* why = nullptr) const;
    void Log(const QString& text, int level) const;

    TZVBSettings* FProgram;
    bool FSnapshot = false;
    bool FLoadFailed = false;
    TZEVFTPServers* FFTPServers = new TZEVFTPServers(this);
    TZEVRemoteWSServers* FRemoteWSServers = new TZEVRemoteWSServers(this);
    TZEVSMTPServers* FSMTPServers = new TZEVSMTPServers(this);
    TZEVFTPConnectionParams* FGlobalFTPConnectionParams = new TZEVFTPConnectionParams(this);
    TZEVBSMTPParams* FDefaultSMTPParams = new TZEVBSMTPParams(this);
};

// The program's work settings; set by the program at start (nullptr before and after).
TZEVBWorkSettings* GlobalWorkSettings();
void SetGlobalWorkSettings(TZEVBWorkSettings* settings);
