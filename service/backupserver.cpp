/*
 * Runs backup jobs on schedule or on command, without a window. Start builds settings, log,
 * scheduler and plug-ins in the order they depend on each other, registers the profiles of the
 * profiles folder and then opens a loopback listener; Stop takes this down once. Lines from an
 * accepted connection pass through its reader and the parser to HandleCommand, which changes the
 * registry or starts and aborts jobs; subscribers get lines back through SendTo. Registry and
 * scheduler must change together, as each schedule event holds a plain pointer to its profile.
 */
#include "backupserver.h"

#include "peercheck.h"

#include "engine/media/zevcdrw.h"
#include "engine/plugins/zevbplugins.h"
#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevapplicationinfo.h"
#include "foundation/zevapplog.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommonfiles.h"
#include "foundation/zevcrypt.h"
#include "platform/paths.h"
#include "platform/shownpaths.h"
#include "profile/backupset.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <exception>

using zevb::platform::NativePath;
using zevb::platform::ShownPath;
using zevb::platform::ShownText;
using zevb::platform::WindowsPath;

namespace {

// Output waiting for a main program that does not read; past it the program is dropped.
const qint64 kNotifyQueueLimit = 1024 * 1024;
// Refusals logged one by one per user before they are only counted, once a minute.
const int kRefusalsLogged = 3;
const int kRefusalCountMs = 60 * 1000;
// Lines the service's application log keeps in memory (the oldest go first).
const int kAppLogLines = 20000;
// A command port someone else holds is tried again after 1 s, then twice as long each time, at
// most every 30 s.
const int kListenFirstRetryMs = 1000;
const int kListenLastRetryMs = 30 * 1000;
// Written lines still waiting when the service stops get this long to leave.
const int kStopFlushMs = 1000;

// The text with every control character written as \xNN: a line from outside stays one line.
QString EscapeControls(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || u == 0x2028 || u == 0x2029)
            out += u > 0xFF ? QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'))
                            : QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// The path up to and including its last backslash.
QString FolderPart(const QString& path)
{
    // "C:\a\b.xml" gives "C:\a\". Without a backslash lastIndexOf returns -1, so the length is 0
    // and the result empty.
    return path.left(path.lastIndexOf(QLatin1Char('\\')) + 1);
}

} // namespace

TBackupServer::TBackupServer(QObject* parent) : QObject(parent) {}

TBackupServer::~TBackupServer()
{
    // Covers an owner that did not call Stop itself; after an earlier call this one returns at
    // once.
    Stop();
}

void TBackupServer::LogServiceMessage(const QString& text, int level)
{
    // The log exists only from the middle of Start to the end of Stop; a message outside that span
    // is dropped.
    if (FAppLog)
        FAppLog->Add(EscapeControls(ShownText(text)), level); // paths as a person reads them
}

