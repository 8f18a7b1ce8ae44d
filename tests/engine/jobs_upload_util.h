// Jobs that upload to the test FTP server, which can inject upload faults; curl reads back.
#pragma once
#include "jobs_testutil.h"
#include "ftp_fixture.h"

#include "foundation/zevftpdefs.h"
#include "ftp/zevftp.h"
#include "profile/backupitem.h"
#include "tests/common/testservers.h"

#include <QFile>
#include <QProcess>
#include <QUrl>

namespace jobtest {

class UploadFixture : public JobFixture {
protected:
    void SetUp() override
    {
        JobFixture::SetUp();
        Root = Posix("root");
        QDir().mkpath(Root);
    }
    // Starts the server with extra arguments (--upload-faults, --rename-no-replace).
    void Serve(const QStringList& extra = {})
    {
        ASSERT_TRUE(Server.Start("ftpserver.py",
                                 testservers::FtpServerArgs(Root, "plain", QString(), Posix("record.log"), extra)));
    }
    void Aim(TZEVFTPConnectionParams& p, int kind = 0) const { ftptest::AimPlain(p, Server.Port, kind == 1 ? 2 : 1); }
    // A profile backing up the folder "src" into remoteDir on the server.
    void AimFromSource(TBackupSet& s, const QString& remoteDir) const
    {
        TBackupItem* item = s.GetBackupItems()->Add();
        item->SetBIType(biFiles);
        item->FolderParams()->SetPath(Win("src"));
        s.SingleSourceBackup = true;
        s.TargetLocationType = locFTP;
        Aim(*s.GetTargetFTPConnectionParams());
        s.FTPTargetDir = remoteDir;
    }
    static bool Write(const QString& posixPath, const QByteArray& data)
    {
        QDir().mkpath(QFileInfo(posixPath).absolutePath());
        QFile f(posixPath);
        return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
    }
    static QByteArray Pattern(int size, char seed = 'a')
    {
        QByteArray data(size, 0);
        for (int i = 0; i < size; ++i)
            data[i] = char(seed + i % 23);
        return data;
    }
    QList<QByteArray> Commands() const
    {
        QList<QByteArray> out;
        for (const QByteArray& line : testservers::ReadLines(Posix("record.log")))
            if (!line.startsWith("#DATA"))
                out << line;
        return out;
    }
    int CountCommands(const QByteArray& prefix) const
    {
        int n = 0;
        for (const QByteArray& line : Commands())
            n += line.startsWith(prefix);
        return n;
    }
    // The remote file as curl fetches it; "<curl failed>" when it cannot.
    QByteArray Fetch(const QString& remotePath) const
    {
        QString url = QStringLiteral("ftp://user:Zq9-secret@127.0.0.1:%1").arg(Server.Port);
        for (const QString& part : remotePath.split('/', Qt::SkipEmptyParts))
            url += '/' + QString::fromLatin1(QUrl::toPercentEncoding(part));
        QProcess curl;
        curl.start("curl", {"-s", "-S", "--ftp-pasv", "--max-time", "30", url});
        // Events keep flowing meanwhile: the server's log pipe must be read or the server stalls.
        if (!testservers::WaitFor([&] { return curl.state() == QProcess::NotRunning; }, 40000)
            || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0)
            return "<curl failed>";
        return curl.readAllStandardOutput();
    }
    // The names in a server folder (side files of uploads included).
    QStringList RemoteNames(const QString& rel) const { return QDir(Root + "/" + rel).entryList(QDir::Files | QDir::Hidden); }

    QString Root;
    testservers::TestServer Server;
};

inline std::string Joined(const QStringList& lines)
{
    return lines.join('\n').toStdString();
}

} // namespace jobtest
