/*
 * Runs one backup, restore, sync, cleanup, test or upload job on a thread of its own and reports
 * to an owner object living in another thread. PrepareJob() goes first: it loads and locks the
 * profile, copies the settings and gives the profile to the job thread. run() then calls RunJob(),
 * which makes the job folder, does the work and closes up, after which run() hands the profile
 * back. FResult is the shared verdict: 0 means go on, another value ends the waits. Pauses take
 * hold in WaitAtGate(), which JobRunning() and LogLine() pass through and where held-back events
 * go out.
 */
#include "jobs/backupthread.h"
#include "jobs/jobstarter.h"

#include "archivers/encryptor.h"
#include "archivers/zev7zipunit.h"
#include "archivers/zevcompressor.h"
#include "archivers/zevsqxunit.h"
#include "archivers/zevzip.h"
#include "foundation/vsslink.h"
#include "ftp/zevftpmanager.h"
#include "foundation/zevapplicationinfo.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevvisibletext.h"
#include "foundation/zevcommonfiles.h"
#include "platform/dostime.h"
#include "platform/fileops.h"
#include "platform/heldfolder.h"
#include "platform/paths.h"
#include "profile/backupset.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QMetaObject>
#include <QMutexLocker>
#include <cerrno>
#include <sys/stat.h>

using zevb::platform::GetTickCount;

namespace {
const QString kDashLine(89, QLatin1Char('-'));
}

TBackupThread::TBackupThread(QObject* parent) : QThread(parent), FProfileLock(std::make_unique<TZEVBProfileLock>())
{
    // The job's own record serves until PrepareJob() is given another one; a null jobInfo there
    // leaves the pointer as it is.
    JobInfo = &FOwnJobInfo;
    FSourceLookup = [this](const QString& name, zevb::platform::TBackupSource& source) {
        return ListedSource(name, source);
    };
}

TBackupThread::~TBackupThread()
{
    // A thread still running is a caller's fault; wait rather than free what it uses.
    if (isRunning()) {
        // Cancel() also lifts a pause, so a job that stands at the gate wakes and wait() can
        // return.
        Cancel();
        wait();
    }
    // Cancel() reaches the archivers under this same lock, so they cannot be freed while a cancel
    // is using them.
    QMutexLocker lock(&FCancelLock);
    FZip.reset();
    F7Zip.reset();
    FSQX.reset();
    FEncryptor.reset();
    FVSS.reset();
    FreeFTPPool();
}

// ---- result, cancel and pause ---------------------------------------------------------------

void TBackupThread::SetJobResult(int value)
{
    // The value replaces whatever was there, 0 included; MarkJobFailed() is the variant that keeps
    // an earlier result.
    FResult.store(value);
    if (value != 0) {
        // Whatever waits at the gate or in a timed wait sees the new result at once.
        QMutexLocker lock(&FGateLock);
        // The lock matters although the store is atomic: a waiter tests FResult while holding it,
        // so this wake-up cannot fall between its test and its sleep and be lost.
        FGate.wakeAll();
    }
}

void TBackupThread::MarkJobFailed()
{
    // Only a result of 0 becomes jrErrors. If a cancel has already stored jrAborted, the exchange
    // fails and the job still ends as aborted.
    int expected = 0;
    FResult.compare_exchange_strong(expected, jrErrors);
}

// Callable from the job thread or another one. It sets the result and wakes the waits first, and
// only then cancels the archivers. The two locks are taken one after the other, never nested.
void TBackupThread::Cancel()
{
    // The record belongs to the job thread: another thread leaves the phase to it.
    if (QThread::currentThread() == this)
        Progress.Phase = jpFinished;
    else
        FFinishPhase.store(true);
    FCompareStop.store(true);
    {
        // RunJob() reads its closing result and sets FResultFinal under this lock. A cancel
        // therefore either comes before that and is reported, or comes after it and leaves the
        // result alone.
        QMutexLocker lock(&FGateLock);
        if (!FResultFinal.load())
            FResult.store(jrAborted);
        // Cleared even when the result is final, since a pause must not hold up the closing steps.
        FPaused.store(false);
        FGate.wakeAll();
    }
    QMutexLocker lock(&FCancelLock);
    CancelArchivers();
}

void TBackupThread::AbortByUser()
{
    // Set before Cancel() stores the result, so that whoever sees this cancel's jrAborted also
    // finds the user flag and words the message accordingly.
    FAbortedByUser.store(true);
    Cancel();
}

void TBackupThread::Pause()
{
    // Test and store share the gate lock with Cancel(): a pause that arrives after a cancel finds
    // a result other than 0 and does nothing.
    QMutexLocker lock(&FGateLock);
    if (FResult.load() == 0)
        FPaused.store(true);
}

void TBackupThread::Resume()
{
    QMutexLocker lock(&FGateLock);
    FPaused.store(false);
    FGate.wakeAll();
}

// The point where the job thread stops for a pause and catches up on events held back by the time
// limits. Call it often during long work, as both depend on it. It returns at once in other
// threads, because the progress record and the held events belong to the job thread.
void TBackupThread::WaitAtGate()
{
    if (QThread::currentThread() != this)
        return;
    // Picks up the phase change that Cancel() left here when it was called from another thread;
    // the exchange makes it happen once per request.
    if (FFinishPhase.exchange(false))
        Progress.Phase = jpFinished;
    // What was held back goes out once its time has come, even when no further event follows.
    if (FItemPending && FLastItemEvent.elapsed() >= 100)
        SendCurrentItem();
    if (FProgressPending && FLastProgressEvent.elapsed() >= 100)
        SendProgress(false);
    // Held events go out after 50 ms, or at once when a pause is about to begin, so that the owner
    // is not left without the last lines for as long as the pause lasts.
    if (!FHeldEvents.empty() && (FPaused.load() || FHeldSince.elapsed() >= 50))
        SendPostedEvents();
    if (!FPaused.load())
        return;
    // The length of the pause goes into PausedTicks, which the elapsed time leaves out. The
    // unsigned difference stays right when the tick counter wraps.
    const uint32_t pausedAt = GetTickCount();
    QMutexLocker lock(&FGateLock);
    // The loop tests again after each wake-up, since a wait may also end without cause. A result
    // other than 0 ends it even while FPaused is still set.
    while (FPaused.load() && FResult.load() == 0)
        FGate.wait(&FGateLock);
    PausedTicks += GetTickCount() - pausedAt;
}

