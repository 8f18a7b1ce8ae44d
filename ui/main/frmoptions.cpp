/*
 * Runs the options dialog: it copies the program's settings into its controls and writes them back
 * on OK. FormCreate wires the signals once; Prepare then takes a snapshot, loads the controls,
 * builds the page tree and selects a page, in that order. Filter templates, server entries and the
 * window layout are changed directly in the shared settings objects, so Cancel puts the snapshot
 * back and reads both files again. The other values reach the settings only in btnOkClick, where
 * folders and the docked flag are stored as pending values beside the ones in use.
 */
#include "frmoptions.h"

#include "backupsetsmanager.h"
#include "dialogrunners.h"
#include "frmftpserver.h"
#include "frmmain.h"
#include "frmsmtp.h"
#include "mainhooks.h"
#include "zevbdatamodule.h"
#include "zevbeditnumbers.h"
#include "zevbglobals.h"
#include "zevbjobsounds.h"
#include "zevbserverlists.h"
#include "zevbusycursor.h"
#include "zevenable.h"

#include "ui_frmoptions.h"

#include "foundation/zevapplicationinfo.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonproc.h"
#include "foundation/zevmstask.h"
#include "platform/paths.h"
#include "platform/profilestring.h"
#include "zevplaintext.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QShowEvent>

namespace pf = zevb::platform;

namespace {

// The main window of the program, when one is open.
TfrmMain* ProgramMainWindow()
{
    // Searches the top-level widgets by type, so the dialog needs no pointer to the main window.
    // The result is nullptr when no such window exists, and callers test for that before using it.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<TfrmMain*>(widget))
            return window;
    return nullptr;
}

// Returns the row that Edit and Delete act on. A tree can have a current item that is not
// highlighted, for instance after the selection was cleared, so both conditions must hold;
// otherwise the user could delete a row that does not look selected.
QTreeWidgetItem* SelectedRow(QTreeWidget* list)
{
    QTreeWidgetItem* row = list->currentItem();
    return row && row->isSelected() ? row : nullptr;
}

// The folder edits show folders without a trailing separator.
void ShowFolder(TZEVDirectoryEdit* edit, const QString& pending, const QString& current)
{
    // A pending folder, chosen earlier but not yet in use, takes precedence over the current one,
    // so a reopened dialog shows the last choice. With pending "D:\Logs\" and current "C:\Logs\"
    // the edit shows "D:\Logs"; with pending empty it shows "C:\Logs".
    edit->SetText(ExcludeTrailingBackslash(pending.isEmpty() ? current : pending));
}

} // namespace

// The order matters: the controls must exist before anything touches them, and FImages must be set
// before FormCreate, which takes the title picture from it. Both settings pointers may be null, so
// loading, saving and cancelling test them first.
TfrmOptions::TfrmOptions(QWidget* parent) : QDialog(parent), FUi(new Ui::TfrmOptions)
{
    FUi->setupUi(this);
    ZEVPlainTextLabels(this);
    FSettings = GlobalProgramSettings();
    FWork = GlobalWorkSettings();
    FImages = qobject_cast<TZEVBDataModule*>(zevbmain::DataModule);
    // Without a data module of the expected type the dialog makes its own image source. FOwnImages
    // keeps it alive as long as the dialog, while FImages is just the pointer that the rest of the
    // code uses in either case.
    if (!FImages) {
        FOwnImages = std::make_unique<TZEVBDataModule>();
        FImages = FOwnImages.get();
    }
    FormCreate();
}

// Defined here, where TZEVBDataModule is a complete type, because the smart pointer FOwnImages
// needs the complete type to delete its object.
TfrmOptions::~TfrmOptions() = default;

