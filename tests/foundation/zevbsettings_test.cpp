/*
 * Runs the program settings, the work settings and the bootstrap file against a throwaway folder
 * tree and checks what ends up in memory, on disk and in the log. The fixture points the common
 * data folder and TMPDIR into its own directory, so program settings must be built after SetUp;
 * work settings are then loaded from the ConfigDir those settings resolved. Settings hold paths in
 * Windows form, and direct file checks convert them to native ones first. Where behaviour depends
 * on the environment or on separate processes, a test starts this same executable again and reads
 * what a disabled test prints.
 */
#include "zevapplicationinfo.h"
#include "zevapplog.h"
#include "zevbsettings.h"
#include "zevlogfileproperties.h"
#include "zevbworksettings.h"
#include "zevcommonfiles.h"

#include "platform/heldfolder.h"
#include "platform/paths.h"
#include "testfiles.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QCoreApplication>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <cstdio>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace zevbsettings_test {

namespace {

// A bare file name: tests append it to S, which already ends in a backslash.
const QString kBootstrap = QStringLiteral("zevbpro.xml");

// Needed before a settings path reaches Qt file classes or POSIX calls, which work on native paths
// here, not on the Windows form the settings keep.
QString Native(const QString& windowsPath)
{
    return zevb::platform::NativePath(windowsPath);
}

QString Win(const QString& posixPath)
{
    return zevb::platform::WindowsPath(posixPath);
}

// An unreadable file gives the marker text instead of an empty array, so a comparison can tell a
// missing file from one that exists with zero bytes, as in the "cut at 0" damage case.
QByteArray ReadWindowsFile(const QString& windowsPath)
{
    QFile f(Native(windowsPath));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Makes the parent folders first, so a test can plant a file before any program start has created
// S. A failed open is a fatal failure, but ASSERT returns only from this helper; the calling test
// runs on.
void WriteWindowsFile(const QString& windowsPath, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(Native(windowsPath)).path());
    QFile f(Native(windowsPath));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Returns the nine permission bits, or -1 when stat fails, so a missing file can never match an
// expected mode. The mask drops the sticky bit (01777 would read as 0777), and stat follows
// symbolic links.
int ModeOf(const QString& windowsPath)
{
    struct stat st {};
    return ::stat(QFile::encodeName(Native(windowsPath)).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// Every test gets its own common data folder and temporary root.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so no test runs against an unusable
        // folder.
        ASSERT_TRUE(FDir.isValid());
        QDir().mkpath(FDir.path() + QStringLiteral("/common"));
        QDir().mkpath(FDir.path() + QStringLiteral("/tmp"));
        // Both variables belong to the whole process and are read when settings are built or paths
        // are checked, so they must be set before the first Program() or Work(). Child processes
        // inherit them too.
        qputenv("ZEVB_COMMON_DATA", QFile::encodeName(FDir.path() + QStringLiteral("/common")));
        qputenv("TMPDIR", QFile::encodeName(FDir.path() + QStringLiteral("/tmp")));
        // The folder expected from maker and product name; the two names must match those passed
        // in Program(). It is not created here, because the first-start test checks that the
        // program does that.
        S = Win(FDir.path()) + QStringLiteral("\\common\\Maker\\Product Name\\");
    }
    void TearDown() override
    {
        // Later tests in this process would otherwise see paths into a deleted tree. FDir is a
        // member, so its folder is removed only when the fixture is destroyed, after this call.
        qunsetenv("ZEVB_COMMON_DATA");
        qunsetenv("TMPDIR");
    }

    // Destroying the returned object matters: for the main program the destructor writes
    // general.xml, so tests use reset() or a closing scope to force that save before they look at
    // the disk.
    std::unique_ptr<TZVBSettings> Program(TZEVBProgramKind kind = progMain)
    {
        return std::make_unique<TZVBSettings>(kBootstrap, kind, QStringLiteral("Maker"), QStringLiteral("Product Name"));
    }
    // Work settings of the program, loaded from C + worksettings.xml.
    std::unique_ptr<TZEVBWorkSettings> Work(TZVBSettings* program)
    {
        // The work settings are built on the program settings, so tests declare the program first;
        // locals are destroyed in reverse order and the work settings go before it.
        auto work = std::make_unique<TZEVBWorkSettings>(program);
        work->FileName = program->ConfigDir + QStringLiteral("worksettings.xml");
        // The log must be attached before the paths are checked, since the reasons for refused
        // folders are reported during LoadAndCheckPaths and tests count those lines.
        work->AppLog = &FLog;
        work->LoadAndCheckPaths();
        return work;
    }
    // A root below TMPDIR that nobody has created yet. A test that sets it as optTempRootPath
    // leaves its creation and its mode to LoadAndCheckPaths.
    QString TempRoot() const { return Win(FDir.path()) + QStringLiteral("\\tmp\\root\\"); }

    QTemporaryDir FDir;
    QString S;
    // Shared by each Work() call within one test, so lines pile up; a test that counts them must
    // filter, remember the earlier count or use a log of its own.
    TZEVApplog FLog{nullptr};
};

} // namespace

// Follows one full life cycle: an empty common folder, the folders and bootstrap made by the first
// start, the default work paths, the save by the destructor, and a second start that finds it all.
TEST_F(SettingsTest, FirstStartCreatesFoldersAndAnEncipheredBootstrap)
{
    auto program = Program();
    EXPECT_EQ(program->SettingsFolder, S);
    EXPECT_TRUE(QFileInfo(Native(S)).isDir());
    // True only because no bootstrap file was there; the next test shows that even an unreadable
    // bootstrap makes this false.
    EXPECT_TRUE(program->FreshInstall);
    EXPECT_EQ(program->ConfigDir, S);
    EXPECT_EQ(program->GeneralFileName, S + QStringLiteral("general.xml"));
    EXPECT_EQ(program->DefaultProfileFileName, S + QStringLiteral("default.xml"));
    EXPECT_FALSE(program->GeneralFileExisted);
    EXPECT_TRUE(program->ProgramFolder.endsWith(QLatin1Char('\\')));

    // The bootstrap file is enciphered and names C.
    const QByteArray raw = ReadWindowsFile(S + kBootstrap);
    // The tag name would appear in plain XML, so its absence shows the content was transformed.
    // Loading the file back below shows that the transformation can be undone.
    EXPECT_FALSE(raw.contains("ConfigDir")) << raw.constData();
    TZEVBRegistrySettings bootstrap;
    bootstrap.FileName = S + kBootstrap;
    ASSERT_TRUE(bootstrap.Load());
    EXPECT_EQ(bootstrap.ConfigDir, S);

    auto work = Work(program.get());
    EXPECT_EQ(work->optProfilesPath, S + QStringLiteral("Profiles\\"));
    EXPECT_EQ(work->optPluginsPath, S + QStringLiteral("Plugins\\"));
    EXPECT_EQ(work->optActionsPath, S + QStringLiteral("Actions\\"));
    EXPECT_EQ(work->optLogsPath, S + QStringLiteral("Logs\\"));
    for (const QString& folder : {work->optProfilesPath, work->optPluginsPath, work->optActionsPath, work->optLogsPath})
        EXPECT_TRUE(QFileInfo(Native(folder)).isDir()) << folder.toStdString();
    // The temporary root defaults to the system's, private to the user; the process folder is
    // private too. The default is not a choice: it is never stored.
    EXPECT_TRUE(work->optTempRootPath.isEmpty());
    // TMPDIR points at the fixture's tmp folder, and the user number in the name keeps the default
    // roots of different users apart.
    EXPECT_EQ(work->TempRootPath, Win(FDir.path()) + QStringLiteral("\\tmp\\zevb-%1\\").arg(::getuid()));
    EXPECT_EQ(ModeOf(work->TempRootPath), 0700);
    EXPECT_EQ(work->TempFolder, work->TempRootPath + QStringLiteral("_zevbdtmp\\"));
    // Checking the work paths also hands the process folder to the program settings, so both
    // objects must name the same one.
    EXPECT_EQ(program->TempFolder, work->TempFolder);
    EXPECT_EQ(ModeOf(work->TempFolder), 0700);
    // Falling back to defaults on a first start is normal and must not be logged; only a refused
    // choice is.
    EXPECT_TRUE(FLog.Lines().isEmpty());

    // worksettings.xml holds enciphered passwords: private.
    ASSERT_TRUE(work->Save());
    EXPECT_EQ(ModeOf(work->FileName), 0600);
    EXPECT_TRUE(ReadWindowsFile(work->FileName).startsWith("<ZEVBWorkSettings>"));
    // The default temporary root has "zevb-" in its name, so finding that text in the file would
    // mean the default had been stored as if the user had chosen it.
    EXPECT_FALSE(ReadWindowsFile(work->FileName).contains("zevb-")) << ReadWindowsFile(work->FileName).constData();

    // The destructor writes general.xml; the next start finds it.
    program->optShowSplash = false;
    // Any value other than the default of 1 will do; reading 4 after the restart shows that nested
    // settings objects are saved along with the plain options.
    program->ArchivesViewSettings()->GroupByMode = 4;
    // The destructor has to finish writing general.xml before the next Program() reads it, so this
    // reset must come first.
    program.reset();
    auto again = Program();
    EXPECT_FALSE(again->FreshInstall);
    EXPECT_TRUE(again->GeneralFileExisted);
    EXPECT_FALSE(again->optShowSplash);
    EXPECT_EQ(again->ArchivesViewSettings()->GroupByMode, 4);
}

// Each case plants a bootstrap, starts the program and checks both the folder it chose and the
// file it left behind.
TEST_F(SettingsTest, BootstrapConfigDirIsCheckedAndRepaired)
{
    const QString other = Win(FDir.path()) + QStringLiteral("\\config");
    QDir().mkpath(Native(other));
    // The rows give the starting state and the folder it should lead to. A ConfigDir naming the
    // absent "gone" folder, or a file that is no bootstrap at all, ends at S; the existing
    // "config" folder is kept and gains a trailing backslash.
    struct Case {
        const char* name;
        QByteArray plain;     // written as it is
        QString enciphered;   // else: a bootstrap with this ConfigDir
        QString expected;
    } cases[] = {
        {"missing folder", {}, Win(FDir.path()) + QStringLiteral("\\gone\\"), S},
        {"existing folder", {}, other, other + QLatin1Char('\\')},
        {"older plain file", "<ZEVBRegistrySettings>\r\n<ConfigDir>" + other.toUtf8() + "</ConfigDir>\r\n</ZEVBRegistrySettings>",
         {}, other + QLatin1Char('\\')},
        {"unreadable file", "not a bootstrap file", {}, S},
    };
    for (const Case& c : cases) {
        // A non-empty plain text is written byte for byte; otherwise the bootstrap class saves the
        // row's ConfigDir in its enciphered form. Each pass overwrites what the previous one left.
        if (c.plain.isEmpty()) {
            TZEVBRegistrySettings b;
            b.FileName = S + kBootstrap;
            b.ConfigDir = c.enciphered;
            // On the first pass no program has run yet, so S does not exist and Save() would have
            // no folder to write into.
            QDir().mkpath(Native(S));
            ASSERT_TRUE(b.Save()) << c.name;
        } else {
            WriteWindowsFile(S + kBootstrap, c.plain);
        }
        auto program = Program();
        EXPECT_EQ(program->ConfigDir, c.expected) << c.name;
        EXPECT_FALSE(program->FreshInstall) << c.name;
        // Whatever was there, the file now holds the folder in use, enciphered.
        const QByteArray raw = ReadWindowsFile(S + kBootstrap);
        EXPECT_FALSE(raw.contains("ConfigDir")) << c.name;
        TZEVBRegistrySettings check;
        check.FileName = S + kBootstrap;
        ASSERT_TRUE(check.Load()) << c.name;
        // The stored value may lack the final backslash that the program adds in memory, so it is
        // normalised before the comparison.
        EXPECT_EQ(IncludeTrailingBackslash(check.ConfigDir), c.expected) << c.name;
        EXPECT_EQ(program->GeneralFileName, c.expected + QStringLiteral("general.xml"));
    }
}

// Plants a plain bootstrap, which a main program would rewrite enciphered, and checks that these
// two kinds use its folder yet leave each settings file as it was.
TEST_F(SettingsTest, ServiceAndSchedulerNeverWriteSettings)
{
    for (TZEVBProgramKind kind : {progScheduler, progService}) {
        // The kind's number in the name gives each pass a folder of its own, so a file written in
        // one pass cannot hide in the other.
        const QString other = Win(FDir.path()) + QStringLiteral("\\config%1").arg(int(kind));
        QDir().mkpath(Native(other));
        const QByteArray plain = "<ZEVBRegistrySettings><ConfigDir>" + other.toUtf8() + "</ConfigDir></ZEVBRegistrySettings>";
        WriteWindowsFile(S + kBootstrap, plain);
        {
            // The inner scope ends both objects before the disk is checked, so a save attempted by
            // a destructor would be caught as well as the explicit calls.
            auto program = Program(kind);
            EXPECT_FALSE(program->CanWriteSettings());
            EXPECT_EQ(program->ConfigDir, other + QLatin1Char('\\'));
            // A changed option gives the refused Save() something to lose: if it were written,
            // general.xml would appear in the folder checked below.
            program->optShowSplash = false;
            EXPECT_FALSE(program->Save());
            EXPECT_FALSE(program->SaveBootstrap());
            auto work = Work(program.get());
            // Temporary folders are still made for these kinds; only settings files are off
            // limits. The prefix differs per kind, so programs running side by side can be told
            // apart by folder name.
            EXPECT_EQ(work->TempFolder, work->TempRootPath + ProgramTempPrefix(kind) + QLatin1Char('\\'));
            work->MaxRunningJobs = 3;
            EXPECT_FALSE(work->Save());
        }
        EXPECT_EQ(ReadWindowsFile(S + kBootstrap), plain) << "the plain bootstrap stays as it was";
        EXPECT_FALSE(QFile::exists(Native(other + QStringLiteral("\\general.xml"))));
        EXPECT_FALSE(QFile::exists(Native(other + QStringLiteral("\\worksettings.xml"))));
    }
    EXPECT_EQ(ProgramTempPrefix(progMain), QStringLiteral("_zevbdtmp"));
    EXPECT_EQ(ProgramTempPrefix(progScheduler), QStringLiteral("_zevbprojtmp"));
    EXPECT_EQ(ProgramTempPrefix(progService), QStringLiteral("_zevbprostmp"));
}

// A profiles folder equal to the configuration folder, or above it, is replaced by the default and
// logged; one beside it or inside it is accepted.
TEST_F(SettingsTest, ProfilesFolderMayNotHoldTheConfigurationFolder)
{
    auto program = Program();
    const QString C = program->ConfigDir;
    const QString parent = C.left(C.lastIndexOf(QLatin1Char('\\'), -2) + 1);
    const QString sibling = Win(FDir.path()) + QStringLiteral("\\profiles");
    // The same folder appears with and without its trailing backslash, because the comparison must
    // not depend on how the user typed it.
    struct Case {
        QString configured;
        QString expected;
        bool warned;
    } cases[] = {
        {C, S + QStringLiteral("Profiles\\"), true},
        {ExcludeTrailingBackslash(C), S + QStringLiteral("Profiles\\"), true},
        {parent, S + QStringLiteral("Profiles\\"), true},
        {sibling, sibling + QLatin1Char('\\'), false},
        // A folder inside C is fine (the default is one).
        {C + QStringLiteral("Mine\\"), C + QStringLiteral("Mine\\"), false},
    };
    for (const Case& c : cases) {
        TZEVApplog log(nullptr);
        // Built without Work(), so no file name is set and the configured path below is what
        // LoadAndCheckPaths examines. The fresh log makes the line count belong to this case
        // alone.
        TZEVBWorkSettings work(program.get());
        work.AppLog = &log;
        work.optTempRootPath = TempRoot();
        work.optProfilesPath = c.configured;
        work.LoadAndCheckPaths();
        EXPECT_EQ(work.optProfilesPath, c.expected) << c.configured.toStdString();
        // An exact count also shows that the chosen temporary root and the other default folders
        // added no lines of their own.
        EXPECT_EQ(log.Lines().size(), c.warned ? 1 : 0) << c.configured.toStdString();
        if (c.warned) {
            const QString line = log.Lines().value(0);
            // The line is matched by its level tag at the start and its message at the end, which
            // leaves out the part between them.
            EXPECT_TRUE(line.startsWith(TZEVApplog::LevelTag(1))) << line.toStdString();
            EXPECT_TRUE(line.endsWith(QStringLiteral(" - Configuration directory cannot be a subfolder of the profile directory")))
                << line.toStdString();
        }
    }
}

TEST_F(SettingsTest, TemporaryRootFallsBackAndEachProcessGetsItsOwnFolder)
{
    auto program = Program();
    // A root that cannot be created (a file is in the way) falls back to the system's; the
    // choice stays as it was made.
    WriteWindowsFile(Win(FDir.path()) + QStringLiteral("\\blocker"), "x");
    TZEVBWorkSettings blocked(program.get());
    TZEVApplog log(nullptr);
    blocked.AppLog = &log;
    // "blocker" is a regular file, so no folder can be made below it, whatever rights the user
    // has; the case works for root too.
    blocked.optTempRootPath = Win(FDir.path()) + QStringLiteral("\\blocker\\sub");
    blocked.LoadAndCheckPaths();
    // TempRootPath is the root in use and optTempRootPath is the stored choice. Only the first
    // falls back, so the user's choice is still there for a later start; it merely gains a
    // trailing backslash.
    EXPECT_EQ(blocked.TempRootPath, Win(FDir.path()) + QStringLiteral("\\tmp\\zevb-%1\\").arg(::getuid()));
    EXPECT_EQ(blocked.optTempRootPath, Win(FDir.path()) + QStringLiteral("\\blocker\\sub\\"));
    ASSERT_EQ(log.Lines().size(), 1);
    EXPECT_TRUE(log.Lines().at(0).endsWith(QStringLiteral("blocker\\sub is not used: it cannot be created.")))
        << log.Lines().at(0).toStdString();

    // One after the other while the first still runs: _zevbdtmp, then _zevbdtmp[002]. The
    // chosen root is made private.
    TZEVBWorkSettings first(program.get()), second(program.get());
    // Passed without the trailing backslash, so the checks below also cover that it is added.
    first.optTempRootPath = second.optTempRootPath = ExcludeTrailingBackslash(TempRoot());
    first.LoadAndCheckPaths();
    second.LoadAndCheckPaths();
    EXPECT_EQ(first.optTempRootPath, TempRoot());
    EXPECT_EQ(first.TempRootPath, TempRoot());
    EXPECT_EQ(ModeOf(TempRoot()), 0700);
    EXPECT_EQ(first.TempFolder, TempRoot() + QStringLiteral("_zevbdtmp\\"));
    // Both objects live in this one process, so the first object's hold on its folder must count
    // against the second even without a process boundary.
    EXPECT_EQ(second.TempFolder, TempRoot() + QStringLiteral("_zevbdtmp[002]\\"));

    // Processes starting at the same moment never share a folder.
    const int n = 6;
    const QString race = TempRoot() + QStringLiteral("race\\");
    std::vector<std::unique_ptr<QProcess>> children;
    for (int i = 0; i < n; ++i) {
        auto child = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZEVB_TEST_TEMP_ROOT"), race);
        // The children wait for this file before they exit. Without it an early child could end
        // and free its folder, and a later one could rightly take the same name.
        env.insert(QStringLiteral("ZEVB_TEST_RELEASE"), FDir.path() + QStringLiteral("/release"));
        child->setProcessEnvironment(env);
        child->setProgram(QCoreApplication::applicationFilePath());
        // The child test has a DISABLED_ prefix so that normal runs pass over it; it needs both
        // the extra flag and the exact filter to run.
        child->setArguments({QStringLiteral("--gtest_also_run_disabled_tests"),
                             QStringLiteral("--gtest_filter=SettingsChild.DISABLED_TakeTemporaryFolder")});
        children.push_back(std::move(child));
    }
    // Every child is started before any output is read, so their folder searches overlap as much
    // as possible.
    for (auto& c : children)
        c->start();
    // All alive at once, each with its own folder.
    std::set<QString> folders;
    for (auto& c : children) {
        QString out;
        // At most 600 waits of 100 ms, about a minute per child. ISDIR= is printed after
        // TEMPFOLDER=, so once it shows up the whole folder line has arrived.
        for (int i = 0; i < 600 && !out.contains(QStringLiteral("ISDIR=")); ++i) {
            c->waitForReadyRead(100);
            out += QString::fromUtf8(c->readAllStandardOutput());
        }
        const qsizetype at = out.indexOf(QStringLiteral("TEMPFOLDER="));
        ASSERT_GE(at, 0) << out.toStdString();
        // Skips the 11 characters of "TEMPFOLDER=" and takes the rest of that line only.
        const QString folder = out.mid(at + 11).section(QLatin1Char('\n'), 0, 0).trimmed();
        EXPECT_TRUE(folder.startsWith(race + QStringLiteral("_zevbdtmp"))) << folder.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("ISDIR=1"))) << out.toStdString();
        folders.insert(folder);
    }
    // A set drops duplicates, so six entries mean six different folders; two children sharing one
    // would leave five or fewer.
    EXPECT_EQ(int(folders.size()), n);
    // Written only after every folder has been collected, which lets the children end. It is the
    // same file as the /release path given to them, here in Windows form.
    WriteWindowsFile(Win(FDir.path()) + QStringLiteral("\\release"), "go");
    for (auto& c : children)
        ASSERT_TRUE(c->waitForFinished(60000));
}

