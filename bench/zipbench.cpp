// ZIP engine throughput and check tool over the archiver's public interface.
// Usage:
//   zipbench create <folder> <archive> [--level N] [--method pkware|aes128|aes192|aes256 --password P]
//                   [--volume-size N]
//   zipbench test <archive> [--password P]
//   zipbench extract <archive> <folder> [--password P]
//   zipbench add <archive> <file> [--level N]
// add commits one file to an existing archive: its time shows what a commit costs beside the
// archive's size.
// With --volume-size the archive is split into volumes of N bytes (at least 65,536): <archive>
// is the last one; test and extract take a split archive by its last volume.
// Prints files, bytes and MB/s; exits 1 when the engine reports a failure, 2 on bad usage.
#include "ziparchiver.h"

#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <cstdio>

namespace {

int Usage()
{
    std::fprintf(stderr,
                 "usage: zipbench create <folder> <archive> [--level N] [--method pkware|aes128|aes192|aes256 "
                 "--password P] [--volume-size N]\n"
                 "       zipbench test <archive> [--password P]\n"
                 "       zipbench extract <archive> <folder> [--password P]\n"
                 "       zipbench add <archive> <file> [--level N]\n");
    return 2;
}

QString WindowsForm(const QString& path)
{
    return zevb::platform::WindowsPath(QFileInfo(path).absoluteFilePath());
}

struct Counts {
    int failures = 0;
    int skipped = 0;
};

// Failures are counted and the run goes on; a password that does not fit skips the entry and
// counts as a failure too.
void Watch(TZipArchiver& a, Counts& counts)
{
    a.OnProcessFileFailure = [&counts](TZABaseArchiver*, const QString& name, TZAProcessOperation, int, int,
                                       const QString& message, TZAAction& action) {
        ++counts.failures;
        std::fprintf(stderr, "%s: %s\n", qPrintable(name), qPrintable(message));
        action = fxaIgnore;
    };
    a.OnPassword = [&counts](TZABaseArchiver*, const QString& name, QByteArray&, bool& skip) {
        ++counts.skipped;
        std::fprintf(stderr, "%s: wrong or missing password\n", qPrintable(name));
        skip = true;
    };
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString password;
    QString method;
    int level = 1;
    qint64 volumeSize = 0;
    QStringList plain;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if ((arg == "--password" || arg == "--method" || arg == "--level" || arg == "--volume-size")
            && i + 1 < args.size()) {
            const QString value = args.at(++i);
            if (arg == "--volume-size") {
                bool ok = false;
                volumeSize = value.toLongLong(&ok);
                if (!ok || volumeSize <= 0)
                    return Usage();
            } else if (arg == "--password")
                password = value;
            else if (arg == "--method")
                method = value;
            else
                level = value.toInt();
        } else if (arg.startsWith("--")) {
            return Usage();
        } else {
            plain << arg;
        }
    }
    if (plain.isEmpty())
        return Usage();
    const QString command = plain.takeFirst();
    const bool create = command == "create";
    const bool add = command == "add";
    if (!((create && plain.size() == 2) || (command == "test" && plain.size() == 1)
          || (command == "extract" && plain.size() == 2) || (add && plain.size() == 2)))
        return Usage();
    if (level < 0 || level > 9 || (volumeSize > 0 && !create))
        return Usage();
    TZACryptoAlgorithm algorithm = caPkzipClassic;
    if (!method.isEmpty()) {
        if (method == "aes128")
            algorithm = caAES_128;
        else if (method == "aes192")
            algorithm = caAES_192;
        else if (method == "aes256")
            algorithm = caAES_256;
        else if (method != "pkware")
            return Usage();
        if (password.isEmpty())
            return Usage();
    }

    TZipArchiver a;
    a.SetZip64Mode(zmAuto);
    Counts counts;
    Watch(a, counts);
    a.SetPassword(password.toUtf8());
    a.SetEncryptionMethod(algorithm);
    QElapsedTimer timer;
    timer.start();
    int files = 0;
    qint64 bytes = 0;
    try {
        if (create) {
            const QString folder = plain.at(0);
            if (!QFileInfo(folder).isDir()) {
                std::fprintf(stderr, "no such folder: %s\n", qPrintable(folder));
                return 1;
            }
            QFile::remove(plain.at(1));
            a.SetFileName(WindowsForm(plain.at(1)));
            a.SetBaseDir(WindowsForm(folder));
            a.SetCompressionMode(level);
            if (volumeSize > 0) {
                a.SetSpanningMode(smSplitting);
                a.SpanningOptions().SetVolumeSize(vsCustom);
                a.SpanningOptions().SetCustomVolumeSize(volumeSize);
            }
            a.FileMasks() << "*";
            a.OpenArchiveWithMode(zevb::zip::fmCreate);
            a.AddFiles();
        } else if (add) {
            const QFileInfo file(plain.at(1));
            a.SetFileName(WindowsForm(plain.at(0)));
            a.SetBaseDir(WindowsForm(file.absolutePath()));
            a.SetCompressionMode(level);
            a.FileMasks() << file.fileName();
            a.Options().Recurse = false;
            a.OpenArchiveWithMode(zevb::zip::fmOpenReadWrite);
            a.AddFiles();
        } else {
            a.SetFileName(WindowsForm(plain.at(0)));
            a.OpenArchiveWithMode(zevb::zip::fmOpenRead | zevb::zip::fmShareDenyNone);
            a.FileMasks() << "*";
            if (command == "test") {
                a.TestFiles();
            } else {
                QDir().mkpath(plain.at(1));
                a.SetBaseDir(WindowsForm(plain.at(1)));
                a.ExtractFiles();
            }
        }
        files = add ? 1 : a.GetFileCount();
        for (int i = add ? a.EntryCount() - 1 : 0; i < a.EntryCount(); ++i)
            bytes += qint64(a.Entry(i).RealUncompressedSize());
        a.CloseArchive();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    if (!a.LastCloseError().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(a.LastCloseError()));
        return 1;
    }
    const double seconds = std::max(timer.nsecsElapsed() / 1e9, 1e-9);
    std::printf("%s: %d files, %lld bytes, %.3f s, %.1f MB/s\n", qPrintable(command), files, (long long)bytes, seconds,
                double(bytes) / seconds / 1e6);
    if (counts.failures || counts.skipped || a.Cancelled()) {
        std::fprintf(stderr, "%d failed, %d skipped\n", counts.failures, counts.skipped);
        return 1;
    }
    return 0;
}
