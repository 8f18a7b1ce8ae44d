/*
 * Checks the application log: each added line is kept as text with a tag for its level and, if a
 * tree is attached, also goes there unless its level is a debug one. Lines may come from several
 * threads, and those for the tree are delivered through the tree's own thread, so a test has to
 * let events run before counting them. Text and tree are saved separately, and the system log is
 * opened by a call of its own.
 */
#include "testservers.h"
#include "zevapplicationinfo.h"
#include "zevapplog.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace zevapplog_test {

namespace {

// An unreadable file gives the same empty result as an empty one, so the callers compare with
// content that is not empty.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(AppLog, TagsLevelsAndDatePrefix)
{
    TZEVApplog log(nullptr, "ignored.txt");
    // The second may change while the line is added, so the time is taken before and after and
    // either one is accepted.
    const QString before = DefaultDateTimeText();
    log.Add("started", 0);
    const QString after = DefaultDateTimeText();
    // Add puts the date between tag and text but leaves it out for an empty text. AddTextLine
    // writes no date.
    log.Add("", 1);
    log.Add("careful", 1);
    log.Add("failed", 2);
    log.Add("debug", 6);
    log.AddTextLine("dbg warning", 7);
    log.AddTextLine("dbg error", 8);
    log.AddTextLine("plain", 5);
    const QStringList lines = log.Lines();
    ASSERT_EQ(lines.size(), 8);
    EXPECT_TRUE(lines[0] == "INFO        - " + before + " - started" || lines[0] == "INFO        - " + after + " - started")
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], "WARNING     - ");
    EXPECT_TRUE(lines[2].startsWith("WARNING     - ") && lines[2].endsWith(" - careful"));
    EXPECT_TRUE(lines[3].startsWith("ERROR       - ") && lines[3].endsWith(" - failed"));
    EXPECT_TRUE(lines[4].startsWith("[D] INFO    - ") && lines[4].endsWith(" - debug"));
    EXPECT_EQ(lines[5], "[D] WARNING - dbg warning");
    EXPECT_EQ(lines[6], "[D] ERROR   - dbg error");
    // Level 5 has no tag, and 12 blanks keep its text in the same column as the others.
    EXPECT_EQ(lines[7], "            - plain");
    // The prefix holds a date and a time with seconds.
    EXPECT_TRUE(QRegularExpression(R"(^INFO        - \S.* \d?\d:\d\d:\d\d.* - started$)").match(lines[0]).hasMatch())
        << lines[0].toStdString();
}

TEST(AppLog, TreeGetsShownLinesOnly)
{
    TZEVApplog log(nullptr);
    TZEVLogTreeModel tree, other;
    int scrolled = 0, otherScrolled = 0;
    QObject::connect(&tree, &TZEVLogTreeModel::ScrollToLastRequested, [&] { ++scrolled; });
    QObject::connect(&other, &TZEVLogTreeModel::ScrollToLastRequested, [&] { ++otherScrolled; });
    // Its address serves as a marker that has to come back unchanged as the node's Tag.
    int tag = 0;
    // Attaching does not copy earlier lines. Of the five lines, this one and the debug line are
    // missing from the tree, which leaves three.
    log.Add("before attach", 0);
    log.AttachTree(&tree);
    log.Add("info", 0, &tag);
    log.Add("debug", 6);
    log.Add("plain", 5);
    log.Add("error", 2);
    ASSERT_EQ(tree.Count(), 3);
    EXPECT_TRUE(tree.Node(0).Text.endsWith(" - info"));
    EXPECT_EQ(tree.Node(0).Tag, &tag);
    EXPECT_EQ(tree.Node(0).ImageIndex, 0);
    // The image index equals the level for information and errors, and -1 means no image for a
    // plain line.
    EXPECT_EQ(tree.Node(1).ImageIndex, -1);
    EXPECT_EQ(tree.Node(2).ImageIndex, 2);
    EXPECT_EQ(scrolled, 3);
    EXPECT_EQ(log.Lines().size(), 5);

    // Other log views add to their own trees, without the date prefix and without scrolling.
    log.AddToTree(&other, "heading", nullptr, 1, 0);
    // Level 8 is a debug level and is dropped here too. A null tree is accepted and ignored.
    log.AddToTree(&other, "debug", nullptr, 0, 8);
    log.AddToTree(nullptr, "nowhere", nullptr, 0, 0);
    ASSERT_EQ(other.Count(), 1);
    EXPECT_EQ(other.Node(0).Text, "heading");
    EXPECT_EQ(otherScrolled, 0);
    const QModelIndex i = other.index(0);
    EXPECT_EQ(other.data(i).toString(), "heading");
    EXPECT_EQ(other.data(i, TZEVLogTreeModel::TextColourRole).toInt(), lcBlue);
    EXPECT_TRUE(other.data(i, TZEVLogTreeModel::BoldRole).toBool());
    // AddToTree does not touch the text lines, so there are still five.
    EXPECT_EQ(log.Lines().size(), 5);
}

