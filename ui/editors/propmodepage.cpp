/*
 * Edits a profile's backup type, file comparison, version suffix and purging of old archives.
 * LoadProfile sets the widgets and ends in TypeChanged, from which the dependent rules run: the
 * type forces or frees version management, that opens the suffix and purge controls, and the purge
 * box opens its counts. The rule methods are connected to clicked, which setChecked does not emit,
 * so code that sets a box must call them itself. The page keeps a pointer to the loaded profile
 * and borrows its fields for the name preview; the profile has to stay alive while the page can
 * still be shown or edited.
 */
#include "propmodepage.h"

#include "dialogrunners.h"
#include "frmproperties.h"
#include "zevenable.h"
#include "zevvalidedit.h"

#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevcommon.h"
#include "profile/archiveitem.h"
#include "profile/backupset.h"
#include "zevplaintext.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QRadioButton* Radio(const QString& caption, const char* name, QWidget* parent)
{
    auto* button = new QRadioButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    return button;
}

TZEVValidateEdit* Count(const char* name, QWidget* parent)
{
    auto* edit = new TZEVValidateEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->SetDisplayFormat(TZEVCustomValidateEdit::dfInteger);
    // The same 5 that CountValue falls back to and CountText shows for 0.
    edit->SetText(QStringLiteral("5"));
    edit->setMaximumWidth(edit->fontMetrics().averageCharWidth() * 8);
    return edit;
}

// The count's number, 5 when it holds none.
int CountValue(const QLineEdit* edit)
{
    bool ok = false;
    // Text that is empty, not a number or too large for an int fails the conversion: " 12 " gives
    // 12, "" gives 5. A typed 0 is returned as 0, and CountText shows it as 5 at the next load.
    const int value = edit->text().trimmed().toInt(&ok);
    return ok ? value : 5;
}

// The fields' 0 means 5 where they are used: the page shows what a run takes.
QString CountText(int value)
{
    // A profile holding 0 shows "5", and as StoreProfile reads the field, it is saved as 5 from
    // then on; 3 stays "3".
    return QString::number(value == 0 ? 5 : value);
}

} // namespace

