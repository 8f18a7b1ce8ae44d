/*
 * Runs the restore wizard in four modes: restoring from a profile's archive, opening one archive
 * file, browsing a folder or FTP server, and importing found archives into a profile. An entry
 * method sets mode, profile and pages, then runs the dialog. Scans fill the archive list of
 * FProfile, the archives frame shows it, and the chosen archive goes to the content frame.
 * PageChanging does the work of a forward step and can refuse it. FinishWizard writes the options
 * into the profile and saves it, or hands over to ImportSelected. Profile and import modes hold a
 * lock on the caller's profile meanwhile.
 */
#include "frmrestore.h"
#include "ui_frmrestore.h"

#include "dialogrunners.h"
#include "frmarchivesearch.h"
#include "formdesktop.h"
#include "framearchivecontent.h"
#include "framearchives.h"
#include "maincommands.h"
#include "zevbglobals.h"
#include "zevbworkerwait.h"

#include "engine/ftp/zevftp.h"
#include "engine/ftp/zevftplist.h"
#include "engine/ftp/zevftpmanager.h"
#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevbjobowner.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevbuidesktop.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "foundation/zevftpdefs.h"
#include "platform/dostime.h"
#include "platform/heldfolder.h"
#include "platform/paths.h"
#include "profile/archiveitem.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "profile/zevbcatalog.h"
#include "profile/zevparams.h"
#include "ui/controls/zevbeventhandler.h"
#include "ui/controls/zevbuidesktopui.h"
#include "ui/controls/zevbusycursor.h"
#include "ui/controls/zevdialogqueue.h"
#include "ui/controls/zevvirtualtrees.h"
#include "ui/controls/zevwizard.h"
#include "zevplaintext.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileSystemModel>
#include <QSignalBlocker>
#include <QStyle>
#include <QTreeWidgetItem>
#include <cerrno>

namespace pf = zevb::platform;

namespace {

// Node kinds of the FTP tree, stored under kKindRole. The placeholder is a dummy child that gives
// an unread folder its expand arrow; FillFTPFolderNode removes it once the real children are
// known, and FTPNodeClicked ignores it.
constexpr int kFTPPlaceholder = 1, kFTPRoot = 20, kFTPFolder = 26;
// Data roles of an FTP node: its kind, its full path on the server, whether its children have been
// read, and its folder date in DOS format.
constexpr int kKindRole = Qt::UserRole + 1, kKeyRole = Qt::UserRole + 2, kLoadedRole = Qt::UserRole + 3,
              kDateRole = Qt::UserRole + 4;

// Adds the separator only where it is missing, so the result can be joined with a name directly.
// An empty path becomes a single backslash.
QString WithBackslash(const QString& path)
{
    return path.endsWith(QLatin1Char('\\')) ? path : path + QLatin1Char('\\');
}

// The FTP counterpart: "/" stays "/", so joining it with "docs" gives "/docs" and not "//docs".
QString WithSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// Cuts at the last dot only: "Docs.7z.001" gives "Docs.7z", and a name without a dot comes back
// whole. The volume check relies on this to get the common stem of a split archive.
QString BaseName(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

// The extension with its dot, as the folder probe and the FTP listing compare it.
QString Extension(const QString& name)
{
    // The last dot counts, so "Docs.7z.001" gives ".001" and not ".7z.001"; a name without a dot
    // gives an empty string.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot);
}


// An FTP listing name that may become an archive or folder name.
bool IsSafeListingName(const QString& name)
{
    // A listing name is joined to paths and sent back in FTP commands. A slash or backslash would
    // make it point into another folder, "." and ".." would name the folder itself or its parent,
    // and a CR or LF would end the command line early.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0)) &&
           !name.contains(QLatin1Char('\r')) && !name.contains(QLatin1Char('\n'));
}

// The kind of an archive file, read once on a worker behind the progress window (a large
// directory takes a while); one that is readable only as a foreign archive (no catalog of ours)
// is marked as such. A cancelled read gives archUnknown and sets `cancelled`.
TZVBAItemType Identify(QWidget* owner, const QString& path, TArchiveItem* item, bool acceptForeign, bool& cancelled,
                       QString& failure)
{
    TZVBAItemType kind = archUnknown;
    // The lambda writes kind and failure by reference, so both must outlive the progress call;
    // they are read only after it has returned. The kind is dropped on cancel, even if the read
    // had already set it.
    cancelled = !RunBehindProgress(owner, ZEVTranslate("Please wait..."), [&](std::atomic<bool>&) {
        kind = TBackupSetManager::IdentifyArchive(path, item, acceptForeign, QString(), &failure);
    });
    return cancelled ? archUnknown : kind;
}

// A file of the archive's volume set: its name with the archive's extension, or one whose
// extension has a digit as its second character (".001", ".z01").
bool IsVolumeOf(const QString& archiveName, const QString& fileName)
{
    // For "Docs.zip" the stem is "Docs.", so "Docs.z01" counts (its third character, '0', is a
    // digit) and "Docs.zip" itself counts by its extension, while the catalog "Docs.acd" fails
    // both tests. The size check keeps at(2) inside the string for extensions such as ".z".
    const QString ext = Extension(fileName);
    return fileName.startsWith(BaseName(archiveName) + QLatin1Char('.')) && ext.size() > 2 &&
           (ext.compare(Extension(archiveName), Qt::CaseInsensitive) == 0 || ext.at(2).isDigit());
}

// An invalid time, as an FTP listing without a date may give, becomes 0 and is not converted.
int DosOf(const QDateTime& time)
{
    return time.isValid() ? int(pf::DateTimeToDos(time, true)) : 0;
}

} // namespace

// Builds everything the four modes share: the wizard manager with its buttons, the archive content
// frame, the signal connections and the local folder tree. The archives frame is not built here,
// because only import and browse need one; the entry methods add it, set the title and choose the
// pages.
TfrmRestore::TfrmRestore(QWidget* parent)
    : QDialog(parent), ui(new Ui::TfrmRestore), FManager(new TZEVWizardManager(this))
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    setWindowTitle(ZEVTranslate("Restore Wizard"));
    // The tabs are hidden because moving between pages has to go through the wizard manager, whose
    // PageChanging signal runs the checks.
    ui->pcWizard->SetHideAllTabs(true);
    QFont title = ui->lblCurrentPageTitle->font();
    title.setBold(true);
    title.setPointSizeF(title.pointSizeF() * 1.4);
    ui->lblCurrentPageTitle->setFont(title);
    ui->lblMenu->setFont(title);

    FManager->ButtonPanel = ui->pnlWizardButtons;
    FManager->PageControl = ui->pcWizard;
    FManager->BackButton = ui->btnWizardBack;
    FManager->NextButton = ui->btnWizardNext;
    FManager->FinishCaption = ZEVTranslate("&Restore");
    FManager->BindButtons();
    ThemeWizard(FManager, ui->pnlTop, nullptr, ui->pnlMenu, TZEVWizardTemplates::Create(this));
    QPalette light = ui->lblCurrentPageTitle->palette();
    light.setColor(QPalette::WindowText, Qt::white);
    ui->lblCurrentPageTitle->setPalette(light);
    ui->lblMenu->setPalette(light);
    connect(FManager, &TZEVWizardManager::OnPageChanging, this, &TfrmRestore::PageChanging);
    connect(FManager, &TZEVWizardManager::OnPageChanged, this, &TfrmRestore::PageChanged);
    connect(FManager, &TZEVWizardManager::OnFinish, this, [this] { FinishWizard(); });
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // The archive content view: check boxes, tree form, no compare or search commands.
    FContent = new TframeArchiveContent(ui->pnlArchiveContent);
    // These switches are set before Init, which builds the view from them.
    FContent->CheckBoxes = true;
    FContent->ListView = false;
    FContent->HideCompare = true;
    FContent->HideSearch = true;
    FContent->Init();
    ui->layArchiveContent->addWidget(FContent);
    if (TZEVBUIDesktop* desktop = FormDesktop())
        ApplyTreeOptions(desktop, FContent->Tree(), QStringLiteral("ZEVB_TVID_MAINARCHIVECONTENT"));

    // Each toggled signal only refreshes the enabled states. UpdateRestoreControls reads the
    // buttons afresh, so it does not matter which button fired or that a change of choice fires
    // twice, once for the button going off and once for the one going on.
    connect(ui->rbRestoreAll, &QRadioButton::toggled, this, [this] { UpdateRestoreControls(); });
    connect(ui->rbRestoreSelected, &QRadioButton::toggled, this, [this] { UpdateRestoreControls(); });
    connect(ui->rbCustomFolder, &QRadioButton::toggled, this, [this] { UpdateRestoreControls(); });
    connect(ui->rbCustomKey, &QRadioButton::toggled, this, [this] { UpdateRestoreControls(); });
    connect(ui->rbReplace, &QRadioButton::toggled, this, [this] { UpdateRestoreControls(); });
    // The profile and archive are read at click time, since both are still null here and the
    // archive changes with each choice on the Archives page.
    connect(ui->lblArchiveProperties, &QPushButton::clicked, this, [this] {
        if (Manager() && FProfile && FArchive)
            Manager()->ShowArchiveProperties(FProfile, FArchive);
    });
    // The order of these entries is a contract: PrepareOptions maps the stored mode to an index
    // and FinishWizard maps the index back, both by position. Index 2, for instance, is owmNewer
    // in both. A new or moved entry has to be changed in all three places.
    ui->cboReplaceMode->addItems({ZEVTranslate("Replace only if the file is older"), ZEVTranslate("Always replace"),
                                  ZEVTranslate("Replace only if the file is newer"),
                                  ZEVTranslate("Replace only if the file is smaller"),
                                  ZEVTranslate("Replace only if the file is larger")});

