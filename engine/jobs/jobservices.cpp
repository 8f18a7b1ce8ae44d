// The job's services to its runs: archivers, shadow copies, locked files, file copies, FTP
// sessions and the size suffix of log lines.
#include "jobs/backupthread.h"

#include "archivers/encryptor.h"
#include "archivers/zev7zipunit.h"
#include "archivers/zevsqxunit.h"
#include "archivers/zevzip.h"
#include "archivers/zevzipsetup.h"
#include "foundation/vsslink.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "platform/fileops.h"
#include "platform/heldfolder.h"
#include "platform/paths.h"
#include "platform/winerror.h"
#include "profile/backupset.h"
#include "platform/programfolder.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <cerrno>
#include <cmath>
#include <functional>
#include <sys/stat.h>

namespace pf = zevb::platform;

// ---- archivers ------------------------------------------------------------------------------------

bool TBackupThread::SetupZipArchiver(bool testOnly)
{
    // An archiver already in place is kept as it is, so testOnly has no effect on a later call.
    // TestArchive therefore frees the archiver before it asks for one to test with.
    if (FZip)
        return true;
    auto zip = std::make_unique<TZEVZIP>();
    TZEVZipSetup setup;
    // A test inside a backup run is set up as a test job whatever the job's own kind is, and
    // without interaction.
    setup.JobKind = testOnly ? jkTest : TBackupJobKind(JobKind);
    setup.JobFolder = JobFolder;
    setup.JobThread = this;
    setup.Interactive = !testOnly;
    SetupZipBackEnd(*zip, *Profile, setup);
    TZipArchiver& a = *zip->Archiver;
    a.setProperty("Tag", 0);
    using namespace std::placeholders;
    // The handlers in this block follow the job's kind, and a test-only archiver gets none of
    // them. Progress and failure handlers are set further down for both cases.
    if (!testOnly) {
        switch (JobKind) {
        case jkRestore:
            a.OnConfirmOverwrite = std::bind(&TBackupThread::ZipConfirmOverwrite, this, _1, _2, _3, _4);
            a.OnRequestFirstVolume = std::bind(&TBackupThread::ZipRequestVolume, this, _1, _2, _3);
            a.OnRequestLastVolume = std::bind(&TBackupThread::ZipRequestVolume, this, _1, _2, _3);
            // This event carries an extra int that ZipRequestVolume does not take, so a lambda
            // drops it.
            a.OnRequestMiddleVolume = [this](TZABaseArchiver* sender, int, QString& name, bool& cancel) {
                ZipRequestVolume(sender, name, cancel);
            };
            break;
        case jkSync:
            a.OnConfirmProcessFile = std::bind(&TBackupThread::ZipSyncConfirmFile, this, _1, _2, _3, _4);
            break;
        case jkBackup:
        case jkCleanup:
            a.OnAddFileOpenErrorEvent = std::bind(&TBackupThread::ZipAddFileOpenError, this, _1, _2, _3);
            a.SourceLookup = FSourceLookup;
            if (Profile->ArchiveStorageType == storeCompress)
                a.OnStoreFile = std::bind(&TBackupThread::ZipStoreFile, this, _1, _2, _3, _4, _5);
            a.OnConfirmProcessFile = [this](TZABaseArchiver*, const QString& name, TZAProcessOperation op,
                                            bool& confirm) { ZipConfirmAdd(name, op, confirm); };
            break;
        default:
            break;
        }
    }
    // The progress handlers poll the job: a pause holds the archiver there, a cancel stops it.
    a.OnOverallProgress = std::bind(&TBackupThread::ZipOverallProgress, this, _1, _2, _3, _4, _5);
    a.OnFileProgress = std::bind(&TBackupThread::ZipFileProgress, this, _1, _2, _3, _4, _5, _6);
    a.OnProcessFileFailure = std::bind(&TBackupThread::ZipFileFailure, this, _1, _2, _3, _4, _5, _6, _7);
    a.OnCopyTempFileProgress = [this](TZABaseArchiver*, double, TZAProgressPhase, bool& cancel) {
        cancel = !JobRunning();
    };
    {
        // The archiver is wired while it is still a local object and moved into FZip under
        // FCancelLock, the lock FreeZipArchiver also takes.
        QMutexLocker lock(&FCancelLock);
        FZip = std::move(zip);
    }
    WireZipRestoreHandlers();
    return true;
}

