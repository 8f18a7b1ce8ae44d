// The filter dialogs driven through their widgets: the filter item editor's storing, enabling and
// checks, the size, mask and named-filter dialogs, and the filter options dialog's rows, writes
// and Cancel rules.
#include "programharness.h"

#include "editorrunners.h"
#include "editortesthelpers.h"
#include "zevreadablecolor.h"
#include "filterrunners.h"
#include "frmeditfilteritem.h"
#include "frmeditmask.h"
#include "frmedittool.h"
#include "frmfilesize.h"
#include "frmfilteroptions.h"
#include "zevbglobals.h"

#include "foundation/zevbsettings.h"
#include "foundation/zevcommon.h"
#include "platform/dostime.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "profile/zevparams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace filterdialogs_test {

namespace pf = zevb::platform;

namespace {

// Everything a dialog says ends up in shown, and every question it asks is answered from the queue
// in box, so a test can walk through refusals and confirmations without a user. Most tests build a
// dialog on the stack and never show it, which is why they ask for visibility with isVisibleTo().
// Dialogs that open modally from a click or a runner are handled by a script registered beforehand
// through When().
class FilterDialogsTest : public ::testing::Test {
protected:
    // The fixture keeps its own pointer to the installed box because tests must reach it later to
    // queue answers.
    void SetUp() override
    {
        box = std::make_shared<TZEVHeadlessMessageBox>();
        // The sink holds a bare pointer to the fixture, so this box must not stay installed after
        // the test; TearDown() replaces it.
        box->SetSink([this](const QString&, const QString& text, int, int) { shown << text; });
        SetMessageBoxHandler(box);
    }
    // Installs a fresh box without a sink. Otherwise a message shown after this test would be
    // appended to the shown list of a destroyed fixture.
    void TearDown() override { SetMessageBoxHandler(std::make_shared<TZEVHeadlessMessageBox>()); }

    // Runs script on the dialog of that name when it opens; it is cancelled when left open.
    void When(const QString& name, std::function<void(QDialog*)> script)
    {
        // The script is captured by value, since it runs long after When() has returned. A modal
        // dialog would block the test if nothing closed it, hence the reject() at the end.
        h.OnDialog(name, [script](QDialog* dialog) {
            script(dialog);
            // A dialog accepted by its script is already hidden here, so its result stays
            // Accepted. One whose OK was refused is still visible and gets cancelled.
            if (dialog->isVisible())
                dialog->reject();
        });
    }

