// Runs a sender on a thread of its own while the listener takes its messages on this one.
#pragma once
#include "instance.h"

#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <chrono>
#include <functional>
#include <thread>

namespace zevbtest {

// The messages received (waiting up to 5 s for the first) and the sender's result.
inline QList<QPair<uint32_t, QByteArray>> ReceiveFrom(zevb::platform::TInstanceListener& listener,
                                                      const std::function<bool()>& send, bool& sent)
{
    QList<QPair<uint32_t, QByteArray>> got;
    const auto conn = QObject::connect(&listener, &zevb::platform::TInstanceListener::MessageReceived,
                                       [&](uint32_t kind, const QByteArray& data) { got.append({kind, data}); });
    std::thread sender([&] { sent = send(); });
    QElapsedTimer t;
    t.start();
    while (got.isEmpty() && t.elapsed() < 5000) {
        listener.ProcessPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sender.join();
    QObject::disconnect(conn);
    return got;
}

} // namespace zevbtest
