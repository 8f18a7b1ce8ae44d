// The program's windows under a real window manager: a private X server (Xvfb) of the size given
// on the command line (--screen=WxH, --scale=F for QT_SCALE_FACTOR) with openbox on it. The main
// window with a placement from a larger screen, the new-profile wizard, the item editor and the
// Restore Wizard each open with their frame, title bar included, inside the screen. Screenshots
// of the whole screen go to build/screens/.
#include "advancedlogsform.h"
#include "dialogrunners.h"
#include "editorrunners.h"
#include "frmabout.h"
#include "frmadvschedule.h"
#include "frmarchivedelete.h"
#include "frmarchivesviewsettings.h"
#include "frmbackupprogress.h"
#include "frmcdrwerase.h"
#include "frmcdrwinsertmedia.h"
#include "frmcompressorenterpassword.h"
#include "frmcreateprofile.h"
#include "frmcustomizetv.h"
#include "frmeditfilteritem.h"
#include "frmeditmask.h"
#include "frmeditpath.h"
#include "frmedittool.h"
#include "frmenterpassword.h"
#include "frmfilesize.h"
#include "frmfilteroptions.h"
#include "frmftpconnection.h"
#include "frmftpproxy.h"
#include "frmftpserver.h"
#include "frmgeneralprogress.h"
#include "frmgeneralproperties.h"
#include "frmjobstart.h"
#include "frmbackupitem.h"
#include "frmlocation.h"
#include "frmmain.h"
#include "frmnetworkconnection.h"
#include "frmntservices.h"
#include "frmpasswordmanager.h"
#include "frmplugininfo.h"
#include "frmprofilegroup.h"
#include "frmprofileitemsviewsettings.h"
#include "frmregistry.h"
#include "frmrestore.h"
#include "frmschedule.h"
#include "frmscheduleengine.h"
#include "frmschedulepreview.h"
#include "frmschredoptions.h"
#include "frmserviceinstall.h"
#include "frmsmtp.h"
#include "frmsmtpadvanced.h"
#include "frmsplash.h"
#include "frmsupport.h"
#include "frmsyncoptions.h"
#include "frmsyncpreview.h"
#include "framesyncitempreview.h"
#include "zevvirtualtrees.h"
#include "frmtaskpages.h"
#include "frmtimer.h"
#include "frmupdateinstall.h"
#include "frmvariables.h"
#include "frmworkspace.h"
#include "frmzevactionlist.h"
#include "propstoragepage.h"
#include "viewerfind.h"
#include "viewerform.h"
#include "zevbmediawriter.h"
#ifdef ZEVB_SCREENFIT_MYSQL
#include "mysqldbform.h"
#include "mysqloptionsform.h"
#endif
#ifdef ZEVB_SCREENFIT_MAILVIEWER
#include "viewerformostraplugin.h"
#endif
#include "main/listedprofile.h"
#include "keptplacement.h"
#include "programharness.h"
#include "editors/programprofile.h"
#include "main/shortcutcheck.h"
#include "backupsetsmanager.h"
#include "zevbglobals.h"
#include "zevbjobmanager.h"
#include "zevbuidesktopui.h"
#include "engine/profiles/backupsetmanager.h"
#include "frmarchivesearch.h"
#include "frameworkspace.h"
#include "mainwindowdesktop.h"

#include "engine/archivers/zevcompressorgetpass.h"
#include "engine/media/zevcdrw.h"
#include "foundation/zevbservers.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevbuidesktop.h"
#include "foundation/zevftpdefs.h"
#include "platform/paths.h"
#include "profile/backupitem.h"
#include "profile/zevactions.h"
#include "profile/zevparams.h"
#include "profile/zevscheduleparams.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QAbstractItemView>
#include <QTabWidget>
#include <QTreeView>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QStatusBar>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

extern char** environ;

namespace screenfit_test {

namespace pf = zevb::platform;
using namespace zvbdefs;

QString ScreenTag;
std::string Display;
pid_t WindowManager = -1;

// A child program that ends with this process (a crashed test leaves no X server behind).
pid_t Spawn(const std::vector<std::string>& args, int keepFd = -1)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != keepFd)
            close(fd);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

void Stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// The window manager's state as the X server has it: "" once it holds the screen, has announced
// itself on the root window and lists frame extents; else what is missing.
std::string WindowManagerMissing()
{
    xcb_connection_t* c = xcb_connect(Display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return "no connection to the X server";
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    std::string missing;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, Atom(c, "WM_S0")), nullptr);
    if (!owner || owner->owner == XCB_WINDOW_NONE)
        missing = "no owner of WM_S0";
    std::free(owner);
    const auto property = [&](const char* name, xcb_atom_t type) {
        xcb_get_property_reply_t* reply =
            xcb_get_property_reply(c, xcb_get_property(c, 0, root, Atom(c, name), type, 0, 1024), nullptr);
        std::vector<uint32_t> values;
        if (reply && reply->format == 32) {
            const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
            values.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return values;
    };
    if (missing.empty() && property("_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW).empty())
        missing = "no _NET_SUPPORTING_WM_CHECK";
    if (missing.empty()) {
        const std::vector<uint32_t> supported = property("_NET_SUPPORTED", XCB_ATOM_ATOM);
        if (std::find(supported.begin(), supported.end(), Atom(c, "_NET_FRAME_EXTENTS")) == supported.end())
            missing = "_NET_FRAME_EXTENTS not supported";
    }
    xcb_disconnect(c);
    return missing;
}

// Starts the window manager (again, replacing a stuck one) and waits until it holds the screen:
// a window shown before that may be mapped while the manager is still starting.
bool StartWindowManager()
{
    if (WindowManager > 0) {
        kill(WindowManager, SIGKILL);
        waitpid(WindowManager, nullptr, 0);
    }
    WindowManager = Spawn({"openbox", "--sm-disable", "--replace"});
    for (int i = 0; i < 2400; ++i) {
        if (WindowManagerMissing().empty())
            return true;
        int status = 0;
        if (waitpid(WindowManager, &status, WNOHANG) == WindowManager) {
            std::fprintf(stderr, "openbox ended (status %d)\n", status);
            WindowManager = -1;
            return false;
        }
        usleep(50000);
    }
    std::fprintf(stderr, "openbox not ready after 120 s: %s\n", WindowManagerMissing().c_str());
    return false;
}

// Why a window has no frame: whether the manager still runs and holds the screen, and the
// window's parent as the X server has it.
std::string FrameDiagnosis(QWidget* window)
{
    std::string text;
    int status = 0;
    if (WindowManager <= 0 || waitpid(WindowManager, &status, WNOHANG) == WindowManager)
        text = "openbox not running";
    else
        text = "openbox running";
    const std::string missing = WindowManagerMissing();
    text += missing.empty() ? ", holds the screen" : ", " + missing;
    xcb_connection_t* c = xcb_connect(Display.c_str(), nullptr);
    if (!xcb_connection_has_error(c)) {
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(c, xcb_query_tree(c, static_cast<xcb_window_t>(window->winId())), nullptr);
        if (tree)
            text += tree->parent == tree->root ? ", window's parent is the root" : ", window reparented";
        std::free(tree);
    }
    xcb_disconnect(c);
    return text;
}

// The X server on the first free display number (it writes the number to the pipe once it
// listens), or -1.
int StartXvfb(const std::string& size, pid_t& pid)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", size + "x24", "-nolisten", "tcp",
                 "-noreset"},
                fds[1]);
    close(fds[1]);
    std::string number;
    // Generous: a busy machine may take long to start it.
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 120000) > 0) {
        char c;
        const ssize_t n = read(fds[0], &c, 1);
        if (n <= 0 || c == '\n')
            break;
        number += c;
    }
    close(fds[0]);
    return number.empty() ? -1 : std::atoi(number.c_str());
}

