/*
 * Builds and rebuilds the arrangement of a main window's four view boxes and connects the commands
 * that change it. Widgets and actions are found by object name under the window, so the window's
 * own widgets must exist before the layout object is made. A command changes the shared settings
 * first and then calls ApplyWorkspaceLayout, which compares them with the applied mode and layout,
 * saves the old state into its desktop, moves the boxes into a new frame and puts the new
 * desktop's state on the window. The home page, toolbar and bottom tabs are set up once in the
 * constructor, while ViewMenuPopup reads their state back into the menu's check marks.
 */
#include "mainlayout.h"

#include "frameworkspace.h"
#include "frmworkspace.h"
#include "mainwindowdesktop.h"
#include "zevbdatamodule.h"
#include "zevbglobals.h"
#include "zevgroupboxwidget.h"
#include "zevheadernotifications.h"
#include "zevnavpane.h"
#include "zevpagecontrol.h"

#include "foundation/zevapplicationinfo.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevcommon.h"

#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>

using namespace zvbdefs;

namespace {

// The QPointer turns null when the layout it points to is destroyed, so Instance() never returns a
// dangling pointer. A later layout overwrites the entry, and destroying that later one does not
// bring the earlier one back.
QPointer<TZEVBMainLayout>& LastLayout()
{
    static QPointer<TZEVBMainLayout> instance;
    return instance;
}

// Returns null as long as the data module does not exist, so code that reads pictures out of the
// list must test the result first, as SetUpCommands and SetUpBottom do.
TZEVImageList* TreeImages()
{
    return TZEVBDataModule::Instance() ? TZEVBDataModule::Instance()->ImageListTreeViews() : nullptr;
}

// The home page's buttons in their order, and the page's other controls.
const char* const HomeButtons[] = {"btnHomeNewBackupSet", "btnHomeNewSync",       "btnHomeNewCleanup",
                                   "btnHomeNewGroup",     "btnHomeWorkspace",     "btnHomeOptions"};
// BuildHome pairs these names by index with its own array of captions, and its loop runs to a
// fixed 3. A new link needs a change in all of these places; the same goes for HomeButtons with
// its captions, images and count of 6.
const char* const HomeLinks[] = {"btnHomeCheckUpdates", "btnHomeHomepage", "btnHomeHelp"};

// The toolbar's grouped buttons and the separate ones they stand for.
const char* const GroupedButtons[] = {"actTbNew", "actTbAddMenu"};
// GroupButtonsClick shows either this list or GroupedButtons and hides the other. actTbTray is in
// neither list, so grouping leaves it as it is.
const char* const SeparateButtons[] = {"actTbEmpty",  "actTbBackup", "actTbSync",   "actTbCleanup",
                                       "actTbGroup",  "actTbAdd",    "actTbFolder", "actTbFile",
                                       "actTbSearch", "actTbRegistry", "actTbFTPFiles"};

// Pairs the object name of a toolbar action with an index into the tree view image list.
struct TToolImage {
    const char* Action;
    int Image;
};
// SetUpCommands also uses this table to decide which actions start disabled, so adding an action
// here disables it as well, unless it is actTbTray.
const TToolImage ToolImages[] = {
    {"actTbNew", zevbimages::tvProfileBackup},    {"actTbEmpty", zevbimages::tvFile},
    {"actTbBackup", zevbimages::tvProfileBackup}, {"actTbSync", zevbimages::tvProfileSync},
    {"actTbCleanup", zevbimages::tvProfileCleanup}, {"actTbGroup", zevbimages::tvFolderClosed},
    {"actTbAddMenu", zevbimages::tvLocalFolder},  {"actTbAdd", zevbimages::tvLocalFolder},
    {"actTbFolder", zevbimages::tvLocalFolder},   {"actTbFile", zevbimages::tvFile},
    {"actTbSearch", zevbimages::tvFileAlt},       {"actTbRegistry", zevbimages::tvRegistry},
    {"actTbFTPFiles", zevbimages::tvFtpServer},   {"actTbTray", zevbimages::tvProfilesRoot},
};

} // namespace

// Looks only at the window's direct children, where the constructor places the object by passing
// the window as QObject parent. That parent also owns it, so callers must not delete the result.
TZEVBMainLayout* TZEVBMainLayout::Of(QMainWindow* window)
{
    if (!window)
        return nullptr;
    if (auto* layout = window->findChild<TZEVBMainLayout*>(QString(), Qt::FindDirectChildrenOnly))
        return layout;
    return new TZEVBMainLayout(window);
}

