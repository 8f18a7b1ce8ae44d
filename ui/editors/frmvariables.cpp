/*
 * Lets the user pick one variable from a fixed table and returns its name between percent signs.
 * Execute sets the group flags from a bit mask and runs the dialog. As the dialog appears,
 * showEvent has FormShow rebuild the list from those flags, so they must be set before that.
 * Insert or a double click stores the choice in SelectedVariable and accepts, and Execute then
 * copies it to the caller.
 */
#include "frmvariables.h"

#include "dialogrunners.h"

#include "ui_frmvariables.h"
#include "zevplaintext.h"

#include <QHeaderView>
#include <QShowEvent>

namespace {

// Both strings are read as Latin-1 when the list is filled, so keep them to plain ASCII.
struct TVariable {
    const char* Name;
    const char* Description;
};

// The groups in the order of TZEVBVariableGroups; names and descriptions are not translated.
const std::initializer_list<TVariable> Groups[] = {
    {{"DATE_FULL1", "Date in MM-DD-YYYY format"},
     {"DATE_FULL2", "Date in YYYY-MM-DD format"},
     {"DATE_YEAR2", "Two digit numeric year"},
     {"DATE_YEAR4", "Four digit numeric year"},
     {"DATE_MONTHNAME", "Name of the month"},
     {"DATE_MONTHNUM1", "Numeric month"},
     {"DATE_MONTHNUM2", "Two digit numeric month"},
     {"DATE_DAYNUM1", "Numeric day"},
     {"DATE_DAYNUM2", "Two digit numeric day"},
     {"DATE_HOUR", "Current hour"},
     {"DATE_MINUTE", "Current minute"},
     {"DATE_SECOND", "Current second"}},
    {{"APP_TITLE", "Application title"}, {"APP_EDITION", "Application edition"}, {"APP_VERSION", "Application version"}},
    {{"SYS_USERNAME", "Current user name"},
     {"SYS_COMPUTERNAME", "Local computer name"},
     {"SYS_DOMAINNAME", "Domain name"}},
    {{"PROFILE_NAME", "Profile name"}, {"PROFILE_PATH", "Full profile path"}},
    {{"ARCHIVE_NAME", "Archive name"},
     {"ARCHIVE_PATH", "Full archive path"},
     {"ARCHIVE_SIZE", "Archive size"},
     {"ARCHIVE_COMPSIZE", "Archive compressed size"},
     {"ARCHIVE_RESTSIZE", "Archive restore size"},
     {"ARCHIVE_STORAGETYPE", "Archive type (zip, sqx)"},
     {"ARCHIVE_BACKUPTYPE", "Archive backup type"}},
    {{"ZEVBV_SOURCEFILE", "Source file"}, {"ZEVBV_ARCHIVEDFILE", "Archived file"}},
    {{"JOB_RESULT", "Job result (O=succes, 1=failure)"}},
};

} // namespace

TfrmVariables::TfrmVariables(QWidget* parent) : QDialog(parent), FUi(new Ui::TfrmVariables)
{
    FUi->setupUi(this);
    ZEVPlainTextLabels(this);
    FUi->lvVariables->setColumnCount(2);
    FUi->lvVariables->setHeaderLabels({tr("Variable"), tr("Description")});
    FUi->lvVariables->header()->resizeSection(0, fontMetrics().averageCharWidth() * 22);
    FUi->lvVariables->header()->setStretchLastSection(true);
    setMinimumSize(fontMetrics().averageCharWidth() * 64, fontMetrics().height() * 20);
    connect(FUi->btnInsert, &QPushButton::clicked, this, &TfrmVariables::btnInsertClick);
    connect(FUi->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // A double click selects its row first, so btnInsertClick finds it through the selection and
    // needs none of the signal's arguments.
    connect(FUi->lvVariables, &QTreeWidget::itemDoubleClicked, this, &TfrmVariables::btnInsertClick);
}

// Defined here because the unique_ptr must see the complete Ui::TfrmVariables to delete it; the
// header only declares that class.
TfrmVariables::~TfrmVariables() = default;

// Replaces all seven flags, the defaults included: vgDate | vgFile leaves just those two groups
// on.
void TfrmVariables::SetGroups(int groups)
{
    ShowDateVariables = groups & vgDate;
    ShowApplicationVariables = groups & vgApplication;
    ShowSystemVariables = groups & vgSystem;
    ShowProfileVariables = groups & vgProfile;
    ShowArchiveVariables = groups & vgArchive;
    ShowFileVariables = groups & vgFile;
    ShowJobResultVariables = groups & vgJobResult;
}

void TfrmVariables::showEvent(QShowEvent* event)
{
    // Spontaneous show events come from the window system, as when a minimized window is restored;
    // refilling then would lose the selected row.
    if (!event->spontaneous())
        FormShow();
    QDialog::showEvent(event);
}

void TfrmVariables::FormShow()
{
    // The flags stand in the order of Groups and are read by the same index, so a new group needs
    // its flag at the same place here.
    const bool on[] = {ShowDateVariables,    ShowApplicationVariables, ShowSystemVariables,   ShowProfileVariables,
                       ShowArchiveVariables, ShowFileVariables,        ShowJobResultVariables};
    FUi->lvVariables->clear();
    for (size_t g = 0; g < std::size(Groups); ++g)
        if (on[g])
            for (const TVariable& v : Groups[g])
                new QTreeWidgetItem(FUi->lvVariables, {QLatin1String(v.Name), QLatin1String(v.Description)});
    // Drops the choice of an earlier showing.
    SelectedVariable.clear();
    FUi->lvVariables->setFocus();
}

void TfrmVariables::btnInsertClick()
{
    const QList<QTreeWidgetItem*> selected = FUi->lvVariables->selectedItems();
    // With no row selected the dialog just stays open.
    if (selected.isEmpty())
        return;
    // Column 0 holds the bare name, so DATE_YEAR4 becomes %DATE_YEAR4%.
    SelectedVariable = QLatin1Char('%') + selected.first()->text(0) + QLatin1Char('%');
    accept();
}

int TfrmVariables::Execute(QWidget* parent, int groups, QString& variable)
{
    TfrmVariables dialog(parent);
    dialog.SetGroups(groups);
    // On cancel the caller's variable keeps its old value.
    if (dialog.exec() != QDialog::Accepted)
        return 2;
    variable = dialog.SelectedVariable;
    return 1;
}
