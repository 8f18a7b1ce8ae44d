// "Service Manager": the service's state, program and start type; Start, Stop, Install,
// Uninstall; Check asks a running service for its status lines, which fill the log. Each action
// shows how it ended below the buttons (with the command to run in a terminal where the
// administrator's approval could not be asked for); the commands that act on the service are
// disabled, with the reason, when it is another account's, and Start while the unit is stopped
// and a service run by hand holds the port.
#pragma once
#include "servicestatus.h"

#include <QDialog>
#include <memory>

namespace Ui {
class TfrmServiceManager;
}
class TZEVCommandField;
struct TServiceOutcome;

class TfrmServiceManager : public QDialog {
    Q_OBJECT
public:
    explicit TfrmServiceManager(QWidget* parent = nullptr);
    ~TfrmServiceManager() override;
    static void Execute(QWidget* parent);

    // Check: reads the state again; the last action's outcome stays only when kept.
    void btnCheckServiceStatusClick();
    void Check(bool keepOutcome);
    void btnInstallClick();
    void btnUninstallClick();
    void btnStartClick();
    void btnStopClick();
    void btnApplyStartupTypeClick();

private:
    // How the last install, uninstall, start or stop ended, below the buttons.
    void ShowOutcome(const TServiceOutcome& outcome);

    std::unique_ptr<Ui::TfrmServiceManager> FUi;
    TZEVCommandField* FCommand = nullptr;
    // The state the window shows (unknown until asked, or when not answered).
    TServiceState FState = TServiceState::Unknown;
    // Why this account cannot act on the service; empty when it can.
    QString FRefusal;
    // Why Start is off while a service run by hand holds the port; empty otherwise.
    QString FHandRun;
};
