// The base class's services and the item tree, linked directly: file masks, restore roots,
// duplicates, icon text, scanning with the host's callback, log lines, the tree's texts, ticks
// and gradient lines.
#include "foundation/zevcommon.h"
#include "platform/paths.h"
#include "pluginscommon.h"
#include "pluginstvcommon.h"
#include "profile/zevpluginitemdefs.h"
#include "ui/controls/zevvirtualtrees.h"
#include "zevcustompluginapplication.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QPixmap>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace services_test {

using namespace zevpluginbinding;

namespace {

// The exclude list wins over the include list: "*.*" takes prefs.js until the same name stands
// among the excludes. An empty include list matches nothing.
TEST(PluginServices, MatchesFileMasks)
{
    const struct {
        const char* Name;
        const char* Include;
        const char* Exclude;
        bool Expected;
    } cases[] = {
        {"prefs.js", "ac-weights.txt,prefs.js", "", true},
        {"PREFS.JS", "ac-weights.txt,prefs.js", "", true},
        {"prefs.js", "*.*", "prefs.js", false},
        {"user.js", "*.*", "prefs.js", true},
        {"places.sqlite", "*.sqlite", "", true},
        {"places.sqlite-journal", "*.sqlite", "", false},
        {"key3.db", "signons.txt,key3.db,*.s", "", true},
        {"a.s", "signons.txt, *.s", "", true}, // spaces around masks
        {"README", "*.", "", true},            // a dotless name ends with a dot
        {"README", "README", "", false},
        {"README", "*", "", true},
        {"README", "*.*", "", true},
        {"x.txt", "?.txt", "", true},
        {"xy.txt", "?.txt", "", false},
        {"x.txt", "", "", false},
        {"\xc3\x84rger.TXT", "\xc3\xa4rger.txt", "", true}, // case folded beyond ASCII
        {"a.mab", "*.*", "prefs.js,*.mab", false},
    };
    // The literals are UTF-8 bytes, so \xc3\x84 and \xc3\xa4 must go through fromUtf8 to reach the
    // matcher as one upper-case and one lower-case letter.
    for (const auto& c : cases)
        EXPECT_EQ(MatchesFileMasks(QString::fromUtf8(c.Name), QString::fromUtf8(c.Include), QString::fromUtf8(c.Exclude)),
                  c.Expected)
            << c.Name << " / " << c.Include << " / " << c.Exclude;
}

// The drive becomes a folder named "$" plus its letter, in the case it was given, and a backslash
// already ending the root is not doubled. A path without a drive letter, colon and backslash at
// its start gives an empty result.
TEST(PluginServices, MapToCustomRestoreRoot)
{
    // 303 characters, past the classic Windows limit of 260, must still be mapped. The 4203
    // characters of the next path give an empty result.
    const QString deep = "C:\\" + QString(300, 'a');
    const QString tooDeep = "C:\\" + QString(4200, 'a');
    const struct {
        QString Path, Root, Expected;
    } cases[] = {
        {"C:\\a.txt", "D:\\R", "D:\\R\\$C\\a.txt"},
        {"C:\\a.txt", "D:\\R\\", "D:\\R\\$C\\a.txt"},
        {"c:\\Data\\x", "\\\\srv\\share", "\\\\srv\\share\\$c\\Data\\x"},
        {"C:", "D:\\R", ""},
        {"C", "D:\\R", ""},
        {"", "D:\\R", ""},
        {"\\\\server\\x", "D:\\R", ""}, // no drive
        {deep, "D:\\R", "D:\\R\\$C" + deep.mid(2)},
        {tooDeep, "D:\\R", ""},
    };
    // Only 40 characters go into a failure message, because two of the paths run to hundreds or
    // thousands.
    for (const auto& c : cases)
        EXPECT_EQ(TZEVCustomPluginApplication::MapToCustomRestoreRoot(c.Path, c.Root), c.Expected)
            << c.Path.left(40).toStdString();
}

// Paths are compared with their case, since two spellings can be two files on a case-sensitive
// file system. Of the five entries the third and fifth repeat earlier ones and go; the first of
// each spelling stays in its place.
TEST(PluginServices, DropDuplicatePathsKeepsCaseTwins)
{
    TZEVExchPluginFileList list;
    for (const char* path : {"C:\\p\\places.sqlite", "c:\\P\\PLACES.SQLITE", "C:\\p\\places.sqlite", "C:\\p\\b",
                             "c:\\P\\PLACES.SQLITE"})
        list.Add()->Path = path;
    DropDuplicatePaths(list);
    QStringList paths;
    for (int i = 0; i < list.Count(); ++i)
        paths << list.GetItem(i)->Path;
    EXPECT_EQ(paths, (QStringList{"C:\\p\\places.sqlite", "c:\\P\\PLACES.SQLITE", "C:\\p\\b"}));
}

TEST(PluginServices, IconToTextReadsBack)
{
    EXPECT_TRUE(TZEVCustomPluginApplication::IconToText(QIcon()).isEmpty());
    QPixmap pixmap(16, 16);
    pixmap.fill(QColor(200, 30, 40));
    const QByteArray text = TZEVCustomPluginApplication::IconToText(QIcon(pixmap));
    ASSERT_FALSE(text.isEmpty());
    EXPECT_FALSE(text.contains('=')); // no fill characters
    // Reading back has to cope with text that lacks its fill characters, as IconToText leaves them
    // out.
    const QImage image = TBackupItemPluginItemDefinition::IconFromIconData(text);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(16, 16));
    // The exact colour must survive, so the image has to be stored without loss. QColor built from
    // a pixel value ignores alpha, so only red, green and blue are compared.
    EXPECT_EQ(QColor(image.pixel(5, 5)).rgb(), QColor(200, 30, 40).rgb());
}