bool TBackupThread::JobRunning()
{
    // The gate comes first: a job cancelled during a pause then reads the new result and gets
    // false.
    WaitAtGate();
    return FResult.load() == 0;
}

bool TBackupThread::JobWait(int ms)
{
    // A timed wait that a result other than 0 cuts short. Resume() also wakes it, but the loop
    // then goes on until the same deadline. The time runs on during a pause, and JobRunning() then
    // holds the job at the gate. With ms at 0 or below only JobRunning() remains.
    if (ms > 0) {
        QDeadlineTimer deadline(ms);
        QMutexLocker lock(&FGateLock);
        while (FResult.load() == 0 && !deadline.hasExpired())
            FGate.wait(&FGateLock, deadline);
    }
    return JobRunning();
}

// ---- events -------------------------------------------------------------------------------------

void TBackupThread::CallOnOwner(const std::function<void()>& call)
{
    // thread() is the thread this object lives in, the owner's, not the one it runs. There the
    // call is made directly, because a blocking queued call to one's own thread would deadlock.
    if (QThread::currentThread() == thread()) {
        call();
        return;
    }
    // Held events go first: the owner handles them before this one.
    SendPostedEvents();
    // The caller sleeps until the owner's event loop has run the call. That is why the callers'
    // lambdas may capture locals by reference, and why the owner must keep its event loop running
    // while a job is active.
    QMetaObject::invokeMethod(this, call, Qt::BlockingQueuedConnection);
}

// Sends the live progress record and waits until the owner has handled it. Without an owner
// nothing happens.
void TBackupThread::RaiseEvent(uint8_t kind)
{
    if (!Owner)
        return;
    Progress.Result = FResult.load();
    Progress.AbortedByUser = FAbortedByUser.load();
    // Kept to notice a result the owner writes into the record. If it went out as 0 and comes back
    // as 2, the job takes the 2, unless FResult has meanwhile reached 2 or more. A lower value is
    // ignored.
    const int before = Progress.Result;
    CallOnOwner([&] { Owner->JobEvent(*JobInfo, kind, Progress); });
    // An owner that wrote the result into the record (rather than SetJobResult) is heard too.
    if (Progress.Result > before && Progress.Result > FResult.load())
        SetJobResult(Progress.Result);
}

void TBackupThread::PostEvent(uint8_t kind)
{
    // The owner gets a copy of the record as it stands and the job goes on at once. Copies are
    // held and handed over together (one wake-up of the owner per batch); its queue keeps the
    // order, and every waiting event sends the held ones first, so it finds them handled. Past
    // a backlog the job waits too.
    constexpr int kMostPosted = 256;
    // The limit counts events queued at the owner and those still held here: with 200 queued and
    // 56 held the next one goes through RaiseEvent(), which sends the held ones and waits until
    // the owner has caught up.
    if (!Owner || QThread::currentThread() == thread()
        || FPostedEvents.load() + int(FHeldEvents.size()) >= kMostPosted) {
        RaiseEvent(kind);
        return;
    }
    Progress.Result = FResult.load();
    Progress.AbortedByUser = FAbortedByUser.load();
    // Other threads may not touch the held list, so their event is queued by itself.
    if (QThread::currentThread() != this) {
        ++FPostedEvents;
        QMetaObject::invokeMethod(
            this,
            [this, kind, copy = Progress]() mutable {
                // The owner works on a copy that is not read back. A result it writes here is
                // lost, unlike one written during RaiseEvent().
                Owner->JobEvent(*JobInfo, kind, copy);
                --FPostedEvents;
            },
            Qt::QueuedConnection);
        return;
    }
    // The clock starts with the first event of a batch, so the 50 ms limit applies to the oldest
    // one.
    if (FHeldEvents.empty())
        FHeldSince.start();
    FHeldEvents.emplace_back(kind, Progress);
    constexpr size_t kMostHeld = 64;
    if (FHeldEvents.size() >= kMostHeld || FHeldSince.elapsed() >= 50)
        SendPostedEvents();
}

void TBackupThread::SendPostedEvents()
{
    if (FHeldEvents.empty() || QThread::currentThread() != this)
        return;
    // Counted before the call is queued: the owner may start on the batch at once, and its
    // decrements must not come first.
    FPostedEvents += int(FHeldEvents.size());
    QMetaObject::invokeMethod(
        this,
        [this, events = std::move(FHeldEvents)]() mutable {
            for (auto& [kind, copy] : events) {
                Owner->JobEvent(*JobInfo, kind, copy);
                // Counted down per event rather than per batch, so the backlog seen by PostEvent()
                // shrinks while the owner works through it.
                --FPostedEvents;
            }
        },
        Qt::QueuedConnection);
    // The list was moved into the lambda; clearing it gives the next batch a list that is certain
    // to be empty.
    FHeldEvents.clear();
}

// Asks the owner where an archive is and blocks until it answers. An empty path means no answer,
// which is also the outcome without an owner.
QString TBackupThread::RaiseLocateArchive(const QString& archiveFileName)
{
    LocatedArchivePath.clear();
    LocatedArchiveAnswered = false;
    if (Owner) {
        CallOnOwner([&] { LocatedArchivePath = Owner->LocateArchive(*JobInfo, archiveFileName); });
        LocatedArchiveAnswered = !LocatedArchivePath.isEmpty();
    }
    // A pause or cancel that came while the owner was being asked takes effect here, before the
    // job uses the answer.
    WaitAtGate();
    return LocatedArchivePath;
}

