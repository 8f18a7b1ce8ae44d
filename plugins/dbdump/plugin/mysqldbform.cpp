/*
 * Lets the user pick one database name from a list filled by SetDatabases; a double-click and OK
 * both go through btnOkClick, which accepts only when Selected returns a name.
 */
#include "mysqldbform.h"
#include "ui_mysqldbform.h"
#include "zevcommon.h"
#include "zevplaintext.h"

#include <QCoreApplication>

TfrmMySQLDatabases::TfrmMySQLDatabases(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TfrmMySQLDatabases>())
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    connect(ui->btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->lbMySqlDatabases, &QListWidget::itemDoubleClicked, this, [this] { btnOkClick(); });
}

TfrmMySQLDatabases::~TfrmMySQLDatabases() = default;

void TfrmMySQLDatabases::SetDatabases(const QStringList& databases)
{
    ui->lbMySqlDatabases->clear();
    ui->lbMySqlDatabases->addItems(databases);
}

// Qt can keep an item current after it has been deselected, so both states are checked; otherwise
// OK would accept a name that is no longer highlighted.
QString TfrmMySQLDatabases::Selected() const
{
    const QListWidgetItem* item = ui->lbMySqlDatabases->currentItem();
    return item && item->isSelected() ? item->text() : QString();
}

void TfrmMySQLDatabases::btnOkClick()
{
    if (Selected().isEmpty()) {
        ShowMessageBox(QCoreApplication::translate("MySQLPlugin", "Please select a database."), mtInformation, mbOK);
        return;
    }
    accept();
}
