/*
 * Runs the size preview over real files, links and a pipe in a temporary directory and checks the
 * figures it stores in the items and the profile. The full-tree test compares them with an
 * independent count made by a Python script, so a shared mistake in the scan cannot hide. The
 * other tests break a preview off, once through a progress object that cancels itself and once by
 * closing the profile. The fixture holds a fresh profile for each test, and AddFolder fills it
 * before the controller starts.
 */
#include "controller_fixture.h"
#include "profiles/zevbpreviewthread.h"

#include "paths.h"
#include "registry.h"
#include "zevcommon.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace preview_test {

using zevb::platform::WindowsPath;

namespace {

void Write(const QString& path, int size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(QByteArray(size, 'x'));
}

// Files, bytes of what a scan that follows no link would find below root: regular files and
// links (as themselves, 0 bytes), leaving out "*.tmp", names holding "\" and folders "skipme".
std::pair<int, qint64> CountWithPython(const QString& root)
{
    // os.walk does not follow links but lists links to folders among dirs, so they are picked out
    // there and counted as entries. Assigning to dirs[:] changes the list in place, which is what
    // keeps os.walk out of the removed folders. A pipe is neither a link nor a regular file and
    // adds nothing.
    const char* script = R"(
import os, stat, sys
n = s = 0
for d, dirs, files in os.walk(sys.argv[1]):
    dirs[:] = [x for x in dirs if '\\' not in x and (x != 'skipme' or os.path.islink(os.path.join(d, x)))]
    for name in files + [x for x in dirs if os.path.islink(os.path.join(d, x))]:
        st = os.lstat(os.path.join(d, name))
        if '\\' in name or name.lower().endswith('.tmp'):
            continue
        if stat.S_ISLNK(st.st_mode):
            n += 1
        elif stat.S_ISREG(st.st_mode):
            n += 1
            s += st.st_size
print(n, s)
)";
    QProcess p;
    p.start("/usr/bin/python3", {"-c", script, root});
    EXPECT_TRUE(p.waitForFinished(60000));
    const QList<QByteArray> parts = p.readAllStandardOutput().trimmed().split(' ');
    // The pair of -1 stands for a failed script; the caller's check for more than 2000 files then
    // ends the test before the counts are compared.
    return parts.size() == 2 ? std::make_pair(parts[0].toInt(), parts[1].toLongLong()) : std::make_pair(-1, qint64(-1));
}

class PreviewTest : public ::testing::Test, protected ControllerSurroundings {
protected:
    // Declared before Profile and so destroyed after it: the directory is removed only when the
    // profile is gone.
    QTemporaryDir Dir;
    std::unique_ptr<TBackupSet> Profile;

    void SetUp() override
    {
        Profile = std::make_unique<TBackupSet>(WindowsPath(Dir.filePath("Preview.xml")), TBackupSet::cmNew);
        ASSERT_TRUE(Profile->LoadProfileData());
    }
    void TearDown() override
    {
        // The factory is set through a free function and would outlast the fixture, so a later
        // test could inherit the cancelling progress.
        SetGeneralProgressFactory(nullptr);
    }

    TBackupItem* AddFolder(const QString& posix, bool subFolders = true, TZEVFileType type = ftFolder)
    {
        TBackupItem* item = Profile->GetBackupItems()->Add();
        item->SetBIType(biFiles);
        item->FolderParams()->SetPath(WindowsPath(posix));
        item->FolderParams()->SubFolders = subFolders;
        item->FolderParams()->FileType = type;
        return item;
    }
};