TZEVModePage::TZEVModePage(QWidget* parent)
    : TZEVPropertiesPage(ZEVTranslate("Backup Type and Versions"), QStringLiteral("tsBackupType"), 3, parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;

    auto* type = new QGroupBox(ZEVTranslate("Backup Type"), this);
    // Kept as a member because TypeChanged moves the limit controls between its rows; row 1 is
    // incremental and row 2 differential.
    FTypeGrid = new QGridLayout(type);
    FFull = Radio(ZEVTranslate("Full"), "rbFull", type);
    FIncremental = Radio(ZEVTranslate("Incremental"), "rbIncremental", type);
    FDifferential = Radio(ZEVTranslate("Differential"), "rbDifferential", type);
    auto* types = new QButtonGroup(this);
    for (QRadioButton* b : {FFull, FIncremental, FDifferential})
        types->addButton(b);
    FTypeGrid->addWidget(FFull, 0, 0);
    FTypeGrid->addWidget(FIncremental, 1, 0);
    FTypeGrid->addWidget(FDifferential, 2, 0);
    FLimit = NamedCheckBox(ZEVTranslate("Limit number of increments:"), "chkLimitIncrements", type);
    FLimitCount = Count("edLimitIncrements", type);
    FTypeGrid->addWidget(FLimit, 1, 1);
    FTypeGrid->addWidget(FLimitCount, 1, 2);
    FTypeGrid->setColumnStretch(3, 1);
    FDescription = ZEVNewLabel(type);
    FDescription->setObjectName(QStringLiteral("lblTypeDescription"));
    FDescription->setWordWrap(true);
    QPalette grey = FDescription->palette();
    // Borrows the page's colour for disabled text, so the description looks secondary while the
    // label itself stays enabled.
    grey.setColor(QPalette::WindowText, palette().color(QPalette::Disabled, QPalette::WindowText));
    FDescription->setPalette(grey);
    FTypeGrid->addWidget(FDescription, 3, 0, 1, 4);
    top->addWidget(type, 3);

    FFileSheets = new QStackedWidget(this);
    FFileSheets->setObjectName(QStringLiteral("pcFileOptions"));
    auto* fileOptions = new QGroupBox(ZEVTranslate("File Options"), FFileSheets);
    fileOptions->setObjectName(QStringLiteral("tsFileOptions"));
    auto* fileLayout = new QVBoxLayout(fileOptions);
    FResetFull = NamedCheckBox(ZEVTranslate("Reset Archive Bit"), "chkResetABitFull", fileOptions);
    fileLayout->addWidget(FResetFull);
    fileLayout->addStretch(1);
    auto* comparison = new QGroupBox(ZEVTranslate("File Comparison Options"), FFileSheets);
    comparison->setObjectName(QStringLiteral("tsFileComparison"));
    auto* compLayout = new QVBoxLayout(comparison);
    FSize = NamedCheckBox(ZEVTranslate("Size"), "chkCheckSize", comparison);
    // Size is a fixed part of the comparison: the box is checked and locked, and StoreProfile
    // writes no value for it.
    FSize->setChecked(true);
    FSize->setEnabled(false);
    FDate = NamedCheckBox(ZEVTranslate("Date Modified"), "chkCheckDate", comparison);
    FABit = NamedCheckBox(ZEVTranslate("Archive Bit"), "chkCheckABit", comparison);
    FCRC32 = NamedCheckBox(ZEVTranslate("CRC32"), "chkCheckCRC32", comparison);
    FResetIncr = NamedCheckBox(ZEVTranslate("Reset Archive Bit"), "chkResetABitIncr", comparison);
    for (QCheckBox* b : {FSize, FDate, FABit, FCRC32, FResetIncr})
        compLayout->addWidget(b);
    compLayout->addStretch(1);
    // The order matters: TypeChanged shows index 0 for a full backup and index 1 for the other two
    // types.
    FFileSheets->addWidget(fileOptions);
    FFileSheets->addWidget(comparison);
    top->addWidget(FFileSheets, 2);
    layout->addLayout(top);

    auto* versions = new QGroupBox(ZEVTranslate("Versions"), this);
    auto* vLayout = new QVBoxLayout(versions);
    FManage = NamedCheckBox(ZEVTranslate("Manage Versions"), "chkManageVersions", versions);
    vLayout->addWidget(FManage);
    auto* suffixRow = new QHBoxLayout;
    auto* suffixLabel = ZEVNewLabel(ZEVTranslate("Suffix:"), versions);
    FSuffix = new QComboBox(versions);
    FSuffix->setObjectName(QStringLiteral("cbVersionSuffix"));
    FSuffix->setEditable(true);
    // The user may type a suffix of their own; NoInsert keeps Enter from adding it to the list of
    // ready-made ones.
    FSuffix->setInsertPolicy(QComboBox::NoInsert);
    suffixLabel->setBuddy(FSuffix);
    FSuffixVars = new QPushButton(QStringLiteral("..."), versions);
    FSuffixVars->setObjectName(QStringLiteral("btnSuffixVariables"));
    FSuffixVars->setMaximumWidth(FSuffixVars->fontMetrics().averageCharWidth() * 6);
    FSuffixVars->setVisible(bool(DialogRunners().Variables));
    suffixRow->addWidget(suffixLabel);
    suffixRow->addWidget(FSuffix, 1);
    suffixRow->addWidget(FSuffixVars);
    vLayout->addLayout(suffixRow);
    auto* previewRow = new QHBoxLayout;
    previewRow->addWidget(ZEVNewLabel(ZEVTranslate("Archive file name preview:"), versions));
    FPreview = ZEVNewLabel(versions);
    FPreview->setObjectName(QStringLiteral("lblNamePreview"));
    FPreview->setTextInteractionFlags(Qt::TextSelectableByMouse);
    previewRow->addWidget(FPreview, 1);
    vLayout->addLayout(previewRow);

    FPurgeSheets = new QStackedWidget(versions);
    FPurgeSheets->setObjectName(QStringLiteral("pcPurge"));
    auto* purge = new QWidget(FPurgeSheets);
    purge->setObjectName(QStringLiteral("tsPurge"));
    auto* pLayout = new QGridLayout(purge);
    pLayout->setContentsMargins(0, 0, 0, 0);
    FPurge = NamedCheckBox(ZEVTranslate("Delete full backup archives"), "chkPurgeArchives", purge);
    FKeepLast = Radio(ZEVTranslate("Keep only last"), "rbKeepLast", purge);
    FKeepDays = Radio(ZEVTranslate("Keep for a period of"), "rbKeepDays", purge);
    auto* keep = new QButtonGroup(this);
    keep->addButton(FKeepLast);
    keep->addButton(FKeepDays);
    FKeepLastCount = Count("edKeepLast", purge);
    FKeepDaysCount = Count("edKeepDays", purge);
    pLayout->addWidget(FPurge, 0, 0, 1, 4);
    pLayout->addWidget(FKeepLast, 1, 0);
    pLayout->addWidget(FKeepLastCount, 1, 1);
    pLayout->addWidget(FKeepDays, 2, 0);
    pLayout->addWidget(FKeepDaysCount, 2, 1);
    pLayout->addWidget(ZEVNewLabel(ZEVTranslate("day(s)"), purge), 2, 2);
    pLayout->setColumnStretch(3, 1);
    FArchiveCount = ZEVNewLabel(purge);
    FArchiveCount->setObjectName(QStringLiteral("lblArchiveCount"));
    pLayout->addWidget(FArchiveCount, 3, 0, 1, 4);
    FPurgeSheets->addWidget(purge);
    // Index 1 is a blank page, shown in place of the purge controls while versions are not
    // managed.
    FPurgeSheets->addWidget(new QWidget(FPurgeSheets));
    vLayout->addWidget(FPurgeSheets);
    layout->addWidget(versions);

    FAllowEmpty = NamedCheckBox(ZEVTranslate("Create empty archives (0 files included)"), "chkAllowEmptyArchive", this);
    layout->addWidget(FAllowEmpty);
    layout->addStretch(1);

    for (QRadioButton* b : {FFull, FIncremental, FDifferential})
        connect(b, &QRadioButton::clicked, this, &TZEVModePage::TypeChanged);
    connect(FABit, &QCheckBox::clicked, this, &TZEVModePage::ArchiveBitRule);
    connect(FLimit, &QCheckBox::clicked, this, &TZEVModePage::LimitRule);
    // The description quotes the limit, so it is rebuilt with each change of the text, including
    // those made by LoadProfile.
    connect(FLimitCount, &QLineEdit::textChanged, this, &TZEVModePage::Describe);
    connect(FManage, &QCheckBox::clicked, this, &TZEVModePage::VersionsRule);
    // Unlike clicked, this signal also comes when code changes the text, so setting or inserting a
    // suffix refreshes the preview by itself.
    connect(FSuffix, &QComboBox::currentTextChanged, this, &TZEVModePage::SuffixChanged);
    connect(FSuffixVars, &QPushButton::clicked, this, &TZEVModePage::InsertVariable);
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{FPurge, FKeepLast, FKeepDays})
        connect(b, &QAbstractButton::clicked, this, &TZEVModePage::PurgeRule);
}