TZEVBMainLayout* TZEVBMainLayout::Instance()
{
    return LastLayout();
}

// Searches the window's whole object tree on each call, so a box is found wherever it has been
// moved as long as it stays under the window. The result is null when no object has both the name
// and the type.
template <class T>
T* TZEVBMainLayout::Child(const char* name) const
{
    return FWindow->findChild<T*>(QLatin1String(name));
}

// Applies no layout itself: FAppliedMode stays -1 until the first ApplyWorkspaceLayout. The two
// page stacks are looked up once here and kept, unlike the other widgets, which are searched for
// when needed.
TZEVBMainLayout::TZEVBMainLayout(QMainWindow* window) : QObject(window), FWindow(window)
{
    setObjectName(QStringLiteral("MainLayout"));
    LastLayout() = this;
    FMainPages = Child<QStackedWidget>("pcMain");
    FMiddlePages = Child<QStackedWidget>("pcMiddle");
    // A replaceable function, so the dialog can be swapped without touching WorkspaceLayoutClick,
    // which does nothing when this is empty.
    ChooseLayout = [](QWidget* parent, TZEVBLayout& layout) { return TfrmWorkspace::Execute(parent, layout); };

    struct TBox {
        const char* Name;
        const char* Caption;
        int Image;
    };
    const TBox boxes[] = {{"gbBackupSets", "Profiles", zevbimages::tvProfilesRoot},
                          {"gbBackupItems", "Profile", zevbimages::tvProfileBackup},
                          {"gbArchives", "Archives", zevbimages::tvFolderClosed},
                          {"gbArchiveContent", "Archive Content", zevbimages::tvFile}};
    for (const TBox& entry : boxes) {
        if (auto* box = Child<TZEVGroupBoxWidget>(entry.Name)) {
            box->SetCaption(ZEVTranslate(entry.Caption));
            // The same picture serves the expanded and the collapsed box.
            box->SetImageIndexes(entry.Image, entry.Image);
            box->SetCaptionAlignment(fcaWidth);
            box->SetClientAligned(true);
        }
    }
    BuildHome();
    SetUpCommands();
    SetUpBottom();
}

TZEVBMainLayout::~TZEVBMainLayout() = default;

// Null without settings, so callers must be ready for a missing desktop.
TZEVBUIDesktop* TZEVBMainLayout::Desktop() const
{
    return zevbmain::ProgramSettings ? zevbmain::ProgramSettings->CurrentDesktop() : nullptr;
}

// ---- layouts ----------------------------------------------------------------------------------

void TZEVBMainLayout::SetGroupBoxCollapsible(TZEVGroupBoxWidget* box, bool collapsible)
{
    if (!box)
        return;
    if (collapsible) {
        box->SetOptions((box->Options() | fgoCanCollapse | fgoResizeParent) & ~fgoIgnoreMouse);
        box->SetImages(nullptr);
    } else {
        box->SetOptions((box->Options() & ~(fgoCanCollapse | fgoResizeParent)) | fgoIgnoreMouse);
        box->SetImages(TreeImages());
        // A fixed box ignores the mouse, so one left collapsed could not be opened again by
        // clicking it.
        box->SetCollapsed(false);
    }
    box->update();
}

void TZEVBMainLayout::MoveBox(TZEVGroupBoxWidget* box, QWidget* panel)
{
    if (!box || !panel)
        return;
    // A box already on the panel is only shown, which keeps its place in the panel's layout.
    if (box->parentWidget() != panel) {
        box->setParent(panel);
        if (panel->layout())
            panel->layout()->addWidget(box);
    }
    // QWidget::setParent hides the widget it moves, so a moved box stays invisible without this
    // call.
    box->show();
}

