// The archive password prompt of the back ends: a process-wide prompt that the GUI installs
// (programs without one, the service and tests, answer Cancel), and the call that reaches it
// from a job thread.
#pragma once
#include <QString>
#include <QList>
#include <QMutex>
#include <functional>
#include <memory>

class QThread;

// What the prompt shows. The texts are made by Make and translated.
struct TZEVPasswordPromptRequest {
    QString ArchiveName;    // the archive (Windows-form path)
    QString KindWord;       // "Zip", "SQX" or "7-Zip"
    bool IsHeaderPassword = false;
    QString Caption;        // "Enter password"
    // KindWord + " Archive is password protected" (header: "Archive header is password protected").
    QString TopText;
    // "Please enter password for archive:" (header: "Please enter header password for archive:")
    // + " " + the file-name part of ArchiveName (after the last "\" or ":").
    QString Description;

    static TZEVPasswordPromptRequest Make(const QString& archiveName, const QString& kindWord, bool isHeaderPassword);
};

// The dialog. Prompt shows it modally and answers mrOk with the typed password, or another modal
// result (mrCancel) when the user gave none. A GUI implementation keeps these rules: OK with an
// empty password shows the error box "Please type the password." and stays open; Cancel asks
// "Are you sure you want cancel?" (warning, Yes/No): Yes closes with mrCancel, No stays open.
// The password field masks its text with "*". Prompt is only ever called on the main thread.
class IZEVCompressorPasswordPrompt {
public:
    virtual ~IZEVCompressorPasswordPrompt() = default;
    virtual int Prompt(const TZEVPasswordPromptRequest& request, QString& password) = 0;
};

// Answers without a user: the next queued answer when there is one, else mrCancel. Every request
// is handed to the sink (tests read the texts there).
class TZEVHeadlessPasswordPrompt : public IZEVCompressorPasswordPrompt {
public:
    using Sink = std::function<void(const TZEVPasswordPromptRequest& request)>;
    int Prompt(const TZEVPasswordPromptRequest& request, QString& password) override;
    void QueueAnswer(int modalResult, const QString& password = QString());
    void SetSink(Sink sink);

private:
    struct Answer {
        int Result;
        QString Password;
    };
    QMutex FLock;
    QList<Answer> FAnswers;
    Sink FSink;
};

// The program's prompt; a headless one until a program installs its own (nullptr puts the
// headless one back). Thread-safe.
void SetCompressorPasswordPrompt(std::shared_ptr<IZEVCompressorPasswordPrompt> prompt);
std::shared_ptr<IZEVCompressorPasswordPrompt> CompressorPasswordPrompt();

// Runs the installed prompt. With dialogThread set and called off the main thread, the prompt
// runs on the main thread through a blocking queued call while the caller waits (the main
// thread must be running its event loop); otherwise it runs in the calling thread.
// Returns the prompt's modal result; password gets the typed text on mrOk.
int ShowPasswordDialog(QThread* dialogThread, const QString& archiveName, const QString& kindWord,
                       bool isHeaderPassword, QString& password);
