// Restore rules: the overwrite rule as a table, hostile names that must never leave the target,
// the prompts for a moved archive and for volumes, and a plug-in group restored through its
// plug-in with files staged by command 33's "%TEMP%" answer.
#include "jobs_restore_fixture.h"

#include "foundation/zevvisibletext.h"
#include "tests/common/handmadezip.h"
#include "platform/dostime.h"
#include "plugins/zevbplugins.h"

#include <QRegularExpression>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace jobs_restore_rules_test {

using namespace restoretest;

namespace {

class RestoreRulesTest : public RestoreFixture {
protected:
    // An outside ZIP archive written by a Python script given its path and then args; null when
    // the script failed.
    TArchiveItem* OutsideZip(const QString& name, const QString& script, const QStringList& args = {})
    {
        TArchiveItem* archive = AddArchive(name, storeCompress, archZip);
        archive->ThirdPartyArchive = true;
        archive->CatalogType = catalogNone;
        return RunTool("/usr/bin/python3", QStringList{"-c", script, ArchiveFile(archive)} + args) ? archive : nullptr;
    }
    // Restores go into this folder below the temporary one.
    void RestoreInto(const QString& folder)
    {
        QDir().mkpath(P(folder));
        Profile->CustomRestoreFolder = W(folder) + "\\";
    }
};

// A file whose modification time is the given local time.
void Touch(const QString& path, const QByteArray& data, const QDateTime& when)
{
    WriteFile(path, data);
    const struct utimbuf times{time_t(when.toSecsSinceEpoch()), time_t(when.toSecsSinceEpoch())};
    ::utime(QFile::encodeName(path).constData(), &times);
}

TEST_F(RestoreRulesTest, OverwriteRuleTable)
{
    TBackupThread job;
    job.Profile = Profile.get();
    job.JobFolder = W("jobs") + "\\";
    // Half a minute past: the ten steps around the date (twenty seconds) name real moments.
    const QDateTime t2030(QDate(2030, 6, 1), QTime(12, 0, 30));
    const QDateTime t2050(QDate(2050, 6, 1), QTime(12, 0, 0));
    Touch(P("t/old.txt"), "12345", t2030);
    Touch(P("t/late.txt"), "12345", t2050);
    const int32_t d2030 = int32_t(zevb::platform::DateTimeToDos(t2030));
    const int32_t d2050 = int32_t(zevb::platform::DateTimeToDos(t2050));
    const int32_t d2046 = int32_t(zevb::platform::DateTimeToDos(QDateTime(QDate(2046, 1, 1), QTime(0, 0))));
    ASSERT_LT(d2050, 0); // packed dates after 2044 are negative as signed numbers
    struct Case {
        TZEVBOverWriteMode Mode;
        bool ExistingOnly;
        const char* Target; // relative to the temporary folder; "" = empty target
        std::optional<int32_t> Archived; // what the archive records; none: no date
        std::optional<int64_t> Size;     // none: no size
        bool Expected;
        bool Later = false; // the archive's own directory tells the facts as the entry is extracted
    };
    const std::nullopt_t none = std::nullopt;
    const Case cases[] = {
        {owmNever, false, "t/old.txt", d2030 + 100, 5, false},
        {owmNever, false, "t/missing.txt", d2030, 5, true},
        {owmNever, true, "t/missing.txt", d2030, 5, false},
        {owmAlways, true, "t/missing.txt", d2030, 5, true},
        {owmAlways, false, "t/old.txt", d2030 - 100, 1, true},
        {owmOlder, false, "t/old.txt", d2030 + 10, 5, false},
        {owmOlder, false, "t/old.txt", d2030 + 11, 5, true},
        {owmNewer, false, "t/old.txt", d2030 - 10, 5, false},
        {owmNewer, false, "t/old.txt", d2030 - 11, 5, true},
        {owmOlder, false, "t/late.txt", d2030, 5, false},  // 2030 is not newer than 2050
        {owmNewer, false, "t/late.txt", d2030, 5, true},
        {owmOlder, false, "t/old.txt", d2046, 5, true},     // 2046 is newer than 2030
        {owmNewer, false, "t/old.txt", d2046, 5, false},
        {owmSmaller, false, "t/old.txt", d2030, 6, true},
        {owmSmaller, false, "t/old.txt", d2030, 5, false},
        {owmLarger, false, "t/old.txt", d2030, 4, true},
        {owmLarger, false, "t/old.txt", d2030, 5, false},
        {owmLarger, false, "t/missing.txt", d2030, 5, true},
        {owmLarger, true, "t/missing.txt", d2030, 5, false},
        {owmNever, false, "", d2030, 5, false},
        {owmNever, true, "jobs/staged.hiv", d2030, 5, true}, // staged files always
        // A fact the archive does not record never replaces a file that is there.
        {owmOlder, false, "t/old.txt", none, 5, false},
        {owmNewer, false, "t/old.txt", 0, 5, false}, // names no moment
        {owmSmaller, false, "t/old.txt", d2030, none, false},
        {owmLarger, false, "t/old.txt", d2030, none, false},
        {owmOlder, false, "t/missing.txt", none, none, true},
        {owmAlways, false, "t/old.txt", none, none, true},
        {owmNever, false, "t/old.txt", none, none, false},
        // Facts to come with the entry: decided then, nothing counted now.
        {owmOlder, false, "t/old.txt", none, none, true, true},
        {owmLarger, false, "t/old.txt", none, none, true, true},
        {owmNever, false, "t/old.txt", none, none, false, true},
        {owmSmaller, true, "t/missing.txt", none, none, false, true},
    };
    for (const Case& c : cases) {
        Profile->RestoreReplaceMode = c.Mode;
        Profile->RestoreExistingOnly = c.ExistingOnly;
        const QString target = *c.Target ? W(c.Target) : QString();
        TArchivedFacts archived;
        archived.Date = c.Archived;
        archived.Size = c.Size;
        archived.Later = c.Later;
        EXPECT_EQ(job.ShouldRestoreFile("x", archived, target), c.Expected)
            << "mode " << int(c.Mode) << " existing-only " << c.ExistingOnly << " " << c.Target << " date "
            << c.Archived.value_or(-1) << " size " << c.Size.value_or(-1) << (c.Later ? " later" : "");
    }
    // Each file the rule keeps is counted by its reason (an empty target was refused before).
    EXPECT_EQ(job.RefusedEntries.value("exists, not replaced"), 9);
    EXPECT_EQ(job.RefusedEntries.value("no existing file to replace"), 3);
    EXPECT_EQ(job.RefusedEntries.value("not replaced: the archive records no date"), 2);
    EXPECT_EQ(job.RefusedEntries.value("not replaced: the archive records no size"), 2);
    EXPECT_EQ(job.RefusedEntries.size(), 4);
    job.Profile = nullptr;
}

TEST_F(RestoreRulesTest, HostileNamesNeverLeaveTheTargetAndCountAsFailed)
{
    // A foreign archive made by Python's zipfile.
    const QString script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name in ['../x', '/abs', 'C:\\x', 'C:/y', 'a/../../b', 'ok.txt', 'sub/good.txt']:
        z.writestr(name, 'data of ' + name)
)";
    TArchiveItem* archive = OutsideZip("foreign.zip", script);
    ASSERT_NE(archive, nullptr);
    RestoreInto("box/custom");
    Restore(archive, {"..\\x", "\\abs", "C:\\x", "C:\\y", "a\\..\\..\\b", "ok.txt", "sub\\good.txt"});
    EXPECT_EQ(Job->Result, 1) << Job->Log.join('\n').toStdString();
    EXPECT_EQ(Job->Failed, 5);
    EXPECT_EQ(ReadFile(P("box/custom/ok.txt")), "data of ok.txt");
    EXPECT_EQ(ReadFile(P("box/custom/sub/good.txt")), "data of sub/good.txt");
    const QMap<QString, QByteArray> box = ReadTree(P("box"));
    EXPECT_EQ(box.keys(), QStringList({"custom/ok.txt", "custom/sub/good.txt"})) << TreeDiff(box, {});
    EXPECT_FALSE(QFile::exists(P("x")) || QFile::exists("/abs") || QFile::exists(P("b")) || QFile::exists("/x"));
    // The job's end counts the refusals by reason, in the log and in the window's last line.
    const QString summary = "Files restored: 2. Entries not restored: 5: 2 (a \"..\" step would leave the target folder), "
                            "1 (absolute path), 2 (names a drive).";
    EXPECT_TRUE(Job->Detail.startsWith(summary)) << Job->Detail.toStdString();
    const qsizetype at = Job->Log.indexOf("Entries not restored: 5");
    ASSERT_GE(at, 0) << Job->Log.join('\n').toStdString();
    EXPECT_EQ(Job->Log.mid(at + 1, 3), QStringList({"  2 (a \"..\" step would leave the target folder)",
                                                    "  1 (absolute path)", "  2 (names a drive)"}));
    // Each refusal names the entry and why.
    for (const char* line : {"Skipped (invalid stored path): ..\\x (a \"..\" step would leave the target folder)",
                             "Skipped (invalid stored path): \\abs (absolute path)",
                             "Skipped (invalid stored path): C:\\x (names a drive)",
                             "Skipped (invalid stored path): a\\..\\..\\b (a \"..\" step would leave the target folder)"})
        EXPECT_TRUE(Job->Logged(line)) << line << "\n" << Job->Log.join('\n').toStdString();

