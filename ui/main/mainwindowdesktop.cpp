#include "mainwindowdesktop.h"

#include "frameworkspace.h"
#include "mainlayout.h"
#include "zevbuidesktopui.h"
#include "zevgroupboxwidget.h"
#include "zevvirtualtrees.h"

#include "foundation/zevbuidesktop.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QHeaderView>
#include <QMainWindow>
#include <QPointer>
#include <QSplitter>
#include <QStyle>
#include <QTabBar>
#include <QTreeView>
#include <QTimer>
#include <algorithm>

namespace {

struct TSizeEntry {
    const char* Control;
    const char* Item;
};

// The controls whose sizes each layout keeps, in the order they are written and restored.
QList<TSizeEntry> SizeEntries(const TframeWorkspace* frame)
{
    if (qobject_cast<const TframeWorkspaceFull*>(frame))
        return {{"pnlLeft", "WIDTH"},          {"pnlArchiveList", "HEIGHT"},   {"gbArchives", "HEIGHT"},
                {"gbArchives", "EXPANDED"},    {"pnlArchiveContent", "HEIGHT"}, {"gbArchiveContent", "EXPANDED"}};
    if (qobject_cast<const TframeWorkspaceSideBySide*>(frame))
        return {{"pnlProfiles", "WIDTH"},
                {"pnlProfileItems", "WIDTH"},
                {"pnlArchiveContent", "HEIGHT"},
                {"gbArchiveContent", "EXPANDED"}};
    if (qobject_cast<const TframeWorkspaceColumn*>(frame))
        return {{"pcMain", "HEIGHT"}, {"pnlArchiveList", "WIDTH"}};
    if (qobject_cast<const TframeWorkspaceTabbed*>(frame))
        return {{"pnlProfiles", "WIDTH"}, {"pnlArchiveList", "WIDTH"}};
    return {};
}

TframeWorkspace* CurrentFrame(QMainWindow* window)
{
    return window->findChild<TframeWorkspace*>();
}

// Waits for the window's first show, when its panels have their real sizes.
class TDeferredSizes : public QObject {
public:
    TDeferredSizes(QMainWindow* window, TZEVBUIDesktop* desktop) : QObject(window), FWindow(window), FDesktop(desktop)
    {
        setObjectName(QStringLiteral("DeferredSizes"));
        window->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == FWindow && event->type() == QEvent::Show) {
            FWindow->removeEventFilter(this);
            // Once the first layout of the shown window has run.
            QTimer::singleShot(0, this, [this] {
                if (FDesktop && FDesktop == TZEVBMainLayout::Of(FWindow)->Desktop())
                    TZEVBMainLayout::Of(FWindow)->RestoreSizes(FDesktop);
                setObjectName(QString());
                deleteLater();
            });
        }
        return false;
    }

private:
    QMainWindow* FWindow;
    QPointer<TZEVBUIDesktop> FDesktop;
};

} // namespace

QSize MainWindowDefaultSize()
{
    return QSize(871, 686);
}

const QStringList& MainTreeIDs()
{
    static const QStringList ids = {
        QStringLiteral("ZEVB_TVID_MAINPROFILES"),   QStringLiteral("ZEVB_TVID_MAINPROFILEITEMS"),
        QStringLiteral("ZEVB_TVID_MAINSYNCITEMS"),  QStringLiteral("ZEVB_TVID_MAINARCHIVES"),
        QStringLiteral("ZEVB_TVID_MAINARCHIVECONTENT"), QStringLiteral("ZEVB_TVID_MAINRUNNINGJOBS"),
        QStringLiteral("ZEVB_TVID_MAINSCHEDULES")};
    return ids;
}

void SetMainTreeID(QTreeView* tree, const QString& id)
{
    if (tree)
        tree->setProperty("zevbTVID", id);
}

QWidget* FindMainControl(QMainWindow* window, const QString& name)
{
    if (!window)
        return nullptr;
    if (TframeWorkspace* frame = CurrentFrame(window))
        if (QWidget* control = frame->findChild<QWidget*>(name))
            return control;
    if (window->objectName() == name)
        return window;
    return window->findChild<QWidget*>(name);
}

