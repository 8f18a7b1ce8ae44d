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
        {{"ok.txt", "bad1.txt"}, {"ok.txt", "bad1.txt"}, 1, "Entries not restored: 1: 1 (failed to extract)."},
        {{"ok.txt", "bad1.txt", "bad2.txt", "bad3.txt"}, {"ok.txt", "bad1.txt", "bad2.txt", "bad3.txt"}, 3,
         "Entries not restored: 3: 3 (failed to extract)."},
        {{"dup.txt", "dup.txt", "ok.txt", "bad1.txt"}, {"dup.txt", "ok.txt", "bad1.txt"}, 1,
         "Entries not restored: 2: 1 (duplicate name, not replaced), 1 (failed to extract)."},
        {{"ok.txt", "dup.txt", "dup.txt"}, {"ok.txt", "dup.txt"}, 0,
         "Entries not restored: 1: 1 (duplicate name, not replaced)."},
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

} // namespace jobs_restore_totals_test