// Works like RaiseLocateArchive(), for a volume of an archive: empty means not answered.
QString TBackupThread::RaiseSelectVolume(const QString& volumeFileName)
{
    VolumeFileName.clear();
    VolumeFileAnswered = false;
    if (Owner) {
        CallOnOwner([&] { VolumeFileName = Owner->SelectVolume(*JobInfo, volumeFileName); });
        VolumeFileAnswered = !VolumeFileName.isEmpty();
    }
    WaitAtGate();
    return VolumeFileName;
}

int TBackupThread::RaiseFTPConnection(TZEVFTPConnectionParams* params)
{
    PromptFTPParams = params;
    // Cancel is the preset answer, so a missing owner or null params counts as a refusal to
    // connect.
    PromptFTPResult = mrOwnerCancel;
    if (Owner && params)
        CallOnOwner([&] { PromptFTPResult = Owner->FTPConnection(*params); });
    WaitAtGate();
    return PromptFTPResult;
}

void TBackupThread::RaiseArchivePassword(bool wrong)
{
    TZEVBPromptOutcome outcome;
    // Preset to abort: with no owner to ask, the job ends as aborted instead of going on without a
    // password.
    outcome.Abort = true;
    if (Owner)
        CallOnOwner([&] { outcome = ::AskArchivePassword(*Owner, wrong); });
    // The answer is kept both as bytes and as text, and both are set before the abort is looked
    // at.
    ArchivePasswordAnswer = ArchivePasswordBytes(outcome.Password);
    ArchivePasswordText = outcome.Password;
    if (outcome.Abort)
        SetJobResult(jrAborted);
    WaitAtGate();
}

void TBackupThread::RaiseEncryptionPassword()
{
    TZEVBPromptOutcome outcome;
    outcome.Abort = true;
    if (Owner)
        CallOnOwner([&] { outcome = ::AskEncryptionPassword(*Owner, jeEncryptionPassword); });
    // The password goes into the profile's encryption parameters even when the outcome is an
    // abort; the result set below is what stops the job.
    if (Profile)
        Profile->GetEncryptionParams()->SetPassword(outcome.Password);
    if (outcome.Abort)
        SetJobResult(jrAborted);
    WaitAtGate();
}

// ---- log, status and progress ---------------------------------------------------------------

QString TBackupThread::Translate(const char* text) const
{
    return ZEVTranslate(text);
}

QString TBackupThread::FormatDateTimeText(const QDateTime& value) const
{
    const QLocale locale = QLocale::system();
    return locale.toString(value.date(), QLocale::ShortFormat) + QLatin1Char(' ')
           + locale.toString(value.time(), QLocale::LongFormat);
}

// Adds a line to the text log, to the HTML log if the profile uses one, and passes it to the
// owner. Levels 1 and 2 count as warning and error, levels 6 to 8 are dropped entirely. A paused
// job stops here before the line is recorded.
void TBackupThread::LogLine(const QString& lineText, uint8_t level, uint8_t style)
{
    if (level >= 6 && level <= 8)
        return;
    // Names in the line (from archives, catalogs, the disk) neither start lines of their own
    // nor reorder the line's text; folders are named as the user knows them.
    const QString text = VisibleText(ShownPath(lineText));
    WaitAtGate();
    Progress.LogText = text;
    Progress.LogLevel = level;
    Progress.LogStyle = style;
    if (Profile && Profile->LogFormat == logfHTML) {
        switch (level) {
        case 0: HTMLLog << QStringLiteral("<tr><td class=\"StyleInfo\">"); break;
        case 1: HTMLLog << QStringLiteral("<tr><td class=\"StyleWarning\">"); break;
        case 2: HTMLLog << QStringLiteral("<tr><td class=\"StyleError\">"); break;
        default: HTMLLog << QStringLiteral("<tr><td>"); break;
        }
        // File names may contain characters such as < or &, so the text is escaped before it
        // becomes a table cell.
        HTMLLog << text.toHtmlEscaped() << QStringLiteral("</td></tr>");
    }
    TextLog << text;
    // A line per stored or restored file need not hold the job up, nor one per file that failed
    // or was refused: a run of failures goes as fast as a run of files that succeed.
    const bool fileJob = JobKind == jkBackup || JobKind == jkRestore;
    // Lines of style 2 in a backup or restore are posted without waiting. With JobProgressNoFiles
    // set they are not sent to the owner at all, yet both logs above already have them. Other
    // warnings and errors of such jobs are posted whatever that setting says, and of the rest it
    // holds back those whose style is not 0.
    if (fileJob && style == 2 && (!Profile || !Profile->JobProgressNoFiles))
        PostEvent(jeLogLine);
    else if (fileJob && style != 2 && (level == 1 || level == 2))
        PostEvent(jeLogLine);
    else if (style == 0 || !Profile || !Profile->JobProgressNoFiles)
        RaiseEvent(jeLogLine);
    // Errors goes on counting past kErrorLinesKept; only the list of kept lines stops growing.
    if (level == 1)
        ++Warnings;
    else if (level == 2 && ++Errors <= kErrorLinesKept)
        ErrorLines << text;
}

void TBackupThread::SetStatusText(const QString& text)
{
    Progress.StatusText = text;
    RaiseEvent(jeStatusText);
}

QString TBackupThread::ClosingDetail() const
{
    const QString review = Translate("Review the log for more details.");
    return RefusedSummary.isEmpty() ? review : RefusedSummary + QLatin1Char(' ') + review;
}

void TBackupThread::SetStatusDetail(const QString& text)
{
    Progress.StatusDetail = VisibleText(ShownPath(text));
    RaiseEvent(jeStatusDetail);
}

