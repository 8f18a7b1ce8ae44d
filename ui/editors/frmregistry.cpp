/*
 * Lets the user choose a registry key from a tree and shows the values of the key selected there.
 * Expanding an item makes Fill fetch its subkeys once; selecting one makes RegistryTreeViewChange
 * list its values and write its path into the edit, which OK then copies to FKey. The tree keeps
 * no separate path data: root and key are rebuilt from the item captions on the way up, so those
 * captions must stay the plain key names. Execute resets selection, list and edit for a new run,
 * while subkeys fetched earlier stay in the tree.
 */
#include "frmregistry.h"
#include "ui_frmregistry.h"

#include "foundation/zevcommon.h"
#include "platform/registry.h"
#include "zevplaintext.h"

#include <QHeaderView>
#include <QPushButton>
#include <QtEndian>

#include <algorithm>
#include <iterator>

namespace reg = zevb::platform;

namespace {

// Set on an item once its subkeys have been asked for, so that Fill does not add them a second
// time.
enum : int { ListedRole = Qt::UserRole + 1 };

// The key path of an item below its root ("Software\\Vendor"), and its root.
QString KeyBelowRoot(const QTreeWidgetItem* item, QString& rootName)
{
    QStringList parts;
    // The walk stops at the item without a parent, which leaves the top caption out. Registry >
    // HKEY_CURRENT_USER > Software > Vendor gives the root HKEY_CURRENT_USER and the key
    // Software\Vendor. A root item gives an empty key; the top item or nullptr gives an empty root
    // name too.
    for (const QTreeWidgetItem* i = item; i && i->parent(); i = i->parent())
        parts.prepend(i->text(0));
    // parts[0] is the root key; the tree's top item is "Registry".
    rootName = parts.isEmpty() ? QString() : parts.takeFirst();
    return parts.join(QLatin1Char('\\'));
}

// Indexed by the numeric registry type, REG_NONE being 0 and REG_QWORD 11, so the order must not
// change.
const char* const TypeNames[] = {"REG_NONE",
                                 "REG_SZ",
                                 "REG_EXPAND_SZ",
                                 "REG_BINARY",
                                 "REG_DWORD",
                                 "REG_DWORD_BIG_ENDIAN",
                                 "REG_LINK",
                                 "REG_MULTI_SZ",
                                 "REG_RESOURCE_LIST",
                                 "REG_FULL_RESOURCE_DESCRIPTOR",
                                 "REG_RESOURCE_REQUIREMENTS_LIST",
                                 "REG_QWORD"};

QString TypeName(uint32_t type)
{
    if (type < std::size(TypeNames))
        return QString::fromLatin1(TypeNames[type]);
    // A type beyond the table is shown as its number: 12 becomes 0x0000000c.
    return QStringLiteral("0x%1").arg(type, 8, 16, QLatin1Char('0'));
}

// Hex bytes, cut short for long data so the list stays readable.
QString HexText(const QByteArray& data)
{
    constexpr qsizetype shown = 512;
    QString text = QString::fromLatin1(data.left(shown).toHex(' '));
    if (data.size() > shown)
        text += QStringLiteral(" ...");
    return text;
}

QString DataText(const reg::RegistryValue& v)
{
    // The size is in bytes and a UTF-16 unit takes two, so an odd last byte is dropped.
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(v.Data.constData()), v.Data.size() / 2);
    switch (v.Type) {
    case reg::REG_SZ:
    case reg::REG_EXPAND_SZ:
        return text.left(text.indexOf(QChar(0))); // the whole text when it has no NUL
    case reg::REG_MULTI_SZ:
        // The strings are separated by NULs and closed by an extra one; skipping empty parts turns
        // "a", NUL, "b", NUL, NUL into "a b".
        return text.split(QChar(0), Qt::SkipEmptyParts).join(QLatin1Char(' '));
    case reg::REG_DWORD:
    case reg::REG_DWORD_BIG_ENDIAN:
        // Data of any other length is not a valid number and falls through to the hex text. The
        // bytes 0a 00 00 00 read as 0x0000000a (10) for REG_DWORD, but as 0x0a000000 (167772160)
        // for the big-endian type.
        if (v.Data.size() == 4) {
            const quint32 n = v.Type == reg::REG_DWORD ? qFromLittleEndian<quint32>(v.Data.constData())
                                                       : qFromBigEndian<quint32>(v.Data.constData());
            return QStringLiteral("0x%1 (%2)").arg(n, 8, 16, QLatin1Char('0')).arg(n);
        }
        break;
    case reg::REG_QWORD:
        if (v.Data.size() == 8) {
            const quint64 n = qFromLittleEndian<quint64>(v.Data.constData());
            return QStringLiteral("0x%1 (%2)").arg(n, 16, 16, QLatin1Char('0')).arg(n);
        }
        break;
    default:
        break;
    }
    return HexText(v.Data);
}

} // namespace

