/*
 * Checks that a backup profile survives saving, loading, locking and damage, using real files in a
 * temporary folder. A TBackupSet keeps its settings in Daily.xml, its items and archives in
 * Daily.prd and its lock in Daily.lck, and the tests compare what the object reports with the
 * bytes on disk. Locks are watched from forked processes, which tell the parent through pipes or
 * exit codes when they have reached a given point. Items are added after LoadProfileData, then
 * SaveProfile writes them, and a fresh TBackupSet reads them back.
 */
#include "backupset.h"
#include "filelock.h"
#include "paths.h"
#include "zevbworksettings.h"
#include "zevcommon.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaProperty>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace backupset_test {

using zevb::platform::WindowsPath;

namespace {

// A file that can't be opened gives the text <missing>, not an empty array, so a deleted file
// never compares equal to one that was cut to zero bytes.
QByteArray ReadAll(const QString& posixPath)
{
    QFile f(posixPath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A failed ASSERT_TRUE ends only this helper, not the test that called it. The macro also needs a
// function that returns void.
void WriteAll(const QString& posixPath, const QByteArray& data)
{
    QFile f(posixPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// A profiles folder with one profile name in it.
class ProfileFiles : public ::testing::Test {
protected:
    // Googletest builds a new fixture for each test, so each one starts with an empty folder,
    // which is removed again with the fixture.
    QTemporaryDir Dir;
    QString Posix(const QString& name) const { return Dir.filePath(name); }
    // TBackupSet is given Windows-style paths, while QFile, stat and chown need the Posix form of
    // the same file. Passing one where the other is expected names a different file.
    QString Win(const QString& name) const { return WindowsPath(Dir.filePath(name)); }
    QString Profile() const { return Win(QStringLiteral("Daily.xml")); }
    QString ProfilePosix() const { return Posix(QStringLiteral("Daily.xml")); }
    QString DataPosix() const { return Posix(QStringLiteral("Daily.prd")); }

    // A saved profile with one folder item and one archive.
    void MakeProfile()
    {
        TBackupSet set(Profile(), TBackupSet::cmNew);
        ASSERT_TRUE(set.LoadProfileData());
        TBackupItem* item = set.GetBackupItems()->Add();
        // The fixed ID matters: DamagedFilesDoNotOpenAndStayAsTheyAre removes this exact text from
        // the data file.
        item->ItemID = "ZEVBI1";
        item->FolderParams()->SetPath(QStringLiteral("C:\\data"));
        set.GetArchiveItems()->Add()->FileName = QStringLiteral("Daily_1.zip");
        ASSERT_TRUE(set.SaveProfile());
    }
};

// Runs body in a forked process and gives its exit code.
template <class F>
int InChild(F body)
{
    // Empties the stdio buffers before the fork, so the child doesn't inherit pending output that
    // it could print a second time.
    fflush(nullptr);
    const pid_t pid = fork();
    // Leaving with _exit keeps the child from running on into the rest of the test and from
    // running the exit handlers it inherited.
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, so a crash matches neither the 0 nor the 1 that callers
    // expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives 1 when another process sees the profile in use and 0 when it sees it free. The set is
// created inside the child, so the answer doesn't come from any state of the parent's objects.
int ChildCheckInUse(const QString& profile)
{
    return InChild([&] {
        TBackupSet other(profile);
        return other.CheckInUse() ? 1 : 0;
    });
}

// A second process that holds the profile locked until Release().
class LockingChild {
public:
    // Returns once the child has reported, so Locked is settled when the constructor ends. The
    // child loads with a lock, sends L or F through FReady, then sleeps on FGo until Release
    // writes a byte.
    explicit LockingChild(const QString& profile)
    {
        if (pipe(FReady) != 0 || pipe(FGo) != 0)
            return;
        fflush(nullptr);
        FPid = fork();
        if (FPid == 0) {
            TBackupSet holder(profile);
            TZEVBProfileLock lock;
            // L needs both a successful load and a real handle: a load that went through without
            // getting the lock counts as F.
            const char ok = holder.LoadProfileData(TBackupSet::lmLock, &lock, true) && lock.ProfileHandle >= 0 ? 'L' : 'F';
            (void)!write(FReady[1], &ok, 1);
            char c;
            (void)!read(FGo[0], &c, 1);
            // Has to be explicit, because _exit runs no destructors for holder or lock.
            holder.Unlock(&lock);
            _exit(0);
        }
        // Stays 0 when the read brings nothing, which leaves Locked false.
        char c = 0;
        (void)!read(FReady[0], &c, 1);
        Locked = c == 'L';
    }
    ~LockingChild() { Release(); }
    void Release()
    {
        // Covers a child that never started as well as a second call. Tests may call Release early
        // and the destructor calls it again, and waitpid with -1 would wait for any child of the
        // process.
        if (FPid <= 0)
            return;
        (void)!write(FGo[1], "x", 1);
        // Waiting for the child to exit means the lock is gone when Release returns, so a caller
        // can test for a free profile at once.
        waitpid(FPid, nullptr, 0);
        FPid = -1;
    }
    bool Locked = false;

private:
    int FReady[2] = {-1, -1};
    int FGo[2] = {-1, -1};
    pid_t FPid = -1;
};

// Sets every writable published property to a value other than the default.
void ChangeEveryValue(QObject* object)
{
    const QMetaObject* meta = object->metaObject();
    // Starts after the properties of QObject itself, such as objectName, which are not part of the
    // profile.
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        QMetaProperty p = meta->property(i);
        if (!p.isWritable())
            continue;
        const QVariant v = p.read(object);
        const QString name = QString::fromLatin1(p.name());
        // Takes the first key whose value differs from the current one. The skipped keys don't
        // come back unchanged: locLocal and locLan, for instance, load as locLocalLan. If no key
        // is left, the property keeps its value.
        if (p.isEnumType()) {  // a value that loads back as itself
            const QMetaEnum e = p.enumerator();
            for (int k = 0; k < e.keyCount(); ++k)
                if (e.value(k) != v.toInt() && e.key(k) != QByteArray("locLocal") && e.key(k) != QByteArray("locLan")
                    && e.key(k) != QByteArray("storeUnknown")) {
                    p.write(object, e.value(k));
                    break;
                }
            continue;
        }
        switch (v.metaType().id()) {
        case QMetaType::Bool: p.write(object, !v.toBool()); break;
        case QMetaType::Int: p.write(object, v.toInt() + 7); break;
        // 70000 doesn't fit in 16 bits, and the 1LL << 33 below (8589934592) doesn't fit in 32, so
        // a value narrowed on its way through the file would come back different.
        case QMetaType::UInt: p.write(object, v.toUInt() + 70000); break;
        case QMetaType::LongLong: p.write(object, v.toLongLong() + (1LL << 33)); break;
        // The accented letter shows encoding errors, and the property name makes each text
        // distinct, so two properties swapped in the file are noticed.
        case QMetaType::QString: p.write(object, QStringLiteral("V\u00e9 ") + name); break;
        case QMetaType::QByteArray: p.write(object, "B_" + name.toLatin1()); break;
        // A property of a type not listed here fails the test instead of going unchecked.
        default: ADD_FAILURE() << "unhandled type of " << p.name();
        }
    }
}

// Walks the properties of a's class, so both objects must be of the same class. Read-only
// properties are passed over, as in ChangeEveryValue.
void ExpectSameValues(const QObject* a, const QObject* b)
{
    const QMetaObject* meta = a->metaObject();
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty p = meta->property(i);
        if (p.isWritable()) {
            EXPECT_EQ(p.read(a), p.read(b)) << p.name();
        }
    }
}

} // namespace

TEST_F(ProfileFiles, NewProfileFileHoldsVersionsAndDefaults)
{
    // Creating with cmNew must write the profile file by itself: no SaveProfile comes before the
    // permission check and the second load below.
    TBackupSet set(Profile(), TBackupSet::cmNew);
    EXPECT_FALSE(set.TemporaryProfile);
    EXPECT_EQ(set.ProfileVersion, QByteArray("4.0"));
    EXPECT_TRUE(set.CreatorVersion.startsWith("ZEVBPRO_"));
    EXPECT_EQ(set.DataFileName, Win(QStringLiteral("Daily.prd")));
    EXPECT_EQ(set.MainCatalog().FileName, Win(QStringLiteral("Daily.mcd")));
    EXPECT_EQ(set.ProfileKey, "BP" + PathNodeKey(Profile()));
    EXPECT_EQ(set.GetName(), QStringLiteral("Daily"));
    // This is mode 0600. Qt reports the owner's rights and the current user's rights as separate
    // flags, so both pairs appear when the owner runs the test.
    EXPECT_EQ(QFile::permissions(ProfilePosix()), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    TBackupSet loaded(Profile(), TBackupSet::cmLoad);
    EXPECT_EQ(loaded.CreatorVersion, set.CreatorVersion);
    // A new file holds the constructor's defaults, not zero values.
    EXPECT_TRUE(loaded.ManageVersions);
    EXPECT_EQ(loaded.CompRatio, 2);
    EXPECT_EQ(loaded.ThreadPriority, 3);
    EXPECT_TRUE(loaded.TestArchiveEnabled);
    EXPECT_EQ(loaded.ArchiveStorageType, storeCompress);
    EXPECT_EQ(loaded.RunBackupType, bkDefault);
    EXPECT_EQ(loaded.LastRunAge, -1);
    // Constructing with cmLoad reads the settings, while the items wait for LoadProfileData.
    EXPECT_FALSE(loaded.DataLoaded);

    // Without a path the set is temporary: it has no data file name, and saving it still reports
    // success.
    TBackupSet temporary;
    EXPECT_TRUE(temporary.TemporaryProfile);
    EXPECT_EQ(temporary.DataFileName, QString());
    EXPECT_TRUE(temporary.SaveProfile());
}

TEST_F(ProfileFiles, RoundTripKeepsEveryProperty)
{
    TBackupSet set(Profile(), TBackupSet::cmNew);
    ASSERT_TRUE(set.LoadProfileData());
    ChangeEveryValue(&set);
    set.GetComment()->Add(QStringLiteral("first"));
    set.GetComment()->Add(QStringLiteral("second <b>"));
    set.GetProfileGroups()->Add(QStringLiteral("ZEVBPG1"));
    ChangeEveryValue(set.GetTargetCDRWParams());
    ChangeEveryValue(set.GetEncryptionParams());
    set.GetTargetFTPConnectionParams()->Host = "ftp.example";
    set.GetLogSMTPParams()->SMTPServerID = "SRV1";
    set.GetLogSMTPParams()->GetSMTPConnectionParams()->Port = 587;
    set.GetActionsAfter()->Add()->ActionID = "ZEVACTION_WAIT";
    set.GetSchedules()->Add()->ScheduleID = "S1";
    set.GetFilterOptions()->GetFirstExcludeFilter()->GetMasks()->Add()->FileExts = QStringLiteral("*.bak");
    set.SetTargetDirNetPassword(QStringLiteral("net"));
    set.SetCompPassword(QStringLiteral("comp"));

    TBackupItem* folder = set.GetBackupItems()->Add();
    ChangeEveryValue(folder);
    // Set after ChangeEveryValue so that the item's type is known. The type decides which
    // parameter objects are written, and a parameter block that is left out could not be compared
    // after loading.
    folder->SetBIType(biFiles);
    ChangeEveryValue(folder->FolderParams());
    folder->FolderParams()->FileType = ftFolder;
    TBackupItem* sync = set.GetBackupItems()->Add();
    sync->SetBIType(biSync);
    sync->ItemID = set.NewItemID(sync);
    ChangeEveryValue(sync->SyncParams());
    TArchiveItem* archive = set.GetArchiveItems()->Add();
    ChangeEveryValue(archive);
    archive->GetComment()->Add(QStringLiteral("archive comment"));
    archive->GetArchiveVolumeCollection()->Add()->Path = QStringLiteral("v.z01");

    ASSERT_TRUE(set.SaveProfile());
    // Saving refreshes the cached figures: one archive, and two sources for the folder and the
    // sync item.
    EXPECT_EQ(set.Cached_ArchivesCount, 1);
    EXPECT_EQ(set.Cached_Sources, QStringLiteral("2 sources"));

    TBackupSet loaded(Profile());
    ASSERT_TRUE(loaded.LoadProfileData());
    ExpectSameValues(&set, &loaded);
    // The property comparison above covers the set's own values. The XML text also takes in the
    // nested objects, such as the filters, schedules and connection parameters.
    EXPECT_EQ(loaded.GetXML().toStdString(), set.GetXML().toStdString());
    EXPECT_EQ(loaded.ProfileData()->GetXML().toStdString(), set.ProfileData()->GetXML().toStdString());
    EXPECT_EQ(loaded.RealTargetDir, set.GetTargetDir());
    EXPECT_EQ(loaded.GetCompPassword(), QStringLiteral("comp"));
    EXPECT_EQ(loaded.GetTargetDirNetPassword(), QStringLiteral("net"));
    EXPECT_EQ(loaded.GetSchedules()->Count(), 1);
    // The profile file never holds the items, the data file holds them.
    EXPECT_FALSE(ReadAll(ProfilePosix()).contains("<BackupItems>"));
    EXPECT_TRUE(ReadAll(DataPosix()).contains("<BackupItems>"));
    EXPECT_TRUE(ReadAll(DataPosix()).startsWith("<?xml") || ReadAll(DataPosix()).contains("<ZEVBProfileData>"));
    // Neither the group nor others may read the data file.
    EXPECT_EQ(QFile::permissions(DataPosix()) & (QFile::ReadGroup | QFile::ReadOther), 0);

    // Loading again reloads the schedules rather than adding to them.
    loaded.UnloadProfileData();
    // Unloading empties the items, and the next load must bring both back while the schedule count
    // stays at one.
    EXPECT_EQ(loaded.GetBackupItems()->Count(), 0);
    ASSERT_TRUE(loaded.LoadProfileData());
    EXPECT_EQ(loaded.GetSchedules()->Count(), 1);
    EXPECT_EQ(loaded.GetBackupItems()->Count(), 2);
}

TEST_F(ProfileFiles, LoadDerivesStorageTypeAndOldLocations)
{
    struct Case { QByteArray body; TZEVBStorageType storage; TZEVBLocation location; };
    // JobType decides the storage type only when ArchiveStorageType is absent: jtCopy alone gives
    // storeFlat, but jtCopy together with storeCompress gives storeCompress. Both locLocal and
    // locLan become locLocalLan, which is also the result when no location is given, while locFTP
    // is kept.
    const Case cases[] = {
        {"<JobType>jtCopy</JobType>", storeFlat, locLocalLan},
        {"<JobType>jt7Zip</JobType>", storeCompress, locLocalLan},
        {"<JobType>jtCopy</JobType><ArchiveStorageType>storeCompress</ArchiveStorageType>", storeCompress, locLocalLan},
        {"<TargetLocationType>locLocal</TargetLocationType>", storeCompress, locLocalLan},
        {"<TargetLocationType>locLan</TargetLocationType>", storeCompress, locLocalLan},
        {"<TargetLocationType>locFTP</TargetLocationType>", storeCompress, locFTP},
    };
    for (const Case& c : cases) {
        WriteAll(ProfilePosix(), "<?xml version = \"1.0\"?><BackupSet>" + c.body + "</BackupSet>");
        TBackupSet set(Profile(), TBackupSet::cmLoad);
        EXPECT_EQ(set.ArchiveStorageType, c.storage) << c.body.constData();
        EXPECT_EQ(set.TargetLocationType, c.location) << c.body.constData();
    }
}

TEST_F(ProfileFiles, UpgradeRepairsDataFileAndWritesItOnlyWhenFree)
{
    WriteAll(ProfilePosix(), "<?xml version = \"1.0\"?><BackupSet><ProfileID>P1</ProfileID></BackupSet>");
    // Old-style data: the item has no ItemID, and the archives carry an AIType in place of a
    // storage type. Loading has to fill in both.
    const QByteArray data = "<?xml version = \"1.0\"?><ZEVBProfileData><BackupItems><BackupItem><BIType>biFiles</BIType>"
                            "</BackupItem></BackupItems><ArchiveItems><ArchiveItem><AIType>arch7Zip</AIType></ArchiveItem>"
                            "<ArchiveItem><AIType>archFolder</AIType></ArchiveItem></ArchiveItems></ZEVBProfileData>";
    WriteAll(DataPosix(), data);
    {
        LockingChild child(Profile());
        ASSERT_TRUE(child.Locked);
        TBackupSet set(Profile());
        ASSERT_TRUE(set.LoadProfileData()); // a locked profile can still be read
        EXPECT_TRUE(set.GetBackupItem(0)->ItemID.startsWith("ZEVBI"));
        // Derived from AIType: arch7Zip gives storeCompress and archFolder gives storeFlat.
        EXPECT_EQ(set.GetArchiveItem(0)->StorageType, storeCompress);
        EXPECT_EQ(set.GetArchiveItem(1)->StorageType, storeFlat);
        EXPECT_EQ(ReadAll(DataPosix()), data); // in use: not written back
    }
    // The child went out of scope above and gave up its lock, so this load may write the repaired
    // data back. The new item ID must be in the file, not just in memory.
    TBackupSet set(Profile());
    ASSERT_TRUE(set.LoadProfileData());
    const QByteArray written = ReadAll(DataPosix());
    EXPECT_TRUE(written.contains(set.GetBackupItem(0)->ItemID));
    EXPECT_TRUE(written.contains("storeCompress"));
}

TEST_F(ProfileFiles, SaveLeavesUnusedParametersOutOfTheFileOnly)
{
    TBackupSet set(Profile(), TBackupSet::cmNew);
    ASSERT_TRUE(set.LoadProfileData());
    TBackupItem* file = set.GetBackupItems()->Add();
    // For a single file the folder parameters are written without filter options, which is why the
    // FilterOptions count below is 0 although FolderParams appears once.
    file->FolderParams()->FileType = ftFile;
    file->FolderParams()->SetPath(QStringLiteral("C:\\f.txt"));
    TBackupItem* reg = set.GetBackupItems()->Add();
    reg->SetBIType(biRegistry);
    reg->RegistryParams()->Key = QStringLiteral("HKEY_CURRENT_USER\\X");
    ASSERT_TRUE(set.SaveProfile());

    TBackupSet loaded(Profile());
    ASSERT_TRUE(loaded.LoadProfileData());
    const QByteArray first = loaded.GetBackupItem(0)->GetXMLBody();
    const QByteArray data = ReadAll(DataPosix());
    // Two items: only the file item's folder parameters, only the registry item's registry ones.
    EXPECT_EQ(data.count("<FolderParams>"), 1);
    EXPECT_EQ(data.count("<RegistryParams>"), 1);
    EXPECT_EQ(data.count("<FilterOptions>"), 0);
    for (const char* tag : {"<FolderParams2>", "<FTPParams>", "<RemoteWSParams>", "<SyncParams>"})
        EXPECT_FALSE(data.contains(tag)) << tag;
    // Unlike the other parameter blocks, this element is written for both items.
    EXPECT_EQ(data.count("<PluginItemDefinition>"), 2);
    // The objects in memory stay usable.
    EXPECT_NE(set.GetBackupItem(1)->FolderParams()->GetFilterOptions(), nullptr);
    // The same item that has no FTPParams in the file still gives them here, so the leaving out
    // belongs to saving and doesn't strip the object.
    EXPECT_TRUE(set.GetBackupItem(1)->GetXMLBody().contains("<FTPParams>"));
    EXPECT_EQ(loaded.GetBackupItem(1)->RegistryParams()->Key, QStringLiteral("HKEY_CURRENT_USER\\X"));
}

TEST_F(ProfileFiles, LockSeenByASecondProcess)
{
    MakeProfile();
    const QByteArray before = ReadAll(ProfilePosix());
    {
        LockingChild child(Profile());
        ASSERT_TRUE(child.Locked);
        TBackupSet set(Profile());
        EXPECT_TRUE(set.CheckInUse());
        EXPECT_TRUE(set.IsBusy());
        ASSERT_TRUE(set.LoadProfileData());
        // A real change, so that the file must stay the same while locked and must differ after
        // the last save.
        set.GetComment()->Add(QStringLiteral("changed"));
        EXPECT_FALSE(set.SaveProfile());
        // InUse tells a save refused because of a lock from one that failed while writing, which
        // gives WriteFailed.
        EXPECT_EQ(set.LastSaveResult(), TBackupSet::TSaveResult::InUse);
        EXPECT_EQ(ReadAll(ProfilePosix()), before); // nothing written
        TZEVBProfileLock lock;
        EXPECT_FALSE(set.Lock(&lock));
        EXPECT_EQ(lock.ProfileHandle, -1);
        child.Release();
        // Can be tested straight away, because Release has waited for the child to end.
        EXPECT_FALSE(set.CheckInUse());
        EXPECT_TRUE(set.SaveProfile());
        EXPECT_NE(ReadAll(ProfilePosix()), before);
    }
}

TEST_F(ProfileFiles, HolderSavesAndKeepsItsLockAcrossTheReplacedFile)
{
    MakeProfile();
    TBackupSet set(Profile());
    TZEVBProfileLock lock;
    ASSERT_TRUE(set.LoadProfileData(TBackupSet::lmLock, &lock));
    ASSERT_GE(lock.ProfileHandle, 0);
    EXPECT_GE(lock.DataHandle, 0);
    EXPECT_EQ(lock.SpareHandle, -2); // the load's marker stays in the spare slot
    EXPECT_TRUE(set.InUse);
    EXPECT_EQ(ChildCheckInUse(Profile()), 1);
    // The held lock is a shared one: it keeps out writers, not readers.
    EXPECT_EQ(set.LockFileName(), Win(QStringLiteral("Daily.lck")));
    EXPECT_FALSE(zevb::platform::IsLockedAgainstReading(Posix(QStringLiteral("Daily.lck"))));

    const QByteArray before = ReadAll(ProfilePosix());
    set.BackupFileName = QStringLiteral("Renamed");
    // The holder passes its own lock to save. The set named other below has none to pass, and its
    // save is refused even though it runs in the same process.
    ASSERT_TRUE(set.SaveProfile(&lock));
    EXPECT_NE(ReadAll(ProfilePosix()), before);
    EXPECT_TRUE(set.IsLocked());
    EXPECT_GE(lock.ProfileHandle, 0);
    EXPECT_EQ(ChildCheckInUse(Profile()), 1); // the atomic replacement kept the lock

    // Another object of this process is another holder too.
    TBackupSet other(Profile());
    EXPECT_TRUE(other.CheckInUse());
    EXPECT_FALSE(other.SaveProfile());

    set.Unlock(&lock);
    EXPECT_EQ(lock.ProfileHandle, -1);
    EXPECT_EQ(lock.DataHandle, -1);
    EXPECT_FALSE(set.InUse);
    EXPECT_EQ(ChildCheckInUse(Profile()), 0);

    TZEVBProfileLock unlocked;
    // Mode 0 loads without locking: both handles stay at -1, in contrast to the -2 marker of the
    // locked load.
    ASSERT_TRUE(set.LoadProfileData(0, &unlocked));
    EXPECT_EQ(unlocked.ProfileHandle, -1);
    EXPECT_EQ(unlocked.SpareHandle, -1);
}

TEST_F(ProfileFiles, FailedReplacementKeepsTheOldProfileReadable)
{
    MakeProfile();
    const QByteArray before = ReadAll(ProfilePosix());
    TBackupSet set(Profile());
    ASSERT_TRUE(set.LoadProfileData());
    // The changed name would show up in the file if the failed save had altered it.
    set.BackupFileName = QStringLiteral("NewName");
    // An immutable profile file: the write reaches the rename and fails there.
    if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), ProfilePosix()}) != 0)
        GTEST_SKIP() << "chattr +i not available";
    const bool saved = set.SaveProfile();
    const TBackupSet::TSaveResult result = set.LastSaveResult();
    // The flag comes off before the ASSERT further down can end the test, since an immutable file
    // can't be deleted with the temporary folder. The save result was taken first, so chattr can't
    // affect it.
    QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), ProfilePosix()});
    EXPECT_FALSE(saved);
    EXPECT_EQ(result, TBackupSet::TSaveResult::WriteFailed);
    EXPECT_EQ(ReadAll(ProfilePosix()), before);
    // The filter matches any name containing Daily.xml, so a leftover such as Daily.xml.tmp would
    // make the count 2.
    EXPECT_EQ(QDir(Dir.path()).entryList(QDir::Files).filter(QStringLiteral("Daily.xml")).size(), 1);
    TBackupSet reread(Profile());
    ASSERT_TRUE(reread.LoadProfileData());
    EXPECT_EQ(reread.GetBackupItems()->Count(), 1);
}

