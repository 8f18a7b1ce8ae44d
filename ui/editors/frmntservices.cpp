/*
 * Lists the system's service units and gives the chosen one back to the caller. Showing the window
 * or pressing Refresh starts a worker thread, whose finished signal brings the rows back to the
 * window's thread. A listing number tells the current answer from an outdated one, and a shared
 * flag lets the window end a listing it no longer wants. A click stores the row's service in the
 * public fields, which Execute copies out after OK.
 */
#include "frmntservices.h"

#include "ui_frmntservices.h"

#include "foundation/zevmstask.h"
#include "zevplaintext.h"

#include <QHeaderView>
#include <QShowEvent>
#include <QThread>
#include <memory>

TfrmNTServices::TfrmNTServices(QWidget* parent) : QDialog(parent), FUi(new Ui::TfrmNTServices)
{
    FUi->setupUi(this);
    ZEVPlainTextLabels(this);
    FUi->lvServices->setHeaderLabels({tr("Name"), tr("Descripton"), tr("Status"), tr("Startup Type")});
    const int ch = fontMetrics().averageCharWidth();
    FUi->lvServices->header()->resizeSection(0, ch * 44);
    FUi->lvServices->header()->resizeSection(1, ch * 24);
    FUi->lvServices->header()->resizeSection(2, ch * 12);
    setMinimumSize(ch * 104, fontMetrics().height() * 24);
    connect(FUi->btnRefresh, &QPushButton::clicked, this, &TfrmNTServices::btnRefreshClick);
    connect(FUi->btnOk, &QPushButton::clicked, this, &TfrmNTServices::btnOkClick);
    connect(FUi->btnCancel, &QPushButton::clicked, this, &TfrmNTServices::btnCancelClick);
    connect(FUi->lvServices, &QTreeWidget::itemClicked, this, &TfrmNTServices::lvServicesClick);
    // Activation can come from the keyboard without a click, so the row is taken first; OK alone
    // would return the earlier service.
    connect(FUi->lvServices, &QTreeWidget::itemActivated, this, [this] {
        lvServicesClick();
        btnOkClick();
    });
}

// Raises the flag without waiting: the worker holds its own shared references to the flag and the
// results, so it can outlive the window.
TfrmNTServices::~TfrmNTServices()
{
    if (FAbort)
        *FAbort = true;
}

// Other states, such as "inactive" or "failed", give an empty text.
QString TfrmNTServices::StatusText(const QString& activeState)
{
    if (activeState == QLatin1String("activating"))
        return tr("Starting");
    if (activeState == QLatin1String("deactivating"))
        return tr("Stopping");
    if (activeState == QLatin1String("active"))
        return tr("Started");
    return {};
}

QString TfrmNTServices::StartupText(const QString& unitFileState)
{
    if (unitFileState == QLatin1String("enabled"))
        return tr("Auto");
    if (unitFileState == QLatin1String("disabled"))
        return tr("Disabled");
    return tr("Manual");
}

void TfrmNTServices::showEvent(QShowEvent* event)
{
    // A spontaneous event, as when a minimised window is restored, must not start a new listing.
    if (!event->spontaneous())
        FormShow();
    QDialog::showEvent(event);
}

void TfrmNTServices::FormShow()
{
    FillList();
}

void TfrmNTServices::FillList()
{
    // The service manager is asked on a worker; the rows come when it answers (a later Refresh's
    // answer replaces an earlier one's, and a closed window takes none).
    FUi->lvServices->clear();
    auto* asking = new QTreeWidgetItem(FUi->lvServices, {tr("Asking the service manager...")});
    // The notice cannot be selected, and as it carries no service name lvServicesClick passes over
    // it.
    asking->setFlags(Qt::ItemIsEnabled);
    asking->setFirstColumnSpanned(true);
    FUi->lvServices->setCursor(Qt::BusyCursor);
    FUi->btnRefresh->setEnabled(false);
    // The handler below keeps this number: once a second call raises FListing from 1 to 2, the
    // answer of listing 1 is dropped.
    const int listing = ++FListing;
    if (FAbort)
        *FAbort = true;
    // A new flag, not the old one reset: the earlier worker still reads the old one and must keep
    // seeing true.
    FAbort = std::make_shared<std::atomic<bool>>(false);
    auto units = std::make_shared<QList<TZEVServiceUnit>>();
    auto listed = std::make_shared<bool>(false);
    QThread* worker = QThread::create(
        [units, listed, abort = FAbort] { *units = ListServiceUnits(listed.get(), abort.get()); });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    // With this as context the handler runs on the window's thread and is dropped with the window.
    // The worker has ended by then, so the results need no lock.
    connect(worker, &QThread::finished, this, [this, units, listed, listing] {
        if (listing == FListing)
            ShowUnits(*units, *listed);
    });
    worker->start();
}

// The Refresh button doubles as the state: FillList disables it and ShowUnits enables it again.
bool TfrmNTServices::Listing() const
{
    return !FUi->btnRefresh->isEnabled();
}

void TfrmNTServices::ShowUnits(const QList<TZEVServiceUnit>& units, bool listed)
{
    FUi->lvServices->clear();
    if (!listed) {
        // Nothing to choose: the row only says why.
        auto* row = new QTreeWidgetItem(FUi->lvServices, {tr("The service manager did not list its services.")});
        row->setFlags(Qt::ItemIsEnabled);
        row->setFirstColumnSpanned(true);
    }
    for (const TZEVServiceUnit& unit : units) {
        auto* row = new QTreeWidgetItem(FUi->lvServices, {unit.DisplayName, unit.ServiceName + QStringLiteral(".service"),
                                                          StatusText(unit.ActiveState), StartupText(unit.UnitFileState)});
        row->setData(0, Qt::UserRole, unit.ServiceName);
        if (unit.ServiceName == ServiceName)
            FUi->lvServices->setCurrentItem(row, 0, QItemSelectionModel::NoUpdate);
    }
    FUi->lvServices->unsetCursor();
    FUi->btnRefresh->setEnabled(true);
}

void TfrmNTServices::btnRefreshClick()
{
    FillList();
}

void TfrmNTServices::lvServicesClick()
{
    const QTreeWidgetItem* row = FUi->lvServices->currentItem();
    if (!row || row->data(0, Qt::UserRole).toString().isEmpty())
        return;
    ServiceName = row->data(0, Qt::UserRole).toString();
    DisplayName = row->text(0);
}

void TfrmNTServices::btnOkClick()
{
    accept();
}

void TfrmNTServices::btnCancelClick()
{
    reject();
}

int TfrmNTServices::Execute(QWidget* parent, QString& serviceName, QString& displayName)
{
    TfrmNTServices picker(parent);
    picker.ServiceName = serviceName;
    picker.DisplayName = displayName;
    if (picker.exec() != QDialog::Accepted)
        return 2;
    serviceName = picker.ServiceName;
    displayName = picker.DisplayName;
    return 1;
}