    // A catalog row whose stored path climbs out, in an archive of this suite.
    WriteFile(P("stage/$BACKUP/$C/data/a.txt"), "fine");
    WriteFile(P("stage/evil/x.txt"), "evil");
    TArchiveItem* own = AddArchive("own.zip", storeCompress, archZip);
    ASSERT_TRUE(RunTool("zip", {"-r", "-q", ArchiveFile(own), "$BACKUP", "evil"}, P("stage")));
    TZEVBFileInfoV2 good, bad;
    good.Path = "$BACKUP\\$C\\data\\a.txt";
    bad.Path = "$BACKUP\\$C\\data\\..\\..\\evil\\x.txt";
    SaveCatalog(own, {good, bad});
    Restore(own, {good.Path, bad.Path});
    EXPECT_EQ(Job->Result, 1) << Job->Log.join('\n').toStdString();
    EXPECT_EQ(Job->Failed, 1);
    EXPECT_EQ(ReadFile(P("box/custom/own.zip/$C/data/a.txt")), "fine");
    EXPECT_FALSE(QFile::exists("/evil/x.txt"));
}

// Names with control or direction characters are real names: they are restored as they are, and
// every log line spells them out. Only line breaks, which would forge lines and which no backed-up
// name holds, are refused, with one line each; no line of the log holds a hidden character.
TEST_F(RestoreRulesTest, NamesWithHiddenCharactersAreRestoredAsTheyAreAndSpelledOutInTheLog)
{
    const QStringList restored = {QString::fromUtf16(u"rlo\u202Etxt.exe"), QString::fromUtf16(u"lri\u2066x\u2069.txt"),
                                  "tab\tname.txt", QString::fromUtf16(u"sub/lrm\u200E.txt"), "bel\007esc\033.txt"};
    const QStringList refused = {"nl\nname.txt", "cr\rname.txt", "x\r\nJob finished successfully."};
    const QString script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name in sys.argv[2:]:
        z.writestr(name, 'data of ' + name)
)";
    TArchiveItem* archive = OutsideZip("hostile.zip", script, QStringList{"ok.txt"} + restored + refused);
    ASSERT_NE(archive, nullptr);
    RestoreInto("box/custom");
    Profile->LogAllFiles = true;
    QStringList selection{"ok.txt"};
    for (const QString& name : restored + refused)
        selection << QString(name).replace('/', '\\');
    Restore(archive, selection);
    EXPECT_EQ(Job->Failed, refused.size()) << Job->Log.join('\n').toStdString();
    QStringList expected{"custom/ok.txt"};
    for (const QString& name : restored) {
        expected << "custom/" + name;
        // The bytes of the name on the disk are the stored name's.
        EXPECT_EQ(ReadFile(P("box/custom/" + name)), "data of " + name.toUtf8()) << name.toStdString();
        const QString shown = VisibleText(QString(name).replace('/', '\\'));
        EXPECT_EQ(Job->Log.filter("Restoring: ").filter(shown).size(), 1) << shown.toStdString() << "\n"
                                                                         << Job->Log.join('\n').toStdString();
    }
    expected.sort();
    EXPECT_EQ(ReadTree(P("box")).keys(), expected);
    for (const QString& line : Job->Log) {
        EXPECT_FALSE(HasHiddenChars(line)) << line.toStdString();
        EXPECT_FALSE(line.startsWith("Job finished successfully.")) << line.toStdString();
    }
    for (const QString& name : refused) {
        const QString line = "Skipped (invalid stored path): " + VisibleText(name) + " (a line break or NUL in the name)";
        EXPECT_EQ(Job->Log.filter(line).size(), 1) << line.toStdString() << "\n" << Job->Log.join('\n').toStdString();
    }
}

