// Backup runs checked for what a user must never lose: profiles of every storage kind into a
// folder or the test FTP server, run as the programs run them, restored by restore jobs and
// compared byte for byte; the files left in each target accounted for by the profile's archives.
#pragma once
#include "jobs_backuprun_util.h"
#include "jobs_restore_fixture.h"
#include "jobs_upload_util.h"

#include "foundation/zevbsettings.h"
#include "profile/archiveitem.h"
#include "profile/backupitem.h"
#include "profile/zevbcatalog.h"
#include "profiles/archivelist.h"
#include "profiles/backupsetmanager.h"

#include <QDirIterator>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace safetytest {

using jobtest::RealOwner;
using restoretest::ReadTree;
using restoretest::TreeDiff;
using Tree = QMap<QString, QByteArray>;

enum class Target { Folder, FtpLocal, FtpDirect };

struct StorageKind {
    const char* Name;
    std::function<void(TBackupSet&)> Edit;
};

inline const QList<StorageKind>& StorageKinds()
{
    static const QList<StorageKind> kinds{
        {"zip", [](TBackupSet& s) { s.ArchiveStorageType = storeCompress; s.JobType = jtZip; s.ArchiveExtension = "zip"; }},
        {"zip volumes",
         [](TBackupSet& s) {
             s.ArchiveStorageType = storeCompress;
             s.JobType = jtZip;
             s.ArchiveExtension = "zip";
             s.VolumeSize = 65536;
         }},
        {"7z", [](TBackupSet& s) { s.ArchiveStorageType = storeCompress; s.JobType = jt7Zip; s.ArchiveExtension = "7z"; }},
        {"7z volumes",
         [](TBackupSet& s) {
             s.ArchiveStorageType = storeCompress;
             s.JobType = jt7Zip;
             s.ArchiveExtension = "7z";
             s.VolumeSize = 65536;
         }},
        {"flat copy", [](TBackupSet& s) { s.ArchiveStorageType = storeFlat; s.JobType = jtCopy; }},
        {"flat zip", [](TBackupSet& s) { s.ArchiveStorageType = storeFlat; s.JobType = jtZip; s.ArchiveExtension = "zip"; }},
        {"flat encrypted",
         [](TBackupSet& s) {
             s.ArchiveStorageType = storeFlat;
             s.JobType = jtEncrypt;
             s.GetEncryptionParams()->SavePassword = true;
             s.GetEncryptionParams()->SetPassword("enc-pw 1");
         }},
    };
    return kinds;
}

// The kind of that name among kinds.
inline const StorageKind& KindNamed(const char* name, const QList<StorageKind>& kinds = StorageKinds())
{
    for (const StorageKind& kind : kinds)
        if (std::strcmp(kind.Name, name) == 0)
            return kind;
    ADD_FAILURE() << "no kind " << name;
    return kinds.first();
}

// A port on which nothing listens.
inline quint16 ClosedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    quint16 port = 1;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// Two FTP servers over one root, shared by the tests of a suite: one that works and one that
// refuses every upload.
struct SharedServers {
    QTemporaryDir Dir;
    QString Root;
    testservers::TestServer Good, Refusing;

    bool Start()
    {
        Root = Dir.filePath("root");
        QDir().mkpath(Root);
        QStringList refusals;
        for (int i = 0; i < 4000; ++i)
            refusals << "refuse";
        return Good.Start("ftpserver.py", testservers::FtpServerArgs(Root, "plain", QString(), Dir.filePath("good.log"), {}))
               && Refusing.Start("ftpserver.py",
                                 testservers::FtpServerArgs(Root, "plain", QString(), Dir.filePath("refusing.log"),
                                                            {"--upload-faults", refusals.join(',')}));
    }
};

// A case folder: the source, the target folder, the local FTP folder, the profile; and the
// server folder of the case.
class SafetyFixture : public jobtest::JobFixture {
protected:
    static inline SharedServers* Servers = nullptr;
    static inline int CaseCounter = 0;
    jobtest::ControllerHolder Holder;
    jobtest::ProgramTempFolder Temp{TempRoot()};

