#include "backupclient.h"

#include "backupsetsmanager.h"
#include "zevbglobals.h"
#include "zevbjobmanager.h"
#include "zevbworkerwait.h"

#include "zevcommandbox.h"

#include "foundation/zevapplog.h"
#include "foundation/zevgroupmember.h"
#include "foundation/zevbjobowner.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevmstask.h"
#include "foundation/zevpeercheck.h"
#include "platform/process.h"
#include "profile/backupset.h"
#include "platform/programfolder.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <unistd.h>

using namespace zevb::platform;

namespace {

const char* const kServiceName = "Zevarc2008Pro";
const char* const kServiceDisplayName = "Zevarc 2008 Professional Service";
const char* const kServiceGroup = "zevbackup";
// A link the service closes this soon without a line was refused.
const int kRefusedWithinMs = 2000;
// The accepted socket's owner is looked up again after 5, 10, 20 ... ms, at most this long apart.
const int kCheckLastMs = 100;
// Lines kept for a link at most: the oldest go first.
const int kOutboxLines = 256;

TBackupClient* gInstance = nullptr;

QString UnitFolder()
{
    const TZEVBWorkSettings* work = GlobalWorkSettings();
    return work ? work->optServiceUnitFolder : QStringLiteral("/etc/systemd/system");
}

QString UnitName()
{
    return QString::fromLatin1(kServiceName) + QStringLiteral(".service");
}

bool RunningAsRoot()
{
    return TBackupClient::RunsAsRoot ? TBackupClient::RunsAsRoot() : ::geteuid() == 0;
}

uid_t OwnUid()
{
    return TBackupClient::AccountUid ? TBackupClient::AccountUid() : ::getuid();
}

QString AccountName(uid_t uid)
{
    const struct passwd* pw = ::getpwuid(uid);
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(uid);
}

// The account a service runs as, by name; one this computer does not know as its unit names it.
QString ServiceAccountName(uid_t uid)
{
    return uid == uid_t(-1) ? TZEVServiceProperties::UnitUser() : AccountName(uid);
}

// The group whose members may command a service that runs as root.
QString ServiceGroup()
{
    const TZEVBWorkSettings* work = GlobalWorkSettings();
    return work && !work->optServiceGroup.isEmpty() ? work->optServiceGroup : QString::fromLatin1(kServiceGroup);
}

// What the service of another account means for this one's schedules.
QString OwnerNoticeText(uid_t owner, bool running)
{
    return (running ? ZEVTranslate("The service runs as ") : ZEVTranslate("The service is installed for ")) +
           ServiceAccountName(owner) +
           ZEVTranslate(": your service schedules do not run; use the system scheduler or ask the administrator");
}

// Runs a program with root's rights: itself when we are root, else through pkexec. A raised
// abort ends it (and the prompt).
ProcessResult RunPrivileged(const QString& program, const QStringList& arguments, const std::atomic<bool>* abort)
{
    ProcessOptions options;
    options.capture = true;
    options.abort = abort;
    if (RunningAsRoot())
        return RunProgram(program, arguments, options);
    return RunProgram(QStringLiteral("pkexec"), QStringList{program} + arguments, options);
}

// Runs a privileged step without a time limit (the prompt waits for the administrator; a stop
// takes the service's own time); Cancel ends it.
bool RunPrivilegedStep(const QString& program, const QStringList& arguments, const QString& info, ProcessResult& r)
{
    return RunWaitingStep(info, [&](std::atomic<bool>& cancel) { r = RunPrivileged(program, arguments, &cancel); });
}

// One word as a shell takes it: as it is when it holds nothing the shell reads, else quoted.
QString ShellWord(const QString& word)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_/.=:@%+,-]+$"));
    return plain.match(word).hasMatch()
               ? word
               : QLatin1Char('\'') + QString(word).replace(QLatin1Char('\''), QStringLiteral("'\\''")) +
                     QLatin1Char('\'');
}

// A command as a person types it into a shell.
QString ShellCommand(const QStringList& words)
{
    QStringList quoted;
    for (const QString& w : words)
        quoted << ShellWord(w);
    return quoted.join(QLatin1Char(' '));
}

// The command run as root from a terminal: through sudo, or su where sudo is not installed (su
// hands its one argument to root's shell, so the command is quoted once more).
QString RootCommand(const QStringList& words)
{
    if (!QStandardPaths::findExecutable(QStringLiteral("sudo")).isEmpty())
        return QStringLiteral("sudo ") + ShellCommand(words);
    return QStringLiteral("su -c ") + ShellWord(ShellCommand(words));
}

bool Succeeded(const ProcessResult& r)
{
    return r.startError == 0 && r.finished && r.exitCode == 0;
}

// systemctl's words for a step polkit did not allow (no agent to ask, or the prompt refused).
bool RefusedForRights(const QString& output)
{
    for (const char* words : {"authentication required", "access denied", "not authorized", "permission denied",
                              "interactive authentication"})
        if (output.contains(QLatin1String(words), Qt::CaseInsensitive))
            return true;
    return false;
}

// "The administrator's approval ..." and the command that does the step in a terminal.
TServiceOutcome ApprovalOutcome(bool dismissed, const QString& output, const QStringList& command)
{
    TServiceOutcome outcome;
    outcome.Ran = true;
    outcome.Text = (dismissed ? ZEVTranslate("The administrator's approval was not given.")
                              : ZEVTranslate("The administrator's approval could not be asked for here.")) +
                   ZEVTranslate(" Run this command in a terminal instead.");
    if (!output.isEmpty())
        outcome.Text += QStringLiteral("\r\n\r\n") + output;
    outcome.Command = RootCommand(command);
    return outcome;
}

QString FailureText(const QString& program, const ProcessResult& r)
{
    const QString output = QString::fromLocal8Bit(r.output).trimmed();
    if (!output.isEmpty())
        return output;
    if (r.startError != 0 || !r.finished)
        return QStringLiteral("%1 did not run to its end.").arg(program);
    return QStringLiteral("%1 ended with status %2.").arg(program).arg(r.exitCode);
}