    TZEVBProgramHarness h;
    std::shared_ptr<TZEVHeadlessMessageBox> box;
    // Message texts in the order they appeared, questions included. A test that starts the program
    // has to read h.Boxes() instead.
    QStringList shown;
};

// ---- filter item editor ---------------------------------------------------------------------------

TEST_F(FilterDialogsTest, ItemEditorStoresEveryFieldIntoItsProperty)
{
    TBackupFilterItem filter;
    // The time of day is there to be lost: the editor's picker holds only a date, so 13:45:10 has
    // to come back as 00:00. DateFilter1FileDate stays untouched to cover the picker that starts
    // at 0.
    filter.DateFilter2FileDate = int(pf::DateTimeToDos(QDateTime(QDate(2020, 5, 6), QTime(13, 45, 10))));
    TfrmEditFilterItem editor;
    // The second argument picks the kind of filter, false giving the exclusion header; the third
    // restricts the editor to masks.
    editor.Prepare(&filter, false, false);
    EXPECT_EQ(Child<QLabel>(&editor, "lblHeader")->text(), QStringLiteral(" Exclusion Filters"));
    // A picker at 0 shows today.
    EXPECT_EQ(Child<QDateEdit>(&editor, "dtpDate1")->date(), QDate::currentDate());
    Click(&editor, "rbFilesAndFolders");
    Click(&editor, "chkAttributes");
    auto* attributes = Child<QListWidget>(&editor, "lstAttributes");
    // The rows are addressed by position below, and item() returns null past the end, so a wrong
    // count has to stop the test here.
    ASSERT_EQ(attributes->count(), 10);
    attributes->item(1)->setCheckState(Qt::Checked); // Read-only
    attributes->item(8)->setCheckState(Qt::Checked); // Reparse Point
    Click(&editor, "chkSize");
    // The relation is chosen by list index, and the checks after OK pin the mapping: 4 is
    // valueBigger, 2 valueSmaller, 3 valueSmallerOrEqual and 5 valueBiggerOrEqual. Reordering the
    // entries of these boxes would change what gets stored.
    Child<QComboBox>(&editor, "cboSize1Relation")->setCurrentIndex(4);
    Child<QLineEdit>(&editor, "edtSize1")->setText(QStringLiteral("1,048,576"));
    Click(&editor, "chkSize2");
    Child<QComboBox>(&editor, "cboSize2Relation")->setCurrentIndex(2);
    // The unit is not applied: "1 MB" is stored as 1, just as "1,048,576" above merely loses its
    // commas and becomes 1048576.
    Child<QLineEdit>(&editor, "edtSize2")->setText(QStringLiteral("1 MB"));
    Click(&editor, "chkDate");
    Child<QComboBox>(&editor, "cboDate1Relation")->setCurrentIndex(3);
    // Text without a number is not refused; it is stored as 1 day, while the "30" in the second
    // box is taken as it stands.
    Child<QComboBox>(&editor, "cboDays1")->setEditText(QStringLiteral("x"));
    Click(&editor, "chkDate2");
    Child<QComboBox>(&editor, "cboDate2Relation")->setCurrentIndex(5);
    Child<QComboBox>(&editor, "cboDays2")->setEditText(QStringLiteral("30"));
    TZEVBProgramHarness::SaveScreen(&editor, QStringLiteral("frmEditFilterItem"));
    Click(&editor, "btnOK");
    // A refused OK leaves its reason in shown, so the texts are printed when this check fails.
    EXPECT_EQ(editor.result(), QDialog::Accepted) << shown.join('|').toStdString();

    EXPECT_TRUE(filter.FilterFiles && filter.FilterFolders);
    EXPECT_TRUE(filter.AttributesEnabled);
    EXPECT_TRUE(filter.AttributeReadOnly && filter.AttributeReparsePoint);
    // Some attributes that were not ticked are checked as well, so that a row stored into the
    // wrong property does not go unnoticed.
    EXPECT_FALSE(filter.AttributeHidden || filter.AttributeSystem || filter.AttributeSparseFile);
    EXPECT_TRUE(filter.SizeFilterEnabled && filter.SizeFilter2Enabled);
    EXPECT_EQ(filter.SizeFilter1RelationShip, valueBigger);
    EXPECT_EQ(filter.SizeFilter1Size, 1048576);
    EXPECT_EQ(filter.SizeFilter2RelationShip, valueSmaller);
    EXPECT_EQ(filter.SizeFilter2Size, 1); // only the digits count
    EXPECT_TRUE(filter.DateFilterEnabled && filter.DateFilter2Enabled);
    // The fixed-date box was never ticked, so the filter works by days; the picker dates are
    // stored all the same, as checked below.
    EXPECT_FALSE(filter.DateFilterFixedDate);
    EXPECT_EQ(filter.DateFilter1RelationShip, valueSmallerOrEqual);
    EXPECT_EQ(filter.DateFilter1Days, 1);
    EXPECT_EQ(filter.DateFilter2RelationShip, valueBiggerOrEqual);
    EXPECT_EQ(filter.DateFilter2Days, 30);
    // Both pickers are stored at 00:00, the one that was 0 as today.
    EXPECT_EQ(pf::DosToDateTime(uint32_t(filter.DateFilter1FileDate)),
              QDateTime(QDate::currentDate(), QTime(0, 0)));
    EXPECT_EQ(pf::DosToDateTime(uint32_t(filter.DateFilter2FileDate)), QDateTime(QDate(2020, 5, 6), QTime(0, 0)));
    // Shown again: sizes with ",", relations by index.
    TfrmEditFilterItem again;
    // A second editor reads the filter the first one wrote, which proves the round trip through
    // the properties and not just through the widgets.
    again.Prepare(&filter, true, false);
    EXPECT_EQ(Child<QLineEdit>(&again, "edtSize1")->text(), QStringLiteral("1,048,576"));
    EXPECT_EQ(Child<QComboBox>(&again, "cboSize1Relation")->currentIndex(), 4);
    EXPECT_TRUE(Child<QRadioButton>(&again, "rbFilesAndFolders")->isChecked());
    EXPECT_TRUE(Child<QComboBox>(&again, "cboDays1")->isVisibleTo(&again));
    // Ticking the fixed date swaps the day boxes for the pickers. The dialog itself is never
    // shown, so isVisible() would be false for both; isVisibleTo() tells whether they would appear
    // with it.
    Click(&again, "chkFixedDate");
    EXPECT_FALSE(Child<QComboBox>(&again, "cboDays1")->isVisibleTo(&again));
    EXPECT_TRUE(Child<QDateEdit>(&again, "dtpDate1")->isVisibleTo(&again));
}

TEST_F(FilterDialogsTest, ItemEditorEnablingAndChecks)
{
    TBackupFilterItem filter;
    // Both editors below start from this one criterion. The first must leave it alone although its
    // size box gets unticked, and the second must write it back together with the masks.
    filter.SizeFilterEnabled = true;
    {
        TfrmEditFilterItem editor;
        editor.Prepare(&filter, true, false);
        auto* size = Child<QCheckBox>(&editor, "chkSize");
        EXPECT_TRUE(size->isChecked());
        EXPECT_FALSE(Child<QComboBox>(&editor, "cboSize2Relation")->isEnabled());
        // Choosing folders both unticks and disables the size criterion. Going back to files only
        // enables it again, so the tick is lost and the editor is left with no criterion for the
        // first OK below.
        Click(&editor, "rbFolders");
        EXPECT_FALSE(size->isChecked());
        EXPECT_FALSE(size->isEnabled());
        Click(&editor, "rbFiles");
        EXPECT_FALSE(size->isChecked());
        EXPECT_TRUE(size->isEnabled());
        // Nothing ticked; masks without a line; attributes without one: refused, filter unchanged.
        Click(&editor, "btnOK");
        Click(&editor, "chkMasks");
        Click(&editor, "btnOK");
        // Takes the masks criterion off again, so that attributes are the only one ticked when the
        // third OK is refused.
        Click(&editor, "chkMasks");
        Click(&editor, "chkAttributes");
        Click(&editor, "btnOK");
        EXPECT_EQ(shown, QStringList({"Please select at least one filter criteria.",
                                      "Please add at least one file mask.",
                                      "Please add at least one file attribute."}));
        // A refused OK keeps the dialog open and its result unset, which is what lets the same
        // editor be tried three times.
        EXPECT_NE(editor.result(), QDialog::Accepted);
        // The size box is unticked in the editor by now, yet the filter still has the criterion:
        // properties are written only by an OK that passes the checks.
        EXPECT_TRUE(filter.SizeFilterEnabled);
        EXPECT_FALSE(filter.MasksEnabled);
    }
    // Masks through the mask dialog; "X" asks first.
    TfrmEditFilterItem editor;
    editor.Prepare(&filter, true, false);
    // One registration serves both clicks on btnMaskAdd below. They add the same mask twice, and
    // the list keeps both lines.
    When(QStringLiteral("TfrmEditMask"), [](QDialog* d) {
        Child<QComboBox>(d, "cboMasks")->setEditText(QStringLiteral("*.tmp"));
        TZEVBProgramHarness::SaveScreen(d, QStringLiteral("frmEditMask"));
        Click(d, "btnOK");
    });
    Click(&editor, "chkMasks");
    Click(&editor, "btnMaskAdd");
    Click(&editor, "btnMaskAdd");
    auto* masks = Child<QListWidget>(&editor, "lstMasks");
    ASSERT_EQ(masks->count(), 2);
    masks->setCurrentRow(1);
    // The answer has to be queued before the click, because the question is asked and answered
    // while the click is still running.
    box->QueueAnswer(mrYes);
    Click(&editor, "btnMaskDelete");
    EXPECT_EQ(shown.last(), QStringLiteral("Remove '*.tmp' ?"));
    EXPECT_EQ(masks->count(), 1);
    Click(&editor, "btnOK");
    EXPECT_TRUE(filter.MasksEnabled);
    ASSERT_EQ(filter.GetMasks()->Count(), 1);
    EXPECT_EQ(filter.GetMasks()->GetItem(0)->FileExts, QStringLiteral("*.tmp"));
    EXPECT_TRUE(filter.SizeFilterEnabled);
}

TEST_F(FilterDialogsTest, MasksOnlyKeepsTheOtherCriteriaAndMasksStayOn)
{
    TBackupFilterItem filter;
    filter.AttributesEnabled = true;
    filter.AttributeHidden = true;
    filter.SizeFilterEnabled = true;
    filter.SizeFilter1Size = 5000;
    filter.DateFilterEnabled = true;
    filter.DateFilter1Days = 7;
    TfrmEditFilterItem editor;
    editor.Prepare(&filter, true, true);
    auto* masks = Child<QCheckBox>(&editor, "chkMasks");
    // With only masks on offer, their box is ticked and locked, so the user cannot switch off the
    // one criterion there is.
    EXPECT_TRUE(masks->isChecked());
    EXPECT_FALSE(masks->isEnabled());
    for (const char* group : {"grpAttributes", "grpSize", "grpDate"})
        EXPECT_FALSE(Child<QGroupBox>(&editor, group)->isVisibleTo(&editor)) << group;
    TZEVBProgramHarness::SaveScreen(&editor, QStringLiteral("frmEditFilterItem_masksonly"));
    Click(&editor, "btnOK");
    // value(0) gives an empty string when no box was shown, so the check fails cleanly instead of
    // reading past the end of the list.
    EXPECT_EQ(shown.value(0), QStringLiteral("Please add at least one file mask."));
    // The line goes straight into the list widget, without the mask dialog; on OK the editor takes
    // the masks from that list.
    Child<QListWidget>(&editor, "lstMasks")->addItem(QStringLiteral("*.doc"));
    Click(&editor, "btnOK");
    EXPECT_TRUE(filter.MasksEnabled);
    // The hidden groups must not be stored as switched off: attributes, size and date keep both
    // their switches and their values.
    EXPECT_TRUE(filter.AttributesEnabled && filter.AttributeHidden);
    EXPECT_TRUE(filter.SizeFilterEnabled);
    EXPECT_EQ(filter.SizeFilter1Size, 5000);
    EXPECT_TRUE(filter.DateFilterEnabled);
    EXPECT_EQ(filter.DateFilter1Days, 7);
}

TEST_F(FilterDialogsTest, SizeDialogConvertsDroppingTheRemainder)
{
    TfrmFileSize dialog;
    dialog.SetSize(1500);
    auto* edit = Child<QLineEdit>(&dialog, "edtFileSize");
    auto* unit = Child<QComboBox>(&dialog, "cboUnit");
    EXPECT_EQ(edit->text(), QStringLiteral("1500"));
    // Changing the unit converts the number by whole division: 1500 / 1024 gives 1, so Size() is
    // now 1 * 1024 = 1024. Switching back to unit 0 therefore shows 1024, and the other 476 are
    // gone.
    unit->setCurrentIndex(1);
    EXPECT_EQ(edit->text(), QStringLiteral("1"));
    EXPECT_EQ(dialog.Size(), 1024);
    unit->setCurrentIndex(0);
    EXPECT_EQ(edit->text(), QStringLiteral("1024"));
    // 64-bit sizes.
    dialog.SetSize(5LL * 1073741824);
    EXPECT_EQ(dialog.Size(), 5LL * 1073741824);
    unit->setCurrentIndex(3);
    EXPECT_EQ(edit->text(), QStringLiteral("5"));
    TZEVBProgramHarness::SaveScreen(&dialog, QStringLiteral("frmFileSize"));
    // Through the runner the program installs.
    InstallFilterDialogs();
    When(QStringLiteral("TfrmFileSize"), [](QDialog* d) {
        // The unit is set before the number, since a later change of unit would convert the 3 just
        // entered down to 0. The result is 3 * 1048576 = 3145728, returned through the reference.
        Child<QComboBox>(d, "cboUnit")->setCurrentIndex(2);
        Child<QLineEdit>(d, "edtFileSize")->setText(QStringLiteral("3"));
        Click(d, "btnOK");
    });
    qint64 size = 10;
    EXPECT_EQ(DialogRunners().FileSize(size), mrOk);
    EXPECT_EQ(size, 3 * 1048576);
    // The runners are shared by the whole test program, so the installed ones are replaced by a
    // default set before the next test.
    DialogRunners() = TZEVBDialogRunners();
}

TEST_F(FilterDialogsTest, MaskDialogOffersTemplatesAndNamedFilterNeedsBothTexts)
{
    ASSERT_TRUE(h.Start());
    zevbmain::ProgramSettings->TemplateFileMasks()->Add()->FileExts = QStringLiteral("*.jpg,*.png");
    {
        TfrmEditMask dialog;
        auto* masks = Child<QComboBox>(&dialog, "cboMasks");
        // Looks the template up by its text, because its position depends on what else the
        // settings contain.
        EXPECT_GE(masks->findText(QStringLiteral("*.jpg,*.png")), 0);
        EXPECT_EQ(Child<QLabel>(&dialog, "lblMasks")->text(), QStringLiteral("Masks:"));
    }
    InstallFilterDialogs();
    // One script covers all three attempts: the first OK is refused for the missing title, the
    // second for the missing extensions, and the third closes the dialog. A refusal keeps the
    // window open and the typed title in place.
    When(QStringLiteral("TfrmEditTool"), [](QDialog* d) {
        TZEVBProgramHarness::SaveScreen(d, QStringLiteral("frmEditTool"));
        Click(d, "btnOK");
        QTest::keyClicks(Child<QLineEdit>(d, "edtTitle"), QStringLiteral("Pictures"));
        Click(d, "btnOK");
        QTest::keyClicks(Child<QLineEdit>(d, "edtFileExts"), QStringLiteral("*.jpg"));
        Click(d, "btnOK");
    });
    QString title, exts;
    EXPECT_EQ(DialogRunners().EditTool(title, exts), mrOk);
    QStringList texts; // the started program shows its boxes through its own queue
    for (const auto& shownBox : h.Boxes())
        texts << shownBox.Text;
    EXPECT_EQ(texts, QStringList({"Please enter a title.", "Please enter some extensions, separated with ,."}));
    EXPECT_EQ(title, QStringLiteral("Pictures"));
    EXPECT_EQ(exts, QStringLiteral("*.jpg"));
    DialogRunners() = TZEVBDialogRunners();
}

// ---- filter options -------------------------------------------------------------------------------

TBackupFilterItem* MaskFilter(TBackupFilterCollection* filters, const QString& mask)
{
    TBackupFilterItem* filter = filters->Add();
    filter->MasksEnabled = true;
    filter->GetMasks()->Add()->FileExts = mask;
    return filter;
}

// Flattens a filter tree into one text per row: column 0 where it has text, as in the "OR" rows,
// otherwise the filter's description from column 1. The separators count as rows, so n filters
// give 2n - 1 entries and none gives an empty list.
QStringList Rows(TfrmFilterOptions* dialog, const char* tree)
{
    QStringList rows;
    const QAbstractItemModel* model = Child<QTreeView>(dialog, tree)->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QString or_ = model->index(row, 0).data().toString();
        rows << (or_.isEmpty() ? model->index(row, 1).data().toString() : or_);
    }
    return rows;
}

