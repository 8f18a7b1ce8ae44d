/*
 * Edits a set of backup filters through an include tree, an exclude tree, a list of excluded full
 * paths and, if a profile is given, a table of its items that have filters of their own. Prepare
 * fills these from the options, and Execute then shows the window or, for options in single filter
 * mode, goes straight to the filter editor. Filters are added, changed and deleted in the live
 * collections at once, and this dialog does not undo that on Cancel. The header boxes and the rows
 * of the path list are written out by OkClicked. Editing a profile item opens a second dialog of
 * this class, with the current options as its parent.
 */
#include "frmfilteroptions.h"
#include "zevreadablecolor.h"

#include "frmeditfilteritem.h"
#include "frmeditmask.h"
#include "ui_frmfilteroptions.h"

#include "zevbdatamodule.h"
#include "zevimagelist.h"

#include "foundation/zevcommon.h"
#include "platform/shownpaths.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "profile/zevparams.h"
#include "zevplaintext.h"

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QStandardItemModel>

namespace {

// These image indexes also serve as the row kind in RowKindRole, by which OkClicked tells folder
// rows from file rows.
enum { imgFolder = 10, imgFile = 12 };
enum { RowKindRole = Qt::UserRole + 10, ItemRole };

// Gives an empty icon when there is no data module, no image list or no such index, so rows then
// simply appear without a picture.
QIcon TreeImage(int index)
{
    const TZEVBDataModule* images = TZEVBDataModule::Instance();
    return images && images->ImageListTreeViews() && index < images->ImageListTreeViews()->Count()
               ? images->ImageListTreeViews()->Icon(index)
               : QIcon();
}

// Decides which items get a row in the profile table. File, FTP and remote items count only if
// they stand for a folder, and a biFiles folder only while its CustomPath is empty; biSync items
// always count.
bool HasOwnFilters(const TBackupItem* item)
{
    switch (item->GetBIType()) {
    case biFiles: return item->FolderParams()->FileType == ftFolder && item->FolderParams()->CustomPath.isEmpty();
    case biFTPFiles: return item->FTPParams()->FTPFileType == ftFolder;
    case biRemoteWS: return item->RemoteWSParams()->RemoteWSFileType == ftFolder;
    case biSync: return true;
    default: return false;
    }
}

// Names the item in the title of the nested dialog: by its path for the three types that have one,
// by its description otherwise.
QString ItemFilterCaption(const TBackupItem* item)
{
    switch (item->GetBIType()) {
    case biFiles: return zevb::platform::ShownPath(item->FolderParams()->GetPath());
    case biFTPFiles: return item->FTPParams()->FTPPath;
    case biRemoteWS: return item->RemoteWSParams()->RemoteWSPath;
    default: return zevb::platform::ShownText(item->GetDescription());
    }
}

} // namespace

// The flag sits in a different parameter object for each item type, with biFiles and biSync
// sharing FolderParams. Other types are left unchanged.
void SetItemIncludeProfileFilters(TBackupItem* item, bool value)
{
    switch (item->GetBIType()) {
    case biFiles:
    case biSync: item->FolderParams()->IncludeProfileFilters = value; break;
    case biFTPFiles: item->FTPParams()->IncludeProfileFilters = value; break;
    case biRemoteWS: item->RemoteWSParams()->IncludeProfileFilters = value; break;
    default: break;
    }
}