// How a step run through RunPrivileged ended: the program's own text; when pkexec could not ask
// for the administrator's approval (127) or was refused it (126), the command to run instead.
TServiceOutcome PrivilegedOutcome(const QString& program, const QStringList& arguments, const ProcessResult& r,
                                  const QString& done)
{
    const QString output = QString::fromLocal8Bit(r.output).trimmed();
    if (!RunningAsRoot() && r.startError == 0 && r.finished && (r.exitCode == 126 || r.exitCode == 127))
        return ApprovalOutcome(r.exitCode == 126, output, QStringList{program} + arguments);
    TServiceOutcome outcome;
    outcome.Ran = true;
    outcome.Ok = Succeeded(r);
    outcome.Text = outcome.Ok ? (output.isEmpty() ? done : output) : FailureText(QFileInfo(program).fileName(), r);
    return outcome;
}

// The program word of an Exec line: quoted ("\" escapes), or up to the first blank; the "@"
// form's first word is the path.
QString ExecProgram(QString line)
{
    line = line.trimmed();
    while (!line.isEmpty() && QStringLiteral("@-:+!").contains(line[0]))
        line.remove(0, 1);
    if (!line.startsWith(QLatin1Char('"')))
        return line.section(QLatin1Char(' '), 0, 0);
    QString out;
    for (qsizetype i = 1; i < line.size(); ++i) {
        if (line[i] == QLatin1Char('\\') && i + 1 < line.size())
            out += line[++i];
        else if (line[i] == QLatin1Char('"'))
            break;
        else
            out += line[i];
    }
    return out.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

QString UnitValue(const QString& text, const QString& key)
{
    QString value;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(key + QLatin1Char('=')))
            value = line.mid(key.size() + 1);
    }
    return value;
}

// systemctl waits on the service manager: the window's step, within the action held.
int Systemctl(const QStringList& arguments, QByteArray* output = nullptr)
{
    return RunSystemctlStep(arguments, output);
}

quint16 CommandPort()
{
    const TZEVBWorkSettings* work = GlobalWorkSettings();
    const int port = work ? work->optServiceCommandPort : kServiceCommandPort;
    return port > 0 && port < 65536 ? quint16(port) : 0;
}

// The process that listens on the service's command port, read from the kernel's socket
// tables: probing it with a connection would tell a stranger's listener our commands.
std::optional<TLoopbackListener> PortListener()
{
    const quint16 port = CommandPort();
    return port ? LoopbackListener(port) : std::nullopt;
}

// Lines only the service sends: what tells the service from another program on its port.
bool IsServiceNews(int code)
{
    switch (code) {
    case smJobStarted:
    case smJobCaption:
    case smJobSubCaption:
    case smJobCounters:
    case smJobCurrentFile:
    case smJobLogLine:
    case smJobFinished:
    case smExitMode:
    case smServiceNotice:
    case smStatusLine: return true;
    default: return false;
    }
}

// Whose listener this program may send commands, profile paths and keys to: root's, its own
// user's and, for root, that of the user the installed service runs as.
bool MayTalkTo(uid_t owner)
{
    if (owner == 0 || owner == ::getuid())
        return true;
    if (::geteuid() != 0)
        return false;
    const QString user = TZEVServiceProperties::UnitUser();
    return !user.isEmpty() && ServiceUnitUid(user) == owner;
}

// "the service port <port> is held by <holder>" and how that sentence ends.
QString PortHeld(quint16 port, const QString& holder, const QString& ending)
{
    return ZEVTranslate("the service port %1 is held by %2").arg(port).arg(holder) + ending;
}

QString HeldNotice(quint16 port, const QString& holder, const QString& ending)
{
    return ZEVTranslate("Service jobs are not shown here: ") + PortHeld(port, holder, ending);
}

QString ClosedNotice(quint16 port, const TLoopbackListener& listener, bool newsHeard)
{
    return ZEVTranslate("Service jobs are not shown here: the program on the service port %1 (%2) closed the link")
               .arg(port)
               .arg(SocketHolderText(listener.Uid, listener.Inode)) +
           (newsHeard ? QStringLiteral(".") : ZEVTranslate(" and sent no service news."));
}

QString RefusedNotice(const TLoopbackListener& listener)
{
    return ZEVTranslate("Service jobs are not shown here: the service of %1 closed the link at once (this "
                        "account may not command it).")
        .arg(SocketHolderText(listener.Uid, listener.Inode));
}

} // namespace

bool GrantServiceLogonRight(const QString&)
{
    return true;
}

// ---- the service view ---------------------------------------------------------------------------

QString TZEVServiceProperties::UnitFile()
{
    // The one systemd reads: ours, or one another folder of its search path holds.
    const QString found = ReadServiceUnitAccount(UnitFolder(), UnitName()).UnitFile;
    return found.isEmpty() ? QDir(UnitFolder()).filePath(UnitName()) : found;
}

QString TZEVServiceProperties::UnitUser()
{
    return ServiceUnitUser(UnitFolder(), UnitName());
}

bool TZEVServiceProperties::Open()
{
    Close();
    QFile file(UnitFile());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    FText = QString::fromUtf8(file.readAll());
    FHeld = true;
    return true;
}

void TZEVServiceProperties::Close()
{
    FHeld = false;
    FText.clear();
}

QString TZEVServiceProperties::DisplayName() const
{
    return FHeld ? QString::fromLatin1(kServiceDisplayName) : QString();
}

QString TZEVServiceProperties::Path() const
{
    return FHeld ? ExecProgram(UnitValue(FText, QStringLiteral("ExecStart"))) : QString();
}

int TZEVServiceProperties::StartType() const
{
    if (!FHeld)
        return 5;
    QByteArray output;
    Systemctl({QStringLiteral("is-enabled"), QStringLiteral("--"), UnitName()}, &output);
    const QString state = QString::fromLocal8Bit(output).trimmed();
    if (state.startsWith(QLatin1String("enabled")))
        return 2;
    if (state.startsWith(QLatin1String("masked")))
        return 4;
    if (state.startsWith(QLatin1String("disabled")))
        return 3;
    return 5;
}

