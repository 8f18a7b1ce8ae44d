// The test's side of the service link: a command connection, on which the service writes its
// notifications once the test has subscribed.
#pragma once
#include "zevbservicelink.h"

#include <QTcpSocket>
#include <memory>

struct ServiceLink {
    std::unique_ptr<QTcpSocket> Command;
    QTcpSocket* Notify = nullptr; // the command connection, read for the service's lines
    TZEVBLineReader Reader;
};

inline void Send(ServiceLink& link, const QString& line)
{
    link.Command->write(FrameMessageLine(line));
    link.Command->flush();
}