TEST_F(ProfileFiles, FailedReadLeavesCollectionsAttachedAndStorageKnown)
{
    MakeProfile();
    TBackupSet set(Profile());
    ASSERT_TRUE(set.LoadProfileData());
    // A profile file that exists but cannot be read.
    ASSERT_TRUE(QFile::remove(ProfilePosix()));
    // Reading /proc/self/mem from its start fails because nothing is mapped at address zero. This
    // works for root too, whom permission bits would not stop.
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), ProfilePosix()));
    EXPECT_FALSE(set.LoadProfileData());
    EXPECT_NE(set.ArchiveStorageType, storeUnknown);
    // While data is loaded, the set's XML in memory includes the items. A failed reload must not
    // leave them detached, or the next save would lose them.
    EXPECT_TRUE(set.GetXML().contains("<BackupItems>"));
    EXPECT_TRUE(set.GetXML().contains("<ArchiveItems>"));

    // A save replaces the unreadable file and keeps the items in the data file.
    ASSERT_TRUE(set.SaveProfile());
    // The save must replace the link itself and not write through it to its target.
    EXPECT_FALSE(QFileInfo(ProfilePosix()).isSymLink());
    TBackupSet reread(Profile());
    ASSERT_TRUE(reread.LoadProfileData());
    EXPECT_EQ(reread.GetBackupItems()->Count(), 1);
    EXPECT_EQ(reread.GetArchiveItems()->Count(), 1);
    EXPECT_FALSE(ReadAll(ProfilePosix()).contains("<BackupItems>"));
}

