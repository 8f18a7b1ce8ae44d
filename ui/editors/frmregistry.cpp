#include "frmregistry.h"
#include "ui_frmregistry.h"

#include "foundation/zevcommon.h"
#include "platform/registry.h"

#include <QPushButton>

namespace reg = zevb::platform;

namespace {

enum : int { ListedRole = Qt::UserRole + 1 };

// The key path of an item below its root ("Software\\Vendor"), and its root.
QString KeyBelowRoot(const QTreeWidgetItem* item, QString& rootName)
{
    QStringList parts;
    for (const QTreeWidgetItem* i = item; i && i->parent(); i = i->parent())
        parts.prepend(i->text(0));
    // parts[0] is the root key; the tree's top item is "Registry".
    rootName = parts.isEmpty() ? QString() : parts.takeFirst();
    return parts.join(QLatin1Char('\\'));
}

} // namespace

TfrmRegistry::TfrmRegistry(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TfrmRegistry>())
{
    ui->setupUi(this);
    ui->bbRegistry->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOk"));
    ui->bbRegistry->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
    connect(ui->bbRegistry, &QDialogButtonBox::accepted, this, &TfrmRegistry::btnOkClick);
    connect(ui->bbRegistry, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui->RegistryTreeView, &QTreeWidget::currentItemChanged, this, &TfrmRegistry::RegistryTreeViewChange);
    connect(ui->RegistryTreeView, &QTreeWidget::itemExpanded, this, &TfrmRegistry::Fill);
    auto* top = new QTreeWidgetItem(ui->RegistryTreeView, {tr("Registry")});
    for (const char* root : {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_CONFIG"}) {
        auto* item = new QTreeWidgetItem(top, {QString::fromLatin1(root)});
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
    top->setData(0, ListedRole, true);
    resize(fontMetrics().averageCharWidth() * 70, fontMetrics().height() * 28);
}

TfrmRegistry::~TfrmRegistry() = default;

bool TfrmRegistry::Execute(const QString& key)
{
    FKey = key;
    ui->RegistryTreeView->collapseAll();
    ui->edtRegistryKey->clear();
    return exec() == QDialog::Accepted;
}

// Adds an item's subkeys when it is first opened.
void TfrmRegistry::Fill(QTreeWidgetItem* item)
{
    if (!item || item->data(0, ListedRole).toBool())
        return;
    item->setData(0, ListedRole, true);
    QString rootName;
    const QString key = KeyBelowRoot(item, rootName);
    reg::RegistryRoot root;
    QStringList names;
    const auto store = reg::RegistryStore();
    if (store && reg::RegistryRootFromName(rootName, root))
        store->SubKeys(root, key, names);
    for (const QString& name : names) {
        auto* child = new QTreeWidgetItem(item, {name});
        QStringList below;
        store->SubKeys(root, key.isEmpty() ? name : key + QLatin1Char('\\') + name, below);
        child->setChildIndicatorPolicy(below.isEmpty() ? QTreeWidgetItem::DontShowIndicator
                                                       : QTreeWidgetItem::ShowIndicator);
    }
    if (names.isEmpty())
        item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
}

void TfrmRegistry::RegistryTreeViewChange()
{
    const QTreeWidgetItem* item = ui->RegistryTreeView->currentItem();
    if (!item)
        return;
    QStringList parts;
    for (const QTreeWidgetItem* i = item; i && i->parent(); i = i->parent())
        parts.prepend(i->text(0));
    ui->edtRegistryKey->setText(parts.join(QLatin1Char('\\')));
}

void TfrmRegistry::btnOkClick()
{
    if (ui->edtRegistryKey->text().isEmpty()) {
        ShowMessageBox(tr("Please select a registry key."), mtInformation);
        return;
    }
    FKey = ui->edtRegistryKey->text();
    accept();
}
