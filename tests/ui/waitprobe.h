// Measures a window's wait on a network peer: how long the event loop stood still and how soon
// the progress dialog's Cancel ended the wait.
#pragma once
#include "loopwatch.h"
#include "programharness.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>
#include <functional>
#include <gtest/gtest.h>

inline QWidget* VisibleProgressDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->inherits("TfrmGeneralProgress"))
            return w;
    return nullptr;
}

// Runs a blocking action while the loop watch measures the event loop's longest pause; once a
// progress dialog has been up for 300 ms its Cancel is pressed. The peers these tests wait on
// hold a connection for 20 s or more, so a window that waits on one stands still that long.
struct TWaitProbe {
    double LongestPauseCpuMs = 0;
    double ReferenceMs = 0; // the loop watch's reference work
    qint64 LongestPauseMs = 0;
    qint64 CancelToEndMs = -1; // -1: no dialog was cancelled

    void Run(const std::function<void()>& action)
    {
        QElapsedTimer shown, sinceCancel;
        bool cancelled = false;
        TZEVLoopWatch loop(50, [&] {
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
        FLoop = &loop;
        action();
        FLoop = nullptr;
        loop.Stop();
        LongestPauseCpuMs = loop.LongestCpuMs();
        ReferenceMs = loop.ReferenceMs();
        LongestPauseMs = loop.LongestWallMs();
        if (cancelled)
            CancelToEndMs = sinceCancel.elapsed();
    }

    // Work of the test's own during the action (a screenshot in a hook) is not counted.
    template <class F>
    void Exclude(F&& work)
    {
        if (FLoop)
            FLoop->Exclude(std::forward<F>(work));
        else
            work();
    }

    // The GUI thread spent no more processor time between two turns than 25 runs of the
    // reference work (about 250 ms) and never waited on the peer (a wait lasts its time-out);
    // the dialog's Cancel ended the wait well before the peer's time-out.
    void ExpectAnsweringAndCancelled() const
    {
        EXPECT_TRUE(CpuWithinReferences(LongestPauseCpuMs, ReferenceMs, 25));
        EXPECT_LE(LongestPauseMs, 8000) << "the event loop stood still";
        EXPECT_GE(CancelToEndMs, 0) << "no progress dialog to cancel";
        EXPECT_LE(CancelToEndMs, 8000) << "Cancel did not end the wait";
    }

private:
    TZEVLoopWatch* FLoop = nullptr;
};

// Presses Cancel on each waiting window once it has been up for 300 ms, for as long as it lives:
// a peer that never answers costs one Cancel per question asked of it, which Cancels() counts.
class TCancelEachWait {
public:
    TCancelEachWait() = default;
    TCancelEachWait(const TCancelEachWait&) = delete;
    TCancelEachWait& operator=(const TCancelEachWait&) = delete;
    int Cancels() const { return FCancels; }
    void Stop() { FLoop.Stop(); }

private:
    void Turn()
    {
        QWidget* dialog = VisibleProgressDialog();
        if (!dialog || dialog == FCancelled) {
            FShown.invalidate();
            return;
        }
        if (!FShown.isValid()) {
            FShown.start();
        } else if (FShown.elapsed() >= 300) {
            if (auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("btnCancel"))) {
                ++FCancels;
                FCancelled = dialog;
                FShown.invalidate();
                cancel->click();
            }
        }
    }

    int FCancels = 0;
    QPointer<QWidget> FCancelled;
    QElapsedTimer FShown;
    TZEVLoopWatch FLoop{50, [this] { Turn(); }};
};
