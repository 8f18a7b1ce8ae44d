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
#include "profile/backupset.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <exception>

using zevb::platform::NativePath;
using zevb::platform::WindowsPath;

namespace {

const int kNotifyConnectMs = 3000;

// The path up to and including its last backslash.
QString FolderPart(const QString& path)
{
    return path.left(path.lastIndexOf(QLatin1Char('\\')) + 1);
}

} // namespace

TBackupServer::TBackupServer(QObject* parent) : QObject(parent) {}

TBackupServer::~TBackupServer()
{
    Stop();
}

void TBackupServer::LogServiceMessage(const QString& text, int level)
{
    if (FAppLog)
        FAppLog->Add(text, level);
}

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
        error = QStringLiteral("Cannot create the temporary folder.");
        return false;
    }
    // 6-10: application log, scheduler, cipher, CD/DVD writer, plug-in list.
    FAppLog = std::make_unique<TZEVApplog>(FAppInfo.get());
    FAppLog->OpenEventLog();
    FWorkSettings->AppLog = FAppLog.get();
    FScheduler = std::make_unique<TBackupScheduler>();
    FScheduler->SetClock(ScheduleClock);
    FScheduler->OnDue = [this](const TScheduleEventInfo& info) { OnScheduleDue(info); };
    GlobalCrypt(); // keyed from the built-in passphrases on first use
    FCDRW = std::make_unique<TZEVCDRW>();
    BackupItemPlugins().SetPluginFolder(FWorkSettings->optPluginsPath);
    BackupItemPlugins().Load();
    FPluginsLoaded = true;
    // 11-14
    LogServiceMessage(FAppInfo->GetDisplayName() + QStringLiteral(" started."), 0);
    FProfiles.clear();
    FJobs.clear();
    FPendingExitMode = zvbdefs::exitNone;
    FSetManager = std::make_unique<TBackupSetManager>();
    LoadAllProfiles(FWorkSettings->optProfilesPath);
    // 15: the command listener on the loopback address.
    FTCPServer = new QTcpServer(this);
    connect(FTCPServer, &QTcpServer::newConnection, this, &TBackupServer::TCPServerConnect);
    const int port = FWorkSettings->optServiceCommandPort;
    if (port < 0 || port > 65535 || !FTCPServer->listen(QHostAddress::LocalHost, quint16(port))) {
        error = QStringLiteral("Cannot listen on 127.0.0.1 port %1: %2").arg(port).arg(FTCPServer->errorString());
        LogServiceMessage(error, 2);
        return false;
    }
    return true;
}

quint16 TBackupServer::CommandPort() const
{
    return FTCPServer ? FTCPServer->serverPort() : 0;
}

bool TBackupServer::EphemeralPort() const
{
    return FWorkSettings && FWorkSettings->optServiceCommandPort == 0;
}

void TBackupServer::Stop()
{
    if (!FStarted || FStopped)
        return;
    FStopped = true;
    // 1-4: schedule events, the running jobs (aborted, their ends handled), notification client,
    // command listener and its connections.
    if (FScheduler)
        FScheduler->StopAll();
    StopJobs();
    CloseNotificationClient();
    if (FTCPServer)
        FTCPServer->close();
    for (auto& [socket, connection] : FConnections) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    FConnections.clear();
    // 5-7: job list, registry, scheduler.
    FJobs.clear();
    qDeleteAll(FProfiles);
    FProfiles.clear();
    FScheduler.reset();
    // 8-10: temporary folder, the closing line, the log file.
    if (FWorkSettings && !FWorkSettings->TempFolder.isEmpty()) {
        const QString temp = FWorkSettings->TempFolder;
        DeleteDirectoryTree(temp, 0);
        if (QFileInfo::exists(NativePath(temp)))
            LogServiceMessage(QStringLiteral("Failed to remove temporary files from ") + temp, 1);
    }
    if (FAppInfo)
        LogServiceMessage(FAppInfo->GetDisplayName() + QStringLiteral(" exiting."), 0);
    if (FWorkSettings && FAppLog)
        FWorkSettings->SaveApplicationLog();
    // 11
    SetGlobalWorkSettings(nullptr);
    FWorkSettings.reset();
    SetGlobalProgramSettings(nullptr);
    FProgramSettings.reset();
    FSetManager.reset();
    if (FPluginsLoaded)
        BackupItemPlugins().Clear();
    FCDRW.reset();
    FAppLog.reset();
    SetGlobalAppInfo(nullptr);
    FAppInfo.reset();
}