// Both models have the dialog as their QObject parent, which deletes them, so the raw pointers
// need no clean-up.
TfrmFilterOptions::TfrmFilterOptions(QWidget* parent)
    : QDialog(parent), ui(new Ui::TfrmFilterOptions), FIncludeModel(new QStandardItemModel(this)),
      FExcludeModel(new QStandardItemModel(this))
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowTitle(ZEVTranslate("Filter Options"));
    // Column 0 shows nothing but the word between filters, so its width is measured with the same
    // bold 10 point font that AppendFilterRow uses, with at least 20 pixels for short
    // translations.
    const int orWidth = [this] {
        QFont bold = font();
        bold.setBold(true);
        bold.setPointSize(10);
        return std::max(20, QFontMetrics(bold).horizontalAdvance(ZEVTranslate("OR")) + 12);
    }();
    for (bool inclusion : {true, false}) {
        QTreeView* tree = Tree(inclusion);
        tree->setModel(Model(inclusion));
        tree->setHeaderHidden(true);
        tree->setRootIsDecorated(false);
        tree->setWordWrap(true);
        tree->setUniformRowHeights(false);
        tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
        tree->setSelectionBehavior(QAbstractItemView::SelectRows);
        tree->setMinimumHeight(fontMetrics().height() * 6);
        tree->header()->setStretchLastSection(true);
        // The columns must exist before the width is set, because a header ignores a size for a
        // section it does not have.
        Model(inclusion)->setColumnCount(2);
        tree->setColumnWidth(0, orWidth);
        connect(tree, &QTreeView::doubleClicked, this, [this, inclusion] { EditFilter(inclusion); });
    }
    ui->lvFullExcludePaths->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui->lvFullExcludePaths->setMinimumHeight(fontMetrics().height() * 5);
    ui->lvProfileItems->setRootIsDecorated(false);
    ui->lvProfileItems->setColumnWidth(0, 360);
    for (int column = 1; column < 4; ++column) {
        ui->lvProfileItems->headerItem()->setTextAlignment(column, Qt::AlignCenter);
        ui->lvProfileItems->setColumnWidth(column, fontMetrics().horizontalAdvance(QStringLiteral("Exclude")) + 24);
    }
    ui->lvProfileItems->setMinimumHeight(fontMetrics().height() * 6);
    QFont bold = ui->lblProfileItems->font();
    bold.setBold(true);
    ui->lblProfileItems->setFont(bold);
    // The header buttons are small, so the header texts keep their room.
    const int buttonWidth = fontMetrics().horizontalAdvance(QStringLiteral("...")) + fontMetrics().height() * 2;
    // Catches every push button in the form, so one added later also gets the small width unless
    // it is excluded here like OK and Cancel.
    for (QPushButton* button : findChildren<QPushButton*>())
        if (button != ui->btnOK && button != ui->btnCancel)
            button->setFixedWidth(buttonWidth);
    setMinimumWidth(fontMetrics().averageCharWidth() * 90);

    // clicked is emitted for user actions only, so setChecked in Prepare does not reload the
    // trees. The boxes below use toggled, because there a change made by code must update the
    // enabled state too.
    connect(ui->chkIncludeProfileFilters, &QCheckBox::clicked, this, &TfrmFilterOptions::IncludeProfileClicked);
    for (QCheckBox* box : {ui->chkUseIncludeFilters, ui->chkUseExcludeFilters, ui->chkUseFullPathExclude})
        connect(box, &QCheckBox::toggled, this, &TfrmFilterOptions::ApplyHeaderBoxes);
    connect(ui->btnIncludeAdd, &QPushButton::clicked, this, [this] { AddFilter(true); });
    connect(ui->btnIncludeEdit, &QPushButton::clicked, this, [this] { EditFilter(true); });
    connect(ui->btnIncludeDelete, &QPushButton::clicked, this, [this] { DeleteFilter(true); });
    connect(ui->btnExcludeAdd, &QPushButton::clicked, this, [this] { AddFilter(false); });
    connect(ui->btnExcludeEdit, &QPushButton::clicked, this, [this] { EditFilter(false); });
    connect(ui->btnExcludeDelete, &QPushButton::clicked, this, [this] { DeleteFilter(false); });
    connect(ui->btnFullPathAdd, &QPushButton::clicked, this, &TfrmFilterOptions::AddFullPath);
    connect(ui->btnFullPathEdit, &QPushButton::clicked, this, &TfrmFilterOptions::EditFullPath);
    connect(ui->lvFullExcludePaths, &QListWidget::itemDoubleClicked, this, &TfrmFilterOptions::EditFullPath);
    connect(ui->btnFullPathDelete, &QPushButton::clicked, this, &TfrmFilterOptions::DeleteFullPath);
    connect(ui->btnProfileItemEdit, &QPushButton::clicked, this, &TfrmFilterOptions::EditProfileItem);
    connect(ui->lvProfileItems, &QTreeWidget::itemDoubleClicked, this, &TfrmFilterOptions::EditProfileItem);
    connect(ui->btnOK, &QPushButton::clicked, this, &TfrmFilterOptions::OkClicked);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmFilterOptions::~TfrmFilterOptions() = default;