// The host's side of the callback for these tests: records texts, answers as told.
struct Host {
    QStringList Lines;
    // With -1 the answer stays 0. With 0 the first call already answers 1, with 2 the third.
    int StopAfter = -1; // the answer turns 1 at this call
};
int32_t HostCallback(intptr_t kind, intptr_t, intptr_t data, intptr_t, intptr_t, intptr_t text, intptr_t level,
                     intptr_t flag, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t)
{
    // The third argument brings back the pointer that the test handed to SetCallback as its second
    // one.
    auto* host = reinterpret_cast<Host*>(data);
    // The text is UTF-16 ending in a zero. It is filled in last, so a "%1" inside it is not taken
    // for a placeholder.
    host->Lines << QString("%1/%2/%3 %4").arg(kind).arg(level).arg(flag).arg(
        QString::fromUtf16(reinterpret_cast<const char16_t*>(text)));
    // The line was added above, so the count includes the current call: at the first call 1 > 0
    // holds for StopAfter 0.
    return host->StopAfter >= 0 && host->Lines.size() > host->StopAfter ? 1 : 0;
}

class TTestApp : public TZEVCustomPluginApplication {
public:
    // The letter outside ASCII shows in LogLines that the title reaches the host undamaged.
    TTestApp() { FPluginTitle = QString::fromUtf8("T\xc3\xa9st"); }
};