void TZEVModePage::Init(TfrmProperties* form)
{
    // Comes first because changing the combo below can call SuffixChanged, which reads Form.
    TZEVPropertiesPage::Init(form);
    FSuffix->clear();
    FSuffix->addItems({QStringLiteral("_%DATE_FULL1%"), QStringLiteral("_%DATE_FULL2%"),
                       QStringLiteral("_%DATE_FULL1%_%DATE_HOUR%_%DATE_MINUTE%"),
                       QStringLiteral("_%DATE_FULL2%_%DATE_HOUR%_%DATE_MINUTE%")});
    // Qt selects the first item when an empty combo is filled; this takes the selection back, so
    // no suffix is preset before a profile is loaded.
    FSuffix->setCurrentIndex(-1);
}

void TZEVModePage::LoadProfile(TBackupSet* profile)
{
    // Set before the widgets, since SuffixChanged builds its preview from this profile while they
    // are being filled.
    FProfile = profile;
    (profile->BackupType == bkIncremental    ? FIncremental
     : profile->BackupType == bkDifferential ? FDifferential
                                             : FFull)
        ->setChecked(true);
    // One profile field feeds both reset boxes, as only one of them is visible at a time;
    // StoreProfile reads back the one that belongs to the chosen type.
    FResetFull->setChecked(profile->ResetABit);
    FResetIncr->setChecked(profile->ResetABit);
    FSize->setChecked(true);
    FDate->setChecked(profile->IncrCheckDate);
    FABit->setChecked(profile->IncrCheckABit);
    FCRC32->setChecked(profile->IncrCheckCRC32);
    FLimit->setChecked(profile->RotateIncrementsEnabled);
    FLimitCount->SetText(CountText(profile->RotateIncrementsCount));
    LimitRule();
    FManage->setChecked(profile->ManageVersions);
    FSuffix->setCurrentText(profile->VersionSuffix);
    // Setting the combo to the text it already has emits no signal, so the preview is refreshed
    // explicitly for the newly loaded profile.
    SuffixChanged();
    ShowStackPage(FPurgeSheets, profile->ManageVersions ? 0 : 1);
    FPurge->setChecked(profile->ArchivesPurgeEnabled);
    (profile->ArchivesPurgeOptions == purgeKeepDays ? FKeepDays : FKeepLast)->setChecked(true);
    // With 7 archives of which 2 are full, the untranslated label reads "Total archives: 7, full
    // backup archives: 2". A profile without an archive list leaves it blank.
    if (const TArchiveItems* archives = profile->GetArchiveItems())
        FArchiveCount->setText(ZEVTranslate("Total archives") + QStringLiteral(": ") +
                               QString::number(archives->Count()) + ZEVTranslate(", full backup archives: ") +
                               QString::number(archives->CountOfType(bkFull)));
    else
        FArchiveCount->clear();
    FKeepLastCount->SetText(CountText(profile->ArchivesKeepLast));
    FKeepDaysCount->SetText(CountText(profile->ArchivesKeepDays));
    FAllowEmpty->setChecked(profile->AllowEmptyArchive);
    // Comes last because the rules it starts read the version, purge and archive bit boxes set
    // above. For an incremental or differential profile it also checks "Manage Versions", whatever
    // the profile held.
    TypeChanged();
}

