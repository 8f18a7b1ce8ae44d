// Test servers on 127.0.0.1 (Python scripts of tests/servers) and throw-away certificates.
#pragma once
#include "testfiles.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMap>
#include <optional>
#include <QProcess>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testservers {

// One server process; its port is the first line it prints. Stopped when destroyed.
class TestServer {
public:
    // waitMs: how long the server may take to print its port.
    bool Start(const QString& script, const QStringList& args, int waitMs = 20000)
    {
        FProcess.setProgram(QStringLiteral("/usr/bin/python3"));
        FProcess.setArguments(QStringList{QStringLiteral(ZEVB_SOURCE_DIR "/tests/servers/") + script} + args);
        FProcess.setProcessChannelMode(QProcess::SeparateChannels);
        FProcess.start();
        if (!FProcess.waitForStarted(10000))
            return false;
        QDeadlineTimer deadline(waitMs);
        while (!FProcess.canReadLine() && !deadline.hasExpired())
            if (!FProcess.waitForReadyRead(int(deadline.remainingTime())))
                break;
        bool ok = false;
        Port = FProcess.readLine().trimmed().toInt(&ok);
        if (!ok)
            ADD_FAILURE() << script.toStdString() << ": " << FProcess.readAllStandardError().toStdString();
        return ok;
    }
    // The server's process id (to kill it from another thread, as a crash would).
    qint64 Pid() const { return FProcess.processId(); }
    ~TestServer() { Stop(); }
    // Ends the server; Start may run it again.
    void Stop()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.kill();
            FProcess.waitForFinished(5000);
        }
    }
    int Port = 0;

private:
    QProcess FProcess;
};

// A loopback port whose connections complete in the kernel's backlog and then hear nothing (a dead
// peer, a firewall that drops packets).
class SilentServer {
public:
    SilentServer()
    {
        FFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (FFd >= 0 && bind(FFd, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(FFd, 64) == 0 &&
            getsockname(FFd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            Port = ntohs(address.sin_port);
    }
    ~SilentServer()
    {
        if (FFd >= 0)
            close(FFd);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    int Port = 0;

private:
    int FFd = -1;
};

inline bool Run(const QString& program, const QStringList& args, const QString& dir)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " " << args.join(' ').toStdString() << ": "
                      << p.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

// In dir: ca.pem (a throw-away CA), server.pem/server.key (for 127.0.0.1 and localhost, signed
// by that CA), othername.pem/othername.key (signed by that CA for another host name only),
// other-ca.pem (a CA that signed nothing).
inline bool MakeCertificates(const QString& dir)
{
    const QString o = QStringLiteral("openssl");
    auto ca = [&](const QString& name) {
        return Run(o, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                       "/CN=" + name, "-keyout", name + ".key", "-out", name + ".pem"}, dir);
    };
    auto server = [&](const QString& name, const QByteArray& san) {
        QFile ext(dir + "/" + name + ".ext");
        if (!ext.open(QIODevice::WriteOnly))
            return false;
        ext.write("subjectAltName=" + san + "\n");
        ext.close();
        return Run(o, {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + name, "-keyout", name + ".key",
                       "-out", name + ".csr"}, dir)
               && Run(o, {"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                          "-CAcreateserial", "-days", "2", "-extfile", name + ".ext", "-out", name + ".pem"}, dir);
    };
    return ca("ca") && ca("other-ca") && server("server", "IP:127.0.0.1,DNS:localhost")
           && server("othername", "DNS:other.invalid");
}

// Arguments of tests/servers/ftpserver.py: serves root in mode ("plain", "explicit", "implicit")
// with certDir's server.pem/server.key (or the named pair), recording commands to record.
inline QStringList FtpServerArgs(const QString& root, const QString& mode, const QString& certDir,
                                 const QString& record, const QStringList& extra = {},
                                 const QString& certName = QStringLiteral("server"))
{
    QStringList args{"--root", root, "--mode", mode, "--record", record};
    if (mode != QLatin1String("plain"))
        args << "--cert" << certDir + "/" + certName + ".pem" << "--key" << certDir + "/" + certName + ".key";
    return args + extra;
}

// The lines of a text file (an FTP server's command record); empty when missing.
inline QList<QByteArray> ReadLines(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = f.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Runs the event loop until done() or the time is up.
inline bool WaitFor(const std::function<bool()>& done, int ms = 20000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

// Sets environment variables for one test and restores them.
class EnvGuard {
public:
    void Set(const char* name, const QByteArray& value)
    {
        Save(name);
        qputenv(name, value);
    }
    void Unset(const char* name)
    {
        Save(name);
        qunsetenv(name);
    }
    ~EnvGuard()
    {
        for (auto it = FSaved.cbegin(); it != FSaved.cend(); ++it) {
            if (it.value().has_value())
                qputenv(it.key().constData(), *it.value());
            else
                qunsetenv(it.key().constData());
        }
    }

private:
    void Save(const char* name)
    {
        if (!FSaved.contains(name))
            FSaved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    }
    QMap<QByteArray, std::optional<QByteArray>> FSaved;
};

} // namespace testservers
