// The scheduler program: as a process (offscreen, private settings and profiles) it runs the
// profile its command line names and ends by itself; in process its window and buttons are
// driven as a user would.
#include "childsignal.h"
#include "zevbschedmain.h"

#include "frmbackupprogress.h"
#include "programharness.h"
#include "zevbglobals.h"
#include "zevbjobmanager.h"
#include "zevdialogqueue.h"
#include "zevmessagebox.h"

#include "jobs_testutil.h"

#include "foundation/zevapplog.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "platform/filelock.h"
#include "platform/paths.h"
#include "profile/archiveitem.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QRandomGenerator>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTreeView>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <unistd.h>

namespace schedulerprogram_test {

using zevb::platform::WindowsPath;

namespace {

const char* const kEnvNames[] = {"ZEVB_COMMON_DATA", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR",
                                 "ZEVB_REGISTRY_ROOT", "TMPDIR", "HOME"};
const char* const kEnvFolders[] = {"common", "data", "config", "run", "registry", "tmp", "home"};

void Put(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(data);
}

QStringList FilesIn(const QString& folder, const QString& mask)
{
    return QDir(folder).entryList({mask}, QDir::Files, QDir::Name);
}

// A private root with the program's folders: settings, profiles, registry and temporary files.
class SchedulerFixture : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    QByteArray OldEnv[7];

    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        for (int i = 0; i < 7; ++i) {
            OldEnv[i] = qgetenv(kEnvNames[i]);
            const QString folder = Dir.filePath(kEnvFolders[i]);
            QDir().mkpath(folder);
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            qputenv(kEnvNames[i], folder.toUtf8());
        }
        TZEVDialogQueue::Instance().Clear();
        TZEVDialogQueue::Instance().Strict = true;
    }
    void TearDown() override
    {
        TZEVDialogQueue::Instance().Clear();
        for (int i = 0; i < 7; ++i)
            qputenv(kEnvNames[i], OldEnv[i]);
    }

    QString Settings() const { return Dir.filePath("common/ZEV Soft/Zevarc 2008 Professional"); }
    QString Profiles() const { return Settings() + "/Profiles"; }

    // A ZIP backup profile of source into target (POSIX folders) in the profiles folder.
    QString MakeProfile(const QString& name, const QString& source, const QString& target,
                        const std::function<void(TBackupSet&)>& edit = {})
    {
        QDir().mkpath(Profiles());
        QDir().mkpath(target);
        const QString file = WindowsPath(Profiles()) + "\\" + name + ".xml";
        TBackupSet set(file, TBackupSet::cmNew);
        EXPECT_TRUE(set.LoadProfileData());
        set.ProfileID = "ID-" + name.toUtf8().toHex();
        set.BackupFileName = "arch";
        TBackupItem* item = set.GetBackupItems()->Add();
        item->SetBIType(biFiles);
        item->FolderParams()->SetPath(WindowsPath(source) + "\\");
        set.SingleSourceBackup = true;
        set.SetTargetDir(WindowsPath(target) + "\\");
        set.ArchiveStorageType = storeCompress;
        set.JobType = jtZip;
        set.ArchiveExtension = "zip";
        if (edit)
            edit(set);
        EXPECT_TRUE(set.SaveProfile());
        return name + ".xml";
    }

    // The saved profile as a later reader sees it.
    std::unique_ptr<TBackupSet> LoadProfile(const QString& fileName)
    {
        auto set = std::make_unique<TBackupSet>(WindowsPath(Profiles()) + "\\" + fileName, TBackupSet::cmLoad);
        EXPECT_TRUE(set->LoadProfileData());
        return set;
    }

    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (int i = 0; i < 7; ++i)
            env.insert(kEnvNames[i], Dir.filePath(kEnvFolders[i]));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        return env;
    }

    std::unique_ptr<QProcess> StartProgram(const QStringList& arguments, bool screen = true, bool merged = true)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = Environment();
        if (!screen)
            for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
                env.remove(name);
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(merged ? QProcess::MergedChannels : QProcess::SeparateChannels);
        process->start(QStringLiteral(ZEVBSCHED_PROGRAM), arguments);
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }
};

using SchedulerProcess = SchedulerFixture;

// A list of source files with awkward names: colon, case twins, non-ASCII, a link.
void MakeSource(const QString& source, int count)
{
    Put(source + "/a:b.txt", "colon");
    Put(source + "/Case.txt", "upper");
    Put(source + "/case.txt", "lower");
    Put(source + "/Ümläut ß/日本.txt", "non-ascii");
    for (int i = 0; i < count; ++i)
        Put(source + QString("/many/f%1.dat").arg(i), QByteArray::number(i).repeated(20));
    QFile::link("Case.txt", source + "/link.txt");
}

} // namespace

