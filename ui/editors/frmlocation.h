// "Location": the name and folder of a profile file, and the profile made there: a new empty
// profile from the template, a duplicate of a profile, or a profile renamed. Each changes the
// disk completely or not at all: a failure midway undoes what was done.
#pragma once
#include <QDialog>
#include <QString>
#include <memory>

#include "foundation/zvbdefs.h"

class TBackupSet;
class TBackupSetsManager;
class TBackupSetManager;
class TframeBackupSets;
class TZVBSettings;
class TZEVBWorkSettings;

namespace Ui {
class TfrmLocation;
}

class TfrmLocation : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLocation(QWidget* owner = nullptr);
    ~TfrmLocation() override;

    // The program objects it works with; nullptr: the program's globals.
    TBackupSetsManager* ProfileList = nullptr;
    TBackupSetManager* OpenProfiles = nullptr;
    TZEVBWorkSettings* WorkSettings = nullptr;
    TZVBSettings* ProgramSettings = nullptr;

    // Each returns the modal result: OK only when the profile was made, copied or renamed.
    int ExecuteNew(zvbdefs::TZEVBackupSetType type, bool singleSource, const QString& startFolder);
    int ExecuteSaveAs(TBackupSet* source, const QString& startFolder);
    int ExecuteMove(TBackupSet* profile, const QString& startFolder);

    // The profile made by the last successful new or duplicate (owned by the profile list).
    TBackupSet* Created() const { return FCreated; }
    QString Folder() const { return FFolder; }

private:
    int Run();
    void TreeNodeChanged();
    void btnOkClick();
    bool CreateProfile();
    bool MoveProfile();
    void ShowInUse(TBackupSet* profile, const QString& text);
    void ApplyHeader();

    std::unique_ptr<Ui::TfrmLocation> ui;
    TframeBackupSets* FFrame;
    bool FMove = false;
    TBackupSet* FSource = nullptr;
    zvbdefs::TZEVBackupSetType FType = zvbdefs::bsBackup;
    bool FSingleSource = false;
    QString FFolder;
    TBackupSet* FCreated = nullptr;
};

// Moves every file of from to the name of the same index in to, never replacing a file; on a
// failure the files already moved go back. Windows-form paths; missing sources are skipped.
// False with the system's reason.
bool MoveFilesAllOrNothing(const QStringList& from, const QStringList& to, QString* reason = nullptr);

// Puts the dialog behind the program's location runners (new, duplicate, rename).
void InstallLocationDialog();
