// The "Destination" page: where the archives go (a local or network folder, an FTP server, a
// CD/DVD writer or an ISO image) and the backup file name.
#pragma once
#include "propertiespage.h"

#include "engine/media/zevcdrw.h"
#include "foundation/zvbdefs.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class TZEVDirectoryEdit;
class TZEVFTPConnectionBox;

class TZEVDestinationPage : public TZEVPropertiesPage {
    Q_OBJECT
public:
    explicit TZEVDestinationPage(QWidget* parent = nullptr);
    ~TZEVDestinationPage() override;
    void LoadProfile(TBackupSet* profile) override;
    void StoreProfile(TBackupSet* profile) override;
    bool ValidatePage() override;
    // Stores only the backup file name (the editor writes it before everything else).
    void StoreBackupFileName(TBackupSet* profile);
    // The location whose page is shown.
    TZEVBLocation Location() const;
    // What the Local/LAN page's folder and the FTP page's host hold now.
    QString TypedFolder() const;
    QString TypedFTPHost() const;
    // The writers' entries are emptied.
    void ClearWriters();

private:
    void LocationClick();
    void FillWriters();
    void WriterChanged();
    void ApplyDiscRules();
    void ApplyLocalCopyRules();
    void Connection();
    void EditPath();
    void UseSetName();
    TZEVCDRW* Writer() const;

    QList<QRadioButton*> FLocations;
    QStackedWidget* FPages;
    TZEVDirectoryEdit* FPath;
    QPushButton* FConnection;
    TZEVFTPConnectionBox* FFTPBox;
    QCheckBox *FKeepLocal, *FOnlyIfFail;
    TZEVDirectoryEdit* FLocalDir;
    QComboBox *FWriterBox, *FSpeedBox;
    QCheckBox *FErase, *FImport, *FFinalize, *FEject;
    TZEVDirectoryEdit* FISOPath;
    QLineEdit* FFileName;
    QPushButton* FUseSetName;
    TZEVCDRWDeviceList FDevices;
    QList<TZEVCDRWSpeed> FSpeeds;
};