// Entries whose sizes claim 2^62 bytes (both, or the uncompressed size alone), beside honest ones:
// the archive opens, each entry is named with its reason and counted, and the honest entries are
// restored.
TEST_F(RestoreRulesTest, EntryClaimingMoreThanTheArchiveHoldsIsNamedAndTheOthersRestored)
{
    TArchiveItem* archive =
        OutsideZip("claims.zip", HandmadeZipScript(),
                   {"honest1.txt=first honest", "huge.bin=@4611686018427387904", "sub/honest2.txt=second honest",
                    "big.bin=%4611686018427387904"});
    ASSERT_NE(archive, nullptr);
    RestoreInto("box/custom");
    Restore(archive, {"honest1.txt", "huge.bin", "sub\\honest2.txt", "big.bin"});
    EXPECT_EQ(Job->Result, 1) << Job->Log.join('\n').toStdString();
    EXPECT_EQ(Job->Failed, 2) << Job->Log.join('\n').toStdString();
    EXPECT_EQ(ReadTree(P("box")).keys(), QStringList({"custom/honest1.txt", "custom/sub/honest2.txt"}));
    EXPECT_EQ(ReadFile(P("box/custom/honest1.txt")), "first honest");
    EXPECT_EQ(ReadFile(P("box/custom/sub/honest2.txt")), "second honest");
    EXPECT_TRUE(Job->Logged("[ZIP] Skipped (damaged entry): huge.bin (its data claims 4,611,686,018,427,387,904 "
                            "bytes, more than the archive holds)"))
        << Job->Log.join('\n').toStdString();
    EXPECT_TRUE(Job->Logged("[ZIP] Skipped (damaged entry): big.bin (its size claims 4,611,686,018,427,387,904 "
                            "bytes, more than its 1 stored bytes can hold)"))
        << Job->Log.join('\n').toStdString();
    EXPECT_TRUE(Job->Detail.startsWith("Files restored: 2. Entries not restored: 2 (damaged entry).")) << Job->Detail.toStdString();
}

