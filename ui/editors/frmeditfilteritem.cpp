/*
 * Copies one filter into check boxes, lists and pickers, lets the user change them, and writes
 * them back once OK passes its checks. Prepare must run first, because it stores the filter
 * pointer that LoadFilter and StoreFilter work on. The group check boxes feed ApplyEnabling, which
 * derives the state of the dependent widgets; the target radio buttons reach it through
 * ApplyTarget. FLoading holds both back while the widgets are being filled. With FMasksOnly set,
 * the OK checks and the store both leave the hidden groups out.
 */
#include "frmeditfilteritem.h"

#include "frmeditmask.h"
#include "frmfilesize.h"
#include "ui_frmeditfilteritem.h"

#include "zevbeventhandler.h"
#include "zevbuidesktopui.h"

#include "foundation/zevcommon.h"
#include "platform/dostime.h"
#include "profile/zevparams.h"
#include "zevplaintext.h"

#include <QApplication>
#include <QDateEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <limits>

namespace pf = zevb::platform;

namespace {

// Row i of lstAttributes shows name i and belongs to AttributeFields[i], so both arrays must keep
// the same order and length. LoadFilter and StoreFilter loop to a literal 10, which has to change
// along with them.
const char* const AttributeNames[] = {"Hidden",      "Read-only", "System",    "Compressed",    "Encrypted",
                                      "Not Indexed", "Offline",   "Temporary", "Reparse Point", "Sparse File"};

// Pointers to bool members, so f->*AttributeFields[i] reads or writes the flag behind row i
// without a switch. Row 4, for example, shows "Encrypted" and reaches AttributeEncrypted.
bool TBackupFilterItem::*const AttributeFields[] = {
    &TBackupFilterItem::AttributeHidden,     &TBackupFilterItem::AttributeReadOnly,
    &TBackupFilterItem::AttributeSystem,     &TBackupFilterItem::AttributeCompressed,
    &TBackupFilterItem::AttributeEncrypted,  &TBackupFilterItem::AttributeNotIndexed,
    &TBackupFilterItem::AttributeOffline,    &TBackupFilterItem::AttributeTemporary,
    &TBackupFilterItem::AttributeReparsePoint, &TBackupFilterItem::AttributeSparseFile};

// Window colours while enabled; button-face colour and grey text while not.
void GreyWhenDisabled(QWidget* list, bool enabled)
{
    // The colours come from the application palette because the list's own palette may already
    // hold the grey of an earlier call; reading that back would leave the list grey after it is
    // enabled again.
    const QPalette standard = QApplication::palette(list);
    QPalette palette = list->palette();
    palette.setColor(QPalette::Base, standard.color(enabled ? QPalette::Base : QPalette::Button));
    palette.setColor(QPalette::Text, enabled ? standard.color(QPalette::Text)
                                             : standard.color(QPalette::Disabled, QPalette::Text));
    list->setPalette(palette);
    list->update();
}

} // namespace

