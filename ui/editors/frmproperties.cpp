/*
 * Runs the profile editor: a wizard for a new profile, and the same pages for an existing profile
 * or the template of defaults. The constructor makes all pages once; the profile's type and state
 * decide which of them are in the set. The pages work on FWorkingCopy, a separate object:
 * LoadProfile fills them from a profile, StoreProfile writes them back, and Finish validates,
 * saves and accepts. FInitialising and FRebuilding hold back checks and summary updates while
 * pages are loaded or swapped. A modal run ends in done, where Release gives up the working copy,
 * its lock and the in-use mark.
 */
#include "frmproperties.h"
#include "archivecopier.h"
#include "ui_frmproperties.h"

#include "backupsetsmanager.h"
#include "framepropertiessources.h"
#include "framesyncoptionsfolders.h"
#include "frmsyncpreview.h"
#include "mainhooks.h"
#include "propactionspage.h"
#include "propdestinationpage.h"
#include "propertiespage.h"
#include "proplogpage.h"
#include "propmodepage.h"
#include "propoptionspage.h"
#include "propschedulepage.h"
#include "propsourcepage.h"
#include "propstartpage.h"
#include "propstoragepage.h"
#include "propsyncpages.h"
#include "zevbglobals.h"
#include "zevbuidesktopui.h"
#include "zevimagelist.h"
#include "zevwizard.h"

#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevbuidesktop.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevmstask.h"
#include "platform/paths.h"
#include "platform/shownpaths.h"
#include "profile/backupitem.h"
#include "profile/zevbprofilegroups.h"
#include "zevplaintext.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

QString TypeName(TZEVBackupSetType type)
{
    switch (type) {
    case bsSync: return ZEVTranslate("Synchronization Set");
    case bsCleanup: return ZEVTranslate("Cleanup Set");
    default: return ZEVTranslate("Backup Set");
    }
}

// Meaningful only right after a failed save, as it reads the result of the profile's last one.
QString SaveFailureText(const TBackupSet* profile)
{
    return profile->LastSaveResult() == TBackupSet::TSaveResult::InUse
        ? ZEVTranslate("The profile is in use.")
        : ZEVTranslate("The profile file could not be written.");
}

} // namespace

TfrmProperties::TfrmProperties(QWidget* parent)
    : QDialog(parent), ui(new Ui::frmProperties), FManager(new TZEVWizardManager(this))
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    // The methods below reach the program's objects through these members, not through the
    // globals, and check the ones they call for null.
    WorkSettings = zevbmain::WorkSettings;
    ProgramSettings = zevbmain::ProgramSettings;
    ProfileGroups = zevbmain::ProfileGroups;
    ProfileList = zevbmain::BackupSetsManager;
    OpenProfiles = zevbmain::BackupSetManager;
    Scheduler = zevbmain::MsScheduler;
    Writer = zevbmain::CDRW;

    SetupWizardForm(this, FManager,
                    {ui->pnlHeader, ui->lblHeader, ui->lblPageTitle, ui->pnlSide, ui->pnlButtons, ui->pcPages,
                     ui->btnBack, ui->btnNext, ui->btnCancel});
    // The bottom panel holds the "Default" box, whose text comes from the palette: so does the fill.
    ui->pnlBottom->SetPaletteFill(true);
    connect(FManager, &TZEVWizardManager::OnPageChanging, this, &TfrmProperties::PageChanging);
    connect(FManager, &TZEVWizardManager::OnPageChanged, this, &TfrmProperties::PageChanged);
    connect(FManager, &TZEVWizardManager::OnFinish, this, &TfrmProperties::Finish);

    FStart = new TZEVStartPage(this);
    FFinish = new TZEVFinishPage(this);
    FSource = new TZEVSourcePage(this);
    FSources = new TframePropertiesSources(this);
    // The box sits on the Sources page but is owned and read by this class; ApplyBackupFirstRule
    // shows it for cleanup profiles only.
    FBackupFirst = new QCheckBox(ZEVTranslate("Backup files and registry keys before cleanup"), FSources);
    FBackupFirst->setObjectName(QStringLiteral("chkBackupFirst"));
    FSources->layout()->addWidget(FBackupFirst);
    connect(FBackupFirst, &QCheckBox::clicked, this, &TfrmProperties::ApplyBackupFirstRule);
    FDestination = new TZEVDestinationPage(this);
    FBackupType = new TZEVModePage(this);
    FStorage = new TZEVStoragePage(this);
    FLog = new TZEVLogPage(this);
    FActions = new TZEVActionsPage(this);
    FOptions = new TZEVOptionsPage(this);
    FSchedule = new TZEVSchedulePage(this);
    FFolders = new TZEVSyncFoldersPage(this);
    FMode = new TZEVSyncModePage(this);
    connect(FFolders->Frame(), &TframeSyncOptionsFolders::MultipleItemsRequested, this,
            &TfrmProperties::SwitchToMultipleItems);
    connect(FFolders->Frame(), &TframeSyncOptionsFolders::PreviewRequested, this, &TfrmProperties::PreviewSyncItem);
    connect(FSources, &TframePropertiesSources::SingleItemRequested, this, &TfrmProperties::SwitchToSingleItem);
    FAllPages = {FStart, FSource, FSources, FFolders, FMode, FDestination, FBackupType, FStorage,
                 FLog, FActions, FOptions, FSchedule, FFinish};
    // The side panel fits the longest page caption beside its image.
    int captionWidth = 0;
    // Pages outside the current set are initialised and measured too, so swapping pages later
    // needs no new Init and no new panel width.
    for (TZEVPropertiesPage* page : std::as_const(FAllPages)) {
        page->Init(this);
        page->hide();
        captionWidth = std::max(captionWidth, fontMetrics().horizontalAdvance(page->Caption()));
    }
    ui->pnlSide->setFixedWidth(captionWidth + fontMetrics().height() * 4);
    // A page taller than a small screen (or a large scale) scrolls; Next and Cancel stay on it.
    // The window opens in the size its pages ask for (then fitted into the screen).
    const QSize natural = sizeHint();
    // Comes after the size hint is taken, because a scroll area does not pass on the full size its
    // content asks for.
    MakeScrollable(ui->pcPages);
    resize(natural.expandedTo(QSize(fontMetrics().averageCharWidth() * 110, fontMetrics().height() * 36)));
}

