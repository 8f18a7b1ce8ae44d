/*
 * Runs two modal dialogs that copy a settings object into their controls, wait for the user, and
 * copy the controls back after OK alone. In the grouping dialog the mode is the position of the
 * checked radio button in a list that GroupIndex and Load each spell out, so both lists must keep
 * the same order. The custom size is held as text with thousands separators and turned back into a
 * number when it is stored. Execute accepts a null settings object: the dialog still opens and
 * nothing is written.
 */
#include "frmarchivesviewsettings.h"
#include "ui_frmarchivecontentviewsettings.h"
#include "ui_frmarchivesviewsettings.h"

#include "dialogrunners.h"

#include "foundation/zevbsettings.h"
#include "foundation/zevcommon.h"
#include "zevplaintext.h"

namespace {
// Stored as the custom size when the field holds no digit; 1024 * 1024 * 1024.
constexpr qint64 kFallbackSize = 1073741824;
}

TfrmArchivesViewSettings::TfrmArchivesViewSettings(QWidget* parent) : QDialog(parent), ui(new Ui::TfrmArchivesViewSettings)
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    setObjectName(QStringLiteral("frmArchivesViewSettings"));
    setWindowTitle(ZEVTranslate("View Mode"));
    connect(ui->btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->btnCustomSize, &QPushButton::clicked, this, [this] { ChooseSize(); });
    // A radio button emits toggled when it loses its check as well as when it gains it, so leaving
    // the size mode also disables the size controls.
    for (QRadioButton* radio : {ui->rbGroupNone, ui->rbGroupDate, ui->rbGroupDay, ui->rbGroupMonth, ui->rbGroupYear,
                                ui->rbGroupSize})
        connect(radio, &QRadioButton::toggled, this, [this] { UpdateSizeControls(); });
}

TfrmArchivesViewSettings::~TfrmArchivesViewSettings()
{
    delete ui;
}

// The position is the value kept in GroupByMode: 0 none, 1 date, 2 day, 3 month, 4 year, 5 size. A
// new order would change the meaning of settings already stored. With nothing checked the answer
// is 0.
int TfrmArchivesViewSettings::GroupIndex() const
{
    const QList<QRadioButton*> radios{ui->rbGroupNone, ui->rbGroupDate, ui->rbGroupDay,
                                      ui->rbGroupMonth, ui->rbGroupYear, ui->rbGroupSize};
    for (int i = 0; i < radios.size(); ++i)
        if (radios.at(i)->isChecked())
            return i;
    return 0;
}

void TfrmArchivesViewSettings::Load(const TArchivesViewSettings* settings)
{
    const QList<QRadioButton*> radios{ui->rbGroupNone, ui->rbGroupDate, ui->rbGroupDay,
                                      ui->rbGroupMonth, ui->rbGroupYear, ui->rbGroupSize};
    // The stored mode is used as a list index, so a value such as -1 or 6, like null settings,
    // falls back to 0.
    const int mode = settings && settings->GroupByMode >= 0 && settings->GroupByMode < radios.size()
                         ? settings->GroupByMode
                         : 0;
    radios.at(mode)->setChecked(true);
    ui->edtCustomSize->setText(settings ? FormatThousands(QStringLiteral(","), settings->GroupByCustomSize)
                                        : QString());
    // Called directly because setChecked emits no signal when that button was checked already.
    UpdateSizeControls();
}

void TfrmArchivesViewSettings::Store(TArchivesViewSettings* settings) const
{
    if (!settings)
        return;
    settings->GroupByMode = GroupIndex();
    const QString text = ui->edtCustomSize->text();
    // Separators stay in the text, so "1,048,576" goes to the conversion with its commas; only a
    // text without any digit takes the fallback.
    bool digits = false;
    for (QChar c : text)
        digits = digits || c.isDigit();
    settings->GroupByCustomSize = digits ? DigitsToInt64(text.toLatin1()) : kFallbackSize;
}

int TfrmArchivesViewSettings::Execute(TArchivesViewSettings* settings)
{
    Load(settings);
    const int result = exec();
    if (result == QDialog::Accepted)
        Store(settings);
    return result;
}

void TfrmArchivesViewSettings::UpdateSizeControls()
{
    const bool size = ui->rbGroupSize->isChecked();
    ui->edtCustomSize->setEnabled(size);
    // The button also needs a FileSize runner, as ChooseSize does nothing without one.
    ui->btnCustomSize->setEnabled(size && bool(DialogRunners().FileSize));
}

void TfrmArchivesViewSettings::ChooseSize()
{
    if (!DialogRunners().FileSize)
        return;
    // The runner starts from the size in the field and leaves its choice in the same variable; a
    // result other than 1 keeps the field as it was.
    qint64 size = DigitsToInt64(ui->edtCustomSize->text().toLatin1());
    if (DialogRunners().FileSize(size) == 1)
        ui->edtCustomSize->setText(FormatThousands(QStringLiteral(","), size));
}

TfrmArchiveContentViewSettings::TfrmArchiveContentViewSettings(QWidget* parent)
    : QDialog(parent), ui(new Ui::TfrmArchiveContentViewSettings)
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    setObjectName(QStringLiteral("frmArchiveContentViewSettings"));
    setWindowTitle(ZEVTranslate("View Mode"));
    connect(ui->btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmArchiveContentViewSettings::~TfrmArchiveContentViewSettings()
{
    delete ui;
}

int TfrmArchiveContentViewSettings::Execute(TArchiveContentViewSettings* settings)
{
    // With null settings the check boxes keep the state the form gave them.
    if (settings) {
        ui->cbShowIncluded->setChecked(settings->ShowIncluded);
        ui->cbShowExcluded->setChecked(settings->ShowExcluded);
    }
    const int result = exec();
    if (result == QDialog::Accepted && settings) {
        settings->ShowIncluded = ui->cbShowIncluded->isChecked();
        settings->ShowExcluded = ui->cbShowExcluded->isChecked();
    }
    return result;
}
