// Runs the main program inside the test process: private folders for its settings, logs,
// registry and sockets; the real start-up (StartMainProgram) on the offscreen platform; message
// boxes and file dialogs answered from a queue; dialogs handed to the test as they open; screen
// shots into build/screens; and the ordered shut-down on exit, after which it can start again.
#pragma once
#include "dialogrunners.h"
#include "frmmain.h"
#include "mainhooks.h"
#include "zevbackupmain.h"
#include "zevdialogqueue.h"
#include "privateports.h"
#include "standinsystemctl.h"

#include "foundation/zevbsettings.h"
#include "foundation/zevbworksettings.h"
#include "platform/paths.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <functional>
#include <map>

class TZEVBProgramHarness : public QObject {
public:
    TZEVBProgramHarness()
    {
        const QString root = FDir.path();
        SetEnv("ZEVB_COMMON_DATA", root + QStringLiteral("/common"));
        SetEnv("XDG_DATA_HOME", root + QStringLiteral("/data"));
        SetEnv("XDG_CONFIG_HOME", root + QStringLiteral("/config"));
        SetEnv("XDG_RUNTIME_DIR", root + QStringLiteral("/run"));
        SetEnv("ZEVB_REGISTRY_ROOT", root + QStringLiteral("/registry"));
        SetEnv("TMPDIR", root + QStringLiteral("/tmp"));
        for (const char* sub : {"common", "data", "config", "run", "registry", "tmp"}) {
            QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
            QFile::setPermissions(root + QLatin1Char('/') + QLatin1String(sub),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // The system's service manager is never asked: a stand-in systemctl answers for it, and
        // the program in this process sees no service until a test lets it ask (UseServiceHooks).
        QDir().mkpath(root + QStringLiteral("/bin"));
        QFile systemctl(root + QStringLiteral("/bin/systemctl"));
        if (systemctl.open(QIODevice::WriteOnly))
            systemctl.write(StandIn);
        systemctl.close();
        systemctl.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Installed and stopped: a fresh start asks nothing (it starts it, which changes nothing).
        QFile table(root + QStringLiteral("/bin/table.json"));
        if (table.open(QIODevice::WriteOnly))
            table.write(R"({"show -p LoadState -p ActiveState -- Zevarc2008Pro.service":
                           {"out": "LoadState=loaded\nActiveState=inactive\n"}})");
        table.close();
        SetEnv("PATH", root + QStringLiteral("/bin:") + qEnvironmentVariable("PATH"));
        // Programs started in these folders (in process or as children) use ports of their own.
        KeepServicePortsPrivate(SettingsFolder() + QStringLiteral("/worksettings.xml"));
        ResetMainHooks();
        FServiceState = MainHooks().GetServiceState;
        FServiceRunningIn = MainHooks().IsServiceRunningIn;
        MainHooks().GetServiceState = [] { return TServiceStatus(); };
        MainHooks().IsServiceRunningIn = [](const TServiceStatus&) { return false; };
        DialogRunners() = TZEVBDialogRunners();
        TZEVDialogQueue::Instance().Clear();
        TZEVDialogQueue::Instance().Strict = true;
        qApp->installEventFilter(this);
    }

    // The program asks the service's state through its client (and the stand-in systemctl in
    // BinFolder(), whose table.json the test writes).
    void UseServiceHooks()
    {
        MainHooks().GetServiceState = FServiceState;
        MainHooks().IsServiceRunningIn = FServiceRunningIn;
    }
    QString BinFolder() const { return Root() + QStringLiteral("/bin"); }

    ~TZEVBProgramHarness() override
    {
        qApp->removeEventFilter(this);
        if (Window)
            Exit();
        delete Window.data();
        ResetMainHooks();
        DialogRunners() = TZEVBDialogRunners();
        TZEVDialogQueue::Instance().Clear();
        for (const auto& [name, value] : FOldEnv) {
            if (value.isNull())
                qunsetenv(name.constData());
            else
                qputenv(name.constData(), value);
        }
    }

    // The private root of this run (POSIX).
    QString Root() const { return FDir.path(); }
    // The settings folder the program uses: common data \ maker \ product (POSIX).
    QString SettingsFolder() const { return Root() + QStringLiteral("/common/ZEV Soft/Zevarc 2008 Professional"); }
    // The program file whose path names the hand-over channel.
    static QString ProgramPath() { return QStringLiteral(ZEVB_PROGRAM_PATH); }
    // The program file the start-up is given: its folder is the program folder (siblings,
    // plug-ins, help). The build's program unless a test names another copy.
    QString ProgramFile = ProgramPath();

    // Writes a file below the settings folder before the start (folders made).
    void WriteSettingsFile(const QString& name, const QByteArray& text)
    {
        QDir().mkpath(SettingsFolder());
        QFile file(SettingsFolder() + QLatin1Char('/') + name);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(text);
    }
    QByteArray ReadSettingsFile(const QString& name) const
    {
        QFile file(SettingsFolder() + QLatin1Char('/') + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Starts the program with these parameters; waits for the end of stage 2 unless told not
    // to. The window, or nullptr when the start handed over.
    TfrmMain* Start(const QStringList& arguments = {}, bool waitReady = true)
    {
        KeepServicePortsPrivate(SettingsFolder() + QStringLiteral("/worksettings.xml"));
        TZEVBStartOptions options;
        options.Arguments = arguments;
        options.ProgramPath = ProgramFile;
        const TZEVBStartResult result = StartMainProgram(options);
        Window = result.Window;
        ExitCode = result.ExitCode;
        if (Window && waitReady)
            WaitFor([this] { return Window && Window->Initialised(); });
        return Window;
    }

    // Closes the window through its close query and shut-down. True when it is gone.
    bool Exit(int timeoutMs = 10000)
    {
        if (!Window)
            return true;
        if (!WaitFor([this] { return Window->Initialised(); }, timeoutMs))
            return false;
        Window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return WaitFor([this] { return Window.isNull(); }, timeoutMs);
    }

    // Processes events until the condition holds; false after the time-out.
    static bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QThread::msleep(2);
        }
        return true;
    }

    // Processes events until value has stayed the same for stillMs (a paused job's counter, a
    // file a paused transfer writes); false when it still changes after the time-out. A loaded
    // machine may take long to reach the state, so the wait is for it, not for a fixed time.
    static bool WaitSettled(const std::function<qint64()>& value, int stillMs = 300, int timeoutMs = 60000)
    {
        QDeadlineTimer deadline(timeoutMs);
        qint64 last = value();
        QDeadlineTimer still(stillMs);
        while (!still.hasExpired()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(2);
            if (const qint64 now = value(); now != last) {
                last = now;
                still.setRemainingTime(stillMs);
            }
        }
        return true;
    }

    // Message boxes and file dialogs.
    void QueueAnswer(int modalResult) { TZEVDialogQueue::Instance().QueueAnswer(modalResult); }
    void QueueFileName(const QString& name) { TZEVDialogQueue::Instance().QueueFileName(name); }
    const QList<TZEVDialogQueue::TShownBox>& Boxes() const { return TZEVDialogQueue::Instance().Shown; }

    // Calls handler with the dialog of that object name each time one opens (from the event
    // loop, so the handler may click its buttons).
    void OnDialog(const QString& objectName, std::function<void(QDialog*)> handler)
    {
        FDialogHandlers[objectName] = std::move(handler);
    }

    // Saves a widget as build/screens/<name>.png; true when written.
    static bool SaveScreen(QWidget* widget, const QString& name)
    {
        if (!widget)
            return false;
        // Pending layout requests first, so the picture is what a user would see.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        QDir().mkpath(QStringLiteral(ZEVB_SCREENS_DIR));
        return widget->grab().save(QStringLiteral(ZEVB_SCREENS_DIR "/") + name + QStringLiteral(".png"));
    }

    QPointer<TfrmMain> Window;
    int ExitCode = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            auto* dialog = qobject_cast<QDialog*>(watched);
            if (dialog && FDialogHandlers.count(dialog->objectName())) {
                QPointer<QDialog> open = dialog;
                auto handler = FDialogHandlers[dialog->objectName()];
                QTimer::singleShot(0, this, [open, handler] {
                    if (open)
                        handler(open);
                });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void SetEnv(const char* name, const QString& value)
    {
        const QByteArray key(name);
        if (!FOldEnv.count(key))
            FOldEnv[key] = qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray();
        qputenv(name, value.toUtf8());
    }

    QTemporaryDir FDir;
    std::map<QByteArray, QByteArray> FOldEnv;
    std::map<QString, std::function<void(QDialog*)>> FDialogHandlers;
    std::function<TServiceStatus()> FServiceState;
    std::function<bool(const TServiceStatus&)> FServiceRunningIn;
};
