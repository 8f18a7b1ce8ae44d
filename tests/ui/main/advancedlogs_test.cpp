// The Log Manager in the running program: logs written by the program's log writers (and by a
// real backup job), dated through a replaced file-time source; the new-log rule, purging,
// deleting with its focus rules, damaged properties files.
#include "programharness.h"

#include "advancedlogsform.h"
#include "formdesktop.h"
#include "viewerframe.h"
#include "zevbglobals.h"
#include "zevbuidesktopui.h"
#include "zevtextviewer.h"
#include "zevvirtualtrees.h"

#include "foundation/zevapplog.h"
#include "foundation/zevbjobowner.h"
#include "foundation/zevcommon.h"
#include "foundation/zevlogfileproperties.h"
#include "jobs/backupthread.h"
#include "jobs/jobstarter.h"
#include "platform/dostime.h"
#include "platform/heldfolder.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "profile/zevparams.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLabel>
#include <QSplitter>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace advancedlogs_test {

namespace pf = zevb::platform;

namespace {

class LogManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(h.Start(), nullptr);
        work = zevbmain::WorkSettings;
        SetLogFileTimeProvider([this](const QString& native) {
            return times.contains(native) ? times.value(native) : QDateTime::currentDateTime();
        });
        TfrmAdvancedLogs::HtmlOpener() = [this](const QString& path) { opened << path; };
    }
    void TearDown() override
    {
        SetLogFileTimeProvider({});
        ASSERT_TRUE(h.Exit());
    }

    // A log as the job log writer leaves it: the reserved text file, its properties file and,
    // when asked, the HTML form; dated `date`. The text file's path (Windows form).
    QString WriteLog(int kind, TZEVBLogCreator creator, const QString& profile, const QDateTime& date,
                     bool html = false, TZEVLogType type = logInfo,
                     zvbdefs::TZEVBackupSetType profileType = zvbdefs::bsBackup)
    {
        pf::THeldFolder logs;
        EXPECT_TRUE(work->ReachLogsFolder(logs));
        const QString file = work->NewLogFileName(kind, logs);
        EXPECT_FALSE(file.isEmpty());
        EXPECT_TRUE(SaveLogLines({"Log of " + profile, "second line"}, file));
        TZEVLogFileProperties p;
        p.LogCreator = creator;
        p.LogType = type;
        p.ProfileName = profile;
        p.ProfileType = profileType;
        const QString properties = TZEVLogFileProperties::PropertiesFileName(file);
        EXPECT_TRUE(SaveSettingsFile(p, properties));
        if (html) {
            EXPECT_TRUE(SaveLogLines({"<html><body>" + profile + "</body></html>"}, ChangeFileExt(file, ".html")));
        }
        times[pf::NativePath(properties)] = date;
        return file;
    }
    static bool Exists(const QString& windowsPath) { return QFileInfo::exists(pf::NativePath(windowsPath)); }
    static QString Ext(const QString& file, const char* ext) { return ChangeFileExt(file, QString::fromLatin1(ext)); }

    QStringList Column(TfrmAdvancedLogs& form, int column)
    {
        QStringList texts;
        TZEVNodeModel* model = form.Tree()->Model();
        for (int i = 0; i < model->TopLevelCount(); ++i)
            texts << model->CellText(model->TopLevel(i), column);
        return texts;
    }
    QString Label(TfrmAdvancedLogs& form, const char* name) { return form.findChild<QLabel*>(name)->text(); }
    QString Focused(TfrmAdvancedLogs& form)
    {
        const QObject* p = TfrmAdvancedLogs::NodeProperties(form.Tree()->FocusedNode());
        return p ? p->property("ProfileName").toString() : QString();
    }
    // The whole text the viewer shows.
    static QString Shown(TfrmAdvancedLogs& form)
    {
        TZEVTextViewer* text = form.Viewer()->TextViewer();
        return text->TextOfRange(text->DataStart(), text->FileSize());
    }
    void Focus(TfrmAdvancedLogs& form, int row) { form.Tree()->SetFocusedNode(form.Tree()->Model()->TopLevel(row)); }

    TZEVBProgramHarness h;
    TZEVBWorkSettings* work = nullptr;
    QHash<QString, QDateTime> times;
    QStringList opened;
};

