/*
 * Keeps the loaded profiles and the job records in two lists and does the work behind the window's
 * commands on them. Loading builds a profile, tests it and hands it to AddProfile, which owns it
 * from then on; deleting takes the files first, then the service, the tree and the list. What may
 * be done with a job depends on its State: 1 runs, 2 is paused, 3 waits, and 4 lets its log be
 * opened. The CD/DVD writer is one program-wide flag, claimed in ResumeQueuedJobs and given back
 * in RemoveJob or after a failed start. The window is reached through MainHooks and signals.
 */
#include "backupsetsmanager.h"

#include "mainhooks.h"
#include "zevbglobals.h"
#include "dialogrunners.h"
#include "zevmessagebox.h"

#include "engine/jobs/backupthread.h"
#include "engine/jobs/jobstarter.h"
#include "engine/media/zevcdrw.h"
#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevapplicationinfo.h"
#include "foundation/zevapplog.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonproc.h"
#include "foundation/zevmstask.h"
#include "platform/dostime.h"
#include "platform/paths.h"
#include "profile/backupset.h"
#include "profile/zevbprofilegroups.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include "platform/process.h"
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace pf = zevb::platform;
using namespace zvbdefs;

namespace {
// Not owned; the destructor clears it when the registered manager goes.
TBackupSetsManager* gManager = nullptr;

// Null for a null job and for one whose Thread is no TBackupThread, so callers test the result
// before using it.
TBackupThread* JobThread(const TJobInfo* job)
{
    return job ? qobject_cast<TBackupThread*>(job->Thread) : nullptr;
}

// The profile file's name without folder and extension.
QString ProfileFileTitle(const QString& windowsPath)
{
    // Only the last extension is cut: "Daily.v2.xml" gives "Daily.v2".
    return QFileInfo(pf::NativePath(windowsPath)).completeBaseName();
}

// True means that no file is left at the path, so an empty path and a file already gone count as
// success. The error text is written on failure only.
bool RemoveFile(const QString& windowsPath, QString* error = nullptr)
{
    if (windowsPath.isEmpty())
        return true;
    const QByteArray raw = pf::NativePathBytes(windowsPath);
    if (::unlink(raw.constData()) == 0 || errno == ENOENT)
        return true;
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

} // namespace

TBackupSetsManager* GlobalBackupSetsManager()
{
    return gManager;
}

// Registers without taking ownership: a manager registered before is neither deleted nor told.
void SetGlobalBackupSetsManager(TBackupSetsManager* manager)
{
    gManager = manager;
}

TBackupSetsManager::TBackupSetsManager(QObject* parent) : QObject(parent)
{
    // Defaults the window may replace. Countdown has none, and RunExitMode goes ahead without a
    // question while it is unset.
    PerformExit = [](TZEVExitMode mode) { return PerformExitAction(mode); };
    StartDetached = [](const QString& program, const QStringList& arguments) {
        return zevb::platform::StartDetachedProgram(program, arguments);
    };
}

TBackupSetsManager::~TBackupSetsManager()
{
    FreeProfiles();
    // Drops the pointers only; the records are not freed here.
    FJobs.clear();
    // Another manager may have been registered meanwhile, and its registration must outlive this
    // one.
    if (gManager == this)
        gManager = nullptr;
}

TZEVApplog* TBackupSetsManager::Log() const
{
    return AppLog;
}

// Asked at each call, so settings created or replaced later are seen. The result can be null, and
// callers test it.
TZEVBWorkSettings* TBackupSetsManager::Work() const
{
    return WorkSettings ? WorkSettings : GlobalWorkSettings();
}

// Every profile pointer handed out before is dead after this, those from Profiles() and the Find
// methods included.
void TBackupSetsManager::FreeProfiles()
{
    qDeleteAll(FProfiles);
    FProfiles.clear();
    FProfileCount = 0;
}

// ---- profiles ---------------------------------------------------------------------------------

void TBackupSetsManager::ReloadProfiles()
{
    // The old list has to go first: otherwise each file would meet its own loaded copy below and
    // be left out as a duplicate.
    FreeProfiles();
    if (TZEVBWorkSettings* work = Work())
        LoadProfiles(work->optProfilesPath);
    // Also done without settings, when the list has just become empty.
    MainHooks().RebuildProfileTree();
}

// Adds to the list without emptying it; ReloadProfiles does that beforehand.
void TBackupSetsManager::LoadProfiles(const QString& folder)
{
    if (folder.isEmpty())
        return;
    const QDir dir(pf::NativePath(folder));
    // The name order decides which of two profiles with one identifier stays: the first. The
    // filter ignores case, as QDir does by default, so "A.XML" is taken too.
    const QFileInfoList entries =
        dir.entryInfoList({QStringLiteral("*.xml")}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& entry : entries) {
        // QDir::System also lets in pipes, sockets and dangling links, which must not be opened as
        // profiles.
        if (!entry.isFile())
            continue;
        auto* profile = new TBackupSet(pf::WindowsPath(entry.absoluteFilePath()), TBackupSet::cmLoadEnsureID);
        const QString name = entry.completeBaseName();
        bool keep = true;
        // The load error is tested first, so a file that could not be read gives one log line and
        // its type and identifier are not looked at.
        if (!profile->LoadError().isEmpty()) {
            if (Log())
                Log()->Add(profile->LoadError(), 2);
            keep = false;
        } else if (profile->BackupSetType == bsNotDefined || profile->BackupSetType == bsEncrypt) {
            if (Log())
                Log()->Add(ZEVTranslate("Profile format not supported: ") + name + QStringLiteral(" [E4023]"), 2);
            keep = false;
        } else {
            // With identifier "ab1" in A.xml and "AB1" in B.xml, A is listed already when B is
            // read; B is logged with both names and left out.
            for (TBackupSet* listed : std::as_const(FProfiles)) {
                if (QString::fromLatin1(listed->ProfileID).compare(QString::fromLatin1(profile->ProfileID),
                                                                   Qt::CaseInsensitive) != 0)
                    continue;
                if (Log())
                    Log()->Add(ZEVTranslate("Duplicate ID: ") + ProfileFileTitle(listed->FileName) +
                                   ZEVTranslate(" and ") + name + QStringLiteral(" [E4024]"),
                               2);
                keep = false;
            }
        }
        if (!keep) {
            // Still owned here, since AddProfile was not reached.
            delete profile;
            continue;
        }
        AddProfile(profile);
    }
}

TBackupSet* TBackupSetsManager::FindProfileById(const QByteArray& id) const
{
    // Without this, an empty key would match a profile whose own identifier is empty.
    if (id.isEmpty())
        return nullptr;
    for (TBackupSet* profile : FProfiles)
        if (QString::fromLatin1(profile->ProfileID).compare(QString::fromLatin1(id), Qt::CaseInsensitive) == 0)
            return profile;
    return nullptr;
}

TBackupSet* TBackupSetsManager::FindProfileByPath(const QString& path) const
{
    if (path.isEmpty())
        return nullptr;
    for (TBackupSet* profile : FProfiles)
        if (profile->FileName == path)
            return profile;
    return nullptr;
}

void TBackupSetsManager::AddProfile(TBackupSet* profile)
{
    // A second entry of the same pointer would make FreeProfiles delete it twice. Identifiers are
    // not compared here; LoadProfiles does that before it calls.
    if (!profile || FProfiles.contains(profile))
        return;
    FProfiles.append(profile);
    ++FProfileCount;
    profile->UpdateLastRunAge();
    if (BackupSetManager)
        BackupSetManager->UpdateNextRunTime(profile);
}

void TBackupSetsManager::RepaintProfileNodes(TBackupSet* profile)
{
    if (profile)
        MainHooks().RepaintProfileNodes(profile);
}

void TBackupSetsManager::EnableNewProfileCommands()
{
    // Nothing watches the flag: whoever changes ProfilesFolderUsable calls this afterwards.
    emit NewProfileCommandsChanged(ProfilesFolderUsable);
}

void TBackupSetsManager::EditProfile(TBackupSet* profile, int page)
{
    const auto& editor = DialogRunners().ProfileProperties;
    if (!profile || !editor)
        return;
    // Both are filled in by the editor and count only when it ends with mrOk.
    bool saved = false;
    bool schedulesChanged = false;
    const int result = editor(profile, page, saved, schedulesChanged);
    const bool isOpen = BackupSetManager && BackupSetManager->OpenProfileObject() == profile;
    if (result == mrOk) {
        // The OK is one action of its own: each question to the service managers is asked once,
        // and one not answered ends them all.
        const TServiceManagerAction action(true);
        // Reopening lets the window take up the edited data; a profile not open there only gets
        // its data loaded.
        if (isOpen)
            BackupSetManager->OpenProfile(profile);
        else
            profile->LoadProfileData();
        if (saved || schedulesChanged) {
            // The next run and the schedules' rows take one answer of the system scheduler.
            const TZEVMsScheduler::TRefresh refresh(zevbmain::MsScheduler);
            // Before the repaint and the rebuild, so that both find the new time.
            if (BackupSetManager)
                BackupSetManager->UpdateNextRunTime(profile);
            RepaintProfileNodes(profile);
            MainHooks().RebuildProfileTree();
        }
        // A change of the schedules alone refreshes the view above but is not reported through
        // this hook.
        if (saved)
            MainHooks().SendProfileChanged(profile);
    } else if (isOpen) {
        BackupSetManager->UpdateToolbar();
    } else {
        profile->UnloadProfileData();
    }
}

bool TBackupSetsManager::DeleteProfile(TBackupSet* profile)
{
    if (!profile || !FProfiles.contains(profile))
        return false;
    profile->CheckInUse();
    if (profile->IsBusy()) {
        ShowMessageBox(ZEVTranslate("Cannot delete backup set.") + QStringLiteral("\r\n") +
                           ZEVTranslate("The profile is in use."),
                       mtWarning);
        return false;
    }
    // Closed before its files go. If the deletion then fails, the profile stays in the list but is
    // no longer open.
    if (BackupSetManager && BackupSetManager->OpenProfileObject() == profile)
        BackupSetManager->CloseProfile();
    // The files first: the service forgets the profile only once it is gone.
    QString error;
    if (!RemoveFile(profile->FileName, &error)) {
        ShowMessageBox(ZEVTranslate("Cannot delete backup set.") + QStringLiteral("\r\n") + error, mtError);
        return false;
    }
    // The results are not looked at: with the profile file gone, LoadProfiles no longer finds the
    // profile, whatever is left of the others.
    RemoveFile(profile->DataFileName);
    RemoveFile(profile->MainCatalog().FileName);
    RemoveFile(profile->LockFileName());
    // Both hooks are given the object itself, so they must run before it is deleted below. After a
    // true result the caller's pointer is dead.
    MainHooks().SendProfileDeleted(profile);
    MainHooks().DeleteProfileNodes(profile);
    FProfiles.removeAll(profile);
    FProfileCount = int(FProfiles.size());
    delete profile;
    return true;
}

bool TBackupSetsManager::DeleteGroup(TZEVBProfileGroup* group)
{
    if (!group || !ProfileGroups)
        return false;
    // A negative index means that the group is not in this list, and nothing is saved.
    const int index = ProfileGroups->IndexOf(group);
    if (index < 0)
        return false;
    ProfileGroups->Delete(index);
    ProfileGroups->Save();
    return true;
}

bool TBackupSetsManager::PlaySoundFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QString file = pf::NativePath(path);
    if (!QFileInfo(file).isFile())
        return false;
    // The first player found decides: if it is there but does not start, the next one is not
    // tried. True means a player was started, not that the file was played.
    for (const char* player : {"paplay", "aplay"}) {
        const QString program = QStandardPaths::findExecutable(QLatin1String(player));
        if (!program.isEmpty())
            return StartDetached(program, {file});
    }
    return false;
}