TEST_F(PreviewTest, RealTreeThroughTheFilters)
{
    const QString src = Dir.filePath("src");
    int made = 0;
    // made runs on through all folders, from 0 to 1999, so the sizes spread over 0 to 299 and
    // include empty files. File number 50, for example, gets 350 % 300 = 50 bytes.
    for (int d = 0; d < 20; ++d)
        for (int f = 0; f < 100; ++f, ++made)
            Write(QStringLiteral("%1/d%2/sub/f%3.dat").arg(src).arg(d).arg(f), (made * 7) % 300);
    for (const char* name : {"a:b.txt", "Case.txt", "case.txt", "дом.txt", "naïve name.doc", "x.TMP", "y.tmp",
                             "back\\slash.txt", "skipme/inner.txt", "deep/skipme/inner.txt", "Report.txt"})
        Write(src + "/" + QString::fromUtf8(name), 1000);
    // Reached from src only through a link: following that link would add a file and 50000 bytes.
    Write(Dir.filePath("outside/big.bin"), 50000);
    ASSERT_EQ(symlink(Dir.filePath("outside").toLocal8Bit().constData(), (src + "/link-to-folder").toLocal8Bit().constData()), 0);
    ASSERT_EQ(symlink((src + "/Case.txt").toLocal8Bit().constData(), (src + "/link-to-file").toLocal8Bit().constData()), 0);
    // Opening a pipe for reading can block for want of a writer, so the scan has to pass it by,
    // and it must not be counted.
    ASSERT_EQ(mkfifo((src + "/fifo").toLocal8Bit().constData(), 0600), 0);

    TBackupItem* tree = AddFolder(src);
    TBackupFilterOptions* filters = tree->FolderParams()->GetFilterOptions();
    filters->GetExcludeFilters()->FiltersEnabled = true;
    TBackupFilterItem* tmp = filters->GetExcludeFilters()->Add();
    tmp->MasksEnabled = true;
    tmp->GetMasks()->Add()->FileExts = "*.tmp";
    TBackupFilterItem* skip = filters->GetExcludeFilters()->Add();
    // This filter looks at folder names only, and cuts off skipme at both depths.
    skip->FilterFiles = false;
    skip->FilterFolders = true;
    skip->MasksEnabled = true;
    skip->GetMasks()->Add()->FileExts = "skipme";
    filters->GetExcludeFiles()->Add()->FileExts = WindowsPath(src + "/Report.txt");
    Write(src + "/report.txt", 3); // its case twin stays

    TBackupItem* missing = AddFolder(Dir.filePath("missing"));
    TBackupItem* flat = AddFolder(src, false);
    TBackupItem* single = AddFolder(src + "/Case.txt", false, ftFile);
    TBackupItem* gone = AddFolder(src + "/gone.txt", false, ftFile);
    TBackupItem* registry = Profile->GetBackupItems()->Add();
    registry->SetBIType(biRegistry);
    registry->RegistryParams()->Key = "HKEY_CURRENT_USER\\Software\\Nothing";
    TBackupItem* present = Profile->GetBackupItems()->Add();
    present->SetBIType(biRegistry);
    present->RegistryParams()->Key = "HKEY_CURRENT_USER\\Software\\Present";
    struct Store : zevb::platform::IRegistryStore {
        bool ReadString(zevb::platform::RegistryRoot, const QString&, const QString&, QString&) const override
        {
            return false;
        }
        bool KeyExists(zevb::platform::RegistryRoot root, const QString& key) const override
        {
            // The key comes without its root: HKEY_CURRENT_USER\Software\Present is asked for as
            // CurrentUser plus Software\Present.
            return root == zevb::platform::RegistryRoot::CurrentUser && key == "Software\\Present";
        }
    };
    // Has to be in place before the preview runs, which is when the registry items get their
    // SourceFound.
    zevb::platform::SetRegistryStore(std::make_shared<Store>());
    TBackupItem* plugin = Profile->GetBackupItems()->Add();
    plugin->SetBIType(biPlugin);

    TBackupSetManager controller(&Owner, &Window);
    ASSERT_TRUE(RunSizePreview(controller, Profile.get()));

    // The script finds 2009 entries: the 2000 .dat files, seven of the named files and the two
    // links. It knows nothing of the full-path list, so Report.txt and its 1000 bytes are taken
    // off by hand, which leaves 2008.
    auto [files, bytes] = CountWithPython(src);
    files -= 1; // Report.txt is on the full-path list
    bytes -= 1000;
    ASSERT_GT(files, 2000);
    EXPECT_EQ(tree->IncludedFiles, files);
    EXPECT_EQ(tree->IncludedSize, bytes);
    EXPECT_TRUE(tree->SourceFound);

    EXPECT_EQ(missing->IncludedSize, -1);
    EXPECT_FALSE(missing->SourceFound);
    EXPECT_TRUE(Window.ItemNodes.value(missing).SourceMissing);
    EXPECT_EQ(Window.ItemNodes.value(missing).Size, -1);

    // Only what lies directly in the folder, without the item's filters: ten files written there
    // but the one whose name holds "\", and the two links.
    EXPECT_EQ(flat->IncludedFiles, 11);
    EXPECT_EQ(single->IncludedSize, 1000);
    EXPECT_EQ(single->IncludedFiles, 1);
    EXPECT_EQ(gone->IncludedSize, -1);
    EXPECT_FALSE(gone->SourceFound);
    // The results are already stored in the items, so the store can go before they are checked.
    zevb::platform::SetRegistryStore(nullptr);
    EXPECT_FALSE(registry->SourceFound);
    EXPECT_TRUE(present->SourceFound);
    EXPECT_TRUE(Window.ItemNodes.value(registry).SourceMissing);
    EXPECT_EQ(plugin->IncludedSize, -1);

    // The lone 1 is the single file. The other items add nothing, and no -1 reduces the sums.
    EXPECT_EQ(Profile->IncludedFiles, tree->IncludedFiles + flat->IncludedFiles + 1);
    EXPECT_EQ(Profile->IncludedSize, tree->IncludedSize + flat->IncludedSize + 1000);
    EXPECT_EQ(Window.ItemNodes.value(tree).Size, tree->IncludedSize);
    ASSERT_EQ(Messages.size(), 1);
    EXPECT_EQ(Messages[0], "Included files: " + FormatThousands(",", Profile->IncludedFiles) + "\r\nIncluded size: "
                               + FormatFileSize(0, nullptr, Profile->IncludedSize));
    EXPECT_EQ(controller.PreviewProgress(), nullptr);
}