// Entries whose data overlap are named as such in the log; the whole entry beside them is restored.
TEST_F(RestoreRulesTest, OverlappingEntriesAreNamedAndTheOthersRestored)
{
    TArchiveItem* archive = OutsideZip("overlap.zip", OverlappingZipScript());
    ASSERT_NE(archive, nullptr);
    RestoreInto("box/custom");
    Restore(archive, {"honest.txt", "a.bin", "b.bin"});
    EXPECT_EQ(ReadTree(P("box")).keys(), QStringList({"custom/honest.txt"})) << Job->Log.join('\n').toStdString();
    EXPECT_EQ(Job->Log.filter(QRegularExpression("^\\[ZIP\\] .*[ab]\\.bin - entries overlap$")).size(), 2)
        << Job->Log.join('\n').toStdString();
    EXPECT_NE(Job->Result, 0);
}

// A damaged entry beside an honest one of the same name, before or after it: the honest one is
// restored whichever rule replaces files, and the damaged one named and counted.
TEST_F(RestoreRulesTest, DamagedDuplicateNeverHidesTheHonestEntry)
{
    TArchiveItem* archive = OutsideZip("twins.zip", HandmadeZipScript(),
                                       {"a.txt=honest a", "a.txt=@4611686018427387904", "b.txt=@4611686018427387904",
                                        "b.txt=honest b"});
    ASSERT_NE(archive, nullptr);
    RestoreInto("box/custom");
    for (const TZEVBOverWriteMode mode : {owmAlways, owmNever}) {
        SCOPED_TRACE(int(mode));
        QDir(P("box/custom")).removeRecursively();
        QDir().mkpath(P("box/custom"));
        Profile->RestoreReplaceMode = mode;
        Restore(archive, {"a.txt", "b.txt"});
        EXPECT_EQ(ReadFile(P("box/custom/a.txt")), "honest a") << Job->Log.join('\n').toStdString();
        EXPECT_EQ(ReadFile(P("box/custom/b.txt")), "honest b") << Job->Log.join('\n').toStdString();
        EXPECT_EQ(Job->Log.filter("[ZIP] Skipped (damaged entry): ").size(), 2) << Job->Log.join('\n').toStdString();
        EXPECT_EQ(Job->Failed, 2);
        EXPECT_TRUE(Job->Detail.startsWith("Files restored: 2. Entries not restored: 2 (damaged entry).")) << Job->Detail.toStdString();
    }
}