void TBackupSetsManager::PlayJobSound(const QString& path, bool enabled)
{
    TZEVBWorkSettings* work = Work();
    // Two switches have to be on: the one for all sounds and the one of this sound.
    if (work && work->SoundEnabled && enabled)
        PlaySoundFile(path);
}

// ---- jobs -------------------------------------------------------------------------------------

void TBackupSetsManager::AddJob(TJobInfo* job)
{
    // The counts below go by list entries, so a job entered twice would take two places under the
    // running-job limit.
    if (job && !FJobs.contains(job))
        FJobs.append(job);
}

void TBackupSetsManager::RemoveJob(TJobInfo* job)
{
    if (!job)
        return;
    FJobs.removeAll(job);
    // The mark is cleared with the writer, so a second call for the same job cannot free a writer
    // that another job has taken since.
    if (job->HoldsWriter) {
        job->HoldsWriter = false;
        ProgramWriter().WriterFree = true;
    }
}

int TBackupSetsManager::RunningJobCount() const
{
    int count = 0;
    // A paused job counts as running and keeps its place: with a limit of 2, one running and one
    // paused job let no waiting job start.
    for (const TJobInfo* job : FJobs)
        count += job->State == 1 || job->State == 2;
    return count;
}

int TBackupSetsManager::WaitingJobCount() const
{
    int count = 0;
    for (const TJobInfo* job : FJobs)
        count += job->State == 3;
    return count;
}