QString Describe(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

void SaveWholeScreen(const QString& name)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    screen->grabWindow(0).save(QStringLiteral(ZEVB_SCREENS_DIR "/wm_") + name + QLatin1Char('_') + ScreenTag +
                               QStringLiteral(".png"));
}

// "" when the window is framed and its frame and these parts of it lie inside the screen (as the
// display server has them: mapToGlobal asks it).
// A window the window manager draws no frame around (the splash window).
bool Frameless(const QWidget* window)
{
    return (window->windowFlags() & Qt::FramelessWindowHint) || window->windowType() == Qt::SplashScreen;
}

// The window's frame as the display server has it now (the widget's own copy of it may be older).
QRect Frame(const QWidget* window)
{
    const QWindow* handle = window->windowHandle();
    return handle ? handle->frameGeometry() : window->frameGeometry();
}

bool Framed(const QWidget* window)
{
    return Frame(window) != window->geometry();
}

QString Faults(QWidget* window, const QString& name, const QList<QWidget*>& parts)
{
    if (!Frameless(window) && !Framed(window))
        return name + QStringLiteral(" not framed");
    QStringList faults;
    const QRect frame = Frame(window);
    const QRect area = window->screen()->availableGeometry();
    if (!area.contains(frame))
        faults << QStringLiteral("%1 frame %2 outside %3").arg(name, Describe(frame), Describe(area));
    for (QWidget* part : parts) {
        const QRect at(part->mapToGlobal(QPoint(0, 0)), part->size());
        if (!part->isVisible() || !area.contains(at))
            faults << QStringLiteral("%1 %2 at %3").arg(name, part->objectName(), Describe(at));
    }
    return faults.join(QStringLiteral("; "));
}

