// The totals a restore reports: the window's failed count as the job ended, and the closing
// summary that counts every entry not restored, by reason.
#include "jobs_restore_fixture.h"

namespace jobs_restore_totals_test {

using namespace restoretest;

class RestoreTotalsTest : public RestoreFixture {};

// Writes a ZIP of stored entries; entries named "bad*" get one data byte changed afterwards, so
// their check sum no longer matches.
const char* kDamagedCrcZip = R"(
import sys, zipfile, warnings
warnings.simplefilter('ignore')
path, names = sys.argv[1], sys.argv[2:]
with zipfile.ZipFile(path, 'w') as z:
    for n in names:
        z.writestr(n, 'content of ' + n)
data = bytearray(open(path, 'rb').read())
with zipfile.ZipFile(path) as z:
    for info in z.infolist():
        if info.filename.startswith('bad'):
            at = info.header_offset
            name_len = int.from_bytes(data[at + 26:at + 28], 'little')
            extra_len = int.from_bytes(data[at + 28:at + 30], 'little')
            data[at + 30 + name_len + extra_len] ^= 0x55
open(path, 'wb').write(bytes(data))
)";

TEST_F(RestoreTotalsTest, FailuresAfterTheLastProgressEventAndSkippedDuplicatesAreCounted)
{
    const struct {
        QStringList Names;
        QStringList Selection;
        int Failed;
        QString Summary; // the closing detail's start; empty: none
    } cases[] = {
        {{"ok.txt", "bad1.txt"}, {"ok.txt", "bad1.txt"}, 1, "Files restored: 1. Entries not restored: 1 (failed to extract)."},
        {{"ok.txt", "bad1.txt", "bad2.txt", "bad3.txt"}, {"ok.txt", "bad1.txt", "bad2.txt", "bad3.txt"}, 3,
         "Files restored: 1. Entries not restored: 3 (failed to extract)."},
        {{"dup.txt", "dup.txt", "ok.txt", "bad1.txt"}, {"dup.txt", "ok.txt", "bad1.txt"}, 1,
         "Files restored: 2. Entries not restored: 2: 1 (duplicate name, not replaced), 1 (failed to extract)."},
        {{"ok.txt", "dup.txt", "dup.txt"}, {"ok.txt", "dup.txt"}, 0,
         "Files restored: 2. Entries not restored: 1 (duplicate name, not replaced)."},
        // Another name of one file: the second is left out and counted as such.
        {{"ok.txt", "dir/dup.txt", "dir//dup.txt"}, {"ok.txt", "dir\\dup.txt", "dir\\\\dup.txt"}, 0,
         "Files restored: 2. Entries not restored: 1 (duplicate name, not replaced)."},
    };
    int n = 0;
    for (const auto& c : cases) {
        const QString name = QStringLiteral("totals%1.zip").arg(n++);
        SCOPED_TRACE(name.toStdString());
        TArchiveItem* archive = AddArchive(name, storeCompress, archZip);
        archive->ThirdPartyArchive = true;
        archive->CatalogType = catalogNone;
        ASSERT_TRUE(RunTool("/usr/bin/python3", QStringList{"-c", kDamagedCrcZip, ArchiveFile(archive)} + c.Names));
        const QString out = "out/" + name;
        QDir().mkpath(P(out));
        Profile->CustomRestoreFolder = W(out) + "\\";
        Profile->RestoreReplaceMode = owmNever;
        Profile->RestoreExistingOnly = false;
        Restore(archive, c.Selection);
        const std::string log = Job->Log.join('\n').toStdString();
        EXPECT_EQ(ReadFile(P(out + "/ok.txt")), "content of ok.txt") << log;
        EXPECT_EQ(Job->Failed, c.Failed) << log;
        EXPECT_EQ(Job->ShownFailed, c.Failed) << log;
        EXPECT_EQ(Job->Result, c.Failed > 0 ? 1 : 0) << log;
        EXPECT_TRUE(Job->Detail.startsWith(c.Summary)) << Job->Detail.toStdString() << "\n" << log;
    }
}

// Damages the data of every entry of an encrypted archive (the ZIP entries past their encryption
// header, the 7-Zip packed streams before its plain header), leaving the directories whole.
const char* kDamageEncryptedData = R"(
import struct, sys
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
if data[:2] == b'PK':
    at = data.find(b'PK\x03\x04')
    while at >= 0:
        name_len, extra_len = struct.unpack('<HH', data[at + 26:at + 30])
        start = at + 30 + name_len + extra_len + 12
        for i in range(20, 40):
            data[start + i] ^= 0x5A
        at = data.find(b'PK\x03\x04', start)
else:
    end = 32 + struct.unpack('<Q', data[12:20])[0]
    for i in range(40, end, 37):
        data[i] ^= 0x5A
open(path, 'wb').write(bytes(data))
)";

// Twenty encrypted entries whose data is damaged: the password is asked for once, the Skip
// answer once, and every entry is counted as not restored.
TEST_F(RestoreTotalsTest, DamagedEncryptedEntriesCostOneSkipAnswer)
{
    QRandomGenerator random(5);
    for (int i = 0; i < 20; ++i) {
        QByteArray data(3000, '\0');
        for (char& c : data)
            c = char(random.bounded(256));
        WriteFile(P(QStringLiteral("src/f%1.bin").arg(i, 2, 10, QLatin1Char('0'))), data);
    }
    const QStringList names = QDir(P("src")).entryList(QDir::Files, QDir::Name);
    const struct {
        const char* Name;
        TZVBAItemType Kind;
        QStringList Tool;
    } kinds[] = {
        {"damaged.zip", archZip, {"zip", "-q", "-P", "right"}},
        {"damaged.7z", arch7Zip, {"7z", "a", "-bd", "-y", "-ms=off", "-mhe=off", "-mhc=off", "-pright"}},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.Name);
        TArchiveItem* archive = AddArchive(k.Name, storeCompress, k.Kind);
        archive->ThirdPartyArchive = true;
        archive->CatalogType = catalogNone;
        ASSERT_TRUE(RunTool(k.Tool.first(), k.Tool.mid(1) + QStringList{ArchiveFile(archive)} + names, P("src")));
        ASSERT_TRUE(RunTool("/usr/bin/python3", {"-c", kDamageEncryptedData, ArchiveFile(archive)}));
        const QString out = "out/" + QString::fromLatin1(k.Name);
        QDir().mkpath(P(out));
        Profile->CustomRestoreFolder = W(out) + "\\";
        QList<TZEVBHeadlessJobOwner::TAnswer> answers{Answer(TZEVBHeadlessJobOwner::promptPassword, "right")};
        for (int i = 0; i < 60; ++i)
            answers << Answer(TZEVBHeadlessJobOwner::promptPassword, QString(), mrOwnerIgnore);
        Restore(archive, names, answers);
        const std::string log = Job->Log.join('\n').toStdString();
        EXPECT_EQ(Job->Calls().filter("EnterPassword").size(), 2) << Job->Calls().join('\n').toStdString() << "\n" << log;
        EXPECT_EQ(Job->Failed, 20) << log;
        EXPECT_EQ(Job->Result, 1) << log;
        EXPECT_TRUE(QDir(P(out)).isEmpty()) << log;
    }
}

} // namespace jobs_restore_totals_test