QTreeView* TfrmFilterOptions::Tree(bool inclusion) const
{
    return inclusion ? ui->tvIncludeFilters : ui->tvExcludeFilters;
}

QStandardItemModel* TfrmFilterOptions::Model(bool inclusion) const
{
    return inclusion ? FIncludeModel : FExcludeModel;
}

// Null options give a null collection, which callers have to test before use.
TBackupFilterCollection* TfrmFilterOptions::Collection(TBackupFilterOptions* options, bool inclusion) const
{
    return !options ? nullptr : inclusion ? options->GetIncludeFilters() : options->GetExcludeFilters();
}

bool TfrmFilterOptions::Prepare(TBackupFilterOptions* parentOptions, TBackupFilterOptions* options,
                                bool includeProfileFilters, bool hideFullPath, bool masksOnly, TBackupSet* profile)
{
    FParentOptions = parentOptions;
    FOptions = options;
    FIncludeProfileFilters = includeProfileFilters;
    FHideFullPath = hideFullPath;
    FMasksOnly = masksOnly;
    FProfile = profile;
    // The arguments are already stored, but no widget has been filled; false tells Execute that
    // this window is not to be shown.
    if (options && options->SingleFilterMode)
        return false;
    FLoading = true;
    ui->chkIncludeProfileFilters->setVisible(parentOptions != nullptr);
    ui->chkIncludeProfileFilters->setChecked(includeProfileFilters);
    FLoading = false;
    // Must follow the assignment of FIncludeProfileFilters, which decides whether LoadTree shows
    // the parent's filters.
    LoadTree(true);
    LoadTree(false);
    ui->pnlFullPath->setVisible(!hideFullPath);
    if (!hideFullPath)
        LoadFullPaths();
    ui->pnlProfileItems->setVisible(profile != nullptr);
    if (profile) {
        LoadProfileItems();
        // Adds frame, scroll bar and the four column widths, so that the table fits without
        // horizontal scrolling. The result only raises the minimum width set in the constructor.
        int columns = ui->lvProfileItems->frameWidth() * 2 + ui->lvProfileItems->verticalScrollBar()->sizeHint().width();
        for (int column = 0; column < 4; ++column)
            columns += ui->lvProfileItems->columnWidth(column);
        setMinimumWidth(std::max(minimumWidth(), columns + layout()->contentsMargins().left() * 2 + 4));
    }
    ApplyHeaderBoxes();
    // Brings the layout up to date with the panels just shown or hidden, so that adjustSize works
    // from their real sizes.
    layout()->activate();
    adjustSize();
    return true;
}

int TfrmFilterOptions::Execute(TBackupFilterOptions* parentOptions, TBackupFilterOptions* options,
                               bool includeProfileFilters, bool hideFullPath, bool masksOnly, TBackupSet* profile)
{
    // Prepare returns false only for non-null options, so the dereference below holds. The editor
    // gets parentWidget() as its parent because this dialog stays hidden.
    if (!Prepare(parentOptions, options, includeProfileFilters, hideFullPath, masksOnly, profile))
        return TfrmEditFilterItem::Run(parentWidget(), options->GetFirstIncludeFilter(), true, false);
    return exec() == QDialog::Accepted ? mrOk : mrCancel;
}

int TfrmFilterOptions::Run(QWidget* parent, const QString& caption, TBackupFilterOptions* options,
                           TBackupFilterOptions* parentOptions, bool& includeProfileFilters, bool hideFullPath,
                           bool masksOnly, TBackupSet* profile)
{
    TfrmFilterOptions dialog(parent);
    if (!caption.isEmpty())
        dialog.setWindowTitle(caption);
    const int result = dialog.Execute(parentOptions, options, includeProfileFilters, hideFullPath, masksOnly, profile);
    // The caller's flag changes only on OK; after Cancel it keeps its old value.
    if (result == mrOk)
        includeProfileFilters = dialog.IncludeProfileFilters();
    return result;
}

