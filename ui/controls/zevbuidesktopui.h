// Applying and reading the layout settings of TZEVBUIDesktop on widgets: window placement, tree
// column layouts with their header menu, and list-view column widths. The main window's own
// parts (panels, group boxes, tool bar) are applied by the main window.
#pragma once
#include "foundation/zevbuidesktop.h"

#include <QMargins>
#include <QRect>
#include <functional>

class QAction;
class QScrollArea;
class QTreeView;
class QWidget;
class TZEVVirtualTree;

// Without stored width or height the form is centred on its screen; otherwise it goes to Top and
// Left, and (unless it has a dialog border: a fixed size) gets Width and Height and the
// maximised state. A placement kept at another scale keeps its size and place on the screen; one
// kept with another font size grows or shrinks with the text; a kept scale or font size that no
// change gives (more than 8 times or less than an eighth of now) is not believed. A stored size
// smaller than what the form needs is grown to it as far as the screen allows: `needed`, else its
// layout's least size, or its layout's size hint when the placement was kept at another scale or
// font size or does not say at which (what the user left at one scale is then no smaller than
// the layout asks for at another). The display server may ignore positions.
void RestoreFormPlacement(QWidget* form, const TZEVWndOptions* options, const QSize& needed = QSize());
// True when the placement says it was kept at this scale and font size.
bool KeptAtThisScaleAndFont(const QWidget* form, const TZEVWndOptions* options);
// An extent kept with the placement (a panel's width or height) as large as the form's is now
// against what it was kept at.
int KeptExtent(const QWidget* form, const TZEVWndOptions* options, int extent);
// Grows a form (not maximised) to `need`, as far as its screen's area leaves room for it and its
// frame; never shrinks it.
void GrowFormToNeed(QWidget* form, const QSize& need);
// A dialog-border form stores Top and Left only; a maximised form only Maximized; every form the
// scale and font size they were kept at.
void StoreFormPlacement(const QWidget* form, TZEVWndOptions* options);

// Restores a tree's column widths (resizable columns) and visibility, a virtual tree's grid lines
// and sort too, and gives its header the column menu (one entry per column, then "Customize...").
void ApplyTreeOptions(TZEVBUIDesktop* desktop, QTreeView* tree, const QString& tvid);
void StoreTreeOptions(TZEVBUIDesktop* desktop, const QTreeView* tree, const QString& tvid);
// The header menu's column entries: shows or hides the entry's column (never the first).
void ColumnMenuClick(QAction* entry);
// The header menu's "Customize..." entry: the customise dialog on the tree's options, applied
// again when accepted.
void CustomizeClick(QAction* entry);

// A panel's or group box's stored sizes and state, by its object name (without case): "WIDTH" and
// "HEIGHT" above 0 size it (inside a splitter through the splitter; a bottom panel taller than its
// parent gets the parent's height - 100), "EXPANDED" collapses a collapsible box on 0.
void RestoreGroupBox(TZEVBUIDesktop* desktop, QWidget* control);
// Appends the entry; an empty value is read from the control (its width, height, or "0" collapsed
// and "1" expanded).
void StoreGroupBox(TZEVBUIDesktop* desktop, QWidget* control, const QString& itemName, const QString& value = QString());

// The screen area the forms are placed in (the available part of the screen under the form's
// middle, else of its own or the primary screen); replaceable for tests.
using TZEVScreenAreaHook = std::function<QRect(const QWidget* form)>;
void SetScreenAreaHook(TZEVScreenAreaHook hook);
QRect ScreenArea(const QWidget* form);
// The available areas of all screens, the primary one first; replaceable for tests (the form's
// screen area is then the one under its middle, else the first).
using TZEVScreenListHook = std::function<QList<QRect>()>;
void SetScreenListHook(TZEVScreenListHook hook);
QList<QRect> ScreenAreas();
// The window manager's frame around a window: the real one once the window is framed, before
// that room for a title bar and borders (none for a frameless window); replaceable for tests.
using TZEVFrameMarginsHook = std::function<QMargins(const QWidget* form)>;
void SetFrameMarginsHook(TZEVFrameMarginsHook hook);
QMargins FrameMargins(const QWidget* form);
// Moves and shrinks a window (not below its minimum size) so that its frame lies inside its
// screen area; a maximised window is left alone.
void FitFormToScreen(QWidget* form);
// Fits every window and dialog of the program into its screen area as it is shown, and once
// more when the window manager has framed it (once per program).
void InstallScreenFitter();
// Puts a widget into a frameless scroll area at its place in its parent's layout, so that a page
// taller or wider than the window scrolls instead of holding the window's minimum size; a control
// in it that gets the keyboard focus other than by a click is scrolled into view. nullptr when
// the widget has no parent layout.
QScrollArea* MakeScrollable(QWidget* widget);

void ApplyListViewColumns(TZEVBUIDesktop* desktop, QTreeView* list, const QString& tvid);
void StoreListViewColumns(TZEVBUIDesktop* desktop, const QTreeView* list, const QString& tvid);

// The "Customize View" dialog, installed by the main window's commands: shows it on the options
// and returns its modal result (1 accepted). Without a hook "Customize..." does nothing.
using TZEVCustomizeTreeHook = std::function<int(TZEVBTVOptions* options, QWidget* tree)>;
void SetCustomizeTreeHook(TZEVCustomizeTreeHook hook);
// Shows a warning box ("Cannot hide the first column."); the program routes it to its message
// box. Default: a modal warning box.
using TZEVTreeWarningHook = std::function<void(const QString& text)>;
void SetTreeWarningHook(TZEVTreeWarningHook hook);
