// Tests never talk to the service's default ports: a real service may run on this machine, and
// the suite's watcher listens on them. KeepServicePortsPrivate(<worksettings.xml>) gives the work
// settings a command and a notification port of their own (free loopback ports nobody listens
// on), unless the file names a command port already.
#pragma once
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QString>
#include <QTcpServer>

inline quint16 FreeLoopbackPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

inline bool KeepServicePortsPrivate(const QString& workSettingsFile)
{
    QByteArray text;
    QFile file(workSettingsFile);
    if (file.open(QIODevice::ReadOnly))
        text = file.readAll();
    file.close();
    if (text.contains("<optServiceCommandPort>"))
        return true;
    const QByteArray ports = "<optServiceCommandPort>" + QByteArray::number(FreeLoopbackPort()) +
                             "</optServiceCommandPort><optServiceNotifyPort>" +
                             QByteArray::number(FreeLoopbackPort()) + "</optServiceNotifyPort>";
    if (text.isEmpty()) {
        text = "<?xml version = \"1.0\"?>\r\n<ZEVBWorkSettings>" + ports + "</ZEVBWorkSettings>\r\n";
    } else {
        const qsizetype end = text.lastIndexOf("</ZEVBWorkSettings>");
        if (end < 0)
            return false;
        text.insert(end, ports);
    }
    QDir().mkpath(QFileInfo(workSettingsFile).path());
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}
