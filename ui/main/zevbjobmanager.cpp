/*
 * Takes profile jobs from the start request to the end. A request reaches StartJob, which refuses
 * or marks the profile busy, makes a row that owns the job record and its log, prepares a thread
 * and lets AdmitJob start it or keep it waiting. JobEvent carries progress into row and window;
 * JobFinished takes the job off the list, releases the profile and lets waiting jobs go on. Jobs
 * run by the service have no thread here and are followed through MirrorCounters and
 * EndMirroredJob. Records live as long as their rows, so pointers to them end with DeleteJobRow.
 */
#include "zevbjobmanager.h"
#include "frmrestore.h"
#include "viewerform.h"

#include "frmcustomizetv.h"
#include "dialogrunners.h"

#include "backupsetsmanager.h"
#include "frmcdrwinsertmedia.h"
#include "frmcompressorenterpassword.h"
#include "framerunningjobs.h"
#include "frmbackupprogress.h"
#include "frmenterpassword.h"
#include "frmjobstart.h"
#include "frmmain.h"
#include "frmrunningjobs.h"
#include "framescheduledtasks.h"
#include "maincommands.h"
#include "mainhooks.h"
#include "profileviews.h"
#include "zevbglobals.h"
#include "zevbmediawriter.h"
#include "zevbworkerwait.h"
#include "zevdialogqueue.h"

#include "engine/archivers/zevcompressorgetpass.h"
#include "engine/ftp/zevftpmanager.h"
#include "engine/jobs/backupthread.h"
#include "engine/jobs/jobstarter.h"
#include "engine/media/zevcdrw.h"
#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevapplicationinfo.h"
#include "foundation/zevapplog.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "platform/dostime.h"
#include "platform/paths.h"
#include "profile/archiveitem.h"
#include "profile/backupset.h"
#include "profile/zevscheduleparams.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStackedWidget>
#include <QPointer>
#include <QTimer>

namespace pf = zevb::platform;
using namespace zvbdefs;

namespace {

// The open profile is read again after its job; a view reading its archive items meanwhile keeps
// them until it has finished.
void ReloadOpenProfile(TBackupSetManager* controller, TBackupSet* profile)
{
    // The call may run later. Both pointers are therefore guarded and the open profile is compared
    // again inside: if either object has gone, or another profile has been opened meanwhile,
    // nothing is reloaded.
    RunWhenProfilesIdle([controller = QPointer<TBackupSetManager>(controller), profile = QPointer<TBackupSet>(profile)] {
        if (controller && profile && controller->OpenProfileObject() == profile)
            controller->OpenProfile(profile);
    });
}

// Set by the constructor. The destructor clears it only while it still points to that same
// manager, so a manager made later stays registered when an earlier one ends.
TZEVBJobManager* gJobManager = nullptr;

// A job's result as a balloon's kind: information, warning (aborted), error.
int BalloonKind(int result)
{
    // Results other than success and abort, jrErrors and jrUnexpected among them, fall through to
    // 2.
    return result == jrSuccess ? 0 : result == jrAborted ? 1 : 2;
}

// The service saved its run into the profile file: the listed profile takes the last runs from
// there, and the schedules view shows them with next runs counted from now.
void RereadServiceRun(TBackupSet* profile)
{
    // This second copy serves only as a source of values. When the file does not load, the listed
    // profile keeps what it has and just the schedules view is refreshed.
    const TBackupSet saved(profile->FileName, TBackupSet::cmLoad);
    if (saved.LoadError().isEmpty()) {
        profile->LastRunDateTime = saved.LastRunDateTime;
        profile->UpdateLastRunAge();
        TZEVScheduleParamsCollection* schedules = saved.GetSchedules();
        for (int i = 0; i < schedules->Count(); ++i) {
            const TZEVScheduleParams* stored = schedules->GetItem(i);
            // Schedules are matched by their ID and not by position, since the lists may differ. A
            // stored schedule that the listed profile does not have is skipped.
            if (TZEVScheduleParams* mine = profile->GetSchedules()->FindByID(stored->ScheduleID)) {
                mine->LastRunTime = stored->LastRunTime;
                mine->Enabled = stored->Enabled;
            }
        }
    }
    if (TframeScheduledTasks* view = MainSchedulesView())
        view->Refresh();
}

int32_t NowAsDos()
{
    return int32_t(pf::DateTimeToDos(QDateTime::currentDateTime(), true));
}

// One decimal with "," between thousands.
QString OneDecimal(double value)
{
    // Rounding comes before grouping, and only the digits left of the dot are grouped: 1234.56
    // becomes "1234.6", is split into 1234 and ".6", and ends as "1,234.6".
    const QString text = QString::number(value, 'f', 1);
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    return FormatThousands(QStringLiteral(","), text.left(dot).toLongLong()) + text.mid(dot);
}

} // namespace

TZEVBJobManager* GlobalJobManager()
{
    return gJobManager;
}

TZEVBJobManager::TZEVBJobManager(TBackupSetsManager* list, QObject* parent, TZEVBJobPolicy policy)
    : QObject(parent), FList(list), FPolicy(policy)
{
    setObjectName(QStringLiteral("JobManager"));
    // Registered before the view is attached below, so that code reached from SetManager already
    // finds this manager through GlobalJobManager().
    gJobManager = this;
    // The running-jobs view shows this manager's rows.
    if (TframeRunningJobs* view = MainRunningJobsView())
        view->SetManager(this);
    // Installed for the whole program; the destructor sets it back to nullptr as its first step.
    SetCompressorPasswordPrompt(std::make_shared<TZEVBCompressorPasswordPrompt>());
}

// The order matters. The links between jobs and windows are cut first and the windows deleted,
// then the threads are stopped and freed, and the rows go last because they own the records that
// both loops read.
TZEVBJobManager::~TZEVBJobManager()
{
    SetCompressorPasswordPrompt(nullptr);
    // The program closes only without local jobs; threads of jobs that never ran go with them.
    for (const auto& row : FRows)
        if (TfrmBackupProgress* window = JobWindow(row->Job.get())) {
            // With this field already null, the destroyed handler set up in CreateJobWindow finds
            // nothing left to reset when the window is deleted below.
            row->Job->ProgressForm = nullptr;
            window->Job = nullptr;
            // CreateJobWindow only borrows ProgramWindow and does not create it, so it is not
            // deleted here.
            if (window != ProgramWindow)
                delete window;
        }
    // A running-jobs window with a parent is deleted by that parent. Only one made without a dock
    // page needs a delete of its own.
    if (FRunningJobs && !FRunningJobs->parent())
        delete FRunningJobs;
    for (const auto& row : FRows) {
        auto* thread = qobject_cast<TBackupThread*>(row->Job->Thread);
        if (!thread)
            continue;
        // Disconnected before the abort, so that signals the thread emits while it stops reach no
        // receiver. wait() then blocks until the thread has ended, because a QThread must not be
        // deleted while it runs.
        thread->disconnect();
        if (thread->isRunning()) {
            thread->AbortByUser();
            thread->wait();
        }
        // The thread's profile copy is freed by hand. The pointer is nulled so that no stale value
        // is left in the thread when it is deleted itself.
        delete thread->Profile;
        thread->Profile = nullptr;
        delete thread;
    }
    FRows.clear();
    if (gJobManager == this)
        gJobManager = nullptr;
}

TBackupSetsManager* TZEVBJobManager::List() const
{
    // A list given to the constructor wins over the global one. The result can still be nullptr,
    // and callers have to test it.
    return FList ? FList : GlobalBackupSetsManager();
}