// Covers the paths that never reach done, such as a refused profile type. After done the pointers
// are null and their steps are skipped.
TfrmProperties::~TfrmProperties()
{
    Release();
    delete ui;
}

// ---- state ------------------------------------------------------------------------------------

bool TfrmProperties::RunProfile() const { return FFinish->RunProfile()->isChecked(); }
bool TfrmProperties::SimulatedRun() const { return FFinish->SimulatedRun()->isChecked(); }
bool TfrmProperties::RunWizardAgain() const { return FFinish->RunWizardAgain()->isChecked(); }
QString TfrmProperties::NewProfileName() const { return FStart->ProfileName(); }

// Only a cleanup can do without the backup, so the box counts for that type alone; other types,
// and a dialog without a working copy, give true.
bool TfrmProperties::BackupFirst() const
{
    return !FWorkingCopy || FWorkingCopy->BackupSetType != bsCleanup || FBackupFirst->isChecked();
}

void TfrmProperties::SetBackupFirst(bool value)
{
    // setChecked emits no clicked signal, so the rule has to be applied by hand.
    FBackupFirst->setChecked(value);
    ApplyBackupFirstRule();
}

QString TfrmProperties::DefaultProfileFile() const
{
    return ProgramSettings ? ProgramSettings->DefaultProfileFileName : QString();
}

TZEVPropertiesPage* TfrmProperties::CurrentPage() const
{
    return FManager->CurrentPage ? qobject_cast<TZEVPropertiesPage*>(FManager->CurrentPage->Sheet) : nullptr;
}

// Searches the current set only: a page that exists but was left out of the set gives nullptr.
TZEVPropertiesPage* TfrmProperties::Page(const QString& objectName) const
{
    for (TZEVWizardPage* page : FManager->Pages)
        if (page->Sheet && page->Sheet->objectName() == objectName)
            return qobject_cast<TZEVPropertiesPage*>(page->Sheet);
    return nullptr;
}

QStringList TfrmProperties::PageNames() const
{
    QStringList names;
    for (TZEVWizardPage* page : FManager->Pages)
        names.append(page->Sheet->objectName());
    return names;
}

// ---- page set -----------------------------------------------------------------------------------

void TfrmProperties::AddPage(TZEVPropertiesPage* page, bool enabled)
{
    // The tab widget and the wizard manager each keep their own list of the pages, so the two must
    // be changed together.
    ui->pcPages->addTab(page, page->Caption());
    FManager->AddPage(page, enabled);
}

void TfrmProperties::InsertPages(int position, const QList<TZEVPropertiesPage*>& pages)
{
    for (TZEVPropertiesPage* page : pages) {
        ui->pcPages->insertTab(position, page, page->Caption());
        TZEVWizardPage* added = FManager->AddPage(page, true);
        // The manager's entry is moved to the place its tab has. Inserting two pages at position 1
        // puts them at 1 and 2. The moves act directly on the manager's list, so it is reindexed
        // after the loop.
        FManager->Pages.move(FManager->Pages.indexOf(added), position);
        ++position;
    }
    FManager->ReindexPages();
}

void TfrmProperties::RemovePage(TZEVPropertiesPage* page)
{
    FManager->RemovePage(page);
    ui->pcPages->removeTab(ui->pcPages->indexOf(page));
}

