// The archives of one profile as a tree: optionally grouped by age, day, month, year or into
// size sets, newest group last, with the commands that act on one archive (open, explore, upload,
// delete with its dependants, search, restore, test, view log, properties). The main window
// shows one for the open profile; the restore wizard shows one with most commands hidden.
// GUI thread only.
#pragma once
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class QAction;
class QMenu;
class TArchiveItem;
class TArchivesViewSettings;
class TBackupSet;
class TBackupSetManager;
class TZEVTreeNode;
class TZEVVirtualTree;

namespace Ui {
class TframeArchives;
}

// The group an archive falls into (none for mode 0 and unknown modes), with the running totals
// of size sets. Now is the clock of the age groups.
class TArchiveGrouper {
public:
    TArchiveGrouper(int mode, qint64 customSize, const QDateTime& now) : FMode(mode), FCustomSize(customSize), FNow(now)
    {
    }
    // The caption (empty: no group) and group order of the archive's group; in mode 5 overLimit
    // tells that the set's total is above the limit after adding the archive.
    QString Group(int dateAdded, qint64 storedSize, int& groupOrder, bool& overLimit);
    // The age group of a day difference (mode 1).
    static QString AgeGroup(double days, int& groupOrder);

private:
    int FMode;
    qint64 FCustomSize;
    QDateTime FNow;
    int FSetNumber = 0;
    qint64 FSetTotal = 0;
    QString FLastSet;
};

class TframeArchives : public QWidget {
    Q_OBJECT
public:
    explicit TframeArchives(QWidget* parent = nullptr);
    ~TframeArchives() override;

    // Node kinds of this view.
    enum { nkEmpty = 0, nkGroup = 10, nkArchiveNode = 11 };

    TBackupSetManager* Controller = nullptr; // nullptr: the program's
    // The clock of the age groups (default: the system clock).
    std::function<QDateTime()> Clock;
    // The Open command and the selection: the owner's handler (none: Open does nothing).
    std::function<void(TBackupSet* profile, TArchiveItem* archive)> OnOpenArchive;

    // Hide switches, all off by default.
    bool HideOpen = false, HideDelete = false, HideSearch = false, HideUpload = false, HideRestore = false,
         HideTest = false, UseOwnViewSettings = false;

    void Init();
    void ShowProfile(TBackupSet* profile, bool checkBoxes = false);
    // Shows the profile again, reselects the archive that was selected and opens it.
    void Refresh();
    void Clear();
    TBackupSet* Profile() const { return FProfile; }
    TZEVVirtualTree* Tree() const;
    TArchivesViewSettings* ViewSettings();

    // Archive nodes in tree order.
    QList<TZEVTreeNode*> ArchiveNodes() const;
    int64_t ListedSize() const;
    TArchiveItem* NewestArchive() const;
    TArchiveItem* SelectedArchive() const;
    void SelectArchive(TArchiveItem* archive);
    bool SetCurrentMark(TArchiveItem* archive, bool current);
    // The archive's node shows that its content could not be loaded: the missing overlay, red.
    void MarkLoadFailed(TArchiveItem* archive);
    // Removes the node of the archive with this file name and its group when left empty.
    bool RemoveArchiveNode(const QString& fileName);
    QMenu* PopupMenu() const { return FPopup; }
    QAction* Action(const QString& name) const;
    // Updates the visibility of the menu entries for the focused node (done before the menu shows).
    void UpdatePopupMenu();

    // Commands.
    void OpenClick();
    void ExploreClick();
    void UploadClick();
    void DeleteClick();
    void CheckAll(int mode); // 0 check, 1 uncheck, 2 invert
    void SearchClick();
    void RestoreClick();
    void TestClick();
    void ViewModeClick();
    void ViewLogClick();
    void PropertiesClick();

private:
    TBackupSetManager* Manager() const;
    TZEVTreeNode* AddGroupNode(TArchiveGrouper& grouper, TArchiveItem* archive);
    void AddArchiveNode(TZEVTreeNode* parent, TArchiveItem* archive);
    QString CellText(const TZEVTreeNode* node, int column) const;
    int CompareNodes(const TZEVTreeNode* a, const TZEVTreeNode* b, int column) const;
    TZEVTreeNode* FocusedNode() const;
    TArchiveItem* NodeArchive(const TZEVTreeNode* node) const;

    Ui::TframeArchives* ui;
    QPointer<TBackupSet> FProfile;
    bool FCheckBoxes = false;
    bool FDiscMissing = false;
    QMenu* FPopup = nullptr;
    TArchivesViewSettings* FOwnSettings = nullptr;
    QList<TArchiveItem*> FCurrentMarks;
};