// The row is counted as in Rows(), "OR" rows included: the second filter is row 2 and the third
// row 4.
void Focus(TfrmFilterOptions* dialog, const char* tree, int row)
{
    auto* view = Child<QTreeView>(dialog, tree);
    view->setCurrentIndex(view->model()->index(row, 1));
}

TEST_F(FilterDialogsTest, SingleFilterModeOpensTheItemEditorDirectly)
{
    TBackupFilterOptions options;
    options.SingleFilterMode = true;
    bool listShown = false, editorShown = false;
    // This script should never run. It is registered so that a list dialog opened by mistake is
    // recorded and cancelled instead of blocking the test.
    When(QStringLiteral("TfrmFilterOptions"), [&](QDialog*) { listShown = true; });
    When(QStringLiteral("TfrmEditFilterItem"), [&](QDialog* d) {
        editorShown = true;
        // isVisible() works here, unlike in the tests above, because the runner really shows this
        // dialog.
        EXPECT_TRUE(Child<QCheckBox>(d, "chkAttributes")->isVisible()); // not masks-only
        Child<QListWidget>(d, "lstMasks")->addItem(QStringLiteral("*.pdf"));
        Click(d, "chkMasks");
        Click(d, "btnOK");
    });
    bool include = false;
    EXPECT_EQ(TfrmFilterOptions::Run(nullptr, QString(), &options, nullptr, include, false, true), mrOk);
    EXPECT_TRUE(editorShown);
    EXPECT_FALSE(listShown);
    ASSERT_EQ(options.GetIncludeFilters()->Count(), 1);
    EXPECT_EQ(options.GetIncludeFilters()->GetItem(0)->GetMasks()->GetItem(0)->FileExts, QStringLiteral("*.pdf"));
}

