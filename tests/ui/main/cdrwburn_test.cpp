// A backup to a CD/DVD through the running main program: the job asks for the disc with the
// insert-media dialog; OK burns the archive onto the (image-file) disc, which xorriso reads; an
// unanswered dialog with no disc gives up after its countdown and the job log says why.
#include "listedprofile.h"
#include "programharness.h"
#include "zevbglobals.h"
#include "zevbjobmanager.h"
#include "zevbmediawriter.h"
#include "frmcdrwinsertmedia.h"

#include "engine/media/zevcdrw.h"
#include "foundation/zevbworksettings.h"
#include "platform/paths.h"
#include "profile/zevparams.h"

#include <QAction>
#include <QComboBox>
#include <QProcess>
#include <QPushButton>

namespace cdrwburn_test {

namespace pf = zevb::platform;

namespace {

// The drive's disc shown as missing, whatever the image file holds.
class TNoDisc : public TZEVBMediaWriter {
public:
    using TZEVBMediaWriter::TZEVBMediaWriter;
    const TZEVCDRWDeviceList& Devices(bool dropCache) override
    {
        const TZEVCDRWDeviceList& list = TZEVBMediaWriter::Devices(dropCache);
        for (const auto& device : list) {
            device->DiscPresent = false;
            device->DiscType = 14;
        }
        return list;
    }
    // Reading the speeds would look at the image file again: an empty drive has none.
    int GetWriteSpeeds(TZEVCDRWDeviceInfo*, QList<TZEVCDRWSpeed>& speeds) override
    {
        speeds.clear();
        return 0;
    }
};

class CDRWBurnTest : public ::testing::Test {
protected:
    TZEVBProgramHarness H;
    QString P(const QString& rel) const { return H.Root() + QLatin1Char('/') + rel; }

    void SetUp() override
    {
        ASSERT_NE(H.Start(), nullptr);
        zevbmain::WorkSettings->CDRWDrives = QStringList{"T=stdio:" + P("disc.iso")};
        ProgramWriter().FreeCachedDevices();
        for (int i = 0; i < 20; ++i)
            restoretestWrite(P(QString("src/file %1 ü.txt").arg(i)), QByteArray::number(i).repeated(100));
    }
    void TearDown() override
    {
        SetProgramMediaWriter(nullptr);
        EXPECT_TRUE(TZEVBProgramHarness::WaitFor(
            [] { return !zevbmain::BackupSetsManager || zevbmain::BackupSetsManager->Jobs().isEmpty(); }, 60000));
        EXPECT_TRUE(H.Exit());
        ProgramWriter().FreeCachedDevices();
    }
    static void restoretestWrite(const QString& path, const QByteArray& data)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    TBackupSet* MakeDiscProfile()
    {
        return MakeListedZipProfile("disc", pf::WindowsPath(P("src")), pf::WindowsPath(P("stage")), [](TBackupSet& s) {
            s.TargetLocationType = zvbdefs::locCDRW;
            s.GetTargetCDRWParams()->DriveLetter = "T";
        });
    }
};

} // namespace

TEST_F(CDRWBurnTest, OkBurnsTheArchiveOntoTheDisc)
{
    TBackupSet* profile = MakeDiscProfile();
    ASSERT_NE(profile, nullptr);
    int asked = 0;
    H.OnDialog("TfrmCDRWInsertMedia", [&](QDialog* d) {
        ++asked;
        TZEVBProgramHarness::SaveScreen(d, "frmCDRWInsertMedia_job");
        d->findChild<QPushButton*>("btnOk")->click();
    });
    ASSERT_TRUE(GlobalJobManager()->RunProfile(profile, jiNormal, true));
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([] { return zevbmain::BackupSetsManager->Jobs().isEmpty(); }, 120000));
    EXPECT_EQ(asked, 1);
    QProcess xorriso;
    xorriso.start("xorriso", {"-indev", "stdio:" + P("disc.iso"), "-find", "/", "-type", "f"});
    ASSERT_TRUE(xorriso.waitForFinished(60000));
    ASSERT_EQ(xorriso.exitCode(), 0) << xorriso.readAllStandardError().toStdString();
    EXPECT_TRUE(xorriso.readAllStandardOutput().contains(".zip"));
}

TEST_F(CDRWBurnTest, UnansweredWithoutDiscGivesUpWithAJobLogLine)
{
    TNoDisc noDisc(ProgramWriter());
    SetProgramMediaWriter(&noDisc);
    TBackupSet* profile = MakeDiscProfile();
    ASSERT_NE(profile, nullptr);
    int asked = 0;
    H.OnDialog("TfrmCDRWInsertMedia", [&](QDialog* d) {
        ++asked;
        // A minute passes.
        auto* dialog = qobject_cast<TfrmCDRWInsertMedia*>(d);
        ASSERT_NE(dialog, nullptr);
        for (int i = 0; i < 61 && dialog->isVisible(); ++i)
            dialog->tick();
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(dialog->result(), mrOwnerCancel);
        EXPECT_EQ(dialog->ErrorText(), "Please insert a writable disc.");
    });
    ASSERT_TRUE(GlobalJobManager()->RunProfile(profile, jiNormal, true));
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([] { return zevbmain::BackupSetsManager->Jobs().isEmpty(); }, 120000));
    EXPECT_EQ(asked, 1);
    // The job's log lines as its row keeps them.
    QStringList lines;
    for (const auto& row : GlobalJobManager()->Rows())
        for (int i = 0; row->Log && i < row->Log->Count(); ++i)
            lines << row->Log->Node(i).Text;
    EXPECT_TRUE(lines.contains("[CDRW] Please insert a writable disc.")) << lines.join("\n").toStdString();
    EXPECT_TRUE(lines.contains("[CDRW] Burn failed.")) << lines.join("\n").toStdString();
}

// Tools > "Erase a Rewritable Media..." opens the erase dialog on the program's drives and holds
// the writer meanwhile; a job's burn could not start until it is closed.
TEST_F(CDRWBurnTest, EraseCommandOpensTheDialogHoldingTheWriter)
{
    auto* action = H.Window->findChild<QAction*>("mmenuEraseMedia");
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(action->isEnabled());
    QStringList seen;
    H.OnDialog("TfrmCDRWErase", [&](QDialog* d) {
        TZEVBProgramHarness::WaitFor([d] { return d->findChild<QPushButton*>("btnCancel")->isEnabled(); });
        seen << QString("writer free %1 drives %2")
                    .arg(ProgramWriter().WriterFree.load())
                    .arg(d->findChild<QComboBox*>("cboCDRWDevices")->count());
        TZEVBProgramHarness::SaveScreen(d, "frmCDRWErase_program");
        d->findChild<QPushButton*>("btnCancel")->click();
    });
    action->trigger();
    EXPECT_EQ(seen, QStringList{"writer free 0 drives 1"});
    EXPECT_TRUE(ProgramWriter().WriterFree.load());
}

} // namespace cdrwburn_test
