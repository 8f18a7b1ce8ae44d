/*
 * Edits one action in place, with a page of fields for each kind of action. Execute hands over the
 * action, and showing the dialog has FormShow remember its kind and enabled state, fill the kind
 * list and load the matching page. The kind picked in the list decides through PageOf which page
 * is visible and, on OK, which fields are checked and written. ActionID may change while the
 * dialog is still open, so each way of cancelling goes through reject, which restores the
 * remembered values.
 */
#include "frmzevactionlist.h"

#include "dialogrunners.h"
#include "frmntservices.h"

#include "ui_frmzevactionlist.h"

#include "foundation/zevcommon.h"
#include "profile/zevactions.h"
#include "zevplaintext.h"

#include <QShowEvent>

TfrmZEVActionList::TfrmZEVActionList(QWidget* parent)
    : QDialog(parent), FUi(new Ui::TfrmZEVActionList), FKinds(new TZEVActions(this))
{
    FUi->setupUi(this);
    ZEVPlainTextLabels(this);
    setMinimumWidth(fontMetrics().averageCharWidth() * 64);
    FUi->edtRunPath->OpenDialog.Title = tr("Program");
    FUi->edtRunPath->OpenDialog.Filter = tr("All files (*)");
    // The button that inserts a variable is shown only when a variables picker is installed.
    FUi->edtRunParams->SetButtonVisible(bool(DialogRunners().Variables));
    FUi->btnSelectService->setMaximumWidth(FUi->btnSelectService->fontMetrics().horizontalAdvance(QStringLiteral("MMMM")));
    FUi->edtWaitSeconds->SetDisplayFormat(TZEVValidateEdit::dfInteger);
    // The field may be left empty while editing; btnOkClick refuses an empty value.
    FUi->edtWaitSeconds->SetAllowEmpty(true);
    // The activated signal comes only from a choice by the user, not from setCurrentIndex, so
    // FormShow calls cboActionsChange itself. The same holds for clicked and setChecked on the box
    // below.
    connect(FUi->cboActions, &QComboBox::activated, this, &TfrmZEVActionList::cboActionsChange);
    connect(FUi->cbRunWait, &QCheckBox::clicked, this, &TfrmZEVActionList::cbRunWaitClick);
    connect(FUi->edtRunParams, &TZEVButtonEdit::OnButtonClick, this, &TfrmZEVActionList::edtRunParamsButtonClick);
    connect(FUi->btnSelectService, &QPushButton::clicked, this, &TfrmZEVActionList::btnSelectServiceClick);
    connect(FUi->btnOk, &QPushButton::clicked, this, &TfrmZEVActionList::btnOkClick);
    connect(FUi->btnCancel, &QPushButton::clicked, this, &TfrmZEVActionList::btnCancelClick);
}

TfrmZEVActionList::~TfrmZEVActionList() = default;

// A null action gives 2, the same result as a cancelled dialog.
int TfrmZEVActionList::Execute(TZEVAction* action, QWidget* parent)
{
    if (!action)
        return 2;
    TfrmZEVActionList editor(parent);
    editor.Action = action;
    return editor.exec() == QDialog::Accepted ? 1 : 2;
}

// The action added to FKinds supplies the text of the entry. The id travels as the entry's data,
// where SelectedKind and the findData call in FormShow look for it.
void TfrmZEVActionList::AddKind(const QByteArray& actionID)
{
    TZEVAction* kind = FKinds->Add();
    kind->ActionID = actionID;
    FUi->cboActions->addItem(kind->GetDescription(false), actionID);
}

void TfrmZEVActionList::showEvent(QShowEvent* event)
{
    if (!event->spontaneous())
        FormShow();
    QDialog::showEvent(event);
}

