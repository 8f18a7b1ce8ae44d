// The job's action lists: programs run and closed, services started and stopped, waits.
#include "backupthread.h"

#include "profiles/backupsetmanager.h"
#include "foundation/zevmstask.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/processclose.h"
#include "platform/winerror.h"
#include "profile/backupset.h"
#include "profile/zevactions.h"

#include <climits>
#include <unistd.h>

using namespace zevb::platform;

// Runs the enabled entries of an action list in list order, choosing the step by the ActionID
// text. A program that cannot start or a service that cannot be switched is logged, and the loop
// goes on to the next entry. RunBackup passes false for the list before the backup and true for
// the error list, where the job result is already nonzero and would otherwise end the loop at its
// first entry. ClosePrograms carries out the closing step.
void TBackupThread::ExecuteActions(TZEVActions* actions, bool runEvenIfStopped)
{
    if (Simulated || !actions || actions->Count() == 0)
        return;
    SetStatusText(QStringLiteral("Executing actions"));
    SetStatusDetail(QString());
    LogLine(QStringLiteral("Executing Actions..."));
    const bool detailed = Profile && Profile->LogDetailed;
    const QString tag = QStringLiteral("[ACTION] ");
    for (int i = 0; i < actions->Count(); ++i) {
        // Tested before each entry, so a job stopped during one action, such as a long wait,
        // starts none of the later ones.
        if (!runEvenIfStopped && GetJobResult() != 0)
            break;
        TZEVAction* action = actions->GetItem(i);
        if (!action->Enabled)
            continue;
        const QByteArray& id = action->ActionID;
        if (id == "ZEVACTION_PROGRAMRUN") {
            // The program is one argument; the parameters are split by the Windows rules first
            // and each expanded afterwards, so an expanded text stays one argument.
            const TBackupSetManager* manager = GlobalBackupSetManager();
            // Without a manager the text is used unexpanded. NewArchiveItem need not point to an
            // archive: RunBackup runs the first list before it adds the item, and the list after
            // an abort once the item is discarded.
            const auto expand = [&](const QString& text) {
                return manager ? manager->ExpandVariables(text, Profile, JobInfo, NewArchiveItem) : text;
            };
            // The editor stores the program in Windows form; a bare name is looked up in PATH.
            QString program = expand(action->GetProgramPath());
            // Tested after the expansion, so a variable that yields a drive path is converted too;
            // a bare name such as "tar" passes unchanged.
            if (HasDrivePrefix(program) || program.startsWith(QLatin1Char('\\')))
                program = NativePath(program);
            QStringList arguments = SplitCommandLine(action->GetProgramParameters());
            for (QString& argument : arguments)
                argument = expand(argument);
            if (detailed)
                LogLine(tag + Translate("Running external program") + QStringLiteral(": ") + program +
                            QLatin1Char(' ') + arguments.join(QLatin1Char(' ')),
                        5);
            ProcessOptions options;
            options.capture = action->GetCaptureOutput();
            // Capturing forces the wait, even with waiting switched off, because the output is
            // read from the result below.
            options.wait = options.capture || action->GetWaitForProgram();
            const ProcessResult result = RunProgram(program, arguments, options);
            if (result.startError != 0) {
                LogLine(SystemErrorMessage(result.startError) + QStringLiteral(" (") +
                            QString::number(result.startError) + QLatin1Char(')'),
                        2);
            } else if (options.capture) {
                // Captured output is logged whether or not detailed logging is on.
                for (const QString& line : OutputLines(result.output))
                    LogLine(tag + Translate("Output") + QStringLiteral(": ") + line, 5);
            }
        } else if (id == "ZEVACTION_PROGRAMCLOSE") {
            if (detailed)
                LogLine(tag + Translate("Closing programs") + QStringLiteral(": ") + action->GetProgramsToClose(), 5);
            ClosePrograms(action);
        } else if (id == "ZEVACTION_SERVICESTART" || id == "ZEVACTION_SERVICESTOP") {
            const bool start = id == "ZEVACTION_SERVICESTART";
            const QString display = action->GetServiceDisplayName();
            if (detailed)
                LogLine(tag + Translate(start ? "Starting service" : "Stopping service") + QStringLiteral(": ") + display,
                        5);
            const QByteArray service = action->GetServiceName().toUtf8();
            if (!(start ? StartServiceByName({}, service) : StopServiceByName({}, service)))
                LogLine(tag + Translate(start ? "Failed to start service" : "Failed to stop service") +
                            QStringLiteral(": ") + display,
                        1);
        } else if (id == "ZEVACTION_WAIT") {
            const int seconds = action->GetWaitSeconds();
            if (detailed)
                LogLine(QStringLiteral("[ACTION] Waiting %1 seconds").arg(seconds), 5);
            // The product is formed in 64 bits and capped: 3000000 seconds give 3000000000 ms,
            // which an int cannot hold, so INT_MAX is passed. Zero or negative seconds do not
            // wait.
            if (seconds > 0)
                JobWait(int(qMin<qint64>(qint64(seconds) * 1000, INT_MAX)));
        }
        // Pausing or restarting services and the system actions are not carried out here.
    }
}

void TBackupThread::ClosePrograms(TZEVAction* action)
{
    const QString text = action->GetProgramsToClose();
    if (text.isEmpty())
        return;
    // The search is given this process's real user ID, and the outcome of the closing is not
    // reported to the caller.
    CloseProcesses(FindProcessesByName(text, ::getuid()), 20, action->GetForceClose());
}
