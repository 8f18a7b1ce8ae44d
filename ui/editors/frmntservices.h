// The services picker ("Services"): the system's service units with their state and start-up
// type. A click on a row takes its service; OK (or a double click) returns it.
#pragma once
#include "foundation/zevmstask.h"

#include <QDialog>
#include <QList>
#include <atomic>
#include <memory>

namespace Ui {
class TfrmNTServices;
}

class TfrmNTServices : public QDialog {
    Q_OBJECT
public:
    explicit TfrmNTServices(QWidget* parent = nullptr);
    ~TfrmNTServices() override;

    // The chosen service (unit name without ".service") and its display name; the caller sets
    // both before showing, and they stay when no row is clicked.
    QString ServiceName;
    QString DisplayName;

    // Lists the units on a worker (one row says it asks meanwhile); Listing() until the rows are
    // shown. A new listing or the window's end ends the one before.
    void FillList();
    bool Listing() const;
    void FormShow();
    void btnRefreshClick();
    void lvServicesClick();
    void btnOkClick();
    void btnCancelClick();

    // Shows the picker on the service; after OK (1) both hold the choice.
    static int Execute(QWidget* parent, QString& serviceName, QString& displayName);

    // The list's texts for a unit's active state and unit-file state.
    static QString StatusText(const QString& activeState);
    static QString StartupText(const QString& unitFileState);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The units as rows; listed false: one row that says the service manager gave no list.
    void ShowUnits(const QList<TZEVServiceUnit>& units, bool listed);

    std::unique_ptr<Ui::TfrmNTServices> FUi;
    int FListing = 0;
    // Raised to end the running listing's systemctl.
    std::shared_ptr<std::atomic<bool>> FAbort;
};