int TBackupSetsManager::LocalJobCount() const
{
    int count = 0;
    for (const TJobInfo* job : FJobs)
        count += job->Initiator != jiZEVSchedule;
    return count;
}

void TBackupSetsManager::ResumeQueuedJobs()
{
    TZEVBWorkSettings* work = Work();
    // 0 means no limit, and so do missing settings.
    const int limit = work ? work->MaxRunningJobs : 0;
    // A copy, so that the loop holds when FJobs changes while a job is being started.
    const QList<TJobInfo*> jobs = FJobs;
    for (TJobInfo* job : jobs) {
        if (job->State != 3)
            continue;
        // Counted anew for each waiting job, since the starts in this loop change the number. With
        // a limit of 3 and three jobs in state 1 or 2, 3 >= 3 ends the loop; no later job could
        // start either.
        if (limit != 0 && RunningJobCount() >= limit)
            break;
        TBackupThread* thread = JobThread(job);
        if (!thread)
            continue;
        auto* profile = qobject_cast<TBackupSet*>(job->Profile);
        const bool needsWriter = profile && ProfileNeedsWriter(*profile);
        if (needsWriter) {
            bool free = true;
            // Test and claim in one atomic step. A failed exchange writes false into the local
            // variable, which is why it is set anew for each job. A job that finds the writer
            // taken is passed over, and later ones that do not need it may start before it.
            if (!ProgramWriter().WriterFree.compare_exchange_strong(free, false))
                continue;
            // Tells RemoveJob to give the writer back when the job ends.
            job->HoldsWriter = true;
        }
        // The time of the real start, not of the queuing.
        job->StartTime = int32_t(pf::DateTimeToDos(QDateTime::currentDateTime(), true));
        if (work)
            PlayJobSound(work->SoundJobBeforePath, work->SoundJobBeforeEnabled);
        if (!StartPreparedJob(*job, profile) && needsWriter) {
            // Without this, a job that did not start would keep the writer from all that wait for
            // it.
            job->HoldsWriter = false;
            ProgramWriter().WriterFree = true;
        }
        UpdateJobsStatus();
    }
}

