// "Path": a folder path that is either fixed or relative to the program's drive or folder
// ("%PATH_EXEDIR%\Logs"). Paths in and out are in Windows form.
#pragma once
#include <QDialog>
#include <memory>

namespace Ui {
class TfrmEditPath;
}

class TfrmEditPath : public QDialog {
    Q_OBJECT
public:
    explicit TfrmEditPath(QWidget* parent = nullptr);
    ~TfrmEditPath() override;

    // 1 after OK, 2 after Cancel.
    int Execute(const QString& path);
    QString GetPath() const;

public slots:
    void rbPathClick();
    void cboVariablesChange();

private:
    void LoadPath(const QString& path);

    std::unique_ptr<Ui::TfrmEditPath> ui;
};