// "<profile>.xml -b -i -msscheduler": an incremental backup that ends the process by itself with
// 0; the archive is recorded as started from a shortcut; a second run takes only the new file.
TEST_F(SchedulerProcess, RunsTheNamedProfileAndEnds)
{
    const QString source = Dir.filePath("src"), target = Dir.filePath("target");
    MakeSource(source, 300);
    const QString profile = MakeProfile("Nightly", source, target);

    auto first = StartProgram({profile, "-b", "-i", "-msscheduler"});
    ASSERT_TRUE(first->waitForFinished(120000)) << first->readAll().toStdString();
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);
    QStringList archives = FilesIn(target, "*.zip");
    ASSERT_EQ(archives.size(), 1) << first->readAll().toStdString();
    QProcess unzip;
    unzip.start("unzip", {"-tq", target + "/" + archives.first()});
    ASSERT_TRUE(unzip.waitForFinished(60000));
    EXPECT_EQ(unzip.exitCode(), 0) << unzip.readAll().toStdString();
    {
        auto saved = LoadProfile(profile);
        ASSERT_EQ(saved->GetArchiveItems()->Count(), 1);
        EXPECT_EQ(int(saved->GetArchiveItems()->GetItem(0)->JobInitiator), int(jiShortcut));
    }

    Put(source + "/new one.txt", "fresh");
    auto second = StartProgram({profile, "-b", "-i"});
    ASSERT_TRUE(second->waitForFinished(120000));
    EXPECT_EQ(second->exitCode(), 0);
    archives = FilesIn(target, "*.zip");
    ASSERT_EQ(archives.size(), 2);
    QProcess list;
    list.start("unzip", {"-Z1", target + "/" + archives.last()});
    ASSERT_TRUE(list.waitForFinished(60000));
    const QStringList names = QString::fromUtf8(list.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(std::any_of(names.cbegin(), names.cend(), [](const QString& n) { return n.endsWith("new one.txt"); }))
        << names.join(", ").toStdString();
    EXPECT_LT(names.size(), 10) << "an incremental run takes only what changed";
    // The process's temporary folder went with it.
    QDirIterator temps(Dir.filePath("tmp"), {"_zevbprojtmp*"}, QDir::Dirs, QDirIterator::Subdirectories);
    EXPECT_FALSE(temps.hasNext()) << temps.next().toStdString();
}

// Two processes at once on two ISO-image profiles: no token, no queue; both images are written.
TEST_F(SchedulerProcess, TwoProcessesWritingImagesBothFinish)
{
    std::vector<std::unique_ptr<QProcess>> runs;
    for (const QString name : {"IsoOne", "IsoTwo"}) {
        const QString source = Dir.filePath("src-" + name), images = Dir.filePath("images-" + name);
        MakeSource(source, 50);
        QDir().mkpath(images);
        const QString profile = MakeProfile(name, source, Dir.filePath("target-" + name), [&](TBackupSet& set) {
            set.TargetLocationType = locISOImage;
            set.TargetDirISOImage = WindowsPath(images) + "\\";
        });
        runs.push_back(StartProgram({profile, "-b", "-f", "-msscheduler"}));
    }
    for (const auto& run : runs) {
        ASSERT_TRUE(run->waitForFinished(120000));
        EXPECT_EQ(run->exitCode(), 0);
    }
    for (const QString name : {"IsoOne", "IsoTwo"}) {
        const QStringList isos = FilesIn(Dir.filePath("images-" + name), "*.iso");
        ASSERT_EQ(isos.size(), 1) << name.toStdString();
        QProcess xorriso;
        xorriso.start("xorriso", {"-indev", "stdio:" + Dir.filePath("images-" + name) + "/" + isos.first(), "-find",
                                  "/", "-type", "f"});
        ASSERT_TRUE(xorriso.waitForFinished(60000));
        EXPECT_EQ(xorriso.exitCode(), 0);
        EXPECT_TRUE(xorriso.readAllStandardOutput().contains(".zip")) << name.toStdString();
    }
}

// Fewer than three items end at once; a disabled profile keeps the process until SIGTERM; a
// profile file named outside the 8-bit code page runs.
TEST_F(SchedulerProcess, CommandLineEdges)
{
    // A task whose command lost its backup type is no success.
    auto shortLine = StartProgram({"x.xml", "-b"});
    ASSERT_TRUE(shortLine->waitForFinished(20000));
    EXPECT_EQ(shortLine->exitCode(), 2);
    EXPECT_TRUE(shortLine->readAll().contains("Usage: zevbsched <profile> <action> <backup type>"));
    EXPECT_FALSE(QDir(Dir.filePath("tmp")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).contains("zevb-0") &&
                 QDirIterator(Dir.filePath("tmp"), {"_zevbprojtmp*"}, QDir::Dirs, QDirIterator::Subdirectories).hasNext());

    const QString source = Dir.filePath("src");
    MakeSource(source, 5);
    const QString disabled = MakeProfile("Off", source, Dir.filePath("off"), [](TBackupSet& s) { s.DisableProfile = true; });
    auto kept = StartProgram({disabled, "-b", "-f", "-slink"});
    EXPECT_FALSE(kept->waitForFinished(3000));
    EXPECT_EQ(kept->state(), QProcess::Running);
    SignalChild(*kept, SIGTERM);
    ASSERT_TRUE(kept->waitForFinished(20000));
    EXPECT_EQ(kept->exitStatus(), QProcess::NormalExit);
    EXPECT_TRUE(FilesIn(Dir.filePath("off"), "*.zip").isEmpty());
    // A refused start is no success, also when the user ends the waiting program.
    EXPECT_EQ(kept->exitCode(), 2);

    const QString wide = MakeProfile("Sicherung Ωμέγα 日本", source, Dir.filePath("wide"));
    auto run = StartProgram({wide, "-b", "-f"});
    ASSERT_TRUE(run->waitForFinished(120000));
    EXPECT_EQ(run->exitCode(), 0);
    EXPECT_EQ(FilesIn(Dir.filePath("wide"), "*.zip").size(), 1);
}