TBackupSetManager* TZEVBJobManager::Controller() const
{
    TBackupSetsManager* list = List();
    // The list's own controller comes first and the global one is the fallback. It can be nullptr
    // as well.
    return list && list->BackupSetManager ? list->BackupSetManager : zevbmain::BackupSetManager;
}

QWidget* TZEVBJobManager::DialogParent() const
{
    // An open modal dialog has to be the parent, because it blocks input to the other windows and
    // a dialog below one of those could not be used. A main window hidden in the tray is passed
    // over; the last choice is the active window, which may be none.
    if (QWidget* active = QApplication::activeModalWidget())
        return active;
    if (Window && Window->isVisible())
        return Window;
    return QApplication::activeWindow();
}

// For a listed profile this compares addresses and does not read through job.Profile, so a pointer
// to a profile deleted meanwhile gives nullptr and not a crash. A temporary profile is taken
// straight from the record, which is why JobFinished nulls job.Profile after freeing it.
TBackupSet* TZEVBJobManager::LiveProfile(const TJobInfo& job) const
{
    // A temporary profile is the job's own; a listed one may have been deleted meanwhile.
    if (FProgramProfile && job.Profile == FProgramProfile.get())
        return FProgramProfile.get();
    if (job.TemporaryProfile)
        return qobject_cast<TBackupSet*>(job.Profile);
    if (TBackupSetsManager* list = List())
        for (TBackupSet* profile : list->Profiles())
            if (profile == job.Profile)
                return profile;
    return nullptr;
}

bool TZEVBJobManager::StartedWithParameters() const
{
    // True makes a run hands-off: the main window goes to the tray, progress windows stay in the
    // background and are released at the end, and the main window closes after the last job.
    // Without a main window it is false.
    return Window && Window->ParameterCount() >= 2;
}

TZEVApplog* TZEVBJobManager::AppLog() const
{
    TBackupSetsManager* list = List();
    return list && list->AppLog ? list->AppLog : zevbmain::AppLog;
}

void TZEVBJobManager::Log(const QString& text, int level) const
{
    if (TZEVApplog* log = AppLog())
        log->Add(text, level);
}

void TZEVBJobManager::SystemLog(const QString& text, int level) const
{
    TZEVApplog* log = AppLog();
    if (!log)
        return;
    // Opened on demand, so a run that reports nothing to the event log does not open it here.
    if (!log->EventLog() || !log->EventLog()->Enabled())
        log->OpenEventLog();
    log->ReportEvent(text, level);
}

void TZEVBJobManager::PlaySound(const QString& path, bool enabled) const
{
    const TZEVBWorkSettings* work = GlobalWorkSettings();
    // Three conditions have to hold together: sound is on in general, the sound of this event is
    // on, and there is a list, because the list does the playing.
    if (work && work->SoundEnabled && enabled && List())
        List()->PlaySoundFile(path);
}

void TZEVBJobManager::Balloon(const QString& text, int kind)
{
    const TZVBSettings* settings = GlobalProgramSettings();
    if (!settings || !settings->optBallonPopup)
        return;
    const TZEVApplicationInfo* info = GlobalAppInfo();
    const QString title = info ? info->GetDisplayName() : QString();
    // Emitted even without a main window, so listeners get the text in that case too. With the
    // popup option off neither the signal nor the balloon goes out.
    emit BalloonShown(title, text, kind);
    if (Window)
        Window->ShowBalloon(title, text, 5000, kind);
}

void TZEVBJobManager::HideIntoTray() const
{
    if (Window)
        Window->HideToTray();
}

// ---- entries ------------------------------------------------------------------------------------

QString TZEVBJobManager::CommandLineProfilePath(const QString& profileFile)
{
    // Three forms are told apart. A path starting with "/" is cleaned and converted, one with a
    // drive prefix or two leading backslashes is returned unchanged, and the rest counts as
    // relative to the profiles folder: "daily.prf" with the folder C:\P gives C:\P\daily.prf.
    if (profileFile.startsWith(QLatin1Char('/')))
        return pf::WindowsPath(QDir::cleanPath(profileFile));
    if (pf::HasDrivePrefix(profileFile) || profileFile.startsWith(QStringLiteral("\\\\")))
        return profileFile;
    const TZEVBWorkSettings* work = GlobalWorkSettings();
    return IncludeTrailingBackslash(work ? work->optProfilesPath : QString()) + profileFile;
}

bool TZEVBJobManager::Refuse(const QString& text, int level)
{
    // The text stays readable until the next start attempt clears it. The return value is always
    // false, so that a caller can refuse in a single return statement.
    FStartRefusal = text;
    Log(text, level);
    return false;
}

// True means that the arguments were accepted and the profile was handed to RunProfile, whose own
// result is not passed on. When StartJob then refuses a disabled or busy profile, the reason is
// left in FStartRefusal.
bool TZEVBJobManager::RunFromCommandLine(const QString& profileFile, const QString& action, const QString& backupType,
                                         const QString& origin)
{
    FStartRefusal.clear();
    if (profileFile.isEmpty())
        return false;
    const QString path = CommandLineProfilePath(profileFile);
    const QString shown = path.isEmpty() ? profileFile : pf::NativePath(path);
    TBackupSetsManager* list = List();
    TBackupSet* profile = nullptr;
    if (Scheduler()) {
        // The one profile of this program, read from its file.
        const QFileInfo file(shown);
        if (path.isEmpty() || !file.isFile())
            return Refuse(ZEVTranslate("Cannot run: profile not found: ") + shown, 2);
        if (!file.isReadable())
            return Refuse(ZEVTranslate("Cannot run: profile cannot be read: ") + shown, 2);
        // Kept in FProgramProfile and not in the list, which is why LiveProfile compares with this
        // pointer before it searches the list.
        FProgramProfile = std::make_unique<TBackupSet>(path, TBackupSet::cmLoad);
        if (!FProgramProfile->LoadError().isEmpty()) {
            // Copied out first, because reset() frees the profile that holds the text.
            const QString reason = FProgramProfile->LoadError();
            FProgramProfile.reset();
            return Refuse(ZEVTranslate("Cannot run: profile cannot be read: ") + reason, 2);
        }
        profile = FProgramProfile.get();
    } else if (list) {
        profile = list->FindProfileByPath(path);
    }
    if (!profile) {
        if (list && list->Jobs().isEmpty() && StartedWithParameters())
            HideIntoTray();
        // The two refusals tell the user different things: the file exists but its profile is not
        // in the list, or there is no such file at all.
        if (!path.isEmpty() && QFileInfo(shown).isFile())
            return Refuse(ZEVTranslate("Cannot run: not a profile of the profiles folder: ") + shown, 2);
        return Refuse(ZEVTranslate("Cannot run: profile not found: ") + shown, 2);
    }
    const auto is = [](const QString& text, const char* token) {
        return text.compare(QLatin1String(token), Qt::CaseInsensitive) == 0;
    };
    // An unknown origin counts as jiNormal and an unknown backup type as bkDefault, while an
    // unknown action is refused. Case does not matter, so "-B" with "-F" asks for a full backup.
    const int initiator = is(origin, "-slink") ? jiShortcut : is(origin, "-msscheduler") ? jiSchedule : jiNormal;
    // The action decides only whether a backup type is taken over. The kind of the job follows
    // from the profile's own type in RunProfile.
    if (is(action, "-b")) {
        profile->RunBackupType = is(backupType, "-f")   ? bkFull
                                 : is(backupType, "-i") ? bkIncremental
                                 : is(backupType, "-d") ? bkDifferential
                                                        : bkDefault;
    } else if (!is(action, "-s") && !is(action, "-c")) {
        return Refuse(ZEVTranslate("Cannot run: unknown action ") + action + QStringLiteral(" (-b, -s or -c)"), 2);
    }
    RunProfile(profile, initiator, true);
    return true;
}