// Switches the window to the mode and layout in the settings. The order matters: the old desktop
// is saved before another is selected, the shared widgets leave the old frame before it is
// deleted, and the sizes come last, when the new frame is in place.
void TZEVBMainLayout::ApplyWorkspaceLayout()
{
    TZVBSettings* settings = zevbmain::ProgramSettings;
    if (!settings)
        return;
    // 1 nothing to do when the asked layout is shown
    if (settings->FullLayout && FAppliedMode == 1 && settings->GetLayoutMode() == FAppliedLayout)
        return;
    // In tray mode the chosen layout plays no part, so the mode alone decides. A layout picked in
    // the tray is therefore not applied here; the next switch to full mode finds FAppliedMode at
    // 0, gets past both tests and builds it.
    if (!settings->FullLayout && FAppliedMode == 0)
        return;
    // 2 (before the first layout the window holds nothing of a desktop)
    if (FAppliedMode >= 0 && settings->CurrentDesktop())
        ReadFromMainWindow(settings->CurrentDesktop(), FWindow);
    // 3
    QPointer<TframeWorkspace> old = FFrame;
    // 4
    TZEVBLayout layout = layoutMini;
    // Full mode cannot show the mini layout: mini or undefined becomes layoutFull. In tray mode
    // the layout stays at layoutMini, whatever the settings name.
    if (settings->FullLayout) {
        layout = settings->GetLayoutMode();
        if (layout == layoutMini || layout == layoutUndefined)
            layout = layoutFull;
        FAppliedLayout = layout;
        FAppliedMode = 1;
    } else {
        // FAppliedLayout keeps the last full-mode layout, or layoutUndefined if there was none, so
        // AppliedLayout() has a meaning only together with AppliedMode().
        FAppliedMode = 0;
    }
    // Must follow step 2, which reads the window into the desktop that was current until now.
    // Selected earlier, the new desktop would receive the sizes of the old layout.
    settings->SelectDesktop(layout);
    // 5
    QWidget* empty = Child<QWidget>("tsEmpty");
    // Keeps the workspace page out of sight while its contents are exchanged; step 11 brings it
    // back.
    if (FMiddlePages && empty)
        FMiddlePages->setCurrentWidget(empty);
    // 6
    if (auto* toolbar = Child<QToolBar>("ToolBarMain"))
        toolbar->setVisible(FAppliedMode == 1);
    // Only layoutFull offers these two menu entries, although the archive content box can also be
    // collapsed side by side.
    for (const char* name : {"actViewShowArchives", "actViewShowArchiveContent"})
        if (auto* action = Child<QAction>(name))
            action->setVisible(FAppliedMode == 1 && layout == layoutFull);
    if (auto* bar = Child<QAction>("actFullModeBar"))
        bar->setVisible(FAppliedMode == 0);
    // 7 the views stay in their boxes; boxes start expanded in a new frame
    auto* profiles = Child<TZEVGroupBoxWidget>("gbBackupSets");
    auto* items = Child<TZEVGroupBoxWidget>("gbBackupItems");
    auto* archives = Child<TZEVGroupBoxWidget>("gbArchives");
    auto* content = Child<TZEVGroupBoxWidget>("gbArchiveContent");
    for (TZEVGroupBoxWidget* box : {profiles, items, archives, content})
        if (box)
            box->SetCollapsed(false);
    // 8 the new frame with the home panel and the boxes
    TframeWorkspace* frame = nullptr;
    QWidget* workspace = Child<QWidget>("tsWorkSpace");
    // layoutMini arrives here only in tray mode, since step 4 replaced it for full mode. The
    // default branch builds layoutFull.
    switch (layout) {
    case layoutSideBySide:
        frame = new TframeWorkspaceSideBySide(workspace);
        break;
    case layoutTabbed:
        frame = new TframeWorkspaceTabbed(workspace);
        break;
    case layoutColumn:
        frame = new TframeWorkspaceColumn(workspace);
        break;
    case layoutMini:
        frame = new TframeWorkspaceMini(workspace);
        break;
    default:
        frame = new TframeWorkspaceFull(workspace);
        break;
    }
    QWidget* home = Child<QWidget>("pnlHome");
    // There is one home panel for both modes: full mode puts it on the new frame's home page, tray
    // mode on the window's own tsHome page.
    QWidget* homePage = FAppliedMode == 1 ? frame->HomePage() : Child<QWidget>("tsHome");
    if (home && homePage) {
        // A QWidget deletes its children with itself, so the home panel and the boxes have to be
        // out of the old frame before step 9 deletes it.
        home->setParent(homePage);
        homePage->layout()->addWidget(home);
        home->show();
    }
    // The profiles box goes into the frame in both modes and is fixed in both.
    MoveBox(profiles, frame->Panel(QStringLiteral("pnlProfiles")));
    SetGroupBoxCollapsible(profiles, false);
    if (FAppliedMode == 1) {
        MoveBox(items, frame->Panel(QStringLiteral("pnlProfileItems")));
        MoveBox(archives, frame->Panel(QStringLiteral("pnlArchiveList")));
        MoveBox(content, frame->Panel(QStringLiteral("pnlArchiveContent")));
        SetGroupBoxCollapsible(items, false);
        // Archives can be collapsed in layoutFull only, the content box also in layoutSideBySide.
        // In the tabbed layout, for example, all four boxes are fixed.
        SetGroupBoxCollapsible(archives, layout == layoutFull);
        SetGroupBoxCollapsible(content, layout == layoutFull || layout == layoutSideBySide);
        // The cast succeeds only for frames with content tabs; these start on the items tab.
        if (auto* tabs = qobject_cast<TframeWorkspaceContentTabs*>(frame))
            tabs->SelectContentTab(tabs->findChild<QWidget*>(QStringLiteral("tsContentItems")));
    } else {
        // The tray frame takes only the profiles box. The other three go to panels of the window
        // itself and keep the collapse options of the layout before.
        MoveBox(items, Child<QWidget>("pnlLayoutItems"));
        MoveBox(archives, Child<QWidget>("pnlLayoutArchives"));
        MoveBox(content, Child<QWidget>("pnlLayoutArchiveContent"));
    }
    // 9
    delete old.data();
    // 10
    for (TZEVGroupBoxWidget* box : {profiles, items, archives, content})
        if (box)
            box->SetClientAligned(true);
    // Added after the old frame is gone, so the page's layout does not hold two frames at once.
    if (workspace && workspace->layout())
        workspace->layout()->addWidget(frame);
    frame->show();
    // Deleting the old frame set FFrame to null, so Frame() returns null from step 9 up to this
    // line.
    FFrame = frame;
    // 11 (the workspace page first, so that the new frame is laid out when the sizes come)
    ThemeGroupBoxes(FWindow);
    if (FMiddlePages && workspace)
        FMiddlePages->setCurrentWidget(workspace);
    // The counterpart of ReadFromMainWindow in step 2, now with the desktop selected in step 4.
    ApplyToMainWindow(settings->CurrentDesktop(), FWindow, settings->GeneralFileExisted);
}