// False means the service cannot run, with the reason in error. What was built by then stays in
// place for Stop to release, which is why FStarted is set before anything else.
bool TBackupServer::Start(QString& error)
{
    FStarted = true;
    // 1-4: identity, work settings, program settings, the work settings file.
    FAppInfo = std::make_unique<TZEVApplicationInfo>();
    InitApplicationInfo(*FAppInfo);
    FAppInfo->ExeName = WindowsPath(QCoreApplication::applicationFilePath());
    SetGlobalAppInfo(FAppInfo.get());
    FProgramSettings = std::make_unique<TZVBSettings>(*FAppInfo, progService);
    SetGlobalProgramSettings(FProgramSettings.get());
    FWorkSettings = std::make_unique<TZEVBWorkSettings>(FProgramSettings.get());
    SetGlobalWorkSettings(FWorkSettings.get());
    FWorkSettings->FileName = FProgramSettings->ConfigDir + QStringLiteral("worksettings.") + QStringLiteral("xml");
    FWorkSettings->LoadAndCheckPaths();
    // 5: the process temporary folder (made by the settings, mode 0700).
    if (FWorkSettings->TempFolder.isEmpty() || !QDir().mkpath(NativePath(FWorkSettings->TempFolder))) {
        // There is no application log yet, so this reason reaches the caller through error alone.
        error = QStringLiteral("Cannot create the temporary folder.");
        return false;
    }
    // 6-10: application log, scheduler, cipher, CD/DVD writer, plug-in list.
    FAppLog = std::make_unique<TZEVApplog>(FAppInfo.get());
    FAppLog->OpenEventLog();
    FAppLog->SetLineLimit(kAppLogLines);
    FWorkSettings->AppLog = FAppLog.get();
    // Each line reaches the file as it comes: a crash or a kill loses none.
    FWorkSettings->AppendApplicationLog();
    FScheduler = std::make_unique<TBackupScheduler>();
    FScheduler->SetClock(ScheduleClock);
    // Set before any profile is loaded: the scheduler moves a due event on to its next time even
    // without a callback, so that run would be lost.
    FScheduler->OnDue = [this](const TScheduleEventInfo& info) { OnScheduleDue(info); };
    GlobalCrypt(); // keyed from the built-in passphrases on first use
    FCDRW = std::make_unique<TZEVCDRW>();
    // The user's plug-in folder first, then the plug-ins shipped beside the program.
    BackupItemPlugins().SetShippedFolder(WindowsPath(ShippedPluginFolder()));
    BackupItemPlugins().SetPluginFolder(FWorkSettings->optPluginsPath);
    BackupItemPlugins().Load();
    // Stop empties the shared plug-in list only when this is set, so a Start that failed earlier
    // leaves the list alone.
    FPluginsLoaded = true;
    // 11-14
    LogServiceMessage(FAppInfo->GetDisplayName() + QStringLiteral(" started."), 0);
    FProfiles.clear();
    FJobs.clear();
    FPendingExitMode = zvbdefs::exitNone;
    FSetManager = std::make_unique<TBackupSetManager>();
    // Needs the scheduler, where AddProfile registers the schedules, and comes before the listener
    // so that the first command already finds the registry filled.
    LoadAllProfiles(FWorkSettings->optProfilesPath);
    // 15: the command listener on the loopback address.
    FRefusalTimer = new QTimer(this);
    // Only the interval is set here; the first refused connection starts the timer.
    FRefusalTimer->setInterval(kRefusalCountMs);
    connect(FRefusalTimer, &QTimer::timeout, this, &TBackupServer::LogRefusalCounts);
    FTCPServer = new QTcpServer(this);
    connect(FTCPServer, &QTcpServer::newConnection, this, &TBackupServer::TCPServerConnect);
    const int port = FWorkSettings->optServiceCommandPort;
    // Tested before ListenForCommands casts the value to quint16, which would turn 65536 into 0. A
    // setting of 0 itself is accepted and lets the system choose a free port.
    if (port < 0 || port > 65535) {
        error = QStringLiteral("Cannot listen on 127.0.0.1 port %1: not a port number.").arg(port);
        LogServiceMessage(error, 2);
        return false;
    }
    return ListenForCommands(error);
}

