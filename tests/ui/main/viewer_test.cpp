// The file viewer: encodings, missing and locked files, find, save as, big files and the
// plug-in view through the test plug-in library.
#ifdef ZEVB_PLUGIN_OSTRA
#include "dbxwriter.h"
#endif
#include "viewerfind.h"
#include "viewerform.h"
#include "viewerframe.h"
#include "zevdialogqueue.h"
#include "zevmessagebox.h"
#include "zevtextviewer.h"

#include "engine/plugins/zevbplugins.h"
#include "foundation/zevcommon.h"
#include "platform/paths.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "profile/zevpluginitemdefs.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QPlainTextEdit>
#include <QTextBrowser>
#include <QTreeView>
#include <QToolBar>
#include <gtest/gtest.h>

namespace viewer_test {

namespace pf = zevb::platform;

namespace {

// Pending events run first so that layout and painting are done before the picture is taken.
// ZEVB_SCREENS_DIR has to be a string literal, since it is joined to the slash at compile time.
void SaveScreen(QWidget* widget, const QString& name)
{
    QCoreApplication::processEvents();
    QDir().mkpath(QStringLiteral(ZEVB_SCREENS_DIR));
    widget->grab().save(QStringLiteral(ZEVB_SCREENS_DIR "/") + name + QStringLiteral(".png"));
}

// A file that cannot be opened gives the marker text instead of an empty array, so a comparison
// can tell a missing file from an empty one.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Truncate matters when the file already exists: shorter data would otherwise leave the old tail
// behind. The result is false when the file does not open or takes fewer bytes than given.
bool WriteAll(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Splits each 16-bit unit into two bytes and writes them in the asked order, without a byte order
// mark; callers put the mark in front themselves. The euro sign U+20AC gives AC 20 in little
// endian and 20 AC in big endian.
QByteArray Utf16(const QString& text, bool littleEndian)
{
    QByteArray out;
    for (QChar c : text) {
        const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
        out.append(littleEndian ? lo : hi).append(littleEndian ? hi : lo);
    }
    return out;
}

// Holds one shown viewer frame and a temporary folder per test. Message boxes are read back from
// the dialog queue, which is one shared instance, so it is cleared on both sides of a test to keep
// the box counts right.
class Viewer : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetMessageBoxHandler(std::make_shared<TZEVQtMessageBox>());
        TZEVDialogQueue::Instance().Clear();
        TZEVDialogQueue::Instance().Strict = true;
        frame.resize(700, 400);
        frame.show();
    }
    void TearDown() override { TZEVDialogQueue::Instance().Clear(); }

    // Writes the bytes into the temporary folder and returns the path in this system's form, ready
    // for View. A failed write marks the test as failed but still returns the path.
    QString File(const QString& name, const QByteArray& data)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(WriteAll(path, data));
        return path;
    }
    // Views a file given in this system's form; the suite hands Windows-form paths.
    bool View(const QString& nativePath) { return frame.ViewFile(pf::WindowsPath(nativePath)); }
    TZEVTextViewer* Text() { return frame.TextViewer(); }
    // Runs a search as the find dialog does and waits for its end.
    bool Find(const QString& text, bool up = false, bool matchCase = false, bool wholeWord = false)
    {
        // The spy must exist before the search starts, or a search that ends at once would go
        // unnoticed.
        QSignalSpy done(Text(), &TZEVTextViewer::FindFinished);
        frame.Find(text, up, matchCase, wholeWord);
        // The count is checked first because wait only sees signals that arrive after it is
        // called. A search that never reports fails the test after 20 seconds and counts as not
        // found.
        EXPECT_TRUE(done.count() > 0 || done.wait(20000));
        return done.count() > 0 && done.last().at(0).toBool();
    }
    QString Selected() { return Text()->SelectedText(); }
    // Returns the queue's own list, not a copy, so the count grows through a test: a second box
    // makes the size 2.
    const QList<TZEVDialogQueue::TShownBox>& Boxes() { return TZEVDialogQueue::Instance().Shown; }

    // Declared before the frame, so it is destroyed after it: the viewer is gone before the folder
    // and the shown file are removed.
    QTemporaryDir dir;
    TframeViewer frame;
};

