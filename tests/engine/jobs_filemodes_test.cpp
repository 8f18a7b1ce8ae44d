// File modes of what the jobs write, under the wide umask a desktop session usually has: the
// programs make every file of theirs owner-only, plain copies and archives keep their sources'
// bits and restored files get them back (owner-only where nothing recorded them).
#include "jobs_backup_safety_util.h"

#include "platform/fileops.h"

#include <QSet>
#include <sys/stat.h>

namespace jobs_filemodes_test {

using namespace safetytest;

namespace {

mode_t ModeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

QString Octal(mode_t mode)
{
    return QString::number(mode & 07777, 8);
}

class FileModes : public SafetyFixture {
protected:
    mode_t FOldMask = 0;
    void SetUp() override
    {
        SafetyFixture::SetUp();
        // As a program under a 022 session: the first call keeps 022 as the user's umask.
        FOldMask = ::umask(022);
        zevb::platform::UseOwnerOnlyFiles();
    }
    void TearDown() override
    {
        ::umask(FOldMask);
        SafetyFixture::TearDown();
    }

    // Every file and folder below the test folder that is not in before, with its mode.
    QMap<QString, mode_t> NewEntries(const QSet<QString>& before, const QStringList& skipped) const
    {
        QMap<QString, mode_t> out;
        QDirIterator it(Dir.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString rel = QDir(Dir.path()).relativeFilePath(path);
            if (before.contains(rel) || std::any_of(skipped.cbegin(), skipped.cend(),
                                                    [&](const QString& s) { return rel.startsWith(s); }))
                continue;
            out.insert(rel, ModeOf(path));
        }
        return out;
    }
    QSet<QString> Entries() const
    {
        QSet<QString> out;
        QDirIterator it(Dir.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            out.insert(QDir(Dir.path()).relativeFilePath(it.next()));
        return out;
    }
};

} // namespace

// Archives, volumes, catalogs, job logs, local copies of uploads and the folders the job makes
// are owner-only; a plain copy keeps each source file's bits (0600, 0640, 0644, 0755); restored
// files get the bits they were backed up with, but where nothing recorded them (a plain copy
// fetched from a server, an encrypted copy), which are owner-only.
TEST_F(FileModes, OwnerOnlyArchivesSourceBitsInPlainCopies)
{
    const QMap<QString, mode_t> special{
        {"private.txt", 0600}, {"group.txt", 0640}, {"tool.sh", 0755}, {"public.txt", 0644}};
    const char* const kinds[] = {"zip", "zip volumes", "7z", "flat copy", "flat encrypted"};
    for (const Target where : {Target::Folder, Target::FtpLocal}) {
        for (const char* name : kinds) {
            const auto found = std::find_if(StorageKinds().cbegin(), StorageKinds().cend(),
                                            [&](const StorageKind& k) { return QByteArray(k.Name) == name; });
            ASSERT_NE(found, StorageKinds().cend()) << name;
            const bool plainCopy = QByteArray(name) == "flat copy";
            SCOPED_TRACE(std::string(name) + (where == Target::Folder ? ", folder" : ", FTP with a local copy"));
            NewCase();
            MakeSource(7);
            for (auto it = special.cbegin(); it != special.cend(); ++it) {
                restoretest::WriteFile(C("src/modes/" + it.key()), it.key().toUtf8());
                ASSERT_EQ(::chmod(QFile::encodeName(C("src/modes/" + it.key())).constData(), it.value()), 0);
            }
            MakeCaseProfile(*found, where, false, [](TBackupSet& s) { s.FTPUseLocalDirOnlyIfFail = false; });
            const QSet<QString> before = Entries();
            QStringList log;
            ASSERT_EQ(RunJob(jkBackup, &log), jrSuccess) << jobtest::Joined(log);
            const QMap<QString, mode_t> made = NewEntries(before, {Case + "/src"});
            int archiveFiles = 0;
            for (auto it = made.cbegin(); it != made.cend(); ++it) {
                const QString base = QFileInfo(it.key()).fileName();
                const bool inTarget = it.key().startsWith(Case + (where == Target::Folder ? "/target/" : "/local/"));
                archiveFiles += inTarget && S_ISREG(it.value());
                mode_t expected = S_ISDIR(it.value()) ? 0700 : 0600;
                if (plainCopy && inTarget && S_ISREG(it.value()) && special.contains(base))
                    expected = special.value(base);
                EXPECT_EQ(Octal(it.value()), Octal(expected)) << it.key().toStdString();
            }
            EXPECT_GT(archiveFiles, 0) << "the job stored nothing where it was looked for";

            // The newest archive restored.
            RestoreNewest();
            const QString restored = C(QStringLiteral("restored%1").arg(FRestores));
            QDirIterator files(restored, QDir::Files, QDirIterator::Subdirectories);
            int checked = 0;
            while (files.hasNext()) {
                const QString path = files.next();
                const QString base = QFileInfo(path).fileName();
                // The other source files were written under the program's umask: 0600. A plain
                // copy fetched from the server and an encrypted copy have no mode to keep.
                const bool recorded = QByteArray(name) != "flat encrypted" && (!plainCopy || where == Target::Folder);
                const mode_t expected = recorded ? special.value(base, 0600) : 0600;
                EXPECT_EQ(Octal(ModeOf(path)), Octal(expected)) << path.toStdString();
                checked += special.contains(base);
            }
            EXPECT_EQ(checked, 4);
        }
    }
}

} // namespace jobs_filemodes_test
