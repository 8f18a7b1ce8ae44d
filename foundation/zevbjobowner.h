// What a job asks of the program that owns it: the job events and prompts, the start and end
// hooks, the dialogs the engine opens, and the calls into the owner's job manager and views.
// The GUI implements IZEVBJobOwner with its windows; programs without a user (the service, tests)
// use TZEVBHeadlessJobOwner, which answers from a script.
//
// Thread rule: the engine calls an owner on the owner's thread (a blocking queued call from the
// job thread, the job waiting), so that what the owner writes into the progress record is in
// place when the call returns. TZEVBHeadlessJobOwner may also be called from any thread directly.
//
// Profiles and archive items are passed as the QObjects they are (the profile model's classes);
// the owner casts them. Nothing here frees them.
#pragma once
#include "zevftpdefs.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <cstdint>
#include <functional>

class QTranslator;

// ---- job enumerations (shared by every program's job starter and the service link) ------------
enum TBackupJobKind : uint8_t {
    jkBackup = 0, jkRestore = 1, jkSync = 2, jkCleanup = 3, jkPublish = 4, jkTest = 5, jkEncrypt = 6
};
// 3 (unexpected exception) is set only by an owner's end handler; 5 (cancelled) is never set by a
// job, the end handlers report it as "[CANCELLED]".
enum TBackupJobResult : int { jrSuccess = 0, jrErrors = 1, jrAborted = 2 };
enum : int { jrUnexpected = 3, jrCancelled = 5 };
enum TBackupJobPhase : uint8_t {
    jpPreparing = 0, jpGathering = 1, jpRestoring = 2, jpStoring = 4, jpArchiving = 5, jpUploading = 6,
    jpFinished = 7
};
enum TBackupJobEventKind : uint8_t {
    jeStatusText = 0, jeStatusDetail = 1, jeProgress = 2, jeCurrentItem = 3, jeLogLine = 4, jePhase = 5,
    jeLocateArchive = 6, jeSelectVolume = 7, jeFTPConnection = 8, jeArchivePassword = 9,
    jeEncryptionPassword = 12, jeFinished = 13
};

// The record a job shares with its owner, passed with every job event. The owner reads it and
// writes only ShownPercent and ShownElapsed.
struct TZEVJobProgress {
    int Result = 0;
    bool AbortedByUser = false;
    uint8_t Phase = 0;
    QString StatusText;
    QString StatusDetail;
    int Percent = 0;
    int ShownPercent = 0;
    int TotalFiles = 0;
    int64_t TotalSize = 0;
    int ProcessedFiles = 0;
    int64_t ProcessedSize = 0;
    int IncludedFiles = 0;
    int64_t IncludedSize = 0;
    int ExcludedFiles = 0;
    int64_t ExcludedSize = 0;
    int FailedFiles = 0;
    int64_t FailedSize = 0;
    int ArchiveSkippedFiles = 0;
    QString CurrentItem;
    int ItemPercent = 0;
    int LastItemPercent = 0;
    bool SpeedShown = false;
    int64_t Speed = 0;
    int ElapsedSeconds = 0;
    int ShownElapsed = 0;
    QString LogText;
    uint8_t LogLevel = 0;
    uint8_t LogStyle = 0;
};

// The owner's record of one queued or running job (its job list holds it). The job reads
// TemporaryProfile, Initiator and ScheduleID and writes LogFormat and LogFileName.
struct TJobInfo {
    QString Title;
    uint8_t State = 0;        // 0 created, 1 running, 2 paused, 3 waiting, 4 finished
    QByteArray JobID;         // the service's identifier of a job it runs
    QObject* Profile = nullptr; // the owner's profile object
    bool TemporaryProfile = false;
    QThread* Thread = nullptr;
    QObject* ProgressForm = nullptr;
    void* Node = nullptr;     // the owner's tree node
    QList<void*> ProfileNodes; // further nodes that show the job's progress
    int Initiator = 0;        // TZEVBJobInitiator
    QByteArray ScheduleID;    // the schedule that started the job (service only)
    int32_t StartTime = 0;    // DOS date-times
    int32_t EndTime = 0;
    uint8_t LogFormat = 0;    // TZEVBLogFormat of the saved job log
    QString LogFileName;
    int JobKind = jkBackup;   // what the starter asked for (the owner's end line names it)
    bool HoldsWriter = false; // the job took the CD/DVD writer's token (freed at its end)
};

