// The "Storage and Security" page: one archive or a copy file by file, the format, level,
// extension, volume size, encryption and archive options, with the Zip options and the SQX
// header password dialogs.
#pragma once
#include "propertiespage.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class TZEVButtonEdit;
class TZVBSettings;

// The value an entry of the "Storage:" or "Compression:" list stands for.
class THelperObjectcboArchiveStorageType : public QObject {
    Q_OBJECT
public:
    THelperObjectcboArchiveStorageType(int value, QObject* parent) : QObject(parent), Value(value) {}
    const int Value; // TZEVBStorageType
};

class THelperObjectcboJobType : public QObject {
    Q_OBJECT
public:
    THelperObjectcboJobType(int value, QObject* parent) : QObject(parent), Value(value) {}
    const int Value; // TZVBJobType
};

class TZEVStoragePage : public TZEVPropertiesPage {
    Q_OBJECT
public:
    explicit TZEVStoragePage(QWidget* parent = nullptr);
    void Init(TfrmProperties* form) override;
    void LoadProfile(TBackupSet* profile) override;
    void StoreProfile(TBackupSet* profile) override;
    bool ValidatePage() override;

private:
    int SelectedStorage() const;
    int SelectedFormat() const; // -1 none
    bool SingleArchive() const;
    void StorageChanged();
    void FormatChanged();
    void EncryptRule();
    void VolumeChanged();
    void PickVolumeSize();
    void ZipOptions();
    void HeaderPassword();
    void PasswordManager();
    void FillFormats();
    void FillMethods(const QStringList& names);

    TBackupSet* FProfile = nullptr;
    QComboBox *FStorage, *FFormat, *FLevel, *FExtension, *FSpanning, *FMethod;
    TZEVButtonEdit* FVolume;
    QStackedWidget* FSheets;
    QPushButton *FZipOptions, *FAdvanced, *FPasswordManager;
    QCheckBox* FEncrypt;
    QLineEdit *FPassword, *FPassword2;
    QCheckBox* FHeader7z;
    QCheckBox *FArchSubDir, *FUseTempDir, *FEncryptCatalog, *FCacheCatalog, *FTestArchive;
};

// "Zip Options": Zip64 and the masks stored without compression.
class TZEVZipOptionsDialog : public QDialog {
    Q_OBJECT
public:
    TZEVZipOptionsDialog(TZVBSettings* settings, QWidget* parent = nullptr);
    QCheckBox* ForceZip64;
    QComboBox* NoCompression;
};

// "SQX Header Password": whether the header is encrypted and its password.
class TZEVSQXHeaderPasswordDialog : public QDialog {
    Q_OBJECT
public:
    explicit TZEVSQXHeaderPasswordDialog(QWidget* parent = nullptr);
    void accept() override;
    void EncryptRule();
    QCheckBox* Encrypt;
    QLineEdit *Password, *Password2;
};