TEST_F(FilterDialogsTest, RowsOrBookkeepingAndWritesThatStayOnCancel)
{
    TBackupFilterOptions parent, options;
    parent.GetIncludeFilters()->FiltersEnabled = true;
    MaskFilter(parent.GetIncludeFilters(), QStringLiteral("*.prof"));
    options.GetIncludeFilters()->FiltersEnabled = true;
    options.GetExcludeFilters()->FiltersEnabled = true;
    for (const char* mask : {"*.a", "*.b", "*.c"})
        MaskFilter(options.GetIncludeFilters(), QLatin1String(mask));
    {
        TfrmFilterOptions dialog;
        dialog.setWindowTitle(QStringLiteral("Filter Options - C:\\data"));
        ASSERT_TRUE(dialog.Prepare(&parent, &options, true, false, false, nullptr));
        QStringList rows = Rows(&dialog, "tvIncludeFilters");
        // One profile filter and three own filters make four, with three "OR" rows between them:
        // seven. Without the profile row it is 3 + 2 = 5, and each deletion or addition afterwards
        // changes the count by two.
        ASSERT_EQ(rows.size(), 7) << rows.join('|').toStdString();
        EXPECT_TRUE(rows[0].contains("*.prof"));
        EXPECT_EQ(rows[1], QStringLiteral("OR"));
        TZEVBProgramHarness::SaveScreen(&dialog, QStringLiteral("frmFilterOptions"));
        // The profile's row asks twice; No to the first keeps it.
        Focus(&dialog, "tvIncludeFilters", 0);
        // No to the first question ends the deletion, so no second box appears and the profile
        // question is still the last text shown.
        box->QueueAnswer(mrNo);
        Click(&dialog, "btnIncludeDelete");
        EXPECT_EQ(shown.last(), QStringLiteral("This is a profile filter.\nAre you sure you want to continue?"));
        EXPECT_EQ(parent.GetIncludeFilters()->Count(), 1);
        // Unticking "Include profile filters" drops the profile rows and writes both states at once.
        Child<QCheckBox>(&dialog, "chkUseExcludeFilters")->setChecked(false);
        Click(&dialog, "chkIncludeProfileFilters");
        rows = Rows(&dialog, "tvIncludeFilters");
        EXPECT_EQ(rows.size(), 5);
        EXPECT_FALSE(options.GetExcludeFilters()->FiltersEnabled);
        EXPECT_TRUE(options.GetIncludeFilters()->FiltersEnabled);
        // Deleting the last filter also deletes the "OR" before it.
        Focus(&dialog, "tvIncludeFilters", 4);
        box->QueueAnswer(mrYes);
        Click(&dialog, "btnIncludeDelete");
        EXPECT_TRUE(shown.last().startsWith(QStringLiteral("Remove ")));
        rows = Rows(&dialog, "tvIncludeFilters");
        ASSERT_EQ(rows.size(), 3);
        EXPECT_TRUE(rows[2].contains("*.b"));
        // Deleting the first deletes the "OR" after it.
        Focus(&dialog, "tvIncludeFilters", 0);
        box->QueueAnswer(mrYes);
        Click(&dialog, "btnIncludeDelete");
        EXPECT_EQ(Rows(&dialog, "tvIncludeFilters").size(), 1);
        // "+" cancelled leaves nothing; "+" with OK appends "OR" and the row.
        When(QStringLiteral("TfrmEditFilterItem"), [](QDialog*) {});
        // click() does nothing on a disabled button, so no editor opens here; the box has to be
        // ticked first.
        Click(&dialog, "btnExcludeAdd"); // disabled with its box
        Child<QCheckBox>(&dialog, "chkUseExcludeFilters")->setChecked(true);
        Click(&dialog, "btnExcludeAdd");
        EXPECT_EQ(options.GetExcludeFilters()->Count(), 0);
        When(QStringLiteral("TfrmEditFilterItem"), [](QDialog* d) {
            Child<QListWidget>(d, "lstMasks")->addItem(QStringLiteral("*.bak"));
            Click(d, "chkMasks");
            Click(d, "btnOK");
        });
        Click(&dialog, "btnIncludeAdd");
        EXPECT_EQ(Rows(&dialog, "tvIncludeFilters").size(), 3);
        dialog.reject();
    }
    // Cancel keeps what the dialog wrote at once.
    ASSERT_EQ(options.GetIncludeFilters()->Count(), 2);
    // Of the original three, *.a and *.c were deleted and *.bak was added, all directly in
    // options, so rejecting the dialog brings nothing back.
    EXPECT_EQ(options.GetIncludeFilters()->GetItem(0)->GetMasks()->GetItem(0)->FileExts, QStringLiteral("*.b"));
    EXPECT_EQ(options.GetIncludeFilters()->GetItem(1)->GetMasks()->GetItem(0)->FileExts, QStringLiteral("*.bak"));
    // The exclude box was ticked again before Cancel, but that tick was never written. The false
    // stored when the profile filters were unticked is what remains.
    EXPECT_FALSE(options.GetExcludeFilters()->FiltersEnabled);
}