// Needs FWorkingCopy with its type and items, and FNewProfile and FTemplate already set. A new
// cleanup profile, for example, gets Start, Sources, the three backup pages, Log, Actions,
// Options, Schedule and Finish: ten pages.
void TfrmProperties::BuildPageSet()
{
    FManager->ClearPages();
    // Removing a tab does not delete its page, so the same page objects can be added again below.
    while (ui->pcPages->count() > 0)
        ui->pcPages->removeTab(0);
    const TZEVBackupSetType type = FWorkingCopy->BackupSetType;
    if (FNewProfile)
        AddPage(FStart);
    switch (type) {
    case bsBackup:
        AddPage(FWorkingCopy->SingleSourceBackup ? static_cast<TZEVPropertiesPage*>(FSource) : FSources);
        AddPage(FDestination);
        AddPage(FBackupType);
        AddPage(FStorage);
        break;
    case bsSync:
        // A single pair of folders has two pages of its own; with a second item the list page
        // takes the place of both.
        if (FWorkingCopy->GetBackupItems()->Count() < 2) {
            AddPage(FFolders);
            AddPage(FMode);
        } else {
            AddPage(FSources);
        }
        break;
    default:
        // The backup pages of a cleanup join the set even when the box is clear, only disabled, so
        // that ApplyBackupFirstRule can switch them without a rebuild.
        AddPage(FSources);
        AddPage(FDestination, FBackupFirst->isChecked());
        AddPage(FBackupType, FBackupFirst->isChecked());
        AddPage(FStorage, FBackupFirst->isChecked());
        break;
    }
    AddPage(FLog);
    AddPage(FActions);
    AddPage(FOptions);
    // A new profile's comment is on the Start page.
    FOptions->SetCommentVisible(!FNewProfile);
    // Only the template of a backup goes without the Schedule page, which is why other methods
    // look the page up in the set before using it.
    if (!(FTemplate && type == bsBackup))
        AddPage(FSchedule);
    if (FNewProfile)
        AddPage(FFinish);
}

// Brings the box, the three backup pages and the Log page into line with each other. It has to run
// after each change of the box or of the profile type.
void TfrmProperties::ApplyBackupFirstRule()
{
    const bool cleanup = FWorkingCopy && FWorkingCopy->BackupSetType == bsCleanup;
    FBackupFirst->setVisible(cleanup);
    if (!cleanup) {
        // StoreProfile copies the box into BackupFirst for each type, so outside cleanup the
        // hidden box is kept ticked.
        FBackupFirst->setChecked(true);
        FLog->SetTargetLocationAllowed(!FWorkingCopy || FWorkingCopy->BackupSetType != bsSync);
        return;
    }
    const bool on = FBackupFirst->isChecked();
    // BuildPageSet puts these three into every cleanup set, so the lookups find them whether the
    // box is ticked or not.
    for (QWidget* sheet : {static_cast<QWidget*>(FDestination), static_cast<QWidget*>(FBackupType),
                           static_cast<QWidget*>(FStorage)})
        FManager->SetPageEnabled(FManager->FindPageBySheet(sheet), on);
    FLog->SetTargetLocationAllowed(on);
}

void TfrmProperties::ApplyTypeHeader()
{
    const TZEVBackupSetType type = FWorkingCopy->BackupSetType;
    ui->lblHeader->setText(type == bsSync      ? ZEVTranslate("Synchronize")
                           : type == bsCleanup ? ZEVTranslate("Cleanup")
                                               : ZEVTranslate("Backup"));
    // Only a backup can become the template. The box is cleared as well as hidden, so a tick does
    // not linger on a type that cannot use it.
    if (type != bsBackup)
        ui->chkDefault->setChecked(false);
    ui->chkDefault->setVisible(type == bsBackup);
    FSources->SetSingleItemVisible(type == bsSync);
    ApplyBackupFirstRule();
    FManager->SetWizardMode(FNewProfile);
    CentreOnScreen();
}

void TfrmProperties::CentreOnScreen()
{
    // Without a valid screen area the window keeps its position, but it is fitted either way.
    const QRect area = ScreenArea(this);
    if (area.isValid())
        move(area.center() - rect().center());
    FitFormToScreen(this);
}

// ---- pages and summary ------------------------------------------------------------------------

void TfrmProperties::PageChanging(QObject*, int oldIndex, int newIndex, bool& allow)
{
    // Only a step forward is checked: going from page 2 to 3 needs valid input, going from 2 back
    // to 1 does not. A negative old index means no page is being left.
    if (!FInitialising && oldIndex >= 0 && newIndex > oldIndex && !ValidatePage())
        allow = false;
}

void TfrmProperties::PageChanged(QObject*, int, int)
{
    TZEVPropertiesPage* page = CurrentPage();
    ui->lblPageTitle->setText(page ? page->Caption() : QString());
    // The summary stores the pages into the working copy. While they are still being loaded or
    // swapped, that would write half-filled pages into the profile.
    if (!FInitialising && !FRebuilding)
        RefreshSummary();
}

