// The "Customize View" dialog: a tree's grid lines.
#pragma once
#include <QDialog>

namespace Ui {
class TfrmCustomizeTV;
}

class TfrmCustomizeTV : public QDialog {
    Q_OBJECT
public:
    explicit TfrmCustomizeTV(QWidget* parent = nullptr);
    ~TfrmCustomizeTV() override;
    // Shows the dialog on the two flags; OK writes both back. The modal result (1 OK, 2 Cancel).
    static int Execute(QWidget* parent, bool& verticalGridLines, bool& horizontalGridLines);
    void Load(bool verticalGridLines, bool horizontalGridLines);
    bool VerticalGridLines() const;
    bool HorizontalGridLines() const;

private:
    Ui::TfrmCustomizeTV* ui;
};

// The tree header's "Customize..." entry shows this dialog.
void InstallCustomizeViewDialog();