void TBackupThread::SetCurrentItem(const QString& text)
{
    // A name shown in the progress window: one line, drawn in its stored order.
    Progress.CurrentItem = VisibleText(ShownPath(text));
    if (ProgressMode != progressnotifFull)
        return;
    // Coalesced like the progress: at most one name every 100 ms; a held-back name goes out with
    // the next progress event. An emptied item goes out at once.
    if (text.isEmpty() || !FLastItemEvent.isValid() || FLastItemEvent.elapsed() >= 100)
        SendCurrentItem();
    else
        FItemPending = true;
}

void TBackupThread::SendCurrentItem()
{
    // The record holds just the newest name, so names replaced within the 100 ms are never sent.
    FItemPending = false;
    FLastItemEvent.start();
    RaiseEvent(jeCurrentItem);
}

// Gives the overall percentage from the steps. It reaches 100 only in the finished phase, and for
// jobs other than a sync it does not fall below Progress.ShownPercent.
int TBackupThread::ComputePercent() const
{
    if (StepsTotal == 0)
        return 0;
    // Multiplied in 64 bits, since 30,000,000 steps times 100 no longer fit into an int. The first
    // test caps counts that overshoot the total.
    int p = StepsDone >= StepsTotal ? 100 : int(int64_t(StepsDone) * 100 / StepsTotal);
    if (Progress.Phase != jpFinished) {
        // Work that has begun shows at least 1: 1 step of 500 gives 0 and is raised to 1. At the
        // other end 1000 of 1000 is lowered to 99 until the job is finished.
        if (p == 0 && Progress.Phase >= jpGathering && Progress.Phase <= 3)
            p = 1;
        if (p > 99)
            p = 99;
    }
    if (JobKind != jkSync && p < Progress.ShownPercent)
        p = Progress.ShownPercent;
    return p;
}

void TBackupThread::UpdateProgress(bool force)
{
    WaitAtGate();
    if (ProgressMode == progressnotifFull) {
        FullProgressUpdate(force);
        return;
    }
    const int old = Progress.Percent;
    // With no total there is nothing to measure: 0 is sent only when forced or when another value
    // was shown before.
    if (StepsTotal == 0) {
        Progress.Percent = 0;
        if (force || old != 0)
            RaiseEvent(jeProgress);
        return;
    }
    Progress.Percent = ComputePercent();
    // Seconds of work without pauses: with a start at tick 1000, now 61000 and 20000 ticks paused,
    // this gives 40.
    Progress.ElapsedSeconds = int((GetTickCount() - StartTick - PausedTicks) / 1000);
    if (force || Progress.Percent != old)
        RaiseEvent(jeProgress);
}

void TBackupThread::FullProgressUpdate(bool force)
{
    Progress.Percent = ComputePercent();
    Progress.ItemPercent = ItemStepsTotal == 0 ? 0
                           : ItemStepsDone >= ItemStepsTotal
                               ? 100
                               : int(int64_t(ItemStepsDone) * 100 / ItemStepsTotal);
    Progress.ElapsedSeconds = int((GetTickCount() - StartTick - PausedTicks) / 1000);
    if (FSpeedMeterActive)
        Progress.Speed = GetTransferSpeed();
    // Coalesced: a changed overall percentage goes out at once, anything else at most every 100 ms.
    const bool changed = Progress.Percent != FLastSentPercent;
    // The first event goes out at once because its timer has not started yet. What is held back
    // here is sent by WaitAtGate() after 100 ms, or by the next SendProgress().
    if (force || changed || !FLastProgressEvent.isValid() || FLastProgressEvent.elapsed() >= 100)
        SendProgress(true);
    else
        FProgressPending = true;
}

void TBackupThread::SendProgress(bool force)
{
    // A held-back name goes first, so the owner has the item before the percentage that belongs to
    // it. This happens even when no progress is pending and the method returns below.
    if (FItemPending)
        SendCurrentItem();
    if (!force && !FProgressPending)
        return;
    FProgressPending = false;
    FLastSentPercent = Progress.Percent;
    FLastProgressEvent.start();
    RaiseEvent(jeProgress);
}

void TBackupThread::UpdateItemProgress()
{
    WaitAtGate();
    if (ProgressMode != progressnotifFull)
        return;
    const int p = ItemStepsTotal == 0 ? 0
                  : ItemStepsDone >= ItemStepsTotal ? 100
                                                    : int(int64_t(ItemStepsDone) * 100 / ItemStepsTotal);
    // Only a changed whole percent goes further, which keeps calls made per block of data cheap.
    if (p != Progress.LastItemPercent) {
        Progress.LastItemPercent = p;
        FullProgressUpdate(false);
    }
}

void TBackupThread::RaisePhaseEvent()
{
    SendProgress(false); // a phase ends: the last progress goes out first
    RaiseEvent(jePhase);
}

void TBackupThread::CountFile(uint8_t kind, bool processed, int64_t size)
{
    // A processed file enters the totals and the processed counts as well as its own category.
    // CountFile(3, true, 500) adds one file and 500 bytes to the total, processed and failed
    // figures; with false only the failed ones change.
    if (processed) {
        ++Progress.TotalFiles;
        Progress.TotalSize += size;
        ++Progress.ProcessedFiles;
        Progress.ProcessedSize += size;
    }
    switch (kind) {
    case 1: ++Progress.IncludedFiles; Progress.IncludedSize += size; break;
    case 2: ++Progress.ExcludedFiles; Progress.ExcludedSize += size; break;
    case 3: ++Progress.FailedFiles; Progress.FailedSize += size; break;
    default: break;
    }
}

void TBackupThread::StartSpeedMeter()
{
    FSpeedLastTick = GetTickCount();
    // From this zero the first reading divides the whole of TransferDone by the time since this
    // call.
    FSpeedLastBytes = 0;
    Progress.Speed = 0;
    Progress.SpeedShown = true;
    FSpeedMeterActive = true;
}

void TBackupThread::StopSpeedMeter()
{
    Progress.SpeedShown = false;
    FSpeedMeterActive = false;
}