// Waits for the window manager to frame the window, and for the program's second fit and the
// display server to follow, within generous bounds for a busy machine; then what is still outside.
QString CheckWindow(QWidget* window, const QString& name, const QList<QWidget*>& parts = {})
{
    // A window manager on a busy machine has been seen to leave a window unframed for minutes:
    // what the X server has is printed, the manager is started again and the window mapped again
    // once before giving up.
    if (!Frameless(window) &&
        !TZEVBProgramHarness::WaitFor([&] { return Framed(window); }, 30000)) {
        const std::string before = FrameDiagnosis(window);
        std::fprintf(stderr, "%s not framed after 30 s (%s): the window manager is started again\n",
                     qPrintable(name), before.c_str());
        window->hide();
        if (!StartWindowManager())
            return name + QStringLiteral(" not framed (%1); the window manager did not start again")
                              .arg(QString::fromStdString(before));
        window->show();
        if (!TZEVBProgramHarness::WaitFor([&] { return Framed(window); }, 90000))
            return name + QStringLiteral(" not framed (%1; after a new window manager: %2)")
                              .arg(QString::fromStdString(before), QString::fromStdString(FrameDiagnosis(window)));
    }
    QString faults;
    TZEVBProgramHarness::WaitFor([&] { return (faults = Faults(window, name, parts)).isEmpty(); }, 30000);
    // Painted before the picture is taken.
    TZEVBProgramHarness::WaitFor([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 30000);
    window->repaint();
    // The window manager draws its frame in its own time: a moment for it before the picture.
    QTest::qWait(300);
    SaveWholeScreen(name);
    TZEVBProgramHarness::SaveScreen(window, QStringLiteral("wm_") + name + QLatin1Char('_') + ScreenTag + QStringLiteral("_window"));
    return faults;
}

TEST(ScreenFit, WindowsOpenInsideTheScreenUnderAWindowManager)
{
    TZEVBProgramHarness h;
    TfrmMain* window = h.Start();
    ASSERT_NE(window, nullptr);
    InstallProfileEditor();

    // A placement saved on a larger screen.
    {
        TZEVWndOptions placement;
        placement.Left = 300;
        placement.Top = 200;
        placement.Width = 1900;
        placement.Height = 1300;
        window->hide();
        RestoreFormPlacement(window, &placement);
        window->show();
        EXPECT_EQ(CheckWindow(window, QStringLiteral("frmMain"), {window->statusBar()}).toStdString(), "");
    }

    TBackupSet* profile =
        MakeListedZipProfile("fit", pf::WindowsPath(h.Root() + "/src"), pf::WindowsPath(h.Root() + "/tgt"));
    ASSERT_NE(profile, nullptr);

    // A wizard size kept at a larger scale: where the screen has room, the wizard grows back to
    // what its pages need, without scroll bars.
    TZEVWndOptions* kept = zevbmain::ProgramSettings->CurrentDesktop()->GetWndEditProfileOpt();
    kept->Left = kept->Top = 10;
    kept->Width = 500;
    kept->Height = 350;
    QString wizard = QStringLiteral("not shown");
    h.OnDialog(QStringLiteral("frmProperties"), [&](QDialog* d) {
        wizard = CheckWindow(d, QStringLiteral("frmProperties"),
                             {d->findChild<QWidget*>(QStringLiteral("btnNext")),
                              d->findChild<QWidget*>(QStringLiteral("btnCancel"))});
        auto* pages = d->findChild<QScrollArea*>(QStringLiteral("pcPagesScroll"));
        if (pages && d->screen()->availableGeometry().height() >= 900) {
            EXPECT_FALSE(pages->horizontalScrollBar()->isVisible()) << d->width() << "x" << d->height();
            EXPECT_FALSE(pages->verticalScrollBar()->isVisible()) << d->width() << "x" << d->height();
        }
        d->reject();
    });
    TZEVBNewProfileResult made;
    DialogRunners().NewProfile(QString(), bsBackup, false, made);
    EXPECT_EQ(wizard.toStdString(), "");

    QString item = QStringLiteral("not shown");
    h.OnDialog(QStringLiteral("frmBackupItem"), [&](QDialog* d) {
        item = CheckWindow(d, QStringLiteral("frmBackupItem"), {d->findChild<QWidget*>(QStringLiteral("btnCancel"))});
        d->reject();
    });
    DialogRunners().BackupItemAdd(profile, 0, 0);
    EXPECT_EQ(item.toStdString(), "");

    {
        TZEVWndOptions* options = zevbmain::ProgramSettings->CurrentDesktop()->GetWndRestoreOpt();
        options->Left = options->Top = options->Width = options->Height = 0;
        TfrmRestore restore;
        restore.show();
        EXPECT_EQ(CheckWindow(&restore, QStringLiteral("frmRestore"),
                              {restore.findChild<QWidget*>(QStringLiteral("btnWizardNext")),
                               restore.findChild<QWidget*>(QStringLiteral("btnCancel"))})
                      .toStdString(),
                  "");
        restore.hide();
    }
    EXPECT_TRUE(h.Exit());
}

// "" when the window is at least `need`, or as large as the screen leaves room for with its frame.
QString SmallerThan(const QWidget* window, const QSize& need)
{
    const QRect frame = Frame(window);
    const QSize border = frame.size() - window->size();
    const QSize least = need.boundedTo(window->screen()->availableGeometry().size() - border);
    // A pixel short is the rounding of a fractional scale.
    if (window->width() + 1 >= least.width() && window->height() + 1 >= least.height())
        return {};
    return QStringLiteral("%1x%2, needs %3x%4").arg(window->width()).arg(window->height()).arg(least.width()).arg(least.height());
}

// Placements kept at another scale or font size on this 1366 x 768 screen: used at 100 % and now
// at 150 %, or the reverse, or kept with a larger font. The main window (a profile open), the
// Restore Wizard and Search open framed inside the screen, at least as large as they ask for (the
// main window its default size) where the screen has room, every pane with a whole row in view.
// The settings file with the main window's placement in every layout's desktop as kept: its
// size, at the corner of the screen, at that scale (percent) and font height.
QByteArray WithMainPlacement(QByteArray general, const QSize& size, int scale, int fontHeight)
{
    const std::pair<const char*, int> values[] = {{"Width", size.width()}, {"Height", size.height()}, {"Left", 10},
                                                  {"Top", 10},           {"Scale", scale},          {"FontHeight", fontHeight}};
    for (qsizetype at = general.indexOf("<WndMain>"); at >= 0; at = general.indexOf("<WndMain>", at + 1)) {
        const qsizetype end = general.indexOf("</WndMain>", at);
        QByteArray block = general.mid(at, end - at);
        for (const auto& [tag, value] : values) {
            const QByteArray open = QByteArray("<") + tag + ">", close = QByteArray("</") + tag + ">";
            const qsizetype from = block.indexOf(open);
            if (from >= 0)
                block.replace(from, block.indexOf(close, from) + close.size() - from, open + QByteArray::number(value) + close);
            else
                block += open + QByteArray::number(value) + close;
        }
        block.replace("<Maximized>true</Maximized>", "<Maximized>false</Maximized>");
        general.replace(at, end - at, block);
    }
    return general;
}

// Placements kept at another scale or font size on this 1366 x 768 screen: used at 100 % and now
// at 150 %, or the reverse, or kept with a larger font. The program started on them: the main
// window (a profile open), the Restore Wizard and Search open framed inside the screen, at least
// as large as they ask for (the main window its default size) where the screen has room, every
// pane with a whole row in view.
TEST(ScreenFit, PlacementsKeptAtAnotherScaleOrFontOpenRoomy)
{
    if (!ScreenTag.startsWith(QLatin1String("1366x768")))
        GTEST_SKIP() << "run on the 1366x768 screen at 100 % and 150 %";
    TZEVBProgramHarness h;
    TfrmMain* first = h.Start();
    ASSERT_NE(first, nullptr);
    const int scale = qRound(first->devicePixelRatioF() * 100);
    const int font = first->fontMetrics().height();
    ASSERT_TRUE(h.Exit());
    const QByteArray saved = h.ReadSettingsFile(QStringLiteral("general.xml"));
    ASSERT_TRUE(saved.contains("<WndMain>"));
    struct Case {
        const char* Name;
        int KeptScale, KeptFont;
        QSize Main, Wizard, Search; // as kept
    };
    const std::vector<Case> cases =
        scale > 100 ? std::vector<Case>{{"kept_at_100", 100, font, QSize(1000, 600), QSize(720, 523), QSize(900, 588)}}
                    : std::vector<Case>{{"kept_at_150", 150, font, QSize(903, 460), QSize(480, 349), QSize(600, 392)},
                                        {"kept_with_a_larger_font", scale, font * 3 / 2, QSize(1300, 700),
                                         QSize(720, 523), QSize(900, 588)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        h.WriteSettingsFile(QStringLiteral("general.xml"), WithMainPlacement(saved, c.Main, c.KeptScale, c.KeptFont));
        TfrmMain* window = h.Start();
        ASSERT_NE(window, nullptr);
        TBackupSet* profile =
            MakeListedZipProfile("kept", pf::WindowsPath(h.Root() + "/src"), pf::WindowsPath(h.Root() + "/tgt"));
        ASSERT_NE(profile, nullptr);
        zevbmain::BackupSetManager->OpenProfile(profile);
        if (auto* frame = window->findChild<TframeWorkspace*>())
            frame->ShowContentPage();
        window->show();
        EXPECT_EQ(CheckWindow(window, QStringLiteral("frmMain_") + c.Name, {window->statusBar()}).toStdString(), "");
        EXPECT_EQ(SmallerThan(window, MainWindowDefaultSize().expandedTo(window->minimumSizeHint())).toStdString(), "");
        EXPECT_EQ(PanesWithoutARow(window).toStdString(), "");

        TZEVBUIDesktop* desktop = zevbmain::ProgramSettings->CurrentDesktop();
        KeepPlacement(desktop->GetWndRestoreOpt(), c.Wizard, c.KeptScale, c.KeptFont);
        {
            TfrmRestore wizard;
            wizard.show();
            EXPECT_EQ(CheckWindow(&wizard, QStringLiteral("frmRestore_") + c.Name,
                                  {wizard.findChild<QWidget*>(QStringLiteral("btnWizardNext")),
                                   wizard.findChild<QWidget*>(QStringLiteral("btnCancel"))})
                          .toStdString(),
                      "");
            EXPECT_EQ(SmallerThan(&wizard, wizard.sizeHint()).toStdString(), "");
            auto* pages = wizard.findChild<QTabWidget*>(QStringLiteral("pcWizard"));
            ASSERT_NE(pages, nullptr);
            for (int i = 0; i < pages->count(); ++i) {
                pages->setCurrentIndex(i);
                QCoreApplication::processEvents();
                EXPECT_EQ(PanesWithoutARow(&wizard).toStdString(), "") << pages->widget(i)->objectName().toStdString();
            }
        }
        KeepPlacement(desktop->GetWndSearchOpt(), c.Search, c.KeptScale, c.KeptFont);
        {
            TfrmArchiveSearch search;
            search.Prepare(profile, nullptr, QString());
            search.show();
            EXPECT_EQ(CheckWindow(&search, QStringLiteral("frmArchiveSearch_") + c.Name,
                                  {search.findChild<QWidget*>(QStringLiteral("btnSearch")),
                                   search.findChild<QWidget*>(QStringLiteral("btnClose"))})
                          .toStdString(),
                      "");
            EXPECT_EQ(SmallerThan(&search, search.sizeHint()).toStdString(), "");
            EXPECT_EQ(PanesWithoutARow(&search).toStdString(), "");
            auto* results = search.findChild<QTreeView*>(QStringLiteral("lvResults"));
            ASSERT_NE(results, nullptr);
            EXPECT_LE(results->header()->length(), results->viewport()->width());
        }
        EXPECT_TRUE(h.Exit());
    }
}

// The first start's default layout with five profiles: the profiles' view shows the root and all
// five, whole, at 100 % and at 150 % (where the window cannot grow past the screen), every other
// pane still a row, the window inside the screen.
TEST(ScreenFit, TheDefaultLayoutShowsFiveProfiles)
{
    const QStringList names = {"first", "second", "third", "fourth", "fifth"};
    TZEVBProgramHarness h;
    ASSERT_NE(h.Start(), nullptr);
    for (const QString& name : names)
        ASSERT_NE(MakeListedZipProfile(name, pf::WindowsPath(h.Root() + "/src"), pf::WindowsPath(h.Root() + "/tgt")), nullptr);
    ASSERT_TRUE(h.Exit());
    // A first start: nothing kept but the profiles.
    const QDir settings(h.SettingsFolder());
    for (const QFileInfo& entry : settings.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (entry.fileName() == QLatin1String("Profiles"))
            continue;
        ASSERT_TRUE(entry.isDir() ? QDir(entry.filePath()).removeRecursively() : QFile::remove(entry.filePath()))
            << entry.filePath().toStdString();
    }
    TfrmMain* window = h.Start();
    ASSERT_NE(window, nullptr);
    window->show();
    EXPECT_EQ(CheckWindow(window, QStringLiteral("frmMain_fiveprofiles"), {window->statusBar()}).toStdString(), "");
    QTreeView* tree = nullptr;
    for (QTreeView* view : window->findChildren<QTreeView*>())
        if (view->property("zevbTVID").toString() == QLatin1String("ZEVB_TVID_MAINPROFILES"))
            tree = view;
    ASSERT_NE(tree, nullptr);
    const auto allWhole = [&](const char* when) {
        SCOPED_TRACE(when);
        QStringList whole, cut;
        TZEVBProgramHarness::WaitFor([&] {
            whole.clear();
            cut.clear();
            for (QModelIndex index = tree->model()->index(0, 0); index.isValid(); index = tree->indexBelow(index))
                (tree->viewport()->rect().contains(tree->visualRect(index)) ? whole : cut) << index.data().toString();
            return cut.isEmpty();
        }, 10000);
        for (const QString& name : names)
            EXPECT_TRUE(whole.contains(name)) << name.toStdString() << " not whole in a view " << tree->viewport()->height()
                                              << " high; whole: " << whole.join(", ").toStdString()
                                              << "; cut: " << cut.join(", ").toStdString();
        EXPECT_EQ(PanesWithoutARow(window).toStdString(), "");
    };
    allWhole("as the program starts");
    // Made smaller (a window restored from maximised, a window manager's fit): still all five.
    window->showNormal();
    window->resize(860, 470);
    EXPECT_EQ(CheckWindow(window, QStringLiteral("frmMain_fiveprofiles_smaller"), {window->statusBar()}).toStdString(), "");
    allWhole("made smaller");
    EXPECT_TRUE(h.Exit());
}

// A job run with its progress docked in the main window: the window stays inside the screen while
// the panel shows and after it closes, the log and the status bar with it, and its least height
// leaves room on the screen.
TEST(ScreenFit, ADockedJobProgressKeepsTheMainWindowInsideTheScreen)
{
    TZEVBProgramHarness h;
    TfrmMain* window = h.Start();
    ASSERT_NE(window, nullptr);
    zevbmain::ProgramSettings->optJobProgressDocked = true;
    zevbmain::ProgramSettings->optJobProgressStartInBackground = false;
    window->show();
    const auto parts = [&] {
        return QList<QWidget*>{window->statusBar(), window->findChild<QWidget*>(QStringLiteral("tabsetBottom")),
                               window->findChild<QWidget*>(QStringLiteral("pcBottom"))};
    };
    EXPECT_EQ(CheckWindow(window, QStringLiteral("frmMain_beforejob"), parts()).toStdString(), "");

    ASSERT_TRUE(QDir().mkpath(h.Root() + "/src"));
    for (int i = 0; i < 20; ++i) {
        QFile file(h.Root() + QStringLiteral("/src/file%1.txt").arg(i));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1000 + i, 'x'));
    }
    TBackupSet* profile =
        MakeListedZipProfile("docked", pf::WindowsPath(h.Root() + "/src"), pf::WindowsPath(h.Root() + "/tgt"));
    ASSERT_NE(profile, nullptr);
    ASSERT_TRUE(GlobalJobManager()->RunProfile(profile, jiNormal, true));
    TfrmBackupProgress* progress = nullptr;
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor(
        [&] {
            progress = window->findChild<TfrmBackupProgress*>(QStringLiteral("frmBackupProgress"));
            return progress && progress->isVisible() && zevbmain::BackupSetsManager->LocalJobCount() == 0;
        },
        300000));
    const QRect area = window->screen()->availableGeometry();
    EXPECT_LE(window->minimumSizeHint().height(), area.height());
    EXPECT_LE(window->minimumHeight(), area.height());
    EXPECT_EQ(CheckWindow(window, QStringLiteral("frmMain_dockedjob"), parts()).toStdString(), "");

    // The finished job's panel closed (its Close button): the window is as it was.
    auto* close = progress->findChild<QPushButton*>(QStringLiteral("btnStop"));
    ASSERT_NE(close, nullptr);
    close->click();
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor(
        [&] { return !window->findChild<TfrmBackupProgress*>(QStringLiteral("frmBackupProgress")); }, 60000));
    EXPECT_LE(window->minimumHeight(), area.height());
    EXPECT_EQ(CheckWindow(window, QStringLiteral("frmMain_afterjob"), parts()).toStdString(), "");
    EXPECT_TRUE(h.Exit());
}