    // Location page.
    connect(ui->rbFolderPath, &QRadioButton::toggled, this, [this] { LocationChanged(); });
    connect(ui->rbFTPPath, &QRadioButton::toggled, this, [this] { LocationChanged(); });
    // The activated signal fires for the user's choice only, so filling the box in LocationChanged
    // does not load a server by itself; that method calls FTPServerChanged on its own.
    connect(ui->cboFTPServers, &QComboBox::activated, this, [this] { FTPServerChanged(); });
    connect(ui->btnFTPTest, &QPushButton::clicked, this, [this] { TestFTP(); });
    connect(ui->btnFTPAdvanced, &QPushButton::clicked, this, [this] { AdvancedFTP(); });
    // A button without an installed runner would do nothing, so it is hidden.
    ui->btnFTPTest->setVisible(bool(DialogRunners().FTPTest));
    ui->btnFTPAdvanced->setVisible(bool(DialogRunners().FTPAdvanced));
    // The registry key picker at the end of the custom key's edit.
    if (DialogRunners().RegistryKeyPicker) {
        QAction* browse = ui->edtCustomKey->addAction(style()->standardIcon(QStyle::SP_DirOpenIcon),
                                                      QLineEdit::TrailingPosition);
        browse->setObjectName(QStringLiteral("actCustomKeyBrowse"));
        browse->setToolTip(ZEVTranslate("Browse for Registry Key"));
        connect(browse, &QAction::triggered, this, [this] {
            QString key = ui->edtCustomKey->text();
            // The runner is looked up again on the click, because the table is global and may have
            // changed since the action was added. The edit keeps its text unless the picker
            // returns mrOk.
            if (DialogRunners().RegistryKeyPicker && DialogRunners().RegistryKeyPicker(key) == mrOk)
                ui->edtCustomKey->setText(key);
        });
    }

    // The local folder tree: folders only, POSIX paths shown.
    FFolders = new QFileSystemModel(this);
    FFolders->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    // The model loads folders from this root on in the background, which is also why the current
    // index can move without the user.
    FFolders->setRootPath(QStringLiteral("/"));
    ui->tvLocalBrowser->setModel(FFolders);
    // Column 0 is the name; the remaining columns of the file system model (size, type, date) are
    // hidden.
    for (int c = 1; c < FFolders->columnCount(); ++c)
        ui->tvLocalBrowser->hideColumn(c);
    ui->tvLocalBrowser->setHeaderHidden(true);
    connect(ui->tvLocalBrowser->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                // Only the user's choice on the Archives page scans (the model also moves the
                // current folder while it loads).
                const bool archivesPage = FManager->CurrentPage && FManager->CurrentPage->Sheet == ui->tsWizardArchives;
                if (current.isValid() && archivesPage && ui->tvLocalBrowser->hasFocus())
                    SelectLocalFolder(pf::WindowsPath(FFolders->filePath(current)));
            });
    // FTP folders are read when first opened, not all at once. If reading fails, kLoadedRole stays
    // false and the placeholder stays too, so opening the node again makes another attempt.
    connect(ui->tvFTPBrowser, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* node) {
        if (!node->data(0, kLoadedRole).toBool()) {
            FillFTPFolderNode(node->data(0, kKeyRole).toString(), node, false);
            node->sortChildren(0, Qt::AscendingOrder);
        }
    });
    connect(ui->tvFTPBrowser, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* node) { FTPNodeClicked(node); });
    ui->splArchives->setStretchFactor(1, 2);

    // The size it opens in without a stored placement; a stored one then overrides it. A page
    // taller than a small screen (or a large scale) scrolls; Next and Cancel stay on it.
    const QSize natural = sizeHint();
    MakeScrollable(ui->pcWizard);
    // At least about 120 characters wide and 34 text lines high, measured in the current font so
    // that the size follows the display scale; a larger natural size wins.
    FOpeningSize = natural.expandedTo(QSize(fontMetrics().averageCharWidth() * 120, fontMetrics().height() * 34));
    resize(FOpeningSize);
    if (TZEVBUIDesktop* desktop = FormDesktop())
        RestoreFormPlacement(this, desktop->GetWndRestoreOpt());
}

// The order matters: layouts are stored while the trees still have their columns, then the lock
// goes, then both frames drop their references, and only then is the own profile released, since
// the frames show archives that belong to it. Deleting ui frees just the structure of pointers;
// the widgets are children of the dialog and go with it.
TfrmRestore::~TfrmRestore()
{
    if (TZEVBUIDesktop* desktop = FormDesktop()) {
        StoreTreeOptions(desktop, FContent->Tree(), QStringLiteral("ZEVB_TVID_MAINARCHIVECONTENT"));
        // The archives frame exists only after import or browse, and its layout is stored under
        // the identifier that mode gave it, so the two modes keep separate column settings.
        if (FArchives && !FArchivesTvid.isEmpty())
            StoreTreeOptions(desktop, FArchives->Tree(), FArchivesTvid);
        StoreFormPlacement(this, desktop->GetWndRestoreOpt());
    }
    Unlock();
    FContent->Clear();
    if (FArchives)
        FArchives->Clear();
    ReleaseOutsideProfile();
    delete ui;
}

// A controller set by the caller takes precedence over the global manager. Either may be missing,
// so callers check the result for null.
TBackupSetManager* TfrmRestore::Manager() const
{
    return Controller ? Controller : GlobalBackupSetManager();
}

// FOwnProfile is set by ImportArchives only; in the other modes the profile belongs to the caller
// and is not released here.
void TfrmRestore::ReleaseOutsideProfile()
{
    TZEVBMainCommands::DiscardOutsideArchiveProfile(FOwnProfile);
}

// Remembers the profile only after the manager granted the lock, so a later Unlock cannot release
// a lock this form does not hold. Without a manager nothing can be locked and the call fails.
bool TfrmRestore::Lock(TBackupSet* profile)
{
    if (!Manager() || !Manager()->LockProfile(profile, FLock))
        return false;
    FLockedProfile = profile;
    return true;
}

// May be called repeatedly: the first call clears FLockedProfile and the following ones do
// nothing. The close event, the entry methods, FinishWizard and the destructor rely on this, as
// several of them run for the same dialog.
void TfrmRestore::Unlock()
{
    if (FLockedProfile && Manager())
        Manager()->UnlockProfile(FLockedProfile, FLock);
    FLockedProfile = nullptr;
}

void TfrmRestore::closeEvent(QCloseEvent* event)
{
    // Cancel ends the dialog through reject without a close event, so the entry methods release
    // the lock after exec as well.
    Unlock();
    QDialog::closeEvent(event);
}

void TfrmRestore::showEvent(QShowEvent* event)
{
    // Done on showing and not in the constructor, because the entry methods change the window
    // title to suit their mode after construction.
    ui->lblMenu->setText(windowTitle());
    // The side panel fits its caption.
    ui->pnlMenu->setMinimumWidth(QFontMetrics(ui->lblMenu->font()).horizontalAdvance(windowTitle()) +
                                 fontMetrics().height() * 2);
    QDialog::showEvent(event);
}

// Rebuilds the wizard from the given sheets and opens it on first. Captions are found by a sheet's
// position in the fixed list of all four, so a mode may use any subset and the titles still match.
void TfrmRestore::SetPages(const QList<QWidget*>& pages, QWidget* first)
{
    FManager->ClearPages();
    const QList<QWidget*> all{ui->tsWizardLocation, ui->tsWizardArchives, ui->tsWizardArchiveContent,
                              ui->tsWizardOptions};
    const QStringList captions{ZEVTranslate("Location"), ZEVTranslate("Archives"), ZEVTranslate("Files"),
                               ZEVTranslate("Options")};
    // Taking a tab out does not delete its sheet, which keeps the dialog as its owner and can be
    // added again below. The sheets are then hidden, so that those a mode does not use stay out of
    // sight.
    while (ui->pcWizard->count() > 0)
        ui->pcWizard->removeTab(0);
    for (QWidget* sheet : all)
        sheet->hide();
    for (QWidget* page : pages) {
        page->setProperty("Caption", captions.value(all.indexOf(page)));
        ui->pcWizard->addTab(page, page->property("Caption").toString());
        FManager->AddPage(page, true);
    }
    // Going to the first page raises the same signal as a user's step. The flag makes PageChanging
    // let it pass, so no page check or scan runs while the wizard is still being set up.
    FSuppressChecks = true;
    // Import has a single page, so there is no sequence of steps to offer.
    FManager->SetWizardMode(FMode != rmImport);
    FManager->GoToPage(FManager->FindPageBySheet(first));
    FSuppressChecks = false;
}

