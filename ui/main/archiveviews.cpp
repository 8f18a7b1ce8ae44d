/*
 * Builds the archives frame and the content frame inside the main window's boxes and joins them:
 * opening an archive in the first loads it in the second. The same frames also serve the
 * open-profile controller through the window adapter, which turns its QObject arguments into
 * profile and archive types. CreateArchiveViews has to run first; before it the accessors return
 * nullptr and OpenArchiveInContentView returns false.
 */
#include "archiveviews.h"

#include "dialogrunners.h"
#include "framearchivecontent.h"
#include "framearchives.h"
#include "frmgeneralproperties.h"
#include "mainwindowdesktop.h"
#include "profileviews.h"
#include "zevbusycursor.h"
#include "zevgroupboxwidget.h"
#include "zevvirtualtrees.h"

#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevbjobowner.h"
#include "profile/archiveitem.h"
#include "profile/backupset.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QLayout>
#include <QMainWindow>
#include <QPointer>
#include <QVBoxLayout>
#include <memory>

namespace {
// QPointers turn null when Qt deletes the frames, so the accessors do not hand out a deleted one.
QPointer<TframeArchives> gArchives;
QPointer<TframeArchiveContent> gContent;
std::unique_ptr<TZEVBArchiveViewsWindow> gWindow;
} // namespace

TframeArchives* MainArchivesView()
{
    return gArchives;
}

TframeArchiveContent* MainArchiveContentView()
{
    return gContent;
}

TZEVBArchiveViewsWindow* ArchiveViewsWindow()
{
    return gWindow.get();
}

void CreateArchiveViews(QMainWindow* window)
{
    // While the archives frame lives, a further call changes nothing.
    if (!window || gArchives)
        return;
    auto* archivesBox = window->findChild<QWidget*>(QStringLiteral("gbArchives"));
    auto* contentBox = window->findChild<QWidget*>(QStringLiteral("gbArchiveContent"));
    if (archivesBox) {
        gArchives = new TframeArchives(archivesBox);
        gArchives->Init();
        PlaceInto(archivesBox, gArchives);
        SetMainTreeID(gArchives->Tree(), QStringLiteral("ZEVB_TVID_MAINARCHIVES"));
    }
    if (contentBox) {
        gContent = new TframeArchiveContent(contentBox);
        gContent->Init();
        PlaceInto(contentBox, gContent);
        SetMainTreeID(gContent->Tree(), QStringLiteral("ZEVB_TVID_MAINARCHIVECONTENT"));
    }
    // The result is dropped here, as OpenArchiveInContentView marks the node of a failed load
    // itself.
    if (gArchives)
        gArchives->OnOpenArchive = [](TBackupSet* profile, TArchiveItem* archive) {
            OpenArchiveInContentView(profile, archive);
        };
    // A runner that is already set stays in place.
    if (!DialogRunners().ShowProperties)
        DialogRunners().ShowProperties = [window](const TZEVBPropertiesRequest& request) {
            TfrmGeneralProperties::Run(request, window);
        };
    // A box that was not found leaves its frame null; the adapter then reports that view as absent
    // and skips its calls.
    gWindow = std::make_unique<TZEVBArchiveViewsWindow>(gArchives, gContent);
    QObject::connect(window, &QObject::destroyed, [] { gWindow.reset(); });
}

bool OpenArchiveInContentView(TBackupSet* profile, TArchiveItem* archive)
{
    // With a manager, only archives of the profile it has open are accepted; without one this
    // check falls away.
    TBackupSetManager* manager = GlobalBackupSetManager();
    if (!profile || !archive || !gContent || (manager && manager->OpenProfileObject() != profile))
        return false;
    TZEVBusyCursor busy;
    // Climbs from the frame to the nearest group box and expands that one only; boxes further out
    // stay as they are.
    for (QWidget* box = gContent->parentWidget(); box; box = box->parentWidget())
        if (auto* group = qobject_cast<TZEVGroupBoxWidget*>(box)) {
            if (group->Collapsed())
                group->SetCollapsed(false);
            break;
        }
    if (manager)
        manager->SetCurrentArchive(archive);
    // The form is set before OpenArchive runs; without the menu entry the frame keeps its last
    // ListView value.
    if (QAction* list = gContent->Action(QStringLiteral("menuContentListView")))
        gContent->ListView = list->isChecked();
    const bool loaded = gContent->OpenArchive(profile, archive);
    if (!loaded && gArchives)
        gArchives->MarkLoadFailed(archive);
    if (manager && manager->Window())
        manager->Window()->SetCommandEnabled(cmdBSRestore, true);
    return loaded;
}

void TZEVBArchiveViewsWindow::ArchivesShowProfile(QObject* profile)
{
    // The base class is called first, so it gets the call even when there is no frame.
    TZEVBHeadlessMainWindow::ArchivesShowProfile(profile);
    if (FArchives)
        FArchives->ShowProfile(qobject_cast<TBackupSet*>(profile), false);
}

void TZEVBArchiveViewsWindow::ArchivesClear()
{
    TZEVBHeadlessMainWindow::ArchivesClear();
    if (FArchives)
        FArchives->Clear();
}

int64_t TZEVBArchiveViewsWindow::ListedArchivesSize() const
{
    return FArchives ? FArchives->ListedSize() : 0;
}

QObject* TZEVBArchiveViewsWindow::NewestListedArchive() const
{
    return FArchives ? FArchives->NewestArchive() : nullptr;
}

void TZEVBArchiveViewsWindow::SelectArchive(QObject* archive)
{
    if (FArchives)
        FArchives->SelectArchive(qobject_cast<TArchiveItem*>(archive));
}

bool TZEVBArchiveViewsWindow::SetArchiveCurrentMark(QObject* archive, bool current)
{
    return FArchives && FArchives->SetCurrentMark(qobject_cast<TArchiveItem*>(archive), current);
}

bool TZEVBArchiveViewsWindow::RemoveArchiveNode(const QString& fileName)
{
    if (!FArchives)
        return false;
    // Silences the selection model until the return, so slots connected to its signals do not
    // react while the node is taken out.
    const QSignalBlocker block(FArchives->Tree()->selectionModel());
    return FArchives->RemoveArchiveNode(fileName);
}

void TZEVBArchiveViewsWindow::ArchiveContentClear()
{
    if (FContent)
        FContent->Clear();
}

bool TZEVBArchiveViewsWindow::ArchiveContentListView() const
{
    return FContent && FContent->ListView;
}

void TZEVBArchiveViewsWindow::ArchiveContentOpenArchive(QObject* profile, QObject* archive, bool listView)
{
    if (!FContent)
        return;
    // Here the caller chooses the form, not the menu entry, and it is again set before the archive
    // is opened.
    FContent->ListView = listView;
    FContent->OpenArchive(qobject_cast<TBackupSet*>(profile), qobject_cast<TArchiveItem*>(archive));
}
