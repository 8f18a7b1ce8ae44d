/*
 * Runs a settings page for a MySQL connection and the choice of tables, moving values between the
 * widgets and the parameters in FParams. Server calls are packed as jobs and posted to one worker
 * thread, which makes the component on its first job and reuses it after that. Loading posts a job
 * and returns, so the page fills in when the answer arrives; the buttons go through RunOnServer,
 * which waits in a nested event loop. A connect has to come before a list of databases or tables
 * is asked for. FCancelStep and FClosing are the flags shared between the two threads, both read
 * by the component's abort check.
 */
#include "mainformmysqlplugin.h"
#include "mysqldbform.h"
#include "mysqloptionsform.h"
#include "ui_mainformmysqlplugin.h"
#include "zevpluginapplication.h"
#include "frmgeneralprogress.h"
#include "zevbusycursor.h"
#include "zevcommon.h"
#include "zevplaintext.h"

#include <QAction>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QThread>

namespace {

constexpr int kDefaultPort = 3306;

} // namespace

TfrmMySQLPLuginMain::TfrmMySQLPLuginMain(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TfrmMySQLPLuginMain>())
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    ui->edtMySqlPort->SetDisplayFormat(TZEVValidateEdit::dfInteger);
    ui->edtMySQLDatabase->SetButtonVisible(true);
    ui->btnOk->hide();
    ui->btnCancel->hide();

    auto* selectAll = new QAction(PluginTr("Select all"), ui->lbMySqlTables);
    selectAll->setObjectName(QStringLiteral("menuMySQLTablesSelectAll"));
    auto* deselectAll = new QAction(PluginTr("Deselect all"), ui->lbMySqlTables);
    deselectAll->setObjectName(QStringLiteral("menuMySQLTablesDeselectAll"));
    ui->lbMySqlTables->addAction(selectAll);
    ui->lbMySqlTables->addAction(deselectAll);
    connect(selectAll, &QAction::triggered, this, [this] { menuMySQLTablesSelectAllClick(); });
    connect(deselectAll, &QAction::triggered, this, [this] { menuMySQLTablesDeselectAllClick(); });

    connect(ui->edtMySQLDatabase, &TZEVButtonEdit::OnButtonClick, this, [this] { edtMySQLDatabaseButtonClick(); });
    connect(ui->cbMySQLAllTables, &QCheckBox::clicked, this, [this] { cbMySQLAllTablesClick(); });
    connect(ui->btnMySqlUpdateTables, &QPushButton::clicked, this, [this] { btnMySqlUpdateTablesClick(); });
    connect(ui->btnMySQLOptions, &QPushButton::clicked, this, [this] { btnMySQLOptionsClick(); });
    // The fields reach FParams only through SaveToParams, so Cancel reports Closed(false) and
    // leaves the stored values as they were.
    connect(ui->btnOk, &QPushButton::clicked, this, [this] {
        SaveToParams();
        emit Closed(true);
    });
    connect(ui->btnCancel, &QPushButton::clicked, this, [this] { emit Closed(false); });

    // Shown while the page waits for the server on loading, with the Cancel that ends the wait.
    FBusyPanel = new QWidget(this);
    FBusyPanel->setObjectName(QStringLiteral("pnlMySQLBusy"));
    auto* busyLayout = new QHBoxLayout(FBusyPanel);
    busyLayout->setContentsMargins(0, 0, 0, 0);
    FBusy = new QProgressBar(FBusyPanel);
    FBusy->setObjectName(QStringLiteral("pbMySQLBusy"));
    // An empty range makes the bar a moving busy indicator, as the length of a connect is not
    // known.
    FBusy->setRange(0, 0);
    FBusy->setTextVisible(false);
    FBusy->setAccessibleName(PluginTr("Connecting to MySQL server..."));
    busyLayout->addWidget(FBusy, 1);
    auto* cancelLoad = new QPushButton(PluginTr("Cancel"), FBusyPanel);
    cancelLoad->setObjectName(QStringLiteral("btnMySQLCancelConnect"));
    busyLayout->addWidget(cancelLoad);
    // Only raises the flag. The server thread reads it through ShouldAbort, and the page stays in
    // its loading state until LoadAnswered runs.
    connect(cancelLoad, &QPushButton::clicked, this, [this] { FCancelStep->store(true); });
    FBusyPanel->hide();
    ui->layMain->insertWidget(0, FBusyPanel);
}