void TfrmProperties::RefreshSummary()
{
    if (!FWorkingCopy)
        return;
    // The store comes first, so the texts below describe what the pages show now. It also means
    // that each page change brings the working copy up to date without touching the file.
    StoreProfile(FWorkingCopy, false);
    FWorkingCopy->Cached_Sources = FWorkingCopy->GetSourcesText();
    FWorkingCopy->Cached_Targets = FWorkingCopy->GetTargetsText();
    QStringList lines;
    TBackupSetManager::GetProfileSummary(FWorkingCopy, &lines);
    ui->memSummary->setPlainText(zevb::platform::ShownText(lines.join(QLatin1Char('\n'))));
}

bool TfrmProperties::ValidatePage()
{
    return ValidatePage(CurrentPage());
}

bool TfrmProperties::ValidatePage(TZEVPropertiesPage* page)
{
    // The template may be left with incomplete pages, so it is never checked.
    if (FTemplate || !page)
        return true;
    // A cleanup without a backup does not use these pages, so what they hold must not stop the
    // user.
    if (!BackupFirst() && (page == FDestination || page == FBackupType || page == FStorage))
        return true;
    return page->ValidatePage();
}

bool TfrmProperties::ValidateAllPages()
{
    // A new profile's side panel reaches Finish past pages never shown: each one that applies
    // is checked, and the first that wants input is shown.
    for (TZEVWizardPage* entry : FManager->Pages) {
        auto* page = qobject_cast<TZEVPropertiesPage*>(entry->Sheet);
        // Disabled entries are passed over before validation, so a page the user cannot reach does
        // not block Finish.
        if (!entry->Enabled || !page || ValidatePage(page))
            continue;
        if (FManager->CurrentPage != entry)
            FManager->GoToPage(entry);
        return false;
    }
    return true;
}

// ---- synchronisation pages ------------------------------------------------------------------------

void TfrmProperties::SwitchToMultipleItems()
{
    // The folders entry is found only while the pair has its own pages; a request made when the
    // list page is already in place does nothing.
    TZEVWizardPage* folders = FManager->FindPageBySheet(FFolders);
    if (!FWorkingCopy || FWorkingCopy->BackupSetType != bsSync || !folders)
        return;
    // Until both flags are cleared, page changes are neither validated nor followed by a summary,
    // which would store pages that are just being exchanged.
    FInitialising = true;
    FRebuilding = true;
    // The two pages are stored before they go, because the list page is loaded from the working
    // copy and would otherwise miss their last changes.
    FFolders->Frame()->Store();
    FMode->StoreProfile(FWorkingCopy);
    // Read before the removal, since this is the place the new page has to take.
    const int position = folders->Index;
    RemovePage(FFolders);
    RemovePage(FMode);
    InsertPages(position, {FSources});
    FManager->GoToPage(FManager->FindPageBySheet(FSources));
    FSources->LoadProfile(FWorkingCopy);
    FInitialising = false;
    FRebuilding = false;
}

void TfrmProperties::SwitchToSingleItem()
{
    TZEVWizardPage* sources = FManager->FindPageBySheet(FSources);
    if (!FWorkingCopy || FWorkingCopy->BackupSetType != bsSync || !sources)
        return;
    // The pair's pages can show one item only, so with two or more the user must first delete the
    // others in the list.
    if (FWorkingCopy->GetBackupItems()->Count() >= 2) {
        ShowMessageBox(ZEVTranslate("Cannot switch to single item mode.") + QStringLiteral("\r\n") +
                           ZEVTranslate("Profile contains more than one item."),
                       mtWarning);
        return;
    }
    FInitialising = true;
    FRebuilding = true;
    const int position = sources->Index;
    RemovePage(FSources);
    InsertPages(position, {FFolders, FMode});
    // The frames take the pair before the page shows: the one they held may have been deleted.
    FFolders->LoadProfile(FWorkingCopy);
    FMode->LoadProfile(FWorkingCopy);
    FWorkingCopy->GetSingleSyncItem()->FolderParams()->IncludeProfileFilters = false;
    FManager->GoToPage(FManager->FindPageBySheet(FFolders));
    FInitialising = false;
    FRebuilding = false;
}

void TfrmProperties::PreviewSyncItem()
{
    if (!FWorkingCopy || FWorkingCopy->BackupSetType != bsSync)
        return;
    // Called for its store: the preview works on the working copy, which must first take over what
    // the pages show.
    RefreshSummary();
    TfrmSyncPreview::ExecuteEdit(this, FWorkingCopy, FWorkingCopy->GetSingleSyncItem(), false);
}

// ---- load and store -----------------------------------------------------------------------------

