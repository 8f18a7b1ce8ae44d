/*
 * Puts the profile items view in front of a wrapped main window: the calls about items go to the
 * view first, while it exists, and then on to the base window. It also keeps the program's one
 * items view, which is created on demand, handed out through a guarded pointer and cleared before
 * its Done() step.
 */
#include "zevbitemswindow.h"

#include "dialogrunners.h"
#include "framebackupitems.h"
#include "mainwindowdesktop.h"
#include "zevvirtualtrees.h"

#include "profile/backupitem.h"
#include "profile/backupset.h"

namespace {
// Guarded, so it turns null by itself when the parent widget deletes the view.
QPointer<TframeBackupItems> GMainItems;
}

TZEVBItemsMainWindow::TZEVBItemsMainWindow(IZEVBMainWindow* base, TframeBackupItems* items, TZEVGroupBox* groupBox)
    : FBase(base), FItems(items), FGroupBox(groupBox)
{
}

TframeBackupItems* TZEVBItemsMainWindow::Items() const
{
    return FItems.data();
}

void TZEVBItemsMainWindow::ItemsShowProfile(QObject* profile)
{
    if (FItems)
        FItems->ShowProfile(qobject_cast<TBackupSet*>(profile), true);
    FBase->ItemsShowProfile(profile);
}

void TZEVBItemsMainWindow::ItemsClear()
{
    if (FItems)
        FItems->Clear();
    FBase->ItemsClear();
}

void TZEVBItemsMainWindow::ShowItemSize(QObject* item, int64_t size, bool sourceMissing)
{
    if (FItems)
        FItems->ShowItemSize(qobject_cast<TBackupItem*>(item), size, sourceMissing);
    FBase->ShowItemSize(item, size, sourceMissing);
}

TZEVGroupBox* TZEVBItemsMainWindow::ItemsGroupBox()
{
    return FGroupBox ? FGroupBox : FBase->ItemsGroupBox();
}

void TZEVBItemsMainWindow::Repaint()
{
    if (FItems)
        FItems->GetActiveTree()->viewport()->update();
    FBase->Repaint();
}

TframeBackupItems* CreateMainItemsView(QWidget* parent)
{
    // A second call returns the view already made and ignores its parent argument.
    if (!GMainItems) {
        GMainItems = new TframeBackupItems(parent);
        GMainItems->setObjectName(QStringLiteral("frameBackupItems"));
        SetMainTreeID(GMainItems->BackupTree(), QStringLiteral("ZEVB_TVID_MAINPROFILEITEMS"));
        SetMainTreeID(GMainItems->SyncTree(), QStringLiteral("ZEVB_TVID_MAINSYNCITEMS"));
    }
    // The window's add commands go to this view.
    if (!DialogRunners().AddProfileItem)
        DialogRunners().AddProfileItem = [](int kind, int flag) {
            // Looked up when the command runs, so a command that comes after the view is gone does
            // nothing.
            if (TframeBackupItems* view = MainItemsView())
                view->AddItem(kind, flag);
        };
    return GMainItems;
}

TframeBackupItems* MainItemsView()
{
    return GMainItems.data();
}

void EndMainItemsView()
{
    if (!GMainItems)
        return;
    GMainItems->Clear();
    GMainItems->Done();
}