// Called once by import and browse, before their first scan. ShowArchives does nothing as long as
// this frame is missing. The identifier is kept so that the destructor stores the columns under
// the same key they are loaded from here.
void TfrmRestore::CreateArchivesFrame(const QString& tvid)
{
    FArchives = new TframeArchives(ui->pnlArchives);
    FArchives->Controller = Controller;
    // The list serves for choosing only; commands that would change, test or restore archives from
    // inside the wizard are left out.
    FArchives->HideOpen = FArchives->HideDelete = FArchives->HideSearch = FArchives->HideUpload = true;
    FArchives->HideRestore = FArchives->HideTest = true;
    FArchives->UseOwnViewSettings = true;
    FArchives->Init();
    ui->layArchivesRight->addWidget(FArchives, 1);
    FArchivesTvid = tvid;
    if (TZEVBUIDesktop* desktop = FormDesktop())
        ApplyTreeOptions(desktop, FArchives->Tree(), tvid);
}

// ---- entry operations ---------------------------------------------------------------------------

int TfrmRestore::RestoreFromProfile(TBackupSet* profile, TArchiveItem* archive)
{
    FMode = rmProfile;
    setWindowTitle(ZEVTranslate("Restore Wizard"));
    // If the profile cannot be locked, the result is the same as Cancel and the dialog is not
    // shown.
    if (!profile || !archive || !Lock(profile))
        return mrCancel;
    FProfile = profile;
    FArchive = archive;
    FContent->ProfileToOpen = profile;
    FContent->ArchiveToOpen = archive;
    SetPages({ui->tsWizardArchiveContent, ui->tsWizardOptions}, ui->tsWizardArchiveContent);
    // Opened before exec, so an archive that cannot be read ends the call without an empty wizard
    // appearing. The lock has to be returned on this path too.
    if (!LoadSelectedArchive()) {
        Unlock();
        return mrCancel;
    }
    const int result = exec();
    Unlock();
    return result;
}

// Scans the profile's target for archives and lets the user take over those the profile does not
// list. The scan works on a separate profile with the same target, so the real archive list stays
// as it is until ImportSelected adds the chosen copies.
int TfrmRestore::ImportArchives(TBackupSet* profile)
{
    FMode = rmImport;
    setWindowTitle(ZEVTranslate("Import Archives"));
    ui->lblArchivesLeftTop->setText(ZEVTranslate("Profile"));
    if (!profile || !Lock(profile))
        return mrCancel;
    // FSourceProfile is the profile that receives the archives; from here on FProfile is the
    // temporary one that the scan fills.
    FSourceProfile = profile;
    FOwnProfile = TZEVBMainCommands::NewOutsideArchiveProfile();
    if (!FOwnProfile) {
        Unlock();
        return mrCancel;
    }
    FProfile = FOwnProfile.get();
    FProfile->TargetLocationType = profile->TargetLocationType;
    FProfile->SetTargetDir(profile->GetTargetDir());
    FProfile->FTPTargetDir = profile->FTPTargetDir;
    // The connection data is needed for an FTP target only, where ScanTarget connects with the
    // parameters of the temporary profile.
    if (profile->TargetLocationType == locFTP) {
        FProfile->GetTargetFTPConnectionParams()->Assign(profile->GetTargetFTPConnectionParams());
        FProfile->FTPServerID = profile->FTPServerID;
    }
    FProfile->GetArchiveItems()->Clear();
    FContent->ProfileToOpen = FProfile;
    FContent->ArchiveToOpen = nullptr;
    CreateArchivesFrame(QStringLiteral("ZEVB_TVID_ARCHIVESIMPORT"));
    ui->pnlMenu->hide();
    ui->btnWizardBack->hide();
    SetPages({ui->tsWizardArchives}, ui->tsWizardArchives);
    ui->btnWizardNext->setText(ZEVTranslate("OK"));
    // The left side shows a summary of the receiving profile in place of a folder tree, since the
    // folder to scan is already given by its target.
    ui->pcLeft->setCurrentWidget(ui->tsSummary);
    QStringList summary;
    TBackupSetManager::GetProfileSummary(profile, &summary);
    ui->mBackupSetSummary->setPlainText(summary.join(QLatin1Char('\n')));
    // Runs before exec, so the list is filled when the dialog appears.
    ScanTarget();
    const int result = exec();
    Unlock();
    return result;
}

// Opens one archive file, preset or chosen by the user, and starts at its content. Returns 0 when
// no file was chosen, when reading was cancelled or when the file is no archive, and mrCancel when
// its content cannot be opened. The profile comes from the caller and is not locked.
int TfrmRestore::OpenArchiveFile(TBackupSet* profile)
{
    FMode = rmOpenFile;
    setWindowTitle(ZEVTranslate("Open Archive"));
    if (!profile)
        return 0;
    QString file = PresetArchiveFile;
    if (file.isEmpty()) {
        const QString masks = QStringLiteral("*.zip *.7z *.001 *.sqx *.zvb *.exe");
        const QString filter = ZEVTranslate("Compressed Archives") + QStringLiteral(" (") + masks +
                               QStringLiteral(");;") + ZEVTranslate("Zip Archives") + QStringLiteral(" (*.zip);;") +
                               ZEVTranslate("7-Zip Archives") + QStringLiteral(" (*.7z *.001);;") +
                               ZEVTranslate("SQX Archives") + QStringLiteral(" (*.sqx)");
        const QString chosen = ZEVGetOpenFileName(parentWidget(), ZEVTranslate("Open Archive"), QString(), filter);
        if (chosen.isEmpty())
            return 0;
        file = pf::WindowsPath(chosen);
    }
    FProfile = profile;
    profile->TargetLocationType = locLocalLan;
    // The profile's target becomes the folder of the file: "C:\Backups\Docs.zip" gives
    // "C:\Backups\". The archive item stores just the name, so paths built later from profile and
    // item lead back to the file. This must come before the probe, which loads the catalog through
    // the profile.
    profile->SetTargetDir(WithBackslash(file.left(file.lastIndexOf(QLatin1Char('\\')))));
    TArchiveItem* archive = ProbeArchive(file, false, true);
    // A cancelled read is no verdict on the file, so it ends without the warning below.
    if (!archive && FProbeCancelled)
        return 0;
    if (!archive) {
        // Where the reason is known it is named under the warning.
        QString text = file.mid(file.lastIndexOf(QLatin1Char('\\')) + 1) + ZEVTranslate(" is not a valid archive.");
        if (!FProbeFailure.isEmpty())
            text += QStringLiteral("\r\n\r\n") + FProbeFailure;
        ShowMessageBox(text, mtWarning);
        return 0;
    }
    FArchive = archive;
    FContent->ProfileToOpen = profile;
    FContent->ArchiveToOpen = archive;
    SetPages({ui->tsWizardArchiveContent, ui->tsWizardOptions}, ui->tsWizardArchiveContent);
    if (!LoadSelectedArchive())
        return mrCancel;
    return exec();
}

// Shows all four pages, beginning with the location. Nothing is scanned before the user has chosen
// a folder or server, and the profile given by the caller serves as the holder of target and found
// archives.
int TfrmRestore::BrowseArchives(TBackupSet* profile)
{
    FMode = rmBrowse;
    setWindowTitle(ZEVTranslate("Archive Browser"));
    if (!profile)
        return mrCancel;
    FProfile = profile;
    FContent->ProfileToOpen = profile;
    FContent->ArchiveToOpen = nullptr;
    CreateArchivesFrame(QStringLiteral("ZEVB_TVID_ARCHIVESBROWSE"));
    // A double click (or Enter) on an archive acts as Next.
    FArchives->OnOpenArchive = [this](TBackupSet*, TArchiveItem*) {
        if (FManager->CurrentPage && FManager->CurrentPage->Sheet == ui->tsWizardArchives)
            FManager->Next();
    };
    ui->rbFolderPath->setChecked(true);
    // Called directly because setChecked raises no signal when the button is on already, and the
    // FTP fields would keep the wrong state.
    LocationChanged();
    // The checks in PageChanging cover steps between neighbouring pages; a click on a distant page
    // would pass them by.
    FManager->PagesClickable = false;
    SetPages({ui->tsWizardLocation, ui->tsWizardArchives, ui->tsWizardArchiveContent, ui->tsWizardOptions},
             ui->tsWizardLocation);
    return exec();
}

// ---- location ----------------------------------------------------------------------------------

