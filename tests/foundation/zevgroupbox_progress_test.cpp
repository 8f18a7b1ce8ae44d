/*
 * Tests the collapsing group box and the progress dialog without a window, through headless
 * variants that record heights, paints and calls. The group box tests follow its height through
 * collapsing, loading and repainting. The progress tests cover cancelling a worker thread,
 * refusing to close, a replaceable factory and the percent calculation.
 */
#include "zevgeneralprogress.h"
#include "zevgroupbox.h"

#include <gtest/gtest.h>

#include <thread>
#include <tuple>

namespace zevgroupbox_progress_test {

TEST(GroupBox, CollapseRules)
{
    // The first number is the full height, the second the height when collapsed.
    TZEVHeadlessGroupBox box(120, 18);
    box.SetCollapsed(false); // unchanged: nothing
    EXPECT_FALSE(box.Collapsed());
    EXPECT_EQ(box.CurrentHeight(), 120);

    box.SetAllowCollapse(false);
    box.SetCollapsed(true); // not allowed
    EXPECT_FALSE(box.Collapsed());
    EXPECT_EQ(box.CurrentHeight(), 120);

    box.SetAllowCollapse(true);
    box.SetCollapsed(true);
    EXPECT_TRUE(box.Collapsed());
    EXPECT_EQ(box.CurrentHeight(), 18);
    EXPECT_EQ(box.ExpandedHeight(), 120);
    // Saving the height again at this point would store 18 as the expanded height, and the box
    // could not open again.
    box.SetCollapsed(true); // unchanged: the kept height stays
    EXPECT_EQ(box.ExpandedHeight(), 120);
    box.SetCollapsed(false);
    EXPECT_EQ(box.CurrentHeight(), 120);
    EXPECT_EQ(box.ExpandedHeight(), 120);
}

TEST(GroupBox, StateSetWhileLoadingIsAppliedAfterwards)
{
    TZEVHeadlessGroupBox box(200, 20);
    box.BeginLoading();
    box.SetCollapsed(true);
    EXPECT_TRUE(box.Collapsed());
    EXPECT_EQ(box.CurrentHeight(), 200); // deferred
    box.Resize(240);                     // the form sets its stored height meanwhile
    box.EndLoading();
    EXPECT_EQ(box.CurrentHeight(), 20);
    // The height is saved when the state is applied, not when it is set, so the 240 set during
    // loading wins over the first 200.
    EXPECT_EQ(box.ExpandedHeight(), 240);

    TZEVHeadlessGroupBox other(200, 20);
    other.BeginLoading();
    other.SetCollapsed(true);
    other.SetCollapsed(false);
    // Only the last state set during loading counts, so the box keeps its height.
    other.EndLoading();
    EXPECT_EQ(other.CurrentHeight(), 200);
}

TEST(GroupBox, CaptionAndImagesRepaint)
{
    TZEVHeadlessGroupBox box;
    box.SetImageIndexes(4, 4);
    box.SetCaption("Profile Daily");
    EXPECT_EQ(box.Caption(), "Profile Daily");
    // Each change paints at once; the two blanks in the first entry surround the still empty
    // caption.
    EXPECT_EQ(box.Paints(), (QStringList{"caption  4 4", "caption Profile Daily 4 4"}));
}

TEST(GeneralProgress, CancelReachesTheWorkerAndCloseWaitsForPermission)
{
    std::atomic<bool> cancel{false};
    auto dialog = CreateGeneralProgress();
    auto* headless = dynamic_cast<TZEVHeadlessGeneralProgress*>(dialog.get());
    ASSERT_NE(headless, nullptr);
    EXPECT_EQ(headless->Caption(), "Please wait...");
    dialog->SetMayClose(false);
    dialog->SetCancelFlag(&cancel);
    dialog->ShowSimple();
    dialog->SetInfoText("C:\\data\\");
    EXPECT_EQ(dialog->InfoText(), "C:\\data\\");

    // Spins until the dialog sets the shared flag; the join below would hang if Cancel did not
    // reach it.
    std::thread worker([&] {
        while (!cancel.load())
            std::this_thread::yield();
    });
    headless->Cancel();
    worker.join();

    // Closing is refused while it is not permitted, and the refusal is recorded.
    dialog->Close();
    EXPECT_TRUE(headless->Visible());
    dialog->SetMayClose(true);
    dialog->Close();
    EXPECT_FALSE(headless->Visible());
    EXPECT_EQ(headless->Calls(), (QStringList{"show", "info C:\\data\\", "close refused", "close"}));
}

TEST(GeneralProgress, ProgramsInstallTheirDialog)
{
    int made = 0;
    SetGeneralProgressFactory([&] {
        ++made;
        return std::make_unique<TZEVHeadlessGeneralProgress>();
    });
    CreateGeneralProgress();
    EXPECT_EQ(made, 1);
    // Null brings back the built-in dialog. It also drops the function that refers to the local
    // counter, which must not outlive this test.
    SetGeneralProgressFactory(nullptr);
    CreateGeneralProgress();
    EXPECT_EQ(made, 1);
}

TEST(GeneralProgress, HeadlessRecordsLogProgressAndFinish)
{
    TZEVHeadlessGeneralProgress dialog;
    dialog.ShowSimple();
    dialog.AddLogLine("dropped", 0); // no log panel yet
    dialog.ShowWithLog();
    dialog.AddLogLine("copied", 2);
    // 25,000,000 times 100 is 2,500,000,000, above the 32-bit limit of 2,147,483,647. Divided by
    // 30,000,000 it gives 83.3, cut to 83.
    dialog.SetProgress(25'000'000, 30'000'000); // 32-bit arithmetic would overflow here
    dialog.SetCancelEnabled(false);
    dialog.SetFinished();
    EXPECT_EQ(dialog.Calls(), QStringList({"show", "show log", "log 2 copied", "progress 83", "cancel disabled",
                                           "finished"}));
    EXPECT_EQ(dialog.Caption(), QStringLiteral("Finished"));
    EXPECT_EQ(dialog.Percent(), 83);
    // A maximum of zero or less gives 0 instead of a division, and 40 of 20 is held at 100.
    for (auto [pos, max, pct] : {std::tuple{5, 0, 0}, {5, 20, 25}, {5, 30'000'000, 0}, {5, -1, 0}, {40, 20, 100}})
        EXPECT_EQ(ProgressPercent(pos, max), pct) << pos << "/" << max;
}

} // namespace zevgroupbox_progress_test
