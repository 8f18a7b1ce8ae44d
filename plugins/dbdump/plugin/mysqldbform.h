// Picks one database of a server.
#pragma once
#include <QDialog>
#include <QStringList>
#include <memory>

namespace Ui {
class TfrmMySQLDatabases;
}

class TfrmMySQLDatabases : public QDialog {
    Q_OBJECT
public:
    explicit TfrmMySQLDatabases(QWidget* parent = nullptr);
    ~TfrmMySQLDatabases() override;

    void SetDatabases(const QStringList& databases);
    // The selected database; empty when none.
    QString Selected() const;
    void btnOkClick();

private:
    std::unique_ptr<Ui::TfrmMySQLDatabases> ui;
};
