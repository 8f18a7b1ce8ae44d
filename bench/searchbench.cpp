// The file search's walk over 200,000 files with a mask, next to `find -iname` on the same tree.
// Usage: searchbench [files]  (prints the counts and seconds of both).
#include "zevfilesearch.h"

#include "platform/paths.h"
#include "profile/zevparams.h"
#include "foundation/zevfilemasks.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>

// The exit status is 0 only when both counts agree, so a run also checks the search's result
// against find.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int total = argc > 1 ? atoi(argv[1]) : 200000;
    QTemporaryDir dir;
    const QString root = dir.path() + "/tree";
    int made = 0;
    // The shared counter made ends all three loops: with 250 files, d0/s0 and d0/s1 get 100 each
    // and d0/s2 the last 50.
    for (int a = 0; made < total; ++a)
        for (int b = 0; b < 100 && made < total; ++b) {
            const QString folder = QString("%1/d%2/s%3").arg(root).arg(a).arg(b);
            QDir().mkpath(folder);
            // Every fourth file (c = 0, 4, ... 96) ends in upper-case TXT, so a full folder has 25
            // matches, and the lower-case mask finds them only if case is ignored.
            for (int c = 0; c < 100 && made < total; ++c, ++made)
                QFile(QString("%1/f%2.%3").arg(folder).arg(c).arg(c % 4 == 0 ? "TXT" : "dat")).open(QIODevice::WriteOnly);
        }
    TBackupFilterOptions filter;
    filter.GetIncludeFilters()->FiltersEnabled = true;
    TBackupFilterItem* include = filter.GetFirstIncludeFilter();
    include->MasksEnabled = true;
    // GetItem(0) below needs an entry, so one is added when the list starts empty.
    if (include->GetMasks()->Count() == 0)
        include->GetMasks()->Add();
    include->GetMasks()->GetItem(0)->FileExts = "*.txt";

    std::atomic<bool> cancel{false};
    qint64 found = 0;
    QElapsedTimer ours;
    ours.start();
    SearchFolderTree(zevb::platform::WindowsPath(root), &filter, QString(), cancel,
                     [&](QList<TZEVFoundFile>&& files) { found += files.size(); });
    const double oursSeconds = ours.elapsed() / 1000.0;

    QElapsedTimer peer;
    peer.start();
    QProcess find;
    find.start("find", {root, "-type", "f", "-iname", "*.txt"});
    // The time limit of -1 means wait without end; the seconds include starting the process.
    find.waitForFinished(-1);
    const double peerSeconds = peer.elapsed() / 1000.0;
    // find prints one path per line and no generated name holds a line break, so the line breaks
    // are the matches.
    const qint64 peerFound = find.readAllStandardOutput().count('\n');
    std::printf("files %d\nsearch: %lld found in %.2f s\nfind -iname: %lld found in %.2f s\n", made,
                (long long)found, oursSeconds, (long long)peerFound, peerSeconds);
    return found == peerFound ? 0 : 1;
}
