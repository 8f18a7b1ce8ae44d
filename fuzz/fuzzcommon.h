// Shared helpers of the fuzz harnesses.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

// The libraries expect a QCoreApplication; the replay program has one, the fuzzer makes one.
inline void zevbFuzzInit()
{
    if (QCoreApplication::instance())
        return;
    // A temporary root of this process's own, so that tests running beside it never show up in
    // what a harness checks there; in memory where the system offers it, so that the flushes
    // durable writes make cost each input nothing.
    static QTemporaryDir ownTemp(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                     ? QStringLiteral("/dev/shm/zevbfuzz-XXXXXX")
                                     : QDir::tempPath() + QStringLiteral("/zevbfuzz-XXXXXX"));
    if (ownTemp.isValid())
        qputenv("TMPDIR", QFile::encodeName(ownTemp.path()));
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// The input read as UTF-8 text, the way files and peers hand text to the suite.
inline QString zevbFuzzText(const uint8_t* data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// The process's scratch folder, and in it the folder "run", made anew (empty) with the given
// subfolders for each input.
inline QString zevbFuzzScratch()
{
    static QTemporaryDir scratch;
    if (!scratch.isValid())
        std::abort();
    return scratch.path();
}
inline QString zevbFuzzRunFolder(const QStringList& subfolders)
{
    const QString run = zevbFuzzScratch() + QStringLiteral("/run");
    QDir(run).removeRecursively();
    for (const QString& sub : subfolders)
        if (!QDir().mkpath(run + QLatin1Char('/') + sub))
            std::abort();
    return run;
}