// Temporary roots that another user could enter or swap are not used: the user's private root
// is, and the reason is logged. Folders planted by another user are made by nobody.
TEST_F(SettingsTest, TemporaryRootMustBePrivate)
{
    auto program = Program();
    // Mode 01777 makes this folder behave like a system-wide /tmp: everyone may create entries,
    // and the sticky bit keeps users from removing those of others.
    const QString shared = FDir.path() + QStringLiteral("/shared");
    ASSERT_TRUE(QDir().mkpath(shared));
    ::chmod(QFile::encodeName(FDir.path()).constData(), 0755);
    ::chmod(QFile::encodeName(shared).constData(), 01777);
    // The private default root that each refused choice should fall back to.
    const QString own = FDir.path() + QStringLiteral("/tmp/zevb-%1").arg(::getuid());
    // mkdir applies the umask to the requested mode, so the chmod afterwards sets the exact bits
    // the case depends on.
    auto mkdir = [](const QString& path, mode_t mode) {
        ASSERT_EQ(::mkdir(QFile::encodeName(path).constData(), mode), 0);
        ::chmod(QFile::encodeName(path).constData(), mode);
    };
    // Each reason must match the end of the logged message word for word, since the expected line
    // is assembled from it.
    struct Case {
        QString root;
        const char* reason;
    };
    QList<Case> cases;
    // Owned by this user, but 0755 lets others look inside; ownership alone is not enough.
    mkdir(shared + QStringLiteral("/mine-open"), 0755);
    cases.append({shared + QStringLiteral("/mine-open"), "is open to other users (mode 0755)"});
    mkdir(shared + QStringLiteral("/target"), 0700);
    // The relative target resolves inside the shared folder. It is private and belongs to this
    // user, so being reached through a link is the only reason to refuse it.
    ASSERT_EQ(::symlink("target", QFile::encodeName(shared + QStringLiteral("/mine-link")).constData()), 0);
    cases.append({shared + QStringLiteral("/mine-link"), "is a symbolic link"});
    const QStringList asNobody = {"--reuid=65534", "--regid=65534", "--clear-groups"};
    // Only root can switch to another user number, so the planted cases are added just for that
    // account.
    const bool planted = ::geteuid() == 0;
    if (planted) {
        // Runs a command through setpriv as user and group 65534 and returns its exit code; 0
        // means the entry was made with that owner.
        auto nobody = [&](const QStringList& args) { return QProcess::execute("setpriv", asNobody + args); };
        ASSERT_EQ(nobody({"mkdir", "-m", "0777", shared + "/planted-open"}), 0);
        ASSERT_EQ(nobody({"mkdir", "-m", "0700", shared + "/planted-private"}), 0);
        ASSERT_EQ(nobody({"ln", "-s", shared + "/target", shared + "/planted-link"}), 0);
        cases.append({shared + QStringLiteral("/planted-open"), "belongs to user 65534"});
        // Mode 0700 does not help here: the folder is private, but to the wrong user.
        cases.append({shared + QStringLiteral("/planted-private"), "belongs to user 65534"});
        cases.append({shared + QStringLiteral("/planted-link"), "is a symbolic link"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root.toStdString());
        TZEVApplog log(nullptr);
        TZEVBWorkSettings work(program.get());
        work.AppLog = &log;
        work.optTempRootPath = Win(c.root);
        work.LoadAndCheckPaths();
        // The fallback must be both chosen and used: TempFolder has to lie below it, while the
        // user's choice stays stored unchanged apart from the backslash.
        EXPECT_EQ(work.TempRootPath, Win(own) + QLatin1Char('\\'));
        EXPECT_TRUE(work.TempFolder.startsWith(work.TempRootPath)) << work.TempFolder.toStdString();
        EXPECT_EQ(work.optTempRootPath, Win(c.root) + QLatin1Char('\\'));
        ASSERT_EQ(log.Lines().size(), 1);
        EXPECT_TRUE(log.Lines().at(0).endsWith(QStringLiteral(" - The temporary folder %1 is not used: it %2.")
                                                   .arg(Win(c.root), QLatin1String(c.reason))))
            << log.Lines().at(0).toStdString();
        // Catches a root that is refused only after something was already created in it. For a
        // link, this lists the folder it points to.
        EXPECT_TRUE(QDir(c.root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty()) << "nothing made there";
    }
    EXPECT_TRUE(QDir(shared + QStringLiteral("/target")).isEmpty());
    // The cases any user can set up have been checked by now; skipping returns from the test, so
    // nothing below runs.
    if (!planted)
        GTEST_SKIP() << "folders planted by another user need root";

    // The default root planted by another user in a shared temporary folder: passed over.
    qputenv("TMPDIR", QFile::encodeName(shared));
    // The default name and its "[2]" successor are both taken by the other user, one as an open
    // folder and one as a link, so the search has to go on to "[3]".
    const QString name = shared + QStringLiteral("/zevb-%1").arg(::getuid());
    ASSERT_EQ(QProcess::execute("setpriv", asNobody + QStringList{"mkdir", "-m", "0777", name}), 0);
    ASSERT_EQ(QProcess::execute("setpriv", asNobody + QStringList{"ln", "-s", shared + "/target", name + "[2]"}), 0);
    TZEVApplog log(nullptr);
    TZEVBWorkSettings work(program.get());
    work.AppLog = &log;
    work.LoadAndCheckPaths();
    EXPECT_EQ(work.TempRootPath, Win(name) + QStringLiteral("[3]\\"));
    EXPECT_EQ(ModeOf(work.TempRootPath), 0700);
    EXPECT_TRUE(work.optTempRootPath.isEmpty());
    // One line per name passed over, in the order tried; the successful "[3]" adds none.
    ASSERT_EQ(log.Lines().size(), 2);
    EXPECT_TRUE(log.Lines().at(0).endsWith(QStringLiteral(" - The temporary folder %1 is not used: it belongs to user 65534.").arg(Win(name))))
        << log.Lines().at(0).toStdString();
    EXPECT_TRUE(log.Lines().at(1).endsWith(QStringLiteral("[2] is not used: it is a symbolic link."))) << log.Lines().at(1).toStdString();
}

// The common data folder in a child process with the given environment, optionally as nobody.
static QString ChildCommonDataFolder(const QMap<QString, QString>& env, bool asNobody)
{
    // Runs the reporting test in a new process, so each call sees exactly the environment and user
    // it asks for and leaves this process unchanged.
    QProcess child;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // Both variables are removed before the caller's entries go in, so a value set on the
    // developer's machine cannot decide the result. Other variables, HOME among them, are
    // inherited unless given.
    for (const QString& name : {QStringLiteral("ZEVB_COMMON_DATA"), QStringLiteral("XDG_DATA_HOME")})
        e.remove(name);
    for (auto it = env.begin(); it != env.end(); ++it)
        e.insert(it.key(), it.value());
    child.setProcessEnvironment(e);
    QStringList args = {QStringLiteral("--gtest_also_run_disabled_tests"),
                        QStringLiteral("--gtest_filter=SettingsChild.DISABLED_ReportCommonDataFolder")};
    if (asNobody) {
        // setpriv takes its own options first, then the program, then that program's arguments.
        // The executable is therefore put before the gtest flags, and the options before both.
        args.prepend(QCoreApplication::applicationFilePath());
        args = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")} + args;
        child.start(QStringLiteral("setpriv"), args);
    } else {
        child.start(QCoreApplication::applicationFilePath(), args);
    }
    // The marker texts for a timeout and for absent output are no valid folders, so either one
    // fails the caller's comparison and shows what went wrong.
    if (!child.waitForFinished(60000))
        return QStringLiteral("<timeout>");
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    const qsizetype at = out.indexOf(QStringLiteral("COMMONDATA="));
    return at < 0 ? QStringLiteral("<none>") : out.mid(at + 11).section(QLatin1Char('\n'), 0, 0).trimmed();
}

// Tries the sources in order of precedence: ZEVB_COMMON_DATA, then /var/lib when it is writable,
// then XDG_DATA_HOME, then .local/share below the home folder. Not a fixture test, so no prepared
// folders are involved.
TEST(SettingsFolders, CommonDataFolderChain)
{
    // The trailing slash of the given value is dropped: /srv/zevb/ is reported as C:\srv\zevb.
    EXPECT_EQ(ChildCommonDataFolder({{QStringLiteral("ZEVB_COMMON_DATA"), QStringLiteral("/srv/zevb/")}}, false),
              QStringLiteral("C:\\srv\\zevb"));
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root: /var/lib writable, and a child as another user";
    EXPECT_EQ(ChildCommonDataFolder({}, false), QStringLiteral("C:\\var\\lib"));
    // A user who may not write /var/lib: the user's data folder.
    EXPECT_EQ(ChildCommonDataFolder({{QStringLiteral("XDG_DATA_HOME"), QStringLiteral("/srv/xdg")}}, true),
              QStringLiteral("C:\\srv\\xdg"));
    // XDG_DATA_HOME counts only as an absolute path, so "relative" is passed over and the folder
    // is derived from HOME.
    EXPECT_EQ(ChildCommonDataFolder({{QStringLiteral("XDG_DATA_HOME"), QStringLiteral("relative")},
                                     {QStringLiteral("HOME"), QStringLiteral("/home/someone")}},
                                    true),
              QStringLiteral("C:\\home\\someone\\.local\\share"));
}

// Child half of ChildCommonDataFolder, which looks for this exact COMMONDATA= label and reads to
// the end of the line.
TEST(SettingsChild, DISABLED_ReportCommonDataFolder)
{
    std::printf("COMMONDATA=%s\n", CommonAppDataFolder().toUtf8().constData());
}

// Run by TemporaryRootFallsBackAndEachProcessGetsItsOwnFolder in child processes: one program start that reports its folder.
TEST(SettingsChild, DISABLED_TakeTemporaryFolder)
{
    const QString root = qEnvironmentVariable("ZEVB_TEST_TEMP_ROOT");
    // Stops at once if the test is started by hand without the variables its parent sets.
    ASSERT_FALSE(root.isEmpty());
    // Made without program settings; the parent still expects the main program's folder prefix
    // from it.
    TZEVBWorkSettings work;
    work.optTempRootPath = root;
    work.LoadAndCheckPaths();
    // The order of the two labels is part of the agreement with the parent, which takes the second
    // as the sign that the first is complete.
    std::printf("TEMPFOLDER=%s\nISDIR=%d\n", work.TempFolder.toUtf8().constData(),
                int(QFileInfo(zevb::platform::NativePath(work.TempFolder)).isDir()));
    // Standard output is a pipe here and therefore buffered. Without the flush the parent would
    // see nothing while this process waits for the release file, which the parent writes only
    // after reading the output.
    std::fflush(stdout);
    // Alive (its folder held) until the parent has heard from every child.
    const QString release = qEnvironmentVariable("ZEVB_TEST_RELEASE");
    // At most 6000 waits of 10 ms, about a minute, so a parent that died cannot leave this process
    // running for good. An empty release path ends the wait at once.
    for (int i = 0; i < 6000 && !release.isEmpty() && !QFileInfo::exists(release); ++i)
        QThread::msleep(10);
}

// Checks the suffix per kind, the numbering of taken names, and the refusal when there is no logs
// folder.
TEST_F(SettingsTest, NewLogFileNameIsDatedAndUnique)
{
    auto program = Program();
    auto work = Work(program.get());
    const QString logs = work->optLogsPath;
    const QString day = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    // The order of the rows matters: kind 4 takes the plain "_" name, and kind 0 shares that
    // suffix, so it comes next and gets "_[2]".
    struct Case {
        int kind;
        const char* suffix;
    } cases[] = {{1, "_app"}, {2, "_pr"}, {3, "_srv"}, {5, "_cmd"}, {4, "_"}, {0, "_[2]"}};
    // The logs folder is reached once and held, and each name is then taken through that hold
    // rather than by looking the path up again.
    zevb::platform::THeldFolder held;
    ASSERT_TRUE(work->ReachLogsFolder(held));
    for (const Case& c : cases)
        EXPECT_EQ(work->NewLogFileName(c.kind, held),
                  QString(logs + day + QLatin1String(c.suffix) + QStringLiteral(".txt")))
            << c.kind;
    // The plain name is taken now (each call takes its name at once).
    EXPECT_EQ(work->NewLogFileName(2, held), logs + day + QStringLiteral("_pr[2].txt"));
    // The _pr name was taken in the table and _pr[2] by the call above, so the count goes on to 3
    // although no text was ever written to either file.
    EXPECT_EQ(work->NewLogFileName(2, held), logs + day + QStringLiteral("_pr[3].txt"));
    // The call itself creates the file; that is what keeps a second caller from being given the
    // same name.
    EXPECT_TRUE(QFile::exists(Native(logs + day + QStringLiteral("_pr[3].txt"))));
    // With an empty logs path there is nothing to reach, and asking for a name through the closed
    // hold gives an empty string instead of a file elsewhere.
    work->optLogsPath.clear();
    held.Close();
    EXPECT_FALSE(work->ReachLogsFolder(held));
    EXPECT_TRUE(work->NewLogFileName(2, held).isEmpty());
}

// A logs folder the user put below another account's folder is made only where the folder's own
// name leads: that account's link on the way (to a folder of root's) makes nothing there and the
// program log says why; below the account's own folder it is made.
TEST_F(SettingsTest, LogsFolderIsNeverMadeThroughAnotherAccountsLink)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs as root with a second account";
    constexpr uid_t account = 65534;
    const QString base = FDir.path() + QStringLiteral("/shared"), theirs = base + QStringLiteral("/account"),
                  roots = base + QStringLiteral("/roots");
    ASSERT_TRUE(QDir().mkpath(theirs));
    ASSERT_TRUE(QDir().mkpath(roots));
    // Others may pass through the base, while 0700 on root's folder means the second account could
    // not write there itself; only the program running as root could do it on its behalf.
    ASSERT_EQ(::chmod(QFile::encodeName(base).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(roots).constData(), 0700), 0);
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), account, account), 0);
    const QByteArray link = QFile::encodeName(theirs + QStringLiteral("/up"));
    ASSERT_EQ(::symlink(QFile::encodeName(roots).constData(), link.constData()), 0);
    // lchown changes the link itself. A plain chown would follow it and give root's folder away,
    // and the case would no longer test a foreign link.
    ASSERT_EQ(::lchown(link.constData(), account, account), 0);
    auto program = Program();
    auto work = Work(program.get());
    const QString behindLink = Win(theirs + QStringLiteral("/up/logs"));
    // Work() has already checked the default folders, so the path is changed afterwards and the
    // check is run again on this value alone.
    work->optLogsPath = behindLink;
    work->LoadAndCheckPaths();
    EXPECT_FALSE(QFileInfo::exists(roots + QStringLiteral("/logs")));
    // Filtering by the full message keeps unrelated lines out of the count and requires the reason
    // to be logged exactly once.
    EXPECT_EQ(FLog.Lines()
                  .filter(QStringLiteral("Cannot use the logs folder ") + behindLink
                          + QStringLiteral(" (a link on its way belongs to another account)"))
                  .size(),
              1)
        << FLog.Lines().join(QLatin1Char('\n')).toStdString();
    // Two missing levels below the account's own folder with no link on the way, so both are made.
    work->optLogsPath = Win(theirs + QStringLiteral("/own/logs"));
    work->LoadAndCheckPaths();
    EXPECT_TRUE(QFileInfo(theirs + QStringLiteral("/own/logs")).isDir());
    // Still one line in total: the accepted folder added no complaint to the one from the link.
    EXPECT_EQ(FLog.Lines().filter(QStringLiteral("Cannot use the logs folder")).size(), 1);
}

