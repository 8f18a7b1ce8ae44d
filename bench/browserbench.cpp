// File browser bench: a folder of 100,000 files (every tenth one excluded by a mask filter of
// the item, one in a hundred by a full-path exclusion) expanded in the sources page's browser,
// offscreen, from the expand to the last node shown; `find` lists the same folder beside it.
//   browserbench [files]
#include "framepropertiessources.h"
#include "shellbrowsermodel.h"

#include "platform/paths.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <cstdio>
#include <cstdlib>

namespace pf = zevb::platform;

int main(int argc, char** argv)
{
    // This must happen before QApplication is constructed, because the constructor loads the
    // platform plugin. A variable set to an empty value counts as not set here.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/big");
    QDir().mkpath(folder);
    for (int i = 0; i < files; ++i) {
        // The number is padded to six digits, so i = 20 gives "Datei-ä 000020.tmp" and i = 21
        // gives "Datei-ä 000021.txt". Opening for writing creates an empty file, which the
        // destructor closes at the end of each pass.
        QFile f(folder + QStringLiteral("/Datei-ä %1.%2").arg(i, 6, 10, QLatin1Char('0')).arg(i % 10 ? "txt" : "tmp"));
        if (!f.open(QIODevice::WriteOnly))
            return 1;
    }

    TBackupSet profile(dir.path() + QStringLiteral("/p.xml"), TBackupSet::cmNew);
    profile.LoadProfileData();
    TBackupItem* item = profile.GetBackupItems()->Add();
    item->FolderParams()->FileType = ftFolder;
    item->FolderParams()->SetPath(pf::WindowsPath(folder));
    TBackupFilterOptions* options = item->GetFilterOptions();
    options->GetExcludeFilters()->FiltersEnabled = true;
    TBackupFilterItem* filter = options->GetFirstExcludeFilter();
    filter->MasksEnabled = true;
    filter->GetMasks()->Add()->FileExts = QStringLiteral("*.tmp");
    // These indexes (1, 101, 201, ...) all end in 1, so they name .txt files and never overlap the
    // *.tmp mask. With 100,000 files the mask takes 10,000 and this list 1,000, leaving 89,000
    // that neither rule names.
    for (int i = 1; i < files; i += 100)
        options->GetExcludeFiles()->Add()->FileExts =
            pf::WindowsPath(folder + QStringLiteral("/Datei-ä %1.txt").arg(i, 6, 10, QLatin1Char('0')));

    TframePropertiesSources page;
    page.Init(nullptr);
    page.LoadProfile(&profile);
    page.resize(1000, 700);
    page.show();

    // The longest time the GUI thread did not serve its events while the folder was listed.
    QElapsedTimer beat;
    qint64 longestStall = 0;
    QTimer heartbeat;
    // The timer can fire only while events are processed, so the gap between two beats, in whole
    // milliseconds, shows how long the thread was busy elsewhere.
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        longestStall = std::max(longestStall, beat.restart());
    });
    heartbeat.start(1);
    beat.start();

    QElapsedTimer timer;
    timer.start();
    page.BrowseTo(folder);
    TZEVShellNode* node = nullptr;
    // The node is looked up again after each slice of events, since it can be null at first. The
    // loop ends only once its state is lsListed.
    while (!(node && node->ListState == TZEVShellNode::lsListed)) {
        app.processEvents(QEventLoop::AllEvents, 5);
        node = page.Browser()->FindNode(folder);
    }
    page.BrowserTree()->scrollToBottom();
    // Handles the events that the scroll has posted before the clock is read, so their cost counts
    // in the browser's time.
    app.processEvents();
    const double ours = double(timer.nsecsElapsed()) / 1e6;
    heartbeat.stop();
    int shown = 0, ticked = 0;
    for (auto& child : node->Children) {
        ++shown;
        ticked += child->Checked ? 1 : 0;
    }

    timer.restart();
    QProcess find;
    // The doubled backslash hands find a literal \n, which it turns into a line break itself.
    // Size, time and mode make it read each entry's metadata, not just its name.
    find.start(QStringLiteral("find"), {folder, QStringLiteral("-mindepth"), QStringLiteral("1"),
                                        QStringLiteral("-maxdepth"), QStringLiteral("1"), QStringLiteral("-printf"),
                                        QStringLiteral("%f %s %T@ %M\\n")});
    // -1 lifts QProcess's default limit of 30 seconds, which a very large folder could exceed.
    find.waitForFinished(-1);
    const int lines = int(find.readAllStandardOutput().count('\n'));
    const double peer = double(timer.nsecsElapsed()) / 1e6;

    std::printf("files %d: browser expand %.0f ms (%d nodes, %d ticked; longest GUI stall %lld ms); "
                "find %.0f ms (%d lines)\n",
                files, ours, shown, ticked, qlonglong(longestStall), peer, lines);
    return 0;
}