void TZEVServiceProperties::SetStartType(int startType)
{
    if (!FHeld || startType < 2 || startType > 4)
        return;
    const QString unit = UnitName();
    if (startType == 4) {
        Systemctl({QStringLiteral("mask"), QStringLiteral("--"), unit});
        return;
    }
    if (StartType() == 4)
        Systemctl({QStringLiteral("unmask"), QStringLiteral("--"), unit});
    Systemctl({startType == 2 ? QStringLiteral("enable") : QStringLiteral("disable"), QStringLiteral("--"), unit});
}

// ---- the client ---------------------------------------------------------------------------------

TBackupClient::TBackupClient(QObject* parent) : QObject(parent)
{
    ServiceProgram = QDir(zevb::platform::ProgramFolder()).filePath(QStringLiteral("zevbservice"));
    FServiceView.ExecutableName = "zevbservice";
    gInstance = this;
    // Whose service listens may change while the program runs.
    auto* watch = new QTimer(this);
    connect(watch, &QTimer::timeout, this, &TBackupClient::Watch);
    watch->start(LinkTimes.WatchMs);
    FLinkTimer = new QTimer(this);
    FLinkTimer->setSingleShot(true);
    connect(FLinkTimer, &QTimer::timeout, this, &TBackupClient::OnLinkTimer);
}

TBackupClient::~TBackupClient()
{
    Disconnect();
    if (gInstance == this)
        gInstance = nullptr;
}

TBackupClient* TBackupClient::Instance()
{
    return gInstance;
}

void TBackupClient::Log(const QString& text, int level) const
{
    if (zevbmain::AppLog)
        zevbmain::AppLog->Add(text, level);
}

void TBackupClient::Connect()
{
    if (IsLinking())
        return;
    const quint16 port = CommandPort();
    Connect(port, port ? LoopbackListener(port) : std::nullopt);
}

void TBackupClient::Connect(quint16 port, const std::optional<TLoopbackListener>& listener)
{
    // The owner notice and the link's notice take one answer.
    const TServiceManagerAction action;
    DropCommand();
    FLinkWanted = true;
    // Whose service answers: another account's runs that account's schedules, never ours, and
    // a regular user's service takes commands from that user and root only.
    NoteOwner(listener);
    if (!listener) {
        SayDisconnected();
        SetLinkNotice({}); // no service runs
        FOutbox.clear();
        return;
    }
    if (!MayTalkTo(listener->Uid)) {
        SayDisconnected();
        FPassedInode = listener->Inode;
        FOutbox.clear();
        SetLinkNotice(HeldNotice(port, SocketHolderText(listener->Uid, listener->Inode),
                                 PortEnding(listener->Uid, GetServiceState())),
                      FHolderSaid != listener->Uid);
        return;
    }
    // Lines kept for another listener (one that ended) are not this one's.
    if (FOutboxInode != listener->Inode)
        FOutbox.clear();
    FOutboxInode = listener->Inode;
    FAttemptPort = port;
    FAttemptListener = *listener;
    FLinkState = lsConnecting;
    FAnswerDeadline.setRemainingTime(LinkTimes.AnswerMs);
    FCheckDelayMs = 5;
    FLinkTimer->start(LinkTimes.AnswerMs);
    QTcpSocket* command = new QTcpSocket(this);
    FCommand = command;
    connect(command, &QTcpSocket::connected, this, &TBackupClient::OnConnected);
    connect(command, &QTcpSocket::disconnected, this, &TBackupClient::OnSocketClosed);
    connect(command, &QAbstractSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) { OnSocketError(int(error)); });
    command->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
}

void TBackupClient::OnConnected()
{
    if (FLinkState != lsConnecting || sender() != FCommand)
        return;
    FLinkState = lsChecking;
    CheckPeer();
}

void TBackupClient::CheckPeer()
{
    if (FLinkState != lsChecking || !FCommand)
        return;
    // The other end is the socket the listener accepted for us: its owner, not the port's a
    // moment ago, decides whether anything is sent. A socket not accepted yet has none.
    const std::optional<uid_t> peer = TcpSocketOwner(FCommand->peerAddress(), FCommand->peerPort(),
                                                     FCommand->localAddress(), FCommand->localPort());
    if (peer && !MayTalkTo(*peer)) {
        DropCommand();
        SayDisconnected();
        FPassedInode = FAttemptListener.Inode;
        FOutbox.clear();
        SetLinkNotice(HeldNotice(FAttemptPort, SocketHolderText(*peer, 0), PortEnding(*peer, GetServiceState())),
                      FHolderSaid != *peer);
        return;
    }
    if (peer) {
        Linked();
        return;
    }
    if (FAnswerDeadline.hasExpired()) {
        NotAnswering(FAttemptPort, FAttemptListener);
        return;
    }
    FLinkTimer->start(int(qMin<qint64>(FCheckDelayMs, qMax<qint64>(FAnswerDeadline.remainingTime(), 1))));
    FCheckDelayMs = qMin(FCheckDelayMs * 2, kCheckLastMs);
}

void TBackupClient::OnLinkTimer()
{
    if (FLinkState == lsChecking)
        CheckPeer();
    else if (FLinkState == lsConnecting) // the connection was not even taken in time
        NotAnswering(FAttemptPort, FAttemptListener);
}

void TBackupClient::OnSocketError(int error)
{
    // Nobody listens any more: the watch sees what takes the port next.
    if (FLinkState == lsConnecting && error == QAbstractSocket::ConnectionRefusedError) {
        DropCommand();
        SayDisconnected();
        FOutbox.clear();
        SetLinkNotice({});
    } else if (FLinkState == lsConnecting) {
        NotAnswering(FAttemptPort, FAttemptListener);
    }
    // Later errors end in the socket's end, which says what happened.
}

