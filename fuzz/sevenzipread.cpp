// Reads an outside file as a 7z archive through the 7-Zip back end: the self-extractor probes on
// an ".EXE" name, the listing, a test run and an extraction. Nothing may be written outside the
// output folder.
#include "fuzzcommon.h"
#include "archivers/zev7zipunit.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zevbFuzzInit();
    static QTemporaryDir dir;
    const QString root = dir.path();
    QDir(root + "/out").removeRecursively();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const char* name : {"/in.EXE", "/in.7z"}) {
        QFile f(root + name);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            std::abort();
    }
    const QStringList before = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    for (const char* name : {"/in.EXE", "/in.7z"}) {
        TZEV7ZIP z;
        z.Interactive = false;
        z.Password = QStringLiteral("fuzz");
        z.ArchiveName = zevb::platform::WindowsPath(root + name);
        z.IsSFXArchive(z.ArchiveName);
        if (z.IsSFX && (z.SFXOffset < 0 || z.SFXOffset >= qint64(size)))
            std::abort();
        TZEVArchiveFiles files;
        z.ListFiles(QString(), &files);
        // Files count; folders are listed with a "\\" after their names.
        int listedFiles = 0;
        for (int i = 0; i < files.Count(); ++i)
            listedFiles += files.GetItem(i)->Path.endsWith(QLatin1Char('\\')) ? 0 : 1;
        if (z.FileCount > 0 && listedFiles != z.FileCount)
            std::abort();
        z.FileList.clear();
        z.Test();
        z.OutputFolder = zevb::platform::WindowsPath(root + "/out/x");
        z.ExtractFlags = 2;
        z.Extract();
    }
    QStringList after = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    after.removeAll("out");
    if (after != before)
        std::abort();
    return 0;
}