// ---- every window ------------------------------------------------------------------------------

// The push buttons a user finishes a window with: every shown one outside a scrolled area (a
// button inside one is reached by scrolling).
QList<QWidget*> Buttons(QWidget* window)
{
    QList<QWidget*> buttons;
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (!button->isVisibleTo(window))
            continue;
        bool scrolled = false;
        for (QWidget* w = button->parentWidget(); w && w != window; w = w->parentWidget())
            scrolled = scrolled || qobject_cast<QAbstractScrollArea*>(w);
        if (!scrolled)
            buttons << button;
    }
    return buttons;
}

// The labels of a window shown shorter than their text needs at their width (cut lines, or lines
// drawn over their neighbours: the refusal of the scheduler program's window at 150 % was).
QStringList ClippedLabels(QWidget* window)
{
    // Measured as laid out: a text set or a size given just now is laid out first, as the next
    // turn of the event loop would before anything is painted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QStringList clipped;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(window) || label->text().isEmpty() || label->height() <= 1)
            continue;
        const int need = label->hasHeightForWidth() ? label->heightForWidth(label->width())
                                                    : label->minimumSizeHint().height();
        // A pixel short is the rounding of a fractional scale, not a cut line.
        if (label->height() + 1 < need)
            clipped << QStringLiteral("%1 %2 of %3 high").arg(label->objectName()).arg(label->height()).arg(need);
    }
    return clipped;
}

