// The "New Profile" dialog: the profile type, single or multi source, and whether to create an
// empty profile instead of running the wizard.
#pragma once
#include <QDialog>

class QButtonGroup;
namespace Ui {
class TfrmCreateProfile;
}

class TfrmCreateProfile : public QDialog {
    Q_OBJECT
public:
    // backupOnly: "New Backup Profile..." without the other types and "Create empty profile";
    // withEmpty false hides "Create empty profile" too.
    TfrmCreateProfile(QWidget* parent, bool backupOnly, bool withEmpty = true);
    ~TfrmCreateProfile() override;

    // After OK: TZEVBackupSetType (bsNotDefined when no type is chosen).
    int ProfileType() const { return FType; }
    bool SingleSource() const { return FSingleSource; }
    bool CreateEmpty() const { return FCreateEmpty; }

    void accept() override;

private:
    void TypeChanged();
    Ui::TfrmCreateProfile* ui;
    QButtonGroup* FSources;
    int FType;
    bool FSingleSource = false;
    bool FCreateEmpty = false;
    bool FEmptyOffered = true;
};
