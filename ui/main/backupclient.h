// The main program's end of the service link, and the service's control.
//
// TBackupClient keeps the command connection to the service (127.0.0.1, optServiceCommandPort)
// on the main thread's event loop and takes the service's notifications over it (it subscribes
// once connected). It talks only to a listener of root, of this program's user or, for root, of
// the user the service unit runs as, checked in the kernel's socket tables before it sends
// anything; a port held by anyone else is named in the window's status. Once linked (or asked to
// link at start-up), a watch links up whenever such a listener appears: a service started later,
// or again after a restart; never to the one the user stopped from here, nor again to one that
// refused the link or closed it (a service that dropped a link it had used is linked again once).
// The link is made without waiting: the connection, the look-up of the accepted socket's owner
// and the time-out run from the event loop, and a listener that takes no link in time (a stopped
// process) is said not to answer yet and asked again later, less often each time. Lines to send
// meanwhile wait for the link to that listener and are dropped when it goes. Whose the service
// is, and whether it runs, come from the installed unit and the service manager, not from whoever
// holds the port. Each received line is handled to its end before the next (a nested event loop
// queues them).
//
// The service is the systemd system unit "Zevarc2008Pro.service" in optServiceUnitFolder.
// Installing and uninstalling run the service program's /INSTALL and /UNINSTALL switches, and
// installing also makes the "zevbackup" group and adds the user to it; all through pkexec when
// this program does not run as root. GUI thread only.
#pragma once
#include "servicestatus.h"

#include "foundation/zevbservicelink.h"
#include "foundation/zevpeercheck.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <sys/types.h>

class QTcpSocket;
class QTimer;
class TBackupSet;
struct TJobInfo;

// A system unit runs as its User= without a logon right: there is nothing to grant (true).
bool GrantServiceLogonRight(const QString& account);

// The installed service, read from its unit file and `systemctl is-enabled`.
class TZEVServiceProperties {
public:
    // The program's name the dialogs show.
    QByteArray ExecutableName;

    // True when the unit file exists (it is then held).
    bool Open();
    void Close();
    // Empty, or 5 as the start type, when no service is held.
    QString DisplayName() const;
    // The program of the unit's ExecStart= line.
    QString Path() const;
    // 2 automatic (enabled), 3 manual (disabled), 4 disabled (masked); 5 no service held.
    int StartType() const;
    // 2 enable, 3 disable, 4 mask (each unmasking first where needed); other values nothing.
    void SetStartType(int startType);
    // The User= of the unit and its drop-ins, empty for none (root); read without Open.
    static QString UnitUser();
    // The unit file systemd reads (the first of its folders that holds one; else the one in the
    // unit folder).
    static QString UnitFile();

private:
    bool FHeld = false;
    QString FText;
};

// How the last install, uninstall, start or stop ended, as the Service Manager shows it.
struct TServiceOutcome {
    bool Ran = false; // an action was tried
    bool Ok = false;
    QString Text;     // the program's own text, or what kept it from running
    QString Command;  // when the administrator's approval could not be asked for: what to run instead
};

// The service link's times: the watch's tick, how long a listener has to take the link, and the
// longest wait before one that did not is asked again.
struct TServiceLinkTimes {
    int WatchMs = 2000;
    int AnswerMs = 3000;
    int SilentLastMs = 60000;
};

class TBackupClient : public QObject {
    Q_OBJECT
public:
    explicit TBackupClient(QObject* parent = nullptr);
    ~TBackupClient() override;
    // The program's client while it exists.
    static TBackupClient* Instance();