void TfrmZEVActionList::FormShow()
{
    // Both lists are emptied first, so showing the dialog again does not double the entries.
    FKinds->Clear();
    FUi->cboActions->clear();
    if (!Action)
        return;
    // Must be taken before a new action gets its default kind below; otherwise Cancel would leave
    // it as ZEVACTION_PROGRAMRUN instead of ZEVACTION_NONE.
    FOpenedID = Action->ActionID;
    FOpenedEnabled = Action->Enabled;
    if (Action->ActionID != "ZEVACTION_NONE") {
        // An existing action keeps its kind.
        AddKind(Action->ActionID);
        FUi->cboActions->setEnabled(false);
    } else {
        // A new action starts as a program run, so the list selection and the page loaded below
        // agree with it.
        Action->ActionID = "ZEVACTION_PROGRAMRUN";
        for (const char* id : {"ZEVACTION_PROGRAMRUN", "ZEVACTION_PROGRAMCLOSE", "ZEVACTION_SERVICESTART",
                               "ZEVACTION_SERVICESTOP", "ZEVACTION_WAIT"})
            AddKind(id);
        FUi->cboActions->setEnabled(true);
    }
    // findData gives -1 for an id that is not in the list; qMax turns that into the first entry.
    FUi->cboActions->setCurrentIndex(qMax(0, FUi->cboActions->findData(Action->ActionID)));
    FUi->cbEnabled->setChecked(Action->Enabled);
    cboActionsChange();

    // Only the page of the action's current kind is loaded; the fields of the other pages are left
    // as they are.
    QWidget* page = PageOf(Action->ActionID);
    if (page == FUi->tsRun) {
        FUi->edtRunPath->SetText(Action->GetProgramPath());
        FUi->edtRunParams->setText(Action->GetProgramParameters());
        FUi->cbRunWait->setChecked(Action->GetWaitForProgram());
        FUi->cbRunConsoleOutput->setChecked(Action->GetCaptureOutput());
        // Brings the output box in line with the wait box just loaded: without waiting it is
        // unticked and disabled.
        cbRunWaitClick();
    } else if (page == FUi->tsService) {
        FUi->edtServiceDisplayName->setText(Action->GetServiceDisplayName());
        // The service name itself is not shown; it is kept here beside the display name until OK
        // writes both.
        FServiceName = Action->GetServiceName();
    } else if (page == FUi->tsWait) {
        FUi->edtWaitSeconds->setText(QString::number(Action->GetWaitSeconds()));
    } else if (page == FUi->tsClose) {
        FUi->edtCloseCaption->setText(Action->GetProgramsToClose());
        FUi->cbForceClose->setChecked(Action->GetForceClose());
    }
    FUi->cboActions->isEnabled() ? FUi->cboActions->setFocus() : FUi->cbEnabled->setFocus();
}

// Without a current entry this is an empty id, for which PageOf gives the empty page.
QByteArray TfrmZEVActionList::SelectedKind() const
{
    return FUi->cboActions->currentData().toByteArray();
}

QWidget* TfrmZEVActionList::PageOf(const QByteArray& id) const
{
    if (id == "ZEVACTION_PROGRAMRUN")
        return FUi->tsRun;
    if (id == "ZEVACTION_PROGRAMCLOSE")
        return FUi->tsClose;
    // The prefix covers both ZEVACTION_SERVICESTART and ZEVACTION_SERVICESTOP, which share one
    // page.
    if (id.startsWith("ZEVACTION_SERVICE"))
        return FUi->tsService;
    if (id == "ZEVACTION_WAIT")
        return FUi->tsWait;
    return FUi->tsNone;
}

void TfrmZEVActionList::cboActionsChange()
{
    FUi->pcMain->setCurrentWidget(FUi->tsNone);
    FUi->pcMain->setCurrentWidget(PageOf(SelectedKind()));
}

void TfrmZEVActionList::cbRunWaitClick()
{
    // Output capture is tied to waiting. Unticking the box as well as disabling it makes OK store
    // false for it.
    const bool wait = FUi->cbRunWait->isChecked();
    FUi->cbRunConsoleOutput->setEnabled(wait);
    if (!wait)
        FUi->cbRunConsoleOutput->setChecked(false);
}