// The user presses Cancel after the third folder shown.
class CancellingProgress : public TZEVHeadlessGeneralProgress {
public:
    void SetInfoText(const QString& text) override
    {
        TZEVHeadlessGeneralProgress::SetInfoText(text);
        // Testing for equality makes this fire once: the third call cancels, later calls only
        // count on.
        if (++Shown == 3)
            Cancel();
    }
    int Shown = 0;
};

TEST_F(PreviewTest, CancelStopsAtTheNextEntryWithPartialTotals)
{
    const QString src = Dir.filePath("many");
    // 40 folders of 25 files make 1000 files of 10 bytes, so a count below 1000 shows that the
    // walk broke off early.
    for (int d = 0; d < 40; ++d)
        for (int f = 0; f < 25; ++f)
            Write(QStringLiteral("%1/d%2/f%3").arg(src).arg(d, 2, 10, QLatin1Char('0')).arg(f), 10);
    TBackupItem* first = AddFolder(src);
    TBackupItem* second = AddFolder(src);
    second->IncludedSize = 777;
    second->IncludedFiles = 7;
    SetGeneralProgressFactory([] { return std::make_unique<CancellingProgress>(); });

    TBackupSetManager controller(&Owner, &Window);
    ASSERT_TRUE(RunSizePreview(controller, Profile.get()));
    EXPECT_GT(first->IncludedFiles, 0);
    EXPECT_LT(first->IncludedFiles, 1000);
    EXPECT_EQ(first->IncludedSize, 10 * first->IncludedFiles);
    // Only the figures of the item that was being scanned count; the 7 files noted in the second
    // item are not added.
    EXPECT_EQ(Profile->IncludedFiles, first->IncludedFiles);
    EXPECT_EQ(second->IncludedSize, 777); // never reached
    EXPECT_EQ(second->IncludedFiles, 7);
    ASSERT_EQ(Messages.size(), 1);
    EXPECT_TRUE(Messages[0].startsWith("Included files: " + QString::number(first->IncludedFiles) + "\r\n"));
}

TEST_F(PreviewTest, ClosingTheProfileStopsThePreview)
{
    const QString src = Dir.filePath("many");
    for (int d = 0; d < 30; ++d)
        for (int f = 0; f < 30; ++f)
            Write(QStringLiteral("%1/d%2/f%3").arg(src).arg(d).arg(f), 1);
    AddFolder(src);
    ASSERT_TRUE(Profile->SaveProfile());
    TBackupSetManager controller(&Owner, &Window);
    controller.OpenProfile(Profile.get());
    // Returns while the preview is still running, unlike RunSizePreview, after which the tests
    // read finished results.
    controller.StartSizePreview(Profile.get());
    EXPECT_TRUE(controller.PreviewRunning());
    controller.CloseProfile(); // unloads the items: the preview must be over first
    EXPECT_FALSE(controller.PreviewRunning());
    EXPECT_FALSE(Profile->DataLoaded);
}

} // namespace

} // namespace preview_test