    static void SetUpTestSuite()
    {
        Servers = new SharedServers;
        if (!Servers->Start())
            ADD_FAILURE() << "cannot start the test FTP servers";
    }
    static void TearDownTestSuite()
    {
        delete Servers;
        Servers = nullptr;
    }

    // The current case: its folder below the test folder and on the server.
    QString Case;
    QString C(const QString& rel) const { return Posix(Case + "/" + rel); }
    QString CW(const QString& rel) const { return Win(Case + "/" + rel); }
    QString Remote() const { return Servers->Root + "/" + Case; }
    QString ProfileFile() const { return CW("p.xml"); }

    void NewCase()
    {
        Case = QStringLiteral("c%1").arg(++CaseCounter);
        QDir().mkpath(C("target"));
        QDir().mkpath(C("local"));
    }

    static void Aim(TZEVFTPConnectionParams& p, quint16 port)
    {
        ftptest::AimPlain(p, port);
        p.RetryCount = 0;
    }

    // The case's profile over "src"; edit sets the rest.
    void MakeCaseProfile(const StorageKind& kind, Target target, bool managed,
                         const std::function<void(TBackupSet&)>& edit = {})
    {
        TBackupSet s(ProfileFile(), TBackupSet::cmNew);
        ASSERT_TRUE(s.LoadProfileData());
        s.BackupFileName = "p";
        TBackupItem* item = s.GetBackupItems()->Add();
        item->SetBIType(biFiles);
        item->FolderParams()->SetPath(CW("src"));
        s.SingleSourceBackup = true;
        s.LogAllFiles = false;
        s.CompArchSubDir = false;
        s.ManageVersions = managed;
        s.ArchivesPurgeEnabled = managed;
        s.ArchivesPurgeOptions = purgeKeepLast;
        s.ArchivesKeepLast = 1;
        kind.Edit(s);
        if (target == Target::Folder) {
            s.SetTargetDir(CW("target"));
        } else {
            s.TargetLocationType = locFTP;
            Aim(*s.GetTargetFTPConnectionParams(), Servers->Good.Port);
            s.FTPTargetDir = Case;
            s.FTPUseLocalDir = target == Target::FtpLocal;
            s.FTPUseLocalDirOnlyIfFail = true;
            s.FTPLocalDir = CW("local");
        }
        if (edit)
            edit(s);
        ASSERT_TRUE(s.SaveProfile());
    }

    void EditProfile(const std::function<void(TBackupSet&)>& edit)
    {
        TBackupSet s(ProfileFile(), TBackupSet::cmLoad);
        ASSERT_TRUE(s.LoadProfileData());
        edit(s);
        ASSERT_TRUE(s.SaveProfile());
    }
    void AimAt(quint16 port)
    {
        EditProfile([&](TBackupSet& s) { s.GetTargetFTPConnectionParams()->Port = port; });
    }
    std::unique_ptr<TBackupSet> Load()
    {
        auto set = std::make_unique<TBackupSet>(ProfileFile(), TBackupSet::cmLoad);
        EXPECT_TRUE(set->LoadProfileData());
        return set;
    }

