// The helper library's client over the tests' provider, whose "snapshot" of a volume is a folder
// prepared here; the provider records every make, release and free.
#include "vsslink.h"
#include "vsstest.h"

#include <QDir>
#include <algorithm>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace vssclient_test {

using namespace vsstest;

namespace {

class VSSClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        library.Get<void (*)()>("TestProviderReset")();
        snapC = Win(dir.filePath("snapC"));
        snapD = Win(dir.filePath("snapD"));
        SetVolume(QStringLiteral("C:\\"), snapC);
        SetVolume(QStringLiteral("d:\\"), snapD);
        SetVolume(QStringLiteral("X:\\"), QStringLiteral("throw"));
        ASSERT_FALSE(link.Init(FolderOf(ZEVB_VSS_TEST_LIBRARY), Win(dir.path())));
        link.OnLog = [this](TZEVVSSLink*, const QString& text, uint8_t level) {
            log << QString::number(level) + QLatin1Char(' ') + text;
        };
    }
    void SetVolume(const QString& volume, const QString& deviceObject)
    {
        library.Get<void (*)(intptr_t, intptr_t)>("TestProviderSetVolume")(Arg(volume), Arg(deviceObject));
    }
    QString Calls() const
    {
        return QString::fromUtf16(library.Get<const char16_t* (*)()>("TestProviderCalls")());
    }
    void Put(const QString& relative, const QByteArray& data)
    {
        const QString path = dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        f.write(data);
    }
    QByteArray Read(const QString& relative) const
    {
        QFile f(dir.filePath(relative));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir dir;
    Library library{ZEVB_VSS_TEST_LIBRARY};
    QString snapC, snapD;
    TZEVVSSLink link;
    QStringList log;
};

} // namespace

// A series of paths: one snapshot per volume, reused while the volume stays (without case), a
// new one after the volume changes, released first; release clears Context and the next path
// starts a new client.
TEST_F(VSSClient, SeriesReusesTheSnapshotOfOneVolume)
{
    EXPECT_EQ(link.GetShadowPathByHelper(QStringLiteral("C:\\dir\\file.txt")), snapC + QStringLiteral("\\dir\\file.txt"));
    const intptr_t context = link.Context;
    EXPECT_NE(context, 0);
    EXPECT_EQ(link.GetShadowPathByHelper(QStringLiteral("c:\\other\\ä b.txt")), snapC + QStringLiteral("\\other\\ä b.txt"));
    EXPECT_EQ(link.GetShadowPathByHelper(QStringLiteral("\\\\?\\C:\\long\\x")), snapC + QStringLiteral("\\long\\x"));
    EXPECT_EQ(link.Context, context);
    EXPECT_EQ(Calls(), "make C:\\");

    EXPECT_EQ(link.GetShadowPathByHelper(QStringLiteral("D:\\y.txt")), snapD + QStringLiteral("\\y.txt"));
    EXPECT_EQ(link.Context, context);
    EXPECT_EQ(Calls(), "make C:\\|release " + snapC + "|make D:\\");

    // No drive, no snapshot: the held one stays.
    EXPECT_EQ(link.GetShadowPathByHelper(QStringLiteral("\\\\server\\share\\f.txt")), QString());
    EXPECT_EQ(link.GetShadowPathByHelper(QStringLiteral("relative\\f.txt")), QString());

    EXPECT_EQ(link.ReleaseSnapshot(), 0);
    EXPECT_EQ(link.Context, 0);
    EXPECT_EQ(Calls(), "make C:\\|release " + snapC + "|make D:\\|release " + snapD + "|free");
    EXPECT_EQ(link.GetShadowPathByHelper(QStringLiteral("D:\\y.txt")), snapD + QStringLiteral("\\y.txt"));
    EXPECT_NE(link.Context, 0);
    EXPECT_TRUE(Calls().endsWith("|free|make D:\\"));
    EXPECT_TRUE(log.isEmpty());
}

// A volume the provider cannot snapshot: its reason once at level 1, command 2 answers the code,
// and a later volume still works on the same client.
TEST_F(VSSClient, FailedSnapshotIsLoggedOnce)
{
    Library direct(ZEVB_VSS_TEST_LIBRARY);
    char16_t buffer[64] = {u'#'};
    EXPECT_EQ(direct.Exec(2, QStringLiteral("E:\\a"), reinterpret_cast<intptr_t>(buffer), 64, &link.Context,
                          &VSSLogCallback, reinterpret_cast<intptr_t>(&link)),
              VSS_ERROR_NO_SNAPSHOT);
    EXPECT_EQ(buffer[0], u'#');
    EXPECT_EQ(link.GetShadowPathByHelper(QStringLiteral("E:\\b")), QString());
    EXPECT_EQ(link.GetShadowPathByHelper(QStringLiteral("C:\\c")), snapC + QStringLiteral("\\c"));
    EXPECT_EQ(log, QStringList({"1 No snapshot of E:\\"}));
    EXPECT_EQ(Calls(), "make E:\\|make E:\\|make C:\\");
}