void TfrmRestore::LocationChanged()
{
    const bool ftp = ui->rbFTPPath->isChecked();
    // The server list is filled on the first switch to FTP. FTPServerChanged calls this method
    // again, but the box then has at least the "Custom..." entry, so the second call skips this
    // block and the recursion ends.
    if (ftp && ui->cboFTPServers->count() == 0) {
        if (TZEVBWorkSettings* work = zevbmain::WorkSettings) {
            TZEVFTPServers* servers = work->FTPServers();
            for (int i = 0; i < servers->Count(); ++i)
                ui->cboFTPServers->addItem(QString::fromUtf8(servers->GetItem(i)->Title),
                                           servers->GetItem(i)->ServerID);
        }
        ui->cboFTPServers->addItem(ZEVTranslate("Custom..."));
        ui->cboFTPServers->setCurrentIndex(ui->cboFTPServers->count() - 1);
        FTPServerChanged();
    }
    // "Custom..." is added last, so the last index stands for it. Only then can the four fields be
    // edited; for a saved server they just show its values.
    const bool custom = ftp && ui->cboFTPServers->currentIndex() == ui->cboFTPServers->count() - 1;
    ui->cboFTPServers->setEnabled(ftp);
    for (QWidget* w : {static_cast<QWidget*>(ui->edtFTPHost), static_cast<QWidget*>(ui->edtFTPPort),
                       static_cast<QWidget*>(ui->edtFTPUser), static_cast<QWidget*>(ui->edtFTPPassword)})
        w->setEnabled(custom);
    ui->btnFTPTest->setEnabled(ftp);
    ui->btnFTPAdvanced->setEnabled(ftp);
}

// Loads the chosen server into the profile and then shows the profile's values in the fields. For
// "Custom..." the parameters stay as they were, so the user starts from the previous values, and
// only the link to the saved server is cleared.
void TfrmRestore::FTPServerChanged()
{
    if (!FProfile)
        return;
    TZEVFTPConnectionParams* params = FProfile->GetTargetFTPConnectionParams();
    const QByteArray id = ui->cboFTPServers->currentData().toByteArray();
    TZEVFTPServer* server = nullptr;
    if (TZEVBWorkSettings* work = zevbmain::WorkSettings)
        server = work->FTPServers()->FindByTextKey(id, &TZEVSavedServer::ServerID);
    if (server) {
        params->Assign(server->GetFTPConnectionParams());
        FProfile->FTPServerID = server->ServerID;
    } else {
        FProfile->FTPServerID.clear();
    }
    ui->edtFTPHost->setText(QString::fromUtf8(params->Host));
    ui->edtFTPPort->setText(QString::number(params->Port > 0 ? params->Port : 21));
    ui->edtFTPUser->setText(QString::fromUtf8(params->UserName));
    ui->edtFTPPassword->setText(DecipherStoredPassword(params->PasswordEnc));
    LocationChanged();
}

// Validates the four fields and, when copy is set, writes them into the profile's FTP settings.
bool TfrmRestore::ReadFTPFields(bool copy)
{
    // An empty port field means 21, the standard FTP port. Text that is no number converts to 0
    // and goes to the validation as such.
    const int port = ui->edtFTPPort->text().trimmed().isEmpty() ? 21 : ui->edtFTPPort->text().toInt();
    const QString message = ValidateFtpServerInput(ui->edtFTPHost->text(), port, ui->edtFTPUser->text(),
                                                   QStringLiteral("/dummy"), QString(), QString());
    if (!message.isEmpty()) {
        ShowMessageBox(message, mtWarning);
        return false;
    }
    if (copy && FProfile) {
        TZEVFTPConnectionParams* params = FProfile->GetTargetFTPConnectionParams();
        // Host and port are cleaned up, while user name and password are taken exactly as typed,
        // since spaces may belong to them. The password goes into the profile in its enciphered
        // form only.
        params->Host = ui->edtFTPHost->text().trimmed().toUtf8();
        params->Port = port > 0 ? port : 21;
        params->UserName = ui->edtFTPUser->text().toUtf8();
        params->PasswordEnc = EncipherStoredPassword(ui->edtFTPPassword->text());
    }
    return true;
}

void TfrmRestore::TestFTP()
{
    // The fields are written into the profile first, so the test uses what is on the screen and
    // not what was loaded earlier.
    if (ReadFTPFields(true) && DialogRunners().FTPTest)
        DialogRunners().FTPTest(FProfile->GetTargetFTPConnectionParams(), QStringLiteral("/"));
}

void TfrmRestore::AdvancedFTP()
{
    // The second argument tells the dialog whether the parameters came from a saved server.
    if (FProfile && DialogRunners().FTPAdvanced)
        DialogRunners().FTPAdvanced(FProfile->GetTargetFTPConnectionParams(), !FProfile->FTPServerID.isEmpty());
}

// The check behind the step from Location to Archives. For FTP it connects, builds the tree's root
// and scans the start folder; a false result keeps the user on the Location page. For a local
// folder there is nothing to verify yet, as scanning starts with the choice in the tree.
bool TfrmRestore::ConfirmLocation()
{
    if (ui->rbFTPPath->isChecked()) {
        if (!ReadFTPFields(true))
            return false;
        FProfile->TargetLocationType = locFTP;
        ui->pcLeft->setCurrentWidget(ui->tsFTP);
        // The session comes from the manager's pool. The form keeps the pointer for later folder
        // reads and does not delete it.
        FSession = ConnectFTPBehindProgress();
        if (!FSession) {
            const QString error = Manager() && Manager()->FTPManager() ? Manager()->FTPManager()->LastError() : QString();
            ShowMessageBox(error.isEmpty() ? ZEVTranslate("Cannot connect to the FTP server.") : error, mtError);
            return false;
        }
        ui->tvFTPBrowser->clear();
        QString key = FSession->GetCurrentDir();
        // The start folder becomes the root's key, and child keys are built by appending to it, so
        // it has to be an absolute path.
        if (!key.startsWith(QLatin1Char('/')))
            key.prepend(QLatin1Char('/'));
        auto* root = new QTreeWidgetItem(ui->tvFTPBrowser);
        root->setText(0, QString::fromUtf8(FProfile->GetTargetFTPConnectionParams()->Host) + key);
        root->setData(0, kKindRole, kFTPRoot);
        root->setData(0, kKeyRole, key);
        // Marked as loaded before setExpanded below, or the itemExpanded handler would read the
        // folder a second time and add every child twice.
        root->setData(0, kLoadedRole, true);
        FillFTPFolderNode(key, root, false);
        root->sortChildren(0, Qt::AscendingOrder);
        {
            // Scanned once, below.
            const QSignalBlocker quiet(ui->tvFTPBrowser);
            ui->tvFTPBrowser->setCurrentItem(root);
        }
        root->setExpanded(true);
        ui->tvFTPBrowser->setFocus();
        // Called by hand because the signal for the new current item was blocked above.
        FTPNodeClicked(root);
        return true;
    }
    FProfile->TargetLocationType = locLocalLan;
    ui->pcLeft->setCurrentWidget(ui->tsLocalLan);
    ui->tvLocalBrowser->setFocus();
    return true;
}

// Connecting can take long, so it runs as a network step with an abort function that interrupts
// the pool's connections. Returns null without a manager or when no session could be made; the
// reason is then in the FTP manager's LastError.
TZEVFTP* TfrmRestore::ConnectFTPBehindProgress()
{
    TBackupSetManager* manager = Manager();
    if (!manager)
        return nullptr;
    const TZEVFTPConnectionParams* params = FProfile->GetTargetFTPConnectionParams();
    TZEVFTP* session = nullptr;
    RunNetworkStep(this, ZEVTranslate("Please wait..."), [&](std::atomic<bool>&) { session = manager->GetFTPSession(params); },
                   AbortFTPPool(manager->FTPManager()));
    return session;
}

// Makes the folder chosen in the tree the profile's target and scans it. A folder that has
// vanished meanwhile empties the list, so that no archives of the previous folder remain on show.
void TfrmRestore::SelectLocalFolder(const QString& windowsPath)
{
    if (!FProfile)
        return;
    TZEVBusyCursor busy;
    if (DirectoryExistsLong(windowsPath)) {
        FProfile->SetTargetDir(WithBackslash(windowsPath));
        ScanLocalFolder(windowsPath);
    } else {
        FProfile->GetArchiveItems()->Clear();
    }
    ShowArchives();
}