// With a screen too, a command line that names nothing to run ends the program by itself with
// 2 and its reason on standard error: a timer's unit never waits for a click. (A disabled profile
// waits in the tray for the user, above.)
TEST_F(SchedulerProcess, NothingToRunEndsByItselfWithAScreen)
{
    const QString source = Dir.filePath("src");
    MakeSource(source, 2);
    const QString good = MakeProfile("Good", source, Dir.filePath("good"));
    Put(Profiles() + "/Damaged.xml", "<?xml version=\"1.0\"?><BackupSet><Name>");
    const QString held = MakeProfile("Held", source, Dir.filePath("held"));
    struct TCase {
        QStringList Arguments;
        QString Reason;
        bool Held = false; // another program holds the profile
    };
    const TCase cases[] = {
        {{"Renamed.xml", "-b", "-i", "-msscheduler"}, "Cannot run: profile not found: " + Profiles() + "/Renamed.xml"},
        {{Dir.filePath("nowhere.xml"), "-b", "-f"}, "Cannot run: profile not found: " + Dir.filePath("nowhere.xml")},
        {{"Damaged.xml", "-b", "-f"}, "Cannot run: profile cannot be read: "},
        {{good, "-x", "-f"}, "Cannot run: unknown action -x"},
        {{held, "-b", "-f"}, "Cannot open backup set: Held [LOCKED]", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Arguments.join(' ').toStdString());
        TBackupSet holder(WindowsPath(Profiles() + "/" + held));
        TZEVBProfileLock lock;
        if (c.Held) {
            ASSERT_TRUE(holder.LoadProfileData(TBackupSet::lmLock, &lock));
        }
        auto run = StartProgram(c.Arguments, true, false);
        ASSERT_TRUE(run->waitForFinished(30000)) << "still waiting";
        const QString errors = QString::fromLocal8Bit(run->readAllStandardError());
        EXPECT_EQ(run->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run->exitCode(), 2) << errors.toStdString();
        EXPECT_TRUE(errors.contains(c.Reason)) << errors.toStdString();
        if (c.Held)
            holder.Unlock(&lock);
    }
    EXPECT_TRUE(FilesIn(Dir.filePath("good"), "*.zip").isEmpty());
    EXPECT_TRUE(FilesIn(Dir.filePath("held"), "*.zip").isEmpty());
}

// The exit status tells the system scheduler how the job went, and every status but success
// leaves its reason on standard error. Started without a screen, so that a start that cannot
// happen ends the program at once.
TEST_F(SchedulerProcess, ExitStatusesAndReasons)
{
    const QString source = Dir.filePath("src");
    MakeSource(source, 5);
    const QString good = MakeProfile("Good", source, Dir.filePath("good"));
    // Profiles outside the profiles folder, named by absolute paths.
    QDir().mkpath(Dir.filePath("elsewhere"));
    for (const QString name : {"Mine", "Dotted"}) {
        const QString file = MakeProfile(name, source, Dir.filePath(name));
        for (const QString ext : {".xml", ".prd"})
            QFile::rename(Profiles() + "/" + name + ext, Dir.filePath("elsewhere/" + name + ext));
        ASSERT_TRUE(QFileInfo::exists(Dir.filePath("elsewhere/" + file)));
    }
    // The target's parent is a file: the folder cannot be made.
    Put(Dir.filePath("blocker"), "a file");
    const QString failing = MakeProfile("Failing", source, Dir.filePath("blocker/target"));
    const QString disabled = MakeProfile("Off", source, Dir.filePath("off"), [](TBackupSet& s) { s.DisableProfile = true; });
    Put(Profiles() + "/Damaged.xml", "<?xml version=\"1.0\"?><BackupSet><Name>");
    struct TCase {
        QStringList Arguments;
        int Code;
        QString Reason; // on standard error; empty: nothing there
        QString Archives; // the folder that gets one archive
        bool Held = false; // another program holds the profile (an open Properties dialog)
    };
    const QString held = MakeProfile("Held", source, Dir.filePath("held"));
    const TCase cases[] = {
        {{good, "-b", "-f", "-msscheduler"}, 0, "", Dir.filePath("good")},
        {{Dir.filePath("elsewhere/Mine.xml"), "-b", "-f"}, 0, "", Dir.filePath("Mine")},
        {{Dir.filePath("elsewhere/../elsewhere//Dotted.xml"), "-b", "-f"}, 0, "", Dir.filePath("Dotted")},
        {{failing, "-b", "-f"}, 1, "Backup finished: Failing [ERROR]", ""},
        // The job's own reason, not only its result.
        {{failing, "-b", "-f"}, 1, "Primary target directory not accessible", ""},
        {{"Renamed.xml", "-b", "-i"}, 2, "Cannot run: profile not found: " + Profiles() + "/Renamed.xml", ""},
        {{Dir.filePath("nowhere.xml"), "-b", "-i"}, 2, "Cannot run: profile not found: " + Dir.filePath("nowhere.xml"), ""},
        {{"Damaged.xml", "-b", "-f"}, 2, "Cannot run: profile cannot be read: ", ""},
        {{good, "-x", "-f"}, 2, "Cannot run: unknown action -x", ""},
        {{disabled, "-b", "-f"}, 2, "Cannot run: Backup Off [DISABLED]", ""},
        {{held, "-b", "-f"}, 2, "Cannot open backup set: Held [LOCKED]", "", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Arguments.join(' ').toStdString());
        TBackupSet holder(WindowsPath(Profiles() + "/" + held));
        TZEVBProfileLock lock;
        if (c.Held) {
            ASSERT_TRUE(holder.LoadProfileData(TBackupSet::lmLock, &lock));
        }
        auto run = StartProgram(c.Arguments, false, false);
        ASSERT_TRUE(run->waitForFinished(120000));
        const QString errors = QString::fromLocal8Bit(run->readAllStandardError());
        EXPECT_EQ(run->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run->exitCode(), c.Code) << errors.toStdString();
        if (c.Reason.isEmpty()) {
            // Nothing but the job's own lines: a job that went well has none.
            EXPECT_EQ(errors.toStdString(), "");
        } else {
            EXPECT_TRUE(errors.contains(c.Reason)) << errors.toStdString();
        }
        // A start that could not happen is no job that ran and finished.
        if (c.Code == 2) {
            EXPECT_FALSE(errors.contains("finished")) << errors.toStdString();
        }
        if (!c.Archives.isEmpty()) {
            EXPECT_EQ(FilesIn(c.Archives, "*.zip").size(), 1);
        }
        if (c.Held)
            holder.Unlock(&lock);
    }
    EXPECT_TRUE(FilesIn(Dir.filePath("held"), "*.zip").isEmpty());
    EXPECT_TRUE(FilesIn(Dir.filePath("off"), "*.zip").isEmpty());
}

