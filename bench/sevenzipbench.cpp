// 7-Zip back end throughput: a mixed folder (many small text files, compressible and random
// large files) written at level 5, solid, with and without volumes, and extracted again through
// TZEV7ZIP, next to the 7z program doing the same. Each run is a child process; the figures are
// MB/s of source data and the child's peak resident memory.
//
// `sevenzipbench --large` backs up one large file instead (1 GiB of zeros, then 64 MiB of random
// data) and restores it, and lists which reading properties the library's 7z handler takes.
#include "archivers/zev7zipunit.h"
#include "archivers/zev7ziplibrary.h"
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
#include <utility>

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

// One file of 1 GiB of zeros (sparse, so writing it costs nothing) and 64 MiB of random data.
qint64 MakeLargeSource(const QString& root)
{
    QDir().mkpath(root);
    QFile f(root + "/large.bin");
    f.open(QIODevice::WriteOnly);
    f.resize(qint64(1) << 30);
    f.seek(qint64(1) << 30);
    QRandomGenerator gen(7);
    QByteArray random(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < 64; ++i) {
        gen.fillRange(reinterpret_cast<quint32*>(random.data()), random.size() / 4);
        f.write(random);
    }
    return f.size();
}

// Which properties the 7z handler's reading side takes (S_OK) before an archive is opened.
void ProbeReadingProperties()
{
    using namespace zevb::sevenzip;
    T7zLibrary library;
    T7zPtr<IInArchive> archive;
    if (!library.Loaded() || library.CreateObject(IID_IInArchive, archive.Out()) != S_OK) {
        std::printf("library not loaded\n");
        return;
    }
    T7zPtr<ISetProperties> properties;
    if (archive->QueryInterface(IID_ISetProperties, properties.Out()) != S_OK) {
        std::printf("the 7z handler's reading side takes no properties\n");
        return;
    }
    struct {
        const wchar_t* Name;
        uint32_t Value;
    } tried[] = {{L"mt", 1}, {L"memuse", 256u << 20}, {L"memx", 256u << 20}, {L"d", 1u << 24}};
    for (const auto& t : tried) {
        PROPVARIANT v{};
        v.vt = VT_UI4;
        v.ulVal = t.Value;
        const wchar_t* names[] = {t.Name};
        const HRESULT r = properties->SetProperties(names, &v, 1);
        std::printf("reading property %ls=%u: %s (0x%08x)\n", t.Name, t.Value, r == S_OK ? "taken" : "refused",
                    unsigned(r));
    }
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
    const QString self = app.applicationFilePath();
    const QString d = dir.path();
    // One row per run: the child's wall time, MB/s of the source's mb, and its peak memory.
    bool header = false;
    auto report = [&](const char* name, double mb, const QStringList& cmd) {
        if (!std::exchange(header, true))
            std::printf("%-34s %9s %9s %10s\n", "run", "seconds", "MB/s", "peak MB");
        double s = 0, peak = 0;
        const bool ok = zevbench::Spawn(cmd, s, peak);
        std::printf("%-34s %9.2f %9.1f %10.1f%s\n", name, s, mb / s, peak, ok ? "" : "  FAILED");
        std::fflush(stdout);
    };
    if (args.value(0) == "--large") {
        ProbeReadingProperties();
        const QString large = d + "/large";
        const double largeMb = double(MakeLargeSource(large)) / 1e6;
        std::printf("source: one file of %.1f MB (1 GiB of zeros, 64 MiB random)\n", largeMb);
        report("TZEV7ZIP compress (x5, solid)", largeMb, {self, "--phase", "compress", large, d + "/large.7z"});
        std::printf("archive: %lld bytes\n", qint64(QFileInfo(d + "/large.7z").size()));
        report("TZEV7ZIP extract", largeMb, {self, "--phase", "extract", large, d + "/large.7z", d + "/x-large"});
        QDir(d + "/x-large").removeRecursively();
        report("7z x", largeMb, {"7z", "x", "-bd", "-y", "-o" + d + "/x-large", d + "/large.7z"});
        return 0;
    }
    const QString src = dir.path() + "/src";
    const double mb = double(MakeSources(src)) / 1e6;
    std::printf("source: %.1f MB in 3030 files (text, logs, random)\n", mb);
    report("TZEV7ZIP compress (x5, solid)", mb, {self, "--phase", "compress", src, d + "/ours.7z"});
    report("7z a -mx=5 -ms=on", mb, {"7z", "a", "-bd", "-mx=5", "-ms=on", d + "/cli.7z", src + "/."});
    report("TZEV7ZIP compress, 10 MB volumes", mb, {self, "--phase", "compress-volumes", src, d + "/vol.7z"});
    report("7z a -mx=5 -ms=on -v10m", mb, {"7z", "a", "-bd", "-mx=5", "-ms=on", "-v10000000b", d + "/clivol.7z", src + "/."});
    report("TZEV7ZIP extract", mb, {self, "--phase", "extract", src, d + "/ours.7z", d + "/x-ours"});
    report("7z x", mb, {"7z", "x", "-bd", "-y", "-o" + d + "/x-cli", d + "/cli.7z"});
    report("TZEV7ZIP extract from volumes", mb, {self, "--phase", "extract", src, d + "/vol.7z.001", d + "/x-vol"});
    report("7z x (volumes)", mb, {"7z", "x", "-bd", "-y", "-o" + d + "/x-clivol", d + "/clivol.7z.001"});
    std::printf("archive sizes: ours %lld, 7z %lld bytes\n", qint64(QFileInfo(d + "/ours.7z").size()),
                qint64(QFileInfo(d + "/cli.7z").size()));
    return 0;
}
