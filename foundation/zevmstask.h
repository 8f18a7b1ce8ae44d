// Service control and scheduled tasks over systemd.
//
// The service helpers query, start and stop a system unit through `systemctl` (an argument
// list, "--" before unit names). A service name means "<name>.service" unless it already names
// a unit; an invalid unit name or a machine name other than this computer gives an unknown
// state or false and runs nothing.
//
// A scheduled task is a "<name>.timer" + "<name>.service" pair in one unit folder, <name> being
// the task name in systemd's escaping. The timer carries the task record in an [X-ZEVB-Task]
// section (systemd ignores it) and one OnCalendar= line per calendar piece of each trigger; the
// service runs the application. Triggers a calendar cannot express exactly (every N days or N
// weeks from a start date) fire on the daily or weekly calendar that covers them, and the
// service's ExecCondition= runs the task check program, which skips the days that do not
// belong (TaskRunIsDue). The folder decides the manager: a system unit folder the system
// manager, any other the user's (`systemctl --user`).
//
// Thread rule: the scheduler, main thread only; the service helpers on any thread (a window runs
// them on a worker). Every systemctl call waits for its end (at most a minute); a call without
// an abort flag runs through the step runner a program installs (SetSystemctlStepRunner).
#pragma once
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QObject;

// Runs a waiting step: step(cancel) on a worker while a window's thread stays served, Cancel
// raising the flag; false when cancelled. A program with windows installs one, and every systemctl
// call made without an abort flag runs through it (a runner given an empty function removes it).
using TZEVWaitingStepRunner = std::function<bool(const std::function<void(std::atomic<bool>&)>&)>;
void SetSystemctlStepRunner(TZEVWaitingStepRunner runner);

// One user action's calls to the service managers (a start-up, a refresh, a Check, an editor's
// load or its OK), while one is held on this thread (they nest: the outermost is the action). A
// call made without an abort flag that the action made already takes that call's answer; once a
// call got no answer (Cancel, its time limit, systemctl not run to its end), no other runs until
// the action ends, each ending unanswered the same way. A call that changes something (any verb
// but show, is-enabled, is-active, cat, status, list-units, list-unit-files) runs, and the
// answers had are forgotten.
class TServiceManagerAction {
public:
    // own: a user's action of its own even inside another (a Check pressed in a window opened
    // meanwhile): its calls start afresh, and the other's are back once it ends.
    explicit TServiceManagerAction(bool own = false);
    ~TServiceManagerAction();
    TServiceManagerAction(const TServiceManagerAction&) = delete;
    TServiceManagerAction& operator=(const TServiceManagerAction&) = delete;
    // A change made otherwise (an install through another program): the answers had are
    // forgotten; a call not answered stays so.
    static void Forget();
    // Whether the user's manager (else the system's) answered a call of the action held.
    static bool Answered(bool userManager);

private:
    std::shared_ptr<void> FOuter; // the action this one interrupts (own only)
};

// A systemctl call of a window: through the program's step runner and the action held. Exit
// status, -1 when it did not run to its end (or Cancel ended it, or the action's question went
// unanswered); failure: why it gave no answer.
int RunSystemctlStep(const QStringList& arguments, QByteArray* output = nullptr, QString* failure = nullptr);
// Whether a call through the step runner waits on this thread now (a window's timer that would
// ask a question of its own leaves its turn).
bool SystemctlStepWaiting();

// ---- service helpers ------------------------------------------------------------------------
// A unit's state as the service manager answered it. Unknown: no answer (cancelled, failed,
// killed, timed out, another machine, no unit name) or an answer that is no state; NotInstalled
// only when the manager answered LoadState=not-found. Stopped: inactive or failed; Running:
// active or reloading.
enum class TZEVServiceState : uint8_t { Unknown, NotInstalled, Stopped, StartPending, StopPending, Running };
struct TZEVServiceAnswer {
    TZEVServiceState State = TZEVServiceState::Unknown;
    QString Message; // why the state is unknown: the manager's own message where it gave one
};
// A raised abort ends the systemctl call (unknown, "cancelled").
TZEVServiceAnswer QueryServiceState(const QByteArray& machine, const QByteArray& service,
                                    const std::atomic<bool>* abort = nullptr);