void TfrmProperties::LoadProfile(TBackupSet* profile)
{
    // The editor's load is one action of its own: each question to the service managers is asked
    // once, and one not answered ends them all.
    const TServiceManagerAction action(true);
    // FWorkingCopy decides which pages take part, while the values come from profile. The two
    // differ in NewProfile, which first loads the template.
    if (FWorkingCopy->BackupSetType == bsSync && FManager->FindPageBySheet(FFolders)) {
        FFolders->LoadProfile(profile);
        FMode->LoadProfile(profile);
    }
    if (FWorkingCopy->BackupSetType == bsBackup && FWorkingCopy->SingleSourceBackup &&
        FManager->FindPageBySheet(FSource))
        FSource->LoadProfile(profile);
    // The list is loaded from the working copy alone, so the template's items never appear in a
    // new profile.
    if (profile == FWorkingCopy)
        FSources->LoadProfile(profile);
    FBackupFirst->setChecked(profile->BackupSetType != bsCleanup || profile->BackupFirst);
    ApplyBackupFirstRule();
    FDestination->LoadProfile(profile);
    if (FManager->FindPageBySheet(FLog))
        FLog->LoadProfile(profile);
    // Applied again because the Log page has just been loaded: whether it may offer the target
    // location must follow the box, not the load.
    ApplyBackupFirstRule();
    FActions->LoadProfile(profile);
    for (TZEVPropertiesPage* page : {static_cast<TZEVPropertiesPage*>(FBackupType),
                                     static_cast<TZEVPropertiesPage*>(FStorage),
                                     static_cast<TZEVPropertiesPage*>(FOptions)})
        if (FManager->FindPageBySheet(page))
            page->LoadProfile(profile);
    if (FNewProfile)
        FStart->LoadProfile(profile);
    if (FManager->FindPageBySheet(FSchedule))
        FSchedule->LoadProfile(profile);
}

// Writes the pages into the given profile, which need not be the working copy; the file is written
// only with save, and false means that this failed. The Sources list, Actions and Schedule pages
// take no part, so storing into another profile does not carry their contents over.
bool TfrmProperties::StoreProfile(TBackupSet* profile, bool save)
{
    FDestination->StoreBackupFileName(profile);
    if (FManager->FindPageBySheet(FFolders)) {
        FFolders->StoreProfile(profile);
        FMode->StoreProfile(profile);
    }
    if (profile->BackupSetType == bsBackup && profile->SingleSourceBackup && FManager->FindPageBySheet(FSource))
        FSource->StoreProfile(profile);
    profile->BackupFirst = FBackupFirst->isChecked();
    FDestination->StoreProfile(profile);
    if (FManager->FindPageBySheet(FLog)) {
        FLog->StoreProfile(profile);
    } else {
        profile->LogDetailed = true;
        profile->LogAllFiles = true;
        profile->LogShowFilesize = false;
        profile->LogSkipExcluded = true;
        profile->LogFTPMessages = false;
        profile->LogFormat = logfText;
        profile->LogMailEnabled = false;
        profile->LogToFileTargetEnabled = false;
        profile->LogToFileCustomEnabled = false;
    }
    for (TZEVPropertiesPage* page : {static_cast<TZEVPropertiesPage*>(FBackupType),
                                     static_cast<TZEVPropertiesPage*>(FStorage),
                                     static_cast<TZEVPropertiesPage*>(FOptions)})
        if (FManager->FindPageBySheet(page))
            page->StoreProfile(profile);
    if (FNewProfile)
        FStart->StoreProfile(profile);
    // FLock belongs to the working copy's file, so another profile, such as the template, is saved
    // without it.
    return !save || profile->SaveProfile(profile == FWorkingCopy ? &FLock : nullptr);
}

// ---- entry points -------------------------------------------------------------------------------

int TfrmProperties::NewProfile(const QString& startFolder, TZEVBackupSetType type, bool singleSource)
{
    FWorkingCopy = new TBackupSet(QString(), TBackupSet::cmNew);
    // Its items are saved only when its data counts as loaded.
    FWorkingCopy->LoadProfileData();
    FWorkingCopy->WorkingCopy = true;
    FWorkingCopy->InUse = true;
    FWorkingCopy->BackupSetType = type;
    // These types have no pages. The return comes before the dialog runs, so the working copy just
    // made is freed by Release in the destructor.
    if (type == bsNotDefined || type == bsEncrypt) {
        setResult(mrCancel);
        return mrCancel;
    }
    if (type == bsBackup)
        FWorkingCopy->SingleSourceBackup = singleSource;
    else if (type == bsSync)
        FWorkingCopy->GetSingleSyncItem();
    FNewProfile = true;
    FTemplate = false;
    ui->chkDefault->setChecked(false);
    ui->chkDefault->setEnabled(true);
    setWindowTitle(ZEVTranslate("Properties") + QStringLiteral(" - ") + ZEVTranslate("NEW") + QLatin1Char(' ') +
                   TypeName(type));
    // Stays set until the first page is shown, so loading and the first page change run without
    // checks.
    FInitialising = true;
    BuildPageSet();
    FStartFolder = startFolder;
    if (FStartFolder.isEmpty() && WorkSettings)
        FStartFolder = WorkSettings->optProfilesPath;
    QStringList names;
    if (ProfileList)
        for (TBackupSet* profile : ProfileList->Profiles())
            names.append(profile->GetName());
    FStart->Fill(names, ProfileGroups);

    {
        // The template gives every page setting, none of its items, actions or schedules.
        TBackupSet templ(DefaultProfileFile(), TBackupSet::cmLoad);
        // The pages are to load for the new profile's type, whatever type the file has. With
        // BackupFirst set, a new cleanup starts with the box ticked and its backup pages enabled.
        templ.BackupSetType = type;
        templ.BackupFirst = true;
        LoadProfile(&templ);
        StoreProfile(FWorkingCopy, false);
        // Must happen while templ still exists: it is destroyed at the end of the block, and no
        // page may go on referring to it. The pages that StoreProfile leaves out now show the new
        // profile's own data.
        LoadProfile(FWorkingCopy);
    }
    FSources->SetItemsEditable(true);
    FFinish->Reset();
    ApplyTypeHeader();
    FManager->GoToPage(FManager->Pages.value(0));
    FInitialising = false;
    // Needed here because the page change above skipped the summary while FInitialising was set.
    RefreshSummary();
    return RunModal();
}

