// Measures a window's wait on a network peer: how long the event loop stood still and how soon
// the progress dialog's Cancel ended the wait.
#pragma once
#include "programharness.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

inline QWidget* VisibleProgressDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->inherits("TfrmGeneralProgress"))
            return w;
    return nullptr;
}

// Runs a blocking action while a 50 ms timer measures the event loop's longest pause; once a
// progress dialog has been up for 300 ms its Cancel is pressed.
struct TWaitProbe {
    qint64 LongestPauseMs = 0;
    qint64 CancelToEndMs = -1; // -1: no dialog was cancelled

    void Run(const std::function<void()>& action)
    {
        QElapsedTimer sinceTick, shown, sinceCancel;
        bool cancelled = false;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            LongestPauseMs = std::max(LongestPauseMs, sinceTick.restart());
            QWidget* dialog = cancelled ? nullptr : VisibleProgressDialog();
            if (!dialog)
                return;
            if (!shown.isValid()) {
                shown.start();
                TZEVBProgramHarness::SaveScreen(dialog, QStringLiteral("networkwait_progress"));
            } else if (shown.elapsed() >= 300) {
                if (auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("btnCancel"))) {
                    cancelled = true;
                    sinceCancel.start();
                    cancel->click();
                }
            }
        });
        sinceTick.start();
        tick.start(50);
        action();
        tick.stop();
        if (cancelled)
            CancelToEndMs = sinceCancel.elapsed();
    }

    // The event loop turned at least every 250 ms, and the dialog's Cancel ended the wait within
    // a second.
    void ExpectAnsweringAndCancelled() const
    {
        EXPECT_LE(LongestPauseMs, 250) << "the event loop stood still";
        EXPECT_GE(CancelToEndMs, 0) << "no progress dialog to cancel";
        EXPECT_LE(CancelToEndMs, 1000) << "Cancel did not end the wait";
    }
};