// A raised abort ends the systemctl call that waits for the service (the request stays made).
bool StartServiceByName(const QByteArray& machine, const QByteArray& service,
                        const std::atomic<bool>* abort = nullptr);
bool StopServiceByName(const QByteArray& machine, const QByteArray& service, const std::atomic<bool>* abort = nullptr);

// The unit a service name stands for ("<name>.service" unless it ends in a unit type); empty
// when it is no valid unit name.
QString ServiceUnitName(const QByteArray& service);

// The user an account names (a leading ".\\" and any domain part dropped), checked as a unit's
// User= value and looked up here; empty when it is no valid name or no such user exists.
QString ServiceAccountUser(const QString& account);

// Whether folder is one the system manager reads its units from (/etc/systemd/system, ...).
bool IsSystemUnitFolder(const QString& folder);

// The folders the system manager reads units and drop-ins from, most important first, for a unit
// installed into unitFolder. A unitFolder that is one of the system's folders below some root
// ("<root>/etc/systemd/system", root "" for the system itself) gives every system folder below
// that root, as `systemctl --root` reads them; any other folder stands alone.
QStringList ServiceUnitSearchPath(const QString& unitFolder);

// How the service manager sees a unit's account: the first unit file of the search path, then
// every drop-in (<unit>.d/*.conf and the type-wide service.d/*.conf of every folder; of two with
// one name the more specific directory, then the more important folder, wins), applied in name
// order; the [Service] section's last User= counts (blanks around "=" allowed, an empty one
// resets it to root). A unit without a file is read from its drop-ins alone.
struct TZEVUnitAccount {
    QString UnitFile;         // the unit file read; empty when there is none
    QStringList DropIns;      // the drop-ins applied, in the order applied
    QStringList OwnDropIns;   // every file of the unit's own <unit>.d directories, those overridden too
    std::optional<QString> User; // the User= in force; none: root
    QString SetBy;            // the file whose User= is in force; empty when none names one
    bool DropInSetsUser = false; // a drop-in decides User=, whatever the unit file says
};
TZEVUnitAccount ReadServiceUnitAccount(const QString& unitFolder, const QString& unit);
// The unit's User= as ReadServiceUnitAccount reads it; empty when none is named (root).
QString ServiceUnitUser(const QString& folder, const QString& unit);
// The uid a unit's User= value runs as: empty is root, a number is that uid, a name is looked
// up here. None for a name this computer does not know.
std::optional<unsigned> ServiceUnitUid(const QString& user);

// The output of the last failed StartServiceByName/StopServiceByName (systemctl's text).
QString LastServiceControlError();

// One service unit of the system manager as the services picker lists it.
struct TZEVServiceUnit {
    QString ServiceName; // the unit name without ".service" (ServiceUnitName adds it back)
    QString DisplayName; // the unit's description; the service name when it has none
    QString ActiveState; // "active", "activating", "deactivating", "inactive", ...; empty: not loaded
    QString UnitFileState; // "enabled", "disabled", "static", ...; empty: no unit file
};
// The service units known to the system manager (`systemctl list-units --type=service --all`
// and `list-unit-files --type=service`), loaded ones and installed ones, sorted by display name
// without case; template units ("name@.service") are left out. ok is false when systemctl failed;
// a raised abort ends the systemctl call (ok false).
QList<TZEVServiceUnit> ListServiceUnits(bool* ok = nullptr, const std::atomic<bool>* abort = nullptr);

