// The archive stages, flat storage and simulation of a backup job over real gathered trees, with
// what they write read back by other tools (unzip, 7z, Python's zipfile) and the catalog rows
// compared with the archive's entries.
#include "jobs_testutil.h"

#include "archivers/encryptor.h"
#include "archivers/zev7zipunit.h"
#include "archivers/zevcompressor.h"
#include "archivers/zevzip.h"
#include "foundation/zevcommonfiles.h"
#include "foundation/zevzlibmultiple.h"
#include "profile/archiveitem.h"
#include "profile/backupitem.h"
#include "profile/zevbcatalog.h"
#include "profile/zevparams.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace jobs_stages_test {

using namespace jobtest;

namespace {

struct TStageRun {
    QStringList Log;
    int Result = -1;
    QSet<QString> Included; // CIncluded stored paths, "/" separators
    QSet<QString> Extern;
    int FilesIncluded = -1;
    QString ItemFileName;
    QString NewArchiveFileName;
    int64_t ArchiveSize = 0;
    int Extra = -1; // what the stage body answered
};

// The names in one set and not the other, for a readable failure.
std::string Difference(const QSet<QString>& a, const QSet<QString>& b)
{
    QStringList out;
    for (const QString& n : a)
        if (!b.contains(n))
            out << QStringLiteral("- ") + n;
    for (const QString& n : b)
        if (!a.contains(n))
            out << QStringLiteral("+ ") + n;
    return out.join(QLatin1Char('\n')).toStdString();
}

QSet<QString> ReadPaths(TZEVBDatabase* db, const QString& table)
{
    QSet<QString> rows;
    auto q = db->OpenQuery(QStringLiteral("SELECT FPWT03 FROM ") + table);
    while (q && q->Active() && !q->Eof()) {
        rows.insert(q->FieldAsWideString(QStringLiteral("FPWT03")).replace(QLatin1Char('\\'), QLatin1Char('/')));
        q->Next();
    }
    return rows;
}

// Bytes that do not compress.
QByteArray Noise(int size)
{
    QByteArray noise(size, '\0');
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 2654435761u) >> 13);
    return noise;
}

// A tool's exit code and output.
int Tool(const QString& program, const QStringList& args, QString* out = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(120000))
        return -1;
    if (out)
        *out = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The stored paths the archive's own catalog lists (its catalog entry taken out into work).
QSet<QString> PathsInArchiveCatalog(const QString& archive, const QString& work)
{
    QDir(work).removeRecursively();
    QDir().mkpath(work + QStringLiteral("/unpacked"));
    QString out;
    if (Tool(QStringLiteral("7z"), {QStringLiteral("e"), QStringLiteral("-y"), QStringLiteral("-p"), QStringLiteral("-o") + work,
                                    archive, QStringLiteral("catalog.acd")},
             &out)
            != 0
        || !UnpackContainer(zevb::platform::WindowsPath(work + QStringLiteral("/catalog.acd")),
                            zevb::platform::WindowsPath(work + QStringLiteral("/unpacked"))))
        return {QStringLiteral("(no catalog: ") + out + QLatin1Char(')')};
    const QStringList files = QDir(work + QStringLiteral("/unpacked")).entryList(QDir::Files);
    TArchiveCatalog catalog;
    if (files.size() != 1
        || catalog.OpenCatalogFile(zevb::platform::WindowsPath(work + QStringLiteral("/unpacked/") + files.first())))
        return {QStringLiteral("(catalog not read)")};
    QSet<QString> paths = ReadPaths(catalog.Database.get(), catalog.CIncluded()->TableName);
    catalog.CloseCatalogFile();
    return paths;
}

// The file names of a ZIP archive as unzip lists them (it reads the Unicode path fields), after
// Python's zipfile found every entry's data sound.
QSet<QString> ZipNames(const QString& archiveFile)
{
    // unzip reads "*" and "?" in an archive's name as a pattern: it gets a plain name.
    const QString archive = QFileInfo(archiveFile).absolutePath() + QStringLiteral("/probe-copy.zip");
    QFile::remove(archive);
    EXPECT_TRUE(QFile::copy(archiveFile, archive));
    QString out;
    int rc = Tool(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral("-c"),
                   QStringLiteral("import sys,zipfile\nprint(zipfile.ZipFile(sys.argv[1]).testzip() or 'OK')"), archive},
                  &out);
    EXPECT_EQ(rc, 0) << out.toStdString();
    EXPECT_EQ(out.trimmed(), QStringLiteral("OK"));
    rc = Tool(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive}, &out);
    EXPECT_EQ(rc, 0) << out.toStdString();
    QSet<QString> names;
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!line.endsWith(QLatin1Char('/')))
            names.insert(line);
    return names;
}

// Without the data files of the backup items and the catalog, which have no rows; the catalog
// must be there.
QSet<QString> WithoutDataFiles(QSet<QString> names)
{
    EXPECT_TRUE(names.contains(QStringLiteral("catalog.acd")));
    names.removeIf([](const QString& n) { return n.startsWith(QLatin1String("$DATA/")) || n == QLatin1String("catalog.acd"); });
    return names;
}

class JobsStages : public JobFixture {
protected:
    // A tree of awkward names, a link, and count plain files spread over folders.
    void MakeTree(int count)
    {
        Write(QStringLiteral("src/a:b.txt"), "colon");
        Write(QStringLiteral("src/Case.txt"), "upper twin");
        Write(QStringLiteral("src/case.txt"), "lower twin");
        Write(QStringLiteral("src/\u00e9t\u00e9 \u00fc.txt"), "latin");
        Write(QStringLiteral("src/\u65e5\u672c.txt"), "cjk");
        Write(QStringLiteral("src/star*.txt"), "star");
        Write(QStringLiteral("src/starX.txt"), "x");
        Write(QStringLiteral("src/q?.txt"), "question");
        Write(QStringLiteral("src/qA.txt"), "qa");
        Write(QStringLiteral("linked.bin"), "linked file data");
        ASSERT_EQ(::symlink(QFile::encodeName(Posix(QStringLiteral("linked.bin"))).constData(),
                            QFile::encodeName(Posix(QStringLiteral("src/link.txt"))).constData()),
                  0);
        for (int i = 0; i < count; ++i)
            Write(QStringLiteral("src/d%1/f%2.dat").arg(i % 10).arg(i), QByteArray(100 + i % 700, char('a' + i % 26)));
    }

