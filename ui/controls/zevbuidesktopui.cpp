#include "zevbuidesktopui.h"

#include "zevgroupboxwidget.h"
#include "zevvirtualtrees.h"

#include <QAction>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QHash>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QSet>
#include <QStyle>
#include <QSplitter>
#include <QTreeView>
#include <QWidget>
#include <QWindow>
#include <QPointer>
#include <QRegion>
#include <algorithm>

namespace {
TZEVCustomizeTreeHook& CustomizeHook()
{
    static TZEVCustomizeTreeHook hook;
    return hook;
}

TZEVTreeWarningHook& WarningHook()
{
    static TZEVTreeWarningHook hook;
    return hook;
}

void ShowWarning(const QString& text)
{
    if (WarningHook()) {
        WarningHook()(text);
        return;
    }
    QMessageBox box(QMessageBox::Warning, QCoreApplication::translate("ZEVBUIDesktop", "Warning"), text,
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// A form with a dialog border cannot be resized by the user.
bool HasDialogBorder(const QWidget* form)
{
    return form->minimumSize() == form->maximumSize();
}

const char* const kHeaderMenuName = "pmTreeHeader";
const char* const kDesktopProperty = "zevbDesktop";
// The size a restored placement grew its form to, as far as the screen allowed.
const char* const kSizeNeedProperty = "zevbSizeNeed";
const char* const kTVIDProperty = "zevbTVID";

TZEVScreenAreaHook& ScreenHook()
{
    static TZEVScreenAreaHook hook;
    return hook;
}

TZEVScreenListHook& ScreenListHook()
{
    static TZEVScreenListHook hook;
    return hook;
}

TZEVFrameMarginsHook& FrameHook()
{
    static TZEVFrameMarginsHook hook;
    return hook;
}

// The window manager's frame around the window as the display server has it now (the widget's
// own copy is updated only when the window moves); none before the window is framed.
QMargins ServerFrameMargins(const QWidget* form)
{
    if (const QWindow* handle = form->windowHandle())
        return handle->frameMargins();
    const QRect frame = form->frameGeometry(), inner = form->geometry();
    return QMargins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                    frame.bottom() - inner.bottom());
}

// True once the window manager has put its frame around the window.
bool FrameKnown(const QWidget* form)
{
    return !ServerFrameMargins(form).isNull();
}

// Sets one extent of a control; inside a splitter the splitter's neighbour gives or takes the
// difference.
void SetExtent(QWidget* control, Qt::Orientation orientation, int value)
{
    auto* splitter = qobject_cast<QSplitter*>(control->parentWidget());
    if (splitter && splitter->orientation() == orientation && splitter->count() > 1) {
        QList<int> sizes = splitter->sizes();
        const int index = splitter->indexOf(control);
        const int neighbour = index + 1 < sizes.size() ? index + 1 : index - 1;
        const int total = sizes[index] + sizes[neighbour];
        if (total > 0) {
            sizes[index] = qMin(value, total);
            sizes[neighbour] = total - sizes[index];
        } else {
            sizes[index] = value;
        }
        splitter->setSizes(sizes);
        return;
    }
    if (orientation == Qt::Horizontal)
        control->resize(value, control->height());
    else
        control->resize(control->width(), value);
}

// Bottom-aligned: the last part of a vertical splitter.
bool BottomAligned(const QWidget* control)
{
    auto* splitter = qobject_cast<QSplitter*>(control->parentWidget());
    return splitter && splitter->orientation() == Qt::Vertical && splitter->count() > 1 &&
           splitter->indexOf(const_cast<QWidget*>(control)) == splitter->count() - 1;
}
} // namespace

void SetScreenAreaHook(TZEVScreenAreaHook hook)
{
    ScreenHook() = std::move(hook);
}

void SetScreenListHook(TZEVScreenListHook hook)
{
    ScreenListHook() = std::move(hook);
}

QList<QRect> ScreenAreas()
{
    if (ScreenListHook())
        return ScreenListHook()();
    QList<QRect> areas;
    if (const QScreen* primary = QGuiApplication::primaryScreen())
        areas << primary->availableGeometry();
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen != QGuiApplication::primaryScreen())
            areas << screen->availableGeometry();
    return areas;
}

