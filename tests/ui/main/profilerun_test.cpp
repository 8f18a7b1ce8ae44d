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
    MakeListed("backup1");
    MakeListed("sync2", bsSync);
    MakeListed("other3");
    TBackupSet* backup = Listed("backup1");
    TBackupSet* sync = Listed("sync2");
    TBackupSet* other = Listed("other3");
    ASSERT_TRUE(backup && sync && other);
    Activate();
    TframeBackupSets* view = MainProfilesView();
    view->Rebuild(true, true, false);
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
        // The job start dialog took the activation: the window gets it back first.
        H.Window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(H.Window));
        if (c.focusInTree)
            tree->setFocus();
        else
            FocusOutsideTheTree();
        QWidget* focus = QApplication::focusWidget();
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