// Reads one server folder and adds its subfolders below node. The network step only collects
// copies of the entries; tree items and message boxes are made after it has ended. Returns false,
// with the node unchanged, when there is no session, no connection or no listing.
bool TfrmRestore::FillFTPFolderNode(const QString& folder, QTreeWidgetItem* node, bool recursive)
{
    TZEVFTP* ftp = FSession;
    if (!ftp)
        return false;
    QList<TZEVFTPListItem> entries;
    bool ok = false;
    QString connectError;
    RunNetworkStep(this, ZEVTranslate("Please wait..."), [&](std::atomic<bool>&) {
        // A session left idle while the user looks at the tree may have been closed by the server,
        // so it is connected and logged in again when needed.
        if (!ftp->IsConnected() && !(ftp->Connect() && ftp->Login())) {
            connectError = ftp->LastError();
            return;
        }
        ok = ftp->ChangeDir(folder);
        if (ok) {
            ftp->SetTransferType(1);
            ok = ftp->List(true);
        }
        if (ok)
            for (int i = 0; i < ftp->Listing()->Count(); ++i)
                entries << *ftp->Listing()->GetItem(i);
    }, [ftp] { ftp->Abort(); });
    if (!connectError.isEmpty()) {
        ShowMessageBox(connectError, mtError);
        return false;
    }
    if (!ok) {
        ShowMessageBox(ZEVTranslate("Cannot read directory") + QLatin1Char(' ') + folder, mtError);
        return false;
    }
    // The placeholder goes only now, after the listing succeeded; a failed read leaves it in place
    // and the folder can be opened again.
    if (node->childCount() > 0 && node->child(0)->data(0, kKindRole).toInt() == kFTPPlaceholder)
        delete node->takeChild(0);
    for (const TZEVFTPListItem& entry : std::as_const(entries)) {
        // Only folders (kind 0) belong in this tree. Names that cannot be joined to a path are
        // left out here without a message; ScanFTPFolder is the one that reports them.
        if (entry.Kind != 0 || !IsSafeListingName(entry.Name))
            continue;
        auto* child = new QTreeWidgetItem(node);
        child->setText(0, entry.Name);
        child->setData(0, kKindRole, kFTPFolder);
        child->setData(0, kKeyRole, WithSlash(folder) + entry.Name);
        child->setData(0, kDateRole, DosOf(entry.Modified));
        // A child read recursively gets its own children at once. Otherwise it starts as not
        // loaded, with a placeholder that makes it expandable.
        child->setData(0, kLoadedRole, recursive);
        if (recursive) {
            FillFTPFolderNode(WithSlash(folder) + entry.Name, child, true);
        } else {
            auto* placeholder = new QTreeWidgetItem(child);
            placeholder->setText(0, ZEVTranslate("Scanning..."));
            placeholder->setData(0, kKindRole, kFTPPlaceholder);
        }
    }
    node->setData(0, kLoadedRole, true);
    return true;
}

// Choosing a folder node makes its path the profile's FTP target and scans it for archives.
// Placeholder nodes have no path of their own and are ignored.
void TfrmRestore::FTPNodeClicked(QTreeWidgetItem* node)
{
    if (!node || !FProfile || !FSession)
        return;
    const int kind = node->data(0, kKindRole).toInt();
    if (kind != kFTPRoot && kind != kFTPFolder)
        return;
    // The root stands for the session's start folder and scans it.
    const QString folder = node->data(0, kKeyRole).toString();
    TZEVBusyCursor busy;
    FProfile->FTPTargetDir = folder;
    ScanFTPFolder(FSession, folder);
    ShowArchives();
}

// ---- scanning ----------------------------------------------------------------------------------

void TfrmRestore::ScanTarget()
{
    TZEVBusyCursor busy;
    if (FProfile->TargetLocationType == locFTP) {
        FSession = ConnectFTPBehindProgress();
        if (FSession) {
            ScanFTPFolder(FSession, FProfile->FTPTargetDir);
        } else {
            const QString error = Manager() && Manager()->FTPManager() ? Manager()->FTPManager()->LastError() : QString();
            ShowMessageBox(error.isEmpty() ? ZEVTranslate("Cannot connect to the FTP server.") : error, mtError);
        }
    } else {
        ScanLocalFolder(FProfile->GetTargetPath());
    }
    ShowArchives();
}

void TfrmRestore::ScanLocalFolder(const QString& folderIn)
{
    const QString folder = WithBackslash(folderIn);
    // The list is emptied first, so each scan replaces the previous result. Target type and folder
    // are set as well, because the paths of the items found are built from them.
    FProfile->GetArchiveItems()->Clear();
    FProfile->TargetLocationType = locLocalLan;
    FProfile->SetTargetDir(folder);
    const QFileInfoList entries =
        QDir(pf::NativePath(folder)).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    // Import takes no foreign archives, since an archive without a catalog of ours has no record
    // to take over. Browsing accepts them.
    for (const QFileInfo& entry : entries)
        ProbeArchive(folder + entry.fileName(), entry.isDir(), FMode != rmImport);
}

// Examines one file or folder and, if it is an archive, adds a filled item to the profile's list
// and returns it. Returns null when it is none, with FProbeCancelled and FProbeFailure telling
// why. A folder counts when it holds an archive of its own name or a catalog.acd. An item is added
// before it is identified, because identifying fills it in, and removed again when that fails.
TArchiveItem* TfrmRestore::ProbeArchive(const QString& pathIn, bool isFolder, bool acceptForeign)
{
    // For the folder "C:\Backups\Docs" the parent is "C:\Backups\", the name "Docs" and the
    // parent's name "Backups". A trailing backslash has to go first, or the name would be empty.
    const QString path = isFolder && pathIn.endsWith(QLatin1Char('\\')) ? pathIn.chopped(1) : pathIn;
    const qsizetype cut = path.lastIndexOf(QLatin1Char('\\'));
    const QString parent = path.left(cut + 1);
    const QString name = path.mid(cut + 1);
    const QString parentName = parent.chopped(1).mid(parent.chopped(1).lastIndexOf(QLatin1Char('\\')) + 1);
    TArchiveItems* list = FProfile->GetArchiveItems();
    TArchiveItem* item = nullptr;
    FProbeCancelled = false;
    FProbeFailure.clear();
    if (isFolder) {
        // An archive in a folder of its own bears the folder's name, so for "Docs" the candidates
        // are "Docs\Docs.zip", "Docs\Docs.7z.001" and "Docs\Docs.sqx". The first one that can be
        // identified wins.
        const QString inner = parent + name + QLatin1Char('\\') + name;
        for (const QString& ext : {QStringLiteral(".zip"), QStringLiteral(".7z.001"), QStringLiteral(".sqx")}) {
            if (!FileExistsLong(inner + ext))
                continue;
            item = list->Add();
            item->StorageType = storeCompress;
            item->AIType = Identify(this, inner + ext, item, acceptForeign, FProbeCancelled, FProbeFailure);
            // The file exists but is no readable archive. Its item is taken out of the list, and
            // the pointer is cleared because the test for a flat folder below depends on it.
            if (item->AIType == archUnknown) {
                list->Delete(list->IndexOf(item));
                item = nullptr;
                continue;
            }
            item->FileName = name + ext;
            item->DateAdded = FileAgeLong(inner + ext);
            item->Managed = true;
            item->CompArchSubDir = true;
            // The size of the first volume serves as the volume size, since the volumes of a set,
            // apart from the last one, have the same size. It also switches on the volume count in
            // the next line, which skips items with size 0.
            item->VolumeSize = TfrmRestore::VolumeSizeFromFile(QFileInfo(pf::NativePath(inner + ext)).size());
            CountLocalVolumes(item);
            break;
        }
        // Without an archive inside, a catalog.acd marks the folder itself as an archive of plain
        // copied files. Its date is that of the catalog.
        if (!item && FileExistsLong(parent + name + QStringLiteral("\\catalog.acd"))) {
            item = list->Add();
            item->StorageType = storeFlat;
            item->AIType = archFolder;
            item->FileName = name;
            item->DateAdded = FileAgeLong(parent + name + QStringLiteral("\\catalog.acd"));
        }
    } else {
        // A file named like its folder is found through the folder.
        if (BaseName(name) == parentName)
            return nullptr;
        // In lower case, so that "DOCS.ZIP" is found in the list as well.
        const QString ext = Extension(name).toLower();
        // The first volume of a split 7-Zip archive, as the file dialog offers it, too.
        static const QStringList known{".zip", ".7z", ".001", ".sqx", ".zvb", ".exe"};
        if (!known.contains(ext))
            return nullptr;
        item = list->Add();
        item->StorageType = storeCompress;
        item->AIType = Identify(this, path, item, acceptForeign, FProbeCancelled, FProbeFailure);
        if (item->AIType == archUnknown) {
            list->Delete(list->IndexOf(item));
            return nullptr;
        }
        item->FileName = name;
        item->DateAdded = FileAgeLong(path);
        item->Managed = true;
        item->CompArchSubDir = false;
        // A loose file is treated as a single piece, so no volumes are counted for it.
        item->VolumeSize = 0;
    }
    if (item)
        CompleteArchiveItem(item);
    return item;
}

// Fills in what the file alone does not tell, from the profile stored in the archive's catalog.
// Third-party archives have no such catalog and keep what identification gave them.
void TfrmRestore::CompleteArchiveItem(TArchiveItem* archive)
{
    TBackupSetManager* manager = Manager();
    if (!manager || archive->ThirdPartyArchive)
        return;
    int loaded = 0;
    TBackupSet* profile = FProfile;
    // An FTP target's catalog comes over the pool's connection.
    RunNetworkStep(this, ZEVTranslate("Loading catalog..."), [&](std::atomic<bool>&) {
        loaded = manager->LoadArchiveCatalog(profile, archive, true);
    }, AbortFTPPool(manager->FTPManager()));
    if (loaded && archive->StoredProfile())
        CompleteFromStoredProfile(archive->StoredProfile(), archive);
    // Closed whether or not loading succeeded. A scan passes through here for each archive found,
    // and would otherwise keep one catalog file open for every one of them.
    if (archive->Catalog())
        archive->Catalog()->CloseCatalogFile();
}

