/*
 * Finds files that pass a filter, lists them with check boxes and turns the checked rows into
 * profile items. btnSearchClick writes the typed masks into FFilter, the same object the advanced
 * options edit, and passes it to SearchFolderTree. The walk hands back batches that AddRows turns
 * into rows in the GUI thread, so the worker itself touches no widget. FSearching, used in the GUI
 * thread, blocks closing and most controls during a walk, while the atomic FCancel is the flag
 * shared with the worker. Execute has to set FProfile first, since btnAddClick does nothing
 * without it.
 */
#include "frmfilesearch.h"
#include "ui_frmfilesearch.h"
#include "zevcommonfiles.h"

#include "dialogrunners.h"
#include "formdesktop.h"
#include "zevbuidesktopui.h"
#include "zevbusycursor.h"
#include "zevbuttonedit.h"
#include "zevfilesearch.h"
#include "zevworkerrun.h"

#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonproc.h"
#include "foundation/zevfilemasks.h"
#include "platform/dostime.h"
#include "platform/paths.h"
#include "profile/backupset.h"
#include "profile/zevparams.h"
#include "zevplaintext.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QShortcut>
#include <QStatusBar>

namespace pf = zevb::platform;

namespace {

// The column layout is stored under this key, so the constructor and the destructor must use the
// same one.
const QString kListID = QStringLiteral("ZEVB_TVID_FILESEARCH");
// Holds the path exactly as the search delivered it; column 0 shows a converted form that must not
// be read back as the path.
enum : int { PathRole = Qt::UserRole + 1 };

// A filter item whose first include filter holds the search masks.
TBackupFilterItem* SearchMaskFilter(TBackupFilterOptions* filter)
{
    return filter->GetFirstIncludeFilter();
}

} // namespace

TfrmFileSearch::TfrmFileSearch(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TfrmFileSearch>()), FFilter(std::make_unique<TBackupFilterOptions>())
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    FPanel0 = ZEVNewLabel(this);
    FPanel0->setObjectName(QStringLiteral("lblPanel0"));
    FPanel1 = ZEVNewLabel(this);
    FPanel1->setObjectName(QStringLiteral("lblPanel1"));
    ui->sbFileSearch->addWidget(FPanel0, 1);
    ui->sbFileSearch->addWidget(FPanel1, 1);
    // The include side must be on because the typed masks are kept there; the exclude side starts
    // switched off.
    FFilter->GetIncludeFilters()->FiltersEnabled = true;
    FFilter->GetExcludeFilters()->FiltersEnabled = false;

    QTreeWidget* list = ui->lvResults;
    list->header()->resizeSection(0, 300);
    list->header()->resizeSection(1, 100);
    list->header()->resizeSection(2, 150);
    list->header()->resizeSection(3, 120);
    list->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    connect(list, &QWidget::customContextMenuRequested, this, &TfrmFileSearch::ShowMenu);
    connect(list, &QTreeWidget::currentItemChanged, this, &TfrmFileSearch::UpdateControls);
    connect(list, &QTreeWidget::itemDoubleClicked, this, &TfrmFileSearch::btnViewClick);
    connect(ui->btnSearch, &QPushButton::clicked, this, &TfrmFileSearch::btnSearchClick);
    connect(ui->btnAdd, &QPushButton::clicked, this, &TfrmFileSearch::btnAddClick);
    connect(ui->btnBrowse, &QPushButton::clicked, this, &TfrmFileSearch::btnBrowseClick);
    connect(ui->btnAdvanced, &QPushButton::clicked, this, &TfrmFileSearch::btnAdvancedClick);
    connect(ui->btnView, &QPushButton::clicked, this, &TfrmFileSearch::btnViewClick);
    connect(ui->btnExecute, &QPushButton::clicked, this, &TfrmFileSearch::btnExecuteClick);
    connect(ui->btnClose, &QPushButton::clicked, this, &QDialog::reject);
    auto* view = new QShortcut(QKeySequence(Qt::Key_F3), this);
    connect(view, &QShortcut::activated, this, &TfrmFileSearch::btnViewClick);
    ui->btnAdvanced->setVisible(bool(DialogRunners().FilterOptions));

    // Stored placement and columns come after the default widths above, so that they win over
    // them.
    if (TZEVBUIDesktop* desktop = FormDesktop()) {
        RestoreFormPlacement(this, desktop->GetWndFileSearchOpt());
        ApplyListViewColumns(desktop, list, kListID);
    }
    // Only grows the restored size to a minimum of 110 characters by 30 lines; a larger stored
    // window keeps its size.
    resize(size().expandedTo(QSize(fontMetrics().averageCharWidth() * 110, fontMetrics().height() * 30)));
    ui->cboSearchIn->setEditText(pf::NativePath(GetMyDocumentsPath()));
}