// Checks each window or dialog the program shows (besides the main window) once it is up, then
// closes it: a modal one ends its caller's Execute.
class TWindowCatcher : public QObject {
public:
    explicit TWindowCatcher(QWidget* main) : FMain(main) { qApp->installEventFilter(this); }
    ~TWindowCatcher() override { qApp->removeEventFilter(this); }

    QString Row;            // the table row being opened
    QStringList Checked;    // "row: window" of every window checked
    QStringList Faults;
    std::function<void(QWidget*)> Before; // a step on the window before it is checked
    bool Busy = false;                     // windows shown meanwhile (a wait Before makes) pass

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show || !watched->isWidgetType() || Busy)
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        const Qt::WindowType type = widget->windowType();
        if (!widget->isWindow() || widget == FMain ||
            (type != Qt::Window && type != Qt::Dialog && type != Qt::Tool && type != Qt::SplashScreen) ||
            widget->property("screenfitSeen").toBool())
            return false;
        widget->setProperty("screenfitSeen", true);
        QPointer<QWidget> open = widget;
        const QString row = Row;
        QTimer::singleShot(0, this, [this, open, row] {
            if (!open)
                return;
            // Hidden again at once (a window that sets itself up while shown): its next show.
            if (!open->isVisible()) {
                open->setProperty("screenfitSeen", false);
                return;
            }
            // A second window of the row (one the first opened) by its own name.
            const bool first = !Checked.contains(row);
            const QString name = first ? row : row + QLatin1Char('-') + open->objectName();
            if (Before)
                Before(open);
            if (!open)
                return;
            Checked << name;
            const QString faults = CheckWindow(open, name, Buttons(open));
            if (!faults.isEmpty())
                Faults << faults;
            if (open)
                for (const QString& shared : SharedMnemonics(open))
                    Faults << name + QStringLiteral(" shares ") + shared;
            if (open)
                for (const QString& label : ClippedLabels(open))
                    Faults << name + QStringLiteral(" label ") + label;
            // Made as small as it may be (a window manager or a kept placement may): still whole.
            if (open && !open->isMaximized()) {
                const QSize was = open->size();
                open->resize(open->minimumSize().expandedTo(QSize(1, 1)));
                for (const QString& label : ClippedLabels(open))
                    Faults << name + QStringLiteral(" at its least size: label ") + label;
                if (open)
                    open->resize(was);
            }
            if (!open)
                return;
            // Closed without the questions some windows ask at Cancel.
            if (auto* dialog = qobject_cast<QDialog*>(open.data()))
                dialog->done(QDialog::Rejected);
            // One that refuses (a progress window while its work runs) is hidden.
            if (open && open->isVisible())
                open->hide();
        });
        return false;
    }

private:
    QWidget* FMain;
};


template <class T, class... Args>
void Modal(Args&&... args)
{
    T dialog(std::forward<Args>(args)...);
    dialog.exec();
}

