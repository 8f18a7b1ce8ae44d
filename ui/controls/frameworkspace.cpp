/*
 * Builds the workspace layouts from their Qt Designer forms and gives access to the panels and
 * pages in them. The base classes find widgets by object name, so one set of methods serves every
 * layout, but only after the derived constructor has run setupUi. In the tabbed and column layouts
 * the tab bar leads: a tab change goes through tbsContentChange to the page stack, which relies on
 * tabs and pages having the same order.
 */
#include "frameworkspace.h"

#include "ui_frameworkspacecolumn.h"
#include "ui_frameworkspacefull.h"
#include "ui_frameworkspacemini.h"
#include "ui_frameworkspacesidebyside.h"
#include "ui_frameworkspacetabbed.h"

#include "foundation/zevcommon.h"
#include "zevplaintext.h"

#include <QFrame>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>

namespace {

// Design sizes of a splitter's parts; the part given as 0 takes what is left.
void DesignSizes(QSplitter* splitter, const QList<int>& sizes)
{
    splitter->setSizes(sizes);
    // Only the part given as 0 grows with the window; for {337, 0} the first part keeps its width
    // and the second takes the gain.
    for (int i = 0; i < sizes.size(); ++i)
        splitter->setStretchFactor(i, sizes[i] == 0 ? 1 : 0);
}

} // namespace

// The search runs through all descendants at each call and nothing is cached.
QFrame* TframeWorkspace::Panel(const QString& name) const
{
    return findChild<QFrame*>(name);
}

QStackedWidget* TframeWorkspace::MainPages() const
{
    return findChild<QStackedWidget*>(QStringLiteral("pcMain"));
}

QWidget* TframeWorkspace::ContentPage() const
{
    return findChild<QWidget*>(QStringLiteral("tsMainContent"));
}

QWidget* TframeWorkspace::HomePage() const
{
    return findChild<QWidget*>(QStringLiteral("tsMainHome"));
}

void TframeWorkspace::ShowContentPage()
{
    // A layout without pcMain has nothing to switch, so the call does nothing.
    if (MainPages())
        MainPages()->setCurrentWidget(ContentPage());
}

void TframeWorkspace::ShowHomePage()
{
    if (MainPages())
        MainPages()->setCurrentWidget(HomePage());
}

QStackedWidget* TframeWorkspaceContentTabs::ContentPages() const
{
    return findChild<QStackedWidget*>(QStringLiteral("pcContent"));
}

QTabBar* TframeWorkspaceContentTabs::ContentTabs() const
{
    return findChild<QTabBar*>(QStringLiteral("tbsContent"));
}

// Call once, after setupUi: the tab bar and the stack are used without a null check.
void TframeWorkspaceContentTabs::SetUpContentTabs()
{
    QTabBar* tabs = ContentTabs();
    tabs->setShape(QTabBar::RoundedEast);
    tabs->setDrawBase(false);
    tabs->addTab(ZEVTranslate("Items"));
    tabs->addTab(ZEVTranslate("Archives"));
    tabs->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    if (auto* row = qobject_cast<QBoxLayout*>(tabs->parentWidget()->layout()))
        row->setAlignment(tabs, Qt::AlignTop);
    // Connected after the tabs are added, because the first addTab already makes its tab current
    // and emits the signal. The allow result is not used here.
    connect(tabs, &QTabBar::currentChanged, this, [this](int index) {
        bool allow = true;
        tbsContentChange(index, allow);
    });
    tabs->setCurrentIndex(0);
    // Set directly because tab 0 is already current, so the line above emits no signal that would
    // switch the page.
    ContentPages()->setCurrentIndex(0);
}

void TframeWorkspaceContentTabs::SelectContentTab(QWidget* sheet)
{
    const int index = ContentPages()->indexOf(sheet);
    // Changing the tab is enough, as its signal brings the page forward. A widget that isn't a
    // page has index -1 and is ignored.
    if (index >= 0)
        ContentTabs()->setCurrentIndex(index);
}

void TframeWorkspaceContentTabs::tbsContentChange(int newTab, bool& allowChange)
{
    // QTabBar reports -1 when it has no current tab.
    if (newTab >= 0 && newTab < ContentPages()->count())
        ContentPages()->setCurrentIndex(newTab);
    allowChange = true;
}

TframeWorkspaceFull::TframeWorkspaceFull(QWidget* parent) : TframeWorkspace(parent), ui(new Ui::TframeWorkspaceFull)
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    // The splitters exist only once setupUi has run.
    DesignSizes(ui->splFull, {337, 0});
    DesignSizes(ui->splLeft, {0, 219});
    DesignSizes(ui->splContent, {0, 219});
}

TframeWorkspaceFull::~TframeWorkspaceFull()
{
    // Frees only the struct of pointers; the widgets are children of the frame and go with it.
    delete ui;
}

TframeWorkspaceSideBySide::TframeWorkspaceSideBySide(QWidget* parent)
    : TframeWorkspace(parent), ui(new Ui::TframeWorkspaceSideBySide)
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    DesignSizes(ui->splSideBySide, {233, 0});
    DesignSizes(ui->splContent, {217, 0});
    DesignSizes(ui->splArchives, {0, 374});
}

TframeWorkspaceSideBySide::~TframeWorkspaceSideBySide()
{
    delete ui;
}

TframeWorkspaceTabbed::TframeWorkspaceTabbed(QWidget* parent)
    : TframeWorkspaceContentTabs(parent), ui(new Ui::TframeWorkspaceTabbed)
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    DesignSizes(ui->SplitterLeft, {301, 0});
    DesignSizes(ui->splArchives, {249, 0});
    // Comes last because it looks up widgets that setupUi has created.
    SetUpContentTabs();
}

TframeWorkspaceTabbed::~TframeWorkspaceTabbed()
{
    delete ui;
}

TframeWorkspaceColumn::TframeWorkspaceColumn(QWidget* parent)
    : TframeWorkspaceContentTabs(parent), ui(new Ui::TframeWorkspaceColumn)
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    DesignSizes(ui->splColumn, {0, 294});
    DesignSizes(ui->splArchives, {249, 0});
    SetUpContentTabs();
}

TframeWorkspaceColumn::~TframeWorkspaceColumn()
{
    delete ui;
}

TframeWorkspaceMini::TframeWorkspaceMini(QWidget* parent) : TframeWorkspace(parent), ui(new Ui::TframeWorkspaceMini)
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
}

TframeWorkspaceMini::~TframeWorkspaceMini()
{
    delete ui;
}