TfrmMySQLPLuginMain::~TfrmMySQLPLuginMain()
{
    // Raised before the blocking call below, because that call waits behind the jobs already
    // queued. With the flag up, ShouldAbort answers true for them, whereas without it a slow
    // connect would hold up the destructor.
    FClosing->store(true);
    if (FServerThread) {
        // The component goes on the thread it was made on.
        QMetaObject::invokeMethod(FServerContext, [this] {
            // Null when the thread was started but no job got as far as making the component.
            if (FComponent)
                FComponent->Disconnect();
            FComponent.reset();
        }, Qt::BlockingQueuedConnection);
        // The thread must have ended before its objects are deleted: a running QThread may not be
        // destroyed, and the context belongs to that thread while it runs.
        FServerThread->quit();
        FServerThread->wait();
        delete FServerContext;
        delete FServerThread;
    }
}

// Makes the worker thread on first use, so a page that never asks the server has none. Jobs are
// queued to the returned object and therefore run one at a time in the order posted, which lets a
// table list rely on the connect posted before it.
QObject* TfrmMySQLPLuginMain::ServerContext()
{
    if (!FServerThread) {
        FServerThread = new QThread;
        FServerThread->setObjectName(QStringLiteral("MySQL page"));
        FServerContext = new QObject;
        FServerContext->moveToThread(FServerThread);
        FServerThread->start();
    }
    return FServerContext;
}

// Runs a job on the server thread and returns once it has answered, so job may capture the
// caller's locals by reference. The result is false only when the user cancelled; a job that
// failed or threw still gives true, and callers have to look at what the job wrote.
bool TfrmMySQLPLuginMain::RunOnServer(const std::function<void(TZEVMySQL&)>& job)
{
    // The earlier state is put back at the end, so a page that was already disabled is not enabled
    // by this call.
    const bool wasEnabled = isEnabled();
    setEnabled(false);
    // Clears a cancel left from an earlier step; otherwise ShouldAbort would stop this job at
    // once.
    FCancelStep->store(false);
    QEventLoop loop;
    bool answered = false;
    StartOnServer(job, [&] {
        answered = true;
        loop.quit();
    });
    // A quick answer shows nothing; a slow server gets the progress dialog, whose Cancel ends
    // the connect.
    QTimer::singleShot(250, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!answered) {
        TfrmGeneralProgress progress(window());
        progress.setObjectName(QStringLiteral("frmMySQLProgress"));
        progress.setWindowModality(Qt::ApplicationModal);
        progress.SetCancelFlag(FCancelStep.get());
        // Cancel must not end the wait: the job may still be writing to the caller's locals, so
        // the dialog goes only after the loop below has seen the answer.
        progress.CloseOnCancel = false;
        progress.SetProgressVisible(false);
        progress.SetInfoText(ZEVTranslate("Please wait..."));
        progress.ShowSimple();
        while (!answered)
            loop.exec();
        progress.AllowClose = true;
        progress.close();
    }
    setEnabled(wasEnabled);
    return !FCancelStep->load();
}

void TfrmMySQLPLuginMain::ShowAborted()
{
    ShowMessageBox(PluginTr("Operation aborted") + QLatin1Char('.'), mtWarning, mbOK);
}