int64_t TBackupThread::GetTransferSpeed()
{
    if (TransferDone == 0)
        return 0;
    const uint32_t now = GetTickCount();
    const uint32_t ms = now - FSpeedLastTick;
    // Guards the division below against 0 ms and, once a first sample exists, renews the speed at
    // most once a second; in between the last value is returned.
    if (ms == 0 || (ms < 1000 && FSpeedLastBytes > 0))
        return Progress.Speed;
    // Bytes per millisecond, rounded and then scaled to bytes per second, so the speed moves in
    // steps of 1000. 1,234,567 bytes in 1000 ms give 1235 and thus 1,235,000; less than 500 bytes
    // a second shows as 0.
    Progress.Speed = std::llround(double(TransferDone - FSpeedLastBytes) / ms) * 1000;
    FSpeedLastTick = now;
    FSpeedLastBytes = TransferDone;
    return Progress.Speed;
}

// ---- PrepareJob ----------------------------------------------------------------------------------

void TBackupThread::Refuse(const QString& line)
{
    LogLine(line, 2);
    FResult.store(jrErrors);
    // This flag makes run() skip RunJob(), so a refused job does no work even if its thread is
    // started.
    FRefused = true;
}

// Sets up one job before the thread starts. On false the reason is logged and the result is
// jrErrors. The resets at the top clear the record, logs and held folders left by an earlier
// preparation.
bool TBackupThread::PrepareJob(const QString& profileFile, const QString& itemName, uint8_t jobKind,
                               TJobInfo* jobInfo, const QString& tempRoot, uint8_t runBackupType, bool simulated)
{
    // 1-2
    Progress = TZEVJobProgress();
    FAbortedByUser.store(false);
    FResultFinal.store(false);
    if (jobInfo)
        JobInfo = jobInfo;
    JobFolder = IncludeTrailingBackslash(tempRoot);
    CustomTempUsed = false;
    TextLog.clear();
    HTMLLog.clear();
    ErrorLines.clear();
    Simulated = simulated;
    FResult.store(0);
    FRefused = false;
    FJobFolderMade = false;
    FCustomTemp.Close();
    FJobFolderHeld.Close();
    FJobFolderParent.Close();
    FCustomTempRefusal.clear();
    JobKind = jobKind;

    // The main catalog's key (a long derivation) is made ready on a thread of its own while the
    // profile loads and the sources are listed; the catalog's open takes it or waits for it.
    if (jobKind == jkBackup || jobKind == jkSync || jobKind == jkCleanup)
        FMainKeyAhead = TZEVBMainCatalog::DeriveKeyAhead(TBackupSet::MainCatalogFileName(profileFile));

    // 3-4: the profile copy, loaded and locked
    Profile = new TBackupSet(profileFile, TBackupSet::cmLoad);
    const QString cannotOpen = Translate("Cannot open backup set:") + QLatin1Char(' ') + Profile->GetName();
    if (Profile->CheckInUse()) {
        Refuse(cannotOpen + QStringLiteral(" [LOCKED]"));
        return false;
    }
    // The data is dropped and read again under the lock, so that the job works on what it has
    // locked and not on an earlier reading. An exception is not reported here; the checks below
    // notice the failed load.
    try {
        Profile->UnloadProfileData();
        Profile->LoadProfileData(TBackupSet::lmLock, FProfileLock.get());
    } catch (...) {
    }
    if (!Profile->DataLoaded || !FileExistsLong(profileFile)) {
        Refuse(cannotOpen);
        return false;
    }
    if (!Profile->IsLocked()) { // another holder took it between the check and the load
        Refuse(cannotOpen + QStringLiteral(" [LOCKED]"));
        return false;
    }

    // 5: settings as they are now, the FTP defaults and the saved servers
    TZEVBWorkSettings* live = GlobalWorkSettings();
    // The job works on a snapshot, so settings changed while it runs do not reach it. Without live
    // settings it gets default ones.
    Settings = live ? live->Snapshot() : std::make_unique<TZEVBWorkSettings>();
    FTPDefaultParams = Settings->GlobalFTPConnectionParams();
    CreateFTPPool();
    ResolveServerSettings();

    // 6-9
    // The profile's own temporary folder is reached as the folders a job is told to use (made
    // where missing) and held: the job's folder is made, used and removed through it.
    if (Profile->UseCustomTemp && !Profile->CustomTempDir.isEmpty()) {
        if (FCustomTemp.Reach(zevb::platform::NativePath(ExcludeTrailingBackslash(Profile->CustomTempDir)), true)
            && !FCustomTemp.Path().isEmpty()) {
            // From here the job folder's parent is the profile's own folder. If that folder cannot
            // be reached, JobFolder stays at tempRoot.
            JobFolder = IncludeTrailingBackslash(zevb::platform::WindowsPath(FCustomTemp.Path()));
            CustomTempUsed = true;
        } else if (errno == ELOOP || errno == EREMOTE) {
            // With a refusal text set, RunJob() fails the job instead of falling back to tempRoot.
            FCustomTempRefusal = ToldFolderRefusal(errno);
        }
    }
    ProgressMode = uint8_t(Profile->JobProgressNotificationMode);
    // A sync profile always runs as a sync, whatever kind was asked for.
    JobKind = Profile->BackupSetType == bsSync ? uint8_t(jkSync) : jobKind;
    RestoreArchiveItem = itemName.isEmpty() ? nullptr : Profile->FindArchiveItem(itemName);

    // 10-12
    if (Profile->LogFormat == logfHTML)
        WriteHTMLHead();
    NewArchiveItem = nullptr;
    Profile->RunBackupType = TZEVBBackupType(runBackupType);
    switch (JobKind) {
    case jkBackup:
        VersionType = uint8_t(Profile->ChooseVersionType());
        ArchiveComment.clear();
        break;
    case jkCleanup:
        // A cleanup that makes a backup first starts with a full one.
        VersionType = bkFull;
        ArchiveComment.clear();
        break;
    default:
        break;
    }
    // 13
    Progress.ShownPercent = 0;
    StopSpeedMeter();
    Profile->moveToThread(this); // the runs create objects under it in the job thread
    // Tells run() to move the profile back. Qt lets an object be pushed only from the thread it
    // currently lives in, so the owner could not fetch it itself.
    FProfileMoved = true;
    return true;
}