namespace {

// Makes the profile a synchronisation of left into right (POSIX folders).
std::function<void(TBackupSet&)> SyncOf(const QString& left, const QString& right)
{
    return [left, right](TBackupSet& set) {
        set.BackupSetType = bsSync;
        set.GetBackupItems()->Clear();
        TBackupItem* item = set.GetBackupItems()->Add();
        item->SetBIType(biSync);
        item->ItemID = "sync-item";
        item->FolderParams()->SetPath(WindowsPath(left));
        item->FolderParams2()->SetPath(WindowsPath(right));
        item->FolderParams2()->FileType = ftFolder;
    };
}

// Files below root whose name starts with prefix, hidden ones included.
QStringList FilesStartingWith(const QString& root, const QString& prefix)
{
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        if (QFileInfo(it.next()).fileName().startsWith(prefix))
            found << it.filePath();
    return found;
}

// Waits until found() holds while the process runs, then kills it (SIGKILL). True when it was
// killed with found() holding.
bool KillWhen(QProcess& process, const std::function<bool()>& found)
{
    QDeadlineTimer deadline(180000);
    while (!deadline.hasExpired() && process.state() == QProcess::Running && !found())
        QThread::usleep(300);
    if (process.state() != QProcess::Running || !found())
        return false;
    process.kill();
    process.waitForFinished(30000);
    return true;
}

} // namespace

// A synchronisation that cannot copy a file (a right side with room for two of three files)
// ends the program with 1 and the system's reason, as a backup onto that disk does.
TEST_F(SchedulerProcess, SyncThatCannotCopyExitsWithItsReason)
{
    const QString left = Dir.filePath("left"), right = Dir.filePath("right");
    QDir().mkpath(right);
    jobtest::SmallDisk disk(right, "size=20m");
    if (!disk.Error.empty())
        GTEST_SKIP() << disk.Error;
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        Put(left + "/" + name, QByteArray(8 << 20, name[0]));
    const QString profile = MakeProfile("Mirror", left, Dir.filePath("unused"), SyncOf(left, right));
    auto run = StartProgram({profile, "-s", "-f"}, false, false);
    ASSERT_TRUE(run->waitForFinished(120000));
    const QString errors = QString::fromLocal8Bit(run->readAllStandardError());
    EXPECT_EQ(run->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run->exitCode(), 1) << errors.toStdString();
    EXPECT_TRUE(errors.contains("Failed to copy")) << errors.toStdString();
    EXPECT_TRUE(errors.contains("No space left on device")) << errors.toStdString();
    EXPECT_EQ(FilesIn(right, "*.bin").size(), 2);
}