// ---- dialog records ----------------------------------------------------------------------------
// Modal results of the suite's dialogs.
enum : int { mrOwnerOk = 1, mrOwnerCancel = 2, mrOwnerIgnore = 5 };

struct TZEVBPasswordAnswer {
    int ModalResult = mrOwnerCancel; // 1 OK, 2 Cancel, 5 Skip/Ignore
    QString Password;                // the typed text (only meaningful with 1)
};

// The insert-media dialog: device, burn options and erase choice in, the user's choices out.
struct TZEVBInsertMedia {
    QString Device;           // the writer's address; empty = first writer
    int WriteSpeed = 0;       // 0 = maximum
    bool ImportSessions = false;
    bool FinalizeDisc = false;
    bool EjectAfter = false;
    bool Erase = false;
    QString ErrorText;        // set when the dialog did not give 1
};

// The properties window: an icon (255 = none), a title and caption/value lines (an empty pair
// is a thin spacer). For an archive of this suite the profile and archive are set and the
// comment may be saved; for a foreign archive SaveCommentAllowed is false.
struct TZEVBPropertiesRequest {
    int IconIndex = 255;
    QString Title;
    QList<QPair<QString, QString>> Lines;
    QObject* Profile = nullptr;
    QObject* Archive = nullptr;
    bool SaveCommentAllowed = true;
};

// ---- the owner ---------------------------------------------------------------------------------
class IZEVBJobOwner {
public:
    virtual ~IZEVBJobOwner() = default;

    // Job start and end. JobStarted: the job was admitted and resumed. JobFinished: the thread
    // function ended (also for a refused job); result as the end handler takes it (3 after an
    // unexpected exception).
    virtual void JobStarted(TJobInfo& job) = 0;
    virtual void JobFinished(TJobInfo& job, int result) = 0;

    // The display events 0-5 and 13 (status, detail, progress, current item, log line, phase,
    // finished). The owner may write ShownPercent and ShownElapsed. Other kinds are prompts below.
    virtual void JobEvent(TJobInfo& job, int eventKind, TZEVJobProgress& progress) = 0;

    // Prompts of a running job.
    // A folder that holds the archive, or empty when cancelled.
    virtual QString LocateArchive(TJobInfo& job, const QString& archiveFileName) = 0;
    // The volume file chosen (preset: the file the job looks for), or empty when cancelled.
    virtual QString SelectVolume(TJobInfo& job, const QString& volumeFileName) = 0;

    // Dialogs.
    // The password dialog ("Enter password"): 1 with a non-empty password (and, with askTwice,
    // verified), 2 cancelled, 5 skipped (only offered with showSkip).
    virtual TZEVBPasswordAnswer EnterPassword(const QString& topText, const QString& descriptionText, bool showSkip,
                                              bool askTwice) = 0;
    // The FTP connection dialog: 0 when the user confirmed (host, port, user name and password
    // written into params, or a saved server's settings), 2 otherwise (params unchanged).
    virtual int FTPConnection(TZEVFTPConnectionParams& params) = 0;
    // 1 with the device, options and erase choice written back; otherwise ErrorText may say why.
    virtual int InsertMedia(TZEVBInsertMedia& media) = 0;
    // The restore wizard for a profile and archive; 1 when finished, with *prepared set to the
    // wizard's prepared archive item (owned by the owner until the job takes it over).
    virtual int RestoreFromProfile(QObject* profile, QObject* archive, QObject** prepared) = 0;
    virtual void ShowProperties(const TZEVBPropertiesRequest& request) = 0;
    // The "Customize View" dialog on a tree's grid-line flags; 1 when accepted.
    virtual int CustomizeView(bool& verticalGridLines, bool& horizontalGridLines) = 0;
    // A yes/no question of a running job (a plug-in restore into a server only the archive
    // names); true only when the user said yes. An owner without a person to ask refuses.
    virtual bool ConfirmRestoreTarget(TJobInfo& job, const QString& question)
    {
        (void)job;
        (void)question;
        return false;
    }
    // The internal viewer.
    virtual void ViewFile(const QString& path) = 0;
    virtual void ViewItem(const QString& path, QObject* profile, const QString& storedPath, QObject* archive) = 0;

