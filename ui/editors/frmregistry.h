// "Browse for Registry Key": a tree over the suite's registry store with the four roots, the
// values of the selected key, and the key edit, which also takes a typed key as it stands.
#pragma once
#include <QDialog>
#include <memory>

class QTreeWidgetItem;

namespace Ui {
class TfrmRegistry;
}

class TfrmRegistry : public QDialog {
    Q_OBJECT
public:
    explicit TfrmRegistry(QWidget* parent = nullptr);
    ~TfrmRegistry() override;

    // True when closed with OK; the chosen key is then Key().
    bool Execute(const QString& key);
    QString Key() const { return FKey; }

public slots:
    void RegistryTreeViewChange();
    void btnOkClick();

private:
    void Fill(QTreeWidgetItem* item);
    void ShowValues(const QTreeWidgetItem* item);

    std::unique_ptr<Ui::TfrmRegistry> ui;
    QString FKey;
};
