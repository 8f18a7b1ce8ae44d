/*
 * Keeps the window's profiles view and schedules view in file-wide guarded pointers and passes the
 * window's requests on to whichever of them exists. The views are created and given a host once,
 * then each rebuild refreshes them, puts the focus back and, while still due, fits their column
 * widths. The first rebuild with a profile list also starts watching for the end of that list.
 * Expanded states have to be stored before nodes are removed, and a shared flag tells the closing
 * call when the list's end has already done so.
 */
#include "profileviews.h"

#include "backupsetsmanager.h"
#include "framebackupsets.h"
#include "framescheduledtasks.h"
#include "mainwindowdesktop.h"
#include "zevbglobals.h"
#include "zevbuidesktopui.h"
#include "zevvirtualtrees.h"

#include "foundation/zevbsettings.h"
#include "foundation/zevcommon.h"

#include <QHeaderView>
#include <QLayout>
#include <QMainWindow>
#include <QPointer>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {
// The window owns the frames. These pointers turn null when it deletes them, which is why the
// functions below test them on each call.
QPointer<TframeBackupSets> gProfiles;
QPointer<TframeScheduledTasks> gSchedules;
QPointer<TBackupSetsManager> gWatchedList;
// The trees without stored column widths get widths that fit their first rows.
bool gFitProfiles = false;
// Set when a view is created and cleared by the first rebuild that finds stored columns or has
// rows to measure.
bool gFitSchedules = false;

// No desktop, no entry for the tree and an entry without columns all count as nothing stored, so
// the caller may fit the widths itself.
bool HasStoredColumns(TZEVBUIDesktop* desktop, const QString& tvid)
{
    const TZEVBTVOptionsListItem* entry = desktop ? desktop->GetTreeViewOptionsList()->Find(tvid) : nullptr;
    return entry && entry->GetTVOptions()->Count() > 0;
}

// Widens the columns (also the hidden ones) to their texts (never narrower than they are).
bool FitColumns(TZEVVirtualTree* tree)
{
    // With no rows there is nothing to measure. False tells the caller to try again at a later
    // rebuild.
    if (tree->Model()->TotalCount() == 0)
        return false;
    tree->doItemsLayout();
    QHeaderView* header = tree->header();
    for (int c = 0; c < header->count(); ++c) {
        // Takes the wider of cells and caption: a cell hint of 50 and a caption of 60 give max(50,
        // 76) + 8 = 84, so a section of 70 grows to 84 and one of 100 stays. The cast is needed
        // because QTreeView makes sizeHintForColumn protected.
        const QString caption = tree->Model()->headerData(c, Qt::Horizontal).toString();
        const int wanted = std::max(static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(c),
                                    header->fontMetrics().horizontalAdvance(caption) + 16) + 8;
        if (wanted > header->sectionSize(c))
            header->resizeSection(c, wanted);
    }
    return true;
}
// True between the end of the profile list and EndProfileViews, which must not store the states
// again from a tree that has lost its profile nodes.
bool gStatesStored = false;

// The profile list frees its profiles before the views end: their nodes go with them, after
// the groups took their expanded states.
void WatchProfileList()
{
    TBackupSetsManager* list = GlobalBackupSetsManager();
    // Each rebuild comes here, but a list is connected once. The guarded pointer is null after its
    // list ends, so a new list is watched even if it has the same address.
    if (!list || gWatchedList == list)
        return;
    gWatchedList = list;
    gStatesStored = false;
    QObject::connect(list, &QObject::destroyed, [] {
        if (gProfiles) {
            gProfiles->StoreExpandedStates();
            gStatesStored = true;
            gProfiles->DropProfileNodes();
        }
        if (gSchedules)
            gSchedules->Tree()->Model()->Clear();
    });
}

// Both must match entries of MainTreeIDs, or the layout code passes over the trees.
const QString kProfilesTVID = QStringLiteral("ZEVB_TVID_MAINPROFILES");
const QString kSchedulesTVID = QStringLiteral("ZEVB_TVID_MAINSCHEDULES");

} // namespace

