// Pop-up menus whose entries are shown and hidden per use.
#pragma once
#include <functional>

class QMenu;
class TZEVVirtualTree;

// Separators that would open or close the menu or follow another visible separator are hidden,
// the others shown.
void TidyMenuSeparators(QMenu* menu);

// The tree's pop-up menu: a right click focuses the node under the mouse first, the context-menu
// key opens it at the focused node; prepare runs before every showing.
void AttachTreePopupMenu(TZEVVirtualTree* tree, QMenu* menu, std::function<void()> prepare);
