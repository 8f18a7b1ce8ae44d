// The test's side of the service link: a command connection and the notification connection
// the service opens for it.
#pragma once
#include "zevbservicelink.h"

#include <QTcpSocket>
#include <memory>

struct ServiceLink {
    std::unique_ptr<QTcpSocket> Command;
    std::unique_ptr<QTcpSocket> Notify;
    TZEVBLineReader Reader;
};

inline void Send(ServiceLink& link, const QString& line)
{
    link.Command->write(FrameMessageLine(line));
    link.Command->flush();
}
