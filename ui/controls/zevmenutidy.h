// Pop-up menus whose entries are shown and hidden per use: separators that would open or close
// the menu or follow another visible separator are hidden, the others shown.
#pragma once

class QMenu;

void TidyMenuSeparators(QMenu* menu);
