// The "Mode" page of a synchronisation pair: simple or catalog-based synchronisation and what
// is updated, copied and deleted in each direction, with the copy policies.
#pragma once
#include <QWidget>
#include <memory>

namespace Ui {
class TframeSyncOptionsMode;
}
class QCheckBox;
class QComboBox;
class TBackupItem;
class TBackupSet;

class TframeSyncOptionsMode : public QWidget {
    Q_OBJECT
public:
    explicit TframeSyncOptionsMode(QWidget* parent = nullptr);
    ~TframeSyncOptionsMode() override;

    void Load(TBackupSet* profile, TBackupItem* item);
    void Store();
    // False after showing its message: no option of the advanced page is ticked.
    bool Validate();

private:
    void ApplyMode();
    void ApplyPolicyBoxes();

    std::unique_ptr<Ui::TframeSyncOptionsMode> ui;
    TBackupItem* FItem = nullptr;
};

// The six copy policies by index into the box.
void FillCopyPolicyList(QComboBox* box);
