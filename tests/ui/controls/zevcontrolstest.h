// Helpers of the dialog-control tests: a fixed locale, window screenshots, modal dialogs driven
// from a timer.
#pragma once
#include <QApplication>
#include <QLocale>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace zevctltest {

// Numbers in the tests are written with "." and "," as in US English.
inline void UseUsLocale()
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

inline void SaveScreen(QWidget* window, const QString& name)
{
    window->grab().save(QStringLiteral(ZEVB_SCREENS_DIR "/") + name + QStringLiteral(".png"));
}

// Shows the window, makes it the active one and gives it time to lay itself out.
inline void ShowActive(QWidget* window)
{
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    QApplication::processEvents();
}

// Runs `action` once the next modal dialog is up (from the event loop of its exec()).
inline void WhenModal(std::function<void(QWidget*)> action)
{
    QTimer::singleShot(0, [action] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal) {
            QApplication::setActiveWindow(modal);
            QApplication::processEvents();
        }
        action(modal);
    });
}

} // namespace zevctltest
