/*
 * Builds the password question for an archive and routes it to the one prompt installed for the
 * process. ShowPasswordDialog makes the request, takes the current prompt, runs it here or on the
 * main thread and hands back its modal result. The prompt slot is guarded by gPromptLock, while
 * the headless prompt guards its answer queue and sink with its own FLock.
 */
#include "archivers/zevcompressorgetpass.h"

#include "foundation/zevcommon.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>
#include <QThread>

TZEVPasswordPromptRequest TZEVPasswordPromptRequest::Make(const QString& archiveName, const QString& kindWord,
                                                          bool isHeaderPassword)
{
    TZEVPasswordPromptRequest r;
    r.ArchiveName = archiveName;
    r.KindWord = kindWord;
    r.IsHeaderPassword = isHeaderPassword;
    r.Caption = ZEVTranslate("Enter password");
    r.TopText = kindWord + QLatin1Char(' ')
                + ZEVTranslate(isHeaderPassword ? "Archive header is password protected"
                                                : "Archive is password protected");
    // Takes the later of the two separators: in "C:\a\b.zip" they stand at 4 and 1, so the text
    // from 5, "b.zip", remains. With neither present cut is -1 and the whole name stays.
    const qsizetype cut = qMax(archiveName.lastIndexOf(QLatin1Char('\\')), archiveName.lastIndexOf(QLatin1Char(':')));
    r.Description = ZEVTranslate(isHeaderPassword ? "Please enter header password for archive:"
                                                  : "Please enter password for archive:")
                    + QLatin1Char(' ') + archiveName.mid(cut + 1);
    return r;
}

int TZEVHeadlessPasswordPrompt::Prompt(const TZEVPasswordPromptRequest& request, QString& password)
{
    Sink sink;
    Answer answer{mrCancel, QString()};
    {
        // The lock covers just the taking of sink and answer. The sink runs after its release,
        // since QMutex is not recursive and a sink that calls QueueAnswer or SetSink would
        // deadlock; an answer queued there serves a later request, not this one.
        QMutexLocker hold(&FLock);
        sink = FSink;
        if (!FAnswers.isEmpty())
            answer = FAnswers.takeFirst();
    }
    if (sink)
        sink(request);
    if (answer.Result == mrOk)
        password = answer.Password;
    return answer.Result;
}

void TZEVHeadlessPasswordPrompt::QueueAnswer(int modalResult, const QString& password)
{
    QMutexLocker hold(&FLock);
    FAnswers.append({modalResult, password});
}

void TZEVHeadlessPasswordPrompt::SetSink(Sink sink)
{
    QMutexLocker hold(&FLock);
    FSink = std::move(sink);
}

namespace {

QMutex gPromptLock;

std::shared_ptr<IZEVCompressorPasswordPrompt>& PromptSlot()
{
    static std::shared_ptr<IZEVCompressorPasswordPrompt> prompt = std::make_shared<TZEVHeadlessPasswordPrompt>();
    return prompt;
}

} // namespace

void SetCompressorPasswordPrompt(std::shared_ptr<IZEVCompressorPasswordPrompt> prompt)
{
    QMutexLocker hold(&gPromptLock);
    // Null is replaced here, so the slot keeps a usable prompt and ShowPasswordDialog can call it
    // without a test.
    PromptSlot() = prompt ? std::move(prompt) : std::make_shared<TZEVHeadlessPasswordPrompt>();
}

std::shared_ptr<IZEVCompressorPasswordPrompt> CompressorPasswordPrompt()
{
    QMutexLocker hold(&gPromptLock);
    return PromptSlot();
}

int ShowPasswordDialog(QThread* dialogThread, const QString& archiveName, const QString& kindWord,
                       bool isHeaderPassword, QString& password)
{
    const TZEVPasswordPromptRequest request = TZEVPasswordPromptRequest::Make(archiveName, kindWord, isHeaderPassword);
    // This shared copy keeps the prompt alive while it runs, even if another thread installs a
    // different one meanwhile.
    const std::shared_ptr<IZEVCompressorPasswordPrompt> prompt = CompressorPasswordPrompt();
    int result = mrCancel;
    QString typed;
    auto run = [&] { result = prompt->Prompt(request, typed); };
    QCoreApplication* app = QCoreApplication::instance();
    // A blocking queued call to the caller's own thread would deadlock, hence the thread test.
    // Blocking also keeps the locals that run captures by reference valid until it has finished.
    if (dialogThread && app && QThread::currentThread() != app->thread())
        QMetaObject::invokeMethod(app, run, Qt::BlockingQueuedConnection);
    else
        run();
    if (result == mrOk)
        password = typed;
    return result;
}
