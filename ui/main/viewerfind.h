// The find dialog of the file viewer: the text, "Match whole word only", "Match case", the
// direction (Up, Down) and "Find Next", which raises Find. Modeless; it stays open between
// searches.
#pragma once
#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

class TfrmFindText : public QDialog {
    Q_OBJECT
public:
    explicit TfrmFindText(QWidget* parent = nullptr);

    QString FindText() const;
    void SetFindText(const QString& text);
    bool Up() const;
    bool MatchCase() const;
    bool WholeWord() const;

    QLineEdit* edtFindWhat;
    QCheckBox* chkWholeWord;
    QCheckBox* chkMatchCase;
    QRadioButton* rbUp;
    QRadioButton* rbDown;
    QPushButton* btnFindNext;
    QPushButton* btnCancel;

signals:
    void Find();
};