// Copies come out of the snapshot, not the live file system: awkward names, an existing target
// replaced, one client per copy freed afterwards, a held series released first.
TEST_F(VSSClient, CopyComesOutOfTheSnapshot)
{
    const QString names[] = {"a:b.txt", "Case.txt", "case.txt", "ünï €.txt", "sub dir/deep/ß.bin"};
    for (const QString& name : names)
        Put("snapC/data/" + name, name.toUtf8() + QByteArray(70000, 'x'));
    Put("target/Case.txt", "old");
    ASSERT_FALSE(link.GetShadowPathByHelper(QStringLiteral("C:\\data\\a:b.txt")).isEmpty());

    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString target = "target/" + QString(name).replace('/', '_');
        EXPECT_EQ(link.CopyFromShadow("C:\\data\\" + QString(name).replace('/', '\\'), Win(dir.filePath(target))), 0);
        EXPECT_EQ(Read(target), name.toUtf8() + QByteArray(70000, 'x'));
    }
    EXPECT_EQ(link.Context, 0);
    EXPECT_EQ(QDir(dir.filePath("target")).entryList(QDir::Files | QDir::Hidden).size(), 5);
    const QString one = "|make C:\\|release " + snapC + "|free";
    EXPECT_EQ(Calls(), "make C:\\|release " + snapC + "|free" + one + one + one + one + one);

    // A file missing from the snapshot, and a volume without one.
    EXPECT_EQ(link.CopyFromShadow(QStringLiteral("C:\\data\\missing"), Win(dir.filePath("target/m"))), 2);
    EXPECT_EQ(link.CopyFromShadow(QStringLiteral("F:\\data\\a:b.txt"), Win(dir.filePath("target/f"))), 2);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("target/m")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("target/f")));
}

// An exception inside answers 6, frees what the copy made, and keeps a series' client
// releasable.
TEST_F(VSSClient, ExceptionInsideGives6)
{
    EXPECT_EQ(link.CopyFromShadow(QStringLiteral("X:\\a.txt"), Win(dir.filePath("out"))), 6);
    EXPECT_EQ(Calls(), "make X:\\|free");

    Library direct(ZEVB_VSS_TEST_LIBRARY);
    char16_t buffer[64];
    EXPECT_EQ(direct.Exec(2, QStringLiteral("X:\\a.txt"), reinterpret_cast<intptr_t>(buffer), 64, &link.Context), 6);
    EXPECT_NE(link.Context, 0);
    EXPECT_EQ(link.GetShadowPathByHelper(QStringLiteral("X:\\b.txt")), QString());
    EXPECT_EQ(link.ReleaseSnapshot(), 0);
    EXPECT_EQ(Calls(), "make X:\\|free|make X:\\|make X:\\|free");
}

// The shadow path and its zero must fit the caller's buffer; otherwise nothing is written and
// the guard behind the buffer stays.
TEST_F(VSSClient, ShadowPathNeverOverrunsTheBuffer)
{
    Library direct(ZEVB_VSS_TEST_LIBRARY);
    SetVolume(QStringLiteral("C:\\"), QStringLiteral("C:\\s")); // shadow path = "C:\s" + the path from "\"
    constexpr int capacity = 32;
    for (const int length : {capacity - 2, capacity - 1, capacity, capacity + 200}) {
        SCOPED_TRACE(length);
        const QString path = "C:\\" + QString(length - 5, QLatin1Char('n')); // shadow length: length
        char16_t buffer[capacity + 4];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        intptr_t context = 0;
        const int32_t result =
            direct.Exec(2, path, reinterpret_cast<intptr_t>(buffer), capacity, &context);
        if (length < capacity) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(QString::fromUtf16(buffer), "C:\\s\\" + QString(length - 5, QLatin1Char('n')));
        } else {
            EXPECT_EQ(result, VSS_ERROR_INITIALIZED);
            EXPECT_EQ(buffer[0], u'#');
        }
        EXPECT_TRUE(std::all_of(buffer + capacity, std::end(buffer), [](char16_t c) { return c == u'#'; }));
        EXPECT_EQ(direct.Exec(3, QString(), 49, 49, &context), 0);
    }

    // The link's buffer: 2549 characters and the zero fit, 2550 do not.
    const QString fits = "C:\\" + QString(TZEVVSSLink::kShadowPathCapacity - 6, QLatin1Char('f'));
    EXPECT_EQ(link.GetShadowPathByHelper(fits).size(), TZEVVSSLink::kShadowPathCapacity - 1);
    EXPECT_EQ(link.GetShadowPathByHelper(fits + "g"), QString());
}

// Unloading the library or freeing the link releases a held series.
TEST_F(VSSClient, UnloadAndDestroyRelease)
{
    ASSERT_FALSE(link.GetShadowPathByHelper(QStringLiteral("C:\\a")).isEmpty());
    link.UnloadHelperDLL();
    EXPECT_EQ(link.Context, 0);
    EXPECT_EQ(Calls(), "make C:\\|release " + snapC + "|free");
    {
        TZEVVSSLink other;
        ASSERT_FALSE(other.Init(FolderOf(ZEVB_VSS_TEST_LIBRARY), QString()));
        ASSERT_FALSE(other.GetShadowPathByHelper(QStringLiteral("D:\\a")).isEmpty());
    }
    EXPECT_TRUE(Calls().endsWith("|make D:\\|release " + snapD + "|free"));
}

} // namespace vssclient_test