// Every top-level window and dialog of the program, its plug-ins and the scheduler program, opened
// through its own entry where it has one, on a 1366 x 768 screen under a window manager: each frame
// inside the screen and the buttons that finish it on the screen. A screenshot of each.
TEST(ScreenFit, EveryWindowAndDialogOpensInsideTheScreen)
{
    if (!ScreenTag.startsWith(QLatin1String("1366x768")))
        GTEST_SKIP() << "run on the 1366x768 screen at 100 % and 150 %";
    TZEVBProgramHarness h;
    TfrmMain* main = h.Start();
    ASSERT_NE(main, nullptr);
    InstallProfileEditor();
    InstallSourceDialogs();
    main->show();
    ASSERT_TRUE(QDir().mkpath(h.Root() + "/src"));
    TBackupSet* profile =
        MakeListedZipProfile("fit", pf::WindowsPath(h.Root() + "/src"), pf::WindowsPath(h.Root() + "/tgt"));
    ASSERT_NE(profile, nullptr);
    TBackupSet* sync = MakeListedZipProfile("fitsync", pf::WindowsPath(h.Root() + "/src"),
                                            pf::WindowsPath(h.Root() + "/tgt"), [&](TBackupSet& set) {
                                                set.BackupSetType = bsSync;
                                                TBackupItem* item = set.GetBackupItem(0);
                                                item->SetBIType(biSync);
                                                item->FolderParams2()->SetPath(pf::WindowsPath(h.Root() + "/mirror"));
                                            });
    ASSERT_NE(sync, nullptr);
    // The list was read again for the second profile.
    profile = zevbmain::BackupSetsManager->FindProfileById("ID-fit");
    ASSERT_NE(profile, nullptr);
    // The profiles with their items, as an open profile has them, for the editors.
    const QString folder = IncludeTrailingBackslash(zevbmain::WorkSettings->optProfilesPath);
    TBackupSet opened(folder + "fit.xml", TBackupSet::cmLoad);
    ASSERT_TRUE(opened.LoadProfileData());
    TBackupSet openedSync(folder + "fitsync.xml", TBackupSet::cmLoad);
    ASSERT_TRUE(openedSync.LoadProfileData());
    ASSERT_EQ(openedSync.GetBackupItems()->Count(), 1);
    TBackupItem* pair = openedSync.GetBackupItem(0);
    TZEVCDRW drive;
    TZEVBMediaWriter writer(drive);
    TBackupFilterItem filter;
    TBackupFilterOptions filters;
    TZEVScheduleParams schedule;
    TZEVAction action;
    TZEVFTPConnectionParams ftp;
    TZEVBSMTPConnectionParams smtp;
    QString text;
    qint64 size = 1048576;
    int entry = 0;
    // What the synchronisation preview showed of the names it leaves out.
    qsizetype leftOutPanel = 0;
    int leftOutRest = 0;
    int leftOutTreeRows = 0;
    int leftOutLeastRows = 0;
    QString leftOutCount;

    TWindowCatcher catcher(main);
    // A non-modal window shown until the catcher has checked it.
    const auto ShowUntilChecked = [&](QWidget* window) {
        window->show();
        TZEVBProgramHarness::WaitFor([&] { return catcher.Checked.contains(catcher.Row); }, 180000);
        window->hide();
    };
    // The item editor with a kind's page shown.
    const auto ItemEditorOn = [&](const QString& kind) {
        catcher.Before = [kind](QWidget* w) {
            if (auto* editor = qobject_cast<TfrmBackupItem*>(w))
                FocusKind(editor, kind);
        };
        DialogRunners().BackupItemAdd(&opened, 0, 0);
        catcher.Before = nullptr;
    };
    const std::vector<std::pair<QString, std::function<void()>>> rows = {
        // The main program's windows.
        {"frmAbout", [&] { Modal<TfrmAbout>(main); }},
        {"frmAdvancedLogs", [&] { DialogRunners().LogManager(); }},
        {"frmArchivesViewSettings", [&] { Modal<TfrmArchivesViewSettings>(main); }},
        {"frmArchiveContentViewSettings", [&] { Modal<TfrmArchiveContentViewSettings>(main); }},
        {"frmArchiveDelete", [&] { Modal<TfrmArchiveDelete>(main); }},
        {"frmArchiveSearch", [&] { DialogRunners().SearchArchives(profile); }},
        {"frmBackupProgress", [&] {
             TfrmBackupProgress progress;
             progress.setWindowTitle(QStringLiteral("Zevarc"));
             ShowUntilChecked(&progress);
         }},
        {"frmCDRWErase", [&] { Modal<TfrmCDRWErase>(writer, main); }},
        {"frmCDRWInsertMedia", [&] { Modal<TfrmCDRWInsertMedia>(writer, main); }},
        {"frmCompressorEnterPassword", [&] {
             TfrmCompressorEnterPassword dialog(main);
             TZEVPasswordPromptRequest request;
             request.ArchiveName = QStringLiteral("C:\\target\\fit.zip");
             request.KindWord = QStringLiteral("Zip");
             request.Caption = QStringLiteral("Enter password");
             request.TopText = QStringLiteral("Zip Archive is password protected");
             request.Description = QStringLiteral("Please enter password for archive: fit.zip");
             dialog.PrepareRequest(request);
             dialog.exec();
         }},
        {"frmCreateProfile", [&] { Modal<TfrmCreateProfile>(main, false); }},
        {"frmCustomizeTV", [&] { Modal<TfrmCustomizeTV>(main); }},
        {"frmEnterPassword", [&] {
             TfrmEnterPassword dialog(main);
             dialog.Prepare(QStringLiteral("Password"), QStringLiteral("Please enter the password of the profile."),
                            true, true);
             dialog.exec();
         }},
        {"frmFTPServer", [&] { Modal<TfrmFTPServer>(main); }},
        {"frmGeneralProperties", [&] {
             TfrmGeneralProperties dialog(main, 0, QStringLiteral("fit.zip"));
             for (int i = 0; i < 12; ++i)
                 dialog.AddProperty(QStringLiteral("Caption %1").arg(i), QStringLiteral("A value of some length %1").arg(i));
             dialog.exec();
         }},
        {"frmJobStart", [&] {
             TfrmJobStart dialog(main);
             dialog.Prepare(&opened, nullptr, 0, false);
             dialog.exec();
         }},
        {"frmOptions", [&] { DialogRunners().Options(0); }},
        {"frmProfileItemsViewSettings", [&] { Modal<TfrmProfileItemsViewSettings>(main); }},
        {"frmRestore", [&] {
             TfrmRestore restore;
             ShowUntilChecked(&restore);
         }},
        {"frmServiceInstall", [&] { TfrmServiceInstall::Execute(main); }},
        {"frmServiceManager", [&] { DialogRunners().ServiceManager(); }},
        {"frmSMTP", [&] { Modal<TfrmSMTP>(main); }},
        {"frmSplash", [&] {
             TfrmSplash splash;
             splash.SetStatus(QStringLiteral("Loading profiles..."));
             ShowUntilChecked(&splash);
         }},
        {"frmSupport", [&] { Modal<TfrmSupport>(main); }},
        {"frmSyncPreview", [&] { TfrmSyncPreview::ExecuteEdit(main, &openedSync, pair, true); }},
        // Thirty long names no side can hold: the count and a few in the panel, the rest in its
        // list, the trees still rows high, the buttons on the screen.
        {"frmSyncPreviewLeftOut", [&] {
             const QString unfit = h.Root() + "/unfit";
             ASSERT_TRUE(QDir().mkpath(unfit));
             ASSERT_TRUE(QDir().mkpath(h.Root() + "/unfitmirror"));
             for (int i = 0; i < 30; ++i) {
                 QFile file(unfit + QStringLiteral("/a file with a rather long name from the old share %1\\"
                                                   "as another system wrote it, kept for years.txt")
                                        .arg(i, 2, 10, QLatin1Char('0')));
                 ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             }
             const QString left = pair->FolderParams()->GetPath();
             const QString right = pair->FolderParams2()->GetPath();
             pair->FolderParams()->SetPath(pf::WindowsPath(unfit));
             pair->FolderParams2()->SetPath(pf::WindowsPath(h.Root() + "/unfitmirror"));
             zevbmain::ProgramSettings->SyncAutoUpdate = true;
             catcher.Before = [&](QWidget* w) {
                 auto* frame = w->findChild<TframeSyncItemPreview*>();
                 if (!frame)
                     return;
                 catcher.Busy = true;
                 TZEVBProgramHarness::WaitFor([&] { return frame->ScanCount() > 0 && !frame->Scanning(); }, 60000);
                 catcher.Busy = false;
                 auto* panel = frame->findChild<QLabel*>(QStringLiteral("pnlErrorMsg"));
                 auto* rest = frame->findChild<QPlainTextEdit*>(QStringLiteral("txtLeftOut"));
                 leftOutPanel = panel && panel->isVisible() ? panel->text().split(QLatin1Char('\n')).size() : 0;
                 leftOutCount = panel ? panel->text().section(QLatin1Char('\n'), 0, 0) : QString();
                 leftOutRest = rest && rest->isVisible() ? rest->document()->blockCount() : 0;
                 // Rows the left tree shows as opened and at the window's least size.
                 TZEVVirtualTree* tree = frame->LeftTree();
                 const auto rows = [&] { return tree->viewport()->height() / std::max(1, tree->fontMetrics().height() + 4); };
                 leftOutTreeRows = rows();
                 const QSize was = w->size();
                 w->resize(w->minimumSize());
                 QApplication::processEvents();
                 leftOutLeastRows = rows();
                 w->resize(was);
                 QApplication::processEvents();
             };
             TfrmSyncPreview::ExecuteEdit(main, &openedSync, pair, true);
             catcher.Before = nullptr;
             zevbmain::ProgramSettings->SyncAutoUpdate = false;
             pair->FolderParams()->SetPath(left);
             pair->FolderParams2()->SetPath(right);
         }},
        {"frmTimer", [&] {
             TfrmTimer dialog(main);
             dialog.Prepare(QStringLiteral("Shut down"), QStringLiteral("The computer shuts down in"), 60);
             dialog.exec();
         }},
        {"frmUpdateInstall", [&] {
             TfrmUpdateInstall dialog(main);
             dialog.Prepare(QStringLiteral("9.9"), QStringLiteral("https://example.invalid/info"),
                            QStringLiteral("https://example.invalid/package"));
             dialog.exec();
         }},
        {"frmWorkspace", [&] {
             zvbdefs::TZEVBLayout layout = zvbdefs::layoutFull;
             TfrmWorkspace::Execute(main, layout);
         }},
        {"frmFindText", [&] { Modal<TfrmFindText>(main); }},
        {"frmViewer", [&] {
             QFile file(h.Root() + "/src/notes.txt");
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("Some text to view.\n");
             file.close();
             TfrmViewer viewer;
             viewer.ViewFile(pf::WindowsPath(file.fileName()));
             ShowUntilChecked(&viewer);
         }},
        {"frmGeneralProgress", [&] {
             TfrmGeneralProgress progress(main);
             progress.ShowWithLog();
             TZEVBProgramHarness::WaitFor([&] { return catcher.Checked.contains(catcher.Row); }, 180000);
             progress.hide();
         }},
        // The profile and item editors.
        {"frmProperties", [&] { TZEVBNewProfileResult made; DialogRunners().NewProfile(QString(), bsBackup, false, made); }},
        {"frmPropertiesEdit", [&] { bool saved = false, changed = false; DialogRunners().ProfileProperties(profile, 0, saved, changed); }},
        {"frmBackupItem", [&] { DialogRunners().BackupItemAdd(&opened, 0, 0); }},
        // The plug-ins' pages in the item editor.
        {"frmBackupItemMySQL", [&] { ItemEditorOn(QStringLiteral("MySQL")); }},
        {"frmBackupItemFirefox", [&] { ItemEditorOn(QStringLiteral("Mozilla Firefox")); }},
        {"frmSyncItem", [&] { DialogRunners().SyncItemEditor(&openedSync, pair, 0, true); }},
        {"frmSyncItemMode", [&] { DialogRunners().SyncItemEditor(&openedSync, pair, 2, false); }},
        {"frmEditFilterItem", [&] { TfrmEditFilterItem::Run(main, &filter, true, false); }},
        {"frmEditFilterItemMasks", [&] { TfrmEditFilterItem::Run(main, &filter, true, true); }},
        {"frmFilterOptions", [&] { bool include = false; TfrmFilterOptions::Run(main, QStringLiteral("Filter Options"), &filters, nullptr, include); }},
        {"frmEditMask", [&] { TfrmEditMask::Execute(main, text); }},
        {"frmEditPath", [&] { TfrmEditPath dialog(main); dialog.Execute(QStringLiteral("C:\\src")); }},
        {"frmEditTool", [&] { QString title, masks; TfrmEditTool::Execute(main, title, masks); }},
        {"frmFileSearch", [&] { DialogRunners().FileSearch(&opened); }},
        {"frmFileSize", [&] { TfrmFileSize::Execute(main, size); }},
        {"frmFTPConnection", [&] { TfrmFTPConnection dialog(main); dialog.Execute(&ftp); }},
        {"frmFTPProxy", [&] { TfrmFTPProxy dialog(main); dialog.Execute(&ftp); }},
        // The FTP browser, its connection refused at once (nothing listens on port 1).
        {"frmFTPBrowser", [&] {
             TZEVFTPConnectionParams refused;
             refused.Host = "127.0.0.1";
             refused.Port = 1;
             QString path = QStringLiteral("/");
             DialogRunners().FTPBrowse(&refused, path, false);
         }},
        {"frmLocation", [&] { TfrmLocation dialog(main); dialog.ExecuteMove(profile, QString()); }},
        {"frmNetworkConnection", [&] { Modal<TfrmNetworkConnection>(main); }},
        {"frmNTServices", [&] { QString name, display; TfrmNTServices::Execute(main, name, display); }},
        {"frmPasswordManager", [&] { TfrmPasswordManager::Execute(&opened, main); }},
        {"frmPluginInfo", [&] { Modal<TfrmPluginInfo>(main); }},
        {"frmProfileGroup", [&] { TfrmProfileGroup dialog(main); dialog.ExecuteNew(); }},
        {"frmRegistry", [&] { TfrmRegistry dialog(main); dialog.Execute(QStringLiteral("HKEY_CURRENT_USER\\Software")); }},
        {"frmSchedule", [&] { TfrmSchedule::ExecuteEdit(&schedule, &opened, main); }},
        {"frmAdvSchedule", [&] { TfrmAdvSchedule dialog(main); dialog.Execute(&schedule); }},
        {"frmScheduleEngine", [&] { Modal<TfrmScheduleEngine>(main); }},
        {"frmSchedulePreview", [&] { TfrmSchedulePreview::Execute(&schedule, main); }},
        {"frmSchredOptions", [&] { TfrmSchredOptions::Execute(main, entry); }},
        {"frmSMTPAdvancedForm", [&] { TfrmSMTPAdvancedForm::Execute(&smtp, nullptr, main); }},
        {"frmSyncOptions", [&] { TfrmSyncOptions::Execute(main, pair->SyncParams()); }},
        {"frmTaskPages", [&] { Modal<TfrmTaskPages>(main); }},
        {"frmVariables", [&] { TfrmVariables::Execute(main, 0xFF, text); }},
        {"frmZEVActionList", [&] { TfrmZEVActionList::Execute(&action, main); }},
        {"ZipOptions", [&] { Modal<TZEVZipOptionsDialog>(zevbmain::ProgramSettings, main); }},
        {"SQXHeaderPassword", [&] { Modal<TZEVSQXHeaderPasswordDialog>(main); }},
#ifdef ZEVB_SCREENFIT_MYSQL
        // The MySQL plug-in's dialogs.
        {"frmMySQLDatabases", [&] { Modal<TfrmMySQLDatabases>(main); }},
        {"frmMySQLOptions", [&] { Modal<TfrmMySQLOptions>(main); }},
#endif
#ifdef ZEVB_SCREENFIT_MAILVIEWER
        // The mail viewer plug-in's window, as the file viewer shows it.
        {"frmOstraPluginViewer", [&] {
             TfrmOstraPluginViewer viewer(h.Root() + "/tmp");
             viewer.setWindowTitle(QStringLiteral("Mail"));
             ShowUntilChecked(&viewer);
         }},
#endif
        // The scheduler program's window: the progress window on its own, refusing a missing
        // profile.
        {"zevbsched", [&] {
             TfrmBackupProgress progress;
             progress.setWindowTitle(QStringLiteral("Zevarc"));
             progress.ShowRefused(QStringLiteral("Cannot run: /home/someone/profiles/a profile with a long name.xml: "
                                                 "the profile file does not exist"));
             ShowUntilChecked(&progress);
         }},
    };
    QStringList unseen;
    for (const auto& [name, open] : rows) {
        catcher.Row = name;
        const qsizetype before = catcher.Checked.size();
        open();
        // A window the program opens from its event loop (a timer, a queued call): on a busy
        // machine its turn comes late; only a row that shows nothing waits the whole bound.
        TZEVBProgramHarness::WaitFor([&] { return catcher.Checked.size() > before; }, 60000);
        TZEVBProgramHarness::WaitFor([&] { return !QApplication::activeModalWidget(); }, 30000);
        if (catcher.Checked.size() == before)
            unseen << name;
    }
    EXPECT_EQ(unseen.join(QStringLiteral(", ")).toStdString(), "");
    // One line each, so a run's short tail still says which window failed and how.
    for (const QString& fault : catcher.Faults)
        std::fprintf(stderr, "screen fault: %s\n", qPrintable(fault));
    EXPECT_EQ(catcher.Faults.join(QLatin1Char('\n')).toStdString(), "");
    EXPECT_EQ(leftOutCount.toStdString(), "Not synchronized: 30");
    EXPECT_EQ(leftOutPanel, 4);
    EXPECT_EQ(leftOutRest, 27);
    EXPECT_GE(leftOutTreeRows, 5);
    EXPECT_GE(leftOutLeastRows, 3);
    std::printf("checked %lld windows: %s\n", static_cast<long long>(catcher.Checked.size()),
                qPrintable(catcher.Checked.join(QStringLiteral(", "))));
    EXPECT_TRUE(h.Exit());
}

} // namespace screenfit_test

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::string size = "1366x768";
    std::string scale;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--screen=", 0) == 0)
            size = a.substr(9);
        else if (a.rfind("--scale=", 0) == 0)
            scale = a.substr(8);
    }
    screenfit_test::ScreenTag = QString::fromStdString(size + (scale.empty() ? "" : "_" + scale));
    pid_t xvfb = -1;
    const int display = screenfit_test::StartXvfb(size, xvfb);
    if (display < 0) {
        std::fprintf(stderr, "Xvfb did not start\n");
        screenfit_test::Stop(xvfb);
        return 1;
    }
    screenfit_test::Display = ":" + std::to_string(display);
    setenv("DISPLAY", screenfit_test::Display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (!scale.empty())
        setenv("QT_SCALE_FACTOR", scale.c_str(), 1);
    int result = 1;
    if (!screenfit_test::StartWindowManager()) {
        screenfit_test::Stop(screenfit_test::WindowManager);
        screenfit_test::Stop(xvfb);
        return 1;
    }
    {
        QApplication app(argc, argv);
        QDir().mkpath(QStringLiteral(ZEVB_SCREENS_DIR));
        result = RUN_ALL_TESTS();
    }
    screenfit_test::Stop(screenfit_test::WindowManager);
    screenfit_test::Stop(xvfb);
    return result;
}