namespace {
// The height of a row of one of the window's views.
int RowHeight(const QTreeView* tree)
{
    const int row = std::max(tree->fontMetrics().height(), tree->iconSize().height()) + 6;
    return tree->model() && tree->model()->rowCount() > 0 ? std::max(row, tree->sizeHintForRow(0)) : row;
}

// Each view of the window shows its header and a whole row, however the panels were kept: the
// splitters give none of them less.
void KeepARowInView(QMainWindow* window)
{
    for (QTreeView* tree : window->findChildren<QTreeView*>()) {
        if (!MainTreeIDs().contains(tree->property("zevbTVID").toString()))
            continue;
        const int row = std::max(tree->fontMetrics().height(), tree->iconSize().height()) + 6;
        const int header = tree->isHeaderHidden() ? 0 : tree->header()->sizeHint().height();
        const int bar = tree->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, tree);
        tree->setMinimumHeight(header + row + bar + 2 * tree->frameWidth());
    }
}

// Rows of the profiles' view the default layout has room for: the root and five profiles.
constexpr int kDefaultProfileRows = 6;

// Whether the desktop keeps a size of the control (its user's, or one stored at the last exit).
bool SizeKept(TZEVBUIDesktop* desktop, const QWidget* control)
{
    const TZEVBControlOptionsList* list = desktop->GetControlOptionsList();
    for (int i = 0; control && i < list->Count(); ++i) {
        const TControlOptionsItem* item = list->GetItem(i);
        if (item->ControlID.compare(control->objectName(), Qt::CaseInsensitive) == 0
            && item->ItemName.compare(QLatin1String("EXPANDED"), Qt::CaseInsensitive) != 0)
            return true;
    }
    return false;
}

// The default layout (no sizes kept for the panes beside the profiles): the profiles' view gets
// room for kDefaultProfileRows rows and a scroll bar, first from the pane below it, then from the
// log, each keeping its own least height. At a large scale the window cannot grow: the design
// heights of those panes would leave the profiles a row.
void GiveTheProfilesTheirRows(QMainWindow* window, TZEVBUIDesktop* desktop)
{
    QWidget* pane = FindMainControl(window, QStringLiteral("pnlProfiles"));
    auto* splitter = qobject_cast<QSplitter*>(pane ? pane->parentWidget() : nullptr);
    if (!splitter || splitter->orientation() != Qt::Vertical)
        return;
    const int at = splitter->indexOf(pane);
    QTreeView* tree = nullptr;
    for (QTreeView* view : pane->findChildren<QTreeView*>())
        if (view->property("zevbTVID").toString() == QLatin1String("ZEVB_TVID_MAINPROFILES"))
            tree = view;
    QWidget* bottom = FindMainControl(window, QStringLiteral("pnlBottom"));
    if (!tree || at < 0 || at + 1 >= splitter->count() || SizeKept(desktop, splitter->widget(at + 1)))
        return;
    // The views as laid out now (nothing else is handled meanwhile: this runs in the middle of
    // the start-up and of resizes).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const int bar = tree->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, tree);
    int need = kDefaultProfileRows * RowHeight(tree) + bar - tree->viewport()->height();
    // What a splitter's part gives while it keeps its least height (and the part before it
    // takes), for the profiles.
    const auto give = [&need](QSplitter* from, int index, int least) {
        QList<int> sizes = from->sizes();
        if (need <= 0 || index < 1 || index >= sizes.size())
            return;
        const int take = std::min(need, std::max(0, sizes[index] - least));
        sizes[index] -= take;
        sizes[index - 1] += take;
        from->setSizes(sizes);
        need -= take;
    };
    QWidget* below = splitter->widget(at + 1);
    give(splitter, at + 1, std::max(below->minimumSizeHint().height(), below->minimumHeight()));
    if (bottom && desktop->MWLogAreaHeight <= 0)
        if (auto* outer = qobject_cast<QSplitter*>(bottom->parentWidget()))
            give(outer, outer->indexOf(bottom), bottom->minimumSizeHint().height() + 3 * bottom->fontMetrics().height());
}

// The default layout keeps the profiles their rows while the window changes its size (the screen
// fit or the window manager shrinks it after the first show, the user restores a maximised
// window), until the user moves a divider of those panes: then the sizes are the user's.
class TProfilesRoom : public QObject {
public:
    TProfilesRoom(QMainWindow* window, TZEVBUIDesktop* desktop, QSplitter* splitter)
        : QObject(splitter), FWindow(window), FDesktop(desktop)
    {
        setObjectName(QStringLiteral("ProfilesRoom"));
        splitter->installEventFilter(this);
        connect(splitter, &QSplitter::splitterMoved, this, &QObject::deleteLater);
        if (QWidget* bottom = FindMainControl(window, QStringLiteral("pnlBottom")))
            if (auto* outer = qobject_cast<QSplitter*>(bottom->parentWidget()))
                connect(outer, &QSplitter::splitterMoved, this, &QObject::deleteLater);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize && !FPending) {
            FPending = true;
            QTimer::singleShot(0, this, [this] {
                FPending = false;
                if (FWindow && FDesktop)
                    GiveTheProfilesTheirRows(FWindow, FDesktop);
            });
        }
        return false;
    }

