/*
 * Asks whether a job should run, whether as a simulation, and with which backup type and archive
 * comment. Execute calls Prepare to fill the controls and then runs the dialog modally. RunClicked
 * takes the answers over: the simulated flag stays in the dialog for its caller, the backup type
 * goes into the profile and the details choice into the settings. Prepare hides the controls that
 * do not apply, and RunClicked reads that hidden state to decide what to store.
 */
#include "frmjobstart.h"

#include "ui_frmjobstart.h"
#include "zevbdatamodule.h"
#include "zevimagelist.h"

#include "foundation/zevbjobowner.h"
#include "foundation/zevbsettings.h"
#include "profile/archiveitem.h"
#include "profile/backupset.h"
#include "zevplaintext.h"

using namespace zvbdefs;

TfrmJobStart::TfrmJobStart(QWidget* parent) : QDialog(parent), FUi(new Ui::TfrmJobStart)
{
    FUi->setupUi(this);
    ZEVPlainTextLabels(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    QFont bold = FUi->lblHeader->font();
    bold.setBold(true);
    FUi->lblHeader->setFont(bold);
    setMinimumWidth(fontMetrics().averageCharWidth() * 50);
    connect(FUi->cbSimulatedRun, &QCheckBox::toggled, this,
            [this](bool checked) { FUi->mArchiveComment->setEnabled(!checked); });
    connect(FUi->btnDetails, &QPushButton::clicked, this, &TfrmJobStart::ToggleDetails);
    connect(FUi->btnOk, &QPushButton::clicked, this, &TfrmJobStart::RunClicked);
    connect(FUi->btnCancel, &QPushButton::clicked, this, [this] { done(2); });
}

TfrmJobStart::~TfrmJobStart() = default;

TZVBSettings* TfrmJobStart::ProgramSettings() const
{
    return Settings ? Settings : GlobalProgramSettings();
}

// A profile whose data is not loaded is read into a temporary copy, so the listed object stays
// unchanged. If that read fails, the answer comes from whatever the given profile holds. The last
// entry of the archive list decides.
int TfrmJobStart::LastArchiveBackupType(const TBackupSet& profile)
{
    const TBackupSet* source = &profile;
    std::unique_ptr<TBackupSet> loaded;
    if (!profile.DataLoaded && !profile.FileName.isEmpty()) {
        loaded = std::make_unique<TBackupSet>(profile.FileName);
        if (loaded->LoadProfileData(0, nullptr, false))
            source = loaded.get();
    }
    const TArchiveItems* archives = source->GetArchiveItems();
    if (!archives || archives->Count() == 0)
        return 3;
    return archives->GetItem(archives->Count() - 1)->BackupType;
}

void TfrmJobStart::Prepare(TBackupSet* profile, TArchiveItem* archive, int kind, bool simulated)
{
    Q_UNUSED(archive);
    FProfile = profile;
    FSimulated = simulated;
    // Header image by profile type, header text.
    static const int kImages[] = {12, 13, 14, -1, 15}; // bsBackup, bsSync, bsCleanup, -, bsEncrypt
    const int type = profile ? int(profile->BackupSetType) : -1;
    const TZEVBDataModule* images = TZEVBDataModule::Instance();
    // A type outside the table, its -1 entry or an index beyond the image list leaves the header
    // picture as it is.
    if (type >= 0 && type < 5 && kImages[type] >= 0 && images && images->ImageListExtra() &&
        kImages[type] < images->ImageListExtra()->Count())
        FUi->imgHeader->setPixmap(images->ImageListExtra()->Pixmap(kImages[type]));
    FUi->lblHeader->setText(QStringLiteral("Run ") + JobTypeName(kind) + QLatin1Char(' ') +
                            (profile ? profile->GetName() : QString()) + QLatin1Char('?'));
    FUi->cbSimulatedRun->setChecked(simulated);
    FUi->mArchiveComment->setEnabled(!simulated);

    const bool choosesType =
        profile && (kind == jkBackup || (kind == jkCleanup && profile->BackupFirst));
    if (choosesType) {
        const int last = LastArchiveBackupType(*profile);
        // An incremental backup can follow a full or an incremental one, a differential backup a
        // full or a differential one. After an incremental archive, for example, Differential is
        // disabled, and a profile set to differential starts with Full chosen.
        const bool incremental = last == bkFull || last == bkIncremental;
        const bool differential = last == bkFull || last == bkDifferential;
        FUi->rbBackupTypeIncremental->setEnabled(incremental);
        FUi->rbBackupTypeDifferential->setEnabled(differential);
        if (differential && profile->BackupType == bkDifferential)
            FUi->rbBackupTypeDifferential->setChecked(true);
        else if (incremental && profile->BackupType == bkIncremental)
            FUi->rbBackupTypeIncremental->setChecked(true);
        else
            FUi->rbBackupTypeFull->setChecked(true);
        const TZVBSettings* settings = ProgramSettings();
        SetDetailsShown(settings && settings->optJobStartShowDetails);
    } else {
        SetDetailsShown(false);
        // Hiding these controls also tells RunClicked to leave the details setting and the
        // profile's RunBackupType untouched.
        FUi->btnDetails->setVisible(false);
        FUi->gbBackupType->setVisible(false);
        FUi->gbArchiveComment->setVisible(false);
    }
}

int TfrmJobStart::Execute(TBackupSet* profile, TArchiveItem* archive, int kind, bool simulated)
{
    Prepare(profile, archive, kind, simulated);
    // The size must be final before the dialog is centred, because rect() depends on it. Without
    // an owner the position is left alone.
    adjustSize();
    if (QWidget* owner = parentWidget())
        move(owner->window()->frameGeometry().center() - rect().center());
    return exec();
}

void TfrmJobStart::SetDetailsShown(bool shown)
{
    FDetailsShown = shown;
    FUi->pnlDetails->setVisible(shown);
    // The captions are the same in every language.
    FUi->btnDetails->setText(shown ? QStringLiteral("hide details") : QStringLiteral("show details"));
    // Before the first show there is nothing to resize, because Execute adjusts the size itself
    // after Prepare.
    if (isVisible()) {
        // The dialog grows and shrinks by the details' height.
        setMinimumHeight(0);
        adjustSize();
        resize(width(), sizeHint().height());
    }
}

void TfrmJobStart::ToggleDetails()
{
    SetDetailsShown(!FDetailsShown);
}

void TfrmJobStart::RunClicked()
{
    FSimulated = FUi->cbSimulatedRun->isChecked();
    // isHidden looks at the box's own state, as set by Prepare, and not at whether a parent is
    // hidden. Collapsed details therefore do not stop the chosen type from being stored.
    if (FProfile && !FUi->gbArchiveComment->isHidden()) {
        FProfile->RunBackupType = FUi->rbBackupTypeDifferential->isChecked() ? bkDifferential
                                  : FUi->rbBackupTypeIncremental->isChecked() ? bkIncremental
                                                                              : bkFull;
    }
    if (!FUi->btnDetails->isHidden())
        if (TZVBSettings* settings = ProgramSettings())
            settings->optJobStartShowDetails = FDetailsShown;
    done(1);
}

QStringList TfrmJobStart::CommentLines() const
{
    const QString text = FUi->mArchiveComment->toPlainText();
    // Splitting an empty text would give one empty line, so no comment is returned as an empty
    // list.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}