// ---- filter trees -------------------------------------------------------------------------------

void TfrmFilterOptions::AppendFilterRow(QStandardItemModel* model, TBackupFilterItem* filter, bool profileFilter)
{
    // A separator goes in front of each filter but the first, so filters sit on even rows and
    // separators on odd ones: three filters make five rows, with filters at 0, 2 and 4. Separator
    // cells carry no filter pointer, which is how EditFilter and DeleteFilter recognise and ignore
    // them.
    if (model->rowCount() > 0) {
        auto* orCell = new QStandardItem(ZEVTranslate("OR"));
        QFont bold = font();
        bold.setBold(true);
        bold.setPointSize(10);
        orCell->setFont(bold);
        orCell->setForeground(palette().color(QPalette::Link));
        orCell->setSizeHint(QSize(-1, std::max(20, QFontMetrics(bold).height() + 4)));
        auto* empty = new QStandardItem();
        model->appendRow({orCell, empty});
    }
    auto* marker = new QStandardItem();
    auto* text = new QStandardItem(QStringLiteral("(") + filter->GetDescription() + QStringLiteral(")"));
    for (QStandardItem* cell : {marker, text}) {
        cell->setData(QVariant::fromValue<QObject*>(filter), FilterRole);
        // The flag records which collection owns the filter. DeleteFilter picks the parent's or
        // the own collection by it, and both editing and deleting ask first when it is set.
        cell->setData(profileFilter ? int(nfProfileFilter) : 0, FlagsRole);
        if (profileFilter)
            cell->setForeground(QApplication::palette().color(QPalette::Disabled, QPalette::Text));
    }
    model->appendRow({marker, text});
}

void TfrmFilterOptions::LoadTree(bool inclusion)
{
    FLoading = true;
    QStandardItemModel* model = Model(inclusion);
    // Removes the rows only; clearing the model would also drop its two columns.
    model->removeRows(0, model->rowCount());
    TBackupFilterCollection* parent = Collection(FParentOptions, inclusion);
    // The parent's filters come first, and only if the user wants them and the parent has this
    // side switched on. The own filters below are listed even when their side is off, so they can
    // be seen while disabled.
    if (FIncludeProfileFilters && parent && parent->FiltersEnabled)
        for (int i = 0; i < parent->Count(); ++i)
            AppendFilterRow(model, parent->GetItem(i), true);
    if (TBackupFilterCollection* own = Collection(FOptions, inclusion)) {
        (inclusion ? ui->chkUseIncludeFilters : ui->chkUseExcludeFilters)->setChecked(own->FiltersEnabled);
        for (int i = 0; i < own->Count(); ++i)
            AppendFilterRow(model, own->GetItem(i), false);
    }
    FLoading = false;
    // toggled is emitted only if a box really changes, so the enabled state has to be refreshed
    // here for the case where it did not.
    ApplyHeaderBoxes();
}

void TfrmFilterOptions::ApplyHeaderBoxes()
{
    for (bool inclusion : {true, false}) {
        const bool on = (inclusion ? ui->chkUseIncludeFilters : ui->chkUseExcludeFilters)->isChecked();
        QTreeView* tree = Tree(inclusion);
        tree->setEnabled(on);
        // The colours come from the application palette and not from the tree, whose own base
        // colour may already be the grey set by an earlier call; otherwise switching back on could
        // not restore it.
        const QPalette standard = QApplication::palette(tree);
        QPalette palette = tree->palette();
        palette.setColor(QPalette::Base, standard.color(on ? QPalette::Base : QPalette::Button));
        tree->setPalette(palette);
        const QList<QPushButton*> buttons =
            inclusion ? QList<QPushButton*>{ui->btnIncludeAdd, ui->btnIncludeEdit, ui->btnIncludeDelete}
                      : QList<QPushButton*>{ui->btnExcludeAdd, ui->btnExcludeEdit, ui->btnExcludeDelete};
        for (QPushButton* button : buttons)
            button->setEnabled(on);
    }
    const bool fullPath = ui->chkUseFullPathExclude->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{ui->lvFullExcludePaths, ui->btnFullPathAdd, ui->btnFullPathEdit,
                                                      ui->btnFullPathDelete})
        w->setEnabled(fullPath);
}

