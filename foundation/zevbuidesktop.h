// Window placements, panel sizes and tree column layouts of the main program, one set per
// workspace layout (kept in general.xml by the program settings). The widget operations that
// apply and read them live with the widgets (ui/controls/zevbuidesktopui.h).
#pragma once
#include "zevxmlobject.h"
#include "zvbdefs.h"

#include <QPointer>

// A window's placement; a width or height of 0 means none is stored.
class TZEVWndOptions : public TZEVXMLObject {
    Q_OBJECT
    Q_PROPERTY(bool Maximized MEMBER Maximized)
    Q_PROPERTY(int Top MEMBER Top)
    Q_PROPERTY(int Left MEMBER Left)
    Q_PROPERTY(int Width MEMBER Width)
    Q_PROPERTY(int Height MEMBER Height)
    Q_PROPERTY(int Scale MEMBER Scale)
    Q_PROPERTY(int FontHeight MEMBER FontHeight)
public:
    explicit TZEVWndOptions(QObject* parent = nullptr) : TZEVXMLObject(parent) {}
    bool Maximized = false;
    int Top = 0;
    int Left = 0;
    int Width = 0;
    int Height = 0;
    // What the placement was kept at: the screen's scale in percent and the height of a line of
    // the window's font in pixels (0: not known, a placement from before they were kept).
    int Scale = 0;
    int FontHeight = 0;
};

// One column of a tree layout (the class name keeps its historical spelling: it is the tag).
class TZEVBTVColummOptions : public TZEVXMLCollectionItem {
    Q_OBJECT
    Q_PROPERTY(int Width MEMBER Width)
    Q_PROPERTY(bool Visible MEMBER Visible)
public:
    explicit TZEVBTVColummOptions(QObject* parent = nullptr) : TZEVXMLCollectionItem(parent) {}
    int Width = 0;
    bool Visible = false;
};

// The columns of one tree in column order, its grid lines and its sort state.
class TZEVBTVOptions : public TZEVXMLCollection {
    Q_OBJECT
    Q_PROPERTY(bool GridLinesV MEMBER GridLinesV)
    Q_PROPERTY(bool GridLinesH MEMBER GridLinesH)
    Q_PROPERTY(int SortColumn MEMBER SortColumn)
    Q_PROPERTY(int SortDirection MEMBER SortDirection)
public:
    explicit TZEVBTVOptions(QObject* parent = nullptr)
        : TZEVXMLCollection(TZEVXMLItemClass::Of<TZEVBTVColummOptions>(), parent) {}
    TZEVBTVColummOptions* Add() { return static_cast<TZEVBTVColummOptions*>(TZEVXMLCollection::Add()); }
    TZEVBTVColummOptions* GetItem(int index) const { return ItemAs<TZEVBTVColummOptions>(index); }
    bool GridLinesV = false;
    bool GridLinesH = false;
    int SortColumn = -1;
    int SortDirection = 0; // 0 not sorted, 1 ascending, 2 descending
};

class TZEVBTVOptionsListItem : public TZEVXMLCollectionItem {
    Q_OBJECT
    Q_PROPERTY(QString TVID MEMBER TVID)
    Q_PROPERTY(TZEVBTVOptions* TVOptions READ GetTVOptions)
public:
    explicit TZEVBTVOptionsListItem(QObject* parent = nullptr) : TZEVXMLCollectionItem(parent) {}
    TZEVBTVOptions* GetTVOptions() const { return FTVOptions; }
    QString TVID;
    // Run-time: the tree last given to ApplyTreeOptions under this identifier.
    QPointer<QObject> Tree;

private:
    TZEVBTVOptions* FTVOptions = new TZEVBTVOptions(this);
};

class TZEVBTVOptionsList : public TZEVXMLCollection {
    Q_OBJECT
public:
    explicit TZEVBTVOptionsList(QObject* parent = nullptr)
        : TZEVXMLCollection(TZEVXMLItemClass::Of<TZEVBTVOptionsListItem>(), parent) {}
    TZEVBTVOptionsListItem* Add() { return static_cast<TZEVBTVOptionsListItem*>(TZEVXMLCollection::Add()); }
    TZEVBTVOptionsListItem* GetItem(int index) const { return ItemAs<TZEVBTVOptionsListItem>(index); }
    // The first entry whose TVID equals tvid without case; nullptr for an empty tvid or none.
    TZEVBTVOptionsListItem* Find(const QString& tvid) const;
    // Find, or a new entry for tvid.
    TZEVBTVOptionsListItem* FindOrAdd(const QString& tvid);
};

// One size or state of a panel or group box: ItemName "WIDTH", "HEIGHT" or "EXPANDED".
class TControlOptionsItem : public TZEVXMLCollectionItem {
    Q_OBJECT
    Q_PROPERTY(QString ControlID MEMBER ControlID)
    Q_PROPERTY(QString ItemName MEMBER ItemName)
    Q_PROPERTY(QString ItemValue MEMBER ItemValue)
public:
    explicit TControlOptionsItem(QObject* parent = nullptr) : TZEVXMLCollectionItem(parent) {}
    QString ControlID;
    QString ItemName;
    QString ItemValue;
};