void TBackupClient::OnSocketClosed()
{
    if (FLinkState == lsLinked) {
        OnLinkDropped();
        return;
    }
    if (!IsLinking())
        return;
    // Closed before its owner showed: a service refusing this account does so at once.
    DropCommand();
    SayDisconnected();
    FPassedInode = FAttemptListener.Inode;
    FOutbox.clear();
    SetLinkNotice(RefusedNotice(FAttemptListener));
}

void TBackupClient::Linked()
{
    FLinkTimer->stop();
    FLinkState = lsLinked;
    const TLoopbackListener listener = FAttemptListener;
    FLinkInode = listener.Inode;
    FPassedInode = 0;
    FSilentInode = 0;
    FLinkHeard = false;
    FServiceHeard = false;
    FLinkAge.start();
    FReader = TZEVBLineReader();
    connect(FCommand, &QTcpSocket::readyRead, this, &TBackupClient::ReadNotifications);
    // The same service linked again is no news; another one ends the link that was said.
    if (listener.Inode != FAnnouncedInode) {
        SayDisconnected();
        Log(ZEVTranslate("Zevarc Service is running"), 0);
        FAnnouncedInode = listener.Inode;
    }
    SetLinkNotice({});
    if (!IsConnected()) // a handler of the notice ended it
        return;
    // The job news come back on this connection; then what waited for the link.
    FCommand->write(FrameMessageLine(BuildSubscribeLine()));
    for (const QByteArray& line : std::as_const(FOutbox))
        FCommand->write(line);
    FOutbox.clear();
    FCommand->flush();
    ReadNotifications();
}

void TBackupClient::Keep(const QByteArray& line, quint64 inode)
{
    if (inode != FOutboxInode) {
        FOutbox.clear();
        FOutboxInode = inode;
    }
    // A line said again (the same profile saved twice) is sent once.
    FOutbox.removeAll(line);
    FOutbox << line;
    while (FOutbox.size() > kOutboxLines)
        FOutbox.removeFirst();
}

void TBackupClient::DropCommand()
{
    if (FLinkTimer)
        FLinkTimer->stop();
    FLinkState = lsNone;
    if (!FCommand)
        return;
    QTcpSocket* command = FCommand;
    FCommand = nullptr;
    command->disconnect(this);
    command->abort();
    command->deleteLater();
}

void TBackupClient::Disconnect()
{
    // Logged here once; a close the socket has not reported yet is not reported again.
    DropCommand();
    FOutbox.clear();
    SayDisconnected();
    SetLinkNotice({});
}

void TBackupClient::NotAnswering(quint16 port, const TLoopbackListener& listener)
{
    // Not taken yet (a busy service) is no refusal: asked again later, less often each time, so
    // that a listener that never answers costs the window little.
    DropCommand();
    SayDisconnected();
    FSilentDelayMs = listener.Inode == FSilentInode ? qMin(FSilentDelayMs * 2, LinkTimes.SilentLastMs)
                                                    : LinkTimes.WatchMs;
    FSilentInode = listener.Inode;
    FSilentRetry.setRemainingTime(FSilentDelayMs);
    SetLinkNotice(ZEVTranslate("Service jobs are not shown here: the program on the service port %1 (%2) does not "
                               "answer yet.")
                      .arg(port)
                      .arg(SocketHolderText(listener.Uid, listener.Inode)));
}

void TBackupClient::SayDisconnected()
{
    if (!FAnnouncedInode)
        return;
    FAnnouncedInode = 0;
    Log(ZEVTranslate("Zevarc Service disconnected"), 0);
}

void TBackupClient::OnLinkDropped()
{
    // Closed by a listener that still listens: the service refused this account (at once,
    // without a word), or the program there is none; it is not asked again by itself until the
    // port is listened on anew (a restart). Only a service that dropped a link it had used (as it
    // does when its news are not read) is linked again, once and without a word; one that ended
    // is linked up again when it listens anew.
    const quint16 port = CommandPort();
    const std::optional<TLoopbackListener> listener = port ? LoopbackListener(port) : std::nullopt;
    const bool stillListens = listener && listener->Inode == FLinkInode;
    if (stillListens && FServiceHeard && FRelinkedInode != FLinkInode) {
        FRelinkedInode = FLinkInode;
        return;
    }
    SayDisconnected();
    if (stillListens) {
        FPassedInode = FLinkInode;
        const bool refused = !FLinkHeard && FLinkAge.isValid() && FLinkAge.elapsed() < kRefusedWithinMs;
        SetLinkNotice(refused ? RefusedNotice(*listener) : ClosedNotice(port, *listener, FServiceHeard));
    }
    QTimer::singleShot(0, this, &TBackupClient::EndOrphanedMirrors);
}

void TBackupClient::Watch()
{
    // A question waiting on this thread is not joined by another: the next tick sees the port.
    if (SystemctlStepWaiting())
        return;
    // One read of the socket table a tick serves both the owner notice and the link: made
    // whenever a listener this program may talk to appears, but never again to the one it
    // stopped, passed over, or was refused by. What the notices need of the service manager is
    // asked once a tick, or taken from the action the tick came in.
    const TServiceManagerAction action;
    const quint16 port = CommandPort();
    const std::optional<TLoopbackListener> listener = port ? LoopbackListener(port) : std::nullopt;
    NoteOwner(listener);
    if (!FLinkWanted || IsConnected() || IsLinking())
        return;
    if (!listener) {
        FOutbox.clear();
        // A service that dropped a used link and ended before it was linked again.
        if (FAnnouncedInode) {
            SayDisconnected();
            QTimer::singleShot(0, this, &TBackupClient::EndOrphanedMirrors);
        }
        FPassedInode = 0;
        FStoppedInode = 0;
        if (!FLinkNotice.isEmpty())
            SetLinkNotice({});
        return;
    }
    if (FSilentInode && listener->Inode == FSilentInode && !FSilentRetry.hasExpired())
        return;
    if (listener->Inode != FPassedInode && listener->Inode != FStoppedInode)
        Connect(port, listener);
}

