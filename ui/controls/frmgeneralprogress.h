// The "Please wait..." dialog of long operations on the GUI thread: an info line, a percent bar,
// an optional log tree and a Cancel button that turns into Close when the work is done. Always
// shown modeless; it refuses to close until AllowClose is set (Cancel with CloseOnCancel sets
// it). Owners poll Running (false once the user cancelled) and the flag CancelFlag points to.
#pragma once
#include "foundation/zevgeneralprogress.h"

#include <QCursor>
#include <QDialog>
#include <QPointer>
#include <atomic>
#include <memory>
#include <optional>

class TZEVLogTreeModel;
namespace Ui {
class TfrmGeneralProgress;
}

class TfrmGeneralProgress : public QDialog, public IZEVGeneralProgress {
    Q_OBJECT
public:
    explicit TfrmGeneralProgress(QWidget* owner = nullptr);
    ~TfrmGeneralProgress() override;

    // ---- members the owner reads and writes ----
    std::optional<QCursor> SavedCursor; // the override cursor when shown (none: no override)
    int32_t Max = 0;
    int32_t Position = 0;
    bool CancelVisible = true;
    bool LogShown = false;
    bool AllowClose = false;
    bool Running = true;
    std::atomic<bool>* CancelFlag = nullptr;
    bool CloseOnCancel = true;

    // ---- operations ----
    void ShowSimple() override;
    void ShowWithLog() override;
    void SetInfoText(const QString& text) override;
    QString InfoText() const override;
    void SetPercent(int percent);
    int Percent() const;
    // Position := position; the percent of Max (0 when Max is 0 or below), in 64 bits.
    void SetPosition(int32_t position);
    void SetProgressVisible(bool visible);
    void SetCancelEnabled(bool enabled) override;
    void SetCancelVisible(bool visible);
    void SetFinished() override;
    void AddLogLine(const QString& text, int level) override;
    void SetProgress(int64_t position, int64_t maximum) override;
    void SetMayClose(bool value) override { AllowClose = value; }
    void SetCancelFlag(std::atomic<bool>* flag) override { CancelFlag = flag; }
    void Close() override { close(); }

    TZEVLogTreeModel* LogModel() const { return FLogModel; }
    // The window the dialog is centred on when it has no parent.
    void SetOwnerForm(QWidget* owner) { FOwner = owner; }

public slots:
    void btnCancelClick();
    // Escape is a Cancel click.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ElideInfo();

    std::unique_ptr<Ui::TfrmGeneralProgress> ui;
    TZEVLogTreeModel* FLogModel;
    QString FInfo;
    QPointer<QWidget> FOwner;
};

// Installs TfrmGeneralProgress as the dialog that CreateGeneralProgress() makes.
void InstallGeneralProgressDialog();
