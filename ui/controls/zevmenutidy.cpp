#include "zevmenutidy.h"

#include <QAction>
#include <QMenu>

void TidyMenuSeparators(QMenu* menu)
{
    if (!menu)
        return;
    QAction* pending = nullptr; // a separator waiting for a visible entry after it
    bool entryBefore = false;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            action->setVisible(false);
            if (entryBefore && !pending)
                pending = action;
            continue;
        }
        if (!action->isVisible())
            continue;
        if (pending) {
            pending->setVisible(true);
            pending = nullptr;
        }
        entryBefore = true;
    }
}