void TfrmZEVActionList::edtRunParamsButtonClick()
{
    QString variable;
    if (!DialogRunners().Variables ||
        DialogRunners().Variables(vgStandard | vgProfile | vgArchive | vgJobResult, variable) != mrOk)
        return;
    FUi->edtRunParams->insert(variable);
    FUi->edtRunParams->setFocus();
}

void TfrmZEVActionList::btnSelectServiceClick()
{
    // The picker works on copies, so cancelling it leaves the name and display name as a matching
    // pair.
    QString name = FServiceName;
    QString display = FUi->edtServiceDisplayName->text();
    if (TfrmNTServices::Execute(this, name, display) != 1)
        return;
    FServiceName = name;
    FUi->edtServiceDisplayName->setText(display);
}

// Shows the warning, puts the focus on the field to correct and gives false. The callers return
// right after it, which keeps the dialog open.
bool TfrmZEVActionList::Refuse(const QString& text, QWidget* field)
{
    ShowMessageBox(text, mtWarning);
    if (field)
        field->setFocus();
    return false;
}

void TfrmZEVActionList::btnOkClick()
{
    if (!Action)
        return;
    const QByteArray kind = SelectedKind();
    // Kind and enabled state are written before the fields are checked, so a refused OK has
    // already changed them; a later Cancel puts them back. The parameters of a page are written
    // only once its check has passed.
    Action->ActionID = kind;
    Action->Enabled = FUi->cbEnabled->isChecked();
    QWidget* page = PageOf(kind);
    if (page == FUi->tsRun) {
        const QString path = FUi->edtRunPath->GetText();
        if (path.isEmpty()) {
            Refuse(tr("Please select a program to run."), FUi->edtRunPath);
            return;
        }
        Action->SetProgramPath(path);
        Action->SetProgramParameters(FUi->edtRunParams->text());
        Action->SetWaitForProgram(FUi->cbRunWait->isChecked());
        Action->SetCaptureOutput(FUi->cbRunConsoleOutput->isChecked());
    } else if (page == FUi->tsService) {
        if (FUi->edtServiceDisplayName->text().isEmpty()) {
            Refuse(tr("Please select a service."), FUi->btnSelectService);
            return;
        }
        Action->SetServiceDisplayName(FUi->edtServiceDisplayName->text());
        Action->SetServiceName(FServiceName);
    } else if (page == FUi->tsWait) {
        bool ok = false;
        const int seconds = FUi->edtWaitSeconds->text().trimmed().toInt(&ok);
        // Empty text, letters and numbers too large for an int clear ok, while 0 and -3 fail the
        // range test; " 5 " is trimmed and stored as 5.
        if (!ok || seconds <= 0) {
            Refuse(tr("Please enter a positive number."), FUi->edtWaitSeconds);
            return;
        }
        Action->SetWaitSeconds(seconds);
    } else if (page == FUi->tsClose) {
        if (FUi->edtCloseCaption->text().isEmpty()) {
            Refuse(tr("Please enter a portion of window's caption."), FUi->edtCloseCaption);
            return;
        }
        Action->SetProgramsToClose(FUi->edtCloseCaption->text());
        Action->SetForceClose(FUi->cbForceClose->isChecked());
    }
    accept();
}

void TfrmZEVActionList::btnCancelClick()
{
    reject();
}

// Cancel, Escape and the close button: the kind and "Enabled" as they were when the dialog opened.
void TfrmZEVActionList::reject()
{
    // An empty FOpenedID, as before the first showing, means there is nothing to restore.
    if (Action && !FOpenedID.isEmpty()) {
        Action->ActionID = FOpenedID;
        Action->Enabled = FOpenedEnabled;
    }
    QDialog::reject();
}