// Does the setup that does not depend on setting values: texts, looks, columns, available commands
// and signal connections. It runs once from the constructor; values are filled in later by
// LoadFromSettings, which relies on the combo entries added here.
void TfrmOptions::FormCreate()
{
    Ui::TfrmOptions& ui = *FUi;
    const QString product = AppProductName();
    ui.lblRestartNote->setText(tr("(*) Means restart of %s is needed.").replace(QStringLiteral("%s"), product));
    ui.btnUseZevarc2005Folder->setText(tr("%s Folder").replace(QStringLiteral("%s"), product));
    ui.gbExplorerIntegration->hide();

    ui.pnlTitle->SetColorFace(QColor(26, 51, 77));
    ui.pnlTitle->SetColorGrad(QColor(58, 114, 173));
    ui.pnlTitle->SetFillDirection(TZEVPanel::fdHorizontal);
    ui.pnlTitle->SetFontColor(Qt::white);
    ui.pnlTitle->SetBevelOuter(TZEVPanel::bvNone);
    ui.pnlTitle->SetAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont titleFont = ui.pnlTitle->font();
    titleFont.setBold(true);
    ui.pnlTitle->setFont(titleFont);
    ui.imgAdvanced->SetImages(FImages->ImageListBig());
    ui.imgAdvanced->SetImageIndex(15);
    ui.imgAdvanced->SetBorderStyle(TZEVImageSquare::bsNone);
    QPalette link = ui.lblLogsFolder->palette();
    link.setColor(QPalette::WindowText, link.color(QPalette::Link));
    ui.lblLogsFolder->setPalette(link);
    ui.lblLogsFolder->SetHotTrack(true);
    ui.lblLogsFolder->SetHotTrackColor(link.color(QPalette::Link).lighter(130));
    ui.lblLogsFolder->setCursor(Qt::PointingHandCursor);

    // An empty edit is allowed in these number fields, which is why btnOkClick converts each of
    // them with a fallback value instead of expecting digits.
    for (TZEVValidateEdit* edit : {ui.edtUpdateDayInterval, ui.edtUpdateProxyPort, ui.edtMaxRunningJobs, ui.edtLogsPurgeDays,
                                   ui.edtFTPDataPortMin, ui.edtFTPDataPortMax, ui.edtFTPProxyPort,
                                   ui.edtFTPDownloadLimit, ui.edtFTPUploadLimit}) {
        edit->SetDisplayFormat(TZEVValidateEdit::dfInteger);
        edit->SetAllowEmpty(true);
    }
    // The position of an entry is its stored value: loading uses ProxyType as the index and OK
    // casts the index back to the type. Reordering or inserting entries would therefore change the
    // meaning of saved settings.
    ui.cboFTPProxyType->addItems({tr("Send command USER user@host"), tr("Send command SITE (with logon)"),
                                  tr("Send command OPEN"), tr("Send command USER user@proxyuser@host"),
                                  tr("Transparent")});
    ui.edtCompareToolPath->OpenDialog.Filter = tr("*.* (*)");
    for (TZEVFilenameEdit* edit : {ui.edtSoundJobBeforePath, ui.edtSoundJobAfterPath, ui.edtSoundJobOnErrorPath})
        edit->OpenDialog.Filter = tr("*.wav (*.wav);;*.oga (*.oga);;*.* (*)");
    // The edit and delete handlers work on one row taken from SelectedRow, so these lists allow a
    // single selection.
    for (QTreeWidget* list : {ui.lvFilters, ui.lvFTPServers, ui.lvSMTPServers}) {
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setAllColumnsShowFocus(true);
    }
    // The width follows the font instead of being a fixed pixel count: with an average character
    // of 7 pixels the column is 7 * 22 = 154 pixels wide.
    const int column = fontMetrics().averageCharWidth() * 22;
    ui.lvFilters->setColumnWidth(0, column);
    for (QTreeWidget* list : {ui.lvFTPServers, ui.lvSMTPServers}) {
        list->setColumnWidth(0, column);
        // Stretching of the last section is turned off so that column 1 takes the spare width and
        // column 2 stays as wide as its contents.
        list->header()->setStretchLastSection(false);
        list->header()->setSectionResizeMode(1, QHeaderView::Stretch);
        list->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    }

    // Buttons whose dialog the program does not have stay hidden or disabled.
    const TZEVBDialogRunners& runners = DialogRunners();
    // The runners are looked at once, here, so they must be set before the dialog is made for
    // their buttons to be usable. The handlers test them again, because a double click on a filter
    // row reaches btnEditFilterClick without going through the disabled button.
    ui.btnAddFilter->setEnabled(bool(runners.EditTool));
    ui.btnEditFilter->setEnabled(bool(runners.EditTool));
    ui.btnWorkspace->setVisible(bool(runners.Workspace));
    ui.btnDefaultBackupSet->setVisible(bool(runners.ProfileProperties));
    ui.btnLogManager->setVisible(bool(runners.LogManager));
    ui.btnServiceManager->setVisible(bool(runners.ServiceManager));

    // Connects clicked, which Qt emits for user actions but not for setChecked. Loading values
    // therefore does not run these handlers, and LoadFromSettings has to call them itself to bring
    // the enabled states in line.
    auto click = [this](QAbstractButton* button, void (TfrmOptions::*handler)()) {
        connect(button, &QAbstractButton::clicked, this, handler);
    };
    // Covers mouse and keyboard alike, since both change the current item. The signal's arguments
    // are dropped because tvPagesClick asks the tree for its current item.
    connect(ui.tvPages, &QTreeWidget::currentItemChanged, this, [this] { tvPagesClick(); });
    click(ui.btnOk, &TfrmOptions::btnOkClick);
    click(ui.btnCancel, &TfrmOptions::btnCancelClick);
    click(ui.cbShowAdvancedOptions, &TfrmOptions::cbShowAdvancedOptionsClick);
    click(ui.cbUpdateAutoCheck, &TfrmOptions::cbUpdateAutoCheckClick);
    click(ui.cbUpdateUseIEProxy, &TfrmOptions::cbUpdateUseIEProxyClick);
    click(ui.cbUpdateUseCustomProxy, &TfrmOptions::cbUpdateUseCustomProxyClick);
    click(ui.cbShowBackupProgress, &TfrmOptions::cbShowBackupProgressClick);
    click(ui.rbJobProgressDocked, &TfrmOptions::rbJobProgressDockedClick);
    click(ui.rbJobProgressUndocked, &TfrmOptions::rbJobProgressDockedClick);
    click(ui.cbMaxRunningJobs, &TfrmOptions::cbMaxRunningJobsClick);
    click(ui.cbLogsPurgeEnabled, &TfrmOptions::cbLogsPurgeEnabledClick);
    click(ui.btnLogManager, &TfrmOptions::btnLogManagerClick);
    connect(ui.lblLogsFolder, &TZEVLabel::OnClick, this, &TfrmOptions::lblLogsFolderClick);
    // The label reports mouse clicks through OnClick; the filter adds the keyboard, so that
    // eventFilter can treat Space, Return and Enter as a click.
    ui.lblLogsFolder->installEventFilter(this);
    // All four boxes share one handler, because whether a sound row is usable depends on the main
    // sound box as well as on the row's own box.
    for (QAbstractButton* box : {static_cast<QAbstractButton*>(ui.cbSoundEnabled), static_cast<QAbstractButton*>(ui.cbSoundJobBeforeEnabled),
                                 static_cast<QAbstractButton*>(ui.cbSoundJobAfterEnabled), static_cast<QAbstractButton*>(ui.cbSoundJobOnErrorEnabled)})
        click(box, &TfrmOptions::cbSoundEnabledClick);
    click(ui.btnPlaySoundJobBefore, &TfrmOptions::btnPlaySoundJobBeforeClick);
    click(ui.btnPlaySoundJobAfter, &TfrmOptions::btnPlaySoundJobAfterClick);
    click(ui.btnPlaySoundJobOnError, &TfrmOptions::btnPlaySoundJobOnErrorClick);
    click(ui.btnAddFilter, &TfrmOptions::btnAddFilterClick);
    click(ui.btnEditFilter, &TfrmOptions::btnEditFilterClick);
    click(ui.btnDeleteFilter, &TfrmOptions::btnDeleteFilterClick);
    click(ui.btnAddFTPServer, &TfrmOptions::btnAddFTPServerClick);
    click(ui.btnEditFTPServer, &TfrmOptions::btnEditFTPServerClick);
    click(ui.btnDeleteFTPServer, &TfrmOptions::btnDeleteFTPServerClick);
    click(ui.btnAddEmailServer, &TfrmOptions::btnAddEmailServerClick);
    click(ui.btnEditEmailServer, &TfrmOptions::btnEditEmailServerClick);
    click(ui.btnDeleteEmailServer, &TfrmOptions::btnDeleteEmailServerClick);
    // A double click takes the same path as the Edit button, including its checks for a selected
    // row, so both ways behave alike.
    connect(ui.lvFilters, &QTreeWidget::itemDoubleClicked, this, [this] { btnEditFilterClick(); });
    connect(ui.lvFTPServers, &QTreeWidget::itemDoubleClicked, this, [this] { btnEditFTPServerClick(); });
    connect(ui.lvSMTPServers, &QTreeWidget::itemDoubleClicked, this, [this] { btnEditEmailServerClick(); });
    click(ui.rbFTPExternalIPDefault, &TfrmOptions::rbFTPExternalIPModeClick);
    click(ui.rbFTPExternalIPCustom, &TfrmOptions::rbFTPExternalIPModeClick);
    click(ui.cbFTPProxyEnabled, &TfrmOptions::cbFTPProxyEnabledClick);
    click(ui.btnDefaultBackupSet, &TfrmOptions::btnDefaultBackupSetClick);
    click(ui.btnWorkspace, &TfrmOptions::btnWorkspaceClick);
    click(ui.btnServiceManager, &TfrmOptions::btnServiceManagerClick);
    click(ui.btnUseWindowsTemp, &TfrmOptions::btnUseWindowsTempClick);
    click(ui.btnUseApplicationDataFolder, &TfrmOptions::btnUseApplicationDataFolderClick);
    click(ui.btnUseMyDocuments, &TfrmOptions::btnUseMyDocumentsClick);
    click(ui.btnUseZevarc2005Folder, &TfrmOptions::btnUseZevarc2005FolderClick);
    click(ui.cbSchedulerTemplateEnabled, &TfrmOptions::cbSchedulerTemplateEnabledClick);
}

