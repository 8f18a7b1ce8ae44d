// FTP client throughput against the test server, next to curl on the same server and file.
// Usage: ftpbench [--size MiB] [--mode plain|explicit|both]
// Starts tests/servers/ftpserver.py on 127.0.0.1 for each mode, uploads and downloads one file
// of the given size (default 256 MiB) with the suite's client and with curl, checks that every
// copy arrived whole, and prints MB/s. Exits 1 when a transfer fails.
#include "ftp/zevftp.h"

#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// The suite's client and curl both log in with this pair. Start passes neither value to the server
// script, so a change here has to agree with what that script accepts.
const char* const User = "user";
const char* const Password = "Zq9-secret";

// Runs a program to its end with no time limit. A program that cannot be started makes
// waitForFinished return false too, so it is reported the same way as a crash or a nonzero exit
// code. What the program writes to stderr is shown only on failure.
bool Run(const QString& program, const QStringList& args, const QString& dir = QString())
{
    QProcess p;
    if (!dir.isEmpty())
        p.setWorkingDirectory(dir);
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
        return false;
    }
    return true;
}

// Makes a short-lived CA and a server certificate signed by it. The file names are relative, so
// every openssl run gets dir as its working folder. The order matters: the last run signs
// server.csr with ca.pem and ca.key, which the first two leave behind, and && stops at the first
// failure.
bool MakeCertificates(const QString& dir)
{
    QFile ext(dir + "/server.ext");
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    // The clients connect by address while the certificate's CN is "server", so the address has to
    // stand in the certificate as an alternative name for curl's host check to pass.
    ext.write("subjectAltName=IP:127.0.0.1\n");
    ext.close();
    return Run("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=ca", "-keyout",
                           "ca.key", "-out", "ca.pem"}, dir)
           && Run("openssl", {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=server", "-keyout", "server.key",
                              "-out", "server.csr"}, dir)
           && Run("openssl", {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                              "-CAcreateserial", "-days", "2", "-extfile", "server.ext", "-out", "server.pem"}, dir);
}

// Writes one random block of 1 MiB over and over until size is reached, cutting the last write:
// 2.5 MiB goes out as 1, 1 and 0.5. The fixed seed gives the same bytes on every run.
bool MakeFile(const QString& path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    QRandomGenerator gen(42);
    // fillRange counts 32-bit words, not bytes: 1,048,576 / 4 = 262,144.
    gen.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
    for (qint64 done = 0; done < size; done += block.size())
        if (f.write(block.constData(), std::min<qint64>(block.size(), size - done)) < 0)
            return false;
    return true;
}

// Compares the files in pieces of 1 MiB. The sizes are compared first because the loop watches
// only the end of fa; without that, a longer b with the same beginning would pass.
bool SameContent(const QString& a, const QString& b)
{
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    while (!fa.atEnd())
        if (fa.read(1 << 20) != fb.read(1 << 20))
            return false;
    return true;
}

// Counts in units of 2^20 bytes: 256 MiB in 2,000 ms gives 128.0. A time of 0 ms gives 0 instead
// of a division by zero.
double MBps(qint64 bytes, qint64 ms)
{
    return ms > 0 ? double(bytes) / (1024.0 * 1024.0) / (double(ms) / 1000.0) : 0;
}