// An entry deeper than any path the system takes (a ZIP name may hold 65,535 bytes) is refused at
// once with its reason and counted; the honest entry beside it is restored.
TEST_F(RestoreRulesTest, EntryDeeperThanTheSystemTakesIsRefusedAndTheOthersRestored)
{
    const QString deep = QString("d/").repeated(32700) + "leaf.txt";
    const QString longName = "sub/" + QString(300, 'n') + ".txt";
    TArchiveItem* archive =
        OutsideZip("deep.zip", HandmadeZipScript(), {"top.txt=honest", deep + "=deep", longName + "=long"});
    ASSERT_NE(archive, nullptr);
    RestoreInto("box/custom");
    Restore(archive, {"top.txt", QString(deep).replace('/', '\\'), QString(longName).replace('/', '\\')});
    EXPECT_EQ(Job->Result, 1) << Job->Log.join('\n').left(2000).toStdString();
    EXPECT_EQ(Job->Failed, 2);
    EXPECT_EQ(ReadTree(P("box")).keys(), QStringList({"custom/top.txt"}));
    EXPECT_EQ(ReadFile(P("box/custom/top.txt")), "honest");
    EXPECT_TRUE(Job->Detail.startsWith("Files restored: 1. Entries not restored: 2 (path too long).")) << Job->Detail.toStdString();
}

// Root restoring into a user's folders: a replaced file keeps its owner, group and (where the
// archive recorded none) its mode; new files and folders take the owner of the folder they land
// in; recorded permission bits come back, and a file with none is owner-only.
TEST_F(RestoreRulesTest, RootRestoresKeepOwnersAndGiveNewFilesTheirFoldersOwner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    TArchiveItem* archive = OutsideZip("owners.zip", R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name, mode in [('own/b.txt', None), ('new/tool.sh', 0o100755), ('d.txt', None)]:
        info = zipfile.ZipInfo(name)
        info.create_system = 3 if mode else 0
        info.external_attr = mode << 16 if mode else 0x20
        z.writestr(info, 'restored ' + name)
)");
    ASSERT_NE(archive, nullptr);
    const QString custom = P("box/custom");
    WriteFile(custom + "/own/b.txt", "old");
    for (const QString& path : {custom, custom + "/own", custom + "/own/b.txt"})
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(custom + "/own/b.txt").constData(), 0640), 0);
    Profile->CustomRestoreFolder = W("box/custom") + "\\";
    Profile->RestoreReplaceMode = owmAlways;
    Restore(archive, {"own\\b.txt", "new\\tool.sh", "d.txt"});
    EXPECT_EQ(Job->Result, 0) << Job->Log.join('\n').toStdString();
    const struct {
        const char* Path;
        mode_t Mode;
    } expected[] = {{"own/b.txt", 0640}, {"new", 0700}, {"new/tool.sh", 0755}, {"d.txt", 0600}};
    for (const auto& e : expected) {
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(custom + "/" + e.Path).constData(), &st), 0) << e.Path;
        EXPECT_EQ(st.st_uid, 65534u) << e.Path;
        EXPECT_EQ(st.st_gid, 65534u) << e.Path;
        EXPECT_EQ(st.st_mode & 07777, e.Mode) << e.Path;
    }
    EXPECT_EQ(ReadFile(custom + "/own/b.txt"), "restored own/b.txt");
}

// Two entries of one name, or of two names of one file: under "do not replace" the second leaves
// the first one's copy as it is and says so; the other modes replace it as before.
TEST_F(RestoreRulesTest, DuplicateNamesUnderEachReplaceMode)
{
    const QString script = R"(
import sys, zipfile, warnings
warnings.simplefilter('ignore')
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('dup.txt', 'first')
    z.writestr('dup.txt', 'second one')
    z.writestr('other.txt', 'other')
    z.writestr('dir/dup.txt', 'first')
    z.writestr('dir//dup.txt', 'second one')
)";
    const struct {
        TZEVBOverWriteMode Mode;
        QByteArray Kept;
        bool SkipLogged;
    } cases[] = {
        {owmNever, "first", true},
        {owmAlways, "second one", false},
        {owmOlder, "second one", false},
        {owmLarger, "second one", false},
    };
    // Two links of one name: the same, the first one's link stays under "do not replace" (a
    // 7-Zip restore takes one entry of each name).
    const QString links = R"(