    // ---- the link ----
    // Starts linking up (a link being made is left to finish; a live one is made again).
    void Connect();
    void Disconnect();
    // Linked: connected to a listener whose accepted socket is one this program talks to.
    bool IsConnected() const;
    // A link is being made.
    bool IsLinking() const { return FLinkState == lsConnecting || FLinkState == lsChecking; }
    // Sent at once when linked; else kept for the link being made or to a listener that does not
    // answer yet (linked up first when it is one this program talks to), never waited for and
    // never asking the service manager; errors are swallowed.
    void SendLine(const QString& text);
    // The link's times (a client made later takes them).
    static inline TServiceLinkTimes LinkTimes;
    bool SendRunSchedule(TBackupSet* profile, const QByteArray& scheduleID);
    void SendProfileAdded(TBackupSet* profile);
    void SendProfileChanged(TBackupSet* profile);
    void SendProfileMoved(const QByteArray& oldKey, const QString& newPath);
    void SendProfileDeleted(TBackupSet* profile);
    void SendAbortJob(const QByteArray& jobID);
    void SendSettingsChanged();

    // One notification line, handled in full.
    void HandleServiceMessage(const QString& line);
    void MirrorServiceJob(const TZEVBParsedCommandLine& cmd);
    TBackupSet* FindProfileByKey(const QByteArray& key) const;
    TJobInfo* FindJobById(const QByteArray& id) const;

    // The service manager dialog's status lines while it is open.
    std::function<void(const QString& text)> OnStatusLine;
    TZEVServiceProperties& ServiceView() { return FServiceView; }

    // ---- the service ----
    // The service program (default: "zevbservice" beside this program).
    QString ServiceProgram;
    // Whether this process has root's rights; without them the install runs through pkexec.
    static inline std::function<bool()> RunsAsRoot;
    // This program's user (default: the process's).
    static inline std::function<uid_t()> AccountUid;
    // The unit's state, asked of the service manager through the program's step runner (behind
    // a waiting window whose Cancel ends the call: unknown then), once in the action held
    // (TServiceManagerAction): every caller of one user action takes its answer.
    TServiceStatus GetServiceState() const;
    // The rest take a state asked already, and ask nothing of the service manager.
    // Running as the service manager reports it, or started by hand: a listener on the command
    // port that this program links to (another account's program there is no service of ours).
    // False while the state is unknown and no such listener is there.
    bool IsServiceRunning(const TServiceStatus& status) const;
    // What the listener on the command port is, for this account: another account's service
    // (what that means for our schedules), or another account's program holding the port.
    // Empty for none, our own, or our service.
    QString ServiceOwnerNotice(const TServiceStatus& status) const;
    // The account the installed unit runs as (User=; root without one); none when not installed.
    // While the state is unknown: kUnknownAccount, which no check takes as anyone's.
    std::optional<uid_t> ServiceAccount(const TServiceStatus& status) const;
    static constexpr uid_t kUnknownAccount = uid_t(-1);
    // Whether the installed service serves this account: it is installed for this user, or for
    // root and we are root or a member of its group. True when there is none; false while the
    // state is unknown.
    bool ServiceIsOurs(const TServiceStatus& status) const;
    // For an installed service that is not ours: whose it is and what that means for our
    // schedules. Empty while the state is unknown.
    QString ForeignServiceNotice(const TServiceStatus& status) const;
    // Why this account cannot start, stop, uninstall or reconfigure the service: it is another
    // account's (root's desktop acts for all), naming also whoever else holds the port; or the
    // service manager did not answer (for every account). Empty when it can.
    QString ServiceControlRefusal(const TServiceStatus& status) const;
    // When another account's program, not the service, holds the command port: whose, and that
    // our service takes the port when it is free (or that whether it is the service is unknown).
    // Empty otherwise.
    QString PortNotice(const TServiceStatus& status) const;
    // While the unit is stopped (not stopping) and a service this program links to holds the
    // command port (one run by hand): why the unit is not started here, naming that program.
    // Empty otherwise.
    QString HandRunNotice(const TServiceStatus& status) const;
    const TServiceOutcome& LastOutcome() const { return FOutcome; }
    void ClearOutcome() { FOutcome = TServiceOutcome(); }
    // account empty: root. The password is not needed and never kept.
    bool InstallService(const QString& account, const QString& password, bool quiet = false);
    bool UninstallService();
    bool StartService(bool quiet);
    bool StopService();