void TfrmFilterOptions::IncludeProfileClicked()
{
    if (FLoading)
        return;
    FIncludeProfileFilters = ui->chkIncludeProfileFilters->isChecked();
    // LoadTree sets both boxes again from FiltersEnabled, so the current ticks are saved first;
    // without this they would jump back to the stored state.
    if (FOptions) {
        FOptions->GetIncludeFilters()->FiltersEnabled = ui->chkUseIncludeFilters->isChecked();
        FOptions->GetExcludeFilters()->FiltersEnabled = ui->chkUseExcludeFilters->isChecked();
    }
    LoadTree(true);
    LoadTree(false);
}

void TfrmFilterOptions::AddFilter(bool inclusion)
{
    TBackupFilterCollection* own = Collection(FOptions, inclusion);
    if (!own)
        return;
    // The editor needs an existing item, so the filter joins the collection first and is taken out
    // again if the editor is not confirmed. No row exists until then, so the tree needs no repair.
    TBackupFilterItem* filter = own->Add();
    if (TfrmEditFilterItem::Run(this, filter, inclusion, FMasksOnly) != mrOk) {
        own->Delete(own->IndexOf(filter));
        return;
    }
    AppendFilterRow(Model(inclusion), filter, false);
    // AppendFilterRow puts the filter in the last row, after any separator, so the last index is
    // the new filter.
    Tree(inclusion)->setCurrentIndex(Model(inclusion)->index(Model(inclusion)->rowCount() - 1, 1));
}

