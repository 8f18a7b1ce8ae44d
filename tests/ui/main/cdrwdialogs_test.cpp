// The insert-media and erase dialogs over image-file drives (stdio:) of the drive table, with a
// stand-in for the disc states an image file cannot show (no disc, a closed CD, a DVD, an
// erasable disc) and for the erase itself.
#include "frmcdrwerase.h"
#include "programharness.h"
#include "frmcdrwinsertmedia.h"
#include "zevbmediawriter.h"

#include "engine/media/zevcdrw.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "platform/paths.h"
#include "zevbdatamodule.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTreeView>
#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace cdrwdialogs_test {

namespace {

void SaveScreen(QWidget* widget, const QString& name)
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    widget->grab().save(QStringLiteral(ZEVB_SCREENS_DIR) + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// What the stand-in makes of a drive's disc after each reading of the list.
struct TDisc {
    bool Present = true;
    int Type = 6;   // TZEVCDRWDeviceInfo::DiscType
    int State = 0;  // 0 empty, 1 appendable, 2 complete
    bool Erasable = false;
};

// The real writer's list, with the discs of the named drives replaced; write speeds and the
// erase answered here (the erase waits for Release).
class TStandInWriter : public TZEVBMediaWriter {
public:
    using TZEVBMediaWriter::TZEVBMediaWriter;
    std::map<QChar, TDisc> Discs;
    QList<TZEVCDRWSpeed> Speeds{{1760, 10}, {704, 4}};
    bool SpeedsGiven = true;
    QSemaphore Started, Release;
    int EraseCalls = 0;
    TZEVCDRWEraseOptions LastErase;

    const TZEVCDRWDeviceList& Devices(bool dropCache) override
    {
        const TZEVCDRWDeviceList& list = TZEVBMediaWriter::Devices(dropCache);
        for (const auto& device : list) {
            auto it = Discs.find(device->DriveLetter());
            if (it == Discs.end())
                continue;
            device->DiscPresent = it->second.Present;
            device->DiscType = it->second.Present ? it->second.Type : 14;
            device->DiscState = it->second.State;
            device->Erasable = it->second.Erasable;
        }
        return list;
    }
    int GetWriteSpeeds(TZEVCDRWDeviceInfo* device, QList<TZEVCDRWSpeed>& speeds) override
    {
        if (!SpeedsGiven)
            return TZEVBMediaWriter::GetWriteSpeeds(device, speeds);
        speeds = Speeds;
        std::sort(speeds.begin(), speeds.end(), [](auto& a, auto& b) { return a.Factor < b.Factor; });
        return 0;
    }
    int EraseDisc(TZEVCDRWDeviceInfo*, const TZEVCDRWEraseOptions& options,
                  const TZEVCDRW::TCDRWEvent& progress) override
    {
        ++EraseCalls;
        LastErase = options;
        progress(&Writer, 1, QStringLiteral("Erasing disc"), 0);
        progress(&Writer, 0, QString(), 50);
        Started.release();
        Release.acquire();
        progress(&Writer, 0, QString(), 100);
        return 0;
    }
};

class CDRWDialogs : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    TZEVBWorkSettings Work;
    TZEVCDRW Writer;
    TStandInWriter StandIn{Writer};
    std::shared_ptr<TZEVHeadlessMessageBox> Boxes = std::make_shared<TZEVHeadlessMessageBox>();
    QStringList Shown;
    TZEVBDataModule Images;

    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        Work.CDRWDrives = QStringList{"T=stdio:" + Dir.filePath("t.iso"), "U=stdio:" + Dir.filePath("u.iso")};
        Writer.WorkSettings = &Work;
        Boxes->SetSink([this](const QString&, const QString& text, int, int) { Shown << text; });
        SetMessageBoxHandler(Boxes);
    }
    void TearDown() override { SetMessageBoxHandler(std::make_shared<TZEVHeadlessMessageBox>()); }