// Runs one text through files with and without a mark. The sample has characters beyond ASCII and
// a CR LF break, so wrong decoding shows in the first row and wrong splitting in the number of
// rows.
TEST_F(Viewer, ShowsEachEncodingAsText)
{
    const QString text = QStringLiteral("Zeile \u00e4\u00f6\u00fc \u20ac\r\nzwei");
    struct TCase {
        const char* name;
        QByteArray bytes;
        TZEVTextEncoding encoding;
        QStringList rows;
    } cases[] = {
        {"utf16le-mark.txt", QByteArray("\xFF\xFE", 2) + Utf16(text, true), teUtf16LE, {"Zeile \u00e4\u00f6\u00fc \u20ac", "zwei"}},
        {"utf16be-mark.txt", QByteArray("\xFE\xFF", 2) + Utf16(text, false), teUtf16BE, {"Zeile \u00e4\u00f6\u00fc \u20ac", "zwei"}},
        {"utf8-mark.txt", "\xEF\xBB\xBF" + text.toUtf8(), teUtf8, {"Zeile \u00e4\u00f6\u00fc \u20ac", "zwei"}},
        {"utf8.txt", text.toUtf8(), teUtf8, {"Zeile \u00e4\u00f6\u00fc \u20ac", "zwei"}},
        {"cp1252.txt", QByteArray("Zeile \xE4\xF6\xFC \x80\r\nzwei"), teAnsi, {"Zeile \u00e4\u00f6\u00fc \u20ac", "zwei"}},
        {"empty.txt", QByteArray(), teUtf8, {}},
        {"one-byte.txt", QByteArray("x"), teUtf8, {"x"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // ASSERT rather than EXPECT, as the checks below would otherwise look at the file of the
        // previous case.
        ASSERT_TRUE(View(File(c.name, c.bytes)));
        EXPECT_EQ(Text()->Encoding(), c.encoding);
        EXPECT_EQ(Text()->VisibleRows(), c.rows);
        EXPECT_EQ(frame.windowTitle(), QStringLiteral("View - ") + c.name);
    }
    // UTF-16 without its mark is 8-bit text: the zero bytes are characters of their own.
    ASSERT_TRUE(View(File("utf16le-nomark.txt", Utf16(text, true))));
    // The little-endian bytes of the first umlaut are E4 00. E4 starts a UTF-8 sequence that 00
    // cannot continue, so the text is not valid UTF-8 either and ends up as teAnsi.
    EXPECT_EQ(Text()->Encoding(), teAnsi);
    // The length 4 is passed because the expected text holds zero characters; without it the
    // conversion would stop after the Z.
    EXPECT_EQ(Text()->VisibleRows().value(0).left(4), QString::fromUtf16(u"Z\0e\0", 4));
    EXPECT_TRUE(Boxes().isEmpty());
}

TEST_F(Viewer, MissingAndLockedFilesGiveTheirBoxesAndAnEmptyViewer)
{
    // A file is shown first, so that IsOpen being false later proves that a failed open also drops
    // the earlier file.
    ASSERT_TRUE(View(File("shown.txt", "shown")));
    const QString missing = dir.filePath("missing.txt");
    EXPECT_FALSE(View(missing));
    ASSERT_EQ(Boxes().size(), 1);
    // The whole text is compared, so its wording and line break are fixed by this test. The box
    // names the path in this system's form although View handed over the Windows form.
    EXPECT_EQ(Boxes().last().Text, QStringLiteral("Cannot open ") + missing + QStringLiteral("\r\nFile does not exists."));
    EXPECT_EQ(Boxes().last().Kind, mtError);
    EXPECT_FALSE(Text()->IsOpen());

    // Another process holds the file under an exclusive lock.
    const QString locked = File("locked.txt", "secret");
    // The lock has to come from another process: these record locks belong to a process and never
    // conflict with its own. The script opens the file with r+ because an exclusive lock needs
    // write access.
    QProcess holder;
    holder.start("/usr/bin/python3", {"-c", "import fcntl,sys,time\n"
                                            "f=open(sys.argv[1],'r+'); fcntl.lockf(f, fcntl.LOCK_EX)\n"
                                            "print('locked', flush=True); time.sleep(60)",
                                      locked});
    // The script prints only once it has the lock, and flushes because output to a pipe is
    // buffered. Viewing earlier could meet a file that is not locked yet.
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    EXPECT_FALSE(View(locked));
    ASSERT_EQ(Boxes().size(), 2);
    EXPECT_EQ(Boxes().last().Text, QStringLiteral("Cannot open ") + locked + QStringLiteral("\r\nFile is locked."));
    EXPECT_FALSE(Text()->IsOpen());
    holder.kill();
    // The lock goes with the process, so its end is awaited before the same file is viewed again,
    // this time with success.
    holder.waitForFinished();
    EXPECT_TRUE(View(locked));
    EXPECT_EQ(Text()->VisibleRows(), QStringList{"secret"});
}

TEST_F(Viewer, FindsForwardBackwardWithCaseAndWholeWords)
{
    //                              0         1         2         3         4
    //                              0123456789012345678901234567890123456789012345
    const QByteArray data = "alphabet Beta\nbeta gr\xC3\xBC\xC3\x9F" "e\r\nBETA alpha beta_x beta";
    // Selection positions are byte offsets into the file, not character counts: the two non-ASCII
    // letters take two bytes each, which moves BETA on the last line to 28 and the final beta to
    // 46.
    ASSERT_TRUE(View(File("find.txt", data)));
    // A new text from the start, the same text the next one.
    ASSERT_TRUE(Find("beta"));
    EXPECT_EQ(Text()->SelStart(), 9);
    EXPECT_EQ(Selected(), "Beta");
    ASSERT_TRUE(Find("beta"));
    // The second search goes on behind the hit at 9 and finds the beta that starts the second
    // line.
    EXPECT_EQ(Text()->SelStart(), 14);
    ASSERT_TRUE(Find("beta"));
    EXPECT_EQ(Selected(), "BETA");
    // Match case skips the capitals.
    ASSERT_TRUE(Find("beta", false, true));
    // Changing an option alone does not restart the search: it goes on from BETA at 28 and takes
    // the beta in beta_x, as this is not yet a whole-word search.
    EXPECT_EQ(Text()->SelStart(), 39);
    // Whole words: "beta_x" is one word; "alpha" is found, "alphabet" is not.
    ASSERT_TRUE(Find("alpha", false, false, true));
    EXPECT_EQ(Text()->SelStart(), 33);
    ASSERT_TRUE(Find("beta", false, true, true));
    // The text differs from the last search, so this one starts at the top again. Beta at 9 fails
    // on case, which leaves 14.
    EXPECT_EQ(Text()->SelStart(), 14);
    ASSERT_TRUE(Find("beta", false, true, true));
    // BETA at 28 fails on case and the beta at 39 is followed by an underscore, so the last word
    // is next.
    EXPECT_EQ(Text()->SelStart(), 46);
    // Up from the end, then the one before; a non-ASCII text in UTF-8.
    ASSERT_TRUE(Find("BETA", true));
    // BETA in capitals counts as a new text, so the upward search begins at the end of the file.
    EXPECT_EQ(Text()->SelStart(), 46);
    ASSERT_TRUE(Find("BETA", true));
    EXPECT_EQ(Text()->SelStart(), 39);
    ASSERT_TRUE(Find(QStringLiteral("GR\u00dc\u00dfE")));
    EXPECT_EQ(Selected(), QStringLiteral("gr\u00fc\u00dfe"));
    // Five characters but seven bytes: three ASCII letters and two letters of two bytes each.
    EXPECT_EQ(Text()->SelEnd() - Text()->SelStart(), 7);

    // Copy takes the selection; a new search that finds nothing clears it and keeps the view.
    frame.TextMenu()->actions().at(0)->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("gr\u00fc\u00dfe"));
    const qint64 top = Text()->TopOffset();
    EXPECT_FALSE(Find("gamma", true));
    EXPECT_FALSE(Text()->HasSelection());
    EXPECT_EQ(Text()->TopOffset(), top);
    // With the selection gone, the copy action is disabled as well.
    EXPECT_FALSE(frame.TextMenu()->actions().at(0)->isEnabled());
}

TEST_F(Viewer, FindDialogDrivesTheSearch)
{
    ASSERT_TRUE(View(File("dialog.txt", "one two\nTwo three two\n")));
    // Tool bar actions are reached by position: 0 saves, 1 finds, 2 wraps. An action inserted
    // before them would shift these tests to the wrong one.
    frame.ToolBar()->actions().at(1)->trigger(); // "Find"
    TfrmFindText* dialog = frame.FindDialog();
    ASSERT_TRUE(dialog->isVisible());
    QTest::keyClicks(dialog->edtFindWhat, "two");
    dialog->chkMatchCase->setChecked(true);
    QSignalSpy done(Text(), &TZEVTextViewer::FindFinished);
    QTest::mouseClick(dialog->btnFindNext, Qt::LeftButton);
    // Unlike Find in the fixture, this waits without looking at the count first, so it relies on
    // the signal arriving after the click has returned.
    ASSERT_TRUE(done.wait(10000));
    EXPECT_EQ(Text()->SelStart(), 4);
    QTest::mouseClick(dialog->btnFindNext, Qt::LeftButton);
    ASSERT_TRUE(done.wait(10000));
    // With match case on, the capitalised Two at 8 is passed over and the two at 18 is taken.
    EXPECT_EQ(Text()->SelStart(), 18);
    SaveScreen(dialog, "dlgFind");
    dialog->close();
}

TEST_F(Viewer, SaveAsReplacesAnExistingFileAndReportsAFailure)
{
    const QString shown = File("shown.log", "the log text\n");
    ASSERT_TRUE(View(shown));
    // The old content has 26 bytes and the new one 13, so a save that did not replace the whole
    // file would show a leftover tail.
    const QString target = File("target.txt", "old content that is longer");
    // The queued name stands in for the user's answer to the file dialog and must be set before
    // the action runs.
    TZEVDialogQueue::Instance().QueueFileName(target);
    frame.ToolBar()->actions().at(0)->trigger(); // "Save as..."
    EXPECT_EQ(ReadAll(target), "the log text\n");
    EXPECT_TRUE(Boxes().isEmpty());

    QDir().mkpath(dir.filePath("frozen"));
    const QString frozen = dir.filePath("frozen/copy.txt");
    ASSERT_TRUE(WriteAll(frozen, "kept"));
    // The immutable flag stops entries from being created, renamed or removed in the folder, even
    // for root, while an existing file could still be written in place. Setting it needs rights
    // and a file system that supports it, hence the skip.
    if (QProcess::execute("chattr", {"+i", dir.filePath("frozen")}) != 0)
        GTEST_SKIP() << "chattr +i is not available here";
    TZEVDialogQueue::Instance().QueueFileName(frozen);
    frame.SaveAs();
    // The flag is taken off before the first ASSERT, which may leave the test early; the temporary
    // folder could not be deleted otherwise.
    QProcess::execute("chattr", {"-i", dir.filePath("frozen")});
    ASSERT_EQ(Boxes().size(), 1);
    // Only the beginning is fixed; the reason that follows the line break is left open.
    EXPECT_TRUE(Boxes().last().Text.startsWith(QStringLiteral("Cannot save to ") + frozen + QStringLiteral(".\r\n")));
    EXPECT_EQ(Boxes().last().Kind, mtError);
    EXPECT_EQ(ReadAll(frozen), "kept");
}

TEST_F(Viewer, BigFileIsPagedScrolledAndSearched)
{
    // 40 MB of numbered lines, a line of 40,000 characters without a break in the middle, a
    // last line without a break.
    const QString path = dir.filePath("big.log");
    {
        // The file lives in its own scope so that it is flushed and closed before the viewer opens
        // it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray block;
        for (int i = 0; i < 400000; ++i) {
            block += "line " + QByteArray::number(i) + " of the job log, some more words to fill it up to a hundred bytes....\n";
            if (i == 200000)
                block += QByteArray(40000, 'w') + "\n";
            // Written in pieces of a little over 1 MB, so the test does not hold the whole file in
            // memory.
            if (block.size() > (1 << 20)) {
                f.write(block);
                block.clear();
            }
        }
        block += "the very last line \xE2\x9C\x93";
        f.write(block);
    }
    // The checks below compare whole lines as single rows, so the window is made wide enough to
    // keep them from wrapping.
    frame.resize(1400, 500);
    ASSERT_TRUE(View(path));
    EXPECT_EQ(Text()->VisibleRows().value(0), "line 0 of the job log, some more words to fill it up to a hundred bytes....");
    Text()->ScrollToEnd();
    EXPECT_EQ(Text()->VisibleRows().last(), QStringLiteral("the very last line \u2713"));
    // Up one row from the end, and the long line cut into 16 KB lines, wrapped.
    Text()->ScrollRows(-1);
    EXPECT_EQ(Text()->VisibleRows().last(), "line 399999 of the job log, some more words to fill it up to a hundred bytes....");
    // This line directly follows the 40,000 characters, so the view has to find its rows right
    // behind the over-long line.
    ASSERT_TRUE(Find("line 200001 "));
    const QStringList around = Text()->VisibleRows();
    EXPECT_TRUE(around.contains("line 200001 of the job log, some more words to fill it up to a hundred bytes...."));
    // Backward from there into the long line.
    ASSERT_TRUE(Find("wwwwline", false) == false);
    ASSERT_TRUE(Find("line 200000 ", true));
    EXPECT_EQ(Selected(), "line 200000 ");
    // Select all and copy the whole 40 MB.
    frame.TextMenu()->actions().at(1)->trigger();
    // The end of the selection is a byte offset and so equals the file size, even though the check
    // mark at the end takes three bytes for one character.
    EXPECT_EQ(Text()->SelEnd(), QFileInfo(path).size());
}

TEST_F(Viewer, InvalidUtf8FarIntoALargeFileTurnsItToWindows1252)
{
    // About 3 MB of plain ASCII, broken into lines of 100 characters, puts the first invalid byte
    // far from the start. Until it is met, the text is valid UTF-8.
    QByteArray data(3 * 1024 * 1024, 'a');
    for (int i = 100; i < data.size(); i += 101)
        data[i] = '\n';
    data.append("\ncaf\xE9\n");
    ASSERT_TRUE(View(File("late.txt", data)));
    QSignalSpy changed(Text(), &TZEVTextViewer::EncodingChanged);
    // The change may already have happened while the file was opened, before the spy existed, so
    // the signal is awaited only if the encoding is still UTF-8.
    if (Text()->Encoding() == teUtf8) {
        ASSERT_TRUE(changed.wait(10000));
    }
    EXPECT_EQ(Text()->Encoding(), teAnsi);
    Text()->ScrollToEnd();
    // E9 followed by a line break is not valid UTF-8, but is an accented e in Windows-1252. The
    // final break adds no empty row after it.
    EXPECT_EQ(Text()->VisibleRows().last(), QStringLiteral("caf\u00e9"));
}

TEST_F(Viewer, WrapTextAndMouseSelection)
{
    const QByteArray words = QByteArray("word ").repeated(120); // 600 characters
    ASSERT_TRUE(View(File("wrap.txt", "first line\n" + words + "\nlast line\n")));
    QToolBar* bar = frame.ToolBar();
    QAction* wrap = bar->actions().at(2);
    EXPECT_TRUE(wrap->isChecked());
    const QStringList wrapped = Text()->VisibleRows();
    // The file has three lines, so more than three rows can only come from wrapping the 600
    // characters of the second one.
    EXPECT_GT(wrapped.size(), 3);
    EXPECT_TRUE(wrapped.value(1).startsWith("word word"));
    wrap->trigger();
    EXPECT_FALSE(Text()->WordWrap());
    EXPECT_EQ(Text()->VisibleRows(), QStringList({"first line", QString::fromLatin1(words), "last line"}));

    // A drag over the first line selects it; Ctrl+C copies it.
    QWidget* area = Text()->viewport();
    // Half a row height puts the mouse in the middle of the first row.
    const int y = Text()->RowHeight() / 2;
    QTest::mousePress(area, Qt::LeftButton, {}, QPoint(1, y));
    // The event is built by hand because QTest::mouseMove cannot be told which buttons are held;
    // here the left one is down, as in a real drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(area->width() - 2, y), area->mapToGlobal(QPointF(area->width() - 2, y)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area, &move);
    QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(area->width() - 2, y));
    EXPECT_EQ(Selected(), "first line");
    // Emptied first, so the check below cannot pass on text copied earlier.
    QApplication::clipboard()->clear();
    QTest::keyClick(Text(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "first line");
}

TEST_F(Viewer, AFileCutShortWhileShownIsScrolledWithoutHarm)
{
    QByteArray data;
    for (int i = 0; i < 20000; ++i)
        data += "row " + QByteArray::number(i) + "\n";
    const QString path = File("shrinking.log", data);
    ASSERT_TRUE(View(path));
    // Ten bytes leave "row 0", its break and "row ", while the viewer opened a file of 20,000
    // rows.
    ASSERT_TRUE(QFile::resize(path, 10));
    Text()->ScrollToEnd();
    Text()->ScrollRows(-50);
    // Grabbing the frame forces a paint at the scrolled position, where the file no longer has the
    // old data.
    frame.grab();
    // The text was in the file when it was opened but is cut off now. Find also checks that the
    // search reports an end at all.
    EXPECT_FALSE(Find("row 19999"));
    EXPECT_TRUE(Text()->IsOpen());
}

// ---- the plug-in view ---------------------------------------------------------------------------

class PluginViewer : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetMessageBoxHandler(std::make_shared<TZEVQtMessageBox>());
        TZEVDialogQueue::Instance().Clear();
        TZEVDialogQueue::Instance().Strict = true;
        plugins = dir.filePath("plugins");
        QDir().mkpath(plugins);
        // A fatal failure here keeps the test body from running, so no test starts without its
        // library.
        ASSERT_TRUE(QFile::copy(QStringLiteral(ZEVB_TEST_PLUGIN), plugins + "/mailview.so"));
        BackupItemPlugins().SetPluginFolder(pf::WindowsPath(plugins));
        log = dir.filePath("commands.log");
        qputenv("ZEVB_TESTPLUGIN_LOG", log.toUtf8());
        // Cleared in case it is set outside; only the test that wants a refusal sets it.
        qunsetenv("ZEVB_TESTPLUGIN_RESULT61");
        item = profile.GetBackupItems()->Add();
        item->SetBIType(biPlugin);
        item->LinkedWithPlugin = true;
        // Together with ItemStr below this matches the first two parts of the stored path, $_MAIL
        // and Store.
        item->Group = "$_MAIL";
        item->CustomTitle = "Mail";
        TBackupItemPluginItemDefinition* def = item->GetPluginItemDefinition();
        def->Title = "Mail";
        def->ItemStr = "Store";
        def->ItemType = biPlugin;
        def->PluginLevel = pluginLevel1Adv;
        def->MainDLLName = "mailview.so";
        local = dir.filePath("inbox.dbx");
        WriteAll(local, "stored mail\r\n");
    }
    void TearDown() override
    {
        qunsetenv("ZEVB_TESTPLUGIN_LOG");
        qunsetenv("ZEVB_TESTPLUGIN_RESULT61");
        BackupItemPlugins().SetPluginFolder(QString());
        TZEVDialogQueue::Instance().Clear();
    }
    // Returns one entry per logged line. If the log cannot be opened, the list holds the marker
    // text from ReadAll, so a comparison fails visibly.
    QStringList Commands() { return QString::fromUtf8(ReadAll(log)).split('\n', Qt::SkipEmptyParts); }
    // Builds the size in the form the plug-in logs it, for example 600x420.
    QString Size(QWidget* w) { return QString::number(w->width()) + "x" + QString::number(w->height()); }

    QTemporaryDir dir;
    QString plugins, log, local;
    TBackupSet profile;
    TBackupItem* item = nullptr;
    const QString stored = QStringLiteral("$_MAIL\\Store\\1_inbox.dbx");
};

