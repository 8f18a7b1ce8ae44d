/*
 * Builds menu commands that also work as shortcuts of a view, and opens the menu by mouse or
 * keyboard. Both ways run beforeShow first, so the caller can bring the commands up to date.
 */
#include "viewpopupmenu.h"

#include "zevvirtualtrees.h"

#include "foundation/zevcommon.h"

#include <QAction>
#include <QMenu>

QAction* AddViewCommand(QWidget* view, QMenu* menu, const char* name, const char* caption,
                        const QKeySequence& shortcut, std::function<void()> handler)
{
    QAction* action = menu->addAction(ZEVTranslate(caption));
    action->setObjectName(QString::fromLatin1(name));
    if (!shortcut.isEmpty()) {
        action->setShortcut(shortcut);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        // Adding the action to the view as well lets its shortcut work while the menu is closed;
        // the context limits it to focus in the view or its children.
        view->addAction(action);
    }
    QObject::connect(action, &QAction::triggered, view, std::move(handler));
    return action;
}

void HookViewPopupMenu(QWidget* view, TZEVVirtualTree* tree, QMenu* menu, std::function<void()> beforeShow)
{
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(tree, &QWidget::customContextMenuRequested, view, [tree, menu, beforeShow](const QPoint& pos) {
        beforeShow();
        menu->popup(tree->viewport()->mapToGlobal(pos));
    });
    auto* menuKey = new QAction(view);
    menuKey->setShortcuts({QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)});
    menuKey->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    view->addAction(menuKey);
    QObject::connect(menuKey, &QAction::triggered, view, [tree, menu, beforeShow] {
        beforeShow();
        const TZEVTreeNode* node = tree->FocusedNode();
        // Opens at the middle of the focused node's first cell; without a node or a valid cell, at
        // the viewport's top left corner.
        const QRect cell = node ? tree->CellRect(node, 0) : QRect();
        menu->popup(tree->viewport()->mapToGlobal(cell.isValid() ? cell.center() : QPoint(0, 0)));
    });
}
