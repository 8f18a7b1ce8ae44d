// The general progress dialog ("Please wait..."): an info text, a Cancel button that raises a
// flag shared with the worker, and a may-close flag that keeps the user from closing it while
// the work runs. Programs install a factory for their dialog; without one the headless dialog
// is made. Used on the GUI thread; the cancel flag may be read from any thread.
#pragma once
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class IZEVGeneralProgress {
public:
    virtual ~IZEVGeneralProgress() = default;
    // Shows the dialog modeless without its log panel and paints it at once.
    virtual void ShowSimple() = 0;
    virtual void SetInfoText(const QString& text) = 0;
    virtual QString InfoText() const = 0;
    virtual void SetMayClose(bool value) = 0;
    // The flag Cancel sets to true; nullptr: Cancel does nothing. The dialog does not own it.
    virtual void SetCancelFlag(std::atomic<bool>* flag) = 0;
    virtual void Close() = 0;
    // Shows the dialog modeless with its log panel; only then are log lines taken.
    virtual void ShowWithLog() = 0;
    // A log line (level 0 information, 1 warning, 2 error); nothing unless shown with the log.
    virtual void AddLogLine(const QString& text, int level) = 0;
    // The bar at position x 100 / maximum percent (0 for a maximum of 0 or below).
    virtual void SetProgress(int64_t position, int64_t maximum) = 0;
    virtual void SetCancelEnabled(bool enabled) = 0;
    // The work is done: caption "Finished", Cancel becomes an enabled Close.
    virtual void SetFinished() = 0;
};

// Records what was shown; Cancel() stands for the user's click.
class TZEVHeadlessGeneralProgress : public IZEVGeneralProgress {
public:
    void ShowSimple() override;
    void SetInfoText(const QString& text) override;
    QString InfoText() const override { return FInfoText; }
    void SetMayClose(bool value) override { FMayClose = value; }
    void SetCancelFlag(std::atomic<bool>* flag) override { FCancelFlag = flag; }
    void Close() override;
    void ShowWithLog() override;
    void AddLogLine(const QString& text, int level) override;
    void SetProgress(int64_t position, int64_t maximum) override;
    void SetCancelEnabled(bool enabled) override;
    void SetFinished() override;

    // The Cancel button.
    void Cancel();
    bool Visible() const { return FVisible; }
    bool MayClose() const { return FMayClose; }
    QString Caption() const { return FFinished ? QStringLiteral("Finished") : QStringLiteral("Please wait..."); }
    bool LogShown() const { return FLogShown; }
    int Percent() const { return FPercent; }
    // "show", "show log", "info <text>", "log <level> <text>", "progress <percent>", "cancel
    // enabled|disabled", "finished", "close" (a close refused while it may not close is "close
    // refused").
    QStringList Calls() const { return FCalls; }

private:
    QString FInfoText;
    bool FMayClose = true;
    bool FVisible = false;
    bool FLogShown = false;
    bool FFinished = false;
    int FPercent = 0;
    std::atomic<bool>* FCancelFlag = nullptr;
    QStringList FCalls;
};

// Percent of position in maximum, computed in 64 bits; 0 for a maximum of 0 or below, clamped
// to 0..100.
int ProgressPercent(int64_t position, int64_t maximum);

using TZEVGeneralProgressFactory = std::function<std::unique_ptr<IZEVGeneralProgress>()>;
// Installs the program's dialog maker (an empty function: the headless dialog again).
void SetGeneralProgressFactory(TZEVGeneralProgressFactory factory);
std::unique_ptr<IZEVGeneralProgress> CreateGeneralProgress();