TEST_F(PluginViewer, ViewingTwiceClosesTheFirstAndResizesMovePage)
{
    TfrmViewer viewer;
    viewer.resize(600, 420);
    viewer.show();
    TframeViewer* frame = viewer.Frame();
    const QString windowsLocal = pf::WindowsPath(local);
    ASSERT_TRUE(frame->OpenPluginView(windowsLocal, &profile, stored, nullptr));
    EXPECT_TRUE(frame->PluginSheetShown());
    EXPECT_FALSE(frame->ToolBar()->isVisible());
    auto* view = frame->PluginPanel()->findChild<QLabel*>("pluginTestView");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->text(), "Plug-in view of " + windowsLocal);
    QWidget* panel = frame->PluginPanel();
    // The exact list also proves that opening sends nothing else. The size is that of the panel,
    // not of the window.
    EXPECT_EQ(Commands(), QStringList({"1", "61 " + windowsLocal + " " + Size(panel), "51 " + Size(panel)}));
    SaveScreen(&viewer, "frmViewer_plugin");

    // Each resize of the window sends the panel's new size.
    const qsizetype before = Commands().size();
    viewer.resize(700, 500);
    QCoreApplication::processEvents();
    // Kept as text now, because the next resize changes the panel and its size could not be read
    // back later.
    const QString first = Size(panel);
    viewer.resize(520, 380);
    QCoreApplication::processEvents();
    EXPECT_EQ(Commands().mid(before), QStringList({"51 " + first, "51 " + Size(panel)}));
    EXPECT_EQ(view->size(), panel->size());

    // Tab stays with the plug-in's window.
    QApplication::setActiveWindow(&viewer);
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Tab);
    // Tab would normally move the focus on to another widget.
    EXPECT_EQ(viewer.focusWidget(), view);

    // A second view: the first instance gets 62 and 2 before the next 1.
    const qsizetype second = Commands().size();
    ASSERT_TRUE(frame->OpenPluginView(windowsLocal, &profile, stored, nullptr));
    const QStringList all = Commands();
    // Nothing closed the first view by hand: opening the second does it. The view pointer taken
    // above is not used from here on.
    EXPECT_EQ(all.mid(second, 3), QStringList({"62", "2", "1"}));
    frame->ClosePluginView();
    EXPECT_EQ(Commands().mid(all.size()), QStringList({"62", "2"}));
    // A null result shows that the plug-in's widget is gone from the panel and not merely hidden.
    EXPECT_EQ(frame->PluginPanel()->findChild<QLabel*>("pluginTestView"), nullptr);
}

