/*
 * Builds the options page of the profile editor and carries its values between the widgets and a
 * TBackupSet. The constructor lays out captioned groups in one scroll area; LoadProfile then fills
 * the widgets and StoreProfile reads them back into the profile. Two small rules keep the widgets
 * consistent: ApplyRules greys out what an unticked box makes pointless, and ExitBoxClicked lets
 * at most one action after a run stay ticked. Whether the comment group is hidden also decides
 * whether the comment is loaded and stored at all. The shadow copy test stands apart from the
 * profile and uses only the form's settings.
 */
#include "propoptionspage.h"

#include "frmproperties.h"
#include "zevbusycursor.h"
#include "zevbuttonedit.h"
#include "zevenable.h"
#include "zevgroupboxwidget.h"
#include "zevreadablecolor.h"

#include "foundation/vsslink.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "foundation/zevcommonproc.h"
#include "platform/paths.h"
#include "profile/backupset.h"
#include "zevplaintext.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// Returns a group that already has an empty vertical layout and a place at the end of the list.
// Callers fill it through group->layout(), and some cast that layout to QVBoxLayout, so the layout
// type made here must not change without them.
TZEVGroupBoxWidget* Group(const QString& caption, const char* name, QWidget* parent, QVBoxLayout* list)
{
    auto* group = new TZEVGroupBoxWidget(parent);
    group->setObjectName(QLatin1String(name));
    group->SetCaption(caption);
    group->SetOptions(TZEVGroupBoxWidget::DefaultOptions);
    // A light band under a light palette, a dark one under a dark palette: the palette's text
    // reads on it.
    const QColor band = ZEVBackgroundForBase(QColor(245, 245, 245));
    group->SetCaptionColors(band, band);
    group->SetTextColors(parent->palette().color(QPalette::WindowText),
                         parent->palette().color(QPalette::WindowText));
    // A layout constructed with a widget installs itself there and belongs to it, so the pointer
    // need not be kept.
    new QVBoxLayout(group);
    list->addWidget(group);
    return group;
}

} // namespace

