// The running service: the global objects of the engine, the registry of loaded profiles, the
// command listener with the main programs' connections (notifications go back on each one that
// subscribed), the schedule events and the jobs it runs. Everything but the jobs' own work runs on the main thread's event loop (job
// events and job ends too: the job thread waits for them), which serialises the shared state.
// The server owns its jobs: their events become notification lines, their prompts go unanswered.
#pragma once
#include "backupscheduler.h"
#include "foundation/zevbjobowner.h"
#include "foundation/zevbservicelink.h"
#include "foundation/zvbdefs.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sys/types.h>

class QTcpServer;
class QTcpSocket;
class QTimer;
class TBackupSet;
class TBackupSetManager;
class TZEVApplicationInfo;
class TZEVApplog;
class TZEVBWorkSettings;
class TZEVCDRW;
class TZVBSettings;

class TBackupThread;

class TBackupServer : public QObject, public IZEVBJobOwner {
    Q_OBJECT
public:
    explicit TBackupServer(QObject* parent = nullptr);
    ~TBackupServer() override;

    // The start steps; false (with error set) when the service cannot run.
    bool Start(QString& error);
    // The stop steps; runs once, also after a failed start.
    void Stop();

    quint16 CommandPort() const;
    // The command port was chosen by the system (setting 0).
    bool EphemeralPort() const;
    void LogServiceMessage(const QString& text, int level);

    void LoadAllProfiles(const QString& folder);
    void AddProfile(const QString& path);
    void ReloadProfile(const QByteArray& key);
    void SetProfilePath(const QByteArray& key, const QString& path);
    void RemoveProfile(const QByteArray& key);
    TBackupSet* FindProfileByKey(const QByteArray& key) const;
    TBackupSet* FindProfileByID(const QByteArray& id) const;

    // The seven status lines; its folders, as the start's lines, in POSIX form.
    QStringList StatusLines() const;
    // Whether a main program gets the notifications (a connection subscribed to them).
    bool NotificationConnected() const;
    // What the service prints when it has started: its ports and folders.
    QStringList StartLines() const;
    // The settings, profiles and temporary folders, for a person.
    QStringList FolderLines() const;

    // ---- jobs ----
    // Starts a job of a registered profile; false when refused (logged) or nothing to start.
    bool StartServiceJob(TBackupSet* profile, const QByteArray& scheduleID, int initiator, int jobKind);
    // A schedule of the profile fell due or was asked to run now.
    void RunSchedule(TBackupSet* profile, const QByteArray& scheduleID);
    void OnScheduleDue(const TScheduleEventInfo& info);
    void AbortJob(const QByteArray& jobID);
    TJobInfo* FindJob(const QByteArray& jobID) const;
    int RunningJobs() const { return int(FJobs.size()); }
    TBackupScheduler* Scheduler() const { return FScheduler.get(); }
    // Creates the job threads (tests run their own kinds); empty: the engine's.
    std::function<TBackupThread*()> ThreadFactory;
    // The schedules' wall clock, set before Start (tests); empty: the system's.
    TBackupScheduler::Clock ScheduleClock;

    // ---- IZEVBJobOwner: the service answers every prompt as cancelled ----
    void JobStarted(TJobInfo& job) override;
    void JobFinished(TJobInfo& job, int result) override; // ServiceJobFinished
    void JobEvent(TJobInfo& job, int eventKind, TZEVJobProgress& progress) override; // ServiceJobEvent
    QString LocateArchive(TJobInfo&, const QString&) override { return {}; }
    QString SelectVolume(TJobInfo&, const QString&) override { return {}; }
    TZEVBPasswordAnswer EnterPassword(const QString&, const QString&, bool, bool) override { return {}; }
    int FTPConnection(TZEVFTPConnectionParams&) override { return mrOwnerCancel; }
    int InsertMedia(TZEVBInsertMedia& media) override;
    int RestoreFromProfile(QObject*, QObject*, QObject** prepared) override
    {
        if (prepared)
            *prepared = nullptr;
        return mrOwnerCancel;
    }
    void ShowProperties(const TZEVBPropertiesRequest&) override {}
    int CustomizeView(bool&, bool&) override { return mrOwnerCancel; }
    void ViewFile(const QString&) override {}
    void ViewItem(const QString&, QObject*, const QString&, QObject*) override {}
    bool StartJob(QObject*, QObject*, int) override { return false; }
    bool RunRestore(QObject*, QObject*) override { return false; }
    void ShowJob(QObject*) override {}
    void RepaintProfileNodes(QObject*) override {}

private:
    // One running job: the owner's record and what the server keeps beside it.
    struct TServiceJob {
        TJobInfo Info;
        TBackupThread* Thread = nullptr;
        QByteArray ProfileKey; // of the job's own profile copy
        bool FinishedSent = false;
    };
    TServiceJob* JobOf(const TJobInfo& info) const;
    void StopJobs();

    struct TCommandConnection {
        TZEVBLineReader Reader;
        uid_t PeerUid = 0;
        bool Subscribed = false; // gets the notifications
        bool Dropped = false;    // read nothing more, write nothing more: its abort is on the way
    };
    // Refused connections of one user (or of unknown owners): the first few are logged one by
    // one, later ones only counted and logged as a number once a minute.
    struct TRefusals {
        int Logged = 0;
        int Unlogged = 0;
    };

    void TCPServerConnect();
    void TCPServerDisconnect(QTcpSocket* socket);
    void TCPServerExecute(QTcpSocket* socket);
    void HandleCommand(QTcpSocket* socket, const TZEVBParsedCommandLine& cmd);
    // A notification line to every subscribed connection.
    void SendToClient(const QString& line);
    // One line to one connection; a main program that reads nothing loses its connection.
    void SendTo(QTcpSocket* socket, const QString& line);
    // Listens on the command port; a port someone else holds is tried again later, with a
    // back-off, its holder named in the log. False for any other failure (error set).
    bool ListenForCommands(QString& error);
    void RefuseConnection(QTcpSocket* socket, std::optional<uid_t> uid);
    void LogRefusalCounts();
    // Whether the profile file (after links) and every folder above it are owned by root or this
    // process's user and writable by no one else; logs the refusal otherwise.
    bool TrustedProfileFile(const QString& path);
    // The path (Windows form) of a profile file that lies inside the profiles folder once links
    // are resolved; empty otherwise.
    QString ProfileInsideFolder(const QString& path) const;

    bool FStarted = false;
    bool FStopped = false;
    bool FPluginsLoaded = false;
    std::unique_ptr<TZEVApplicationInfo> FAppInfo;
    std::unique_ptr<TZEVBWorkSettings> FWorkSettings;
    std::unique_ptr<TZVBSettings> FProgramSettings;
    std::unique_ptr<TZEVApplog> FAppLog;
    std::unique_ptr<TBackupScheduler> FScheduler;
    std::unique_ptr<TZEVCDRW> FCDRW;
    std::unique_ptr<TBackupSetManager> FSetManager;
    QList<TBackupSet*> FProfiles;
    QList<TServiceJob*> FJobs; // running jobs, in start order (each freed with its thread)
    zvbdefs::TZEVExitMode FPendingExitMode = zvbdefs::exitNone;
    bool FStopping = false;
    QTcpServer* FTCPServer = nullptr;
    std::map<QTcpSocket*, TCommandConnection> FConnections;
    QTimer* FListenTimer = nullptr; // the next try of a held command port
    int FListenDelayMs = 0;
    QString FHolderLogged; // the port's holder as last logged
    std::map<qint64, TRefusals> FRefusals; // by uid, -1 for an unknown owner
    QTimer* FRefusalTimer = nullptr;
};
