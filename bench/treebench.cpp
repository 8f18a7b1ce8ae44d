// Tree model bench: 200,000 nodes (200 folders of 1,000 files) filled, sorted by name and looked
// up 10,000 times by key path; the same work on QStandardItemModel for comparison. Each model
// runs in a process of its own. Prints times and peak memory.
//   treebench [nodes [lookups]]
#include "benchutil.h"
#include "zevbeventhandler.h"
#include "zevvirtualtrees.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QStandardItemModel>
#include <cstdio>
#include <cstdlib>

namespace {
// Builds one synthetic folder tree in two models and times filling, sorting and searching each.
// FileName and FolderPath depend only on their indexes, so main can compute the look-up keys
// before either tree exists and still name nodes that both fills create. RunOurs and RunStandard
// take the same keys and return Figures, which main prints side by side and uses for the exit
// code.
constexpr int kFolders = 200;

QString FileName(int folder, int file)
{
    // Scrambled names so the sort has real work; mixed case and non-ASCII on purpose.
    const quint32 h = quint32(folder * 7919 + file * 104729) * 2654435761u;
    return QStringLiteral("%1 Datei-ä %2.txt").arg(h % 100000, 5, 10, QLatin1Char('0')).arg(file);
}

QString FolderPath(int folder)
{
    // The trailing backslash lets a file's key be made by appending its name directly.
    return QStringLiteral("C:\\data\\Ordner %1\\").arg(folder);
}

// Times are in milliseconds; Found counts the keys that were located.
struct Figures {
    double Fill = 0, Sort = 0, Find = 0;
    int Found = 0;
};

Figures RunOurs(int perFolder, const QList<QString>& keys)
{
    Figures f;
    TZEVNodeModel model;
    model.SetColumns({{"Name", {}}});
    QElapsedTimer t;
    t.start();
    model.BeginUpdate();
    for (int d = 0; d < kFolders; ++d) {
        TZEVBNodeData folder;
        folder.Kind = nkFolder;
        folder.Caption = FolderPath(d);
        folder.KeyPath = FolderPath(d);
        TZEVTreeNode* parent = model.AddChild(nullptr, folder);
        for (int i = 0; i < perFolder; ++i) {
            TZEVBNodeData file;
            file.Kind = nkFile;
            file.Caption = FileName(d, i);
            // Must be built before the move below hands the caption away.
            file.KeyPath = FolderPath(d) + file.Caption;
            model.AddChild(parent, std::move(file));
        }
    }
    // Inside the timed span, so work done on ending the update counts as filling.
    model.EndUpdate();
    f.Fill = t.nsecsElapsed() / 1e6;
    t.restart();
    model.SetSortColumn(0, Qt::AscendingOrder);
    model.SortTree();
    f.Sort = t.nsecsElapsed() / 1e6;
    t.restart();
    for (const QString& key : keys)
        f.Found += FindNodeByPath(&model, key, nkFile) != nullptr;
    f.Find = t.nsecsElapsed() / 1e6;
    return f;
}

// A linear scan that also compares each folder's own key. With 1,000 files per folder, file 5 of
// folder 2 is reached after 2 * 1001 + 1 + 6 = 2009 comparisons.
QStandardItem* FindInStandard(const QStandardItemModel& model, const QString& key)
{
    // The same visiting order: depth first from the first row.
    for (int r = 0; r < model.rowCount(); ++r) {
        QStandardItem* folder = model.item(r);
        if (folder->data(Qt::UserRole).toString() == key)
            return folder;
        for (int c = 0; c < folder->rowCount(); ++c)
            if (folder->child(c)->data(Qt::UserRole).toString() == key)
                return folder->child(c);
    }
    return nullptr;
}

Figures RunStandard(int perFolder, const QList<QString>& keys)
{
    Figures f;
    QStandardItemModel model;
    model.setColumnCount(1);
    QElapsedTimer t;
    t.start();
    for (int d = 0; d < kFolders; ++d) {
        auto* folder = new QStandardItem(FolderPath(d));
        folder->setData(FolderPath(d), Qt::UserRole);
        // The files join their folder in one call, before the folder joins the model. Ownership
        // passes along the same way, so the model frees them all.
        QList<QStandardItem*> files;
        files.reserve(perFolder);
        for (int i = 0; i < perFolder; ++i) {
            auto* file = new QStandardItem(FileName(d, i));
            file->setData(FolderPath(d) + file->text(), Qt::UserRole);
            files.append(file);
        }
        folder->appendRows(files);
        model.appendRow(folder);
    }
    f.Fill = t.nsecsElapsed() / 1e6;
    t.restart();
    model.setSortRole(Qt::DisplayRole);
    model.sort(0, Qt::AscendingOrder);
    f.Sort = t.nsecsElapsed() / 1e6;
    t.restart();
    for (const QString& key : keys)
        f.Found += FindInStandard(model, key) != nullptr;
    f.Find = t.nsecsElapsed() / 1e6;
    return f;
}
} // namespace

int main(int argc, char** argv)
{
    // Has to come before the application object, which picks its platform plugin when constructed;
    // a value set by the caller wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int nodes = argc > 1 ? std::atoi(argv[1]) : 200000;
    // Rounds down: 1050 nodes give 5 files per folder, 1200 nodes with the folders. The minimum of
    // 1 also keeps the random range below from being empty.
    const int perFolder = std::max(1, nodes / kFolders);
    const int kLookups = argc > 2 ? std::atoi(argv[2]) : 10000;
    QList<QString> keys;
    // A fixed seed repeats the same keys on every run, so timings can be compared.
    QRandomGenerator rng(49);
    for (int i = 0; i < kLookups; ++i) {
        const int d = int(rng.bounded(kFolders)), f = int(rng.bounded(perFolder));
        keys.append(FolderPath(d) + FileName(d, f));
    }
    const auto oursRun = zevbench::RunInChild<Figures>([&] { return RunOurs(perFolder, keys); });
    const auto stdRun = zevbench::RunInChild<Figures>([&] { return RunStandard(perFolder, keys); });
    if (!oursRun.Got || !stdRun.Got) {
        std::fprintf(stderr, "a measured run failed\n");
        return 1;
    }
    const Figures& ours = oursRun.Result;
    // The name hides the namespace only as a variable: lookup before :: skips variables, so
    // std::printf still works.
    const Figures& std = stdRun.Result;
    std::printf("%d nodes (%d folders), %d look-ups by key path\n", kFolders * perFolder + kFolders, kFolders,
                kLookups);
    std::printf("%-20s %10s %10s %12s %8s %10s\n", "model", "fill ms", "sort ms", "lookups ms", "found", "peak MiB");
    // Linux reports ru_maxrss in KiB, hence the division to MiB.
    std::printf("%-20s %10.1f %10.1f %12.1f %8d %10.1f\n", "TZEVNodeModel", ours.Fill, ours.Sort, ours.Find,
                ours.Found, oursRun.Usage.ru_maxrss / 1024.0);
    std::printf("%-20s %10.1f %10.1f %12.1f %8d %10.1f\n", "QStandardItemModel", std.Fill, std.Sort, std.Find,
                std.Found, stdRun.Usage.ru_maxrss / 1024.0);
    // A single missed key in either model makes the run fail.
    return ours.Found == kLookups && std.Found == kLookups ? 0 : 1;
}
