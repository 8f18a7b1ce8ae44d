// The dump options of a MySQL item.
#pragma once
#include <QDialog>
#include <memory>

class TZEVMySQLParams;
namespace Ui {
class TfrmMySQLOptions;
}

class TfrmMySQLOptions : public QDialog {
    Q_OBJECT
public:
    explicit TfrmMySQLOptions(QWidget* parent = nullptr);
    ~TfrmMySQLOptions() override;

    // Shows the options of params modally; OK writes them back. True on OK.
    static bool EditParams(TZEVMySQLParams& params, QWidget* parent = nullptr);

    void LoadFrom(const TZEVMySQLParams& params);
    void SaveTo(TZEVMySQLParams& params) const;
    void cbUseSQLWhereClick();

private:
    std::unique_ptr<Ui::TfrmMySQLOptions> ui;
};
