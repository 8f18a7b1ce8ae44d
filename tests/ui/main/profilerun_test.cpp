// Starting a profile's job from the main window as a user does: the Run cell of the profiles
// view, F8 and F9 wherever the focus is, and no key that two enabled actions of one window share.
#include "backupsetsmanager.h"
#include "framebackupsets.h"
#include "listedprofile.h"
#include "maincommands.h"
#include "mainhooks.h"
#include "profileviews.h"
#include "programharness.h"
#include "zevbglobals.h"
#include "shortcutcheck.h"
#include "zevbjobmanager.h"
#include "zevvirtualtrees.h"

#include "../../engine/jobs_testutil.h"

#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevbworksettings.h"
#include "platform/paths.h"
#include "profile/backupset.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QMutex>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <atomic>

namespace profilerun_test {

using namespace zvbdefs;
namespace pf = zevb::platform;

namespace {

class ProfileRunTest : public ::testing::Test {
protected:
    TZEVBProgramHarness H;
    std::atomic<bool> ReleaseAll{false};
    QStringList Started;
    QMutex Lock;

    QString W(const QString& rel) const { return pf::WindowsPath(H.Root() + QLatin1Char('/') + rel); }
    TZEVBJobManager* Manager() const { return GlobalJobManager(); }
    TBackupSetsManager* List() const { return zevbmain::BackupSetsManager; }

    void SetUp() override
    {
        ASSERT_NE(H.Start(), nullptr);
        zevbmain::ProgramSettings->optJobProgressDocked = true;
        zevbmain::ProgramSettings->optJobProgressStartInBackground = false;
        // Jobs that record their profile and wait until the test ends.
        Manager()->ThreadFactory = [this] {
            auto* t = new jobtest::ScriptedJob;
            t->Body = [this](jobtest::ScriptedJob& job) {
                {
                    QMutexLocker hold(&Lock);
                    Started << job.Profile->GetName();
                }
                while (job.JobRunning() && !ReleaseAll)
                    QThread::msleep(2);
            };
            return t;
        };
    }
    void TearDown() override
    {
        ReleaseAll = true;
        EXPECT_TRUE(TZEVBProgramHarness::WaitFor([this] { return List()->LocalJobCount() == 0; }, 60000));
        EXPECT_TRUE(H.Exit());
    }
    QStringList StartedJobs()
    {
        QMutexLocker hold(&Lock);
        return Started;
    }
    TBackupSet* MakeListed(const QString& name, TZEVBackupSetType type = bsBackup)
    {
        return MakeListedZipProfile(name, W("src"), W("tgt"), [type](TBackupSet& s) { s.BackupSetType = type; });
    }
    static TBackupSet* Listed(const QString& name)
    {
        return zevbmain::BackupSetsManager->FindProfileById("ID-" + name.toUtf8());
    }
    TZEVTreeNode* Node(TBackupSet* profile) const
    {
        const TZEVNodeModel* model = MainProfilesView()->Tree()->Model();
        for (TZEVTreeNode* n = model->FirstNode(); n; n = model->NextNode(n))
            if (n->Data.Kind == nkProfile && n->Data.Object == profile)
                return n;
        return nullptr;
    }
    QString Page() const
    {
        auto* pages = H.Window->findChild<QStackedWidget*>(QStringLiteral("pcMain"));
        return pages && pages->currentWidget() ? pages->currentWidget()->objectName() : QString();
    }
    void ShowContent() const
    {
        if (auto* pages = H.Window->findChild<QStackedWidget*>(QStringLiteral("pcMain")))
            pages->setCurrentWidget(H.Window->findChild<QWidget*>(QStringLiteral("tsMainContent")));
    }
    // Some visible widget of the window that takes the focus and is no part of the profile tree.
    void FocusOutsideTheTree()
    {
        QWidget* tree = MainProfilesView()->Tree();
        for (QWidget* w : H.Window->findChildren<QWidget*>())
            if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && w != tree &&
                !tree->isAncestorOf(w)) {
                w->setFocus();
                if (QApplication::focusWidget() == w)
                    return;
            }
    }
    // A backup, a synchronisation and another backup profile, listed in the activated window.
    void ListThreeProfiles(TBackupSet*& backup, TBackupSet*& sync, TBackupSet*& other)
    {
        MakeListed("backup1");
        MakeListed("sync2", bsSync);
        MakeListed("other3"); // each listing reloads the profiles: they are looked up after
        backup = Listed("backup1");
        sync = Listed("sync2");
        other = Listed("other3");
        Activate();
        MainProfilesView()->Rebuild(true, true, false);
    }
    // The window active again (a job start dialog took the activation) and the focus in the
    // profile tree or elsewhere: the widget that has it, null when the window stays inactive.
    QWidget* FocusForKey(bool inTree)
    {
        H.Window->activateWindow();
        if (!QTest::qWaitForWindowActive(H.Window))
            return nullptr;
        if (inTree)
            MainProfilesView()->Tree()->setFocus();
        else
            FocusOutsideTheTree();
        return QApplication::focusWidget();
    }
    void Activate()
    {
        H.Window->resize(1000, 700);
        H.Window->raise();
        H.Window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(H.Window));
    }
};