#ifdef ZEVB_PLUGIN_OSTRA
// The mail viewer plug-in as the item's viewer library: a folder store listed in the panel, the
// newest message shown, a click on another row showing its body.
QByteArray MailStoreOfTwo()
{
    dbxtest::Store store;
    const QByteArray texts[2] = {
        "From: Ann <ann@example.com>\r\nSubject: First\r\nContent-Type: text/plain\r\n\r\nThe first body.\r\n",
        "From: Bob <bob@example.com>\r\nSubject: Second\r\nContent-Type: text/html\r\n\r\n"
        "<p>The <b>second</b> body.</p>\r\n"};
    // The second message gets a later receive time than the first, which makes it the one shown on
    // opening. One is plain text and the other HTML, so both kinds of body display are exercised.
    for (int i = 0; i < 2; ++i) {
        dbxtest::Message m;
        m.Index = quint32(i + 1);
        m.Flags = 0x81;
        m.Subject = i == 0 ? "First" : "Second";
        m.Sender = i == 0 ? "Ann" : "Bob";
        m.Recipient = "Carl";
        m.Received = 128000000000000000ULL + quint64(i) * 864000000000ULL;
        m.Size = quint32(texts[i].size());
        m.Text = texts[i];
        store.Records.append(dbxtest::MessageRecord(m));
    }
    return dbxtest::Write(store).Bytes;
}

