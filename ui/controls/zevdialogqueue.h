// Answers for the program's modal message boxes and file dialogs, given in advance. A test
// queues the next answers and file names; a box or dialog that finds one takes it instead of
// opening. In strict mode (tests) a box without a queued answer does not open either: it takes
// the headless default answer. Every box is recorded, answered from the queue or shown.
// GUI thread only.
#pragma once
#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

class TZEVDialogQueue {
public:
    struct TShownBox {
        QString Caption;
        QString Text;
        int Kind = 0;
        int Buttons = 0;
        int Answer = 0;
        // The objectName of the window the box opened over (empty: none).
        QString Over;
    };

    static TZEVDialogQueue& Instance();

    void QueueAnswer(int modalResult) { FAnswers.append(modalResult); }
    // An empty name answers the dialog as cancelled.
    void QueueFileName(const QString& name) { FFileNames.append(name); }
    bool TakeAnswer(int& modalResult);
    bool TakeFileName(QString& name);
    int PendingAnswers() const { return int(FAnswers.size()); }
    int PendingFileNames() const { return int(FFileNames.size()); }

    bool Strict = false;
    QList<TShownBox> Shown;
    // The file dialogs asked for, by caption.
    QStringList FileDialogs;

    // Forgets queued answers, records and strict mode.
    void Clear();

private:
    QList<int> FAnswers;
    QStringList FFileNames;
};

// The file dialogs of the program (POSIX paths; empty when cancelled).
QString ZEVGetOpenFileName(QWidget* parent, const QString& caption, const QString& folder = QString(),
                           const QString& filter = QString());
QString ZEVGetSaveFileName(QWidget* parent, const QString& caption, const QString& folder = QString(),
                           const QString& filter = QString());
QString ZEVGetExistingDirectory(QWidget* parent, const QString& caption, const QString& folder = QString());
