// The shadow-copy link over the library build of this system, whose provider makes no snapshots.
#include "vsslink.h"
#include "vsstest.h"

#include <QDir>
#include <algorithm>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace vsslink_test {

using namespace vsstest;

namespace {

const QString kNotAvailable = QStringLiteral("Volume Shadow Copy Service is not available on this system.");

struct LogLine {
    QString text;
    int level;
    bool operator==(const LogLine&) const = default;
};

void Collect(TZEVVSSLink& link, QList<LogLine>& lines)
{
    link.OnLog = [&link, &lines](TZEVVSSLink* sender, const QString& text, uint8_t level) {
        EXPECT_EQ(sender, &link);
        lines.append({text, level});
    };
}

void WriteFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(data);
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

// A job's series: no shadow path for any file, one warning for the whole series, a copy that
// writes nothing, and releases that answer 0 and leave no Context.
TEST(VSSLink, NoProviderGivesNoShadowPathAndWarnsOnce)
{
    EXPECT_FALSE(TZEVVSSLink::IsAvailable());
    QTemporaryDir dir;
    WriteFile(dir.filePath("live.txt"), "live");
    TZEVVSSLink link;
    QList<LogLine> lines;
    Collect(link, lines);
    ASSERT_FALSE(link.Init(FolderOf(ZEVB_VSS_LIBRARY), Win(dir.path())));
    EXPECT_EQ(link.ReleaseSnapshot(), 0); // nothing held yet

    EXPECT_EQ(link.GetShadowPathByHelper(Win(dir.filePath("live.txt"))), QString());
    EXPECT_EQ(link.GetShadowPathByHelper(QStringLiteral("C:\\etc\\hostname")), QString());
    EXPECT_EQ(lines, QList<LogLine>({{kNotAvailable, 1}}));
    EXPECT_NE(link.Context, 0); // the library's client stays for the series
    EXPECT_EQ(link.ReleaseSnapshot(), 0);
    EXPECT_EQ(link.Context, 0);
    EXPECT_EQ(link.ReleaseSnapshot(), 0);

    const QString target = dir.filePath("copy.txt");
    EXPECT_EQ(link.CopyFromShadow(Win(dir.filePath("live.txt")), Win(target)), 2);
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(lines.size(), 2); // a copy is a series of its own
}

// The library as the link calls it: command 2 answers the client's last error and leaves the
// buffer alone; commands 3 and unknown ones answer 0; no Context is no failure.
TEST(VSSLink, NoProviderCommandResults)
{
    Library library(ZEVB_VSS_LIBRARY);
    intptr_t context = 0;
    char16_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(library.Exec(2, QStringLiteral("C:\\etc\\hostname"), reinterpret_cast<intptr_t>(buffer), 8, &context),
              VSS_ERROR_NO_SNAPSHOT);
    EXPECT_TRUE(std::all_of(std::begin(buffer), std::end(buffer), [](char16_t c) { return c == u'#'; }));
    EXPECT_NE(context, 0);
    EXPECT_EQ(library.Exec(3, QString(), 49, 49, &context), 0);
    intptr_t none = 0;
    EXPECT_EQ(library.Exec(3, QString(), 49, 49, &none), 0);
    EXPECT_EQ(library.Exec(3, QString(), 49, 49, nullptr), 0);
    EXPECT_EQ(library.Exec(2, QStringLiteral("C:\\etc\\hostname"), reinterpret_cast<intptr_t>(buffer), 8, nullptr),
              VSS_ERROR_NO_SNAPSHOT);
    EXPECT_EQ(library.Exec(7, QString(), 0, 0, &none), 0);
    EXPECT_EQ(none, 0);
}

// A folder without a usable library leaves the link unusable: Init true, copies 176, no paths,
// and a Context it cannot release answers 176.
TEST(VSSLink, WithoutLibrary)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("garbage");
    WriteFile(dir.filePath("garbage/zevbvss6.so"), "not a library");
    QDir(dir.path()).mkpath("rel/vsshelper");
    QFile::copy(QString::fromUtf8(ZEVB_VSS_LIBRARY), dir.filePath("rel/vsshelper/zevbvss6.so"));
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.filePath("rel")));
    const QString folders[] = {
        Win(dir.path()),                  // no library
        Win(dir.filePath("garbage")),     // not a library
        QStringLiteral("vsshelper"),      // a library found only from the working folder
        QStringLiteral("Q:\\no\\mapping"), // a drive without a folder
    };
    for (const QString& folder : folders) {
        SCOPED_TRACE(folder.toStdString());
        TZEVVSSLink link;
        EXPECT_TRUE(link.Init(folder, Win(dir.path())));
        EXPECT_EQ(link.CopyFromShadow(QStringLiteral("C:\\etc\\hostname"), Win(dir.filePath("out"))), 176);
        EXPECT_EQ(link.GetShadowPathByHelper(QStringLiteral("C:\\etc\\hostname")), QString());
        link.Context = 1;
        EXPECT_EQ(link.ReleaseSnapshot(), 176);
        link.Context = 0;
    }
    QDir::setCurrent(previous);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("out")));

    // An empty folder means the program's own folder, where no library lies.
    TZEVVSSLink link;
    EXPECT_TRUE(link.Init(QString(), QString()));
}