TZEVOptionsPage::TZEVOptionsPage(QWidget* parent)
    : TZEVPropertiesPage(ZEVTranslate("Options"), QStringLiteral("tsOptions"), 7, parent)
{
    auto* layout = new QVBoxLayout(this);
    FScroll = new QScrollArea(this);
    FScroll->setObjectName(QStringLiteral("sbOptions"));
    FScroll->setWidgetResizable(true);
    FScroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(FScroll);
    auto* list = new QVBoxLayout(content);
    list->setContentsMargins(0, 0, 0, 0);

    TZEVGroupBoxWidget* progress = Group(ZEVTranslate("Progress Window"), "gbProgressWindow", content, list);
    FSimpleProgress =
        NamedCheckBox(ZEVTranslate("Simple Job Progress Window (improves performance)"), "chkSimpleProgress", progress);
    FNoFiles = NamedCheckBox(ZEVTranslate("Do not show files (improves performance)"), "chkProgressNoFiles", progress);
    progress->layout()->addWidget(FSimpleProgress);
    progress->layout()->addWidget(FNoFiles);

    TZEVGroupBoxWidget* after = Group(ZEVTranslate("After Run"), "gbAfterRun", content, list);
    FExitProgram = NamedCheckBox(ZEVTranslate("Exit Program"), "chkExitProgram", after);
    FShutDown = NamedCheckBox(ZEVTranslate("Shut Down the Computer"), "chkExitShutDown", after);
    FLogOff = NamedCheckBox(ZEVTranslate("Log Off"), "chkExitLogOff", after);
    FHibernate = NamedCheckBox(ZEVTranslate("Hibernate"), "chkExitHibernate", after);
    FStandby = NamedCheckBox(ZEVTranslate("Stand by"), "chkExitStandby", after);
    // The boxes react to clicked, which a user's click sends but setChecked does not. LoadProfile
    // can therefore set them, and ExitBoxClicked can clear the others, without the handler running
    // again.
    for (QCheckBox* box : {FExitProgram, FShutDown, FLogOff, FHibernate, FStandby}) {
        after->layout()->addWidget(box);
        connect(box, &QCheckBox::clicked, this, [this, box] { ExitBoxClicked(box); });
    }

    TZEVGroupBoxWidget* job = Group(ZEVTranslate("Job"), "gbJob", content, list);
    auto* priorityRow = new QHBoxLayout;
    auto* priorityLabel = ZEVNewLabel(ZEVTranslate("Thread Priority:"), job);
    FPriority = new QComboBox(job);
    FPriority->setObjectName(QStringLiteral("cbThreadPriority"));
    // The position in this list is the number kept in ThreadPriority: Idle is 0, Normal is 3 and
    // Timecritical is 6. Reordering or inserting entries would change the meaning of stored
    // profiles and of the fallback in LoadProfile.
    FPriority->addItems({ZEVTranslate("Idle"), ZEVTranslate("Lowest"), ZEVTranslate("Below normal"),
                         ZEVTranslate("Normal"), ZEVTranslate("Above normal"), ZEVTranslate("Highest"),
                         ZEVTranslate("Timecritical")});
    FPriority->setToolTip(ZEVTranslate("Priorities above normal need the right to raise a program's priority "
                                       "(the administrator's); without it the job runs at normal priority."));
    priorityLabel->setBuddy(FPriority);
    priorityRow->addWidget(priorityLabel);
    priorityRow->addWidget(FPriority);
    priorityRow->addStretch(1);
    // QLayout itself has no addLayout, hence the cast; it holds because Group gives each group a
    // QVBoxLayout.
    static_cast<QVBoxLayout*>(job->layout())->addLayout(priorityRow);
    FUseTemp = NamedCheckBox(ZEVTranslate("Use a separate temporary location"), "chkUseCustomTemp", job);
    job->layout()->addWidget(FUseTemp);
    auto* tempRow = new QHBoxLayout;
    auto* tempLabel = ZEVNewLabel(ZEVTranslate("Temporary Folder:"), job);
    FTempDir = new TZEVDirectoryEdit(job);
    FTempDir->setObjectName(QStringLiteral("edCustomTemp"));
    tempLabel->setBuddy(FTempDir);
    tempRow->addWidget(tempLabel);
    tempRow->addWidget(FTempDir, 1);
    static_cast<QVBoxLayout*>(job->layout())->addLayout(tempRow);

    TZEVGroupBoxWidget* open = Group(ZEVTranslate("Open Files"), "gbOpenFiles", content, list);
    auto* vssRow = new QHBoxLayout;
    FUseVSS = NamedCheckBox(ZEVTranslate("Use the Volume Shadow Copy Service to copy open files"), "chkUseVSS", open);
    FTestVSS = new QPushButton(ZEVTranslate("Test..."), open);
    FTestVSS->setObjectName(QStringLiteral("btnVSSCheck"));
    vssRow->addWidget(FUseVSS);
    vssRow->addStretch(1);
    vssRow->addWidget(FTestVSS);
    static_cast<QVBoxLayout*>(open->layout())->addLayout(vssRow);

    FCommentGroup = Group(ZEVTranslate("Comment"), "gbComment", content, list);
    FCommentGroup->layout()->addWidget(ZEVNewLabel(ZEVTranslate("Comment:"), FCommentGroup));
    FComment = new QPlainTextEdit(FCommentGroup);
    FComment->setObjectName(QStringLiteral("memOptionsComment"));
    // Tab leaves the comment for the next control instead of typing a tab character.
    FComment->setTabChangesFocus(true);
    // Room for about four lines of text: with a font height of 16 pixels the minimum is 64.
    FComment->setMinimumHeight(FComment->fontMetrics().height() * 4);
    FCommentGroup->layout()->addWidget(FComment);
    // The stretch takes up spare height, so the groups stay together at the top of a tall window.
    list->addStretch(1);
    // The scroll area takes ownership of the content here. Qt wants the content's layout to be in
    // place before this call.
    FScroll->setWidget(content);
    layout->addWidget(FScroll);

    connect(FUseTemp, &QCheckBox::clicked, this, &TZEVOptionsPage::ApplyRules);
    connect(FUseVSS, &QCheckBox::clicked, this, &TZEVOptionsPage::ApplyRules);
    connect(FTestVSS, &QPushButton::clicked, this, &TZEVOptionsPage::TestShadowCopy);
}