// A "Save log to" copy the job cannot make (the user's own file of the copy's name is in that
// folder) is said while the job's log is open: the program ends with 1 and the reason, the log
// as saved says so and ends as a job with errors, and the user's file stays.
TEST_F(SchedulerProcess, ALogCopyThatCannotBeMadeIsInTheSavedLogAndTheResult)
{
    const QString left = Dir.filePath("left"), right = Dir.filePath("right"), copies = Dir.filePath("copies");
    Put(left + "/a.txt", "a file");
    Put(copies + "/Noted.txt", "the user's own notes");
    const QString profile = MakeProfile("Noted", left, Dir.filePath("unused"), [&](TBackupSet& set) {
        SyncOf(left, right)(set);
        set.LogFormat = logfText;
        set.LogToFileCustomEnabled = true;
        set.LogToFileCustomPath = WindowsPath(copies);
    });
    auto run = StartProgram({profile, "-s", "-f"}, false, false);
    ASSERT_TRUE(run->waitForFinished(120000));
    const QString errors = QString::fromLocal8Bit(run->readAllStandardError());
    EXPECT_EQ(run->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run->exitCode(), 1) << errors.toStdString();
    EXPECT_TRUE(errors.contains("Cannot save the log file to:")) << errors.toStdString();
    QFile own(copies + "/Noted.txt");
    ASSERT_TRUE(own.open(QIODevice::ReadOnly));
    EXPECT_EQ(own.readAll(), "the user's own notes");
    const QStringList saved = FilesIn(Settings() + "/Logs", "*_pr*.txt");
    ASSERT_EQ(saved.size(), 1);
    QFile log(Settings() + "/Logs/" + saved.first());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    const qsizetype refused = text.indexOf("Cannot save the log file to: ");
    EXPECT_GE(refused, 0) << text.toStdString();
    EXPECT_LT(refused, text.indexOf("Job finished with errors.")) << text.toStdString();
    EXPECT_FALSE(text.contains("Job finished.\r\n")) << text.toStdString();
}

// A synchronisation killed in the middle of a copy leaves the copy's work file in the user's
// folder; the next run removes it and completes the work.
TEST_F(SchedulerProcess, KilledSyncLeavesNoWorkFileAfterTheNextRun)
{
    const QString left = Dir.filePath("left"), right = Dir.filePath("right");
    MakeSource(left, 20);
    {
        // Large enough that the kill finds its copy in work.
        QFile big(left + "/big.bin");
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(qint64(768) << 20));
    }
    QDir().mkpath(right);
    const QString profile = MakeProfile("Mirror", left, Dir.filePath("unused"), SyncOf(left, right));
    auto killed = StartProgram({profile, "-s", "-f"}, false, false);
    ASSERT_TRUE(KillWhen(*killed, [&] { return !FilesStartingWith(right, ".zevbcopy-").isEmpty(); }))
        << "the copy ended before the kill";
    ASSERT_FALSE(FilesStartingWith(right, ".zevbcopy-").isEmpty());

    auto again = StartProgram({profile, "-s", "-f"}, false, false);
    ASSERT_TRUE(again->waitForFinished(300000));
    EXPECT_EQ(again->exitCode(), 0) << again->readAllStandardError().toStdString();
    EXPECT_EQ(FilesStartingWith(right, ".zevbcopy-"), QStringList());
    EXPECT_EQ(QFileInfo(right + "/big.bin").size(), qint64(768) << 20);
}