int TZEVBJobManager::ProfileJobKind(const TBackupSet& profile)
{
    // -1 marks a type without a job of its own. RunProfile and SimulateRun turn it into false, as
    // they do a null profile, and StartJob is not reached.
    switch (profile.BackupSetType) {
    case bsBackup: return jkBackup;
    case bsSync: return jkSync;
    case bsCleanup: return jkCleanup;
    case bsEncrypt: return jkEncrypt;
    default: return -1;
    }
}

bool TZEVBJobManager::RunProfile(TBackupSet* profile, int initiator, bool skipDialog)
{
    const int kind = profile ? ProfileJobKind(*profile) : -1;
    return kind >= 0 && StartJob(profile, nullptr, kind, initiator, QByteArray(), false, skipDialog);
}

bool TZEVBJobManager::SimulateRun(TBackupSet* profile, int initiator)
{
    const int kind = profile ? ProfileJobKind(*profile) : -1;
    // The start dialog has to be skipped here, because its answer would replace the simulated flag
    // passed in.
    return kind >= 0 && StartJob(profile, nullptr, kind, initiator, QByteArray(), true, true);
}

bool TZEVBJobManager::TestArchives(TBackupSet* profile, TArchiveItem* archive)
{
    // A null archive is allowed and stands for all archives of the profile, which JobTitle shows
    // as "ALL". Profile types other than backup and cleanup are turned down.
    if (!profile || (profile->BackupSetType != bsBackup && profile->BackupSetType != bsCleanup))
        return false;
    return StartJob(profile, archive, jkTest, jiNormal, QByteArray(), false, true);
}

bool TZEVBJobManager::RunRestore(TBackupSet* profile, TArchiveItem* archive)
{
    // Unlike a test or an upload, a restore needs one particular archive. A null profile is caught
    // later by StartJob.
    if (!archive)
        return false;
    return StartJob(profile, archive, jkRestore, jiNormal, QByteArray(), false, true);
}

bool TZEVBJobManager::UploadArchives(TBackupSet* profile, TArchiveItem* archive)
{
    return StartJob(profile, archive, jkPublish, jiNormal, QByteArray(), false, true);
}

QString TZEVBJobManager::JobTitle(int kind, const TBackupSet& profile, const TArchiveItem* archive)
{
    const QString n = profile.GetName();
    const QString a = archive ? archive->FileName : QString();
    const QString dash = QStringLiteral(" - ");
    switch (kind) {
    case jkBackup: return ZEVTranslate("Backup") + dash + n;
    case jkRestore: {
        // For a profile "Docs" and an archive "d1.zip" the title is "Restore - Docs/d1.zip". With
        // a temporary profile the archive stands alone, "Restore - d1.zip", and an encrypt profile
        // leaves the archive out, "Decrypt - Docs".
        const bool decrypt = profile.BackupSetType == bsEncrypt;
        const QString w = ZEVTranslate(decrypt ? "Decrypt" : "Restore");
        if (decrypt)
            return w + dash + n;
        return profile.TemporaryProfile ? w + dash + a : w + dash + n + QLatin1Char('/') + a;
    }
    case jkSync: return ZEVTranslate("Synchronize") + dash + n;
    case jkCleanup: return ZEVTranslate("Cleanup") + dash + n;
    case jkPublish:
        return archive ? ZEVTranslate("Upload") + dash + n + QLatin1Char('/') + a
                       : ZEVTranslate("Upload") + dash + n + QStringLiteral("/[ALL]");
    case jkTest:
        if (archive)
            return profile.TemporaryProfile ? ZEVTranslate("Test") + dash + a
                                            : ZEVTranslate("Test") + dash + n + QLatin1Char('/') + a;
        return ZEVTranslate("Test") + dash + n + QLatin1Char('/') + ZEVTranslate("ALL");
    case jkEncrypt: return ZEVTranslate("Encrypt") + dash + n;
    default: return n;
    }
}

// The profile is not marked until the refusals and the dialog are behind, so an early return
// leaves it as it was. After SetRunning(true) the job has to reach JobFinished or EndMirroredJob,
// which take the marks back. The step numbers do not run in order: 13 and 14 come before 12
// because the progress window needs the row and the record.
bool TZEVBJobManager::StartJob(TBackupSet* profile, TArchiveItem* archive, int kind, int initiator,
                               const QByteArray& serviceJobID, bool simulated, bool skipDialog)
{
    // 1-2
    if (!profile)
        return false;
    const QString kindName = JobTypeName(kind);
    const QString name = profile->GetName();
    TBackupSetsManager* list = List();
    TZEVBWorkSettings* work = GlobalWorkSettings();
    const TZVBSettings* settings = GlobalProgramSettings();
    if (!list)
        return false;
    // 3-5 refusals
    FStartRefusal.clear();
    if (work && work->ProfilesDisabled())
        return Refuse(ZEVTranslate("Cannot run: ") + kindName + QLatin1Char(' ') + name + QLatin1Char('.') +
                          QLatin1Char(' ') + ZEVTranslate("Profiles are disabled."),
                      0);
    if (profile->DisableProfile)
        return Refuse(ZEVTranslate("Cannot run: ") + kindName + QLatin1Char(' ') + name + QStringLiteral(" [DISABLED]"),
                      0);
    // A start by the service is let through although the profile is busy, because it only mirrors
    // a job here and starts no second run.
    if (profile->IsBusy() && initiator != jiZEVSchedule) {
        // Silent in the main program; the scheduler's process has to say why it ends.
        FStartRefusal = ZEVTranslate("Cannot run: ") + kindName + QLatin1Char(' ') + name +
                        ZEVTranslate(": the profile is running already");
        if (Scheduler())
            Log(FStartRefusal, 1);
        return false;
    }
    // 6 the job start dialog
    QStringList comment;
    if (!skipDialog && !Scheduler()) {
        TfrmJobStart dialog(DialogParent());
        // Any answer but 1 is a cancel. The profile has not been touched at this point, so there
        // is nothing to undo.
        if (dialog.Execute(profile, archive, kind, simulated) != 1)
            return false;
        // The user's choice in the dialog replaces the value the caller passed.
        simulated = dialog.Simulated();
        comment = dialog.CommentLines();
    }
    // 7-8 the profile is busy from now on
    profile->SetRunning(true);
    TBackupSetManager* controller = Controller();
    if (controller && controller->OpenProfileObject() == profile)
        controller->UpdateToolbar();
    profile->JobActive = true;
    MainHooks().RepaintProfileNodes(profile);
    const QString started = kindName + QLatin1Char(' ') + ZEVTranslate("started");
    Log(profile->TemporaryProfile ? started : started + QStringLiteral(": ") + name, 0);
    MainHooks().RepaintProfileNodes(profile);
    // 9
    Balloon(started + QStringLiteral(": ") + name, 0);
    // 10-11
    const QString title = JobTitle(kind, *profile, archive);
    // The option applies to starts by hand only; a start with parameters hides the window whatever
    // the option says.
    if (StartedWithParameters() || (settings && settings->optMinimizeOnBackup && initiator == jiNormal))
        HideIntoTray();
    // 13 the FTP sessions of the views go; the job's row
    if (!Scheduler() && controller && controller->FTPManager())
        controller->FTPManager()->DisconnectAll();
    auto row = std::make_unique<TZEVBJobRow>();
    row->Job = std::make_unique<TJobInfo>();
    row->Log = std::make_unique<TZEVLogTreeModel>();
    TJobInfo* job = row->Job.get();
    // 14 the record
    job->Title = title;
    // The states as used here: 0 prepared, 1 running, 2 paused, 3 waiting for admission, 4 ended.
    job->State = 0;
    job->Profile = profile;
    job->TemporaryProfile = profile->TemporaryProfile;
    job->Initiator = initiator;
    job->JobKind = kind;
    TZEVBJobRow* added = row.get();
    // The row goes in before the window and the thread are made, because JobEvent and the window's
    // handlers ignore a job that RowOf cannot find. The raw pointers job and added stay good after
    // the move: FRows holds the owning pointers, and the objects themselves do not move.
    FRows.push_back(std::move(row));
    list->AddJob(job);
    // 12 the progress window (the scheduler's own window always)
    if (Scheduler())
        if (TZVBSettings* own = GlobalProgramSettings())
            own->optShowBackupProgress = true;
    if (settings && settings->optShowBackupProgress)
        CreateJobWindow(*job, *profile, kind, initiator, *added);
    // 15 the thread, prepared and not started; or the service's job
    const bool local = initiator != jiZEVSchedule;
    // A local job runs in a thread of this program. For jiZEVSchedule only the record, the row and
    // the window are made, and the service reports the progress.
    if (local) {
        TZEVBJobRequest request;
        request.ProfileFile = profile->FileName;
        request.ItemName = archive ? archive->FileName : QString();
        request.JobKind = uint8_t(kind);
        request.TempRoot = work ? work->TempFolder : QString();
        request.RunBackupType = uint8_t(profile->RunBackupType);
        // Simulation applies to runs of a whole profile only; with a particular archive the flag
        // is dropped.
        request.Simulated = simulated && !archive;
        request.OwnerProfile = profile;
        request.Comment = comment;
        PrepareBackupJob(request, *job, *this, ThreadFactory);
        if (profile->LogNTLogEnabled)
            SystemLog(started + QStringLiteral(": ") + name, 0);
        // Emptied after PrepareBackupJob, so that the preparation still finds the archive's list
        // as the user left it.
        if (kind == jkRestore && archive)
            archive->RestoreList.clear();
    } else {
        // The service has already started this job, so it counts as running at once and does not
        // pass through AdmitJob.
        job->JobID = serviceJobID;
        job->State = 1;
    }
    // 16-17
    profile->RunningJob = job;
    added->Data.Kind = nkRunningJob;
    added->Data.Caption = title;
    added->Data.Object = profile;
    // Like RunningJob above, a plain pointer into this row's record. Both end handlers null the
    // profile's pointer, so that it does not outlive the row.
    added->Data.Link = job;
    added->Data.Size = 0;
    added->Data.Text1 = ZEVTranslate("Running");
    switch (profile->BackupSetType) {
    case bsBackup: added->Data.ImageIndex = 4; break;
    case bsSync: added->Data.ImageIndex = 8; break;
    case bsCleanup: added->Data.ImageIndex = 5; break;
    case bsEncrypt: added->Data.ImageIndex = 19; break;
    default: break;
    }
    emit JobRowAdded(job);
    // 19
    emit TrayImageChanged(10);
    // 20
    if (local) {
        // Comes last on purpose: the thread may report as soon as it starts, and by now the row is
        // filled in and announced to the views.
        AdmitJob(job);
    } else {
        job->StartTime = NowAsDos();
        list->UpdateJobsStatus();
        if (work)
            PlaySound(work->SoundJobBeforePath, work->SoundJobBeforeEnabled);
    }
    return true;
}

