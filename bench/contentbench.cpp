// The archive content view over a large catalog: a catalog of N rows (default 200,000) in 2,000
// folders, one of them twelve levels deep, and one wide folder holding a quarter of the rows, is
// opened in the view; the deep folder is expanded step by step; that folder alone is checked and
// the restore selection is built; then the wide folder is expanded and scrolled to its end. Times
// and the peak memory of the process are printed, next to the deep folder's prefix query run by the
// sqlcipher program on the same catalog.
// Usage: contentbench [rows]
#include "framearchivecontent.h"
#include "zevvirtualtrees.h"

#include "engine/profiles/backupsetmanager.h"
#include "platform/paths.h"
#include "profile/archiveitem.h"
#include "profile/backupset.h"
#include "profile/zevbcatalog.h"
#include "foundation/zevcrypt.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>

namespace pf = zevb::platform;

namespace {
const QString kDeep = QStringLiteral("$BACKUP\\$C\\deep\\l1\\l2\\l3\\l4\\l5\\l6\\l7\\l8\\l9\\l10\\");
const QString kWide = QStringLiteral("$BACKUP\\$C\\wide\\");

QString PathOf(int i)
{
    if (i % 100 == 0)
        return kDeep + QStringLiteral("file%1.txt").arg(i);
    if (i % 4 == 1)
        return kWide + QStringLiteral("file%1.txt").arg(i);
    return QStringLiteral("$BACKUP\\$C\\data\\folder%1\\file%2.txt").arg(i % 2000).arg(i);
}

long PeakKB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::max(1, atoi(argv[1])) : 200000;
    QTemporaryDir dir;
    const QString target = dir.filePath("target");
    QDir().mkpath(target);

    TBackupSet profile(pf::WindowsPath(dir.filePath("p.xml")), TBackupSet::cmNew);
    profile.SetTargetDir(pf::WindowsPath(target));
    auto* archive = profile.GetArchiveItems()->Add();
    archive->FileName = "bench.zip";
    archive->StorageType = zvbdefs::storeCompress;
    QFile stub(pf::NativePath(profile.GetArchivePath(archive)));
    if (!stub.open(QIODevice::WriteOnly)) {
        fprintf(stderr, "cannot write %s\n", qPrintable(stub.fileName()));
        return 1;
    }
    stub.close();

    const QString catalogFile = dir.filePath("catalog.acd");
    TArchiveCatalog* catalog = archive->Catalog();
    if (catalog->CreateCatalogFile(pf::WindowsPath(catalogFile))) {
        fprintf(stderr, "cannot create the catalog\n");
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    catalog->BeginBatch();
    int deepRows = 0, wideRows = 0;
    for (int i = 0; i < rows; ++i) {
        TZEVBFileInfoV2 row;
        row.Path = PathOf(i);
        row.Size = i;
        row.FileDate = 0x5A210000;
        row.Archive = "bench.zip";
        catalog->AddRow(row, i % 3 == 0 ? catalog->CExtern() : catalog->CIncluded());
        deepRows += row.Path.startsWith(kDeep);
        wideRows += row.Path.startsWith(kWide);
    }
    catalog->CommitBatch();
    const double writeSec = timer.nsecsElapsed() / 1e9;

    TBackupSetManager controller;
    TframeArchiveContent frame;
    frame.Controller = &controller;
    frame.UseOwnViewSettings = true;
    frame.CheckBoxes = true;
    frame.Init();
    const long before = PeakKB();
    timer.restart();
    if (!frame.OpenArchive(&profile, archive)) {
        fprintf(stderr, "open failed\n");
        return 1;
    }
    const double openSec = timer.nsecsElapsed() / 1e9;

    timer.restart();
    frame.ExpandToKey(kDeep);
    const double expandSec = timer.nsecsElapsed() / 1e9;
    TZEVTreeNode* deep = frame.NodeByKey(kDeep);
    if (!deep || deep->ChildCount() == 0 || deep->ChildCount() > deepRows) {
        fprintf(stderr, "deep folder: %d children, %d rows\n", deep ? deep->ChildCount() : -1, deepRows);
        return 1;
    }

    timer.restart();
    frame.SetNodeChecked(frame.TopNode(), Qt::Unchecked);
    frame.SetNodeChecked(deep, Qt::Checked);
    const bool built = frame.BuildRestoreSelection(false);
    const double selectSec = timer.nsecsElapsed() / 1e9;
    if (!built || archive->RestoreList.size() != deepRows) {
        fprintf(stderr, "selection: %lld rows, %d expected\n", qlonglong(archive->RestoreList.size()), deepRows);
        return 1;
    }

    // The wide folder: expanded, then the view scrolled to its last row (a lazy view loads the
    // rest of the folder on the way down).
    frame.resize(700, 500);
    frame.show();
    timer.restart();
    frame.ExpandToKey(kWide);
    QCoreApplication::processEvents();
    const double wideSec = timer.nsecsElapsed() / 1e9;
    TZEVTreeNode* wide = frame.NodeByKey(kWide);
    const int wideShown = wide ? wide->ChildCount() : -1;
    timer.restart();
    TZEVVirtualTree* tree = frame.Tree();
    QModelIndex wideIndex = tree->Model()->IndexOf(wide);
    while (tree->Model()->canFetchMore(wideIndex))
        tree->Model()->fetchMore(wideIndex);
    tree->scrollToBottom();
    QCoreApplication::processEvents();
    const double wideAllSec = timer.nsecsElapsed() / 1e9;
    if (!wide || wide->ChildCount() != wideRows) {
        fprintf(stderr, "wide folder: %d children, %d expected\n", wide ? wide->ChildCount() : -1, wideRows);
        return 1;
    }
    const long peak = PeakKB();

    // The same prefix query, run by the sqlcipher program over both tables.
    const QString hi = kDeep.left(kDeep.size() - 1) + "]";
    QString sql;
    for (TZEVBFileCatalog* table : {catalog->CIncluded(), catalog->CExtern()})
        sql += QStringLiteral("SELECT count(*) FROM %1 WHERE %2 >= '%3' AND %2 < '%4';")
                   .arg(table->TableName, table->GetPathColumn(), QString(kDeep).replace("'", "''"),
                        QString(hi).replace("'", "''"));
    catalog->CloseCatalogFile();
    QProcess cli;
    timer.restart();
    // The catalog's key reaches the program on its input, never on its command line.
    cli.start("sqlcipher", {catalogFile});
    cli.waitForStarted();
    const QByteArray key = BuiltInKeys().CatalogPassword;
    cli.write("PRAGMA key = '" + QByteArray(key).replace("'", "''") + "';\n" + sql.toUtf8() + "\n");
    cli.closeWriteChannel();
    cli.waitForFinished(120000);
    const double cliSec = timer.nsecsElapsed() / 1e9;

    printf("rows %d (deep folder %d), catalog written in %.2f s\n", rows, deepRows, writeSec);
    printf("open (top level and groups): %.3f s\n", openSec);
    printf("expand the 13 levels down to the deep folder: %.3f s\n", expandSec);
    printf("restore selection of the deep folder: %.3f s\n", selectSec);
    printf("expand the wide folder (%d rows): %.3f s, %d rows shown at first\n", wideRows, wideSec, wideShown);
    printf("scroll the wide folder to its end: %.3f s\n", wideAllSec);
    printf("peak memory: %ld KB (%ld KB before opening)\n", peak, before);
    printf("sqlcipher prefix query of the deep folder: %.3f s (%s)\n", cliSec,
           qPrintable(QString::fromUtf8(cli.readAllStandardOutput() + cli.readAllStandardError()).simplified()));
    return 0;
}
