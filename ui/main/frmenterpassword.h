// The password dialog ("Enter password") of the job control: an archive or encryption password,
// optionally typed twice and optionally with a Skip button. Modal results: 1 OK (a non-empty
// password, verified when asked), 2 cancelled, 5 skipped; Cancel and Skip ask first.
#pragma once
#include <QDialog>
#include <memory>

namespace Ui {
class TfrmEnterPassword;
}

class TfrmEnterPassword : public QDialog {
    Q_OBJECT
public:
    explicit TfrmEnterPassword(QWidget* parent = nullptr);
    ~TfrmEnterPassword() override;

    // Sets the texts and buttons (an empty description leaves the label empty) without showing.
    void Prepare(const QString& title, const QString& description, bool verify, bool showSkip);
    // Prepare, then shows the dialog modally, centred on its owner.
    int Execute(const QString& title, const QString& description, bool verify, bool showSkip);
    // The typed password (the first entry).
    QString Password() const;
    bool VerifyMode() const { return FVerify; }

    // The same as the buttons.
    void OkClicked();
    void CancelClicked();
    void SkipClicked();

    // The shared big image list's image of the header (16 for the job control's dialog).
    void SetHeaderImage(int index);

protected:
    void showEvent(QShowEvent* event) override;
    // Escape and the window's close go through Cancel's question.
    void reject() override;

    std::unique_ptr<Ui::TfrmEnterPassword> FUi;

private:
    bool FVerify = false;
};