void TZEVBJobManager::AdmitJob(TJobInfo* job)
{
    TBackupSetsManager* list = List();
    if (!job || !list)
        return;
    TZEVBWorkSettings* work = GlobalWorkSettings();
    TBackupSet* profile = LiveProfile(*job);
    if (Scheduler()) {
        // No limit, no writer token, no sound: the job runs now.
        job->StartTime = NowAsDos();
        // The result is not needed in this branch, as no writer token was taken that would have to
        // go back.
        StartPreparedJob(*job, profile);
        list->UpdateJobsStatus();
        return;
    }
    const int limit = work ? work->MaxRunningJobs : 0;
    bool admitted = false;
    // A limit of 0, also used without work settings, turns the check off. With a limit of 2 and
    // two jobs running, 2 >= 2 puts this one into state 3. The limit is tested before the writer,
    // so a job held back by it does not take the token and block others.
    if (limit != 0 && list->RunningJobCount() >= limit) {
        job->State = 3;
    } else if (!TakeWriter(*job, profile)) {
        job->State = 3;
    } else {
        admitted = true;
    }
    if (admitted) {
        job->StartTime = NowAsDos();
        if (work)
            PlaySound(work->SoundJobBeforePath, work->SoundJobBeforeEnabled);
        // When the thread does not start, the token has to go back here. Otherwise WriterFree
        // would stay false and later jobs that need the writer would be kept waiting.
        if (!StartPreparedJob(*job, profile) && job->HoldsWriter) {
            job->HoldsWriter = false;
            ProgramWriter().WriterFree = true;
        }
    }
    // 5 a waiting job's window does not keep the front
    if (TfrmBackupProgress* window = JobWindow(job); window && job->State == 3 && !window->BackgroundMode())
        window->SetBackgroundMode(true);
    list->UpdateJobsStatus();
    if (TZEVBJobRow* row = RowOf(job))
        emit JobRowChanged(row->Job.get());
}

bool TZEVBJobManager::TakeWriter(TJobInfo& job, TBackupSet* profile)
{
    // True means that the job may go on, not that it took the token. A job that needs no writer
    // passes, and so does one that already holds it, which must not ask twice.
    if (!profile || !ProfileNeedsWriter(*profile) || job.HoldsWriter)
        return true;
    bool free = true;
    // The change from true to false is one atomic step, so of two jobs asking at the same moment
    // just one gets the writer. The exchange may overwrite the local variable, which is not read
    // again.
    if (ProgramWriter().WriterFree.compare_exchange_strong(free, false)) {
        job.HoldsWriter = true;
        return true;
    }
    Log(ZEVTranslate("Cannot start ") + profile->GetName() +
            ZEVTranslate(", CD/DVD task in progress. Please try again later."),
        1);
    return false;
}

void TZEVBJobManager::RunWaitingJob(TJobInfo* job)
{
    TBackupSetsManager* list = List();
    // Only a waiting job qualifies. A second call for the same job finds state 1 and does nothing.
    if (!job || job->State != 3 || !list)
        return;
    // Past the running-job limit, but never two burns on one writer.
    TBackupSet* profile = LiveProfile(*job);
    // With the writer in use the job stays in state 3 and can be tried again later.
    if (!TakeWriter(*job, profile))
        return;
    job->State = 1;
    // As in AdmitJob, a failed start has to return the writer token.
    if (!StartPreparedJob(*job, profile) && job->HoldsWriter) {
        job->HoldsWriter = false;
        ProgramWriter().WriterFree = true;
    }
    list->UpdateJobsStatus();
    emit JobRowChanged(job);
}

// ---- mirrors of the service's jobs ---------------------------------------------------------------

