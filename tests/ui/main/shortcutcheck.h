// Keys that two enabled, visible actions of one window could both answer at the same moment (Qt
// then calls the key ambiguous and runs neither). An action's reach: the whole window for window
// and application shortcuts, else the widgets it was added to and their children; an action that
// only sits in menus (or on hidden widgets) with a widget context is reached only inside its open
// menu (or not at all).
#pragma once
#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QStringList>
#include <QWidget>
#include <map>
#include <vector>

inline QStringList SharedShortcuts(QWidget* window)
{
    struct Reach {
        QAction* Action;
        QList<QWidget*> Widgets; // empty: the whole window
    };
    std::map<QString, std::vector<Reach>> byKey;
    QList<QAction*> actions = window->findChildren<QAction*>();
    for (QWidget* w : window->findChildren<QWidget*>())
        for (QAction* a : w->actions())
            if (!actions.contains(a))
                actions.append(a);
    for (QAction* a : std::as_const(actions)) {
        if (!a->isEnabled() || !a->isVisible())
            continue;
        bool inWindow = false;
        QList<QWidget*> widgets;
        for (QObject* o : a->associatedObjects()) {
            auto* w = qobject_cast<QWidget*>(o);
            if (!w || (w != window && !window->isAncestorOf(w)))
                continue;
            inWindow = true;
            if (!qobject_cast<QMenu*>(w) && !qobject_cast<QMenuBar*>(w) && w->isVisible())
                widgets << w;
        }
        if (!inWindow)
            continue;
        const bool whole = a->shortcutContext() == Qt::WindowShortcut || a->shortcutContext() == Qt::ApplicationShortcut;
        if (!whole && widgets.isEmpty())
            continue;
        for (const QKeySequence& key : a->shortcuts())
            if (!key.isEmpty())
                byKey[key.toString()].push_back({a, whole ? QList<QWidget*>() : widgets});
    }
    auto overlap = [](const Reach& a, const Reach& b) {
        if (a.Widgets.isEmpty() || b.Widgets.isEmpty())
            return true;
        for (QWidget* x : a.Widgets)
            for (QWidget* y : b.Widgets)
                if (x == y || x->isAncestorOf(y) || y->isAncestorOf(x))
                    return true;
        return false;
    };
    QStringList clashes;
    for (const auto& [key, reaches] : byKey)
        for (size_t i = 0; i < reaches.size(); ++i)
            for (size_t j = i + 1; j < reaches.size(); ++j)
                if (reaches[i].Action != reaches[j].Action && overlap(reaches[i], reaches[j]))
                    clashes << key + QStringLiteral(": ") + reaches[i].Action->objectName() + QStringLiteral(" / ") +
                                   reaches[j].Action->objectName();
    return clashes;
}

// Alt+letter keys that two visible, enabled buttons or labels of the window answer at once (Qt
// then runs neither).
inline QStringList SharedMnemonics(QWidget* window)
{
    QMap<QString, QStringList> byKey;
    auto note = [&](QWidget* w, const QString& text) {
        if (!w->isVisible() || !w->isEnabled())
            return;
        const QKeySequence key = QKeySequence::mnemonic(text);
        if (!key.isEmpty())
            byKey[key.toString()] << w->objectName();
    };
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
        note(b, b->text());
    for (QLabel* l : window->findChildren<QLabel*>())
        if (l->buddy())
            note(l, l->text());
    QStringList shared;
    for (auto it = byKey.begin(); it != byKey.end(); ++it)
        if (it.value().size() > 1)
            shared << it.key() + QStringLiteral(": ") + it.value().join(QStringLiteral(" / "));
    return shared;
}