QString TBackupSetsManager::JobsStatusText(int running, int waiting)
{
    return QStringLiteral("Jobs: ") + QString::number(running) + QStringLiteral(" Running") + QStringLiteral(", ") +
           QString::number(waiting) + QStringLiteral(" Waiting");
}

// To be called after each change of a job's State or of the list; nothing updates the texts by
// itself.
void TBackupSetsManager::UpdateJobsStatus()
{
    const QString text = JobsStatusText(RunningJobCount(), WaitingJobCount());
    emit StatusTextChanged(2, text);
    emit TrayHintChanged(DisplayName + QStringLiteral(" - ") + text);
}

void TBackupSetsManager::PauseJob(TJobInfo* job)
{
    if (!job || job->State != 1)
        return;
    if (TBackupThread* thread = JobThread(job))
        thread->Pause();
    job->State = 2;
    UpdateJobsStatus();
    // The node shows the present state, the button what the next click does.
    emit JobStateShown(job, ZEVTranslate("Paused"), ZEVTranslate("Resume"));
}

// The way back from PauseJob. The limit is not asked, as the paused job has kept its place.
void TBackupSetsManager::ResumeJob(TJobInfo* job)
{
    if (!job || job->State != 2)
        return;
    if (TBackupThread* thread = JobThread(job))
        thread->Resume();
    job->State = 1;
    UpdateJobsStatus();
    emit JobStateShown(job, ZEVTranslate("Running"), ZEVTranslate("Pause"));
}