void TZEVBMainLayout::StoreLayout()
{
    // Before the first layout the window shows nothing of a desktop, and reading it would
    // overwrite stored values with meaningless ones.
    if (FAppliedMode >= 0)
        ReadFromMainWindow(Desktop(), FWindow);
}

// ---- pages ------------------------------------------------------------------------------------

void TZEVBMainLayout::ShowMainContent()
{
    if (FMainPages)
        FMainPages->setCurrentWidget(Child<QWidget>("tsMainContent"));
}

void TZEVBMainLayout::ShowHome()
{
    ShowMainContent();
    // Works from the outside in: main page, then workspace page, then the frame's own page.
    if (FMiddlePages)
        FMiddlePages->setCurrentWidget(Child<QWidget>("tsWorkSpace"));
    // In tray mode the home panel sits on tsHome and not in the frame, so the frame is left alone.
    if (FAppliedMode == 1 && FFrame)
        FFrame->ShowHomePage();
}

void TZEVBMainLayout::ShowProfileContent()
{
    // Switches only inside the frame. Unlike ShowHome it does not bring the main content or the
    // workspace page to the front, and in tray mode it does nothing.
    if (FAppliedMode == 1 && FFrame)
        FFrame->ShowContentPage();
}

// ---- home page --------------------------------------------------------------------------------