    // The owner's job manager and views.
    // Starts a job of the profile (for an archive item: an upload or restore of it); false when
    // refused.
    virtual bool StartJob(QObject* profile, QObject* archive, int jobKind) = 0;
    // A restore job whose archive item names the paths to restore; no start dialog.
    virtual bool RunRestore(QObject* profile, QObject* archive) = 0;
    // Brings the running job of a profile forward (or opens its log).
    virtual void ShowJob(QObject* profile) = 0;
    virtual void RepaintProfileNodes(QObject* profile) = 0;
};

// ---- the owner's rules for the password prompts ----------------------------------------------
// What a job does with an answer: the password, and whether the job is aborted (result 2).
struct TZEVBPromptOutcome {
    QString Password;
    bool Abort = false;
};
// jeArchivePassword: the dialog with the text "Archive is password protected" and Skip offered;
// OK gives the text, Skip (5) the empty text, anything else the empty text and an abort.
// wrong: the password tried last was refused; the dialog says so.
TZEVBPromptOutcome AskArchivePassword(IZEVBJobOwner& owner, bool wrong = false);
// The line a password prompt shows after the archive refused the password typed.
QString WrongPasswordText();
// jeEncryptionPassword (kind 12; 10 and 11 are never raised): title "Encrytion password", no
// description, Skip offered for 12 only, the repeat field for 10 only. OK gives the text, Skip
// the empty text, anything else the empty text and an abort.
TZEVBPromptOutcome AskEncryptionPassword(IZEVBJobOwner& owner, int eventKind = jeEncryptionPassword);

// ---- texts of enumerations --------------------------------------------------------------------
// "Full", "Incremental", "Differential", "Default" for 0..3, translated; empty otherwise.
QString BackupTypeName(int backupType, const QTranslator* translator = nullptr);
// "Backup", "Restore", "Synchronization", "Cleanup", "Upload", "Test", "Encrypt" for 0..6 (the low
// 7 bits of the kind); empty otherwise.
QString JobTypeName(int jobKind, const QTranslator* translator = nullptr);
// Who started a job (low 7 bits): 1 "Scheduled Tasks", 2 "Shortcut", 3 "Command Line", 4 "Web
// admin", 5 "Backup Service", anything else "User".
QString JobStarterName(int initiator, const QTranslator* translator = nullptr);
// jtZip "Zip", jtCopy "Folder", jtSQX "SQX", jt7Zip "7-Zip", jtEncrypt "Encrypt"; empty otherwise.
QString ProfileJobTypeName(int jobType, const QTranslator* translator = nullptr);
// The relations in their stored order valueNotEqual, valueEqual, valueSmaller,
// valueSmallerOrEqual, valueBigger, valueBiggerOrEqual: "<>", "=", "<", "<=", ">", ">=";
// any other value "<>". Not translated.
QString RelationText(int relation);
// "Folder", "Zip", "SQX", "7-Zip", "Encrypted" for 0..4; empty otherwise.
QString ArchiveTypeName(int archiveType, const QTranslator* translator = nullptr);
// The application-log line of a finished job: JobTypeName + " finished" (+ ": " + profile name
// unless the profile is temporary) + " [SUCCESS]" / "[ERROR]" (1, 3) / "[ABORTED]" / "[CANCELLED]".
QString JobFinishedText(int jobKind, const QString& profileName, bool temporaryProfile, int result,
                        const QTranslator* translator = nullptr);