TEST_F(ProfileFiles, ProcessKilledWhileSavingLeavesAWholeProfile)
{
    MakeProfile();
    for (int round = 0; round < 4; ++round) {
        int saved[2];
        ASSERT_EQ(pipe(saved), 0);
        fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            TBackupSet writer(Profile());
            writer.LoadProfileData();
            // Later rounds load a file that already has 500 lines. Without clearing, the second
            // round would save 1000 and the count below would fail.
            writer.GetComment()->Clear();
            for (int i = 0; i < 500; ++i)
                writer.GetComment()->Add(QStringLiteral("comment line %1 of a long profile").arg(i));
            // Never ends by itself: the parent's SIGKILL stops it, at whatever point of a save it
            // has reached.
            for (int n = 0;; ++n) {
                writer.BackupFileName = QStringLiteral("v%1").arg(n);
                // SaveProfile runs on each pass, but only the first success sends the byte the
                // parent is waiting for.
                if (writer.SaveProfile() && n == 0)
                    (void)!write(saved[1], "s", 1);
            }
        }
        char c = 0;
        (void)!read(saved[0], &c, 1); // the first save is complete
        close(saved[0]);
        close(saved[1]);
        // Waits 1000, 4000, 7000 and 10000 microseconds in the four rounds, so the kill lands at
        // different points of the saving loop.
        usleep(1000 + round * 3000);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);

        TBackupSet reader(Profile());
        ASSERT_TRUE(reader.LoadProfileData()) << round;
        EXPECT_FALSE(reader.CheckInUse()) << round; // a dead writer holds no lock
        // The writer's names all begin with v, so this shows that the file read is one of its
        // versions and not the one from MakeProfile.
        EXPECT_TRUE(reader.BackupFileName.startsWith(QLatin1Char('v'))) << round;
        EXPECT_EQ(reader.GetComment()->Count(), 500) << round; // one whole version of the file
        EXPECT_EQ(reader.GetBackupItems()->Count(), 1) << round;
    }
}

