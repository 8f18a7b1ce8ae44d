// "Network Connection": the network logon of a folder or file item or target, and its test.
// The caller fills the path and the four values, runs cbNetLoginClick, shows the dialog and
// reads the values back after 1.
#pragma once
#include <QDialog>
#include <memory>

class QCheckBox;
class QLineEdit;

namespace Ui {
class TfrmNetworkConnection;
}

class TfrmNetworkConnection : public QDialog {
    Q_OBJECT
public:
    explicit TfrmNetworkConnection(QWidget* parent = nullptr);
    ~TfrmNetworkConnection() override;

    // The folder the logon is for (Windows form); shown above the settings.
    void SetPath(const QString& path);
    QString Path() const { return FPath; }
    QCheckBox* cbNetLogin() const;
    QLineEdit* edtNetUserName() const;
    QLineEdit* edtNetPassword() const;
    QCheckBox* cbNetLoginTryCurrent() const;

    bool ValidateLogon();

public slots:
    void cbNetLoginClick();
    void btnOkClick();
    void btnTestClick();

private:
    std::unique_ptr<Ui::TfrmNetworkConnection> ui;
    QString FPath;
};