void TBackupSetsManager::AbortJob(TJobInfo* job, bool silent, QWidget* over)
{
    if (!job)
        return;
    // The job runs in the service, so the request is only passed on: no question is asked here,
    // and the record stays as it is.
    if (job->Initiator == jiZEVSchedule) {
        MainHooks().SendAbortJob(job->JobID);
        return;
    }
    TBackupThread* thread = JobThread(job);
    if (!thread)
        return;
    if (!silent) {
        // The job stands still while the question is open. Only a pause made here is undone on No;
        // one the user made before stays. The thread is paused directly, so State and the shown
        // status do not change.
        const bool pausedHere = !thread->IsPaused();
        if (pausedHere)
            thread->Pause();
        if (ShowMessageBoxOver(over, ZEVTranslate("Abort job ") + job->Title + QStringLiteral("?"), mtConfirmation,
                               mbYes | mbNo) != mrYes) {
            if (pausedHere)
                thread->Resume();
            return;
        }
    }
    // Paused by the question or by the user, the thread has to run again to come to its end.
    if (thread->IsPaused())
        thread->Resume();
    thread->AbortByUser();
}

void TBackupSetsManager::ShowJob(TJobInfo* job)
{
    if (!job)
        return;
    if (job->ProgressForm) {
        MainHooks().ShowJobWindow(job->ProgressForm);
        return;
    }
    // Without a window, only a job in state 4 has something to show: its log.
    if (job->State != 4)
        return;
    if (job->LogFileName.isEmpty() || !QFileInfo(pf::NativePath(job->LogFileName)).isFile()) {
        ShowMessageBox(ZEVTranslate("Cannot find the log-file."), mtWarning);
        return;
    }
    // HTML and RTF logs go to OpenURL, other formats to the program's own viewer.
    if (job->LogFormat == logfHTML || job->LogFormat == logfRTF)
        OpenURL(job->LogFileName);
    else
        MainHooks().ViewFile(job->LogFileName);
}

void TBackupSetsManager::ReleaseJobWindow(QObject* window)
{
    if (!window)
        return;
    TJobInfo* owner = nullptr;
    for (TJobInfo* job : std::as_const(FJobs))
        if (job->ProgressForm == window)
            owner = job;
    try {
        // Forgotten first, so that ShowJob cannot bring up a window that is about to go.
        if (owner)
            owner->ProgressForm = nullptr;
        // Deleted from the event loop, so a window may be released from within its own handler.
        // One that no job claims goes too.
        window->deleteLater();
        if (owner)
            MainHooks().DeleteJobNode(owner);
    } catch (...) {
    }
}

void TBackupSetsManager::ShowMainContent()
{
    MainHooks().ShowMainContent();
}

// ---- exit mode --------------------------------------------------------------------------------

void TBackupSetsManager::RunExitMode()
{
    struct TEntry {
        TZEVExitMode Mode;
        bool Uncheck;
        const char* Caption;
        const char* Message;
    };
    static const TEntry entries[] = {
        {exitApplication, false, "Exit program", "The program will exit."},
        {exitShutDown, false, "Shut Down the Computer", "The system will shut down."},
        {exitHibernate, true, "Hibernate the Computer", "The system will hibernate."},
        {exitStandby, true, "Stand by", "Stand by."},
        {exitLogoff, false, "Log off", "Log off."},
    };
    // exitNone matches no entry, so nothing happens then.
    for (const TEntry& entry : entries) {
        if (ExitMode != entry.Mode)
            continue;
        // After hibernation or stand-by the program runs on, and a choice left set would act again
        // after the next jobs. It is reset before the countdown, so a cancelled one clears it too.
        if (entry.Uncheck) {
            ExitMode = exitNone;
            emit HideMessageBarPanel();
        }
        const int result = Countdown ? Countdown(ZEVTranslate(entry.Caption), ZEVTranslate(entry.Message), 10) : mrOk;
        if (result != mrOk)
            return;
        // Leaving the program is asked of the main window; PerformExit gets only the four system
        // actions.
        if (entry.Mode == exitApplication)
            emit CloseMainWindowRequested();
        else if (PerformExit)
            PerformExit(entry.Mode);
        return;
    }
}
