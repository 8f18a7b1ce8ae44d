// The general progress dialog ("Please wait..."): an info text, a Cancel button that raises a
// flag shared with the worker, and a may-close flag that keeps the user from closing it while
// the work runs. Programs install a factory for their dialog; without one the headless dialog
// is made. Used on the GUI thread; the cancel flag may be read from any thread.
#pragma once
#include <QString>
#include <QStringList>
#include <atomic>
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

    // The Cancel button.
    void Cancel();
    bool Visible() const { return FVisible; }
    bool MayClose() const { return FMayClose; }
    QString Caption() const { return QStringLiteral("Please wait..."); }
    // "show", "info <text>", "close" (a close refused while it may not close is "close refused").
    QStringList Calls() const { return FCalls; }

private:
    QString FInfoText;
    bool FMayClose = true;
    bool FVisible = false;
    std::atomic<bool>* FCancelFlag = nullptr;
    QStringList FCalls;
};

using TZEVGeneralProgressFactory = std::function<std::unique_ptr<IZEVGeneralProgress>()>;
// Installs the program's dialog maker (an empty function: the headless dialog again).
void SetGeneralProgressFactory(TZEVGeneralProgressFactory factory);
std::unique_ptr<IZEVGeneralProgress> CreateGeneralProgress();
