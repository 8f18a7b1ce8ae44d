// Text from outside shown in the program's windows stays text: a file, an archive entry or a
// process named like markup ("<img src=/dev/zero>") is shown as typed, and the window goes on
// serving its events. A window that read such a name as rich text would load /dev/zero (or a
// FIFO of that name) as a picture on the GUI thread and never come back.
#include "backupclient.h"
#include "backupsetsmanager.h"
#include "fifowatch.h"
#include "frmbackupprogress.h"
#include "listedprofile.h"
#include "loopwatch.h"
#include "maincommands.h"
#include "programharness.h"
#include "zevbglobals.h"
#include "zevbjobmanager.h"
#include "zevplaintext.h"

#include "../../engine/jobs_restore_fixture.h"

#include "foundation/zevbworksettings.h"
#include "platform/paths.h"
#include "profile/backupset.h"

#include <QAbstractButton>
#include <QDialog>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolTip>
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace outsidetext_test {

using namespace zvbdefs;
namespace pf = zevb::platform;

namespace {

// What a tooltip's text shows once Qt has read it, and whether it names any picture.
struct TShownTip {
    QString Text;
    bool Picture = false;
};

TShownTip ShownTip(const QString& tip)
{
    TShownTip shown;
    if (!Qt::mightBeRichText(tip)) {
        shown.Text = tip;
        return shown;
    }
    QTextDocument document;
    document.setHtml(tip);
    shown.Text = document.toPlainText();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            shown.Picture |= it.fragment().charFormat().isImageFormat();
    return shown;
}

TEST(PlainToolTip, EveryShapeIsShownAsTyped)
{
    const QStringList texts = {
        "/home/u/<img src=/dev/zero>",
        "<img src=/dev/zero>",
        "<b>bold</b> and <a href=\"x\">link</a>",
        "&lt;not an entity&gt; &amp;",
        "<!DOCTYPE html><html><body>x</body></html>",
        "a <table><tr><td>cell</td></tr></table>",
        "Service jobs are not shown here: held by program <img src=f> (pid 7).",
        "two  spaces\nsecond <i>line</i>\n  indented",
        "plain C:\\data\\large.bin",
        "first line\n<img src=/dev/zero>",
        "",
    };
    for (const QString& text : texts) {
        const QString tip = ZEVPlainToolTip(text);
        const TShownTip shown = ShownTip(tip);
        EXPECT_EQ(shown.Text, text) << tip.toStdString();
        EXPECT_FALSE(shown.Picture) << tip.toStdString();
        // A text Qt would show as it stands is left as it is.
        if (!Qt::mightBeRichText(text)) {
            EXPECT_EQ(tip, text);
        }
    }
}

class OutsideTextProgram : public ::testing::Test {
protected:
    TZEVBProgramHarness H;
    QString P(const QString& rel) const { return H.Root() + QLatin1Char('/') + rel; }
    QString W(const QString& rel) const { return pf::WindowsPath(P(rel)); }
    TBackupSetsManager* List() const { return zevbmain::BackupSetsManager; }

    void TearDown() override
    {
        EXPECT_TRUE(WaitIdle());
        EXPECT_TRUE(H.Exit());
    }
    bool WaitIdle(int ms = 300000)
    {
        return TZEVBProgramHarness::WaitFor([this] { return !List() || List()->Jobs().isEmpty(); }, ms);
    }
    static void Click(QWidget* d, const char* name)
    {
        auto* b = d->findChild<QAbstractButton*>(name);
        ASSERT_NE(b, nullptr) << name;
        b->click();
    }
};

// Notes, at every turn of the event loop while jobs run, what each job window's current-file
// label and its tooltip show, and shows that tooltip once the label names the hostile file.
struct TCurrentFileWatch {
    QString Hostile;
    QStringList Shown;
    bool ShownAsTyped = false;
    bool TipAsTyped = false;
    bool Plain = true;

    void Note()
    {
        for (TJobInfo* job : zevbmain::BackupSetsManager->Jobs()) {
            TfrmBackupProgress* window = TZEVBJobManager::JobWindow(job);
            auto* label = window ? window->findChild<QLabel*>(QStringLiteral("lblCurrentFile")) : nullptr;
            if (!label)
                continue;
            Plain &= label->textFormat() == Qt::PlainText;
            const QString text = label->text();
            if (Shown.isEmpty() || Shown.last() != text)
                Shown << text;
            if (!text.endsWith(Hostile))
                continue;
            ShownAsTyped = true;
            const TShownTip tip = ShownTip(label->toolTip());
            if (tip.Text != text || tip.Picture)
                continue;
            TipAsTyped = true;
            QToolTip::showText(label->mapToGlobal(QPoint(2, 2)), label->toolTip(), label);
        }
    }
};

// A folder "<img src=" holding a folder "dev" holding a file "zero>": backed up and restored
// through the progress window, whose current-file label and its tooltip name that path as typed
// while the window serves its events.
TEST_F(OutsideTextProgram, BackupAndRestoreOfAFileNamedLikeAPictureKeepTheProgressWindowServed)
{
    // The window's labels are plain before any job names a file in them: a label that read the
    // name as markup would load /dev/zero until memory runs out.
    {
        TfrmBackupProgress probe;
        auto* label = probe.findChild<QLabel*>(QStringLiteral("lblCurrentFile"));
        ASSERT_NE(label, nullptr);
        ASSERT_EQ(label->textFormat(), Qt::PlainText);
    }
    ASSERT_NE(H.Start(), nullptr);
    zevbmain::ProgramSettings->optJobProgressDocked = false;
    zevbmain::ProgramSettings->optShowBackupProgress = true;
    const QString hostile = QStringLiteral("<img src=/dev/zero>");
    ASSERT_TRUE(QDir().mkpath(P("src/<img src=/dev")));
    // Large enough that the job stays on it for many turns of the loop.
    QByteArray data(24 << 20, Qt::Uninitialized);
    QRandomGenerator(11).fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
    restoretest::WriteFile(P("src/") + hostile, data);
    restoretest::WriteFile(P("src/plain.txt"), "plain");
    TBackupSet* profile = MakeListedZipProfile("hostile", W("src"), W("tgt"));
    ASSERT_NE(profile, nullptr);

    TCurrentFileWatch backup;
    backup.Hostile = hostile;
    {
        TZEVLoopWatch loop(10, [&] { backup.Note(); });
        ASSERT_TRUE(GlobalJobManager()->RunProfile(profile, jiNormal, true));
        ASSERT_TRUE(WaitIdle());
        EXPECT_TRUE(loop.ServedWithin(100));
        EXPECT_GT(loop.Ticks(), 20);
    }
    EXPECT_TRUE(backup.Plain);
    EXPECT_TRUE(backup.ShownAsTyped) << backup.Shown.join('\n').toStdString();
    EXPECT_TRUE(backup.TipAsTyped);
    ASSERT_TRUE(profile->LoadProfileData());
    ASSERT_EQ(profile->GetArchiveItems()->Count(), 1);
    const QString zip = pf::NativePath(profile->GetArchivePath(profile->GetArchiveItem(0)));
    ASSERT_TRUE(QFileInfo::exists(zip)) << zip.toStdString();

    // The archive's entry of that name restored through the wizard into a folder of its own.
    H.OnDialog("frmRestore", [&](QDialog* d) {
        Click(d, "btnWizardNext");
        Click(d, "rbCustomFolder");
        d->findChild<QLineEdit*>("edtCustomFolder")->setText(P("out"));
        Click(d, "btnWizardNext");
    });
    H.QueueFileName(zip);
    TCurrentFileWatch restore;
    restore.Hostile = hostile;
    {
        TZEVLoopWatch loop(10, [&] { restore.Note(); });
        TZEVBMainCommands::Instance()->OpenOutsideArchive(0);
        ASSERT_TRUE(WaitIdle());
        EXPECT_TRUE(loop.ServedWithin(100));
    }
    EXPECT_TRUE(restore.Plain);
    EXPECT_TRUE(restore.ShownAsTyped) << restore.Shown.join('\n').toStdString();
    EXPECT_TRUE(restore.TipAsTyped);
    QFile restored(P("out/") + hostile);
    ASSERT_TRUE(restored.open(QIODevice::ReadOnly));
    EXPECT_TRUE(restored.readAll() == data);
}

// Another account's program named "<img src=f>" holds the service's command port while a FIFO
// "f" lies in the program's working folder: the program starts, and the status bar's notice
// names the holder as typed, its tooltip too, without opening the FIFO.
TEST_F(OutsideTextProgram, ServiceLinkHolderNamedLikeAPictureIsNamedAsTypedAndTheProgramStarts)
{
    const quint16 port = FreeLoopbackPort();
    H.WriteSettingsFile("worksettings.xml",
                        "<?xml version = \"1.0\"?>\r\n<ZEVBWorkSettings><optServiceCommandPort>" +
                            QByteArray::number(port) + "</optServiceCommandPort><optServiceNotifyPort>" +
                            QByteArray::number(FreeLoopbackPort()) +
                            "</optServiceNotifyPort></ZEVBWorkSettings>");
    // The service counts as installed and running, so the start links up to the port.
    {
        QFile table(H.BinFolder() + "/table.json");
        ASSERT_TRUE(table.open(QIODevice::WriteOnly | QIODevice::Truncate));
        table.write(QJsonDocument(QJsonObject{
                                      {"show -p LoadState -p ActiveState -- Zevarc2008Pro.service",
                                       QJsonObject{{"out", "LoadState=loaded\nActiveState=active\n"}}},
                                      {"is-enabled -- Zevarc2008Pro.service", QJsonObject{{"out", "enabled\n"}}}})
                        .toJson());
    }
    H.UseServiceHooks();
    const QString holderName = QStringLiteral("<img src=f>");
    QProcess holder;
    holder.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                             "import socket, sys, time\n"
                             "open('/proc/self/comm', 'w').write(sys.argv[2])\n"
                             "s = socket.socket(); s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen()\n"
                             "print('ready', flush=True)\n"
                             "while True:\n"
                             "    c, _ = s.accept(); c.close()\n",
                             QString::number(port), holderName});
    ASSERT_TRUE(holder.waitForReadyRead(20000)) << holder.readAllStandardError().toStdString();

    const QString oldCurrent = QDir::currentPath();
    QTemporaryDir working;
    ASSERT_TRUE(working.isValid());
    TFifoWatch fifo(working.path() + "/f");
    ASSERT_TRUE(fifo.Made());
    ASSERT_TRUE(QDir::setCurrent(working.path()));
    TfrmMain* window = nullptr;
    QString shown, tip;
    {
        TZEVLoopWatch loop(10);
        window = H.Start();
        ASSERT_NE(window, nullptr);
        auto* panel = window->findChild<QLabel*>(QStringLiteral("pnlServiceLink"));
        ASSERT_NE(panel, nullptr);
        EXPECT_TRUE(TZEVBProgramHarness::WaitFor([&] { return panel->isVisible(); }, 20000));
        shown = panel->text();
        tip = panel->toolTip();
        EXPECT_EQ(panel->textFormat(), Qt::PlainText);
        QToolTip::showText(panel->mapToGlobal(QPoint(2, 2)), tip, panel);
        TZEVBProgramHarness::WaitFor([] { return false; }, 300);
        TZEVBProgramHarness::SaveScreen(window, "mainwindow_servicelink_markupholder");
        EXPECT_TRUE(loop.ServedWithin(200));
    }
    QToolTip::hideText();
    QDir::setCurrent(oldCurrent);
    EXPECT_EQ(fifo.Readers(), 0) << "the window opened the FIFO the holder's name points at";
    const QString account = QString::fromLocal8Bit(::getpwuid(65534)->pw_name);
    EXPECT_EQ(shown, QString("Service jobs are not shown here: the service port %1 is held by user %2 (uid 65534), "
                             "program %3 (pid %4); your service takes it when it is free.")
                         .arg(port)
                         .arg(account, holderName)
                         .arg(holder.processId()));
    const TShownTip shownTip = ShownTip(tip);
    EXPECT_EQ(shownTip.Text, shown);
    EXPECT_FALSE(shownTip.Picture);
    holder.kill();
    holder.waitForFinished(10000);
}

} // namespace

} // namespace outsidetext_test
