/*
 * Turns numeric job codes into display texts, maps password dialog answers to what a job does
 * next, and provides a job owner that works without a person. That owner records each call as text
 * and, where a decision is needed, takes the first queued answer for that kind of prompt; with
 * none queued, the prompt is refused. Prompts do not wait, so answers must be queued, by
 * QueueAnswer or LoadScript, before the job asks. FLock guards the queue and the records, and the
 * reading methods return copies.
 */
#include "zevbjobowner.h"

#include "zevcommon.h"

#include <QMutexLocker>

namespace {

// A value outside the table gives an empty string. The count is passed by hand, so it must change
// together with the table.
QString NameFromTable(int value, const char* const* names, int count, const QTranslator* translator)
{
    return (value >= 0 && value < count) ? ZEVTranslate(names[value], translator) : QString();
}

// OK carries the password over, Ignore leaves the outcome at its defaults, and every other result,
// a cancel for instance, aborts.
TZEVBPromptOutcome OutcomeOf(const TZEVBPasswordAnswer& answer)
{
    TZEVBPromptOutcome outcome;
    if (answer.ModalResult == mrOwnerOk)
        outcome.Password = answer.Password;
    else if (answer.ModalResult != mrOwnerIgnore)
        outcome.Abort = true;
    return outcome;
}

} // namespace

// ---- prompts -------------------------------------------------------------------------------

QString WrongPasswordText()
{
    return ZEVTranslate("The password is wrong. Type it again.");
}

// On a repeated question, wrong puts the explanation into the dialog. An existing password is
// typed once, so askTwice is false.
TZEVBPromptOutcome AskArchivePassword(IZEVBJobOwner& owner, bool wrong)
{
    // Skip is offered: it empties the password and the job goes on with its next archive.
    return OutcomeOf(owner.EnterPassword(ZEVTranslate("Archive is password protected"),
                                         wrong ? WrongPasswordText() : QString(), true, false));
}

// Kind 12 offers Skip and kind 10 has the password typed twice; other kinds do neither, and no
// kind does both.
TZEVBPromptOutcome AskEncryptionPassword(IZEVBJobOwner& owner, int eventKind)
{
    // The dialog's title text is spelled as the users have always seen it.
    return OutcomeOf(owner.EnterPassword(ZEVTranslate("Encrytion password"), QString(), eventKind == 12,
                                         eventKind == 10));
}

// ---- texts -----------------------------------------------------------------------------------

QString BackupTypeName(int backupType, const QTranslator* translator)
{
    // The position is the code: 0 gives "Full" and 3 gives "Default". Reordering the names would
    // change the meaning of existing numbers.
    static const char* const kNames[] = {"Full", "Incremental", "Differential", "Default"};
    return NameFromTable(backupType, kNames, 4, translator);
}

QString JobTypeName(int jobKind, const QTranslator* translator)
{
    static const char* const kNames[] = {"Backup", "Restore", "Synchronization", "Cleanup",
                                         "Upload", "Test",    "Encrypt"};
    // The mask drops bit 7, so 0x82 and 2 both give "Synchronization".
    return NameFromTable(jobKind & 0x7F, kNames, 7, translator);
}

QString JobStarterName(int initiator, const QTranslator* translator)
{
    static const char* const kNames[] = {"User", "Scheduled Tasks", "Shortcut", "Command Line", "Web admin",
                                         "Backup Service"};
    const int value = initiator & 0x7F;
    // Unlike the other names, an unknown starter is shown as "User" and not as nothing. The mask
    // has already made the value non-negative: -1 becomes 127, and so "User".
    return NameFromTable(value < 6 ? value : 0, kNames, 6, translator);
}

QString ProfileJobTypeName(int jobType, const QTranslator* translator)
{
    static const char* const kNames[] = {"Zip", "Folder", "SQX", "7-Zip", "Encrypt"};
    return NameFromTable(jobType, kNames, 5, translator);
}

QString RelationText(int relation)
{
    static const char* const kTexts[] = {"<>", "=", "<", "<=", ">", ">="};
    // The symbols are not translated, and a number outside 0 to 5 gives "<>".
    return QString::fromLatin1((relation >= 0 && relation < 6) ? kTexts[relation] : kTexts[0]);
}

QString ArchiveTypeName(int archiveType, const QTranslator* translator)
{
    // Numbered differently from ProfileJobTypeName: 1 is "Zip" here but "Folder" there, so the two
    // codes cannot stand in for each other.
    static const char* const kNames[] = {"Folder", "Zip", "SQX", "7-Zip", "Encrypted"};
    return NameFromTable(archiveType, kNames, 5, translator);
}

