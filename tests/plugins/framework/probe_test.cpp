// The entry point as a host meets it: the probe plug-in loaded with dlopen, level 1 and 2, driven
// by raw calls (nil and stale instances, buffer sizes, thrown operations), its page embedded in a
// panel of this process (rectangle, colour, Tab keys, move, free) and in a process without a
// QApplication.
#include "profile/zevbadvancedplugins.h"
#include "profile/zevpluginitemdefs.h"
#include "zevcustompluginapplication.h"

#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace probe_test {

using namespace zevpluginbinding;

namespace {

// The library handle is not closed, so Entry stays valid after the wrapper is gone, and several
// wrappers of the same level share one loaded library with its global state.
class Probe {
public:
    // The checks are EXPECT because the ASSERT macros return from the function, which a
    // constructor does not allow.
    explicit Probe(int level)
    {
        void* handle = dlopen(level == 1 ? ZEVB_PROBE1 : ZEVB_PROBE2, RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle, nullptr) << dlerror();
        if (handle)
            Entry = reinterpret_cast<TZEVPluginEntryPoint>(dlsym(handle, level == 1 ? ExportLevel1 : ExportLevel2));
        EXPECT_NE(Entry, nullptr);
    }

    // A null byte array is passed as address 0, meaning the argument is absent; an XML document
    // with empty fields is still passed as a real pointer. Temporaries given as options or input
    // live until the call has returned, so their addresses stay valid for its duration.
    int32_t Call(int command, intptr_t instance, const QByteArray& options = {}, const QByteArray& input = {},
                 char* out = nullptr, intptr_t outSize = 0, QWidget* parent = nullptr)
    {
        // The last three arguments are output addresses. They get real slots here so that a
        // command can write to them although the caller ignores the values.
        intptr_t scratch[3] = {};
        return Entry(command, instance, options.isNull() ? 0 : intptr_t(options.constData()),
                     input.isNull() ? 0 : intptr_t(input.constData()), intptr_t(out), outSize, 0, 0, 0,
                     intptr_t(parent), 0, 0, 0, 0, intptr_t(&scratch[0]), intptr_t(&scratch[1]),
                     intptr_t(&scratch[2]));
    }

    // Calls Entry directly because the instance comes back through the fifteenth argument, which
    // Call points at its own scratch slot. The caller ends the instance with pcFree.
    intptr_t Create()
    {
        intptr_t instance = 0, scratch = 0;
        EXPECT_EQ(Entry(pcCreate, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, intptr_t(&instance), intptr_t(&scratch),
                        intptr_t(&scratch)),
                  prSuccess);
        EXPECT_NE(instance, 0);
        return instance;
    }

    TZEVPluginEntryPoint Entry = nullptr;
};

// The plug-in runs in this process, so variables set with qputenv reach its qgetenv calls. Each
// test gets its own temporary folder and therefore starts with no log.
class ProbeTest : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    QString LogFile;

    void SetUp() override
    {
        LogFile = Dir.filePath("probe.log");
        qputenv("ZEVB_PROBE_LOG", QFile::encodeName(LogFile));
    }
    void TearDown() override
    {
        // This also runs after a failed ASSERT, so a forced result or throw cannot carry over into
        // the next test.
        for (const char* name : {"ZEVB_PROBE_LOG", "ZEVB_PROBE_RESULT", "ZEVB_PROBE_THROW"})
            qunsetenv(name);
    }
    // A log that was never written reads as an empty list, the same as no operation having run.
    QStringList Lines() const
    {
        QFile f(LogFile);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)
                                           : QStringList();
    }
    static QByteArray ItemXml(const QString& pluginData)
    {
        TZEVAdvancedPluginItemData data;
        data.PluginData = pluginData.toUtf8();
        return data.GetXML();
    }
    // Path2 stays empty. QueryXml({}) still yields a document, which is a different input from
    // passing none at all.
    static QByteArray QueryXml(const QString& path1)
    {
        TZEVPluginPathQuery query;
        query.Path1 = path1;
        return query.GetXML();
    }
};

