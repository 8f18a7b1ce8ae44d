// The job's archiver handlers fed with synthetic events: progress arithmetic, the answers to file
// failures by operation and code, the volume request rule and the 7-Zip error lines.
#include "jobs_testutil.h"

#include "archivers/zev7zipunit.h"
#include "zip/ziparchiver.h"

namespace jobs_stages_handlers_test {

using namespace jobtest;

namespace {

class JobsStagesHandlers : public JobFixture {
protected:
    // Runs body inside a backup job of a plain profile; returns the job's log.
    QStringList InJob(const std::function<void(ScriptedJob&)>& body)
    {
        RecordingOwner owner;
        Run(owner, MakeProfile(QStringLiteral("h")), jkBackup, body);
        return owner.TextLog;
    }
};

TEST_F(JobsStagesHandlers, ProgressArithmetic)
{
    InJob([](ScriptedJob& j) {
        TZipArchiver zip;
        j.StorageStep = 2;
        bool cancel = true;
        j.ZipOverallProgress(&zip, 0, poAdd, ppStart, cancel);
        EXPECT_FALSE(cancel);
        EXPECT_EQ(j.StepsTotal, 10001);
        EXPECT_EQ(j.Progress.StatusText, QStringLiteral("Compressing files..."));
        for (const auto& [progress, expected] : {std::pair{0.5, 200}, {0.0, 200}, {2.0, 200}, {50.0, 5000},
                                                 {99.996, 10000}}) {
            j.ZipOverallProgress(&zip, progress, poAdd, ppProcess, cancel);
            EXPECT_EQ(j.StepsDone, expected) << progress;
            j.ZipFileProgress(&zip, QStringLiteral("x"), progress, poAdd, ppProcess, cancel);
            EXPECT_EQ(j.ItemStepsDone, expected) << progress;
        }
        j.ZipFileProgress(&zip, QStringLiteral("x"), 100, poAdd, ppEnd, cancel);
        EXPECT_EQ(j.ItemStepsDone, j.ItemStepsTotal);
        // One file in work at step 1: its bytes count towards the job's total.
        j.StorageStep = 1;
        j.Progress.TotalSize = 1000;
        j.StepBytesDone = 0;
        j.TransferSize = 400;
        j.ZipOverallProgress(&zip, 0, poAdd, ppStart, cancel);
        j.ZipOverallProgress(&zip, 50, poAdd, ppProcess, cancel);
        EXPECT_EQ(j.StepBytesDone, 200);
        EXPECT_EQ(j.StepsDone, 2001);
        // A stopped job answers cancel.
        j.Cancel();
        j.ZipOverallProgress(&zip, 60, poAdd, ppProcess, cancel);
        EXPECT_TRUE(cancel);
    });
}

TEST_F(JobsStagesHandlers, FileFailureAnswers)
{
    struct Case {
        TZAProcessOperation op;
        int code;
        TZAAction action;
        bool fails;
        const char* line;
    };
    const Case cases[] = {
        {poAdd, 12, fxaIgnore, false, "[ZIP] Cannot open file: C:\\f.txt"},
        {poUpdate, 5, fxaAbort, true, "[ZIP] Unknown error E5N33"},
        {poDelete, 12, fxaAbort, true, "[ZIP] Unknown error E12N33"},
        {poExtract, 4, fxaIgnore, false, "[ZIP] C:\\f.txt - CRC check failed"},
        {poExtract, 9, fxaIgnore, false, "[ZIP] Cannot create file: C:\\f.txt"},
        {poExtract, 10, fxaIgnore, false, "[ZIP] Cannot create directory: C:\\"},
        {poExtract, 7, fxaAbort, true, "[ZIP] Unknown error E7N33"},
        {poTest, 4, fxaIgnore, false, "[ZIP] C:\\f.txt - CRC check failed"},
        {poTest, 8, fxaIgnore, false, "[ZIP] C:\\f.txt - The file is corrupt. E8N33"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        InJob([&](ScriptedJob& j) {
            TZipArchiver zip;
            zip.setProperty("Tag", 0);
            TZAAction action = fxaRetry;
            j.CorruptedFiles = 0;
            j.ZipFileFailure(&zip, QStringLiteral("C:\\f.txt"), c.op, 33, c.code, QString(), action);
            EXPECT_EQ(action, c.action);
            EXPECT_EQ(j.GetJobResult() != 0, c.fails);
            EXPECT_EQ(j.TextLog.last(), QString::fromUtf8(c.line));
            EXPECT_EQ(j.CorruptedFiles, c.op == poTest ? 1 : 0);
            EXPECT_EQ(zip.property("Tag").toInt(), c.op == poExtract && c.code == 4 ? 1 : 0);
        });
    }
}

// A CRC error marks the component so that the next volume request asks even for a volume that
// exists; otherwise an existing volume is taken without asking.
TEST_F(JobsStagesHandlers, VolumeRequestTag)
{
    QFile f(Posix(QStringLiteral("Data.z01")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    InJob([&](ScriptedJob& j) {
        TZipArchiver zip;
        zip.setProperty("Tag", 0);
        QString name = Win(QStringLiteral("Data.z01"));
        bool cancel = false;
        j.ZipRequestVolume(&zip, name, cancel);
        EXPECT_EQ(name, Win(QStringLiteral("Data.z01")));
        EXPECT_FALSE(cancel);
        EXPECT_TRUE(j.VolumeNameAsked.isEmpty());

        TZAAction action = fxaRetry;
        j.VolumeNameAsked = Win(QStringLiteral("Data.z00"));
        j.ZipFileFailure(&zip, QStringLiteral("e.txt"), poExtract, 8, 4, QString(), action);
        EXPECT_EQ(j.TextLog.last(), QStringLiteral("[ZIP] Cannot read volume: Data.z00"));
        j.ZipRequestVolume(&zip, name, cancel);
        // Asked: the headless owner answers nothing, which cancels the request.
        EXPECT_EQ(j.VolumeNameAsked, Win(QStringLiteral("Data.z01")));
        EXPECT_EQ(zip.property("Tag").toInt(), 0);
        EXPECT_TRUE(cancel);
        EXPECT_TRUE(name.isEmpty());
    });
}

TEST_F(JobsStagesHandlers, SevenZipErrorsAndMissingStoredPath)
{
    const QStringList log = InJob([](ScriptedJob& j) {
        TZEV7ZIP z;
        j.ArchivePasswordAnswer = "secret";
        j.SevenZipError(&z, 3, QString(), QString());
        EXPECT_TRUE(j.ArchivePasswordAnswer.isEmpty());
        j.SevenZipError(&z, 2, QStringLiteral("a\\b.txt"), QString());
        j.SevenZipError(&z, 7, QStringLiteral("c.txt"), QString());
        EXPECT_EQ(j.GetJobResult(), 0);
        // A file the job does not know gets no name: 1031, the job fails, the archiver goes on.
        QString name = QStringLiteral("C:\\unknown.txt");
        j.SevenZipStoreName(&z, name);
        EXPECT_TRUE(name.isEmpty());
        TZipArchiver zip;
        QString entry;
        uint32_t attr = 0;
        QByteArray comment;
        j.ZipStoreFile(&zip, entry, attr, comment, QStringLiteral("C:\\unknown.txt"));
        EXPECT_TRUE(entry.isEmpty());
        EXPECT_EQ(j.GetJobResult(), jrErrors);
        // Once stopped, 7-Zip errors are no longer logged.
        j.SevenZipError(&z, 3, QStringLiteral("late.txt"), QString());
    });
    const auto has = [&](const QString& line) { return log.contains(line); };
    EXPECT_TRUE(has(QStringLiteral("[7z] CRC check failed")));
    EXPECT_TRUE(has(QStringLiteral("[7z] a\\b.txt - Disk read error")));
    EXPECT_TRUE(has(QStringLiteral("[7z] c.txt - E600:7")));
    EXPECT_TRUE(has(QStringLiteral("[7Z] Unknown error 1031")));
    EXPECT_TRUE(has(QStringLiteral("[ZIP] Unknown error 1031")));
    EXPECT_FALSE(has(QStringLiteral("[7z] late.txt - CRC check failed")));
}

} // namespace

} // namespace jobs_stages_handlers_test
