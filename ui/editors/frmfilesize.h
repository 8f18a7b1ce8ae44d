// "Size": a size in bytes, shown and typed in bytes, Kbytes, MB or GB.
#pragma once
#include <QDialog>
#include <memory>

namespace Ui {
class TfrmFileSize;
}

class TfrmFileSize : public QDialog {
    Q_OBJECT
public:
    explicit TfrmFileSize(QWidget* parent = nullptr);
    ~TfrmFileSize() override;

    // Shows size in bytes (the unit goes back to "bytes").
    void SetSize(qint64 size);
    // The shown number times the unit's factor; a text that is not a number counts as 0.
    qint64 Size() const;

    // Runs the dialog on size; OK (1) puts the chosen size into it.
    static int Execute(QWidget* parent, qint64& size);

private:
    void UnitChanged(int index);
    qint64 Shown() const;

    std::unique_ptr<Ui::TfrmFileSize> ui;
    int FUnit = 0;
};
