/*
 * Talks to a remote workstation's agent over an FTP control connection and keeps a pool of
 * logged-in clients. ListDirectory converts the path to the ANSI code page, and SendListCommand
 * opens a data connection with the agent's list command, reads the whole XML answer and hands it
 * to the file list, which holds one folder at a time. GetClient returns a live pooled client for
 * the same settings, or else connects and logs in a new one and stores it once both have
 * succeeded.
 */
#include "ftp/remotewsclient.h"

#include "ftp/zevftpsocket.h"
#include "foundation/zevcrypt.h"
#include "platform/codepage.h"

#include <QCryptographicHash>

// Engine kind 1 is what ChangeDir and ListDirectory insist on. The values set here are defaults;
// GetClient replaces host, port, user, password and timeouts before it connects.
TZEVRemoteWSClient::TZEVRemoteWSClient() : TZEVFTP(1), FFileList(std::make_unique<TRMBFileList>())
{
    SetHost("127.0.0.1");
    SetPort(29);
    SetConnectTimeout(5);
    SetTransferTimeout(5);
    SetUserName("username");
    SetPassword(QString::fromLatin1(BuiltInKeys().RemoteAgentPassword));
    SetPassive(false);
}

TZEVRemoteWSClient::~TZEVRemoteWSClient()
{
    Disconnect();
}

void TZEVRemoteWSClient::ConnectAndLogin()
{
    // Login is tried only after a successful Connect; neither result reaches the caller.
    if (Connect())
        Login();
}

bool TZEVRemoteWSClient::ChangeDir(const QString& path)
{
    const auto operation = BeginOperation();
    if (EngineKind() != 1 || !CheckName(path))
        return false;
    SetTransferType(1);
    TReply reply;
    // Unlike the base class's ChangeDir, this sends the path as given, without adding a leading
    // slash.
    if (!Command("ZEVCD " + zevb::platform::ToAnsi(path), reply))
        return false;
    if (reply.Class() != 2) {
        FLastError = QString::fromUtf8(reply.Text);
        return false;
    }
    return true;
}

bool TZEVRemoteWSClient::ListDirectory(const QString& argument)
{
    SetTransferType(1);
    if (EngineKind() != 1)
        return false;
    return SendListCommand(zevb::platform::ToAnsi(argument));
}

bool TZEVRemoteWSClient::SendListCommand(const QByteArray& argument)
{
    const auto operation = BeginOperation();
    // Emptied before anything can fail, so a false result does not leave another folder's items in
    // the list.
    FFileList->Clear();
    if (!CheckName(QString::fromLatin1(argument)))
        return false;
    if (!CommandExpect("TYPE A", 2))
        return false;
    std::unique_ptr<zevftp::TSocket> data;
    if (!OpenData(argument.isEmpty() ? QByteArray("ZEVLIST") : "ZEVLIST " + argument, data))
        return false;
    QByteArray buffer;
    if (!ReadAllData(data, buffer, MaxListingSize))
        return false;
    FFileList->LoadAgentXML(buffer);
    return true;
}

// ---- pool -----------------------------------------------------------------------------------
TZEVRemoteWSClientManager::~TZEVRemoteWSClientManager()
{
    DisconnectAll();
    for (TSlot& slot : FSlots)
        slot.Client.reset();
}

void TZEVRemoteWSClientManager::DisconnectAll()
{
    for (TSlot& slot : FSlots)
        if (slot.Client && slot.Client->IsConnected())
            slot.Client->Disconnect();
}

TZEVRemoteWSClient* TZEVRemoteWSClientManager::GetClient(const TZEVFTPConnectionParams* params)
{
    if (!params) {
        FLastError = "No connection settings";
        return nullptr;
    }
    const QString password = params->GetPassword();
    // The line feeds keep the fields apart, and the password enters only as its SHA-256 hash, so
    // the slot's key does not hold it in plain text.
    const QByteArray key = params->Host.toLower() + '\n' + QByteArray::number(params->Port) + '\n' + params->UserName
                           + '\n' + QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256);
    for (TSlot& slot : FSlots) {
        if (!slot.Client || slot.Key != key)
            continue;
        // IsConnected asks the server, so a connection that died while pooled is found here; its
        // slot is emptied and can be taken again below.
        if (slot.Client->IsConnected()) {
            FLastError.clear();
            return slot.Client.get();
        }
        slot.Client.reset();
        slot.Key.clear();
        break;
    }
    TSlot* free = nullptr;
    for (TSlot& slot : FSlots)
        if (!slot.Client && !free)
            free = &slot;
    // Live clients of other settings are not pushed out: with all 30 slots filled, a new set of
    // settings fails.
    if (!free) {
        FLastError = "No free connection slot";
        return nullptr;
    }
    auto client = std::make_unique<TZEVRemoteWSClient>();
    client->SetSSLMethod(zevFTPSSLNone);
    client->SetHost(params->Host);
    client->SetPort(params->Port);
    client->SetUserName(params->UserName);
    client->SetPassword(password);
    client->SetCharsetMethod(zevFTPCharsetForceUTF8);
    client->SetProxy(QByteArray(), 0, QByteArray(), QString(), zfpcmNone);
    client->SetPassive(false);
    client->SetConnectTimeout(10);
    client->SetTransferTimeout(10);
    client->ResumeTransfers = false;
    if (!client->Connect()) {
        FLastError = "Cannot connect to " + params->Host + " - " + client->LastError().toUtf8();
        return nullptr;
    }
    if (!client->Login()) {
        FLastError = "Invalid login - " + params->Host + " - " + client->LastError().toUtf8();
        client->Disconnect();
        return nullptr;
    }
    free->Client = std::move(client);
    free->Key = key;
    FLastError.clear();
    return free->Client.get();
}