// Start makes the first try and FListenTimer the later ones; FListenDelayMs is 0 on the first and
// above 0 on a retry. True means listening or waiting to try again, so Start succeeds while
// someone else holds the port. Only the first try can return false.
bool TBackupServer::ListenForCommands(QString& error)
{
    const quint16 port = quint16(FWorkSettings->optServiceCommandPort);
    if (FTCPServer->listen(QHostAddress::LocalHost, port)) {
        if (FListenDelayMs > 0)
            LogServiceMessage(QStringLiteral("Listening on 127.0.0.1 port %1 now.").arg(port), 1);
        FListenDelayMs = 0;
        FHolderLogged.clear();
        return true;
    }
    const bool retrying = FListenDelayMs > 0;
    // On the first try, any error other than a port in use is final. During retries every error
    // just leads to another wait.
    if (!retrying && FTCPServer->serverError() != QAbstractSocket::AddressInUseError) {
        error = QStringLiteral("Cannot listen on 127.0.0.1 port %1: %2").arg(port).arg(FTCPServer->errorString());
        LogServiceMessage(error, 2);
        return false;
    }
    // Someone holds the port: the schedules run meanwhile, the main programs wait for it. Another
    // copy of this service of the same account serves these schedules already.
    const std::optional<TLoopbackListener> holder = LoopbackListener(port);
    const std::optional<TSocketHolder> process =
        holder ? SocketHolderProcess(holder->Inode) : std::optional<TSocketHolder>();
    // This needs the same account, a process that could be found and the same program; if one is
    // missing, the holder is treated as a stranger and waited for. A retry skips the test, so a
    // copy that takes the port later does not end this service.
    if (!retrying && holder && holder->Uid == ::geteuid() && process && SameProgramAsThis(process->Pid)) {
        error = QStringLiteral("Cannot listen on 127.0.0.1 port %1: this service runs already (pid %2).")
                    .arg(port)
                    .arg(process->Pid);
        LogServiceMessage(error, 2);
        return false;
    }
    // The waits are 1000, 2000, 4000, 8000 and 16000 ms, then 30000 each time, since 32000 is cut
    // to the limit.
    FListenDelayMs = retrying ? qMin(FListenDelayMs * 2, kListenLastRetryMs) : kListenFirstRetryMs;
    const QString who = holder ? SocketHolderText(holder->Uid, holder->Inode)
                               : QStringLiteral("a socket the socket table does not show (%1)").arg(FTCPServer->errorString());
    // Retries go on for as long as the port is held, so the line is written only when the holder's
    // description changes, not at each try.
    if (who != FHolderLogged) {
        FHolderLogged = who;
        LogServiceMessage(QStringLiteral("Cannot listen on 127.0.0.1 port %1: it is held by %2. The schedules run; "
                                         "the main programs reach the service once the port is free (tried again "
                                         "every %3 s at most).")
                              .arg(port)
                              .arg(who)
                              .arg(kListenLastRetryMs / 1000),
                          2);
    }
    // One timer is made on first need and started again for each retry.
    if (!FListenTimer) {
        FListenTimer = new QTimer(this);
        FListenTimer->setSingleShot(true);
        connect(FListenTimer, &QTimer::timeout, this, [this] {
            QString ignored; // a retry keeps retrying
            ListenForCommands(ignored);
        });
    }
    FListenTimer->start(FListenDelayMs);
    return true;
}

// The listener's own port comes first, because with a setting of 0 the number is known only after
// listening. While the port is still waited for, the configured number is returned, and 0 without
// settings.
quint16 TBackupServer::CommandPort() const
{
    if (FTCPServer && FTCPServer->isListening())
        return FTCPServer->serverPort();
    return FWorkSettings ? quint16(FWorkSettings->optServiceCommandPort) : 0;
}

bool TBackupServer::EphemeralPort() const
{
    return FWorkSettings && FWorkSettings->optServiceCommandPort == 0;
}

