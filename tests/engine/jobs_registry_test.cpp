// Registry items of jobs: keys gathered into hive files and ".reg" exports with their catalog
// rows, and the hive files restored from their stored paths, through the store both ways.
#include "jobs_cleanup_testutil.h"

#include "foundation/zevregistry.h"
#include "profile/archiveitem.h"
#include "profile/backupitem.h"
#include "profile/zevbcatalog.h"
#include "profile/zevparams.h"
#include "profile/zevpluginitemdefs.h"

#include <QFile>
#include <QMap>

namespace jobs_registry_test {

using namespace jobtest;
using namespace zevb::platform;

namespace {

QByteArray Utf16(const QString& text)
{
    // The extra character is the terminating zero that utf16() guarantees, so stored strings carry
    // their terminator: "default" has 7 characters and gives 16 bytes.
    QByteArray out(reinterpret_cast<const char*>(text.utf16()), (text.size() + 1) * 2);
    return out;
}

// Every value below a key: "subkey path|value name" -> type and bytes, subkeys lower-cased so
// that a tree read back under other spellings compares equal.
using Tree = QMap<QString, QPair<uint32_t, QByteArray>>;
// Recurses depth first and grows key and rel together; key addresses the store while rel stays
// relative to the starting key. A value of the starting key is filed as "|Word", one below it as
// "\types|t0". A key without values of its own leaves no entry, so comparing two trees does not
// notice a missing empty key.
void ReadTree(const FileRegistryStore& store, RegistryRoot root, const QString& key, const QString& rel, Tree& out)
{
    QList<RegistryValue> values;
    store.Values(root, key, values);
    for (const RegistryValue& v : values)
        out.insert(rel.toLower() + QLatin1Char('|') + v.Name, {v.Type, v.Data});
    QStringList subkeys;
    store.SubKeys(root, key, subkeys);
    for (const QString& sub : subkeys)
        ReadTree(store, root, key + QLatin1Char('\\') + sub, rel + QLatin1Char('\\') + sub, out);
}

class JobsRegistry : public CleanupFixture {
protected:
    void Fill()
    {
        // An ASSERT in here leaves only the lambda, not Fill or the test; the count checked after
        // the first read catches a value that was not written. CreateKey must also succeed on an
        // existing key, since several values share one.
        const auto put = [&](const QString& key, const QString& name, uint32_t type, const QByteArray& data) {
            ASSERT_TRUE(Store->CreateKey(RegistryRoot::LocalMachine, key));
            ASSERT_TRUE(Store->WriteValue(RegistryRoot::LocalMachine, key, name, type, data));
        };
        put("SOFTWARE\\Zev Test", "", REG_SZ, Utf16("default"));
        put("SOFTWARE\\Zev Test", "a:b ünï €", REG_EXPAND_SZ, Utf16("%TEMP%\\x"));
        put("SOFTWARE\\Zev Test", "Word", REG_DWORD, QByteArray("\x2a\0\0\0", 4));
        put("SOFTWARE\\Zev Test", "Quad", REG_QWORD, QByteArray("\1\2\3\4\5\6\7\x08", 8));
        // A multi-string ends with an empty string, so a second two-byte zero follows the one from
        // Utf16: 7 characters and a terminator make 16 bytes, these two make 18.
        put("SOFTWARE\\Zev Test", "Multi", REG_MULTI_SZ, Utf16(QStringLiteral("one") + QChar(0) + "two") + '\0' + '\0');
        // Only the backslash separates keys, so "Sub/Slash" is a single key name and the slash has
        // to survive the round trip.
        put("SOFTWARE\\Zev Test\\Sub/Slash\\Deeper", "bin", REG_BINARY, QByteArray(3000, '\xEE'));
        // The type is part of the value's name and its low byte part of the data, so swapped
        // values show up in the comparison: 0x1234 becomes "t4660" with the bytes 'v' and 0x34.
        for (uint32_t type : std::initializer_list<uint32_t>{REG_NONE, REG_DWORD_BIG_ENDIAN, REG_LINK, REG_RESOURCE_LIST, REG_FULL_RESOURCE_DESCRIPTOR,
                              REG_RESOURCE_REQUIREMENTS_LIST, 0x1234u})
            put("SOFTWARE\\Zev Test\\Types", QStringLiteral("t%1").arg(type), type, QByteArray("v") + char(type));
        ASSERT_TRUE(Store->CreateKey(RegistryRoot::CurrentUser, "Software\\Linked"));
        ASSERT_TRUE(Store->WriteValue(RegistryRoot::CurrentUser, "Software\\Linked", "l", REG_DWORD,
                                      QByteArray("\7\0\0\0", 4)));
    }
    // Starts with an empty relative path, so trees read from different roots or parent keys can be
    // compared directly.
    Tree Read(RegistryRoot root, const QString& key) const
    {
        Tree t;
        ReadTree(*Store, root, key, QString(), t);
        return t;
    }
};

// A key goes into a hive file and a ".reg" export in the job folder with its catalog rows; a
// lower-case root fails; a linked item stages under its group. The staged hive file, moved to
// another folder as an extraction would, restores the same values with their types into the
// key its catalog row names, or under CustomRestoreRegistryKey; ".reg" files are
// passed over, an untitled row is reported alone and a damaged hive is a failed file.
TEST_F(JobsRegistry, GatheredIntoTheJobAndRestoredFromItsStoredPaths)
{
    Fill();
    const QString key = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Zev Test");
    const QString profile = MakeProfile(QStringLiteral("reg"), [&](TBackupSet& set) {
        set.LogAllFiles = true;
        TBackupItem* item = set.GetBackupItems()->Add();
        item->SetBIType(biRegistry);
        item->RegistryParams()->Key = key;
        item->RegistryParams()->SaveReg = true;
        TBackupItem* lower = set.GetBackupItems()->Add();
        lower->SetBIType(biRegistry);
        // Fill created this key, and the linked item below saves it under the upper-case root, so
        // the spelling of the root is the sole reason for this item to fail.
        lower->RegistryParams()->Key = QStringLiteral("hkey_current_user\\Software\\Linked");
        TBackupItem* linked = set.GetBackupItems()->Add();
        linked->SetBIType(biRegistry);
        // Group and ItemStr together make the staged name, here "G\browser.zrh", instead of a
        // numbered file under $_REGISTRY.
        linked->Group = QStringLiteral("G");
        linked->LinkedWithPlugin = true;
        linked->RegistryParams()->Key = QStringLiteral("HKEY_CURRENT_USER\\Software\\Linked");
        linked->GetPluginItemDefinition()->ItemStr = QStringLiteral("browser");
        linked->GetPluginItemDefinition()->Title = QStringLiteral("HKEY_CURRENT_USER\\Software\\Linked");
    });
    const Tree original = Read(RegistryRoot::LocalMachine, "SOFTWARE\\Zev Test");
    // 5 values in the key itself, 1 under Deeper and 7 under Types. The check also keeps the later
    // comparisons from passing on two empty trees.
    ASSERT_EQ(original.size(), 13);

    QStringList gathered, stored;
    QMap<QString, QString> included, registryRows;
    // The results start at values the expectations reject, because a failed ASSERT inside the job
    // callback returns from the callback alone and the checks after Run still execute.
    int failedAfterGather = -1;
    QByteArray exported;
    Tree restored, custom;
    bool groupResult = false, emptyGroup = true;
    int failedAfterRestore = -1;
    RecordingOwner owner;
    Run(owner, profile, jkBackup, [&](ScriptedJob& j) {
        TArchiveItem archive;
        archive.FileName = QStringLiteral("reg.zip");
        // The folder has to exist before the catalog file is created in it; CreateCatalogFile
        // returns a false value on success.
        QDir().mkpath(NativePath(j.JobFolder + QStringLiteral("_uncac")));
        ASSERT_FALSE(archive.Catalog()->CreateCatalogFile(j.JobFolder + QStringLiteral("_uncac\\catalog.acd")));
        j.NewArchiveItem = &archive;
        j.GatherFiles(true);
        failedAfterGather = j.Progress.FailedFiles;
        const QString restoreBase = Win(QStringLiteral("extracted"));
        for (int i = 0; i < j.BackupFileList.Count(); ++i) {
            const TJobFileListItem& e = *j.BackupFileList.GetItem(i);
            gathered << e.Path.mid(j.JobFolder.size());
            QString path;
            j.GetFileStoragePath(e.Path, false, path);
            if (path.isEmpty() || path == QLatin1String("catalog.acd") || path.startsWith(QLatin1String("$DATA")))
                continue;
            stored << path;
            // Writes the catalog rows that are looked up below and that later give the restore its
            // key names, so it must run before both.
            j.RecordJobFileInCatalogs(e, path, true);
            const QString target = NativePath(restoreBase + QLatin1Char('\\') + path);
            // QFile::copy neither creates folders nor overwrites a file, so the folder is made
            // first and two entries with the same stored path would fail the test.
            QDir().mkpath(QFileInfo(target).absolutePath());
            ASSERT_TRUE(QFile::copy(NativePath(e.Path), target)) << target.toStdString();
        }
        {
            QFile f(NativePath(j.JobFolder + QStringLiteral("$_REGISTRY\\rh0.reg")));
            if (f.open(QIODevice::ReadOnly))
                exported = f.readAll();
        }
        TArchiveCatalog* c = archive.Catalog();
        const auto title = [](TZEVBFileCatalog* table, const QString& path) {
            const auto row = table->FindFile(path);
            return row ? row->Title : QStringLiteral("<no row>");
        };
        // The two tables are searched by different paths: CIncluded by the stored path,
        // RegistryKeys by the full path in the job folder.
        included.insert("$BACKUP\\$_REGISTRY\\rh0.zrh", title(c->CIncluded(), "$BACKUP\\$_REGISTRY\\rh0.zrh"));
        for (const QString rel : {"$_REGISTRY\\rh0.zrh", "G\\browser.zrh"})
            registryRows.insert(rel, title(c->RegistryKeys(), j.JobFolder + rel));

        // Restore: the key is gone first; then once more under the custom key.
        ASSERT_TRUE(Store->DeleteKey(RegistryRoot::LocalMachine, "SOFTWARE\\Zev Test"));
        // The same archive changes from the one being written to the one restored from, so its
        // catalog must stay open until the last restore call.
        j.NewArchiveItem = nullptr;
        j.RestoreArchiveItem = &archive;
        QFile damaged(NativePath(restoreBase + QStringLiteral("\\damaged.zrh")));
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        // This overload of write stops at the first zero byte, so the file holds 9 bytes: the
        // eight letters and \1.
        damaged.write("ZEVBHIVE\1\0\0");
        damaged.close();
        // The upper-case extension checks that ".reg" files are passed over whatever their case.
        const QStringList paths = {QStringLiteral("$BACKUP\\$_REGISTRY\\rh0.REG"), QStringLiteral("$BACKUP\\$_REGISTRY\\rh0.zrh"),
                                   QStringLiteral("untitled.zrh"), QStringLiteral("damaged.zrh")};
        emptyGroup = j.RestoreRegistryGroup(restoreBase, {}, {});
        // Titles pair with paths by position. The empty one for rh0.zrh leaves its key to the
        // catalog row, untitled.zrh has neither title nor row, and damaged.zrh has a title, so its
        // failure can be logged by key.
        groupResult = j.RestoreRegistryGroup(restoreBase, paths, {QString(), QString(), QString(), key + "\\Broken"});
        failedAfterRestore = j.Progress.FailedFiles;
        j.Profile->CustomRestoreRegistryKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Restored\\");
        // The title list may be empty. This call comes after the failure count was taken, so the
        // comparison of the custom tree and the log line vouch for it.
        j.RestoreRegistryGroup(restoreBase, {paths[1]}, {});
        c->CloseCatalogFile();
        // The archive is local to the callback, so the job must drop its pointer before the
        // callback returns.
        j.RestoreArchiveItem = nullptr;
    });
    restored = Read(RegistryRoot::LocalMachine, "SOFTWARE\\Zev Test");
    custom = Read(RegistryRoot::CurrentUser, "Software\\Restored\\HKEY_LOCAL_MACHINE\\SOFTWARE\\Zev Test");
    const QString log = owner.TextLog.join('\n');

    // Gathering.
    EXPECT_TRUE(gathered.contains("$_REGISTRY\\rh0.zrh")) << gathered.join(' ').toStdString();
    EXPECT_TRUE(gathered.contains("$_REGISTRY\\rh0.reg"));
    EXPECT_FALSE(gathered.join(' ').contains("rh1"));
    EXPECT_TRUE(gathered.contains("G\\browser.zrh"));
    EXPECT_EQ(failedAfterGather, 1);
    EXPECT_TRUE(LogHas(owner.TextLog, "[REGISTRY] Cannot save registry key hkey_current_user\\Software\\Linked"));
    EXPECT_TRUE(LogHas(owner.TextLog, "[REGISTRY] Registry key saved " + key)) << log.toStdString();
    EXPECT_EQ(registryRows.value("$_REGISTRY\\rh0.zrh"), key);
    EXPECT_EQ(registryRows.value("G\\browser.zrh"), "HKEY_CURRENT_USER\\Software\\Linked");
    EXPECT_EQ(included.value("$BACKUP\\$_REGISTRY\\rh0.zrh"), key);
    ASSERT_GT(exported.size(), 2);
    EXPECT_TRUE(exported.startsWith("\xFF\xFE"));
    // Skips the two bytes of the byte order mark and counts in UTF-16 units: 102 bytes would give
    // 102 / 2 - 1 = 50.
    EXPECT_TRUE(QString::fromUtf16(reinterpret_cast<const char16_t*>(exported.constData() + 2), exported.size() / 2 - 1)
                    .contains("[" + key + "]"));

    // Restoring.
    EXPECT_FALSE(emptyGroup);
    EXPECT_TRUE(groupResult);
    EXPECT_EQ(restored, original);
    EXPECT_EQ(custom, original);
    EXPECT_TRUE(owner.TextLog.contains("[REGISTRY] Restoring registry key " + key)) << log.toStdString();
    // The list's contains compares whole lines, so this matches just the message that ends without
    // a key name, the one for untitled.zrh.
    EXPECT_TRUE(owner.TextLog.contains("[REGISTRY] Cannot restore registry key "));
    EXPECT_TRUE(owner.TextLog.contains("[REGISTRY] Cannot restore registry key " + key + "\\Broken"));
    EXPECT_FALSE(Store->KeyExists(RegistryRoot::LocalMachine, "SOFTWARE\\Zev Test\\Broken"));
    // One more failure, not two: the damaged hive counts as a failed file, while the untitled one
    // is only logged.
    EXPECT_EQ(failedAfterRestore, failedAfterGather + 1);
    EXPECT_TRUE(owner.TextLog.contains("[REGISTRY] Restoring registry key HKEY_CURRENT_USER\\Software\\Restored\\" + key));
}

} // namespace

} // namespace jobs_registry_test