    QString Profile(const std::function<void(TBackupSet&)>& edit)
    {
        // A new profile each time: one made again over the same file would keep its items.
        return MakeProfile(QStringLiteral("p%1").arg(++FProfiles), [&](TBackupSet& set) {
            TBackupItem* item = set.GetBackupItems()->Add();
            item->SetBIType(biFiles);
            item->FolderParams()->SetPath(Win(QStringLiteral("src")));
            set.ArchiveStorageType = storeCompress;
            set.TargetLocationType = locLocalLan;
            set.ManageVersions = false;
            edit(set);
        });
    }

    // One backup job that gathers and runs body as its storing step, over a new archive item.
    TStageRun RunStage(const QString& profile, TZVBAItemType kind, const QString& fileName,
                       const std::function<int(ScriptedJob&)>& body,
                       const std::function<void(ScriptedJob&)>& afterGather = {})
    {
        TStageRun out;
        QDir().mkpath(Posix(QStringLiteral("target")));
        RecordingOwner owner;
        Run(owner, profile, jkBackup, [&](ScriptedJob& j) {
            TArchiveItem archive;
            archive.FileName = fileName;
            archive.AIType = kind;
            QDir().mkpath(zevb::platform::NativePath(j.JobFolder + QStringLiteral("_uncac")));
            ASSERT_FALSE(archive.Catalog()->CreateCatalogFile(j.JobFolder + QStringLiteral("_uncac\\catalog.acd")));
            j.NewArchiveItem = &archive;
            j.VersionType = bkFull;
            j.TargetFolder = Win(QStringLiteral("target")) + QLatin1Char('\\');
            j.ArchiveBaseName = QFileInfo(fileName).completeBaseName();
            j.GatherFiles(true);
            if (afterGather)
                afterGather(j);
            out.Extra = body(j);
            TArchiveCatalog* c = archive.Catalog();
            out.Included = ReadPaths(c->Database.get(), c->CIncluded()->TableName);
            out.Extern = ReadPaths(c->Database.get(), c->CExtern()->TableName);
            out.FilesIncluded = archive.FilesIncluded;
            out.ItemFileName = archive.FileName;
            out.NewArchiveFileName = j.NewArchiveFileName;
            out.ArchiveSize = j.ArchiveSize;
            c->CloseCatalogFile();
            j.NewArchiveItem = nullptr;
        });
        out.Log = owner.TextLog;
        out.Result = owner.Result;
        return out;
    }

    QString Target(const QString& name) const { return Posix(QStringLiteral("target/") + name); }
    int FProfiles = 0;
    static bool Logged(const TStageRun& run, const QString& text)
    {
        return std::any_of(run.Log.begin(), run.Log.end(), [&](const QString& l) { return l.contains(text); });
    }
};

// ZIP: a thousand files with awkward names, PKWARE and AES, read back by unzip, 7z and Python; the
// catalog rows are exactly the archive's file entries, each file once.
TEST_F(JobsStages, ZipArchiveMatchesCatalog)
{
    MakeTree(1000);
    struct Case {
        int ratio, method;
        const char* password;
    };
    for (const Case& c : {Case{0, 0, ""}, Case{2, 0, "pk-pass"}, Case{4, 3, "aes-pw"}}) {
        SCOPED_TRACE(c.ratio);
        const QString password = QString::fromUtf8(c.password);
        const QString profile = Profile([&](TBackupSet& s) {
            s.JobType = jtZip;
            s.ArchiveExtension = "zip";
            s.CompRatio = c.ratio;
            s.CompEncrypt = !password.isEmpty();
            s.SetCompPassword(password);
            s.CompZipEncryptionMethod = TZEVBZipEncryptionMethod(c.method);
            s.CompUseTempDir = true;
            s.TestArchiveEnabled = true;
        });
        QFile::remove(Target(QStringLiteral("Full.zip")));
        const TStageRun run = RunStage(profile, archZip, QStringLiteral("Full.zip"), [](ScriptedJob& j) {
            j.CreateZipArchive();
            return 0;
        });
        ASSERT_EQ(run.Result, 0) << run.Log.join('\n').toStdString();
        EXPECT_TRUE(Logged(run, QStringLiteral("[ZIP] No errors found during test operation.")));
        const QString archive = Target(QStringLiteral("Full.zip"));
        ASSERT_TRUE(QFileInfo::exists(archive));
        EXPECT_EQ(run.ArchiveSize, QFileInfo(archive).size());
        EXPECT_EQ(run.FilesIncluded, 1010);
        QString out;
        if (password.isEmpty()) {
            EXPECT_EQ(Tool(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive}, &out), 0) << out.toStdString();
            const QSet<QString> names = WithoutDataFiles(ZipNames(archive));
            EXPECT_EQ(Tool(QStringLiteral("/usr/bin/python3"),
                           {QStringLiteral("-c"),
                            QStringLiteral("import sys,zipfile\n"
                                           "sys.exit(zipfile.ZipFile(sys.argv[1]).getinfo('catalog.acd').file_size < 1000)"),
                            archive}),
                      0);
            EXPECT_TRUE(names == run.Included) << Difference(names, run.Included);
            // Each awkward name once, the twins apart, "*" and "?" names as themselves.
            for (const char* n : {"a:b.txt", "Case.txt", "case.txt", "star*.txt", "starX.txt", "q?.txt", "qA.txt",
                                  "link.txt"})
                EXPECT_EQ(std::count_if(names.begin(), names.end(),
                                        [&](const QString& e) { return e.endsWith(QLatin1String("/src/") + n); }),
                          1)
                    << n;
        } else {
            const QString pw = QStringLiteral("-p") + password;
            EXPECT_EQ(Tool(QStringLiteral("7z"), {QStringLiteral("t"), pw, archive}, &out), 0) << out.toStdString();
            EXPECT_NE(Tool(QStringLiteral("7z"), {QStringLiteral("t"), QStringLiteral("-pwrong"), archive}), 0);
        }
    }
}

