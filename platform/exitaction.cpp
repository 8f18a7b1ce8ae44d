/*
 * Keeps one process-wide back end for power and session actions and offers a systemd one that
 * turns each action into a command line for its runner. Callers fetch the back end with
 * ExitActionBackend and call Perform on it, outside the lock.
 */
#include "exitaction.h"

#include "process.h"

#include <QMutex>
#include <QMutexLocker>

namespace zevb::platform {

namespace {
QMutex gBackendLock;
std::shared_ptr<IExitActionBackend>& Backend()
{
    // Built on first use. Both callers hold gBackendLock, which guards the pointer and not the
    // actions.
    static std::shared_ptr<IExitActionBackend> backend = std::make_shared<TSystemdExitActions>();
    return backend;
}
} // namespace

TSystemdExitActions::TSystemdExitActions(Runner runner)
    : FRunner(std::move(runner))
{
    if (!FRunner)
        FRunner = [](const QString& program, const QStringList& arguments) {
            const ProcessResult r = RunProgram(program, arguments, ProcessOptions{});
            return r.startError || !r.finished ? -1 : r.exitCode;
        };
}

bool TSystemdExitActions::Perform(ExitAction action)
{
    const QString systemctl = QStringLiteral("systemctl");
    const QString noAsk = QStringLiteral("--no-ask-password");
    const QString force = QStringLiteral("--ignore-inhibitors");
    switch (action) {
    case ExitAction::ShutDown:
        return FRunner(systemctl, {noAsk, QStringLiteral("poweroff")}) == 0;
    case ExitAction::Hibernate:
        return FRunner(systemctl, {noAsk, force, QStringLiteral("hibernate")}) == 0;
    case ExitAction::Suspend:
        return FRunner(systemctl, {noAsk, force, QStringLiteral("suspend")}) == 0;
    case ExitAction::LogOff: {
        const QString session = qEnvironmentVariable("XDG_SESSION_ID");
        // Without a session id there is nothing to name to loginctl, so no program is started.
        if (session.isEmpty())
            return false;
        return FRunner(QStringLiteral("loginctl"), {noAsk, QStringLiteral("terminate-session"), session}) == 0;
    }
    }
    return false;
}

void SetExitActionBackend(std::shared_ptr<IExitActionBackend> backend)
{
    QMutexLocker lock(&gBackendLock);
    // The old back end may be destroyed here with the lock held, so its destructor must not call
    // these two functions.
    Backend() = std::move(backend);
}

std::shared_ptr<IExitActionBackend> ExitActionBackend()
{
    QMutexLocker lock(&gBackendLock);
    // Returns a shared copy, so a back end in use survives being replaced.
    return Backend();
}

} // namespace zevb::platform