void TBackupServer::Stop()
{
    // Most members are tested before use below, because Start may have returned before making
    // them.
    if (!FStarted || FStopped)
        return;
    FStopped = true;
    // 1-4: schedule events, the running jobs (aborted, their ends handled), notification client,
    // command listener and its connections.
    if (FScheduler)
        FScheduler->StopAll();
    // Runs while the connections are still open, so lines about the ends of the jobs can be queued
    // for the subscribers.
    StopJobs();
    // A pending retry would otherwise open the port again after the listener is closed.
    if (FListenTimer)
        FListenTimer->stop();
    if (FTCPServer)
        FTCPServer->close();
    if (FRefusalTimer)
        FRefusalTimer->stop();
    // Writes the refusals counted since the last tick, while the log is still there.
    LogRefusalCounts();
    // The jobs' last lines leave before the connections close.
    for (auto& [socket, connection] : FConnections) {
        // Without this, a socket closing here would call TCPServerDisconnect, which erases its
        // entry from the map this loop is walking.
        socket->disconnect(this);
        socket->flush();
        // flush writes only what the system takes at once; the rest gets a bounded wait. The limit
        // holds for each connection, so three clients that read nothing can delay the stop by
        // about three seconds.
        if (socket->bytesToWrite() > 0 && socket->state() == QAbstractSocket::ConnectedState)
            socket->waitForBytesWritten(kStopFlushMs);
        socket->abort();
        socket->deleteLater();
    }
    FConnections.clear();
    // 5-7: job list, registry, scheduler.
    FJobs.clear();
    // The list owns its profiles. The events that point to them are gone since StopAll, and the
    // jobs since the line above.
    qDeleteAll(FProfiles);
    FProfiles.clear();
    FScheduler.reset();
    // 8-10: temporary folder, the closing line, the log file.
    if (FWorkSettings && !FWorkSettings->TempFolder.isEmpty()) {
        const QString temp = FWorkSettings->TempFolder;
        DeletePrivateFolderTree(temp, 0);
        // Success is judged by whether the folder is still there, and a leftover is only a
        // warning: the stop goes on.
        if (QFileInfo::exists(NativePath(temp)))
            LogServiceMessage(QStringLiteral("Failed to remove temporary files from ") + temp, 1);
    }
    if (FAppInfo)
        LogServiceMessage(FAppInfo->GetDisplayName() + QStringLiteral(" exiting."), 0);
    if (FAppLog)
        FAppLog->CloseFile();
    // 11
    SetGlobalWorkSettings(nullptr);
    FWorkSettings.reset();
    // Each global pointer is cleared before its object is freed, so nobody can reach a freed
    // object through it. The program settings go after the work settings, which were built on
    // them.
    SetGlobalProgramSettings(nullptr);
    FProgramSettings.reset();
    FSetManager.reset();
    if (FPluginsLoaded) {
        BackupItemPlugins().Clear();
        BackupItemPlugins().SetPluginFolder({});
        BackupItemPlugins().SetShippedFolder({});
    }
    FCDRW.reset();
    // The log was built on FAppInfo and therefore goes before it.
    FAppLog.reset();
    SetGlobalAppInfo(nullptr);
    FAppInfo.reset();
}

// ---- profile registry ---------------------------------------------------------------------------

QString TBackupServer::ProfileInsideFolder(const QString& path) const
{
    if (path.isEmpty() || !FWorkSettings || FWorkSettings->optProfilesPath.isEmpty())
        return {};
    // Only absolute paths get past this: a POSIX path, one with a drive prefix or one that starts
    // with two backslashes. A relative path leaves native empty and is refused with an empty
    // result.
    QString native;
    if (path.startsWith(QLatin1Char('/')))
        native = path;
    else if (zevb::platform::HasDrivePrefix(path) || path.startsWith(QStringLiteral("\\\\")))
        native = NativePath(path);
    if (native.isEmpty())
        return {};
    // Both sides are compared in canonical form, with symbolic links and ".." steps resolved.
    // canonicalFilePath is empty for something that does not exist, so a missing file or folder is
    // refused as well.
    const QString folder = QFileInfo(NativePath(FWorkSettings->optProfilesPath)).canonicalFilePath();
    const QFileInfo file(native);
    const QString canonical = file.canonicalFilePath();
    // The added slash keeps out a neighbour with a longer name: for the folder /p/prof, the file
    // /p/prof2/a.xml starts with "/p/prof" but not with "/p/prof/". Files in subfolders pass.
    if (folder.isEmpty() || canonical.isEmpty() || !QFileInfo(canonical).isFile()
        || !canonical.startsWith(folder + QLatin1Char('/')))
        return {};
    // Returns the path as it was named, only cleaned, rather than the canonical one: a link inside
    // the folder keeps its own name.
    return WindowsPath(QDir::cleanPath(file.absoluteFilePath()));
}

