// "Install Backup Service": the account the service runs as (root, or a user of this computer),
// then installing and starting it. No password is asked: a system unit needs none.
#pragma once
#include <QDialog>
#include <memory>

namespace Ui {
class TfrmServiceInstall;
}

class TfrmServiceInstall : public QDialog {
    Q_OBJECT
public:
    explicit TfrmServiceInstall(QWidget* parent = nullptr);
    ~TfrmServiceInstall() override;
    // Shown modally; 1 OK (installed), 2 cancelled.
    static int Execute(QWidget* parent);

    void rbServiceAccountClick();
    void btnOkClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TfrmServiceInstall> FUi;
};
