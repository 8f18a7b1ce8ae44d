// The client of a remote workstation's agent: an FTP connection on the second engine kind with
// two commands of the agent's own ("ZEVCD" and "ZEVLIST"), and its pool of up to 30 clients.
// The pool and its clients are used on one thread only.
#pragma once
#include "ftp/remotewscommondefs.h"
#include "ftp/zevftp.h"

#include <QByteArray>
#include <array>
#include <memory>

class TZEVRemoteWSClient : public TZEVFTP {
public:
    // Largest listing the agent may send.
    static constexpr qint64 MaxListingSize = 64LL * 1024 * 1024;

    TZEVRemoteWSClient();
    ~TZEVRemoteWSClient() override;

    void ConnectAndLogin();
    // "ZEVCD <path>"; a reply other than 2xx gives false with its text as LastError.
    bool ChangeDir(const QString& path) override;
    bool ListDirectory(const QString& argument);
    bool SendListCommand(const QByteArray& argument);
    TRMBFileList* FileList() const { return FFileList.get(); }

private:
    std::unique_ptr<TRMBFileList> FFileList;
};

class TZEVRemoteWSClientManager {
public:
    static constexpr int SlotCount = 30;
    TZEVRemoteWSClientManager() = default;
    ~TZEVRemoteWSClientManager();
    TZEVRemoteWSClientManager(const TZEVRemoteWSClientManager&) = delete;
    TZEVRemoteWSClientManager& operator=(const TZEVRemoteWSClientManager&) = delete;

    // A connected, logged-in client that stays in the pool, or nullptr with LastError set. A
    // client is shared only by settings of the same host (without case), port, user name and
    // password.
    TZEVRemoteWSClient* GetClient(const TZEVFTPConnectionParams* params);
    void DisconnectAll();
    QByteArray LastError() const { return FLastError; }

private:
    struct TSlot {
        std::unique_ptr<TZEVRemoteWSClient> Client;
        QByteArray Key;
    };
    QByteArray FLastError;
    std::array<TSlot, SlotCount> FSlots;
};