TEST_F(SettingsTest, ApplicationLogIsSavedWithItsPropertiesFile)
{
    const QString day = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    for (TZEVBProgramKind kind : {progMain, progService}) {
        auto program = Program(kind);
        auto work = Work(program.get());
        // A temporary object that never got a log has nothing to save and returns false, so it
        // makes no file that could disturb the names checked below.
        EXPECT_FALSE(TZEVBWorkSettings(program.get()).SaveApplicationLog()); // no log
        FLog.Add(QStringLiteral("Program started."), 0);
        ASSERT_TRUE(work->SaveApplicationLog());
        // Text and properties share this base name, one ending in .txt and the other in .log; the
        // suffix tells the service's log from the main program's.
        const QString name = work->optLogsPath + day + (kind == progService ? QStringLiteral("_srv") : QStringLiteral("_app"));
        EXPECT_TRUE(ReadWindowsFile(name + QStringLiteral(".txt")).contains("Program started."));
        TZEVLogFileProperties properties;
        properties.LoadFromFile(name + QStringLiteral(".log"));
        EXPECT_EQ(properties.LogCreator, kind == progService ? logcService : logcApp);
        EXPECT_EQ(properties.LogType, logInfo);
    }
    // A later start of the same day adds its lines to that day's log: no new files.
    auto program = Program();
    auto work = Work(program.get());
    // The file list is taken before the second save, so an extra numbered log or properties file
    // would show up as a difference.
    const QStringList before = QDir(Native(work->optLogsPath)).entryList(QDir::Files);
    TZEVApplog second(nullptr);
    second.Add(QStringLiteral("Second start."), 0);
    // Swapped in for the fixture's log, so the save has just the new line to add; the older line
    // can then only come from the existing file.
    work->AppLog = &second;
    ASSERT_TRUE(work->SaveApplicationLog());
    EXPECT_EQ(QDir(Native(work->optLogsPath)).entryList(QDir::Files), before);
    const QByteArray text = ReadWindowsFile(work->optLogsPath + day + QStringLiteral("_app.txt"));
    EXPECT_TRUE(text.contains("Program started.")) << text.toStdString();
    // The later position shows that the new line was added after the old text rather than put
    // before it.
    EXPECT_GT(text.indexOf("Second start."), text.indexOf("Program started.")) << text.toStdString();
}