// A null profile means the template of defaults. The result is mrOk, mrCancel, or 3 when the
// profile is busy; startPage 1 opens the Schedule page if the set has one.
int TfrmProperties::EditProfile(TBackupSet* profile, int startPage)
{
    if (profile) {
        if (profile->BackupSetType == bsNotDefined || profile->BackupSetType == bsEncrypt) {
            setResult(mrCancel);
            return mrCancel;
        }
        profile->CheckInUse();
        if (profile->IsBusy()) {
            if (OpenProfiles)
                OpenProfiles->ShowProfileInUse(profile, ZEVTranslate("Cannot edit backup set."));
            else
                ShowMessageBox(ZEVTranslate("Cannot edit backup set.") + QStringLiteral("\r\n") +
                                   ZEVTranslate("The profile is in use."),
                               mtWarning);
            setResult(3);
            return 3;
        }
        FListedProfile = profile;
        // Release puts back this value instead of plain false, so a mark that was already there
        // survives the editor.
        FListedWasBusy = profile->InUse;
        profile->InUse = true;
        MainHooks().RepaintProfileNodes(profile);
        // Edits go to a second object read from the same file, so Cancel leaves the listed one as
        // it was.
        FWorkingCopy = new TBackupSet(profile->FileName, TBackupSet::cmLoad);
        FWorkingCopy->WorkingCopy = true;
        // The data must be both loaded and locked. When there is no load error to show, the
        // message says that the profile is in use.
        if (!FWorkingCopy->LoadProfileData(TBackupSet::lmLock, &FLock) || !FWorkingCopy->IsLocked()) {
            const QString reason = FWorkingCopy->LoadError().isEmpty() ? ZEVTranslate("The profile is in use.")
                                                                       : FWorkingCopy->LoadError();
            ShowMessageBox(ZEVTranslate("Cannot edit backup set.") + QStringLiteral("\r\n") + reason, mtError);
            // The dialog has not run, so done will not clean up: the listed profile's mark and the
            // working copy are given back here.
            Release();
            setResult(mrCancel);
            return mrCancel;
        }
        FTemplate = false;
        ui->chkDefault->setChecked(false);
        ui->chkDefault->setEnabled(true);
        setWindowTitle(ZEVTranslate("Properties") + QStringLiteral(" - ") + profile->GetName());
    } else {
        FWorkingCopy = new TBackupSet(DefaultProfileFile(), TBackupSet::cmLoad);
        FWorkingCopy->WorkingCopy = true;
        FWorkingCopy->InUse = true;
        FTemplate = true;
        ui->chkDefault->setChecked(true);
        ui->chkDefault->setEnabled(false);
        setWindowTitle(ZEVTranslate("Properties") + QStringLiteral(" - ") + ZEVTranslate("Default Backup Set"));
        FWorkingCopy->SingleSourceBackup = false;
        // The template always opens on its first page, whatever the caller asked for.
        startPage = 0;
    }
    FNewProfile = false;
    FInitialising = true;
    BuildPageSet();
    LoadProfile(FWorkingCopy);
    // The template keeps no items: its Sources page only shows them.
    FSources->SetItemsEditable(!FTemplate);
    ApplyTypeHeader();
    TZEVWizardPage* first = FManager->Pages.value(0);
    if (startPage == 1)
        if (TZEVWizardPage* schedule = FManager->FindPageBySheet(FSchedule))
            first = schedule;
    FManager->GoToPage(first);
    // Reset after the pages are loaded, so that Finish and done act only on tasks from this run.
    SchedulesChanged = false;
    WindowsTasksChanged = false;
    TasksCreated.clear();
    TasksToDelete.clear();
    FInitialising = false;
    RefreshSummary();
    const int result = RunModal();
    TasksCreated.clear();
    TasksToDelete.clear();
    return result;
}

