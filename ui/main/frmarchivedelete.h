// The confirmation of an archive deletion ("Confirm"): a bold header, the question, the box
// "Keep archive files" and the buttons "Yes" and "No".
#pragma once
#include <QDialog>

class QCheckBox;
class QLabel;

class TfrmArchiveDelete : public QDialog {
    Q_OBJECT
public:
    explicit TfrmArchiveDelete(QWidget* parent = nullptr);
    // The question for the archives' names: the one name, or the count of several.
    static QString MessageFor(const QStringList& names);
    void SetMessage(const QString& text);
    bool KeepFiles() const;
    QCheckBox* KeepFilesBox() const { return FKeep; }

private:
    QLabel* FMessage;
    QCheckBox* FKeep;
};