// Builds the settings from the identity record instead of literal strings, and checks that folder
// and bootstrap name both come from its fields.
TEST_F(SettingsTest, IdentityNamesTheSettingsFolderAndBootstrapFile)
{
    TZEVApplicationInfo identity;
    InitApplicationInfo(identity);
    TZVBSettings program(identity, progMain);
    EXPECT_EQ(program.BootstrapFileName, identity.SettingsFileName);
    EXPECT_EQ(program.SettingsFolder, Win(FDir.path()) + QStringLiteral("\\common\\") + identity.MakerName +
                                          QLatin1Char('\\') + identity.FullProductName + QLatin1Char('\\'));
    EXPECT_TRUE(QFile::exists(Native(program.SettingsFolder + identity.SettingsFileName)));
}

// The disabled state is just a marker file in the profiles folder, so it can be set and cleared
// repeatedly; asking for the state it already has still succeeds.
TEST_F(SettingsTest, ProfilesDisabledMarker)
{
    auto program = Program();
    auto work = Work(program.get());
    const QString marker = work->optProfilesPath + QStringLiteral("_prlck.dat");
    EXPECT_FALSE(work->ProfilesDisabled());
    EXPECT_TRUE(work->SetProfilesDisabled(true));
    EXPECT_TRUE(QFile::exists(Native(marker)));
    EXPECT_TRUE(work->ProfilesDisabled());
    EXPECT_TRUE(work->SetProfilesDisabled(true)); // already there
    EXPECT_TRUE(work->SetProfilesDisabled(false));
    EXPECT_FALSE(QFile::exists(Native(marker)));
    EXPECT_FALSE(work->ProfilesDisabled());
    EXPECT_TRUE(work->SetProfilesDisabled(false)); // already gone
    // Without a profiles folder there is no place for the marker: setting it fails, and the query
    // answers false.
    work->optProfilesPath.clear();
    EXPECT_FALSE(work->SetProfilesDisabled(true));
    EXPECT_FALSE(work->ProfilesDisabled());
}

