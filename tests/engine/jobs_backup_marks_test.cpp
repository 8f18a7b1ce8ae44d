// What a backup run leaves while its archive is unfinished (its mark, its work folder) is removed
// later only when it is certainly that run's. The rows run the real backup job against another
// run of the same profile ID (a copied profile file writing to one folder), a one-archive profile
// of the same name, a user's files and a program that changes the archive; in each the others'
// files survive byte for byte and every profile lists only what its own run wrote. A run killed
// anywhere leaves no damaged archive under a final name, and the purge never leaves a listed
// archive without its files.
#include "jobs_backuprun_util.h"
#include "jobs_testutil.h"
#include "jobs_upload_util.h"
#include "ftp_fixture.h"

#include "foundation/zevbworksettings.h"
#include "platform/dostime.h"
#include "profile/archiveitem.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "profiles/archivelist.h"
#include "profiles/backupsetmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTcpServer>
#include <QThread>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace jobs_backup_marks_test {

namespace {

using Tree = QMap<QString, QByteArray>;

// The files below root (relative path -> bytes), hidden ones and folders' files included.
Tree FilesBelow(const QString& root)
{
    Tree out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            out.insert(QDir(root).relativeFilePath(path), f.readAll());
    }
    return out;
}

// Whether a staging folder holds anything of a new archive: files but its own record.
bool StagedFiles(const QString& staging)
{
    Tree files = FilesBelow(staging);
    files.remove(QStringLiteral(".zevbreplace"));
    return !files.isEmpty();
}

void WriteFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(data);
}

QByteArray Noise(int size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(data.data()), size / 4);
    return data;
}

// A program's answer: exit code and output.
std::pair<int, QString> RunProgram(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(120000))
        return {-1, QStringLiteral("timed out")};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAll())};
}

// The entry names of an archive as 7-Zip reads it (tested first); empty when it fails its test.
QStringList EntriesOf(const QString& archive)
{
    const auto tested = RunProgram("7z", {"t", "-pnone", archive});
    if (tested.first != 0)
        return {};
    // The entries follow the "----------" line; the archive's (and volumes') own come before.
    QStringList names;
    bool entries = false;
    for (const QString& line : RunProgram("7z", {"l", "-slt", "-pnone", archive}).second.split('\n')) {
        entries = entries || line.trimmed() == "----------";
        if (entries && line.startsWith("Path = "))
            names << QFileInfo(line.mid(7).trimmed()).fileName();
    }
    return names;
}

// Writes other bytes over the file in place (its inode and size stay, as "cp" over it leaves
// them) a moment after it was last written; the bytes written.
QByteArray OverwriteInPlace(const QString& path)
{
    QThread::msleep(30); // past the file system's time step
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return {};
    const QByteArray data = Noise(int(f.size()) & ~3, 99) + QByteArray(int(f.size()) & 3, 'x');
    f.write(data);
    return data;
}

// A port on which nothing listens.
quint16 ClosedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

} // namespace

// Runs in the child process only: a backup of the named profile; with a hold folder and a step
// ("<folder>|listing", "<folder>|purge", "<folder>|aside#2": the second time; "marked": its first
// mark has just its name; "recorded": a plain-copy file is recorded in its mark, not yet in its
// place; "removing#k": before the k-th file of an archive is removed) it stops at that step,
// writes "held" there and goes on once "go" appears. Exits with the job's result.
TEST(BackupMarksChild, DISABLED_Run)
{
    const QStringList parts = qEnvironmentVariable(jobtest::kBackupChildEnv).split('\n');
    if (parts.size() != 4)
        GTEST_SKIP() << "runs only as the child of the mark tests";
    TZEVBWorkSettings work;
    work.optLogsPath = parts.at(2);
    SetGlobalWorkSettings(&work);
    if (TZVBSettings* program = GlobalProgramSettings())
        program->TempFolder = parts.at(1);
    const QString hold = parts.at(3).section('|', 0, 0), step = parts.at(3).section('|', 1);
    if (!hold.isEmpty())
        jobtest::HoldAt(hold, step);
    jobtest::ControllerHolder holder;
    jobtest::RealOwner owner;
    jobtest::RunRealJob(owner, parts.at(0), jkBackup, parts.at(1), bkFull);
    std::fprintf(stderr, "%s\n", jobtest::Joined(owner.TextLog).c_str());
    ::_exit(owner.Result);
}

class BackupMarks : public jobtest::JobFixture {
protected:
    jobtest::ControllerHolder Holder;
    jobtest::ProgramTempFolder Temp{TempRoot()};

    QString Target() const { return Posix("target"); }

    // A set profile (versions kept) or a one-archive profile named file over source into the
    // target folder, archives named "shared".
    QString MakeSetProfile(const QString& file, const QByteArray& id, const QString& source, uint8_t jobType,
                           bool managed = true, const std::function<void(TBackupSet&)>& edit = {})
    {
        const QString path = Win(file);
        QDir().mkpath(QFileInfo(Posix(file)).absolutePath());
        TBackupSet s(path, TBackupSet::cmNew);
        EXPECT_TRUE(s.LoadProfileData());
        s.ProfileID = id;
        s.BackupFileName = "shared";
        s.VersionSuffix.clear();
        TBackupItem* item = s.GetBackupItems()->Add();
        item->SetBIType(biFiles);
        item->FolderParams()->SetPath(Win(source));
        s.SingleSourceBackup = true;
        s.CompArchSubDir = false;
        s.ManageVersions = managed;
        s.ArchivesPurgeEnabled = false;
        s.ArchiveStorageType = storeCompress;
        s.JobType = TZVBJobType(jobType);
        s.ArchiveExtension = jobType == jt7Zip ? "7z" : "zip";
        s.SetTargetDir(Win("target"));
        if (edit)
            edit(s);
        EXPECT_TRUE(s.SaveProfile());
        return path;
    }

    std::unique_ptr<TBackupSet> Load(const QString& profile)
    {
        auto set = std::make_unique<TBackupSet>(profile, TBackupSet::cmLoad);
        EXPECT_TRUE(set->LoadProfileData());
        return set;
    }
    QStringList Listed(const QString& profile)
    {
        QStringList names;
        auto set = Load(profile);
        for (int i = 0; i < set->GetArchiveItems()->Count(); ++i)
            names << set->GetArchiveItem(i)->FileName;
        return names;
    }

    int RunJob(const QString& profile, QStringList* log = nullptr)
    {
        jobtest::RealOwner owner;
        EXPECT_TRUE(jobtest::RunRealJob(owner, profile, jkBackup, TempRoot(), bkFull));
        if (log)
            *log = owner.TextLog;
        return owner.Result;
    }
    // A run that is to succeed; its log.
    QStringList RunOk(const QString& profile)
    {
        QStringList log;
        EXPECT_EQ(RunJob(profile, &log), jrSuccess) << jobtest::Joined(log);
        return log;
    }
    // The test FTP server serving the folder "root".
    void StartServer(testservers::TestServer& server)
    {
        QDir().mkpath(Posix("root"));
        ASSERT_TRUE(server.Start("ftpserver.py", testservers::FtpServerArgs(Posix("root"), "plain", QString(),
                                                                            Posix("ftp.log"), {})));
    }
    // The window's Delete of the profile's first archive, the profile saved after it.
    void DeleteInWindow(const QString& profile)
    {
        auto set = Load(profile);
        TZEVBDeleteArchiveParams params;
        TBackupSetManager::InitDeleteArchiveParams(params);
        params.Profile = set.get();
        params.Archive = set->GetArchiveItem(0);
        params.Confirmed = 1;
        EXPECT_TRUE(Holder.Controller->DeleteArchiveChain(params));
        EXPECT_TRUE(set->SaveProfile());
    }

    // The backup of profile in a child process; with hold, held at step.
    std::unique_ptr<QProcess> StartChild(const QString& profile, const QString& hold = QString(),
                                         const QString& step = QStringLiteral("listing"))
    {
        return jobtest::StartBackupChild(profile, TempRoot(), Win("logs"), hold.isEmpty() ? hold : hold + "|" + step);
    }
    static bool WaitUntil(QProcess& child, const std::function<bool()>& done, int ms = 120000)
    {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > ms || child.state() == QProcess::NotRunning)
                return done();
            child.waitForFinished(5);
        }
        return true;
    }
    static int Finish(QProcess& child)
    {
        EXPECT_TRUE(child.waitForFinished(180000));
        return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    }
    // Runs profile in a child held at step, then kills it there (SIGKILL).
    void KillAt(const QString& profile, const QString& step)
    {
        const QString hold = Posix("hold-kill");
        QDir(hold).removeRecursively();
        QDir().mkpath(hold);
        auto child = StartChild(profile, hold, step);
        ASSERT_TRUE(WaitUntil(*child, [&] { return QFileInfo::exists(hold + "/held"); }))
            << child->readAll().toStdString();
        child->kill();
        child->waitForFinished(30000);
        ASSERT_EQ(child->exitStatus(), QProcess::CrashExit);
    }
    // As KillAt; false (nothing killed) when the run ended without reaching step.
    bool KillIfReached(const QString& profile, const QString& step)
    {
        return jobtest::KillBackupChildAt(profile, TempRoot(), Win("logs"), Posix("hold-kill"), step);
    }
    void KillBeforeListing(const QString& profile, const QString& step = QStringLiteral("listing"))
    {
        const QStringList before = Listed(profile);
        KillAt(profile, step);
        ASSERT_EQ(Listed(profile), before) << "the killed run listed its archive";
    }
};

// ---- the rows ---------------------------------------------------------------------------------

struct MarkRow {
    const char* Name;
    std::function<void()> Run;
};

