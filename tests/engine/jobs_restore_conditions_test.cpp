// The replace modes that decide on an entry's date or size ("Replace only if older / newer /
// smaller / larger") take the date and size the archive records for each entry: archives by
// `zip -r` and `7z a`, a profile's own archive read through its catalog, one whose catalog cannot
// be read (restored through its own directory), and flat archives of plain, ZIP and 7z copies
// (whose copies' own sizes and dates are not the files'). An archive that records no date
// replaces nothing on a date, and says why.
#include "jobs_restore_conditions.h"

namespace jobs_restore_conditions_test {

using namespace restoretest;
using namespace restoreconditions;

namespace {

class RestoreConditionsTest : public RestoreFixture {
protected:
    struct TSource {
        const char* Name;
        TZVBAItemType Kind;
        QStringList Tool; // the program and its arguments before the archive's name
        bool Outside;     // an archive of another tool, else the profile's own
        bool CatalogRead; // the profile's own archive, its catalog read
        const char* CopyExtension = nullptr; // a flat archive of one copy per file ("": plain copies)
    };
    // The archive of the files in "src" (old.txt, new.txt) as the source says.
    TArchiveItem* Make(const TSource& s, const QString& name)
    {
        if (s.CopyExtension) {
            TArchiveItem* archive = AddArchive(name, storeFlat, s.Kind);
            const QString folder = ArchiveFile(archive);
            QDir().mkpath(folder);
            Profile->ArchiveExtension = s.CopyExtension;
            for (const QString rel : {"old.txt", "new.txt"}) {
                const QStringList args = s.Kind == archFolder
                                             ? QStringList{"-a", P("src/" + rel), folder + "/" + rel}
                                             : s.Tool.mid(1) + QStringList{folder + "/" + rel + "." + s.CopyExtension, rel};
                if (!RunTool(s.Kind == archFolder ? QStringLiteral("cp") : s.Tool.first(), args, P("src")))
                    return nullptr;
            }
            SaveCatalog(archive, RowsOf(P("src")));
            return archive;
        }
        TArchiveItem* archive = s.Outside ? Foreign(name, s.Kind) : AddArchive(name, storeCompress, s.Kind);
        QDir().mkpath(QFileInfo(ArchiveFile(archive)).path());
        if (!RunTool(s.Tool.first(), s.Tool.mid(1) + QStringList{ArchiveFile(archive), "old.txt", "new.txt"}, P("src")))
            return nullptr;
        if (!s.Outside && s.CatalogRead)
            SaveCatalog(archive, RowsOf(P("src")));
        // A catalog that cannot be read: the archive is restored through its own directory.
        archive->CatalogsUnreadable = !s.Outside && !s.CatalogRead;
        return archive;
    }
    // Restores the archive's two files into a folder of the user's own under the row's mode, and
    // checks what it replaced and its closing line.
    void RestoreOverTheUsersFiles(TArchiveItem* archive, const TConditionRow& row)
    {
        const QString box = P("box");
        QDir(box).removeRecursively();
        MakeUsersFiles(box);
        Profile->CustomRestoreFolder = W("box") + "\\";
        Profile->RestoreReplaceMode = row.Mode;
        Restore(archive, {"old.txt", "new.txt"});
        const std::string log = Job->Log.join('\n').toStdString();
        ExpectReplaced(box, row, log);
        EXPECT_EQ(Job->Result, 0) << log;
        EXPECT_EQ(Job->Failed, 0) << log;
        EXPECT_TRUE(Job->Detail.startsWith(row.Closing)) << Job->Detail.toStdString() << "\n" << log;
    }
};

TEST_F(RestoreConditionsTest, ConditionalModesDecideOnTheDateAndSizeTheArchiveRecords)
{
    SingleSource("src");
    MakeArchivedFiles(P("src"));
    const TSource sources[] = {
        {"zip -r", archZip, {"zip", "-r", "-q"}, true, false},
        {"7z a", arch7Zip, {"7z", "a", "-bd", "-y"}, true, false},
        {"own ZIP", archZip, {"zip", "-r", "-q"}, false, true},
        {"own ZIP, catalog unreadable", archZip, {"zip", "-r", "-q"}, false, false},
        {"own 7z, catalog unreadable", arch7Zip, {"7z", "a", "-bd", "-y"}, false, false},
        {"own plain copies", archFolder, {}, false, true, ""},
        {"own ZIP copies", archZip, {"zip", "-q"}, false, true, "zip"},
        {"own 7z copies", arch7Zip, {"7z", "a", "-bd", "-y"}, false, true, "7z"},
    };
    int number = 0;
    for (const TSource& s : sources) {
        TArchiveItem* archive = Make(s, QString("cond%1%2").arg(number++).arg(s.CopyExtension ? "" : s.Kind == archZip ? ".zip" : ".7z"));
        ASSERT_NE(archive, nullptr) << s.Name;
        for (const TConditionRow& row : kConditionRows) {
            SCOPED_TRACE(std::string(s.Name) + ", " + row.Name);
            RestoreOverTheUsersFiles(archive, row);
        }
    }
}

// Entries that record no modification time (`7z a -mtm-`): a mode that decides on dates replaces
// neither file and says why; the modes that decide on sizes still do, on the sizes recorded.
TEST_F(RestoreConditionsTest, AnArchiveThatRecordsNoDateReplacesNothingOnADate)
{
    MakeArchivedFiles(P("src"));
    const TSource source{"7z a -mtm-", arch7Zip, {"7z", "a", "-bd", "-y", "-mtm-"}, true, false};
    TArchiveItem* archive = Make(source, "undated.7z");
    ASSERT_NE(archive, nullptr);
    const char* undated = "Files restored: 0. Entries not restored: 2 (not replaced: the archive records no date).";
    const TConditionRow rows[] = {
        {"older", owmOlder, 0, false, false, undated},
        {"newer", owmNewer, 2, false, false, undated},
        {"smaller", owmSmaller, 3, true, true, "All files were restored successfully."},
        {"larger", owmLarger, 4, false, false, "Files restored: 0. Entries not restored: 2 (exists, not replaced)."},
    };
    for (const TConditionRow& row : rows) {
        SCOPED_TRACE(row.Name);
        RestoreOverTheUsersFiles(archive, row);
    }
}

// The user's own link in place of a file is that file as the rules ask (its own date and size
// are the link's, not the file's): `notes.txt -> real/notes.txt`, a 40-byte file from 2020,
// against the archive's 24 bytes from 2024. A link that leads to no file, or the user's folder
// in a file's place, tells neither and stays, counted as existing, not as a failure. The file the
// link leads to is never written through.
TEST_F(RestoreConditionsTest, TheUsersLinkToAFileIsDecidedByThatFile)
{
    SingleSource("src");
    WriteDated(P("src/notes.txt"), kArchived, At(2024));
    WriteDated(P("src/gone.txt"), kArchived, At(2024));
    WriteDated(P("src/docs"), kArchived, At(2024));
    const QByteArray real = "the user's real notes, forty bytes long.";
    ASSERT_EQ(real.size(), 40);
    const struct {
        TZEVBOverWriteMode Mode;
        bool Replaced; // notes.txt
    } rows[] = {{owmOlder, true}, {owmNewer, false}, {owmSmaller, false}, {owmLarger, true}};
    const TSource sources[] = {
        {"zip -r", archZip, {"zip", "-r", "-q"}, true, false},
        {"7z a", arch7Zip, {"7z", "a", "-bd", "-y"}, true, false},
        {"own ZIP", archZip, {"zip", "-r", "-q"}, false, true},
    };
    int number = 0;
    for (const TSource& s : sources) {
        const QString name = QString("links%1%2").arg(number).arg(s.Kind == archZip ? ".zip" : ".7z");
        TArchiveItem* archive = s.Outside ? Foreign(name, s.Kind) : AddArchive(name, storeCompress, s.Kind);
        ++number;
        QDir().mkpath(QFileInfo(ArchiveFile(archive)).path());
        ASSERT_TRUE(RunTool(s.Tool.first(), s.Tool.mid(1) + QStringList{ArchiveFile(archive), "notes.txt", "gone.txt", "docs"}, P("src")));
        if (!s.Outside)
            SaveCatalog(archive, RowsOf(P("src")));
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(s.Name) + ", mode " + std::to_string(int(row.Mode)));
            const QString box = P("box");
            QDir(box).removeRecursively();
            WriteDated(box + "/real/notes.txt", real, At(2020));
            ASSERT_EQ(::symlink("real/notes.txt", QFile::encodeName(box + "/notes.txt").constData()), 0);
            ASSERT_EQ(::symlink("nowhere", QFile::encodeName(box + "/gone.txt").constData()), 0);
            WriteDated(box + "/docs/mine.txt", kUsers, At(2020));
            Profile->CustomRestoreFolder = W("box") + "\\";
            Profile->RestoreReplaceMode = row.Mode;
            Restore(archive, {"notes.txt", "gone.txt", "docs"});
            const std::string log = Job->Log.join('\n').toStdString();
            EXPECT_EQ(Job->Result, 0) << log;
            EXPECT_EQ(QFileInfo(box + "/notes.txt").isSymLink(), !row.Replaced) << log;
            EXPECT_EQ(ReadFile(box + "/notes.txt"), row.Replaced ? kArchived : real) << log;
            EXPECT_EQ(ReadFile(box + "/real/notes.txt"), real) << log;
            EXPECT_TRUE(QFileInfo(box + "/gone.txt").isSymLink()) << log;
            EXPECT_EQ(ReadFile(box + "/docs/mine.txt"), kUsers) << log;
            EXPECT_EQ(Job->Failed, 0) << log;
            EXPECT_TRUE(Job->Detail.startsWith(row.Replaced ? "Files restored: 1. Entries not restored: 2 (exists, not replaced)"
                                                            : "Files restored: 0. Entries not restored: 3 (exists, not replaced)"))
                << Job->Detail.toStdString() << "\n" << log;
        }
    }
}

} // namespace

} // namespace jobs_restore_conditions_test
