// File viewer bench: a generated job log (300 MB by default) opened offscreen in the text viewer
// (TZEVTextViewer) and, for comparison, read whole into a QPlainTextEdit. For each: the time to
// the first page painted, the time to find a text that occurs only at the end (an ASCII text,
// then one with a non-ASCII letter), and the peak memory of the process. Each runs in a process
// of its own.
//   viewerbench [megabytes [folder]]
#include "benchutil.h"
#include "zevtextviewer.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTemporaryDir>
#include <QTextDocument>
#include <cstdio>
#include <cstdlib>

namespace {
const QString kNeedle = QStringLiteral("Job finished: needle-7f3a");
const QString kWideNeedle = QStringLiteral("needle-7f3a \u00e4rger");

// The arguments each measured process makes its application from.
int gArgc = 1;
char gName[] = "viewerbench";
char* gArgv[] = {gName, nullptr};

struct Figures {
    double FirstPage = 0, Find = 0, FindWide = 0;
    bool Found = false, FoundWide = false;
};

// Lines as a backup job writes them, the needle on the last line.
bool WriteLog(const QString& path, qint64 bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray block;
    qint64 written = 0;
    for (qint64 i = 0; written < bytes; ++i) {
        block += "[ZIP] Compressing: C:\\home\\user\\Dokumente\\Projekt " + QByteArray::number(i % 977) +
                 "\\Datei-\xC3\xA4 " + QByteArray::number(i) + ".txt\r\n";
        if (block.size() > (4 << 20) || written + block.size() >= bytes) {
            if (f.write(block) != block.size())
                return false;
            written += block.size();
            block.clear();
        }
    }
    return f.write(kNeedle.toUtf8() + " " + kWideNeedle.mid(12).toUtf8() + "\r\n") > 0;
}

Figures RunOurs(const QString& path)
{
    QApplication app(gArgc, gArgv);
    Figures f;
    TZEVTextViewer viewer;
    viewer.resize(900, 700);
    viewer.show();
    const double start = zevbench::Now();
    if (!viewer.Open(path, TZEVTextViewer::vmText))
        return f;
    viewer.viewport()->grab();
    f.FirstPage = (zevbench::Now() - start) * 1000;
    QEventLoop loop;
    QObject::connect(&viewer, &TZEVTextViewer::FindFinished, &loop, [&](bool found) {
        f.Found = found;
        loop.quit();
    });
    const double findStart = zevbench::Now();
    viewer.FindFirst(kNeedle, 0);
    loop.exec();
    viewer.viewport()->grab();
    f.Find = (zevbench::Now() - findStart) * 1000;
    const bool found = f.Found;
    viewer.ScrollToOffset(0);
    const double wideStart = zevbench::Now();
    viewer.FindFirst(kWideNeedle, 0);
    loop.exec();
    viewer.viewport()->grab();
    f.FindWide = (zevbench::Now() - wideStart) * 1000;
    f.FoundWide = f.Found;
    f.Found = found;
    return f;
}

Figures RunPlainTextEdit(const QString& path)
{
    QApplication app(gArgc, gArgv);
    Figures f;
    QPlainTextEdit edit;
    edit.setReadOnly(true);
    edit.resize(900, 700);
    edit.show();
    const double start = zevbench::Now();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return f;
    edit.setPlainText(QString::fromUtf8(file.readAll()));
    edit.viewport()->grab();
    f.FirstPage = (zevbench::Now() - start) * 1000;
    const double findStart = zevbench::Now();
    f.Found = edit.find(kNeedle);
    edit.viewport()->grab();
    f.Find = (zevbench::Now() - findStart) * 1000;
    edit.moveCursor(QTextCursor::Start);
    const double wideStart = zevbench::Now();
    f.FoundWide = edit.find(kWideNeedle);
    edit.viewport()->grab();
    f.FindWide = (zevbench::Now() - wideStart) * 1000;
    return f;
}
} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const qint64 megabytes = argc > 1 ? std::atoll(argv[1]) : 300;
    QTemporaryDir dir(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/viewerbench-XXXXXX")
                               : QDir::tempPath() + QStringLiteral("/viewerbench-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("job.log"));
    if (!dir.isValid() || !WriteLog(path, megabytes << 20)) {
        std::fprintf(stderr, "cannot write the log\n");
        return 1;
    }
    const auto ours = zevbench::RunInChild<Figures>([&] { return RunOurs(path); });
    const auto plain = zevbench::RunInChild<Figures>([&] { return RunPlainTextEdit(path); });
    std::printf("job log of %lld MiB (%lld bytes)\n", megabytes, qint64(QFileInfo(path).size()));
    std::printf("%-16s %14s %14s %18s %7s %10s\n", "viewer", "first page ms", "find end ms", "find non-ASCII ms",
                "found", "peak MiB");
    const auto row = [](const char* label, const zevbench::ChildRun<Figures>& run) {
        if (!run.Got) {
            std::printf("%-16s %s\n", label, "did not finish");
            return;
        }
        std::printf("%-16s %14.1f %14.1f %18.1f %7s %10.1f\n", label, run.Result.FirstPage, run.Result.Find,
                    run.Result.FindWide, run.Result.Found && run.Result.FoundWide ? "yes" : "no",
                    run.Usage.ru_maxrss / 1024.0);
    };
    row("TZEVTextViewer", ours);
    row("QPlainTextEdit", plain);
    return ours.Got && ours.Result.Found && ours.Result.FoundWide ? 0 : 1;
}