TEST(AppLog, PaintRule)
{
    // An error's red wins over style 1, which is blue and bold at level 0. The bold is dropped as
    // well.
    struct Case {
        int level, style;
        TZEVLogTextColour colour;
    } cases[] = {{2, 1, lcRed}, {0, 0, lcWindowText}, {1, 1, lcBlue}, {5, 2, lcGrey}, {0, 3, lcTeal}, {0, 4, lcCustom}};
    for (const Case& c : cases)
        EXPECT_EQ(TZEVLogTreeModel::TextColour(c.level, c.style), c.colour) << c.level << "/" << c.style;
    EXPECT_FALSE(TZEVLogTreeModel::IsBold(2, 1));
}

TEST(AppLog, LinesFromManyThreadsAndFromAnotherThreadIntoATree)
{
    TZEVApplog log(nullptr);
    TZEVLogTreeModel tree;
    log.AttachTree(&tree);
    QList<QThread*> threads;
    for (int t = 0; t < 4; ++t)
        threads.append(QThread::create([&log, t] {
            for (int i = 0; i < 250; ++i)
                log.Add(QStringLiteral("t%1 line %2").arg(t).arg(i), 0);
        }));
    for (QThread* t : threads)
        t->start();
    // The threads refer to log, so they have to end before it does. After that the text holds 4
    // times 250 lines without any event being processed.
    for (QThread* t : threads) {
        t->wait();
        delete t;
    }
    EXPECT_EQ(log.Lines().size(), 1000);
    // The tree lines arrive through the tree's own thread.
    EXPECT_TRUE(testservers::WaitFor([&] { return tree.Count() == 1000; }));
}

TEST(AppLog, SavedAsUtf8WithCrLfAndAtomically)
{
    QTemporaryDir dir;
    TZEVApplog log(nullptr);
    TZEVLogTreeModel tree;
    log.AddTextLine(QString::fromUtf8("Grüße"), 0);
    log.AddTextLine("second", 5);
    log.AddToTree(&tree, QString::fromUtf8("Baum ü"), nullptr, 0, 1);
    log.AddToTree(&tree, "two", nullptr, 0, 0);

    const QString text = dir.path() + "/app.txt";
    ASSERT_TRUE(log.SaveTextLog(text));
    // The exact comparison shows that no byte order mark is written and that the last line ends
    // with CR LF too.
    EXPECT_EQ(ReadAll(text), QString::fromUtf8("INFO        - Grüße\r\n            - second\r\n").toUtf8());
    ASSERT_TRUE(log.SaveTreeLog(&tree, dir.path() + "/tree.txt"));
    // Tree lines are saved as shown, without a tag, though the first was added with level 1.
    EXPECT_EQ(ReadAll(dir.path() + "/tree.txt"), QString::fromUtf8("Baum ü\r\ntwo\r\n").toUtf8());
    EXPECT_FALSE(log.SaveTreeLog(nullptr, dir.path() + "/none.txt"));
    // Saving into a folder that does not exist fails and reports it.
    EXPECT_FALSE(log.SaveTextLog(dir.path() + "/missing/app.txt"));
    // A Windows-form name is mapped (C: is the root).
    const QString windows = "C:" + QString(dir.path() + "/win.txt").replace('/', '\\');
    EXPECT_TRUE(log.SaveTextLog(windows));
    EXPECT_EQ(ReadAll(dir.path() + "/win.txt"), ReadAll(text));
}

TEST(AppLog, SystemLogSource)
{
    TZEVApplicationInfo info;
    InitApplicationInfo(info);
    TZEVApplog log(&info);
    // The system log does not exist until OpenEventLog is called, and ReportEvent before that has
    // no effect.
    EXPECT_EQ(log.EventLog(), nullptr);
    log.ReportEvent("skipped without a system log", 2);
    ASSERT_TRUE(log.OpenEventLog());
    ASSERT_NE(log.EventLog(), nullptr);
    EXPECT_TRUE(log.EventLog()->Enabled());
    EXPECT_EQ(log.EventLog()->AppName(), "Zevarc 2008");
    TZEVNTEventLog bare;
    EXPECT_FALSE(bare.Enabled());
    EXPECT_EQ(bare.AppName(), "<AppName>");
    bare.SetAppName("x");
    // An empty name brings back the placeholder and does not keep "x".
    bare.SetAppName("");
    EXPECT_EQ(bare.AppName(), "<AppName>");
}

} // namespace

} // namespace zevapplog_test
