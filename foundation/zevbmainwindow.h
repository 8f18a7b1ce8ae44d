// What the open-profile controller asks of the main window: its items, archives and archive
// content views, the items group box, the profile commands, the status bar. The controller
// decides everything (which commands are enabled, the texts, the image indexes); the window only
// shows it. The GUI implements IZEVBMainWindow with its widgets; programs without windows and
// tests use TZEVBHeadlessMainWindow, which records what it was told.
//
// Thread rule: called on the GUI thread only. Profiles, items and archives are passed as the
// QObjects they are (the profile model's classes); nothing here frees them.
#pragma once
#include "zevgroupbox.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>

// The main window's profile commands (tool buttons and their menu twins).
enum TZEVBMainCommand : int {
    cmdBSRun, cmdSearchArchives, cmdBSRestore, cmdAddBSItemMenu, cmdAddBSItem, cmdAddBSItemFolder, cmdAddBSItemFile,
    cmdAddBSItemFileSearch, cmdAddBSItemRegistry, cmdAddBSItemFTPFiles, cmdBSPreviewSize, cmdBSProperties,
    cmdMenuAddBSItemFolder, cmdMenuAddBSItemFile, cmdMenuAddBSItemFileSearch, cmdMenuAddBSItemRegistry,
    cmdMenuAddBSItemFTPFiles, cmdMainCommandCount
};
// The control's name ("btnBSRun", "menuAddBSItemFolder", ...).
QString MainCommandName(TZEVBMainCommand command);

class IZEVBMainWindow {
public:
    virtual ~IZEVBMainWindow() = default;

    // Items view: one node per item of the profile (bound to it); Clear unbinds it.
    virtual void ItemsShowProfile(QObject* profile) = 0;
    virtual void ItemsClear() = 0;
    // The items view's node of an item, when it has one: size column and missing-source mark.
    virtual void ShowItemSize(QObject* item, int64_t size, bool sourceMissing) = 0;
    // The group box around the items view; nullptr when the window has none.
    virtual TZEVGroupBox* ItemsGroupBox() = 0;

    // Archives view. HasArchivesView is false when the window shows no archive list.
    virtual bool HasArchivesView() const = 0;
    virtual void ArchivesShowProfile(QObject* profile) = 0;
    virtual void ArchivesClear() = 0;
    // The total stored size of the listed archives.
    virtual int64_t ListedArchivesSize() const = 0;
    // The archive of the last node (the newest); nullptr when none is listed.
    virtual QObject* NewestListedArchive() const = 0;
    virtual void SelectArchive(QObject* archive) = 0;
    // Sets or clears the current mark of the archive's node and repaints it; false when no node
    // shows the archive.
    virtual bool SetArchiveCurrentMark(QObject* archive, bool current) = 0;
    // Removes the archive node whose archive has this file name (exact), and its parent node
    // when that is left without children; false when no node has the name.
    virtual bool RemoveArchiveNode(const QString& fileName) = 0;

    // Archive content view. HasArchiveContentView is false when the window has none.
    virtual bool HasArchiveContentView() const = 0;
    virtual void ArchiveContentClear() = 0;
    // The mode the view's list-view menu entry shows (true: flat list, false: folder tree).
    virtual bool ArchiveContentListView() const = 0;
    // Binds the view to the archive of the profile and loads its catalog.
    virtual void ArchiveContentOpenArchive(QObject* profile, QObject* archive, bool listView) = 0;

    // Commands; a command the window lacks is reported by HasCommand and never set.
    virtual bool HasCommand(TZEVBMainCommand command) const = 0;
    virtual void SetCommandEnabled(TZEVBMainCommand command, bool enabled) = 0;
    virtual void SetStatusText(int panel, const QString& text) = 0;
    virtual void Repaint() = 0;
};

// Records every call as a line ("items show", "archives clear", "content open", ...) and keeps
// the last state: the bound profile, command states, status texts, marks and item sizes. The
// archives it lists are set by the caller (ListedArchives, ListedSize).
class TZEVBHeadlessMainWindow : public IZEVBMainWindow {
public:
    TZEVBHeadlessMainWindow() = default;

    void ItemsShowProfile(QObject* profile) override;
    void ItemsClear() override;
    void ShowItemSize(QObject* item, int64_t size, bool sourceMissing) override;
    TZEVGroupBox* ItemsGroupBox() override { return WithGroupBox ? &GroupBox : nullptr; }
    bool HasArchivesView() const override { return WithArchivesView; }
    void ArchivesShowProfile(QObject* profile) override;
    void ArchivesClear() override;
    int64_t ListedArchivesSize() const override { return ListedSize; }
    QObject* NewestListedArchive() const override;
    void SelectArchive(QObject* archive) override;
    bool SetArchiveCurrentMark(QObject* archive, bool current) override;
    // Drops the listed archive whose "FileName" property is the name.
    bool RemoveArchiveNode(const QString& fileName) override;
    bool HasArchiveContentView() const override { return WithContentView; }
    void ArchiveContentClear() override;
    bool ArchiveContentListView() const override { return ContentListView; }
    void ArchiveContentOpenArchive(QObject* profile, QObject* archive, bool listView) override;
    bool HasCommand(TZEVBMainCommand command) const override { return !MissingCommands.contains(command); }
    void SetCommandEnabled(TZEVBMainCommand command, bool enabled) override;
    void SetStatusText(int panel, const QString& text) override;
    void Repaint() override;

    // The window's make-up, set by the caller.
    bool WithGroupBox = true;
    bool WithArchivesView = true;
    bool WithContentView = true;
    bool ContentListView = false;
    QList<TZEVBMainCommand> MissingCommands;
    QList<QObject*> ListedArchives; // in tree order
    int64_t ListedSize = 0;

    // What it was told.
    TZEVHeadlessGroupBox GroupBox;
    QStringList Calls;
    QObject* ItemsProfile = nullptr;    // bound to the items view
    QObject* ArchivesProfile = nullptr; // listed in the archives view
    QObject* ContentArchive = nullptr;  // open in the content view
    QObject* SelectedArchive = nullptr;
    QList<QObject*> MarkedArchives;
    QHash<int, bool> CommandStates;     // command -> enabled, for every command set
    QHash<int, QString> StatusTexts;
    struct TItemNode {
        int64_t Size = 0;
        bool SourceMissing = false;
        int Paints = 0;
    };
    QHash<QObject*, TItemNode> ItemNodes;
};