TEST_F(ProfileRunTest, TheRunCellStartsTheJobAndItsProgressStaysShown)
{
    MakeListed("alpha");
    MakeListed("beta");
    // Each listing reloads the profiles: find them once all are listed.
    TBackupSet* alpha = Listed("alpha");
    TBackupSet* beta = Listed("beta");
    ASSERT_TRUE(alpha && beta);
    Activate();
    MainProfilesView()->Rebuild(true, true, false);
    // beta is open; the click is on alpha's Run cell.
    MainProfilesView()->FocusNode(Node(beta));
    MainProfilesView()->OpenFocused();
    int dialogs = 0;
    H.OnDialog("TfrmJobStart", [&](QDialog* d) {
        ++dialogs;
        d->findChild<QPushButton*>("btnOk")->click();
    });
    TZEVVirtualTree* tree = MainProfilesView()->Tree();
    const QPoint cell = tree->CellRect(Node(alpha), 1).center();
    QTest::mouseMove(tree->viewport(), cell);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, cell);
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return StartedJobs().size() == 1; }));
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(StartedJobs(), QStringList({"alpha"}));
    EXPECT_EQ(zevbmain::BackupSetManager->OpenProfileObject(), alpha);
    // The events that follow the click leave the progress where it is.
    QTest::qWait(50);
    EXPECT_EQ(Page(), "tsMainRunningJobsDock");
    TZEVBProgramHarness::SaveScreen(H.Window, "frmMain_runcell");

    // A plain click on a row still opens its profile and shows the content.
    const QPoint name = tree->CellRect(Node(beta), 0).center();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, name);
    EXPECT_EQ(zevbmain::BackupSetManager->OpenProfileObject(), beta);
    EXPECT_EQ(Page(), "tsMainContent");
}

TEST_F(ProfileRunTest, F8AndF9RunWhereverTheFocusIsAfterSwitchingProfiles)
{
    TBackupSet *backup = nullptr, *sync = nullptr, *other = nullptr;
    ListThreeProfiles(backup, sync, other);
    ASSERT_TRUE(backup && sync && other);
    TframeBackupSets* view = MainProfilesView();
    int dialogs = 0;
    H.OnDialog("TfrmJobStart", [&](QDialog* d) {
        ++dialogs;
        d->findChild<QPushButton*>("btnOk")->click();
    });
    QWidget* elsewhere = H.Window->findChild<QWidget*>(QStringLiteral("tsMainContent"));
    ASSERT_NE(elsewhere, nullptr);
    struct Case {
        TBackupSet* open;
        bool focusInTree;
        Qt::Key key;
        int dialogs;
    };
    // Each profile is opened by a click as a user switches, then the key is pressed with the
    // focus in the tree or elsewhere; the Tasks menu is never opened.
    const Case cases[] = {{backup, true, Qt::Key_F8, 1}, {sync, false, Qt::Key_F9, 0}, {other, false, Qt::Key_F8, 1}};
    QStringList expected;
    int expectedDialogs = 0;
    for (const Case& c : cases) {
        ShowContent();
        TZEVVirtualTree* tree = view->Tree();
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->CellRect(Node(c.open), 0).center());
        ASSERT_EQ(zevbmain::BackupSetManager->OpenProfileObject(), c.open);
        QWidget* focus = FocusForKey(c.focusInTree);
        ASSERT_NE(focus, nullptr);
        EXPECT_EQ(focus == tree || tree->isAncestorOf(focus), c.focusInTree);
        QTest::keyClick(focus, c.key);
        expected << c.open->GetName();
        expectedDialogs += c.dialogs;
        ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return StartedJobs().size() == expected.size(); }, 5000))
            << c.open->GetName().toStdString() << " " << QKeySequence(c.key).toString().toStdString();
        EXPECT_EQ(dialogs, expectedDialogs);
        EXPECT_EQ(Page(), "tsMainRunningJobsDock");
    }
    EXPECT_EQ(StartedJobs(), expected);
}

