// The options dialog: the program settings (general.xml), the work settings (worksettings.xml)
// with the global FTP settings, and the configuration folder of the bootstrap file. Pages are
// reached through the tree on the left. Filter templates and server entries change the live
// settings at once; everything else is written by OK. Cancel reads both settings files again,
// discarding what the dialog changed. Folders that take effect at the next start are kept as
// pending values of the program settings.
#pragma once
#include <QDialog>
#include <QString>
#include <memory>

namespace Ui {
class TfrmOptions;
}
class QTreeWidgetItem;
class TZEVBDataModule;
class TZEVBWorkSettings;
class TZVBSettings;

class TfrmOptions : public QDialog {
    Q_OBJECT
public:
    // Pages of Execute.
    enum { pageGeneral = 0, pageTools = 1, pageService = 2, pageAdvanced = 3 };

    explicit TfrmOptions(QWidget* parent = nullptr);
    ~TfrmOptions() override;

    // Loads the controls, builds the page tree, selects the page and shows the dialog modally;
    // the modal result (1 OK, 2 Cancel).
    int Execute(int page);
    // Execute's first half, without showing (tests drive the dialog from here).
    void Prepare(int page);

    // Handlers (the buttons and boxes call them).
    void FormCreate();
    void FormShow();
    void tvPagesClick();
    void btnOkClick();
    void btnCancelClick();
    void cbShowAdvancedOptionsClick();
    void cbUpdateAutoCheckClick();
    void cbUpdateUseIEProxyClick();
    void cbUpdateUseCustomProxyClick();
    void cbShowBackupProgressClick();
    void rbJobProgressDockedClick();
    void cbMaxRunningJobsClick();
    void cbLogsPurgeEnabledClick();
    void btnLogManagerClick();
    void lblLogsFolderClick();
    void cbSoundEnabledClick();
    void btnPlaySoundJobBeforeClick();
    void btnPlaySoundJobAfterClick();
    void btnPlaySoundJobOnErrorClick();
    void btnAddFilterClick();
    void btnEditFilterClick();
    void btnDeleteFilterClick();
    void btnAddFTPServerClick();
    void btnEditFTPServerClick();
    void btnDeleteFTPServerClick();
    void btnAddEmailServerClick();
    void btnEditEmailServerClick();
    void btnDeleteEmailServerClick();
    void rbFTPExternalIPModeClick();
    void cbFTPProxyEnabledClick();
    void btnDefaultBackupSetClick();
    void btnWorkspaceClick();
    void btnServiceManagerClick();
    void btnUseWindowsTempClick();
    void btnUseApplicationDataFolderClick();
    void btnUseMyDocumentsClick();
    void btnUseZevarc2005FolderClick();
    void cbSchedulerTemplateEnabledClick();

    // The page shown (one of the tsXxx sheets) and the tree's page titles in order.
    QWidget* ActivePage() const;
    QStringList PageTitles() const;
    // Shows the page of that number when the tree holds it; false when it does not.
    bool SelectPage(int page);

protected:
    void showEvent(class QShowEvent* event) override;
    void reject() override;
    // Space and Enter on the "Logs Folder..." link act as a click.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildPageTree();
    void SelectNode(QTreeWidgetItem* node);
    void LoadFromSettings();
    void FillFilterList();
    void PlaySound(class TZEVFilenameEdit* edit);
    // The collections and values the dialog changes in place, kept to discard on Cancel.
    void KeepInPlaceState();
    void RestoreInPlaceState();

    std::unique_ptr<Ui::TfrmOptions> FUi;
    TZVBSettings* FSettings = nullptr;
    TZEVBWorkSettings* FWork = nullptr;
    TZEVBDataModule* FImages = nullptr;
    std::unique_ptr<TZEVBDataModule> FOwnImages;
    QByteArray FKeptTemplates, FKeptFTPServers, FKeptSMTPServers;
    int FKeptLayout = 0;
};

// Creates the options dialog, shows it on the page (0 general, 1 tools, 2 service, 3 advanced),
// releases it and returns the modal result (1 OK).
int ShowOptionsDialog(int page);