QRect ScreenArea(const QWidget* form)
{
    if (ScreenHook())
        return ScreenHook()(form);
    if (ScreenListHook()) {
        const QList<QRect> areas = ScreenListHook()();
        if (areas.isEmpty())
            return QRect();
        if (form && form->isWindow())
            for (const QRect& area : areas)
                if (area.contains(form->frameGeometry().center()))
                    return area;
        return areas.first();
    }
    // The screen under the window's middle; one placed off every screen belongs to its own or
    // the primary screen.
    QScreen* screen = form && form->isWindow() ? QGuiApplication::screenAt(form->frameGeometry().center()) : nullptr;
    if (!screen)
        screen = form && form->screen() ? form->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void SetFrameMarginsHook(TZEVFrameMarginsHook hook)
{
    FrameHook() = std::move(hook);
}

QMargins FrameMargins(const QWidget* form)
{
    if (FrameHook())
        return FrameHook()(form);
    const QMargins known = ServerFrameMargins(form);
    if (!known.isNull())
        return known;
    if (form->windowFlags() & Qt::FramelessWindowHint)
        return QMargins();
    // Not framed yet: a title bar of two text lines and thin borders.
    const int title = std::max(form->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, form),
                               2 * form->fontMetrics().height());
    return QMargins(4, title, 4, 4);
}

void FitFormToScreen(QWidget* form)
{
    if (!form || !form->isWindow() || form->isMaximized() || form->isFullScreen())
        return;
    const QRect area = ScreenArea(form);
    if (!area.isValid())
        return;
    // Positions are the frame's (move() and pos()); the frame adds its margins to the size.
    const QMargins margins = FrameMargins(form);
    const QSize border(margins.left() + margins.right(), margins.top() + margins.bottom());
    const QSize room = (area.size() - border).expandedTo(QSize(1, 1));
    const QSize size = form->size().boundedTo(room).expandedTo(form->minimumSize());
    if (size != form->size())
        form->resize(size);
    const QSize frame = size + border;
    const int x = std::clamp(form->x(), area.left(), std::max(area.left(), area.right() + 1 - frame.width()));
    const int y = std::clamp(form->y(), area.top(), std::max(area.top(), area.bottom() + 1 - frame.height()));
    if (QPoint(x, y) != form->pos()) {
        // Not a place of its own: a dialog not placed yet is still centred on its parent as it
        // is shown (a window marked as moved is left where it is, here a corner of the screen).
        const bool placed = form->testAttribute(Qt::WA_Moved);
        form->move(x, y);
        form->setAttribute(Qt::WA_Moved, placed);
    }
}

void GrowFormToNeed(QWidget* form, const QSize& need)
{
    if (!form || !need.isValid() || form->isMaximized() || form->isFullScreen())
        return;
    const QRect area = ScreenArea(form);
    if (!area.isValid())
        return;
    const QMargins margins = FrameMargins(form);
    const QSize room = area.size() - QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
    const QSize size = form->size().expandedTo(need.boundedTo(room));
    if (size != form->size())
        form->resize(size);
}

namespace {
// Whether the user can take the window's title bar to move it: some part of its width lies on the
// screens top to bottom, on one screen or across two (one above the other).
bool TitleOnScreen(const QWidget* form)
{
    const QMargins margins = FrameMargins(form);
    const QRect title(form->pos(), QSize(form->width() + margins.left() + margins.right(), std::max(1, margins.top())));
    QRegion screens;
    if (ScreenHook()) {
        screens = ScreenHook()(form);
    } else {
        for (const QRect& area : ScreenAreas())
            screens += area;
    }
    // The parts of the title bar off the screens; a column is free of them at the title bar's
    // left edge or just right of one of them.
    const QRegion off = QRegion(title).subtracted(screens);
    QList<int> columns{title.left()};
    for (const QRect& part : off)
        columns << part.right() + 1;
    for (const int x : columns) {
        if (x > title.right())
            continue;
        const auto covers = [x](const QRect& part) { return part.left() <= x && x <= part.right(); };
        if (std::none_of(off.begin(), off.end(), covers))
            return true;
    }
    return false;
}

// Fits every window and dialog into its screen as it is shown (with room for a frame still to
// come), and again at its first move, resize or activation after the window manager framed it.
// A window placed later with its title bar off the screen (a window manager's own placement can
// come after the frame) is fitted again.
class TScreenFitter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type kind = event->type();
        if (!watched->isWidgetType() || (kind != QEvent::Show && kind != QEvent::Move && kind != QEvent::Resize &&
                                         kind != QEvent::WindowActivate && kind != QEvent::Hide))
            return QObject::eventFilter(watched, event);
        auto* widget = static_cast<QWidget*>(watched);
        const Qt::WindowType type = widget->windowType();
        if (!widget->isWindow() || (type != Qt::Window && type != Qt::Dialog))
            return QObject::eventFilter(watched, event);
        if (kind == QEvent::Show) {
            FitFormToScreen(widget);
            if (!FrameKnown(widget))
                FPending.insert(widget);
        } else if (kind == QEvent::Hide) {
            FPending.remove(widget);
        } else if (FPending.contains(widget) && FrameKnown(widget)) {
            FPending.remove(widget);
            // Grown before the frame was known, with room for a frame of the largest likely
            // size: as far as the real one leaves room now.
            GrowFormToNeed(widget, widget->property(kSizeNeedProperty).toSize());
            FitFormToScreen(widget);
        } else if ((kind == QEvent::Move || kind == QEvent::Resize) && !FFitting && widget->isVisible() &&
                   !widget->isMaximized() && !widget->isFullScreen() && FRefits.value(widget) < kMostRefits &&
                   !TitleOnScreen(widget)) {
            FRefits[widget] += 1;
            FFitting = true;
            FitFormToScreen(widget);
            FFitting = false;
        }
        if (kind == QEvent::Show || kind == QEvent::Hide)
            FRefits.remove(widget);
        return QObject::eventFilter(watched, event);
    }