private:
    QPointer<QMainWindow> FWindow;
    QPointer<TZEVBUIDesktop> FDesktop;
    bool FPending = false;
};

// GiveTheProfilesTheirRows now and whenever the window's size changes, in the default layout.
void KeepTheProfilesTheirRows(QMainWindow* window, TZEVBUIDesktop* desktop)
{
    QWidget* pane = FindMainControl(window, QStringLiteral("pnlProfiles"));
    auto* splitter = qobject_cast<QSplitter*>(pane ? pane->parentWidget() : nullptr);
    const int at = splitter ? splitter->indexOf(pane) : -1;
    if (at < 0 || at + 1 >= splitter->count() || SizeKept(desktop, splitter->widget(at + 1)))
        return;
    GiveTheProfilesTheirRows(window, desktop);
    if (!splitter->findChild<QObject*>(QStringLiteral("ProfilesRoom"), Qt::FindDirectChildrenOnly))
        new TProfilesRoom(window, desktop, splitter);
}
} // namespace

void TZEVBMainLayout::RestoreSizes(TZEVBUIDesktop* desktop)
{
    QMainWindow* window = FWindow;
    KeepARowInView(window);
    // A window kept smaller than its layout needs with a few lines of log (a placement from a
    // larger scale or a smaller font) grows as far as the screen allows.
    if (QWidget* bottom = FindMainControl(window, QStringLiteral("pnlBottom")))
        GrowFormToNeed(window, window->minimumSizeHint() + QSize(0, 3 * bottom->fontMetrics().height()));
    // Pending layouts first (a new frame, a new window size).
    if (window->isVisible())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // The bottom area first: the panels' limits depend on what it leaves.
    if (QWidget* bottom = FindMainControl(window, QStringLiteral("pnlBottom"))) {
        auto* splitter = qobject_cast<QSplitter*>(bottom->parentWidget());
        // A height kept while the log was squeezed to nothing (a window pushed off the screen, a
        // larger scale) leaves the log a few lines again.
        const int least = bottom->minimumSizeHint().height() + 3 * bottom->fontMetrics().height();
        const int kept = desktop->MWLogAreaHeight > 0 ? KeptExtent(window, desktop->GetWndMain(), desktop->MWLogAreaHeight) : 0;
        const int height = kept < least ? std::max(125, least) : kept;
        if (splitter) {
            QList<int> sizes = splitter->sizes();
            const int total = sizes.value(0) + sizes.value(1);
            if (total > 0 && sizes.size() == 2) {
                sizes[1] = qMin(height, total);
                sizes[0] = total - sizes[1];
                splitter->setSizes(sizes);
            } else {
                splitter->setSizes({qMax(1, splitter->height() - height), height});
            }
        }
    }
    for (const TSizeEntry& entry : SizeEntries(CurrentFrame(window))) {
        // Each control once, in list order (RestoreGroupBox applies all its entries).
        if (QString::fromLatin1(entry.Item) != QLatin1String("EXPANDED") &&
            QString::fromLatin1(entry.Control).startsWith(QLatin1String("gb")))
            continue;
        RestoreGroupBox(desktop, FindMainControl(window, QString::fromLatin1(entry.Control)));
    }
    KeepTheProfilesTheirRows(window, desktop);
}