// A profile in a user's own folder saved by root (the service) stays the user's: the profile,
// its data file and the lock file keep or get the user as owner, and the user opens, locks and
// saves it afterwards in a child run as nobody.
TEST_F(ProfileFiles, ProfileOfAnotherUserSavedByRootStaysTheirs)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to save another user's profile";
    const QStringList asNobody = {"--reuid=65534", "--regid=65534", "--clear-groups"};
    const QString program = QCoreApplication::applicationFilePath();
    // Tries as nobody whether the program can be run at all, because a folder on its path may be
    // closed to other users.
    if (QProcess::execute("setpriv", asNobody + QStringList{"test", "-x", program}) != 0)
        GTEST_SKIP() << "the test program cannot be run as nobody from here";
    MakeProfile();
    QFile::remove(Posix(QStringLiteral("Daily.lck"))); // root makes the lock file
    // The folder changes owner too: replacing a file by rename needs write permission on the
    // folder, not just on the file.
    for (const QString& path : {Dir.path(), ProfilePosix(), DataPosix()})
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0) << path.toStdString();

    TBackupSet set(Profile());
    ASSERT_TRUE(set.LoadProfileData());
    set.BackupFileName = QStringLiteral("SavedByRoot");
    ASSERT_TRUE(set.SaveProfile());
    for (const QString& path : {ProfilePosix(), DataPosix(), Posix(QStringLiteral("Daily.lck"))}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        EXPECT_EQ(st.st_uid, 65534u) << path.toStdString();
        EXPECT_EQ(st.st_gid, 65534u) << path.toStdString();
        // The mask keeps the set-user, set-group and sticky bits as well, so the mode must be
        // exactly 0600.
        EXPECT_EQ(st.st_mode & 07777, 0600u) << path.toStdString();
    }

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child is a separate run of the program with its own fixtures, so it learns the profile's
    // path from the environment.
    env.insert(QStringLiteral("ZEVB_FOREIGN_PROFILE"), Profile());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The DISABLED_ prefix keeps the child's test out of normal runs, so it needs both the flag
    // that allows disabled tests and a filter with its full name.
    child.start("setpriv", asNobody + QStringList{program, "--gtest_also_run_disabled_tests",
                                                  "--gtest_filter=ProfileChild.DISABLED_LoadLockAndSaveOwnProfile"});
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAll().constData();
    TBackupSet back(Profile());
    ASSERT_TRUE(back.LoadProfileData());
    // Also proves that the child's test really ran, since a filter that matches nothing would
    // still exit with 0 by default.
    EXPECT_EQ(back.BackupFileName, QStringLiteral("SavedByUser"));
}