QString JobFinishedText(int jobKind, const QString& profileName, bool temporaryProfile, int result,
                        const QTranslator* translator)
{
    // With job kind 0, a profile named Daily and jrSuccess, the untranslated result is "Backup
    // finished: Daily [SUCCESS]". The tag in brackets stays the same in every language, and a
    // result not listed below gets none.
    QString text = JobTypeName(jobKind, translator) + QLatin1Char(' ') + ZEVTranslate("finished", translator);
    if (!temporaryProfile)
        text += QStringLiteral(": ") + profileName;
    switch (result) {
    case jrSuccess: return text + QStringLiteral(" [SUCCESS]");
    case jrErrors:
    case jrUnexpected: return text + QStringLiteral(" [ERROR]");
    case jrAborted: return text + QStringLiteral(" [ABORTED]");
    case jrCancelled: return text + QStringLiteral(" [CANCELLED]");
    default: return text;
    }
}

// ---- the headless owner ------------------------------------------------------------------------

void TZEVBHeadlessJobOwner::QueueAnswer(const TAnswer& answer)
{
    QMutexLocker lock(&FLock);
    FAnswers.append(answer);
}

// Reads one answer per line: prompt word, numeric modal result, then optional text. Blank lines
// and lines starting with "#" are skipped. A line that cannot be read makes the whole script fail.
bool TZEVBHeadlessJobOwner::LoadScript(const QStringList& lines)
{
    static const struct {
        const char* word;
        TPrompt prompt;
    } kWords[] = {
        {"locate", promptLocateArchive}, {"volume", promptSelectVolume},   {"password", promptPassword},
        {"ftp", promptFTPConnection},    {"media", promptInsertMedia},     {"restore", promptRestoreWizard},
        {"customize", promptCustomizeView}, {"start", promptStartJob},
        {"confirm", promptConfirm},
    };
    // Collected here first, so a bad line further down leaves the queue as it was.
    QList<TAnswer> answers;
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.size() < 2)
            return false;
        TAnswer answer;
        bool known = false;
        for (const auto& w : kWords)
            if (parts[0].compare(QLatin1String(w.word), Qt::CaseInsensitive) == 0) {
                answer.Prompt = w.prompt;
                known = true;
            }
        bool ok = false;
        answer.ModalResult = parts[1].toInt(&ok);
        if (!known || !ok)
            return false;
        // The text is everything after the modal result, inner blanks kept.
        const qsizetype resultAt = line.indexOf(parts[1], parts[0].size());
        // The text is cut from the line and not joined from parts, which would lose repeated
        // blanks: "volume 1 a  b" gives "a  b" with both blanks.
        answer.Text = line.mid(resultAt + parts[1].size()).trimmed();
        if (answer.Prompt == promptFTPConnection && !answer.Text.isEmpty()) {
            // user:password@host:port (the password may hold ':'; the host part follows the last '@')
            const qsizetype at = answer.Text.lastIndexOf(QLatin1Char('@'));
            // Without an "@" there are no credentials and the whole text is the address.
            const QString credentials = at < 0 ? QString() : answer.Text.left(at);
            const QString address = answer.Text.mid(at + 1);
            // The first colon ends the user name. For "u:a@b:c@h:21" the last "@" leaves
            // "u:a@b:c", so the user is "u", the password "a@b:c", the host "h" and the port 21.
            const qsizetype colon = credentials.indexOf(QLatin1Char(':'));
            answer.UserName = (colon < 0 ? credentials : credentials.left(colon)).toUtf8();
            answer.Password = colon < 0 ? QString() : credentials.mid(colon + 1);
            const qsizetype portAt = address.lastIndexOf(QLatin1Char(':'));
            answer.Host = (portAt < 0 ? address : address.left(portAt)).toUtf8();
            // Without a colon the port keeps the default of TAnswer; with one, what follows must
            // be a number or the script is refused.
            if (portAt >= 0) {
                answer.Port = address.mid(portAt + 1).toInt(&ok);
                if (!ok)
                    return false;
            }
            // The parts now stand in their own fields, which are what FTPConnection reads.
            answer.Text.clear();
        }
        answers.append(answer);
    }
    // Parsing needs no lock; the finished list goes in as one piece, behind answers queued
    // earlier.
    QMutexLocker lock(&FLock);
    FAnswers.append(answers);
    return true;
}

int TZEVBHeadlessJobOwner::PendingAnswers() const
{
    QMutexLocker lock(&FLock);
    // Answers still here after a run are ones that no prompt asked for.
    return int(FAnswers.size());
}

QStringList TZEVBHeadlessJobOwner::Calls() const
{
    QMutexLocker lock(&FLock);
    return FCalls;
}

QList<int> TZEVBHeadlessJobOwner::FinishedResults() const
{
    QMutexLocker lock(&FLock);
    return FFinished;
}

TZEVJobProgress TZEVBHeadlessJobOwner::LastProgress() const
{
    QMutexLocker lock(&FLock);
    return FLastProgress;
}