// ---- status codes ---------------------------------------------------------------------------
enum : uint32_t {
    SCHED_S_TASK_READY = 0x41300,
    SCHED_S_TASK_RUNNING = 0x41301,
    SCHED_S_TASK_DISABLED = 0x41302,
    SCHED_S_TASK_HAS_NOT_RUN = 0x41303,
    SCHED_S_TASK_NO_MORE_RUNS = 0x41304,
    SCHED_S_TASK_NOT_SCHEDULED = 0x41305,
    SCHED_S_TASK_TERMINATED = 0x41306,
    SCHED_S_TASK_NO_VALID_TRIGGERS = 0x41307,
    SCHED_S_EVENT_TRIGGER = 0x41308,
    SCHED_E_TRIGGER_NOT_FOUND = 0x80041309,
    SCHED_E_TASK_NOT_READY = 0x8004130A,
    SCHED_E_TASK_NOT_RUNNING = 0x8004130B,
    SCHED_E_SERVICE_NOT_INSTALLED = 0x8004130C,
    SCHED_E_CANNOT_OPEN_TASK = 0x8004130D,
    SCHED_E_INVALID_TASK = 0x8004130E,
    SCHED_E_ACCOUNT_INFORMATION_NOT_SET = 0x8004130F,
    SCHED_E_ACCOUNT_NAME_NOT_FOUND = 0x80041310,
    SCHED_E_ACCOUNT_DBASE_CORRUPT = 0x80041311,
    SCHED_E_NO_SECURITY_SERVICES = 0x80041312,
    SCHED_E_UNKNOWN_OBJECT_VERSION = 0x80041313,
    SCHED_E_UNSUPPORTED_ACCOUNT_OPTION = 0x80041314,
    SCHED_E_SERVICE_NOT_RUNNING = 0x80041315,
    ZEV_E_OUTOFMEMORY = 0x8007000E,
    ZEV_E_INVALIDARG = 0x80070057,
    ZEV_E_FAIL = 0x80004005,
};
// The translated text of a status code; empty for any other code.
QString SchedulerStatusText(uint32_t code);

// ---- the task record ------------------------------------------------------------------------
enum : uint32_t {
    TASK_FLAG_DISABLED = 0x4,
    TASK_FLAG_RUN_ONLY_IF_LOGGED_ON = 0x2000,
};
enum TZEVTaskTriggerType : int {
    TASK_TIME_TRIGGER_ONCE = 0,
    TASK_TIME_TRIGGER_DAILY = 1,
    TASK_TIME_TRIGGER_WEEKLY = 2,
    TASK_TIME_TRIGGER_MONTHLYDATE = 3,
    TASK_TIME_TRIGGER_MONTHLYDOW = 4,
};
// Day set: Sunday 0x1, Monday 0x2 ... Saturday 0x40. Month set: January 0x1 ... December 0x800.
// Month days: bit 0 = day 1 ... bit 30 = day 31. Week: 1-4 = first to fourth, 5 = last.
enum : int { TASK_SUNDAY = 0x1, TASK_MONDAY = 0x2, TASK_SATURDAY = 0x40, TASK_ALL_DAYS = 0x7f };
enum : int { TASK_ALL_MONTHS = 0xfff, TASK_LAST_WEEK = 5 };

struct TZEVTaskTrigger {
    int TriggerType = TASK_TIME_TRIGGER_DAILY;
    QDate BeginDate;        // the date of a one-time trigger
    QDate EndDate;          // invalid: none
    QTime StartTime;        // hours and minutes
    int Interval = 1;       // days (daily) or weeks (weekly)
    int DaysOfTheWeek = 0;  // weekly, monthly on a weekday
    uint32_t Days = 0;      // monthly on dates
    int Months = 0;         // monthly
    int WhichWeek = 1;      // monthly on a weekday
    bool operator==(const TZEVTaskTrigger&) const = default;
};

struct TZEVTaskRecord {
    QString ApplicationName;  // a POSIX path or a Windows-form path
    QString WorkingDirectory; // same forms
    QString Parameters;       // one command line (Windows rules)
    uint32_t Flags = 0;
    QString AccountName;      // "domain\user"
    QList<TZEVTaskTrigger> Triggers;
    bool operator==(const TZEVTaskRecord&) const = default;
};

// The record's text as kept in the timer unit, and back; nullopt when the section is missing
// or damaged.
QString TaskRecordSection(const TZEVTaskRecord& record);
std::optional<TZEVTaskRecord> ParseTaskRecord(const QString& unitText);

