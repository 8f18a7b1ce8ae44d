// Messages to the running instance of a program over a per-user local socket. The socket lives
// in a folder of this user with mode 0700 ($XDG_RUNTIME_DIR/zevb, else the private temporary
// root), and the listener accepts only peers of its own user.
#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>

class QSocketNotifier;

namespace zevb::platform {

// The socket path for a channel name; empty when no private folder can be made.
QString InstanceSocketPath(const QString& channel);

// Sends one message (kind and data) to the instance listening on the channel and waits for its
// receipt. False when none listens, or on any failure.
bool SendToInstance(const QString& channel, uint32_t kind, const QByteArray& data, int timeoutMs = 5000);

class TInstanceListener : public QObject {
    Q_OBJECT
public:
    explicit TInstanceListener(QObject* parent = nullptr);
    ~TInstanceListener() override;
    // Binds the channel's socket. False when another instance already listens there (a stale
    // socket file is replaced) or the socket cannot be made.
    bool Listen(const QString& channel);
    void Close();
    // Accepts and reads every waiting connection now (the notifier calls this too).
    void ProcessPending();

signals:
    void MessageReceived(uint32_t kind, const QByteArray& data);

private:
    int FFd = -1;
    QString FPath;
    QSocketNotifier* FNotifier = nullptr;
};

} // namespace zevb::platform