// Every command but 1 refuses a nil, stale or foreign instance with 6 and leaves the buffer alone;
// each level refuses the other level's commands with 5.
TEST_F(ProbeTest, CommandsByLevelAndInstance)
{
    // 1 is left out because it needs no instance. The list mixes commands of both levels with the
    // unknown 99: for a bad instance the answer must be 6 even where a live instance would get 5.
    const int commands[] = {2, 10, 11, 22, 31, 32, 33, 39, 50, 51, 61, 62, 99};
    for (int level : {1, 2}) {
        Probe probe(level);
        ASSERT_NE(probe.Entry, nullptr);
        intptr_t foreign = 0;
        const intptr_t freed = probe.Create();
        ASSERT_EQ(probe.Call(pcFree, freed), prSuccess);
        // These are nil, an address the plug-in handed out and took back, and a readable address
        // it never handed out.
        for (intptr_t instance : {intptr_t(0), freed, intptr_t(&foreign)})
            for (int command : commands) {
                char buffer[64];
                memset(buffer, 'Z', sizeof buffer);
                EXPECT_EQ(probe.Call(command, instance, "<ZEVPluginCmdOptions/>", QueryXml("x"), buffer,
                                     sizeof buffer),
                          prFailed)
                    << "level " << level << " command " << command;
                EXPECT_EQ(QByteArray(buffer, sizeof buffer), QByteArray(sizeof buffer, 'Z'));
            }
        // Created only after the loop: a new instance could be allocated at the freed address and
        // make the stale value valid again.
        const intptr_t app = probe.Create();
        const QList<int> refused = level == 1 ? QList<int>{50, 99, 0, -1} : QList<int>{51, 61, 62, 99};
        for (int command : refused)
            EXPECT_EQ(probe.Call(command, app), prNotSupported) << "level " << level << " command " << command;
        // The refused commands must leave the instance usable, so an ordinary command has to
        // succeed after them.
        EXPECT_EQ(probe.Call(pcJobEnd, app), prSuccess);
        EXPECT_EQ(probe.Call(pcFree, app), prSuccess);
        // Command 1 without a place for the instance.
        EXPECT_EQ(probe.Call(pcCreate, 0), prSuccess); // the scratch slot receives it
    }
}

// Answers are copied only when they fit with their zero byte; 7 leaves the buffer untouched.
TEST_F(ProbeTest, AnswerCopyRule)
{
    Probe probe(1);
    const intptr_t app = probe.Create();
    // Makes SaveConfig succeed before it looks for a page, so command 11 can be asked for its
    // answer without any widget.
    qputenv("ZEVB_PROBE_RESULT", "11=0");
    // Command 31 serves here to load the item data that command 11 gives back. The text has a
    // two-byte letter and XML special characters, so its length in bytes differs from its length
    // in characters and escaping is exercised.
    ASSERT_EQ(probe.Call(pcRestorePrepare, app, {}, ItemXml(QString::fromUtf8("caf\xc3\xa9 <&>"))), prSuccess);
    QByteArray big(100000, 'Z');
    ASSERT_EQ(probe.Call(pcSavePage, app, {}, {}, big.data(), big.size()), prSuccess);
    // Construction from a char pointer stops at the zero byte, so the size is that of the answer
    // without its terminator.
    const QByteArray answer(big.constData());
    TZEVAdvancedPluginItemData read;
    read.LoadFromXML(answer);
    EXPECT_EQ(read.PluginData, QByteArray("caf\xc3\xa9 <&>"));
    const intptr_t length = answer.size();
    // An answer of 200 bytes needs a buffer of 201, so 0, 199 and 200 must all fail. The real
    // buffer is 8 bytes longer than the answer, so a forbidden write shows up in the fill instead
    // of damaging memory.
    for (intptr_t size : {intptr_t(0), length - 1, length}) {
        QByteArray buffer(length + 8, 'Z');
        EXPECT_EQ(probe.Call(pcSavePage, app, {}, {}, buffer.data(), size), prBufferTooSmall) << size;
        EXPECT_EQ(buffer, QByteArray(length + 8, 'Z'));
    }
    // A null buffer counts as too small whatever size is claimed for it.
    EXPECT_EQ(probe.Call(pcSavePage, app, {}, {}, nullptr, 100), prBufferTooSmall);
    QByteArray exact(length + 1, 'Z');
    // One byte more than the answer is the smallest size that succeeds.
    EXPECT_EQ(probe.Call(pcSavePage, app, {}, {}, exact.data(), length + 1), prSuccess);
    EXPECT_EQ(QByteArray(exact.constData()), answer);

    // Command 33: no Path1 gives 2 with the buffer untouched; a path is answered in Path2.
    QByteArray buffer(1000, 'Z');
    // The three calls differ in input: a query with an empty Path1, no input at all, and text that
    // is not XML. Each has to end as nothing done, not as a failure.
    EXPECT_EQ(probe.Call(pcMapRestorePath, app, {}, QueryXml({}), buffer.data(), buffer.size()), prNothingDone);
    EXPECT_EQ(probe.Call(pcMapRestorePath, app, {}, {}, buffer.data(), buffer.size()), prNothingDone);
    EXPECT_EQ(probe.Call(pcMapRestorePath, app, {}, "<not xml", buffer.data(), buffer.size()), prNothingDone);
    EXPECT_EQ(probe.Call(pcRestore, app, {}, QueryXml({})), prNothingDone);
    EXPECT_EQ(buffer, QByteArray(1000, 'Z'));
    // Gives the instance the root for the mapping that follows; until now its PluginData was the
    // text from the first call.
    ASSERT_EQ(probe.Call(pcRestorePrepare, app, {}, ItemXml("C:\\src")), prSuccess);
    ASSERT_EQ(probe.Call(pcMapRestorePath, app, {}, QueryXml("files\\a\\b.txt"), buffer.data(), buffer.size()),
              prSuccess);
    TZEVPluginPathQuery reply;
    reply.LoadFromXML(QByteArray(buffer.constData()));
    // The reply repeats the question in Path1 beside the answer in Path2.
    EXPECT_EQ(reply.Path1, "files\\a\\b.txt");
    EXPECT_EQ(reply.Path2, "C:\\src\\a\\b.txt");
    EXPECT_EQ(probe.Call(pcFree, app), prSuccess);
}

