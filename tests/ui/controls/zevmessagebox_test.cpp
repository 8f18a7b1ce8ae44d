// The Qt message box, the answer queue of boxes and file dialogs, and the busy cursor.
#include "zevbusycursor.h"
#include "zevdialogqueue.h"
#include "zevmessagebox.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace zevmessagebox_test {

namespace {

// Runs the tests with the real Qt boxes in place of the headless handler. Queue and handler are
// shared by the whole program, so both are set at the start and put back at the end of each test.
class QtMessageBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TZEVDialogQueue::Instance().Clear();
        SetMessageBoxHandler(std::make_shared<TZEVQtMessageBox>());
    }
    void TearDown() override
    {
        TZEVDialogQueue::Instance().Clear();
        // Tests that run later in the same program get the handler that opens no window.
        SetMessageBoxHandler(std::make_shared<TZEVHeadlessMessageBox>());
    }

    // Shows the box and clicks the named button once it is open.
    static int ClickIn(const char* button, const QString& text, int kind, int buttons)
    {
        // Must be queued before ShowMessageBox, which blocks until the box is answered. The timer
        // fires inside the box's own event loop, when the box is the active modal widget.
        QTimer::singleShot(0, [button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            box->findChild<QPushButton*>(button)->click();
        });
        return ShowMessageBox(text, kind, buttons);
    }
};

TEST_F(QtMessageBoxTest, ButtonsGiveTheStandardModalResults)
{
    const struct {
        const char* Button;
        int Buttons;
        int Result;
    } cases[] = {{"btnYes", mbYes | mbNo, mrYes},
                 {"btnNo", mbYes | mbNo, mrNo},
                 {"btnOK", mbOK, mrOk},
                 {"btnCancel", mbOK | mbCancel, mrCancel}};
    for (const auto& c : cases)
        EXPECT_EQ(ClickIn(c.Button, "Question?", mtConfirmation, c.Buttons), c.Result) << c.Button;
    // Boxes really opened are recorded in the queue too, one entry for each of the four cases. The
    // caption "Confirmation" comes from the kind, as ClickIn passes none.
    ASSERT_EQ(TZEVDialogQueue::Instance().Shown.size(), 4);
    EXPECT_EQ(TZEVDialogQueue::Instance().Shown.first().Caption, "Confirmation");
}

TEST_F(QtMessageBoxTest, BoxHasTheKindTitleAndPlainText)
{
    // Create builds the box without running it, so its properties can be read without blocking;
    // having no parent, it is owned by the pointer here.
    std::unique_ptr<QMessageBox> box(
        TZEVQtMessageBox::Create("Error", "1  Job(s) running!\r\nCannot close the program.", mtError, mbOK));
    EXPECT_EQ(box->windowTitle(), "Error");
    EXPECT_EQ(box->text(), "1  Job(s) running!\r\nCannot close the program.");
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    box->show();
    // Saving a picture does not create missing folders.
    QDir().mkpath(ZEVB_SCREENS_DIR);
    box->grab().save(ZEVB_SCREENS_DIR "/messagebox_error.png");
    std::unique_ptr<QMessageBox> ask(
        TZEVQtMessageBox::Create("Confirmation", "Abort job Daily?", mtConfirmation, mbYes | mbNo));
    ask->show();
    ask->grab().save(ZEVB_SCREENS_DIR "/messagebox_confirmation.png");
    // On screen Yes is the default button for Yes and No, whereas strict mode below answers the
    // same pair with mrNo.
    EXPECT_EQ(ask->defaultButton(), ask->findChild<QPushButton*>("btnYes"));
}

TEST_F(QtMessageBoxTest, QueuedAnswersAndStrictModeNeverOpenABox)
{
    TZEVDialogQueue& queue = TZEVDialogQueue::Instance();
    // One queued answer serves one box. The next call finds the queue empty and gets its answer
    // from strict mode.
    queue.QueueAnswer(mrNo);
    EXPECT_EQ(ShowMessageBox("Delete?", mtConfirmation, mbYes | mbNo), mrNo);
    queue.Strict = true;
    EXPECT_EQ(ShowMessageBox("Delete?", mtConfirmation, mbYes | mbNo), mrNo); // the default answer
    EXPECT_EQ(ShowMessageBox("Done.", mtInformation), mrOk);
    // Boxes answered without being opened are recorded as well, so a test can check what the user
    // would have been asked.
    ASSERT_EQ(queue.Shown.size(), 3);
    EXPECT_EQ(queue.Shown.at(2).Text, "Done.");
    EXPECT_EQ(queue.Shown.at(2).Kind, mtInformation);

    // One name for two dialogs: the save dialog takes it, and the open dialog, left with none,
    // returns an empty name. Both titles are still recorded.
    queue.QueueFileName("/tmp/a b.txt");
    EXPECT_EQ(ZEVGetSaveFileName(nullptr, "Save As"), "/tmp/a b.txt");
    EXPECT_EQ(ZEVGetOpenFileName(nullptr, "Open"), QString()); // strict: cancelled
    EXPECT_EQ(queue.FileDialogs, QStringList({"Save As", "Open"}));
}

TEST(BusyCursor, NestsAndRestoresThePreviousCursor)
{
    // Gives the test a known cursor to come back to, and keeps overrideCursor() from returning
    // null in the checks after the last EndBusyCursor.
    QApplication::setOverrideCursor(Qt::IBeamCursor);
    BeginBusyCursor();
    // Both ways of starting raise the same depth and both ways of ending lower it: 2, then 1 with
    // the wait cursor still shown, then 0 with the I-beam back.
    ShowBusyCursor();
    EXPECT_EQ(BusyCursorDepth(), 2);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    RestoreCursor();
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    EndBusyCursor();
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::IBeamCursor);
    EndBusyCursor(); // one too many changes nothing
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::IBeamCursor);
    {
        TZEVBusyCursor busy;
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::IBeamCursor);
    // Takes off the I-beam set at the top, so later tests start without an override cursor.
    QApplication::restoreOverrideCursor();
    InstallHandCursor();
    EXPECT_EQ(HandCursor().shape(), Qt::PointingHandCursor);
}

} // namespace

} // namespace zevmessagebox_test