// Builds the 7-Zip back end once and keeps it until Free7ZipArchiver. Its handlers are attached
// before the move into F7Zip under FCancelLock, so CancelArchivers finds either no archiver or a
// fully wired one.
bool TBackupThread::Setup7ZipArchiver(bool testOnly)
{
    if (F7Zip)
        return true;
    auto z = std::make_unique<TZEV7ZIP>();
    z->DialogThread = this;
    z->Interactive = !testOnly && JobKind != jkTest;
    using namespace std::placeholders;
    z->OnError = std::bind(&TBackupThread::SevenZipError, this, _1, _2, _3, _4);
    if (!testOnly && (JobKind == jkBackup || JobKind == jkCleanup)) {
        z->OnStoreName = std::bind(&TBackupThread::SevenZipStoreName, this, _1, _2);
        z->OnFileStart = [this](TZEVCustom7ZIP* sender, const QString& name, int64_t size) {
            SevenZipFileStart(sender, name, size);
        };
        z->OnFileBegin = std::bind(&TBackupThread::SevenZipFileBegin, this, _1, _2, _3);
        z->OnProgress = [this](TZEVCustom7ZIP* sender, const QString& name, int64_t fileDone, int64_t totalDone) {
            SevenZipProgress(sender, name, fileDone, totalDone);
        };
        z->OnTotalSize = [this](TZEVCustom7ZIP* sender, int64_t total) { SevenZipTotalSize(sender, total); };
        z->OnFileOpenError = std::bind(&TBackupThread::SevenZipFileOpenError, this, _1, _2, _3);
        z->OnLockedFile = std::bind(&TBackupThread::SevenZipLockedFile, this, _1, _2, _3);
        z->SourceLookup = FSourceLookup;
    } else {
        // No files are added in this case, so progress serves only to notice a cancel. The event
        // has no cancel parameter, which is why the handler aborts the sender itself.
        z->OnProgress = [this](TZEVCustom7ZIP* sender, const QString&, int64_t, int64_t) {
            if (!JobRunning())
                sender->Abort();
        };
    }
    Wire7ZipJobHandlers(*z, testOnly);
    QMutexLocker lock(&FCancelLock);
    F7Zip = std::move(z);
    return true;
}

bool TBackupThread::SetupSQXArchiver(bool testOnly)
{
    if (FSQX)
        return true;
    // Each job loads its own copy of the library, from a name in its folder taken for it alone.
    const QString library = zevb::platform::ProgramFolder() + QStringLiteral("/libsqx.so");
    const QString copy = UniqueFileName(JobFolder, QStringLiteral("tmpx"), QStringLiteral("so"), true);
    bool copied = false;
    if (!copy.isEmpty() && QFileInfo::exists(library)) {
        int error = 0;
        copied = pf::CopyFileAtomic(library, pf::NativePath(copy), false, &error);
        if (!copied)
            LogLine(Translate("Cannot copy the SQX library:") + QLatin1Char(' ') + pf::SystemErrorMessage(error), 1);
    }
    // Without a copy the back end is bound to the missing name and reports the library missing.
    if (!copied && !copy.isEmpty())
        pf::RemoveJobFile(pf::NativePath(copy));
    // JobFolder is joined to the name without a separator, so it has to end in one.
    auto q = std::make_unique<TZEVSQX>(pf::NativePath(copy.isEmpty() ? JobFolder + QStringLiteral("tmpx.so") : copy));
    q->DialogThread = this;
    q->Interactive = !testOnly && JobKind != jkTest;
    using namespace std::placeholders;
    q->OnProgress = std::bind(&TBackupThread::SqxProgress, this, _1, _2);
    // At most one group of file handlers is set. The test comes first, so an archive tested inside
    // a backup job gets the test handler and not the one for adding files.
    if (testOnly || JobKind == jkTest) {
        q->OnTestFile = std::bind(&TBackupThread::SqxTestFileStart, this, _1, _2);
    } else if (JobKind == jkBackup) {
        q->OnAddFile = std::bind(&TBackupThread::SqxAddFileStart, this, _1, _2);
    } else if (JobKind == jkRestore) {
        q->OnExtractFile = std::bind(&TBackupThread::SqxExtractFileStart, this, _1, _2);
        q->OnNextVolume = std::bind(&TBackupThread::SqxNextVolume, this, _1, _2);
        q->OnOverwrite = std::bind(&TBackupThread::SqxConfirmOverwrite, this, _1, _2, _3);
        q->OnSkip = std::bind(&TBackupThread::SqxSkipNotice, this, _1, _2);
    }
    QMutexLocker lock(&FCancelLock);
    FSQX = std::move(q);
    return true;
}

