// Synchronisation jobs in tests: profiles with one synchronisation item, trees of awkward names,
// snapshots of folders and the job's log.
#pragma once
#include "jobs_testutil.h"

#include "platform/paths.h"
#include "profile/backupitem.h"
#include "profile/zevbcatalog.h"

#include <algorithm>
#include <QDateTime>
#include <QFile>
#include <QMap>
#include <fcntl.h>
#include <sys/stat.h>

namespace synctest {

inline QString W(const QString& posix)
{
    return zevb::platform::WindowsPath(posix);
}

inline QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

inline void WriteFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(data), data.size());
}

// Writes the file and dates it secondsFromNow away from now.
inline void Touch(const QString& path, const QByteArray& data, int secondsFromNow)
{
    WriteFile(path, data);
    const QDateTime when = QDateTime::currentDateTime().addSecs(secondsFromNow);
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = when.toSecsSinceEpoch();
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Relative path -> content; folders end in "/" (empty value); a link to a folder is "<link>".
using Tree = QMap<QString, QByteArray>;

inline void ReadTreeInto(const QString& root, const QString& rel, Tree& tree)
{
    const QDir dir(rel.isEmpty() ? root : root + "/" + rel);
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString r = rel.isEmpty() ? name : rel + "/" + name;
        const QString full = root + "/" + r;
        struct stat st;
        if (::lstat(QFile::encodeName(full).constData(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            struct stat t;
            if (::stat(QFile::encodeName(full).constData(), &t) == 0 && S_ISDIR(t.st_mode))
                tree.insert(r, "<link>");
            else
                tree.insert(r, ReadFile(full));
        } else if (S_ISDIR(st.st_mode)) {
            tree.insert(r + "/", QByteArray());
            ReadTreeInto(root, r, tree);
        } else {
            tree.insert(r, ReadFile(full));
        }
    }
}

inline Tree ReadTree(const QString& root)
{
    Tree tree;
    ReadTreeInto(root, QString(), tree);
    return tree;
}

inline void ExpectSameTrees(const Tree& a, const Tree& b)
{
    EXPECT_EQ(a.size(), b.size());
    int shown = 0;
    for (auto it = a.constBegin(); it != a.constEnd() && shown < 10; ++it)
        if (!b.contains(it.key()) || b.value(it.key()) != it.value()) {
            ADD_FAILURE() << "differs or missing on the second side: " << it.key().toStdString();
            ++shown;
        }
    for (auto it = b.constBegin(); it != b.constEnd() && shown < 10; ++it)
        if (!a.contains(it.key())) {
            ADD_FAILURE() << "only on the second side: " << it.key().toStdString();
            ++shown;
        }
}

// The files of both trees (folders left out).
inline void ExpectSameFiles(Tree a, Tree b)
{
    for (Tree* t : {&a, &b})
        for (auto it = t->begin(); it != t->end();)
            it = it.key().endsWith('/') ? t->erase(it) : std::next(it);
    ExpectSameTrees(a, b);
}

inline int SubFolderCount(int count)
{
    return qMax(1, count / 50);
}

// The relative path of file i of a tree made by MakeAwkwardTree.
inline QString FileAt(const QString& prefix, int i, int count, bool wildcards)
{
    const int folder = i % SubFolderCount(count);
    const QString dir = prefix + "-sub" + QString::number(folder) + (folder % 3 == 1 ? QString::fromUtf8(" :ü") : QString());
    const QString p = prefix + "_" + QString::number(i);
    QString name;
    switch (i % 10) {
    case 0: name = p + "_plain.txt"; break;
    case 1: name = p + ":colon.txt"; break;
    case 2: name = prefix + "_" + QString::number(i / 10) + "_Twin.txt"; break; // case twins: 2 and 3
    case 3: name = prefix + "_" + QString::number(i / 10) + "_twin.txt"; break;
    case 4: name = p + QString::fromUtf8("_café_日本語.txt"); break;
    case 5: name = " " + p + " leading space"; break;
    case 6: name = "." + p + "_hidden"; break;
    case 7: name = p + "_semi;colon 'q' \"dq\".txt"; break;
    case 8: name = wildcards ? p + "_what?*.txt" : p + "_#%&$!.txt"; break;
    default: name = p + QString::fromUtf8("_Ω-😀.txt"); break;
    }
    return dir + "/" + name;
}

inline void MakeAwkwardTree(const QString& root, const QString& prefix, int count, bool wildcards)
{
    for (int i = 0; i < count; ++i) {
        const QString rel = FileAt(prefix, i, count, wildcards);
        QDir().mkpath(QFileInfo(root + "/" + rel).path());
        QByteArray data = rel.toUtf8() + "\n";
        data += QByteArray(i % 300, char('a' + i % 26));
        WriteFile(root + "/" + rel, data);
    }
}

// What a finished synchronisation job left.
struct SyncRun {
    int Result = -1;
    QStringList TextLog;
    std::string Log() const { return TextLog.join(QLatin1Char(0x0a)).toStdString(); }
    bool Has(const QString& part) const { return Count(part) > 0; }
    int Count(const QString& part) const { return int(TextLog.filter(part).size()); }
    QStringList Lines(const QString& part) const { return TextLog.filter(part); }
};

class SyncOwner : public TZEVBHeadlessJobOwner {
public:
    void JobFinished(TJobInfo& job, int result) override
    {
        TZEVBHeadlessJobOwner::JobFinished(job, result);
        Run.Result = result;
        Run.TextLog = static_cast<TBackupThread*>(job.Thread)->TextLog;
    }
    SyncRun Run;
};

class SyncFixture : public jobtest::JobFixture {
protected:
    using Edit = std::function<void(TZEVSyncParams&)>;

    // A synchronisation profile with one item: left folder, right folder or ZIP file.
    QString SyncProfile(const QString& name, const QString& left, const QString& right, const Edit& edit = {},
                        bool zip = false)
    {
        return MakeProfile(name, [&](TBackupSet& set) {
            set.BackupSetType = bsSync;
            set.LogAllFiles = true;
            set.GetBackupItems()->Clear(); // a profile saved again under the same name
            TBackupItem* item = set.GetBackupItems()->Add();
            item->SetBIType(biSync);
            item->ItemID = "sync-item-1";
            item->FolderParams()->SetPath(W(left));
            item->FolderParams2()->SetPath(W(right));
            item->FolderParams2()->FileType = zip ? ftFile : ftFolder;
            if (edit)
                edit(*item->SyncParams());
            if (Customise)
                Customise(*item);
        });
    }

    SyncRun RunSync(const QString& profile, bool simulated = false, int timeoutMs = 600000)
    {
        SyncOwner owner;
        TJobInfo job;
        TZEVBJobRequest request;
        request.ProfileFile = profile;
        request.JobKind = jkSync;
        request.TempRoot = TempRoot();
        request.Simulated = simulated;
        StartBackupJob(request, job, owner, [] { return new TBackupThread; });
        EXPECT_TRUE(WaitForJob(job, timeoutMs));
        return owner.Run;
    }

    // Runs the profile while one copy must fail (a source file that cannot be read, or a small
    // disk with room for two of three files) and checks what the run reports: result 1, the one
    // failure with its reason, the counts. The failure's line.
    QString RunWithOneFailedCopy(const QString& profile, const QString& reason)
    {
        SyncRun run;
        {
            jobtest::NoReadOverride guard;
            run = RunSync(profile);
        }
        EXPECT_EQ(run.Result, 1) << run.Log();
        const QStringList failed = run.Lines("Failed to copy");
        EXPECT_EQ(failed.size(), 1) << run.Log();
        EXPECT_TRUE(run.Has("Failed to process: 1")) << run.Log();
        EXPECT_TRUE(run.Has("Files copied: 2")) << run.Log();
        const QString line = failed.value(0);
        // reason: one text, or alternatives split by "|" (a server may word one fault two ways).
        const QStringList alternatives = reason.split(QLatin1Char('|'));
        EXPECT_TRUE(std::any_of(alternatives.begin(), alternatives.end(),
                                [&](const QString& text) { return line.contains(text); }))
            << run.Log();
        return line;
    }
    // With the fault gone (room on the small disk mounted at `to`, or the file readable again),
    // the next run copies exactly the file that failed.
    void RunWithFaultMended(const QString& profile, bool fullDisk, const QString& to, const QString& unreadable)
    {
        if (fullDisk) {
            ASSERT_EQ(::mount("tmpfs", QFile::encodeName(to).constData(), "tmpfs", MS_REMOUNT, "size=40m"), 0);
        } else {
            ASSERT_TRUE(QFile::setPermissions(unreadable, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        }
        auto again = RunSync(profile);
        EXPECT_EQ(again.Result, 0) << again.Log();
        EXPECT_TRUE(again.Has("Files copied: 1")) << again.Log();
    }

    int CatalogRows(const QString& profile)
    {
        TZEVBMainCatalog catalog;
        catalog.FileName = ChangeFileExt(profile, ".mcd");
        if (catalog.OpenMainCatalog())
            return -1;
        return catalog.Database->CountRows("tblP02");
    }

    std::function<void(TBackupItem&)> Customise;
};

} // namespace synctest
