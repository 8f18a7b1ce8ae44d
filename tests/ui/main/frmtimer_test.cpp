// The exit countdown dialog: its texts, the ticks, "Now!" and "Cancel".
#include "frmtimer.h"
#include "programharness.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace frmtimer_test {

namespace {

QString Counter(TfrmTimer& dialog)
{
    return dialog.findChild<QLabel*>("lblCounter")->text();
}

TEST(FrmTimer, CountsDownEachTickAndEndsGoingAheadAtZero)
{
    TfrmTimer dialog;
    dialog.Prepare("Exit program", "The program will exit.", 10);
    EXPECT_EQ(dialog.windowTitle(), "Exit program");
    EXPECT_EQ(dialog.findChild<QLabel*>("lblMessage")->text(), "The program will exit.");
    EXPECT_EQ(dialog.findChild<QLabel*>("lblInfo")->text(), "Press Cancel to abort the process.");
    EXPECT_EQ(Counter(dialog), "10 seconds remaining");
    EXPECT_TRUE(dialog.Timer().isActive());
    EXPECT_EQ(dialog.Timer().interval(), 1000);
    EXPECT_TRUE(dialog.findChild<QPushButton*>("btnNow")->isDefault());
    dialog.show();
    // The picture is taken before the first tick, so it shows the full ten seconds.
    TZEVBProgramHarness::SaveScreen(&dialog, "frmtimer");
    dialog.Tick();
    EXPECT_EQ(Counter(dialog), "9 seconds remaining");
    // Eight more ticks take the counter from 9 to 1. The dialog must still be undecided here
    // (result 0), so that the next tick alone is what ends it.
    for (int i = 0; i < 8; ++i)
        dialog.Tick();
    EXPECT_EQ(Counter(dialog), "1 seconds remaining");
    EXPECT_EQ(dialog.result(), 0);
    // The tenth tick reaches zero, which has to stop the timer and give result 1, the same result
    // btnNow gives in the next test.
    dialog.Tick();
    EXPECT_EQ(Counter(dialog), "0 seconds remaining");
    EXPECT_FALSE(dialog.Timer().isActive());
    EXPECT_EQ(dialog.result(), 1);
}

TEST(FrmTimer, NowAndCancelEndTheModalDialog)
{
    const struct {
        const char* Button;
        int Result;
    } cases[] = {{"btnNow", 1}, {"btnCancel", 2}};
    for (const auto& c : cases) {
        TfrmTimer dialog;
        // Queued before Execute, because that call blocks until the dialog ends. The zero timer
        // fires once the dialog's event loop runs, long before the ten seconds are over.
        QTimer::singleShot(0, &dialog, [&] { dialog.findChild<QPushButton*>(c.Button)->click(); });
        EXPECT_EQ(dialog.Execute("Log off", "Log off.", 10), c.Result) << c.Button;
        EXPECT_FALSE(dialog.Timer().isActive());
    }
}

TEST(FrmTimer, RunsOutByItsOwnTimer)
{
    TfrmTimer dialog;
    // Short ticks let three of them pass in about 15 ms instead of three seconds. Nothing calls
    // Tick here, so the timer itself has to drive the countdown.
    dialog.Timer().setInterval(5);
    EXPECT_EQ(dialog.Execute("Stand by", "Stand by.", 3), 1);
    EXPECT_EQ(dialog.Remaining(), 0);
}

} // namespace

} // namespace frmtimer_test
