// The "View Mode" dialog of the profile items view: grouping, automatic expansion and which
// entries a browsed folder lists.
#pragma once
#include <QDialog>
#include <memory>

class TProfileItemsViewSettings;
namespace Ui {
class TfrmProfileItemsViewSettings;
}

class TfrmProfileItemsViewSettings : public QDialog {
    Q_OBJECT
public:
    explicit TfrmProfileItemsViewSettings(QWidget* parent = nullptr);
    ~TfrmProfileItemsViewSettings() override;
    // Modal; OK writes the four values back. True after OK.
    static bool Execute(QWidget* parent, TProfileItemsViewSettings* settings);

    void Load(const TProfileItemsViewSettings* settings);
    void Store(TProfileItemsViewSettings* settings) const;

private:
    std::unique_ptr<Ui::TfrmProfileItemsViewSettings> ui;
};
