/*
 * Edits one synchronization pair on two pages run by a wizard manager. The constructor wraps the
 * two frames into sheets and registers them as pages; Prepare loads the pair into both frames and
 * picks the first page to show. Moving forward validates the page being left, and finishing
 * validates the current one before both frames store and the dialog accepts. FLoading suspends
 * that validation while Prepare switches pages.
 */
#include "frmsyncitem.h"

#include "dialogrunners.h"
#include "framesyncoptionsfolders.h"
#include "framesyncoptionsmode.h"
#include "propertiespage.h"
#include "ui_frmsyncitem.h"
#include "zevbuidesktopui.h"
#include "zevwizard.h"

#include "foundation/zevcommon.h"
#include "profile/backupset.h"
#include "zevplaintext.h"

#include <QApplication>
#include <QVBoxLayout>

namespace {

// Image indexes that Sheet stores in the "ImageIndex" property of the two pages.
enum { imgFolders = 3, imgMode = 14 };

QWidget* Sheet(const QString& caption, const QString& name, int image, QWidget* frame, QWidget* parent)
{
    auto* sheet = new QWidget(parent);
    sheet->setObjectName(name);
    sheet->setWindowTitle(caption);
    sheet->setProperty("ImageIndex", image);
    auto* layout = new QVBoxLayout(sheet);
    // Adding the frame to the layout makes the sheet its parent. The constructor creates both
    // frames without a parent, so this is where they get an owner.
    layout->addWidget(frame);
    return sheet;
}

} // namespace

TfrmSyncItem::TfrmSyncItem(QWidget* parent)
    : QDialog(parent), ui(new Ui::TfrmSyncItem), FManager(new TZEVWizardManager(this)),
      FFolders(new TframeSyncOptionsFolders), FMode(new TframeSyncOptionsMode)
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowTitle(ZEVTranslate("Synchronization Options"));
    ui->lblHeader->setText(ZEVTranslate("Synchronization item"));
    // Needs the controls created by setupUi, and comes before any page is added to the manager.
    SetupWizardForm(this, FManager,
                    {ui->pnlHeader, ui->lblHeader, ui->lblPageTitle, ui->pnlSide, ui->pnlButtons, ui->pcPages,
                     ui->btnBack, ui->btnNext, ui->btnCancel});
    connect(FManager, &TZEVWizardManager::OnPageChanging, this, &TfrmSyncItem::PageChanging);
    connect(FManager, &TZEVWizardManager::OnPageChanged, this, &TfrmSyncItem::PageChanged);
    connect(FManager, &TZEVWizardManager::OnFinish, this, &TfrmSyncItem::Finish);

    // The tab captions are taken from the window titles that Sheet sets, and PageChanged shows the
    // same titles as the page heading.
    FFolders->Setup();
    QWidget* folders = Sheet(ZEVTranslate("Folders"), QStringLiteral("tsFolders"), imgFolders, FFolders, this);
    QWidget* mode = Sheet(ZEVTranslate("Mode"), QStringLiteral("tsMode"), imgMode, FMode, this);
    ui->pcPages->addTab(folders, folders->windowTitle());
    FFoldersPage = FManager->AddPage(folders, true);
    ui->pcPages->addTab(mode, mode->windowTitle());
    FModePage = FManager->AddPage(mode, true);
    ui->pnlSide->setFixedWidth(fontMetrics().horizontalAdvance(ZEVTranslate("Folders")) + fontMetrics().height() * 5);
    // A page taller than the screen (a large scale or font) scrolls; Back, Next and Cancel stay
    // below it. The window opens in the size its pages ask for (then fitted into the screen).
    const QSize natural = sizeHint();
    // The natural size is taken before this call, because a scroll area does not ask for the full
    // size of its content. The minimum below is 100 average characters by 34 text lines.
    MakeScrollable(ui->pcPages);
    resize(natural.expandedTo(QSize(fontMetrics().averageCharWidth() * 100, fontMetrics().height() * 34)));
}

TfrmSyncItem::~TfrmSyncItem() = default;

void TfrmSyncItem::Prepare(TBackupSet* profile, TBackupItem* item, bool wizard, int startPage)
{
    // The frames are still empty during the page switches below. Without the flag, a forward move
    // to the Mode page would validate an unloaded Folders page and could be refused.
    FLoading = true;
    const QString name = profile->GetName();
    const QString title = ZEVTranslate("Edit Item");
    setWindowTitle(name.isEmpty() ? title : name + QStringLiteral(" - ") + title);
    FManager->SetWizardMode(wizard);
    if (!wizard)
        ui->btnNext->setText(ZEVTranslate("OK"));
    FManager->GoToPage(FFoldersPage);
    FManager->GoToPage(startPage == 2 ? FModePage : FFoldersPage);
    FFolders->Load(profile, item);
    FMode->Load(profile, item);
    FLoading = false;
}

int TfrmSyncItem::Execute(TBackupSet* profile, TBackupItem* item, bool wizard, int startPage)
{
    Prepare(profile, item, wizard, startPage);
    return exec() == QDialog::Accepted ? mrOk : mrCancel;
}

bool TfrmSyncItem::ValidatePage(int index)
{
    // The indexes come from the page objects, so the checks do not depend on the order of the
    // pages. An index that matches neither page passes.
    if (FFoldersPage && index == FFoldersPage->Index)
        return FFolders->Validate();
    if (FModePage && index == FModePage->Index)
        return FMode->Validate();
    return true;
}

void TfrmSyncItem::PageChanging(QObject*, int oldIndex, int newIndex, bool& allow)
{
    // Going back is not checked, so a user can return from an incomplete page to correct an
    // earlier one. An oldIndex below 0 means there is no page to validate yet.
    if (!FLoading && oldIndex >= 0 && newIndex > oldIndex)
        allow = ValidatePage(oldIndex);
}

void TfrmSyncItem::PageChanged(QObject*, int, int)
{
    ui->lblPageTitle->setText(FManager->CurrentPage ? FManager->CurrentPage->Sheet->windowTitle() : QString());
}

void TfrmSyncItem::Finish()
{
    // The current page has not been left forward, so PageChanging has not checked its present
    // content. A failed check returns before either frame stores anything.
    if (FManager->CurrentPage && !ValidatePage(FManager->CurrentPage->Index))
        return;
    FFolders->Store();
    FMode->Store();
    accept();
}

void InstallSyncItemEditor()
{
    DialogRunners().SyncItemEditor = [](TBackupSet* profile, TBackupItem* item, int page, bool wizard) {
        // The active modal dialog is preferred as owner, so that the editor opens above the dialog
        // it was called from.
        QWidget* owner = QApplication::activeModalWidget() ? QApplication::activeModalWidget()
                                                           : QApplication::activeWindow();
        TfrmSyncItem editor(owner);
        // The runner takes page before wizard, Execute the other way round. Both convert silently
        // between int and bool, so a swapped pair would still compile.
        return editor.Execute(profile, item, wizard, page);
    };
}
