// The running service: the global objects of the engine, the registry of loaded profiles, the
// command listener and the notification connection to the main program. Everything runs on the
// main thread's event loop, which serialises the shared state.
#pragma once
#include "backupscheduler.h"
#include "foundation/zevbservicelink.h"
#include "foundation/zvbdefs.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <map>
#include <memory>
#include <sys/types.h>

class QTcpServer;
class QTcpSocket;
class TBackupSet;
class TBackupSetManager;
class TJobInfo;
class TZEVApplicationInfo;
class TZEVApplog;
class TZEVBWorkSettings;
class TZEVCDRW;
class TZVBSettings;

class TBackupServer : public QObject {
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

    QStringList StatusLines() const;

private:
    struct TCommandConnection {
        TZEVBLineReader Reader;
        uid_t PeerUid = 0;
    };

    void TCPServerConnect();
    void TCPServerDisconnect(QTcpSocket* socket);
    void TCPServerExecute(QTcpSocket* socket);
    void HandleCommand(const TZEVBParsedCommandLine& cmd);
    void SendToClient(const QString& line);
    void CloseNotificationClient();
    void OpenNotificationClient(uid_t peerUid);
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
    QList<TJobInfo*> FJobs; // running jobs, in start order (the records belong to their jobs)
    zvbdefs::TZEVExitMode FPendingExitMode = zvbdefs::exitNone;
    QTcpServer* FTCPServer = nullptr;
    std::map<QTcpSocket*, TCommandConnection> FConnections;
    QPointer<QTcpSocket> FNotifyClient;
};