// The same with the ends of jobs in between, a switch while a job runs, and switches by the
// keyboard (a row focused and Enter) as well as by clicks.
TEST_F(ProfileRunTest, F8AndF9RunTheOpenProfileAfterJobsEndAndKeyboardSwitches)
{
    TBackupSet *backup = nullptr, *sync = nullptr, *other = nullptr;
    ListThreeProfiles(backup, sync, other);
    ASSERT_TRUE(backup && sync && other);
    TframeBackupSets* view = MainProfilesView();
    H.OnDialog("TfrmJobStart", [&](QDialog* d) { d->findChild<QPushButton*>("btnOk")->click(); });
    struct Case {
        TBackupSet* open;
        bool byKeyboard;
        bool focusInTree;
        Qt::Key key;
        bool endRunningFirst; // the jobs still running end after the switch, before the key
    };
    const Case cases[] = {
        {backup, false, true, Qt::Key_F8, false},
        {other, false, false, Qt::Key_F9, true},
        {sync, true, true, Qt::Key_F9, true},
        {backup, true, false, Qt::Key_F8, true},
        {sync, false, false, Qt::Key_F9, false},
    };
    QStringList expected;
    for (const Case& c : cases) {
        const std::string trace = c.open->GetName().toStdString() + " " + QKeySequence(c.key).toString().toStdString();
        SCOPED_TRACE(trace);
        ShowContent();
        TZEVVirtualTree* tree = view->Tree();
        if (c.byKeyboard) {
            tree->setFocus();
            view->FocusNode(Node(c.open));
            QTest::keyClick(tree, Qt::Key_Return);
        } else {
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->CellRect(Node(c.open), 0).center());
        }
        ASSERT_EQ(zevbmain::BackupSetManager->OpenProfileObject(), c.open);
        if (c.endRunningFirst) {
            ReleaseAll = true;
            ASSERT_TRUE(TZEVBProgramHarness::WaitFor([this] { return List()->LocalJobCount() == 0; }, 10000));
            ReleaseAll = false;
        }
        ShowContent();
        QWidget* focus = FocusForKey(c.focusInTree);
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, c.key);
        expected << c.open->GetName();
        ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return StartedJobs().size() == expected.size(); }, 5000))
            << "focus: " << focus->metaObject()->className() << " " << focus->objectName().toStdString();
    }
    EXPECT_EQ(StartedJobs(), expected);

    // Then the keys with the focus in each widget that takes it, on each page of the window, F8
    // and F9 in turn.
    ReleaseAll = true;
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([this] { return List()->LocalJobCount() == 0; }, 10000));
    auto* pages = H.Window->findChild<QStackedWidget*>(QStringLiteral("pcMain"));
    ASSERT_NE(pages, nullptr);
    QStringList dead;
    int turn = 0;
    for (int page = 0; page < pages->count(); ++page) {
        for (QWidget* w : pages->widget(page)->findChildren<QWidget*>()) {
            pages->setCurrentIndex(page);
            if (!w->isVisible() || !w->isEnabled() || w->focusPolicy() == Qt::NoFocus)
                continue;
            H.Window->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(H.Window));
            w->setFocus();
            if (QApplication::focusWidget() != w)
                continue;
            const Qt::Key key = turn++ % 2 ? Qt::Key_F9 : Qt::Key_F8;
            const qsizetype before = StartedJobs().size();
            QTest::keyClick(w, key);
            if (!TZEVBProgramHarness::WaitFor([&] { return StartedJobs().size() > before; }, 3000))
                dead << QStringLiteral("%1 %2 %3 %4")
                            .arg(QKeySequence(key).toString(), pages->widget(page)->objectName(),
                                 w->metaObject()->className(), w->objectName());
            ASSERT_TRUE(TZEVBProgramHarness::WaitFor([this] { return List()->LocalJobCount() == 0; }, 10000));
        }
    }
    EXPECT_GT(turn, 4);
    EXPECT_TRUE(dead.isEmpty()) << dead.join("\n").toStdString();
}

TEST_F(ProfileRunTest, NoKeyIsSharedByTwoEnabledActionsOfTheMainWindow)
{
    TBackupSet* backup = MakeListed("backup1");
    TBackupSet* sync = MakeListed("sync2", bsSync);
    TBackupSet* cleanup = MakeListed("cleanup3", bsCleanup);
    Activate();
    TframeBackupSets* view = MainProfilesView();
    view->Rebuild(true, true, false);
    // Nothing open, then each kind of profile open with the focus on its row.
    for (TBackupSet* profile : {static_cast<TBackupSet*>(nullptr), backup, sync, cleanup}) {
        if (profile) {
            view->FocusNode(Node(profile));
            view->OpenFocused();
        }
        view->Tree()->setFocus();
        const QStringList clashes = SharedShortcuts(H.Window);
        EXPECT_TRUE(clashes.isEmpty()) << (profile ? profile->GetName() : QString("none")).toStdString() << ": "
                                       << clashes.join("; ").toStdString();
    }
}

} // namespace

} // namespace profilerun_test