// Makes the encryptor on first use and returns at once when there is one. It works in the job
// folder and opens its sources through the same FSourceLookup as the archivers.
bool TBackupThread::SetupEncryptor()
{
    if (FEncryptor)
        return true;
    auto e = std::make_unique<TZEVBEncryptor>();
    e->WorkFolder = JobFolder;
    // The event passes cancel before position, while EncryptorProgress takes them the other way
    // round.
    e->OnProgress = [this](TZEVCrypt*, int phase, bool& cancel, int64_t position) {
        EncryptorProgress(phase, position, cancel);
    };
    e->OnLockedFile = [this](TZEVBEncryptor*, QString& fileName, bool& cancel) {
        // True means that no readable substitute was found, which cancels. On success fileName
        // already names the shadow or the copy to read instead.
        cancel = LockedFileUnreadable(fileName);
    };
    e->SourceLookup = FSourceLookup;
    QMutexLocker lock(&FCancelLock);
    FEncryptor = std::move(e);
    return true;
}

// The password is read from the profile after the request was raised, so the answer must be stored
// there before the raise returns. An empty password counts as a refusal, and so does a job that
// has a result by then.
void TBackupThread::AskEncryptionPassword(bool& cancel, QString& password)
{
    RaiseEncryptionPassword();
    password = Profile->GetEncryptionParams()->GetPassword();
    cancel = password.isEmpty() || GetJobResult() != 0;
}

// Turns the encryptor's reports into progress: 0 begins a file, 1 reports bytes, 2 ends it. Steps
// run from 1 to 10001, so 500 of 1000 bytes give 5001. Whatever the kind, a job no longer running
// sets cancel; cancel is not cleared here.
void TBackupThread::EncryptorProgress(int kind, int64_t done, bool& cancel)
{
    switch (kind) {
    case 0:
        ItemStepsTotal = 10001;
        ItemStepsDone = 1;
        TransferSize = FEncryptor ? FEncryptor->SourceSize() : 0;
        TransferDone = 0;
        FEncLastDone = 0;
        UpdateItemProgress();
        break;
    case 1:
        if (done == 0)
            break;
        if (TransferSize != 0)
            ItemStepsDone = int(std::llround(double(done) * 10000 / double(TransferSize))) + 1;
        TransferDone = done;
        // A verifying pass moves only the item's progress. Adding its bytes to StepBytesDone would
        // count them on top of those of the encryption.
        if (FEncryptor && FEncryptor->Verifying) {
            UpdateItemProgress();
            break;
        }
        // The position counts from the start of the file, so only the growth since the last report
        // is added: reports of 100 and then 250 add 100 and then 150. Kind 0 resets FEncLastDone
        // for the next file.
        StepBytesDone += done - FEncLastDone;
        if (Progress.TotalSize != 0)
            StepsDone = int(std::llround(double(StepBytesDone) * 10000 / double(Progress.TotalSize))) + 1;
        FEncLastDone = done;
        UpdateProgress(false);
        break;
    case 2:
        ItemStepsDone = ItemStepsTotal;
        UpdateItemProgress();
        break;
    default:
        break;
    }
    if (!JobRunning())
        cancel = true;
}

// ---- shadow copies and locked files -------------------------------------------------------------

bool TBackupThread::InitVSS()
{
    if (FVSS)
        return true;
    // This way out leaves FVSS null, and OpenLockedFile then falls back to a plain copy.
    if (!Profile->UseVSS || !TZEVVSSLink::IsAvailable())
        return false;
    LogLine(Translate("Initializing Volume Shadow Copy Service..."));
    auto link = std::make_unique<TZEVVSSLink>();
    link->OnLog = [this](TZEVVSSLink*, const QString& text, uint8_t level) { VSSMessage(text, level); };
    const bool ready = link->Init(QString(), JobFolder);
    QMutexLocker lock(&FCancelLock);
    FVSS = std::move(link);
    return ready;
}

// Levels 0, 1, 2 and 5 reach the log under the same number; 3, 4 and those above 5 are dropped.
void TBackupThread::VSSMessage(const QString& text, uint8_t kind)
{
    if (kind <= 2 || kind == 5)
        LogLine(QStringLiteral("[VSS] ") + text, kind);
}