class TZEVBControlOptionsList : public TZEVXMLCollection {
    Q_OBJECT
public:
    explicit TZEVBControlOptionsList(QObject* parent = nullptr)
        : TZEVXMLCollection(TZEVXMLItemClass::Of<TControlOptionsItem>(), parent) {}
    TControlOptionsItem* Add() { return static_cast<TControlOptionsItem*>(TZEVXMLCollection::Add()); }
    TControlOptionsItem* GetItem(int index) const { return ItemAs<TControlOptionsItem>(index); }
};

class TZEVBUIDesktop : public TZEVXMLObject {
    Q_OBJECT
    Q_PROPERTY(bool MWToolBarHideCaptions MEMBER MWToolBarHideCaptions)
    Q_PROPERTY(bool MWToolBarExpandButtons MEMBER MWToolBarExpandButtons)
    Q_PROPERTY(TZEVWndOptions* WndMain READ GetWndMain)
    Q_PROPERTY(TZEVBTVOptionsList* TreeViewOptionsList READ GetTreeViewOptionsList)
    Q_PROPERTY(TZEVBControlOptionsList* ControlOptionsList READ GetControlOptionsList)
    Q_PROPERTY(int MWLogAreaHeight MEMBER MWLogAreaHeight)
    Q_PROPERTY(int MWBottomPageIndex MEMBER MWBottomPageIndex)
    Q_PROPERTY(int WPropertiesTop MEMBER WPropertiesTop)
    Q_PROPERTY(int WPropertiesLeft MEMBER WPropertiesLeft)
    Q_PROPERTY(TZEVWndOptions* WndSyncItemOpt READ GetWndSyncItemOpt)
    Q_PROPERTY(TZEVWndOptions* WndRestoreOpt READ GetWndRestoreOpt)
    Q_PROPERTY(TZEVWndOptions* WndSearchOpt READ GetWndSearchOpt)
    Q_PROPERTY(TZEVWndOptions* WndFileSearchOpt READ GetWndFileSearchOpt)
    Q_PROPERTY(TZEVWndOptions* WndViewerOpt READ GetWndViewerOpt)
    Q_PROPERTY(TZEVWndOptions* WndAdvancedLogsOpt READ GetWndAdvancedLogsOpt)
    Q_PROPERTY(TZEVWndOptions* WndEditProfileOpt READ GetWndEditProfileOpt)
    Q_PROPERTY(TZEVWndOptions* WndFTPBrowser READ GetWndFTPBrowser)
    Q_PROPERTY(int CtrlAdvancedLogsListHeight MEMBER CtrlAdvancedLogsListHeight)
public:
    explicit TZEVBUIDesktop(QObject* parent = nullptr) : TZEVXMLObject(parent) {}

    TZEVWndOptions* GetWndMain() const { return FWndMain; }
    TZEVBTVOptionsList* GetTreeViewOptionsList() const { return FTreeViewOptionsList; }
    TZEVBControlOptionsList* GetControlOptionsList() const { return FControlOptionsList; }
    TZEVWndOptions* GetWndSyncItemOpt() const { return FWndSyncItemOpt; }
    TZEVWndOptions* GetWndRestoreOpt() const { return FWndRestoreOpt; }
    TZEVWndOptions* GetWndSearchOpt() const { return FWndSearchOpt; }
    TZEVWndOptions* GetWndFileSearchOpt() const { return FWndFileSearchOpt; }
    TZEVWndOptions* GetWndViewerOpt() const { return FWndViewerOpt; }
    TZEVWndOptions* GetWndAdvancedLogsOpt() const { return FWndAdvancedLogsOpt; }
    TZEVWndOptions* GetWndEditProfileOpt() const { return FWndEditProfileOpt; }
    TZEVWndOptions* GetWndFTPBrowser() const { return FWndFTPBrowser; }

    bool MWToolBarHideCaptions = false;
    bool MWToolBarExpandButtons = false;
    int MWLogAreaHeight = 0; // 0 is taken as 125
    int MWBottomPageIndex = 0;
    int WPropertiesTop = 0;
    int WPropertiesLeft = 0;
    int CtrlAdvancedLogsListHeight = 0;

    // Run-time members.
    bool FirstUse = true; // until the main window applied this desktop once
    zvbdefs::TZEVBLayout Layout = zvbdefs::layoutUndefined;

private:
    TZEVWndOptions* FWndMain = new TZEVWndOptions(this);
    TZEVBTVOptionsList* FTreeViewOptionsList = new TZEVBTVOptionsList(this);
    TZEVBControlOptionsList* FControlOptionsList = new TZEVBControlOptionsList(this);
    TZEVWndOptions* FWndSyncItemOpt = new TZEVWndOptions(this);
    TZEVWndOptions* FWndRestoreOpt = new TZEVWndOptions(this);
    TZEVWndOptions* FWndSearchOpt = new TZEVWndOptions(this);
    TZEVWndOptions* FWndFileSearchOpt = new TZEVWndOptions(this);
    TZEVWndOptions* FWndViewerOpt = new TZEVWndOptions(this);
    TZEVWndOptions* FWndAdvancedLogsOpt = new TZEVWndOptions(this);
    TZEVWndOptions* FWndEditProfileOpt = new TZEVWndOptions(this);
    TZEVWndOptions* FWndFTPBrowser = new TZEVWndOptions(this);
};
