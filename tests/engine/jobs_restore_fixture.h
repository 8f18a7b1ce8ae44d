// Restore jobs run end to end: a profile with archive items and catalogs made in a temporary
// folder, archives written by the zip and 7z programs, Python's zipfile or our back ends, and a
// restore job started through the starter with a headless owner.
#pragma once
#include "controller_fixture.h"

#include "archivers/encryptor.h"
#include "archivers/zevcompressor.h"

#include "foundation/zevbsettings.h"
#include "foundation/zevcommonfiles.h"
#include "jobs/backupthread.h"
#include "jobs/jobstarter.h"
#include "platform/paths.h"
#include "profile/archiveitem.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "profile/zevbcatalog.h"
#include "profiles/backupsetmanager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace restoretest {

using zevb::platform::NativePath;
using zevb::platform::WindowsPath;

inline void WriteFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(data);
}

inline QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What lstat says of a path, and whether it exists.
struct Stat {
    bool Exists = false;
    struct stat St {};
};

inline Stat LStat(const QString& path)
{
    Stat s;
    s.Exists = ::lstat(QFile::encodeName(path).constData(), &s.St) == 0;
    return s;
}

// Every file below root (links read through) by its path relative to root.
inline QMap<QString, QByteArray> ReadTree(const QString& root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(root).relativeFilePath(path), ReadFile(path));
    }
    return files;
}

// The paths that differ between two trees, for failure messages.
inline std::string TreeDiff(const QMap<QString, QByteArray>& a, const QMap<QString, QByteArray>& b)
{
    QStringList out;
    for (auto it = a.begin(); it != a.end(); ++it)
        if (!b.contains(it.key()))
            out << "only first: " + it.key();
        else if (b.value(it.key()) != it.value())
            out << "differs: " + it.key();
    for (auto it = b.begin(); it != b.end(); ++it)
        if (!a.contains(it.key()))
            out << "only second: " + it.key();
    return out.mid(0, 20).join('\n').toStdString();
}

// A tree with the names a restore finds hard: ":" in names, case twins, non-ASCII names, an
// empty file, a deep path, a larger file, a link, and `plain` ordinary files of varied size.
inline void MakeAwkwardTree(const QString& root, int plain, quint32 seed = 7)
{
    QRandomGenerator random(seed);
    auto bytes = [&](int size) {
        QByteArray data(size, '\0');
        for (int i = 0; i < size; ++i)
            data[i] = char(random.bounded(256));
        return data;
    };
    for (int i = 0; i < plain; ++i)
        WriteFile(root + QStringLiteral("/plain/d%1/file%2.txt").arg(i % 37).arg(i, 5, 10, QLatin1Char('0')),
                  bytes(int(random.bounded(3000))));
    WriteFile(root + "/colon:name.txt", "colon");
    WriteFile(root + "/C:x", "drive-like name");
    WriteFile(root + "/Case.txt", "upper");
    WriteFile(root + "/case.txt", "lower");
    WriteFile(root + QString::fromUtf8("/\xc3\xbcml\xc3\xa4ut/\xe6\x97\xa5\xe6\x9c\xac.txt"), "non-ascii");
    WriteFile(root + "/empty.txt", QByteArray());
    WriteFile(root + "/deep/a/b/c/d/e/f.txt", "deep");
    WriteFile(root + "/large.bin", bytes(3 << 20));
    WriteFile(root + "/ target.txt", "leading blank");
    QFile::link(root + "/Case.txt", root + "/link.txt");
}

// Catalog rows of every file below root, stored as prefix + the relative path with "\".
inline QList<TZEVBFileInfoV2> RowsOf(const QString& root, const QString& prefix = QString())
{
    QList<TZEVBFileInfoV2> rows;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        TZEVBFileInfoV2 row;
        row.Path = prefix + QDir(root).relativeFilePath(path).replace(QLatin1Char('/'), QLatin1Char('\\'));
        row.Size = QFileInfo(path).size();
        row.FileDate = FileAgeLong(WindowsPath(path));
        rows << row;
    }
    return rows;
}

inline QString ExtractFilePathOf(const QString& path)
{
    return path.left(path.lastIndexOf(QLatin1Char('\\')));
}

inline bool RunTool(const QString& program, const QStringList& args, const QString& cwd = QString())
{
    QProcess p;
    if (!cwd.isEmpty())
        p.setWorkingDirectory(cwd);
    p.start(program, args);
    if (!p.waitForFinished(300000) || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed (" << p.exitCode() << ", " << p.errorString().toStdString() << "): " << p.readAllStandardError().toStdString()
                      << p.readAllStandardOutput().toStdString();
        return false;
    }
    return true;
}