// Replaces path with one that can be read: the file's shadow copy, or else a copy in the job
// folder. The failed flag is cleared only where path has been replaced; while it stays true, path
// is unchanged.
void TBackupThread::OpenLockedFile(QString& path, bool& failed)
{
    failed = true;
    // The profile's setting and the run's own UseVSS must both be on. Network paths and files that
    // are not locked go straight to the copy below, as does a file for which no shadow path comes
    // back.
    if (Profile->UseVSS && UseVSS && !IsUNCPath(path) && IsFileLocked(path)) {
        InitVSS();
        const QString shadow = FVSS ? FVSS->GetShadowPathByHelper(path) : QString();
        if (!shadow.isEmpty()) {
            if (Profile->LogAllFiles)
                LogLine(QStringLiteral("[VSS] ") + Translate("Opening") + QStringLiteral(": ") + path, 5, 2);
            path = shadow;
            failed = false;
            return;
        }
    }
    // A copy in the job folder under a name reserved for it.
    const int slash = path.lastIndexOf(QLatin1Char('\\'));
    // A path without a backslash gives -1 and is taken whole as the name; "C:\data\a.txt" gives
    // "a.txt".
    const QString copy = UniqueFileNameFor(JobFolder, slash >= 0 ? path.mid(slash + 1) : path, true);
    if (copy.isEmpty())
        return;
    // The copy reads the file as the readers would: as listed, never through another's link.
    if (pf::CopyOpenFileAtomic(pf::OpenBackupFile(path, pf::NativePath(path), FSourceLookup), pf::NativePath(copy),
                               false)) {
        path = copy;
        failed = false;
    } else {
        // The name was reserved for this copy, so a failed copy gives it up again.
        pf::RemoveJobFile(pf::NativePath(copy));
    }
}

// OpenLockedFile in the form of a question: true means the file stays unreadable, false that path
// now names the substitute.
bool TBackupThread::LockedFileUnreadable(QString& path)
{
    bool failed = true;
    OpenLockedFile(path, failed);
    return failed;
}

// ---- file copies --------------------------------------------------------------------------------

bool TBackupThread::CopyOnce(const QString& source, const QString& dest, bool failIfExists,
                             const std::atomic<bool>* cancel, const TCopyProgress& routine, bool& sourceFailed,
                             const pf::TRestoreWalk* walk, int newMode, int destFolderFd)
{
    // Makes one attempt. Without a walk the source is opened as a backup source; with one, it is
    // read as a file below the folder the walk holds. The sourceFailed answer lets
    // CopyFileWithProgress decide whether a second attempt makes sense.
    int error = 0;
    const auto progress = [&](int64_t done, int64_t total) {
        // The gate comes before the tests, so a cancel given while the copy waits there stops it
        // as soon as it goes on.
        WaitAtGate();
        if ((cancel && cancel->load()) || GetJobResult() != 0)
            return false;
        // The routine takes the total first, the reverse of this callback. A done of 0 marks the
        // start of the stream, on which the CopyProgress methods reset their counters.
        return !routine || routine(total, done, done == 0);
    };
    bool ok = false;
    if (!walk) {
        // The source as the scan listed it (or, unlisted, as the rule for links finds it now).
        sourceFailed = false;
        const int in = pf::OpenBackupFile(source, pf::NativePath(source), FSourceLookup);
        if (in < 0) {
            sourceFailed = true;
            // errno is read before any other call can change it.
            error = pf::WinErrorFromErrno(errno);
        } else if (destFolderFd >= 0) {
            const QString target = pf::NativePath(dest);
            // For "/mnt/b/a.txt" the folder is "/mnt/b" and the name "a.txt". For "/a.txt" the
            // slash is at 0, and qMax keeps "/" as the folder instead of an empty string.
            const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
            ok = pf::CopyOpenFileIntoFolder(in, destFolderFd, target.left(qMax<qsizetype>(slash, 1)), target.mid(slash + 1),
                                            failIfExists, &error, progress, FSyncFlush, &sourceFailed);
        } else {
            ok = pf::CopyOpenFileAtomic(in, pf::NativePath(dest), failIfExists, &error, progress, FSyncFlush,
                                        &sourceFailed);
        }
    } else {
        ok = pf::CopyFileAtomicBelow(pf::NativePath(source), *walk, pf::NativePath(dest), failIfExists, &error,
                                     progress, &sourceFailed, FSyncFlush, FRestoreFolders, newMode);
    }
    if (!ok) {
        // These fields are written only on failure. After a success they still hold what an
        // earlier copy left, so they mean something only right after a false answer.
        LastCopyError = uint32_t(error);
        // A name the target's disk cannot hold is said as such, never as a missing file.
        const int cause = error == pf::ERROR_INVALID_PARAMETER                                      ? EINVAL
                          : error == pf::ERROR_FILE_NOT_FOUND || error == pf::ERROR_PATH_NOT_FOUND ? ENOENT
                                                                                                   : 0;
        // A source that could not be read says nothing about the target's name, so the disk is
        // asked only when the target's side failed.
        if (!sourceFailed && pf::DiskRefusesName(cause, pf::NativePath(dest)))
            LastCopyError = pf::ERROR_INVALID_NAME;
        LastCopyOnSource = sourceFailed;
    }
    return ok;
}

