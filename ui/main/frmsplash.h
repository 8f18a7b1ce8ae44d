// The splash window of the start: the program's picture and a status line.
#pragma once
#include <QWidget>

class QLabel;

class TfrmSplash : public QWidget {
    Q_OBJECT
public:
    explicit TfrmSplash(QWidget* parent = nullptr);
    void SetStatus(const QString& text);
    QString Status() const;

private:
    QLabel* FPicture;
    QLabel* FStatus;
};