// Posts a job and returns at once; answered runs later on the page's thread. An exception from the
// job is swallowed, but the answer is posted all the same, since RunOnServer would otherwise wait
// forever.
void TfrmMySQLPLuginMain::StartOnServer(const std::function<void(TZEVMySQL&)>& job,
                                        const std::function<void()>& answered)
{
    // The page waits in its destructor for the job, so this stays valid on the server thread;
    // the answer is posted to the page, which drops it when it is deleted first.
    QMetaObject::invokeMethod(ServerContext(), [this, job, answered, closing = FClosing] {
        try {
            if (!FComponent) {
                FComponent = CreateMySQLComponent();
                // The flags are captured as shared pointers, so the check does not reach them
                // through the page.
                FComponent->ShouldAbort = [closing, cancel = FCancelStep] { return closing->load() || cancel->load(); };
            }
            job(*FComponent);
        } catch (...) {
        }
        QMetaObject::invokeMethod(this, answered, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

// Disables the two groups rather than the whole page as RunOnServer does, because the busy panel
// is a child of the page and its Cancel has to stay usable.
void TfrmMySQLPLuginMain::SetLoading(bool loading)
{
    FLoading = loading;
    for (QWidget* w : std::initializer_list<QWidget*>{ui->grpServer, ui->grpTables})
        w->setEnabled(!loading);
    FBusyPanel->setVisible(loading);
    if (loading)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

// Text that is not an integer falls back to the default: " 3307 " gives 3307, while an empty field
// gives 3306. Zero and negative numbers pass through; ValidateServerFields is what rejects them.
int TfrmMySQLPLuginMain::PortFromField() const
{
    bool ok = false;
    const int port = ui->edtMySqlPort->text().trimmed().toInt(&ok);
    return ok ? port : kDefaultPort;
}

void TfrmMySQLPLuginMain::LoadFromParams()
{
    const TZEVMySQLParams& p = *FParams;
    ui->edtMySqlServer->setText(p.MySQLServer);
    ui->edtMySqlPort->setText(QString::number(p.MySQLPort));
    ui->edtMySqlUser->setText(p.MySQLAccountName);
    ui->edtMySqlPassword->setText(p.GetPassword());
    ui->edtMySQLDatabase->setText(p.MySQLDatabase);
    ui->cbMySQLAllTables->setChecked(p.AllTables);
    const QStringList saved = p.GetMySQLTables()->Items();
    // The saved choice shows at once; the server's tables follow when it answers.
    ui->lbMySqlTables->clear();
    for (const QString& table : saved) {
        auto* item = new QListWidgetItem(table, ui->lbMySqlTables);
        item->setCheckState(Qt::Checked);
    }
    // Called by hand because setChecked does not emit clicked.
    cbMySQLAllTablesClick();
    if (ui->edtMySqlServer->text().isEmpty())
        return;
    // Shared, because this function has returned by the time the job writes the result and
    // LoadAnswered reads it.
    auto connected = std::make_shared<bool>(false);
    FCancelStep->store(false);
    SetLoading(true);
    StartOnServer(ConnectJob(connected), [this, connected, saved] { LoadAnswered(*connected, saved); });
}

// Second half of LoadFromParams. LoadTableList ticks every table it adds, so the saved choice is
// applied afterwards: with a and b saved and b and c on the server, b is ticked, c is unticked and
// a is reported as missing. With all tables chosen, the ticks stay as they are.
void TfrmMySQLPLuginMain::LoadAnswered(bool connected, const QStringList& saved)
{
    SetLoading(false);
    // Cancelled by the user: the fields are theirs again, with nothing to report.
    if (!connected && FCancelStep->exchange(false))
        return;
    if (!connected) {
        ShowMessageBox(PluginTr("Cannot connect to MySQL server") + QLatin1Char('.'), mtError, mbOK);
        return;
    }
    const TZEVMySQLParams& p = *FParams;
    LoadTableList();
    cbMySQLAllTablesClick();
    if (p.AllTables)
        return;
    QStringList listed;
    for (int i = 0; i < ui->lbMySqlTables->count(); ++i) {
        QListWidgetItem* item = ui->lbMySqlTables->item(i);
        listed << item->text();
        item->setCheckState(saved.contains(item->text()) ? Qt::Checked : Qt::Unchecked);
    }
    for (const QString& table : saved)
        if (!listed.contains(table))
            ShowMessageBox(PluginTr("Table does not exist in this database.") + QStringLiteral("\r\n") + table, mtWarning,
                           mbOK);
}

void TfrmMySQLPLuginMain::SaveToParams()
{
    TZEVMySQLParams& p = *FParams;
    p.MySQLServer = ui->edtMySqlServer->text();
    p.MySQLPort = PortFromField();
    p.MySQLAccountName = ui->edtMySqlUser->text();
    p.SetPassword(ui->edtMySqlPassword->text());
    p.MySQLDatabase = ui->edtMySQLDatabase->text();
    p.AllTables = ui->cbMySQLAllTables->isChecked();
    QStringList ticked;
    for (int i = 0; i < ui->lbMySqlTables->count(); ++i)
        if (ui->lbMySqlTables->item(i)->checkState() == Qt::Checked)
            ticked << ui->lbMySqlTables->item(i)->text();
    p.GetMySQLTables()->SetItems(ticked);
}

// An empty server name returns false without a message; a failed or cancelled connect shows one.
bool TfrmMySQLPLuginMain::ConnectFromFields()
{
    if (ui->edtMySqlServer->text().isEmpty())
        return false;
    auto connected = std::make_shared<bool>(false);
    RunOnServer(ConnectJob(connected));
    if (!*connected)
        ShowMessageBox(PluginTr("Cannot connect to MySQL server") + QLatin1Char('.'), mtError, mbOK);
    return *connected;
}

// Copies the fields now, on the page's thread, so that the job touches no widget when it runs on
// the server thread. If Connect throws, the result keeps the false it was made with.
std::function<void(TZEVMySQL&)> TfrmMySQLPLuginMain::ConnectJob(const std::shared_ptr<bool>& connected) const
{
    const QString host = ui->edtMySqlServer->text();
    const int port = PortFromField();
    const QString user = ui->edtMySqlUser->text();
    const QString password = ui->edtMySqlPassword->text();
    return [=](TZEVMySQL& c) {
        c.Host = host;
        c.Port = port;
        c.User = user;
        c.Password = password;
        c.Database.clear();
        c.Connect();
        *connected = c.Connected();
    };
}

// Needs a connect made beforehand. The list is emptied before the server is asked, so it stays
// empty after a cancel or when no tables come back.
void TfrmMySQLPLuginMain::LoadTableList()
{
    const QString database = ui->edtMySQLDatabase->text();
    if (database.isEmpty() || !HasComponent())
        return;
    ui->lbMySqlTables->clear();
    QStringList tables;
    if (!RunOnServer([&](TZEVMySQL& c) {
            c.GetTables(database);
            tables = c.Tables();
        })) {
        ShowAborted();
        return;
    }
    if (tables.isEmpty()) {
        ShowMessageBox(PluginTr("Database does not contain any table."), mtWarning, mbOK);
        return;
    }
    for (const QString& table : tables) {
        auto* item = new QListWidgetItem(table, ui->lbMySqlTables);
        item->setCheckState(Qt::Checked);
    }
}

bool TfrmMySQLPLuginMain::ValidateServerFields()
{
    QString problem;
    // Only the first problem found is reported. toInt gives 0 for text that is not a number, so an
    // empty port is refused here although PortFromField would replace it.
    if (ui->edtMySqlServer->text().isEmpty())
        problem = PluginTr("Please enter the server name or IP address.");
    else if (ui->edtMySqlPort->text().trimmed().toInt() <= 0)
        problem = PluginTr("Please enter the server port number.");
    else if (ui->edtMySqlUser->text().isEmpty())
        problem = PluginTr("Please enter user name.");
    if (problem.isEmpty())
        return true;
    ShowMessageBox(problem, mtWarning, mbOK);
    return false;
}

// Connects with the current fields, lets the user pick one of the server's databases, then loads
// its tables. The typed database name changes only when the dialog is accepted.
void TfrmMySQLPLuginMain::edtMySQLDatabaseButtonClick()
{
    if (!ValidateServerFields())
        return;
    bool connected = false;
    {
        TZEVBusyCursor busy;
        connected = ConnectFromFields();
    }
    if (!connected)
        return;
    TfrmMySQLDatabases dialog(this);
    QStringList databases;
    if (!RunOnServer([&](TZEVMySQL& c) {
            c.GetDatabases();
            databases = c.Databases();
        })) {
        ShowAborted();
        return;
    }
    if (databases.isEmpty()) {
        ShowMessageBox(PluginTr("Cannot find any database on this server.") + QStringLiteral("\r\n") +
                           PluginTr("(You need the SHOW DATABASES privilege for this operation.)"),
                       mtWarning, mbOK);
        return;
    }
    dialog.SetDatabases(databases);
    if (dialog.exec() != QDialog::Accepted)
        return;
    ui->edtMySQLDatabase->setText(dialog.Selected());
    LoadTableList();
}

// Ticks all tables and locks the list while the box is on. Turning it off unlocks the list and
// keeps the ticks, so the user starts from a full selection.
void TfrmMySQLPLuginMain::cbMySQLAllTablesClick()
{
    const bool all = ui->cbMySQLAllTables->isChecked();
    ui->lbMySqlTables->setEnabled(!all);
    if (all)
        SetAllChecked(true);
}

void TfrmMySQLPLuginMain::btnMySqlUpdateTablesClick()
{
    if (!ui->edtMySQLDatabase->text().isEmpty() && ConnectFromFields())
        LoadTableList();
}

void TfrmMySQLPLuginMain::SetAllChecked(bool checked)
{
    for (int i = 0; i < ui->lbMySqlTables->count(); ++i)
        ui->lbMySqlTables->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void TfrmMySQLPLuginMain::menuMySQLTablesSelectAllClick() { SetAllChecked(true); }

void TfrmMySQLPLuginMain::menuMySQLTablesDeselectAllClick() { SetAllChecked(false); }

// The options dialog is given FParams itself, so SaveToParams takes no part in what it edits.
void TfrmMySQLPLuginMain::btnMySQLOptionsClick() { TfrmMySQLOptions::EditParams(*FParams, this); }
