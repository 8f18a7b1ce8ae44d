// The "Source" page: the one source of a single-source backup profile, a local folder or an FTP
// folder. It edits the working copy's single-source item.
#pragma once
#include "propertiespage.h"

class QCheckBox;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class TZEVDirectoryEdit;
class TZEVFTPConnectionBox;

class TZEVSourcePage : public TZEVPropertiesPage {
    Q_OBJECT
public:
    explicit TZEVSourcePage(QWidget* parent = nullptr);
    void LoadProfile(TBackupSet* profile) override;
    void StoreProfile(TBackupSet* profile) override;
    bool ValidatePage() override;
    bool FTPShown() const;

private:
    void LocationClick();
    void Connection();
    void Filters(bool ftp);

    QRadioButton *FLocal, *FFTP;
    QStackedWidget* FPages;
    TZEVDirectoryEdit* FPath;
    QPushButton* FConnection;
    QCheckBox* FSubFolders;
    QPushButton* FFilters;
    TZEVFTPConnectionBox* FFTPBox;
    QCheckBox* FFTPSubFolders;
    QPushButton* FFTPFilters;
};
