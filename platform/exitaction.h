// The system's power and session actions behind a replaceable back end. The real one asks
// systemd (systemctl, loginctl) through argument lists; tests install their own, so no test
// can power the machine off.
#pragma once
#include <QStringList>
#include <functional>
#include <memory>

namespace zevb::platform {

enum class ExitAction { ShutDown, Hibernate, Suspend, LogOff };

class IExitActionBackend {
public:
    virtual ~IExitActionBackend() = default;
    // True when the system accepted the request.
    virtual bool Perform(ExitAction action) = 0;
};

// systemctl poweroff / hibernate / suspend (the last two ignoring inhibitors), and loginctl
// terminate-session for the session in XDG_SESSION_ID (no session: false). Never asks for a
// password. The runner starts the program with its arguments and gives its exit code (-1 when
// it cannot start); by default it runs the program and waits for it.
class TSystemdExitActions : public IExitActionBackend {
public:
    using Runner = std::function<int(const QString& program, const QStringList& arguments)>;
    explicit TSystemdExitActions(Runner runner = {});
    bool Perform(ExitAction action) override;

private:
    Runner FRunner;
};

// The process-wide back end; the systemd one until another is installed.
void SetExitActionBackend(std::shared_ptr<IExitActionBackend> backend);
std::shared_ptr<IExitActionBackend> ExitActionBackend();

} // namespace zevb::platform