void TZEVModePage::showEvent(QShowEvent* event)
{
    TZEVPropertiesPage::showEvent(event);
    // The wizard's earlier pages may have changed the name the preview is made of: the preview
    // follows once the editor has stored them (right after the page change).
    SuffixChanged();
    // A zero timer fires once control is back in the event loop, after the running page change.
    // With this page as its context, the call is dropped if the page is destroyed first.
    QTimer::singleShot(0, this, &TZEVModePage::SuffixChanged);
}

void TZEVModePage::TypeChanged()
{
    const bool full = FFull->isChecked();
    ShowStackPage(FFileSheets, full ? 0 : 1);
    if (full) {
        FManage->setEnabled(true);
    } else {
        // These types need managed versions, so the box is checked and locked. Going back to Full
        // unlocks it but leaves it checked, even if it was off before.
        FManage->setChecked(true);
        FManage->setEnabled(false);
        // The limit stands on the row of the chosen type.
        const int row = FIncremental->isChecked() ? 1 : 2;
        // Qt takes a widget out of its old cell when it is added again, so the pair moves from one
        // row to the other and is not duplicated.
        FTypeGrid->addWidget(FLimit, row, 1);
        FTypeGrid->addWidget(FLimitCount, row, 2);
    }
    FLimit->setVisible(!full);
    FLimitCount->setVisible(!full);
    // Both rules read what was settled above, the chosen type and the forced version box, so they
    // must not run earlier.
    ArchiveBitRule();
    VersionsRule();
    Describe();
}

void TZEVModePage::ArchiveBitRule()
{
    // When files are picked by archive bit, the type dictates the reset. Incremental clears the
    // bit, so the next run skips unchanged files; differential must leave it set, or files changed
    // since the last full backup would drop out of the next one. Without the archive bit the
    // choice is free and starts from the box's last state.
    if (FABit->isChecked()) {
        FResetIncr->setEnabled(false);
        FResetIncr->setChecked(FIncremental->isChecked());
    } else {
        FResetIncr->setEnabled(true);
    }
}

void TZEVModePage::LimitRule()
{
    SetControlEnabled(FLimitCount, FLimit->isChecked());
    Describe();
}

void TZEVModePage::VersionsRule()
{
    const bool on = FManage->isChecked();
    SetControlEnabled(FSuffix, on);
    FSuffixVars->setEnabled(on);
    // The purge controls vanish with version management off, but their check marks remain and are
    // still stored.
    ShowStackPage(FPurgeSheets, on ? 0 : 1);
    SuffixChanged();
    PurgeRule();
}

