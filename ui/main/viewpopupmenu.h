// The popup menus of the archive views: named commands whose shortcuts work while the view has
// the focus, shown on a right click, the menu key and Shift+F10.
#pragma once
#include <QKeySequence>
#include <functional>

class QAction;
class QMenu;
class QWidget;
class TZEVVirtualTree;

QAction* AddViewCommand(QWidget* view, QMenu* menu, const char* name, const char* caption,
                        const QKeySequence& shortcut, std::function<void()> handler);
// beforeShow runs each time before the menu opens.
void HookViewPopupMenu(QWidget* view, TZEVVirtualTree* tree, QMenu* menu, std::function<void()> beforeShow);
