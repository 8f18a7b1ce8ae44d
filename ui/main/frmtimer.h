// The countdown before the exit action: a message, the seconds left in red, "Now!" and
// "Cancel". Ends with 1 when the count reaches 0 or "Now!" is pressed, 2 on "Cancel".
#pragma once
#include <QDialog>
#include <QTimer>
#include <memory>

namespace Ui {
class TfrmTimer;
}

class TfrmTimer : public QDialog {
    Q_OBJECT
public:
    explicit TfrmTimer(QWidget* parent = nullptr);
    ~TfrmTimer() override;

    // Shows the dialog modally, centred on the parent window.
    int Execute(const QString& caption, const QString& message, int seconds);
    // Sets the texts and arms the timer without showing (Execute's first half).
    void Prepare(const QString& caption, const QString& message, int seconds);
    // One timer tick: the counter goes down (not below 0); at 0 the dialog ends with 1.
    void Tick();
    int Remaining() const { return FCount; }
    QTimer& Timer() { return FTimer; }

    // The modal countdown with the main window as parent; the job list's Countdown.
    static int Run(QWidget* parent, const QString& caption, const QString& message, int seconds);

private:
    void ShowCount();

    std::unique_ptr<Ui::TfrmTimer> FUi;
    QTimer FTimer;
    int FCount = 0;
};
