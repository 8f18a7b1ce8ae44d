// Plug-in items in real runs: a backup job whose plug-in item's files reach the archive with
// their stored paths and catalog rows, a restore of that archive that hands each item's staged
// folder to its plug-in once, and two jobs using one plug-in library at the same time.
#include "plugins_jobhelper.h"
#include "plugins_testutil.h"

#include "plugins/zevbplugins.h"
#include "profile/archiveitem.h"
#include "profile/zevbcatalog.h"

#include <QProcess>
#include <QSet>

namespace plugins_jobruns_test {

using namespace jobtest;

namespace {

class PluginJobRuns : public PluginJobFixture {
protected:
    void SetUp() override
    {
        PluginJobFixture::SetUp();
        InstallPlugins({{ZEVB_TEST_PLUGIN, "plugintest.so"}});
        qputenv("ZEVB_TESTPLUGIN_LOG", QFile::encodeName(Posix("commands.log")));
    }
    void TearDown() override
    {
        for (const char* name : {"ZEVB_TESTPLUGIN_LOG", "ZEVB_TESTPLUGIN_WRITE", "ZEVB_TESTPLUGIN_LIST",
                                 "ZEVB_TESTPLUGIN_FILES", "ZEVB_TESTPLUGIN_MAP", "ZEVB_TESTPLUGIN_RESTORED",
                                 "ZEVB_TESTPLUGIN_BARRIER", "ZEVB_TESTPLUGIN_ERROR22"})
            qunsetenv(name);
        PluginJobFixture::TearDown();
    }

    // A zip backup profile into target/<name> with the plug-in items given.
    QString PluginProfile(const QString& name, const QStringList& customItems)
    {
        return MakeProfile(name, [&](TBackupSet& set) {
            // Named as the old definitions name it: found as the ".so" beside it.
            for (const QString& custom : customItems)
                plugintest::AddMailItem(set, custom, "plugintest.dll")->LinkedWithPlugin = true;
            StoreAsZip(set, Win("target/" + name));
            set.LogAllFiles = true;
        });
    }