void TBackupServer::LoadAllProfiles(const QString& folder)
{
    if (folder.isEmpty())
        return;
    // Subfolders are not searched. Sorting by name decides between two files with the same profile
    // ID: the first one accepted is registered, and AddProfile discards the later one.
    const QFileInfoList files = QDir(NativePath(folder))
                                    .entryInfoList({QStringLiteral("*.xml")}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo& file : files) {
        const QString path = ProfileInsideFolder(file.absoluteFilePath());
        if (path.isEmpty())
            LogServiceMessage(QStringLiteral("Profile not loaded: it leads outside the profiles folder: ") +
                                  WindowsPath(file.absoluteFilePath()), 1);
        else
            AddProfile(path);
    }
}

bool TBackupServer::TrustedProfileFile(const QString& path)
{
    // The profile file and, when there is one, the data file beside it that holds its items. A
    // file that is not there is as safe as the folder it would be made in (its job then fails
    // to load it).
    QString native = NativePath(path);
    // Climbs to the nearest thing that exists: if only /a is there, /a/b/c.xml is checked as /a.
    // At the root the parent equals the path itself, which ends the loop.
    while (!QFileInfo::exists(native) && QFileInfo(native).absolutePath() != native)
        native = QFileInfo(native).absolutePath();
    std::optional<TUntrustedPath> problem = UntrustedPathElement(native);
    // For "C:\p\job.xml" this is "C:\p\job.prd". It is looked at only when the profile file itself
    // raised no problem.
    const QString data = NativePath(ChangeFileExt(path, QStringLiteral(".prd")));
    if (!problem && QFileInfo::exists(data))
        problem = UntrustedPathElement(data);
    if (!problem)
        return true;
    // A profile can run programs: only root or the service's user may have written it.
    const QString who = problem->Owner == uid_t(-1) ? QStringLiteral("cannot be checked")
                                                    : QStringLiteral("is owned by user %1 with mode %2")
                                                          .arg(problem->Owner)
                                                          .arg(problem->Mode, 4, 8, QLatin1Char('0'));
    // The three texts go in with a single arg call, so a "%2" that happens to be in the path stays
    // as it is; chained calls would replace it.
    LogServiceMessage(QStringLiteral("Profile refused: %1: %2 %3; only root or the service's user may own it "
                                     "and no one else write to it.")
                          .arg(path, WindowsPath(problem->Path), who),
                      2);
    return false;
}

void TBackupServer::AddProfile(const QString& path)
{
    if (path.isEmpty() || !TrustedProfileFile(path))
        return;
    auto* profile = new TBackupSet(path, TBackupSet::cmLoadEnsureID);
    // The ID is known only after loading, so a duplicate is found here and freed again, and the
    // profile registered first stays. A profile with an empty ID matches nothing and is added.
    if (FindProfileByID(profile->ProfileID)) {
        delete profile;
        return;
    }
    FProfiles.append(profile);
    profile->CheckInUse();
    FScheduler->RegisterSchedules(profile);
}

void TBackupServer::ReloadProfile(const QByteArray& key)
{
    TBackupSet* profile = FindProfileByKey(key);
    if (!profile)
        return;
    profile->CheckInUse();
    // A busy profile, or one whose file is refused, keeps the data and the events it has.
    if (profile->IsBusy() || !TrustedProfileFile(profile->FileName))
        return;
    // The old events go before the data they were made from is replaced. The scheduler does not
    // look for duplicates, so registering again without this would make each schedule fire twice.
    FScheduler->UnregisterSchedules(profile);
    profile->LoadProfileData(0, nullptr, true);
    FScheduler->RegisterSchedules(profile);
}