void TfrmFilterOptions::EditFilter(bool inclusion)
{
    const QModelIndex current = Tree(inclusion)->currentIndex();
    if (!current.isValid())
        return;
    QStandardItemModel* model = Model(inclusion);
    // Column 1 is read whichever cell was clicked, since it holds the text to refresh as well as
    // the pointer and flags.
    QStandardItem* text = model->item(current.row(), 1);
    auto* filter = qobject_cast<TBackupFilterItem*>(text->data(FilterRole).value<QObject*>());
    if (!filter)
        return;
    // A profile filter belongs to the parent options, so a change reaches beyond the options
    // edited here; hence the extra question.
    if ((text->data(FlagsRole).toInt() & nfProfileFilter) &&
        ShowMessageBox(ZEVTranslate("This is a profile filter.") + QLatin1Char('\n') +
                           ZEVTranslate("Are you sure you want to continue?"),
                       mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    if (TfrmEditFilterItem::Run(this, filter, inclusion, FMasksOnly) == mrOk)
        text->setText(QStringLiteral("(") + filter->GetDescription() + QStringLiteral(")"));
}

void TfrmFilterOptions::DeleteFilter(bool inclusion)
{
    const QModelIndex current = Tree(inclusion)->currentIndex();
    if (!current.isValid())
        return;
    QStandardItemModel* model = Model(inclusion);
    const int row = current.row();
    QStandardItem* text = model->item(row, 1);
    auto* filter = qobject_cast<TBackupFilterItem*>(text->data(FilterRole).value<QObject*>());
    if (!filter)
        return;
    // Read before the rows are removed, because it is needed below to find the owner. A profile
    // filter brings up two questions, this warning and then the removal itself.
    const bool profileFilter = text->data(FlagsRole).toInt() & nfProfileFilter;
    if (profileFilter && ShowMessageBox(ZEVTranslate("This is a profile filter.") + QLatin1Char('\n') +
                                            ZEVTranslate("Are you sure you want to continue?"),
                                        mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    if (ShowMessageBox(ZEVTranslate("Remove ") + filter->GetDescription() + QLatin1Char('?'), mtConfirmation,
                       mbYes | mbNo) != mrYes)
        return;
    // The "OR" after the row, or before the last one.
    if (row + 1 < model->rowCount()) {
        // With filters at rows 0 and 2, deleting row 0 removes rows 0 and 1. Deleting row 2 takes
        // the other branch, which removes 2 and then 1, and a single filter at row 0 goes alone.
        // The tree thus never starts or ends with a separator.
        model->removeRows(row, 2);
    } else {
        model->removeRow(row);
        if (row > 0)
            model->removeRow(row - 1);
    }
    // The rows are gone by now, so no cell of this tree still points to the filter when its owner
    // deletes it.
    TBackupFilterCollection* owner = Collection(profileFilter ? FParentOptions : FOptions, inclusion);
    if (owner && owner->IndexOf(filter) >= 0)
        owner->Delete(owner->IndexOf(filter));
}

// ---- full-path exclusions -----------------------------------------------------------------------

void TfrmFilterOptions::LoadFullPaths()
{
    ui->lvFullExcludePaths->clear();
    // Without options there is nothing to list, and the unticked box keeps the list and its
    // buttons disabled.
    if (!FOptions) {
        ui->chkUseFullPathExclude->setChecked(false);
        return;
    }
    ui->chkUseFullPathExclude->setChecked(FOptions->FullPathExcludeFiltersEnabled);
    const TZEVFileMaskCollection* folders = FOptions->GetExcludeFolders();
    for (int i = 0; i < folders->Count(); ++i) {
        // Folders are listed before files. The kind is stored with the row because the text alone
        // does not tell which collection it came from.
        auto* row = new QListWidgetItem(TreeImage(imgFolder), folders->GetItem(i)->FileExts, ui->lvFullExcludePaths);
        row->setData(RowKindRole, int(imgFolder));
    }
    const TZEVFileMaskCollection* files = FOptions->GetExcludeFiles();
    for (int i = 0; i < files->Count(); ++i) {
        auto* row = new QListWidgetItem(TreeImage(imgFile), files->GetItem(i)->FileExts, ui->lvFullExcludePaths);
        row->setData(RowKindRole, int(imgFile));
    }
}

void TfrmFilterOptions::AddFullPath()
{
    QString folder;
    if (!FOptions || TfrmEditMask::Execute(this, folder, ZEVTranslate("Folder:")) != mrOk)
        return;
    // New entries are always of the folder kind. The mask is stored at once as well as shown;
    // OkClicked rebuilds the collection from the rows, so it does not end up there twice.
    FOptions->GetExcludeFolders()->Add()->FileExts = folder;
    auto* row = new QListWidgetItem(TreeImage(imgFolder), folder, ui->lvFullExcludePaths);
    row->setData(RowKindRole, int(imgFolder));
}

void TfrmFilterOptions::EditFullPath()
{
    QListWidgetItem* row = ui->lvFullExcludePaths->currentItem();
    // The double click on the list leads here too, so the enabled state is checked as well as the
    // row.
    if (!row || !ui->lvFullExcludePaths->isEnabled())
        return;
    QString text = row->text();
    // Changes the row only; the text reaches the options in OkClicked, and the row keeps its
    // folder or file kind.
    if (TfrmEditMask::Execute(this, text, ZEVTranslate("Folder:")) == mrOk)
        row->setText(text);
}

void TfrmFilterOptions::DeleteFullPath()
{
    QListWidgetItem* row = ui->lvFullExcludePaths->currentItem();
    // Deleting a QListWidgetItem also takes it out of its list, so no separate removal is needed.
    // The collections stay as they are until OkClicked.
    if (row && ShowMessageBox(ZEVTranslate("Remove ") + row->text() + QLatin1Char('?'), mtConfirmation,
                              mbYes | mbNo) == mrYes)
        delete row;
}

// ---- profile items ------------------------------------------------------------------------------

void TfrmFilterOptions::LoadProfileItems()
{
    ui->lvProfileItems->clear();
    for (int i = 0; i < FProfile->GetBackupItems()->Count(); ++i) {
        TBackupItem* item = FProfile->GetBackupItem(i);
        // Skips items without filter options, so each row has a non-null set; UpdateProfileItemRow
        // relies on this and does not test for it.
        if (!HasOwnFilters(item) || !item->GetFilterOptions())
            continue;
        auto* row = new QTreeWidgetItem(ui->lvProfileItems);
        row->setData(0, ItemRole, QVariant::fromValue<QObject*>(item));
        UpdateProfileItemRow(row);
    }
}

// Reads everything afresh from the item, so it serves for new rows and after an edit alike.
// Columns 1 to 3 mark profile filters, include filters and exclude filters with an X.
void TfrmFilterOptions::UpdateProfileItemRow(QTreeWidgetItem* row)
{
    auto* item = qobject_cast<TBackupItem*>(row->data(0, ItemRole).value<QObject*>());
    const TBackupFilterOptions* filters = item->GetFilterOptions();
    const bool profile = item->GetIncludeProfileFilters();
    const bool include = filters->GetIncludeFilters()->FiltersEnabled;
    const bool exclude = filters->GetExcludeFilters()->FiltersEnabled;
    row->setText(0, zevb::platform::ShownText(item->GetDescription()));
    row->setText(1, profile ? QStringLiteral("X") : QString());
    row->setText(2, include ? QStringLiteral("X") : QString());
    row->setText(3, exclude ? QStringLiteral("X") : QString());
    // A default QBrush has the style NoBrush, which the loop takes as "use the normal text
    // colour". Only items with neither include nor exclude filters on get a colour: a readable red
    // if they still use the profile's filters, the disabled grey if they use none at all.
    QBrush colour;
    if (!include && !exclude)
        colour = profile ? QBrush(ZEVReadableOnBase(Qt::red))
                         : QApplication::palette().brush(QPalette::Disabled, QPalette::Text);
    for (int column = 0; column < 4; ++column) {
        if (column > 0)
            row->setTextAlignment(column, Qt::AlignCenter);
        row->setForeground(column, colour.style() == Qt::NoBrush ? QApplication::palette().text() : colour);
    }
}

void TfrmFilterOptions::EditProfileItem()
{
    QTreeWidgetItem* row = ui->lvProfileItems->currentItem();
    if (!row)
        return;
    auto* item = qobject_cast<TBackupItem*>(row->data(0, ItemRole).value<QObject*>());
    if (!item)
        return;
    TfrmFilterOptions nested(this);
    nested.setWindowTitle(ZEVTranslate("Filter Options") + QStringLiteral(" - ") + ItemFilterCaption(item));
    nested.move(pos() + QPoint(50, 50));
    // The current options become the parent of the nested dialog, so their filters appear there as
    // profile filters. The null profile hides the item table, which keeps the nesting to one
    // level.
    if (nested.Execute(FOptions, item->GetFilterOptions(), item->GetIncludeProfileFilters(), false, FMasksOnly,
                       nullptr) != mrOk)
        return;
    // The filters themselves were edited in the item's own options; only this flag was held in the
    // nested dialog and has to be carried over.
    SetItemIncludeProfileFilters(item, nested.IncludeProfileFilters());
    UpdateProfileItemRow(row);
    // The nested dialog can change or delete filters of FOptions through its profile rows, so both
    // trees are rebuilt from the collections.
    LoadTree(true);
    LoadTree(false);
}

// ---- OK -----------------------------------------------------------------------------------------

void TfrmFilterOptions::OkClicked()
{
    if (FOptions) {
        FOptions->GetIncludeFilters()->FiltersEnabled = ui->chkUseIncludeFilters->isChecked();
        FOptions->GetExcludeFilters()->FiltersEnabled = ui->chkUseExcludeFilters->isChecked();
        FOptions->FullPathExcludeFiltersEnabled = ui->chkUseFullPathExclude->isChecked();
        // Edits and deletions so far exist only in the rows, so both collections are emptied and
        // filled again in list order. Three folder rows and one file row give three folder masks
        // and one file mask.
        FOptions->GetExcludeFolders()->Clear();
        FOptions->GetExcludeFiles()->Clear();
        for (int i = 0; i < ui->lvFullExcludePaths->count(); ++i) {
            const QListWidgetItem* row = ui->lvFullExcludePaths->item(i);
            TZEVFileMaskCollection* target = row->data(RowKindRole).toInt() == imgFolder ? FOptions->GetExcludeFolders()
                                                                                         : FOptions->GetExcludeFiles();
            target->Add()->FileExts = row->text();
        }
    }
    accept();
}