void TfrmOptions::showEvent(QShowEvent* event)
{
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. Ignoring them keeps the focus where the user left it; only a show made by the
    // program moves it to the page tree.
    if (!event->spontaneous())
        FormShow();
    QDialog::showEvent(event);
}

bool TfrmOptions::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == FUi->lblLogsFolder && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
            lblLogsFolderClick();
            // Returning true consumes the key. Otherwise an Enter could travel on to the dialog
            // and press its default button.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmOptions::FormShow()
{
    FUi->tvPages->setFocus();
}

// ---- pages -------------------------------------------------------------------------------------

void TfrmOptions::BuildPageTree()
{
    Ui::TfrmOptions& ui = *FUi;
    // Clearing and filling the tree can change the current item, and each change would switch
    // pages through tvPagesClick. The blocker keeps the tree quiet until this method returns, so
    // the caller must select a node afterwards to bring page and title into step.
    const QSignalBlocker block(ui.tvPages);
    ui.tvPages->clear();
    TZEVImageList* images = FImages->ImageListMenu();
    auto add = [&](QTreeWidgetItem* parent, const QString& title, int image, QWidget* sheet) {
        auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(ui.tvPages);
        node->setText(0, title);
        node->setIcon(0, images->Icon(image));
        // Each node carries its page widget as a QObject pointer. tvPagesClick and SelectPage find
        // pages by this pointer, so neither translated titles nor the position of a node matter.
        node->setData(0, Qt::UserRole, QVariant::fromValue<QObject*>(sheet));
        return node;
    };
    QTreeWidgetItem* general = add(nullptr, tr("General Preferences"), 33, ui.tsGeneral);
    add(general, tr("Updates"), 53, ui.tsUpdates);
    add(general, tr("Jobs"), 49, ui.tsJobs);
    add(general, tr("Logs"), 46, ui.tsLogs);
    add(general, tr("Tools"), 24, ui.tsTools);
    add(general, tr("Filter Templates"), 16, ui.tsFilters);
    QTreeWidgetItem* ftp = add(general, tr("FTP Servers"), 62, ui.tsFTPServers);
    add(ftp, tr("Connection"), 24, ui.tsFTPConnection);
    add(ftp, tr("Proxy"), 24, ui.tsFTPProxy);
    add(ftp, tr("Options"), 24, ui.tsFTPOptions);
    add(general, tr("SMTP Servers"), 26, ui.tsSMTPServers);
    ftp->setExpanded(true);
    general->setExpanded(true);
    add(nullptr, tr("Backup Service"), 14, ui.tsService)->setExpanded(true);
    // The advanced nodes depend on the check box and not on the stored setting, so the box must be
    // loaded before the tree is built. Without these nodes the pages still exist in pcOptions but
    // cannot be reached through the tree.
    if (ui.cbShowAdvancedOptions->isChecked()) {
        QTreeWidgetItem* advanced = add(nullptr, tr("Advanced"), 61, ui.tsAdvanced);
        add(advanced, tr("Scheduler"), 23, ui.tsScheduler);
        advanced->setExpanded(true);
    }
}

void TfrmOptions::SelectNode(QTreeWidgetItem* node)
{
    if (!node)
        return;
    // Making a node current normally runs tvPagesClick through the signal, but no signal comes
    // when the node is already current. The direct call below covers that case; running twice does
    // no harm, as it sets the same page and title again.
    FUi->tvPages->setCurrentItem(node);
    tvPagesClick();
}

void TfrmOptions::tvPagesClick()
{
    QTreeWidgetItem* node = FUi->tvPages->currentItem();
    if (!node)
        return;
    // A node without a usable page widget leaves the shown page as it is, while the title still
    // follows the node.
    if (auto* sheet = qobject_cast<QWidget*>(node->data(0, Qt::UserRole).value<QObject*>()))
        FUi->pcOptions->setCurrentWidget(sheet);
    FUi->pnlTitle->SetCaption(QLatin1Char(' ') + node->text(0));
}

bool TfrmOptions::SelectPage(int page)
{
    // Page numbers other than tools, service and advanced lead to the general page, so an unknown
    // number still opens something sensible.
    QWidget* sheet = page == pageTools ? FUi->tsTools : page == pageService ? FUi->tsService
                   : page == pageAdvanced ? FUi->tsAdvanced : FUi->tsGeneral;
    // Walks the whole tree, nested nodes included. The result is false when the page has no node,
    // as with the advanced page while its box is unticked; the selection then stays unchanged.
    for (QTreeWidgetItemIterator it(FUi->tvPages); *it; ++it) {
        if ((*it)->data(0, Qt::UserRole).value<QObject*>() == sheet) {
            SelectNode(*it);
            return true;
        }
    }
    return false;
}

QWidget* TfrmOptions::ActivePage() const
{
    return FUi->pcOptions->currentWidget();
}

QStringList TfrmOptions::PageTitles() const
{
    // Titles come in tree order, each parent before its children. After a build that gives 12
    // titles without the advanced nodes and 14 with them, the last two being Advanced and
    // Scheduler.
    QStringList titles;
    for (QTreeWidgetItemIterator it(FUi->tvPages); *it; ++it)
        titles.append((*it)->text(0));
    return titles;
}

void TfrmOptions::cbShowAdvancedOptionsClick()
{
    // The rebuild discards every node, including the current one, so the first top-level node is
    // selected afterwards to keep the tree, page and title in agreement.
    BuildPageTree();
    SelectNode(FUi->tvPages->topLevelItem(0));
}

// ---- loading -----------------------------------------------------------------------------------

int TfrmOptions::Execute(int page)
{
    // Everything is loaded before exec shows the dialog. Any result other than Accepted is
    // reported as mrCancel, so callers see two outcomes only.
    Prepare(page);
    return exec() == QDialog::Accepted ? mrOk : mrCancel;
}

void TfrmOptions::Prepare(int page)
{
    // The snapshot comes first, before the user can change anything in place. Loading precedes
    // BuildPageTree, which reads the advanced box, and the first node is selected before
    // SelectPage so that a page missing from the tree still leaves a valid selection.
    KeepInPlaceState();
    LoadFromSettings();
    BuildPageTree();
    SelectNode(FUi->tvPages->topLevelItem(0));
    SelectPage(page);
}