    // Why the window gets no job news from the service (naming who holds the way); empty while
    // it gets them or no service runs.
    QString LinkNotice() const { return FLinkNotice; }

signals:
    void LinkNoticeChanged(const QString& text);

private:
    enum TLinkState { lsNone, lsConnecting, lsChecking, lsLinked };
    // The link's steps, from the event loop: connected, the accepted socket's owner looked up
    // (again until it shows or the time is up), the socket's end or error.
    void OnConnected();
    void CheckPeer();
    void OnLinkTimer();
    void OnSocketClosed();
    void OnSocketError(int error);
    void Linked();
    // Keeps a framed line for the link to the listener of that socket inode.
    void Keep(const QByteArray& line, quint64 inode);
    void ReadNotifications();
    void HandlePending();
    void OnLinkDropped();
    void Connect(quint16 port, const std::optional<TLoopbackListener>& listener);
    // Each tick: the owner notice, and a dropped link made again once its service listens anew.
    void Watch();
    QString OwnerNotice(const std::optional<TLoopbackListener>& listener, const TServiceStatus& status) const;
    // Logs the owner notice when the listener's owner changed since it was last said (asking the
    // state for another account's listener).
    void NoteOwner(const std::optional<TLoopbackListener>& listener);
    // This account's own, or root's for a member of the service's group.
    bool AccountIsOurs(uid_t account) const;
    // Whether a listener of this owner is the service: the installed unit's account, or root
    // when no unit is installed.
    bool HoldsAsService(uid_t owner, const TServiceStatus& status) const;
    // How "the service port ... is held by ..." ends for a listener of this owner.
    QString PortEnding(uid_t owner, const TServiceStatus& status) const;
    QString PortHeldText(const TLoopbackListener& listener, const TServiceStatus& status) const;
    // Drops the command connection without a word.
    void DropCommand();
    // "Zevarc Service disconnected", once for the link that was said to run.
    void SayDisconnected();
    // The listener did not take the link in time: said, and asked again later.
    void NotAnswering(quint16 port, const TLoopbackListener& listener);
    // logged false: shown, not logged again (the owner notice said it already).
    void SetLinkNotice(const QString& text, bool logged = true);
    void Log(const QString& text, int level) const;
    void HandleExitMode(int mode);
    // After the link dropped with the service that ran them gone (ended or restarted): its
    // mirrors end, aborted.
    void EndOrphanedMirrors();

    QPointer<QTcpSocket> FCommand;
    TLinkState FLinkState = lsNone;
    QTimer* FLinkTimer = nullptr;
    quint16 FAttemptPort = 0;           // the link being made: its port and listener
    TLoopbackListener FAttemptListener;
    QDeadlineTimer FAnswerDeadline;
    int FCheckDelayMs = 0;
    QList<QByteArray> FOutbox;          // framed lines waiting for the link
    quint64 FOutboxInode = 0;           // the listener they wait for
    TZEVBLineReader FReader;
    QList<QString> FPending;
    bool FLinkWanted = false;   // Connect was asked for: the watch links from then on
    quint64 FLinkInode = 0;     // the service's listening socket of the link
    quint64 FPassedInode = 0;   // a listener not to knock at again by itself (it refused us, or is not ours)
    quint64 FStoppedInode = 0;  // the listener of the service the user stopped from here
    quint64 FAnnouncedInode = 0; // the listener whose link was said to run and not yet to end
    quint64 FRelinkedInode = 0; // the listener linked again after it dropped a link it had used
    quint64 FSilentInode = 0;   // a listener that did not take the link, asked again at FSilentRetry
    QDeadlineTimer FSilentRetry;
    int FSilentDelayMs = 0;
    bool FLinkHeard = false;    // a line came over the link
    bool FServiceHeard = false; // a line only the service sends came over the link
    QElapsedTimer FLinkAge;
    QString FLinkNotice;
    bool FHandling = false;
    bool FOwnerNoted = false;   // said once per owner of the port
    std::optional<uid_t> FNotedOwner;
    std::optional<uid_t> FHolderSaid; // the other account's program the owner notice named
    TZEVServiceProperties FServiceView;
    TServiceOutcome FOutcome;
};