TEST_F(FilterDialogsTest, FullPathListIsWrittenByOkOnly)
{
    TBackupFilterOptions options;
    options.FullPathExcludeFiltersEnabled = true;
    TZEVFileMaskItem* folder = options.GetExcludeFolders()->Add();
    folder->Title = QStringLiteral("Old title");
    folder->FileExts = QStringLiteral("C:\\data\\old");
    options.GetExcludeFiles()->Add()->FileExts = QStringLiteral("C:\\data\\file.txt");
    TfrmFilterOptions dialog;
    ASSERT_TRUE(dialog.Prepare(nullptr, &options, false, false, false, nullptr));
    auto* list = Child<QListWidget>(&dialog, "lvFullExcludePaths");
    // Folders and files share one list, folders first: row 0 is the folder and row 1 the file.
    ASSERT_EQ(list->count(), 2);
    EXPECT_FALSE(Child<QCheckBox>(&dialog, "chkIncludeProfileFilters")->isVisibleTo(&dialog));
    list->setCurrentRow(0);
    When(QStringLiteral("TfrmEditMask"), [](QDialog* d) {
        // The mask dialog is reused for paths, with its label changed to suit the kind of row
        // being edited.
        EXPECT_EQ(Child<QLabel>(d, "lblMasks")->text(), QStringLiteral("Folder:"));
        EXPECT_EQ(Child<QComboBox>(d, "cboMasks")->currentText(), QStringLiteral("C:\\data\\old"));
        Child<QComboBox>(d, "cboMasks")->setEditText(QStringLiteral("C:\\data\\new"));
        Click(d, "btnOK");
    });
    Click(&dialog, "btnFullPathEdit");
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("C:\\data\\new"));
    // Unlike the filter rows, an edited path stays in the list widget until OK; the options still
    // hold the old one.
    EXPECT_EQ(options.GetExcludeFolders()->GetItem(0)->FileExts, QStringLiteral("C:\\data\\old"));
    Click(&dialog, "btnOK");
    ASSERT_EQ(options.GetExcludeFolders()->Count(), 1);
    EXPECT_EQ(options.GetExcludeFolders()->GetItem(0)->FileExts, QStringLiteral("C:\\data\\new"));
    // OK stores only the path text shown in the list, so a title the entry had before does not
    // survive.
    EXPECT_TRUE(options.GetExcludeFolders()->GetItem(0)->Title.isEmpty());
    ASSERT_EQ(options.GetExcludeFiles()->Count(), 1);
    EXPECT_EQ(options.GetExcludeFiles()->GetItem(0)->FileExts, QStringLiteral("C:\\data\\file.txt"));

    // Hidden, OK leaves both lists empty and the switch off.
    TfrmFilterOptions hidden;
    // The options still hold the folder and the file from the first dialog, so the empty lists
    // below are the work of this OK.
    ASSERT_TRUE(hidden.Prepare(nullptr, &options, false, true, false, nullptr));
    EXPECT_FALSE(Child<QWidget>(&hidden, "pnlFullPath")->isVisibleTo(&hidden));
    Click(&hidden, "btnOK");
    EXPECT_EQ(options.GetExcludeFolders()->Count(), 0);
    EXPECT_EQ(options.GetExcludeFiles()->Count(), 0);
    EXPECT_FALSE(options.FullPathExcludeFiltersEnabled);
}