TEST_F(LogManager, NewLogsAreProfileRunsElevenMinutesAfterTheLastRun)
{
    const QDateTime last(QDate(2026, 3, 1), QTime(10, 0, 0));
    zevbmain::ProgramSettings->LastRunDateTime = int(pf::DateTimeToDos(last));
    const QString before = WriteLog(2, logcProfile, "Before", last.addSecs(-3600));
    WriteLog(2, logcProfile, "Ten and a half", last.addSecs(10 * 60 + 30));
    WriteLog(2, logcProfile, "Eleven", last.addSecs(11 * 60), true, logWarning, zvbdefs::bsSync);
    WriteLog(3, logcService, QString(), last.addSecs(20 * 60));
    WriteLog(5, logcCmd, QString(), last.addSecs(25 * 60), false, logError);
    ASSERT_TRUE(work->SaveApplicationLog());
    EXPECT_EQ(MainHooks().CountNewProfileLogs(), 1);

    TfrmAdvancedLogs form;
    form.resize(820, 560);
    form.LoadLogList(false);
    EXPECT_EQ(form.LogCount(), 1);
    EXPECT_EQ(Column(form, 1), QStringList{"Eleven"});
    EXPECT_FALSE(form.findChild<QCheckBox*>("chkShowAll")->isChecked());
    EXPECT_EQ(Label(form, "lblLogsCount"), "1 log(s)");

    // "Show all": every log, the service's among them, dated and sized.
    form.findChild<QCheckBox*>("chkShowAll")->click();
    EXPECT_EQ(form.LogCount(), 6);
    EXPECT_EQ(Column(form, 0), QStringList({"Profile run", "Profile run", "Profile run", "Backup Service",
                                            "Command line", "Application"}));
    EXPECT_EQ(Column(form, 1), QStringList({"Before", "Ten and a half", "Eleven", "", "", ""}));
    EXPECT_EQ(Column(form, 2).value(0), DefaultDateTimeText(last.addSecs(-3600)));
    EXPECT_EQ(Column(form, 3).value(0), FormatFileSize(5, nullptr, QFileInfo(pf::NativePath(before)).size()));
    EXPECT_EQ(Label(form, "lblLogsCount"), "6 log(s)");
    EXPECT_EQ(Focused(form), "Before");
    EXPECT_EQ(Shown(form), "Log of Before\r\nsecond line\r\n");

    // The new-log window is not shown without new logs.
    zevbmain::ProgramSettings->LastRunDateTime = int(pf::DateTimeToDos(last.addDays(1)));
    EXPECT_EQ(MainHooks().CountNewProfileLogs(), 0);
    TfrmAdvancedLogs empty;
    EXPECT_EQ(empty.ShowNew(), 2);

    Focus(form, 2);
    form.show();
    TZEVBProgramHarness::SaveScreen(&form, "frmAdvancedLogs");
}

TEST_F(LogManager, DeleteRemovesTheFilesAndMovesTheFocus)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString first = WriteLog(2, logcProfile, "First", now.addSecs(-300), true);
    const QString second = WriteLog(2, logcProfile, "Second", now.addSecs(-200));
    const QString third = WriteLog(2, logcProfile, "Third", now.addSecs(-100));
    TfrmAdvancedLogs form;
    form.LoadLogList(true);
    form.show();
    QApplication::setActiveWindow(&form);
    ASSERT_EQ(form.LogCount(), 3);
    auto* link = form.findChild<QLabel*>("lblViewHtml");
    EXPECT_EQ(Focused(form), "First");
    EXPECT_FALSE(link->isHidden());
    emit link->linkActivated("#");
    EXPECT_EQ(opened, QStringList{Ext(first, ".html")});
    Focus(form, 1);
    EXPECT_TRUE(link->isHidden());

    // The last log: two files go, the one before takes the focus.
    Focus(form, 2);
    form.Tree()->setFocus();
    QTest::keyClick(form.Tree(), Qt::Key_Delete);
    EXPECT_FALSE(Exists(third));
    EXPECT_FALSE(Exists(Ext(third, ".log")));
    EXPECT_EQ(Focused(form), "Second");
    EXPECT_TRUE(Shown(form).startsWith("Log of Second\r\n"));
    EXPECT_EQ(Label(form, "lblLogsCount"), "2 log(s)");

    // A read-only text log goes too; the one after takes the focus.
    QFile::setPermissions(pf::NativePath(first), QFile::ReadOwner);
    Focus(form, 0);
    form.DeleteFocusedLog();
    EXPECT_FALSE(Exists(first));
    EXPECT_FALSE(Exists(Ext(first, ".html")));
    EXPECT_FALSE(Exists(Ext(first, ".log")));
    EXPECT_EQ(Focused(form), "Second");

    // The only one: the viewer is emptied and the count is 0.
    form.DeleteFocusedLog();
    EXPECT_FALSE(Exists(second));
    EXPECT_EQ(form.LogCount(), 0);
    EXPECT_FALSE(form.Viewer()->TextViewer()->IsOpen());
    EXPECT_TRUE(link->isHidden());
    EXPECT_EQ(Label(form, "lblLogsCount"), "0 log(s)");
    EXPECT_EQ(Label(form, "lblLogsTotalSize"), FormatFileSize(0, nullptr, 0));
    EXPECT_EQ(form.TotalSize(), 0);
}