// The library's exports serve only the link that loaded it, and it exports nothing else (one of
// its names is "GetVersion").
TEST(VSSLink, LibraryKeepsItsSymbolsToItself)
{
    TZEVVSSLink link;
    ASSERT_FALSE(link.Init(FolderOf(ZEVB_VSS_LIBRARY), QString()));
    EXPECT_EQ(::dlsym(RTLD_DEFAULT, "ExecCommand"), nullptr);
    EXPECT_EQ(::dlsym(RTLD_DEFAULT, "GetVersion"), nullptr);

    QProcess nm;
    nm.start("nm", {"-D", "--defined-only", QString::fromUtf8(ZEVB_VSS_LIBRARY)});
    ASSERT_TRUE(nm.waitForFinished(30000));
    ASSERT_EQ(nm.exitCode(), 0);
    QStringList names;
    for (const QByteArray& line : nm.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() == 3 && fields[1] == "T")
            names << QString::fromLatin1(fields[2]);
    }
    names.sort();
    EXPECT_EQ(names, QStringList({"BackupFile", "EnableLogging", "ExecCommand", "GetVersion", "VssInitialize",
                                  "VssUnInitialize", "ZEVCheck"}));
}

// The five small exports answer 0; BackupFile copies, and never onto an existing target.
TEST(VSSLink, BackupFileNeverReplaces)
{
    Library library(ZEVB_VSS_LIBRARY);
    EXPECT_EQ(library.Get<int32_t (*)(intptr_t)>("VssInitialize")(1), 0);
    EXPECT_EQ(library.Get<int32_t (*)(intptr_t)>("VssUnInitialize")(1), 0);
    EXPECT_EQ(library.Get<int32_t (*)(intptr_t, intptr_t)>("GetVersion")(1, 2), 0);
    EXPECT_EQ(library.Get<int32_t (*)(intptr_t, intptr_t)>("EnableLogging")(1, 2), 0);
    EXPECT_EQ(library.Get<int32_t (*)(intptr_t)>("ZEVCheck")(1), 0);

    const auto backupFile = library.Get<int32_t (*)(intptr_t, intptr_t)>("BackupFile");
    QTemporaryDir dir;
    const QString source = dir.filePath("sö:urce.txt"), existing = dir.filePath("Existing.txt");
    WriteFile(source, QByteArray(100000, 's'));
    WriteFile(existing, "old");
    const struct {
        QString from, to;
        int32_t result;
        QByteArray after;
    } cases[] = {
        {source, existing, -1, "old"},
        {source, dir.filePath("existing.txt"), 0, QByteArray(100000, 's')}, // a case twin is another file
        {dir.filePath("missing.txt"), dir.filePath("new.txt"), -1, "<missing>"},
        {source, dir.filePath("no/folder.txt"), -1, "<missing>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to.toStdString());
        EXPECT_EQ(backupFile(Arg(Win(c.from)), Arg(Win(c.to))), c.result);
        EXPECT_EQ(ReadFile(c.to), c.after);
    }
    EXPECT_EQ(ReadFile(existing), "old");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3); // no temporaries left
}

// Only kind 2 with a link whose OnLog is set reaches OnLog.
TEST(VSSLink, LogCallback)
{
    TZEVVSSLink link, silent;
    QList<LogLine> lines;
    Collect(link, lines);
    const QString text = QStringLiteral("Ünïcode line");
    const intptr_t t = Arg(text);
    EXPECT_EQ(VSSLogCallback(2, 0, reinterpret_cast<intptr_t>(&link), 100, 50, t, 2, 0, 0, 0), 0);
    EXPECT_EQ(VSSLogCallback(1, 0, reinterpret_cast<intptr_t>(&link), 100, 50, t, 2, 0, 0, 0), 0);
    EXPECT_EQ(VSSLogCallback(2, 0, reinterpret_cast<intptr_t>(&silent), 100, 50, t, 2, 0, 0, 0), 0);
    EXPECT_EQ(VSSLogCallback(2, 0, 0, 100, 50, t, 2, 0, 0, 0), 0);
    EXPECT_EQ(VSSLogCallback(2, 0, reinterpret_cast<intptr_t>(&link), 100, 50, 0, 0x101, 0, 0, 0), 0);
    EXPECT_EQ(lines, QList<LogLine>({{text, 2}, {QString(), 1}}));

    link.OnLog = [](TZEVVSSLink*, const QString&, uint8_t) { throw std::runtime_error("handler failed"); };
    EXPECT_EQ(VSSLogCallback(2, 0, reinterpret_cast<intptr_t>(&link), 100, 50, t, 2, 0, 0, 0), 0);
}

} // namespace vsslink_test