TEST_F(SettingsTest, GeneralFileCDSizeZeroLoadsAsSevenHundredMiB)
{
    QDir().mkpath(Native(S));
    // 700 x 1024 x 1024 is 734003200, the size a stored 0 turns into. The second row, 650 MiB or
    // 681574400, shows that a real value is kept.
    for (const auto& [stored, expected] : {std::pair<QByteArray, qint64>{"0", 734003200}, {"681574400", 681574400}}) {
        WriteWindowsFile(S + QStringLiteral("general.xml"), "<ZVBSettings>\r\n<CDSize>" + stored + "</CDSize>\r\n</ZVBSettings>");
        auto program = Program(progService); // reads, never writes back
        EXPECT_EQ(program->CDSize, expected) << stored.constData();
    }
}

TEST_F(SettingsTest, MiscSettingsAreReadAndGlobalWhileTheProgramSettingsLive)
{
    // Confirms a clean start: a pointer left over from another test would make the checks below
    // meaningless.
    EXPECT_EQ(GlobalMiscSettings(), nullptr);
    QDir().mkpath(Native(S));
    WriteWindowsFile(S + QStringLiteral("misc.xml"),
             "<ZEVBMiscSettings>\r\n<FTPDataPortMax>1100</FTPDataPortMax>\r\n<FTPDataPortMin>1024</FTPDataPortMin>\r\n"
             "<optCaptionNoVersion>True</optCaptionNoVersion>\r\n</ZEVBMiscSettings>");
    {
        // The scope bounds the life of the program settings: building them reads misc.xml and sets
        // the global pointer, ending them clears it again.
        auto program = Program();
        ASSERT_NE(GlobalMiscSettings(), nullptr);
        EXPECT_EQ(GlobalMiscSettings()->FTPDataPortMin, 1024);
        EXPECT_EQ(GlobalMiscSettings()->FTPDataPortMax, 1100);
        EXPECT_TRUE(GlobalMiscSettings()->optCaptionNoVersion);
    }
    EXPECT_EQ(GlobalMiscSettings(), nullptr);
}