class ScanTest : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    QString Root; // Windows form with a trailing backslash

    void SetUp() override
    {
        Root = zevb::platform::WindowsPath(Dir.path()) + "\\";
        // The tree needs a case-sensitive file system that allows a colon in names: a.txt and
        // A.txt must be two files.
        for (const QString& name : {QString("a.txt"), QString("A.txt"), QString("sub/b.txt"), QString("sub/c.log"),
                                    QString::fromUtf8("sub/deep/\xe6\x97\xa5:x.txt"), QString("outside/secret.txt")}) {
            QDir().mkpath(QFileInfo(Dir.filePath(name)).path());
            QFile f(Dir.filePath(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // Each file holds its own relative name, so a test can work out the expected size from
            // the path.
            f.write(name.toUtf8());
        }
        // A link to a folder (never entered) and one to a file (a file).
        ASSERT_TRUE(QFile::link(Dir.filePath("outside"), Dir.filePath("sub/linkdir")));
        ASSERT_TRUE(QFile::link(Dir.filePath("a.txt"), Dir.filePath("linkfile.txt")));
    }

    // Returns the found paths without the root, while the list keeps the full items for further
    // checks.
    QStringList Scan(TTestApp& app, const QString& include, const QString& exclude, bool recursive,
                     TPluginFileList& list)
    {
        list.RootPath = Root;
        app.ScanFiles(Root, list, recursive, exclude, include);
        QStringList paths;
        for (int i = 0; i < list.Count(); ++i)
            paths << list.GetItem(i)->Path.mid(Root.size());
        // Folder order depends on the file system, so the paths are sorted. The comparison
        // respects case, which puts A.txt before a.txt.
        paths.sort();
        return paths;
    }
};

TEST_F(ScanTest, ScansRecursivelyByMasksWithoutEnteringLinks)
{
    TTestApp app;
    Host host;
    app.SetCallback(HostCallback, intptr_t(&host));
    TPluginFileList list;
    EXPECT_EQ(Scan(app, "*.*", "", true, list),
              (QStringList{"A.txt", "a.txt", "linkfile.txt", "outside\\secret.txt", "sub\\b.txt", "sub\\c.log",
                           QString::fromUtf8("sub\\deep\\\xe6\x97\xa5:x.txt")}));
    qint64 total = 0;
    for (int i = 0; i < list.Count(); ++i) {
        total += list.GetItem(i)->Size;
        // Back to the form SetUp wrote. The name with the Japanese character has 16 characters but
        // 18 bytes in UTF-8, hence the size check on bytes.
        const QString name = list.GetItem(i)->Path.mid(Root.size()).replace('\\', '/');
        // The link's own name has 12 characters, but its target a.txt holds 5 bytes, so the name
        // says nothing about its size.
        if (name != "linkfile.txt") {
            EXPECT_EQ(list.GetItem(i)->Size, name.toUtf8().size()) << name.toStdString(); // each file holds its name
        }
    }
    EXPECT_EQ(list.TotalSize, total);
    EXPECT_TRUE(host.Lines.contains("4/0/0 Scanning: " + Root + "sub\\"));
    // The lines are joined so that one search covers all status texts; the linked folder must not
    // even be announced.
    EXPECT_FALSE(host.Lines.join('\n').contains("linkdir"));
    // The last status text stays readable after the scan. Which folder came last is not fixed, so
    // only the start is compared.
    EXPECT_TRUE(app.StatusText().startsWith("Scanning: " + Root));
    // Items carry size, date and attributes; the exchange list takes the part below the root.
    TZEVExchPluginFileList exchange;
    // The prefix replaces the root: sub\b.txt below the root is stored as files\sub\b.txt.
    TZEVCustomPluginApplication::AddToExchangeList(list, exchange, "files\\");
    ASSERT_EQ(exchange.Count(), list.Count());
    for (int i = 0; i < list.Count(); ++i) {
        EXPECT_NE(list.GetItem(i)->DateModified, 0);
        EXPECT_EQ(exchange.GetItem(i)->StoragePath, "files\\" + list.GetItem(i)->Path.mid(Root.size()));
        EXPECT_EQ(exchange.GetItem(i)->Size, list.GetItem(i)->Size);
    }

    TPluginFileList flat;
    TTestApp quiet;
    // Without recursion only the top folder counts, and the scan runs without a callback too.
    EXPECT_EQ(Scan(quiet, "*.txt", "a.txt", false, flat), (QStringList{"linkfile.txt"})); // A.txt matches a.txt
}

TEST_F(ScanTest, HostStopEndsTheScan)
{
    TTestApp app;
    Host host;
    host.StopAfter = 0; // the first status text answers 1
    app.SetCallback(HostCallback, intptr_t(&host));
    TPluginFileList list;
    // The status text for a folder goes out before its files are added, so a stop at the first
    // text leaves the list empty.
    EXPECT_TRUE(Scan(app, "*.*", "", true, list).isEmpty());
    EXPECT_EQ(app.StopState(), 2);
    // After the stop the host is not called again.
    EXPECT_EQ(host.Lines.size(), 1);
}

TEST(PluginServices, LogLines)
{
    TTestApp app;
    app.Log("no host yet"); // without a callback nothing happens
    Host host;
    app.SetCallback(HostCallback, intptr_t(&host));
    // An empty text is not sent: the host holds a single line after the next call.
    app.Log("");
    app.Log("hello", pllWarning, 3);
    // Kind 1, then the level and the flag as passed to Log, then the title in brackets before the
    // text.
    EXPECT_EQ(host.Lines, QStringList{QString::fromUtf8("1/1/3 [T\xc3\xa9st] hello")});
    EXPECT_EQ(app.StopState(), 0);
    host.StopAfter = 0;
    // An answer of 1 to a log line sets the same stop state as one given during a scan.
    app.Log("stop");
    EXPECT_EQ(app.StopState(), 2);
}

TEST(PluginTree, TextsTicksAndGradients)
{
    TZEVVirtualTree tree;
    TZEVPluginTVManager manager;
    manager.Attach(&tree);
    ASSERT_EQ(tree.Model()->ColumnCount(), 3);
    EXPECT_EQ(tree.Model()->Column(0).Text, "Title");
    EXPECT_EQ(tree.Model()->Column(2).Alignment, Qt::AlignRight);
    // The sixth argument is the size. For a folder -1 reads "Not found", while a registry node
    // with -1 shows "-".
    TZEVTreeNode* folder = manager.AddNode(nullptr, pnkFolder, true, 0, 1, -1, "C:\\p\\chrome", "Chrome", "MOZSET");
    TZEVTreeNode* child = manager.AddNode(folder, pnkFile, false, 0, 2, 0, "C:\\p\\prefs.js", "Prefs", "MOZPRF");
    TZEVTreeNode* reg = manager.AddNode(nullptr, pnkRegistry, false, 0, 3, -1, "HKCU\\x", "Key", "R");
    // Size 0 shows "-" for a folder, but a formatted zero for the file above.
    TZEVTreeNode* empty = manager.AddNode(nullptr, pnkFolder, false, 0, 1, 0, "C:\\e", "Empty", "E");
    TZEVTreeNode* big = manager.AddNode(nullptr, pnkFile, false, 0, 1, 2048, "C:\\b", "Big", "B");
    // A kind without a type text leaves that column empty instead of failing.
    TZEVTreeNode* other = manager.AddNode(nullptr, 9, false, 0, 1, -5, "", "Other", "O");
    const auto text = [&](TZEVTreeNode* n, int c) { return tree.Model()->CellText(n, c); };
    EXPECT_EQ(text(folder, 0), "Chrome");
    EXPECT_EQ(text(folder, 1), "Folder");
    EXPECT_EQ(text(folder, 2), "Not found");
    EXPECT_EQ(text(child, 1), "File");
    EXPECT_EQ(text(child, 2), FormatFileSize(4, nullptr, 0));
    EXPECT_EQ(text(reg, 1), "Registry");
    EXPECT_EQ(text(reg, 2), "-");
    EXPECT_EQ(text(empty, 2), "-");
    EXPECT_EQ(text(big, 2), FormatFileSize(4, nullptr, 2048));
    EXPECT_EQ(text(other, 1), "");
    EXPECT_EQ(text(other, 2), "-");
    EXPECT_EQ(folder->Data.ID, "MOZSET");
    EXPECT_EQ(folder->CheckState, Qt::Checked);
    // A tick changes only its own node.
    ASSERT_TRUE(tree.Model()->setData(tree.Model()->IndexOf(folder), int(Qt::Unchecked), Qt::CheckStateRole));
    EXPECT_EQ(folder->CheckState, Qt::Unchecked);
    EXPECT_EQ(child->CheckState, Qt::Unchecked);
    // The other direction: ticking the child must leave its parent unticked.
    ASSERT_TRUE(tree.Model()->setData(tree.Model()->IndexOf(child), int(Qt::Checked), Qt::CheckStateRole));
    EXPECT_EQ(folder->CheckState, Qt::Unchecked);
    EXPECT_EQ(child->CheckState, Qt::Checked);
    tree.resize(420, 200);
    tree.expandAll();
    tree.show();
    // The folder must exist before saving, as QPixmap::save does not create it. The picture is for
    // viewing and its result is not checked.
    QDir().mkpath(ZEVB_SCREENS_DIR);
    tree.grab().save(QStringLiteral(ZEVB_SCREENS_DIR) + "/pluginItemTree.png");
    manager.Clear();
    EXPECT_EQ(tree.Model()->TopLevelCount(), 0);

    // Lines 0..n, each channel moving by (end - start) / n and rounded.
    const QList<QColor> lines = GradientLineColors(QColor(240, 240, 240), Qt::white, 4);
    // Both ends are included, so 4 steps give 5 colours, each channel rising by 15 / 4 = 3.75.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], QColor(240, 240, 240));
    EXPECT_EQ(lines[1], QColor(244, 244, 244)); // 243.75
    EXPECT_EQ(lines[2], QColor(248, 248, 248)); // 247.5 rounds away from zero
    EXPECT_EQ(lines[4], QColor(255, 255, 255));
    const QList<QColor> down = GradientLineColors(QColor(122, 165, 211), Qt::white, 3);
    // Each channel has its own step: 133 / 3, 90 / 3 and 44 / 3 added to 122, 165 and 211.
    EXPECT_EQ(down[1], QColor(166, 195, 226)); // 166.33, 195, 225.67
    // With 0 steps there is nothing to divide by, and the start colour alone comes back.
    EXPECT_EQ(GradientLineColors(Qt::black, Qt::white, 0), QList<QColor>{QColor(Qt::black)});
}

} // namespace

} // namespace services_test