void TZEVBMainLayout::BuildHome()
{
    auto* home = Child<QFrame>("pnlHome");
    if (!home)
        return;
    // A child widget does not normally paint its own background, so the white set below would not
    // show without this.
    home->setAutoFillBackground(true);
    // Pages that are not shown never hold the window's size.
    for (const char* page : {"tsHome", "tsLayoutFull"})
        if (auto* widget = Child<QWidget>(page))
            widget->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // The page is white in every palette, so its texts and boxes take fixed colours with it.
    QPalette palette = home->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, Qt::white);
        palette.setColor(group, QPalette::Base, Qt::white);
        palette.setColor(group, QPalette::WindowText, Qt::black);
        palette.setColor(group, QPalette::Text, Qt::black);
        palette.setColor(group, QPalette::ButtonText, Qt::black);
        palette.setColor(group, QPalette::Button, QColor(240, 240, 240));
    }
    // Buttons without their command yet stay readable on the buttons' light gradient.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(96, 96, 96));
    // These two lines must follow the loop, which sets the same roles to black for the disabled
    // group too. ButtonText stays black even when disabled.
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(96, 96, 96));
    home->setPalette(palette);
    // Empty without application info; the heading and the check box text then simply lack the
    // name.
    const QString product = zevbmain::AppInfo ? zevbmain::AppInfo->ProductName : QString();

    auto* backup = new TZEVNavPanelHeader(home);
    backup->setObjectName(QStringLiteral("hdrHomeBackup"));
    backup->SetCaption(QStringLiteral("  ") + product);
    const char* captions[] = {"New Backup Set Wizard", "New Synchronization Wizard", "New Cleanup Set Wizard",
                              "New Profile Group",     "Workspace Layout",           "Program Options"};
    const int images[] = {zevbimages::tvProfileBackup, zevbimages::tvProfileSync, zevbimages::tvProfileCleanup,
                          zevbimages::tvFolderClosed,  zevbimages::tvProfilesRoot, zevbimages::tvEncryption};
    // The index ties together HomeButtons, captions and images. Only index 4, btnHomeWorkspace, is
    // enabled, because its command is in this class.
    for (int i = 0; i < 6; ++i) {
        auto* button = new TZEVNavPanelButton(home);
        button->setObjectName(QLatin1String(HomeButtons[i]));
        button->SetCaption(ZEVTranslate(captions[i]));
        button->SetImages(TreeImages());
        button->SetImageIndex(images[i]);
        // The commands of the other buttons come with the main window's commands.
        button->setEnabled(i == 4);
    }
    // The lookup by name works because the loop above has already given the button its object name
    // and a parent inside the window.
    connect(Child<TZEVNavPanelButton>("btnHomeWorkspace"), &QAbstractButton::clicked, this,
            &TZEVBMainLayout::WorkspaceLayoutClick);
    auto* help = new TZEVNavPanelHeader(home);
    help->setObjectName(QStringLiteral("hdrHomeHelp"));
    help->SetCaption(ZEVTranslate("Help"));
    const char* links[] = {"Check for Updates", "Visit Homepage", "View Help"};
    for (int i = 0; i < 3; ++i) {
        auto* button = new TZEVNavPanelButton(home);
        button->setObjectName(QLatin1String(HomeLinks[i]));
        button->SetCaption(ZEVTranslate(links[i]));
        button->setEnabled(false);
    }
    auto* openLast = new QCheckBox(
        ZEVTranslate("When %s starts, go directly to the last opened profile.").replace(QStringLiteral("%s"), product),
        home);
    openLast->setObjectName(QStringLiteral("chkHomeOpenLast"));
    // Set before toggled is connected, so the starting value is not written back to the settings.
    // Without settings the box starts checked.
    openLast->setChecked(zevbmain::ProgramSettings ? zevbmain::ProgramSettings->optOpenLastBackupSet : true);
    connect(openLast, &QCheckBox::toggled, this, [](bool checked) {
        if (zevbmain::ProgramSettings)
            zevbmain::ProgramSettings->optOpenLastBackupSet = checked;
    });
    // The panel's controls have no layout manager, so eventFilter has to call ArrangeHomeButtons
    // at each resize of the panel.
    home->installEventFilter(this);
    ArrangeHomeButtons();
}

// Places the home controls by hand from top to bottom. A control that is not found leaves no gap,
// since top advances only for those that exist.
void TZEVBMainLayout::ArrangeHomeButtons()
{
    auto* home = Child<QFrame>("pnlHome");
    if (!home)
        return;
    const int left = 16;
    // Keeps the column between 200 and 420 pixels with 16 free on each side. A panel 1000 wide
    // gives 420, one of 300 gives 268, and one of 180 still gives 200 and is cut off.
    const int width = qMax(200, qMin(home->width() - 2 * left, 420));
    auto* backup = Child<QWidget>("hdrHomeBackup");
    // The step is the button height plus a gap of 3, taken from the tallest home button. Size
    // hints up to 28 keep 31; a hint of 34 gives 37, so larger fonts do not make buttons overlap.
    int step = 31;
    for (const char* name : HomeButtons)
        if (auto* button = Child<QWidget>(name))
            step = qMax(step, button->sizeHint().height() + 3);
    // The heading starts at 16 and is at most 53 high, so it ends at 69 or above, clear of the
    // first button at 73.
    if (backup)
        backup->setGeometry(left, 16, width, qMin(backup->sizeHint().height(), 73 - 20));
    int top = 73;
    for (const char* name : HomeButtons) {
        if (auto* button = Child<QWidget>(name)) {
            button->setGeometry(left + 8, top, width - 8, step - 3);
            top += step;
        }
    }
    // With a step of 31 the six buttons start at 73, 104, 135, 166, 197 and 228, which leaves top
    // at 259 and puts the help heading at 271.
    top += 12;
    if (auto* help = Child<QWidget>("hdrHomeHelp")) {
        help->setGeometry(left, top, width, help->sizeHint().height());
        top += help->height() + 8;
    }
    for (const char* name : HomeLinks) {
        if (auto* button = Child<QWidget>(name)) {
            button->setGeometry(left + 8, top, width - 8, step - 3);
            top += step;
        }
    }
    if (auto* check = Child<QCheckBox>("chkHomeOpenLast")) {
        top += 8;
        // May be wider than the column, so that its long text is not cut off.
        check->setGeometry(left, top, qMax(width, check->sizeHint().width()), check->sizeHint().height());
    }
}