void TfrmRestore::CompleteFromStoredProfile(TBackupSet* stored, TArchiveItem* archive)
{
    TArchiveItems* records = stored->GetArchiveItems();
    // The last record is the one taken for this archive, as the catalog's copy of the profile ends
    // with the run that wrote it.
    TArchiveItem* last = records->Count() > 0 ? records->GetItem(records->Count() - 1) : nullptr;
    if (last && !last->ArchiveVersion.isEmpty() && QString::fromLatin1(last->ArchiveVersion) >= QLatin1String("4.5")) {
        // Assign overwrites all fields, so the name found on disk is kept and put back; the file
        // may have been renamed since. The measured size comes back only where the record has
        // none.
        const QString name = archive->FileName;
        const qint64 compressed = archive->CompressedSize;
        archive->Assign(*last);
        archive->FileName = name;
        if (last->CompressedSize <= 0)
            archive->CompressedSize = compressed;
        return;
    }
    // Without a usable record the properties are derived from the settings of the stored profile,
    // which describe how its jobs wrote archives.
    archive->StorageType = stored->ArchiveStorageType;
    switch (stored->JobType) {
    case jtZip: archive->AIType = archZip; break;
    case jtCopy: archive->AIType = archFolder; break;
    case jtSQX: archive->AIType = archSQX; break;
    case jt7Zip: archive->AIType = arch7Zip; break;
    case jtEncrypt: archive->AIType = archEncrypted; break;
    default: break;
    }
    archive->Managed = stored->ManageVersions;
    archive->CompArchSubDir = stored->CompArchSubDir;
    archive->VolumeSize = stored->VolumeSize;
    // A volume size below 64 KB is raised to 65536, so 1000 becomes 65536, while 0 stays 0 and
    // means no splitting.
    if (archive->VolumeSize > 0 && archive->VolumeSize < 65536)
        archive->VolumeSize = 65536;
    // Checksums are recorded for incremental and differential backups only, and there only when
    // the profile compares by CRC; in all other cases the flag is false.
    archive->HasCRC32 = (stored->BackupType == bkIncremental || stored->BackupType == bkDifferential)
                            ? stored->IncrCheckCRC32
                            : false;
    archive->LogFormat =
        stored->LogToFileTargetEnabled || stored->LogToFileCustomEnabled ? stored->LogFormat : logfNone;
    // Runs after the switch above, since the password flags depend on the type it may have set.
    // Header encryption exists for SQX and 7-Zip only, each with its own profile setting.
    switch (archive->AIType) {
    case archZip: archive->HasPassword = stored->CompEncrypt; archive->HasHPassword = false; break;
    case archSQX: archive->HasPassword = stored->CompEncrypt; archive->HasHPassword = stored->CompHEncrypt; break;
    case arch7Zip:
        archive->HasPassword = stored->CompEncrypt;
        archive->HasHPassword = stored->SevenZipCompHEncrypt;
        break;
    case archEncrypted: archive->HasPassword = true; archive->HasHPassword = false; break;
    default: archive->HasPassword = false; archive->HasHPassword = false; break;
    }
}

// Fits a 64-bit file size into the 32-bit field: 5,000,000,000 bytes become 0xFFFFFFFF instead of
// wrapping round to a small number, and a negative size becomes 0.
uint TfrmRestore::VolumeSizeFromFile(qint64 size)
{
    return size >= qint64(0xFFFFFFFFLL) ? 0xFFFFFFFFu : uint(size < 0 ? 0 : size);
}

// Rebuilds the volume list from the files on disk and sums their sizes into CompressedSize.
// VolumeSize and FileName must be set before the call; with a volume size of 0 nothing is counted
// and the item stays as it is.
void TfrmRestore::CountLocalVolumes(TArchiveItem* archive)
{
    if (archive->VolumeSize == 0)
        return;
    TZEVBFileCatalog* volumes = archive->GetArchiveVolumeCollection();
    volumes->Clear();
    archive->CompressedSize = 0;
    const QDir folder(pf::NativePath(FProfile->GetArchiveFolder(archive)));
    // The mask is only a first selection: for "Docs.zip" it also matches "Docs.acd", which
    // IsVolumeOf then sorts out.
    const QFileInfoList files = folder.entryInfoList({BaseName(archive->FileName) + QStringLiteral(".*")},
                                                     QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo& file : files) {
        if (!IsVolumeOf(archive->FileName, file.fileName()))
            continue;
        TZEVBFileInfo* row = volumes->Add();
        row->Path = file.fileName();
        row->Size = file.size();
        archive->CompressedSize += file.size();
    }
}

// Finds the archives in a server folder and puts them into the profile's list. The network step
// collects plain records, and the items are built after it, so a step that ends early still leaves
// usable results. Unlike the local scan it does not open the archives: the type follows from the
// file name together with the presence of a catalog.
bool TfrmRestore::ScanFTPFolder(TZEVFTP* session, const QString& folderIn)
{
    const QString folder = WithSlash(folderIn.isEmpty() ? QStringLiteral("/") : folderIn);
    FProfile->GetArchiveItems()->Clear();
    FProfile->TargetLocationType = locFTP;
    FProfile->FTPTargetDir = folder;
    if (!session)
        return false;
    // What is remembered of one archive between the network step and the building of the items.
    // Flat marks a folder of plain copies, SubDir an archive in a folder of its own.
    struct TFound {
        QString FileName;
        int Date = 0;
        bool Flat = false, SubDir = false;
        TZVBAItemType Kind = archZip;
        uint VolumeSize = 0;
        QList<TZEVFTPListItem> Volumes;
    };
    QList<TFound> found;
    QStringList refused;
    bool listed = false;
    QString connectError;
    RunNetworkStep(this, ZEVTranslate("Please wait..."), [&](std::atomic<bool>& cancel) {
        if (!session->IsConnected() && !(session->Connect() && session->Login())) {
            connectError = session->LastError();
            return;
        }
        if (!session->ChangeDir(folder))
            return;
        session->SetTransferType(1);
        if (!session->List(true))
            return;
        // Set once the main listing has arrived. From here on a cancel or a lost connection ends
        // the loop, yet the archives found so far are still shown.
        listed = true;
        // Copied before the loop, because the loop lists subfolders with the same session and
        // thereby replaces its listing.
        QList<TZEVFTPListItem> entries;
        QStringList files;
        for (int i = 0; i < session->Listing()->Count(); ++i) {
            entries << *session->Listing()->GetItem(i);
            if (entries.last().Kind == 1)
                files << entries.last().Name;
        }
        const QString parentName = folder.chopped(1).mid(folder.chopped(1).lastIndexOf(QLatin1Char('/')) + 1);
        for (const TZEVFTPListItem& entry : std::as_const(entries)) {
            if (cancel)
                return;
            if (entry.Name == QLatin1String(".") || entry.Name == QLatin1String(".."))
                continue;
            // Such names are gathered and reported after the step, because no message box may be
            // opened from inside it.
            if (!IsSafeListingName(entry.Name)) {
                refused << entry.Name;
                continue;
            }
            const QString n = entry.Name;
            if (entry.Kind == 0) {
                if (!session->ChangeDir(folder + n))
                    continue;
                TFound item;
                item.Date = DosOf(entry.Modified);
                // Archive and catalog names for a folder n: "Docs" needs "Docs.zip" with
                // "Docs.acd", or "Docs.7z.001" with "Docs.7z.acd". Both have to exist, since
                // without the catalog the archive's content could not be shown from the server.
                const struct {
                    QString Archive, Catalog;
                    TZVBAItemType Kind;
                } kinds[] = {{n + ".zip", n + ".acd", archZip},
                             {n + ".sqx", n + ".acd", archSQX},
                             {n + ".7z.001", n + ".7z.acd", arch7Zip}};
                bool ok = false;
                for (const auto& k : kinds) {
                    // A negative size means that the file does not exist or cannot be queried; an
                    // empty file gives 0 and passes.
                    const qint64 size = session->GetFileSize(k.Archive);
                    if (size >= 0 && session->FileExists(k.Catalog)) {
                        item.FileName = k.Archive;
                        item.Kind = k.Kind;
                        item.SubDir = true;
                        item.VolumeSize = TfrmRestore::VolumeSizeFromFile(size);
                        // Lists the archive's own folder for the sizes of all volumes. If that
                        // fails, the archive is still found, only without volumes.
                        if (session->List(true))
                            for (int i = 0; i < session->Listing()->Count(); ++i)
                                item.Volumes << *session->Listing()->GetItem(i);
                        ok = true;
                        break;
                    }
                }
                if (!ok && session->FileExists(QStringLiteral("catalog.acd"))) {
                    item.FileName = n;
                    item.Flat = true;
                    ok = true;
                }
                if (ok)
                    found << item;
                // Back to the scanned folder before the next entry. If the server refuses, the
                // position is uncertain and the scan stops with what it has.
                if (!session->ChangeDirUp())
                    return;
            } else if (BaseName(n) != parentName && Extension(n).compare(".acd", Qt::CaseInsensitive) == 0) {
                const QString base = BaseName(n);
                const struct {
                    QString Ext;
                    TZVBAItemType Kind;
                } kinds[] = {{".zip", archZip}, {".sqx", archSQX}, {".7z", arch7Zip}};
                // Looked up in the names already listed, which saves a request to the server for
                // each candidate.
                for (const auto& k : kinds) {
                    if (files.contains(base + k.Ext)) {
                        TFound item;
                        item.FileName = base + k.Ext;
                        item.Kind = k.Kind;
                        item.Date = DosOf(entry.Modified);
                        found << item;
                        break;
                    }
                }
            }
        }
    }, [session] { session->Abort(); });
    if (!connectError.isEmpty()) {
        ShowMessageBox(connectError, mtError);
        return false;
    }
    if (!listed) {
        ShowMessageBox(ZEVTranslate("Cannot read directory") + QLatin1Char(' ') + folder, mtError);
        return false;
    }
    for (const QString& name : std::as_const(refused))
        ShowMessageBox(ZEVTranslate("Skipped an unsafe name in the listing:") + QLatin1Char(' ') + name, mtWarning);
    for (const TFound& f : std::as_const(found)) {
        TArchiveItem* item = FProfile->GetArchiveItems()->Add();
        item->FileName = f.FileName;
        item->DateAdded = f.Date;
        item->Managed = true;
        if (f.Flat) {
            item->StorageType = storeFlat;
            item->AIType = archFolder;
            // A flat folder has neither volumes nor a volume size, so the rest does not apply.
            continue;
        }
        item->StorageType = storeCompress;
        item->AIType = f.Kind;
        item->CompArchSubDir = f.SubDir;
        item->VolumeSize = f.VolumeSize;
        if (item->VolumeSize) {
            // The volumes from the listing of the archive's own folder (its sizes).
            TZEVBFileCatalog* volumes = item->GetArchiveVolumeCollection();
            volumes->Clear();
            item->CompressedSize = 0;
            for (const TZEVFTPListItem& entry : f.Volumes) {
                if (entry.Kind != 1 || !IsVolumeOf(item->FileName, entry.Name))
                    continue;
                TZEVBFileInfo* row = volumes->Add();
                row->Path = entry.Name;
                // A negative size in a listing would lower the total, so it counts as 0.
                row->Size = qMax<qint64>(0, entry.Size);
                item->CompressedSize += row->Size;
            }
        }
    }
    return true;
}