    template <class T> static T* Child(QWidget* w, const char* name)
    {
        T* child = w->findChild<T*>(QLatin1String(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
};

} // namespace

// Unanswered, the countdown runs from 60 (one tick at once) and at 0 tries OK itself: without a
// disc it closes with 2 and the text the burn logs; no box is shown.
TEST_F(CDRWDialogs, CountdownWithoutDiscGivesUpWithTheReason)
{
    StandIn.Discs['T'] = TDisc{false};
    TfrmCDRWInsertMedia dialog(StandIn);
    TZEVBInsertMedia media;
    media.Device = "T:";
    dialog.Prepare(media);
    dialog.show();
    auto* counter = Child<QLabel>(&dialog, "lblCounter");
    EXPECT_EQ(counter->text(), "60");
    EXPECT_TRUE(dialog.Counting());
    SaveScreen(&dialog, "frmCDRWInsertMedia");
    for (int i = 0; i < 59; ++i)
        dialog.tick();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(counter->text(), "1");
    dialog.tick();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), mrOwnerCancel);
    EXPECT_EQ(dialog.ErrorText(), "Please insert a writable disc.");
    EXPECT_FALSE(dialog.Counting());
    EXPECT_TRUE(Shown.isEmpty());
}

// "Stop" ends the countdown and becomes "Refresh"; the dialog then waits for the user.
TEST_F(CDRWDialogs, StopKeepsTheDialogOpen)
{
    TfrmCDRWInsertMedia dialog(StandIn);
    dialog.Prepare(TZEVBInsertMedia{});
    dialog.show();
    auto* refresh = Child<QPushButton>(&dialog, "btnRefresh");
    EXPECT_EQ(refresh->text(), "Stop");
    QTest::mouseClick(refresh, Qt::LeftButton);
    EXPECT_FALSE(dialog.Counting());
    EXPECT_EQ(refresh->text(), "Refresh");
    EXPECT_FALSE(Child<QLabel>(&dialog, "lblCounter")->isVisible());
    QTest::qWait(1200);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.SecondsLeft(), 60);
    // Refresh now reads the drives again, and the dialog stays.
    QTest::mouseClick(refresh, Qt::LeftButton);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(Child<QComboBox>(&dialog, "cboCDRWDevices")->count(), 2);
    // Closing the window is Cancel.
    dialog.close();
    EXPECT_EQ(dialog.result(), mrOwnerCancel);
}