// One server process for one mode, stopped when the object goes out of scope.
struct Server {
    QProcess Process;
    int Port = 0;
    bool Start(const QString& root, const QString& mode, const QString& certs)
    {
        QStringList args{QStringLiteral(ZEVB_SOURCE_DIR "/tests/servers/ftpserver.py"), "--root", root, "--mode", mode};
        if (mode != "plain")
            args << "--cert" << certs + "/server.pem" << "--key" << certs + "/server.key";
        Process.start("/usr/bin/python3", args);
        // The first output doubles as the sign that the server is ready. That line must be the
        // port number; toInt gives 0 for other text, which the test of Port then refuses.
        if (!Process.waitForStarted(10000) || !Process.waitForReadyRead(20000))
            return false;
        Port = Process.readLine().trimmed().toInt();
        return Port > 0;
    }
    // Runs on main's early returns as well. Waiting after the kill lets the process end before
    // QProcess is destroyed and before the next mode starts its own server on the same root.
    ~Server()
    {
        Process.kill();
        Process.waitForFinished(5000);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qint64 mib = 256;
    QStringList modes{"plain", "explicit"};
    const QStringList args = app.arguments();
    // An unknown option, or a known one with no value after it, ends in the usage text and exit
    // code 2. "both" leaves the list of modes as it stands.
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--size" && i + 1 < args.size())
            mib = args[++i].toLongLong();
        else if (args[i] == "--mode" && i + 1 < args.size())
            modes = args[++i] == "both" ? modes : QStringList{args[i]};
        else {
            std::fprintf(stderr, "usage: ftpbench [--size MiB] [--mode plain|explicit|both]\n");
            return 2;
        }
    }
    // Declared outside the loop, so each Server is gone before the folder it serves is removed.
    QTemporaryDir dir;
    // The server's root is an ordinary local folder, so an upload can be checked by reading the
    // stored file directly instead of fetching it back.
    const QString root = dir.path() + "/root", local = dir.path() + "/local";
    QDir().mkpath(root);
    QDir().mkpath(local);
    // Made whatever the modes are, so openssl is needed for a plain run too.
    if (!MakeCertificates(dir.path()))
        return 1;
    const qint64 size = mib * 1024 * 1024;
    const QString source = local + "/source.bin";
    if (!MakeFile(source, size))
        return 1;
    std::printf("%-9s %-8s %-9s %10s\n", "mode", "client", "direction", "MB/s");
    int failures = 0;
    for (const QString& mode : modes) {
        Server server;
        if (!server.Start(root, mode, dir.path())) {
            std::fprintf(stderr, "cannot start the server\n");
            return 1;
        }
        // A failed transfer still gets its row, marked FAILED, and the run goes on; the count only
        // decides the exit code. A server that does not start or a failed login ends the run at
        // once.
        auto report = [&](const char* client, const char* direction, bool ok, qint64 ms) {
            std::printf("%-9s %-8s %-9s %10.1f%s\n", qPrintable(mode), client, direction, MBps(size, ms),
                        ok ? "" : "  FAILED");
            std::fflush(stdout);
            failures += ok ? 0 : 1;
        };
        // The suite's client.
        TZEVFTP ftp(0);
        ftp.SetHost("127.0.0.1");
        ftp.SetPort(server.Port);
        ftp.SetUserName(User);
        ftp.SetPassword(Password);
        ftp.SetSSLMethod(mode == "plain" ? zevFTPSSLNone : zevFTPTLSV1);
        ftp.SetTLSCAFile(dir.path() + "/ca.pem");
        if (!ftp.Connect() || !ftp.Login()) {
            std::fprintf(stderr, "login failed: %s\n", qPrintable(ftp.LastError()));
            return 1;
        }
        QElapsedTimer t;
        t.start();
        bool ok = ftp.Upload(zevb::platform::WindowsPath(source), "ours.bin", false);
        report("zevftp", "up", ok && SameContent(source, root + "/ours.bin"), t.elapsed());
        t.restart();
        ok = ftp.Download("ours.bin", zevb::platform::WindowsPath(local + "/ours.bin"), true, false);
        report("zevftp", "down", ok && SameContent(source, local + "/ours.bin"), t.elapsed());
        ftp.Disconnect();
        // The names are the same in every mode, so a copy left here could pass for the result of
        // the next mode's transfer.
        QFile::remove(root + "/ours.bin");
        QFile::remove(local + "/ours.bin");

        // curl on the same server.
        const QString url = QStringLiteral("ftp://127.0.0.1:%1/").arg(server.Port);
        QStringList common{"-s", "-S", "-u", QString(User) + ":" + Password};
        if (mode != "plain")
            common << "--ssl-reqd" << "--cacert" << dir.path() + "/ca.pem";
        // curl's time includes starting the process, connecting and logging in, while the timer
        // for the suite's client starts after Login.
        t.restart();
        ok = Run("curl", common + QStringList{"-T", source, url + "curl.bin"});
        report("curl", "up", ok && SameContent(source, root + "/curl.bin"), t.elapsed());
        t.restart();
        ok = Run("curl", common + QStringList{"-o", local + "/curl.bin", url + "curl.bin"});
        report("curl", "down", ok && SameContent(source, local + "/curl.bin"), t.elapsed());
        QFile::remove(root + "/curl.bin");
        QFile::remove(local + "/curl.bin");
    }
    return failures ? 1 : 0;
}
