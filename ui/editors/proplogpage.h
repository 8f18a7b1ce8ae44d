// The "Log" page: what the job log holds, where log files go and whom the log is mailed to.
#pragma once
#include "propertiespage.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TZEVButtonEdit;
class TZEVDirectoryEdit;
class TZEVBSMTPConnectionParams;

class TZEVLogPage : public TZEVPropertiesPage {
    Q_OBJECT
public:
    explicit TZEVLogPage(QWidget* parent = nullptr);
    void LoadProfile(TBackupSet* profile) override;
    void StoreProfile(TBackupSet* profile) override;
    bool ValidatePage() override;
    // "Target Location" for synchronisation (off) and cleanup (follows the backup box) profiles.
    void SetTargetLocationAllowed(bool allowed);
    // Runs the mail test on the page's entries; false when a check stopped it.
    bool TestMail();

private:
    void ApplyRules();
    void ServerChanged();
    void InsertVariable();
    void Advanced();

    TZEVBSMTPConnectionParams* FMail;
    QByteArray FServerID;
    bool FTargetAllowed = true;
    QCheckBox *FTarget, *FCustom;
    TZEVDirectoryEdit* FCustomPath;
    QCheckBox* FSystemLog;
    QRadioButton *FSummary, *FDetailed;
    QCheckBox *FAllFiles, *FSkipExcluded, *FHTML, *FFileSize, *FFTPMessages;
    QCheckBox *FMailEnabled, *FOnSuccess, *FOnError;
    QComboBox* FServer;
    QLineEdit* FTo;
    TZEVButtonEdit* FSubject;
    QPushButton *FAdvanced, *FTest;
    QCheckBox *FAttach, *FCompress;
};