TfrmRegistry::TfrmRegistry(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TfrmRegistry>())
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    ui->bbRegistry->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOk"));
    ui->bbRegistry->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
    connect(ui->bbRegistry, &QDialogButtonBox::accepted, this, &TfrmRegistry::btnOkClick);
    connect(ui->bbRegistry, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui->RegistryTreeView, &QTreeWidget::currentItemChanged, this, &TfrmRegistry::RegistryTreeViewChange);
    connect(ui->RegistryTreeView, &QTreeWidget::itemExpanded, this, &TfrmRegistry::Fill);
    auto* top = new QTreeWidgetItem(ui->RegistryTreeView, {tr("Registry")});
    for (const char* root : {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_CONFIG"}) {
        auto* item = new QTreeWidgetItem(top, {QString::fromLatin1(root)});
        // The roots have no children yet; without a forced indicator the user could not expand
        // them, and Fill would not be called.
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
    // The top item's children are the fixed roots above, so Fill must leave it alone.
    top->setData(0, ListedRole, true);
    ui->lvRegistryValues->header()->setSectionResizeMode(QHeaderView::Interactive);
    ui->lvRegistryValues->header()->setStretchLastSection(true);
    const int chars = fontMetrics().averageCharWidth();
    ui->splRegistry->setSizes({chars * 40, chars * 60});
    resize(chars * 100, fontMetrics().height() * 28);
}

TfrmRegistry::~TfrmRegistry() = default;

bool TfrmRegistry::Execute(const QString& key)
{
    // Stays the result when the user cancels, as only btnOkClick replaces it.
    FKey = key;
    ui->RegistryTreeView->collapseAll();
    ui->RegistryTreeView->setCurrentItem(nullptr);
    ui->lvRegistryValues->clear();
    // Clearing the selection does not empty the edit, because RegistryTreeViewChange returns early
    // without an item.
    ui->edtRegistryKey->clear();
    return exec() == QDialog::Accepted;
}

// Adds an item's subkeys when it is first opened.
void TfrmRegistry::Fill(QTreeWidgetItem* item)
{
    if (!item || item->data(0, ListedRole).toBool())
        return;
    // Marked before the lookup, so a key that yields nothing is not asked again either.
    item->setData(0, ListedRole, true);
    QString rootName;
    const QString key = KeyBelowRoot(item, rootName);
    reg::RegistryRoot root;
    QStringList names;
    const auto store = reg::RegistryStore();
    // Without a store or a known root, names stays empty, and the loop below, which uses store
    // unchecked, does not run.
    if (store && reg::RegistryRootFromName(rootName, root))
        store->SubKeys(root, key, names);
    for (const QString& name : names) {
        auto* child = new QTreeWidgetItem(item, {name});
        QStringList below;
        // Looks one level further down, only to learn whether the child needs an expand indicator;
        // its own subkeys are added when it is opened.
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
    ShowValues(item);
    if (!item)
        return;
    QStringList parts;
    for (const QTreeWidgetItem* i = item; i && i->parent(); i = i->parent())
        parts.prepend(i->text(0));
    // Unlike KeyBelowRoot this keeps the root name in front. For the top item the text is empty,
    // which btnOkClick refuses.
    ui->edtRegistryKey->setText(parts.join(QLatin1Char('\\')));
}

// Lists the values of the selected key, its default value first (with its own caption, and a
// caption of its own when it is not set).
void TfrmRegistry::ShowValues(const QTreeWidgetItem* item)
{
    QTreeWidget* list = ui->lvRegistryValues;
    list->clear();
    QString rootName;
    const QString key = KeyBelowRoot(item, rootName);
    reg::RegistryRoot root;
    if (!item || !reg::RegistryRootFromName(rootName, root))
        return; // the "Registry" caption itself has no values
    QList<reg::RegistryValue> values;
    if (const auto store = reg::RegistryStore())
        store->Values(root, key, values);
    // The registry keeps a key's default value under an empty name.
    const auto defaultValue =
        std::find_if(values.cbegin(), values.cend(), [](const reg::RegistryValue& v) { return v.Name.isEmpty(); });
    const QString defaultCaption = tr("(Default)");
    if (defaultValue == values.cend())
        new QTreeWidgetItem(list, {defaultCaption, TypeName(reg::REG_SZ), tr("(value not set)")});
    else
        new QTreeWidgetItem(list, {defaultCaption, TypeName(defaultValue->Type), DataText(*defaultValue)});
    for (const reg::RegistryValue& v : values)
        if (!v.Name.isEmpty())
            new QTreeWidgetItem(list, {v.Name, TypeName(v.Type), DataText(v)});
    // Added after fitting to the contents; the last column takes the remaining width by itself.
    const int gap = list->fontMetrics().averageCharWidth() * 2;
    for (int column : {0, 1}) {
        list->resizeColumnToContents(column);
        list->setColumnWidth(column, list->columnWidth(column) + gap);
    }
}

void TfrmRegistry::btnOkClick()
{
    // The edit, not the tree selection, decides the result; when it is empty the dialog stays
    // open.
    if (ui->edtRegistryKey->text().isEmpty()) {
        ShowMessageBox(tr("Please select a registry key."), mtInformation);
        return;
    }
    FKey = ui->edtRegistryKey->text();
    accept();
}