// A thrown operation gives 6; options absent from a later command keep their earlier values.
TEST_F(ProbeTest, ThrowsAndMergedOptions)
{
    Probe probe(2);
    const intptr_t app = probe.Create();
    // MapRestorePath records its line before it throws, so the log checked below starts with "33 7
    // files\x", 7 being the length of the path.
    qputenv("ZEVB_PROBE_THROW", "33");
    QByteArray buffer(1000, 'Z');
    EXPECT_EQ(probe.Call(pcMapRestorePath, app, {}, QueryXml("files\\x"), buffer.data(), buffer.size()), prFailed);
    EXPECT_EQ(buffer, QByteArray(1000, 'Z'));
    qunsetenv("ZEVB_PROBE_THROW");

    TZEVPluginCmdOptions options;
    options.CustomRestorePath = "D:\\R\\";
    ASSERT_EQ(probe.Call(pcRestorePrepare, app, options.GetXML(), ItemXml("C:\\src")), prSuccess);
    // Here options are sent but without CustomRestorePath, and the next call sends none at all.
    // Both must keep the folder set by the first call, hence three equal "31" lines.
    ASSERT_EQ(probe.Call(pcRestorePrepare, app, "<ZEVPluginCmdOptions><CommandID>31</CommandID></ZEVPluginCmdOptions>",
                         ItemXml("C:\\src")),
              prSuccess);
    ASSERT_EQ(probe.Call(pcRestorePrepare, app, {}, ItemXml("C:\\src")), prSuccess);
    EXPECT_EQ(Lines(), (QStringList{"33 7 files\\x", "31 D:\\R\\", "31 D:\\R\\", "31 D:\\R\\"}));
    // The custom root applies to the mapped path.
    ASSERT_EQ(probe.Call(pcMapRestorePath, app, {}, QueryXml("files\\a.txt"), buffer.data(), buffer.size()),
              prSuccess);
    TZEVPluginPathQuery reply;
    reply.LoadFromXML(QByteArray(buffer.constData()));
    // The original path is "C:\src\a.txt"; below the custom root its drive turns into the folder
    // "$C".
    EXPECT_EQ(reply.Path2, "D:\\R\\$C\\src\\a.txt");
    // A result chosen by the operation reaches the host as the command's own return value, and the
    // instance can still be freed afterwards.
    qputenv("ZEVB_PROBE_RESULT", "39=6");
    EXPECT_EQ(probe.Call(pcJobEnd, app), prFailed);
    EXPECT_EQ(probe.Call(pcFree, app), prSuccess);
}