int TfrmProperties::RunModal()
{
    // Room for the largest page of the set without scrolling, as far as the screen allows
    // (CentreOnScreen fits it in).
    if (auto* area = findChild<QScrollArea*>(QStringLiteral("pcPagesScroll"))) {
        // The area's own size: its viewport is laid out only once the dialog is shown.
        layout()->activate();
        // Adds only what the pages lack and never shrinks: pages asking for 800 by 500 in an area
        // of 700 by 600 widen the window by 100 and leave its height.
        resize(size() + (ui->pcPages->sizeHint() - area->size()).expandedTo(QSize(0, 0)));
    }
    TZEVBUIDesktop* desktop = ProgramSettings ? ProgramSettings->CurrentDesktop() : nullptr;
    if (desktop) {
        // A size kept at another scale or font grows to the room just worked out.
        RestoreFormPlacement(this, desktop->GetWndEditProfileOpt(), size());
        CentreOnScreen(); // in the size kept
    }
    const int result = exec() == Accepted ? mrOk : mrCancel;
    // The placement is kept after Cancel as well as after OK.
    if (desktop)
        StoreFormPlacement(this, desktop->GetWndEditProfileOpt());
    return result;
}

void TfrmProperties::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The summary fills what the side buttons leave.
    ui->memSummary->setMinimumHeight(ui->memSummary->fontMetrics().height() * 6);
    // A new profile starts with its name: typed keys must not tick "Default" or a group.
    if (FNewProfile && FStart->isVisibleTo(this))
        FStart->NameBox()->setFocus(Qt::OtherFocusReason);
}

// ---- finishing and closing ------------------------------------------------------------------------

void TfrmProperties::DeleteTasks(const QStringList& names)
{
    if (!Scheduler)
        return;
    QStringList kept;
    for (const QString& name : names) {
        const int32_t result = Scheduler->DeleteTask(name);
        // A task that cannot be opened counts as gone, so only other failures reach the warning.
        // One failure does not stop the rest from being deleted.
        if (result != 0 && result != int32_t(SCHED_E_CANNOT_OPEN_TASK))
            kept << name;
    }
    if (!kept.isEmpty())
        ShowMessageBox(ZEVTranslate("The system scheduler did not delete these scheduled tasks. They may still "
                                    "start the backup set:")
                           + QStringLiteral("\r\n\r\n") + kept.join(QStringLiteral("\r\n")),
                       mtWarning);
}

// The order matters: validate, name the file, move the archives, save, and only then touch tasks,
// groups and the template. Each early return leaves the dialog open for another try.
void TfrmProperties::Finish()
{
    if (!ValidatePage() || (FNewProfile && !ValidateAllPages()))
        return;
    if (FNewProfile) {
        // With the folder "C:\Profiles" and the name "Docs" the file is "C:\Profiles\Docs.xml";
        // the backslash is added only if it is missing. A second try after a failed save builds
        // the name again and takes another ID.
        FWorkingCopy->SetFileName(IncludeTrailingBackslash(FStartFolder) + FStart->ProfileName() +
                                  QStringLiteral(".xml"));
        FWorkingCopy->ProfileID = FWorkingCopy->NewProfileID();
    }
    // Must come before the store, which overwrites the old target that MoveArchives compares the
    // page with.
    if (!FNewProfile && !FTemplate && !MoveArchives())
        return;
    if (!StoreProfile(FWorkingCopy, true)) {
        ShowMessageBox(ZEVTranslate("Cannot save backup set.") + QStringLiteral("\r\n") +
                           SaveFailureText(FWorkingCopy),
                       mtError);
        return;
    }
    // Only a saved profile gives up the tasks of its deleted schedules.
    DeleteTasks(TasksToDelete);
    TasksToDelete.clear();
    if (FNewProfile && !SaveNewProfileExtras())
        return;
    // When the template itself is edited, the store above has already written it.
    if (!FTemplate && ui->chkDefault->isVisible() && ui->chkDefault->isChecked())
        UpdateTemplate();
    accept();
}

