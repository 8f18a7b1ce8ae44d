// Main-catalog throughput: writes N rows in batches, then looks every row up by its path.
// Usage: catalogbench [rows] [folder]
#include "zevbcatalog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    QTemporaryDir tmp(argc > 2 ? QString::fromLocal8Bit(argv[2]) + "/catbench-XXXXXX" : QString());
    TZEVBMainCatalog cat;
    cat.FileName = tmp.filePath("bench.mcd");
    if (cat.OpenMainCatalog()) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(cat.FileName));
        return 1;
    }
    auto path = [](int i) { return QStringLiteral("C:\\data\\folder%1\\file%2.txt").arg(i % 997).arg(i); };

    QElapsedTimer t;
    t.start();
    cat.BeginBatch();
    for (int i = 0; i < rows; ++i) {
        TZEVBFileInfoV2 r;
        r.Path = path(i);
        r.Size = i;
        r.FileDate = 0x5A210000;
        r.Crc32 = uint32_t(i) * 2654435761u;
        r.Archive = "archive.zip";
        if (!cat.AddFile(r)) {
            std::fprintf(stderr, "write failed at row %d\n", i);
            return 1;
        }
    }
    cat.CommitBatch();
    const double writeSec = t.nsecsElapsed() / 1e9;

    t.restart();
    int found = 0;
    for (int i = 0; i < rows; ++i) {
        auto r = cat.FileTable.FindFile(path(i));
        if (r && r->Size == i)
            ++found;
    }
    const double readSec = t.nsecsElapsed() / 1e9;
    std::printf("rows %d: write %.2f s (%.0f rows/s), lookup %.2f s (%.0f lookups/s), found %d\n", rows, writeSec,
                rows / writeSec, readSec, rows / readSec, found);
    return found == rows ? 0 : 1;
}
