// "Profile Group": the title of one profile group and the loaded profiles it lists, ticked in a
// check-box list of the profiles.
#pragma once
#include <QDialog>
#include <memory>

class TZEVBProfileGroup;
class TZEVBProfileGroups;
class TBackupSetsManager;
class TframeBackupSets;

namespace Ui {
class TfrmProfileGroup;
}

class TfrmProfileGroup : public QDialog {
    Q_OBJECT
public:
    explicit TfrmProfileGroup(QWidget* owner = nullptr);
    ~TfrmProfileGroup() override;

    // The groups and the profiles it works on; nullptr: the program's.
    TZEVBProfileGroups* Groups = nullptr;
    TBackupSetsManager* ProfileList = nullptr;

    // A new group ("[New Group]") added to the groups; it stays only after OK. The modal result.
    int ExecuteNew();
    int ExecuteEdit(TZEVBProfileGroup* group);
    TZEVBProfileGroup* Group() const { return FGroup; }

    void LoadGroup();
    // Title and list from the dialog; false (nothing kept) when the groups file cannot be written.
    bool StoreGroup();

private:
    void btnOkClick();
    int Run();

    std::unique_ptr<Ui::TfrmProfileGroup> ui;
    TframeBackupSets* FFrame;
    TZEVBProfileGroup* FGroup = nullptr;
    bool FCreating = false;
};

// Puts the dialog behind the program's profile-group runner.
void InstallProfileGroupDialog();