// A backup killed while its archive reaches the target leaves files that no list holds; the
// next run removes them, lists only whole archives and takes the free name again.
TEST_F(SchedulerProcess, KilledBackupLeavesNoUnlistedArchiveAfterTheNextRun)
{
    const QString source = Dir.filePath("src"), target = Dir.filePath("target");
    MakeSource(source, 10);
    QByteArray noise(24 << 20, Qt::Uninitialized);
    QRandomGenerator(5).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    Put(source + "/noise.bin", noise);
    // Many volumes, copied into the target one by one.
    const QString profile = MakeProfile("Spanned", source, target, [](TBackupSet& set) {
        set.VolumeSize = 1 << 20;
        set.CompRatio = 0;
    });
    auto first = StartProgram({profile, "-b", "-f"}, false, false);
    ASSERT_TRUE(first->waitForFinished(300000));
    ASSERT_EQ(first->exitCode(), 0) << first->readAllStandardError().toStdString();
    const QStringList before = QDir(target).entryList(QDir::Files);
    ASSERT_EQ(QDir(target).entryList(QDir::Files | QDir::Hidden), before) << "no mark after a whole run";

    Put(source + "/new.txt", "new");
    auto killed = StartProgram({profile, "-b", "-i"}, false, false);
    QString killedBase; // the base name of the files the killed run left
    // A volume of the new archive, written in the run's work folder beside the final names.
    const auto newFile = [&] {
        for (const QString& work : QDir(target).entryList({".zevbwork-*"}, QDir::Dirs | QDir::Hidden))
            if (!QDir(target + "/" + work).entryList({"*.z[0-9][0-9]"}, QDir::Files).isEmpty()) {
                killedBase = work.mid(QStringLiteral(".zevbwork-").size());
                return true;
            }
        return false;
    };
    ASSERT_TRUE(KillWhen(*killed, newFile)) << "the backup ended before the kill";
    {
        auto saved = LoadProfile(profile);
        ASSERT_EQ(saved->GetArchiveItems()->Count(), 1) << "the killed run listed its archive";
    }
    ASSERT_TRUE(newFile());

    auto again = StartProgram({profile, "-b", "-i"}, false, false);
    ASSERT_TRUE(again->waitForFinished(300000));
    EXPECT_EQ(again->exitCode(), 0) << again->readAllStandardError().toStdString();
    auto saved = LoadProfile(profile);
    ASSERT_EQ(saved->GetArchiveItems()->Count(), 2);
    // Every file in the target is a listed archive's; the new one took the free name.
    const QString newest = saved->GetArchiveItems()->GetItem(1)->FileName;
    EXPECT_EQ(QFileInfo(newest).completeBaseName(), killedBase);
    EXPECT_FALSE(newest.contains("][")) << newest.toStdString();
    QStringList listed;
    for (int i = 0; i < saved->GetArchiveItems()->Count(); ++i)
        listed << QFileInfo(saved->GetArchiveItems()->GetItem(i)->FileName).completeBaseName();
    for (const QString& name : QDir(target).entryList(QDir::Files | QDir::Hidden)) {
        const QString base = name.left(name.indexOf('.', 1));
        EXPECT_TRUE(listed.contains(base)) << "unlisted: " << name.toStdString();
    }
    EXPECT_EQ(QDir(target).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// Every run removes its own temporary folder at its end, and the folders that killed runs left
// at its start: after 5 ordinary and 5 killed runs none of a dead run is left. A folder that a
// live run holds, a link of that name, another user's folder and a folder without the run's lock
// stay, as does what they lead to.
TEST_F(SchedulerProcess, TemporaryFoldersOfEndedRunsGo)
{
    const QString source = Dir.filePath("src"), target = Dir.filePath("target");
    MakeSource(source, 20);
    {
        QFile big(source + "/big.bin");
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        QByteArray noise(48 << 20, Qt::Uninitialized);
        QRandomGenerator(3).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
        big.write(noise);
    }
    const QString profile = MakeProfile("Temps", source, target);
    const QString root = Dir.filePath("tmp") + QStringLiteral("/zevb-%1").arg(::geteuid());
    const auto runFolders = [&] {
        return QDir(root).entryList({"_zevbprojtmp*"}, QDir::Dirs | QDir::System | QDir::Hidden);
    };

    // The folders that must stay: a live run's (its lock held here), a link to a folder of files,
    // another user's with a free lock, one without a lock.
    QDir().mkpath(root);
    QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString live = root + "/_zevbprojtmp[900]";
    QDir().mkpath(live);
    Put(live + "/.zevbtemplock", QByteArray());
    zevb::platform::FileLock held;
    ASSERT_TRUE(held.Lock(live + "/.zevbtemplock", zevb::platform::FileLock::Exclusive));
    const QString elsewhere = Dir.filePath("elsewhere");
    Put(elsewhere + "/keep.txt", "keep");
    Put(elsewhere + "/.zevbtemplock", QByteArray());
    ASSERT_TRUE(QFile::link(elsewhere, root + "/_zevbprojtmp[901]"));
    const QString foreign = root + "/_zevbprojtmp[902]";
    Put(foreign + "/keep.txt", "keep");
    Put(foreign + "/.zevbtemplock", QByteArray());
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    const QString unlocked = root + "/_zevbprojtmp[903]";
    Put(unlocked + "/keep.txt", "keep");
    const QStringList kept{"_zevbprojtmp[900]", "_zevbprojtmp[901]", "_zevbprojtmp[902]", "_zevbprojtmp[903]"};

    for (int i = 0; i < 5; ++i) {
        auto run = StartProgram({profile, "-b", "-f"}, false, false);
        ASSERT_TRUE(run->waitForFinished(120000));
        EXPECT_EQ(run->exitCode(), 0) << run->readAllStandardError().toStdString();
        EXPECT_EQ(runFolders(), kept) << "after ordinary run " << i;
    }
    for (int i = 0; i < 5; ++i) {
        auto killed = StartProgram({profile, "-b", "-f"}, false, false);
        // Killed while it writes its archive.
        ASSERT_TRUE(KillWhen(*killed, [&] {
            return runFolders().size() > kept.size()
                   && !QDir(target).entryList({".zevbwork-*"}, QDir::Dirs | QDir::Hidden).isEmpty();
        })) << "the run ended before the kill";
        EXPECT_EQ(runFolders().size(), kept.size() + 1) << "the killed run left its folder";
    }
    auto last = StartProgram({profile, "-b", "-f"}, false, false);
    ASSERT_TRUE(last->waitForFinished(120000));
    EXPECT_EQ(last->exitCode(), 0) << last->readAllStandardError().toStdString();
    EXPECT_EQ(runFolders(), kept);
    EXPECT_TRUE(QFileInfo(root + "/_zevbprojtmp[901]").isSymLink());
    for (const QString& file : {elsewhere + "/keep.txt", foreign + "/keep.txt", unlocked + "/keep.txt"})
        EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
    EXPECT_TRUE(QFileInfo::exists(live + "/.zevbtemplock"));
}

// ---- in process ---------------------------------------------------------------------------------

namespace {

// A backup job that runs until told to end, passing the pause gate as real jobs do.
class LatchJob : public TBackupThread {
public:
    std::atomic<bool>* End = nullptr;

protected:
    void RunBackup() override
    {
        while (!End->load() && JobRunning())
            QThread::msleep(5);
    }
};

// The user's answer, given while the job's pause state is noted.
class TAskingBox : public IZEVMessageBox {
public:
    std::function<int(const QString& text)> OnShow;
    int Show(const QString&, const QString& text, int, int) override { return OnShow(text); }
};

class SchedulerWindow : public SchedulerFixture {
protected:
    std::unique_ptr<TZEVBSchedulerProgram> Program;
    std::atomic<bool> End{false};
    QString ProfileFile;

    void SetUp() override
    {
        SchedulerFixture::SetUp();
        Program = std::make_unique<TZEVBSchedulerProgram>();
        Program->JobManager()->ThreadFactory = [this] {
            auto* job = new LatchJob;
            job->End = &End;
            return job;
        };
        const QString source = Dir.filePath("src");
        MakeSource(source, 3);
        ProfileFile = MakeProfile("Held", source, Dir.filePath("target"));
    }
    void TearDown() override
    {
        End = true;
        Program.reset();
        SchedulerFixture::TearDown();
    }

    QPushButton* Button(const char* name) { return Program->Window()->findChild<QPushButton*>(name); }
    QStringList WindowLog()
    {
        QStringList lines;
        auto* view = Program->Window()->findChild<QTreeView*>("tvLog");
        for (int row = 0; view && row < view->model()->rowCount(); ++row)
            lines << view->model()->index(row, 0).data().toString();
        return lines;
    }
    static void Screen(QWidget* w, const QString& name)
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        w->grab().save(QStringLiteral(ZEVB_SCREENS_DIR) + "/" + name + ".png");
    }
};

} // namespace

// "Stop": the job waits at its gate while the question is open; No lets it go on, Yes cancels it
// and the program ends with it.
TEST_F(SchedulerWindow, StopAnsweredNoThenYes)
{
    QSignalSpy finished(Program.get(), &TZEVBSchedulerProgram::Finished);
    ASSERT_TRUE(Program->Run({ProfileFile, "-b", "-f", "-msscheduler"}));
    TJobInfo* job = Program->Job();
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->Initiator, int(jiShortcut));
    EXPECT_EQ(Program->Window()->windowTitle(), "Backup - Held");
    EXPECT_FALSE(Program->Window()->isHidden() && Program->Tray());
    EXPECT_EQ(Button("btnHide")->text(), "Background");
    EXPECT_TRUE(Button("btnDetails")->isVisibleTo(Program->Window()));
    Screen(Program->Window(), "zevbsched_running");

    auto* thread = qobject_cast<TBackupThread*>(job->Thread);
    ASSERT_NE(thread, nullptr);
    auto box = std::make_shared<TAskingBox>();
    QStringList asked;
    int answer = mrNo;
    box->OnShow = [&](const QString& text) {
        asked << text + (thread->IsPaused() ? " (paused)" : " (running)");
        return answer;
    };
    SetMessageBoxHandler(box);
    QTest::mouseClick(Button("btnStop"), Qt::LeftButton);
    EXPECT_EQ(asked, QStringList{"Abort job Backup - Held? (paused)"});
    EXPECT_FALSE(thread->IsPaused());
    QTest::qWait(200);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_NE(Program->Job()->Thread, nullptr);

    answer = mrYes;
    QTest::mouseClick(Button("btnStop"), Qt::LeftButton);
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return finished.count() == 1; }, 60000));
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(finished.at(0).at(0).toInt(), 1) << "an aborted job is no success";
    EXPECT_TRUE(Program->JobEnded());
    SetMessageBoxHandler(std::make_shared<TZEVHeadlessMessageBox>());
    EXPECT_TRUE(WindowLog().join("\n").contains("[CANCELLED]") || WindowLog().join("\n").contains("[ABORTED]"))
        << WindowLog().join("\n").toStdString();
}