TEST_F(LogManager, KeepsItsPlacementAndListHeight)
{
    // A screen that holds the stored size (the offscreen one is 800 x 600).
    SetScreenAreaHook([](const QWidget*) { return QRect(0, 0, 1280, 1024); });
    struct Reset {
        ~Reset() { SetScreenAreaHook({}); }
    } reset;
    TZEVBUIDesktop* desktop = FormDesktop();
    ASSERT_NE(desktop, nullptr);
    int listHeight = 0;
    {
        TfrmAdvancedLogs form;
        form.show();
        form.resize(900, 640);
        QCoreApplication::processEvents();
        form.findChild<QSplitter*>("splLogs")->setSizes({220, 400});
        QCoreApplication::processEvents();
        listHeight = form.findChild<QWidget*>("pnlLogs")->height();
        EXPECT_GT(listHeight, 60);
    }
    EXPECT_EQ(desktop->CtrlAdvancedLogsListHeight, listHeight);
    EXPECT_EQ(desktop->GetWndAdvancedLogsOpt()->Width, 900);
    TfrmAdvancedLogs again;
    again.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(again.width(), 900);
    EXPECT_EQ(again.findChild<QWidget*>("pnlLogs")->height(), listHeight);
}

TEST_F(LogManager, PurgeDeletesLogsOlderThanTheAge)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString old = WriteLog(2, logcProfile, "Old", now.addDays(-30).addSecs(-3600), true);
    const QString exact = WriteLog(2, logcProfile, "Exact", now.addDays(-30));
    const QString young = WriteLog(2, logcProfile, "Young", now.addDays(-29));
    QFile::setPermissions(pf::NativePath(old), QFile::ReadOwner);
    EXPECT_EQ(PurgeOldLogs(work->optLogsPath, 30, now), 1);
    for (const char* ext : {".txt", ".log", ".html"})
        EXPECT_FALSE(Exists(Ext(old, ext))) << ext;
    EXPECT_TRUE(Exists(exact));
    EXPECT_TRUE(Exists(Ext(exact, ".log")));
    EXPECT_TRUE(Exists(young));
    // The program's exit purge with LogsPurgeDays.
    work->LogsPurgeDays = 29;
    times[pf::NativePath(Ext(exact, ".log"))] = QDateTime::currentDateTime().addDays(-31);
    EXPECT_EQ(MainHooks().PurgeOldLogs(), 1);
    EXPECT_FALSE(Exists(exact));
    EXPECT_TRUE(Exists(young));
}

// A logs folder the user put in another account's folder, which that account made its link to a
// folder of root's holding files of an old log's names: the purge deletes none of root's files
// and says it could not delete the log. The same folder as the account's own: its old log goes.
TEST_F(LogManager, PurgeNeverDeletesThroughAnotherAccountsLink)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs as root with a second account";
    constexpr uid_t account = 65534;
    const QString base = h.Root() + "/shared";
    const QString theirs = base + "/account", roots = base + "/roots", logs = theirs + "/logs";
    ASSERT_TRUE(QDir().mkpath(theirs));
    ASSERT_TRUE(QDir().mkpath(roots));
    ASSERT_EQ(::chmod(QFile::encodeName(base).constData(), 0755), 0);
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), account, account), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(roots).constData(), 0700), 0);
    const QDateTime now = QDateTime::currentDateTime();
    const auto writeOld = [&](const QString& folder) {
        for (const char* ext : {".txt", ".html", ".log"}) {
            QFile f(folder + "/20250101_old" + ext);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("root's own");
        }
        times[logs + "/20250101_old.log"] = now.addDays(-40);
    };
    writeOld(roots);
    ASSERT_EQ(::symlink(QFile::encodeName(roots).constData(), QFile::encodeName(logs).constData()), 0);
    ASSERT_EQ(::lchown(QFile::encodeName(logs).constData(), account, account), 0);
    EXPECT_EQ(PurgeOldLogs(pf::WindowsPath(logs), 30, now), 0);
    for (const char* ext : {".txt", ".html", ".log"})
        EXPECT_TRUE(QFileInfo::exists(roots + "/20250101_old" + ext)) << ext;
    const QStringList lines = zevbmain::AppLog->Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const QString& l) { return l.contains("Cannot delete the log "); }),
              1);

    ASSERT_EQ(::unlink(QFile::encodeName(logs).constData()), 0);
    ASSERT_TRUE(QDir().mkpath(logs));
    ASSERT_EQ(::chown(QFile::encodeName(logs).constData(), account, account), 0);
    writeOld(logs);
    EXPECT_EQ(PurgeOldLogs(pf::WindowsPath(logs), 30, now), 1);
    EXPECT_EQ(QDir(logs).entryList(QDir::Files), QStringList());
}