void TZEVOptionsPage::Init(TfrmProperties* form)
{
    TZEVPropertiesPage::Init(form);
    FScroll->horizontalScrollBar()->setValue(0);
    FScroll->verticalScrollBar()->setValue(0);
}

// Call this before LoadProfile. If the group were hidden during the load and shown afterwards,
// StoreProfile would replace the profile's comment with whatever the edit field happened to hold.
void TZEVOptionsPage::SetCommentVisible(bool visible)
{
    FCommentGroup->setVisible(visible);
}

// Only the enabled state changes here. The folder text stays, and StoreProfile writes it even
// while the box is unticked, so ticking the box again brings the same folder back.
void TZEVOptionsPage::ApplyRules()
{
    SetControlEnabled(FTempDir, FUseTemp->isChecked());
    FTestVSS->setEnabled(FUseVSS->isChecked());
}

void TZEVOptionsPage::ExitBoxClicked(QCheckBox* box)
{
    // Unticking a box touches no other, so all five may be clear; StoreProfile then keeps
    // exitNone.
    if (!box->isChecked())
        return;
    for (QCheckBox* other : {FExitProgram, FShutDown, FLogOff, FHibernate, FStandby})
        if (other != box)
            other->setChecked(false);
}

void TZEVOptionsPage::LoadProfile(TBackupSet* profile)
{
    // A priority outside the list is shown as Normal. With seven entries, 7 or -1 selects index 3,
    // and the next StoreProfile writes that 3 into the profile.
    FPriority->setCurrentIndex(profile->ThreadPriority >= 0 && profile->ThreadPriority < FPriority->count()
                                   ? profile->ThreadPriority
                                   : 3);
    FUseTemp->setChecked(profile->UseCustomTemp);
    FTempDir->SetText(profile->CustomTempDir);
    FUseVSS->setChecked(profile->UseVSS);
    // setChecked sends no clicked signal, so the dependent controls have to be brought in line by
    // hand after both boxes are set.
    ApplyRules();
    // The box knows two states only: a mode other than progressnotifMinimal loads as unticked and
    // is stored as progressnotifFull.
    FSimpleProgress->setChecked(profile->JobProgressNotificationMode == progressnotifMinimal);
    FNoFiles->setChecked(profile->JobProgressNoFiles);
    // ExitMode holds a single value, so these comparisons tick one box at most, and none for
    // exitNone.
    FExitProgram->setChecked(profile->ExitMode == exitApplication);
    FShutDown->setChecked(profile->ExitMode == exitShutDown);
    FLogOff->setChecked(profile->ExitMode == exitLogoff);
    FHibernate->setChecked(profile->ExitMode == exitHibernate);
    FStandby->setChecked(profile->ExitMode == exitStandby);
    // isHidden tells whether the group itself was hidden on purpose. isVisible would also be false
    // while the page or its window is not on screen yet, and the comment would then be skipped.
    if (!FCommentGroup->isHidden())
        FComment->setPlainText(profile->GetComment()->Items().join(QLatin1Char('\n')));
}