// ZIP volumes: the split archive passes 7z's test and every volume is listed with its size.
TEST_F(JobsStages, ZipVolumes)
{
    Write(QStringLiteral("src/big.bin"), QByteArray(300000, 'v').append(QByteArray::number(qHash(QStringLiteral("x")))));
    for (int i = 0; i < 50; ++i)
        Write(QStringLiteral("src/r%1.bin").arg(i), QByteArray::number(i * 7919).repeated(997));
    const QString profile = Profile([](TBackupSet& s) {
        s.JobType = jtZip;
        s.ArchiveExtension = "zip";
        s.CompRatio = 0;
        s.VolumeSize = 100000;
    });
    const TStageRun run = RunStage(profile, archZip, QStringLiteral("Full.zip"), [](ScriptedJob& j) {
        j.CreateZipArchive();
        j.ListArchiveVolumes();
        return j.NewArchiveItem->GetArchiveVolumeCollection()->Count();
    });
    ASSERT_EQ(run.Result, 0) << run.Log.join('\n').toStdString();
    EXPECT_GE(run.Extra, 4);
    QString out;
    EXPECT_EQ(Tool(QStringLiteral("7z"), {QStringLiteral("t"), QStringLiteral("-p"), Target(QStringLiteral("Full.zip"))},
                   &out),
              0)
        << out.toStdString();
    EXPECT_EQ(run.FilesIncluded, 51);
}

// 7-Zip with volumes and header encryption: recorded under ".001", read back by 7z with the
// password, the catalog rows equal to the entries.
TEST_F(JobsStages, SevenZipVolumesAndHeaderEncryption)
{
    MakeTree(200);
    const QByteArray noise = Noise(60000);
    Write(QStringLiteral("src/noise.bin"), noise);
    for (int volumes : {0, 20000}) {
        SCOPED_TRACE(volumes);
        const QString profile = Profile([&](TBackupSet& s) {
            s.JobType = jt7Zip;
            s.ArchiveExtension = "7z";
            s.CompRatio = 3;
            s.VolumeSize = volumes;
            s.CompEncrypt = volumes > 0;
            s.SetCompPassword(QStringLiteral("s3cret"));
            s.SevenZipCompHEncrypt = true;
            s.TestArchiveEnabled = true;
        });
        const TStageRun run = RunStage(profile, arch7Zip, QStringLiteral("Full.7z"), [](ScriptedJob& j) {
            j.Create7ZipArchive();
            return 0;
        });
        ASSERT_EQ(run.Result, 0) << run.Log.join('\n').toStdString();
        EXPECT_TRUE(Logged(run, QStringLiteral("[7z] No errors found during test operation.")));
        const QString first = volumes ? QStringLiteral("Full.7z.001") : QStringLiteral("Full.7z");
        EXPECT_EQ(run.ItemFileName, first);
        EXPECT_EQ(run.NewArchiveFileName, first);
        QString out;
        const QStringList args{QStringLiteral("l"), QStringLiteral("-slt"),
                               volumes ? QStringLiteral("-ps3cret") : QStringLiteral("-p"), Target(first)};
        ASSERT_EQ(Tool(QStringLiteral("7z"), args, &out), 0) << out.toStdString();
        QSet<QString> names;
        QString last;
        int64_t catalogSize = -1;
        for (const QString& line : out.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("Path = ")) && !line.contains(QLatin1String("Full.7z"))) {
                last = line.mid(7).trimmed().replace(QLatin1Char('\\'), QLatin1Char('/'));
                names.insert(last);
            } else if (line.startsWith(QLatin1String("Size = ")) && last == QLatin1String("catalog.acd")) {
                catalogSize = line.mid(7).trimmed().toLongLong();
            }
        }
        EXPECT_GT(catalogSize, 1000); // written just before its turn, not the empty file gathered
        names = WithoutDataFiles(names);
        EXPECT_TRUE(names == run.Included) << Difference(names, run.Included);
        if (volumes) { // the names are enciphered: nothing lists without the password
            EXPECT_NE(Tool(QStringLiteral("7z"), {QStringLiteral("l"), QStringLiteral("-p"), Target(first)}), 0);
        }
    }
}

