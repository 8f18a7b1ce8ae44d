// "Edit Filter": one inclusion or exclusion filter: what it applies to, masks, attributes, two
// size and two date conditions. Writes into the filter only on a valid OK.
#pragma once
#include <QDialog>
#include <memory>

namespace Ui {
class TfrmEditFilterItem;
}
class QComboBox;
class QDateEdit;
class QLineEdit;
class QScrollArea;
class TBackupFilterItem;

class TfrmEditFilterItem : public QDialog {
    Q_OBJECT
public:
    explicit TfrmEditFilterItem(QWidget* parent = nullptr);
    ~TfrmEditFilterItem() override;

    // Loads the filter and sets the dialog up without showing it.
    void Prepare(TBackupFilterItem* filter, bool inclusion, bool masksOnly);
    // Prepare, then modal; the modal result (1 OK).
    int Execute(TBackupFilterItem* filter, bool inclusion, bool masksOnly);
    static int Run(QWidget* parent, TBackupFilterItem* filter, bool inclusion, bool masksOnly);

    // The buttons' operations.
    void OkClicked();
    void AddMask();
    void EditMask();
    void DeleteMask();

    // A byte count with "," every three digits; and back from any text (its digits only).
    static QString FormatSize(qint64 size);
    static qint64 ParseSize(const QString& text);

private:
    void LoadFilter();
    void StoreFilter();
    void ApplyEnabling();
    void ApplyTarget();
    void EditSize(QLineEdit* edit);
    static void SetRelation(QComboBox* box, int relation);
    static int Relation(const QComboBox* box);
    static void SetDate(QDateEdit* picker, int dosDate);
    static int Date(const QDateEdit* picker);
    static int Days(const QComboBox* box);

    std::unique_ptr<Ui::TfrmEditFilterItem> ui;
    TBackupFilterItem* FFilter = nullptr;
    QScrollArea* FBodyArea = nullptr;
    bool FMasksOnly = false;
    bool FLoading = false;
};
