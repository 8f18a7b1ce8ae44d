/*
 * Shows three action lists of a job and lets the user add, edit, remove and reorder their entries.
 * A list number from 1 to 3 runs through the whole page: it picks the view through List and the
 * matching collection through Actions. Each row number is also the index of the action in its
 * collection. To keep the two in step, the editing methods change the collection first and then
 * have FillList rebuild the view.
 */
#include "propactionspage.h"

#include "dialogrunners.h"
#include "frmproperties.h"

#include "foundation/zevcommon.h"
#include "profile/zevactions.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// An action list that asks room for a few rows only: the three lists share what the window has
// instead of making the editor as tall as three default lists.
class TZEVActionList : public QListWidget {
public:
    using QListWidget::QListWidget;
    QSize sizeHint() const override
    {
        // Room for four lines of text plus both frame edges: with a font height of 16 and a frame
        // of 1 that is 4 * 16 + 2 = 66. The layout stretch can still make the list taller.
        const int frame = 2 * frameWidth();
        return QSize(QListWidget::sizeHint().width(), 4 * fontMetrics().height() + frame);
    }
};
} // namespace

TZEVActionsPage::TZEVActionsPage(QWidget* parent)
    : TZEVPropertiesPage(ZEVTranslate("Pre/Post Actions"), QStringLiteral("tsActions"), 6, parent)
{
    auto* layout = new QVBoxLayout(this);
    const QStringList captions = {ZEVTranslate("Actions Before Run"), ZEVTranslate("Actions After Run"),
                                  ZEVTranslate("Actions On Error")};
    // Read once, while the page is built: an action editor registered later does not bring the
    // hidden buttons or the double click back.
    const bool editor = bool(DialogRunners().ActionEditor);
    for (int list = 1; list <= 3; ++list) {
        auto* group = new QGroupBox(captions.at(list - 1), this);
        auto* column = new QVBoxLayout(group);
        auto* view = new TZEVActionList(group);
        view->setObjectName(QStringLiteral("lvActions%1").arg(list));
        column->addWidget(view, 1);
        // The buttons in a row below the list: the page stays low enough for a laptop screen.
        auto* buttons = new QHBoxLayout;
        const QStringList texts = {QStringLiteral("+"), QStringLiteral("..."), QStringLiteral("X"),
                                   QStringLiteral("U"), QStringLiteral("D")};
        const QStringList names = {QStringLiteral("Add"), QStringLiteral("Edit"), QStringLiteral("Remove"),
                                   QStringLiteral("Up"), QStringLiteral("Down")};
        // The position b ties together the caption, the object name and the case in the switch
        // below, so all three must keep the same order. For b = 0 in list 1 the name is
        // "btnActionAdd1".
        for (int b = 0; b < texts.size(); ++b) {
            auto* button = new QPushButton(texts.at(b), group);
            button->setObjectName(QStringLiteral("btnAction%1%2").arg(names.at(b)).arg(list));
            button->setMaximumWidth(button->fontMetrics().horizontalAdvance(QStringLiteral("MMMM")));
            // Adding and editing need the action editor.
            if (b < 2)
                button->setVisible(editor);
            buttons->addWidget(button);
            // list and b are captured by value because both loop variables are gone by the time a
            // button is clicked.
            connect(button, &QPushButton::clicked, this, [this, list, b] {
                switch (b) {
                case 0: AddAction(list); break;
                case 1: EditAction(list); break;
                case 2: RemoveAction(list); break;
                case 3: MoveAction(list, -1); break;
                default: MoveAction(list, 1); break;
                }
            });
        }
        buttons->addStretch(1);
        column->addLayout(buttons);
        layout->addWidget(group, 1);
        if (editor)
            connect(view, &QListWidget::itemDoubleClicked, this, [this, list] { EditAction(list); });
        // Appended in the order 1, 2, 3, which is what lets List find a view at list - 1.
        FLists.append(view);
    }
}

TZEVActions* TZEVActionsPage::Actions(int list) const
{
    // Form must be set before this runs. Any number other than 1 or 2 ends up at the on-error
    // actions.
    TBackupSet* profile = Form->WorkingCopy();
    return list == 1 ? profile->GetActionsBefore() : list == 2 ? profile->GetActionsAfter()
                                                               : profile->GetActionsOnError();
}

void TZEVActionsPage::FillList(int list, int select)
{
    QListWidget* view = List(list);
    // The row has to be read before clear, which resets it to -1. A negative select means keep the
    // current row. If that row no longer exists, the first one is taken: after removing row 2 of
    // three actions, 2 is not below the new count 2, so row 0 is selected.
    const int previous = select >= 0 ? select : view->currentRow();
    view->clear();
    TZEVActions* actions = Actions(list);
    for (int i = 0; i < actions->Count(); ++i) {
        const TZEVAction* action = actions->GetItem(i);
        const QString text = action->GetDescription(true);
        view->addItem(action->Enabled ? text : QStringLiteral("[DISABLED] ") + text);
    }
    if (view->count() > 0)
        view->setCurrentRow(previous >= 0 && previous < view->count() ? previous : 0);
}

// The argument goes unused because Actions reads the form's working copy.
void TZEVActionsPage::LoadProfile(TBackupSet*)
{
    for (int list = 1; list <= 3; ++list)
        FillList(list);
}

void TZEVActionsPage::AddAction(int list)
{
    if (!DialogRunners().ActionEditor)
        return;
    TZEVActions* actions = Actions(list);
    // The new action joins the collection before the editor opens, so any answer but mrOk must
    // delete it again or it would stay in the job. IndexOf looks it up by its pointer for that.
    TZEVAction* action = actions->Add();
    action->ActionID = "ZEVACTION_NONE";
    if (DialogRunners().ActionEditor(action) == mrOk)
        FillList(list, actions->Count() - 1);
    else
        actions->Delete(actions->IndexOf(action));
}

void TZEVActionsPage::EditAction(int list)
{
    const int row = List(list)->currentRow();
    if (row < 0 || !DialogRunners().ActionEditor)
        return;
    if (DialogRunners().ActionEditor(Actions(list)->GetItem(row)) == mrOk)
        FillList(list);
}

void TZEVActionsPage::RemoveAction(int list)
{
    QListWidget* view = List(list);
    const int row = view->currentRow();
    if (row < 0)
        return;
    if (ShowMessageBox(QStringLiteral("Remove action ") + view->item(row)->text() + QStringLiteral("?"),
                       mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    Actions(list)->Delete(row);
    FillList(list);
}

void TZEVActionsPage::MoveAction(int list, int delta)
{
    const int row = List(list)->currentRow();
    TZEVActions* actions = Actions(list);
    if (row < 0)
        return;
    const int target = row + delta;
    // A move past either end changes nothing but still refills the list with the same row
    // selected.
    if (target < 0 || target >= actions->Count()) {
        FillList(list, row);
        return;
    }
    // A collection moves an item by taking out a copy and putting it back at its new place.
    const QByteArray xml = actions->GetItem(row)->GetXMLBody();
    // The target needs no correction for the gap. Moving B down in A, B, C leaves A, C after the
    // delete, and inserting at 2 gives A, C, B. The moved action is a new object, so pointers to
    // the old one must not be kept.
    actions->Delete(row);
    actions->Insert(target)->LoadFromXMLBody(xml);
    FillList(list, target);
}