void TBackupClient::SetLinkNotice(const QString& text, bool logged)
{
    if (text == FLinkNotice)
        return;
    FLinkNotice = text;
    if (!text.isEmpty() && logged)
        Log(text, 1);
    emit LinkNoticeChanged(text);
}

bool TBackupClient::IsConnected() const
{
    return FLinkState == lsLinked && FCommand && FCommand->state() == QAbstractSocket::ConnectedState;
}

void TBackupClient::SendLine(const QString& text)
{
    const QByteArray line = FrameMessageLine(text);
    if (IsConnected()) {
        FCommand->write(line);
        FCommand->flush();
        return;
    }
    // Never waited for: kept for the link being made, or for a listener that does not answer
    // yet (the watch asks it again).
    if (IsLinking()) {
        Keep(line, FAttemptListener.Inode);
        return;
    }
    const quint16 port = CommandPort();
    const std::optional<TLoopbackListener> listener = port ? LoopbackListener(port) : std::nullopt;
    if (listener && FSilentInode && listener->Inode == FSilentInode) {
        Keep(line, listener->Inode);
        return;
    }
    // Nothing is asked of the service manager: with no listener the link is made once one
    // listens (the line is not for it: a service starting reads the profiles itself), and
    // another account's program gets nothing.
    if (!listener) {
        FLinkWanted = true;
        return;
    }
    if (!MayTalkTo(listener->Uid))
        return;
    Keep(line, listener->Inode);
    Connect();
}

bool TBackupClient::SendRunSchedule(TBackupSet* profile, const QByteArray& scheduleID)
{
    if (profile)
        SendLine(BuildRunScheduleLine(profile->ProfileKey, scheduleID));
    return true;
}

void TBackupClient::SendProfileAdded(TBackupSet* profile)
{
    if (profile)
        SendLine(BuildProfileAddedLine(profile->ProfileKey, profile->FileName));
}

void TBackupClient::SendProfileChanged(TBackupSet* profile)
{
    if (profile)
        SendLine(BuildProfileChangedLine(profile->ProfileKey));
}

void TBackupClient::SendProfileMoved(const QByteArray& oldKey, const QString& newPath)
{
    SendLine(BuildProfileMovedLine(oldKey, newPath));
}

void TBackupClient::SendProfileDeleted(TBackupSet* profile)
{
    if (profile)
        SendLine(BuildProfileDeletedLine(profile->ProfileKey));
}

void TBackupClient::SendAbortJob(const QByteArray& jobID)
{
    SendLine(BuildAbortJobLine(jobID));
}

void TBackupClient::SendSettingsChanged()
{
    SendLine(BuildSettingsChangedLine());
}

// ---- receiving ----------------------------------------------------------------------------------

void TBackupClient::ReadNotifications()
{
    if (!FCommand)
        return;
    FReader.Append(FCommand->readAll());
    QString line;
    while (FReader.NextLine(line)) {
        FLinkHeard = true;
        TZEVBParsedCommandLine cmd;
        cmd.Line = line;
        ParseMessageLine(cmd);
        FServiceHeard = FServiceHeard || IsServiceNews(cmd.Code);
        FPending << line;
    }
    HandlePending();
}

void TBackupClient::HandlePending()
{
    // A handler that runs an event loop (a box, a countdown) queues what arrives meanwhile.
    if (FHandling)
        return;
    FHandling = true;
    while (!FPending.isEmpty()) {
        const QString line = FPending.takeFirst();
        try {
            HandleServiceMessage(line);
        } catch (...) {
        }
    }
    FHandling = false;
}

TBackupSet* TBackupClient::FindProfileByKey(const QByteArray& key) const
{
    TBackupSetsManager* list = GlobalBackupSetsManager();
    if (key.isEmpty() || !list)
        return nullptr;
    for (TBackupSet* profile : list->Profiles())
        if (profile->ProfileKey.compare(key, Qt::CaseInsensitive) == 0)
            return profile;
    return nullptr;
}

TJobInfo* TBackupClient::FindJobById(const QByteArray& id) const
{
    TBackupSetsManager* list = GlobalBackupSetsManager();
    if (id.isEmpty() || !list)
        return nullptr;
    for (TJobInfo* job : list->Jobs())
        if (job->JobID.compare(id, Qt::CaseInsensitive) == 0)
            return job;
    return nullptr;
}

void TBackupClient::MirrorServiceJob(const TZEVBParsedCommandLine& cmd)
{
    TBackupSet* profile = FindProfileByKey(cmd.ProfileKey);
    TZEVBJobManager* manager = GlobalJobManager();
    // The service announces its jobs again on every connection: one mirror per job.
    if (!profile || !manager || FindJobById(cmd.JobID))
        return;
    int kind;
    switch (profile->BackupSetType) {
    case bsBackup: kind = jkBackup; break;
    case bsSync: kind = jkSync; break;
    case bsCleanup: kind = jkCleanup; break;
    case bsEncrypt: kind = jkEncrypt; break;
    default: return;
    }
    manager->StartJob(profile, nullptr, kind, jiZEVSchedule, cmd.JobID, false, true);
}

void TBackupClient::HandleExitMode(int mode)
{
    TBackupSetsManager* list = GlobalBackupSetsManager();
    if (TZEVBJobManager* manager = GlobalJobManager())
        manager->ShowExitModeChecked(mode);
    if (!list)
        return;
    list->ExitMode = mode >= exitApplication && mode <= exitLogoff ? TZEVExitMode(mode) : exitNone;
    emit list->HideMessageBarPanel();
    if (list->Jobs().isEmpty())
        list->RunExitMode();
}

