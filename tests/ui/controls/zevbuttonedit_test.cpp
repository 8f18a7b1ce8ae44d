/*
 * Checks the path and button edits: the user sees a POSIX path, GetText returns its Windows form,
 * and the browse button goes through a replaceable picker. The fixture installs a scripted picker
 * before each test and takes it out afterwards, so a click on the button opens no real dialog. A
 * picker test sets the answer, clicks, then reads back what the picker was asked and what the edit
 * now holds. The remaining tests cover Enter inside a dialog and the placement and switching of
 * one or two buttons.
 */
#include "zevbuttonedit.h"
#include "zevcontrolstest.h"

#include <QDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace zevbuttonedit_test {

namespace {

// Answers the pickers from a script and records what they were asked.
class ScriptedPicker : public TZEVPathPicker
{
public:
    // Counts and records the request before looking at the answer, so a cancelled call can be
    // inspected too. An empty answer plays the user cancelling: the method returns false and
    // leaves chosen untouched.
    bool PickFolder(QWidget*, const QString& caption, const QString& root, const QString& start,
                    QString& chosen) override
    {
        ++calls;
        askedCaption = caption;
        askedRoot = root;
        askedStart = start;
        if (answer.isEmpty())
            return false;
        chosen = answer;
        return true;
    }
    // Follows the same script as for folders, but records the filter in place of a root.
    bool PickFile(QWidget*, const QString& caption, const QString& filter, const QString& start,
                  QString& chosen) override
    {
        ++calls;
        askedCaption = caption;
        askedFilter = filter;
        askedStart = start;
        if (answer.isEmpty())
            return false;
        chosen = answer;
        return true;
    }
    int calls = 0;
    QString answer, askedCaption, askedRoot, askedStart, askedFilter;
};

class ButtonEditTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        picker = std::make_shared<ScriptedPicker>();
        TZEVPathPicker::Replace(picker);
    }
    void TearDown() override { TZEVPathPicker::Replace(nullptr); }
    // Shared with TZEVPathPicker, so a test can still change the answer while the picker is
    // installed.
    std::shared_ptr<ScriptedPicker> picker;
};

} // namespace

TEST_F(ButtonEditTest, TypedPosixPathIsStoredInWindowsFormAndShownBack)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* folder = new TZEVDirectoryEdit;
    layout->addWidget(folder);
    zevctltest::ShowActive(&window);
    folder->setFocus();
    // Typed key by key (QTest's ASCII key table has no accented letters).
    for (QChar c : QStringLiteral("/home/user/Mes Données: 1"))
        QTest::sendKeyEvent(QTest::Click, folder, Qt::Key_unknown, QString(c), Qt::NoModifier);
    // The stored text gains the C: prefix and backslashes, while the accented letter, the space
    // and the later colon stay as typed.
    const QString stored = folder->GetText();
    EXPECT_EQ(stored, QStringLiteral("C:\\home\\user\\Mes Données: 1"));
    // Emptied first, so that the check after SetText cannot pass on text left over from typing.
    folder->clear();
    folder->SetText(stored);
    EXPECT_EQ(folder->text(), QStringLiteral("/home/user/Mes Données: 1"));

    // A Windows-form path that has no mapping here is kept as it stands.
    folder->SetText(QStringLiteral("Q:\\data"));
    EXPECT_EQ(folder->GetText(), QStringLiteral("Q:\\data"));
}

TEST_F(ButtonEditTest, StopSkipsThePicker)
{
    TZEVFilenameEdit file;
    // The handler answers through the reference, which works because a direct connection runs it
    // before the emit returns. The scripted answer is not empty, so a picker called by mistake
    // would show in the text as well as in the count.
    QObject::connect(&file, &TZEVCustomPathEdit::OnBeforeOpenDialog, [](bool& stop) { stop = true; });
    picker->answer = QStringLiteral("/tmp/x.txt");
    file.Button()->click();
    EXPECT_EQ(picker->calls, 0);
    EXPECT_TRUE(file.text().isEmpty());
}

TEST_F(ButtonEditTest, FilePickerStartsAtTheTextAndStoresTheChoice)
{
    TZEVFilenameEdit file;
    file.OpenDialog.Filter = QStringLiteral("Text (*.txt)");
    // The picker works with POSIX paths: C:\srv\old.txt is handed over as /srv/old.txt, and the
    // chosen /srv/new name.txt comes back as C:\srv\new name.txt.
    file.SetText(QStringLiteral("C:\\srv\\old.txt"));
    picker->answer = QStringLiteral("/srv/new name.txt");
    file.Button()->click();
    EXPECT_EQ(picker->askedStart, QStringLiteral("/srv/old.txt"));
    EXPECT_EQ(picker->askedFilter, QStringLiteral("Text (*.txt)"));
    EXPECT_EQ(file.GetText(), QStringLiteral("C:\\srv\\new name.txt"));

    // Cancelled: the text stays.
    picker->answer.clear();
    file.Button()->click();
    EXPECT_EQ(file.GetText(), QStringLiteral("C:\\srv\\new name.txt"));
}