// The question opens over the window whose Stop asked it, whatever window is active.
TEST_F(SchedulerWindow, AbortQuestionOpensOverItsWindow)
{
    QSignalSpy finished(Program.get(), &TZEVBSchedulerProgram::Finished);
    ASSERT_TRUE(Program->Run({ProfileFile, "-b", "-f"}));
    ASSERT_NE(Program->Job(), nullptr);
    SetMessageBoxHandler(std::make_shared<TZEVQtMessageBox>());
    QWidget other;
    other.setObjectName("otherWindow");
    other.show();
    QApplication::setActiveWindow(&other);
    TZEVDialogQueue& queue = TZEVDialogQueue::Instance();
    queue.QueueAnswer(mrYes);
    QTest::mouseClick(Button("btnStop"), Qt::LeftButton);
    ASSERT_EQ(queue.Shown.size(), 1);
    EXPECT_TRUE(queue.Shown.last().Text.startsWith("Abort job ")) << queue.Shown.last().Text.toStdString();
    const QString window = Program->Window()->window()->objectName();
    EXPECT_FALSE(window.isEmpty());
    EXPECT_EQ(queue.Shown.last().Over, window);
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return finished.count() == 1; }, 60000));
    SetMessageBoxHandler(std::make_shared<TZEVHeadlessMessageBox>());
}

