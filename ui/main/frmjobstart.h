// The job start dialog ("Run..."): run the job or not, simulated or not, with which backup type
// and which archive comment. "&Run" stores the chosen backup type into the profile's
// RunBackupType (only when the backup type can be chosen) and the details choice into the
// program settings (only when the details link shows).
#pragma once
#include <QDialog>
#include <QStringList>
#include <memory>

namespace Ui {
class TfrmJobStart;
}
class TArchiveItem;
class TBackupSet;
class TZVBSettings;

class TfrmJobStart : public QDialog {
    Q_OBJECT
public:
    explicit TfrmJobStart(QWidget* parent = nullptr);
    ~TfrmJobStart() override;

    // The program settings it reads and writes; nullptr: the global ones at the time of use.
    TZVBSettings* Settings = nullptr;

    // Fills the dialog for the profile, archive (may be null), job kind and simulated flag.
    void Prepare(TBackupSet* profile, TArchiveItem* archive, int kind, bool simulated);
    // Prepare, then the dialog modally: 1 when "&Run" was pressed, 2 otherwise.
    int Execute(TBackupSet* profile, TArchiveItem* archive, int kind, bool simulated);

    bool Simulated() const { return FSimulated; }
    QStringList CommentLines() const;
    bool DetailsShown() const { return FDetailsShown; }

    // The buttons.
    void ToggleDetails();
    void RunClicked();

    // The BackupType of the profile's last archive (3 when it has none); the data file is read
    // when the listed profile has not loaded it.
    static int LastArchiveBackupType(const TBackupSet& profile);

private:
    void SetDetailsShown(bool shown);
    TZVBSettings* ProgramSettings() const;

    std::unique_ptr<Ui::TfrmJobStart> FUi;
    TBackupSet* FProfile = nullptr;
    bool FSimulated = false;
    bool FDetailsShown = true;
};