// Fills the controls from both settings objects and calls the enabling handlers after the values
// they read have been set. Calling a handler earlier would base the enabled states on old check
// marks. Without either object the controls stay as they are.
void TfrmOptions::LoadFromSettings()
{
    Ui::TfrmOptions& ui = *FUi;
    const TZVBSettings* s = FSettings;
    const TZEVBWorkSettings* w = FWork;
    if (!s || !w)
        return;
    // general and updates
    ui.cbShowSplash->setChecked(s->optShowSplash);
    ui.cbStartMinimized->setChecked(s->optStartMinimized);
    ui.cbMinimizeToTray->setChecked(s->optMinimizeToTray);
    ui.cbOpenLastBackupSet->setChecked(s->optOpenLastBackupSet);
    ui.cbBIOpenLastArchive->setChecked(s->optBIOpenLastArchive);
    ui.cbUpdateAutoCheck->setChecked(s->optUpdateAutoCheck);
    ui.edtUpdateDayInterval->setText(QString::number(s->optUpdateDayInterval));
    ui.cbUpdateIncludeBeta->setChecked(s->optUpdateIncludeBeta);
    ui.cbUpdateUseIEProxy->setChecked(s->optUpdateUseIEProxy);
    ui.cbUpdateUseCustomProxy->setChecked(s->optUpdateUseCustomProxy);
    ui.edtUpdateProxyAddress->setText(QString::fromUtf8(s->optUpdateProxyAddress));
    ui.edtUpdateProxyPort->setText(QString::number(s->optUpdateProxyPort));
    cbUpdateAutoCheckClick();
    // Runs after both proxy boxes are set, because it clears the custom box when the system proxy
    // is on and then updates the address and port edits through cbUpdateUseCustomProxyClick.
    cbUpdateUseIEProxyClick();
    // jobs
    ui.cbShowBackupProgress->setChecked(s->optShowBackupProgress);
    ui.cbMinimizeOnBackup->setChecked(s->optMinimizeOnBackup);
    ui.cbRestoreOnBackupEnd->setChecked(s->optRestoreOnBackupEnd);
    ui.cbBallonPopup->setChecked(s->optBallonPopup);
    ui.cbJobProgressStartInBackground->setChecked(s->optJobProgressStartInBackground);
    // A pending value of -1 means that no change is waiting; 0 stands for undocked and 1 for
    // docked. With the flag in use false and a pending 1, the docked button is shown, as the user
    // chose it earlier.
    const bool docked = s->PendingJobProgressDocked != -1 ? s->PendingJobProgressDocked > 0 : s->optJobProgressDocked;
    ui.rbJobProgressDocked->setChecked(docked);
    ui.rbJobProgressUndocked->setChecked(!docked);
    ui.cbShowBackupProgressDetails->setChecked(s->optShowBackupProgressDetails);
    ui.cbJobProgressOnTop->setChecked(s->optJobProgressOnTop);
    ui.cbJobProgressAutoRemove->setChecked(s->optJobProgressAutoRemove);
    cbShowBackupProgressClick();
    // the job limit
    ui.cbMaxRunningJobs->setChecked(w->MaxRunningJobs > 0);
    ui.edtMaxRunningJobs->setText(QString::number(w->MaxRunningJobs));
    cbMaxRunningJobsClick();
    // logs
    ui.cbLogsPurgeEnabled->setChecked(w->LogsPurgeEnabled);
    ui.edtLogsPurgeDays->setText(QString::number(w->LogsPurgeDays));
    ui.cbLogsStartupCheckNew->setChecked(w->LogsStartupCheckNew);
    cbLogsPurgeEnabledClick();
    // tools and sounds
    ui.edtCompareToolPath->SetText(s->optCompareToolPath);
    ui.cbSoundEnabled->setChecked(w->SoundEnabled);
    ui.cbSoundJobBeforeEnabled->setChecked(w->SoundJobBeforeEnabled);
    ui.cbSoundJobAfterEnabled->setChecked(w->SoundJobAfterEnabled);
    ui.cbSoundJobOnErrorEnabled->setChecked(w->SoundJobOnErrorEnabled);
    // An empty stored path stands for the default sound, and the edit then shows that file's path
    // in place of an empty field.
    auto sound = [](const QString& path, TZEVBJobSound which) { return path.isEmpty() ? DefaultJobSoundFile(which) : path; };
    ui.edtSoundJobBeforePath->SetText(sound(w->SoundJobBeforePath, jsJobStarted));
    ui.edtSoundJobAfterPath->SetText(sound(w->SoundJobAfterPath, jsJobSucceeded));
    ui.edtSoundJobOnErrorPath->SetText(sound(w->SoundJobOnErrorPath, jsJobFailed));
    cbSoundEnabledClick();
    // filter templates and servers
    FillFilterList();
    FillFTPServerList(w, ui.lvFTPServers);
    FillSMTPServerList(w, ui.lvSMTPServers);
    // global FTP settings
    const TZEVFTPConnectionParams* ftp = w->GlobalFTPConnectionParams();
    ui.rbFTPActive->setChecked(ftp->TransferMode == zevFTPTransferModeActive);
    // Any transfer mode other than active shows as passive, so one of the two buttons is set even
    // for an unexpected stored value. The external IP buttons below follow the same pattern with
    // mode 1.
    ui.rbFTPPassive->setChecked(ftp->TransferMode != zevFTPTransferModeActive);
    ui.edtFTPDataPortMin->setText(QString::number(ftp->DataPortMin));
    ui.edtFTPDataPortMax->setText(QString::number(ftp->DataPortMax));
    ui.rbFTPExternalIPCustom->setChecked(ftp->ExternalIPMode == 1);
    ui.rbFTPExternalIPDefault->setChecked(ftp->ExternalIPMode != 1);
    ui.edtFTPExternalIPAddress->setText(QString::fromUtf8(ftp->ExternalIPAddress));
    rbFTPExternalIPModeClick();
    ui.cbFTPProxyEnabled->setChecked(ftp->ProxyEnabled);
    ui.edtFTPProxyHost->setText(QString::fromUtf8(ftp->ProxyHost));
    ui.edtFTPProxyPort->setText(QString::number(ftp->ProxyPort));
    ui.edtFTPProxyUser->setText(QString::fromUtf8(ftp->ProxyUserName));
    ui.edtFTPProxyPassword->setText(ftp->GetProxyPassword());
    const int type = int(ftp->ProxyType);
    // A stored type outside the list falls back to entry 0: with -1, for example, the first test
    // fails and the first entry is selected.
    ui.cboFTPProxyType->setCurrentIndex(type >= 0 && type < ui.cboFTPProxyType->count() ? type : 0);
    cbFTPProxyEnabledClick();
    // The settings hold 1024 times the number shown: a stored 10240 appears as 10, and OK
    // multiplies it back to 10240.
    ui.edtFTPDownloadLimit->setText(QString::number(ftp->DownloadSpeedLimit / 1024));
    ui.edtFTPUploadLimit->setText(QString::number(ftp->UploadSpeedLimit / 1024));
    // service, advanced options, folders, scheduler template
    ui.cbServiceCheckStatus->setChecked(s->optServiceCheckStatus);
    ui.cbShowAdvancedOptions->setChecked(s->optShowAdvOptions);
    ui.edtConfigDir->SetText(s->ConfigDir);
    ShowFolder(ui.edtProfilesPath, s->PendingProfilesPath, w->optProfilesPath);
    ShowFolder(ui.edtTempRootPath, s->PendingTempRootPath, w->optTempRootPath);
    ShowFolder(ui.edtPluginsPath, s->PendingPluginsPath, w->optPluginsPath);
    ShowFolder(ui.edtLogsPath, s->PendingLogsPath, w->optLogsPath);
    ui.cbSchedulerTemplateEnabled->setChecked(s->optSchedulerTemplateEnabled);
    ui.cboSchedulerTemplateName->clear();
    QStringList tasks;
    // Without a scheduler object the list stays empty, and the combo box then has no entries to
    // choose from.
    if (zevbmain::MsScheduler)
        zevbmain::MsScheduler->ListTasks(tasks);
    ui.cboSchedulerTemplateName->addItems(tasks);
    // A name that is not among the listed tasks gives index -1, which leaves the combo box without
    // a selection.
    ui.cboSchedulerTemplateName->setCurrentIndex(int(tasks.indexOf(s->optSchedulerTemplateName)));
    cbSchedulerTemplateEnabledClick();
}