// Fills and sizes the form, then connects the signals. FFilter stays null until Prepare, so
// OkClicked must not run before that.
TfrmEditFilterItem::TfrmEditFilterItem(QWidget* parent) : QDialog(parent), ui(new Ui::TfrmEditFilterItem)
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowTitle(ZEVTranslate("Edit Filter"));
    for (const char* name : AttributeNames) {
        auto* item = new QListWidgetItem(ZEVTranslate(name), ui->lstAttributes);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        item->setCheckState(Qt::Unchecked);
    }
    // Three columns: the list is exactly three cells wide and four rows high.
    ui->lstAttributes->setFlow(QListView::LeftToRight);
    ui->lstAttributes->setWrapping(true);
    ui->lstAttributes->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui->lstAttributes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Measured after the rows are added, since the hint for row 0 needs a row 0.
    const int row = ui->lstAttributes->sizeHintForRow(0) + 2;
    const int cell = ui->lstAttributes->sizeHintForColumn(0) + fontMetrics().averageCharWidth() * 4;
    ui->lstAttributes->setGridSize(QSize(cell, row));
    const int frame = ui->lstAttributes->frameWidth() * 2 + 2;
    // Both scroll bars are off, so cells beyond 3 x 4 = 12 would be cut off. The ten names take
    // four rows (3 + 3 + 3 + 1).
    ui->lstAttributes->setFixedSize(cell * 3 + frame, row * 4 + frame);
    ui->lstMasks->setMinimumHeight(fontMetrics().height() * 5);
    for (QComboBox* box : {ui->cboSize1Relation, ui->cboSize2Relation, ui->cboDate1Relation, ui->cboDate2Relation})
        FillRelationList(box);
    // These are suggestions: LoadFilter sets the stored count as edit text and Days reads the
    // current text, so a value need not be one of the six.
    for (QComboBox* box : {ui->cboDays1, ui->cboDays2}) {
        box->addItems({QStringLiteral("1"), QStringLiteral("7"), QStringLiteral("30"), QStringLiteral("60"),
                       QStringLiteral("90"), QStringLiteral("180")});
        box->setMinimumContentsLength(6);
    }
    for (QDateEdit* picker : {ui->dtpDate1, ui->dtpDate2}) {
        // The range of a DOS date: its seven year bits count from 1980, so 1980 + 127 = 2107 is
        // the last year Date can pack.
        picker->setDateRange(QDate(1980, 1, 1), QDate(2107, 12, 31));
        picker->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
    }
    for (QLineEdit* edit : {ui->edtSize1, ui->edtSize2})
        edit->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("9,999,999,999,999")) + 12);

    // Each box recalculates the whole dialog instead of its own group, because the states are
    // nested: the second size row, for instance, depends on chkSize and chkSize2 together.
    connect(ui->chkMasks, &QCheckBox::toggled, this, &TfrmEditFilterItem::ApplyEnabling);
    connect(ui->chkAttributes, &QCheckBox::toggled, this, &TfrmEditFilterItem::ApplyEnabling);
    connect(ui->chkSize, &QCheckBox::toggled, this, &TfrmEditFilterItem::ApplyEnabling);
    connect(ui->chkSize2, &QCheckBox::toggled, this, &TfrmEditFilterItem::ApplyEnabling);
    connect(ui->chkDate, &QCheckBox::toggled, this, &TfrmEditFilterItem::ApplyEnabling);
    connect(ui->chkDate2, &QCheckBox::toggled, this, &TfrmEditFilterItem::ApplyEnabling);
    connect(ui->chkFixedDate, &QCheckBox::toggled, this, &TfrmEditFilterItem::ApplyEnabling);
    for (QRadioButton* target : {ui->rbFiles, ui->rbFolders, ui->rbFilesAndFolders})
        connect(target, &QRadioButton::toggled, this, [this](bool on) {
            // Moving from one radio button to another emits toggled twice, off for the old and on
            // for the new. Acting on the second alone runs ApplyTarget once per change.
            if (on)
                ApplyTarget();
        });
    connect(ui->btnMaskAdd, &QPushButton::clicked, this, &TfrmEditFilterItem::AddMask);
    connect(ui->btnMaskEdit, &QPushButton::clicked, this, &TfrmEditFilterItem::EditMask);
    connect(ui->btnMaskDelete, &QPushButton::clicked, this, &TfrmEditFilterItem::DeleteMask);
    connect(ui->lstMasks, &QListWidget::itemDoubleClicked, this, &TfrmEditFilterItem::EditMask);
    connect(ui->btnSize1, &QToolButton::clicked, this, [this] { EditSize(ui->edtSize1); });
    connect(ui->btnSize2, &QToolButton::clicked, this, [this] { EditSize(ui->edtSize2); });
    connect(ui->btnOK, &QPushButton::clicked, this, &TfrmEditFilterItem::OkClicked);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Groups taller than the screen (a large scale or font) scroll; OK and Cancel stay below them.
    FBodyArea = MakeScrollable(ui->pnlBody);
    // A null result is allowed for: the settings here and the height correction in Prepare are
    // then both skipped.
    if (FBodyArea) {
        // The groups take the height the header does not need, and their whole width.
        FBodyArea->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        FBodyArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The vertical bar's width is part of the minimum. With the horizontal bar off, a vertical
        // bar that appears would otherwise take its width from the groups and cut their right
        // edge.
        FBodyArea->setMinimumWidth(ui->pnlBody->minimumSizeHint().width() +
                                   FBodyArea->verticalScrollBar()->sizeHint().width());
    }
}