TEST_F(FilterDialogsTest, ProfileItemsRowsAndTheirNestedDialog)
{
    TBackupSet profile(QString(), TBackupSet::cmNew);
    profile.LoadProfileData();
    profile.GetFilterOptions()->GetIncludeFilters()->FiltersEnabled = true;
    MaskFilter(profile.GetFilterOptions()->GetIncludeFilters(), QStringLiteral("*.x"));
    TBackupItem* red = profile.GetBackupItems()->Add();
    red->FolderParams()->SetPath(QStringLiteral("C:\\red"));
    red->FolderParams()->IncludeProfileFilters = true;
    TBackupItem* grey = profile.GetBackupItems()->Add();
    grey->FolderParams()->SetPath(QStringLiteral("C:\\grey"));
    grey->FolderParams()->IncludeProfileFilters = false;
    TBackupItem* file = profile.GetBackupItems()->Add();
    // A file item gets no row, so the four items give three rows and "own" sits at index 2, not 3.
    file->FolderParams()->FileType = ftFile; // no filters of its own
    TBackupItem* own = profile.GetBackupItems()->Add();
    own->FolderParams()->SetPath(QStringLiteral("C:\\own"));
    own->FolderParams()->GetFilterOptions()->GetExcludeFilters()->FiltersEnabled = true;

    TfrmFilterOptions dialog;
    ASSERT_TRUE(dialog.Prepare(nullptr, profile.GetFilterOptions(), false, true, true, &profile));
    auto* items = Child<QTreeWidget>(&dialog, "lvProfileItems");
    ASSERT_EQ(items->topLevelItemCount(), 3);
    // The user's paths, as the title of each item's own dialog shows them.
    EXPECT_EQ(items->topLevelItem(0)->text(0), QStringLiteral("/red"));
    EXPECT_EQ(items->topLevelItem(1)->text(0), QStringLiteral("/grey"));
    EXPECT_EQ(items->topLevelItem(2)->text(0), QStringLiteral("/own"));
    // The expected colour comes from the same function the dialog is compared against, since a
    // readable red depends on the background it is drawn on.
    EXPECT_EQ(items->topLevelItem(0)->foreground(0).color(), ZEVReadableOnBase(Qt::red));
    EXPECT_EQ(items->topLevelItem(0)->text(1), QStringLiteral("X"));
    EXPECT_EQ(items->topLevelItem(1)->foreground(0).color(),
              QApplication::palette().color(QPalette::Disabled, QPalette::Text));
    EXPECT_EQ(items->topLevelItem(2)->text(3), QStringLiteral("X"));
    TZEVBProgramHarness::SaveScreen(&dialog, QStringLiteral("frmFilterOptions_profile"));
    // Gives the outer dialog a known position, against which the nested one's offset is measured.
    dialog.move(100, 100);
    items->setCurrentItem(items->topLevelItem(1));
    // The outer dialog has the same name but is never shown, so this script runs on the nested one
    // that the edit button opens.
    When(QStringLiteral("TfrmFilterOptions"), [&](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Filter Options - /grey"));
        // 50 pixels down and right of it, give or take a frame the window system learns later.
        const QPoint offset = d->geometry().topLeft() - dialog.geometry().topLeft();
        EXPECT_NEAR(offset.x(), 50, 4);
        EXPECT_NEAR(offset.y(), 50, 4);
        auto* nested = static_cast<TfrmFilterOptions*>(d);
        // The grey item has no filters of its own and leaves the profile's out, so its list is
        // empty until the tick brings in the profile's single *.x.
        EXPECT_TRUE(Rows(nested, "tvIncludeFilters").isEmpty());
        Click(d, "chkIncludeProfileFilters");
        EXPECT_EQ(Rows(nested, "tvIncludeFilters").size(), 1);
        Click(d, "btnOK");
    });
    Click(&dialog, "btnProfileItemEdit");
    // The nested OK writes the flag into the item itself, and the outer list updates that row's
    // mark and colour without being prepared again.
    EXPECT_TRUE(grey->FolderParams()->IncludeProfileFilters);
    EXPECT_EQ(items->topLevelItem(1)->text(1), QStringLiteral("X"));
    EXPECT_EQ(items->topLevelItem(1)->foreground(0).color(), ZEVReadableOnBase(Qt::red));
}

} // namespace