// ---- the headless owner -----------------------------------------------------------------------
// Answers every prompt and dialog from a script of queued answers; a prompt without a queued
// answer is cancelled (empty text, modal result 2, 2 for the FTP dialog). Every call is recorded
// (without passwords) in Calls(). Thread-safe.
class TZEVBHeadlessJobOwner : public IZEVBJobOwner {
public:
    // What a scripted answer answers.
    enum TPrompt {
        promptLocateArchive, promptSelectVolume, promptPassword, promptFTPConnection, promptInsertMedia,
        promptRestoreWizard, promptCustomizeView, promptStartJob, promptConfirm
    };
    struct TAnswer {
        TPrompt Prompt = promptPassword;
        int ModalResult = mrOwnerOk; // for the FTP dialog: 0 confirmed
        QString Text;                // folder, file or password
        // FTP dialog: the values written on confirmation (none when Host is empty).
        QByteArray Host;
        int Port = 21;
        QByteArray UserName;
        QString Password;
    };

    void QueueAnswer(const TAnswer& answer);
    // A script of lines "<prompt> <modal result> [text]", prompt one of "locate", "volume",
    // "password", "ftp", "media", "restore", "customize", "start", "confirm" (1 yes); for "ftp" the text is
    // "user:password@host:port". Blank lines and lines starting with "#" are skipped. False (and
    // nothing queued) when a line cannot be read.
    bool LoadScript(const QStringList& lines);
    int PendingAnswers() const;

    QStringList Calls() const;
    QList<int> FinishedResults() const;
    // The last progress record seen with each display event.
    TZEVJobProgress LastProgress() const;
    // Log lines the jobs reported (jeLogLine), as "level|text".
    QStringList LogLines() const;
    // Called with every display event (after recording), for tests and the service's log.
    std::function<void(TJobInfo&, int, TZEVJobProgress&)> OnJobEvent;

    void JobStarted(TJobInfo& job) override;
    void JobFinished(TJobInfo& job, int result) override;
    void JobEvent(TJobInfo& job, int eventKind, TZEVJobProgress& progress) override;
    QString LocateArchive(TJobInfo& job, const QString& archiveFileName) override;
    QString SelectVolume(TJobInfo& job, const QString& volumeFileName) override;
    TZEVBPasswordAnswer EnterPassword(const QString& topText, const QString& descriptionText, bool showSkip,
                                      bool askTwice) override;
    int FTPConnection(TZEVFTPConnectionParams& params) override;
    int InsertMedia(TZEVBInsertMedia& media) override;
    int RestoreFromProfile(QObject* profile, QObject* archive, QObject** prepared) override;
    void ShowProperties(const TZEVBPropertiesRequest& request) override;
    int CustomizeView(bool& verticalGridLines, bool& horizontalGridLines) override;
    bool ConfirmRestoreTarget(TJobInfo& job, const QString& question) override;
    void ViewFile(const QString& path) override;
    void ViewItem(const QString& path, QObject* profile, const QString& storedPath, QObject* archive) override;
    bool StartJob(QObject* profile, QObject* archive, int jobKind) override;
    bool RunRestore(QObject* profile, QObject* archive) override;
    void ShowJob(QObject* profile) override;
    void RepaintProfileNodes(QObject* profile) override;

private:
    // The first queued answer for the prompt (removed), or false.
    bool TakeAnswer(TPrompt prompt, TAnswer& answer);
    void Record(const QString& call);

    mutable QMutex FLock;
    QList<TAnswer> FAnswers;
    QStringList FCalls;
    QList<int> FFinished;
    QStringList FLogLines;
    TZEVJobProgress FLastProgress;
};
