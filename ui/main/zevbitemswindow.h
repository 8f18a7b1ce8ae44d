// The main window as the open-profile controller sees it, with its items half served by the
// profile items view: ItemsShowProfile binds and fills the view (browsing on), ItemsClear unbinds
// it, ShowItemSize fills an item's size column and missing-source mark. Everything else (archives,
// archive content, commands, status bar) goes to the window it wraps. GUI thread only.
#pragma once
#include "foundation/zevbmainwindow.h"

#include <QPointer>

class TframeBackupItems;
class QWidget;

class TZEVBItemsMainWindow : public IZEVBMainWindow {
public:
    // base: the rest of the window (never nullptr); groupBox: the box around the items view, or
    // nullptr to take the base window's.
    TZEVBItemsMainWindow(IZEVBMainWindow* base, TframeBackupItems* items, TZEVGroupBox* groupBox = nullptr);

    void ItemsShowProfile(QObject* profile) override;
    void ItemsClear() override;
    void ShowItemSize(QObject* item, int64_t size, bool sourceMissing) override;
    TZEVGroupBox* ItemsGroupBox() override;
    bool HasArchivesView() const override { return FBase->HasArchivesView(); }
    void ArchivesShowProfile(QObject* profile) override { FBase->ArchivesShowProfile(profile); }
    void ArchivesClear() override { FBase->ArchivesClear(); }
    int64_t ListedArchivesSize() const override { return FBase->ListedArchivesSize(); }
    QObject* NewestListedArchive() const override { return FBase->NewestListedArchive(); }
    void SelectArchive(QObject* archive) override { FBase->SelectArchive(archive); }
    bool SetArchiveCurrentMark(QObject* archive, bool current) override
    {
        return FBase->SetArchiveCurrentMark(archive, current);
    }
    bool RemoveArchiveNode(const QString& fileName) override { return FBase->RemoveArchiveNode(fileName); }
    bool HasArchiveContentView() const override { return FBase->HasArchiveContentView(); }
    void ArchiveContentClear() override { FBase->ArchiveContentClear(); }
    bool ArchiveContentListView() const override { return FBase->ArchiveContentListView(); }
    void ArchiveContentOpenArchive(QObject* profile, QObject* archive, bool listView) override
    {
        FBase->ArchiveContentOpenArchive(profile, archive, listView);
    }
    bool HasCommand(TZEVBMainCommand command) const override { return FBase->HasCommand(command); }
    void SetCommandEnabled(TZEVBMainCommand command, bool enabled) override { FBase->SetCommandEnabled(command, enabled); }
    void SetStatusText(int panel, const QString& text) override { FBase->SetStatusText(panel, text); }
    void Repaint() override;

    TframeBackupItems* Items() const;

private:
    IZEVBMainWindow* FBase;
    QPointer<TframeBackupItems> FItems;
    TZEVGroupBox* FGroupBox;
};

// The main window's items view: made once below parent (the window's "Profile" group box) and
// ended at shut-down by the EndProfileItemsView hook.
TframeBackupItems* CreateMainItemsView(QWidget* parent);
TframeBackupItems* MainItemsView();
void EndMainItemsView();