QStringList TZEVBHeadlessJobOwner::LogLines() const
{
    QMutexLocker lock(&FLock);
    return FLogLines;
}

// Searches by kind, not just at the head. With confirm, password 1 and password 2 queued, a
// password prompt takes password 1 and leaves the other two in order. An answer serves once, and
// on false the caller's answer is unchanged.
bool TZEVBHeadlessJobOwner::TakeAnswer(TPrompt prompt, TAnswer& answer)
{
    QMutexLocker lock(&FLock);
    for (qsizetype i = 0; i < FAnswers.size(); ++i)
        if (FAnswers[i].Prompt == prompt) {
            answer = FAnswers.takeAt(i);
            return true;
        }
    return false;
}

// Takes FLock itself, so callers use it before locking; JobEvent, which already holds the lock,
// appends to FCalls directly.
void TZEVBHeadlessJobOwner::Record(const QString& call)
{
    QMutexLocker lock(&FLock);
    FCalls.append(call);
}

void TZEVBHeadlessJobOwner::JobStarted(TJobInfo& job)
{
    Record(QStringLiteral("JobStarted ") + job.Title);
}

void TZEVBHeadlessJobOwner::JobFinished(TJobInfo& job, int result)
{
    Record(QStringLiteral("JobFinished ") + job.Title + QLatin1Char(' ') + QString::number(result));
    QMutexLocker lock(&FLock);
    FFinished.append(result);
}

void TZEVBHeadlessJobOwner::JobEvent(TJobInfo& job, int eventKind, TZEVJobProgress& progress)
{
    // Kinds outside the known range leave no record and do not reach OnJobEvent.
    if (eventKind < 0 || eventKind > jeFinished)
        return;
    {
        QMutexLocker lock(&FLock);
        FCalls.append(QStringLiteral("JobEvent ") + QString::number(eventKind));
        if (eventKind == jeLogLine)
            FLogLines.append(QString::number(progress.LogLevel) + QLatin1Char('|') + progress.LogText);
        // Writes into the caller's record when the percentage changed, during the first ten
        // seconds, or when over ten seconds have passed since the last showing. With the
        // percentage unchanged and 30 shown, second 40 does not count but 41 does.
        if (eventKind == jeProgress) {
            // The owner's part of the record: what it showed last.
            if (progress.Percent != progress.ShownPercent || progress.ElapsedSeconds < 10 ||
                progress.ElapsedSeconds > progress.ShownElapsed + 10) {
                progress.ShownPercent = progress.Percent;
                progress.ShownElapsed = progress.ElapsedSeconds;
            }
        }
        // Copied after the shown values are updated, and for every accepted kind, not just
        // jeProgress.
        FLastProgress = progress;
    }
    // Called with the lock released, so a handler can use Calls or LastProgress without blocking
    // itself.
    if (OnJobEvent)
        OnJobEvent(job, eventKind, progress);
}

QString TZEVBHeadlessJobOwner::LocateArchive(TJobInfo&, const QString& archiveFileName)
{
    Record(QStringLiteral("LocateArchive ") + archiveFileName);
    TAnswer answer;
    // The whole && test decides between text and empty string. An answer other than OK is used up
    // too and gives an empty string, the same as no answer.
    return TakeAnswer(promptLocateArchive, answer) && answer.ModalResult == mrOwnerOk ? answer.Text : QString();
}

QString TZEVBHeadlessJobOwner::SelectVolume(TJobInfo&, const QString& volumeFileName)
{
    Record(QStringLiteral("SelectVolume ") + volumeFileName);
    TAnswer answer;
    return TakeAnswer(promptSelectVolume, answer) && answer.ModalResult == mrOwnerOk ? answer.Text : QString();
}

TZEVBPasswordAnswer TZEVBHeadlessJobOwner::EnterPassword(const QString& topText, const QString& descriptionText,
                                                         bool showSkip, bool askTwice)
{
    // The record holds the prompt's texts and flags but not the password given. askTwice is only
    // noted: one answer is enough.
    Record(QStringLiteral("EnterPassword ") + topText + QLatin1Char('|') + descriptionText +
           (showSkip ? QStringLiteral("|skip") : QString()) + (askTwice ? QStringLiteral("|twice") : QString()));
    TZEVBPasswordAnswer result;
    TAnswer answer;
    if (!TakeAnswer(promptPassword, answer))
        return result;
    // The dialog's own rules: OK needs a password; Skip exists only when offered.
    if (answer.ModalResult == mrOwnerOk && answer.Text.isEmpty())
        return result;
    // An answer that breaks a rule is already off the queue; the caller gets the result as it was
    // constructed.
    if (answer.ModalResult == mrOwnerIgnore && !showSkip)
        return result;
    result.ModalResult = answer.ModalResult;
    if (answer.ModalResult == mrOwnerOk)
        result.Password = answer.Text;
    return result;
}