// The checks of OK by disc and erase box; a failed click check warns and keeps the dialog.
TEST_F(CDRWDialogs, OkChecksTheDiscInTheDrive)
{
    struct Case {
        const char* Name;
        bool StandIn;
        TDisc Disc;
        bool Erase;
        const char* Refusal; // nullptr: accepted
    } cases[] = {
        {"image file", false, {}, false, nullptr},
        {"image file erased first", false, {}, true, "Disc is not erasable."},
        {"no disc", true, {false}, false, "Please insert a writable disc."},
        {"closed CD", true, {true, 3, 2, true}, false, "Disc is not writable."},
        {"closed CD erased first", true, {true, 3, 2, true}, true, nullptr},
        {"appendable CD", true, {true, 2, 1, false}, false, nullptr},
        {"complete DVD+R", true, {true, 13, 2, false}, false, nullptr},
        {"complete DVD-RW", true, {true, 8, 2, true}, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        StandIn.Discs.clear();
        if (c.StandIn)
            StandIn.Discs['T'] = c.Disc;
        Shown.clear();
        TfrmCDRWInsertMedia dialog(StandIn);
        TZEVBInsertMedia media;
        media.Device = "T:";
        media.Erase = c.Erase;
        media.ImportSessions = true;
        dialog.Prepare(media);
        dialog.show();
        EXPECT_EQ(Child<QCheckBox>(&dialog, "cbCDRWImportSessions")->isEnabled(), !c.Erase);
        QTest::mouseClick(Child<QPushButton>(&dialog, "btnOk"), Qt::LeftButton);
        if (c.Refusal) {
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(Shown, QStringList{c.Refusal});
            EXPECT_EQ(dialog.ErrorText(), c.Refusal);
            EXPECT_EQ(Child<QPushButton>(&dialog, "btnRefresh")->text(), "Refresh");
        } else {
            EXPECT_FALSE(dialog.isVisible());
            EXPECT_EQ(dialog.result(), mrOwnerOk);
            EXPECT_TRUE(Shown.isEmpty());
            EXPECT_EQ(dialog.Media().Device, "T:");
            EXPECT_EQ(dialog.Media().Erase, c.Erase);
            EXPECT_EQ(dialog.Media().ImportSessions, !c.Erase);
        }
    }
}

// The speeds of the drive with "Max Speed" (0) last; the stored speed is chosen while offered,
// else "Max Speed". The remembered drive is found without case.
TEST_F(CDRWDialogs, SpeedsAndDriveReselected)
{
    StandIn.Discs['U'] = TDisc{true, 3, 1, true};
    for (const auto& [stored, expected] : std::vector<std::pair<int, QString>>{
             {10, "10x (1760 KB/s)"}, {4, "4x (704 KB/s)"}, {0, "Max Speed"}, {7, "Max Speed"}}) {
        TfrmCDRWInsertMedia dialog(StandIn);
        TZEVBInsertMedia media;
        media.Device = "u:";
        media.WriteSpeed = stored;
        dialog.Prepare(media);
        auto* devices = Child<QComboBox>(&dialog, "cboCDRWDevices");
        EXPECT_TRUE(devices->currentText().startsWith("U:")) << devices->currentText().toStdString();
        auto* speeds = Child<QComboBox>(&dialog, "cboSpeedList");
        ASSERT_EQ(speeds->count(), 3);
        EXPECT_EQ(speeds->itemText(0), "4x (704 KB/s)");
        EXPECT_EQ(speeds->itemText(2), "Max Speed");
        EXPECT_EQ(speeds->currentText(), expected);
        // OK hands back the chosen speed and the drive's address.
        speeds->setCurrentIndex(1);
        dialog.btnOkClick();
        EXPECT_EQ(dialog.result(), mrOwnerOk);
        EXPECT_EQ(dialog.Media().WriteSpeed, 10);
        EXPECT_EQ(dialog.Media().Device, "U:");
    }
}

// OK reads the drives again: a disc burnt meanwhile (by another writer) is what the burn's own
// look-up in the writer's list sees afterwards.
TEST_F(CDRWDialogs, DiscChangedBetweenRefreshesIsSeenByTheBurn)
{
    StandIn.SpeedsGiven = false;
    TZEVCDRWDeviceInfo* before = Writer.FindDevice("T:");
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->DiscState, 0);

    TfrmCDRWInsertMedia dialog(StandIn);
    TZEVBInsertMedia media;
    media.Device = "T:";
    dialog.Prepare(media);
    // Another writer puts a session on the disc while the dialog is open.
    {
        QFile file(Dir.filePath("payload.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("payload");
    }
    TZEVCDRW other;
    other.WorkSettings = &Work;
    TZEVCDRWDeviceInfo* otherDevice = other.FindDevice("T:");
    ASSERT_NE(otherDevice, nullptr);
    ASSERT_EQ(other.BurnFiles(otherDevice, {zevb::platform::WindowsPath(Dir.filePath("payload.txt"))},
                              TZEVCDRWBurnOptions{}),
              0);
    EXPECT_EQ(Writer.FindDevice("T:")->DiscState, 0); // the cached list still says blank

    dialog.btnOkClick();
    EXPECT_EQ(dialog.result(), mrOwnerOk);
    TZEVCDRWDeviceInfo* after = Writer.FindDevice(dialog.Media().Device);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->DiscState, 1);
}

// The erase dialog's states: loading, ready (an erasable disc), erasing (nothing but the log and
// bar; closing refused; the program's other work goes on), nothing to erase after the erase.
TEST_F(CDRWDialogs, EraseDialogStates)
{
    StandIn.Discs['T'] = TDisc{true, 3, 2, true};
    StandIn.Discs['U'] = TDisc{true, 6, 1, false};
    TfrmCDRWErase dialog(StandIn);
    dialog.show();
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return dialog.State() != 2; }, 60000));
    auto* devices = Child<QComboBox>(&dialog, "cboCDRWDevices");
    auto* speeds = Child<QComboBox>(&dialog, "cboSpeedList");
    auto* start = Child<QPushButton>(&dialog, "btnStart");
    auto* close = Child<QPushButton>(&dialog, "btnCancel");
    auto* refresh = Child<QPushButton>(&dialog, "btnRefresh");
    auto* full = Child<QRadioButton>(&dialog, "rbFullErase");
    auto* eject = Child<QCheckBox>(&dialog, "cbEjectAfter");
    const auto states = [&] {
        return QString("%1%2 %3%4%5 %6 %7")
            .arg(devices->isEnabled())
            .arg(refresh->isEnabled())
            .arg(full->isEnabled())
            .arg(speeds->isEnabled())
            .arg(eject->isEnabled())
            .arg(start->isEnabled())
            .arg(close->isEnabled());
    };
    EXPECT_EQ(dialog.State(), 1);
    EXPECT_EQ(states(), "11 111 1 1");
    EXPECT_EQ(speeds->currentText(), "10x (1760 KB/s)"); // the last (fastest) entry
    EXPECT_TRUE(eject->isChecked());
    SaveScreen(&dialog, "frmCDRWErase");

    // A drive whose disc cannot be erased: state 4.
    devices->setCurrentIndex(1);
    emit devices->activated(1);
    EXPECT_EQ(dialog.State(), 4);
    EXPECT_EQ(states(), "11 000 0 1");
    devices->setCurrentIndex(0);
    emit devices->activated(0);
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return dialog.State() == 1; }, 60000));

    // Erasing: everything off, closing refused, while a job's blocking calls to this thread
    // still run.
    full->setChecked(true);
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(StandIn.Started.tryAcquire(1, 10000));
    EXPECT_EQ(dialog.State(), 3);
    EXPECT_EQ(states(), "00 000 0 0");
    dialog.close();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    QObject mainThreadObject;
    int eventsHandled = 0;
    QThread* job = QThread::create([&] {
        for (int i = 0; i < 20; ++i)
            QMetaObject::invokeMethod(&mainThreadObject, [&] { ++eventsHandled; }, Qt::BlockingQueuedConnection);
    });
    job->start();
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return job->isFinished(); }, 60000));
    EXPECT_EQ(eventsHandled, 20);
    delete job;
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return Child<QProgressBar>(&dialog, "pbTotal")->value() == 50; }, 60000));
    auto* log = Child<QTreeView>(&dialog, "tvLog");
    ASSERT_EQ(log->model()->rowCount(), 1);
    EXPECT_EQ(log->model()->index(0, 0).data().toString(), "Erasing disc");
    SaveScreen(&dialog, "frmCDRWErase_erasing");
    StandIn.Release.release();

    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return dialog.State() == 4; }, 60000));
    EXPECT_EQ(states(), "11 000 0 1");
    EXPECT_EQ(speeds->count(), 0);
    EXPECT_EQ(StandIn.EraseCalls, 1);
    EXPECT_TRUE(StandIn.LastErase.EraseFull);
    EXPECT_EQ(StandIn.LastErase.EraseSpeed, 10);
    EXPECT_TRUE(StandIn.LastErase.EjectAfter);
    EXPECT_EQ(Child<QProgressBar>(&dialog, "pbTotal")->value(), 100);
    dialog.close();
    EXPECT_FALSE(dialog.isVisible());
}

// Real image-file drives only: an image file is not erasable, so there is nothing to erase.
TEST_F(CDRWDialogs, EraseDialogWithoutErasableDisc)
{
    TfrmCDRWErase dialog(StandIn);
    dialog.show();
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return dialog.State() != 2; }, 60000));
    EXPECT_EQ(dialog.State(), 4);
    EXPECT_FALSE(Child<QPushButton>(&dialog, "btnStart")->isEnabled());
    Work.CDRWDrives.clear();
    QTest::mouseClick(Child<QPushButton>(&dialog, "btnRefresh"), Qt::LeftButton);
    EXPECT_EQ(Child<QComboBox>(&dialog, "cboCDRWDevices")->count(), 0);
    EXPECT_EQ(dialog.State(), 4);
}

} // namespace cdrwdialogs_test
