// The support information dialog: the program's files, the system and the folders in use.
#pragma once
#include <QDialog>
#include <QStringList>

namespace Ui {
class TfrmSupport;
}

// Puts the text on the clipboard as Unicode text.
void CopyTextToClipboard(const QString& text);

class TfrmSupport : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSupport(QWidget* parent = nullptr);
    ~TfrmSupport() override;
    // The dialog's lines.
    static QStringList SupportLines();
    // A file's size with "," every three digits and its CRC-32 as eight hex digits ("0/00000000"
    // when it is missing).
    static QString FileStamp(const QString& path);
    QString Text() const;

private:
    Ui::TfrmSupport* ui;
};
