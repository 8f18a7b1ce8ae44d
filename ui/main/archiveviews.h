// The main window's archives view and archive content view: their creation in the window's
// "Archives" and "Archive Content" boxes, and the window as the open-profile controller sees
// it (IZEVBMainWindow: the archives and content calls go to the two frames; the items calls are
// recorded until an items view takes them). nullptr while the views do not exist.
#pragma once
#include "foundation/zevbmainwindow.h"

class QMainWindow;
class TArchiveItem;
class TBackupSet;
class TframeArchives;
class TframeArchiveContent;

TframeArchives* MainArchivesView();
TframeArchiveContent* MainArchiveContentView();

// Creates both frames (once) in the boxes gbArchives and gbArchiveContent.
void CreateArchiveViews(QMainWindow* window);
// Opens the open profile's archive in the content view (expanding its box, in the form of the
// view's "List View" entry); a failed load marks the archive's node. False when it failed.
bool OpenArchiveInContentView(TBackupSet* profile, TArchiveItem* archive);
// The window the controller drives; nullptr before CreateArchiveViews.
class TZEVBArchiveViewsWindow;
TZEVBArchiveViewsWindow* ArchiveViewsWindow();

class TZEVBArchiveViewsWindow : public TZEVBHeadlessMainWindow {
public:
    TZEVBArchiveViewsWindow(TframeArchives* archives, TframeArchiveContent* content)
        : FArchives(archives), FContent(content)
    {
    }
    // base: the window's commands, status bar and items half; nullptr records them.
    void SetBase(IZEVBMainWindow* base) { FBase = base; }
    void ItemsShowProfile(QObject* profile) override
    {
        FBase ? FBase->ItemsShowProfile(profile) : TZEVBHeadlessMainWindow::ItemsShowProfile(profile);
    }
    void ItemsClear() override { FBase ? FBase->ItemsClear() : TZEVBHeadlessMainWindow::ItemsClear(); }
    void ShowItemSize(QObject* item, int64_t size, bool sourceMissing) override
    {
        FBase ? FBase->ShowItemSize(item, size, sourceMissing)
              : TZEVBHeadlessMainWindow::ShowItemSize(item, size, sourceMissing);
    }
    TZEVGroupBox* ItemsGroupBox() override
    {
        return FBase ? FBase->ItemsGroupBox() : TZEVBHeadlessMainWindow::ItemsGroupBox();
    }
    bool HasCommand(TZEVBMainCommand command) const override
    {
        return FBase ? FBase->HasCommand(command) : TZEVBHeadlessMainWindow::HasCommand(command);
    }
    void SetCommandEnabled(TZEVBMainCommand command, bool enabled) override
    {
        FBase ? FBase->SetCommandEnabled(command, enabled) : TZEVBHeadlessMainWindow::SetCommandEnabled(command, enabled);
    }
    void SetStatusText(int panel, const QString& text) override
    {
        FBase ? FBase->SetStatusText(panel, text) : TZEVBHeadlessMainWindow::SetStatusText(panel, text);
    }
    void Repaint() override { FBase ? FBase->Repaint() : TZEVBHeadlessMainWindow::Repaint(); }
    bool HasArchivesView() const override { return FArchives != nullptr; }
    void ArchivesShowProfile(QObject* profile) override;
    void ArchivesClear() override;
    int64_t ListedArchivesSize() const override;
    QObject* NewestListedArchive() const override;
    void SelectArchive(QObject* archive) override;
    bool SetArchiveCurrentMark(QObject* archive, bool current) override;
    bool RemoveArchiveNode(const QString& fileName) override;
    bool HasArchiveContentView() const override { return FContent != nullptr; }
    void ArchiveContentClear() override;
    bool ArchiveContentListView() const override;
    void ArchiveContentOpenArchive(QObject* profile, QObject* archive, bool listView) override;

private:
    TframeArchives* FArchives;
    TframeArchiveContent* FContent;
    IZEVBMainWindow* FBase = nullptr;
};
