// Disks mounted for real by the engine's tests: tmpfs, an NTFS disk (ntfs-3g, run for another
// account where asked), an exFAT disk (exfat-fuse), a FAT disk (fusefat), a folder over SSH
// (sshfs to a private sshd on 127.0.0.1) and ext4 on a loop device. A disk that cannot be
// mounted here says why.
#pragma once
#include "jobs_backup_safety_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace diskstest {

using safetytest::ClosedPort;

// Runs program; its exit code (-1 when it did not start or end within seconds), its output in out.
inline int RunTool(const QString& program, const QStringList& args, QString* out = nullptr, int seconds = 300)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool ended = p.waitForStarted(30000) && p.waitForFinished(seconds * 1000);
    if (out)
        *out = QString::fromLocal8Bit(p.readAll());
    return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

inline dev_t DeviceOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_dev : dev_t(0);
}

enum class DiskKind { Tmpfs, Ntfs, Exfat, Fat, Sshfs, Ext4 };

// A disk mounted at a folder for as long as this value lives: unmounted, its loop device and
// server gone, whatever the test did. An ext4, NTFS or exFAT disk keeps its image in work, and
// another value of the same work mounts it again (an ext4 one on a loop device other than
// avoidLoop); an sshfs disk's folder stays in work too, and is mounted again through a new server.
class MountedDisk {
public:
    // With mounter, an NTFS disk's program runs for that account (its real user, as fusermount
    // starts it for an account that mounts its own disk): the mount's user_id is that account.
    MountedDisk(DiskKind kind, const QString& work, const QString& point, const QStringList& options, uid_t mounter = 0,
                const QString& avoidLoop = QString())
        : FPoint(point)
    {
        QDir().mkpath(work);
        QDir().mkpath(point);
        if (::geteuid() != 0) {
            Why = "mounting a disk needs root";
            return;
        }
        const QString image = work + "/disk.img";
        const auto need = [&](const QStringList& programs) {
            for (const QString& program : programs)
                if (QStandardPaths::findExecutable(program, {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}).isEmpty()) {
                    Why = program + " is not installed (scripts/testdeps.sh)";
                    return false;
                }
            return true;
        };
        const auto image64 = [&] {
            QFile f(image);
            return f.open(QIODevice::WriteOnly) && f.resize(64 << 20);
        };
        // A disk made before in work is mounted again as it was left.
        const bool made = QFileInfo::exists(image);
        QString out;
        int code = -1;
        switch (kind) {
        case DiskKind::Tmpfs:
            code = RunTool("mount", {"-t", "tmpfs", "-o", (QStringList{"size=64m"} + options).join(','), "tmpfs", point}, &out);
            break;
        case DiskKind::Ntfs:
            if (!need({"mkfs.ntfs", "ntfs-3g"}) || (!made && !image64()))
                return;
            if (made || (code = RunTool("mkfs.ntfs", {"-q", "-Q", "-F", image}, &out)) == 0) {
                QStringList args = options.isEmpty() ? QStringList() : QStringList{"-o", options.join(',')};
                args << image << point;
                if (mounter != 0) {
                    // The account's own image, mounted at its own folder.
                    for (const QString& own : {image, point, work})
                        (void)::chown(QFile::encodeName(own).constData(), mounter, mounter);
                    args = QStringList{QStringLiteral("--ruid=%1").arg(mounter), "ntfs-3g"} + args;
                }
                code = RunTool(mounter != 0 ? "setpriv" : "ntfs-3g", args, &out);
            }
            break;
        case DiskKind::Exfat:
            if (!need({"mkfs.exfat", "mount.exfat-fuse", "losetup"}) || (!made && !image64()))
                return;
            if (!made && (code = RunTool("mkfs.exfat", {image}, &out)) != 0)
                break;
            if ((code = RunTool("losetup", {"-f", "--show", image}, &out)) != 0)
                break;
            FLoop = out.trimmed();
            code = RunTool("mount.exfat-fuse", (options.isEmpty() ? QStringList() : QStringList{"-o", options.join(',')})
                                                << FLoop << point,
                       &out);
            break;
        case DiskKind::Fat:
            if (!need({"mkfs.fat", "fusefat"}) || !image64())
                return;
            if ((code = RunTool("mkfs.fat", {"-F", "32", image}, &out)) == 0)
                code = StartFusefat(image, point, out);
            break;
        case DiskKind::Sshfs:
            if (!need({"sshd", "ssh-keygen", "sshfs"}))
                return;
            {
                // Options: "size=" ones size a tmpfs that holds the server's folder (a small one
                // fills up); the rest are sshfs's own.
                QStringList sshfsOptions, remoteOptions;
                for (const QString& option : options)
                    (option.startsWith(QLatin1String("size=")) ? remoteOptions : sshfsOptions) << option;
                if (!remoteOptions.isEmpty()) {
                    FRemoteTmpfs = work + "/remote";
                    QDir().mkpath(FRemoteTmpfs);
                    if ((code = RunTool("mount", {"-t", "tmpfs", "-o", remoteOptions.join(','), "tmpfs", FRemoteTmpfs}, &out)) != 0) {
                        FRemoteTmpfs.clear();
                        break;
                    }
                }
                code = StartSshfs(work, point, sshfsOptions, out);
            }
            break;
        case DiskKind::Ext4:
            if (!need({"mkfs.ext4", "losetup"}))
                return;
            if (!made && (!image64() || (code = RunTool("mkfs.ext4", {"-q", "-F", image}, &out)) != 0))
                break;
            if ((code = RunTool("losetup", {"-f", "--show", image}, &out)) != 0)
                break;
            FLoop = out.trimmed();
            if (FLoop == avoidLoop) {
                // Attached again through another loop device, as a disk plugged in again.
                const QString first = FLoop;
                code = RunTool("losetup", {"-f", "--show", image}, &out);
                FLoop = code == 0 ? out.trimmed() : QString();
                RunTool("losetup", {"-d", first});
                if (code != 0)
                    break;
            }
            code = RunTool("mount", {"-t", "ext4", FLoop, point}, &out);
            break;
        }
        if (code != 0 || DeviceOf(point) == DeviceOf(point + "/..")) {
            Why = "cannot mount: " + out.trimmed();
            return;
        }
        FMounted = true;
    }
    ~MountedDisk()
    {
        // A file-system program that answers no more is stopped, and its disk let go of lazily.
        if (FMounted && RunTool("umount", {FPoint}, nullptr, 60) != 0) {
            Stop();
            RunTool("umount", {"-l", FPoint});
        }
        if (FDaemon.state() != QProcess::NotRunning && !FDaemon.waitForFinished(30000)) {
            Stop();
            FDaemon.waitForFinished(30000);
        }
        if (!FLoop.isEmpty())
            RunTool("losetup", {"-d", FLoop});
        if (FSshd.state() != QProcess::NotRunning) {
            FSshd.terminate();
            FSshd.waitForFinished(30000);
        }
        if (!FRemoteTmpfs.isEmpty() && RunTool("umount", {FRemoteTmpfs}, nullptr, 60) != 0)
            RunTool("umount", {"-l", FRemoteTmpfs});
    }
    MountedDisk(const MountedDisk&) = delete;
    MountedDisk& operator=(const MountedDisk&) = delete;

