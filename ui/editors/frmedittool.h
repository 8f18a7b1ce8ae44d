// "Filters": a named set of file masks (a title and its masks).
#pragma once
#include <QDialog>
#include <memory>

namespace Ui {
class TfrmEditTool;
}

class TfrmEditTool : public QDialog {
    Q_OBJECT
public:
    explicit TfrmEditTool(QWidget* parent = nullptr);
    ~TfrmEditTool() override;

    // OK only with a title and masks; a refusal shows its message.
    void OkClicked();

    // Runs the dialog on both texts; OK (1) puts the typed texts into them.
    static int Execute(QWidget* parent, QString& title, QString& fileExts);

private:
    std::unique_ptr<Ui::TfrmEditTool> ui;
};