// True lets Finish go on: there is nothing to copy, the copy worked, or the user declined it or
// accepts saving without it. False keeps the dialog open with nothing saved.
bool TfrmProperties::MoveArchives()
{
    if (!FWorkingCopy->GetArchiveItems()->Count() || !FDestination)
        return true;
    // The working copy holds the target of the last page change: only a change made on the
    // Destination page differs from it here.
    const TZEVBLocation shown = FDestination->Location();
    const TZEVBLocation stored = FWorkingCopy->TargetLocationType;
    const QString question = ZEVTranslate(
        "Target directory changed.\r\nDo you want to copy the archives to the new location ?\r\n\r\n"
        "(If you click NO then you have to move the files manually)");
    bool moved = true;
    if (shown == locLocalLan && stored == locLocalLan) {
        // Both sides end in a backslash before they are compared, so "D:\Data" and "D:\Data\" are
        // the same folder. The typed text keeps its variables here; they are expanded only for the
        // copy.
        const QString typed = IncludeTrailingBackslash(FDestination->TypedFolder());
        if (typed != IncludeTrailingBackslash(FWorkingCopy->GetTargetDirText()) &&
            ShowMessageBox(question, mtWarning, mbYes | mbNo) == mrYes) {
            TArchiveCopier copier(this);
            moved = copier.CopyArchives(FWorkingCopy, ExpandProfileVariables(typed, FWorkingCopy));
        }
    } else if (shown == locLocalLan && stored == locFTP) {
        // From FTP to a local folder the archives are fetched from the server, again only if the
        // user agrees.
        if (ShowMessageBox(question, mtWarning, mbYes | mbNo) == mrYes) {
            TArchiveCopier copier(this);
            copier.Controller = OpenProfiles;
            moved = copier.DownloadArchives(
                FWorkingCopy, ExpandProfileVariables(IncludeTrailingBackslash(FDestination->TypedFolder()), FWorkingCopy));
        }
    } else if (shown == locFTP &&
               (stored == locLocalLan ||
                (stored == locFTP && FDestination->TypedFTPHost().compare(
                                         QString::fromUtf8(FWorkingCopy->GetTargetFTPConnectionParams()->Host),
                                         Qt::CaseInsensitive) != 0))) {
        // Nothing is uploaded: the user is told to do it, and saving goes on because moved stays
        // true. Two FTP targets are told apart by host alone, ignoring case.
        ShowMessageBox(ZEVTranslate("Target directory changed to an FTP server.\r\nYou have to upload existing "
                                    "archives to the new location"),
                       mtWarning);
    }
    if (moved)
        return true;
    // After a failed copy the user decides: Yes saves the new target although the archives are
    // still in the old place.
    return ShowMessageBox(ZEVTranslate("The backup set target location was changed, \r\nbut existing archives where NOT "
                                       "successfully moved to the new location.\r\n\r\nDo you want to save the "
                                       "changes ?\r\n\r\n(If you click YES you have to manually move the archives)"),
                          mtWarning, mbYes | mbNo) == mrYes;
}

// Runs after the profile is saved, because it needs the final ID and reads the file back.
bool TfrmProperties::SaveNewProfileExtras()
{
    const QList<QByteArray> groups = FStart->CheckedGroups();
    if (ProfileGroups && !groups.isEmpty()) {
        const QString id = QString::fromLatin1(FWorkingCopy->ProfileID);
        for (int i = 0; i < ProfileGroups->Count(); ++i) {
            TZEVBProfileGroup* group = ProfileGroups->GetItem(i);
            if (groups.contains(group->GroupID) && !group->ContainsProfile(id)) {
                QStringList ids = group->GetProfileIDList()->Items();
                ids.append(id);
                group->GetProfileIDList()->SetItems(ids);
            }
        }
        ProfileGroups->Save();
    }
    // The list gets an object of its own, read from the saved file; the working copy is deleted
    // when the dialog closes.
    auto* created = new TBackupSet(FWorkingCopy->FileName, TBackupSet::cmLoad);
    if (ProfileList) {
        ProfileList->AddProfile(created);
        MainHooks().RebuildProfileTree();
        MainHooks().OpenProfileNode(created->FileName);
        if (OpenProfiles)
            OpenProfiles->OpenProfile(created);
    }
    // Sent before the branch below, which deletes the object when there is no list to hold it.
    MainHooks().SendProfileAdded(created);
    NewProfileObject = created;
    if (!ProfileList) {
        // Nobody lists it: the caller only learns that it was made.
        NewProfileObject = nullptr;
        delete created;
    }
    return true;
}

void TfrmProperties::UpdateTemplate()
{
    // Starts from the template's present file, so settings that StoreProfile does not write keep
    // their values. A failed save is only reported, as the profile itself is already saved.
    TBackupSet templ(DefaultProfileFile(), TBackupSet::cmLoad);
    StoreProfile(&templ, false);
    if (!templ.SaveProfile())
        ShowMessageBox(ZEVTranslate("Cannot save backup set.") + QStringLiteral("\r\n") + SaveFailureText(&templ),
                       mtError);
}

void TfrmProperties::done(int result)
{
    // A cancelled run takes back the tasks it created; an accepted one keeps them.
    if (result != Accepted)
        DeleteTasks(TasksCreated);
    QDialog::done(result);
    // Once exec returns, the working copy is gone; answers such as RunProfile come from the page
    // widgets and can still be read.
    Release();
}

// May run more than once, from done and again from the destructor: each pointer is cleared after
// its step, so nothing is given back twice.
void TfrmProperties::Release()
{
    if (FListedProfile) {
        FListedProfile->InUse = FListedWasBusy;
        MainHooks().RepaintProfileNodes(FListedProfile);
        FListedProfile = nullptr;
    }
    if (FWorkingCopy) {
        FWorkingCopy->InUse = false;
        // Unlocked with the same FLock that the load was given, and before the object that knows
        // of the lock is deleted.
        if (FWorkingCopy->IsLocked())
            FWorkingCopy->Unlock(&FLock);
        delete FWorkingCopy;
        FWorkingCopy = nullptr;
    }
    if (FDestination)
        FDestination->ClearWriters();
}
