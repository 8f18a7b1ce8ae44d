// The "Options" page: the job progress window, what happens after a run, the job's priority and
// temporary folder, shadow copies of open files (with a test) and the profile comment.
#pragma once
#include "propertiespage.h"

class QCheckBox;
class QComboBox;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class TZEVDirectoryEdit;
class TZEVGroupBoxWidget;

class TZEVOptionsPage : public TZEVPropertiesPage {
    Q_OBJECT
public:
    explicit TZEVOptionsPage(QWidget* parent = nullptr);
    void Init(TfrmProperties* form) override;
    void LoadProfile(TBackupSet* profile) override;
    void StoreProfile(TBackupSet* profile) override;
    bool ValidatePage() override;
    // The comment group is left out where another page carries the comment.
    void SetCommentVisible(bool visible);
    // The shadow copy test; the message shown.
    QString TestShadowCopy();

private:
    void ExitBoxClicked(QCheckBox* box);
    void ApplyRules();

    QScrollArea* FScroll;
    TZEVGroupBoxWidget* FCommentGroup;
    QCheckBox *FSimpleProgress, *FNoFiles;
    QCheckBox *FExitProgram, *FShutDown, *FLogOff, *FHibernate, *FStandby;
    QComboBox* FPriority;
    QCheckBox* FUseTemp;
    TZEVDirectoryEdit* FTempDir;
    QCheckBox* FUseVSS;
    QPushButton* FTestVSS;
    QPlainTextEdit* FComment;
};