void TZEVBJobManager::MirrorCounters(TJobInfo* job, int64_t filesTotal, int64_t bytesTotal, int totalPercent,
                                     int filePercent, int elapsedSeconds)
{
    TZEVBJobRow* row = RowOf(job);
    if (!row)
        return;
    // Size holds the row's percent and not a number of bytes; JobEvent and EndRow use it in the
    // same way.
    row->Data.Size = totalPercent;
    row->ElapsedText = FormatDuration(elapsedSeconds);
    row->ItemPercent = filePercent;
    if (TfrmBackupProgress* window = JobWindow(job)) {
        // The labels and bars are addressed by object name, so renaming one in the form needs the
        // same change here.
        window->findChild<QLabel*>(QStringLiteral("lblTimeElapsed"))->setText(row->ElapsedText);
        window->findChild<QLabel*>(QStringLiteral("lblTotalSize"))->setText(FormatFileSize(0, nullptr, bytesTotal));
        window->findChild<QLabel*>(QStringLiteral("lblTotalFiles"))
            ->setText(FormatThousands(QStringLiteral(","), filesTotal));
        // Clamped for the bar only: a reported 104 fills the bar at 100, while the row keeps the
        // number as it came.
        window->findChild<QProgressBar*>(QStringLiteral("pbTotal"))->setValue(std::clamp(totalPercent, 0, 100));
        window->findChild<QProgressBar*>(QStringLiteral("pbCurrentFile"))->setValue(std::clamp(filePercent, 0, 100));
    }
    emit JobRowChanged(job);
    if (TBackupSet* profile = LiveProfile(*job)) {
        MainHooks().ShowProfileProgress(profile, totalPercent);
        MainHooks().RepaintProfileNodes(profile);
    }
}

void TZEVBJobManager::EndRow(TZEVBJobRow& row, int result)
{
    // This mark makes EndMirroredJob ignore a second end report for the same job.
    row.Finished = true;
    row.Result = result;
    // An aborted job keeps the progress it reached.
    const bool aborted = result == jrAborted;
    // A run that fails at 40 percent therefore ends at 100 with the text "Finished", while one
    // aborted there stays at 40.
    if (!aborted)
        row.Data.Size = 100;
    row.Data.Text1 = ZEVTranslate(aborted ? "Aborted" : "Finished");
}

// The counterpart of JobFinished for a job the service ran. It does the same for log, window,
// list, profile and row, but there is no thread to ask for a result, no temporary profile to free
// and no exit mode to carry out.
void TZEVBJobManager::EndMirroredJob(TJobInfo* job, int result)
{
    TZEVBJobRow* row = RowOf(job);
    TBackupSetsManager* list = List();
    if (!row || row->Finished)
        return;
    // Can be nullptr when the profile was deleted during the run. The log line then uses the job's
    // title, and the steps for the profile, its balloon included, are left out.
    TBackupSet* profile = LiveProfile(*job);
    // The main window's log ends the job as it began it: with its result.
    const QString finished = JobFinishedText(job->JobKind, profile ? profile->GetName() : job->Title,
                                             job->TemporaryProfile, result);
    Log(finished, JobResultToLogLevel(result));
    // 2-3 the window
    if (TfrmBackupProgress* window = JobWindow(job)) {
        window->ShowFinished(result);
        window->ShowEnded();
        const TZVBSettings* options = GlobalProgramSettings();
        if ((options && options->optJobProgressAutoRemove) || StartedWithParameters())
            ReleaseJobWindow(*job);
    }
    // 4
    if (const TZEVBWorkSettings* work = GlobalWorkSettings()) {
        if (result == jrSuccess)
            PlaySound(work->SoundJobAfterPath, work->SoundJobAfterEnabled);
        else
            PlaySound(work->SoundJobOnErrorPath, work->SoundJobOnErrorEnabled);
    }
    // 5
    if (list)
        list->RemoveJob(job);
    // DeleteJobRow refuses a row while this pointer is set or the list still has the job, so from
    // here on the row can be removed.
    job->Thread = nullptr;
    job->EndTime = NowAsDos();
    job->State = 4;
    if (list)
        list->UpdateJobsStatus();
    // 6
    TBackupSetManager* controller = Controller();
    if (profile) {
        // Takes back what StartJob set, before the reload and the repaint look at the profile. The
        // backup type was chosen for this one run and must not carry over to the next.
        profile->RunBackupType = bkDefault;
        profile->SetRunning(false);
        profile->RunningJob = nullptr;
        profile->JobActive = false;
        RereadServiceRun(profile);
        if (controller && controller->OpenProfileObject() == profile)
            ReloadOpenProfile(controller, profile);
        MainHooks().RepaintProfileNodes(profile);
        // 7
        const char* word = "Job";
        switch (profile->BackupSetType) {
        case bsBackup: word = "Backup"; break;
        case bsSync: word = "Synchronization"; break;
        case bsCleanup: word = "Cleanup"; break;
        case bsEncrypt: word = "Encryption"; break;
        default: break;
        }
        Balloon(ZEVTranslate(word) + QLatin1Char(' ') + ZEVTranslate("finished") + QStringLiteral(": ") +
                    profile->GetName(),
                BalloonKind(result));
    }
    // 8
    EndRow(*row, result);
    // Only jrErrors turns the row red; an abort or another result keeps the normal text colour.
    if (result == jrErrors)
        row->Data.Flags |= nfRedText;
    emit JobRowChanged(job);
    // 9, and jobs waiting behind the mirror
    if (list && list->Jobs().isEmpty())
        emit TrayImageChanged(9);
    else if (list)
        list->ResumeQueuedJobs();
    // 10
    if (profile && controller && controller->OpenProfileObject() == profile) {
        controller->UpdateToolbar();
        controller->ShowProfileArchives(profile);
    }
}

// ---- progress windows ---------------------------------------------------------------------------

TfrmBackupProgress* TZEVBJobManager::JobWindow(const TJobInfo* job)
{
    // Gives nullptr for a null job, for a job without a window and for a form of another class, so
    // callers need just one test.
    return job ? qobject_cast<TfrmBackupProgress*>(job->ProgressForm) : nullptr;
}

TfrmRunningJobs* TZEVBJobManager::DockWindow()
{
    if (FRunningJobs)
        return FRunningJobs;
    QWidget* page = Window ? Window->findChild<QWidget*>(QStringLiteral("tsMainRunningJobsDock")) : nullptr;
    // Without a main window or a dock page there is no parent, and the manager's destructor has to
    // delete this window.
    FRunningJobs = new TfrmRunningJobs(page);
    if (page && page->layout())
        page->layout()->addWidget(FRunningJobs);
    FRunningJobs->OnShowMainContent = [this] {
        if (TBackupSetsManager* list = List())
            list->ShowMainContent();
    };
    FRunningJobs->setVisible(true);
    return FRunningJobs;
}