// SQX through the stand-in library beside the program: the stored names come from the job, the
// archive is tested, and an older file of the archive's name never passes for the new one.
TEST_F(JobsStages, SqxStage)
{
    Write(QStringLiteral("src/one.txt"), "one");
    Write(QStringLiteral("src/sub/two.txt"), "two");
    const QString profile = Profile([](TBackupSet& s) {
        s.JobType = jtSQX;
        s.ArchiveExtension = "sqx";
        s.TestArchiveEnabled = true;
        s.LogDetailed = true;
    });
    Write(QStringLiteral("target/Full.sqx"), "stale archive");
    const TStageRun run = RunStage(profile, archSQX, QStringLiteral("Full.sqx"), [](ScriptedJob& j) {
        j.CreateSqxArchive();
        return 0;
    });
    if (Logged(run, QStringLiteral("E5401"))) {
        // No library here: the stage fails and leaves no archive behind.
        EXPECT_EQ(run.Result, jrErrors);
        EXPECT_FALSE(QFileInfo::exists(Target(QStringLiteral("Full.sqx"))));
        return;
    }
    ASSERT_EQ(run.Result, 0) << run.Log.join('\n').toStdString();
    EXPECT_TRUE(Logged(run, QStringLiteral("[SQX] File created Full.sqx")));
    EXPECT_TRUE(Logged(run, QStringLiteral("[SQX] No errors found during test operation.")));
    EXPECT_EQ(run.FilesIncluded, 2);
    QFile archive(Target(QStringLiteral("Full.sqx")));
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    const QByteArray data = archive.readAll();
    EXPECT_FALSE(data.contains("stale archive"));
    for (const QString& row : run.Included)
        EXPECT_TRUE(data.contains(("F 3 " + QString(row).replace(QLatin1Char('/'), QLatin1Char('\\'))).toUtf8()))
            << row.toStdString();
}

// Archive tests: a truncated ZIP gives 150 with its count line, a missing file 135, a folder
// archive 0; a damaged 7z inside a backup fails the job.
TEST_F(JobsStages, TestArchiveResults)
{
    for (int i = 0; i < 20; ++i)
        Write(QStringLiteral("src/t%1.txt").arg(i), QByteArray::number(i).repeated(5000));
    const QString profile = Profile([](TBackupSet& s) {
        s.JobType = jtZip;
        s.ArchiveExtension = "zip";
        s.TestArchiveEnabled = false;
    });
    const TStageRun made = RunStage(profile, archZip, QStringLiteral("Full.zip"), [](ScriptedJob& j) {
        j.CreateZipArchive();
        return 0;
    });
    ASSERT_EQ(made.Result, 0);
    // Damage the middle of the archive's data.
    {
        QFile f(Target(QStringLiteral("Full.zip")));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(f.size() / 3);
        f.write(QByteArray(64, 'X'));
    }
    const QString zip = Win(QStringLiteral("target/Full.zip"));
    const TStageRun tested = RunStage(profile, archZip, QStringLiteral("Full.zip"), [&](ScriptedJob& j) {
        TArchiveItem item;
        item.AIType = archZip;
        const int corrupt = j.TestArchive(&item, zip, true);
        TArchiveItem folder;
        folder.AIType = archFolder;
        EXPECT_EQ(j.TestArchive(&folder, zip, false), 0);
        EXPECT_EQ(j.TestArchive(&item, zip + QStringLiteral(".none"), false), 135);
        EXPECT_EQ(j.TestArchive(&item, QString(), false), 0);
        return corrupt;
    });
    EXPECT_EQ(tested.Extra, 150);
    EXPECT_TRUE(Logged(tested, QStringLiteral(" corrupted file(s))")))
        << tested.Log.join('\n').toStdString();
    EXPECT_TRUE(Logged(tested, QStringLiteral("[ZIP] Archive is corrupted.")));
    EXPECT_TRUE(Logged(tested, QStringLiteral("File does not exists : ")));

    // A damaged 7z archive tested inside the backup fails the job.
    const QString seven = Profile([](TBackupSet& s) {
        s.JobType = jt7Zip;
        s.ArchiveExtension = "7z";
        s.CompRatio = 0;
        s.TestArchiveEnabled = true;
    });
    const TStageRun damaged = RunStage(seven, arch7Zip, QStringLiteral("Full.7z"), [](ScriptedJob& j) {
        j.Create7ZipArchive();
        return 0;
    });
    ASSERT_EQ(damaged.Result, 0) << damaged.Log.join('\n').toStdString();
    {
        QFile f(Target(QStringLiteral("Full.7z")));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(100);
        f.write(QByteArray(200, 'Z'));
    }
    const TStageRun retest = RunStage(seven, arch7Zip, QStringLiteral("Full.7z"), [&](ScriptedJob& j) {
        TArchiveItem item;
        item.AIType = arch7Zip;
        return j.TestArchive(&item, Win(QStringLiteral("target/Full.7z")), false);
    });
    EXPECT_EQ(retest.Extra, 150) << retest.Log.join('\n').toStdString();
    // Cut short, the archive does not open at all.
    QFile::resize(Target(QStringLiteral("Full.7z")), 20);
    const TStageRun cut = RunStage(seven, arch7Zip, QStringLiteral("Full.7z"), [&](ScriptedJob& j) {
        TArchiveItem item;
        item.AIType = arch7Zip;
        return j.TestArchive(&item, Win(QStringLiteral("target/Full.7z")), false);
    });
    EXPECT_EQ(cut.Extra, 133) << cut.Log.join('\n').toStdString();
}

