// Entry names of outside ZIP archives as the restore finds them: names without the UTF-8 flag are
// read in the DOS code page the listing shows, and names that differ in their bytes stay apart.
#include "jobs_restore_fixture.h"

#include "archivers/zevzip.h"

namespace jobs_restore_names_test {

using namespace restoretest;

class RestoreNamesTest : public RestoreFixture {};

// Stored entries whose names are the arguments' letters as single bytes (Latin-1 code points);
// "U:" before a name sets the UTF-8 flag on it.
const char* kRawNameZip = R"(
import struct, sys, zlib
body, central, count = bytearray(), bytearray(), 0
for arg in sys.argv[2:]:
    name, _, data = arg.partition('=')
    flags = 0
    if name.startswith('U:'):
        name, flags = name[2:], 0x800
    name, data = name.encode('latin-1'), data.encode()
    crc, at = zlib.crc32(data), len(body)
    body += struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, flags, 0, 0, 0x21, crc, len(data), len(data), len(name), 0)
    body += name + data
    central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, flags, 0, 0, 0x21, crc, len(data), len(data),
                           len(name), 0, 0, 0, 0, 0, at) + name
    count += 1
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count, count, len(central), len(body), 0)
open(sys.argv[1], 'wb').write(bytes(body + central + end))
)";

TEST_F(RestoreNamesTest, UnflaggedAndBrokenNamesAreRestoredUnderTheNamesTheListingShows)
{
    // stored bytes (as Latin-1 letters) and the name shown and restored
    const struct {
        QString Stored;
        QString Shown;
    } names[] = {
        {QString::fromLatin1("Gr\x94\xe1" "e.txt"), QString::fromUtf8("Größe.txt")},
        {QString::fromLatin1("\xe3\xe4.txt"), QString::fromUtf8("πΣ.txt")},
        {QString::fromLatin1("\xe3\xe5.txt"), QString::fromUtf8("πσ.txt")},
        {QString::fromLatin1("bad\xfe.txt"), QString::fromUtf8("bad■.txt")},
        {QString::fromLatin1("bad\xfd.txt"), QString::fromUtf8("bad².txt")},
        {QString::fromLatin1("U:flag\xfe.txt"), QString::fromUtf8("flag■.txt")},
        {QString::fromLatin1("U:flag\xfd.txt"), QString::fromUtf8("flag².txt")},
        {QString::fromUtf8("U:ok.txt"), QString::fromUtf8("ok.txt")},
    };
    TArchiveItem* archive = AddArchive("names.zip", storeCompress, archZip);
    archive->ThirdPartyArchive = true;
    archive->CatalogType = catalogNone;
    QStringList args{"-c", kRawNameZip, ArchiveFile(archive)};
    for (const auto& n : names)
        args << n.Stored + "=content of " + n.Shown;
    ASSERT_TRUE(RunTool("/usr/bin/python3", args));

    // The listing, as the content view and the wizard read it.
    QStringList listed;
    {
        TZEVZIP zip;
        zip.SetArchiveName(WindowsPath(ArchiveFile(archive)));
        zip.Archiver->OpenArchive();
        TZEVArchiveFiles files;
        zip.ListFiles(QString(), &files);
        for (int i = 0; i < files.Count(); ++i)
            listed << files.GetItem(i)->Path;
        zip.Archiver->CloseArchive();
    }
    QStringList shown;
    for (const auto& n : names)
        shown << n.Shown;
    EXPECT_EQ(listed, shown);

    QDir().mkpath(P("out"));
    Profile->CustomRestoreFolder = W("out") + "\\";
    Restore(archive, listed);
    const std::string log = Job->Log.join('\n').toStdString();
    EXPECT_EQ(Job->Result, 0) << log;
    EXPECT_EQ(Job->Failed, 0) << log;
    QMap<QString, QByteArray> want;
    for (const auto& n : names)
        want.insert(n.Shown, "content of " + n.Shown.toUtf8());
    const QMap<QString, QByteArray> got = ReadTree(P("out"));
    EXPECT_TRUE(got == want) << TreeDiff(got, want) << "\n" << log;
}

} // namespace jobs_restore_names_test