void TfrmOptions::FillFilterList()
{
    QTreeWidget* list = FUi->lvFilters;
    list->clear();
    TZEVFileMaskCollection* templates = FSettings->TemplateFileMasks();
    for (int i = 0; i < templates->Count(); ++i) {
        TZEVFileMaskItem* mask = templates->GetItem(i);
        // The row keeps a pointer to the template itself, so editing and deleting do not depend on
        // row numbers. A row must go when its template is deleted, or it would point at an object
        // that no longer exists.
        auto* row = new QTreeWidgetItem(list, {mask->Title, mask->FileExts});
        row->setData(0, Qt::UserRole, QVariant::fromValue<QObject*>(mask));
    }
}

// ---- enabling ----------------------------------------------------------------------------------

void TfrmOptions::cbUpdateAutoCheckClick()
{
    SetControlEnabled(FUi->edtUpdateDayInterval, FUi->cbUpdateAutoCheck->isChecked());
}

void TfrmOptions::cbUpdateUseIEProxyClick()
{
    const bool system = FUi->cbUpdateUseIEProxy->isChecked();
    if (system)
        FUi->cbUpdateUseCustomProxy->setChecked(false);
    FUi->cbUpdateUseCustomProxy->setEnabled(!system);
    cbUpdateUseCustomProxyClick();
}

void TfrmOptions::cbUpdateUseCustomProxyClick()
{
    const bool custom = FUi->cbUpdateUseCustomProxy->isChecked();
    SetControlEnabled(FUi->edtUpdateProxyAddress, custom);
    SetControlEnabled(FUi->edtUpdateProxyPort, custom);
}

void TfrmOptions::cbShowBackupProgressClick()
{
    const bool on = FUi->cbShowBackupProgress->isChecked();
    for (QWidget* control : std::initializer_list<QWidget*>{FUi->cbJobProgressStartInBackground, FUi->rbJobProgressDocked,
                                                            FUi->rbJobProgressUndocked, FUi->cbJobProgressAutoRemove})
        control->setEnabled(on);
    // Must follow the loop, since the docked handler asks whether the undocked button is enabled.
    // With progress display off that button is disabled, so the two options that depend on it are
    // switched off too.
    rbJobProgressDockedClick();
}

void TfrmOptions::rbJobProgressDockedClick()
{
    // Staying on top and the details apply only to an undocked progress window, so the button must
    // be both enabled and chosen.
    const bool onTop = FUi->rbJobProgressUndocked->isEnabled() && FUi->rbJobProgressUndocked->isChecked();
    FUi->cbJobProgressOnTop->setEnabled(onTop);
    FUi->cbShowBackupProgressDetails->setEnabled(onTop);
}

void TfrmOptions::cbMaxRunningJobsClick()
{
    SetControlEnabled(FUi->edtMaxRunningJobs, FUi->cbMaxRunningJobs->isChecked());
}

void TfrmOptions::cbLogsPurgeEnabledClick()
{
    SetControlEnabled(FUi->edtLogsPurgeDays, FUi->cbLogsPurgeEnabled->isChecked());
}

void TfrmOptions::rbFTPExternalIPModeClick()
{
    SetControlEnabled(FUi->edtFTPExternalIPAddress, FUi->rbFTPExternalIPCustom->isChecked());
}

void TfrmOptions::cbFTPProxyEnabledClick()
{
    const bool on = FUi->cbFTPProxyEnabled->isChecked();
    for (QWidget* control : std::initializer_list<QWidget*>{FUi->edtFTPProxyHost, FUi->edtFTPProxyPort, FUi->edtFTPProxyUser,
                                                            FUi->edtFTPProxyPassword, FUi->cboFTPProxyType})
        SetControlEnabled(control, on);
}

void TfrmOptions::cbSchedulerTemplateEnabledClick()
{
    SetControlEnabled(FUi->cboSchedulerTemplateName, FUi->cbSchedulerTemplateEnabled->isChecked());
}

void TfrmOptions::cbSoundEnabledClick()
{
    Ui::TfrmOptions& ui = *FUi;
    const bool sounds = ui.cbSoundEnabled->isChecked();
    const struct {
        QCheckBox* box;
        TZEVFilenameEdit* edit;
        QPushButton* play;
    } rows[] = {{ui.cbSoundJobBeforeEnabled, ui.edtSoundJobBeforePath, ui.btnPlaySoundJobBefore},
                {ui.cbSoundJobAfterEnabled, ui.edtSoundJobAfterPath, ui.btnPlaySoundJobAfter},
                {ui.cbSoundJobOnErrorEnabled, ui.edtSoundJobOnErrorPath, ui.btnPlaySoundJobOnError}};
    // Each row has two levels: the main box enables the row's own box, and both together enable
    // the path and play button. With sounds on and the row's box unticked, the box can be used but
    // the path and button cannot.
    for (const auto& row : rows) {
        row.box->setEnabled(sounds);
        const bool file = sounds && row.box->isChecked();
        SetControlEnabled(row.edit, file);
        row.play->setEnabled(file);
    }
}

// ---- sounds ------------------------------------------------------------------------------------

void TfrmOptions::PlaySound(TZEVFilenameEdit* edit)
{
    const QString path = edit->GetText();
    // Plays the path now in the edit, even when it has not been saved. The file test uses the
    // native form of the path, while the sound player receives the path as the edit holds it. An
    // empty path, a missing file or an absent manager ends the call quietly.
    if (path.isEmpty() || !QFileInfo(pf::NativePath(path)).isFile() || !zevbmain::BackupSetsManager)
        return;
    TZEVBusyCursor busy;
    zevbmain::BackupSetsManager->PlaySoundFile(path);
}

void TfrmOptions::btnPlaySoundJobBeforeClick()
{
    PlaySound(FUi->edtSoundJobBeforePath);
}

