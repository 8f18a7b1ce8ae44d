// The job's services: file copies with progress, pause and cancel; the locked-file route; the
// encryptor and ZIP set-ups; the size suffix.
#include "jobs_testutil.h"

#include "archivers/encryptor.h"
#include "archivers/zev7zipunit.h"
#include "archivers/zevsqxunit.h"
#include "archivers/zevzip.h"
#include "foundation/zevcommonfiles.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QRandomGenerator>
#include <atomic>
#include <sys/stat.h>

namespace jobs_services_test {

using namespace jobtest;

namespace {

// File names in the tests are relative to the fixture's folder. Posix() turns them into paths for
// Qt's own file calls, Win() into the form the job's methods are given.
class JobsServices : public JobFixture {
protected:
    // Writes random bytes in chunks of 1 MiB, so a block lost or put in the wrong place shows up
    // in the hash. The last write is cut to what is left: size 1000 writes 1000 bytes of one
    // chunk, and size 0 leaves an empty file. A failed ASSERT here leaves only this helper, not
    // the calling test.
    void MakeFile(const QString& rel, qint64 size)
    {
        QFile f(Posix(rel));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        for (qint64 done = 0; done < size; done += chunk.size()) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
            f.write(chunk.constData(), qMin<qint64>(chunk.size(), size - done));
        }
    }
    QByteArray Hash(const QString& path)
    {
        // A path with a leading slash is opened as it stands, so a file in the job's folder can be
        // hashed as well as one named relative to the fixture.
        QFile f(path.startsWith('/') ? path : Posix(path));
        QCryptographicHash h(QCryptographicHash::Sha256);
        // A file that cannot be opened or read gives an empty array. That never equals the 32-byte
        // digest of a file that was read, not even of an empty one.
        return f.open(QIODevice::ReadOnly) && h.addData(&f) ? h.result() : QByteArray();
    }
    QStringList Leftovers(const QString& rel)
    {
        // The temporary names start with a dot, which makes them hidden on Unix. Without
        // QDir::Hidden the list would stay empty and the checks for leftovers would prove nothing.
        return QDir(Posix(rel)).entryList(QStringList{".zevbcopy-*"}, QDir::Files | QDir::Hidden);
    }
};

TEST_F(JobsServices, PauseResumeAndCancelDuringALargeCopy)
{
    // The source has to be large enough for the copy to be still under way when the third progress
    // event is handled; a small file could be finished before the pause takes hold.
    MakeFile("src.bin", 96 << 20);
    QDir().mkpath(Posix("out"));
    QFile old(Posix("out/dst.bin"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("the old target");
    old.close();
    const QString profile = MakeProfile("Daily");

    // Both are set inside the job's script and read by the test body while the job may be running,
    // hence the atomics. copied starts as true so that the false expected at the end must come
    // from the copy itself.
    std::atomic<TBackupThread*> job{nullptr};
    std::atomic<bool> copied{true};
    RecordingOwner owner;
    int progressEvents = 0;
    bool pausedChecked = false;
    owner.OnJobEvent = [&](TJobInfo& info, int kind, TZEVJobProgress& p) {
        if (kind != jeProgress || pausedChecked)
            return;
        auto* t = static_cast<TBackupThread*>(info.Thread);
        // The comparison with 3 pauses the job just once. An event that still arrives afterwards
        // raises the counter without asking for a second pause.
        if (++progressEvents == 3)
            t->Pause();
        (void)p;
    };
    TJobInfo info;
    // Start returns while the script is still running, which lets the test act on the job in
    // mid-copy. The script holds references to these locals, so the job has to be over before they
    // go out of scope.
    Start(owner, info, profile, jkBackup, [&](ScriptedJob& j) {
        j.ProgressMode = progressnotifMinimal;
        j.Progress.TotalSize = 96 << 20;
        j.StepsTotal = 10001;
        job = &j;
        // Flags of 0 allow the existing target to be replaced, unlike COPY_FILE_FAIL_IF_EXISTS in
        // other tests. The callback hands its figures to CopyProgressOverall and passes that
        // method's answer back to the copy.
        copied = j.CopyFileWithProgress(Win("src.bin"), Win("out/dst.bin"), 0, nullptr,
                                        [&j](int64_t total, int64_t done, bool start) {
                                            return j.CopyProgressOverall(total, done, start);
                                        });
    });
    // Wait for the pause, then watch that no byte moves.
    QDeadlineTimer deadline(60000);
    // The job's events reach the owner while this loop processes them, so a plain sleep would
    // never see the counter rise. The deadline keeps a stuck job from hanging the test.
    while (progressEvents < 3 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_GE(progressEvents, 3);
    ASSERT_TRUE(job.load() && job.load()->IsPaused());
    const QStringList temps = Leftovers("out");
    // Exactly one temporary file beside the target shows that the copy does not write into dst.bin
    // itself, which is why the old content can survive a cancel.
    ASSERT_EQ(temps.size(), 1);
    const QString temp = Posix("out/" + temps[0]);
    // The chunk in flight when the pause was asked for may still land, and its progress event
    // may still arrive: let the copy come to rest at the gate first (half a second without a
    // byte or an event; a loaded machine may hold the thread that long mid-chunk).
    auto settle = [&] {
        for (int i = 0; i < 50; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(10);
        }
    };
    qint64 before = -1;
    // Size and event count are taken before settle() and compared after it. If either has moved,
    // another round starts; if the deadline passes first, before stays at -1 and the assertion
    // below fails.
    for (QDeadlineTimer rest(60000); !rest.hasExpired();) {
        const qint64 size = QFileInfo(temp).size();
        const int events = progressEvents;
        settle();
        if (QFileInfo(temp).size() == size && progressEvents == events) {
            before = size;
            break;
        }
    }
    ASSERT_GE(before, 0) << "the copy does not stop while paused";
    const int eventsAtRest = progressEvents;
    // Three more rounds sleep at least 3 x 50 x 10 ms, or 1.5 seconds, in which neither the size
    // nor the event count may change.
    for (int i = 0; i < 3; ++i)
        settle();
    EXPECT_EQ(QFileInfo(temp).size(), before);
    EXPECT_EQ(progressEvents, eventsAtRest) << "progress while paused";
    // A temporary file of full size would also stand still, so the copy must have stopped short of
    // the end for the pause to be proved.
    EXPECT_LT(before, qint64(96) << 20);
    // Resume, then cancel while it copies on.
    pausedChecked = true;
    // The handler is swapped while the job rests at the gate, before Resume, so the first progress
    // event after it already asks for the abort. Later events may ask again.
    owner.OnJobEvent = [&](TJobInfo& i, int kind, TZEVJobProgress&) {
        if (kind == jeProgress)
            static_cast<TBackupThread*>(i.Thread)->AbortByUser();
    };
    job.load()->Resume();
    ASSERT_TRUE(WaitForJob(info, 60000));
    EXPECT_FALSE(copied.load());
    EXPECT_EQ(owner.Result, jrAborted);
    EXPECT_EQ(owner.TextLog.last(), QStringLiteral("Job aborted by user."));
    // The old target stays, no temporary file.
    QFile check(Posix("out/dst.bin"));
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), QByteArray("the old target"));
    EXPECT_TRUE(Leftovers("out").isEmpty());
}

TEST_F(JobsServices, FinishedCopyKeepsContentModeAndTimeAndReportsBytes)
{
    MakeFile("src.bin", 5 << 20);
    // Mode 0640 differs from the 0644 a new file commonly gets, so equal permissions point to a
    // copied mode rather than a default one.
    ASSERT_EQ(chmod(Posix("src.bin").toLocal8Bit().constData(), 0640), 0);
    const QDateTime when = QDateTime::fromString("2021-03-04T05:06:08", Qt::ISODate);
    {
        QFile f(Posix("src.bin"));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // The time is set after the content is written, since a later write would move it. A whole
        // second in the past cannot be mistaken for the moment of the copy.
        ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
    }
    QDir().mkpath(Posix("out"));
    const QString profile = MakeProfile("Daily");
    RecordingOwner owner;
    bool ok = false;
    int64_t lastDone = -1;
    int stepsDone = 0;
    Run(owner, profile, jkBackup, [&](ScriptedJob& j) {
        j.Progress.TotalSize = 5 << 20;
        ok = j.CopyFileWithProgress(Win("src.bin"), Win("out/dst.bin"), TBackupThread::COPY_FILE_FAIL_IF_EXISTS,
                                    nullptr, [&](int64_t total, int64_t done, bool start) {
                                        lastDone = done;
                                        const bool go = j.CopyProgressOverall(total, done, start);
                                        // StepsDone is read after CopyProgressOverall has updated
                                        // it, so the last call leaves the final value: 10001 once
                                        // all 5,242,880 bytes are reported.
                                        stepsDone = j.StepsDone;
                                        return go;
                                    });
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(lastDone, 5 << 20);
    EXPECT_EQ(stepsDone, 10001);
    EXPECT_EQ(Hash("out/dst.bin"), Hash("src.bin"));
    QFileInfo info(Posix("out/dst.bin"));
    EXPECT_EQ(info.lastModified(), when);
    // Qt keeps the permissions in one hex digit each for owner, user, group and other. The mask
    // drops the owner digit and keeps the other three, so 0640 compares as 0x0640.
    EXPECT_EQ(info.permissions() & 0x0FFF, QFileInfo(Posix("src.bin")).permissions() & 0x0FFF);
    EXPECT_TRUE(Leftovers("out").isEmpty());
}

TEST_F(JobsServices, TargetSideFailureDoesNotTakeTheLockedFileRoute)
{
    MakeFile("src.bin", 1000);
    QDir().mkpath(Posix("out"));
    MakeFile("out/dst.bin", 10);
    const QString profile = MakeProfile("Daily");
    RecordingOwner owner;
    bool ok = true;
    uint32_t error = 0;
    QStringList folder;
    Run(owner, profile, jkBackup, [&](ScriptedJob& j) {
        ok = j.CopyFileWithProgress(Win("src.bin"), Win("out/dst.bin"), TBackupThread::COPY_FILE_FAIL_IF_EXISTS,
                                    nullptr, {});
        error = j.LastCopyError;
        // The folder is listed inside the script, right after the copy and while the job still
        // runs, so a copy of the source left there would be seen.
        folder = QDir(zevb::platform::NativePath(j.JobFolder)).entryList(QDir::Files | QDir::Hidden);
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, 80u);
    EXPECT_TRUE(folder.isEmpty()) << folder.join(',').toStdString(); // no copy of the source was made
    // The target was made with 10 bytes and the source with 1000, so the size alone tells whether
    // the target was replaced.
    EXPECT_EQ(QFileInfo(Posix("out/dst.bin")).size(), 10);
}

TEST_F(JobsServices, UnreadableSourceFallsBackToAJobFolderCopyAttempt)
{
    // A folder given as the source cannot be read as a file: the fallback is tried and fails too.
    QDir().mkpath(Posix("srcdir"));
    QDir().mkpath(Posix("out"));
    const QString profile = MakeProfile("Daily");
    RecordingOwner owner;
    bool ok = true;
    QStringList folder;
    Run(owner, profile, jkBackup, [&](ScriptedJob& j) {
        ok = j.CopyFileWithProgress(Win("srcdir"), Win("out/dst.bin"), 0, nullptr, {});
        // Folders are listed too, because the source is one. Without NoDotAndDotDot the entries
        // "." and ".." would keep the list from ever being empty.
        folder = QDir(zevb::platform::NativePath(j.JobFolder)).entryList(QDir::AllEntries | QDir::Hidden |
                                                                         QDir::NoDotAndDotDot);
    });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(folder.isEmpty()) << folder.join(',').toStdString(); // the reserved name was given back
    EXPECT_FALSE(QFileInfo::exists(Posix("out/dst.bin")));
}

TEST_F(JobsServices, EncryptorRoundTripThroughTheJobsSetup)
{
    MakeFile("plain.bin", 3 << 20);
    const QString profile = MakeProfile("Safe");
    RecordingOwner owner;
    int enc = -1, dec = -1;
    int itemDoneAtEnd = 0;
    bool reused = false;
    Run(owner, profile, jkBackup, [&](ScriptedJob& j) {
        j.Progress.TotalSize = 3 << 20;
        // A failed ASSERT in the script leaves only the script. enc and dec then keep their -1 and
        // the expectations after Run fail as well.
        ASSERT_TRUE(j.SetupEncryptor());
        TZEVBEncryptor* e = j.Encryptor();
        // A second set-up must keep the same object. It is tried before the key is set, and that
        // one key then serves both directions.
        reused = j.SetupEncryptor() && j.Encryptor() == e;
        e->SetFileKey("pw");
        enc = e->EncryptFile(Win("plain.bin"), Win("cipher.bin"));
        // Taken between the two calls, so that the value belongs to the encryption and not to the
        // decryption that follows.
        itemDoneAtEnd = j.ItemStepsDone;
        dec = e->DecryptFile(Win("cipher.bin"), Win("back.bin"));
    });
    EXPECT_TRUE(reused);
    EXPECT_EQ(enc, 0);
    EXPECT_EQ(dec, 0);
    EXPECT_EQ(itemDoneAtEnd, 10001);
    EXPECT_EQ(Hash("back.bin"), Hash("plain.bin"));
}

TEST_F(JobsServices, EncryptionPasswordPrompt)
{
    const QString profile = MakeProfile("Safe", [](TBackupSet& s) { s.BackupSetType = bsEncrypt; });
    // Ignore and Cancel both set the cancel flag and give an empty password. They differ in the
    // job's result: Ignore lets the job end in success, Cancel aborts it.
    struct Case {
        int Modal;
        QString Typed;
        bool Cancel;
        int Result;
        QString Password;
    } cases[] = {
        {mrOwnerOk, "secret", false, jrSuccess, "secret"},
        {mrOwnerIgnore, "", true, jrSuccess, ""},
        {mrOwnerCancel, "", true, jrAborted, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Modal);
        // Each case gets its own owner, so no queued answer or result carries over. The answer has
        // to be queued before Run, because the prompt comes up inside the job.
        RecordingOwner owner;
        TZEVBHeadlessJobOwner::TAnswer a;
        a.Prompt = TZEVBHeadlessJobOwner::promptPassword;
        a.ModalResult = c.Modal;
        a.Text = c.Typed;
        owner.QueueAnswer(a);
        bool cancel = false;
        // The password starts as "x" so that an empty one afterwards shows that the call cleared
        // it.
        QString password = "x";
        Run(owner, profile, jkRestore, [&](ScriptedJob& j) { j.AskEncryptionPassword(cancel, password); });
        EXPECT_EQ(cancel, c.Cancel);
        EXPECT_EQ(password, c.Password);
        EXPECT_EQ(owner.Result, c.Result);
    }
}

TEST_F(JobsServices, ZipSetupByKindAndCancelThroughItsCallbacks)
{
    // The masks are one string in the profile, split at the commas and without the blank after
    // them: "*.jpg, *.zip" becomes "*.jpg" and "*.zip".
    const QString profile = MakeProfile("Daily", [](TBackupSet& s) { s.ZipNoCompressionFilters = "*.jpg, *.zip"; });
    RecordingOwner owner;
    QStringList masks;
    bool interactive = true, cancelAfterAbort = false, reused = false;
    Run(owner, profile, jkBackup, [&](ScriptedJob& j) {
        ASSERT_TRUE(j.SetupZipArchiver(false));
        TZEVZIP* zip = j.ZipArchiver();
        reused = j.SetupZipArchiver(true) && j.ZipArchiver() == zip;
        masks = zip->Archiver->NoCompressionMasks();
        interactive = zip->Interactive;
        // The job is cancelled first and the callback then called by hand, with no archive
        // involved. The handler can answer only through its cancel argument, which starts as
        // false.
        j.Cancel();
        bool cancel = false;
        zip->Archiver->OnFileProgress(nullptr, "a", 0.5, TZAProcessOperation(0), TZAProgressPhase(0), cancel);
        cancelAfterAbort = cancel;
    });
    EXPECT_TRUE(reused);
    EXPECT_EQ(masks, (QStringList{"*.jpg", "*.zip"}));
    EXPECT_TRUE(interactive);
    EXPECT_TRUE(cancelAfterAbort);
}

TEST_F(JobsServices, FileSizeSuffix)
{
    // The suffix begins with a blank so that it can directly follow a name. Digits are grouped in
    // threes, so 999 has no comma, and size 0 gives no suffix even when sizes are shown.
    struct Case {
        bool Show;
        int64_t Size;
        QString Text;
    } cases[] = {{true, 1234567, " (1,234,567)"}, {true, 0, ""}, {false, 1234567, ""}, {true, 999, " (999)"}};
    for (const Case& c : cases) {
        const QString profile = MakeProfile("Daily", [&](TBackupSet& s) { s.LogShowFilesize = c.Show; });
        RecordingOwner owner;
        QString text;
        Run(owner, profile, jkBackup, [&](ScriptedJob& j) { text = j.FileSizeSuffix(c.Size); });
        EXPECT_EQ(text, c.Text) << c.Size;
    }
}

} // namespace

namespace {

TEST_F(JobsServices, SevenZipAndSQXSetupsAndCancelReachingThem)
{
    const QString profile = MakeProfile("Daily");
    RecordingOwner owner;
    owner.OnJobEvent = [](TJobInfo& info, int kind, TZEVJobProgress& p) {
        // Only this exact log line cancels; the job's other lines pass through the same handler
        // without effect.
        if (kind == jeLogLine && p.LogText == "cancel me")
            static_cast<TBackupThread*>(info.Thread)->Cancel();
    };
    bool sevenStopped = false, sqxStopped = false, compareStopped = false, reused = false;
    QString sqxPath, sqxError, folder;
    QStringList left;
    QByteArray copiedHash;
    Run(owner, profile, jkBackup, [&](ScriptedJob& j) {
        ASSERT_TRUE(j.Setup7ZipArchiver(false));
        ASSERT_TRUE(j.SetupSQXArchiver(false));
        TZEVSQX* q = j.SQXArchiver();
        reused = j.SetupSQXArchiver(false) && j.SQXArchiver() == q && j.Setup7ZipArchiver(true);
        sqxPath = q->LibraryPath();
        sqxError = q->LoadError();
        folder = zevb::platform::NativePath(j.JobFolder);
        left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        copiedHash = Hash(folder + "/tmpx.so");
        // The flag must still be down here, so that finding it raised after the log line can be
        // put down to the cancel.
        EXPECT_FALSE(j.SevenZipArchiver()->StopRequested.load());
        j.LogLine("cancel me"); // the owner cancels from its thread
        // The flags are read straight after LogLine, so the test relies on the owner's handler
        // having run by the time that call returns.
        sevenStopped = j.SevenZipArchiver()->StopRequested.load();
        sqxStopped = q->StopRequested.load();
        compareStopped = j.CompareStopFlag().load();
    });
    EXPECT_TRUE(reused);
    // The library beside the program (the stand-in) was copied into the job's folder and loaded
    // from there.
    EXPECT_EQ(QDir::cleanPath(sqxPath).toStdString(), QDir::cleanPath(folder + "/tmpx.so").toStdString());
    EXPECT_TRUE(sqxError.isEmpty()) << sqxError.toStdString();
    EXPECT_EQ(left, QStringList{"tmpx.so"});
    EXPECT_EQ(copiedHash, Hash(QStringLiteral(ZEVB_SQX_STANDIN)));
    EXPECT_TRUE(sevenStopped);
    EXPECT_TRUE(sqxStopped);
    EXPECT_TRUE(compareStopped);
    EXPECT_EQ(owner.Result, jrAborted);
}

TEST_F(JobsServices, CopiesAwkwardNamesAndLinksByContent)
{
    // A colon, which Windows does not allow in names, letters outside ASCII, a leading blank, and
    // two names that differ only in case. The last pair needs a case-sensitive file system to be
    // two files.
    const QStringList names{"a:b.txt", "Ärger ñ.txt", "case.txt", "CASE.txt", " lead space", "日本.bin"};
    QDir().mkpath(Posix("src"));
    QDir().mkpath(Posix("out"));
    for (int i = 0; i < names.size(); ++i)
        MakeFile("src/" + names[i], 1000 + i);
    // On Unix this makes a symbolic link. It stays out of names and is added only for the copy
    // loop, because its result is checked separately against case.txt.
    ASSERT_TRUE(QFile::link(Posix("src/case.txt"), Posix("src/link.txt")));
    const QString profile = MakeProfile("Daily");
    RecordingOwner owner;
    QStringList failed;
    Run(owner, profile, jkBackup, [&](ScriptedJob& j) {
        // Failures are collected rather than asserted, so one bad name does not hide the others.
        for (const QString& n : names + QStringList{"link.txt"})
            if (!j.CopyFileWithProgress(Win("src/" + n), Win("out/" + n), TBackupThread::COPY_FILE_FAIL_IF_EXISTS,
                                        nullptr, {}))
                failed << n;
    });
    EXPECT_TRUE(failed.isEmpty()) << failed.join(',').toStdString();
    for (const QString& n : names)
        EXPECT_EQ(Hash("out/" + n), Hash("src/" + n)) << n.toStdString();
    EXPECT_EQ(Hash("out/link.txt"), Hash("src/case.txt"));
    // The copy must be a regular file with the content of the link's target, not another link.
    EXPECT_FALSE(QFileInfo(Posix("out/link.txt")).isSymLink());
}

} // namespace

} // namespace jobs_services_test