// Puts LastCopyError into words, so it has to be called after a failed copy and before the next
// one overwrites the code.
QString TBackupThread::CopyFailureReason() const
{
    if (LastCopyError == pf::ERROR_INVALID_NAME)
        return Translate(pf::kNameTheDiskCannotHold);
    return pf::SystemErrorMessage(int(LastCopyError));
}

void TBackupThread::LogNameTheDiskCannotHold(const QString& source, const QString& target)
{
    LogLine(QStringLiteral("[COPY] ") + Translate("Failed to copy") + QStringLiteral(": ") + source + QStringLiteral(" >> ")
                + target + QStringLiteral(" (") + Translate(pf::kNameTheDiskCannotHold) + QLatin1Char(')'),
            2);
}

// Copies the file and, if its source could not be read, tries once more from the substitute
// LockedFileUnreadable finds. Target, flags and progress routine are the same for both attempts.
// Of copyFlags only COPY_FILE_FAIL_IF_EXISTS has an effect.
bool TBackupThread::CopyFileWithProgress(const QString& source, const QString& dest, uint32_t copyFlags,
                                         const std::atomic<bool>* cancel, const TCopyProgress& routine,
                                         const pf::TRestoreWalk* walk, int newMode, int destFolderFd)
{
    const bool failIfExists = copyFlags & COPY_FILE_FAIL_IF_EXISTS;
    bool sourceFailed = false;
    if (CopyOnce(source, dest, failIfExists, cancel, routine, sourceFailed, walk, newMode, destFolderFd))
        return true;
    // Only a source that cannot be read takes the locked-file route; an archive's stored file
    // below its held folder never does (that route looks its name up again by the link rule).
    if (!sourceFailed || pf::IsBelowHeldFolder(pf::NativePath(source)))
        return false;
    QString other = source;
    // An unchanged path would only repeat the attempt that has just failed.
    if (LockedFileUnreadable(other) || other == source)
        return false;
    return CopyOnce(other, dest, failIfExists, cancel, routine, sourceFailed, walk, newMode, destFolderFd);
}

// Progress of copies that count towards the whole job. TransferDone is the mark of the last
// report: it must go back to 0 at a stream's start, or the first difference of the next file would
// be negative. With 1000 of 4000 bytes done in all, StepsDone is 2501. False stops the copy.
bool TBackupThread::CopyProgressOverall(int64_t total, int64_t done, bool streamStart)
{
    if (streamStart) {
        TransferSize = total;
        TransferDone = 0;
        ItemStepsTotal = 10001;
    }
    if (TransferSize != 0)
        ItemStepsDone = int(std::llround(double(done) * 10000 / double(TransferSize))) + 1;
    StepBytesDone += done - TransferDone;
    TransferDone = done;
    if (Progress.TotalSize != 0)
        StepsDone = int(std::llround(double(StepBytesDone) * 10000 / double(Progress.TotalSize))) + 1;
    UpdateProgress(false);
    return GetJobResult() == 0;
}

// Progress of copies that are no part of the job's byte total, such as the one in
// CopyArchiveFiles: only the item's steps move, while StepBytesDone and StepsDone stay as they
// are.
bool TBackupThread::CopyProgressItem(int64_t total, int64_t done, bool streamStart)
{
    if (streamStart) {
        TransferSize = total;
        ItemStepsDone = 1;
        ItemStepsTotal = 10001;
    }
    if (TransferSize != 0)
        ItemStepsDone = int(std::llround(double(done) * 10000 / double(TransferSize))) + 1;
    TransferDone = done;
    UpdateProgress(false);
    return GetJobResult() == 0;
}

// Returns an empty text when sizes are not to be logged or the size is 0, so callers can append
// the result without a test. The leading space belongs to the suffix.
QString TBackupThread::FileSizeSuffix(int64_t size) const
{
    if (!Profile || !Profile->LogShowFilesize || size == 0)
        return QString();
    return QStringLiteral(" (") + FormatThousands(QStringLiteral(","), size) + QLatin1Char(')');
}

// ---- cancel's reach into the archivers and the FTP pool (FCancelLock held) ---------------------

void TBackupThread::CancelArchivers()
{
    AbortFTP();
    // The back ends stop in different ways: 7-Zip is told to abort, SQX gets a flag to look at.
    // ZIP is left out because its progress handlers poll the job. The held lock keeps both
    // pointers from being reset meanwhile.
    if (F7Zip)
        F7Zip->Abort();
    if (FSQX)
        FSQX->StopRequested = true;
}
