// The password manager ("Password Manager") of one profile: whether its archive passwords are
// remembered, and deleting the remembered ones. It changes the profile object it is given.
#pragma once
#include <QDialog>
#include <memory>

namespace Ui {
class TfrmPasswordManager;
}
class TBackupSet;

class TfrmPasswordManager : public QDialog {
    Q_OBJECT
public:
    explicit TfrmPasswordManager(QWidget* parent = nullptr);
    ~TfrmPasswordManager() override;

    // Shows the dialog for the profile; the modal result.
    static int Execute(TBackupSet* profile, QWidget* parent = nullptr);

    void FormShow();
    void btnDeletePasswordsClick();
    void btnCloseClick();

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    std::unique_ptr<Ui::TfrmPasswordManager> FUi;
    TBackupSet* FProfile = nullptr;
};