// The OnCalendar= values of one trigger (after CheckTaskRecord); a trigger that needs the
// check program gives the calendar that covers it.
QStringList TriggerCalendars(const TZEVTaskTrigger& trigger);
// True when the trigger fires on exactly the days of its calendar.
bool TriggerIsExact(const TZEVTaskTrigger& trigger);
// Empty when the record can be written to unit files, else why not.
QString CheckTaskRecord(const TZEVTaskRecord& record);
// Whether a firing of the timer at `fired` (local time) is a run of the task: the latest firing
// of the covering calendars at or before that moment belongs to one of the triggers exactly.
bool TaskRunIsDue(const TZEVTaskRecord& record, const QDateTime& fired);
// The first run of the task at or after `from` (local time); invalid when there is none.
QDateTime NextTaskRun(const TZEVTaskRecord& record, const QDateTime& from);
// The text of one trigger, in the locale's formats: "At 09:00 every day, starting 12/13/26".
QString TriggerText(const TZEVTaskTrigger& trigger);

// ---- unit names and unit-file quoting -------------------------------------------------------
// systemd's escaping of a name into one unit-name component, and back.
QString SystemdEscape(const QString& name);
QString SystemdUnescape(const QString& escaped);
// One word of an Exec line: quoted, with "\" "\"" escaped, "%%" and "$$".
QString QuoteExecArgument(const QString& argument);
// A whole Exec line: the program path (quoted, no variables expanded in it) and its arguments.
QString ExecCommand(const QString& program, const QStringList& arguments);

// ---- property pages -------------------------------------------------------------------------
enum : int { taskPageTask = 0, taskPageSchedule = 1, taskPageSettings = 2 };

// The pages that edit a task record (program, parameters, triggers, settings). The GUI installs
// a dialog; Execute changes the record only when it returns true (OK or Finish).
class IZEVTaskPages {
public:
    virtual ~IZEVTaskPages() = default;
    virtual bool Execute(const QString& caption, TZEVTaskRecord& record, int startPage, bool wizard,
                         QObject* owner) = 0;
};

// Answers from a script: each Execute takes the next step (a cancelled sheet when none is left).
class TZEVScriptedTaskPages : public IZEVTaskPages {
public:
    // A step edits the record it is shown and returns true for OK, false for Cancel.
    using Step = std::function<bool(TZEVTaskRecord& record, int startPage, bool wizard)>;
    bool Execute(const QString& caption, TZEVTaskRecord& record, int startPage, bool wizard,
                 QObject* owner) override;
    void QueueStep(Step step) { FSteps.append(std::move(step)); }
    QStringList Captions; // of every sheet shown
private:
    QList<Step> FSteps;
};

// The program's task pages; none until a program installs them.
void SetTaskPagesHandler(std::shared_ptr<IZEVTaskPages> pages);
std::shared_ptr<IZEVTaskPages> TaskPagesHandler();

// ---- the scheduler ------------------------------------------------------------------------
struct TZEVMSTaskInfo {
    QString ScheduleText;
    QString StatusText;
    int32_t NextRunTime = 0; // packed DOS date and time, 0 = none
    QString NextRunText;
    int32_t LastRunTime = 0;
    QString LastRunText;
};

class TZEVMsScheduler {
public:
    TZEVMsScheduler();

    // Takes the unit folder and the check program from the work settings (or their defaults).
    // 0 when the folder is known.
    int32_t InitScheduler();

    // The unit folder (POSIX); empty before InitScheduler. Setting it decides the manager.
    QString UnitFolder() const { return FUnitFolder; }
    void SetUnitFolder(const QString& folder);
    bool SystemScope() const { return FSystemScope; }
    // The task check program: the setting, else "zevbtaskcheck" beside this program.
    QString CheckProgram() const { return FCheckProgram; }
    void SetCheckProgram(const QString& path) { FCheckProgram = path; }