    // A small tree of awkward names, one file large enough for several volumes.
    void MakeSource(quint32 seed)
    {
        QRandomGenerator random(seed);
        auto bytes = [&](int size) {
            QByteArray data(size, '\0');
            for (char& c : data)
                c = char(random.bounded(256));
            return data;
        };
        const QString src = C("src");
        for (int i = 0; i < 6; ++i)
            restoretest::WriteFile(src + QStringLiteral("/plain/d%1/file%2.txt").arg(i % 3).arg(i), bytes(200 + i * 50));
        restoretest::WriteFile(src + "/colon:name.txt", "colon");
        restoretest::WriteFile(src + "/Case.txt", "upper");
        restoretest::WriteFile(src + "/case.txt", "lower");
        restoretest::WriteFile(src + QString::fromUtf8("/\xc3\xbcml\xc3\xa4ut/\xe6\x97\xa5\xe6\x9c\xac.txt"), "non-ascii");
        restoretest::WriteFile(src + "/empty.txt", QByteArray());
        restoretest::WriteFile(src + "/deep/a/b/c/f.txt", "deep");
        restoretest::WriteFile(src + "/ lead.txt", "leading blank");
        restoretest::WriteFile(src + "/big.bin", bytes(150000));
    }
    // Changes, an addition and a deletion.
    void ChangeSource()
    {
        const QString src = C("src");
        restoretest::WriteFile(src + "/plain/d1/file1.txt", "changed contents");
        restoretest::WriteFile(src + "/added/new:one.txt", "added");
        QByteArray big = restoretest::ReadFile(src + "/big.bin");
        for (int i = 0; i < big.size(); i += 997)
            big[i] = char(big[i] ^ 0x5a);
        restoretest::WriteFile(src + "/big.bin", big);
        QFile::remove(src + "/deep/a/b/c/f.txt");
    }

    int RunJob(uint8_t kind, QStringList* log = nullptr, const std::function<void(TJobInfo&, int, TZEVJobProgress&)>& onEvent = {})
    {
        RealOwner owner;
        owner.OnJobEvent = onEvent;
        EXPECT_TRUE(jobtest::RunRealJob(owner, ProfileFile(), kind, TempRoot(), bkFull));
        if (log)
            *log = owner.TextLog;
        return owner.Result;
    }

    // The newest listed archive restored by a restore job into a fresh folder (or into the
    // case's folder sub); its tree.
    Tree RestoreNewest(QString* log = nullptr, const QString& sub = {})
    {
        auto set = Load();
        const int n = set->GetArchiveItems()->Count();
        if (n == 0) {
            ADD_FAILURE() << "no archive listed";
            return {};
        }
        TArchiveItem* archive = set->GetArchiveItem(n - 1);
        archive->RestoreList = jobtest::CatalogPathsOf(Holder, set.get(), archive, true);
        archive->RestoreListSize = 0;
        const QString out = Case + "/" + (sub.isEmpty() ? QStringLiteral("restored%1").arg(++FRestores) : sub);
        set->CustomRestoreFolder = Win(out) + "\\";
        restoretest::RestoreOwner owner;
        EXPECT_TRUE(restoretest::RunRestoreJob(owner, ProfileFile(), set.get(), archive, TempRoot()));
        EXPECT_EQ(owner.Result, jrSuccess) << owner.Log.join('\n').toStdString();
        EXPECT_EQ(owner.Failed, 0);
        if (log)
            *log = owner.Log.join('\n');
        return ReadTree(Posix(out));
    }

    // Files below dir (relative, "/") that no listed archive owns; in the local FTP folder with
    // local copies kept only on failure, only archives not on the server own files.
    QStringList Unaccounted(const QString& dir, bool onlyUnpublished)
    {
        auto set = Load();
        QStringList out;
        QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString rel = QDir(dir).relativeFilePath(it.next());
            bool owned = false;
            for (int i = 0; i < set->GetArchiveItems()->Count() && !owned; ++i) {
                const TArchiveItem* item = set->GetArchiveItem(i);
                if (onlyUnpublished && !item->PublishFailed)
                    continue;
                // A compressed archive in a folder of its own (as unmanaged FTP archives are) lies
                // below its base name.
                const QString sub = item->CompArchSubDir ? ArchiveFileBase(item) + "/" : QString();
                const QString name = rel.startsWith(sub) ? rel.mid(sub.size()) : QStringLiteral("/");
                owned = item->StorageType == storeFlat ? rel.startsWith(item->FileName + "/")
                                                       : !name.contains('/') && IsWrittenArchiveFile(*item, name, true);
            }
            if (!owned)
                out << rel;
        }
        return out;
    }

    int FRestores = 0;
};

} // namespace safetytest