// ---- profile registry ---------------------------------------------------------------------------

QString TBackupServer::ProfileInsideFolder(const QString& path) const
{
    if (path.isEmpty() || !FWorkSettings || FWorkSettings->optProfilesPath.isEmpty())
        return {};
    QString native;
    if (path.startsWith(QLatin1Char('/')))
        native = path;
    else if (zevb::platform::HasDrivePrefix(path) || path.startsWith(QStringLiteral("\\\\")))
        native = NativePath(path);
    if (native.isEmpty())
        return {};
    const QString folder = QFileInfo(NativePath(FWorkSettings->optProfilesPath)).canonicalFilePath();
    const QFileInfo file(native);
    const QString canonical = file.canonicalFilePath();
    if (folder.isEmpty() || canonical.isEmpty() || !QFileInfo(canonical).isFile()
        || !canonical.startsWith(folder + QLatin1Char('/')))
        return {};
    return WindowsPath(QDir::cleanPath(file.absoluteFilePath()));
}

void TBackupServer::LoadAllProfiles(const QString& folder)
{
    if (folder.isEmpty())
        return;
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

void TBackupServer::AddProfile(const QString& path)
{
    if (path.isEmpty())
        return;
    auto* profile = new TBackupSet(path, TBackupSet::cmLoadEnsureID);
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
    if (profile->IsBusy())
        return;
    FScheduler->UnregisterSchedules(profile);
    profile->LoadProfileData(0, nullptr, true);
    FScheduler->RegisterSchedules(profile);
}

void TBackupServer::SetProfilePath(const QByteArray& key, const QString& path)
{
    if (TBackupSet* profile = FindProfileByKey(key))
        profile->SetFileName(path);
}

void TBackupServer::RemoveProfile(const QByteArray& key)
{
    TBackupSet* profile = FindProfileByKey(key);
    if (!profile)
        return;
    FScheduler->UnregisterSchedules(profile);
    FProfiles.removeOne(profile);
    // A job of the profile runs on with its own copy.
    for (TServiceJob* job : std::as_const(FJobs))
        if (job->Info.Profile == profile)
            job->Info.Profile = nullptr;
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
    if (id.isEmpty())
        return nullptr;
    for (TBackupSet* p : FProfiles)
        if (p->ProfileID.compare(id, Qt::CaseInsensitive) == 0)
            return p;
    return nullptr;
}

QStringList TBackupServer::StartLines() const
{
    return {QStringLiteral("Command port: ") + QString::number(CommandPort()),
            QStringLiteral("Notification port: ") + QString::number(FWorkSettings->optServiceNotifyPort),
            QStringLiteral("Settings folder: ") + FolderPart(FWorkSettings->FileName),
            QStringLiteral("Profiles folder: ") + FolderPart(FWorkSettings->optProfilesPath),
            QStringLiteral("Temporary folder: ") + FolderPart(FWorkSettings->TempFolder)};
}

QStringList TBackupServer::StatusLines() const
{
    return {FAppInfo->GetDisplayName() + QStringLiteral(" Service ") + QStringLiteral(" running"),
            QStringLiteral("Settings folder: ") + FolderPart(FWorkSettings->FileName),
            QStringLiteral("Profiles folder: ") + FolderPart(FWorkSettings->optProfilesPath),
            QStringLiteral("Temporary folder: ") + FolderPart(FWorkSettings->TempFolder),
            QStringLiteral("Registered profiles: ") + QString::number(FProfiles.size()),
            QStringLiteral("Registered schedules: ") + QString::number(FScheduler->Count()),
            QStringLiteral("Running jobs: ") + QString::number(FJobs.size())};
}

// ---- connections --------------------------------------------------------------------------------

void TBackupServer::TCPServerConnect()
{
    while (QTcpSocket* socket = FTCPServer->nextPendingConnection()) {
        // The peer's socket is the row bound to its address and port and connected to ours.
        const std::optional<uid_t> uid = TcpSocketOwner(socket->peerAddress(), socket->peerPort(),
                                                        socket->localAddress(), socket->localPort());
        if (!uid || !MayCommandService(*uid, FWorkSettings->optServiceGroup)) {
            LogServiceMessage(QStringLiteral("Command connection from port %1 refused: %2")
                                  .arg(socket->peerPort())
                                  .arg(uid ? QStringLiteral("user %1 may not send commands.").arg(*uid)
                                           : QStringLiteral("its owner is unknown.")),
                              1);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        FConnections[socket].PeerUid = *uid;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { TCPServerExecute(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { TCPServerDisconnect(socket); });
        OpenNotificationClient(*uid);
        // The running jobs, in start order, before any other line about them.
        for (const TServiceJob* job : std::as_const(FJobs))
            SendToClient(BuildJobStartedLine(job->ProfileKey, job->Info.JobID));
        // Lines that arrived before the connection was looked at.
        TCPServerExecute(socket);
    }
}

void TBackupServer::TCPServerDisconnect(QTcpSocket* socket)
{
    auto it = FConnections.find(socket);
    if (it == FConnections.end())
        return;
    TCPServerExecute(socket); // lines received before the end
    FConnections.erase(socket);
    socket->deleteLater();
    CloseNotificationClient();
}

void TBackupServer::TCPServerExecute(QTcpSocket* socket)
{
    auto it = FConnections.find(socket);
    if (it == FConnections.end())
        return;
    it->second.Reader.Append(socket->readAll());
    QString line;
    while (true) {
        it = FConnections.find(socket);
        if (it == FConnections.end() || !it->second.Reader.NextLine(line))
            break;
        TZEVBParsedCommandLine cmd;
        cmd.Line = line;
        try {
            ParseMessageLine(cmd);
            HandleCommand(cmd);
        } catch (const std::exception& e) {
            LogServiceMessage(QString::fromUtf8(e.what()), 2);
        }
    }
}

void TBackupServer::HandleCommand(const TZEVBParsedCommandLine& cmd)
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
        for (const QString& text : StatusLines())
            SendToClient(BuildStatusLine(text));
        break;
    default: break;
    }
}

bool TBackupServer::NotificationConnected() const
{
    return FNotifyClient && FNotifyClient->state() == QAbstractSocket::ConnectedState;
}

void TBackupServer::SendToClient(const QString& line)
{
    if (!NotificationConnected())
        return;
    FNotifyClient->write(FrameMessageLine(line));
    FNotifyClient->flush();
}

void TBackupServer::CloseNotificationClient()
{
    if (!FNotifyClient)
        return;
    QTcpSocket* client = FNotifyClient;
    FNotifyClient = nullptr;
    client->flush();
    client->disconnectFromHost();
    client->deleteLater();
}

void TBackupServer::OpenNotificationClient(uid_t peerUid)
{
    CloseNotificationClient();
    const int port = FWorkSettings->optServiceNotifyPort;
    if (port <= 0 || port > 65535)
        return;
    // Job news go only to a listener of the user who connected.
    const std::optional<uid_t> owner =
        TcpSocketOwner(QHostAddress(QHostAddress::LocalHost), quint16(port), QHostAddress(), 0, true);
    if (!owner)
        return;
    if (*owner != peerUid) {
        LogServiceMessage(QStringLiteral("Notification port %1 belongs to user %2, not to user %3: not connected.")
                              .arg(port)
                              .arg(*owner)
                              .arg(peerUid),
                          1);
        return;
    }
    auto* client = new QTcpSocket(this);
    client->connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!client->waitForConnected(kNotifyConnectMs)) {
        client->deleteLater();
        return;
    }
    FNotifyClient = client;
}
