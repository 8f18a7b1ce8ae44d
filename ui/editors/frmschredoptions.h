// The deletion options ("Deletion Options"): how a cleanup deletes files. The entry's position is
// the TZEVShredMode ordinal.
#pragma once
#include <QDialog>
#include <memory>

namespace Ui {
class TfrmSchredOptions;
}

class TfrmSchredOptions : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSchredOptions(QWidget* parent = nullptr);
    ~TfrmSchredOptions() override;

    // The chosen entry (0 to 3); any other value selects the first.
    int ItemIndex() const;
    void SetItemIndex(int index);

    // Shows the dialog preset with entry; on OK (1) entry holds the choice.
    static int Execute(QWidget* parent, int& entry);

private:
    std::unique_ptr<Ui::TfrmSchredOptions> FUi;
};