    // True when the folder's manager answers (an answer it gave in the action held counts).
    bool IsServiceRunning();
    bool StartService();

    // The names of the folder's tasks (a timer and a service unit, the timer holding a record).
    bool ListTasks(QStringList& list);
    // Opens the task: it becomes the current item. nullptr when it cannot be opened.
    TZEVTaskRecord* Activate(const QString& name);
    bool TaskExists(const QString& name);
    bool IsTaskEnabled(const QString& name);
    // Starts the task's service now. 0 on success; SCHED_E_CANNOT_OPEN_TASK for a missing task.
    // LastError says why it failed.
    int32_t RunTask(const QString& name);
    // Disables and stops the timer, removes both unit files, reloads. 0 on success.
    int32_t DeleteTask(const QString& name);
    // A manager that did not answer gives the texts "The system scheduler did not answer.".
    void GetTaskInfo(const QString& name, TZEVMSTaskInfo& info);

    // One refresh's answers, while one is held (they nest): the first GetTaskInfo asks the manager
    // once for every task of the folder, and the others take their answers from it; a question
    // not answered (Cancel, a failure, the limit) stays so until the refresh ends, and no task
    // asks again.
    class TRefresh {
    public:
        explicit TRefresh(TZEVMsScheduler* scheduler);
        ~TRefresh();
        TRefresh(const TRefresh&) = delete;
        TRefresh& operator=(const TRefresh&) = delete;

    private:
        TServiceManagerAction FAction; // a refresh is one action
        TZEVMsScheduler* FScheduler;
    };
    // The pages of the task; true when they were closed with OK and the task saved.
    bool EditTask(const QString& name, QObject* owner, bool newTask);
    // An update of `existingName` (when it opens), else a new task for the current user with a
    // daily 09:00 trigger from today; saved as `name`. True when saved.
    bool CreateTask(const QString& name, const QString& application, const QString& parameters,
                    const QString& existingName = QString());
    // Saves the current item under its own name, or under `name`: both units atomically, a
    // reload, then the timer enabled and started (disabled and stopped for a disabled task or
    // one without calendar). 0 on success, -1 without a current item, ZEV_E_INVALIDARG for a
    // record or name the units cannot hold (nothing written), ZEV_E_FAIL when a write or
    // systemctl failed (the units written stay).
    int32_t Save(const QString& name = QString());
    // Why the last Save or RunTask failed.
    QString LastError() const { return FLastError; }
    // A line break and the last save's error, for a message (empty without one).
    QString SaveFailureReason() const;

    // The unit base name of a task ("" when the name cannot be one).
    static QString TaskUnitName(const QString& taskName);
    QString TimerPath(const QString& taskName) const;
    QString ServicePath(const QString& taskName) const;
    // The two unit files' text for a record named `taskName`.
    QString ServiceUnitText(const QString& taskName, const TZEVTaskRecord& record) const;
    QString TimerUnitText(const TZEVTaskRecord& record) const;

private:
    int Systemctl(const QStringList& arguments, QByteArray* output = nullptr, QString* failure = nullptr);
    std::optional<TZEVTaskRecord> ReadTask(const QString& name) const;
    // The timer's and the service's properties of a task's units, from the refresh's answer or
    // asked now; false when the manager did not answer.
    bool ShowTaskUnits(const QString& unit, QMap<QString, QString>& timer, QMap<QString, QString>& service);
    // Asks the manager for the units' properties, by unit name, into units; false without an answer.
    bool AskUnits(const QStringList& names, QHash<QString, QMap<QString, QString>>& units);

    struct TShownUnits {
        bool Asked = false;
        bool Answered = false;
        QHash<QString, QMap<QString, QString>> Units;
    };
    int FRefreshes = 0;
    TShownUnits FShown;

    QString FUnitFolder;
    bool FSystemScope = false;
    QString FCheckProgram;
    std::optional<TZEVTaskRecord> FCurrent;
    QString FCurrentName;
    QString FLastError;
};

// The current user's account as "domain\user" (the host name serving as the domain).
QString CurrentUserAccount();