import sys, zipfile, warnings
warnings.simplefilter('ignore')
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for text in ('first', 'second'):
        info = zipfile.ZipInfo('dupl')
        info.create_system = 3
        info.external_attr = 0o120777 << 16
        z.writestr(info, text)
)";
    int n = 0;
    for (const bool link : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(int(c.Mode)) + (link ? " links" : " files"));
            const QString name = QStringLiteral("dup%1.zip").arg(n++);
            TArchiveItem* archive = OutsideZip(name, link ? links : script);
            ASSERT_NE(archive, nullptr);
            const QString out = "out/" + name;
            RestoreInto(out);
            Profile->RestoreReplaceMode = c.Mode;
            Profile->RestoreExistingOnly = false;
            if (link) {
                Restore(archive, {"dupl"});
                EXPECT_EQ(QFile::symLinkTarget(P(out + "/dupl")), P(out) + (c.Mode == owmNever ? "/first" : "/second"));
                EXPECT_EQ(Job->Result, 0) << Job->Log.join('\n').toStdString();
            } else {
                Restore(archive, {"dup.txt", "other.txt", "dir\\dup.txt", "dir\\\\dup.txt"});
                EXPECT_EQ(ReadFile(P(out + "/dup.txt")), c.Kept);
                // Two names of one file are duplicates too.
                EXPECT_EQ(ReadFile(P(out + "/dir/dup.txt")), c.Kept);
                EXPECT_EQ(ReadFile(P(out + "/other.txt")), "other");
            }
            EXPECT_EQ(Job->Logged("Skipped (duplicate name, not replaced)"), c.SkipLogged)
                << Job->Log.join('\n').toStdString();
            EXPECT_EQ(Job->Failed, 0);
        }
    }
    // A file after a folder entry of its name: the line names the file not written.
    TArchiveItem* archive = OutsideZip("dirfile.zip", R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('x/', '')
    z.writestr('x', 'file x')
)");
    ASSERT_NE(archive, nullptr);
    RestoreInto("out/dirfile");
    Profile->RestoreReplaceMode = owmNever;
    Restore(archive, {"x\\", "x"});
    const QStringList skipped = Job->Log.filter("Skipped (duplicate name, not replaced)");
    ASSERT_EQ(skipped.size(), 1) << Job->Log.join('\n').toStdString();
    EXPECT_TRUE(skipped.first().endsWith(": " + W("out/dirfile/x"))) << skipped.first().toStdString();
    EXPECT_TRUE(QFileInfo(P("out/dirfile/x")).isDir());
}

// In a single-source archive of this suite a first step like "D:" is a folder of the source and
// comes back below the target; names that climb out or are absolute are still refused there,
// and a foreign archive's drive names stay refused (see above).
TEST_F(RestoreRulesTest, DriveLikeTopNamesOfASingleSourceArchiveStayBelowTheTarget)
{
    SingleSource("src");
    TArchiveItem* archive = AddArchive("single.zip", storeCompress, archZip);
    const QString script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name in ['D:/ok.txt', 'c:', 'D:/../../x', '/abs', 'D:/sub/../../../y']:
        z.writestr(name, 'data of ' + name)
)";
    ASSERT_TRUE(RunTool("/usr/bin/python3", {"-c", script, ArchiveFile(archive)}));
    QList<TZEVBFileInfoV2> rows;
    for (const char* path : {"D:\\ok.txt", "c:", "D:\\..\\..\\x", "\\abs", "D:\\sub\\..\\..\\..\\y"}) {
        TZEVBFileInfoV2 row;
        row.Path = path;
        row.Size = 5;
        rows << row;
    }
    SaveCatalog(archive, rows);
    RestoreInto("box/custom");
    Restore(archive, PathsOf(rows));
    EXPECT_EQ(Job->Result, 1) << Job->Log.join('\n').toStdString();
    EXPECT_EQ(Job->Failed, 3) << Job->Log.join('\n').toStdString();
    const QMap<QString, QByteArray> box = ReadTree(P("box"));
    EXPECT_EQ(box.keys(), QStringList({"custom/D:/ok.txt", "custom/c:"})) << TreeDiff(box, {});
    EXPECT_EQ(ReadFile(P("box/custom/D:/ok.txt")), "data of D:/ok.txt");
    EXPECT_FALSE(QFile::exists(P("x")) || QFile::exists(P("y")) || QFile::exists("/abs"));
}

