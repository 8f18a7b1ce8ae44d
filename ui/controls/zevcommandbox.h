// A command the user is to run in a terminal (for example with sudo, where the administrator's
// approval could not be asked for here): one read-only line that never wraps inside the
// command, selectable, with a Copy button; and the error box that gives such a command below
// its text. Boxes are answered from TZEVDialogQueue as message boxes are, and recorded with the
// command after the text. GUI thread only.
#pragma once
#include <QDialog>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

class TZEVCommandField : public QWidget {
    Q_OBJECT
public:
    explicit TZEVCommandField(QWidget* parent = nullptr);
    // Empty hides the field.
    void SetCommand(const QString& command);
    QString Command() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    // Wide enough for the whole command at the current font, within reason: a longer one scrolls.
    void FitWidth();

    QLabel* FCaption = nullptr;
    QLineEdit* FCommand = nullptr;
    QPushButton* FCopy = nullptr;
};

// The box as it opens (not shown): the text, then the command; OK closes it.
QDialog* CreateCommandBox(const QString& text, const QString& command, int kind, QWidget* parent = nullptr);
// Shows text with command below it (an empty command: a plain message box). Returns mrOk.
int ShowCommandBox(const QString& text, const QString& command, int kind);
