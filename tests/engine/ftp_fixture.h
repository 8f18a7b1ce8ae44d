// A test FTP server over a temporary folder, and the connection settings that reach it.
#pragma once
#include "testservers.h"

#include "foundation/zevftpdefs.h"
#include "ftp/zevftpmanager.h"
#include "platform/paths.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ftptest {

// Throw-away certificates, made once per test program.
inline QString CertDir()
{
    static QTemporaryDir* dir = [] {
        auto* d = new QTemporaryDir;
        if (!testservers::MakeCertificates(d->path()))
            ADD_FAILURE() << "cannot make certificates";
        return d;
    }();
    return dir->path();
}

inline QByteArray ReadAll(const QString& posixPath)
{
    QFile f(posixPath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

inline bool WriteFile(const QString& posixPath, const QByteArray& data)
{
    QFile f(posixPath);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// A suite-form path for a POSIX one.
inline QString W(const QString& posixPath)
{
    return zevb::platform::WindowsPath(posixPath);
}

// Plain passive settings for a test server on port, with engine 1 or 2 and a short time-out.
inline void AimPlain(TZEVFTPConnectionParams& p, int port, int engine = 1)
{
    p.Host = "127.0.0.1";
    p.Port = port;
    p.UserName = "user";
    p.SetPassword("Zq9-secret");
    p.EngineID = engine;
    p.SSLMethod = zevFTPSSLNone;
    p.TransferModeUseGlobal = false;
    p.TransferMode = zevFTPTransferModePassive;
    p.ConnectTimeout = 5;
}

class FtpFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FTemp.isValid());
        Root = FTemp.path() + "/root";
        Local = FTemp.path() + "/local";
        Record = FTemp.path() + "/record.log";
        QDir().mkpath(Root);
        QDir().mkpath(Local);
        Pool.SetTLSCAFile(CertDir() + "/ca.pem");
    }

    bool StartServer(const QString& mode = "plain", const QStringList& extra = {}, const QString& cert = "server")
    {
        Mode = mode;
        return Server.Start("ftpserver.py", testservers::FtpServerArgs(Root, mode, CertDir(), Record, extra, cert));
    }

    // Settings for the running server: kind 0 or 1, its TLS mode, passive or active.
    void Configure(TZEVFTPConnectionParams& p, int kind = 0, bool passive = true) const
    {
        p.Host = "127.0.0.1";
        p.Port = Server.Port;
        p.UserName = "user";
        p.SetPassword("Zq9-secret");
        p.EngineID = kind == 1 ? 2 : 1;
        p.SSLMethod = Mode == "plain" ? zevFTPSSLNone : zevFTPTLSV1;
        p.SSLImplicit = Mode == "implicit";
        p.TransferModeUseGlobal = false;
        p.TransferMode = passive ? zevFTPTransferModePassive : zevFTPTransferModeActive;
    }

    // Commands the server received (raw), without the data-connection notes.
    QList<QByteArray> Commands() const
    {
        QList<QByteArray> out;
        for (const QByteArray& line : testservers::ReadLines(Record))
            if (!line.startsWith("#DATA"))
                out.append(line);
        return out;
    }
    QList<QByteArray> DataNotes() const
    {
        QList<QByteArray> out;
        for (const QByteArray& line : testservers::ReadLines(Record))
            if (line.startsWith("#DATA"))
                out.append(line);
        return out;
    }

    QTemporaryDir FTemp;
    QString Root, Local, Record, Mode;
    testservers::TestServer Server;
    TZEVFTPManager Pool;
};

} // namespace ftptest