TEST_F(RestoreRulesTest, MovedArchiveIsLocatedAskedAgainOrCancelled)
{
    SingleSource("src");
    WriteFile(P("src/a.txt"), "alpha");
    TArchiveItem* archive = AddArchive("moved.zip", storeCompress, archZip);
    ASSERT_TRUE(RunTool("zip", {"-q", ArchiveFile(archive), "a.txt"}, P("src")));
    SaveCatalog(archive, RowsOf(P("src")));
    QDir().mkpath(P("elsewhere"));
    ASSERT_TRUE(QFile::rename(ArchiveFile(archive), P("elsewhere/moved.zip")));
    Profile->CustomRestoreFolder = W("out") + "\\";

    // A folder without the archive is asked again; the right one restores.
    Restore(archive, {"a.txt"},
            {Answer(TZEVBHeadlessJobOwner::promptLocateArchive, W("tmp")),
             Answer(TZEVBHeadlessJobOwner::promptLocateArchive, W("elsewhere"))});
    EXPECT_EQ(Job->Result, 0) << Job->Log.join('\n').toStdString();
    EXPECT_EQ(Job->Calls().filter("LocateArchive moved.zip").size(), 2);
    EXPECT_EQ(ReadFile(P("out/a.txt")), "alpha");

    // A cancelled prompt: a warning, and the job still ends without error.
    Restore(archive, {"a.txt"});
    EXPECT_EQ(Job->Result, 0);
    EXPECT_TRUE(Job->Logged("Cannot find archive: moved.zip"));
}

TEST_F(RestoreRulesTest, NextVolumePromptAsksUntilAFileExistsAndACancelCancelsTheJob)
{
    TBackupThread job;
    job.Profile = Profile.get();
    TZEVBHeadlessJobOwner owner;
    job.Owner = &owner;
    WriteFile(P("vols/Daily.z01"), "volume");
    owner.QueueAnswer(Answer(TZEVBHeadlessJobOwner::promptSelectVolume, W("vols/nothing.z01")));
    owner.QueueAnswer(Answer(TZEVBHeadlessJobOwner::promptSelectVolume, W("vols/Daily.z01")));
    job.VolumeFileName = W("media/Daily.z01");
    job.PromptNextVolume();
    EXPECT_EQ(job.VolumeFileName, W("vols/Daily.z01"));
    EXPECT_EQ(job.GetJobResult(), 0);
    EXPECT_EQ(owner.Calls().filter("SelectVolume " + W("media/Daily.z01")).size(), 2);
    job.PromptNextVolume(); // nothing queued: cancelled
    EXPECT_EQ(job.GetJobResult(), int(jrAborted));
    job.Profile = nullptr;
}