// Defined here because unique_ptr needs the complete Ui class to delete it, and the header only
// declares that class.
TfrmEditFilterItem::~TfrmEditFilterItem() = default;

QString TfrmEditFilterItem::FormatSize(qint64 size)
{
    return FormatThousands(QStringLiteral(","), size);
}

// Separators and words drop out, so "1,024 bytes" gives 1024. A minus sign is dropped too, so the
// result is never negative; text without digits gives 0.
qint64 TfrmEditFilterItem::ParseSize(const QString& text)
{
    QString digits;
    for (const QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(c);
    // More digits than a 64-bit count holds give its largest value.
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    // The string holds nothing but digits here, so a failed conversion of a non-empty one can only
    // be an overflow: 9223372036854775807 still converts, 9223372036854775808 is cut to that
    // maximum.
    return digits.isEmpty() ? 0 : ok ? value : std::numeric_limits<qint64>::max();
}

// RelationToIndex here and RelationFromIndex in Relation must stay inverse to each other and match
// the rows FillRelationList creates, or a filter changes its relation by being opened and stored.
void TfrmEditFilterItem::SetRelation(QComboBox* box, int relation)
{
    box->setCurrentIndex(RelationToIndex(relation));
}

int TfrmEditFilterItem::Relation(const QComboBox* box)
{
    return RelationFromIndex(box->currentIndex());
}

// The picker has no empty state, so 0 or a value that gives no valid date shows today. StoreFilter
// then writes the day shown, not the former 0.
void TfrmEditFilterItem::SetDate(QDateEdit* picker, int dosDate)
{
    // The year fills the top seven bits, so from 2044 on (offset 64 and up) the int is negative;
    // the unsigned cast keeps the same bits.
    const QDateTime stored = dosDate ? pf::DosToDateTime(uint32_t(dosDate)) : QDateTime();
    picker->setDate(stored.isValid() ? stored.date() : QDate::currentDate());
}

// Packs the picked day at midnight. A time part in the loaded value is not kept: 14:30 goes back
// as 00:00.
int TfrmEditFilterItem::Date(const QDateEdit* picker)
{
    return int(pf::DateTimeToDos(pf::LocalDateTime(picker->date(), QTime(0, 0)), true));
}

// Blanks around the number are ignored, so " 30 " gives 30. Empty text, words, fractions and
// numbers too large for an int give 1.
int TfrmEditFilterItem::Days(const QComboBox* box)
{
    bool ok = false;
    const int days = box->currentText().trimmed().toInt(&ok);
    return ok ? days : 1;
}

// Only the pointer is kept, so the filter must outlive the dialog's use; OK writes through it. The
// inclusion flag affects nothing but the header text.
void TfrmEditFilterItem::Prepare(TBackupFilterItem* filter, bool inclusion, bool masksOnly)
{
    FFilter = filter;
    FMasksOnly = masksOnly;
    ui->lblHeader->setText(QStringLiteral(" ") +
                           ZEVTranslate(inclusion ? "Inclusion Filters" : "Exclusion Filters"));
    LoadFilter();
    ui->grpAttributes->setVisible(!masksOnly);
    ui->grpSize->setVisible(!masksOnly);
    ui->grpDate->setVisible(!masksOnly);
    // Must follow LoadFilter, which sets the tick from MasksEnabled. Masks are the only criterion
    // left in this mode, so the box is locked on and OK stores MasksEnabled as true.
    if (masksOnly) {
        ui->chkMasks->setChecked(true);
        ui->chkMasks->setEnabled(false);
    }
    ApplyEnabling();
    // The groups hidden above leave the size hints only when the panel and the layout are
    // recalculated, so both come before sizeHint is read.
    ui->pnlBody->adjustSize();
    layout()->activate();
    // As large as the shown groups and the buttons (with masks only: the masks group and the
    // buttons); a screen with less room scrolls the groups.
    QSize natural = sizeHint();
    if (FBodyArea) {
        const QSize body = ui->pnlBody->sizeHint();
        // The dialog's hint counts the scroll area at its own hint, so that share is swapped for
        // the full body height. With hints of 400 for the dialog, 200 for the area and 500 for the
        // body, the result is 400 - 200 + 500 = 700.
        natural.setHeight(natural.height() - FBodyArea->sizeHint().height() + body.height());
        natural.setWidth(std::max(natural.width(), body.width()));
    }
    // An explicit minimum height would keep resize from going below it.
    setMinimumHeight(0);
    resize(natural);
}

int TfrmEditFilterItem::Execute(TBackupFilterItem* filter, bool inclusion, bool masksOnly)
{
    Prepare(filter, inclusion, masksOnly);
    return exec() == QDialog::Accepted ? mrOk : mrCancel;
}

int TfrmEditFilterItem::Run(QWidget* parent, TBackupFilterItem* filter, bool inclusion, bool masksOnly)
{
    TfrmEditFilterItem editor(parent);
    return editor.Execute(filter, inclusion, masksOnly);
}

// Setting the boxes emits toggled. FLoading makes the handlers return at once, so no state is
// derived from a half-filled dialog; the calls at the end do that when all values are in.
void TfrmEditFilterItem::LoadFilter()
{
    FLoading = true;
    const TBackupFilterItem* f = FFilter;
    // Without FilterFolders the target shows as files, even when FilterFiles is off as well;
    // storing then turns FilterFiles on.
    if (!f->FilterFolders)
        ui->rbFiles->setChecked(true);
    else if (f->FilterFiles)
        ui->rbFilesAndFolders->setChecked(true);
    else
        ui->rbFolders->setChecked(true);
    ui->chkMasks->setChecked(f->MasksEnabled);
    ui->lstMasks->clear();
    for (int i = 0; i < f->GetMasks()->Count(); ++i)
        ui->lstMasks->addItem(f->GetMasks()->GetItem(i)->FileExts);
    ui->chkAttributes->setChecked(f->AttributesEnabled);
    for (int i = 0; i < 10; ++i)
        ui->lstAttributes->item(i)->setCheckState(f->*AttributeFields[i] ? Qt::Checked : Qt::Unchecked);
    ui->chkSize->setChecked(f->SizeFilterEnabled);
    SetRelation(ui->cboSize1Relation, f->SizeFilter1RelationShip);
    ui->edtSize1->setText(FormatSize(f->SizeFilter1Size));
    ui->chkSize2->setChecked(f->SizeFilter2Enabled);
    SetRelation(ui->cboSize2Relation, f->SizeFilter2RelationShip);
    ui->edtSize2->setText(FormatSize(f->SizeFilter2Size));
    ui->chkDate->setChecked(f->DateFilterEnabled);
    ui->chkFixedDate->setChecked(f->DateFilterFixedDate);
    SetRelation(ui->cboDate1Relation, f->DateFilter1RelationShip);
    SetDate(ui->dtpDate1, f->DateFilter1FileDate);
    ui->cboDays1->setEditText(QString::number(f->DateFilter1Days));
    ui->chkDate2->setChecked(f->DateFilter2Enabled);
    SetRelation(ui->cboDate2Relation, f->DateFilter2RelationShip);
    SetDate(ui->dtpDate2, f->DateFilter2FileDate);
    ui->cboDays2->setEditText(QString::number(f->DateFilter2Days));
    // Cleared before the two calls, which return early while it is set. For a folders-only filter
    // ApplyTarget also unticks the size group, so a loaded size condition shows as off and OK
    // stores it that way.
    FLoading = false;
    ApplyTarget();
    ApplyEnabling();
}

// Called from OkClicked after the checks. Greyed-out values are written too, so a size or day
// count survives while its condition is switched off.
void TfrmEditFilterItem::StoreFilter()
{
    TBackupFilterItem* f = FFilter;
    // Decoded by exclusion: with "files and folders" chosen neither of the other two buttons is
    // checked, so both flags become true.
    f->FilterFiles = !ui->rbFolders->isChecked();
    f->FilterFolders = !ui->rbFiles->isChecked();
    f->MasksEnabled = ui->chkMasks->isChecked();
    // Rebuilt rather than merged, so deleted lines disappear and the order follows the list.
    f->GetMasks()->Clear();
    for (int i = 0; i < ui->lstMasks->count(); ++i)
        f->GetMasks()->Add()->FileExts = ui->lstMasks->item(i)->text();
    if (FMasksOnly)
        return; // the hidden criteria keep the filter's values
    f->AttributesEnabled = ui->chkAttributes->isChecked();
    for (int i = 0; i < 10; ++i)
        f->*AttributeFields[i] = ui->lstAttributes->item(i)->checkState() == Qt::Checked;
    f->SizeFilterEnabled = ui->chkSize->isChecked();
    f->SizeFilter1RelationShip = TZEVBValueRelationShip(Relation(ui->cboSize1Relation));
    f->SizeFilter1Size = ParseSize(ui->edtSize1->text());
    f->SizeFilter2Enabled = ui->chkSize2->isChecked();
    f->SizeFilter2RelationShip = TZEVBValueRelationShip(Relation(ui->cboSize2Relation));
    f->SizeFilter2Size = ParseSize(ui->edtSize2->text());
    f->DateFilterEnabled = ui->chkDate->isChecked();
    f->DateFilterFixedDate = ui->chkFixedDate->isChecked();
    f->DateFilter1RelationShip = TZEVBValueRelationShip(Relation(ui->cboDate1Relation));
    f->DateFilter1FileDate = Date(ui->dtpDate1);
    f->DateFilter1Days = Days(ui->cboDays1);
    f->DateFilter2Enabled = ui->chkDate2->isChecked();
    f->DateFilter2RelationShip = TZEVBValueRelationShip(Relation(ui->cboDate2Relation));
    f->DateFilter2FileDate = Date(ui->dtpDate2);
    f->DateFilter2Days = Days(ui->cboDays2);
}

// Folders alone rule out the size criterion, so its box is unticked and locked. Choosing files
// again unlocks the box but does not bring the tick back.
void TfrmEditFilterItem::ApplyTarget()
{
    if (FLoading)
        return;
    const bool folders = ui->rbFolders->isChecked();
    if (folders)
        ui->chkSize->setChecked(false);
    ui->chkSize->setEnabled(!folders);
    ApplyEnabling();
}

// Works from the check boxes alone and remembers nothing, so it can be called at any time and as
// often as needed, except during loading, when it does nothing.
void TfrmEditFilterItem::ApplyEnabling()
{
    if (FLoading)
        return;
    const bool masks = ui->chkMasks->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{ui->lstMasks, ui->btnMaskAdd, ui->btnMaskEdit, ui->btnMaskDelete})
        w->setEnabled(masks);
    const bool attributes = ui->chkAttributes->isChecked();
    ui->lstAttributes->setEnabled(attributes);
    GreyWhenDisabled(ui->lstAttributes, attributes);
    const bool size = ui->chkSize->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{ui->cboSize1Relation, ui->lblSize1, ui->edtSize1, ui->btnSize1,
                                                      ui->lblBytes1, ui->chkSize2})
        w->setEnabled(size);
    // The second condition needs both ticks. chkSize2 keeps its own while chkSize is off, so the
    // row comes back as it was; the second date row works the same way.
    const bool size2 = size && ui->chkSize2->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{ui->cboSize2Relation, ui->lblSize2, ui->edtSize2, ui->btnSize2,
                                                      ui->lblBytes2})
        w->setEnabled(size2);
    const bool date = ui->chkDate->isChecked();
    // One switch governs both date rows: pickers when ticked, day counts when not. With chkDate
    // on, chkFixedDate off and chkDate2 off, cboDays1 is enabled, cboDays2 is visible but
    // disabled, and both pickers are hidden.
    const bool fixed = ui->chkFixedDate->isChecked();
    const bool date2 = date && ui->chkDate2->isChecked();
    ui->cboDate1Relation->setEnabled(date);
    ui->chkFixedDate->setEnabled(date);
    ui->lblDate1->setEnabled(date);
    ui->dtpDate1->setEnabled(date && fixed);
    ui->cboDays1->setEnabled(date && !fixed);
    ui->lblDays1->setEnabled(date && !fixed);
    ui->chkDate2->setEnabled(date);
    ui->cboDate2Relation->setEnabled(date2);
    ui->lblDate2->setEnabled(date2);
    ui->dtpDate2->setEnabled(date2 && fixed);
    ui->cboDays2->setEnabled(date2 && !fixed);
    ui->lblDays2->setEnabled(date2 && !fixed);
    for (QWidget* w : std::initializer_list<QWidget*>{ui->dtpDate1, ui->dtpDate2})
        w->setVisible(fixed);
    for (QWidget* w : std::initializer_list<QWidget*>{ui->cboDays1, ui->cboDays2, ui->lblDays1, ui->lblDays2})
        w->setVisible(!fixed);
}