// Shows the list of the last scan in the archives frame. It is cleared first, because its nodes
// point to items that the scan has just replaced. In the modes without this frame there is nothing
// to do.
void TfrmRestore::ShowArchives()
{
    if (!FArchives)
        return;
    FArchives->Clear();
    FArchives->ShowProfile(FProfile, FMode == rmImport);
    if (FMode == rmImport && FSourceProfile) {
        for (TZEVTreeNode* node : FArchives->ArchiveNodes()) {
            auto* archive = qobject_cast<TArchiveItem*>(node->Data.Object);
            // An archive the receiving profile already lists, by file name, loses its check box
            // and so cannot be chosen for import.
            if (node->CheckBox && archive && FSourceProfile->FindArchiveItem(archive->FileName)) {
                node->CheckBox = false;
                node->CheckState = Qt::Unchecked;
            }
        }
    }
    FArchives->Tree()->viewport()->update();
}

// ---- pages -------------------------------------------------------------------------------------

bool TfrmRestore::ConfirmArchive()
{
    TArchiveItem* archive = FArchives ? FArchives->SelectedArchive() : nullptr;
    if (!archive)
        return false;
    FArchive = archive;
    FContent->ArchiveToOpen = archive;
    return LoadSelectedArchive();
}

// Opens FArchive in the content frame and resets the choice to restoring everything. Used before
// the dialog appears as well as on the step from the Archives page; false means that the archive
// could not be opened.
bool TfrmRestore::LoadSelectedArchive()
{
    ui->lblArchivePath->setText(pf::NativePath(FProfile->GetArchivePath(FArchive)));
    ui->lblArchiveType->setText(ArchiveTypeName(FArchive->AIType));
    // Only a file the user picked or found by browsing may be foreign; the archives of a profile
    // have to carry our catalog.
    FContent->AcceptForeign = FMode == rmOpenFile || FMode == rmBrowse;
    FContent->ExpandEncryptedTop = true;
    FContent->Controller = Controller;
    FContent->ProfileToOpen = FProfile;
    FContent->ArchiveToOpen = FArchive;
    if (!FContent->OpenArchive())
        return false;
    ui->rbRestoreAll->setChecked(true);
    // Called directly, as rbRestoreAll may be on already and then raises no signal.
    UpdateRestoreControls();
    return true;
}

void TfrmRestore::UpdateRestoreControls()
{
    FContent->setEnabled(ui->rbRestoreSelected->isChecked());
    ui->edtCustomFolder->setEnabled(ui->rbCustomFolder->isChecked());
    ui->edtCustomKey->setEnabled(ui->rbCustomKey->isChecked());
    ui->cboReplaceMode->setEnabled(ui->rbReplace->isChecked());
    ui->cbRestoreExistingOnly->setEnabled(ui->rbReplace->isChecked());
}

// Builds the selection, shows its totals and fills the Options page from the profile. It runs on
// each step from Files to Options, so options changed on that page return to the profile's values
// after going back and forward. False, when no selection could be built, keeps the user on the
// Files page.
bool TfrmRestore::PrepareOptions()
{
    if (!FContent->BuildRestoreSelection(ui->rbRestoreAll->isChecked()))
        return false;
    ui->lblFilesIncludedCount->setText(QString::number(FContent->SelectedCount));
    ui->lblFilesIncludedSize->setText(FormatFileSize(0, nullptr, FContent->SelectedSize));
    ui->lblFilesExcludedCount->setText(QString::number(FContent->NotSelectedCount));
    ui->lblFilesExcludedSize->setText(FormatFileSize(0, nullptr, FContent->NotSelectedSize));

    TBackupSet* stored = FArchive->StoredProfile();
    const bool foreign = FArchive->ReadByDirectory();
    // A single-source backup, a foreign archive and an encryption profile hold no registry part to
    // place, so the page shows the simpler form for them.
    const bool restricted = (stored && stored->SingleSourceBackup) || foreign || FProfile->BackupSetType == bsEncrypt;
    if (restricted) {
        ui->gbRestoreRegistry->hide();
        // A foreign archive does not record where its files came from, so there is no original
        // location to offer.
        ui->rbOriginalLocation->setVisible(!foreign);
        ui->edtOriginalPath->setVisible(!foreign);
        QString original;
        // For an encryption profile the source is the profile at hand; otherwise it is the copy
        // stored in the archive. A path is shown only if there is exactly one backup item, as
        // several would have no common one.
        const TBackupSet* source = FProfile->BackupSetType == bsEncrypt ? FProfile.data() : stored;
        if (source && source->GetBackupItems()->Count() == 1) {
            TBackupItem* item = source->GetBackupItems()->GetItem(0);
            if (item->GetBIType() == biFiles)
                original = item->FolderParams()->GetPath();
            else if (item->GetBIType() == biFTPFiles)
                original = item->GetDescription();
        }
        ui->edtOriginalPath->setText(pf::NativePath(original));
    } else {
        ui->rbOriginalLocation->show();
        ui->edtOriginalPath->hide();
        ui->gbRestoreRegistry->setVisible(FContent->RegistrySelected);
    }
    // A foreign archive always starts with the custom folder, since its other choice is hidden.
    // Otherwise a folder saved from the last restore selects it.
    if (foreign || !FProfile->CustomRestoreFolder.isEmpty())
        ui->rbCustomFolder->setChecked(true);
    else
        ui->rbOriginalLocation->setChecked(true);
    ui->edtCustomFolder->setText(pf::NativePath(FProfile->CustomRestoreFolder));
    if (!FProfile->CustomRestoreRegistryKey.isEmpty())
        ui->rbCustomKey->setChecked(true);
    else
        ui->rbOriginalKey->setChecked(true);
    ui->edtCustomKey->setText(FProfile->CustomRestoreRegistryKey);
    // Position of the stored mode in cboReplaceMode, in the order the constructor fills it.
    // owmNever has no entry, as it is the separate "do not replace" button; a mode not known here
    // falls back to the first entry.
    int entry = -1;
    switch (FProfile->RestoreReplaceMode) {
    case owmOlder: entry = 0; break;
    case owmAlways: entry = 1; break;
    case owmNewer: entry = 2; break;
    case owmSmaller: entry = 3; break;
    case owmLarger: entry = 4; break;
    default: break;
    }
    if (FProfile->RestoreReplaceMode == owmNever) {
        ui->rbDoNotReplace->setChecked(true);
        ui->cboReplaceMode->setCurrentIndex(0);
    } else {
        ui->rbReplace->setChecked(true);
        ui->cboReplaceMode->setCurrentIndex(entry < 0 ? 0 : entry);
    }
    ui->cbRestoreExistingOnly->setChecked(FProfile->RestoreExistingOnly);
    UpdateRestoreControls();
    return true;
}