// Replaces connection data in the job's profile with that of the saved server it names by ID. An
// FTP entry with an empty ID keeps the parameters stored in the profile.
void TBackupThread::ResolveServerSettings()
{
    const TZEVBWorkSettings& s = *Settings;
    if ((Profile->BackupSetType == bsBackup || Profile->BackupSetType == bsCleanup)
        && Profile->TargetLocationType == locFTP && !Profile->FTPServerID.isEmpty())
        s.AssignFTPServerParams(Profile->GetTargetFTPConnectionParams(), Profile->FTPServerID);
    TBackupItems* items = Profile->GetBackupItems();
    for (int i = 0; i < items->Count(); ++i) {
        TBackupItem* item = items->GetItem(i);
        const bool ftp = item->GetBIType() == biFTPFiles
                         || (item->GetBIType() == biSync && item->SyncParams()->SyncType == syncLocalFTP);
        if (ftp && !item->FTPParams()->FTPServerID.isEmpty())
            s.AssignFTPServerParams(item->FTPParams()->GetFTPConnectionParams(), item->FTPParams()->FTPServerID);
    }
    TZEVBSMTPParams* mail = Profile->GetLogSMTPParams();
    // The mail parameters stay as they are when no saved server has this ID.
    if (const TZEVSMTPServer* server = s.SMTPServers()->FindByID(mail->SMTPServerID))
        mail->GetSMTPConnectionParams()->AssignServer(server->GetSMTPConnectionParams());
}

// Opens the page and the table that LogLine() fills with rows. The classes StyleInfo, StyleWarning
// and StyleError are the ones it gives to levels 0, 1 and 2, so the names must match.
void TBackupThread::WriteHTMLHead()
{
    const QString tab = QStringLiteral("\t");
    HTMLLog << QStringLiteral("<html>") << QStringLiteral("<head>")
            << QStringLiteral("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />")
            << QStringLiteral("<title>") + AppProductName().toHtmlEscaped() + QStringLiteral(" Log</title>")
            << QStringLiteral("<style type=\"text/css\">") << QStringLiteral("<!--") << QStringLiteral("body {")
            << tab + QStringLiteral("font-style : normal;") << tab + QStringLiteral("font-size : 11px;")
            << tab + QStringLiteral("font-family : Verdana, Helvetica, sans-serif;")
            << tab + QStringLiteral("color : Black;") << tab + QStringLiteral("background-color: White;")
            << QStringLiteral("}") << QStringLiteral("td {") << tab + QStringLiteral("font-style : normal;")
            << tab + QStringLiteral("font-size : 11px;")
            << tab + QStringLiteral("font-family : Verdana, Helvetica, sans-serif;") << QStringLiteral("}")
            << QStringLiteral(".StyleInfo {") << tab + QStringLiteral("color: #0033CC;") << QStringLiteral("}")
            << QStringLiteral(".StyleWarning {") << tab + QStringLiteral("color: #FF9900;") << QStringLiteral("}")
            << QStringLiteral(".StyleError {") << tab + QStringLiteral("color: #FF0000;") << QStringLiteral("}")
            << QStringLiteral(".StyleNone {") << tab + QStringLiteral("color: #000000;") << QStringLiteral("}")
            << QStringLiteral("-->") << QStringLiteral("</style>") << QStringLiteral("</head>")
            << QStringLiteral("<body>")
            << QStringLiteral("<table width=\"100%\" border=\"0\" cellpadding=\"3\" cellspacing=\"1\">");
}

// ---- the thread function and RunJob --------------------------------------------------------------

void TBackupThread::run()
{
    // Under Linux's usual scheduling policy QThread priorities have no effect, so a priority other
    // than normal is applied as a nice value, from within the thread it concerns.
    if (priority() != QThread::NormalPriority)
        ApplyJobThreadNice(JobThreadNiceStep(priority()));
    if (!FRefused) {
        try {
            RunJob();
        } catch (...) {
            // An exception leaving run() would end the whole program; it is only noted here, and
            // the steps below still take place.
            FEscapedException = true;
        }
    }
    // No gate follows any more, so events still held must go out now or they would be lost.
    SendPostedEvents();
    if (FProfileMoved && Profile) {
        Profile->moveToThread(thread()); // back to the owner, who frees it
        FProfileMoved = false;
    }
}

// Makes the job's folder and returns its path, or an empty string on failure, which RunJob() logs.
// Parent and folder stay held for RemoveJobFolder().
QString TBackupThread::MakeJobFolder()
{
    namespace pf = zevb::platform;
    // Made exclusively and held from its making: the job's files go below it, and it goes at the
    // job's end through what is held, whatever is put at its name meanwhile.
    const bool custom = CustomTempUsed && FCustomTemp.IsHeld();
    if (!(custom ? FJobFolderParent.Hold(FCustomTemp)
                 : FJobFolderParent.Reach(pf::NativePath(ExcludeTrailingBackslash(JobFolder)))))
        return QString();
    // Another process can take the proposed name before Make() does. EEXIST then leads to a new
    // proposal, up to 1000 times; any other error ends the attempts, as a new name would not help.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString candidate = UniqueDirectoryName(JobFolder, JobFolderName(), 0, false);
        if (candidate.isEmpty())
            break;
        // Make() works relative to the held parent and needs only the last part: C:\Temp\Backup_x
        // gives Backup_x.
        const QByteArray raw = QFile::encodeName(candidate.mid(candidate.lastIndexOf(QLatin1Char('\\')) + 1));
        if (FJobFolderHeld.Make(FJobFolderParent.Fd(), raw, 0700)) {
            FJobFolderRaw = raw;
            // In the profile's own folder the job reaches it through the folder held.
            const QString held = custom ? FJobFolderHeld.Path() : QString();
            return held.isEmpty() ? candidate : pf::WindowsPath(held);
        }
        if (errno != EEXIST)
            break;
    }
    FJobFolderParent.Close();
    return QString();
}

