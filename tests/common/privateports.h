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
#include <QRandomGenerator>
#include <QString>
#include <QTcpServer>
#include <algorithm>

// A loopback port nobody listens on, below the system's range of ports for outgoing connections:
// a port that range gives could become the local end of another test's connection before the
// server meant for it binds it.
inline quint16 FreeLoopbackPort()
{
    int low = 32768;
    QFile range("/proc/sys/net/ipv4/ip_local_port_range");
    if (range.open(QIODevice::ReadOnly))
        low = std::clamp(range.readAll().simplified().split(' ').value(0).toInt(), 2048, 65535);
    const int first = std::max(1024, low - 12288);
    for (int i = 0; i < 200; ++i) {
        const quint16 port = quint16(first + int(QRandomGenerator::global()->bounded(low - first)));
        QTcpServer server;
        if (server.listen(QHostAddress::LocalHost, port))
            return port;
    }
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