namespace {

// In the started program: the options dialog's filter templates go through the named-filter
// dialog, and the mask dialog then offers the new template.
TEST(FilterDialogsProgram, OptionsTemplatesThroughTheNamedFilterDialog)
{
    TZEVBProgramHarness h;
    ASSERT_TRUE(h.Start());
    InstallProfileEditor();
    ASSERT_TRUE(DialogRunners().Options);
    bool toolShown = false;
    // Both scripts are registered before the options open, because they nest: btnAddFilter opens
    // the named-filter dialog inside its click, and only once that is closed does the outer script
    // go on to OK.
    h.OnDialog(QStringLiteral("TfrmEditTool"), [&](QDialog* d) {
        toolShown = true;
        QTest::keyClicks(Child<QLineEdit>(d, "edtTitle"), QStringLiteral("Disc images"));
        QTest::keyClicks(Child<QLineEdit>(d, "edtFileExts"), QStringLiteral("*.iso,*.img"));
        Click(d, "btnOK");
    });
    h.OnDialog(QStringLiteral("TfrmOptions"), [](QDialog* d) {
        Click(d, "btnAddFilter");
        // Object names are matched by case, and this dialog's button is "btnOk", not "btnOK" as in
        // the filter dialogs.
        Click(d, "btnOk");
    });
    DialogRunners().Options(1);
    EXPECT_TRUE(toolShown);
    const TZEVFileMaskCollection* masks = zevbmain::ProgramSettings->TemplateFileMasks();
    // Stops the test on an empty collection, where Count() - 1 below would be -1. A new template
    // is appended, so it is the last one.
    ASSERT_GT(masks->Count(), 0);
    EXPECT_EQ(masks->GetItem(masks->Count() - 1)->Title, QStringLiteral("Disc images"));
    TfrmEditMask dialog;
    // The mask dialog lists a template by its extensions, not by its title.
    EXPECT_GE(Child<QComboBox>(&dialog, "cboMasks")->findText(QStringLiteral("*.iso,*.img")), 0);
}

} // namespace

} // namespace filterdialogs_test
