// Jobs started through the starter with a headless owner, over profiles in a temporary folder.
#pragma once
#include "jobs/backupthread.h"
#include "jobs/jobstarter.h"

#include "foundation/zevbjobowner.h"
#include "foundation/zevbworksettings.h"
#include "platform/paths.h"
#include "profile/backupset.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <cerrno>
#include <cstring>
#include <string>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utime.h>

namespace jobtest {

// A job whose kind runs are given by the test; it records which ran and its job folder.
class ScriptedJob : public TBackupThread {
public:
    using TBackupThread::RaiseArchivePassword;
    using TBackupThread::RaiseLocateArchive;
    using TBackupThread::RaiseSelectVolume;

    std::function<void(ScriptedJob&)> Body;
    QStringList Ran;
    QString FolderSeen;

protected:
    void Step(const char* name)
    {
        Ran << QString::fromLatin1(name);
        FolderSeen = JobFolder;
        if (Body)
            Body(*this);
    }
    void RunBackup() override { Step("backup"); }
    void RunRestore() override { Step("restore"); }
    void RunSync() override { Step("sync"); }
    void RunCleanup() override { Step("cleanup"); }
    void RunUpload() override { Step("upload"); }
    void RunTest() override { Step("test"); }
};

// The headless owner that also keeps what the finished job left behind.
class RecordingOwner : public TZEVBHeadlessJobOwner {
public:
    void JobFinished(TJobInfo& job, int result) override
    {
        TZEVBHeadlessJobOwner::JobFinished(job, result);
        auto* t = static_cast<ScriptedJob*>(job.Thread);
        Result = result;
        TextLog = t->TextLog;
        HTMLLog = t->HTMLLog;
        Ran = t->Ran;
        FolderSeen = t->FolderSeen;
        Status = t->Progress.StatusText;
        Detail = t->Progress.StatusDetail;
        Percent = t->Progress.Percent;
        FolderMade = t->JobFolderMade();
    }
    int Result = -1;
    QStringList TextLog, HTMLLog, Ran;
    QString FolderSeen, Status, Detail;
    int Percent = -1;
    bool FolderMade = false;
};

class JobFixture : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    QString Posix(const QString& rel) const { return Dir.filePath(rel); }
    QString Win(const QString& rel) const { return zevb::platform::WindowsPath(Dir.filePath(rel)); }
    QString TempRoot() const { return Win(QStringLiteral("tmp")); }

    // The work settings the jobs take their snapshot of: job logs go to "logs".
    TZEVBWorkSettings WorkSettings;

    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(Posix(QStringLiteral("tmp"))));
        ASSERT_TRUE(QDir().mkpath(Posix(QStringLiteral("logs"))));
        WorkSettings.optLogsPath = Win(QStringLiteral("logs"));
        SetGlobalWorkSettings(&WorkSettings);
    }
    void TearDown() override { SetGlobalWorkSettings(nullptr); }

    // Writes a file below the test folder (folders made), dated mtime when given.
    void Write(const QString& rel, const QByteArray& data, qint64 mtime = 0)
    {
        const QString path = Posix(rel);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        f.close();
        if (mtime) {
            struct utimbuf t {mtime, mtime};
            ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &t), 0);
        }
    }

    // A saved profile "<name>.xml" changed by edit first.
    QString MakeProfile(const QString& name, const std::function<void(TBackupSet&)>& edit = {})
    {
        const QString file = Win(name + QStringLiteral(".xml"));
        TBackupSet set(file, TBackupSet::cmNew);
        EXPECT_TRUE(set.LoadProfileData());
        set.BackupFileName = name;
        if (edit)
            edit(set);
        EXPECT_TRUE(set.SaveProfile());
        return file;
    }

    // Starts a job of ScriptedJob with body as its kind run.
    void Start(RecordingOwner& owner, TJobInfo& job, const QString& profile, uint8_t kind,
               const std::function<void(ScriptedJob&)>& body = {}, const QString& item = QString(),
               const TBackupSet* ownerProfile = nullptr)
    {
        TZEVBJobRequest request;
        request.ProfileFile = profile;
        request.ItemName = item;
        request.JobKind = kind;
        request.TempRoot = TempRoot();
        request.OwnerProfile = ownerProfile;
        StartBackupJob(request, job, owner, [&] {
            auto* t = new ScriptedJob;
            t->Body = body;
            return t;
        });
    }

    // Starts a job and waits for its end.
    void Run(RecordingOwner& owner, const QString& profile, uint8_t kind,
             const std::function<void(ScriptedJob&)>& body = {}, const QString& item = QString())
    {
        TJobInfo job;
        Start(owner, job, profile, kind, body, item);
        ASSERT_TRUE(WaitForJob(job, 60000));
    }
};

// A small tmpfs mounted on an existing folder while this value lives (tests run as root; where
// mounting is refused, Error says why and the test skips).
class SmallDisk {
public:
    SmallDisk(const QString& folder, const char* options) : FAt(QFile::encodeName(folder))
    {
        if (::geteuid() != 0)
            Error = "mounting a tmpfs needs root";
        else if (::mount("tmpfs", FAt.constData(), "tmpfs", 0, options) != 0)
            Error = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    }
    ~SmallDisk()
    {
        if (Error.empty())
            ::umount2(FAt.constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    std::string Error;

private:
    QByteArray FAt;
};

// While it lives, the calling thread (and the threads it starts, a job's among them) cannot read
// past a file's permission bits, even as root: a mode-000 file is unreadable to them.
class NoReadOverride {
public:
    NoReadOverride()
    {
        FHeader.version = _LINUX_CAPABILITY_VERSION_3;
        FHeader.pid = 0;
        if (::syscall(SYS_capget, &FHeader, FSaved) != 0)
            return;
        __user_cap_data_struct data[2] = {FSaved[0], FSaved[1]};
        data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        FDropped = ::syscall(SYS_capset, &FHeader, data) == 0;
    }
    ~NoReadOverride()
    {
        if (FDropped)
            ::syscall(SYS_capset, &FHeader, FSaved);
    }
    NoReadOverride(const NoReadOverride&) = delete;
    NoReadOverride& operator=(const NoReadOverride&) = delete;

private:
    __user_cap_header_struct FHeader {};
    __user_cap_data_struct FSaved[2] {};
    bool FDropped = false;
};

// Regular files below root, hidden ones included.
inline int CountFiles(const QString& root)
{
    int n = 0;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

// Checks that the owner got every line of the job's log that starts with marker (at least
// atLeast of them) in the log's order, and all before the job's end event.
inline void ExpectLinesReachedOwnerInOrder(const TZEVBHeadlessJobOwner& owner, const QStringList& jobLog,
                                           const QString& marker, int atLeast)
{
    QStringList logged, received;
    for (const QString& line : jobLog)
        if (line.startsWith(marker))
            logged << line;
    for (const QString& line : owner.LogLines())
        if (line.mid(line.indexOf('|') + 1).startsWith(marker))
            received << line.mid(line.indexOf('|') + 1);
    EXPECT_GE(logged.size(), atLeast);
    EXPECT_EQ(received, logged);
    const QStringList calls = owner.Calls();
    const qsizetype end = calls.lastIndexOf(QStringLiteral("JobEvent %1").arg(jeFinished));
    ASSERT_GE(end, 0);
    EXPECT_LT(calls.lastIndexOf(QStringLiteral("JobEvent %1").arg(jeLogLine)), end);
}

} // namespace jobtest