// Adding, editing and deleting masks change the list only. The filter's masks are replaced in
// StoreFilter, so cancelling the dialog undoes all three.
void TfrmEditFilterItem::AddMask()
{
    QString mask;
    if (TfrmEditMask::Execute(this, mask) == mrOk)
        ui->lstMasks->addItem(mask);
}

void TfrmEditFilterItem::EditMask()
{
    QListWidgetItem* line = ui->lstMasks->currentItem();
    // Reached by the button, a double-click or a direct call, so it checks for itself that a line
    // is current and that the masks group is switched on.
    if (!line || !ui->lstMasks->isEnabled())
        return;
    QString mask = line->text();
    if (TfrmEditMask::Execute(this, mask) == mrOk)
        line->setText(mask);
}

void TfrmEditFilterItem::DeleteMask()
{
    QListWidgetItem* line = ui->lstMasks->currentItem();
    if (!line)
        return;
    // Deleting a QListWidgetItem also takes it out of its list, so no takeItem is needed.
    if (ShowMessageBox(ZEVTranslate("Remove '") + line->text() + QStringLiteral("' ?"), mtConfirmation,
                       mbYes | mbNo) == mrYes)
        delete line;
}

// Starts the size dialog from whatever is typed and writes the result back with separators: 2048
// returns as "2,048". Cancel leaves the text exactly as typed.
void TfrmEditFilterItem::EditSize(QLineEdit* edit)
{
    qint64 size = ParseSize(edit->text());
    if (TfrmFileSize::Execute(this, size) == mrOk)
        edit->setText(FormatSize(size));
}

// Each failed check shows its warning and returns with the dialog open and the filter unchanged.
void TfrmEditFilterItem::OkClicked()
{
    const bool masks = ui->chkMasks->isChecked();
    // In masks-only mode the hidden boxes may still carry ticks loaded from the filter. Counting
    // them could block OK with a message about a group the user cannot see.
    const bool attributes = ui->chkAttributes->isChecked() && !FMasksOnly;
    if (!masks && !attributes && !(ui->chkSize->isChecked() && !FMasksOnly) &&
        !(ui->chkDate->isChecked() && !FMasksOnly)) {
        ShowMessageBox(ZEVTranslate("Please select at least one filter criteria."), mtWarning);
        return;
    }
    if (masks && ui->lstMasks->count() == 0) {
        ShowMessageBox(ZEVTranslate("Please add at least one file mask."), mtWarning);
        return;
    }
    if (attributes) {
        bool any = false;
        for (int i = 0; i < ui->lstAttributes->count(); ++i)
            any = any || ui->lstAttributes->item(i)->checkState() == Qt::Checked;
        if (!any) {
            ShowMessageBox(ZEVTranslate("Please add at least one file attribute."), mtWarning);
            return;
        }
    }
    StoreFilter();
    accept();
}