void TBackupClient::HandleServiceMessage(const QString& line)
{
    TZEVBParsedCommandLine cmd;
    cmd.Line = line;
    ParseMessageLine(cmd);
    switch (cmd.Code) {
    case smJobStarted: MirrorServiceJob(cmd); return;
    case smExitMode: HandleExitMode(cmd.ExitMode); return;
    case smServiceNotice: Log(QStringLiteral("Backup Sevice: ") + cmd.Text, 0); return;
    case smStatusLine:
        if (OnStatusLine)
            OnStatusLine(cmd.Text);
        return;
    case smJobCaption:
    case smJobSubCaption:
    case smJobCounters:
    case smJobCurrentFile:
    case smJobLogLine:
    case smJobFinished: break;
    default: return;
    }
    TZEVBJobManager* manager = GlobalJobManager();
    TJobInfo* job = FindProfileByKey(cmd.ProfileKey) ? FindJobById(cmd.JobID) : nullptr;
    if (!job || !manager)
        return;
    TZEVJobProgress progress;
    switch (cmd.Code) {
    case smJobCaption:
        progress.StatusText = cmd.MainCaption;
        manager->JobEvent(*job, jeStatusText, progress);
        break;
    case smJobSubCaption:
        progress.StatusDetail = cmd.SubCaption;
        manager->JobEvent(*job, jeStatusDetail, progress);
        break;
    case smJobCurrentFile:
        progress.CurrentItem = cmd.CurrentFile;
        manager->JobEvent(*job, jeCurrentItem, progress);
        break;
    case smJobLogLine:
        progress.LogText = cmd.LogText;
        progress.LogLevel = cmd.LogKind;
        manager->JobEvent(*job, jeLogLine, progress);
        break;
    case smJobCounters:
        manager->MirrorCounters(job, cmd.FilesTotal, cmd.BytesTotal, cmd.TotalPercent, cmd.FilePercent,
                                cmd.ElapsedSeconds);
        break;
    case smJobFinished: manager->EndMirroredJob(job, cmd.JobResult); break;
    default: break;
    }
}

void TBackupClient::EndOrphanedMirrors()
{
    TBackupSetsManager* list = GlobalBackupSetsManager();
    TZEVBJobManager* manager = GlobalJobManager();
    if (!list || !manager || IsConnected())
        return;
    // The service that runs them still listens and sends their ends; one that ended, or was
    // restarted (the unit's state then says nothing), never will.
    if (const std::optional<TLoopbackListener> listener = PortListener(); listener && listener->Inode == FLinkInode)
        return;
    // A service that is gone sends no job end: its mirrors end here, aborted.
    const QList<TJobInfo*> jobs = list->Jobs();
    for (TJobInfo* job : jobs)
        if (job->Initiator == jiZEVSchedule && list->Jobs().contains(job)) {
            Log(ZEVTranslate("The backup service ended while its job was running: ") + job->Title, 1);
            manager->EndMirroredJob(job, jrAborted);
        }
}

// ---- the service --------------------------------------------------------------------------------

bool TBackupClient::IsServiceRunning(const TServiceStatus& status) const
{
    // A service run by hand is one this program links to; another account's program on the
    // port is no service of ours.
    if (const std::optional<TLoopbackListener> listener = PortListener(); listener && MayTalkTo(listener->Uid))
        return true;
    return status.State == TServiceState::Running;
}

QString TBackupClient::ServiceOwnerNotice(const TServiceStatus& status) const
{
    return OwnerNotice(PortListener(), status);
}

bool TBackupClient::AccountIsOurs(uid_t account) const
{
    return account == OwnUid() || (account == 0 && UserInGroup(OwnUid(), ServiceGroup()));
}

bool TBackupClient::HoldsAsService(uid_t owner, const TServiceStatus& status) const
{
    const std::optional<uid_t> account = ServiceAccount(status);
    return account ? *account == owner : owner == 0;
}

QString TBackupClient::PortEnding(uid_t owner, const TServiceStatus& status) const
{
    // Without the manager's answer nobody knows whether the holder is the service.
    if (!status.Known())
        return ZEVTranslate("; whether it is the service is unknown (the service manager did not answer: %1).")
            .arg(status.Message.isEmpty() ? QStringLiteral("no answer") : status.Message);
    return !HoldsAsService(owner, status) && ServiceIsOurs(status)
               ? ZEVTranslate("; your service takes it when it is free.")
               : QStringLiteral(".");
}

QString TBackupClient::PortHeldText(const TLoopbackListener& listener, const TServiceStatus& status) const
{
    QString text = PortHeld(CommandPort(), SocketHolderText(listener.Uid, listener.Inode),
                            PortEnding(listener.Uid, status));
    text[0] = text[0].toUpper();
    return text;
}

QString TBackupClient::OwnerNotice(const std::optional<TLoopbackListener>& listener,
                                   const TServiceStatus& status) const
{
    if (!listener || listener->Uid == OwnUid())
        return {};
    // The service itself, of another account: its schedules are that account's.
    if (HoldsAsService(listener->Uid, status))
        return AccountIsOurs(listener->Uid) ? QString() : OwnerNoticeText(listener->Uid, true);
    return PortHeldText(*listener, status);
}

QString TBackupClient::PortNotice(const TServiceStatus& status) const
{
    const std::optional<TLoopbackListener> listener = PortListener();
    if (!listener || listener->Uid == OwnUid() || HoldsAsService(listener->Uid, status))
        return {};
    return PortHeldText(*listener, status);
}

QString TBackupClient::HandRunNotice(const TServiceStatus& status) const
{
    // Stopped, not stopping: while the unit stops, the program on the port is its own.
    const std::optional<TLoopbackListener> listener = PortListener();
    if (!listener || !MayTalkTo(listener->Uid) || status.Unit != TZEVServiceState::Stopped)
        return {};
    // Started here, the unit's service would find the port taken and end.
    return ZEVTranslate("The service runs outside the service manager (%1, on the service port %2): Start is off "
                        "while it runs; end it to start the service here.")
        .arg(SocketHolderText(listener->Uid, listener->Inode))
        .arg(CommandPort());
}

std::optional<uid_t> TBackupClient::ServiceAccount(const TServiceStatus& status) const
{
    if (status.State == TServiceState::NotInstalled)
        return std::nullopt;
    if (!status.Known())
        return kUnknownAccount;
    // A unit for an account this computer does not know serves nobody here.
    return ServiceUnitUid(TZEVServiceProperties::UnitUser()).value_or(uid_t(-1));
}