// ---- commands ---------------------------------------------------------------------------------

void TZEVBMainLayout::SetUpCommands()
{
    TZEVImageList* images = TreeImages();
    for (const TToolImage& entry : ToolImages)
        if (auto* action = Child<QAction>(entry.Action)) {
            if (images)
                action->setIcon(images->Icon(entry.Image));
            // The profile commands come with the main window's commands.
            action->setEnabled(QLatin1String(entry.Action) == QLatin1String("actTbTray"));
        }
    // Accepts member functions as well as lambdas and skips actions the window does not have. With
    // this object as context, the connections end when it is destroyed.
    auto connectAction = [this](const char* name, auto slot) {
        if (auto* action = Child<QAction>(name))
            connect(action, &QAction::triggered, this, slot);
    };
    connectAction("actViewFullMode", &TZEVBMainLayout::FullModeClick);
    connectAction("actViewTrayMode", &TZEVBMainLayout::TrayModeClick);
    connectAction("actTbTray", &TZEVBMainLayout::TrayButtonClick);
    connectAction("actFullModeBar", &TZEVBMainLayout::FullModeBarClick);
    connectAction("actViewWorkspaceLayout", &TZEVBMainLayout::WorkspaceLayoutClick);
    // QAction flips a checkable action before it sends triggered, so true is passed here; false
    // would flip the mark a second time.
    connectAction("actTextLabel", [this] { TextLabelClick(true); });
    connectAction("actGroupButtons", [this] { GroupButtonsClick(true); });
    const char* bottom[] = {"actViewLogs", "actViewRunningJobs", "actViewSchedules"};
    for (int i = 0; i < 3; ++i)
        connectAction(bottom[i], [this, i] {
            if (auto* tabs = Child<QTabBar>("tabsetBottom"))
                tabs->setCurrentIndex(i);
            // Choosing the tab that is already current changes no index, yet the click may have
            // cleared the check mark. This sets the marks from the real state again.
            ViewMenuPopup();
        });
    auto toggleBox = [this](const char* name) {
        if (auto* box = Child<TZEVGroupBoxWidget>(name))
            box->ChangeCollapsed(!box->Collapsed());
        ViewMenuPopup();
    };
    // The inner lambda copies toggleBox, a local variable that is gone by the time the action is
    // triggered.
    connectAction("actViewShowArchives", [toggleBox] { toggleBox("gbArchives"); });
    connectAction("actViewShowArchiveContent", [toggleBox] { toggleBox("gbArchiveContent"); });
    if (auto* action = Child<QAction>("actViewShowArchives"))
        action->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3));
    if (auto* action = Child<QAction>("actViewShowArchiveContent"))
        action->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F4));
    if (auto* menu = Child<QMenu>("menuView"))
        connect(menu, &QMenu::aboutToShow, this, &TZEVBMainLayout::ViewMenuPopup);
    if (auto* toolbar = Child<QToolBar>("ToolBarMain")) {
        toolbar->setIconSize(QSize(16, 16));
        auto* popup = new QMenu(toolbar);
        popup->setObjectName(QStringLiteral("pmToolbar"));
        // The menu shares the same QAction objects, so their check marks agree wherever else they
        // appear.
        popup->addAction(Child<QAction>("actTextLabel"));
        popup->addAction(Child<QAction>("actGroupButtons"));
        connect(toolbar, &QWidget::customContextMenuRequested, popup,
                [toolbar, popup](const QPoint& at) { popup->popup(toolbar->mapToGlobal(at)); });
    }
}

void TZEVBMainLayout::FullModeClick()
{
    TZVBSettings* settings = zevbmain::ProgramSettings;
    auto* full = Child<QAction>("actViewFullMode");
    if (!settings || settings->FullLayout) {
        // A click on the mode already shown would clear its check mark, so it is set again.
        // Together the two actions behave like a pair of radio buttons.
        if (full)
            full->setChecked(true);
        return;
    }
    settings->FullLayout = true;
    full->setChecked(true);
    Child<QAction>("actViewTrayMode")->setChecked(false);
    Child<QAction>("actFullModeBar")->setVisible(false);
    ApplyWorkspaceLayout();
}