void PlaceInto(QWidget* host, QWidget* frame)
{
    QLayout* layout = host->layout();
    // A host that already has a layout keeps it, margins included.
    if (!layout) {
        layout = new QVBoxLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    frame->setParent(host);
    layout->addWidget(frame);
}

namespace {

TZEVBUIDesktop* ProgramDesktop()
{
    return zevbmain::ProgramSettings ? zevbmain::ProgramSettings->CurrentDesktop() : nullptr;
}
} // namespace

TframeBackupSets* MainProfilesView()
{
    return gProfiles;
}

TframeScheduledTasks* MainSchedulesView()
{
    return gSchedules;
}

void CreateProfileViews(QMainWindow* window)
{
    if (!window)
        return;
    if (!gProfiles) {
        gProfiles = new TframeBackupSets(window);
        gProfiles->Init();
        gProfiles->HookMainWindowEvents();
        // The group box is preferred, then the main content page, then the window itself.
        QWidget* box = window->findChild<QWidget*>(QStringLiteral("gbBackupSets"));
        if (!box)
            box = window->findChild<QWidget*>(QStringLiteral("tsMainContent"));
        PlaceInto(box ? box : window, gProfiles);
        // The layout applies and keeps its columns; they fit the first rows when it has none.
        SetMainTreeID(gProfiles->Tree(), kProfilesTVID);
        gFitProfiles = true;
    }
    if (!gSchedules) {
        gSchedules = new TframeScheduledTasks(window);
        gSchedules->Init();
        if (QWidget* page = window->findChild<QWidget*>(QStringLiteral("tsBottomSchedules"))) {
            PlaceInto(page, gSchedules);
        } else if (auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("pcBottom"))) {
            // addTab takes over the frame as a page of its own, so PlaceInto is not needed here.
            gSchedules->setObjectName(QStringLiteral("tsSchedules"));
            tabs->addTab(gSchedules, ZEVTranslate("Schedules"));
        } else {
            PlaceInto(window, gSchedules);
        }
        SetMainTreeID(gSchedules->Tree(), kSchedulesTVID);
        gFitSchedules = true;
    }
}

void RebuildProfileViews()
{
    WatchProfileList();
    if (gProfiles) {
        // The focused node again after the rebuild: same kind, key and parent.
        const TZEVTreeNode* focused = gProfiles->FocusedNode();
        // Copied by value before the rebuild, since the node pointer may not outlive it. A kind of
        // -1 means nothing was focused and skips the search below.
        const int kind = focused ? focused->Data.Kind : -1;
        const QString key = focused ? focused->Data.KeyPath : QString();
        const QByteArray parentID = focused && focused->Parent() ? focused->Parent()->Data.ID : QByteArray();
        gProfiles->Rebuild(true, true, false);
        TZEVNodeModel* model = gProfiles->Tree()->Model();
        for (TZEVTreeNode* n = model->FirstNode(); n && kind >= 0; n = model->NextNode(n)) {
            // The parent's ID tells apart nodes of the same kind and key under different parents;
            // a node without a parent compares as an empty ID. The first match wins.
            if (n->Data.Kind == kind && n->Data.KeyPath == key &&
                (n->Parent() ? n->Parent()->Data.ID : QByteArray()) == parentID) {
                gProfiles->FocusNode(n);
                break;
            }
        }
    }
    // An empty tree makes FitColumns return false, so the flag stays set for the next rebuild.
    // Stored columns clear it without any fitting.
    if (gProfiles && gFitProfiles)
        gFitProfiles = !HasStoredColumns(ProgramDesktop(), kProfilesTVID) && !FitColumns(gProfiles->Tree());
    if (gSchedules) {
        gSchedules->Refresh();
        if (gFitSchedules)
            gFitSchedules = !HasStoredColumns(ProgramDesktop(), kSchedulesTVID) && !FitColumns(gSchedules->Tree());
    }
}

void RepaintProfileViewNodes(TBackupSet* profile)
{
    if (gProfiles)
        gProfiles->RepaintProfileNodes(profile);
}

void ShowProfileViewProgress(TBackupSet* profile, int percent)
{
    if (gProfiles)
        gProfiles->ShowProfileProgress(profile, percent);
}

void DeleteProfileViewNodes(TBackupSet* profile)
{
    if (gProfiles)
        gProfiles->DeleteProfileNodes(profile);
    if (gSchedules)
        gSchedules->RemoveProfile(profile);
}

bool OpenLastProfile(const QByteArray& groupID, const QString& path)
{
    return gProfiles && gProfiles->OpenLastProfile(groupID, path);
}

bool OpenProfileNode(const QString& path)
{
    return gProfiles && gProfiles->OpenPathNode(path);
}

QByteArray FocusedProfileGroupID()
{
    return gProfiles ? gProfiles->FocusedGroupID() : QByteArray();
}

bool EndProfileViews(TZEVBProfileGroups*)
{
    // Their columns went into the layout with the window's.
    if (gSchedules)
        gSchedules->Tree()->Model()->Clear();
    if (!gProfiles)
        return false;
    // Reads and resets the flag in one step. Storing comes before Clear, which removes the nodes
    // the states are read from.
    if (!std::exchange(gStatesStored, false))
        gProfiles->StoreExpandedStates();
    gProfiles->Done();
    gProfiles->Tree()->Model()->Clear();
    return true;
}