// The body runs before the ui member is destroyed, so the list can still be asked for its column
// widths.
TfrmFileSearch::~TfrmFileSearch()
{
    if (TZEVBUIDesktop* desktop = FormDesktop()) {
        StoreListViewColumns(desktop, ui->lvResults, kListID);
        StoreFormPlacement(this, desktop->GetWndFileSearchOpt());
    }
}

int TfrmFileSearch::Execute(TBackupSet* profile)
{
    FProfile = profile;
    return exec() == QDialog::Accepted ? 1 : 2;
}

QString TfrmFileSearch::StatusText(int panel) const
{
    return panel == 0 ? FPanel0->text() : FPanel1->text();
}

void TfrmFileSearch::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FSearching = false;
    // Clearing has to come after UpdateControls, which has just written a file count into this
    // panel.
    FCancel = false;
    UpdateControls();
    FPanel0->clear();
}

// The running walk uses this dialog, its filter and FCancel, so the window must not go away before
// the walk has ended.
void TfrmFileSearch::closeEvent(QCloseEvent* event)
{
    if (FSearching)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

// Escape and the Close button come here without a close event, so the same block is needed a
// second time.
void TfrmFileSearch::reject()
{
    if (!FSearching)
        QDialog::reject();
}

// btnSearch is left out of the disabled widgets because it turns into the Cancel button. View and
// Execute depend only on a current row, so they also work on rows that arrive during a search.
void TfrmFileSearch::UpdateControls()
{
    const bool idle = !FSearching;
    for (QWidget* w : std::initializer_list<QWidget*>{ui->cboSearchIn, ui->edtKeywords, ui->btnAdvanced,
                                                      ui->btnBrowse, ui->btnClose})
        w->setEnabled(idle);
    ui->btnSearch->setText(FSearching ? tr("Cancel") : tr("&Search"));
    ui->btnAdd->setEnabled(idle && ui->lvResults->topLevelItemCount() > 0);
    const bool selected = ui->lvResults->currentItem() != nullptr;
    ui->btnView->setEnabled(selected);
    ui->btnExecute->setEnabled(selected);
    FPanel0->setText(QString::number(ui->lvResults->topLevelItemCount()) + tr(" files found"));
}

void TfrmFileSearch::btnSearchClick()
{
    // A second click arrives while the first call is still waiting in RunOffGuiThread. It only
    // raises the flag; the first call resets the state once the walk returns.
    if (FSearching) {
        ShowMessageBox(tr("Search cancelled by user."), mtWarning);
        FCancel = true;
        return;
    }
    const QString typed = ui->cboSearchIn->currentText().trimmed();
    // An empty or relative folder ends the click silently, before any state has changed.
    if (typed.isEmpty() || !QDir::isAbsolutePath(typed))
        return;
    QString keywords = ui->edtKeywords->text();
    if (keywords.isEmpty())
        keywords = QStringLiteral("*.*");
    // The masks live in item 0 of the first include filter. It is created once and then
    // overwritten by each search, so masks do not pile up and other settings made in the advanced
    // options stay in force.
    TBackupFilterItem* include = SearchMaskFilter(FFilter.get());
    include->MasksEnabled = true;
    if (include->GetMasks()->Count() == 0)
        include->GetMasks()->Add();
    TZEVFileMaskItem* mask = include->GetMasks()->GetItem(0);
    mask->Title = tr("Search for");
    mask->FileExts = keywords;

    FSearching = true;
    // The flag is raised only after the cancel message has been closed, which can be later than
    // the end of that walk, so a new search must clear it.
    FCancel = false;
    UpdateControls();
    FPanel0->clear();
    FPanel1->clear();
    FTotal = 0;
    ui->lvResults->clear();
    // Repeated now that the list is empty, because Add, View and Execute depend on its rows.
    UpdateControls();
    {
        TZEVBusyCursor busy;
        // The walk gets a Windows path that ends in one backslash: "C:\Data" becomes "C:\Data\",
        // while "C:\" stays as it is.
        QString folder = pf::WindowsPath(typed);
        if (!folder.endsWith(QLatin1Char('\\')))
            folder += QLatin1Char('\\');
        TBackupFilterOptions* filter = FFilter.get();
        // Fetched before the worker starts and captured by value, as is the folder, so the worker
        // reads no local variable of this function.
        const QString temp = GetTempDirectory();
        RunOffGuiThread([this, folder, filter, temp] {
            SearchFolderTree(folder, filter, temp, FCancel, [this](QList<TZEVFoundFile>&& files) {
                // The batch is moved into the queued call, so the worker keeps no share in it.
                // With this as the context object, Qt drops calls still pending when the dialog is
                // destroyed.
                QMetaObject::invokeMethod(
                    this, [this, files = std::move(files)] { AddRows(files); }, Qt::QueuedConnection);
            });
        });
    }
    FSearching = false;
    FCancel = false;
    UpdateControls();
}

// Rows are built first and inserted in one step, which spares the view an update per file. FTotal
// runs on over all batches of a search: batches of 1000 and 500 bytes show a size of 1500 bytes.
void TfrmFileSearch::AddRows(const QList<TZEVFoundFile>& files)
{
    QList<QTreeWidgetItem*> rows;
    rows.reserve(files.size());
    for (const TZEVFoundFile& file : files) {
        const QString shown = pf::NativePath(file.Path);
        auto* row = new QTreeWidgetItem({shown, FormatThousands(QStringLiteral(","), file.Size), FileTypeName(shown),
                                         QLocale().toString(pf::TDateTimeToDateTime(file.Date), QLocale::ShortFormat)});
        row->setData(0, PathRole, file.Path);
        // Rows start checked, so Add takes the whole result unless the user unchecks something.
        row->setCheckState(0, Qt::Checked);
        row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        rows.append(row);
        FTotal += file.Size;
    }
    ui->lvResults->addTopLevelItems(rows);
    // Both panels are refreshed here because UpdateControls does not run for each batch.
    FPanel0->setText(QString::number(ui->lvResults->topLevelItemCount()) + tr(" files found"));
    FPanel1->setText(tr("Size: ") + FormatFileSize(0, nullptr, FTotal));
}

void TfrmFileSearch::btnAddClick()
{
    if (!FProfile)
        return;
    // The paths are collected before the question, so the number in it is the number of checked
    // rows and not of all rows.
    QStringList paths;
    for (int i = 0; i < ui->lvResults->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = ui->lvResults->topLevelItem(i);
        if (row->checkState(0) == Qt::Checked)
            paths.append(row->data(0, PathRole).toString());
    }
    if (paths.isEmpty())
        return;
    if (ShowMessageBox(tr("Are you sure you want to add ") + QString::number(paths.size()) + tr(" files?"),
                       mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    int refused = 0;
    // Each path is validated just before its own Add, so the check already sees the items added
    // earlier in this loop. Refused paths are counted and skipped without stopping the rest: with
    // 5 checked and 2 refused, 3 items are added and the message says 2.
    for (const QString& path : paths) {
        if (!FProfile->ValidateFolderItem(nullptr, path, true)) {
            ++refused;
            continue;
        }
        TBackupItem* item = FProfile->GetBackupItems()->Add();
        item->ItemID = FProfile->NewItemID(item);
        item->SetBIType(biFiles);
        item->FolderParams()->FileType = ftFile;
        item->FolderParams()->SetPath(path);
    }
    if (refused > 0)
        ShowMessageBox(tr("Some files are already in the profile. ") + QString::number(refused)
                           + tr(" file(s) were not added."),
                       mtInformation);
    accept();
}

void TfrmFileSearch::btnBrowseClick()
{
    QString chosen;
    if (!TZEVPathPicker::Current().PickFolder(this, tr("Search in:"), QString(), ui->cboSearchIn->currentText(), chosen)
        || chosen.isEmpty())
        return;
    ui->cboSearchIn->addItem(chosen);
    // btnSearchClick reads the edit text, so adding the folder to the drop-down list alone would
    // not select it.
    ui->cboSearchIn->setEditText(chosen);
}

void TfrmFileSearch::btnAdvancedClick()
{
    if (!DialogRunners().FilterOptions)
        return;
    bool includeProfile = false;
    // The runner works on FFilter itself, so the mask is read back whatever the outcome. Without
    // this, the next search would overwrite an edited mask with the old keywords. If no mask is
    // left the field becomes empty, which btnSearchClick treats as "*.*".
    DialogRunners().FilterOptions(tr("Advanced Search Options"), FFilter.get(), nullptr, includeProfile);
    QString text;
    TBackupFilterCollection* includes = FFilter->GetIncludeFilters();
    if (includes->Count() > 0 && includes->GetItem(0)->GetMasks()->Count() > 0)
        text = includes->GetItem(0)->GetMasks()->GetItem(0)->FileExts;
    ui->edtKeywords->setText(text);
}

// An empty string means that no row is current; the view, execute and menu code use it as their
// test.
QString TfrmFileSearch::SelectedPath() const
{
    const QTreeWidgetItem* row = ui->lvResults->currentItem();
    return row ? row->data(0, PathRole).toString() : QString();
}

// Reached from the button, F3, a double click and the menu, so it checks the selection itself and
// does not rely on a disabled button.
void TfrmFileSearch::btnViewClick()
{
    const QString path = SelectedPath();
    if (!path.isEmpty() && GlobalBackupSetManager())
        GlobalBackupSetManager()->ShowFileInViewer(path);
}

void TfrmFileSearch::btnExecuteClick()
{
    const QString path = SelectedPath();
    if (!path.isEmpty() && GlobalBackupSetManager())
        GlobalBackupSetManager()->OpenFileWithShell(path);
}

// Mode 0 checks all rows, 1 unchecks them and any other value inverts: on, off, on becomes off,
// on, off.
void TfrmFileSearch::SetAllChecks(int mode)
{
    for (int i = 0; i < ui->lvResults->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = ui->lvResults->topLevelItem(i);
        const bool on = mode == 0 ? true : mode == 1 ? false : row->checkState(0) != Qt::Checked;
        row->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    }
}

void TfrmFileSearch::menuSelectAllClick()
{
    SetAllChecks(0);
}

void TfrmFileSearch::menuDeselectAllClick()
{
    SetAllChecks(1);
}

void TfrmFileSearch::menuInvertSelectionClick()
{
    SetAllChecks(2);
}

void TfrmFileSearch::ShowMenu(const QPoint& pos)
{
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("pmResults"));
    QAction* view = menu.addAction(tr("View"), this, &TfrmFileSearch::btnViewClick);
    view->setShortcut(QKeySequence(Qt::Key_F3));
    QAction* run = menu.addAction(tr("Execute"), this, &TfrmFileSearch::btnExecuteClick);
    view->setEnabled(!SelectedPath().isEmpty());
    run->setEnabled(!SelectedPath().isEmpty());
    menu.addSeparator();
    menu.addAction(tr("Select all"), this, &TfrmFileSearch::menuSelectAllClick);
    menu.addAction(tr("Deselect all"), this, &TfrmFileSearch::menuDeselectAllClick);
    menu.addAction(tr("Invert selection"), this, &TfrmFileSearch::menuInvertSelectionClick);
    // A scroll area reports the menu position in viewport coordinates, so the viewport has to do
    // the mapping; otherwise the header height would shift the menu.
    menu.exec(ui->lvResults->viewport()->mapToGlobal(pos));
}
