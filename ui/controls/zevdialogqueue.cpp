/*
 * Keeps the queues of prepared answers and file names, and routes the three file dialog functions
 * through them. Each function passes its QFileDialog call as a callable to FileName, which runs it
 * only when no name is queued and strict mode is off.
 */
#include "zevdialogqueue.h"

#include <QFileDialog>

TZEVDialogQueue& TZEVDialogQueue::Instance()
{
    static TZEVDialogQueue queue;
    return queue;
}

// Answers leave in the order they were queued. With none left, the argument stays unchanged.
bool TZEVDialogQueue::TakeAnswer(int& modalResult)
{
    if (FAnswers.isEmpty())
        return false;
    modalResult = FAnswers.takeFirst();
    return true;
}

bool TZEVDialogQueue::TakeFileName(QString& name)
{
    if (FFileNames.isEmpty())
        return false;
    name = FFileNames.takeFirst();
    return true;
}

void TZEVDialogQueue::Clear()
{
    FAnswers.clear();
    FFileNames.clear();
    Shown.clear();
    FileDialogs.clear();
    Strict = false;
}

namespace {

// The queued name, else (not strict) the dialog's answer; strict without a name: cancelled.
template <typename Ask>
QString FileName(const QString& caption, Ask ask)
{
    TZEVDialogQueue& queue = TZEVDialogQueue::Instance();
    queue.FileDialogs.append(caption);
    QString name;
    // The order matters: a queued name is taken in strict mode too. In strict mode with an empty
    // queue, name is still empty and reads as cancelled.
    if (queue.TakeFileName(name) || queue.Strict)
        return name;
    return ask();
}

} // namespace

QString ZEVGetOpenFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)
{
    // Capturing by reference is enough, as the callable runs inside FileName or not at all.
    return FileName(caption, [&] { return QFileDialog::getOpenFileName(parent, caption, folder, filter); });
}

QString ZEVGetSaveFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)
{
    return FileName(caption, [&] { return QFileDialog::getSaveFileName(parent, caption, folder, filter); });
}

QString ZEVGetExistingDirectory(QWidget* parent, const QString& caption, const QString& folder)
{
    return FileName(caption, [&] { return QFileDialog::getExistingDirectory(parent, caption, folder); });
}