    QString Why; // empty when mounted
    const QString& Loop() const { return FLoop; }

    // Kills the disk's own file-system program, when the test started one: every request it has
    // not answered then fails (ENOTCONN) instead of waiting for ever. Any thread may call it.
    void Stop()
    {
        if (const pid_t pid = FDaemonPid.load())
            ::kill(pid, SIGKILL);
    }

private:
    // fusefat in the foreground as a child of the test (one thread: with more it hangs at
    // once), until the disk is mounted. It writes a line for each request: into a file, as a
    // pipe nobody reads while the test works would fill and stop it.
    int StartFusefat(const QString& image, const QString& point, QString& out)
    {
        const QString log = image + ".log";
        FDaemon.setProcessChannelMode(QProcess::MergedChannels);
        FDaemon.setStandardOutputFile(log);
        FDaemon.start(QStandardPaths::findExecutable("fusefat", {"/usr/bin", "/usr/sbin"}), {"-f", "-s", "-o", "rw+", image, point});
        if (!FDaemon.waitForStarted(30000))
            return 1;
        FDaemonPid = pid_t(FDaemon.processId());
        for (int attempt = 0; attempt < 150 && FDaemon.state() == QProcess::Running; ++attempt) {
            if (DeviceOf(point) != DeviceOf(point + "/.."))
                return 0;
            QThread::msleep(200);
        }
        QFile said(log);
        if (said.open(QIODevice::ReadOnly))
            out = QString::fromLocal8Bit(said.readAll());
        return 1;
    }

    // A private sshd on a free port of 127.0.0.1 with its own keys and settings; root logs in by
    // key, and the disk is a folder beside them seen through sshfs.
    int StartSshfs(const QString& work, const QString& point, const QStringList& options, QString& out)
    {
        const QString remote = work + "/remote";
        QDir().mkpath(remote);
        QDir().mkpath("/run/sshd");
        // Mounted again: new keys, as ssh-keygen asks before it writes over a key.
        for (const char* file : {"host", "host.pub", "client", "client.pub", "authorized_keys"})
            QFile::remove(work + "/" + file);
        for (const QString& key : {QStringLiteral("host"), QStringLiteral("client")})
            if (RunTool("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", work + "/" + key}, &out) != 0)
                return 1;
        QFile::copy(work + "/client.pub", work + "/authorized_keys");
        const quint16 port = ClosedPort();
        QFile config(work + "/sshd_config");
        if (!config.open(QIODevice::WriteOnly))
            return 1;
        config.write(QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2/host\nAuthorizedKeysFile %2/authorized_keys\n"
                                    "PermitRootLogin prohibit-password\nPasswordAuthentication no\n"
                                    "KbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\nPidFile %2/sshd.pid\n"
                                    "Subsystem sftp internal-sftp\n")
                         .arg(port)
                         .arg(work)
                         .toUtf8());
        config.close();
        FSshd.setProcessChannelMode(QProcess::MergedChannels);
        FSshd.start(QStandardPaths::findExecutable("sshd", {"/usr/sbin", "/usr/bin"}), {"-D", "-e", "-f", config.fileName()});
        if (!FSshd.waitForStarted(30000))
            return 1;
        QStringList args{"-p",
                               QString::number(port),
                               "-o",
                               "IdentityFile=" + work + "/client,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,"
                                                        "BatchMode=yes,LogLevel=ERROR",
                               "root@127.0.0.1:" + remote,
                               point};
        if (!options.isEmpty())
            args << "-o" << options.join(',');
        // The server takes a moment to listen.
        int code = 1;
        for (int attempt = 0; attempt < 50 && code != 0 && FSshd.state() == QProcess::Running; ++attempt) {
            if (attempt)
                QThread::msleep(200);
            code = RunTool("sshfs", args, &out);
        }
        if (code != 0)
            out += QString::fromLocal8Bit(FSshd.readAll());
        return code;
    }

    QString FPoint, FLoop, FRemoteTmpfs;
    bool FMounted = false;
    QProcess FSshd, FDaemon;
    std::atomic<pid_t> FDaemonPid{0};
};

} // namespace diskstest