void TBackupServer::SetProfilePath(const QByteArray& key, const QString& path)
{
    TBackupSet* profile = FindProfileByKey(key);
    // The schedule events can stay, as they are bound to the profile object and not to its file
    // name.
    if (profile && TrustedProfileFile(path))
        profile->SetFileName(path);
}

void TBackupServer::RemoveProfile(const QByteArray& key)
{
    TBackupSet* profile = FindProfileByKey(key);
    if (!profile)
        return;
    // Events hold a plain pointer to the profile, so they must go before it is deleted.
    FScheduler->UnregisterSchedules(profile);
    FProfiles.removeOne(profile);
    // A job of the profile runs on with its own copy.
    for (TServiceJob* job : std::as_const(FJobs))
        if (job->Info.Profile == profile)
            job->Info.Profile = nullptr;
    // Comes last, once the events, the registry and the jobs no longer point to the profile.
    delete profile;
}

TBackupSet* TBackupServer::FindProfileByKey(const QByteArray& key) const
{
    for (TBackupSet* p : FProfiles)
        if (p->ProfileKey.compare(key, Qt::CaseInsensitive) == 0)
            return p;
    return nullptr;
}

TBackupSet* TBackupServer::FindProfileByID(const QByteArray& id) const
{
    // Without this, two profiles that both lack an ID would count as the same one in AddProfile.
    if (id.isEmpty())
        return nullptr;
    for (TBackupSet* p : FProfiles)
        if (p->ProfileID.compare(id, Qt::CaseInsensitive) == 0)
            return p;
    return nullptr;
}

// FolderPart cuts after the last backslash, so a folder setting is shown whole only when it ends
// with one; otherwise its last step is missing.
QStringList TBackupServer::FolderLines() const
{
    // For a person: POSIX paths.
    return {QStringLiteral("Settings folder: ") + ShownPath(FolderPart(FWorkSettings->FileName)),
            QStringLiteral("Profiles folder: ") + ShownPath(FolderPart(FWorkSettings->optProfilesPath)),
            QStringLiteral("Temporary folder: ") + ShownPath(FolderPart(FWorkSettings->TempFolder))};
}

QStringList TBackupServer::StartLines() const
{
    return QStringList{QStringLiteral("Command port: ") + QString::number(CommandPort())} + FolderLines();
}

// Valid only between a successful Start and Stop: the identity, the settings and the scheduler are
// used without a test.
QStringList TBackupServer::StatusLines() const
{
    return QStringList{FAppInfo->GetDisplayName() + QStringLiteral(" Service ") + QStringLiteral(" running")} +
           FolderLines() +
           QStringList{QStringLiteral("Registered profiles: ") + QString::number(FProfiles.size()),
                       QStringLiteral("Registered schedules: ") + QString::number(FScheduler->Count()),
                       QStringLiteral("Running jobs: ") + QString::number(FJobs.size())};
}

// ---- connections --------------------------------------------------------------------------------