// One file of 301 deleted (or replaced by a folder or a pipe) while the archive is written: ZIP,
// 7-Zip and a plain copy store the other 300, leave no row of the gone file, count it and keep a
// sound archive. In 7-Zip the file goes after the library started reading (its own look at each
// file before has passed), or after the job's look and before the back end's own.
TEST_F(JobsStages, AFileDeletedDuringTheRunIsLeftOutAndCounted)
{
    for (int i = 0; i < 300; ++i)
        Write(QStringLiteral("src/d%1/f%2.txt").arg(i % 7).arg(i), QByteArray::number(i).repeated(40));
    struct TRow {
        const char* Name;
        TZVBJobType Type;
        TZVBAItemType Kind;
        TZEVBStorageType Storage;
        const char* Ext;
        const char* Archive;
        bool BeforeCheck = false;
    };
    const TRow rows[] = {
        {"zip", jtZip, archZip, storeCompress, "zip", "Full.zip"},
        {"7z", jt7Zip, arch7Zip, storeCompress, "7z", "Full.7z"},
        {"7z, before its check", jt7Zip, arch7Zip, storeCompress, "7z", "Full.7z", true},
        {"plain copy", jtCopy, archFolder, storeFlat, "", "Copy"},
    };
    for (const char* how : {"deleted", "replaced by a folder", "replaced by a pipe"})
    for (const TRow& row : rows) {
        SCOPED_TRACE(std::string(row.Name) + ", " + how);
        QDir(Posix(QStringLiteral("target"))).removeRecursively();
        QDir().mkpath(Posix(QStringLiteral("target")));
        const QString profile = Profile([&](TBackupSet& s) {
            s.JobType = row.Type;
            s.ArchiveStorageType = row.Storage;
            s.ArchiveExtension = row.Ext;
            s.TestArchiveEnabled = false;
        });
        const QString gone = Posix(QStringLiteral("src/gone.txt"));
        QDir(gone).removeRecursively();
        QFile::remove(gone);
        Write(QStringLiteral("src/gone.txt"), "gone");
        const auto vanish = [&] {
            QFile::remove(gone);
            if (std::string(how) == "replaced by a folder")
                QDir().mkpath(gone + QStringLiteral("/inside"));
            else if (std::string(how) == "replaced by a pipe")
                ::mkfifo(QFile::encodeName(gone).constData(), 0644);
        };
        int failed = -1;
        const TStageRun run = RunStage(
            profile, row.Kind, QString::fromLatin1(row.Archive),
            [&](ScriptedJob& j) {
                if (row.Type == jtZip)
                    j.CreateZipArchive();
                else if (row.Type == jt7Zip)
                    j.Create7ZipArchive();
                else
                    j.CopyFilesFlat();
                failed = j.Progress.FailedFiles;
                return 0;
            },
            [&](ScriptedJob& j) {
                if (row.Type == jtZip) {
                    // Gone once the job confirmed it, before it is read.
                    j.SetupZipArchiver(false);
                    auto& confirm = j.ZipArchiver()->Archiver->OnConfirmProcessFile;
                    confirm = [&, own = confirm](TZABaseArchiver* a, const QString& f, TZAProcessOperation op,
                                                 bool& c) {
                        own(a, f, op, c);
                        if (f.endsWith(QLatin1String("gone.txt")))
                            vanish();
                    };
                } else if (row.Type == jt7Zip && row.BeforeCheck) {
                    // Gone once the job looked at every file, before the back end looks.
                    j.Setup7ZipArchiver(false);
                    auto& lookup = j.SevenZipArchiver()->SourceLookup;
                    lookup = [&, own = lookup](const QString& f, zevb::platform::TBackupSource& source) {
                        if (f.endsWith(QLatin1String("gone.txt")) && QFileInfo(gone).isFile())
                            vanish();
                        return own(f, source);
                    };
                } else if (row.Type == jt7Zip) {
                    // Gone as the library starts on its first file.
                    j.Setup7ZipArchiver(false);
                    auto& start = j.SevenZipArchiver()->OnFileStart;
                    start = [&, own = start](TZEVCustom7ZIP* z, const QString& f, int64_t size) {
                        if (QFileInfo(gone).isFile())
                            vanish();
                        own(z, f, size);
                    };
                } else {
                    vanish();
                }
            });
        const QString log = run.Log.join('\n');
        EXPECT_FALSE(QFileInfo(gone).isFile());
        if (std::string(how) == "deleted") {
            EXPECT_TRUE(Logged(run, QStringLiteral("Cannot open file: ")) || Logged(run, QStringLiteral("Failed to copy: ")))
                << log.toStdString();
        }
        EXPECT_FALSE(Logged(run, QStringLiteral("Cannot create file"))) << log.toStdString();
        EXPECT_EQ(run.Result, 0) << log.toStdString();
        EXPECT_EQ(failed, 1) << log.toStdString();
        if (row.Type != jtCopy) {
            EXPECT_EQ(run.FilesIncluded, 300) << log.toStdString();
        }
        EXPECT_EQ(run.Included.size(), 300);
        for (const QString& stored : run.Included)
            EXPECT_FALSE(stored.endsWith(QLatin1String("gone.txt")));
        if (row.Type == jtCopy) {
            int copies = 0;
            for (QDirIterator it(Target(QStringLiteral("Copy")), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
                copies += it.next().endsWith(QLatin1String(".txt")) ? 1 : 0;
            EXPECT_EQ(copies, 300);
            continue;
        }
        // The archive is kept, sound, with the 300 files.
        const QString archive = Target(QString::fromLatin1(row.Archive));
        QString out;
        EXPECT_EQ(Tool(QStringLiteral("7z"), {QStringLiteral("t"), archive}, &out), 0) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("Everything is Ok"))) << out.toStdString();
        ASSERT_EQ(Tool(QStringLiteral("7z"), {QStringLiteral("l"), QStringLiteral("-ba"), QStringLiteral("-slt"), archive},
                       &out),
                  0);
        const QStringList names = out.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^Path = .*\\.txt$")));
        EXPECT_EQ(names.size(), 300);
        EXPECT_TRUE(names.filter(QStringLiteral("gone.txt")).isEmpty());
        // The archive's own catalog lists what the archive holds.
        if (row.Type == jt7Zip) {
            EXPECT_TRUE(PathsInArchiveCatalog(archive, Posix(QStringLiteral("peek"))) == run.Included)
                << Difference(PathsInArchiveCatalog(archive, Posix(QStringLiteral("peek"))), run.Included);
        }
    }
}