    QStringList Commands() const
    {
        QFile log(Posix("commands.log"));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    static QString Run(const QString& program, const QStringList& args)
    {
        QProcess p;
        p.start(program, args);
        EXPECT_TRUE(p.waitForFinished(120000));
        EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // The file names in the zip archive as unzip lists them.
    static QSet<QString> ZipNames(const QString& archive)
    {
        const QStringList lines = UnzipNames(archive);
        return QSet<QString>(lines.begin(), lines.end());
    }

    static QString Sorted(const QSet<QString>& set)
    {
        QStringList list(set.begin(), set.end());
        list.sort();
        return list.join('\n');
    }

    static QByteArray Read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

const QStringList kPluginFiles{QString::fromUtf8("mail/inbox:1.eml"), "mail/Inbox.eml", "mail/inbox.eml",
                               QString::fromUtf8("\xc3\xa4rger/\xe6\x97\xa5\xe6\x9c\xac.eml"), "settings.ini"};

// Two plug-in items: the files each writes into its folder and the files its list names elsewhere
// are in the archive below group\item name (missing and duplicate entries left out), with catalog
// rows; a restore stages them and hands each item's folder to its plug-in with one command 32.
TEST_F(PluginJobRuns, BackupArchivesPluginFilesAndRestoreHandsEachGroupToItsPlugin)
{
    // Each item lists files of its own outside the job folder, one of them missing.
    for (const QString& custom : QStringList{"Prof1", "Prof2"}) {
        Write("outside/" + custom + "/address book.dat", "addresses of " + custom.toUtf8());
        Write(QString::fromUtf8("outside/%1/caf\xc3\xa9 notes.txt").arg(custom), "notes of " + custom.toUtf8());
        TZEVExchPluginFileList prepared;
        prepared.SetPassword("TOWBL");
        const struct {
            QString File;
            QString StoragePath;
        } entries[] = {{Win("outside/" + custom + "/address book.dat"), "extra\\address book.dat"},
                       {Win(QString::fromUtf8("outside/%1/caf\xc3\xa9 notes.txt").arg(custom)),
                        QString::fromUtf8("caf\xc3\xa9 notes.txt")},
                       {Win("outside/" + custom + "/missing.dat"), "missing.dat"}};
        for (const auto& e : entries) {
            TZEVExchPluginFileItem* entry = prepared.Add();
            entry->Path = e.File;
            entry->StoragePath = e.StoragePath;
        }
        prepared.SaveToFile(Win("prepared-" + custom + ".dat"));
    }
    qputenv("ZEVB_TESTPLUGIN_LIST", QFile::encodeName(Posix("prepared-*.dat")));
    qputenv("ZEVB_TESTPLUGIN_FILES", kPluginFiles.join('|').toUtf8());

    const QString profile = PluginProfile("p", {"Prof1", "Prof2"});
    OneArchiveBackup backup;
    ASSERT_NO_FATAL_FAILURE(BackupToOneArchive(backup, profile));
    auto& [owner, set, archive] = backup;
    const QString zip = Posix("target/p/" + archive->FileName);

    QSet<QString> expected{"catalog.acd"};
    QStringList stored;
    for (const QString& custom : QStringList{"Prof1", "Prof2"}) {
        QStringList names = kPluginFiles;
        names << "extra/address book.dat" << QString::fromUtf8("caf\xc3\xa9 notes.txt");
        for (const QString& name : names) {
            expected << "$_MAIL/" + custom + "/" + name;
            stored << "$_MAIL\\" + custom + "\\" + QString(name).replace('/', '\\');
        }
    }
    QSet<QString> names = ZipNames(zip);
    names.removeIf([](const QString& n) { return n.startsWith("$DATA"); });
    EXPECT_EQ(Sorted(names).toStdString(), Sorted(expected).toStdString());
    // 7-Zip reads the same entries.
    const QString listing = Run("7z", {"l", "-slt", zip});
    EXPECT_TRUE(listing.contains(QString::fromUtf8("Path = $_MAIL/Prof2/\xc3\xa4rger/\xe6\x97\xa5\xe6\x9c\xac.eml")))
        << listing.toStdString();

    // Main catalog rows: one per stored file, naming the new archive.
    {
        TZEVBMainCatalog main;
        main.FileName = QString(profile).replace(".xml", ".mcd");
        ASSERT_FALSE(main.OpenMainCatalog());
        QMap<QString, QString> rows;
        auto q = main.Database->OpenQuery("SELECT FPWT03, FPWT04 FROM " + main.FileTable.TableName);
        while (q && q->Active() && !q->Eof()) {
            rows.insert(q->FieldAsWideString("FPWT03"), q->FieldAsWideString("FPWT04"));
            q->Next();
        }
        main.Close();
        QStringList sorted = stored;
        sorted.sort();
        EXPECT_EQ(rows.keys(), sorted);
        for (const QString& path : stored)
            EXPECT_EQ(rows.value(path), archive->FileName) << path.toStdString();
    }

    // Restore: every file staged ("%TEMP%"), each item's folder handed over once.
    // The backup's item folders, which the plug-in wrote into its files.
    QStringList backupTargets;
    for (const QString& line : Commands())
        if (line.startsWith("22 "))
            backupTargets << line.mid(3);
    ASSERT_EQ(backupTargets.size(), 2);
    QFile::remove(Posix("commands.log"));
    qputenv("ZEVB_TESTPLUGIN_MAP", "%TEMP%\\x");
    qputenv("ZEVB_TESTPLUGIN_RESTORED", QFile::encodeName(Posix("restored")));
    archive->RestoreList = stored;
    RealOwner restore;
    ASSERT_TRUE(RunRestoreJob(restore, profile, *set, archive, TempRoot()));
    EXPECT_EQ(restore.Result, 0) << restore.TextLog.join('\n').toStdString();

    const QStringList commands = Commands();
    QStringList restores, maps;
    for (const QString& line : commands) {
        if (line.startsWith("32 "))
            restores << line.mid(3);
        if (line.startsWith("33 "))
            maps << line.mid(3);
    }
    ASSERT_EQ(restores.size(), 2) << commands.join('\n').toStdString();
    EXPECT_TRUE(restores[0].endsWith("\\$_MAIL\\Prof1\\")) << restores[0].toStdString();
    EXPECT_TRUE(restores[1].endsWith("\\$_MAIL\\Prof2\\")) << restores[1].toStdString();
    EXPECT_TRUE(restores[0].startsWith(TempRoot() + "\\")) << restores[0].toStdString();
    // Command 33 names each file below its item's folder.
    EXPECT_TRUE(maps.contains("extra\\address book.dat")) << maps.join('\n').toStdString();
    EXPECT_TRUE(maps.contains("mail\\Inbox.eml"));
    // The staged folders held each item's files byte for byte.
    for (int n = 1; n <= 2; ++n) {
        const QString custom = n == 1 ? "Prof1" : "Prof2";
        const QString root = Posix("restored/" + QString::number(n));
        for (const QString& name : kPluginFiles)
            EXPECT_EQ(Read(root + "/" + name).toStdString(),
                      ("plug-in file " + name + " of " + backupTargets[n - 1]).toStdString());
        EXPECT_EQ(Read(root + "/extra/address book.dat"), "addresses of " + custom.toUtf8());
        EXPECT_EQ(Read(root + QString::fromUtf8("/caf\xc3\xa9 notes.txt")), "notes of " + custom.toUtf8());
    }
}

// Two jobs inside command 22 of one library at the same time: each has its own instance and gets
// the callbacks of its own instance only; each archive holds its own item's files.
// A plug-in that logs an error while it backs up (a dump it could not make whole): the archive
// keeps what the items gave, and the job ends with errors, never as a success.
TEST_F(PluginJobRuns, AnErrorThePluginLogsWhileBackingUpEndsTheJobWithErrors)
{
    qputenv("ZEVB_TESTPLUGIN_FILES", "dump.bin");
    const QString profile = PluginProfile("p", {"Prof1", "Prof2"});
    {
        RealOwner owner;
        ASSERT_TRUE(RunRealJob(owner, profile, jkBackup, TempRoot(), bkFull));
        EXPECT_EQ(owner.Result, 0) << owner.TextLog.join('\n').toStdString();
    }
    qputenv("ZEVB_TESTPLUGIN_ERROR22", "Cannot dump MySQL table t.db (refused)");
    RealOwner owner;
    ASSERT_TRUE(RunRealJob(owner, profile, jkBackup, TempRoot(), bkFull));
    EXPECT_EQ(owner.Result, jrErrors) << owner.TextLog.join('\n').toStdString();
    EXPECT_TRUE(owner.TextLog.join('\n').contains("Cannot dump MySQL table t.db (refused)"));
    const std::unique_ptr<TBackupSet> set = LoadSavedProfile(profile);
    ASSERT_EQ(set->GetArchiveItems()->Count(), 2);
    const QStringList names = UnzipNames(Posix("target/p/" + set->GetArchiveItem(1)->FileName));
    EXPECT_TRUE(names.contains("$_MAIL/Prof1/dump.bin") && names.contains("$_MAIL/Prof2/dump.bin")) << names.join('\n').toStdString();
}

TEST_F(PluginJobRuns, TwoJobsOnOneLibraryUseTheirOwnInstances)
{
    qputenv("ZEVB_TESTPLUGIN_BARRIER", "2");
    qputenv("ZEVB_TESTPLUGIN_FILES", "dump.bin");
    const QString first = PluginProfile("a", {"One"});
    const QString second = PluginProfile("b", {"Two"});
    RealOwner owners[2];
    TJobInfo jobs[2];
    const QString profiles[2] = {first, second};
    for (int i = 0; i < 2; ++i) {
        TZEVBJobRequest request;
        request.ProfileFile = profiles[i];
        request.JobKind = jkBackup;
        request.TempRoot = TempRoot();
        request.RunBackupType = bkFull;
        StartBackupJob(request, jobs[i], owners[i], [] { return new TBackupThread; });
    }
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(WaitForJob(jobs[i], 120000));
    QSet<QString> instances;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(owners[i].Result, 0) << owners[i].TextLog.join('\n').toStdString();
        const QString custom = i == 0 ? "One" : "Two";
        QString own;
        for (const QString& line : owners[i].TextLog)
            if (line.startsWith("Instance "))
                own = line;
        ASSERT_FALSE(own.isEmpty()) << owners[i].TextLog.join('\n').toStdString();
        EXPECT_TRUE(own.endsWith("\\$_MAIL\\" + custom + "\\")) << own.toStdString();
        instances << own.section(' ', 1, 1);
        auto set = LoadSavedProfile(profiles[i]);
        ASSERT_EQ(set->GetArchiveItems()->Count(), 1);
        const QString zip = Posix(QString("target/") + (i == 0 ? "a/" : "b/") + set->GetArchiveItem(0)->FileName);
        EXPECT_TRUE(ZipNames(zip).contains("$_MAIL/" + custom + "/dump.bin"));
    }
    EXPECT_EQ(instances.size(), 2);
    // Each instance made was freed once.
    const QStringList commands = Commands();
    EXPECT_EQ(commands.count("1"), 2);
    EXPECT_EQ(commands.count("2"), 2);
}

} // namespace

} // namespace plugins_jobruns_test