TEST_F(LogManager, DamagedPropertiesFilesAreSkippedWithAWarning)
{
    WriteLog(2, logcProfile, "Fine", QDateTime::currentDateTime());
    const QString logs = pf::NativePath(work->optLogsPath);
    QFile cut(logs + "/20260101_pr.log");
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write("<ZEVLogFileProperties><LogCreator>logcProfile</LogCr");
    cut.close();
    QFile other(logs + "/notes.log");
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("plain text, no properties");
    other.close();
    TfrmAdvancedLogs form;
    form.LoadLogList(true);
    EXPECT_EQ(form.LogCount(), 1);
    EXPECT_EQ(Column(form, 1), QStringList{"Fine"});
    const QStringList lines = zevbmain::AppLog->Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const QString& l) { return l.contains("Cannot read the log properties file "); }),
              2);
}

TEST_F(LogManager, AfterAJobTheWindowOpensItOnTheNewLogWithItsText)
{
    const QString root = h.Root();
    QDir().mkpath(root + "/src/sub");
    QFile source(root + "/src/sub/r\u00e9sum\u00e9.txt");
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write("data");
    source.close();
    const QString profileFile = pf::WindowsPath(root + "/nightly.xml");
    {
        TBackupSet set(profileFile, TBackupSet::cmNew);
        ASSERT_TRUE(set.LoadProfileData());
        set.BackupFileName = "Nightly";
        TBackupItem* item = set.GetBackupItems()->Add();
        item->SetBIType(biFiles);
        item->FolderParams()->SetPath(pf::WindowsPath(root + "/src"));
        set.SetTargetDir(pf::WindowsPath(root + "/target"));
        set.ArchiveStorageType = storeCompress;
        set.JobType = jtZip;
        set.ArchiveExtension = "zip";
        set.LogFormat = logfHTML;
        ASSERT_TRUE(set.SaveProfile());
    }
    TZEVBHeadlessJobOwner owner;
    TZEVBJobRequest request;
    request.ProfileFile = profileFile;
    request.JobKind = 0;
    request.TempRoot = pf::WindowsPath(root + "/tmp");
    request.RunBackupType = 3;
    TJobInfo job;
    StartBackupJob(request, job, owner, [] { return new TBackupThread; });
    ASSERT_TRUE(WaitForJob(job, 120000));

    // Started again after the job: the window announces the new log, and its click opens the Log
    // Manager on it.
    const QString logs = pf::NativePath(work->optLogsPath);
    ASSERT_TRUE(h.Exit());
    work = nullptr;
    const QDateTime later = QDateTime::currentDateTime().addSecs(3600);
    for (const QFileInfo& f : QDir(logs).entryInfoList({"*.log"}))
        times[f.absoluteFilePath()] = later;
    QString barText;
    std::function<void()> barClick;
    MainHooks().AddMessageBar = [&](const QString& text, std::function<void()> onClick) {
        barText = text;
        barClick = std::move(onClick);
    };
    ASSERT_NE(h.Start(), nullptr);
    work = zevbmain::WorkSettings;
    EXPECT_EQ(barText, "1 new event logs. Click here to view...");
    ASSERT_TRUE(barClick);
    QStringList names;
    QString text;
    bool html = false;
    h.OnDialog("frmAdvancedLogs", [&](QDialog* dialog) {
        auto* form = static_cast<TfrmAdvancedLogs*>(dialog);
        names = Column(*form, 1);
        text = Shown(*form);
        html = !form->findChild<QLabel*>("lblViewHtml")->isHidden();
        TZEVBProgramHarness::SaveScreen(form, "frmAdvancedLogs_new");
        dialog->accept();
    });
    barClick();
    EXPECT_EQ(names, QStringList{"nightly"});
    EXPECT_TRUE(html);
    EXPECT_TRUE(text.contains("Running backup job: nightly")) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("r\u00e9sum\u00e9.txt")));
}

} // namespace

} // namespace advancedlogs_test