// The colour holds red in its lowest byte: 0x00336699 is red 0x99, green 0x66, blue 0x33. Theme 1
// is the value with which the page test expects the flat look.
QByteArray PageOptions(int left, int top, int width, int height, uint color, int theme = 0)
{
    TZEVPluginCmdOptions options;
    options.DialogLeft = left;
    options.DialogTop = top;
    options.DialogWidth = width;
    options.DialogHeight = height;
    options.BackgroundColor = color;
    options.UIThemeID = theme;
    return options.GetXML();
}

// Command 10 builds the page inside the panel at the rectangle with the host's colour and the
// focus on its first edit; Tab wraps inside it and Shift+Tab goes back; 51 moves it; 2 deletes it.
TEST_F(ProbeTest, PageEmbedsMovesAndGoes)
{
    Probe probe(1);
    QWidget window;
    window.resize(500, 400);
    // This edit lies in the same window as the panel, so Qt's ordinary Tab order could reach it;
    // the wrap checks below would notice focus leaving the page.
    auto* before = new QLineEdit(&window);
    before->setObjectName("hostEdit");
    before->setGeometry(0, 0, 100, 20);
    auto* panel = new QWidget(&window);
    panel->setGeometry(0, 30, 480, 360);
    window.show();
    window.activateWindow();
    // QApplication::focusWidget() returns null unless a window of the application is active, so
    // the focus checks need this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    const intptr_t app = probe.Create();
    ASSERT_EQ(probe.Call(pcShowPage, app, PageOptions(5, 7, 300, 200, 0x00336699, 1), ItemXml("first"), nullptr, 0,
                         panel),
              prSuccess);
    // A QPointer turns null when its widget is deleted, which lets the test check the page after
    // pcFree without touching freed memory.
    QPointer<QWidget> page = panel->findChild<QWidget*>("probePage");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->parentWidget(), panel);
    EXPECT_EQ(page->geometry(), QRect(5, 7, 300, 200));
    EXPECT_EQ(page->palette().color(QPalette::Window), QColor(0x99, 0x66, 0x33));
    EXPECT_TRUE(page->isVisible());
    auto* e1 = page->findChild<QLineEdit*>("probeEdit1");
    auto* e2 = page->findChild<QLineEdit*>("probeEdit2");
    auto* e3 = page->findChild<QLineEdit*>("probeEdit3");
    ASSERT_TRUE(e1 && e2 && e3);
    EXPECT_EQ(e1->text(), "first");
    EXPECT_FALSE(e1->styleSheet().isEmpty()); // the flat look of theme 1
    EXPECT_EQ(QApplication::focusWidget(), e1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), e2);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), e3);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), e1); // wrapped, not to the host's edit
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), e3);
    QTest::keyClicks(e3, "typed");
    EXPECT_EQ(e3->text(), "typed");
    QDir().mkpath(ZEVB_SCREENS_DIR);
    // The picture is for looking at; no check compares it.
    window.grab().save(QStringLiteral(ZEVB_SCREENS_DIR) + "/pluginProbePage.png");

    EXPECT_EQ(probe.Call(pcMovePage, app, PageOptions(10, 20, 250, 150, 0)), prSuccess);
    EXPECT_EQ(page->geometry(), QRect(10, 20, 250, 150));
    // 50 is level 2's move command. Level 1 must refuse it and leave the geometry as 51 set it.
    EXPECT_EQ(probe.Call(pcMovePageL2, app, PageOptions(0, 0, 1, 1, 0)), prNotSupported);
    EXPECT_EQ(page->geometry(), QRect(10, 20, 250, 150));
    EXPECT_EQ(probe.Call(pcFree, app), prSuccess);
    // No event loop runs between the free and this check, so a page merely scheduled for deletion
    // would still be found.
    EXPECT_TRUE(page.isNull());
    EXPECT_TRUE(panel->findChildren<QWidget*>().isEmpty());

    // Without a panel nothing is made.
    const intptr_t other = probe.Create();
    // The parent argument defaults to null, so the command arrives without a panel and must fail.
    EXPECT_EQ(probe.Call(pcShowPage, other, PageOptions(0, 0, 100, 100, 0), ItemXml("x")), prFailed);
    EXPECT_EQ(probe.Call(pcFree, other), prSuccess);
}