bool TBackupClient::ServiceIsOurs(const TServiceStatus& status) const
{
    const std::optional<uid_t> account = ServiceAccount(status);
    return !account || AccountIsOurs(*account);
}

QString TBackupClient::ForeignServiceNotice(const TServiceStatus& status) const
{
    const std::optional<uid_t> account = ServiceAccount(status);
    if (!status.Known() || !account || AccountIsOurs(*account))
        return {};
    return OwnerNoticeText(*account, status.State == TServiceState::Running);
}

QString TBackupClient::ServiceControlRefusal(const TServiceStatus& status) const
{
    // Nobody acts on a state the service manager did not give, root neither.
    if (!status.Known())
        return ServiceUnknownText(status);
    if (RunningAsRoot())
        return {};
    const std::optional<uid_t> account = ServiceAccount(status);
    if (!account || AccountIsOurs(*account))
        return {};
    const QString name = ServiceAccountName(*account);
    QString text = (status.State == TServiceState::Running ? ZEVTranslate("The service runs as ")
                                           : ZEVTranslate("The service is installed for ")) +
                   name + ZEVTranslate(": only ") + name +
                   (*account == 0 ? ZEVTranslate(", members of the group ") + ServiceGroup() : QString()) +
                   ZEVTranslate(" or an administrator can start, stop, uninstall or change it here.");
    // Whoever else holds the port is named too: it is not the service.
    if (const std::optional<TLoopbackListener> listener = PortListener(); listener && listener->Uid != *account)
        text += QLatin1Char(' ') + PortHeldText(*listener, status);
    return text;
}

void TBackupClient::NoteOwner(const std::optional<TLoopbackListener>& listener)
{
    // Who holds the port, said once each time it changes hands.
    const std::optional<uid_t> owner = listener ? std::optional<uid_t>(listener->Uid) : std::nullopt;
    if (FOwnerNoted && owner == FNotedOwner)
        return;
    FOwnerNoted = true;
    FNotedOwner = owner;
    FHolderSaid.reset();
    // Nothing to say of no listener or our own; whose another account's is, the action's answer says.
    if (!listener || listener->Uid == OwnUid())
        return;
    const TServiceStatus status = GetServiceState();
    // Another account's program that the link passes over is said by the link's own notice.
    if (FLinkWanted && !MayTalkTo(listener->Uid) && !HoldsAsService(listener->Uid, status))
        return;
    QString notice = OwnerNotice(listener, status);
    // Before the link is wanted (the watch's turn came first), a program the link will pass over
    // is said as the link says it, and the link does not say it again.
    if (!notice.isEmpty() && !MayTalkTo(listener->Uid) && !HoldsAsService(listener->Uid, status)) {
        notice = HeldNotice(CommandPort(), SocketHolderText(listener->Uid, listener->Inode),
                            PortEnding(listener->Uid, status));
        FHolderSaid = listener->Uid;
    }
    if (!notice.isEmpty())
        Log(notice, 1);
}

TServiceStatus TBackupClient::GetServiceState() const
{
    // systemctl waits on the service manager, up to its time limit: never on the GUI thread (the
    // program's step runner), and asked once in the action held.
    return ServiceStatusOf(QueryServiceState(QByteArray(), kServiceName));
}

TServiceStatus ServiceStatusOf(const TZEVServiceAnswer& answer)
{
    TServiceStatus status;
    status.Unit = answer.State;
    status.Message = answer.Message;
    switch (answer.State) {
    case TZEVServiceState::NotInstalled: status.State = TServiceState::NotInstalled; break;
    case TZEVServiceState::StartPending:
    case TZEVServiceState::Running: status.State = TServiceState::Running; break;
    case TZEVServiceState::Stopped:
    case TZEVServiceState::StopPending: status.State = TServiceState::Stopped; break;
    case TZEVServiceState::Unknown: status.State = TServiceState::Unknown; break;
    }
    return status;
}

QString ServiceUnknownText(const TServiceStatus& status)
{
    if (status.Known())
        return {};
    return ZEVTranslate("The service manager did not answer: ") +
           (status.Message.isEmpty() ? QStringLiteral("no answer") : status.Message) + QLatin1Char('.');
}

bool TBackupClient::InstallService(const QString& account, const QString& /*password*/, bool quiet)
{
    auto fail = [this, quiet](const QString& text) {
        FOutcome = {true, false, text, QString()};
        if (!quiet)
            ShowMessageBox(ZEVTranslate("Cannot install service.\r\n\r\n") + text, mtError);
        return false;
    };
    if (!QFileInfo(ServiceProgram).isFile())
        return fail(QStringLiteral("%1 is missing.").arg(ServiceProgram));
    QString user;
    if (!account.isEmpty()) {
        user = ServiceAccountUser(account);
        if (user.isEmpty())
            return fail(QStringLiteral("The account %1 is no user of this computer.").arg(account));
    }
    GrantServiceLogonRight(account);
    // One privileged call does it all, after its own checks: for a service that runs as root the
    // group whose members may command it, with us in it; the unit; the start.
    const QString group = QString::fromLatin1(kServiceGroup);
    QStringList arguments{QStringLiteral("/INSTALL")};
    if (!user.isEmpty())
        arguments << QStringLiteral("/USER=") + user;
    const struct passwd* runAs = user.isEmpty() ? nullptr : ::getpwnam(user.toLocal8Bit().constData());
    const bool rootService = user.isEmpty() || (runAs && runAs->pw_uid == 0);
    if (rootService) {
        arguments << QStringLiteral("/GROUP=") + group;
        if (const struct passwd* pw = ::getpwuid(::getuid()))
            arguments << QStringLiteral("/MEMBER=") + QString::fromLocal8Bit(pw->pw_name);
    }
    arguments << QStringLiteral("/START");
    ProcessResult r;
    if (!RunPrivilegedStep(ServiceProgram, arguments, ZEVTranslate("Installing the service..."), r)) {
        FOutcome = {true, false, ZEVTranslate("Cancelled: nothing was installed."), QString()};
        return false;
    }
    FOutcome = PrivilegedOutcome(ServiceProgram, arguments, r, ZEVTranslate("Service installed successfully."));
    if (!FOutcome.Ok) {
        // The command, where there is one, in a field of its own that can be copied.
        if (!quiet)
            ShowCommandBox(ZEVTranslate("Cannot install service.\r\n\r\n") + FOutcome.Text, FOutcome.Command, mtError);
        return false;
    }
    // The service program wrote the group into the settings file; ours must not lose it.
    if (TZEVBWorkSettings* work = GlobalWorkSettings(); work && rootService && work->optServiceGroup.isEmpty())
        work->optServiceGroup = group;
    // Installed and started: what the action knew of the unit is past.
    TServiceManagerAction::Forget();
    if (!IsConnected())
        Connect();
    if (!quiet)
        ShowMessageBox(ZEVTranslate("Service installed successfully."), mtInformation);
    return true;
}