void TBackupThread::RemoveJobFolder()
{
    // Removal needs both handles. After a failed MakeJobFolder() the parent is closed, so nothing
    // is deleted.
    if (FJobFolderHeld.IsHeld() && FJobFolderParent.IsHeld())
        zevb::platform::RemoveHeldTree(FJobFolderParent.Fd(), FJobFolderRaw, FJobFolderHeld);
    FJobFolderHeld.Close();
    FJobFolderParent.Close();
}

QString TBackupThread::JobFolderName() const
{
    const QString name = Profile->GetName();
    switch (JobKind) {
    case jkBackup: return QStringLiteral("Backup_") + Profile->BackupFileName;
    case jkCleanup: return QStringLiteral("Cleanup_") + name;
    case jkTest: return QStringLiteral("Test_") + Profile->BackupFileName;
    case jkRestore:
        return Profile->BackupSetType == bsEncrypt ? QStringLiteral("Dec_") + name
                                                   : QStringLiteral("Restore_") + Profile->BackupFileName;
    case jkSync: return QStringLiteral("Sync_") + name;
    case jkPublish: return QStringLiteral("Publish_") + name;
    default: return QStringLiteral("Enc_") + name;
    }
}

void TBackupThread::WriteHeaderLines()
{
    const QString name = Profile->GetName();
    const bool temporary = JobInfo->TemporaryProfile;
    auto pair = [this](const char* caption, const QString& value) {
        return Translate(caption) + QStringLiteral(": ") + value;
    };
    switch (JobKind) {
    case jkBackup: LogLine(pair("Running backup job", name), 0, 1); break;
    case jkCleanup: LogLine(pair("Running cleanup job", name)); break;
    case jkTest:
        LogLine(temporary ? Translate("Running archive test:")
                          : Translate("Running archive test:") + QLatin1Char(' ') + name, 0, 1);
        break;
    case jkRestore:
        if (Profile->BackupSetType == bsEncrypt)
            LogLine(Translate("Running decryption job:") + QLatin1Char(' ') + name, 0, 1);
        else
            LogLine(temporary ? Translate("Running restore job:")
                              : Translate("Running restore job:") + QLatin1Char(' ') + name, 0, 1);
        break;
    case jkSync: LogLine(Translate("Running synchronization job:") + QLatin1Char(' ') + name, 0, 1); break;
    case jkEncrypt: LogLine(Translate("Running encryption job:") + QLatin1Char(' ') + name, 0, 1); break;
    default: break;
    }
    // What follows describes how a backup is stored, so it is written for a backup and for a
    // cleanup that makes one first.
    if (JobKind != jkBackup && !(JobKind == jkCleanup && Profile->BackupFirst))
        return;
    LogLine(Translate("Target:") + QLatin1Char(' ') + Profile->GetTargetsText());
    if (Profile->ArchiveStorageType == storeCompress)
        LogLine(pair("Storage", Translate("Compressed file")));
    else if (Profile->ArchiveStorageType == storeFlat)
        LogLine(pair("Storage", Translate("Copy")));
    // Stays null for encryption, which logs its own method line and has no compression or password
    // lines.
    const char* method = nullptr;
    switch (Profile->JobType) {
    case jtZip: method = "Compress (Zip)"; break;
    case jtSQX: method = "Compress (SQX)"; break;
    case jt7Zip: method = "Compress (7-Zip)"; break;
    case jtEncrypt: LogLine(pair("Method", Translate("Encrypt"))); break;
    default: break;
    }
    if (method) {
        LogLine(pair("Method", Translate(method)));
        LogLine(pair("Compression Ratio", Profile->GetCompressionLevelText()));
        LogLine(pair("Password", Profile->GetPasswordText()));
    }
    QString type = pair("Backup Type", BackupTypeName(VersionType));
    if (VersionType == bkIncremental || VersionType == bkDifferential) {
        // Size is always listed as a criterion, the others by setting, as in "Backup Type:
        // Incremental (Size, Date Modified)", provided BackupTypeName() gives that name.
        type += QStringLiteral(" (") + Translate("Size");
        if (Profile->IncrCheckDate)
            type += QStringLiteral(", ") + Translate("Date Modified");
        if (Profile->IncrCheckABit)
            type += QStringLiteral(", ") + Translate("Archive Bit");
        if (Profile->IncrCheckCRC32)
            type += QStringLiteral(", ") + Translate("CRC32");
        type += QLatin1Char(')');
    }
    LogLine(type);
}

