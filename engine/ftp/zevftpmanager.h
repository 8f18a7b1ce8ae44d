// A pool of up to 30 live FTP connections; callers take a connected, logged-in connection for a
// set of connection settings. The pool owns its connections.
//
// Thread rules: the pool belongs to one thread; AbortAll() may be called from any other thread
// (a job's cancel) and only wakes the connections, which the owner then ends.
#pragma once
#include "ftp/zevftp.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <memory>
#include <mutex>

class TZEVFTPManager {
public:
    static constexpr int SlotCount = 30;

    TZEVFTPManager();
    ~TZEVFTPManager();
    TZEVFTPManager(const TZEVFTPManager&) = delete;
    TZEVFTPManager& operator=(const TZEVFTPManager&) = delete;

    // Not owned; may be nullptr.
    void SetGlobalParams(const TZEVFTPConnectionParams* params) { FGlobalParams = params; }
    const TZEVFTPConnectionParams* GlobalParams() const { return FGlobalParams; }
    // Trusted certificates for TLS; empty: the work settings' choice, else the system store.
    void SetTLSCAFile(const QString& file) { FCAFile = file; }

    // A connected, logged-in connection that stays in the pool, or nullptr with LastError set.
    TZEVFTP* GetSession(const TZEVFTPConnectionParams* params, const TZEVFTP::TLogEvent& onLog = nullptr);
    void ReleaseSession(TZEVFTP* session);
    void DisconnectAll();
    void AbortAll();
    QByteArray LastError() const { return FLastError; }
    int Count() const;

private:
    struct TSlot {
        std::unique_ptr<TZEVFTP> Connection;
        QByteArray Key;
    };
    void Free(int index);

    const TZEVFTPConnectionParams* FGlobalParams = nullptr;
    QString FCAFile;
    QByteArray FLastError;
    std::array<TSlot, SlotCount> FSlots;
    // Guards the slots against AbortAll from another thread.
    mutable std::mutex FLock;
};