bool TBackupClient::UninstallService()
{
    if (!QFileInfo(ServiceProgram).isFile()) {
        FOutcome = {true, false, QStringLiteral("%1 is missing.").arg(ServiceProgram), QString()};
        return false;
    }
    const QStringList arguments{QStringLiteral("/UNINSTALL")};
    ProcessResult r;
    if (!RunPrivilegedStep(ServiceProgram, arguments, ZEVTranslate("Removing the service..."), r)) {
        FOutcome = {true, false, ZEVTranslate("Cancelled: the service is still installed."), QString()};
        return false;
    }
    FOutcome = PrivilegedOutcome(ServiceProgram, arguments, r, ZEVTranslate("Service uninstalled successfully."));
    TServiceManagerAction::Forget();
    return FOutcome.Ok;
}

namespace {
// An action left because the state was not answered: "Cancelled: " + what, or why it is unknown.
QString UnansweredOutcome(const TServiceStatus& status, const QString& what)
{
    if (status.Message == QLatin1String("cancelled"))
        return ZEVTranslate("Cancelled: ") + what;
    QString text = what;
    text[0] = text[0].toUpper();
    return ServiceUnknownText(status) + QLatin1Char(' ') + text;
}

// systemctl start or stop, which waits for the service; Cancel stops the waiting, not the
// request. False when cancelled.
bool ControlStep(bool start, const QString& info, bool& done)
{
    const QByteArray service(kServiceName);
    return RunWaitingStep(info, [&](std::atomic<bool>& cancel) {
        done = start ? StartServiceByName(QByteArray(), service, &cancel)
                     : StopServiceByName(QByteArray(), service, &cancel);
    });
}

// How a systemctl start or stop ended; refused for want of rights, the command to run instead.
TServiceOutcome ControlOutcome(bool ok, const QString& verb, const QString& done)
{
    const QString error = LastServiceControlError();
    if (!ok && !RunningAsRoot() && RefusedForRights(error))
        return ApprovalOutcome(error.contains(QLatin1String("denied"), Qt::CaseInsensitive), error,
                               {QStringLiteral("systemctl"), verb, UnitName()});
    return {true, ok, ok ? done : (error.isEmpty() ? QStringLiteral("systemctl %1 failed.").arg(verb) : error), QString()};
}
} // namespace

bool TBackupClient::StartService(bool quiet)
{
    // Whatever else holds the port, the service manager says whether the service runs: asked
    // once in the action (the caller's answer), and not again after the start.
    const TServiceManagerAction action;
    const TServiceStatus status = GetServiceState();
    if (!status.Known()) {
        FOutcome = {true, false, UnansweredOutcome(status, ZEVTranslate("the service was not started.")), QString()};
        return false;
    }
    if (status.State == TServiceState::Running) {
        FOutcome = {true, false, ZEVTranslate("The service is running already."), QString()};
        return false;
    }
    bool started = false;
    if (!ControlStep(true, ZEVTranslate("Starting the service..."), started)) {
        FOutcome = {true, false, ZEVTranslate("Cancelled: the service manager still starts the service."), QString()};
        return false;
    }
    FOutcome = ControlOutcome(started, QStringLiteral("start"), ZEVTranslate("Service started."));
    if (!started && !quiet)
        ShowCommandBox(ZEVTranslate("Cannot start service.\r\n\r\n") + FOutcome.Text, FOutcome.Command, mtError);
    // Linked once the service listens (the watch links it later when it is not listening yet).
    if (!IsConnected())
        Connect();
    return started;
}

bool TBackupClient::StopService()
{
    const TServiceManagerAction action;
    bool stopped = false;
    const TServiceStatus status = GetServiceState();
    if (!status.Known()) {
        FOutcome = {true, false, UnansweredOutcome(status, ZEVTranslate("the service was not stopped.")), QString()};
        return false;
    }
    if (status.State == TServiceState::Running) {
        // The user stops it: the listener that lingers while it ends is not linked again, from
        // the start of the stop on (the watch runs while it is waited for).
        const std::optional<TLoopbackListener> listener = PortListener();
        const quint64 stopping = listener ? listener->Inode : 0;
        FStoppedInode = stopping;
        if (!ControlStep(false, ZEVTranslate("Stopping the service..."), stopped)) {
            FOutcome = {true, false, ZEVTranslate("Cancelled: the service manager still stops the service."),
                        QString()};
            Disconnect();
            return false;
        }
        FOutcome = ControlOutcome(stopped, QStringLiteral("stop"), ZEVTranslate("Service stopped."));
        if (!stopped && FStoppedInode == stopping)
            FStoppedInode = 0;
    } else {
        FOutcome = {true, false, ZEVTranslate("The service is not running."), QString()};
    }
    Disconnect();
    // Jobs whose ends the link did not bring before it closed end here.
    QTimer::singleShot(0, this, &TBackupClient::EndOrphanedMirrors);
    return stopped;
}
