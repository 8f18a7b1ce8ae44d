// The "Backup Type and Versions" page: full, incremental or differential runs, how changed
// files are found, the increment limit, the version suffix with a name preview and the purge of
// old full archives.
#pragma once
#include "propertiespage.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class TZEVValidateEdit;

class TZEVModePage : public TZEVPropertiesPage {
    Q_OBJECT
public:
    explicit TZEVModePage(QWidget* parent = nullptr);
    void Init(TfrmProperties* form) override;
    void LoadProfile(TBackupSet* profile) override;
    void StoreProfile(TBackupSet* profile) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void TypeChanged();
    void ArchiveBitRule();
    void LimitRule();
    void VersionsRule();
    void PurgeRule();
    void Describe();
    void SuffixChanged();
    void InsertVariable();

    TBackupSet* FProfile = nullptr;
    QRadioButton *FFull, *FIncremental, *FDifferential;
    QGridLayout* FTypeGrid;
    QCheckBox* FLimit;
    TZEVValidateEdit* FLimitCount;
    QLabel* FDescription;
    QStackedWidget* FFileSheets;
    QCheckBox *FResetFull, *FSize, *FDate, *FABit, *FCRC32, *FResetIncr;
    QCheckBox* FManage;
    QComboBox* FSuffix;
    QPushButton* FSuffixVars;
    QLabel* FPreview;
    QStackedWidget* FPurgeSheets;
    QCheckBox* FPurge;
    QRadioButton *FKeepLast, *FKeepDays;
    TZEVValidateEdit *FKeepLastCount, *FKeepDaysCount;
    QLabel* FArchiveCount;
    QCheckBox* FAllowEmpty;
};