// Runs the test named filter again as an ordinary account (uid 65534, in a temporary folder of
// its own), when this run is root's and not that child itself.
inline void AgainAsAnOrdinaryAccount(const char* filter)
{
    if (::geteuid() != 0 || qEnvironmentVariableIsSet("ZEVB_RESTORE_CHILD"))
        return;
    const QStringList asNobody = {"--reuid=65534", "--regid=65534", "--clear-groups"};
    const QString program = QCoreApplication::applicationFilePath();
    QTemporaryDir childTemp;
    ASSERT_TRUE(childTemp.isValid());
    ASSERT_EQ(::chown(QFile::encodeName(childTemp.path()).constData(), 65534, 65534), 0);
    QProcess probe;
    probe.start("setpriv", asNobody + QStringList{"sh", "-c", "test -x \"$0\" && test -w \"$1\"", program, childTemp.path()});
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
        GTEST_SKIP() << "the test program or a temporary folder cannot be reached as another account from here";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZEVB_RESTORE_CHILD", "1");
    env.insert("TMPDIR", childTemp.path());
    env.insert("HOME", childTemp.path());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start("setpriv", asNobody + QStringList{program, QStringLiteral("--gtest_filter=") + filter});
    ASSERT_TRUE(child.waitForFinished(600000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.right(20000).constData();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.right(20000).constData();
}

// The owner of a restore job: the headless owner that keeps what the job left.
class RestoreOwner : public TZEVBHeadlessJobOwner {
public:
    void JobFinished(TJobInfo& job, int result) override
    {
        TZEVBHeadlessJobOwner::JobFinished(job, result);
        auto* t = static_cast<TBackupThread*>(job.Thread);
        Result = result;
        Log = t->TextLog;
        Failed = t->Progress.FailedFiles;
        Written = t->Progress.ProcessedFiles;
        Detail = t->Progress.StatusDetail;
    }
    void JobEvent(TJobInfo& job, int eventKind, TZEVJobProgress& progress) override
    {
        TZEVBHeadlessJobOwner::JobEvent(job, eventKind, progress);
        if (eventKind == jeProgress) {
            ShownFailed = progress.FailedFiles; // what the progress window's counts show
            ShownWritten = progress.ProcessedFiles;
        }
    }
    int Result = -1;
    QStringList Log;
    int Failed = 0;
    int64_t ShownFailed = 0;
    int64_t Written = 0;      // the files the job restored
    int64_t ShownWritten = 0; // as the progress window's "Processed Files" shows them
    QString Detail; // the progress window's last detail line
    bool Logged(const QString& text) const
    {
        for (const QString& line : Log)
            if (line.contains(text))
                return true;
        return false;
    }
};

// Runs a restore job of the archive (its RestoreList) for the profile; true when it ended in time.
inline bool RunRestoreJob(RestoreOwner& owner, const QString& profileFile, TBackupSet* set, TArchiveItem* archive,
                          const QString& tempRoot, int timeoutMs = 300000)
{
    TZEVBJobRequest request;
    request.ProfileFile = profileFile;
    request.ItemName = archive->FileName;
    request.JobKind = jkRestore;
    request.TempRoot = tempRoot;
    request.OwnerProfile = set;
    TJobInfo job;
    StartBackupJob(request, job, owner);
    return WaitForJob(job, timeoutMs);
}

class RestoreFixture : public ::testing::Test, protected ControllerSurroundings {
protected:
    QTemporaryDir Dir;
    std::unique_ptr<TBackupSet> Profile;
    TBackupSetManager Controller{&Owner, &Window};
    std::unique_ptr<RestoreOwner> Job;

    QString P(const QString& rel) const { return Dir.filePath(rel); }
    QString W(const QString& rel) const { return WindowsPath(Dir.filePath(rel)); }

    void SetUp() override
    {
        for (const char* d : {"tmp", "jobs", "archives", "catalogs"})
            QDir().mkpath(P(d));
        if (TZVBSettings* program = GlobalProgramSettings()) {
            FOldTemp = program->TempFolder;
            program->TempFolder = W("tmp");
        }
        Profile = std::make_unique<TBackupSet>(W("Daily.xml"), TBackupSet::cmNew);
        ASSERT_TRUE(Profile->LoadProfileData());
        Profile->BackupSetType = bsBackup;
        Profile->BackupFileName = "Daily";
        Profile->SetTargetDir(W("archives"));
        Profile->LogAllFiles = true;
        Profile->LogSkipExcluded = false;
    }
    void TearDown() override
    {
        if (TZVBSettings* program = GlobalProgramSettings())
            program->TempFolder = FOldTemp;
    }

    // The profile's one item: the folder source (a single-source profile).
    void SingleSource(const QString& rel)
    {
        TBackupItem* item = Profile->GetBackupItems()->Add();
        item->SetBIType(biFiles);
        item->FolderParams()->SetPath(W(rel));
        Profile->SingleSourceBackup = true;
    }

    TArchiveItem* AddArchive(const QString& name, TZEVBStorageType storage, TZVBAItemType kind,
                             TZEVBBackupType type = bkFull)
    {
        TArchiveItem* item = Profile->GetArchiveItems()->Add();
        item->FileName = name;
        item->StorageType = storage;
        item->AIType = kind;
        item->BackupType = type;
        item->Managed = true;
        return item;
    }
    // An archive of another tool, restored by its directory.
    TArchiveItem* Foreign(const QString& name, TZVBAItemType kind)
    {
        TArchiveItem* archive = AddArchive(name, storeCompress, kind);
        archive->ThirdPartyArchive = true;
        archive->CatalogType = catalogNone;
        return archive;
    }
    // The rows the archive views list (and the restore wizard selects from), by stored path.
    QStringList Listed(TArchiveItem* archive)
    {
        QStringList paths;
        std::unique_ptr<TZEVCompressor> compressor = TBackupSetManager::OpenArchiveCompressor(Profile.get(), archive);
        EXPECT_TRUE(compressor);
        if (!compressor)
            return paths;
        TZEVArchiveFiles files;
        EXPECT_EQ(compressor->ListFiles(QStringLiteral("*"), &files), 0);
        for (int i = 0; i < files.Count(); ++i)
            paths << QString(files.GetItem(i)->Path).replace('/', '\\');
        TBackupSetManager::CloseArchiveCompressor(std::move(compressor), archive->AIType);
        paths.sort();
        return paths;
    }
    QString ArchiveFile(TArchiveItem* archive) const
    {
        const QString path = NativePath(Profile->GetArchivePath(archive));
        EXPECT_FALSE(path.isEmpty());
        return path.isEmpty() ? P("no-archive-path") : path;
    }

    // The archive's catalog, as the cached copy beside it.
    void SaveCatalog(TArchiveItem* archive, const QList<TZEVBFileInfoV2>& included,
                     const QList<TZEVBFileInfoV2>& external = {})
    {
        QDir().mkpath(P("catalogs/" + archive->FileName));
        const QString file = W("catalogs/" + archive->FileName + "/catalog.acd");
        {
            TArchiveCatalog catalog;
            ASSERT_FALSE(catalog.CreateCatalogFile(file));
            for (const auto& r : included)
                catalog.AddRow(r, catalog.CIncluded());
            for (const auto& r : external)
                catalog.AddRow(r, catalog.CExtern());
            // The profile as the backup stored it.
            EXPECT_TRUE(Profile->SaveProfile());
            catalog.StoreBlob(QStringLiteral("CONFIGDATA"), Profile->FileName);
            catalog.StoreBlob(QStringLiteral("PROFILEDATA"), Profile->DataFileName);
            catalog.CloseCatalogFile();
        }
        QString name = archive->FileName;
        name.truncate(name.lastIndexOf(QLatin1Char('.')));
        // Beside a compressed archive; a flat one holds its catalog.
        const QString copy = archive->StorageType == storeCompress
                                 ? Profile->GetArchiveFolder(archive) + name + QStringLiteral(".acd")
                                 : IncludeTrailingBackslash(Profile->GetArchivePath(archive)) + QStringLiteral("catalog.acd");
        QDir().mkpath(NativePath(ExtractFilePathOf(copy)));
        ASSERT_TRUE(TBackupSetManager::SaveCatalogCopy(Profile.get(), archive, nullptr, copy, file));
    }

    // Runs a restore of the archive with the selection; answers are queued for its prompts.
    void Restore(TArchiveItem* archive, const QStringList& selection,
                 const QList<TZEVBHeadlessJobOwner::TAnswer>& answers = {})
    {
        archive->RestoreList = selection;
        archive->RestoreListSize = 0;
        ASSERT_TRUE(Profile->SaveProfile());
        Job = std::make_unique<RestoreOwner>();
        for (const auto& a : answers)
            Job->QueueAnswer(a);
        ASSERT_TRUE(RunRestoreJob(*Job, Profile->FileName, Profile.get(), archive, W("jobs"), 600000));
    }

    // Each file rel of the folder source encrypted with key as a file of an encryption
    // profile's flat archive: store/<name>/<rel>.zev.
    void SealFiles(const QString& name, const QString& source, const QStringList& rels, const QString& key)
    {
        for (const QString& rel : rels) {
            TZEVBEncryptor e;
            e.WorkFolder = W("tmp");
            e.SetFileKey(ArchivePasswordBytes(key));
            const QString copy = P("store/" + name + "/" + rel + ".zev");
            QDir().mkpath(QFileInfo(copy).path());
            ASSERT_EQ(e.EncryptFile(W(source + "/" + rel), WindowsPath(copy)), TZEVBEncryptor::erDone) << rel.toStdString();
        }
    }

    static QStringList PathsOf(const QList<TZEVBFileInfoV2>& rows)
    {
        QStringList paths;
        for (const auto& r : rows)
            paths << r.Path;
        return paths;
    }

private:
    QString FOldTemp;
};

inline TZEVBHeadlessJobOwner::TAnswer Answer(TZEVBHeadlessJobOwner::TPrompt prompt, const QString& text,
                                             int modal = mrOwnerOk)
{
    TZEVBHeadlessJobOwner::TAnswer a;
    a.Prompt = prompt;
    a.Text = text;
    a.ModalResult = modal;
    return a;
}

} // namespace restoretest