int TZEVBHeadlessJobOwner::FTPConnection(TZEVFTPConnectionParams& params)
{
    Record(QStringLiteral("FTPConnection ") + QString::fromUtf8(params.Host));
    TAnswer answer;
    // Success is 0 here, not mrOwnerOk, so a script line for this prompt must give 0 as its
    // result. Anything else returns 2 and leaves params alone.
    if (!TakeAnswer(promptFTPConnection, answer) || answer.ModalResult != 0)
        return 2;
    // An empty host accepts the caller's parameters as they are. Otherwise all four are replaced
    // together, so an answer without credentials clears the user name and password.
    if (!answer.Host.isEmpty()) {
        params.Host = answer.Host;
        params.Port = answer.Port;
        params.UserName = answer.UserName;
        params.SetPassword(answer.Password);
    }
    return 0;
}

int TZEVBHeadlessJobOwner::InsertMedia(TZEVBInsertMedia& media)
{
    Record(QStringLiteral("InsertMedia ") + media.Device);
    TAnswer answer;
    if (!TakeAnswer(promptInsertMedia, answer)) {
        media.ErrorText = QStringLiteral("Operation cancelled.");
        return mrOwnerCancel;
    }
    // For any result but OK, the answer's text becomes the error text, even when it is empty.
    if (answer.ModalResult != mrOwnerOk)
        media.ErrorText = answer.Text;
    return answer.ModalResult;
}

int TZEVBHeadlessJobOwner::RestoreFromProfile(QObject*, QObject* archive, QObject** prepared)
{
    Record(QStringLiteral("RestoreFromProfile"));
    TAnswer answer;
    // Cleared before any decision, so a refusal leaves the caller with null and not an old
    // pointer. On success it is the same object as archive, not a copy.
    if (prepared)
        *prepared = nullptr;
    if (!TakeAnswer(promptRestoreWizard, answer) || answer.ModalResult != mrOwnerOk)
        return mrOwnerCancel;
    // Without a wizard the archive item is restored as the caller prepared it.
    if (prepared)
        *prepared = archive;
    return mrOwnerOk;
}

void TZEVBHeadlessJobOwner::ShowProperties(const TZEVBPropertiesRequest& request)
{
    QString text = QStringLiteral("ShowProperties ") + request.Title;
    // Each property is added as "|name=value", which gives "ShowProperties T|a=1|b=2" for two
    // lines under the title T.
    for (const auto& line : request.Lines)
        text += QLatin1Char('|') + line.first + QLatin1Char('=') + line.second;
    Record(text);
}

int TZEVBHeadlessJobOwner::CustomizeView(bool&, bool&)
{
    Record(QStringLiteral("CustomizeView"));
    TAnswer answer;
    // The answer's result is passed on without a test for OK, and the two flags stay as the caller
    // set them.
    return TakeAnswer(promptCustomizeView, answer) ? answer.ModalResult : mrOwnerCancel;
}

bool TZEVBHeadlessJobOwner::ConfirmRestoreTarget(TJobInfo&, const QString& question)
{
    Record(QStringLiteral("ConfirmRestoreTarget ") + question);
    TAnswer answer;
    // Without a queued answer the reply is no, so an unattended restore goes ahead only where the
    // answers say so.
    return TakeAnswer(promptConfirm, answer) && answer.ModalResult == mrOwnerOk;
}

void TZEVBHeadlessJobOwner::ViewFile(const QString& path)
{
    Record(QStringLiteral("ViewFile ") + path);
}

void TZEVBHeadlessJobOwner::ViewItem(const QString& path, QObject*, const QString& storedPath, QObject*)
{
    Record(QStringLiteral("ViewItem ") + path + QLatin1Char('|') + storedPath);
}

bool TZEVBHeadlessJobOwner::StartJob(QObject*, QObject*, int jobKind)
{
    Record(QStringLiteral("StartJob ") + QString::number(jobKind));
    TAnswer answer;
    // No job is started here; the return value only tells whether the queued answer agreed.
    return TakeAnswer(promptStartJob, answer) && answer.ModalResult == mrOwnerOk;
}

bool TZEVBHeadlessJobOwner::RunRestore(QObject*, QObject*)
{
    // Shares the "start" answers with StartJob, so whichever of the two asks first takes the next
    // one.
    Record(QStringLiteral("RunRestore"));
    TAnswer answer;
    return TakeAnswer(promptStartJob, answer) && answer.ModalResult == mrOwnerOk;
}

void TZEVBHeadlessJobOwner::ShowJob(QObject*)
{
    // Only a note: calls that need no decision use up no answers.
    Record(QStringLiteral("ShowJob"));
}

void TZEVBHeadlessJobOwner::RepaintProfileNodes(QObject*)
{
    Record(QStringLiteral("RepaintProfileNodes"));
}