private:
    // A window manager that keeps putting the title bar back is not fought for ever.
    static constexpr int kMostRefits = 3;
    QSet<const QWidget*> FPending;
    QHash<const QWidget*, int> FRefits; // fitted again since shown
    bool FFitting = false;              // the fit's own move and resize
};
} // namespace

namespace {
const char* const kFollowsFocusProperty = "zevbFollowsFocus";

// Scrolls a page made scrollable to the control that gets the keyboard focus other than by the
// mouse (which would move the page under it) or by the window's activation (the user's scrolling
// stays): Tab, a mnemonic, the program after a warning.
class TFocusFollower : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::FocusIn || !watched->isWidgetType())
            return QObject::eventFilter(watched, event);
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::MouseFocusReason || reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
            return QObject::eventFilter(watched, event);
        auto* focused = static_cast<QWidget*>(watched);
        for (QWidget* w = focused->parentWidget(); w && !w->isWindow(); w = w->parentWidget()) {
            auto* area = qobject_cast<QScrollArea*>(w);
            if (area && area->property(kFollowsFocusProperty).toBool() && area->widget() &&
                area->widget()->isAncestorOf(focused))
                area->ensureWidgetVisible(focused);
        }
        return QObject::eventFilter(watched, event);
    }
};

void InstallFocusFollower()
{
    static QPointer<TFocusFollower> follower;
    if (!follower && qApp) {
        follower = new TFocusFollower(qApp);
        qApp->installEventFilter(follower);
    }
}
} // namespace

