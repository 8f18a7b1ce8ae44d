// "Service Manager": the service's state, program and start type; Start, Stop, Install,
// Uninstall; Check asks a running service for its status lines, which fill the log.
#pragma once
#include <QDialog>
#include <memory>

namespace Ui {
class TfrmServiceManager;
}

class TfrmServiceManager : public QDialog {
    Q_OBJECT
public:
    explicit TfrmServiceManager(QWidget* parent = nullptr);
    ~TfrmServiceManager() override;
    static void Execute(QWidget* parent);

    void btnCheckServiceStatusClick();
    void btnInstallClick();
    void btnUninstallClick();
    void btnStartClick();
    void btnStopClick();
    void btnApplyStartupTypeClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TfrmServiceManager> FUi;
    int FState = 2;
};