void TZEVBMainLayout::TrayModeClick()
{
    TZVBSettings* settings = zevbmain::ProgramSettings;
    auto* tray = Child<QAction>("actViewTrayMode");
    if (!settings || !settings->FullLayout) {
        if (tray)
            tray->setChecked(true);
        return;
    }
    // The setting must change before ApplyWorkspaceLayout is called, because that method takes the
    // wanted mode from it and returns early if the mode is already applied.
    settings->FullLayout = false;
    Child<QAction>("actViewFullMode")->setChecked(false);
    tray->setChecked(true);
    Child<QAction>("actFullModeBar")->setVisible(true);
    ApplyWorkspaceLayout();
}

void TZEVBMainLayout::TrayButtonClick()
{
    if (!zevbmain::ProgramSettings)
        return;
    // Does not touch the View menu's check marks; ViewMenuPopup corrects them when the menu opens.
    // FullModeBarClick works the same way.
    zevbmain::ProgramSettings->FullLayout = false;
    Child<QAction>("actFullModeBar")->setVisible(true);
    ApplyWorkspaceLayout();
}

void TZEVBMainLayout::FullModeBarClick()
{
    if (!zevbmain::ProgramSettings)
        return;
    zevbmain::ProgramSettings->FullLayout = true;
    Child<QAction>("actFullModeBar")->setVisible(false);
    ApplyWorkspaceLayout();
}

void TZEVBMainLayout::WorkspaceLayoutClick()
{
    TZVBSettings* settings = zevbmain::ProgramSettings;
    if (!settings || !ChooseLayout)
        return;
    // The current layout goes in as the starting value and is changed through the reference. If
    // the dialog is cancelled, nothing is stored.
    TZEVBLayout layout = settings->GetLayoutMode();
    if (!ChooseLayout(FWindow, layout))
        return;
    // In tray mode the choice is only stored; the call below returns early and the window stays as
    // it is.
    settings->SetLayoutMode(layout);
    ApplyWorkspaceLayout();
}

// Copies the state of the tabs, boxes and settings into the check marks and changes nothing else.
// setChecked does not emit triggered, so the commands are not set off by it.
void TZEVBMainLayout::ViewMenuPopup()
{
    auto* tabs = Child<QTabBar>("tabsetBottom");
    const char* bottom[] = {"actViewLogs", "actViewRunningJobs", "actViewSchedules"};
    for (int i = 0; i < 3; ++i)
        if (auto* action = Child<QAction>(bottom[i]))
            action->setChecked(tabs && tabs->currentIndex() == i);
    if (auto* box = Child<TZEVGroupBoxWidget>("gbArchives"))
        Child<QAction>("actViewShowArchives")->setChecked(!box->Collapsed());
    if (auto* box = Child<TZEVGroupBoxWidget>("gbArchiveContent"))
        Child<QAction>("actViewShowArchiveContent")->setChecked(!box->Collapsed());
    const bool full = zevbmain::ProgramSettings && zevbmain::ProgramSettings->FullLayout;
    Child<QAction>("actViewFullMode")->setChecked(full);
    Child<QAction>("actViewTrayMode")->setChecked(!full);
}