TEST_F(SettingsTest, SavedServersAndGlobalFTPSettingsPersist)
{
    auto program = Program();
    {
        // The first work settings end with this scope, so the values checked afterwards can only
        // have come from the file.
        auto work = Work(program.get());
        TZEVFTPServer* ftp = work->FTPServers()->Add();
        ftp->ServerID = "FTP1";
        ftp->Title = "Backup host";
        ftp->GetFTPConnectionParams()->Host = "ftp.example.org";
        ftp->GetFTPConnectionParams()->Port = 2121;
        ftp->GetFTPConnectionParams()->SetPassword(QStringLiteral("secret"));
        work->SMTPServers()->Add()->ServerID = "MAIL";
        work->RemoteWSServers()->Add()->ServerID = "RWS";
        work->GlobalFTPConnectionParams()->TransferMode = zevFTPTransferModeActive;
        ASSERT_TRUE(work->Save());
        EXPECT_EQ(ModeOf(work->FileName), 0600);
        // The password must not be readable in the file, yet it has to come back in full from
        // GetPassword() below.
        EXPECT_FALSE(ReadWindowsFile(work->FileName).contains("secret"));
    }
    auto work = Work(program.get());
    ASSERT_EQ(work->FTPServers()->Count(), 1);
    EXPECT_EQ(work->SMTPServers()->FindByID("mail")->ServerID, QByteArray("MAIL"));
    EXPECT_EQ(work->RemoteWSServers()->Count(), 1);
    EXPECT_EQ(work->GlobalFTPConnectionParams()->TransferMode, zevFTPTransferModeActive);

    // An unknown server ID leaves the caller's own parameters as they are; a known one replaces
    // host, port and password with those of the saved server.
    TZEVFTPConnectionParams params;
    params.Host = "custom";
    work->AssignFTPServerParams(&params, "nosuchserver");
    EXPECT_EQ(params.Host, QByteArray("custom"));
    work->AssignFTPServerParams(&params, "ftp1"); // IDs compare without case
    EXPECT_EQ(params.Host, QByteArray("ftp.example.org"));
    EXPECT_EQ(params.Port, 2121);
    EXPECT_EQ(params.GetPassword(), QStringLiteral("secret"));
    // A null target must simply be ignored; the check is that the call returns.
    work->AssignFTPServerParams(nullptr, "ftp1");
}

TEST_F(SettingsTest, JobsReadASnapshot)
{
    auto program = Program();
    auto work = Work(program.get());
    work->MaxRunningJobs = 2;
    work->optWebAdminPasswordEnc = "enc";
    work->FTPServers()->Add()->ServerID = "A";
    auto snapshot = work->Snapshot();
    // The originals are changed after the snapshot was taken, so the old values below show that
    // lists and plain fields were copied, not shared.
    work->FTPServers()->Clear();
    work->MaxRunningJobs = 5;
    work->optLogsPath = QStringLiteral("C:\\elsewhere\\");
    EXPECT_EQ(snapshot->MaxRunningJobs, 2);
    EXPECT_EQ(snapshot->optLogsPath, S + QStringLiteral("Logs\\"));
    EXPECT_EQ(snapshot->optWebAdminPasswordEnc, QByteArray("enc"));
    // The copy names the same process folder instead of taking one of its own, so a job works in
    // the program's existing folder.
    EXPECT_EQ(snapshot->TempFolder, work->TempFolder);
    ASSERT_EQ(snapshot->FTPServers()->Count(), 1);
    EXPECT_EQ(snapshot->FTPServers()->GetItem(0)->ServerID, QByteArray("A"));
    EXPECT_TRUE(snapshot->IsSnapshot());
    // A snapshot may be out of date, so it refuses to save; otherwise it could put old values back
    // over newer ones.
    EXPECT_FALSE(snapshot->Save());
}

// The program-wide work settings pointer never outlives the settings it names: a job started after
// them finds none instead of reading freed memory.
TEST_F(SettingsTest, GlobalWorkSettingsGoWithTheirObject)
{
    auto program = Program();
    // Lives through the whole test, while the object in the inner scope shows what happens when
    // the registered one ends.
    auto kept = Work(program.get());
    {
        auto work = Work(program.get());
        SetGlobalWorkSettings(work.get());
        EXPECT_EQ(GlobalWorkSettings(), work.get());
    }
    EXPECT_EQ(GlobalWorkSettings(), nullptr);
    SetGlobalWorkSettings(kept.get());
    // The destructor must compare the global pointer with its own object before clearing it;
    // clearing without that check would drop the settings still in use.
    Work(program.get()).reset(); // another object's end leaves it alone
    EXPECT_EQ(GlobalWorkSettings(), kept.get());
    SetGlobalWorkSettings(nullptr);
}