// Flat storage: a copy tree equal to its sources, one-file ZIP archives that unzip accepts,
// encrypted files that decrypt, an empty flat archive removed and ISO names kept to Windows-1252.
TEST_F(JobsStages, FlatStorage)
{
    Write(QStringLiteral("src/plain.txt"), "plain text", 1500000000);
    Write(QStringLiteral("src/sub/deep.bin"), QByteArray(5000, 'd'), 1500000100);
    Write(QStringLiteral("src/star*.txt"), "star", 1500000200);
    Write(QStringLiteral("src/starY.txt"), "y", 1500000300);
    ::chmod(QFile::encodeName(Posix(QStringLiteral("src/plain.txt"))).constData(), 0640);
    auto flat = [&](int type, const char* ext, int location = locLocalLan) {
        return Profile([&](TBackupSet& s) {
            s.ArchiveStorageType = storeFlat;
            s.JobType = TZVBJobType(type);
            s.ArchiveExtension = ext;
            s.TargetLocationType = TZEVBLocation(location);
            s.GetEncryptionParams()->SetPassword(QStringLiteral("enc-pw"));
        });
    };
    auto store = [&](const QString& profile, const QString& base) {
        return RunStage(profile, archFolder, base, [](ScriptedJob& j) {
            j.CopyFilesFlat();
            return 0;
        });
    };
    auto stored = [&](const QString& base, const QString& rel) {
        return Target(base + QStringLiteral("/$BACKUP/$C") + Posix(QStringLiteral("src/")) + rel);
    };

    const TStageRun copy = store(flat(jtCopy, ""), QStringLiteral("Copy"));
    ASSERT_EQ(copy.Result, 0) << copy.Log.join('\n').toStdString();
    for (const char* n : {"plain.txt", "sub/deep.bin", "star*.txt", "starY.txt"}) {
        const QFileInfo a(Posix(QStringLiteral("src/") + n)), b(stored(QStringLiteral("Copy"), n));
        ASSERT_TRUE(b.exists()) << n;
        EXPECT_EQ(a.lastModified(), b.lastModified()) << n;
        EXPECT_EQ(a.permissions(), b.permissions()) << n;
        QFile fa(a.filePath()), fb(b.filePath());
        fa.open(QIODevice::ReadOnly);
        fb.open(QIODevice::ReadOnly);
        EXPECT_EQ(fa.readAll(), fb.readAll()) << n;
    }
    EXPECT_EQ(copy.Included.size(), 4);

    const TStageRun zip = store(flat(jtZip, "zip"), QStringLiteral("Zips"));
    ASSERT_EQ(zip.Result, 0) << zip.Log.join('\n').toStdString();
    for (const char* n : {"plain.txt", "sub/deep.bin", "star*.txt"}) {
        const QString one = stored(QStringLiteral("Zips"), n) + QStringLiteral(".zip");
        const QSet<QString> names = ZipNames(one);
        QString out;
        const QString probe = QFileInfo(one).absolutePath() + QStringLiteral("/probe-copy.zip");
        EXPECT_EQ(Tool(QStringLiteral("unzip"), {QStringLiteral("-tq"), probe}, &out), 0) << n << out.toStdString();
        QFile::remove(probe);
        EXPECT_EQ(names, QSet<QString>{QFileInfo(QString::fromUtf8(n)).fileName()})
            << n << QStringList(names.values()).join(' ').toStdString();
    }

    const TStageRun enc = store(flat(jtEncrypt, ""), QStringLiteral("Enc"));
    ASSERT_EQ(enc.Result, 0) << enc.Log.join('\n').toStdString();
    TZEVBEncryptor decryptor;
    decryptor.SetFileKey(ArchivePasswordBytes(QStringLiteral("enc-pw")));
    const QString back = Win(QStringLiteral("back.txt"));
    ASSERT_EQ(decryptor.DecryptFile(zevb::platform::WindowsPath(stored(QStringLiteral("Enc"), "plain.txt.encrypted")),
                                    back),
              0);
    QFile plain(Posix(QStringLiteral("back.txt")));
    ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
    EXPECT_EQ(plain.readAll(), QByteArray("plain text"));

    // ISO image target: a name Windows-1252 cannot hold is skipped with E5211.
    Write(QStringLiteral("src/\u65e5\u672c.txt"), "cjk");
    const TStageRun iso = store(flat(jtCopy, "", locISOImage), QStringLiteral("Iso"));
    EXPECT_EQ(iso.Result, 0);
    EXPECT_TRUE(Logged(iso, QStringLiteral("\u65e5\u672c.txt [E5211]"))) << iso.Log.join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(stored(QStringLiteral("Iso"), "\u65e5\u672c.txt")));
    EXPECT_TRUE(QFileInfo::exists(stored(QStringLiteral("Iso"), "plain.txt")));
}