void TBackupServer::TCPServerConnect()
{
    // One signal can stand for several waiting connections, so all of them are taken here.
    while (QTcpSocket* socket = FTCPServer->nextPendingConnection()) {
        // The peer's socket is the row bound to its address and port and connected to ours.
        const std::optional<uid_t> uid = TcpSocketOwner(socket->peerAddress(), socket->peerPort(),
                                                        socket->localAddress(), socket->localPort());
        // Decided before the connection gets an entry, so nothing a refused peer sent is read or
        // parsed. A peer whose owner cannot be found is refused too.
        if (!uid || !MayCommandService(*uid, FWorkSettings->optServiceGroup)) {
            RefuseConnection(socket, uid);
            continue;
        }
        // Creates the entry. It must exist before TCPServerExecute is called, which ignores a
        // socket without one.
        FConnections[socket].PeerUid = *uid;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { TCPServerExecute(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { TCPServerDisconnect(socket); });
        // Lines that arrived before the connection was looked at.
        TCPServerExecute(socket);
    }
}

void TBackupServer::TCPServerDisconnect(QTcpSocket* socket)
{
    auto it = FConnections.find(socket);
    if (it == FConnections.end())
        return;
    // A command handled here may change the map, so the iterator is not used afterwards and the
    // entry is erased by its key.
    TCPServerExecute(socket); // lines received before the end
    FConnections.erase(socket);
    // Deferred, because this runs inside a signal of the socket itself.
    socket->deleteLater();
}

void TBackupServer::RefuseConnection(QTcpSocket* socket, std::optional<uid_t> uid)
{
    // Refusals are counted per user; -1 collects the connections whose owner is unknown.
    TRefusals& refusals = FRefusals[uid ? qint64(*uid) : -1];
    // Ten refusals of one user within a minute give three single lines and then one line with "7
    // more".
    if (refusals.Logged < kRefusalsLogged) {
        ++refusals.Logged;
        LogServiceMessage(QStringLiteral("Command connection from port %1 refused: %2")
                              .arg(socket->peerPort())
                              .arg(uid ? QStringLiteral("user %1 may not send commands.").arg(*uid)
                                       : QStringLiteral("its owner is unknown.")),
                          1);
    } else {
        ++refusals.Unlogged;
    }
    if (FRefusalTimer && !FRefusalTimer->isActive())
        FRefusalTimer->start();
    socket->abort();
    socket->deleteLater();
}

void TBackupServer::LogRefusalCounts()
{
    // A user without refusals for a whole minute is logged one by one again.
    for (auto it = FRefusals.begin(); it != FRefusals.end();) {
        // An entry with counted refusals stays and keeps its Logged value at the limit, so further
        // refusals are again only counted. An entry without them is erased, which starts its count
        // afresh.
        if (it->second.Unlogged > 0) {
            LogServiceMessage(QStringLiteral("%1 more command connections refused: %2")
                                  .arg(it->second.Unlogged)
                                  .arg(it->first >= 0 ? QStringLiteral("user %1 may not send commands.").arg(it->first)
                                                      : QStringLiteral("their owner is unknown.")),
                              1);
            it->second.Unlogged = 0;
            ++it;
        } else {
            it = FRefusals.erase(it);
        }
    }
    // With nothing left to count the timer rests until the next refusal starts it.
    if (FRefusals.empty() && FRefusalTimer)
        FRefusalTimer->stop();
}

void TBackupServer::TCPServerExecute(QTcpSocket* socket)
{
    auto it = FConnections.find(socket);
    if (it == FConnections.end() || it->second.Dropped)
        return;
    // Data arrives in arbitrary pieces; the reader keeps an unfinished line until its rest has
    // come.
    it->second.Reader.Append(socket->readAll());
    QString line;
    while (true) {
        // Looked up anew for each line: the command before may have sent something, found the
        // socket closed and so removed the entry, or marked it as dropped.
        it = FConnections.find(socket);
        if (it == FConnections.end() || it->second.Dropped || !it->second.Reader.NextLine(line))
            break;
        TZEVBParsedCommandLine cmd;
        cmd.Line = line;
        // A line that cannot be parsed or carried out costs only itself: the error is logged and
        // the next line is read. Exceptions must not leave a slot that Qt calls.
        try {
            ParseMessageLine(cmd);
            HandleCommand(socket, cmd);
        } catch (const std::exception& e) {
            LogServiceMessage(QString::fromUtf8(e.what()), 2);
        }
    }
}

// Failures are logged and not answered to the sender. An unknown profile key is reported for the
// two run commands, while removing, reloading and moving ignore it silently.
void TBackupServer::HandleCommand(QTcpSocket* socket, const TZEVBParsedCommandLine& cmd)
{
    switch (cmd.Code) {
    case smRunProfile:
    case smRunSchedule: {
        TBackupSet* profile = FindProfileByKey(cmd.ProfileKey);
        if (!profile) {
            LogServiceMessage(QStringLiteral("Unknown profile key: ") + QString::fromUtf8(cmd.ProfileKey), 1);
            break;
        }
        if (cmd.Code == smRunProfile)
            StartServiceJob(profile, {}, zvbdefs::jiZEVSchedule, jkBackup);
        else
            RunSchedule(profile, cmd.ScheduleID);
        break;
    }
    case smAbortJob: AbortJob(cmd.JobID); break;
    case smProfileDeleted: RemoveProfile(cmd.ProfileKey); break;
    case smProfileChanged: ReloadProfile(cmd.ProfileKey); break;
    case smProfileAdded:
    case smProfileMoved: {
        // The path comes from the client, so added and moved profiles both pass the folder test
        // before anything is opened.
        const QString path = ProfileInsideFolder(cmd.ProfilePath);
        if (path.isEmpty()) {
            LogServiceMessage(QStringLiteral("Profile path refused: it is not a file inside the profiles folder: ") +
                                  cmd.ProfilePath, 1);
            break;
        }
        if (cmd.Code == smProfileAdded)
            AddProfile(path);
        else
            SetProfilePath(cmd.ProfileKey, path);
        break;
    }
    case smStatusRequest:
        // The answer goes to the asking connection alone, which need not be subscribed.
        for (const QString& text : StatusLines())
            SendTo(socket, BuildStatusLine(text));
        break;
    case smSubscribe: {
        auto it = FConnections.find(socket);
        // A repeated subscription is ignored, so the running jobs are not announced twice.
        if (it == FConnections.end() || it->second.Subscribed)
            break;
        it->second.Subscribed = true;
        // The running jobs, in start order, before any other line about them.
        for (const TServiceJob* job : std::as_const(FJobs))
            SendTo(socket, BuildJobStartedLine(job->ProfileKey, job->Info.JobID));
        break;
    }
    default: break;
    }
}

bool TBackupServer::NotificationConnected() const
{
    // A dropped connection can still count as connected until its queued abort has run, hence both
    // tests.
    for (const auto& [socket, connection] : FConnections)
        if (connection.Subscribed && !connection.Dropped && socket->state() == QAbstractSocket::ConnectedState)
            return true;
    return false;
}

void TBackupServer::SendToClient(const QString& line)
{
    // Each subscriber in turn; a drop changes no entry while this runs.
    QList<QTcpSocket*> subscribers;
    for (const auto& [socket, connection] : FConnections)
        if (connection.Subscribed)
            subscribers << socket;
    // A socket that closes during this loop is deleted later from the event loop, so the copied
    // pointers stay valid, and SendTo skips one that has lost its entry.
    for (QTcpSocket* socket : std::as_const(subscribers))
        SendTo(socket, line);
}

void TBackupServer::SendTo(QTcpSocket* socket, const QString& line)
{
    auto it = FConnections.find(socket);
    if (it == FConnections.end() || it->second.Dropped || socket->state() != QAbstractSocket::ConnectedState)
        return;
    const QByteArray framed = FrameMessageLine(line);
    // The new line counts too: with 1048500 bytes waiting, a framed line of 100 bytes makes
    // 1048600, which is over the limit of 1048576.
    if (socket->bytesToWrite() + framed.size() > kNotifyQueueLimit) {
        // The main program reads nothing: it loses its connection rather than the service its memory.
        LogServiceMessage(QStringLiteral("The main program does not read its notifications (%1 bytes waiting): "
                                         "its connection is closed.")
                              .arg(socket->bytesToWrite()),
                          1);
        // Works at once: until the abort has run, no further line is sent to this connection or
        // read from it.
        it->second.Dropped = true;
        // Closed from the event loop: its disconnected handler forgets it.
        QMetaObject::invokeMethod(socket, &QAbstractSocket::abort, Qt::QueuedConnection);
        return;
    }
    socket->write(framed);
    // Hands over what the system takes now; the rest stays in bytesToWrite, which the limit above
    // measures.
    socket->flush();
}
