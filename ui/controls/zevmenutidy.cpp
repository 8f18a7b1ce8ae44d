/*
 * Hides needless separators in a menu and opens a menu over a tree through an event filter. The
 * filter belongs to the tree and dies with it.
 */
#include "zevmenutidy.h"

#include "zevvirtualtrees.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>

void TidyMenuSeparators(QMenu* menu)
{
    if (!menu)
        return;
    QAction* pending = nullptr; // a separator waiting for a visible entry after it
    bool entryBefore = false;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            action->setVisible(false);
            // For separator, Cut, separator, separator, Paste, separator, just the second one is
            // shown: the first has no entry before it, the third finds one pending, the last gets
            // no entry after it.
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

namespace {
class TTreePopupFilter : public QObject {
public:
    TTreePopupFilter(TZEVVirtualTree* tree, QMenu* menu, std::function<void()> prepare)
        : QObject(tree), FTree(tree), FMenu(menu), FPrepare(std::move(prepare))
    {
        tree->setContextMenuPolicy(Qt::DefaultContextMenu);
        tree->installEventFilter(this);
        tree->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::ContextMenu || !FMenu)
            return false;
        auto* e = static_cast<QContextMenuEvent*>(event);
        QWidget* viewport = FTree->viewport();
        QPoint global = e->globalPos();
        if (e->reason() == QContextMenuEvent::Mouse) {
            // NodeAt gets viewport coordinates, but an event sent to the tree itself carries the
            // tree's.
            const QPoint pos = watched == viewport ? e->pos() : viewport->mapFrom(FTree, e->pos());
            if (TZEVTreeNode* node = FTree->NodeAt(pos))
                FTree->SetFocusedNode(node);
        } else if (TZEVTreeNode* node = FTree->FocusedNode()) {
            global = viewport->mapToGlobal(FTree->CellRect(node, 0).center());
        }
        // Runs after the focus has moved, so it can set up the entries for the clicked node.
        if (FPrepare)
            FPrepare();
        FMenu->popup(global);
        return true;
    }

private:
    TZEVVirtualTree* FTree;
    // The menu may be deleted before the tree; the filter then lets the event through.
    QPointer<QMenu> FMenu;
    std::function<void()> FPrepare;
};
} // namespace

void AttachTreePopupMenu(TZEVVirtualTree* tree, QMenu* menu, std::function<void()> prepare)
{
    if (tree && menu)
        new TTreePopupFilter(tree, menu, std::move(prepare));
}