QScrollArea* MakeScrollable(QWidget* widget)
{
    QWidget* parent = widget ? widget->parentWidget() : nullptr;
    QLayout* layout = parent ? parent->layout() : nullptr;
    if (!layout)
        return nullptr;
    auto* area = new QScrollArea(parent);
    area->setObjectName(widget->objectName() + QStringLiteral("Scroll"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setSizePolicy(widget->sizePolicy());
    QLayoutItem* replaced = layout->replaceWidget(widget, area, Qt::FindChildrenRecursively);
    if (!replaced) {
        delete area;
        return nullptr;
    }
    delete replaced;
    area->setWidget(widget);
    area->setProperty(kFollowsFocusProperty, true);
    InstallFocusFollower();
    return area;
}

void InstallScreenFitter()
{
    static QPointer<TScreenFitter> fitter;
    if (!fitter && qApp) {
        fitter = new TScreenFitter(qApp);
        qApp->installEventFilter(fitter);
    }
}

void SetCustomizeTreeHook(TZEVCustomizeTreeHook hook)
{
    CustomizeHook() = std::move(hook);
}

void SetTreeWarningHook(TZEVTreeWarningHook hook)
{
    WarningHook() = std::move(hook);
}

// ---- forms ------------------------------------------------------------------------------------
namespace {
int ScalePercent(const QWidget* form)
{
    return qRound(form->devicePixelRatioF() * 100);
}

// No change of scale or font size makes things more than this many times larger or smaller.
constexpr double kKeptRatioLimit = 8;

// kept / now where a placement says what it was kept at and the two are within the limit of
// each other; 0 where it does not say or says what no change gives (a damaged file).
double KeptRatio(int kept, int now)
{
    if (kept <= 0 || now <= 0)
        return 0;
    const double ratio = double(kept) / now;
    return ratio >= 1 / kKeptRatioLimit && ratio <= kKeptRatioLimit ? ratio : 0;
}

double KeptScaleRatio(const QWidget* form, const TZEVWndOptions* options)
{
    return KeptRatio(options->Scale, ScalePercent(form));
}

double KeptFontRatio(const QWidget* form, const TZEVWndOptions* options)
{
    return KeptRatio(options->FontHeight, form->fontMetrics().height());
}

// How much larger the window is to be now than it was kept: a placement kept at another scale
// keeps its size on the screen, one kept with another font grows or shrinks with the text; 1
// where the placement does not say.
double KeptSizeFactor(const QWidget* form, const TZEVWndOptions* options)
{
    double factor = 1;
    if (const double scale = KeptScaleRatio(form, options))
        factor *= scale;
    if (const double font = KeptFontRatio(form, options))
        factor /= font;
    return factor;
}

// A kept extent or position times a factor, within what a window can have.
int Scaled(int value, double factor)
{
    return qRound(std::clamp(value * factor, -double(QWIDGETSIZE_MAX), double(QWIDGETSIZE_MAX)));
}
} // namespace

int KeptExtent(const QWidget* form, const TZEVWndOptions* options, int extent)
{
    return form && options ? Scaled(extent, KeptSizeFactor(form, options)) : extent;
}

bool KeptAtThisScaleAndFont(const QWidget* form, const TZEVWndOptions* options)
{
    return form && options && KeptScaleRatio(form, options) == 1 && KeptFontRatio(form, options) == 1;
}

void RestoreFormPlacement(QWidget* form, const TZEVWndOptions* options, const QSize& needed)
{
    if (!form || !options)
        return;
    if (options->Width == 0 || options->Height == 0) {
        // Centred in the size the window will have when shown (its layout's), within the screen.
        if (!form->testAttribute(Qt::WA_Resized))
            form->adjustSize();
        const QRect area = ScreenArea(form);
        if (area.isValid()) {
            form->resize(form->size().boundedTo(area.size()).expandedTo(form->minimumSize()));
            form->move(area.center() - QPoint(form->width() / 2, form->height() / 2));
        }
        FitFormToScreen(form);
        return;
    }
    // Positions keep their place on the screen at another scale.
    const double shift = KeptScaleRatio(form, options) > 0 ? KeptScaleRatio(form, options) : 1;
    form->move(Scaled(options->Left, shift), Scaled(options->Top, shift));
    if (!HasDialogBorder(form)) {
        if (options->Width > 0 && options->Height > 0) {
            const double factor = KeptSizeFactor(form, options);
            form->resize(Scaled(options->Width, factor), Scaled(options->Height, factor));
            const bool here = KeptAtThisScaleAndFont(form, options);
            const QSize need = needed.isValid() ? needed : here ? form->minimumSizeHint() : form->sizeHint();
            GrowFormToNeed(form, need);
            form->setProperty(kSizeNeedProperty, need);
        }
        if (options->Maximized)
            form->setWindowState(form->windowState() | Qt::WindowMaximized);
        else if (form->isMaximized())
            form->setWindowState(form->windowState() & ~Qt::WindowMaximized);
    }
    // A placement from another screen or scale comes back inside this one.
    FitFormToScreen(form);
}

void StoreFormPlacement(const QWidget* form, TZEVWndOptions* options)
{
    if (!form || !options)
        return;
    if (HasDialogBorder(form)) {
        options->Maximized = false;
        options->Top = form->y();
        options->Left = form->x();
        options->Scale = ScalePercent(form);
        return;
    }
    options->Maximized = form->isMaximized();
    if (options->Maximized)
        return;
    options->Scale = ScalePercent(form);
    options->FontHeight = form->fontMetrics().height();
    options->Width = form->width();
    options->Height = form->height();
    options->Top = form->y();
    options->Left = form->x();
}

// ---- trees ------------------------------------------------------------------------------------
void ApplyTreeOptions(TZEVBUIDesktop* desktop, QTreeView* tree, const QString& tvid)
{
    if (!desktop || !tree || !tree->model())
        return;
    TZEVBTVOptionsListItem* entry = desktop->GetTreeViewOptionsList()->FindOrAdd(tvid);
    entry->Tree = tree;
    TZEVBTVOptions* options = entry->GetTVOptions();
    QHeaderView* header = tree->header();
    const int columns = header->count();
    for (int c = 0; c < columns && c < options->Count(); ++c) {
        const TZEVBTVColummOptions* column = options->GetItem(c);
        if (header->sectionResizeMode(c) == QHeaderView::Interactive && column->Width > 0)
            header->resizeSection(c, column->Width);
        tree->setColumnHidden(c, !column->Visible);
    }
    // Grid lines and sorting are the virtual trees'; other views keep their own.
    if (auto* virtualTree = qobject_cast<TZEVVirtualTree*>(tree)) {
        virtualTree->SetGridLines(options->GridLinesH, options->GridLinesV);
        if (options->SortDirection != 0) {
            virtualTree->Model()->SetSortColumn(options->SortColumn, options->SortDirection == 2
                                                                          ? Qt::DescendingOrder
                                                                          : Qt::AscendingOrder);
            virtualTree->SortTree();
        }
    }

    // The header's column menu.
    delete header->findChild<QMenu*>(kHeaderMenuName, Qt::FindDirectChildrenOnly);
    auto* menu = new QMenu(header);
    menu->setObjectName(kHeaderMenuName);
    menu->setProperty(kDesktopProperty, QVariant::fromValue(static_cast<QObject*>(desktop)));
    menu->setProperty(kTVIDProperty, tvid);
    for (int c = 0; c < columns; ++c) {
        QAction* entry = menu->addAction(tree->model()->headerData(c, Qt::Horizontal).toString());
        entry->setData(c);
        entry->setCheckable(true);
        entry->setChecked(c == 0 || !tree->isColumnHidden(c));
        entry->setEnabled(c != 0);
        // The menu has toggled the mark already; ColumnMenuClick toggles it itself.
        QObject::connect(entry, &QAction::triggered, entry, [entry] {
            entry->setChecked(!entry->isChecked());
            ColumnMenuClick(entry);
        });
    }
    menu->addSeparator();
    QAction* customize = menu->addAction(QCoreApplication::translate("ZEVBUIDesktop", "Customize..."));
    customize->setObjectName(QStringLiteral("actCustomize"));
    QObject::connect(customize, &QAction::triggered, customize, [customize] { CustomizeClick(customize); });
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::disconnect(header, &QWidget::customContextMenuRequested, nullptr, nullptr);
    QObject::connect(header, &QWidget::customContextMenuRequested, menu,
                     [menu, header](const QPoint& pos) { menu->popup(header->mapToGlobal(pos)); });
}

void StoreTreeOptions(TZEVBUIDesktop* desktop, const QTreeView* tree, const QString& tvid)
{
    if (!desktop || !tree)
        return;
    TZEVBTVOptions* options = desktop->GetTreeViewOptionsList()->FindOrAdd(tvid)->GetTVOptions();
    const auto* virtualTree = qobject_cast<const TZEVVirtualTree*>(tree);
    if (virtualTree) {
        options->GridLinesH = virtualTree->GridLinesH();
        options->GridLinesV = virtualTree->GridLinesV();
    }
    options->Clear();
    for (int c = 0; c < tree->header()->count(); ++c) {
        TZEVBTVColummOptions* column = options->Add();
        column->Width = tree->header()->sectionSize(c);
        column->Visible = !tree->isColumnHidden(c);
    }
    const int sortColumn = virtualTree ? virtualTree->Model()->SortColumn() : -1;
    if (sortColumn < 0) {
        options->SortDirection = 0;
        options->SortColumn = -1;
    } else {
        options->SortColumn = sortColumn;
        options->SortDirection = virtualTree->Model()->SortDirection() == Qt::AscendingOrder ? 1 : 2;
    }
}

namespace {
QTreeView* TreeOfMenuEntry(const QAction* entry)
{
    const auto* menu = entry ? qobject_cast<const QMenu*>(entry->parent()) : nullptr;
    return menu ? qobject_cast<QTreeView*>(menu->parentWidget() ? menu->parentWidget()->parentWidget() : nullptr)
                : nullptr;
}
} // namespace

void ColumnMenuClick(QAction* entry)
{
    QTreeView* tree = TreeOfMenuEntry(entry);
    if (!tree)
        return;
    entry->setChecked(!entry->isChecked());
    const int column = entry->data().toInt();
    if (entry->isChecked()) {
        tree->setColumnHidden(column, false);
        return;
    }
    if (column == 0) {
        entry->setChecked(true);
        ShowWarning(QCoreApplication::translate("ZEVBUIDesktop", "Cannot hide the first column."));
        return;
    }
    tree->setColumnHidden(column, true);
}

void CustomizeClick(QAction* entry)
{
    QTreeView* tree = TreeOfMenuEntry(entry);
    const auto* menu = entry ? qobject_cast<const QMenu*>(entry->parent()) : nullptr;
    if (!tree || !menu || !CustomizeHook())
        return;
    auto* desktop = qobject_cast<TZEVBUIDesktop*>(menu->property(kDesktopProperty).value<QObject*>());
    if (!desktop)
        return;
    // The entry whose tree owns the menu.
    TZEVBTVOptionsList* list = desktop->GetTreeViewOptionsList();
    for (int i = 0; i < list->Count(); ++i) {
        TZEVBTVOptionsListItem* item = list->GetItem(i);
        if (item->Tree != tree)
            continue;
        if (CustomizeHook()(item->GetTVOptions(), tree) == 1)
            ApplyTreeOptions(desktop, tree, item->TVID);
        return;
    }
}

// ---- list views -------------------------------------------------------------------------------
void ApplyListViewColumns(TZEVBUIDesktop* desktop, QTreeView* list, const QString& tvid)
{
    if (!desktop || !list)
        return;
    const TZEVBTVOptionsListItem* entry = desktop->GetTreeViewOptionsList()->Find(tvid);
    if (!entry)
        return;
    const TZEVBTVOptions* options = entry->GetTVOptions();
    const int columns = list->header()->count();
    for (int c = 0; c < columns && c < options->Count(); ++c)
        if (options->GetItem(c)->Width > 0)
            list->header()->resizeSection(c, options->GetItem(c)->Width);
}

void StoreListViewColumns(TZEVBUIDesktop* desktop, const QTreeView* list, const QString& tvid)
{
    if (!desktop || !list)
        return;
    TZEVBTVOptions* options = desktop->GetTreeViewOptionsList()->FindOrAdd(tvid)->GetTVOptions();
    options->Clear();
    for (int c = 0; c < list->header()->count(); ++c)
        options->Add()->Width = list->header()->sectionSize(c);
}

// ---- panels and group boxes ---------------------------------------------------------------------
void RestoreGroupBox(TZEVBUIDesktop* desktop, QWidget* control)
{
    if (!desktop || !control)
        return;
    const TZEVBControlOptionsList* list = desktop->GetControlOptionsList();
    for (int i = 0; i < list->Count(); ++i) {
        const TControlOptionsItem* item = list->GetItem(i);
        if (item->ControlID.compare(control->objectName(), Qt::CaseInsensitive) != 0)
            continue;
        bool number = false;
        int value = item->ItemValue.toInt(&number);
        if (!number)
            value = 0;
        // A size kept at another scale or font size keeps its share of the window.
        if (value > 0 && item->ItemName.compare(QLatin1String("EXPANDED"), Qt::CaseInsensitive) != 0)
            value = qMax(1, KeptExtent(control->window(), desktop->GetWndMain(), value));
        if (value > 0 && item->ItemName.compare(QLatin1String("WIDTH"), Qt::CaseInsensitive) == 0) {
            SetExtent(control, Qt::Horizontal, value);
        } else if (value > 0 && item->ItemName.compare(QLatin1String("HEIGHT"), Qt::CaseInsensitive) == 0) {
            const QWidget* parent = control->parentWidget();
            if (BottomAligned(control) && parent && parent->height() > 0 && value > parent->height())
                value = parent->height() - 100;
            if (value > 0)
                SetExtent(control, Qt::Vertical, value);
        } else if (item->ItemName.compare(QLatin1String("EXPANDED"), Qt::CaseInsensitive) == 0) {
            if (auto* box = qobject_cast<TZEVGroupBoxWidget*>(control))
                box->SetCollapsed(value == 0);
        }
    }
}

void StoreGroupBox(TZEVBUIDesktop* desktop, QWidget* control, const QString& itemName, const QString& value)
{
    if (!desktop || !control)
        return;
    QString stored = value;
    if (stored.isEmpty()) {
        if (itemName == QLatin1String("WIDTH"))
            stored = QString::number(control->width());
        else if (itemName == QLatin1String("HEIGHT"))
            stored = QString::number(control->height());
        else if (itemName == QLatin1String("EXPANDED")) {
            auto* box = qobject_cast<TZEVGroupBoxWidget*>(control);
            stored = box && box->Collapsed() ? QStringLiteral("0") : QStringLiteral("1");
        }
    }
    TControlOptionsItem* item = desktop->GetControlOptionsList()->Add();
    item->ControlID = control->objectName();
    item->ItemName = itemName;
    item->ItemValue = stored;
}