// The whole course of a job. The closing part, with log, status, unlocking and jeFinished, also
// runs when the job folder could not be made or the work threw, so the owner gets its final event
// in those cases too.
void TBackupThread::RunJob()
{
    // 1-3
    StartTime = QDateTime::currentDateTime();
    StartTick = GetTickCount();
    PausedTicks = 0;
    UseVSS = Profile->UseVSS && TZEVVSSLink::IsAvailable();
    if (Simulated)
        LogLine(Translate("Simulation mode: ON"));
    WriteHeaderLines();
    if (Profile->UseVSS && !UseVSS)
        LogLine(Translate("Volume Shadow Copy is not available on this system: files are read as they are."), 1);

    // 4: the job's own folder, made at once and private
    const QString folder = !FCustomTempRefusal.isEmpty() ? QString() : MakeJobFolder();
    if (!FCustomTempRefusal.isEmpty()) {
        LogLine(Translate("Cannot create the job folder in") + QLatin1Char(' ') + Profile->CustomTempDir
                    + QStringLiteral(" (") + FCustomTempRefusal + QLatin1Char(')'),
                2);
        MarkJobFailed();
    } else if (folder.isEmpty()) {
        LogLine(Translate("Cannot create the job folder in") + QLatin1Char(' ') + JobFolder, 2);
        MarkJobFailed();
    } else {
        // From here JobFolder names the job's own folder and no longer its parent.
        JobFolder = IncludeTrailingBackslash(folder);
        FJobFolderMade = true;
        if (StepHook)
            StepHook(*this, QStringLiteral("job folder"));
    }

    // 5-6
    LogLine(Translate("Started on:") + QLatin1Char(' ') + FormatDateTimeText(StartTime));
    LogLine(kDashLine, 5);
    if (FJobFolderMade) {
        try {
            switch (JobKind) {
            case jkBackup: RunBackup(); break;
            case jkRestore: RunRestore(); break;
            case jkSync: RunSync(); break;
            case jkCleanup:
                if (Profile->BackupFirst)
                    RunBackup();
                // Nothing is cleaned up unless the backup before it left the result at 0; a failed
                // or aborted backup must not be followed by deletions.
                if (GetJobResult() == 0)
                    RunCleanup();
                break;
            case jkPublish: RunUpload(); break;
            case jkTest: RunTest(); break;
            default: break; // the encryption job runs nothing
            }
        } catch (...) {
            LogLine(Translate("Unexpected error [E1058]"), 2);
            MarkJobFailed();
        }
    }

    // 7-8
    Progress.Phase = jpFinished;
    PrepareLogCopy();
    LogLine(kDashLine, 5);
    int result = 0;
    {
        // From here the result is the one the log reports: a cancel that comes during the last
        // steps (saving the log, closing the catalog) no longer turns it into an abort.
        QMutexLocker lock(&FGateLock);
        // Read and closed in one locked step, so that no cancel can change the result between the
        // two. The local copy decides all messages below.
        result = FResult.load();
        FResultFinal.store(true);
    }
    if (result == 0) {
        // Equal totals give 100 percent, and the finished phase set above lifts the limit of 99. A
        // value other than 0 is needed, because a job without steps would otherwise show 0.
        StepsTotal = StepsDone = ItemStepsTotal = ItemStepsDone = 10001;
        UpdateProgress(false);
        // The counts as they ended, whatever changed after the last progress event.
        SendProgress(true);
        SetCurrentItem(QString());
        SetStatusText(Translate("Job finished."));
        const char* detail = nullptr;
        // Warnings and logged errors can exist while the result is 0, so the counters decide here
        // whether the success texts may be used.
        if (Warnings > 0 || Errors > 0)
            detail = "There are warnings. Review the log for more details.";
        else if (Simulated)
            detail = "Simulation finished: no files were changed.";
        else
            switch (JobKind) {
            case jkBackup: detail = "All files were backed up successfully."; break;
            case jkTest: detail = "Archives were tested successfully."; break;
            case jkRestore: detail = "All files were restored successfully."; break;
            case jkSync: detail = "All folders were synchronized successfully."; break;
            case jkCleanup: detail = "All items were deleted successfully."; break;
            default: break;
            }
        // Entries left out (skipped duplicates) are counted by reason here too.
        if (!RefusedSummary.isEmpty())
            SetStatusDetail(ClosingDetail());
        else if (detail)
            SetStatusDetail(Translate(detail));
    } else {
        // Sends the final counts without touching the steps, so the percentage stays where the job
        // stopped.
        SendProgress(true);
        // An aborted job says so in its status too, not only in its log.
        SetStatusText(Translate(result == jrErrors ? "Job finished with errors."
                                : result != jrAborted ? "Job finished with warnings."
                                : FAbortedByUser.load() ? "Job aborted by user."
                                                        : "Job aborted."));
        SetStatusDetail(ClosingDetail());
    }

    // 9-10
    LogLine(Translate("Started on:") + QLatin1Char(' ') + FormatDateTimeText(StartTime));
    LogLine(Translate("Completed on:") + QLatin1Char(' ') + FormatDateTimeText(QDateTime::currentDateTime()));
    LogLine(Translate("Time elapsed:") + QLatin1Char(' ') + ElapsedTimeText(StartTick));
    if (result == 0) {
        LogLine(Translate("Job finished."));
    } else if (result == jrAborted) {
        LogLine(Translate(FAbortedByUser.load() ? "Job aborted by user." : "Job aborted."), 1);
    } else {
        SetStatusText(Translate("Job finished with errors"));
        SetStatusDetail(ClosingDetail());
        LogLine(Translate("Job finished with errors."), 2);
    }

    // 11-13
    try {
        // A failure to finish the log is swallowed, because the profile must still be unlocked and
        // the catalog closed below.
        FinishJobLog();
    } catch (...) {
    }
    {
        // Taken for the same reason as in the destructor: a cancel from another thread may be
        // using these objects.
        QMutexLocker lock(&FCancelLock);
        FVSS.reset();
        FreeFTPPool();
    }
    Profile->Unlock(FProfileLock.get());
    TZEVBMainCatalog& catalog = Profile->MainCatalog();
    if (catalog.Database && catalog.Database->Connected()) {
        // A simulated job neither commits nor compacts the catalog; it only closes it.
        if (!Simulated) {
            if (catalog.Database->InTransaction())
                catalog.Database->Commit();
            // Compacted only when pages were freed: an already compact file is not rewritten.
            if (catalog.Database->FreePageCount() != 0)
                catalog.Database->Vacuum();
        }
        catalog.Close();
    }
    // Drops the key prepared by PrepareJob(), which is of no use once the catalog is closed.
    FMainKeyAhead.reset();
    // 14
    SendProgress(false);
    // Sent last and waited for: the owner has then handled all earlier events of this thread and
    // finds the profile unlocked and the catalog closed. The profile object still belongs to the
    // job thread until run() moves it back, so it must not be freed in response to this event.
    RaiseEvent(jeFinished);
}