// Level 2: no colour and no key handling of its own; 50 moves the page.
TEST_F(ProbeTest, LevelTwoPage)
{
    Probe probe(2);
    QWidget panel;
    panel.resize(400, 300);
    panel.show();
    const intptr_t app = probe.Create();
    // The colour sent is pure red (0x000000FF), which is easy to tell from a default palette if it
    // were applied by mistake.
    ASSERT_EQ(probe.Call(pcShowPage, app, PageOptions(1, 2, 200, 100, 0x000000FF), ItemXml("x"), nullptr, 0, &panel),
              prSuccess);
    QPointer<QWidget> page = panel.findChild<QWidget*>("probePage");
    ASSERT_TRUE(page);
    EXPECT_NE(page->palette().color(QPalette::Window), QColor(0xFF, 0, 0));
    // The same job as 51 on level 1, under the number that level refuses.
    EXPECT_EQ(probe.Call(pcMovePageL2, app, PageOptions(3, 4, 150, 90, 0)), prSuccess);
    EXPECT_EQ(page->geometry(), QRect(3, 4, 150, 90));
    EXPECT_EQ(probe.Call(pcFree, app), prSuccess);
    EXPECT_TRUE(page.isNull());
}

// Command 61 shows the file of Path1 in the panel; 51 moves the viewer when there is no page; 62
// runs the close; 2 deletes it. Level 2 has no viewer.
TEST_F(ProbeTest, ViewerOpensMovesAndGoes)
{
    Probe probe(1);
    QWidget panel;
    panel.resize(400, 300);
    panel.show();
    const intptr_t app = probe.Create();
    // An empty Path1 must be turned away before OpenViewer runs: the log compared at the end holds
    // a single "61" line, the one from the next call.
    EXPECT_EQ(probe.Call(pcOpenViewer, app, PageOptions(0, 0, 400, 300, 0), QueryXml({}), nullptr, 0, &panel),
              prNothingDone);
    EXPECT_TRUE(panel.findChildren<QWidget*>().isEmpty());
    ASSERT_EQ(probe.Call(pcOpenViewer, app, PageOptions(0, 0, 400, 300, 0), QueryXml("C:\\mail\\x.dbx"), nullptr, 0,
                         &panel),
              prSuccess);
    QPointer<QLineEdit> viewer = panel.findChild<QLineEdit*>("probeViewer");
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->text(), "C:\\mail\\x.dbx");
    EXPECT_EQ(viewer->geometry(), QRect(0, 0, 400, 300));
    // No page was shown on this instance, so the move has only the viewer to act on.
    EXPECT_EQ(probe.Call(pcMovePage, app, PageOptions(2, 3, 100, 50, 0)), prSuccess);
    EXPECT_EQ(viewer->geometry(), QRect(2, 3, 100, 50));
    EXPECT_EQ(probe.Call(pcCloseViewer, app), prSuccess);
    EXPECT_EQ(probe.Call(pcFree, app), prSuccess);
    // Checked after 2 and not directly after 62, because closing is not required to delete the
    // widget.
    EXPECT_TRUE(viewer.isNull());
    EXPECT_EQ(Lines(), (QStringList{"61 C:\\mail\\x.dbx", "62"}));

    // The panel is supplied here too, so the refusal comes from the level and not from a missing
    // parent.
    Probe two(2);
    const intptr_t other = two.Create();
    EXPECT_EQ(two.Call(pcOpenViewer, other, {}, QueryXml("C:\\x"), nullptr, 0, &panel), prNotSupported);
    EXPECT_EQ(two.Call(pcFree, other), prSuccess);
}

// A process with only a QCoreApplication gets 6 for the page and no widget is made.
TEST_F(ProbeTest, NoPageWithoutQApplication)
{
    // A separate process is needed because this one already has a QApplication for the page tests.
    QProcess child;
    child.start(ZEVB_PROBE_COREHOST, {ZEVB_PROBE1});
    ASSERT_TRUE(child.waitForFinished(30000));
    // corehost exits with 3 when the library or its entry point cannot be loaded, so this
    // separates a load problem from a wrong answer.
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    // The child passes a non-null panel address, so the 6 has to come from the missing
    // QApplication and not from a missing panel. The instance must still free normally afterwards.
    EXPECT_EQ(child.readAllStandardOutput().trimmed(), "1=0 10=6 2=0");
}

} // namespace

} // namespace probe_test
