// The restore wizard: restores from an archive of a profile, imports the archives found at a
// profile's target into it, opens one archive file, or browses a local folder or an FTP server for
// archives. It builds the selection and the restore options and hands back the archive to
// restore; the caller starts the restore job. GUI thread only.
#pragma once
#include <QDialog>
#include <QPointer>
#include <memory>

#include "profile/backupset.h"

class QFileSystemModel;
class QTreeWidgetItem;
class TArchiveItem;
class TBackupSet;
class TBackupSetManager;
class TZEVFTP;
class TZEVWizardManager;
class TframeArchiveContent;
class TframeArchives;

namespace Ui {
class TfrmRestore;
}

class TfrmRestore : public QDialog {
    Q_OBJECT
public:
    enum TMode { rmProfile = 1, rmImport = 3, rmOpenFile = 4, rmBrowse = 5 };

    explicit TfrmRestore(QWidget* parent = nullptr);
    ~TfrmRestore() override;

    TBackupSetManager* Controller = nullptr; // nullptr: the program's
    // The file the open-file mode takes instead of asking (tests and callers that know it).
    QString PresetArchiveFile;

    // Entry operations; each returns the modal result (1 OK). After OK ResultArchive() is the
    // archive to restore (not for the import mode).
    int RestoreFromProfile(TBackupSet* profile, TArchiveItem* archive);
    int ImportArchives(TBackupSet* profile);
    int OpenArchiveFile(TBackupSet* profile);
    int BrowseArchives(TBackupSet* profile);
    TArchiveItem* ResultArchive() const { return FResultArchive; }

    int Mode() const { return FMode; }
    TBackupSet* WorkingProfile() const { return FProfile; }
    // The profile the steps below work on (the entry operations set it).
    void SetWorkingProfile(TBackupSet* profile) { FProfile = profile; }
    TframeArchives* ArchivesFrame() const { return FArchives; }
    TframeArchiveContent* ContentFrame() const { return FContent; }
    TZEVWizardManager* Wizard() const { return FManager; }

    // ---- steps (public for tests) ----
    // Probes one entry of a scanned folder; the new archive item of the working profile or nullptr.
    TArchiveItem* ProbeArchive(const QString& path, bool isFolder, bool acceptForeign);
    void ScanLocalFolder(const QString& folder);
    // Lists the FTP folder's archives; false when the folder cannot be read (error shown).
    bool ScanFTPFolder(TZEVFTP* session, const QString& folder);
    void ShowArchives();
    bool ImportSelected();
    // The stored profile's settings of an archive (see the catalog it carries).
    static void CompleteFromStoredProfile(TBackupSet* stored, TArchiveItem* archive);
    // A volume size read from a file: the largest 32-bit value for files of 4 GiB or more.
    static uint VolumeSizeFromFile(qint64 size);
    // Scans the local folder (Windows form) of the folder tree.
    void SelectLocalFolder(const QString& windowsPath);

    // The size it opens in without a stored placement: its pages' natural size, and no less than
    // 120 characters by 34 lines.
    QSize sizeHint() const override { return FOpeningSize.isValid() ? FOpeningSize : QDialog::sizeHint(); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QSize FOpeningSize;
    TBackupSetManager* Manager() const;
    void CreateArchivesFrame(const QString& tvid);
    bool Lock(TBackupSet* profile);
    void Unlock();
    void SetPages(const QList<QWidget*>& pages, QWidget* first);
    bool LoadSelectedArchive();
    bool ConfirmLocation();
    bool ConfirmArchive();
    bool PrepareOptions();
    void CompleteArchiveItem(TArchiveItem* archive);
    void CountLocalVolumes(TArchiveItem* archive);
    void ScanTarget();
    void PageChanging(QObject* sender, int oldIndex, int newIndex, bool& allow);
    void PageChanged(QObject* sender, int oldIndex, int newIndex);
    void FinishWizard();
    void LocationChanged();
    void FTPServerChanged();
    bool ReadFTPFields(bool copy);
    void TestFTP();
    void AdvancedFTP();
    bool FillFTPFolderNode(const QString& folder, QTreeWidgetItem* node, bool recursive);
    // The FTP connection of the profile's target, made on a worker behind the progress dialog;
    // nullptr when it failed or was cancelled (the pool's LastError tells why).
    TZEVFTP* ConnectFTPBehindProgress();
    void FTPNodeClicked(QTreeWidgetItem* node);
    void UpdateRestoreControls();
    void ReleaseOutsideProfile();

    Ui::TfrmRestore* ui;
    TZEVWizardManager* FManager;
    int FMode = 0;
    QPointer<TBackupSet> FProfile;
    QPointer<TBackupSet> FSourceProfile;
    std::unique_ptr<TBackupSet> FOwnProfile; // the import mode's outside-archive profile
    QPointer<TArchiveItem> FArchive;
    QPointer<TArchiveItem> FResultArchive;
    TBackupSet* FLockedProfile = nullptr;
    TZEVBProfileLock FLock;
    bool FSuppressChecks = false;
    bool FProbeCancelled = false; // the last ProbeArchive's read was cancelled
    QString FProbeFailure;        // why the last ProbeArchive could not read its archive, where known
    TZEVFTP* FSession = nullptr; // borrowed from the controller's pool
    TframeArchives* FArchives = nullptr;
    TframeArchiveContent* FContent = nullptr;
    QFileSystemModel* FFolders = nullptr;
    QString FArchivesTvid;
};

// Fills the dialog runners of the restore wizard and the archive search (those still unset).
void InstallRestoreRunners();