// The defaults of every published property, read through the property system (so the names
// are checked as the files store them).
TEST_F(SettingsTest, PublishedDefaults)
{
    auto program = Program();
    // Takes an object and a table of names and defaults, and compares through Qt's property
    // system, nested objects included.
    auto expectDefaults = [](const QObject* object, const std::vector<std::pair<const char*, QVariant>>& table) {
        int published = 0;
        // Starts after the properties every QObject has, such as objectName. Requiring the count
        // to equal the table size means that a newly published property fails here until it gets a
        // row.
        for (int i = QObject::staticMetaObject.propertyCount(); i < object->metaObject()->propertyCount(); ++i)
            ++published;
        EXPECT_EQ(published, int(table.size())) << object->metaObject()->className();
        for (const auto& [name, value] : table) {
            const QVariant actual = object->property(name);
            ASSERT_TRUE(actual.isValid()) << name;
            // An enumeration arrives as a variant of its own type, so it is compared by number;
            // other values must match as they are.
            if (actual.metaType().flags() & QMetaType::IsEnumeration)
                EXPECT_EQ(actual.toInt(), value.toInt()) << name;
            else
                EXPECT_EQ(actual, value) << name;
        }
    };
    // Two kinds of empty text, since some properties hold a QString and others a QByteArray; each
    // row has to use the one that fits.
    const QVariant T{true}, F{false}, none{QString()}, noText{QByteArray()};
    // Rows that wrap an accessor's result compare pointers: the property must return the same
    // nested object as the accessor, not a second one.
    expectDefaults(program.get(), {
        {"LayoutMode", int(layoutFull)}, {"FullLayout", T}, {"LastBackupSet", none}, {"LastProfileGroupID", noText},
        {"optShowSplash", T}, {"optStartMinimized", F}, {"optTipOfTheDay", F}, {"optMinimizeToTray", F},
        {"optOpenLastBackupSet", T}, {"optApplicationUpdateURL", noText}, {"optUpdateAutoCheck", F},
        {"optUpdateDayInterval", 7}, {"optUpdateIncludeBeta", F}, {"LastUpdateCheck", 0}, {"optUpdateUseIEProxy", T},
        {"optUpdateUseCustomProxy", F}, {"optUpdateProxyAddress", noText}, {"optUpdateProxyPort", 8080},
        {"optExplorerAssociateEncryptedFiles", F}, {"optExplorerCMEncIntegration", F}, {"optJobStartShowDetails", F},
        {"optMinimizeOnBackup", F}, {"optRestoreOnBackupEnd", T}, {"optShowBackupProgress", T},
        {"optJobProgressStartInBackground", F}, {"optJobProgressDocked", T}, {"optJobProgressDockDocked", F},
        {"optShowBackupProgressDetails", T}, {"optJobProgressOnTop", F}, {"optJobProgressAutoRemove", F},
        {"optBallonPopup", T}, {"optCompareToolPath", none}, {"optCompareToolParams", none},
        {"optBIOpenLastArchive", F},
        {"optProfileItemsViewSettings", QVariant::fromValue(program->ProfileItemsViewSettings())},
        {"TemplateFileMasks", QVariant::fromValue(program->TemplateFileMasks())},
        {"optArchivesViewSettings", QVariant::fromValue(program->ArchivesViewSettings())},
        {"optArchiveContentViewSettings", QVariant::fromValue(program->ArchiveContentViewSettings())},
        {"optSchedulesGroupByProfiles", F}, {"optServiceCheckStatus", F}, {"optShowAdvOptions", F},
        {"optSchedulerTemplateEnabled", F}, {"optSchedulerTemplateName", none},
        {"CDSize", qint64(734003200)}, // 0 by default, taken as 700 MiB after loading
        {"SyncAutoUpdate", F}, {"LastRunDateTime", 0},
        {"UIDesktopFull", QVariant::fromValue(program->UIDesktopFull())},
        {"UIDesktopSideBySide", QVariant::fromValue(program->UIDesktopSideBySide())},
        {"UIDesktopColumn", QVariant::fromValue(program->UIDesktopColumn())},
        {"UIDesktopTabbed", QVariant::fromValue(program->UIDesktopTabbed())},
        {"UIDesktopMini", QVariant::fromValue(program->UIDesktopMini())},
    });
    // No layout has been made current yet, although each of the desktop objects already exists.
    EXPECT_EQ(program->CurrentDesktop(), nullptr);
    const TZEVBUIDesktop* desktop = program->UIDesktopMini();
    EXPECT_EQ(desktop->Layout, layoutMini);
    EXPECT_TRUE(desktop->FirstUse);
    expectDefaults(desktop, {
        {"MWToolBarHideCaptions", F}, {"MWToolBarExpandButtons", F},
        {"WndMain", QVariant::fromValue(desktop->GetWndMain())},
        {"TreeViewOptionsList", QVariant::fromValue(desktop->GetTreeViewOptionsList())},
        {"ControlOptionsList", QVariant::fromValue(desktop->GetControlOptionsList())},
        {"MWLogAreaHeight", 0}, {"MWBottomPageIndex", 0}, {"WPropertiesTop", 0}, {"WPropertiesLeft", 0},
        {"WndSyncItemOpt", QVariant::fromValue(desktop->GetWndSyncItemOpt())},
        {"WndRestoreOpt", QVariant::fromValue(desktop->GetWndRestoreOpt())},
        {"WndSearchOpt", QVariant::fromValue(desktop->GetWndSearchOpt())},
        {"WndFileSearchOpt", QVariant::fromValue(desktop->GetWndFileSearchOpt())},
        {"WndViewerOpt", QVariant::fromValue(desktop->GetWndViewerOpt())},
        {"WndAdvancedLogsOpt", QVariant::fromValue(desktop->GetWndAdvancedLogsOpt())},
        {"WndEditProfileOpt", QVariant::fromValue(desktop->GetWndEditProfileOpt())},
        {"WndFTPBrowser", QVariant::fromValue(desktop->GetWndFTPBrowser())},
        {"CtrlAdvancedLogsListHeight", 0},
    });
    EXPECT_EQ(desktop->GetXMLTag(), QByteArray("ZEVBUIDesktop"));
    expectDefaults(desktop->GetWndMain(),
                   {{"Maximized", F}, {"Top", 0}, {"Left", 0}, {"Width", 0}, {"Height", 0}, {"Scale", 0},
                    {"FontHeight", 0}});
    TZEVBTVOptions tv;
    expectDefaults(&tv, {{"GridLinesV", F}, {"GridLinesH", F}, {"SortColumn", -1}, {"SortDirection", 0}});
    // The tag is compared letter for letter, as are the XML tags below, so its spelling counts as
    // part of the format.
    EXPECT_EQ(tv.GetItemTag(), QByteArray("ZEVBTVColummOptions"));
    EXPECT_EQ(program->GetXMLTag(), QByteArray("ZVBSettings"));
    EXPECT_EQ(program->PendingJobProgressDocked, -1);
    EXPECT_TRUE(program->PendingProfilesPath.isEmpty() && program->PendingTempRootPath.isEmpty() &&
                program->PendingPluginsPath.isEmpty() && program->PendingLogsPath.isEmpty());
    EXPECT_FALSE(program->NewsFileExisted);

    expectDefaults(program->ProfileItemsViewSettings(),
                   {{"GroupByCat", T}, {"AutoExpand", T}, {"ShowIncluded", T}, {"ShowExcluded", T}});
    EXPECT_EQ(program->ProfileItemsViewSettings()->GetXMLTag(), QByteArray("ProfileItemsViewSettings"));
    expectDefaults(program->ArchivesViewSettings(), {{"GroupByMode", 1}, {"GroupByCustomSize", qint64(734003200)}});
    EXPECT_EQ(program->ArchivesViewSettings()->GetXMLTag(), QByteArray("ArchivesViewSettings"));
    expectDefaults(program->ArchiveContentViewSettings(), {{"ShowIncluded", T}, {"ShowExcluded", T}});
    EXPECT_EQ(program->ArchiveContentViewSettings()->GetXMLTag(), QByteArray("ArchiveContentViewSettings"));

    TZEVBMiscSettings misc;
    expectDefaults(&misc, {{"optCaptionNoVersion", F}, {"FTPDataPortMin", 0}, {"FTPDataPortMax", 0}});
    EXPECT_EQ(misc.GetXMLTag(), QByteArray("ZEVBMiscSettings"));
    TZEVBRegistrySettings bootstrap;
    expectDefaults(&bootstrap, {{"ConfigDir", none}});
    EXPECT_EQ(bootstrap.GetXMLTag(), QByteArray("ZEVBRegistrySettings"));
    EXPECT_EQ(bootstrap.Password(), QByteArray("HUNVQEPOLXAT"));

    // Nothing is loaded or checked here, so the paths are still empty; the Logs, Profiles and
    // other folders seen in the first test are filled in by LoadAndCheckPaths.
    TZEVBWorkSettings work(program.get());
    expectDefaults(&work, {
        {"optLogsPath", none}, {"optTempRootPath", none}, {"optProfilesPath", none}, {"optPluginsPath", none},
        {"optActionsPath", none}, {"MaxRunningJobs", 0},
        {"FTPServers", QVariant::fromValue(work.FTPServers())},
        {"RemoteWSServers", QVariant::fromValue(work.RemoteWSServers())},
        {"SMTPServers", QVariant::fromValue(work.SMTPServers())},
        {"GlobalFTPConnectionParams", QVariant::fromValue(work.GlobalFTPConnectionParams())},
        {"DefaultSMTPParams", QVariant::fromValue(work.DefaultSMTPParams())}, {"LogsPurgeEnabled", F}, {"LogsPurgeDays", 30},
        {"LogsStartupCheckNew", T}, {"SoundEnabled", F}, {"SoundJobBeforeEnabled", T}, {"SoundJobAfterEnabled", T},
        {"SoundJobOnErrorEnabled", T}, {"SoundJobBeforePath", none}, {"SoundJobAfterPath", none},
        {"SoundJobOnErrorPath", none}, {"optWebAdminEnabled", F}, {"optWebAdminPort", 4777},
        {"optWebAdminUsername", noText}, {"optWebAdminPasswordEnc", noText}, {"optWebAdminLog", T},
        {"optTLSCAFile", none}, {"optTaskUnitFolder", none}, {"optTaskCheckProgram", none},
        {"CDRWDrives", QStringList()},
        {"optServiceCommandPort", 3835}, {"optServiceNotifyPort", 3846}, {"optServiceGroup", none},
        {"optServiceUnitFolder", QStringLiteral("/etc/systemd/system")},
    });
    EXPECT_EQ(work.GetXMLTag(), QByteArray("ZEVBWorkSettings"));
    EXPECT_EQ(work.FTPServers()->Count() + work.RemoteWSServers()->Count() + work.SMTPServers()->Count(), 0);
}