// Ties window and record to each other through Job and ProgressForm, then sets layout, log and
// visibility. The program settings must exist, which StartJob tests before the call, and the row
// must be in FRows already, because the handlers connected here look the job up by it.
void TZEVBJobManager::CreateJobWindow(TJobInfo& job, TBackupSet& profile, int kind, int initiator, TZEVBJobRow& row)
{
    TZVBSettings* settings = GlobalProgramSettings();
    const bool service = initiator == jiZEVSchedule;
    if (Scheduler() && ProgramWindow) {
        // The program's window shows the job; it stays hidden until the user restores it.
        TfrmBackupProgress* own = ProgramWindow;
        own->setWindowTitle(job.Title);
        own->Job = &job;
        job.ProgressForm = own;
        // Never docked: there is no running-jobs window to dock into.
        own->ApplyLayout(int(profile.JobProgressNotificationMode), false, kind);
        own->SetLogModel(RowLog(row));
        return;
    }
    auto* window = new TfrmBackupProgress();
    window->setObjectName(QStringLiteral("frmBackupProgress"));
    window->setWindowTitle(job.Title);
    window->Job = &job;
    job.ProgressForm = window;
    // A window freed with its parent (a docked page at the program's end) is forgotten.
    connect(window, &QObject::destroyed, this, [this, record = &job, window] {
        // The record may have been freed with its row, so RowOf goes first: it compares addresses
        // and reads nothing through the pointer. The window is half destroyed when this runs, and
        // its address too is only compared.
        if (RowOf(record) && record->ProgressForm == window)
            record->ProgressForm = nullptr;
    });
    // After the end the Stop button ("Close") releases the window and the job's row.
    window->OnClose = [this, w = QPointer<TfrmBackupProgress>(window)] {
        // Job is null once ReleaseJobWindow has let go of the window, and then there is nothing
        // left to close.
        if (!w || !w->Job)
            return;
        TJobInfo* owner = w->Job;
        // Cleared before DeleteJobNode, so that code reached from there finds no window on this
        // job to release a second time.
        owner->ProgressForm = nullptr;
        w->hide();
        // The callback is started by the window's own button, so the window may go only when
        // control is back in the event loop.
        w->deleteLater();
        MainHooks().DeleteJobNode(owner);
    };
    const bool docked = settings->optJobProgressDocked;
    // A service job gets the minimal layout whatever its profile asks for.
    window->ApplyLayout(service ? int(progressnotifMinimal) : int(profile.JobProgressNotificationMode), docked, kind);
    window->SetLogModel(RowLog(row));
    auto* pause = window->findChild<QPushButton*>(QStringLiteral("btnPause"));
    // A job of the service has no thread in this program that the button could pause.
    if (service)
        pause->setEnabled(false);
    if (TBackupSetsManager* list = List())
        connect(list, &TBackupSetsManager::JobStateShown, window,
                [window, pause](TJobInfo* shown, const QString&, const QString& caption) {
                    // The signal reaches the windows of the other jobs as well, so each one has to
                    // pick out its own. With the window as the context object, the connection ends
                    // when the window does.
                    if (window->Job != shown)
                        return;
                    pause->setText(caption);
                    window->ShowPaused(shown->State == 2);
                });
    settings->optJobProgressDockDocked = true;
    if (docked)
        DockWindow()->AddJobForm(window);
    window->findChild<QCheckBox*>(QStringLiteral("cbAlwaysOnTop"))->setChecked(settings->optJobProgressOnTop);
    // A docked window keeps its details whatever the option says.
    if (!settings->optShowBackupProgressDetails && !docked)
        window->SetDetailsShown(false);
    // A start with parameters, or one not made by hand, stays in the background and is hidden
    // unless docked. By hand, a docked window brings the dock page to the front and a free one
    // opens in front, unless the option to start in the background is set.
    if (StartedWithParameters() || initiator != jiNormal) {
        window->SetBackgroundMode(true);
        if (!docked)
            window->hide();
    } else if (docked) {
        if (!settings->optJobProgressStartInBackground && Window)
            if (auto* pages = Window->findChild<QStackedWidget*>(QStringLiteral("pcMain")))
                pages->setCurrentWidget(Window->findChild<QWidget*>(QStringLiteral("tsMainRunningJobsDock")));
    } else if (settings->optJobProgressStartInBackground) {
        window->SetBackgroundMode(true);
    } else {
        window->SetBackgroundMode(false);
        window->show();
        window->raise();
        window->activateWindow();
    }
}

TZEVLogTreeModel* TZEVBJobManager::RowLog(TZEVBJobRow& row) const
{
    // In the scheduler's process the lines go to ProgramLog while it exists; otherwise each row
    // collects its own.
    return Scheduler() && ProgramLog ? ProgramLog.data() : row.Log.get();
}

void TZEVBJobManager::ReleaseJobWindow(TJobInfo& job)
{
    TfrmBackupProgress* window = JobWindow(&job);
    // Cleared before the window is taken apart, so that no later event is sent to it through the
    // record.
    job.ProgressForm = nullptr;
    if (!window)
        return;
    // deleteLater leaves the window alive for a while. With Job null, its OnClose and its
    // JobStateShown handler ignore whatever still arrives.
    window->Job = nullptr;
    if (FRunningJobs && FRunningJobs->Contains(window)) {
        FRunningJobs->RemoveJobForm(window);
    } else {
        window->hide();
        window->deleteLater();
    }
}

void TZEVBJobManager::ShowJobWindow(QObject* object)
{
    auto* window = qobject_cast<TfrmBackupProgress*>(object);
    if (!window)
        return;
    // For a docked window the dock selects the form and pcMain turns to the dock page. Raising and
    // activating is for free windows only.
    if (FRunningJobs && FRunningJobs->Contains(window)) {
        FRunningJobs->ShowJobForm(window);
        if (Window)
            if (auto* pages = Window->findChild<QStackedWidget*>(QStringLiteral("pcMain")))
                pages->setCurrentWidget(Window->findChild<QWidget*>(QStringLiteral("tsMainRunningJobsDock")));
        return;
    }
    window->show();
    window->raise();
    window->activateWindow();
}

// ---- rows ---------------------------------------------------------------------------------------

TZEVBJobRow* TZEVBJobManager::RowOf(const TJobInfo* job) const
{
    // Compares addresses and reads nothing through job, so it may be asked about nullptr or a
    // record already freed and answers nullptr. Delayed handlers use it to find out whether their
    // record still exists.
    for (const auto& row : FRows)
        if (row->Job.get() == job)
            return row.get();
    return nullptr;
}

TZEVBJobRow* TZEVBJobManager::RowOfProfile(const TBackupSet* profile) const
{
    if (!profile || !profile->RunningJob)
        return nullptr;
    return RowOf(profile->RunningJob);
}

bool TZEVBJobManager::DeleteJobRow(TJobInfo* job)
{
    TZEVBJobRow* row = RowOf(job);
    // A row can go only after its thread has been let go and the list has dropped the job, which
    // keeps running and waiting jobs out of reach.
    if (!row || job->Thread || (List() && List()->Jobs().contains(job)))
        return false;
    // Sent while the record is still valid. The erase below frees the record and its log, so
    // receivers of JobRowRemoved may use the pointer as a key but must not read through it.
    emit JobRowRemoving(job);
    ReleaseJobWindow(*job);
    for (auto it = FRows.begin(); it != FRows.end(); ++it)
        if (it->get() == row) {
            // erase() makes the iterator invalid, so the loop has to stop right after it.
            FRows.erase(it);
            break;
        }
    emit JobRowRemoved(job);
    return true;
}

QString TZEVBJobManager::SpeedText(bool shown, int64_t bytesPerSecond)
{
    if (!shown)
        return QString();
    // The unit changes at 1048576 bytes: 1572864 gives "1.5 MB/s" and 512000 gives "500.0 KB/s".
    // Just below the limit, 1048575 rounds to "1,024.0 KB/s".
    if (bytesPerSecond >= 1048576)
        return OneDecimal(double(bytesPerSecond) / 1048576.0) + QStringLiteral(" MB/s");
    return OneDecimal(double(bytesPerSecond) / 1024.0) + QStringLiteral(" KB/s");
}

// ---- events -------------------------------------------------------------------------------------

void TZEVBJobManager::JobStarted(TJobInfo& job)
{
    if (RowOf(&job))
        emit JobRowChanged(&job);
}