void TZEVModePage::PurgeRule()
{
    const bool on = FPurge->isChecked();
    FKeepLast->setEnabled(on);
    FKeepDays->setEnabled(on);
    // A count is open only if purging is on and its own radio button is chosen: with purging on
    // and "Keep only last" selected, the first field is enabled and the day count is not.
    SetControlEnabled(FKeepLastCount, on && FKeepLast->isChecked());
    SetControlEnabled(FKeepDaysCount, on && FKeepDays->isChecked());
}

void TZEVModePage::Describe()
{
    if (FFull->isChecked()) {
        FDescription->setText(ZEVTranslate("Backup all files on every backup operation."));
        return;
    }
    const bool incremental = FIncremental->isChecked();
    // The field's text is quoted as typed, without CountValue's fallback. An incremental backup
    // limited to 5 gives "First backup is full, 5 subsequent backups are incremental."; without
    // the limit, "all" takes the place of the number.
    const QString count = FLimit->isChecked() ? FLimitCount->text() : ZEVTranslate("all");
    FDescription->setText(
        ZEVTranslate("First backup is full, ") + count +
        (incremental ? ZEVTranslate(" subsequent backups are incremental.")
                     : ZEVTranslate(" subsequent backups are differential.")) +
        QLatin1Char('\n') +
        (incremental
             ? ZEVTranslate("Incremental backup backups only the files that have been changed since the last backup "
                            "operation.")
             : ZEVTranslate("Differential backup backups only the files that have been changed since the last full "
                            "backup operation.")));
}

void TZEVModePage::SuffixChanged()
{
    TBackupSetManager* names = Form ? Form->OpenProfiles : nullptr;
    // Happens before a profile is loaded or when the form has no profile manager: no name can be
    // made, so the preview is emptied.
    if (!FProfile || !names) {
        FPreview->clear();
        return;
    }
    // The profile's own fields lend themselves to the preview and get their values back.
    const bool oldManage = FProfile->ManageVersions;
    const QString oldSuffix = FProfile->VersionSuffix;
    const bool on = FManage->isChecked();
    FProfile->ManageVersions = on;
    // MakeArchiveName gets the profile itself, so the unsaved entries must stand in its fields
    // during the call. With versions off, the suffix is empty for the preview, though the combo
    // keeps its text.
    FProfile->VersionSuffix = on ? FSuffix->currentText() : QString();
    FPreview->setText(names->MakeArchiveName(FProfile));
    FProfile->ManageVersions = oldManage;
    FProfile->VersionSuffix = oldSuffix;
}

void TZEVModePage::InsertVariable()
{
    QString name;
    if (!DialogRunners().Variables || DialogRunners().Variables(vgStandard, name) != mrOk)
        return;
    // The insertion changes the combo's text, which refreshes the preview through the connected
    // signal.
    if (QLineEdit* edit = FSuffix->lineEdit())
        edit->insert(name); // replaces the selected text
}

void TZEVModePage::StoreProfile(TBackupSet* profile)
{
    if (FIncremental->isChecked() || FDifferential->isChecked()) {
        profile->BackupType = FIncremental->isChecked() ? bkIncremental : bkDifferential;
        profile->ResetABit = FResetIncr->isChecked();
        // Matches the box that TypeChanged locks for these types; only a full backup takes the
        // user's choice.
        profile->ManageVersions = true;
    } else {
        profile->BackupType = bkFull;
        profile->ResetABit = FResetFull->isChecked();
        profile->ManageVersions = FManage->isChecked();
    }
    // The comparison and limit settings are written for a full backup too, so they are still there
    // when the type is changed back later.
    profile->IncrCheckDate = FDate->isChecked();
    profile->IncrCheckABit = FABit->isChecked();
    profile->IncrCheckCRC32 = FCRC32->isChecked();
    profile->RotateIncrementsEnabled = FLimit->isChecked();
    profile->RotateIncrementsCount = CountValue(FLimitCount);
    // Saved even with versions off, unlike in the preview, so the suffix is not lost while the
    // option is unused.
    profile->VersionSuffix = FSuffix->currentText();
    profile->ArchivesPurgeEnabled = FPurge->isChecked();
    profile->ArchivesPurgeOptions = FKeepDays->isChecked() ? purgeKeepDays : purgeKeepLast;
    profile->ArchivesKeepLast = CountValue(FKeepLastCount);
    profile->ArchivesKeepDays = CountValue(FKeepDaysCount);
    profile->AllowEmptyArchive = FAllowEmpty->isChecked();
}