TEST_F(RestoreRulesTest, PluginGroupStagedByTempAnswerIsRestoredWithOneCommand32PerGroup)
{
    QDir().mkpath(P("plugins"));
    ASSERT_TRUE(QFile::copy(ZEVB_TEST_PLUGIN, P("plugins/plugintest.so")));
    BackupItemPlugins().SetPluginFolder(W("plugins"));
    BackupItemPlugins().Load();
    qputenv("ZEVB_TESTPLUGIN_LOG", QFile::encodeName(P("commands.log")));
    qputenv("ZEVB_TESTPLUGIN_MAP", "%TEMP%");
    for (const char* custom : {"Box1", "Box2"}) {
        TBackupItem* item = Profile->GetBackupItems()->Add();
        item->SetBIType(biPlugin);
        item->LinkedWithPlugin = true;
        item->Group = "$_MAIL";
        item->GetAdvancedPluginItemData()->CustomItemStr = custom;
        item->GetAdvancedPluginItemData()->CustomTitle = QString("Title of ") + custom;
        TBackupItemPluginItemDefinition* def = item->GetPluginItemDefinition();
        def->Title = "Mail";
        def->ItemStr = "Profile";
        def->ItemType = biPlugin;
        def->PluginLevel = pluginLevel1Adv;
        def->MainDLLName = "plugintest.so";
    }
    const QStringList stored = {"$_MAIL\\Box1\\inbox.mbx", "$_MAIL\\Box2\\sent.mbx", "$_MAIL\\Box1\\drafts.mbx"};
    for (const QString& s : stored)
        WriteFile(P("stage/" + QString(s).replace('\\', '/')), s.toUtf8());
    TArchiveItem* archive = AddArchive("mail.zip", storeCompress, archZip);
    ASSERT_TRUE(RunTool("zip", {"-r", "-q", ArchiveFile(archive), "$_MAIL"}, P("stage")));
    QList<TZEVBFileInfoV2> rows;
    for (const QString& s : stored) {
        TZEVBFileInfoV2 r;
        r.Path = s;
        rows << r;
    }
    SaveCatalog(archive, rows);
    Restore(archive, stored);
    qunsetenv("ZEVB_TESTPLUGIN_LOG");
    qunsetenv("ZEVB_TESTPLUGIN_MAP");
    BackupItemPlugins().SetPluginFolder({});
    BackupItemPlugins().Load();
    EXPECT_EQ(Job->Result, 0) << Job->Log.join('\n').toStdString();
    const QStringList commands = QString::fromUtf8(ReadFile(P("commands.log"))).split('\n', Qt::SkipEmptyParts);
    const QStringList restores = commands.filter(QRegularExpression("^32 "));
    ASSERT_EQ(restores.size(), 2) << commands.join("\n").toStdString() << Job->Log.join("\n").toStdString();
    EXPECT_TRUE(restores[0].endsWith("\\$_MAIL\\Box1\\")) << restores[0].toStdString();
    EXPECT_TRUE(restores[1].endsWith("\\$_MAIL\\Box2\\")) << restores[1].toStdString();
    // Each stored path is offered once to decide the list and once while it is extracted.
    EXPECT_EQ(commands.filter(QRegularExpression("^33 ")).size(), 6);
    // The staged files were in the job folder, which the job removed with them.
    EXPECT_TRUE(QDir(P("jobs")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

// An archive of this suite restored through its own directory, its catalogs unreadable: its own
// catalog at the top is no file of the user's and is not restored, also when the selection names
// it. An outside archive's entry of that name is a file like any other.
TEST_F(RestoreRulesTest, OwnCatalogEntryIsNotRestoredFromTheDirectoryOfThisSuitesArchive)
{
    const QString script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('catalog.acd', b'damaged catalog')
    z.writestr('a.txt', b'file a')
    z.writestr('sub/catalog.acd', b'a file of that name')
)";
    struct TCase {
        const char* Name;
        bool Outside;
        QStringList Restored;
    };
    const TCase cases[] = {
        {"own, catalogs unreadable", false, {"a.txt", "sub/catalog.acd"}},
        {"outside", true, {"a.txt", "catalog.acd", "sub/catalog.acd"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TArchiveItem* archive = AddArchive(QString("dir-%1.zip").arg(c.Outside), storeCompress, archZip);
        archive->ThirdPartyArchive = c.Outside;
        archive->CatalogsUnreadable = !c.Outside;
        ASSERT_TRUE(RunTool("/usr/bin/python3", {"-c", script, ArchiveFile(archive)}));
        const QString out = QString("out-%1").arg(c.Outside);
        QDir().mkpath(P(out));
        Profile->CustomRestoreFolder = W(out) + "\\";
        Restore(archive, {"catalog.acd", "a.txt", "sub\\catalog.acd"});
        EXPECT_EQ(Job->Result, 0) << Job->Log.join('\n').toStdString();
        EXPECT_EQ(Job->Failed, 0);
        const QMap<QString, QByteArray> restored = ReadTree(P(out));
        EXPECT_EQ(restored.keys(), c.Restored) << Job->Log.join('\n').toStdString();
        EXPECT_EQ(restored.value("a.txt"), "file a");
        EXPECT_EQ(restored.value("sub/catalog.acd"), "a file of that name");
    }
}

} // namespace

} // namespace jobs_restore_rules_test