// Runs the check that belongs to a forward step between neighbouring pages and passes its result
// on through allow. Steps back match none of the pairs and go through unchanged, so returning to a
// page costs no scan.
void TfrmRestore::PageChanging(QObject*, int oldIndex, int newIndex, bool& allow)
{
    if (FSuppressChecks || oldIndex < 0 || newIndex < 0)
        return;
    // The value call returns null for an index outside the list, and a null sheet matches none of
    // the pairs below.
    QWidget* from = FManager->Pages.value(oldIndex) ? FManager->Pages.value(oldIndex)->Sheet : nullptr;
    QWidget* to = FManager->Pages.value(newIndex) ? FManager->Pages.value(newIndex)->Sheet : nullptr;
    if (from == ui->tsWizardLocation && to == ui->tsWizardArchives)
        allow = ConfirmLocation();
    else if (from == ui->tsWizardArchives && to == ui->tsWizardArchiveContent)
        allow = ConfirmArchive();
    else if (from == ui->tsWizardArchiveContent && to == ui->tsWizardOptions)
        allow = PrepareOptions();
}

void TfrmRestore::PageChanged(QObject*, int, int newIndex)
{
    TZEVWizardPage* page = FManager->Pages.value(newIndex);
    ui->lblCurrentPageTitle->setText(page && page->Sheet ? page->Sheet->property("Caption").toString() : QString());
}

// Validates the target folder, writes the options into the profile, saves it and accepts the
// dialog. A failed check or save returns without accepting, so the dialog stays open with the
// user's entries. Import takes its own way and uses none of these options.
void TfrmRestore::FinishWizard()
{
    if (FMode == rmImport) {
        if (ImportSelected())
            accept();
        return;
    }
    if (ui->rbCustomFolder->isChecked()) {
        const QString folder = pf::WindowsPath(ui->edtCustomFolder->text().trimmed());
        if (ui->edtCustomFolder->text().trimmed().isEmpty() || !IsValidPath(folder, true)) {
            ShowMessageBox(ZEVTranslate("Please select a directory."), mtWarning);
            return;
        }
        // Reached (made where missing) as a job reaches the folders it is told to use: another
        // account's link on its way is refused and said.
        pf::THeldFolder reached;
        if (!reached.Reach(pf::NativePath(ExcludeTrailingBackslash(folder)), true)) {
            // errno is read straight after the failed call, before another call can change it.
            // ELOOP is the one reason that gets an explanation of its own.
            const QString why = errno == ELOOP ? QStringLiteral(" (") + ZEVTranslate("a link on its way belongs to another account")
                                                     + QLatin1Char(')')
                                               : QString();
            ShowMessageBox(ZEVTranslate("The selected directory is not accessible.") + why, mtWarning);
            return;
        }
    }
    // An empty folder stands for the original location, which is how PrepareOptions reads it back
    // the next time.
    FProfile->CustomRestoreFolder =
        ui->rbCustomFolder->isChecked() ? WithBackslash(pf::WindowsPath(ui->edtCustomFolder->text().trimmed()))
                                        : QString();
    // The registry choice is made only where registry files are restored; otherwise the stored
    // key stays for the next restore that has them.
    if (ui->gbRestoreRegistry->isVisible())
        FProfile->CustomRestoreRegistryKey =
            ui->rbCustomKey->isChecked() ? WithBackslash(ui->edtCustomKey->text().trimmed()) : QString();
    TZEVBOverWriteMode mode = owmNever;
    if (ui->rbReplace->isChecked()) {
        // The same order as the entries of cboReplaceMode. The bounds check covers a box without a
        // selection, whose index is -1; nothing is replaced then.
        static const TZEVBOverWriteMode modes[] = {owmOlder, owmAlways, owmNewer, owmSmaller, owmLarger};
        const int entry = ui->cboReplaceMode->currentIndex();
        mode = entry >= 0 && entry < 5 ? modes[entry] : owmNever;
    }
    FProfile->RestoreReplaceMode = mode;
    FProfile->RestoreExistingOnly = ui->cbRestoreExistingOnly->isChecked();
    // The job takes the options saved with the profile.
    FArchive->RestoreSettings.reset();
    FArchive->IncludedQuery.reset();
    FArchive->ExternQuery.reset();
    // The lock is given back before the save. If the save fails, the profile mode takes it again,
    // because the dialog stays open and goes on working with the profile; browse and open never
    // had one.
    Unlock();
    if (!FProfile->SaveProfile()) {
        ShowMessageBox(ZEVTranslate("Cannot save the profile.") + QStringLiteral("\r\n") +
                           (FProfile->LastSaveResult() == TBackupSet::TSaveResult::InUse
                                ? ZEVTranslate("The profile is in use.")
                                : ZEVTranslate("The profile file could not be written.")),
                       mtError);
        if (FMode == rmProfile)
            Lock(FProfile);
        return;
    }
    // Set only after a successful save, so a caller that gets an archive here can rely on the
    // options being stored.
    FResultArchive = FArchive;
    accept();
}

// Copies the checked archives into the receiving profile and saves it. Returns false, which leaves
// the dialog open, when nothing is checked, the user declines or the save fails.
bool TfrmRestore::ImportSelected()
{
    if (!FArchives || !FSourceProfile)
        return false;
    QList<TArchiveItem*> chosen;
    for (TZEVTreeNode* node : FArchives->ArchiveNodes())
        if (node->CheckBox && node->CheckState == Qt::Checked)
            if (auto* archive = qobject_cast<TArchiveItem*>(node->Data.Object))
                chosen << archive;
    if (chosen.isEmpty())
        return false;
    if (ShowMessageBox(ZEVTranslate("Are you sure you want to import ") + QString::number(chosen.size()) +
                           ZEVTranslate(" archives?"),
                       mtConfirmation, mbYes | mbNo) != mrYes)
        return false;
    int added = 0;
    for (TArchiveItem* archive : std::as_const(chosen)) {
        // Tested again for each archive, since two checked entries may bear the same name: the
        // first is added, and the second then finds it in the list.
        if (FSourceProfile->FindArchiveItem(archive->FileName)) {
            ShowMessageBox(ZEVTranslate("Archive ") + archive->FileName +
                               ZEVTranslate(" already exists in this profile."),
                           mtWarning);
            continue;
        }
        // The profile gets its own item with the values copied, because the scanned one belongs to
        // the temporary profile and goes away with the form.
        FSourceProfile->GetArchiveItems()->Add()->Assign(*archive);
        ++added;
    }
    if (added > 0) {
        Unlock();
        if (!FSourceProfile->SaveProfile()) {
            // Nothing stays half imported: the copies go again.
            for (int i = 0; i < added; ++i)
                FSourceProfile->GetArchiveItems()->Delete(FSourceProfile->GetArchiveItems()->Count() - 1);
            ShowMessageBox(ZEVTranslate("Cannot save the profile.") + QStringLiteral("\r\n") +
                               (FSourceProfile->LastSaveResult() == TBackupSet::TSaveResult::InUse
                                    ? ZEVTranslate("The profile is in use.")
                                    : ZEVTranslate("The profile file could not be written.")),
                           mtError);
            // The dialog stays open after the failure, so the lock is taken back for the next
            // attempt.
            Lock(FSourceProfile);
            return false;
        }
        ShowMessageBox(QString::number(added) + ZEVTranslate(" archive(s) imported."), mtInformation);
    }
    return true;
}

// ---- runners -------------------------------------------------------------------------------------

void InstallRestoreRunners()
{
    TZEVBDialogRunners& runners = DialogRunners();
    if (!runners.SearchArchives)
        runners.SearchArchives = [](TBackupSet* profile) {
            TfrmArchiveSearch::RunSearch(profile, nullptr, QString());
        };
    if (!runners.RestoreArchive)
        runners.RestoreArchive = [](TBackupSet* profile) {
            TBackupSetManager* manager = GlobalBackupSetManager();
            if (!manager || !profile || profile->GetArchiveItems()->Count() == 0)
                return;
            // The manager's current archive is used only if it belongs to this profile; otherwise
            // the last one in the list is taken. The count was checked above, so that index is
            // valid.
            TArchiveItem* archive = manager->CurrentArchive();
            if (!archive || profile->GetArchiveItems()->IndexOf(archive) < 0)
                archive = profile->GetArchiveItems()->GetItem(profile->GetArchiveItems()->Count() - 1);
            manager->RunRestoreWizard(profile, archive);
        };
    if (!runners.OutsideArchiveRestore)
        runners.OutsideArchiveRestore = [](TBackupSet* profile, int mode, TArchiveItem*& archive) {
            TfrmRestore form(QApplication::activeWindow());
            // Mode 0 opens a single file and any other value starts the browser. The archive is
            // handed out on mrOk only and is null in all other cases; it belongs to the caller's
            // profile and therefore outlives the form.
            const int result = mode == 0 ? form.OpenArchiveFile(profile) : form.BrowseArchives(profile);
            archive = result == mrOk ? form.ResultArchive() : nullptr;
            return result;
        };
    if (!runners.ImportArchives)
        runners.ImportArchives = [](TBackupSet* profile) {
            TfrmRestore form(QApplication::activeWindow());
            return form.ImportArchives(profile);
        };
}
