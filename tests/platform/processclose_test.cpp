#include "platform/processclose.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace processclose_test {

using namespace zevb::platform;

namespace {
// A copy of sleep under a name no other process has.
struct Sleeper {
    QTemporaryDir Dir;
    QString Name = QStringLiteral("ZevbSleeper%1").arg(::getpid());
    QString Program() const { return Dir.path() + "/" + Name; }
    Sleeper()
    {
        ::chmod(QFile::encodeName(Dir.path()).constData(), 0755);
        QFile::copy("/bin/sleep", Program());
        ::chmod(QFile::encodeName(Program()).constData(), 0755);
    }
};

bool WaitGone(QProcess& p)
{
    return p.waitForFinished(60000);
}
} // namespace

TEST(ProcessClose, EndsOwnProcessesByNameAndLeavesOtherUsersAlone)
{
    Sleeper s;
    QProcess mine;
    mine.start(s.Program(), {"1000"});
    ASSERT_TRUE(mine.waitForStarted());
    const bool root = ::geteuid() == 0;
    QProcess other;
    if (root) {
        other.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", s.Program(), "1000"});
        ASSERT_TRUE(other.waitForStarted());
        // The other user's copy runs under its name once setpriv has handed over to it.
        for (int i = 0; i < 6000 && FindProcessesByName(s.Name, 65534).isEmpty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(FindProcessesByName(s.Name, 65534).size(), 1);
    }

    // Case does not matter; a part of the name is enough.
    const QList<pid_t> found = FindProcessesByName(s.Name.mid(4).toLower(), ::getuid());
    EXPECT_EQ(found, QList<pid_t>{pid_t(mine.processId())});
    EXPECT_TRUE(FindProcessesByName("", ::getuid()).isEmpty());
    EXPECT_EQ(CloseProcesses(found, 20, false), 1);
    EXPECT_TRUE(WaitGone(mine));
    EXPECT_EQ(mine.exitStatus(), QProcess::CrashExit); // ended by the signal
    EXPECT_TRUE(FindProcessesByName(s.Name, ::getuid()).isEmpty()); // a zombie is not found

    if (root) {
        EXPECT_EQ(other.state(), QProcess::Running);
        EXPECT_EQ(FindProcessesByName(s.Name, 65534).size(), 1);
        other.kill();
        other.waitForFinished();
    }
}

TEST(ProcessClose, ForceKillsWhatIgnoresTheRequest)
{
    Sleeper s;
    QProcess stubborn;
    // A shell that ignores the request hands over to the copy of sleep, which keeps ignoring it
    // (and, unlike a shell's loop, never forks a second process of that name).
    stubborn.start("/bin/sh", {"-c", "trap '' TERM; exec \"$0\" 1000", s.Program()});
    ASSERT_TRUE(stubborn.waitForStarted());
    QList<pid_t> found;
    for (int i = 0; i < 6000 && (found = FindProcessesByName(s.Name, ::getuid())).isEmpty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(found, QList<pid_t>{pid_t(stubborn.processId())});
    CloseProcesses(found, 20, false);
    EXPECT_FALSE(stubborn.waitForFinished(300));
    CloseProcesses(found, 20, true);
    EXPECT_TRUE(WaitGone(stubborn));
}

} // namespace processclose_test
