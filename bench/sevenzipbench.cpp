// 7-Zip back end throughput: a mixed folder (many small text files, compressible and random
// large files) written at level 5, solid, with and without volumes, and extracted again through
// TZEV7ZIP, next to the 7z program doing the same. Each run is a child process; the figures are
// MB/s of source data and the child's peak resident memory.
#include "archivers/zev7zipunit.h"
#include "benchspawn.h"
#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>

namespace {

qint64 MakeSources(const QString& root)
{
    qint64 total = 0;
    QRandomGenerator gen(42);
    const char* words[] = {"backup ", "archive ", "volume ", "profile ", "catalog ", "restore ", "job ", "file "};
    auto write = [&](const QString& rel, const QByteArray& data) {
        QDir().mkpath(QFileInfo(root + "/" + rel).path());
        QFile f(root + "/" + rel);
        f.open(QIODevice::WriteOnly);
        f.write(data);
        total += data.size();
    };
    for (int i = 0; i < 3000; ++i) {
        QByteArray text;
        const int size = 512 + int(gen.bounded(8192));
        while (text.size() < size)
            text += words[gen.bounded(8)];
        write(QStringLiteral("docs/%1/note-%2.txt").arg(i % 30).arg(i), text);
    }
    for (int i = 0; i < 20; ++i) {
        QByteArray log;
        while (log.size() < 2 * 1024 * 1024)
            log += QByteArray("2026-12-13 12:00:") + QByteArray::number(gen.bounded(60)) + " job " +
                   QByteArray::number(gen.bounded(1000)) + " stored file number " + QByteArray::number(log.size()) + "\n";
        write(QStringLiteral("logs/log-%1.txt").arg(i), log);
    }
    for (int i = 0; i < 10; ++i) {
        QByteArray random(4 * 1024 * 1024, Qt::Uninitialized);
        gen.fillRange(reinterpret_cast<quint32*>(random.data()), random.size() / 4);
        write(QStringLiteral("media/photo-%1.jpg").arg(i), random);
    }
    return total;
}

// Runs a program and waits; its wall time (s) and peak resident memory (MB).

int Phase(const QStringList& args)
{
    // args: phase, source folder, archive, output folder
    const QString phase = args.value(0);
    TZEV7ZIP z;
    z.Interactive = false;
    z.ArchiveName = zevb::platform::WindowsPath(args.value(2));
    if (phase.startsWith("compress")) {
        QDirIterator it(args.value(1), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            z.FileList << zevb::platform::WindowsPath(it.next());
        z.BaseFolder = zevb::platform::WindowsPath(args.value(1));
        z.CompressionLevel = 5;
        z.Solid = true;
        if (phase == "compress-volumes")
            z.SetVolumeSize(10 * 1000 * 1000);
        return z.Compress() == 0 ? 0 : 1;
    }
    z.OutputFolder = zevb::platform::WindowsPath(args.value(3));
    z.ExtractFlags = 2;
    return z.Extract() == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == "--phase")
        return Phase(args.mid(1));

    QTemporaryDir dir;
    const QString src = dir.path() + "/src";
    const double mb = double(MakeSources(src)) / 1e6;
    std::printf("source: %.1f MB in 3030 files (text, logs, random)\n", mb);
    std::printf("%-34s %9s %9s %10s\n", "run", "seconds", "MB/s", "peak MB");
    auto report = [&](const char* name, const QStringList& cmd) {
        double s = 0, peak = 0;
        const bool ok = zevbench::Spawn(cmd, s, peak);
        std::printf("%-34s %9.2f %9.1f %10.1f%s\n", name, s, mb / s, peak, ok ? "" : "  FAILED");
        std::fflush(stdout);
    };
    const QString self = app.applicationFilePath();
    const QString d = dir.path();
    report("TZEV7ZIP compress (x5, solid)", {self, "--phase", "compress", src, d + "/ours.7z"});
    report("7z a -mx=5 -ms=on", {"7z", "a", "-bd", "-mx=5", "-ms=on", d + "/cli.7z", src + "/."});
    report("TZEV7ZIP compress, 10 MB volumes", {self, "--phase", "compress-volumes", src, d + "/vol.7z"});
    report("7z a -mx=5 -ms=on -v10m", {"7z", "a", "-bd", "-mx=5", "-ms=on", "-v10000000b", d + "/clivol.7z", src + "/."});
    report("TZEV7ZIP extract", {self, "--phase", "extract", src, d + "/ours.7z", d + "/x-ours"});
    report("7z x", {"7z", "x", "-bd", "-y", "-o" + d + "/x-cli", d + "/cli.7z"});
    report("TZEV7ZIP extract from volumes", {self, "--phase", "extract", src, d + "/vol.7z.001", d + "/x-vol"});
    report("7z x (volumes)", {"7z", "x", "-bd", "-y", "-o" + d + "/x-clivol", d + "/clivol.7z.001"});
    std::printf("archive sizes: ours %lld, 7z %lld bytes\n", qint64(QFileInfo(d + "/ours.7z").size()),
                qint64(QFileInfo(d + "/cli.7z").size()));
    return 0;
}