void TZEVBMainLayout::TextLabelClick(bool applyOnly)
{
    auto* action = Child<QAction>("actTextLabel");
    auto* toolbar = Child<QToolBar>("ToolBarMain");
    if (!action || !toolbar)
        return;
    if (!applyOnly)
        action->setChecked(!action->isChecked());
    const bool captions = action->isChecked();
    toolbar->setToolButtonStyle(captions ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
    for (QAction* entry : toolbar->actions()) {
        QWidget* button = toolbar->widgetForAction(entry);
        // Separators and other embedded widgets keep their size.
        if (!qobject_cast<QToolButton*>(button))
            continue;
        if (captions) {
            button->setMinimumSize(0, 0);
            button->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
            // 63 x 36 unless the caption needs more.
            const QFontMetrics metrics(button->font());
            // A caption 40 pixels wide gives 48 and so stays at 63; one of 70 gives 78. With
            // 16-pixel icons and a font height of 15 the height is 35, raised to 36; a font height
            // of 20 gives 40.
            button->setFixedSize(qMax(63, metrics.horizontalAdvance(entry->iconText()) + 8),
                                 qMax(36, toolbar->iconSize().height() + metrics.height() + 4));
        } else {
            button->setFixedSize(22, 22);
        }
    }
}

void TZEVBMainLayout::GroupButtonsClick(bool applyOnly)
{
    auto* action = Child<QAction>("actGroupButtons");
    if (!action)
        return;
    if (!applyOnly)
        action->setChecked(!action->isChecked());
    const bool grouped = action->isChecked();
    for (const char* name : GroupedButtons)
        if (auto* button = Child<QAction>(name))
            button->setVisible(grouped);
    for (const char* name : SeparateButtons)
        if (auto* button = Child<QAction>(name))
            button->setVisible(!grouped);
    // Sizes the buttons again for the current caption style; true leaves the mark of actTextLabel
    // alone.
    TextLabelClick(true);
}

// ---- bottom area ------------------------------------------------------------------------------

void TZEVBMainLayout::SetUpBottom()
{
    auto* tabs = Child<QTabBar>("tabsetBottom");
    auto* pages = Child<QTabWidget>("pcBottom");
    auto* box = Child<TZEVGroupBoxWidget>("gbBottom");
    if (!tabs || !pages)
        return;
    // The pages' own tabs are hidden because the separate tab bar does the choosing.
    if (auto* control = qobject_cast<TZEVPageControl*>(pages))
        control->SetHideAllTabs(true);
    // Tab i stands for page i, which TabsetBottomChange relies on. A second call would add all
    // tabs again, so this method may run only once per window.
    for (int i = 0; i < pages->count(); ++i)
        tabs->addTab(pages->tabText(i));
    tabs->setShape(QTabBar::RoundedSouth);
    tabs->setExpanding(false);
    // The tabs always show; the pages take what is left of the bottom area.
    tabs->setMinimumHeight(tabs->sizeHint().height());
    tabs->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    pages->setMinimumHeight(1);
    if (box) {
        // The same options as a fixed box in SetGroupBoxCollapsible, which would also install the
        // tree's image list instead of the small one built here.
        box->SetOptions((box->Options() & ~(fgoCanCollapse | fgoResizeParent)) | fgoIgnoreMouse);
        box->SetCaptionAlignment(fcaWidth);
        // The caption's picture by tab index: log, running jobs, schedules.
        if (TZEVImageList* tree = TreeImages()) {
            auto* images = new TZEVImageList(16, 16, box);
            for (int image : {int(zevbimages::tvFile), int(zevbimages::tvProfileBackup), int(zevbimages::tvSchedule)})
                images->Add(tree->Pixmap(image));
            box->SetImages(images);
        }
    }
    connect(tabs, &QTabBar::currentChanged, this, &TZEVBMainLayout::TabsetBottomChange);
    // Adding the first tab made it current before the signal was connected, so the first page,
    // caption and picture have to be set by this direct call.
    TabsetBottomChange(0);
}

void TZEVBMainLayout::TabsetBottomChange(int index)
{
    auto* tabs = Child<QTabBar>("tabsetBottom");
    auto* pages = Child<QTabWidget>("pcBottom");
    // QTabBar reports -1 when no tab is left, and the pages may be fewer than the tabs.
    if (!tabs || !pages || index < 0 || index >= pages->count())
        return;
    pages->setCurrentIndex(index);
    if (auto* box = Child<TZEVGroupBoxWidget>("gbBottom")) {
        box->SetCaption(tabs->tabText(index));
        // Only the picture of the expanded state follows the tab; the collapsed one is passed back
        // unchanged.
        box->SetImageIndexes(index, box->CollapsedImageIndex());
    }
}

// ---- message bars -----------------------------------------------------------------------------

TZEVHeaderNotifications* TZEVBMainLayout::CreateMessageBars()
{
    // Makes a new object on each call and keeps no pointer to it here, so the caller should call
    // once and hold on to the result.
    auto* bars = new TZEVHeaderNotifications(Child<QWidget>("pnlHeaderMessages"), FWindow);
    bars->setObjectName(QStringLiteral("HeaderNotifications"));
    bars->Images = TreeImages();
    bars->ImageBase = zevbimages::tvMessageInfo;
    return bars;
}

bool TZEVBMainLayout::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && watched->objectName() == QLatin1String("pnlHome"))
        ArrangeHomeButtons();
    // The event is passed on, so the panel still handles its own resize.
    return QObject::eventFilter(watched, event);
}