void TfrmOptions::btnPlaySoundJobAfterClick()
{
    PlaySound(FUi->edtSoundJobAfterPath);
}

void TfrmOptions::btnPlaySoundJobOnErrorClick()
{
    PlaySound(FUi->edtSoundJobOnErrorPath);
}

// ---- filter templates --------------------------------------------------------------------------

void TfrmOptions::btnAddFilterClick()
{
    if (!DialogRunners().EditTool)
        return;
    QString title, masks;
    if (DialogRunners().EditTool(title, masks) != mrOk)
        return;
    // The template goes straight into the shared collection, but only after the editor was
    // confirmed. It reaches the file when OK saves the settings; Cancel takes it back through the
    // snapshot.
    auto* mask = FSettings->TemplateFileMasks()->Add();
    mask->Title = title;
    mask->FileExts = masks;
    auto* row = new QTreeWidgetItem(FUi->lvFilters, {title, masks});
    row->setData(0, Qt::UserRole, QVariant::fromValue<QObject*>(mask));
    FUi->lvFilters->setCurrentItem(row);
}

void TfrmOptions::btnEditFilterClick()
{
    QTreeWidgetItem* row = SelectedRow(FUi->lvFilters);
    auto* mask = row ? qobject_cast<TZEVFileMaskItem*>(row->data(0, Qt::UserRole).value<QObject*>()) : nullptr;
    if (!mask || !DialogRunners().EditTool)
        return;
    // The editor works on copies, so leaving it without OK changes neither the template nor the
    // row. On OK both are updated together, which saves refilling the list and keeps the
    // selection.
    QString title = mask->Title, masks = mask->FileExts;
    if (DialogRunners().EditTool(title, masks) != mrOk)
        return;
    mask->Title = title;
    mask->FileExts = masks;
    row->setText(0, title);
    row->setText(1, masks);
}