TEST_F(ButtonEditTest, DirectoryRootJoinsAndCutsThroughThePathLayer)
{
    TZEVDirectoryEdit folder;
    folder.SelectDirectoryCaption = QStringLiteral("Choose a folder");
    // The text is relative to this root: C:\data plus sub starts the picker at /data/sub, and the
    // chosen /data/sub/deeper loses the root again and is stored as sub\deeper.
    folder.SelectDirectoryRoot = QStringLiteral("C:\\data");
    folder.SetText(QStringLiteral("sub"));
    picker->answer = QStringLiteral("/data/sub/deeper");
    folder.Button()->click();
    EXPECT_EQ(picker->askedRoot, QStringLiteral("/data"));
    EXPECT_EQ(picker->askedStart, QStringLiteral("/data/sub"));
    EXPECT_EQ(picker->askedCaption, QStringLiteral("Choose a folder"));
    EXPECT_EQ(folder.GetText(), QStringLiteral("sub\\deeper"));
    EXPECT_EQ(folder.text(), QStringLiteral("sub/deeper"));

    // A text that starts with a separator joins without doubling it.
    folder.SetText(QStringLiteral("\\top"));
    // Cancelling is enough here, as only the starting folder is checked.
    picker->answer.clear();
    folder.Button()->click();
    EXPECT_EQ(picker->askedStart, QStringLiteral("/data/top"));
}

TEST_F(ButtonEditTest, EnterPressesTheDialogsDefaultButton)
{
    // As in any edit of a dialog: Return and Enter both press OK, with the text as typed.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        auto* edit = new TZEVDirectoryEdit;
        auto* ok = new QPushButton(QStringLiteral("OK"));
        ok->setDefault(true);
        QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
        layout->addWidget(edit);
        layout->addWidget(ok);
        // The dialog is shown without exec(), so the test keeps control and can check the closed
        // dialog and its result right after the key.
        zevctltest::ShowActive(&dialog);
        edit->setFocus();
        QTest::keyClicks(edit, QStringLiteral("/data/a b"));
        QTest::keyClick(edit, key);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
        EXPECT_EQ(edit->text(), QStringLiteral("/data/a b"));
    }
}

TEST_F(ButtonEditTest, ButtonsAtTheRightEdgeAndTheirSwitches)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new TZEVButtonEdit;
    layout->addWidget(edit);
    window.resize(300, 60);
    zevctltest::ShowActive(&window);

    QSignalSpy clicks(edit, &TZEVButtonEdit::OnButtonClick);
    QSignalSpy clicks2(edit, &TZEVCustomButtonEdit::OnButton2Click);
    QToolButton* first = edit->findChild<QToolButton*>(QStringLiteral("BTNEDIT"));
    ASSERT_TRUE(first);
    EXPECT_EQ(edit->findChild<QToolButton*>(QStringLiteral("BTNEDIT2")), nullptr) << "made on first use";
    // QRect's right() is the last column inside the rectangle, so width - 3 leaves two columns
    // free beside the button.
    EXPECT_EQ(first->geometry().right(), edit->width() - 3);
    EXPECT_GE(edit->textMargins().right(), first->width());

    edit->SetButton2Visible(true);
    QToolButton* second = edit->findChild<QToolButton*>(QStringLiteral("BTNEDIT2"));
    ASSERT_TRUE(second);
    // The second button sits left of the first; the bound lets them share one column at most.
    EXPECT_LT(second->geometry().right(), first->geometry().left() + 1);
    EXPECT_GE(edit->textMargins().right(), first->width() + second->width());
    QTest::mouseClick(first, Qt::LeftButton);
    QTest::mouseClick(second, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(clicks2.count(), 1);

    // With both buttons hidden the text gets its whole width back. The pointer to the first button
    // is used again below, so hiding must not replace the button.
    edit->SetButtonVisible(false);
    edit->SetButton2Visible(false);
    EXPECT_FALSE(edit->ButtonVisible());
    EXPECT_EQ(edit->textMargins().right(), 0);

    edit->SetButtonVisible(true);
    edit->setEnabled(false);
    EXPECT_FALSE(first->isEnabled());
    edit->setEnabled(true);
    EXPECT_TRUE(first->isEnabled());
}

} // namespace zevbuttonedit_test
