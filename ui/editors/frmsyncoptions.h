// "Options" of a synchronisation pair: the time and size differences it ignores.
#pragma once
#include <QDialog>
#include <memory>

namespace Ui {
class TfrmSyncOptions;
}
class TZEVSyncParams;

class TfrmSyncOptions : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSyncOptions(QWidget* parent = nullptr);
    ~TfrmSyncOptions() override;

    void Load(const TZEVSyncParams* params);
    // Texts that are not numbers store 0; seconds beyond the 32-bit property store its largest value.
    void Store(TZEVSyncParams* params) const;

    // Runs the dialog on the pair's tolerances; OK stores them.
    static int Execute(QWidget* parent, TZEVSyncParams* params);

private:
    std::unique_ptr<Ui::TfrmSyncOptions> ui;
};
