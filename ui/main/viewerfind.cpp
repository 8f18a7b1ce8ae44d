/*
 * Builds a find dialog in code and lets its owner read the search text and options through small
 * getters. A click on Find Next is passed on to Find, while Cancel rejects the dialog. The button
 * is enabled only while there is text to look for.
 */
#include "viewerfind.h"

#include "foundation/zevcommon.h"
#include "zevplaintext.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TfrmFindText::TfrmFindText(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgFind"));
    setWindowTitle(ZEVTranslate("Find"));
    auto* label = ZEVNewLabel(ZEVTranslate("Fi&nd what:"), this);
    edtFindWhat = new QLineEdit(this);
    edtFindWhat->setObjectName(QStringLiteral("edtFindWhat"));
    // The buddy makes the label's mnemonic move the focus to the edit field.
    label->setBuddy(edtFindWhat);
    chkWholeWord = new QCheckBox(ZEVTranslate("Match &whole word only"), this);
    chkWholeWord->setObjectName(QStringLiteral("chkWholeWord"));
    chkMatchCase = new QCheckBox(ZEVTranslate("Match &case"), this);
    chkMatchCase->setObjectName(QStringLiteral("chkMatchCase"));
    auto* direction = new QGroupBox(ZEVTranslate("Direction"), this);
    // Sharing the group box as parent makes the two radio buttons exclusive, so Up() alone tells
    // the direction.
    rbUp = new QRadioButton(ZEVTranslate("&Up"), direction);
    rbUp->setObjectName(QStringLiteral("rbUp"));
    rbDown = new QRadioButton(ZEVTranslate("&Down"), direction);
    rbDown->setObjectName(QStringLiteral("rbDown"));
    rbDown->setChecked(true);
    auto* directionLayout = new QHBoxLayout(direction);
    directionLayout->addWidget(rbUp);
    directionLayout->addWidget(rbDown);
    btnFindNext = new QPushButton(ZEVTranslate("&Find Next"), this);
    btnFindNext->setObjectName(QStringLiteral("btnFindNext"));
    // Enter in the edit field presses this button, but not while it is disabled.
    btnFindNext->setDefault(true);
    btnCancel = new QPushButton(ZEVTranslate("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));

    auto* grid = new QGridLayout(this);
    grid->addWidget(label, 0, 0);
    grid->addWidget(edtFindWhat, 0, 1, 1, 2);
    auto* options = new QVBoxLayout;
    options->addWidget(chkWholeWord);
    options->addWidget(chkMatchCase);
    // The options span columns 0 and 1, the direction box sits in column 2 and the buttons fill
    // column 3 over both rows. Spare width goes to column 1, so the edit field grows.
    grid->addLayout(options, 1, 0, 1, 2);
    grid->addWidget(direction, 1, 2);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(btnFindNext);
    buttons->addWidget(btnCancel);
    buttons->addStretch();
    grid->addLayout(buttons, 0, 3, 2, 1);
    grid->setColumnStretch(1, 1);

    // The field starts empty and textChanged reports changes only, so the first state is set by
    // hand. A single space counts as text.
    btnFindNext->setEnabled(false);
    connect(edtFindWhat, &QLineEdit::textChanged, this, [this](const QString& t) { btnFindNext->setEnabled(!t.isEmpty()); });
    connect(btnFindNext, &QPushButton::clicked, this, &TfrmFindText::Find);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString TfrmFindText::FindText() const
{
    return edtFindWhat->text();
}

void TfrmFindText::SetFindText(const QString& text)
{
    // This also emits textChanged when the text differs, so a preset text enables Find Next and an
    // empty one disables it.
    edtFindWhat->setText(text);
}

bool TfrmFindText::Up() const
{
    return rbUp->isChecked();
}

bool TfrmFindText::MatchCase() const
{
    return chkMatchCase->isChecked();
}

bool TfrmFindText::WholeWord() const
{
    return chkWholeWord->isChecked();
}
