#include "zevsafefile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace zevsafefile_test {

namespace {

struct stat StatOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

void Put(const QString& path, const QByteArray& data, uid_t uid, gid_t gid, mode_t mode)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
    f.close();
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), uid, gid), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// What nobody reads from the file, through cat run as nobody.
QByteArray ReadAsNobody(const QString& path)
{
    QProcess p;
    p.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "cat", path});
    p.waitForFinished(30000);
    return p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray("<refused>");
}

} // namespace

// Root replaces files of another user (the service saving a user's profile or settings): the
// new file keeps the old owner, group and mode, a chosen private mode only narrows it, and the
// user reads the new content.
TEST(SafeFile, ReplacementKeepsOwnerGroupAndMode)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to replace another user's file";
    QTemporaryDir dir;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const struct {
        const char* name;
        mode_t before;
        int chosen;
        mode_t after;
    } cases[] = {
        {"shared.xml", 0640, TZEVSafeFile::KeepMode, 0640},
        {"private.xml", 0600, 0600, 0600},
        {"open.xml", 0644, 0600, 0600},       // a file holding secrets becomes private
        {"readonly.xml", 0400, 0600, 0400},   // and is never opened wider than it was
        {"group.xml", 0660, TZEVSafeFile::KeepMode, 0660},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(c.name);
        Put(path, "old", 65534, 65534, c.before);
        QString error;
        ASSERT_TRUE(TZEVSafeFile::WriteFile(path, "new content", c.chosen, &error)) << error.toStdString();
        const struct stat st = StatOf(path);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
        EXPECT_EQ(st.st_mode & 07777, c.after);
        if (c.after & 0400) {
            EXPECT_EQ(ReadAsNobody(path), "new content");
        }
    }
    // The one-shot helper of the settings files: the same.
    const QString settings = dir.filePath("worksettings.xml");
    Put(settings, "old", 65534, 65534, 0600);
    ASSERT_EQ(SaveFileAtomic(settings, "<settings/>", true), 0);
    EXPECT_EQ(StatOf(settings).st_uid, 65534u);
    EXPECT_EQ(ReadAsNobody(settings), "<settings/>");

    // A new file and a link in the target's place belong to the writer: a link is replaced,
    // its target is neither followed nor copied.
    const QString fresh = dir.filePath("fresh.xml");
    ASSERT_TRUE(TZEVSafeFile::WriteFile(fresh, "x", 0600));
    EXPECT_EQ(StatOf(fresh).st_uid, 0u);
    const QString victim = dir.filePath("victim");
    Put(victim, "victim", 65534, 65534, 0644);
    const QString link = dir.filePath("link.xml");
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(link).constData()), 0);
    ASSERT_TRUE(TZEVSafeFile::WriteFile(link, "replaced", 0600));
    const struct stat ls = StatOf(link);
    EXPECT_TRUE(S_ISREG(ls.st_mode));
    EXPECT_EQ(ls.st_uid, 0u);
    EXPECT_EQ(ls.st_mode & 07777, 0600u);
    EXPECT_EQ(StatOf(victim).st_mode & 07777, 0644u);
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::ReadOnly));
    EXPECT_EQ(v.readAll(), "victim");
    EXPECT_TRUE(QDir(dir.path()).entryList({".*"}, QDir::Files | QDir::Hidden).isEmpty()) << "no temporary files left";
}

} // namespace zevsafefile_test
