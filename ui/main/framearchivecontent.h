// What one archive of a profile holds, read from its catalog: a tree of the stored paths grouped
// by where they came from (standard items, synchronisation pairs, plug-ins; drives, network
// shares, FTP servers, remote workstations, registry), or the same rows as a flat list. Folders
// are filled when expanded. Catalog loads, folder fills and the restore selection read the
// catalog on a worker thread while the GUI waits behind a progress window. GUI thread only.
#pragma once
#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/zevbnodedata.h"
#include "profile/archiveitem.h"
#include "profile/backupset.h"
#include "profile/zevbcatalog.h"

class QAction;
class QMenu;
class TArchiveContentViewSettings;
class TArchiveItem;
class TBackupSet;
class TBackupSetManager;
class TZEVTreeNode;
class TZEVVirtualTree;
class TZEVFTP;

namespace Ui {
class TframeArchiveContent;
}

// One row of a catalog table or a foreign listing as the view keeps it.
struct TArchiveContentRow {
    TZEVBFileInfoV2 Row;
    bool Included = true;
    QString Damage; // why an entry of an outside archive cannot be read, when its listing tells
};

// What a folder fill finds below a prefix, in table order: the next folders (key path with a
// trailing "\", custom title) and the rows directly in the folder.
struct TArchiveFolderEntry {
    bool IsFolder = false;
    QString Key;
    QString Title;
    TArchiveContentRow File;
};

class TframeArchiveContent : public QWidget {
    Q_OBJECT
public:
    explicit TframeArchiveContent(QWidget* parent = nullptr);
    ~TframeArchiveContent() override;

    // Node kinds used only here.
    enum { nkMessage = 0, nkTop = 11, nkDrive = 15, nkEncryptedFile = 42 };

    TBackupSetManager* Controller = nullptr; // nullptr: the program's

    // The profile and archive OpenArchive binds, set by the owner.
    QPointer<TBackupSet> ProfileToOpen;
    QPointer<TArchiveItem> ArchiveToOpen;

    // Behaviour switches set by the owner.
    bool CheckBoxes = false;
    bool ListView = false;
    bool Quiet = false;
    bool AcceptForeign = false;
    bool HideCompare = false;
    bool HideSearch = false;
    bool UseOwnViewSettings = false;
    bool ExpandEncryptedTop = false;

    // Counters of BuildRestoreSelection.
    qint64 SelectedCount = 0, SelectedSize = 0, NotSelectedCount = 0, NotSelectedSize = 0;
    bool RegistrySelected = false;

    void Init();
    // Binds and shows the archive set by the owner; true when its content was loaded.
    bool OpenArchive();
    bool OpenArchive(TBackupSet* profile, TArchiveItem* archive);
    void Clear();
    // Fills the bound archive's restore list from every node (all) or the checked ones; false
    // (with the information box) when it stays empty.
    bool BuildRestoreSelection(bool all);
    TArchiveContentViewSettings* GetViewSettings();

    TZEVVirtualTree* Tree() const;
    TBackupSet* BoundProfile() const { return FProfile; }
    TArchiveItem* BoundArchive() const { return FArchive; }
    TZEVTreeNode* TopNode() const;
    // Fills a node that is not loaded yet (what expanding it does).
    void ExpandNode(TZEVTreeNode* node);
    // Expands the folders from the top down to the folder with this key path (filling them).
    void ExpandToKey(const QString& key);
    // The node with this key path (folders end with "\"), nullptr when none is shown.
    TZEVTreeNode* NodeByKey(const QString& key) const { return FNodesByKey.value(key); }
    // The catalog row of a file node, nullptr for other nodes.
    const TZEVBFileInfoV2* NodeRow(const TZEVTreeNode* node) const;
    bool IsFileNode(const TZEVTreeNode* node) const;
    void SetNodeChecked(TZEVTreeNode* node, Qt::CheckState state);

    QMenu* PopupMenu() const { return FPopup; }
    QAction* Action(const QString& name) const;
    void UpdatePopupMenu();

    // Commands.
    void ViewClick();
    void CompareClick();
    void ExecuteClick();
    void SearchVersionsClick();
    void SearchArchiveClick();
    void ListViewClick();
    void ViewModeClick();
    void PropertiesClick();

    // The rows below prefix (case-sensitive; every row for the empty prefix) of the archive's
    // two catalog tables in table order, as a folder fill uses them. Any thread (one at a time
    // per archive).
    static QList<TArchiveFolderEntry> ReadFolder(TArchiveItem* archive, const QString& prefix, bool showIncluded,
                                                 bool showExcluded);
    // Files a folder shows at first and with each further part (the tree asks for more when it
    // is scrolled to the folder's end).
    static constexpr int kFilesPerPart = 500;
    // Files of a folder not shown yet.
    int PendingFiles(const TZEVTreeNode* node) const;

private:
    TBackupSetManager* Manager() const;
    bool LoadCatalogContent();
    bool LoadForeignContent();
    QString FOpenFailure; // why LoadForeignContent could not read the archive, where known
    void FillFolder(const QString& prefix, TZEVTreeNode* node);
    void ListRows();
    void RestoreExpanded();
    TZEVTreeNode* AddTopNode(bool reachable);
    TZEVTreeNode* AddMessage(TZEVTreeNode* parent, const QString& text);
    TZEVTreeNode* AddFolderNode(const QString& path, TZEVTreeNode* parent, const QString& title);
    TZEVTreeNode* AddFileNode(const TArchiveContentRow& row, TZEVTreeNode* parent);
    TZEVTreeNode* NewNode(TZEVTreeNode* parent, TZEVBNodeData&& data);
    QString CellText(const TZEVTreeNode* node, int column) const;
    // Runs work on a worker thread behind a progress window with text; cancel (optional) is
    // set by the window's Cancel, and abort (optional) then wakes a network wait.
    void RunBehindProgress(const QString& text, const std::function<void()>& work, std::atomic<bool>* cancel = nullptr,
                           const std::function<void()>& abort = {});
    void CheckChanged(TZEVTreeNode* node);
    // Adds the next part of a folder's files kept back; all: every one.
    void FetchFiles(TZEVTreeNode* node, bool all = false);
    // The node data of a file row (nullptr when the row is not shown); the row is kept in FRows.
    std::optional<TZEVBNodeData> FileNodeData(const TArchiveContentRow& row);
    // Extracts a file's row into the temporary folder on a worker; empty when it failed.
    QString ExtractBehindProgress(const TZEVBFileInfoV2& row, bool lookup, TZEVFTP* session);
    bool IsForeign() const;
    bool DriveLikeNames() const;
    bool IsEncryptionProfile() const;

    Ui::TframeArchiveContent* ui;
    QPointer<TBackupSet> FProfile;
    QPointer<TArchiveItem> FArchive;
    QMenu* FPopup = nullptr;
    TArchiveContentViewSettings* FOwnSettings = nullptr;
    std::deque<TArchiveContentRow> FRows;        // the rows shown, owned here
    std::vector<TArchiveContentRow> FForeignRows; // the listing of a foreign archive
    std::vector<int> FForeignOrder;               // its rows' indexes in path order
    QHash<QString, TZEVTreeNode*> FNodesByKey;
    struct TPendingFiles {
        std::vector<TArchiveContentRow> Rows;
        size_t Next = 0;
    };
    QHash<const TZEVTreeNode*, TPendingFiles> FPending;
    bool FChecking = false;
    bool FFilling = false;
    TZEVFTP* FSession = nullptr;
};