// Copies into the row what belongs to this kind of event, then passes the same event to the window
// and reports the row as changed. A job without a row is ignored.
void TZEVBJobManager::JobEvent(TJobInfo& job, int eventKind, TZEVJobProgress& progress)
{
    TZEVBJobRow* row = RowOf(&job);
    if (!row)
        return;
    TfrmBackupProgress* window = JobWindow(&job);
    // Filled only when the throttled part of jeProgress runs. With any other event the window gets
    // an empty text.
    QString refreshed;
    switch (eventKind) {
    case jeStatusText: row->StatusText = progress.StatusText; break;
    case jeStatusDetail: row->StatusDetail = progress.StatusDetail; break;
    case jeProgress: {
        // The row at most every 10 seconds unless the percent moved (the first 10 seconds always).
        // The scheduler's window shows the elapsed time on every event.
        if (Scheduler() || progress.Percent != progress.ShownPercent ||
            uint32_t(progress.ElapsedSeconds - 10) > uint32_t(progress.ShownElapsed)) {
            // The unsigned subtraction covers both halves of the rule. At 4 seconds, 4 - 10 wraps
            // to 4294967290, which exceeds the last shown time, so the row is refreshed. With 25
            // shown last, second 35 gives 25 > 25 and is held back, and second 36 gives 26 > 25
            // and passes.
            progress.ShownPercent = progress.Percent;
            progress.ShownElapsed = progress.ElapsedSeconds;
            row->Data.Size = progress.Percent;
            row->ElapsedText = FormatDuration(progress.ElapsedSeconds);
            refreshed = row->ElapsedText;
            if (TBackupSet* profile = LiveProfile(job)) {
                MainHooks().ShowProfileProgress(profile, progress.Percent);
                MainHooks().RepaintProfileNodes(profile);
            }
        }
        // The item's percent and the speed stand outside the throttle and follow each progress
        // event.
        row->ItemPercent = progress.ItemPercent;
        row->SpeedText = SpeedText(progress.SpeedShown, progress.Speed);
        if (window)
            window->findChild<QLabel*>(QStringLiteral("lblTransferSpeed"))->setText(row->SpeedText);
        break;
    }
    case jeCurrentItem:
        row->CurrentItem = progress.CurrentItem;
        // Without this the speed measured for the item before would stay beside the new one.
        if (!progress.SpeedShown) {
            row->SpeedText.clear();
            if (window)
                window->findChild<QLabel*>(QStringLiteral("lblTransferSpeed"))->clear();
        }
        break;
    case jeLogLine:
        if (TZEVApplog* log = AppLog())
            log->AddToTree(RowLog(*row), progress.LogText, nullptr, progress.LogStyle, progress.LogLevel);
        break;
    case jePhase: row->Phase = progress.Phase; break;
    case jeFinished:
        // This event settles only how the row and the window look. The list, the profile and the
        // row's Finished mark are left to JobFinished.
        row->SpeedText.clear();
        if (progress.Result != jrAborted)
            row->Data.Size = 100; // ran to its end, as its window shows it
        if (window)
            window->ShowFinished(progress.Result);
        if (progress.Result == jrErrors)
            row->Data.Flags |= nfRedText;
        break;
    // Other kinds change nothing in the row, so neither the window nor the views are told.
    default: return;
    }
    if (window)
        window->ShowJobEvent(eventKind, progress, refreshed);
    emit JobRowChanged(&job);
}

QString TZEVBJobManager::LocateArchive(TJobInfo&, const QString&)
{
    // The chosen folder is converted to the Windows form before it goes back to the job. An empty
    // string reports a cancel, and SelectVolume answers in the same way.
    const QString folder = ZEVGetExistingDirectory(DialogParent(), ZEVTranslate("Locate Archive"));
    return folder.isEmpty() ? QString() : pf::WindowsPath(folder);
}

QString TZEVBJobManager::SelectVolume(TJobInfo&, const QString& volumeFileName)
{
    const QString chosen =
        ZEVGetOpenFileName(DialogParent(), ZEVTranslate("Open"), pf::NativePath(volumeFileName));
    return chosen.isEmpty() ? QString() : pf::WindowsPath(chosen);
}

TZEVBPasswordAnswer TZEVBJobManager::EnterPassword(const QString& topText, const QString& descriptionText,
                                                   bool showSkip, bool askTwice)
{
    TfrmEnterPassword dialog(DialogParent());
    TZEVBPasswordAnswer answer;
    const int result = dialog.Execute(topText, descriptionText, askTwice, showSkip);
    // Just OK and Ignore are passed on, and any other way of closing the dialog counts as a
    // cancel. The password is read for OK alone, so a skip or a cancel carries none.
    answer.ModalResult = result == mrOwnerOk || result == mrOwnerIgnore ? result : mrOwnerCancel;
    if (result == mrOwnerOk)
        answer.Password = dialog.Password();
    return answer;
}

int TZEVBJobManager::FTPConnection(TZEVFTPConnectionParams& params)
{
    // An installed runner has precedence and FHeadless answers without one. ShowProperties makes
    // the same choice.
    if (DialogRunners().FTPConnection)
        return DialogRunners().FTPConnection(params);
    return FHeadless.FTPConnection(params);
}

int TZEVBJobManager::InsertMedia(TZEVBInsertMedia& media)
{
    TfrmCDRWInsertMedia dialog(ProgramMediaWriter(), DialogParent());
    return dialog.Execute(media);
}

int TZEVBJobManager::RestoreFromProfile(QObject* profile, QObject* archive, QObject** prepared)
{
    // Set first, so that the caller has a defined value on each way out. An archive is handed over
    // only when the wizard ends with mrOk.
    if (prepared)
        *prepared = nullptr;
    TfrmRestore wizard(DialogParent());
    const int result =
        wizard.RestoreFromProfile(qobject_cast<TBackupSet*>(profile), qobject_cast<TArchiveItem*>(archive));
    if (result == mrOk && prepared)
        *prepared = wizard.ResultArchive();
    return result;
}

void TZEVBJobManager::ShowProperties(const TZEVBPropertiesRequest& request)
{
    if (DialogRunners().ShowProperties) {
        DialogRunners().ShowProperties(request);
        return;
    }
    FHeadless.ShowProperties(request);
}

bool TZEVBJobManager::ConfirmRestoreTarget(TJobInfo&, const QString& question)
{
    // Only an explicit Yes lets the restore go on; any other answer counts as No.
    return ShowMessageBox(question, mtConfirmation, mbYes | mbNo) == mrYes;
}

int TZEVBJobManager::CustomizeView(bool& verticalGridLines, bool& horizontalGridLines)
{
    return TfrmCustomizeTV::Execute(Window, verticalGridLines, horizontalGridLines);
}

void TZEVBJobManager::ViewFile(const QString& path)
{
    TfrmViewer::ShowFile(path);
}

void TZEVBJobManager::ViewItem(const QString& path, QObject* profile, const QString& storedPath, QObject* archive)
{
    TfrmViewer::ShowItem(path, profile, storedPath, archive);
}

bool TZEVBJobManager::StartJob(QObject* profile, QObject* archive, int jobKind)
{
    // An object of another class turns into nullptr in the cast, and StartJob returns false for a
    // null profile. The start counts as made by hand but shows no dialog.
    return StartJob(qobject_cast<TBackupSet*>(profile), qobject_cast<TArchiveItem*>(archive), jobKind, jiNormal,
                    QByteArray(), false, true);
}

bool TZEVBJobManager::RunRestore(QObject* profile, QObject* archive)
{
    return RunRestore(qobject_cast<TBackupSet*>(profile), qobject_cast<TArchiveItem*>(archive));
}

void TZEVBJobManager::ShowJob(QObject* profile)
{
    auto* p = qobject_cast<TBackupSet*>(profile);
    if (p && p->RunningJob && List())
        List()->ShowJob(p->RunningJob);
}

void TZEVBJobManager::RepaintProfileNodes(QObject* profile)
{
    if (auto* p = qobject_cast<TBackupSet*>(profile))
        MainHooks().RepaintProfileNodes(p);
}

// ---- the end of a job ---------------------------------------------------------------------------

