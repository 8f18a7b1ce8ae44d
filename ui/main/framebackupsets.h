// The profiles view: the loaded profiles as a tree of the root "Profiles", the profile groups
// with the profiles they list and the category "All Profiles", with state, last and next run and
// an in-cell "Run" button. In the main window a click or Enter opens a profile and a double
// click edits it or shows its running job; other windows give it their own tree (check boxes).
//
// Nodes hold no pointers that outlive a rebuild elsewhere: a profile's nodes are looked up by
// profile each time. GUI thread only.
#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QWidget>
#include <memory>

class QAction;
class QMenu;
class TBackupSet;
class TBackupSetManager;
class TBackupSetsManager;
class TZEVBProfileGroup;
class TZEVBProfileGroups;
class TZEVTreeNode;
class TZEVVirtualTree;

namespace Ui {
class TframeBackupSets;
}

class TframeBackupSets : public QWidget {
    Q_OBJECT
public:
    explicit TframeBackupSets(QWidget* parent = nullptr);
    ~TframeBackupSets() override;

    // Where the profiles and groups come from; nullptr / empty: the program's at the time of use.
    TBackupSetsManager* Manager = nullptr;
    TZEVBProfileGroups* Groups = nullptr;
    TBackupSetManager* Controller = nullptr;
    QString ProfilesFolder; // Windows form

    // Uses the given tree (a host window's) or the frame's own, which gets the nine columns and
    // the pop-up menu.
    void Init(TZEVVirtualTree* tree = nullptr);
    TZEVVirtualTree* Tree() const { return FTree; }
    bool OwnTree() const;

    // Clears and refills the tree, sorts it and expands the first node. In check-box mode the
    // profiles that hostGroup lists are checked.
    void Rebuild(bool withGroups, bool withProfiles, bool checkBoxes, TZEVBProfileGroup* hostGroup = nullptr);
    // Without a node a new group node for the group (below the root when the first node is the
    // root; neither node nor group: the profiles go to the top level); with a node its children
    // go. Then (when profiles are shown) the group's profiles, or every profile for no group,
    // below it; expanded when the group's NodeExpanded is on (always for no group). With a host
    // group the profile nodes carry check boxes, ticked for the profiles it lists.
    TZEVTreeNode* AddGroupNode(TZEVTreeNode* node, TZEVBProfileGroup* group, bool checkBoxes, bool withProfiles,
                               TZEVBProfileGroup* hostGroup = nullptr);
    TZEVTreeNode* AddProfileNode(TZEVTreeNode* parent, TBackupSet* profile, TZEVBProfileGroup* hostGroup = nullptr);
    // A new profile's node below each group node that lists it and below "All Profiles" (or the
    // first node when there is none).
    void AddProfile(TBackupSet* profile);
    void Sort();
    void Done();

    // The profile nodes (kind 5) of a profile, in tree order.
    QList<TZEVTreeNode*> ProfileNodes(const TBackupSet* profile) const;
    void RepaintProfileNodes(TBackupSet* profile);
    // The percent of the profile's running job, shown by the bar of its Status cells.
    void ShowProfileProgress(TBackupSet* profile, int percent);
    void DeleteProfileNodes(TBackupSet* profile);
    // Every profile node removed (the profiles are about to be freed).
    void DropProfileNodes();
    // The checked profiles of a check-box tree (each once), in tree order.
    QList<TBackupSet*> CheckedProfiles() const;

    // The image of a profile by its type (backup, synchronisation, cleanup, any other).
    static int ProfileImage(int backupSetType);
    // Texts of a profile row.
    static QString StatusText(const TBackupSet* profile);
    static QString LastRunText(const TBackupSet* profile);
    static QString NextRunText(const TBackupSet* profile);
    static QString ScheduledText(const TBackupSet* profile);
    QString CellText(const TZEVTreeNode* node, int column) const;
    // Chronological in the date columns (2 last run, 3 next run), else the shared rule and the
    // texts without case.
    int CompareNodes(const TZEVTreeNode* node1, const TZEVTreeNode* node2, int column) const;

    // ---- "Disable"/"Enable" ----
    // Every profile directly under the group node whose DisableProfile differs; profiles in use
    // are skipped without a message. The number changed.
    int SetProfilesDisabled(TZEVTreeNode* groupNode, bool disable);
    // One profile: the file is changed under the profile's lock and then the listed profile.
    // False with a warning when the profile is in use (warnBusy) or cannot be saved.
    bool SetProfileDisabled(TBackupSet* profile, bool disable, bool warnBusy);

    // ---- the main window's events and commands ----
    // Click and Enter open, double click edits or shows the running job.
    void HookMainWindowEvents();
    TZEVTreeNode* FocusedNode() const;
    TBackupSet* FocusedProfile() const;
    void FocusNode(TZEVTreeNode* node);
    // Opens the focused profile node (BS_Open).
    void OpenFocused();
    void RunFocused();
    void DoubleClicked();
    // Deletes the focused group or profile after the question; focuses the next node.
    void DeleteFocused();
    void EditFocusedProperties();
    void NewGroup();
    void Duplicate(bool move);
    // The pop-up menu's entries, shown and enabled for the focused node.
    QMenu* PopupMenu() const { return FPopup; }
    void UpdatePopupMenu();
    QAction* MenuAction(const QString& objectName) const;

    // Group nodes' expanded state into their groups (shut-down).
    void StoreExpandedStates();
    // The group id of the focused node's parent when that is a group below the first level.
    QByteArray FocusedGroupID() const;
    // The profile node below the group (id; empty: "All Profiles"; none found: anywhere) whose
    // key path equals the path; focused and opened. True when found.
    bool OpenLastProfile(const QByteArray& groupID, const QString& path);
    // The first node whose key path is the path (any kind), focused and opened.
    bool OpenPathNode(const QString& path);

private:
    TBackupSetsManager* ProfileList() const;
    TZEVBProfileGroups* ProfileGroups() const;
    TBackupSetManager* OpenController() const;
    QString ProfilesPath() const;
    QList<TBackupSet*> LoadedProfiles() const;
    void UpdateNodeState(TZEVTreeNode* node);
    void CreatePopupMenu();
    void NodeButtonClicked(TZEVTreeNode* node);
    bool eventFilter(QObject* watched, QEvent* event) override;

    std::unique_ptr<Ui::TframeBackupSets> ui;
    TZEVVirtualTree* FTree = nullptr;
    QMenu* FPopup = nullptr;
    bool FWithProfiles = true;
    bool FWithGroups = true;
    bool FCheckBoxes = false;
    // The Run cell's click started a job: the same release's "clicked" opens nothing.
    bool FRunClicked = false;
    QList<TZEVTreeNode*> FToExpand;
};
