/*
 * Hands out logged-in FTP connections from a fixed array of slots, each slot remembered under a
 * key made from the settings that shape its connection. A request settles the proxy, builds the
 * key and returns a live connection with that key; failing that, it fills an empty slot, connects
 * and logs in. When this fails, the slot is emptied again and the reason stays in FLastError.
 * Slots are filled and emptied under the lock, because AbortAll walks them from another thread.
 */
#include "ftp/zevftpmanager.h"

#include "foundation/zevbworksettings.h"

#include <QCryptographicHash>

namespace {

// The proxy values in force for one request; the pool key and the new connection are both made
// from them.
struct TResolved {
    QByteArray ProxyHost;
    int ProxyPort = 0;
    QByteArray ProxyUser;
    QString ProxyPassword;
    TZEVFTPProxyType ProxyType = zfpcmNone;
};

// Takes all fields from one source, so global and own values do not mix. With ProxyUseGlobal set
// and global settings present, a disabled global proxy means no proxy at all, even if the
// connection's own is enabled. Without a source the result keeps its defaults.
TResolved ResolveProxy(const TZEVFTPConnectionParams* params, const TZEVFTPConnectionParams* global)
{
    TResolved r;
    const TZEVFTPConnectionParams* source = nullptr;
    if (params->ProxyUseGlobal && global)
        source = global->ProxyEnabled ? global : nullptr;
    else if (params->ProxyEnabled)
        source = params;
    if (source) {
        r.ProxyHost = source->ProxyHost;
        r.ProxyPort = source->ProxyPort;
        r.ProxyUser = source->ProxyUserName;
        r.ProxyPassword = source->GetProxyPassword();
        r.ProxyType = source->ProxyType;
    }
    return r;
}

// The host and user name compare without case; a password enters only as a digest.
QByteArray PoolKey(int kind, const TZEVFTPConnectionParams* p, const QString& password, const TResolved& proxy)
{
    QByteArray key;
    // The length before each part keeps neighbours apart: "ab" and "c" give "2:ab;1:c;", while "a"
    // and "bc" give "1:a;2:bc;".
    auto add = [&](const QByteArray& part) {
        key += QByteArray::number(part.size()) + ':' + part + ';';
    };
    add(QByteArray::number(kind));
    add(p->Host.toLower());
    add(p->UserName.toLower());
    add(QByteArray::number(p->Port));
    add(QByteArray::number(int(p->SSLMethod)));
    add(QByteArray::number(int(p->SSLOnData)));
    add(QByteArray::number(int(p->SSLImplicit)));
    add(QByteArray::number(int(p->CharsetMethod)));
    add(QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256));
    add(QByteArray::number(int(proxy.ProxyType)));
    add(proxy.ProxyHost.toLower());
    add(QByteArray::number(proxy.ProxyPort));
    add(proxy.ProxyUser);
    add(QCryptographicHash::hash(proxy.ProxyPassword.toUtf8(), QCryptographicHash::Sha256));
    return key;
}

} // namespace

TZEVFTPManager::TZEVFTPManager() = default;

TZEVFTPManager::~TZEVFTPManager()
{
    for (int i = 0; i < SlotCount; ++i)
        Free(i);
}

// Moves the connection out under the lock but disconnects it after the lock is released, so
// AbortAll does not wait for the disconnect. An empty slot is accepted.
void TZEVFTPManager::Free(int index)
{
    std::unique_ptr<TZEVFTP> doomed;
    {
        std::lock_guard<std::mutex> guard(FLock);
        doomed = std::move(FSlots[size_t(index)].Connection);
        FSlots[size_t(index)].Key.clear();
    }
    if (doomed)
        doomed->Disconnect();
}

int TZEVFTPManager::Count() const
{
    std::lock_guard<std::mutex> guard(FLock);
    int n = 0;
    for (const TSlot& slot : FSlots)
        n += slot.Connection ? 1 : 0;
    return n;
}