// An incremental flat run with nothing changed leaves no flat archive behind; simulation
// records what it would store and writes nothing.
TEST_F(JobsStages, EmptyFlatArchiveAndSimulation)
{
    Write(QStringLiteral("src/a.txt"), "a");
    Write(QStringLiteral("src/b.txt"), "b");
    const QString profile = Profile([](TBackupSet& s) {
        s.ArchiveStorageType = storeFlat;
        s.JobType = jtCopy;
        s.ManageVersions = true;
    });
    const TStageRun first = RunStage(profile, archFolder, QStringLiteral("F1"), [](ScriptedJob& j) {
        j.CopyFilesFlat();
        return 0;
    });
    ASSERT_EQ(first.Result, 0) << first.Log.join('\n').toStdString();
    ASSERT_EQ(first.Included.size(), 2);

    const TStageRun second = RunStage(
        profile, archFolder, QStringLiteral("F2"),
        [](ScriptedJob& j) {
            j.VersionType = bkIncremental;
            // The catalog copy of the flat archive, as the backup run lays it down.
            j.CopyFilesFlat();
            return 0;
        },
        [&](ScriptedJob&) {
            QDir().mkpath(Target(QStringLiteral("F2")));
            QFile(Target(QStringLiteral("F2/catalog.acd"))).open(QIODevice::WriteOnly);
        });
    EXPECT_EQ(second.Result, 0);
    EXPECT_TRUE(second.Included.isEmpty());
    EXPECT_EQ(second.Extern.size(), 2);
    EXPECT_FALSE(QFileInfo::exists(Target(QStringLiteral("F2"))));

    const QStringList before = QDir(Posix(QStringLiteral("target"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    Write(QStringLiteral("src/c.txt"), "c");
    const TStageRun sim = RunStage(profile, archFolder, QStringLiteral("F3"), [](ScriptedJob& j) {
        j.VersionType = bkIncremental;
        j.SimulateBackup();
        return 0;
    });
    EXPECT_EQ(sim.Result, 0);
    EXPECT_EQ(sim.Included.size(), 1);
    EXPECT_EQ(sim.Extern.size(), 2);
    EXPECT_EQ(QDir(Posix(QStringLiteral("target"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

// The cleanup of an incremental flat run with nothing changed goes through the archive folder it
// holds: the run's own "$DATA" goes with the folder, a link inside it as a link; a link at "$DATA"
// or a folder of another account's there is no data of the run's and stays; what a link leads to
// keeps its files.
TEST_F(JobsStages, EmptyFlatArchiveCleanupRemovesOnlyItsOwnData)
{
    Write(QStringLiteral("src/a.txt"), "a");
    Write(QStringLiteral("outside/sub/kept.txt"), "not the run's");
    const QString outside = Posix(QStringLiteral("outside"));
    const QString profile = Profile([](TBackupSet& s) {
        s.ArchiveStorageType = storeFlat;
        s.JobType = jtCopy;
        s.ManageVersions = true;
    });
    ASSERT_EQ(RunStage(profile, archFolder, QStringLiteral("E1"), [](ScriptedJob& j) {
                  j.CopyFilesFlat();
                  return 0;
              }).Result,
              0);
    const struct Case {
        const char* name;
        std::function<void(const QString& data)> lay; // lays "$DATA" down in the archive folder
        bool folderGoes;
    } cases[] = {
        {"the run's own data", [](const QString& data) { QDir().mkpath(data + "/sub"); QFile(data + "/sub/0.zvb").open(QIODevice::WriteOnly); }, true},
        {"a link at $DATA", [&](const QString& data) { ASSERT_TRUE(QFile::link(outside, data)); }, false},
        {"a link below $DATA", [&](const QString& data) {
             QDir().mkpath(data);
             ASSERT_TRUE(QFile::link(outside + "/sub", data + "/sub"));
         }, true}, // removed as a link, never followed
        {"a folder of another account's at $DATA", [&](const QString& data) {
             QDir().mkpath(data);
             QFile(data + "/0.zvb").open(QIODevice::WriteOnly);
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown(QFile::encodeName(data).constData(), 65534, 65534), 0);
             }
         }, ::geteuid() != 0},
    };
    int n = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("E%1").arg(++n);
        const TStageRun run = RunStage(
            profile, archFolder, name,
            [](ScriptedJob& j) {
                j.VersionType = bkIncremental;
                j.CopyFilesFlat();
                return 0;
            },
            [&](ScriptedJob&) {
                QDir().mkpath(Target(name));
                QFile(Target(name + "/catalog.acd")).open(QIODevice::WriteOnly);
                c.lay(Target(name + "/$DATA"));
            });
        EXPECT_EQ(run.Result, 0);
        EXPECT_TRUE(run.Included.isEmpty());
        EXPECT_EQ(QFileInfo::exists(Target(name)), !c.folderGoes);
        EXPECT_FALSE(QFileInfo::exists(Target(name + "/catalog.acd")));
        QFile kept(outside + "/sub/kept.txt");
        EXPECT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("not the run's"));
        if (!c.folderGoes) {
            EXPECT_TRUE(QFileInfo(Target(name + "/$DATA")).isSymLink() || QFileInfo::exists(Target(name + "/$DATA/0.zvb")));
        }
    }
}

// Disk full: copying the volumes to a small tmpfs stops at the first volume that fails, with
// the disk-space line; the copy and the size take the volumes the archive counts, never
// "Full.2.zip" nor a user's "Full.z04".
TEST_F(JobsStages, CopyArchiveFilesDiskFull)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    QDir().mkpath(Posix(QStringLiteral("small")));
    const QByteArray mountPoint = QFile::encodeName(Posix(QStringLiteral("small")));
    ASSERT_EQ(::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=256k"), 0);
    struct Unmount {
        QByteArray at;
        ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
    } unmount{mountPoint};
    Write(QStringLiteral("src/x.txt"), "x");
    // A ZIP archive split in 100 KiB volumes, as the run writes one into its folder.
    Write(QStringLiteral("comp-src/noise.bin"), Noise(350 * 1024));
    QDir().mkpath(Posix(QStringLiteral("comp")));
    ASSERT_EQ(Tool(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-0"), QStringLiteral("-j"),
                                           QStringLiteral("-s"), QStringLiteral("100k"), Posix(QStringLiteral("comp/Full.zip")),
                                           Posix(QStringLiteral("comp-src/noise.bin"))}),
              0);
    int64_t written = 0;
    for (const char* n : {"Full.z01", "Full.z02", "Full.z03", "Full.zip"})
        written += QFileInfo(Posix(QStringLiteral("comp/") + n)).size();
    ASSERT_FALSE(QFileInfo::exists(Posix(QStringLiteral("comp/Full.z04"))));
    Write(QStringLiteral("comp/Full.2.zip"), "another archive");
    Write(QStringLiteral("comp/Full.z04"), "a user's file of a volume's name");
    const QString profile = Profile([](TBackupSet& s) {
        s.JobType = jtZip;
        s.ArchiveExtension = "zip";
        s.LogAllFiles = true;
        s.VolumeSize = 100 * 1024;
    });
    const TStageRun run = RunStage(profile, archZip, QStringLiteral("Full.zip"), [&](ScriptedJob& j) {
        j.ArchiveBaseName = QStringLiteral("Full");
        const int64_t size = j.GetArchiveFilesSize(Win(QStringLiteral("comp")) + QLatin1Char('\\'));
        j.CopyArchiveFiles(Win(QStringLiteral("comp")) + QLatin1Char('\\'), Win(QStringLiteral("small")) + QLatin1Char('\\'));
        return int(size);
    });
    EXPECT_EQ(run.Extra, int(written));
    EXPECT_EQ(run.Result, jrErrors);
    EXPECT_TRUE(Logged(run, QStringLiteral("[COPY] There is not enough space on the disk.")))
        << run.Log.join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(Posix(QStringLiteral("small/Full.z03"))));
    EXPECT_FALSE(QFileInfo::exists(Posix(QStringLiteral("small/Full.zip"))));
    EXPECT_FALSE(QFileInfo::exists(Posix(QStringLiteral("small/Full.2.zip"))));
    EXPECT_EQ(std::count_if(run.Log.begin(), run.Log.end(),
                            [](const QString& l) { return l.startsWith(QLatin1String("[COPY] Copying: ")); }),
              3);
}

// The copy of a new archive from the folder it was made in takes the files its headers count,
// never a user's file of its name or of a volume's name there, and replaces nothing where it goes:
// a file of a name to copy is kept, the job fails naming it.
TEST_F(JobsStages, CopyStageTakesTheArchivesOwnFilesAndReplacesNothing)
{
    Write(QStringLiteral("src/x.txt"), "x");
    Write(QStringLiteral("made-src/noise.bin"), Noise(250 * 1024));
    QDir().mkpath(Posix(QStringLiteral("made")));
    const auto zip = [&](const QString& name, bool split) {
        QStringList args{QStringLiteral("-q"), QStringLiteral("-0"), QStringLiteral("-j")};
        if (split)
            args << QStringLiteral("-s") << QStringLiteral("100k");
        return Tool(QStringLiteral("zip"), args << Posix(QStringLiteral("made/") + name)
                                                << Posix(QStringLiteral("made-src/noise.bin")));
    };
    ASSERT_EQ(zip(QStringLiteral("Full.zip"), true), 0);
    ASSERT_EQ(zip(QStringLiteral("Solo.zip"), false), 0);
    ASSERT_TRUE(QFileInfo::exists(Posix(QStringLiteral("made/Full.z02"))));
    // The user's files of the archives' names where they were made.
    for (const char* name : {"Full.pdf", "Full.z05", "Full.2.zip", "Solo.z01", "Solo.pdf"})
        Write(QStringLiteral("made/") + name, QByteArray("the user's ") + name);
    const QStringList fullVolumes{"Full.z01", "Full.z02", "Full.zip"};
    struct Row {
        const char* Name;
        const char* Archive;
        int VolumeSize;
        QMap<QString, QByteArray> Before; // the files where the copy goes
        bool Copied;
    };
    const QList<Row> rows{
        {"split, into an empty folder", "Full.zip", 100 * 1024, {}, true},
        {"split, beside a user's file of its name", "Full.zip", 100 * 1024, {{"Full.pdf", "theirs"}}, true},
        {"split, over a file of a volume's name", "Full.zip", 100 * 1024, {{"Full.z02", "theirs"}}, false},
        {"unsplit, beside a file of a volume's name", "Solo.zip", 0, {{"Solo.z01", "theirs"}}, true},
        {"unsplit, over a file of its name", "Solo.zip", 0, {{"Solo.zip", "theirs"}}, false},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const QString to = QStringLiteral("to%1").arg(++n);
        QDir().mkpath(Posix(to));
        for (auto it = row.Before.begin(); it != row.Before.end(); ++it)
            Write(to + QLatin1Char('/') + it.key(), it.value());
        const QString profile = Profile([&](TBackupSet& s) {
            s.JobType = jtZip;
            s.ArchiveExtension = "zip";
            s.VolumeSize = row.VolumeSize;
        });
        const TStageRun run = RunStage(profile, archZip, QString::fromLatin1(row.Archive), [&](ScriptedJob& j) {
            j.CopyArchiveFiles(Win(QStringLiteral("made")) + QLatin1Char('\\'), Win(to) + QLatin1Char('\\'));
            return 0;
        });
        const QStringList own = row.VolumeSize > 0 ? fullVolumes : QStringList{QStringLiteral("Solo.zip")};
        QStringList expected = row.Copied ? own : QStringList();
        for (auto it = row.Before.begin(); it != row.Before.end(); ++it)
            if (!expected.contains(it.key()))
                expected << it.key();
        expected.sort();
        EXPECT_EQ(QDir(Posix(to)).entryList(QDir::Files), expected);
        for (auto it = row.Before.begin(); it != row.Before.end(); ++it) {
            QFile file(Posix(to + QLatin1Char('/') + it.key()));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), it.value()) << it.key().toStdString();
        }
        EXPECT_EQ(run.Result, row.Copied ? 0 : jrErrors) << run.Log.join('\n').toStdString();
        if (!row.Copied) {
            EXPECT_TRUE(Logged(run, QStringLiteral("nothing was copied over it and it is kept: ")
                                        + Win(to) + QLatin1Char('\\') + row.Before.firstKey()))
                << run.Log.join('\n').toStdString();
        }
        if (row.Copied && row.VolumeSize > 0) {
            QString out;
            EXPECT_EQ(Tool(QStringLiteral("7z"), {QStringLiteral("t"), Posix(to + QStringLiteral("/Full.zip"))}, &out), 0)
                << out.toStdString();
        }
    }
}

} // namespace

} // namespace jobs_stages_test