void TZEVOptionsPage::StoreProfile(TBackupSet* profile)
{
    profile->ThreadPriority = FPriority->currentIndex();
    profile->UseCustomTemp = FUseTemp->isChecked();
    profile->CustomTempDir = FTempDir->GetText();
    profile->UseVSS = FUseVSS->isChecked();
    profile->JobProgressNotificationMode = FSimpleProgress->isChecked() ? progressnotifMinimal : progressnotifFull;
    profile->JobProgressNoFiles = FNoFiles->isChecked();
    // The starting value stands when no box is ticked.
    profile->ExitMode = exitNone;
    // Each ticked box overwrites the one before it, so the last match in this order wins: were
    // Shut Down and Log Off both ticked, exitLogoff would be stored. ExitBoxClicked normally
    // leaves only one to find.
    const std::pair<QCheckBox*, TZEVExitMode> order[] = {{FExitProgram, exitApplication},
                                                         {FShutDown, exitShutDown},
                                                         {FHibernate, exitHibernate},
                                                         {FStandby, exitStandby},
                                                         {FLogOff, exitLogoff}};
    for (const auto& [box, mode] : order)
        if (box->isChecked())
            profile->ExitMode = mode;
    if (!FCommentGroup->isHidden()) {
        const QString text = FComment->toPlainText();
        // Splitting an empty string would give a list with one empty line, so empty text is stored
        // as an empty list. Blank lines inside the text are kept: "a", an empty line and "b"
        // become three items.
        profile->GetComment()->SetItems(text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n')));
    }
}

// The folder matters only while the separate location is ticked. A text of nothing but blanks
// counts as empty; whether the folder exists is not examined here.
bool TZEVOptionsPage::ValidatePage()
{
    if (FUseTemp->isChecked() && FTempDir->GetText().trimmed().isEmpty()) {
        ShowMessageBox(ZEVTranslate("Please select the target directory."), mtWarning);
        return false;
    }
    return true;
}

// Each way out shows a message and returns the same text. The checks run from cheap to costly:
// availability, then initialization, then a real copy of one file.
QString TZEVOptionsPage::TestShadowCopy()
{
    const QString gap = QStringLiteral("\n\n");
    const QString head = GetWindowsVersionText() + gap;
    if (!TZEVVSSLink::IsAvailable()) {
        const QString text = head + ZEVTranslate("Volume Shadow Copy Service is not available on this system.");
        ShowMessageBox(text, mtError);
        return text;
    }
    const QString init = ZEVTranslate("Initializing Volume Shadow Copy Service...");
    const QString temp = Form && Form->ProgramSettings ? Form->ProgramSettings->TempFolder : QString();
    TZEVVSSLink link;
    // A result other than zero means failure here, as it does for CopyFromShadow below.
    if (link.Init(QString(), temp)) {
        const QString text = head + init + gap + ZEVTranslate("Failed.");
        ShowMessageBox(text, mtError);
        return text;
    }
    QString text;
    QString copy;
    {
        // The enclosing braces end the busy object's life before the message box opens.
        const TZEVBusyCursor busy;
        // A file this program keeps open: its work settings.
        const QString source = Form && Form->WorkSettings ? Form->WorkSettings->FileName : QString();
        // The copy keeps the source's bare file name as its base: a source of D:\data\work.ini
        // gives work.ini. Without a backslash lastIndexOf returns -1, and mid(0) takes the whole
        // string.
        copy = UniqueFileNameFor(temp, source.mid(source.lastIndexOf(QLatin1Char('\\')) + 1), true);
        // If no name for the copy could be found, -1 takes the failure branch without touching the
        // shadow copy; 0 is the only success.
        const int result = copy.isEmpty() ? -1 : link.CopyFromShadow(source, copy);
        text = head + init + gap +
               (result == 0 ? ZEVTranslate("File copied successfully.") + gap + ZEVTranslate("Success.")
                            : ZEVTranslate("Failed to copy file.") + gap + ZEVTranslate("Failed."));
    }
    // The copy served only as proof. It is removed after a failure too, since a broken-off copy
    // may have left a partial file.
    if (!copy.isEmpty())
        QFile::remove(zevb::platform::NativePath(copy));
    // The result variable ended with the block, so the icon is chosen by the text's last words. A
    // change to the wording of the success branch must be made here as well.
    ShowMessageBox(text, text.endsWith(ZEVTranslate("Success.")) ? mtInformation : mtError);
    return text;
}