TEST_F(BackupMarks, OnlyWhatARunWroteIsEverRemoved)
{
    WriteFile(Posix("srcA/a-only.bin"), Noise(24 << 20, 1));
    WriteFile(Posix("srcA/a-small.txt"), "run A");
    WriteFile(Posix("srcB/b-only.txt"), "run B");
    // The archive's own catalog travels in it.
    const QStringList aFiles{"a-only.bin", "a-small.txt", "catalog.acd"}, bFiles{"b-only.txt", "catalog.acd"};
    // Archives of the target by name with the entries each holds.
    const auto entries = [&](const QString& name) { return EntriesOf(Target() + "/" + name); };
    const auto sorted = [](QStringList l) {
        l.sort();
        return l;
    };

    // Two profiles of one ID: each lists one archive, its own.
    const auto eachListsItsOwn = [&](const QString& a, const QString& b) {
        const QStringList listedA = Listed(a), listedB = Listed(b);
        ASSERT_EQ(listedA.size(), 1);
        ASSERT_EQ(listedB.size(), 1);
        EXPECT_NE(listedA, listedB);
        EXPECT_EQ(sorted(entries(listedA.first())), aFiles);
        EXPECT_EQ(sorted(entries(listedB.first())), bFiles);
    };

    // Run a held before it lists its archive while b runs to its end: a's files stay as they are,
    // and both runs succeed.
    const auto runBesideHeldRun = [&](const QString& a, const QString& b) {
        const QString hold = Posix("hold");
        QDir().mkpath(hold);
        auto child = StartChild(a, hold);
        ASSERT_TRUE(WaitUntil(*child, [&] { return QFileInfo::exists(hold + "/held"); }));
        const Tree before = FilesBelow(Target());
        QStringList log;
        EXPECT_EQ(RunJob(b, &log), jrSuccess) << jobtest::Joined(log);
        const Tree after = FilesBelow(Target());
        for (auto it = before.begin(); it != before.end(); ++it)
            EXPECT_EQ(after.value(it.key()), it.value()) << it.key().toStdString();
        WriteFile(hold + "/go", "");
        EXPECT_EQ(Finish(*child), jrSuccess) << child->readAll().toStdString();
    };

    // Runs profile held before it lists its archive while change acts: the run fails, says why and
    // lists nothing.
    const auto changedBeforeListing = [&](const QString& profile, const std::function<void()>& change) {
        const QString hold = Posix("hold");
        QDir().mkpath(hold);
        auto child = StartChild(profile, hold);
        ASSERT_TRUE(WaitUntil(*child, [&] { return QFileInfo::exists(hold + "/held"); }));
        change();
        WriteFile(hold + "/go", "");
        const int result = Finish(*child);
        const QString output = QString::fromLocal8Bit(child->readAll());
        EXPECT_NE(result, jrSuccess) << output.toStdString();
        EXPECT_TRUE(output.contains("changed or removed by another program")) << output.toStdString();
        EXPECT_EQ(Listed(profile), QStringList());
    };

    const QList<MarkRow> rows{
        {"a same-ID run while a 7-Zip set archive is written",
         [&] {
             const QString a = MakeSetProfile("one/p.xml", "SAME-ID", "srcA", jt7Zip);
             const QString b = MakeSetProfile("two/p.xml", "SAME-ID", "srcB", jt7Zip);
             auto child = StartChild(a);
             // A's archive is being written in its work folder.
             ASSERT_TRUE(WaitUntil(*child, [&] {
                 QDirIterator it(Target(), {"*.7z*"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
                 return it.hasNext() && QFileInfo(it.next()).size() > 0;
             })) << "run A ended before run B started";
             QStringList log;
             EXPECT_EQ(RunJob(b, &log), jrSuccess) << jobtest::Joined(log);
             EXPECT_EQ(Finish(*child), jrSuccess) << child->readAll().toStdString();
             eachListsItsOwn(a, b);
         }},
        {"a same-ID run while a ZIP archive is in place and not yet listed",
         [&] {
             const QString a = MakeSetProfile("one/p.xml", "SAME-ID", "srcA", jtZip);
             const QString b = MakeSetProfile("two/p.xml", "SAME-ID", "srcB", jtZip);
             runBesideHeldRun(a, b);
             eachListsItsOwn(a, b);
         }},
        {"a same-ID run while a plain-copy archive is in place and not yet listed",
         [&] {
             const auto flat = [](TBackupSet& s) {
                 s.ArchiveStorageType = storeFlat;
                 s.JobType = jtCopy;
             };
             const QString a = MakeSetProfile("one/p.xml", "SAME-ID", "srcA", jtZip, true, flat);
             const QString b = MakeSetProfile("two/p.xml", "SAME-ID", "srcB", jtZip, true, flat);
             runBesideHeldRun(a, b);
             const QStringList listedA = Listed(a), listedB = Listed(b);
             ASSERT_EQ(listedA.size(), 1);
             ASSERT_EQ(listedB.size(), 1);
             EXPECT_NE(listedA, listedB);
             const auto names = [&](const QString& folder) {
                 QStringList out;
                 for (const QString& file : FilesBelow(Target() + "/" + folder).keys())
                     out << QFileInfo(file).fileName();
                 return sorted(out);
             };
             EXPECT_TRUE(names(listedA.first()).contains("a-only.bin")) << names(listedA.first()).join(',').toStdString();
             EXPECT_FALSE(names(listedA.first()).contains("b-only.txt"));
             EXPECT_TRUE(names(listedB.first()).contains("b-only.txt"));
         }},
        {"a program replaces the archive, or writes over it in place at its size, before the run lists it",
         [&] {
             const QList<std::function<QByteArray(const QString&)>> changes{
                 [](const QString& path) {
                     QFile::remove(path);
                     WriteFile(path, "another program's file");
                     return QByteArray("another program's file");
                 },
                 [](const QString& path) { return OverwriteInPlace(path); },
             };
             for (const auto& change : changes) {
                 QDir(Target()).removeRecursively();
                 QDir(Posix("one")).removeRecursively();
                 QDir(Posix("hold")).removeRecursively();
                 QDir().mkpath(Target());
                 QByteArray theirs;
                 changedBeforeListing(MakeSetProfile("one/p.xml", "ID-A", "srcA", jtZip),
                                      [&] { theirs = change(Target() + "/shared.zip"); });
                 EXPECT_EQ(FilesBelow(Target()).value("shared.zip"), theirs);
             }
         }},
        {"a plain-copy archive's folder removed or replaced before the run lists it",
         [&] {
             const QString a = MakeSetProfile("one/p.xml", "ID-A", "srcA", jtZip, true, [](TBackupSet& s) {
                 s.ArchiveStorageType = storeFlat;
                 s.JobType = jtCopy;
             });
             changedBeforeListing(a, [&] {
                 QDir(Target() + "/shared").removeRecursively();
                 WriteFile(Target() + "/shared/mine.txt", "another program's folder");
             });
             EXPECT_EQ(FilesBelow(Target()), (Tree{{"shared/mine.txt", "another program's folder"}}));
         }},
        {"a one-archive profile of a name another profile's killed run marked",
         [&] {
             const QString set = MakeSetProfile("one/p.xml", "ID-SET", "srcA", jtZip);
             const QString single = MakeSetProfile("two/p.xml", "ID-ONE", "srcB", jtZip, false);
             KillBeforeListing(set);
             const Tree left = FilesBelow(Target());
             ASSERT_TRUE(left.contains("shared.zip"));
             QStringList log;
             EXPECT_EQ(RunJob(single, &log), jrErrors) << jobtest::Joined(log);
             EXPECT_TRUE(jobtest::Joined(log).find("held by an unfinished archive") != std::string::npos)
                 << jobtest::Joined(log);
             EXPECT_EQ(FilesBelow(Target()), left);
             EXPECT_EQ(Listed(single), QStringList());
             // The set's next run removes what its killed run wrote and takes the name again.
             EXPECT_EQ(RunJob(set, &log), jrSuccess) << jobtest::Joined(log);
             EXPECT_EQ(Listed(set), QStringList{"shared.zip"});
             EXPECT_EQ(sorted(entries("shared.zip")), aFiles);
             // The one-archive profile never writes over the set's archive.
             const Tree listed = FilesBelow(Target());
             EXPECT_EQ(RunJob(single, &log), jrErrors) << jobtest::Joined(log);
             EXPECT_EQ(FilesBelow(Target()), listed);
             EXPECT_EQ(Listed(single), QStringList());
         }},
        {"a one-archive profile's run killed as its mark took its name",
         [&] {
             const QString single = MakeSetProfile("two/p.xml", "ID-ONE", "srcB", jtZip, false);
             KillAt(single, QStringLiteral("marked"));
             QStringList log;
             EXPECT_EQ(RunJob(single, &log), jrSuccess) << jobtest::Joined(log);
             EXPECT_EQ(Listed(single), QStringList{"shared.zip"});
             EXPECT_EQ(sorted(entries("shared.zip")), bFiles);
         }},
        {"the user's own files of the killed run's name",
         [&] {
             const QString set = MakeSetProfile("one/p.xml", "ID-SET", "srcA", jtZip);
             KillBeforeListing(set);
             // The user adds a file to that archive by hand and saves a note beside it.
             WriteFile(Posix("mine/note.txt"), "mine");
             const auto zipped = RunProgram("zip", {"-j", "-q", Target() + "/shared.zip", Posix("mine/note.txt")});
             ASSERT_EQ(zipped.first, 0) << zipped.second.toStdString();
             WriteFile(Target() + "/shared.txt", "the user's text");
             const Tree user = FilesBelow(Target());
             QStringList log;
             EXPECT_EQ(RunJob(set, &log), jrSuccess) << jobtest::Joined(log);
             const Tree after = FilesBelow(Target());
             for (const QString& name : {QStringLiteral("shared.zip"), QStringLiteral("shared.txt")})
                 EXPECT_EQ(after.value(name), user.value(name)) << name.toStdString();
             EXPECT_TRUE(jobtest::Joined(log).find("Kept, not the file") != std::string::npos) << jobtest::Joined(log);
             const QStringList listed = Listed(set);
             ASSERT_EQ(listed.size(), 1);
             EXPECT_NE(listed.first(), "shared.zip");
             EXPECT_EQ(sorted(entries(listed.first())), aFiles);
         }},
        {"the killed run's archive written over in place by another of the same size",
         [&] {
             const QString set = MakeSetProfile("one/p.xml", "ID-SET", "srcA", jtZip);
             KillBeforeListing(set);
             // Same name, inode and size: only its content and time are the user's.
             const QByteArray mine = OverwriteInPlace(Target() + "/shared.zip");
             QStringList log;
             EXPECT_EQ(RunJob(set, &log), jrSuccess) << jobtest::Joined(log);
             EXPECT_EQ(FilesBelow(Target()).value("shared.zip"), mine);
             EXPECT_TRUE(jobtest::Joined(log).find("Kept, not the file") != std::string::npos) << jobtest::Joined(log);
             EXPECT_EQ(Listed(set).size(), 1);
             EXPECT_NE(Listed(set).value(0), "shared.zip");
         }},
        {"a same-ID run after the other's run was killed once its saved profile listed its archives",
         [&] {
             // Killed between the save and the mark's release, and in its purge before the save.
             for (const QString step : {"listed", "purging"}) {
                 SCOPED_TRACE(step.toStdString());
                 for (const char* folder : {"target", "one", "two"})
                     QDir(Posix(folder)).removeRecursively();
                 QDir().mkpath(Target());
                 const auto purge = [](TBackupSet& s) {
                     s.ArchivesPurgeEnabled = true;
                     s.ArchivesPurgeOptions = purgeKeepLast;
                     s.ArchivesKeepLast = 1;
                 };
                 const QString a = MakeSetProfile("one/p.xml", "SAME-ID", "srcA", jtZip, true, purge);
                 const QString b = MakeSetProfile("two/p.xml", "SAME-ID", "srcB", jtZip, true, purge);
                 if (step == "purging") {
                     ASSERT_EQ(RunJob(a), jrSuccess);
                 }
                 KillAt(a, step);
                 const QStringList listedA = Listed(a);
                 ASSERT_FALSE(listedA.isEmpty());
                 QStringList log;
                 EXPECT_EQ(RunJob(b, &log), jrSuccess) << jobtest::Joined(log);
                 for (const QString& name : listedA)
                     EXPECT_EQ(sorted(entries(name)), aFiles) << name.toStdString() << "\n" << jobtest::Joined(log);
                 ASSERT_EQ(Listed(b).size(), 1);
                 EXPECT_EQ(sorted(entries(Listed(b).first())), bFiles);
             }
         }},
        {"a set run killed while its profile was saved, before or after the save",
         [&] {
             // Before: the saved profile does not list the killed run's archive, which the next run
             // removes as its own and whose name it takes; after: it lists it, and it stays.
             for (const QString step : {"saving", "listed"}) {
                 SCOPED_TRACE(step.toStdString());
                 for (const char* folder : {"target", "one"})
                     QDir(Posix(folder)).removeRecursively();
                 QDir().mkpath(Target());
                 const QString set = MakeSetProfile("one/p.xml", "ID-SET", "srcA", jtZip);
                 ASSERT_EQ(RunJob(set), jrSuccess);
                 KillAt(set, step);
                 const bool saved = step == "listed";
                 ASSERT_EQ(Listed(set).size(), saved ? 2 : 1);
                 QStringList log;
                 EXPECT_EQ(RunJob(set, &log), jrSuccess) << jobtest::Joined(log);
                 const QStringList expected = saved ? QStringList{"shared.zip", "shared[2].zip", "shared[3].zip"}
                                                    : QStringList{"shared.zip", "shared[2].zip"};
                 EXPECT_EQ(Listed(set), expected) << jobtest::Joined(log);
                 for (const QString& name : expected)
                     EXPECT_EQ(sorted(entries(name)), aFiles) << name.toStdString();
                 EXPECT_EQ(QDir(Target()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), expected)
                     << jobtest::Joined(log);
             }
         }},
        {"names beside another's archive of the next number",
         [&] {
             // The number goes on from the listed names: never "shared[2][2]".
             const auto plain = [](TBackupSet& s) {
                 s.ArchiveStorageType = storeFlat;
                 s.JobType = jtCopy;
             };
             for (const bool flat : {false, true}) {
                 SCOPED_TRACE(flat ? "plain copy" : "zip");
                 for (const char* folder : {"target", "one"})
                     QDir(Posix(folder)).removeRecursively();
                 QDir().mkpath(Target());
                 const QString set = MakeSetProfile("one/p.xml", "ID-SET", "srcB", jtZip, true,
                                                    flat ? std::function<void(TBackupSet&)>(plain) : nullptr);
                 ASSERT_EQ(RunJob(set), jrSuccess);
                 const QString theirs = flat ? "shared[2]/theirs.txt" : "shared[2].zip";
                 WriteFile(Target() + "/" + theirs, "another program's");
                 QStringList log;
                 EXPECT_EQ(RunJob(set, &log), jrSuccess) << jobtest::Joined(log);
                 EXPECT_EQ(Listed(set), flat ? QStringList({"shared", "shared[3]"})
                                             : QStringList({"shared.zip", "shared[3].zip"}));
                 EXPECT_EQ(FilesBelow(Target()).value(theirs), "another program's");
             }
         }},
        {"marks planted to name a file of another name, or by another user",
         [&] {
             const QString set = MakeSetProfile("one/p.xml", "ID-SET", "srcA", jtZip);
             WriteFile(Target() + "/notes.txt", "the user's notes");
             WriteFile(Target() + "/other.zip", "another user's archive");
             const auto record = [&](const QString& name) {
                 struct stat st {};
                 EXPECT_EQ(::lstat(QFile::encodeName(Target() + "/" + name).constData(), &st), 0);
                 return QStringLiteral("file %1 %2 %3 %4 %5\n")
                    .arg(st.st_dev)
                    .arg(st.st_ino)
                    .arg(st.st_size)
                    .arg(qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec)
                    .arg(name);
             };
             // A mark of the profile's ID naming a file that is not of its name.
             WriteFile(Target() + "/.zevbunfinished-shared", "ID-SET\nzevbmark 2\n" + record("notes.txt").toUtf8());
             // A mark of another user naming a file of its name.
             WriteFile(Target() + "/.zevbunfinished-other", "ID-SET\nzevbmark 2\n" + record("other.zip").toUtf8());
             ASSERT_EQ(::chown(QFile::encodeName(Target() + "/.zevbunfinished-other").constData(), 65534, 65534), 0);
             const Tree before = FilesBelow(Target());
             QStringList log;
             EXPECT_EQ(RunJob(set, &log), jrSuccess) << jobtest::Joined(log);
             const Tree after = FilesBelow(Target());
             for (const QString& name : {QStringLiteral("notes.txt"), QStringLiteral("other.zip")})
                 EXPECT_EQ(after.value(name), before.value(name)) << name.toStdString();
             EXPECT_EQ(Listed(set).size(), 1);
         }},
        {"a mark of an earlier release, which records no files",
         [&] {
             const QString set = MakeSetProfile("one/p.xml", "ID-SET", "srcA", jtZip);
             WriteFile(Target() + "/.zevbunfinished-shared", "ID-SET");
             WriteFile(Target() + "/shared.zip", "unverified");
             const Tree before = FilesBelow(Target());
             QStringList log;
             EXPECT_EQ(RunJob(set, &log), jrSuccess) << jobtest::Joined(log);
             const Tree after = FilesBelow(Target());
             for (auto it = before.begin(); it != before.end(); ++it)
                 EXPECT_EQ(after.value(it.key()), it.value()) << it.key().toStdString();
             EXPECT_TRUE(jobtest::Joined(log).find("records no files") != std::string::npos) << jobtest::Joined(log);
             EXPECT_EQ(Listed(set).size(), 1);
             EXPECT_NE(Listed(set).value(0), "shared.zip");
         }},
    };
    for (const MarkRow& row : rows) {
        SCOPED_TRACE(row.Name);
        QDir(Posix("target")).removeRecursively();
        QDir(Posix("one")).removeRecursively();
        QDir(Posix("two")).removeRecursively();
        QDir(Posix("hold")).removeRecursively();
        QDir().mkpath(Posix("target"));
        row.Run();
        // Nothing of a run is left unlisted: no mark, no work folder.
        for (const QString& name : QDir(Target()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            EXPECT_FALSE(name.startsWith(".zevbwork-")) << name.toStdString();
    }
}

// Files of the target folder under a final name (not hidden) that no listed archive of profile
// holds.
QStringList Unlisted(const QString& target, const TBackupSet& set)
{
    QStringList out;
    for (const QString& name : QDir(target).entryList(QDir::Files)) {
        bool owned = false;
        for (int i = 0; i < set.GetArchiveItems()->Count() && !owned; ++i)
            owned = IsWrittenArchiveFile(*set.GetArchiveItems()->GetItem(i), name, true);
        if (!owned)
            out << name;
    }
    return out;
}

// A 7-Zip set run killed while it writes, early and late, with and without volumes, into a
// target folder and into the local folder of an FTP target (the server down, the archive kept
// there): no file under a final name fails its test; the next run lists a whole archive and
// leaves nothing else.
TEST_F(BackupMarks, KilledSevenZipSetRunLeavesNoDamagedArchive)
{
    WriteFile(Posix("srcA/a-only.bin"), Noise(24 << 20, 7));
    WriteFile(Posix("srcA/a-small.txt"), "run A");
    for (const bool ftp : {false, true}) {
        for (const uint32_t volume : {0u, 1u << 20}) {
            for (const qint64 written : {qint64(1), qint64(3) << 20}) {
                SCOPED_TRACE(std::string(ftp ? "ftp local folder, " : "target folder, ")
                             + (volume ? "volumes" : "one file") + ", killed after " + std::to_string(written)
                             + " bytes");
                for (const char* folder : {"target", "local", "one"})
                    QDir(Posix(folder)).removeRecursively();
                QDir().mkpath(Posix("target"));
                QDir().mkpath(Posix("local"));
                const QString where = ftp ? Posix("local") : Target();
                const QString set = MakeSetProfile("one/p.xml", "ID-7Z", "srcA", jt7Zip, true, [&](TBackupSet& s) {
                    s.VolumeSize = volume;
                    if (!ftp)
                        return;
                    s.TargetLocationType = locFTP;
                    ftptest::AimPlain(*s.GetTargetFTPConnectionParams(), ClosedPort());
                    s.GetTargetFTPConnectionParams()->RetryCount = 0;
                    s.FTPTargetDir = "/set";
                    s.FTPUseLocalDir = true;
                    s.FTPUseLocalDirOnlyIfFail = true;
                    s.FTPLocalDir = Win("local");
                });
                auto child = StartChild(set);
                ASSERT_TRUE(WaitUntil(*child, [&] {
                    qint64 size = 0;
                    QDirIterator it(where, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
                    while (it.hasNext())
                        if (it.next().contains("/.zevbwork-"))
                            size += it.fileInfo().size();
                    return size >= written;
                })) << "the run ended before the kill";
                child->kill();
                child->waitForFinished(30000);
                ASSERT_EQ(child->exitStatus(), QProcess::CrashExit);
                for (const QString& name : QDir(where).entryList(QDir::Files))
                    EXPECT_EQ(RunProgram("7z", {"t", "-pnone", where + "/" + name}).first, 0)
                        << "a damaged archive under its final name: " << name.toStdString();
                QStringList log;
                ASSERT_EQ(RunJob(set, &log), jrSuccess) << jobtest::Joined(log);
                auto saved = Load(set);
                ASSERT_EQ(saved->GetArchiveItems()->Count(), 1);
                EXPECT_EQ(EntriesOf(where + "/" + saved->GetArchiveItem(0)->FileName).size(), 3);
                EXPECT_EQ(Unlisted(where, *saved), QStringList());
                EXPECT_EQ(QDir(where).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
            }
        }
    }
}

// An archive of any name reaches its final name from the work folder, an empty extension too
// ("shared."), and the profile lists a file that is there.
TEST_F(BackupMarks, ArchivesOfAnyNameReachTheirPlace)
{
    WriteFile(Posix("srcA/a-small.txt"), "run A");
    for (const QByteArray& extension : {QByteArray("zip"), QByteArray(), QByteArray("7z")}) {
        SCOPED_TRACE(extension.toStdString());
        for (const char* folder : {"target", "one"})
            QDir(Posix(folder)).removeRecursively();
        QDir().mkpath(Posix("target"));
        const QString set = MakeSetProfile("one/p.xml", "ID-NAME", "srcA", extension == "7z" ? jt7Zip : jtZip, true,
                                           [&](TBackupSet& s) { s.ArchiveExtension = extension; });
        QStringList log;
        ASSERT_EQ(RunJob(set, &log), jrSuccess) << jobtest::Joined(log);
        const QStringList listed = Listed(set);
        ASSERT_EQ(listed.size(), 1);
        EXPECT_EQ(EntriesOf(Target() + "/" + listed.first()).size(), 2) << listed.first().toStdString();
        EXPECT_EQ(QDir(Target()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
}

// A run stopped before it lists its archive and one stopped in its purge (after the saved list
// lost the old archive, before its files went): every listed archive has its files, and the next
// run leaves only listed archives' files.
TEST_F(BackupMarks, PurgeStoppedAnywhereLeavesNoListedArchiveWithoutItsFiles)
{
    WriteFile(Posix("srcA/a-small.txt"), "run A");
    for (const QString step : {"listing", "purge"}) {
        SCOPED_TRACE(step.toStdString());
        QDir(Posix("target")).removeRecursively();
        QDir(Posix("one")).removeRecursively();
        QDir().mkpath(Posix("target"));
        const QString set = MakeSetProfile("one/p.xml", "ID-PURGE", "srcA", jtZip, true, [](TBackupSet& s) {
            s.ArchivesPurgeEnabled = true;
            s.ArchivesPurgeOptions = purgeKeepLast;
            s.ArchivesKeepLast = 1;
        });
        QStringList log;
        ASSERT_EQ(RunJob(set, &log), jrSuccess) << jobtest::Joined(log);
        KillAt(set, step);
        const auto everyListedIsWhole = [&](const char* when) {
            SCOPED_TRACE(when);
            auto saved = Load(set);
            ASSERT_GE(saved->GetArchiveItems()->Count(), 1);
            for (int i = 0; i < saved->GetArchiveItems()->Count(); ++i) {
                const QString name = saved->GetArchiveItem(i)->FileName;
                EXPECT_EQ(EntriesOf(Target() + "/" + name).size(), 2) << name.toStdString();
            }
        };
        everyListedIsWhole("after the kill");
        ASSERT_EQ(RunJob(set, &log), jrSuccess) << jobtest::Joined(log);
        everyListedIsWhole("after the next run");
        auto saved = Load(set);
        EXPECT_EQ(saved->GetArchiveItems()->Count(), 1);
        EXPECT_EQ(Unlisted(Target(), *saved), QStringList()) << jobtest::Joined(log);
        EXPECT_EQ(QDir(Target()).entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot).size(),
                  QDir(Target()).entryList(QDir::Files).size())
            << "a mark or work folder is left";
    }
}

} // namespace jobs_backup_marks_test

namespace jobs_backup_marks_test {

// ---- removing an archive ----------------------------------------------------------------------

namespace {

// The user's files saved beside an archive of base after its run: two of its name, one not,
// and one of a volume's name it was not written with (volume).
Tree SaveUserFiles(const QString& folder, const QString& base, const QString& volume)
{
    const Tree files{{base + ".pdf", "the user's letter"},
                     {base + ".ods", Noise(4096, 5)},
                     {"Notes.txt", "notes"},
                     {volume, "a user's file of a volume's name"}};
    for (auto it = files.begin(); it != files.end(); ++it)
        WriteFile(folder + "/" + it.key(), it.value());
    return files;
}

struct RemovalRow {
    const char* Name;
    bool Ftp, Managed;
    std::function<void(TBackupSet&)> Edit;
    // Removes the first archive once the user's files are beside it; returns the log of the job
    // that did, if one did.
    std::function<QStringList(const QString& profile)> Remove;
};

} // namespace

// Every way an archive is removed (a purge by count and by age, a one-archive profile replacing
// its archive, the window's Delete, an FTP target's purge and replacement) removes the archive,
// its volumes and the copies of its catalog and log, and leaves the user's files of its name byte
// for byte, with a line that says so: a file of a volume's name too, beside an archive written
// unsplit or past the volumes a split one recorded.
TEST_F(BackupMarks, RemovingAnArchiveRemovesOnlyWhatTheProgramWroteForIt)
{
    WriteFile(Posix("srcU/doc.bin"), Noise(200000, 3)); // several volumes of 64 KiB
    WriteFile(Posix("srcU/small.txt"), "small");
    testservers::TestServer server;
    ASSERT_NO_FATAL_FAILURE(StartServer(server));
    const auto run = [&](const QString& profile) { return RunOk(profile); };
    const auto purge = [](TZEVBPurgeOptions option) {
        return [option](TBackupSet& s) {
            s.ArchivesPurgeEnabled = true;
            s.ArchivesPurgeOptions = option;
            s.ArchivesKeepLast = 1;
            s.ArchivesKeepDays = 5;
        };
    };
    const QList<RemovalRow> rows{
        {"a purge keeping the last archive", false, true, purge(purgeKeepLast), run},
        {"a purge by age", false, true, purge(purgeKeepDays),
         [&](const QString& profile) {
             auto set = Load(profile);
             set->GetArchiveItem(0)->DateAdded =
                 int(zevb::platform::DateTimeToDos(QDateTime::currentDateTime().addDays(-30), true));
             EXPECT_TRUE(set->SaveProfile());
             return run(profile);
         }},
        {"a one-archive profile's second run", false, false, {}, run},
        {"the window's Delete", false, true, {},
         [&](const QString& profile) {
             DeleteInWindow(profile);
             return QStringList();
         }},
        {"an FTP target's purge", true, true, purge(purgeKeepLast), run},
        {"an FTP one-archive profile's second run", true, false, {}, run},
    };
    for (const char* kind : {"zip", "7z"}) {
      for (const bool split : {true, false}) {
        for (const RemovalRow& row : rows) {
            SCOPED_TRACE(std::string(kind) + (split ? " volumes, " : " unsplit, ") + row.Name);
            for (const char* folder : {"target", "one", "root/arch"})
                QDir(Posix(folder)).removeRecursively();
            QDir().mkpath(Target());
            const auto edit = [&](TBackupSet& s) {
                s.BackupFileName = "keep";
                s.VolumeSize = split ? 65536 : 0;
                s.CacheArchiveCatalog = true;
                s.LogFormat = logfText;
                s.LogToFileTargetEnabled = true;
                if (row.Ftp) {
                    s.TargetLocationType = locFTP;
                    ftptest::AimPlain(*s.GetTargetFTPConnectionParams(), server.Port);
                    s.GetTargetFTPConnectionParams()->RetryCount = 0;
                    s.FTPTargetDir = "/arch";
                }
                if (row.Edit)
                    row.Edit(s);
            };
            const QString profile = MakeSetProfile("one/p.xml", "ID-REMOVE", "srcU",
                                                   kind == QLatin1String("zip") ? jtZip : jt7Zip, row.Managed, edit);
            run(profile);
            auto set = Load(profile);
            ASSERT_EQ(set->GetArchiveItems()->Count(), 1);
            const TArchiveItem* first = set->GetArchiveItem(0);
            const QString folder = row.Ftp ? Posix("root") + set->GetArchiveFolder(first)
                                           : Target() + "/" + set->GetArchiveSubDir(first);
            // The first archive with its volumes and the copies of its catalog and log.
            const QStringList written = QDir(folder).entryList(QDir::Files);
            EXPECT_GE(written.size(), split ? 5 : 3) << written.join(' ').toStdString();
            for (const QString& name : {first->GetCatalogFileName(), first->GetLogFileName()})
                EXPECT_TRUE(written.contains(name)) << name.toStdString() << ": " << written.join(' ').toStdString();
            const QString base = ArchiveFileBase(first);
            const bool zip = kind == QLatin1String("zip");
            const QString volume = base + (zip ? ".z" : ".7z.") + (split ? (zip ? "09" : "009") : (zip ? "01" : "001"));
            const Tree user = SaveUserFiles(folder, base, volume);

            const QStringList log = row.Remove(profile);

            const Tree after = FilesBelow(folder);
            for (auto it = user.begin(); it != user.end(); ++it)
                EXPECT_EQ(after.value(it.key()), it.value()) << it.key().toStdString();
            // The folder as the log names it.
            const QString shown = row.Ftp ? set->GetArchiveFolder(first)
                                          : IncludeTrailingBackslash(zevb::platform::WindowsPath(folder));
            for (const QString& name : {base + ".pdf", base + ".ods", volume})
                EXPECT_TRUE(log.isEmpty() || log.contains("Kept (not written by this program): " + shown + name))
                    << jobtest::Joined(log);
            // Nothing else is left but what the listed archives were written with.
            set = Load(profile);
            for (auto it = after.begin(); it != after.end(); ++it) {
                bool owned = user.contains(it.key());
                for (int i = 0; i < set->GetArchiveItems()->Count() && !owned; ++i)
                    owned = IsWrittenArchiveFile(*set->GetArchiveItem(i), it.key(),
                                                 IsOwnLocalLogCopy(zevb::platform::WindowsPath(folder) + "\\",
                                                                   *set->GetArchiveItem(i)));
                EXPECT_TRUE(owned) << "left: " << it.key().toStdString();
            }
            EXPECT_EQ(set->GetArchiveItems()->Count(), row.Name == std::string("the window's Delete") ? 0 : 1);
        }
      }
    }

    // A killed plain-copy run's folder: the next run removes the files that run wrote, and the
    // folder when nothing else is left in it, only while it has the name the run gave it.
    WriteFile(Posix("srcF/big.bin"), Noise(24 << 20, 9));
    WriteFile(Posix("srcF/d1/a.txt"), "a");
    WriteFile(Posix("srcF/d2/e/b.txt"), "b");
    const auto flat = [](TBackupSet& s) {
        s.BackupFileName = "flatset";
        s.ArchiveStorageType = storeFlat;
        s.JobType = jtCopy;
    };
    const QString folder = Target() + "/flatset";
    const auto killMidCopy = [&](const QString& profile) {
        auto child = StartChild(profile);
        ASSERT_TRUE(WaitUntil(*child, [&] {
            QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext())
                if (it.next().contains("/.zevbcopy-") && it.fileInfo().size() >= (1 << 20))
                    return true;
            return false;
        })) << "the run ended before the kill";
        child->kill();
        child->waitForFinished(30000);
        ASSERT_EQ(child->exitStatus(), QProcess::CrashExit);
    };
    // A plain-copy set of jobType killed at step; the next run removes the killed folder whole.
    const auto killedAround = [&](uint8_t jobType, const char* step) {
        const QString set = MakeSetProfile("one/p.xml", "ID-FLAT", "srcF", jobType, true, [&](TBackupSet& s) {
            s.BackupFileName = "flatset";
            s.ArchiveStorageType = storeFlat;
            s.GetEncryptionParams()->SavePassword = true;
            s.GetEncryptionParams()->SetPassword("enc-pw 1");
        });
        KillBeforeListing(set, step);
        ASSERT_TRUE(QFileInfo(folder).isDir());
        QStringList log;
        EXPECT_EQ(RunJob(set, &log), jrSuccess) << jobtest::Joined(log);
        EXPECT_TRUE(log.join('\n').contains("Removing an unfinished archive of an earlier run: "
                                            + zevb::platform::WindowsPath(folder)))
            << jobtest::Joined(log);
        EXPECT_FALSE(log.join('\n').contains("Kept")) << jobtest::Joined(log);
        EXPECT_EQ(Listed(set), QStringList{"flatset"});
    };
    // Everything but the marks.
    const auto withoutMarks = [](Tree tree) {
        for (const QString& name : tree.keys())
            if (name.endsWith(".zevbunfinished"))
                tree.remove(name);
        return tree;
    };
    const QList<MarkRow> plainRows{
        {"renamed by the user, with a file added",
         [&] {
             const QString set = MakeSetProfile("one/p.xml", "ID-FLAT", "srcF", jtCopy, true, flat);
             KillBeforeListing(set);
             ASSERT_TRUE(QDir().rename(folder, Target() + "/keepme"));
             WriteFile(Target() + "/keepme/mine.txt", "mine");
             const Tree kept = withoutMarks(FilesBelow(Target() + "/keepme"));
             ASSERT_TRUE(kept.contains("big.bin"));
             QStringList log;
             EXPECT_EQ(RunJob(set, &log), jrSuccess) << jobtest::Joined(log);
             EXPECT_EQ(FilesBelow(Target() + "/keepme"), kept);
             EXPECT_TRUE(log.join('\n').contains("Kept, not the folder the unfinished run wrote")) << jobtest::Joined(log);
             EXPECT_EQ(Listed(set), QStringList{"flatset"});
         }},
        {"left as it was",
         [&] {
             const QString set = MakeSetProfile("one/p.xml", "ID-FLAT", "srcF", jtCopy, true, flat);
             KillBeforeListing(set);
             QStringList log;
             EXPECT_EQ(RunJob(set, &log), jrSuccess) << jobtest::Joined(log);
             EXPECT_TRUE(jobtest::Joined(log).find(("Removing an unfinished archive of an earlier run: "
                                                    + zevb::platform::WindowsPath(folder))
                                                       .toStdString())
                         != std::string::npos)
                 << jobtest::Joined(log);
             EXPECT_EQ(Listed(set), QStringList{"flatset"});
         }},
        {"killed while it copied a file",
         [&] {
             const QString set = MakeSetProfile("one/p.xml", "ID-FLAT", "srcF", jtCopy, true, flat);
             killMidCopy(set);
             QStringList log;
             EXPECT_EQ(RunJob(set, &log), jrSuccess) << jobtest::Joined(log);
             EXPECT_EQ(Listed(set), QStringList{"flatset"});
         }},
        {"under its name with the user's file added and a file of the run written over",
         [&] {
             const QString set = MakeSetProfile("one/p.xml", "ID-FLAT", "srcF", jtCopy, true, flat);
             KillBeforeListing(set);
             WriteFile(folder + "/mine.txt", "mine");
             const QByteArray changed = OverwriteInPlace(folder + "/d1/a.txt");
             QStringList log;
             EXPECT_EQ(RunJob(set, &log), jrSuccess) << jobtest::Joined(log);
             EXPECT_EQ(withoutMarks(FilesBelow(folder)), (Tree{{"mine.txt", "mine"}, {"d1/a.txt", changed}}));
             // The line names what is in it.
             EXPECT_TRUE(jobtest::Joined(log).find("Kept, the folder holds files the unfinished run did not write: "
                                                   + zevb::platform::WindowsPath(folder).toStdString()
                                                   + " (d1\\a.txt, and 1 more)")
                         != std::string::npos)
                 << jobtest::Joined(log);
             EXPECT_EQ(Listed(set), QStringList{"flatset[2]"});
             QDir(folder).removeRecursively(); // the user's, looked at
         }},
        {"with a folder of the run moved out and a link to it put in its place",
         [&] {
             // The files the run wrote, now behind the link, are not reached through it.
             const QString set = MakeSetProfile("one/p.xml", "ID-FLAT", "srcF", jtCopy, true, flat);
             KillBeforeListing(set);
             QDir().mkpath(Posix("outside"));
             ASSERT_TRUE(QDir().rename(folder + "/d2", Posix("outside/d2")));
             ASSERT_TRUE(QFile::link(Posix("outside/d2"), folder + "/d2"));
             QStringList log;
             EXPECT_EQ(RunJob(set, &log), jrSuccess) << jobtest::Joined(log);
             EXPECT_EQ(FilesBelow(Posix("outside")), (Tree{{"d2/e/b.txt", "b"}}));
             EXPECT_TRUE(QFileInfo(folder + "/d2").isSymLink());
             EXPECT_EQ(Listed(set), QStringList{"flatset[2]"});
             QDir(Posix("outside")).removeRecursively();
             QFile::remove(folder + "/d2");
             QDir(folder).removeRecursively(); // the user's, looked at
         }},
        // A run killed around the moment a file reaches its place, by each kind of file the
        // folder holds: the mark names every file there, so the next run removes the folder.
        {"killed as a copy reached its place", [&] { killedAround(jtCopy, "stored"); }},
        {"killed as a one-file ZIP archive reached its place", [&] { killedAround(jtZip, "stored"); }},
        {"killed as a one-file 7-Zip archive reached its place", [&] { killedAround(jt7Zip, "stored"); }},
        {"killed as an encrypted file reached its place", [&] { killedAround(jtEncrypt, "stored"); }},
        {"killed with a copy recorded and not yet in its place", [&] { killedAround(jtCopy, "recorded"); }},
        {"killed with a one-file ZIP archive recorded and not yet in its place",
         [&] { killedAround(jtZip, "recorded"); }},
        {"a run of its own that fails on a full disk",
         [&] {
             jobtest::SmallDisk disk(Target(), "size=1m");
             if (!disk.Error.empty()) {
                 std::fprintf(stderr, "row not run: %s\n", disk.Error.c_str());
                 return;
             }
             const QString set = MakeSetProfile("one/p.xml", "ID-FLAT", "srcF", jtCopy, true, flat);
             QStringList log;
             EXPECT_EQ(RunJob(set, &log), jrErrors) << jobtest::Joined(log);
             const std::string joined = jobtest::Joined(log);
             const QString removing = "Removing the unfinished archive of this run: " + zevb::platform::WindowsPath(folder);
             EXPECT_TRUE(log.join('\n').contains(removing)) << joined;
             EXPECT_EQ(joined.find("of an earlier run"), std::string::npos) << joined;
             EXPECT_EQ(QDir(Target()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
         }},
    };
    for (const MarkRow& row : plainRows) {
        SCOPED_TRACE(std::string("plain copy: ") + row.Name);
        for (const char* name : {"target", "one", "hold-kill"})
            QDir(Posix(name)).removeRecursively();
        QDir().mkpath(Target());
        row.Run();
        // Nothing of the runs is left but what a profile lists (and the user's).
        for (const QString& name : QDir(Target()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            EXPECT_TRUE(name == "keepme" || Listed(Win("one/p.xml")).contains(name)) << name.toStdString();
        EXPECT_EQ(FilesBelow(Target()).keys().filter(".zevb"), QStringList());
        EXPECT_EQ(FilesBelow(Posix("local")).keys().filter(".zevb"), QStringList());
    }
}

} // namespace jobs_backup_marks_test

namespace jobs_backup_marks_test {

namespace {

// The paths "Kept (not written by this program)" lines of log give for a file named (relative,
// "/") below a folder, as local paths (on the server: below root).
QStringList KeptAt(const QStringList& log, const QString& relative, const QString& root)
{
    const QString prefix = QStringLiteral("Kept (not written by this program): ");
    const QString tail = QString(relative).replace('/', '\\');
    QStringList out;
    for (const QString& line : log) {
        const qsizetype at = line.indexOf(prefix);
        if (at < 0)
            continue;
        const QString path = line.mid(at + prefix.size());
        if (path.endsWith('\\' + tail))
            out << zevb::platform::NativePath(path);
        else if (path.endsWith('/' + relative))
            out << root + path;
    }
    return out;
}

// Whether one of paths holds data.
bool OneHolds(const QStringList& paths, const QByteArray& data)
{
    return std::any_of(paths.cbegin(), paths.cend(), [&](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) && f.readAll() == data;
    });
}

struct FlatRemovalRow {
    const char* Name;
    bool Ftp, Managed, LocalCopy;
    // Whether the user writes over a file the archive stored (the new archive of a one-archive
    // profile on a server writes its own file over it, as over any file of its name there).
    bool Overwrite;
    // What the user does to the first archive's folder (Posix) besides saving files; the
    // expected line when its catalog can no longer be read (then the folder stays whole).
    std::function<void(const QString& folder)> Spoil;
    const char* KeptWhole;
};

} // namespace

// Removing a plain-copy archive (a purge, a one-archive profile's replacement, the window's
// Delete, on a server and in its local folder) removes what its catalog lists (each stored file
// under its stored path, a copy only while it has the stored size and date) and the program's
// own files, then the folders left empty; files the user put into the archive's folder stay
// byte for byte with a "Kept" line, and so does the folder. A catalog that cannot be read keeps
// the folder whole.
TEST_F(BackupMarks, RemovingAPlainCopyArchiveRemovesWhatItsCatalogLists)
{
    WriteFile(Posix("srcP/a.txt"), "a");
    WriteFile(Posix("srcP/d1/b.txt"), "bb");
    WriteFile(Posix("srcP/d2/e/c.txt"), Noise(4096, 8));
    // Written days ago, as most files a backup stores (a file the user writes over later has
    // another date).
    for (const char* name : {"srcP/a.txt", "srcP/d1/b.txt", "srcP/d2/e/c.txt"}) {
        QFile f(Posix(name));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addDays(-3).addSecs(437), QFileDevice::FileModificationTime));
    }
    testservers::TestServer server;
    ASSERT_NO_FATAL_FAILURE(StartServer(server));
    const auto run = [&](const QString& profile) { return RunOk(profile); };
    const auto purge = [](TBackupSet& s) {
        s.ArchivesPurgeEnabled = true;
        s.ArchivesPurgeOptions = purgeKeepLast;
        s.ArchivesKeepLast = 1;
    };
    const QList<FlatRemovalRow> rows{
        {"a purge keeping the last archive", false, true, false, true, {}, nullptr},
        {"a one-archive profile's second run", false, false, false, true, {}, nullptr},
        {"the window's Delete", false, true, false, true, {}, nullptr},
        {"an FTP target's purge", true, true, false, true, {}, nullptr},
        {"an FTP target's purge, with the local copy kept", true, true, true, true, {}, nullptr},
        {"an FTP one-archive profile's second run", true, false, false, false, {}, nullptr},
        {"a purge of an archive whose catalog is gone", false, true, false, false,
         [](const QString& folder) { QFile::remove(folder + "/catalog.acd"); }, "its catalog is missing"},
        {"a purge of an archive whose catalog is damaged", false, true, false, false,
         [](const QString& folder) { WriteFile(folder + "/catalog.acd", "not a catalog"); }, "its catalog is damaged"},
        {"an FTP target's purge of an archive whose catalog is gone", true, true, false, false,
         [](const QString& folder) { QFile::remove(folder + "/catalog.acd"); }, "its catalog is missing"},
    };
    const QList<std::pair<const char*, uint8_t>> kinds{{"copies", jtCopy}, {"one-file ZIP archives", jtZip},
                                                        {"encrypted files", jtEncrypt}};
    for (const auto& [kindName, jobType] : kinds) {
        for (const FlatRemovalRow& row : rows) {
            if (row.Spoil && jobType != jtCopy)
                continue;
            SCOPED_TRACE(std::string(kindName) + ", " + row.Name);
            for (const char* folder : {"target", "one", "root/arch", "local"})
                QDir(Posix(folder)).removeRecursively();
            QDir().mkpath(Target());
            QDir().mkpath(Posix("local"));
            const QString profile =
                MakeSetProfile("one/p.xml", "ID-FLATREMOVE", "srcP", jobType, row.Managed, [&](TBackupSet& s) {
                    s.BackupFileName = "flatp";
                    s.ArchiveStorageType = storeFlat;
                    s.GetEncryptionParams()->SavePassword = true;
                    s.GetEncryptionParams()->SetPassword("enc-pw 1");
                    if (row.Managed && std::string(row.Name) != "the window's Delete")
                        purge(s);
                    if (row.Ftp) {
                        s.TargetLocationType = locFTP;
                        ftptest::AimPlain(*s.GetTargetFTPConnectionParams(), server.Port);
                        s.GetTargetFTPConnectionParams()->RetryCount = 0;
                        s.FTPTargetDir = "/arch";
                        s.FTPUseLocalDir = row.LocalCopy;
                        s.FTPLocalDir = Win("local");
                    }
                });
            run(profile);
            ASSERT_EQ(Listed(profile), QStringList{"flatp"});
            // The first archive's folders: on the server and in the local folder, or in the target.
            QStringList folders;
            if (row.Ftp)
                folders << Posix("root/arch/flatp");
            if (!row.Ftp || row.LocalCopy)
                folders << (row.Ftp ? Posix("local/flatp") : Target() + "/flatp");
            const QString stored = jobType == jtZip ? "d2/e/c.txt.zip" : jobType == jtEncrypt ? "d2/e/c.txt.encrypted"
                                                                                             : "d2/e/c.txt";
            QMap<QString, Tree> user; // folder -> the user's files in it
            for (const QString& folder : std::as_const(folders)) {
                ASSERT_TRUE(QFileInfo::exists(folder + "/" + stored)) << folder.toStdString();
                Tree mine{{"mine.txt", "mine"}, {"d1/mine2.txt", "mine, in a folder of the archive"},
                          {"own/notes.txt", "a folder of the user's"}};
                for (auto it = mine.begin(); it != mine.end(); ++it)
                    WriteFile(folder + "/" + it.key(), it.value());
                // A server keeps no date of the program's: there the user's version differs in size.
                if (row.Overwrite && jobType == jtCopy && folder.startsWith(Posix("root"))) {
                    WriteFile(folder + "/" + stored, "the user's own version");
                    mine.insert(stored, "the user's own version");
                } else if (row.Overwrite && jobType == jtCopy) {
                    mine.insert(stored, OverwriteInPlace(folder + "/" + stored));
                }
                if (row.Spoil) {
                    row.Spoil(folder);
                    mine = FilesBelow(folder);
                }
                user.insert(folder, mine);
            }

            QStringList log;
            if (std::string(row.Name) == "the window's Delete") {
                DeleteInWindow(profile);
            } else {
                log = run(profile);
            }

            const bool replaced = !row.Managed;
            for (auto it = user.cbegin(); it != user.cend(); ++it) {
                const QString& folder = it.key();
                if (row.KeptWhole) {
                    // Nothing of it is known to be the archive's: all of it stays.
                    EXPECT_EQ(FilesBelow(folder), it.value());
                    const QString shown = folder.startsWith(Posix("root")) ? QString("/arch/flatp/")
                                                                           : zevb::platform::WindowsPath(folder);
                    EXPECT_TRUE(log.join('\n').contains(QString("Kept, what the archive holds is not known (")
                                                        + row.KeptWhole + "): " + shown))
                        << jobtest::Joined(log);
                    continue;
                }
                // Each file of the user's, byte for byte where it was or where its line says.
                for (auto file = it.value().cbegin(); file != it.value().cend(); ++file) {
                    const QStringList at =
                        log.isEmpty() ? QStringList{folder + "/" + file.key()} : KeptAt(log, file.key(), Posix("root"));
                    EXPECT_TRUE(OneHolds(at, file.value()))
                        << file.key().toStdString() << " at " << at.join(", ").toStdString() << "\n"
                        << jobtest::Joined(log);
                }
                // Nothing else of the first archive is left: a replaced one's folder holds the
                // new archive (what its source holds) besides.
                Tree left = FilesBelow(folder);
                for (const QString& name : it.value().keys())
                    left.remove(name);
                if (replaced) {
                    for (const QString& name : {QString("catalog.acd"), QString("a.txt"), QString("d1/b.txt"),
                                                QString("d2/e/c.txt")})
                        left.remove(jobType == jtCopy || name == "catalog.acd" ? name
                                                                               : name + (jobType == jtZip ? ".zip" : ".encrypted"));
                }
                EXPECT_EQ(left.keys(), QStringList()) << folder.toStdString();
            }
            // No folder set aside is left but with the user's files.
            for (const QString& name : QDir(Target()).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                if (!name.startsWith("_zevb"))
                    continue;
                for (const QString& file : FilesBelow(Target() + "/" + name).keys())
                    EXPECT_FALSE(KeptAt(log, file.section('/', 1), Posix("root")).isEmpty()) << file.toStdString();
            }
            EXPECT_EQ(Listed(profile), row.Name == std::string("the window's Delete")
                                           ? QStringList()
                                           : row.Managed ? QStringList{"flatp[2]"} : QStringList{"flatp"});
        }
    }
}

} // namespace jobs_backup_marks_test

namespace jobs_backup_marks_test {

// The copy of a run's log beside its archive ("<base>.txt") is the program's only when it wrote
// that very file: a file of the name that the user keeps is never written over (the run goes on,
// with a warning) nor removed by a purge, a one-archive profile's replacement or the window's
// Delete, locally or on a server, beside a compressed archive or a plain-copy folder; the copy the
// program wrote goes with its archive; a file that starts as a log of the program's does but is
// not the one written stays too. An archive of an earlier release, which recorded no copy, has a
// copy of one of the program's logs taken for its own.
TEST_F(BackupMarks, TheLogCopyBesideAnArchiveIsRemovedOnlyWhenTheProgramWroteIt)
{
    WriteFile(Posix("srcL/a.txt"), "a");
    testservers::TestServer server;
    ASSERT_NO_FATAL_FAILURE(StartServer(server));
    struct Way {
        const char* Name;
        bool Managed, Delete;
    };
    const Way ways[] = {{"a purge keeping the last archive", true, false},
                        {"a one-archive profile's second run", false, false},
                        {"the window's Delete", true, true}};
    struct Case {
        const char* Name;
        // What is at the copy's name before the first run (empty: nothing), and what the user
        // makes of it after that run from what is there then.
        QByteArray Before;
        std::function<QByteArray(const QByteArray& there)> After;
        bool Legacy; // the archive as an earlier release listed it, no copy recorded
        bool Ours;   // the file there is the program's copy, to go with its archive
    };
    const Case cases[] = {
        {"the user's file there before the first run", "the user's own notes\n", {}, false, false},
        {"the copy the program wrote", {}, {}, false, true},
        {"the user's file that starts as the program's log",
         {}, [](const QByteArray& there) { return there + "my remark on this run\r\n"; }, false, false},
        {"an earlier release's copy", {}, {}, true, true},
        {"an earlier release's archive beside a file of the user's",
         {}, [](const QByteArray&) { return QByteArray("the user's own notes\n"); }, true, false},
    };
    for (const bool ftp : {false, true}) {
        for (const bool flat : {false, true}) {
            for (const Way& way : ways) {
                for (const Case& c : cases) {
                    SCOPED_TRACE(std::string(ftp ? "FTP, " : "local, ") + (flat ? "plain copy, " : "zip, ") + way.Name
                                 + ", " + c.Name);
                    for (const char* folder : {"target", "one", "root/arch"})
                        QDir(Posix(folder)).removeRecursively();
                    QDir().mkpath(Target());
                    QDir().mkpath(Posix("root/arch"));
                    const QString profile =
                        MakeSetProfile("one/p.xml", "ID-LOGCOPY", "srcL", flat ? jtCopy : jtZip, way.Managed,
                                       [&](TBackupSet& s) {
                                           s.BackupFileName = "keep";
                                           s.LogFormat = logfText;
                                           s.LogToFileTargetEnabled = true;
                                           if (flat)
                                               s.ArchiveStorageType = storeFlat;
                                           if (way.Managed && !way.Delete) {
                                               s.ArchivesPurgeEnabled = true;
                                               s.ArchivesPurgeOptions = purgeKeepLast;
                                               s.ArchivesKeepLast = 1;
                                           }
                                           if (ftp) {
                                               s.TargetLocationType = locFTP;
                                               ftptest::AimPlain(*s.GetTargetFTPConnectionParams(), server.Port);
                                               s.GetTargetFTPConnectionParams()->RetryCount = 0;
                                               s.FTPTargetDir = "/arch";
                                           }
                                       });
                    // A one-archive profile keeps a compressed archive in a folder of its name on a server.
                    const QString remote = !flat && !way.Managed ? "/arch/keep/" : "/arch/";
                    const QString copy = ftp ? Posix("root") + remote + "keep.txt" : Target() + "/keep.txt";
                    const QString shown = ftp ? remote + "keep.txt" : Win("target") + "\\keep.txt";
                    if (!c.Before.isEmpty())
                        WriteFile(copy, c.Before);
                    QStringList log;
                    ASSERT_EQ(RunJob(profile, &log), jrSuccess) << jobtest::Joined(log);
                    const QString refused = ftp ? "Cannot upload the log file to: "
                                                : "A file of the log copy's name is beside the archive and is kept: ";
                    // A compressed archive of a purged set takes the next free name; a one-archive
                    // profile's, and a plain-copy folder's copy, are refused.
                    EXPECT_EQ(log.join('\n').contains(refused + shown), !c.Before.isEmpty() && (!way.Managed || flat))
                        << jobtest::Joined(log);
                    QByteArray there = ftptest::ReadAll(copy);
                    if (c.Before.isEmpty())
                        ASSERT_TRUE(there.startsWith("Running backup job: ")) << there.left(200).toStdString() << jobtest::Joined(log);
                    else
                        ASSERT_EQ(there, c.Before);
                    if (c.After) {
                        there = c.After(there);
                        WriteFile(copy, there);
                    }
                    if (c.Legacy) {
                        auto set = Load(profile);
                        set->GetArchiveItem(0)->LogCopy.clear();
                        ASSERT_TRUE(set->SaveProfile());
                    }

                    log.clear();
                    if (way.Delete) {
                        DeleteInWindow(profile);
                        EXPECT_EQ(Listed(profile), QStringList());
                    } else {
                        EXPECT_EQ(RunJob(profile, &log), jrSuccess) << jobtest::Joined(log);
                        EXPECT_EQ(Listed(profile).size(), 1);
                    }
                    const QByteArray now = QFileInfo::exists(copy) ? ftptest::ReadAll(copy) : QByteArray();
                    if (!c.Ours) {
                        // The user's file, byte for byte, said so by the job that removed the archive.
                        EXPECT_EQ(now, there);
                        EXPECT_TRUE(way.Delete || (way.Managed && !flat && !c.Before.isEmpty())
                                    || log.contains("Kept (not written by this program): " + shown))
                            << jobtest::Joined(log);
                        if (!way.Managed) {
                            EXPECT_TRUE(log.join('\n').contains(refused + shown)) << jobtest::Joined(log);
                        }
                    } else if (way.Managed) {
                        EXPECT_FALSE(QFileInfo::exists(copy)) << now.left(200).toStdString();
                    } else {
                        // The new archive's copy in its place.
                        EXPECT_NE(now, there);
                        EXPECT_TRUE(now.startsWith("Running backup job: ")) << now.left(200).toStdString();
                        EXPECT_TRUE(Load(profile)->GetArchiveItem(0)->LogCopy.startsWith(QString::number(now.size()) + " "));
                    }
                    EXPECT_FALSE(log.filter("Kept").join('\n').contains("keep[2]")) << jobtest::Joined(log);
                }
            }
        }
    }
}

} // namespace jobs_backup_marks_test

namespace jobs_backup_marks_test {

// A new plain-copy archive's folder is made by its run: a one-archive profile (whose folder has a
// fixed name) never takes over a folder of that name that the user or another program keeps,
// locally or on a server, and a run that fails never removes what it did not write there.
TEST_F(BackupMarks, ANewPlainCopyFolderIsNeverTakenOver)
{
    WriteFile(Posix("srcN/a.txt"), "a");
    WriteFile(Posix("srcN/big.bin"), Noise(24 << 20, 7));
    WriteFile(Posix("srcN/d/b.txt"), "b");
    testservers::TestServer server;
    ASSERT_NO_FATAL_FAILURE(StartServer(server));
    const Tree user{{"photo.jpg", "the user's photo"}, {"trip/day1.jpg", Noise(8192, 4)}};
    const auto saveUser = [&](const QString& folder) {
        for (auto it = user.begin(); it != user.end(); ++it)
            WriteFile(folder + "/" + it.key(), it.value());
    };
    const auto plain = [&](bool managed, bool ftp, bool localCopy) {
        return MakeSetProfile("one/p.xml", "ID-NEW", "srcN", jtCopy, managed, [&](TBackupSet& s) {
            s.BackupFileName = "flat";
            s.ArchiveStorageType = storeFlat;
            if (ftp) {
                s.TargetLocationType = locFTP;
                ftptest::AimPlain(*s.GetTargetFTPConnectionParams(), server.Port);
                s.GetTargetFTPConnectionParams()->RetryCount = 0;
                s.FTPTargetDir = "/arch";
                s.FTPUseLocalDir = localCopy;
                s.FTPLocalDir = Win("local");
            }
        });
    };
    const QString refused = "A file or folder of the archive's name is already there and is no archive this run "
                            "replaces";
    // Two runs of a one-archive profile beside the user's folder of its name (at folder): each
    // fails, says so and leaves it as it was; nothing of them reaches the server.
    const auto refusedTwice = [&](const QString& folder, bool ftp, bool localCopy) {
        saveUser(folder);
        const QString set = plain(false, ftp, localCopy);
        for (int run = 0; run < 2; ++run) {
            QStringList log;
            EXPECT_EQ(RunJob(set, &log), jrErrors) << jobtest::Joined(log);
            EXPECT_TRUE(log.join('\n').contains(refused)) << jobtest::Joined(log);
            EXPECT_EQ(FilesBelow(folder), user);
            EXPECT_EQ(Listed(set), QStringList());
            EXPECT_FALSE(QFileInfo::exists(Posix("root/arch/flat/a.txt")));
        }
    };
    const QList<MarkRow> rows{
        {"a one-archive profile beside the user's folder of its name",
         [&] { refusedTwice(Target() + "/flat", false, false); }},
        {"a one-archive profile beside the user's folder of its name on the server",
         [&] { refusedTwice(Posix("root/arch/flat"), true, false); }},
        {"a one-archive profile beside the user's folder of its name in the local folder of a server",
         [&] { refusedTwice(Posix("local/flat"), true, true); }},
        {"a one-archive profile beside the user's folder of its name on a full disk",
         [&] {
             jobtest::SmallDisk disk(Target(), "size=1m");
             if (!disk.Error.empty()) {
                 std::fprintf(stderr, "row not run: %s\n", disk.Error.c_str());
                 return;
             }
             saveUser(Target() + "/flat");
             QStringList log;
             EXPECT_EQ(RunJob(plain(false, false, false), &log), jrErrors) << jobtest::Joined(log);
             EXPECT_EQ(FilesBelow(Target() + "/flat"), user);
             EXPECT_EQ(QDir(Target()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                       QStringList{"flat"});
         }},
        {"a one-archive profile's first run killed, a source file deleted before the next",
         [&] {
             // The next run removes what the killed one wrote: nothing of it is left in the
             // archive to be restored as if the source still held it.
             const QString set = plain(false, false, false);
             KillBeforeListing(set);
             ASSERT_TRUE(QFile::exists(Target() + "/flat/d/b.txt"));
             ASSERT_TRUE(QFile::remove(Posix("srcN/d/b.txt")));
             QStringList log;
             EXPECT_EQ(RunJob(set, &log), jrSuccess) << jobtest::Joined(log);
             WriteFile(Posix("srcN/d/b.txt"), "b");
             EXPECT_EQ(Listed(set), QStringList{"flat"});
             QStringList stored = FilesBelow(Target() + "/flat").keys();
             EXPECT_EQ(stored, (QStringList{"a.txt", "big.bin", "catalog.acd"}));
         }},
        {"a set beside the user's folder of its name in the local folder of a server",
         [&] {
             // The name counts on past it, on the server and in the local folder alike.
             saveUser(Posix("local/flat"));
             const QString set = MakeSetProfile("one/p.xml", "ID-NEW", "srcN", jtCopy, true, [&](TBackupSet& s) {
                 s.BackupFileName = "flat";
                 s.ArchiveStorageType = storeFlat;
                 s.TargetLocationType = locFTP;
                 ftptest::AimPlain(*s.GetTargetFTPConnectionParams(), server.Port);
                 s.GetTargetFTPConnectionParams()->RetryCount = 0;
                 s.FTPTargetDir = "/arch";
                 s.FTPUseLocalDir = true;
                 s.FTPUseLocalDirOnlyIfFail = true;
                 s.FTPLocalDir = Win("local");
             });
             QStringList log;
             EXPECT_EQ(RunJob(set, &log), jrSuccess) << jobtest::Joined(log);
             EXPECT_EQ(Listed(set), QStringList{"flat[2]"});
             EXPECT_EQ(FilesBelow(Posix("local/flat")), user);
             EXPECT_FALSE(QFileInfo::exists(Posix("root/arch/flat[2]/photo.jpg")));
             EXPECT_TRUE(QFileInfo::exists(Posix("root/arch/flat[2]/d/b.txt")));
             // The mark of the folder while it was written stayed here.
             EXPECT_EQ(FilesBelow(Posix("root/arch")).keys().filter(".zevb"), QStringList());
         }},
        {"a one-archive profile's first run for a server killed after its upload",
         [&] {
             // The next run removes what the killed one wrote in the local folder; the folder it
             // sent to the server is taken over by nothing: the run says so, and once it is gone
             // the run after makes it anew, without what the source no longer holds.
             const QString set = plain(false, true, true);
             KillBeforeListing(set);
             ASSERT_TRUE(QFile::exists(Posix("local/flat/d/b.txt")));
             const Tree sent = FilesBelow(Posix("root/arch/flat"));
             ASSERT_TRUE(sent.contains("d/b.txt"));
             ASSERT_TRUE(QFile::remove(Posix("srcN/d/b.txt")));
             QStringList log;
             EXPECT_EQ(RunJob(set, &log), jrErrors) << jobtest::Joined(log);
             EXPECT_TRUE(log.join('\n').contains(refused + "; nothing was written and it is kept. Move or rename "
                                                            "it, or give this backup set another archive name or "
                                                            "target folder: /arch/flat"))
                 << jobtest::Joined(log);
             EXPECT_FALSE(QFileInfo::exists(Posix("local/flat")));
             EXPECT_EQ(FilesBelow(Posix("root/arch/flat")), sent);
             QDir(Posix("root/arch/flat")).removeRecursively();
             EXPECT_EQ(RunJob(set, &log), jrSuccess) << jobtest::Joined(log);
             WriteFile(Posix("srcN/d/b.txt"), "b");
             EXPECT_EQ(Listed(set), QStringList{"flat"});
             EXPECT_EQ(FilesBelow(Posix("local/flat")).keys(), (QStringList{"a.txt", "big.bin", "catalog.acd"}));
             EXPECT_EQ(FilesBelow(Posix("root/arch/flat")).keys(), (QStringList{"a.txt", "big.bin", "catalog.acd"}));
         }},
    };
    for (const MarkRow& row : rows) {
        SCOPED_TRACE(row.Name);
        for (const char* name : {"target", "one", "hold-kill", "local", "root/arch"})
            QDir(Posix(name)).removeRecursively();
        QDir().mkpath(Target());
        QDir().mkpath(Posix("local"));
        QDir().mkpath(Posix("root/arch"));
        row.Run();
        EXPECT_EQ(FilesBelow(Target()).keys().filter(".zevb"), QStringList());
        EXPECT_EQ(FilesBelow(Posix("local")).keys().filter(".zevb"), QStringList());
    }
}

} // namespace jobs_backup_marks_test

namespace jobs_backup_marks_test {

// A purge removes every file of a plain-copy archive it wrote, whatever the file's name and date:
// names with ":", non-ASCII letters and case twins, and copies whose date a catalog cannot hold
// (before 1980, after 2107) leave nothing behind and no "Kept" line.
TEST_F(BackupMarks, APurgedPlainCopyLeavesNothingOfItsOwn)
{
    const QStringList names{"a:b.txt", "Ünïcödé/ß.txt", "Case.txt", "case.txt", "sp ace/-lead", "epoch0.txt",
                            "far/2200.txt", "d/#1%20.txt"};
    for (int i = 0; i < names.size(); ++i)
        WriteFile(Posix("srcW/") + names.at(i), QByteArray::number(i) + " " + names.at(i).toUtf8());
    for (int i = 0; i < 300; ++i)
        WriteFile(Posix("srcW/many/f") + QString::number(i) + ".txt", QByteArray::number(i));
    const auto stamp = [&](const char* name, const QDateTime& when) {
        QFile f(Posix("srcW/") + QString::fromUtf8(name));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
    };
    stamp("epoch0.txt", QDateTime::fromSecsSinceEpoch(0));
    stamp("far/2200.txt", QDateTime(QDate(2200, 6, 1), QTime(12, 0)));
    // A purge keeping the last archive, and a one-archive profile's second run.
    for (const bool managed : {true, false}) {
        SCOPED_TRACE(managed ? "a purge" : "a one-archive profile's second run");
        QDir(Posix("one")).removeRecursively();
        QDir(Target()).removeRecursively();
        QDir().mkpath(Target());
        const QString profile = MakeSetProfile("one/p.xml", "ID-FLATALL", "srcW", jtCopy, managed, [&](TBackupSet& s) {
            s.BackupFileName = "flatw";
            s.ArchiveStorageType = storeFlat;
            s.ArchivesPurgeEnabled = managed;
            s.ArchivesPurgeOptions = purgeKeepLast;
            s.ArchivesKeepLast = 1;
        });
        RunOk(profile);
        ASSERT_EQ(Listed(profile), QStringList{"flatw"});
        ASSERT_TRUE(QFileInfo::exists(Target() + "/flatw/epoch0.txt"));
        ASSERT_TRUE(QFileInfo::exists(Target() + "/flatw/a:b.txt"));
        const Tree first = FilesBelow(Target() + "/flatw");
        const QStringList log = RunOk(profile);
        EXPECT_EQ(Listed(profile), QStringList{managed ? "flatw[2]" : "flatw"});
        // Nothing of the first archive is left (a replaced one's folder holds the new one alike).
        const QStringList expected = managed ? QStringList() : first.keys();
        EXPECT_EQ(QStringList(QDir(Target()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)),
                  managed ? QStringList{"flatw[2]"} : QStringList{"flatw"});
        EXPECT_EQ(FilesBelow(Target() + "/flatw").keys(), expected);
        EXPECT_FALSE(log.join('\n').contains("Kept")) << jobtest::Joined(log);
    }
}

} // namespace jobs_backup_marks_test

namespace jobs_backup_marks_test {

// Files written to while the run copies them (a log, a mailbox): the copies are still the
// archive's own, and a purge removes them all.
TEST_F(BackupMarks, APurgeRemovesCopiesOfFilesChangedDuringTheRun)
{
    for (int i = 0; i < 20; ++i)
        WriteFile(Posix("srcG/f") + QString::number(i), QByteArray::number(i));
    const QString profile = MakeSetProfile("one/p.xml", "ID-GROWN", "srcG", jtCopy, true, [&](TBackupSet& s) {
        s.BackupFileName = "flatg";
        s.ArchiveStorageType = storeFlat;
        s.ArchivesPurgeEnabled = true;
        s.ArchivesPurgeOptions = purgeKeepLast;
        s.ArchivesKeepLast = 1;
    });
    // As the first file is stored, every source file grows.
    bool grown = false;
    TBackupThread::StepHook = [&](TBackupThread&, const QString& at) {
        if (at != "stored" || grown)
            return;
        grown = true;
        for (int i = 0; i < 20; ++i) {
            QFile f(Posix("srcG/f") + QString::number(i));
            if (f.open(QIODevice::Append))
                f.write(" and more");
        }
    };
    const auto reset = qScopeGuard([] { TBackupThread::StepHook = nullptr; });
    RunOk(profile);
    TBackupThread::StepHook = nullptr;
    ASSERT_TRUE(grown);
    ASSERT_EQ(Listed(profile), QStringList{"flatg"});
    const QStringList log = RunOk(profile);
    EXPECT_EQ(Listed(profile), QStringList{"flatg[2]"});
    EXPECT_FALSE(QFileInfo::exists(Target() + "/flatg")) << FilesBelow(Target() + "/flatg").keys().join(", ").toStdString();
    EXPECT_FALSE(log.join('\n').contains("Kept")) << jobtest::Joined(log);
}


// ---- a replacement or a purge stopped at any step ----------------------------------------------

namespace {

// The files below folder but the program's work (paths with a step "_zevb..." or ".zevb...") and
// the user's.
Tree ArchiveView(const QString& folder, const Tree& user)
{
    Tree out;
    const Tree all = FilesBelow(folder);
    for (auto it = all.begin(); it != all.end(); ++it) {
        bool work = false;
        for (const QString& step : it.key().split('/'))
            work = work || step.startsWith("_zevb") || step.startsWith(".zevb");
        if (!work && !user.contains(it.key()))
            out.insert(it.key(), it.value());
    }
    return out;
}

// The failures the running test has had so far: a row stops at its first.
int Failures()
{
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

struct StopRow {
    const char* Name;
    bool Ftp, Flat;
    std::function<void(TBackupSet&)> Edit;
};

} // namespace

// A one-archive run killed before and after each rename of its replacement (the old archive's
// files aside one by one, the new one's into place; a plain copy's old folder also before each
// file of it goes), and a purge killed before each file it deletes, for a log copy beside the
// archive, ZIP volumes, the local copy of an FTP target with its catalog copy, and a plain copy:
// the next run finds the old archive whole under its name
// byte for byte (the new one once all of it was in place), says it put the old one back only when
// it moved it back, and leaves nothing the program wrote but what its profile lists; the user's
// files stay byte for byte.
TEST_F(BackupMarks, AReplacementOrPurgeStoppedAtAnyStepLeavesOneWholeArchive)
{
    WriteFile(Posix("srcS/doc.bin"), Noise(200000, 11)); // four volumes of 64 KiB
    WriteFile(Posix("srcS/small.txt"), "small");
    testservers::TestServer server;
    ASSERT_NO_FATAL_FAILURE(StartServer(server));
    const auto ftpTarget = [&](TBackupSet& s) {
        s.TargetLocationType = locFTP;
        ftptest::AimPlain(*s.GetTargetFTPConnectionParams(), server.Port);
        s.GetTargetFTPConnectionParams()->RetryCount = 0;
        s.FTPTargetDir = "/arch";
        s.FTPUseLocalDir = true;
        s.FTPUseLocalDirOnlyIfFail = false;
        s.FTPLocalDir = Win("local");
    };
    const QList<StopRow> rows{
        {"a log copy beside the archive", false, false,
         [](TBackupSet& s) {
             s.LogFormat = logfText;
             s.LogToFileTargetEnabled = true;
         }},
        {"ZIP volumes", false, false, [](TBackupSet& s) { s.VolumeSize = 65536; }},
        {"7-Zip volumes with a log copy", false, false,
         [](TBackupSet& s) {
             s.JobType = jt7Zip;
             s.ArchiveExtension = "7z";
             s.VolumeSize = 65536;
             s.LogFormat = logfText;
             s.LogToFileTargetEnabled = true;
         }},
        {"the local copy of an FTP target with its catalog copy", true, false, ftpTarget},
        {"a plain copy with its log copy", false, true,
         [](TBackupSet& s) {
             s.ArchiveStorageType = storeFlat;
             s.JobType = jtCopy;
             s.LogFormat = logfText;
             s.LogToFileTargetEnabled = true;
         }},
    };
    const Tree user{{"shared.pdf", "the user's letter"}, {"Notes.txt", "notes"}};
    for (const StopRow& row : rows) {
        // The folder that holds the archive: for an FTP one-archive profile, a folder of its name.
        const auto folderOf = [&](bool managed) {
            return row.Ftp ? Posix("local") + (managed ? "" : "/shared") : Target();
        };
        const auto fresh = [&](bool managed, const std::function<void(TBackupSet&)>& more = {}) {
            for (const char* name : {"target", "one", "hold-kill", "local", "root/arch"})
                QDir(Posix(name)).removeRecursively();
            QDir().mkpath(Target());
            QDir().mkpath(Posix("local"));
            QDir().mkpath(Posix("root/arch"));
            WriteFile(Posix("srcS/changed.txt"), "first");
            return MakeSetProfile("one/p.xml", "ID-STOP", "srcS", jtZip, managed, [&](TBackupSet& s) {
                row.Edit(s);
                if (more)
                    more(s);
            });
        };
        // What stays of the program's files: the listed archives' and nothing else.
        const auto onlyListed = [&](const QString& profile, const QString& folder) {
            auto set = Load(profile);
            const Tree after = FilesBelow(folder);
            for (auto it = after.begin(); it != after.end(); ++it) {
                if (user.contains(it.key()))
                    continue;
                bool owned = false;
                for (int i = 0; i < set->GetArchiveItems()->Count() && !owned; ++i) {
                    const TArchiveItem& archive = *set->GetArchiveItem(i);
                    const QString top = it.key().section('/', 0, 0);
                    owned = archive.StorageType == storeFlat
                                ? top == archive.FileName || IsWrittenArchiveFile(archive, it.key(), true)
                                : IsWrittenArchiveFile(archive, it.key(), true);
                }
                EXPECT_TRUE(owned) << "left: " << it.key().toStdString();
            }
            EXPECT_EQ(QDir(folder).entryList({"_zevb*", ".zevb*"}, QDir::AllEntries | QDir::Hidden), QStringList());
        };

        // The replacement, stopped at each step; a plain copy's also while its old folder goes.
        for (const QString kind : {"replacing", "aside", "placed", "removing"}) {
            for (int k = 1; k < 20; ++k) {
                const int failures = Failures();
                const QString step = kind + "#" + QString::number(k);
                SCOPED_TRACE(std::string(row.Name) + ", one-archive run killed at " + step.toStdString());
                const QString profile = fresh(false);
                RunOk(profile);
                const QString folder = folderOf(false);
                for (auto it = user.begin(); it != user.end(); ++it)
                    WriteFile(folder + "/" + it.key(), it.value());
                const Tree old = ArchiveView(folder, user);
                ASSERT_FALSE(old.isEmpty());
                WriteFile(Posix("srcS/changed.txt"), "second, longer");
                if (!KillIfReached(profile, step)) {
                    EXPECT_TRUE(k > 1 || (kind == "removing" && !row.Flat)) << "never reached";
                    break;
                }
                // Undone unless all of the new archive was in place (a staging folder's own record
                // aside).
                bool staged = false;
                for (const QString& name : QDir(row.Ftp ? Posix("local") : Target()).entryList({"_zevbnew_*"}, QDir::Dirs))
                    staged = staged || StagedFiles((row.Ftp ? Posix("local") : Target()) + "/" + name);
                const bool undone = kind != "removing" && (staged || kind != "placed");
                const Tree expected = undone ? old : ArchiveView(folder, user);
                Tree seen;
                bool reached = false;
                TBackupThread::StepHook = [&](TBackupThread&, const QString& at) {
                    if (at != "replacing" || reached)
                        return;
                    reached = true;
                    seen = ArchiveView(folder, user);
                };
                const auto reset = qScopeGuard([] { TBackupThread::StepHook = nullptr; });
                QStringList log;
                EXPECT_EQ(RunJob(profile, &log), jrSuccess) << jobtest::Joined(log);
                TBackupThread::StepHook = nullptr;
                EXPECT_TRUE(reached);
                EXPECT_EQ(seen.keys(), expected.keys()) << jobtest::Joined(log);
                EXPECT_TRUE(seen == expected) << "not the whole archive, byte for byte";
                const bool putBack = log.join('\n').contains("The previous archive was put back");
                EXPECT_EQ(putBack, undone && kind != "replacing") << jobtest::Joined(log);
                EXPECT_FALSE(log.join('\n').contains("Cannot move")) << jobtest::Joined(log);
                for (auto it = user.begin(); it != user.end(); ++it)
                    EXPECT_EQ(FilesBelow(folder).value(it.key()), it.value()) << it.key().toStdString();
                EXPECT_EQ(Listed(profile).size(), 1);
                onlyListed(profile, folder);
                if (row.Ftp) {
                    EXPECT_EQ(QDir(Posix("local")).entryList({"_zevb*", ".zevb*"}, QDir::AllEntries | QDir::Hidden),
                              QStringList());
                }
                if (Failures() > failures)
                    break;
            }
        }

        // The purge, stopped before each file it deletes of the old archive.
        const auto purge = [](TBackupSet& s) {
            s.ArchivesPurgeEnabled = true;
            s.ArchivesPurgeOptions = purgeKeepLast;
            s.ArchivesKeepLast = 1;
        };
        for (int k = 1; k < 40; ++k) {
            const int failures = Failures();
            SCOPED_TRACE(std::string(row.Name) + ", purge killed before file " + std::to_string(k));
            const QString profile = fresh(true, purge);
            RunOk(profile);
            const QString folder = folderOf(true);
            for (auto it = user.begin(); it != user.end(); ++it)
                WriteFile(folder + "/" + it.key(), it.value());
            const QString first = Listed(profile).value(0);
            if (!KillIfReached(profile, "removing#" + QString::number(k))) {
                EXPECT_GT(k, 2) << "never reached";
                break;
            }
            ASSERT_FALSE(Listed(profile).contains(first));
            QStringList log;
            EXPECT_EQ(RunJob(profile, &log), jrSuccess) << jobtest::Joined(log);
            // Only the user's files are kept, and said to be.
            for (const QString& line : log) {
                if (line.contains("Kept")) {
                    EXPECT_TRUE(line.startsWith("Kept (not written by this program): ")
                                && user.contains(line.section('\\', -1)))
                        << line.toStdString();
                }
            }
            for (auto it = user.begin(); it != user.end(); ++it)
                EXPECT_EQ(FilesBelow(folder).value(it.key()), it.value()) << it.key().toStdString();
            EXPECT_EQ(Listed(profile).size(), 1);
            onlyListed(profile, folder);
            if (Failures() > failures)
                break;
        }
    }
}

} // namespace jobs_backup_marks_test

namespace jobs_backup_marks_test {

// A run killed once the new archive was whole in place, its old one still aside; the user then
// changed a file there (an archiver that opened and saved it). The next run removes only what
// the replacement's record moved there as it was: the changed file stays, and says so, run after
// run.
TEST_F(BackupMarks, ARecoveryRemovesOnlyWhatItsRecordMovedAside)
{
    WriteFile(Posix("srcR/doc.bin"), Noise(200000, 7));
    for (int k = 1; k < 20; ++k) {
        SCOPED_TRACE("killed at placed#" + std::to_string(k));
        for (const char* name : {"target", "one", "hold-kill"})
            QDir(Posix(name)).removeRecursively();
        QDir().mkpath(Target());
        WriteFile(Posix("srcR/changed.txt"), "first");
        const QString profile = MakeSetProfile("one/p.xml", "ID-RECORD", "srcR", jtZip, false,
                                               [](TBackupSet& s) { s.VolumeSize = 65536; });
        RunOk(profile);
        WriteFile(Posix("srcR/changed.txt"), "second, longer");
        ASSERT_TRUE(KillIfReached(profile, "placed#" + QString::number(k))) << "the new archive never went whole";
        bool staged = false;
        for (const QString& name : QDir(Target()).entryList({"_zevbnew_*"}, QDir::Dirs))
            staged = staged || StagedFiles(Target() + "/" + name);
        if (staged)
            continue;
        const QStringList aside = QDir(Target()).entryList({"_zevbold_*"}, QDir::Dirs);
        ASSERT_EQ(aside.size(), 1);
        const QString folder = Target() + "/" + aside.first();
        QStringList files = QDir(folder).entryList(QDir::Files);
        files.removeAll(".zevbreplace");
        ASSERT_GE(files.size(), 2) << files.join(", ").toStdString();
        // One file the user changed; the others as the replacement moved them.
        const QString changed = files.first();
        WriteFile(folder + "/" + changed, "the user's own edit");
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run + 1));
            const QStringList log = RunOk(profile);
            EXPECT_EQ(FilesBelow(folder).value(changed), QByteArray("the user's own edit")) << jobtest::Joined(log);
            QStringList left = QDir(folder).entryList(QDir::Files);
            left.removeAll(".zevbreplace");
            EXPECT_EQ(left, QStringList{changed});
            EXPECT_TRUE(log.join('\n').contains("Kept (not written by this program): ")) << jobtest::Joined(log);
            EXPECT_FALSE(log.join('\n').contains("Cannot move")) << jobtest::Joined(log);
            EXPECT_EQ(Listed(profile).size(), 1);
        }
        return;
    }
    FAIL() << "no kill left the new archive whole in place";
}

} // namespace jobs_backup_marks_test

namespace jobs_backup_marks_test {

// A one-archive plain copy whose catalog is gone and whose files all lie in sub-folders: what it
// holds is not known, so its folder stays whole where it was set aside, and says so.
TEST_F(BackupMarks, AReplacedPlainCopyWithoutItsCatalogStaysWholeWhateverItsDepth)
{
    WriteFile(Posix("srcQ/d/x.txt"), "x");
    WriteFile(Posix("srcQ/d/e/y.txt"), "y");
    const QString profile = MakeSetProfile("one/p.xml", "ID-NOCAT", "srcQ", jtCopy, false, [](TBackupSet& s) {
        s.BackupFileName = "flatq";
        s.ArchiveStorageType = storeFlat;
    });
    RunOk(profile);
    ASSERT_TRUE(QFile::remove(Target() + "/flatq/catalog.acd"));
    WriteFile(Target() + "/flatq/d/e/mine.txt", "the user's");
    const Tree before = FilesBelow(Target() + "/flatq");
    ASSERT_EQ(before.size(), 3);
    const QStringList log = RunOk(profile);
    EXPECT_TRUE(log.join('\n').contains("Kept, what the archive holds is not known (its catalog is missing)"))
        << jobtest::Joined(log);
    const QStringList aside = QDir(Target()).entryList({"_zevbold_*"}, QDir::Dirs);
    ASSERT_EQ(aside.size(), 1) << jobtest::Joined(log);
    EXPECT_EQ(FilesBelow(Target() + "/" + aside.first() + "/flatq"), before);
}

} // namespace jobs_backup_marks_test

namespace jobs_backup_marks_test {

// A one-archive run killed while it wrote the new plain copy into its staging folder (before any
// record of the replacement): the next run knows that folder for the program's by its own record,
// removes it, replaces the archive, and leaves nothing of the program's beside it.
TEST_F(BackupMarks, AOneArchiveRunKilledWhileStagingLeavesNothingAfterTheNextRun)
{
    WriteFile(Posix("srcK/a.txt"), "first");
    WriteFile(Posix("srcK/b.txt"), "second");
    const QString set = MakeSetProfile("k/p.xml", "ID-K", "srcK", jtCopy, false,
                                       [](TBackupSet& s) { s.ArchiveStorageType = storeFlat; });
    ASSERT_EQ(RunJob(set), jrSuccess);
    ASSERT_TRUE(KillIfReached(set, "stored#1"));
    const QStringList staged = QDir(Target()).entryList({"_zevbnew_*"}, QDir::Dirs);
    ASSERT_EQ(staged.size(), 1);
    ASSERT_TRUE(StagedFiles(Target() + "/" + staged.first()));
    QStringList log;
    EXPECT_EQ(RunJob(set, &log), jrSuccess) << jobtest::Joined(log);
    EXPECT_EQ(QDir(Target()).entryList({"_zevb*", ".zevb*"}, QDir::AllEntries | QDir::Hidden), QStringList())
        << jobtest::Joined(log);
    EXPECT_EQ(Listed(set), QStringList{"shared"});
    EXPECT_TRUE(FilesBelow(Target() + "/shared").values().contains(QByteArray("first"))) << jobtest::Joined(log);
}

} // namespace jobs_backup_marks_test