void TZEVBJobManager::ShowExitModeChecked(int mode) const
{
    if (!Window)
        return;
    // The order has to match the exit modes counted up from exitApplication, because entry i is
    // ticked for exitApplication + i. Each action is set on or off, so the old tick goes away, and
    // a mode outside the five leaves none ticked.
    static const char* const kItems[] = {"mmenuExitProgramWhenDone", "mmenuShutDownWhenDone",
                                         "mmenuHibernateWhenDone", "mmenuStandbyWhenDone", "mmenuLogoffWhenDone"};
    for (int i = 0; i < 5; ++i)
        if (auto* item = Window->findChild<QAction*>(QLatin1String(kItems[i])))
            item->setChecked(mode == exitApplication + i);
}

// The profile is freed on return, so the caller has to drop its own pointers to it. The files are
// removed before the delete, because that call still needs the object.
void TZEVBJobManager::DeleteTemporaryProfile(TBackupSet* profile) const
{
    profile->SetRunning(false);
    // The controller must not keep a profile that is freed here.
    TBackupSetManager* controller = Controller();
    if (controller && controller->OpenProfileObject() == profile)
        controller->CloseProfile();
    TZEVBMainCommands::RemoveProfileFiles(profile);
    delete profile;
}

// Ends a local job. The record is used down to the last steps, so its row must not be deleted
// inside this call. The profile is released before waiting jobs are resumed, and a temporary one
// is freed only after its exit mode has been read.
void TZEVBJobManager::JobFinished(TJobInfo& job, int result)
{
    TBackupSetsManager* list = List();
    auto* thread = qobject_cast<TBackupThread*>(job.Thread);
    // Two results are in play. The reported one goes into the log lines and to OnProgramJobEnd;
    // the thread's own one decides the sound, the balloon and the state of the row. Without a
    // thread they are the same.
    const int threadResult = thread ? thread->GetJobResult() : result;
    // The thread worked on its own copy of the profile. The name comes from there because the
    // listed profile may have been deleted during the run; without a thread the name stays empty.
    const TBackupSet* copy = thread ? thread->Profile : nullptr;
    const QString name = copy ? copy->GetName() : QString();
    // 2 (the job's own log has the line already)
    if (result == jrUnexpected)
        Log(name + QStringLiteral(": ") + ZEVTranslate("Unexpected error [E1047]"), 2);
    // 3-4
    const QString text = JobFinishedText(job.JobKind, name, job.TemporaryProfile, result);
    Log(text, JobResultToLogLevel(result));
    if (copy && copy->LogNTLogEnabled)
        SystemLog(text, JobResultToLogLevel(result));
    if (Scheduler()) {
        // Nothing else: the process ends with its job (unless the user restored the window).
        if (list)
            list->RemoveJob(&job);
        job.EndTime = NowAsDos();
        if (TfrmBackupProgress* window = JobWindow(&job))
            window->ShowEnded();
        Balloon(JobTypeName(job.JobKind) + QLatin1Char(' ') + ZEVTranslate("finished") + QStringLiteral(": ") + name,
                BalloonKind(threadResult));
        if (OnProgramJobEnd)
            OnProgramJobEnd(job, result);
        return;
    }
    // 5 the listed profile (maybe deleted meanwhile); 6 off the list, the writer back when held
    TBackupSet* listed = nullptr;
    // A temporary profile is reached through the record. A listed one is searched by its ID, so a
    // profile deleted during the run gives nullptr and the steps for the profile are left out
    // below.
    if (job.TemporaryProfile)
        listed = qobject_cast<TBackupSet*>(job.Profile);
    else if (list && copy)
        listed = list->FindProfileById(copy->ProfileID);
    if (list)
        list->RemoveJob(&job);
    // 7 the window: ended; removed with the row when asked to (after the thread let go of the record)
    bool removed = false;
    if (TfrmBackupProgress* window = JobWindow(&job)) {
        window->ShowEnded();
        const TZVBSettings* options = GlobalProgramSettings();
        if ((options && options->optJobProgressAutoRemove) || StartedWithParameters()) {
            // Keeps step 13 from updating a row that is about to be deleted.
            removed = true;
            ReleaseJobWindow(job);
            // Posted, so that it runs after this handler has finished with the record. By then the
            // row may already have gone, or the thread may still be attached, so both are tested
            // again. If the manager itself is destroyed first, the call is dropped.
            QTimer::singleShot(0, this, [this, record = &job] {
                if (RowOf(record) && !record->Thread)
                    DeleteJobRow(record);
            });
        }
    }
    // 8
    job.EndTime = NowAsDos();
    if (list)
        list->UpdateJobsStatus();
    // 9
    if (listed) {
        // The backup type was set for this run only. Without the reset the next start would repeat
        // it.
        listed->RunBackupType = bkDefault;
        listed->SetRunning(false);
        listed->RunningJob = nullptr;
        TBackupSetManager* controller = Controller();
        // The open profile is read again as a whole, which brings the new last run with it. Other
        // profiles just take that time over from the thread's copy.
        if (controller && controller->OpenProfileObject() == listed) {
            ReloadOpenProfile(controller, listed);
        } else {
            if (copy)
                listed->LastRunDateTime = copy->LastRunDateTime;
            listed->UpdateLastRunAge();
        }
        listed->JobActive = false;
        MainHooks().RepaintProfileNodes(listed);
    }
    // 10 the thread's own result decides
    if (const TZEVBWorkSettings* work = GlobalWorkSettings()) {
        if (threadResult == jrSuccess)
            PlaySound(work->SoundJobAfterPath, work->SoundJobAfterEnabled);
        else
            PlaySound(work->SoundJobOnErrorPath, work->SoundJobOnErrorEnabled);
    }
    // 11
    Balloon(JobTypeName(job.JobKind) + QLatin1Char(' ') + ZEVTranslate("finished") + QStringLiteral(": ") + name,
            BalloonKind(threadResult));
    // 12
    const TZVBSettings* settings = GlobalProgramSettings();
    // A run started with parameters is left in the tray, as its window closes after the last job
    // anyway.
    if (settings && settings->optRestoreOnBackupEnd && !StartedWithParameters() && Window) {
        Window->RestoreFromTray();
        QApplication::setActiveWindow(Window);
    }
    // 13
    if (TZEVBJobRow* row = removed ? nullptr : RowOf(&job)) {
        EndRow(*row, threadResult);
        emit JobRowChanged(&job);
    }
    // 14
    if (listed && listed->ExitMode != exitNone && list) {
        // Stored in the list, because it is carried out by RunExitMode only when no job is left.
        // If another job ends before that and its profile has a mode too, that one replaces this.
        list->ExitMode = listed->ExitMode;
        ShowExitModeChecked(listed->ExitMode);
        emit list->HideMessageBarPanel();
    }
    // 15
    if (job.TemporaryProfile && listed) {
        DeleteTemporaryProfile(listed);
        // The row can stay in the view after the profile is freed, so the record and the row both
        // have to let go of the pointer.
        job.Profile = nullptr;
        if (TZEVBJobRow* row = RowOf(&job))
            row->Data.Object = nullptr;
    }
    // 17
    if (!list)
        return;
    if (list->Jobs().isEmpty()) {
        if (StartedWithParameters()) {
            // Window needs no test here, because StartedWithParameters() is true only when there
            // is one.
            Window->StopHandOvers();
            // After this handler: the job's end is finished before the window goes.
            QMetaObject::invokeMethod(Window, &QWidget::close, Qt::QueuedConnection);
        } else {
            emit TrayImageChanged(9);
            list->RunExitMode();
        }
    } else {
        // The end of this job may have made room under the limit, so the waiting jobs get another
        // try.
        list->ResumeQueuedJobs();
    }
}