TEST_F(PluginViewer, MailViewerListsAStoreAndShowsTheClickedRow)
{
    ASSERT_TRUE(QFile::copy(QStringLiteral(ZEVB_PLUGIN_OSTRA), plugins + "/plugin_ostra.so"));
    // The main library stays mailview.so; with a viewer library named as well, the view comes from
    // that one.
    item->GetPluginItemDefinition()->ViewerDLLName = "plugin_ostra.so";
    ASSERT_TRUE(WriteAll(local, MailStoreOfTwo()));
    TfrmViewer viewer;
    viewer.resize(820, 600);
    viewer.show();
    TframeViewer* frame = viewer.Frame();
    ASSERT_TRUE(frame->OpenPluginView(pf::WindowsPath(local), &profile, stored, nullptr));
    QCoreApplication::processEvents();
    auto* list = frame->PluginPanel()->findChild<QTreeView*>("tvMails");
    ASSERT_NE(list, nullptr);
    // The plug-in reads each message on a worker: its window says when it shows one.
    QWidget* mailWindow = frame->PluginPanel()->findChild<QWidget*>("frmOstraPluginViewer");
    ASSERT_NE(mailWindow, nullptr);
    // Waits up to 30 seconds for the loading property to turn false. A property that was never set
    // also reads as false, so this does not prove that loading ever began.
    const auto shown = [mailWindow] {
        return QTest::qWaitFor([mailWindow] { return !mailWindow->property("loading").toBool(); }, 30000);
    };
    ASSERT_TRUE(shown());
    ASSERT_EQ(list->model()->rowCount(), 2);
    EXPECT_TRUE(frame->PluginPanel()->findChild<QTextBrowser*>("Browser")->toPlainText().contains("second body"));
    // visualRect is in viewport coordinates, which is why the click below goes to the viewport and
    // not to the list.
    const QRect first = list->visualRect(list->model()->index(0, 5));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center());
    // Lets work queued by the click start before the loading property is read; otherwise the state
    // from before the click could be taken for the end.
    QCoreApplication::processEvents();
    ASSERT_TRUE(shown());
    EXPECT_EQ(list->currentIndex().row(), 0);
    EXPECT_EQ(frame->PluginPanel()->findChild<QPlainTextEdit*>("editBody")->toPlainText().trimmed(),
              "The first body.");
    SaveScreen(&viewer, "frmViewer_mailview");
    frame->ClosePluginView();
    EXPECT_EQ(frame->PluginPanel()->findChild<QTreeView*>("tvMails"), nullptr);
}
#endif