// The pointer stays valid until its slot is freed. onLog reaches only a new connection; a reused
// one keeps its handler.
TZEVFTP* TZEVFTPManager::GetSession(const TZEVFTPConnectionParams* params, const TZEVFTP::TLogEvent& onLog)
{
    if (!params) {
        FLastError = "No connection settings";
        return nullptr;
    }
    const int kind = params->EngineID == 2 ? 1 : 0;
    const QString password = params->GetPassword();
    const TResolved proxy = ResolveProxy(params, FGlobalParams);
    const QByteArray key = PoolKey(kind, params, password, proxy);

    for (int i = 0; i < SlotCount; ++i) {
        TZEVFTP* c = FSlots[size_t(i)].Connection.get();
        if (!c || FSlots[size_t(i)].Key != key)
            continue;
        if (c->IsConnected()) {
            FLastError.clear();
            return c;
        }
        // A dead connection is dropped, not revived, and its slot is free for the search below.
        // The loop may stop here: a key is stored only when no other slot holds it.
        Free(i);
        break;
    }
    // Takes the lowest empty slot. Connections under other keys are not evicted, so a full pool
    // makes the request fail.
    int slot = -1;
    for (int i = 0; i < SlotCount && slot < 0; ++i)
        if (!FSlots[size_t(i)].Connection)
            slot = i;
    if (slot < 0) {
        FLastError = "No free connection slot";
        return nullptr;
    }
    auto connection = std::make_unique<TZEVFTP>(kind);
    TZEVFTP* c = connection.get();
    if (onLog)
        c->OnLog = onLog;
    c->ConnectionParams = params;
    c->SetSSLMethod(params->SSLMethod);
    c->SetSSLOnData(params->SSLOnData);
    c->SetSSLImplicit(params->SSLImplicit);
    QString caFile = FCAFile;
    if (caFile.isEmpty() && GlobalWorkSettings())
        caFile = GlobalWorkSettings()->optTLSCAFile;
    c->SetTLSCAFile(caFile);
    c->SetHost(params->Host);
    c->SetPort(params->Port);
    c->SetUserName(params->UserName);
    c->SetPassword(password);
    c->SetCharsetMethod(params->CharsetMethod);
    c->SetProxy(proxy.ProxyHost, proxy.ProxyPort, proxy.ProxyUser, proxy.ProxyPassword, proxy.ProxyType);
    const TZEVFTPTransferMode mode =
        params->TransferModeUseGlobal && FGlobalParams ? FGlobalParams->TransferMode : params->TransferMode;
    c->SetPassive(mode == zevFTPTransferModePassive);
    c->SetConnectTimeout(params->ConnectTimeout);
    c->SetTransferTimeout(params->TransferTimeout);
    c->RetryCount = params->RetryCount;
    c->RetryWait = params->RetryWait;
    c->ResumeTransfers = params->ResumeTransfers;
    if (FGlobalParams) {
        c->SetDataPorts(FGlobalParams->DataPortMin, FGlobalParams->DataPortMax);
        c->SetExternalAddress(FGlobalParams->ExternalIPMode == 1 ? FGlobalParams->ExternalIPAddress : QByteArray());
        c->SetSpeedLimits(FGlobalParams->DownloadSpeedLimit, FGlobalParams->UploadSpeedLimit);
    }
    {
        // The connection enters the pool before Connect, so that AbortAll can reach it while it
        // connects and logs in. c stays valid, as only the ownership moves.
        std::lock_guard<std::mutex> guard(FLock);
        FSlots[size_t(slot)].Connection = std::move(connection);
        FSlots[size_t(slot)].Key = key;
    }
    if (!c->Connect()) {
        // The text is built first, because Free destroys c.
        FLastError = "Cannot connect to " + params->Host + " - " + c->LastError().toUtf8();
        Free(slot);
        return nullptr;
    }
    if (!c->Login()) {
        FLastError = "Invalid login - " + params->Host + " - " + c->LastError().toUtf8();
        Free(slot);
        return nullptr;
    }
    if (!c->IsConnected()) {
        FLastError = "Cannot connect to " + params->Host + " - " + c->LastError().toUtf8();
        Free(slot);
        return nullptr;
    }
    FLastError.clear();
    return c;
}

// Closes and destroys the connection instead of keeping it for reuse. A null or unknown pointer
// changes nothing.
void TZEVFTPManager::ReleaseSession(TZEVFTP* session)
{
    for (int i = 0; i < SlotCount; ++i)
        if (session && FSlots[size_t(i)].Connection.get() == session) {
            Free(i);
            return;
        }
}

// The closed connections keep their slots and still count; a later GetSession with the same key
// replaces them.
void TZEVFTPManager::DisconnectAll()
{
    for (TSlot& slot : FSlots)
        if (slot.Connection && slot.Connection->IsConnected())
            slot.Connection->Disconnect();
}

void TZEVFTPManager::AbortAll()
{
    // From another thread: the connections are only woken; their owner ends the transfers.
    std::lock_guard<std::mutex> guard(FLock);
    for (TSlot& slot : FSlots)
        if (slot.Connection)
            slot.Connection->Abort();
}