void TfrmOptions::btnDeleteFilterClick()
{
    QTreeWidgetItem* row = SelectedRow(FUi->lvFilters);
    auto* mask = row ? qobject_cast<TZEVFileMaskItem*>(row->data(0, Qt::UserRole).value<QObject*>()) : nullptr;
    if (!mask)
        return;
    if (ShowMessageBox(tr("Are you sure you want to delete this item ?"), mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    TZEVFileMaskCollection* templates = FSettings->TemplateFileMasks();
    // The template is looked up by pointer to get its present index, because Delete works by
    // position. Deleting the row afterwards also removes it from the tree, so no row is left for
    // the removed template.
    templates->Delete(templates->IndexOf(mask));
    delete row;
}

// ---- server entries ----------------------------------------------------------------------------

namespace {

// An identifier no entry of the collection holds yet.
template <class Servers>
QByteArray NewServerID(const Servers* servers)
{
    // Collects the identifiers in use and hands them to GenerateID as values to avoid. EditServer
    // calls this before it adds the new entry, so the list holds only the identifiers of entries
    // that existed before.
    QList<QByteArray> taken;
    for (int i = 0; i < servers->Count(); ++i)
        taken.append(servers->GetItem(i)->ServerID);
    return GenerateID(QByteArray(), QString(), &taken);
}

// The editor on a server entry: a new one is added first and removed again unless OK.
template <class Editor, class Servers>
bool EditServer(QWidget* owner, Servers* servers, decltype(servers->GetItem(0)) server)
{
    // A null server asks for a new entry. The parameter type is taken from GetItem and not deduced
    // from the argument, which is what lets callers pass a plain nullptr for either kind of
    // server.
    const bool isNew = !server;
    if (isNew) {
        const QByteArray id = NewServerID(servers);
        server = servers->Add();
        server->ServerID = id;
    }
    Editor editor(owner);
    editor.Server = server;
    const bool ok = editor.exec() == QDialog::Accepted;
    // Only an entry added by this call is removed when the editor is left without OK; an existing
    // one stays in the collection. The callers refill their list only on true, so a discarded
    // entry never appears there.
    if (!ok && isNew)
        servers->Delete(servers->IndexOf(server));
    return ok;
}

// Takes the common base type, so one function serves FTP and SMTP servers alike. No selection, or
// any answer but Yes, returns false and leaves the collection and the visible list untouched.
template <class Servers>
bool DeleteServer(Servers* servers, TZEVSavedServer* server)
{
    if (!server)
        return false;
    if (ShowMessageBox(TfrmOptions::tr("Remove server ") + QString::fromUtf8(server->Title) + QStringLiteral("?"),
                       mtConfirmation, mbYes | mbNo) != mrYes)
        return false;
    servers->Delete(servers->IndexOf(server));
    return true;
}

} // namespace

void TfrmOptions::btnAddFTPServerClick()
{
    if (EditServer<TfrmFTPServer>(this, FWork->FTPServers(), nullptr))
        FillFTPServerList(FWork, FUi->lvFTPServers);
}

void TfrmOptions::btnEditFTPServerClick()
{
    // A row whose entry is not an FTP server gives null here, and the short-circuit in the next
    // condition then keeps the editor from opening; a null passed on would otherwise mean a new
    // entry.
    auto* server = qobject_cast<TZEVFTPServer*>(ServerOfRow(SelectedRow(FUi->lvFTPServers)));
    if (server && EditServer<TfrmFTPServer>(this, FWork->FTPServers(), server))
        FillFTPServerList(FWork, FUi->lvFTPServers);
}

void TfrmOptions::btnDeleteFTPServerClick()
{
    if (DeleteServer(FWork->FTPServers(), ServerOfRow(SelectedRow(FUi->lvFTPServers))))
        FillFTPServerList(FWork, FUi->lvFTPServers);
}

void TfrmOptions::btnAddEmailServerClick()
{
    if (EditServer<TfrmSMTP>(this, FWork->SMTPServers(), nullptr))
        FillSMTPServerList(FWork, FUi->lvSMTPServers);
}

void TfrmOptions::btnEditEmailServerClick()
{
    auto* server = qobject_cast<TZEVSMTPServer*>(ServerOfRow(SelectedRow(FUi->lvSMTPServers)));
    if (server && EditServer<TfrmSMTP>(this, FWork->SMTPServers(), server))
        FillSMTPServerList(FWork, FUi->lvSMTPServers);
}

void TfrmOptions::btnDeleteEmailServerClick()
{
    if (DeleteServer(FWork->SMTPServers(), ServerOfRow(SelectedRow(FUi->lvSMTPServers))))
        FillSMTPServerList(FWork, FUi->lvSMTPServers);
}

// ---- other buttons -----------------------------------------------------------------------------

void TfrmOptions::btnDefaultBackupSetClick()
{
    bool saved = false, schedulesChanged = false;
    // No profile is passed, and the two result flags exist only because the runner requires them;
    // the dialog does not use their values.
    if (DialogRunners().ProfileProperties)
        DialogRunners().ProfileProperties(nullptr, 0, saved, schedulesChanged);
}

void TfrmOptions::btnWorkspaceClick()
{
    if (!DialogRunners().Workspace)
        return;
    // The runner changes a local copy, so leaving it without OK keeps the layout as it was. A
    // confirmed layout is stored at once and applied to the main window if one is open, without
    // waiting for OK in this dialog.
    zvbdefs::TZEVBLayout layout = FSettings->GetLayoutMode();
    if (DialogRunners().Workspace(layout) != mrOk)
        return;
    FSettings->SetLayoutMode(layout);
    if (TfrmMain* window = ProgramMainWindow())
        MainHooks().ApplyLayout(window);
}

void TfrmOptions::btnLogManagerClick()
{
    if (DialogRunners().LogManager)
        DialogRunners().LogManager();
}

void TfrmOptions::lblLogsFolderClick()
{
    SelectPage(pageAdvanced);
}

void TfrmOptions::btnServiceManagerClick()
{
    if (DialogRunners().ServiceManager)
        DialogRunners().ServiceManager();
}

void TfrmOptions::btnUseWindowsTempClick()
{
    FUi->edtTempRootPath->SetText(ExcludeTrailingBackslash(GetTempDirectory()));
}

namespace {

// folder \ maker \ full product name; empty without the folder.
QString ProductFolderIn(const QString& folder)
{
    if (folder.isEmpty())
        return QString();
    const TZEVApplicationInfo* info = GlobalAppInfo();
    // Declared outside the if block because info may point to it until the return statement;
    // inside the block it would be gone before its names are read.
    TZEVApplicationInfo defaults;
    if (!info) {
        InitApplicationInfo(defaults);
        info = &defaults;
    }
    // The trailing separator is removed first so that exactly one stands between the parts:
    // "C:\Data\" and "C:\Data" both give "C:\Data\" followed by the maker and product names.
    return ExcludeTrailingBackslash(folder) + QLatin1Char('\\') + info->MakerName + QLatin1Char('\\') + info->FullProductName;
}

} // namespace

void TfrmOptions::btnUseApplicationDataFolderClick()
{
    const QString folder = ProductFolderIn(GetSpecialFolderPath(CSIDL_APPDATA));
    // Only the edit changes here, and a folder that could not be found leaves it alone. The
    // configuration folder itself moves when OK compares the edit with ConfigDir.
    if (!folder.isEmpty())
        FUi->edtConfigDir->SetText(folder);
}

void TfrmOptions::btnUseMyDocumentsClick()
{
    const QString folder = ProductFolderIn(GetMyDocumentsPath());
    if (!folder.isEmpty())
        FUi->edtConfigDir->SetText(folder);
}

void TfrmOptions::btnUseZevarc2005FolderClick()
{
    FUi->edtConfigDir->SetText(FSettings->ProgramFolder);
}

// ---- OK and Cancel -----------------------------------------------------------------------------

void TfrmOptions::btnOkClick()
{
    Ui::TfrmOptions& ui = *FUi;
    TZVBSettings* s = FSettings;
    TZEVBWorkSettings* w = FWork;
    if (!s || !w) {
        // Calls done directly and not reject, because reject runs the Cancel handling, which has
        // nothing to restore without the settings objects.
        done(QDialog::Rejected);
        return;
    }
    // 1. every control into its property
    s->optShowSplash = ui.cbShowSplash->isChecked();
    s->optStartMinimized = ui.cbStartMinimized->isChecked();
    s->optMinimizeToTray = ui.cbMinimizeToTray->isChecked();
    // Takes effect right away, unlike the docked flag and the folders, which wait for the next
    // start. Removing the icon also brings back a window that was hidden in the tray.
    if (TfrmMain* window = ProgramMainWindow())
        window->SetTrayIconShown(s->optMinimizeToTray);
    s->optOpenLastBackupSet = ui.cbOpenLastBackupSet->isChecked();
    s->optBIOpenLastArchive = ui.cbBIOpenLastArchive->isChecked();
    s->optUpdateAutoCheck = ui.cbUpdateAutoCheck->isChecked();
    s->optUpdateDayInterval = TextToIntDef(ui.edtUpdateDayInterval->text(), 0);
    s->optUpdateIncludeBeta = ui.cbUpdateIncludeBeta->isChecked();
    s->optUpdateUseIEProxy = ui.cbUpdateUseIEProxy->isChecked();
    s->optUpdateUseCustomProxy = ui.cbUpdateUseCustomProxy->isChecked();
    s->optUpdateProxyAddress = ui.edtUpdateProxyAddress->text().toUtf8();
    s->optUpdateProxyPort = TextToIntDef(ui.edtUpdateProxyPort->text(), 0);
    s->optShowBackupProgress = ui.cbShowBackupProgress->isChecked();
    s->optMinimizeOnBackup = ui.cbMinimizeOnBackup->isChecked();
    s->optRestoreOnBackupEnd = ui.cbRestoreOnBackupEnd->isChecked();
    s->optBallonPopup = ui.cbBallonPopup->isChecked();
    w->MaxRunningJobs = TextToIntDef(ui.edtMaxRunningJobs->text(), 0);
    s->optJobProgressStartInBackground = ui.cbJobProgressStartInBackground->isChecked();
    s->optShowBackupProgressDetails = ui.cbShowBackupProgressDetails->isChecked();
    s->optJobProgressOnTop = ui.cbJobProgressOnTop->isChecked();
    s->optJobProgressAutoRemove = ui.cbJobProgressAutoRemove->isChecked();
    w->LogsPurgeEnabled = ui.cbLogsPurgeEnabled->isChecked();
    w->LogsPurgeDays = TextToIntDef(ui.edtLogsPurgeDays->text(), 0);
    w->LogsStartupCheckNew = ui.cbLogsStartupCheckNew->isChecked();
    s->optCompareToolPath = ui.edtCompareToolPath->GetText();
    w->SoundEnabled = ui.cbSoundEnabled->isChecked();
    w->SoundJobBeforeEnabled = ui.cbSoundJobBeforeEnabled->isChecked();
    w->SoundJobAfterEnabled = ui.cbSoundJobAfterEnabled->isChecked();
    w->SoundJobOnErrorEnabled = ui.cbSoundJobOnErrorEnabled->isChecked();
    w->SoundJobBeforePath = ui.edtSoundJobBeforePath->GetText();
    w->SoundJobAfterPath = ui.edtSoundJobAfterPath->GetText();
    w->SoundJobOnErrorPath = ui.edtSoundJobOnErrorPath->GetText();
    TZEVFTPConnectionParams* ftp = w->GlobalFTPConnectionParams();
    ftp->TransferMode = ui.rbFTPActive->isChecked() ? zevFTPTransferModeActive : zevFTPTransferModePassive;
    ftp->DataPortMin = TextToIntDef(ui.edtFTPDataPortMin->text(), 0);
    ftp->DataPortMax = TextToIntDef(ui.edtFTPDataPortMax->text(), 0);
    ftp->ExternalIPMode = ui.rbFTPExternalIPCustom->isChecked() ? 1 : 0;
    ftp->ExternalIPAddress = ui.edtFTPExternalIPAddress->text().toUtf8();
    ftp->ProxyEnabled = ui.cbFTPProxyEnabled->isChecked();
    ftp->ProxyHost = ui.edtFTPProxyHost->text().toUtf8();
    ftp->ProxyPort = TextToIntDef(ui.edtFTPProxyPort->text(), 8080);
    ftp->ProxyUserName = ui.edtFTPProxyUser->text().toUtf8();
    ftp->SetProxyPassword(ui.edtFTPProxyPassword->text());
    // A combo box without a selection reports -1, which qMax turns into 0, the first type, so no
    // negative value is cast to the type.
    ftp->ProxyType = TZEVFTPProxyType(qMax(0, ui.cboFTPProxyType->currentIndex()));
    ftp->DownloadSpeedLimit = TextToInt64Def(ui.edtFTPDownloadLimit->text(), 0) * 1024;
    ftp->UploadSpeedLimit = TextToInt64Def(ui.edtFTPUploadLimit->text(), 0) * 1024;
    s->optServiceCheckStatus = ui.cbServiceCheckStatus->isChecked();
    s->optShowAdvOptions = ui.cbShowAdvancedOptions->isChecked();
    s->optSchedulerTemplateEnabled = ui.cbSchedulerTemplateEnabled->isChecked();

    // 2. the docked flag takes effect at the next start
    bool restart = false;
    // The flag in use is left alone and only the pending value is written, since the running
    // program goes on with its present state. Choosing docked while undocked is in use stores 1,
    // the opposite case stores 0, and both ask for a restart.
    if (ui.rbJobProgressDocked->isChecked() && !s->optJobProgressDocked) {
        s->PendingJobProgressDocked = 1;
        restart = true;
    } else if (ui.rbJobProgressUndocked->isChecked() && s->optJobProgressDocked) {
        s->PendingJobProgressDocked = 0;
        restart = true;
    }

    // 3. folders, compared exactly with a trailing separator; an empty edit changes nothing
    const struct {
        TZEVDirectoryEdit* edit;
        const QString& current;
        QString& pending;
        bool asTyped;
    } folders[] = {{ui.edtProfilesPath, w->optProfilesPath, s->PendingProfilesPath, false},
                   {ui.edtTempRootPath, w->optTempRootPath, s->PendingTempRootPath, false},
                   {ui.edtPluginsPath, w->optPluginsPath, s->PendingPluginsPath, true},
                   {ui.edtLogsPath, w->optLogsPath, s->PendingLogsPath, false}};
    for (const auto& folder : folders) {
        const QString text = folder.edit->GetText().trimmed();
        // Both sides get a trailing separator, so "C:\Logs" equals a current "C:\Logs\" and is
        // skipped. "D:\Logs" differs and becomes pending as "D:\Logs\". The comparison is with the
        // folder in use, so a choice still pending from before counts as a change again and
        // repeats the restart notice.
        if (text.isEmpty() || IncludeTrailingBackslash(text) == IncludeTrailingBackslash(folder.current))
            continue;
        folder.pending = folder.asTyped ? text : IncludeTrailingBackslash(text);
        restart = true;
        if (folder.asTyped && !s->SettingsFolder.isEmpty())
            pf::WriteProfileString(pf::NativePath(IncludeTrailingBackslash(s->SettingsFolder) + QStringLiteral("install.dat")),
                                   QStringLiteral("PLUGINS"), QStringLiteral("Path"), text);
    }

    // 4. the template task, then general.xml
    s->optSchedulerTemplateName = ui.cboSchedulerTemplateName->currentIndex() >= 0
                                      ? ui.cboSchedulerTemplateName->currentText() : QString();
    // Comes after the pending values are set, so that they are saved along with the rest.
    // ConfigDir still holds the old folder at this point; it changes only in the next step.
    s->Save();

    // 5. the configuration folder (exact comparison: letter case names another folder here)
    const QString config = ui.edtConfigDir->GetText().trimmed();
    if (!config.isEmpty() && IncludeTrailingBackslash(config) != IncludeTrailingBackslash(s->ConfigDir)) {
        // A folder that does not exist at the next start would be passed over for the default.
        QDir().mkpath(pf::NativePath(config));
        // Stored with a trailing separator, the form used in the comparison above. SaveBootstrap
        // runs only after this assignment, so it works with the new folder.
        s->ConfigDir = IncludeTrailingBackslash(config);
        s->SaveBootstrap();
        restart = true;
    }

    // 6., 7.
    if (restart)
        ShowMessageBox(tr("Some changes require a restart of the application."), mtWarning, mbOK);
    // Saves the second settings object, which holds the job limit, logs, sounds, servers and
    // global FTP values set above. It runs whether or not a restart is needed, and before done
    // closes the dialog.
    w->Save();
    done(QDialog::Accepted);
}

void TfrmOptions::KeepInPlaceState()
{
    if (!FSettings || !FWork)
        return;
    // The collections are kept as XML text and not as pointers, because the dialog edits the very
    // objects it would have to compare with. Text stays unaffected by later additions, edits and
    // deletions.
    FKeptTemplates = FSettings->TemplateFileMasks()->GetXML();
    FKeptFTPServers = FWork->FTPServers()->GetXML();
    FKeptSMTPServers = FWork->SMTPServers()->GetXML();
    FKeptLayout = int(FSettings->GetLayoutMode());
}

// Puts back exactly what KeepInPlaceState recorded. It does not test the settings pointers itself,
// so the caller must do so, and Prepare must have run before it.
void TfrmOptions::RestoreInPlaceState()
{
    FSettings->TemplateFileMasks()->LoadFromXML(FKeptTemplates);
    FWork->FTPServers()->LoadFromXML(FKeptFTPServers);
    FWork->SMTPServers()->LoadFromXML(FKeptSMTPServers);
    FSettings->SetLayoutMode(zvbdefs::TZEVBLayout(FKeptLayout));
}

void TfrmOptions::btnCancelClick()
{
    if (FSettings && FWork) {
        // What the dialog changed in place goes first (also when a file is missing), then
        // both files are read again as at the start.
        RestoreInPlaceState();
        FSettings->Load();
        FWork->LoadAndCheckPaths();
    }
    // Names the base class on purpose: the dialog's own reject calls this method, so a plain
    // reject() here would recurse without end.
    QDialog::reject();
}

// Qt calls reject for the Escape key and when the user closes the window. Sending it through the
// Cancel handler makes those ways out undo the in-place changes just as the button does.
void TfrmOptions::reject()
{
    btnCancelClick();
}

int ShowOptionsDialog(int page)
{
    // The dialog is built anew for each call and destroyed on return, so the controls, snapshot
    // and page tree carry nothing over from one opening to the next.
    TfrmOptions dialog;
    return dialog.Execute(page);
}