TEST_F(SettingsTest, TemplateMasksAndDefaultMailSettings)
{
    {
        auto program = Program();
        TZEVFileMaskCollection* masks = program->TemplateFileMasks();
        ASSERT_EQ(masks->Count(), 4);
        EXPECT_EQ(masks->GetItem(0)->Title, "All Files");
        EXPECT_EQ(masks->GetItem(0)->FileExts, "*.*");
        EXPECT_EQ(masks->GetItem(1)->Title, "Office Files");
        EXPECT_EQ(masks->GetItem(3)->FileExts, "*.zip,*.7z,*.rar,*.ace,*.gz");
        // A saved set replaces the defaults.
        masks->Clear();
        TZEVFileMaskItem* mine = masks->Add();
        mine->Title = "Mine";
        mine->FileExts = "*.kdbx";
        // Saved explicitly; the mail settings below go to the work settings file and need a Save()
        // of their own.
        ASSERT_TRUE(program->Save());

        auto work = Work(program.get());
        work->DefaultSMTPParams()->SMTPServerID = "SRV1";
        ASSERT_TRUE(work->Save());
    }
    auto program = Program();
    // One mask and not five: the saved set replaces the four built-in ones instead of being added
    // to them.
    ASSERT_EQ(program->TemplateFileMasks()->Count(), 1);
    EXPECT_EQ(program->TemplateFileMasks()->GetItem(0)->FileExts, "*.kdbx");
    auto work = Work(program.get());
    EXPECT_EQ(work->DefaultSMTPParams()->SMTPServerID, "SRV1");
    // The snapshot must copy the nested mail settings as well, not only the plain fields and
    // server lists.
    EXPECT_EQ(work->Snapshot()->DefaultSMTPParams()->SMTPServerID, "SRV1");
}

// A general.xml or worksettings.xml cut short or with an element left open: the defaults are
// used, the damaged file is copied beside itself and never written over.
TEST_F(SettingsTest, DamagedSettingsFilesAreKeptAndNeverWrittenOver)
{
    {
        // Values that differ from the defaults are stored first, so a fall back to defaults can be
        // told apart from a successful load.
        auto program = Program();
        program->optShowSplash = false;
        auto work = Work(program.get());
        work->MaxRunningJobs = 3;
        work->FTPServers()->Add()->ServerID = "FTP1";
        ASSERT_TRUE(work->Save());
    }
    const QString general = S + QStringLiteral("general.xml");
    const QString workFile = S + QStringLiteral("worksettings.xml");
    // Read after the scope has closed, because general.xml is written by the program settings'
    // destructor.
    const QByteArray wholeGeneral = ReadWindowsFile(general), wholeWork = ReadWindowsFile(workFile);
    // Makes sure the text to be removed is there; otherwise replace() would change nothing and the
    // "left open" case would test whole files.
    ASSERT_TRUE(wholeGeneral.contains("</optShowSplash>"));
    ASSERT_TRUE(wholeWork.contains("</MaxRunningJobs>"));

    QList<std::tuple<QByteArray, QByteArray, QByteArray>> cases;
    // Part 0.0 gives an empty file, which counts as damaged and not as missing. At 0.99 a file of
    // 1000 bytes keeps 990, so little more than the closing tag is lost.
    for (double part : { 0.0, 0.1, 0.5, 0.99 })
        cases.append({ "cut at " + QByteArray::number(part), wholeGeneral.left(qsizetype(wholeGeneral.size() * part)),
                       wholeWork.left(qsizetype(wholeWork.size() * part)) });
    cases.append({ "element left open", QByteArray(wholeGeneral).replace("</optShowSplash>", ""),
                   QByteArray(wholeWork).replace("</ServerID>", "") });
    for (const auto& [what, damagedGeneral, damagedWork] : cases) {
        SCOPED_TRACE(what.constData());
        // Copies from the previous case hold different bytes and would push the new copy to a
        // numbered name, so they are removed first.
        for (const QString& copy : { general + ".damaged", workFile + ".damaged" })
            QFile::remove(Native(copy));
        WriteWindowsFile(general, damagedGeneral);
        WriteWindowsFile(workFile, damagedWork);
        // The fixture's log grows from case to case; remembering its length limits the search
        // below to the lines of this one.
        const qsizetype linesBefore = FLog.Lines().size();
        {
            auto program = Program();
            EXPECT_TRUE(program->optShowSplash); // the default
            auto work = Work(program.get());
            EXPECT_EQ(work->MaxRunningJobs, 0);
            EXPECT_EQ(work->FTPServers()->Count(), 0);
            // Both saves must be refused after a damaged load. The objects now hold defaults, and
            // writing them would destroy what could still be recovered from the file.
            EXPECT_FALSE(work->Save());
            EXPECT_FALSE(program->Save());
            const QString log = FLog.Lines().mid(linesBefore).join(QLatin1Char('\n'));
            // Both file names are looked for in the one log, although only the work settings were
            // given it, so the errors of the program settings have to arrive there too.
            for (const QString& name : { general, workFile })
                EXPECT_TRUE(log.contains(QStringLiteral("The file \"%1\" is damaged").arg(name))) << log.toStdString();
            EXPECT_TRUE(log.contains(QStringLiteral("A copy is kept as \"%1.damaged\"").arg(general)));
        } // the program settings end here (their destructor saves when it may)
        // Checked after the scope, so that a write by the destructor would be noticed as well.
        EXPECT_EQ(ReadWindowsFile(general), damagedGeneral);
        EXPECT_EQ(ReadWindowsFile(workFile), damagedWork);
        EXPECT_EQ(ReadWindowsFile(general + ".damaged"), damagedGeneral);
        EXPECT_EQ(ReadWindowsFile(workFile + ".damaged"), damagedWork);
        // The copy holds the same enciphered passwords as the original and must be just as
        // private.
        EXPECT_EQ(ModeOf(workFile + ".damaged"), 0600);
    }

    // A second start keeps the identical copy; a different earlier copy is never replaced.
    WriteWindowsFile(general + ".damaged", "older copy");
    {
        // general.xml is still damaged from the last case, and its copy name is now held by other
        // bytes, so this start has to keep its copy under the "[2]" name.
        auto program = Program();
        EXPECT_TRUE(program->LoadErrors.join(' ').contains(QStringLiteral("%1.damaged[2]").arg(general)));
    }
    EXPECT_EQ(ReadWindowsFile(general + ".damaged"), "older copy");

    // The service reports a damaged file but writes nothing, not even the copy.
    QFile::remove(Native(general + ".damaged"));
    QFile::remove(Native(general + ".damaged[2]"));
    {
        // The error is read from LoadErrors, which can be used without any log attached.
        auto service = Program(progService);
        EXPECT_TRUE(service->LoadErrors.join(' ').contains("is damaged"));
    }
    EXPECT_FALSE(QFile::exists(Native(general + ".damaged")));

    // Whole files load again, and saving works again.
    WriteWindowsFile(general, wholeGeneral);
    WriteWindowsFile(workFile, wholeWork);
    auto program = Program();
    // False is the stored value and the default is true, so this shows the file was read and not
    // replaced by defaults.
    EXPECT_FALSE(program->optShowSplash);
    auto work = Work(program.get());
    EXPECT_EQ(work->MaxRunningJobs, 3);
    EXPECT_TRUE(work->Save());
}

TEST_F(SettingsTest, DamagedBootstrapIsKeptBesideTheNewOne)
{
    // No program has run in this test yet, so the folder for the bootstrap has to be made by hand.
    QDir().mkpath(Native(S));
    TZEVBRegistrySettings b;
    b.FileName = S + kBootstrap;
    b.ConfigDir = S;
    ASSERT_TRUE(b.Save());
    // Ten bytes are enough to be a non-empty file but not a complete bootstrap.
    const QByteArray cut = ReadWindowsFile(S + kBootstrap).left(10);
    WriteWindowsFile(S + kBootstrap, cut);
    auto program = Program();
    // The folder can no longer be read from the file, so the default S is used; the bytes found
    // are kept in the copy checked next.
    EXPECT_EQ(program->ConfigDir, S);
    EXPECT_EQ(ReadWindowsFile(S + kBootstrap + ".damaged"), cut);
    ASSERT_EQ(program->LoadErrors.size(), 1);
    EXPECT_TRUE(program->LoadErrors[0].contains("is damaged")) << program->LoadErrors[0].toStdString();
    // Unlike the damaged settings files, the bootstrap is written anew at once, so it must load
    // again and name the folder in use.
    TZEVBRegistrySettings check;
    check.FileName = S + kBootstrap;
    ASSERT_TRUE(check.Load());
    EXPECT_EQ(check.ConfigDir, S);
}

} // namespace zevbsettings_test