// Run by ProfileOfAnotherUserSavedByRootStaysTheirs as the profile's owner.
TEST(ProfileChild, DISABLED_LoadLockAndSaveOwnProfile)
{
    const QString profile = qEnvironmentVariable("ZEVB_FOREIGN_PROFILE");
    // Stops the test when it is started by hand without the variable.
    ASSERT_FALSE(profile.isEmpty());
    TBackupSet set(profile);
    TZEVBProfileLock lock;
    ASSERT_TRUE(set.LoadProfileData(TBackupSet::lmLock, &lock));
    ASSERT_GE(lock.ProfileHandle, 0);
    // Shows that the owner can read what root wrote, before the name is changed for the parent to
    // find.
    EXPECT_EQ(set.BackupFileName, QStringLiteral("SavedByRoot"));
    set.BackupFileName = QStringLiteral("SavedByUser");
    EXPECT_TRUE(set.SaveProfile(&lock));
    set.Unlock(&lock);
}

// A profile or data file cut short or with an element left open does not open, and nothing
// writes over it: no identifier, no upgrade, no save.
TEST_F(ProfileFiles, DamagedFilesDoNotOpenAndStayAsTheyAre)
{
    MakeProfile();
    { TBackupSet withID(Profile(), TBackupSet::cmLoadEnsureID); }
    const QByteArray profile = ReadAll(ProfilePosix()), data = ReadAll(DataPosix());
    // The cases below remove these tags. If one were absent, the replacement would change nothing
    // and the supposedly damaged file would be whole.
    ASSERT_TRUE(profile.contains("</ProfileID>"));
    ASSERT_TRUE(profile.contains("</JobType>"));
    ASSERT_TRUE(data.contains("</ItemID>"));
    struct Case {
        QByteArray what, profile, data;
        // Goes by the start of the case's name, so a new case with a damaged profile must begin
        // with one of these two texts.
        bool profileDamaged() const { return what.startsWith("profile") || what.startsWith("no identifier"); }
    };
    QList<Case> cases;
    // For a file of 1000 bytes the parts keep 0, 300 and 900 bytes, so the first case is an empty
    // file.
    for (double part : { 0.0, 0.3, 0.9 }) {
        cases.append({ "profile cut at " + QByteArray::number(part),
                       profile.left(qsizetype(profile.size() * part)), data });
        cases.append({ "data cut at " + QByteArray::number(part), profile, data.left(qsizetype(data.size() * part)) });
    }
    cases.append({ "profile element left open", QByteArray(profile).replace("</JobType>", ""), data });
    // Without an identifier a free profile would get one written; without an item ID the data
    // file would be upgraded: neither may happen to a damaged file.
    QByteArray noID = profile;
    // The 12 is the length of the closing tag. With the opening tag at 40 and the closing one at
    // 60, 60 + 12 - 40 = 32 bytes go, which is the whole element.
    noID.replace(noID.indexOf("<ProfileID>"), noID.indexOf("</ProfileID>") + 12 - noID.indexOf("<ProfileID>"), "");
    QByteArray dataNoID = data;
    dataNoID.replace("<ItemID>ZEVBI1</ItemID>", "");
    cases.append({ "no identifier, profile left open", QByteArray(noID).replace("</JobType>", ""), dataNoID });
    cases.append({ "data without item IDs left open", profile, QByteArray(dataNoID).replace("</BackupItems>", "") });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what.constData());
        WriteAll(ProfilePosix(), c.profile);
        WriteAll(DataPosix(), c.data);
        {
            TBackupSet set(Profile(), TBackupSet::cmLoadEnsureID);
            EXPECT_FALSE(set.LoadProfileData());
            EXPECT_TRUE(set.LoadError().contains(QStringLiteral("is damaged"))) << set.LoadError().toStdString();
            EXPECT_FALSE(set.DataLoaded);
            // Saving is tried only where the profile itself is damaged. The byte comparison after
            // the block covers both files in all cases.
            if (c.profileDamaged()) {
                EXPECT_FALSE(set.SaveProfile());
            }
            TZEVBProfileLock lock;
            EXPECT_FALSE(set.LoadProfileData(TBackupSet::lmLock, &lock));
        }
        // Compared after the set is destroyed, so a write made by its destructor would be caught
        // as well.
        EXPECT_EQ(ReadAll(ProfilePosix()), c.profile);
        EXPECT_EQ(ReadAll(DataPosix()), c.data);
    }

    // The whole files open again.
    WriteAll(ProfilePosix(), profile);
    WriteAll(DataPosix(), data);
    // Shows that the refusals above came from the damage and not from something the earlier
    // attempts left behind, such as a lock.
    TBackupSet set(Profile());
    ASSERT_TRUE(set.LoadProfileData());
    EXPECT_EQ(set.GetBackupItems()->Count(), 1);
    EXPECT_TRUE(set.SaveProfile());
}

} // namespace backupset_test