TEST_F(PluginViewer, RefusedOrForeignFilesFallBackToText)
{
    qputenv("ZEVB_TESTPLUGIN_RESULT61", "6");
    TfrmViewer viewer;
    QStringList shown;
    // ViewItem does not return while the viewer is open, so the checks are queued beforehand and
    // run from its event loop. The closing F3 ends the view; without it the call would keep
    // waiting.
    QTimer::singleShot(0, &viewer, [&] {
        shown = viewer.Frame()->TextViewer()->VisibleRows();
        shown << viewer.windowTitle() << QString::number(viewer.Frame()->PluginSheetShown());
        SaveScreen(&viewer, "frmViewer");
        QTest::keyClick(&viewer, Qt::Key_F3);
    });
    EXPECT_TRUE(viewer.ViewItem(pf::WindowsPath(local), &profile, stored, nullptr));
    // Here the title has the full path and no dash, unlike the one ViewFile sets. The "0" says
    // that the plug-in sheet is not shown.
    EXPECT_EQ(shown, QStringList({"stored mail", "View " + local, "0"}));
    // The refused instance is freed.
    const QStringList commands = Commands();
    // Neither 51 nor 62 appears: a view that was refused is not resized or closed, its instance
    // just gets 2.
    ASSERT_EQ(commands.size(), 3);
    EXPECT_EQ(commands.at(0), "1");
    EXPECT_TRUE(commands.at(1).startsWith("61 " + pf::WindowsPath(local) + " "));
    EXPECT_EQ(commands.at(2), "2");
    EXPECT_FALSE(viewer.Frame()->PluginViewActive());
    EXPECT_FALSE(viewer.isVisible());

    // A file of a standard item is no plug-in file; a missing library shows the loader's text.
    EXPECT_FALSE(viewer.Frame()->OpenPluginView(pf::WindowsPath(local), &profile, "$BACKUP\\$C\\home\\a.txt", nullptr));
    EXPECT_TRUE(TZEVDialogQueue::Instance().Shown.isEmpty());
    // The item still matches the stored path, so the attempt gets as far as loading a library that
    // is not in the folder.
    item->GetPluginItemDefinition()->MainDLLName = "gone.so";
    EXPECT_FALSE(viewer.Frame()->OpenPluginView(pf::WindowsPath(local), &profile, stored, nullptr));
    ASSERT_EQ(TZEVDialogQueue::Instance().Shown.size(), 1);
    EXPECT_TRUE(TZEVDialogQueue::Instance().Shown.last().Text.contains("gone.so"));
}

} // namespace

} // namespace viewer_test