// A window the user opened stays after the job, showing its end; "Close" then ends the
// program. Untouched, the program ends with the job.
TEST_F(SchedulerWindow, RestoredWindowKeepsTheProgram)
{
    QSignalSpy finished(Program.get(), &TZEVBSchedulerProgram::Finished);
    ASSERT_TRUE(Program->Run({ProfileFile, "-b", "-f"}));
    EXPECT_TRUE(Program->CloseAtEnd());
    // A window manager that maps the window normal, or raises it, opens nothing; nor does
    // sending it to the background.
    Program->Window()->showMinimized();
    Program->Window()->showNormal();
    Program->Window()->activateWindow();
    QTest::mouseClick(Button("btnHide"), Qt::LeftButton);
    Program->Window()->showNormal();
    EXPECT_TRUE(Program->CloseAtEnd());
    // The user's click on it does.
    QTest::mouseClick(Program->Window()->findChild<QTreeView*>("tvLog")->viewport(), Qt::LeftButton);
    EXPECT_FALSE(Program->CloseAtEnd());
    End = true;
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return Program->JobEnded(); }, 60000));
    QTest::qWait(100);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(Program->Window()->isVisible());
    EXPECT_EQ(Button("btnStop")->text(), "Close");
    EXPECT_EQ(Button("btnHide")->text(), "Background");
    EXPECT_TRUE(WindowLog().join("\n").contains("Backup finished: Held [SUCCESS]")) << WindowLog().join("\n").toStdString();
    Screen(Program->Window(), "zevbsched_finished");
    QTest::mouseClick(Button("btnStop"), Qt::LeftButton);
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return finished.count() == 1; }, 60000));
}

// Without a tray the window is shown (minimised) on its own; a window manager that un-minimises
// it is no user, so the job's end still ends the program.
TEST_F(SchedulerWindow, UntouchedProgramEndsWithTheJob)
{
    QSignalSpy finished(Program.get(), &TZEVBSchedulerProgram::Finished);
    ASSERT_TRUE(Program->Run({ProfileFile, "-b", "-f"}));
    if (!Program->Tray()) {
        EXPECT_TRUE(Program->Window()->isVisible());
        Program->Window()->showNormal();
    }
    End = true;
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return finished.count() == 1; }, 60000));
    EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
    EXPECT_FALSE(Program->Window()->isVisible());
}

// A missing profile: the reason goes to the window's log and standard error, and the program
// ends with 2 without showing its window or waiting for a click.
TEST_F(SchedulerWindow, MissingProfileEndsWithoutWaiting)
{
    QSignalSpy finished(Program.get(), &TZEVBSchedulerProgram::Finished);
    ASSERT_TRUE(Program->Run({"Gone.xml", "-b", "-f", "-msscheduler"}));
    EXPECT_EQ(Program->Job(), nullptr);
    EXPECT_EQ(Program->ExitCode(), 2);
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return finished.count() == 1; }, 10000));
    EXPECT_EQ(finished.at(0).at(0).toInt(), 2);
    EXPECT_FALSE(Program->Window()->isVisible());
    EXPECT_TRUE(WindowLog().join("\n").contains("Cannot run: profile not found: ")) << WindowLog().join("\n").toStdString();
    EXPECT_TRUE(TZEVDialogQueue::Instance().Shown.isEmpty());
}

// A disabled profile: no job, the refusal line in the window, which stays until the user ends
// the program with "Stop". Without a tray the window is shown minimised, never invisible.
TEST_F(SchedulerWindow, DisabledProfileWaitsForTheUser)
{
    const QString off = MakeProfile("Off", Dir.filePath("src"), Dir.filePath("off"),
                                    [](TBackupSet& s) { s.DisableProfile = true; });
    QSignalSpy finished(Program.get(), &TZEVBSchedulerProgram::Finished);
    ASSERT_TRUE(Program->Run({off, "-b", "-f", "-msscheduler"}));
    EXPECT_EQ(Program->Job(), nullptr);
    EXPECT_TRUE(WindowLog().join("\n").contains("Cannot run: Backup Off [DISABLED]")) << WindowLog().join("\n").toStdString();
    // The reason where the status goes, and no sign of work going on.
    auto* status = Program->Window()->findChild<QLabel*>("lblCurrentMainOperation");
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->text().contains("Cannot run: Backup Off [DISABLED]")) << status->text().toStdString();
    EXPECT_FALSE(Program->Window()->findChild<QLabel*>("Animator")->isVisibleTo(Program->Window()));
    EXPECT_EQ(Button("btnStop")->text(), "Close");
    if (!Program->Tray()) {
        EXPECT_TRUE(Program->Window()->isVisible());
        EXPECT_TRUE(Program->Window()->isMinimized());
    }
    QTest::qWait(200);
    EXPECT_EQ(finished.count(), 0);
    Program->Window()->showNormal();
    Screen(Program->Window(), "zevbsched_disabled");
    QTest::mouseClick(Button("btnStop"), Qt::LeftButton);
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return finished.count() == 1; }, 60000));
    EXPECT_EQ(finished.at(0).at(0).toInt(), 2);
    EXPECT_TRUE(TZEVDialogQueue::Instance().Shown.isEmpty());
}

} // namespace schedulerprogram_test