void ApplyToMainWindow(TZEVBUIDesktop* desktop, QMainWindow* window, bool generalFileExisted)
{
    if (!desktop || !window)
        return;
    TZEVBMainLayout* layout = TZEVBMainLayout::Of(window);
    // 1 placement
    TZEVWndOptions* placement = desktop->GetWndMain();
    if ((generalFileExisted || !desktop->FirstUse) && placement->Width >= 1 && placement->Height >= 1) {
        placement->Top = qMax(0, placement->Top);
        placement->Left = qMax(0, placement->Left);
        // A placement kept at another scale or font size (or at one it does not say) grows to
        // the default layout's size where the screen has room.
        const bool here = KeptAtThisScaleAndFont(window, placement);
        RestoreFormPlacement(window, placement,
                             here ? QSize() : MainWindowDefaultSize().expandedTo(window->minimumSizeHint()));
    } else {
        const QRect screen = ScreenArea(window);
        window->setWindowState(window->windowState() & ~Qt::WindowMaximized);
        // Positions are the frame's; the frame adds its border to the size.
        const QSize border = window->frameGeometry().size() - window->geometry().size();
        if (desktop->Layout == zvbdefs::layoutMini) {
            window->resize(500, 300);
            window->move(screen.left() + screen.width() - 500 - border.width(),
                         screen.top() + screen.height() - 300 - border.height() - 25);
        } else if (screen.width() > 1023) {
            const QSize size = MainWindowDefaultSize();
            window->resize(size);
            window->move(screen.left() + (screen.width() - size.width() - border.width()) / 2,
                         screen.top() + (screen.height() - size.height() - border.height()) / 2);
        } else {
            window->setWindowState(window->windowState() | Qt::WindowMaximized);
        }
    }
    // 3 toolbar options, applied without toggling
    if (QAction* textLabel = window->findChild<QAction*>(QStringLiteral("actTextLabel"))) {
        textLabel->setChecked(!desktop->MWToolBarHideCaptions);
        layout->TextLabelClick(true);
    }
    if (QAction* group = window->findChild<QAction*>(QStringLiteral("actGroupButtons"))) {
        group->setChecked(!desktop->MWToolBarExpandButtons);
        layout->GroupButtonsClick(true);
    }
    // 4 trees
    for (QTreeView* tree : window->findChildren<QTreeView*>()) {
        const QString id = tree->property("zevbTVID").toString();
        if (MainTreeIDs().contains(id))
            ApplyTreeOptions(desktop, tree, id);
    }
    // 5 bottom tab (its height goes with the sizes)
    if (auto* tabs = window->findChild<QTabBar*>(QStringLiteral("tabsetBottom"))) {
        const int index = desktop->MWBottomPageIndex >= 0 && desktop->MWBottomPageIndex < tabs->count()
                              ? desktop->MWBottomPageIndex
                              : 0;
        tabs->setCurrentIndex(index);
        layout->TabsetBottomChange(index);
    }
    // 2 sizes: now when the window is laid out, else at its first show
    if (window->isVisible())
        layout->RestoreSizes(desktop);
    else
        new TDeferredSizes(window, desktop);
    // 6
    desktop->FirstUse = false;
}

void ReadFromMainWindow(TZEVBUIDesktop* desktop, QMainWindow* window)
{
    if (!desktop || !window)
        return;
    StoreFormPlacement(window, desktop->GetWndMain());
    // A window never shown (started into the tray) never got the stored sizes: they stay.
    const bool sizesPending = window->findChild<QObject*>(QStringLiteral("DeferredSizes"), Qt::FindDirectChildrenOnly);
    if (!sizesPending)
        desktop->GetControlOptionsList()->Clear();
    for (const TSizeEntry& entry : sizesPending ? QList<TSizeEntry>() : SizeEntries(CurrentFrame(window))) {
        const QString name = QString::fromLatin1(entry.Control);
        const QString item = QString::fromLatin1(entry.Item);
        QWidget* control = FindMainControl(window, name);
        if (!control)
            continue;
        QString value;
        // The archive boxes' panels keep their expanded height while the box is collapsed.
        const QString boxName = name == QLatin1String("pnlArchiveList")      ? QStringLiteral("gbArchives")
                                : name == QLatin1String("pnlArchiveContent") ? QStringLiteral("gbArchiveContent")
                                                                             : name;
        auto* box = qobject_cast<TZEVGroupBoxWidget*>(FindMainControl(window, boxName));
        if (item == QLatin1String("HEIGHT") && box && box->Collapsed())
            value = QString::number(box->ExpandedHeight());
        StoreGroupBox(desktop, control, item, value);
    }
    if (QAction* textLabel = window->findChild<QAction*>(QStringLiteral("actTextLabel")))
        desktop->MWToolBarHideCaptions = !textLabel->isChecked();
    if (QAction* group = window->findChild<QAction*>(QStringLiteral("actGroupButtons")))
        desktop->MWToolBarExpandButtons = !group->isChecked();
    for (QTreeView* tree : window->findChildren<QTreeView*>()) {
        const QString id = tree->property("zevbTVID").toString();
        if (MainTreeIDs().contains(id))
            StoreTreeOptions(desktop, tree, id);
    }
    QWidget* bottom = FindMainControl(window, QStringLiteral("pnlBottom"));
    if (bottom && !sizesPending)
        desktop->MWLogAreaHeight = bottom->height();
    if (auto* tabs = window->findChild<QTabBar*>(QStringLiteral("tabsetBottom")))
        desktop->MWBottomPageIndex = tabs->currentIndex();
}
