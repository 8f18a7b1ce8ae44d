/*
 * Presents folders and files to Qt views as a tree of nodes that is filled on demand. SetTopLevel
 * builds the first level at once; Expand then reads one folder on a pool thread into a TListing
 * and queues it back to the GUI thread, where Listed turns it into child nodes slice by slice.
 * Nodes are created, changed and freed on the GUI thread alone, while the worker merely carries
 * the node pointer along. A generation number, raised whenever the tree is replaced, tells Listed
 * whether that pointer still belongs to the current tree.
 */
#include "shellbrowsermodel.h"
#include "zevreadablecolor.h"

#include "foundation/zevcommon.h"
#include "platform/fileinfo.h"
#include "platform/paths.h"
#include "zevplaintext.h"

#include <QApplication>
#include <QBrush>
#include <QDateTime>
#include <QFile>
#include <QFont>
#include <QLocale>
#include <QMimeDatabase>
#include <QPointer>
#include <QStyle>
#include <QThreadPool>
#include <algorithm>

namespace pf = zevb::platform;

int TZEVShellNode::Level() const
{
    int level = 0;
    for (const TZEVShellNode* p = Parent; p; p = p->Parent)
        ++level;
    return level;
}

// What a worker read from one folder.
struct TZEVShellBrowserModel::TListing {
    // Plain values without node pointers, so the worker can fill them without touching the tree.
    struct TEntry {
        QString Name;
        bool IsFolder = false;
        bool IsLink = false;
        int64_t Size = 0;
        int64_t MTime = 0;
        uint32_t Attributes = 0;
        QString TypeText;
    };
    std::vector<TEntry> Entries;
};

TZEVShellBrowserModel::TZEVShellBrowserModel(QObject* parent) : QAbstractItemModel(parent) {}

TZEVShellBrowserModel::~TZEVShellBrowserModel() = default;

std::unique_ptr<TZEVShellNode> TZEVShellBrowserModel::MakeNode(TZEVShellNode* parent, const QString& name,
                                                               const QString& path)
{
    auto node = std::make_unique<TZEVShellNode>();
    node->Parent = parent;
    node->Name = name;
    node->Path = path;
    return node;
}

// The extra row gives an unlisted folder a child, so views offer to expand it. Its RowIndex stays
// 0, so the node must have no other children yet.
void TZEVShellBrowserModel::AddPlaceholder(TZEVShellNode* node)
{
    auto scanning = MakeNode(node, ZEVTranslate("Scanning..."), QString());
    scanning->IsPlaceholder = true;
    node->Children.push_back(std::move(scanning));
}

void TZEVShellBrowserModel::Clear()
{
    beginResetModel();
    // Listings still under way now carry an old number, and Listed drops them before it touches a
    // freed node. It returns without lowering FPending, which is why the count is reset here.
    ++FGeneration;
    FPending = 0;
    FTop.clear();
    endResetModel();
}

void TZEVShellBrowserModel::SetTopLevel(const QList<QPair<QString, QString>>& folders)
{
    beginResetModel();
    ++FGeneration;
    FPending = 0;
    FTop.clear();
    for (const auto& [caption, path] : folders) {
        pf::FileEntry entry;
        // A path that cannot be read gets no row, so there may be fewer top-level nodes than
        // folders passed in.
        if (!pf::StatEntry(path, entry))
            continue;
        auto node = MakeNode(nullptr, caption, path);
        node->IsFolder = entry.type == pf::EntryType::Directory;
        node->IsLink = entry.type == pf::EntryType::Symlink;
        node->MTime = entry.mtimeSec;
        node->Attributes = entry.attributes;
        node->TypeText = QMimeDatabase().mimeTypeForName(QStringLiteral("inode/directory")).comment();
        if (node->Expandable())
            AddPlaceholder(node.get());
        // Taken before the push, so it equals the node's final position. OnInitNode runs after the
        // push and can already use Row and IndexOf.
        node->RowIndex = int(FTop.size());
        FTop.push_back(std::move(node));
        if (OnInitNode)
            OnInitNode(FTop.back().get());
    }
    endResetModel();
}

void TZEVShellBrowserModel::Expand(TZEVShellNode* node)
{
    // A folder is listed once: a second call during or after the scan does nothing.
    if (!node || !node->Expandable() || node->ListState != TZEVShellNode::lsNotListed)
        return;
    node->ListState = TZEVShellNode::lsScanning;
    ++FPending;
    // The path is copied because the node may be freed while the worker runs.
    const QString folder = node->Path;
    const quint64 generation = FGeneration;
    QPointer<TZEVShellBrowserModel> self(this);
    QThreadPool::globalInstance()->start([self, node, folder, generation] {
        auto listing = std::make_shared<TListing>();
        QList<pf::FileEntry> entries;
        // If reading fails the listing stays empty, but it is still delivered. The "Scanning..."
        // row then goes away and the folder counts as listed.
        if (pf::ListDirectory(folder, entries)) {
            QMimeDatabase mime;
            const QString folderType = mime.mimeTypeForName(QStringLiteral("inode/directory")).comment();
            const QString linkType = mime.mimeTypeForName(QStringLiteral("inode/symlink")).comment();
            listing->Entries.reserve(size_t(entries.size()));
            // Avoids a double slash for the root: "/" and "etc" give "/etc".
            const QString base = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
            for (const pf::FileEntry& e : std::as_const(entries)) {
                // Names the stored profile cannot express, or that do not decode, cannot become
                // an item or an exclusion.
                if (!pf::IsExpressiblePath(e.name) || QFile::encodeName(e.name) != e.rawName)
                    continue;
                TListing::TEntry out;
                out.Name = e.name;
                out.IsFolder = e.type == pf::EntryType::Directory;
                out.IsLink = e.type == pf::EntryType::Symlink;
                out.Size = e.size;
                out.MTime = e.mtimeSec;
                out.Attributes = e.attributes;
                // Plain files are typed by their extension alone, so no file has to be opened to
                // look at its content.
                if (out.IsFolder)
                    out.TypeText = folderType;
                else if (out.IsLink)
                    out.TypeText = linkType;
                else
                    out.TypeText = mime.mimeTypeForFile(base + e.name, QMimeDatabase::MatchExtension).comment();
                listing->Entries.push_back(std::move(out));
            }
            // Folders first, then by name.
            std::sort(listing->Entries.begin(), listing->Entries.end(), [](const auto& a, const auto& b) {
                // IsFolder is false for links, so a link to a folder sorts among the files.
                if (a.IsFolder != b.IsFolder)
                    return a.IsFolder;
                // Names that differ only in case compare as 0 here and fall back to the exact
                // comparison, so "A.txt" comes before "a.txt" and the order stays definite.
                const int c = QString::compare(a.Name, b.Name, Qt::CaseInsensitive);
                return c != 0 ? c < 0 : a.Name < b.Name;
            });
        }
        // The application object is the receiver because the model may be gone by now. The pointer
        // is tested inside the call, on the GUI thread, where the model cannot vanish between test
        // and use.
        QMetaObject::invokeMethod(
            qApp,
            [self, node, generation, listing] {
                if (self)
                    self->Listed(node, generation, listing, 0);
            },
            Qt::QueuedConnection);
    });
}

void TZEVShellBrowserModel::Listed(TZEVShellNode* node, quint64 generation, std::shared_ptr<TListing> listing,
                                   size_t from)
{
    if (generation != FGeneration)
        return; // the tree was replaced meanwhile: the node is gone
    const QModelIndex parentIndex = IndexOf(node);
    // The first slice removes the "Scanning..." row, so the real rows start at 0. Later slices
    // must keep the children already added.
    if (from == 0 && !node->Children.empty()) {
        beginRemoveRows(parentIndex, 0, int(node->Children.size()) - 1);
        node->Children.clear();
        endRemoveRows();
    }
    // A large folder goes in by slices, so the window keeps answering meanwhile.
    constexpr size_t kSlice = 2000;
    // With 4500 entries the calls cover 0 to 2000, 2000 to 4000 and 4000 to 4500, the end being
    // exclusive.
    const size_t to = std::min(listing->Entries.size(), from + kSlice);
    if (to > from) {
        const QString base = node->Path.endsWith(QLatin1Char('/')) ? node->Path : node->Path + QLatin1Char('/');
        const int first = int(node->Children.size());
        // Qt expects the last row inclusive, hence the -1. An empty range would be invalid, which
        // the test above rules out.
        beginInsertRows(parentIndex, first, first + int(to - from) - 1);
        for (size_t i = from; i < to; ++i) {
            auto& e = listing->Entries[i];
            auto child = MakeNode(node, e.Name, base + e.Name);
            child->IsFolder = e.IsFolder;
            child->IsLink = e.IsLink;
            child->Size = e.Size;
            child->MTime = e.MTime;
            child->Attributes = e.Attributes;
            child->TypeText = std::move(e.TypeText);
            // The child is not yet in the tree, so its placeholder needs no row signals of its
            // own.
            if (child->Expandable())
                AddPlaceholder(child.get());
            child->RowIndex = int(node->Children.size());
            node->Children.push_back(std::move(child));
            if (OnInitNode)
                OnInitNode(node->Children.back().get());
        }
        endInsertRows();
    }
    // Queued again instead of looped, so waiting events get their turn. The generation is checked
    // anew for each slice, as the tree may be replaced in between.
    if (to < listing->Entries.size()) {
        QPointer<TZEVShellBrowserModel> self(this);
        QMetaObject::invokeMethod(
            qApp,
            [self, node, generation, listing, to] {
                if (self)
                    self->Listed(node, generation, listing, to);
            },
            Qt::QueuedConnection);
        return;
    }
    // Reached after the last slice only: until then the folder counts as pending and stays in
    // lsScanning.
    --FPending;
    node->ListState = TZEVShellNode::lsListed;
}

TZEVShellNode* TZEVShellBrowserModel::NextNode(const TZEVShellNode* node) const
{
    // Goes to the first child, else to the next sibling, else climbs until an ancestor has a next
    // sibling.
    auto next = [this](const TZEVShellNode* n) -> TZEVShellNode* {
        if (!n->Children.empty())
            return n->Children.front().get();
        while (n) {
            const auto& siblings = n->Parent ? n->Parent->Children : FTop;
            if (size_t(n->Row()) + 1 < siblings.size())
                return siblings[size_t(n->Row()) + 1].get();
            n = n->Parent;
        }
        return nullptr;
    };
    TZEVShellNode* n = next(node);
    // A placeholder has no children, so the step from it leads past its folder: for unlisted A
    // followed by B, the node after A is B.
    while (n && n->IsPlaceholder)
        n = next(n);
    return n;
}

TZEVShellNode* TZEVShellBrowserModel::FindNode(const QString& path) const
{
    // Walks the nodes loaded so far and starts no listing, so a path inside an unexpanded folder
    // is not found.
    for (TZEVShellNode* n = FirstNode(); n; n = NextNode(n))
        if (n->Path == path)
            return n;
    return nullptr;
}

void TZEVShellBrowserModel::NodeChanged(TZEVShellNode* node)
{
    emit dataChanged(IndexOf(node, 0), IndexOf(node, colCount - 1));
}

void TZEVShellBrowserModel::SubtreeChanged(TZEVShellNode* node)
{
    NodeChanged(node);
    for (auto& child : node->Children)
        SubtreeChanged(child.get());
}

TZEVShellNode* TZEVShellBrowserModel::NodeFromIndex(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<TZEVShellNode*>(index.internalPointer()) : nullptr;
}

QModelIndex TZEVShellBrowserModel::IndexOf(const TZEVShellNode* node, int column) const
{
    if (!node)
        return {};
    // The index holds the raw node pointer and the stored row, so RowIndex must match the node's
    // position among its siblings.
    return createIndex(node->Row(), column, const_cast<TZEVShellNode*>(node));
}

QModelIndex TZEVShellBrowserModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column < 0 || column >= colCount)
        return {};
    const TZEVShellNode* p = NodeFromIndex(parent);
    const auto& children = p ? p->Children : FTop;
    if (row >= int(children.size()))
        return {};
    return createIndex(row, column, children[size_t(row)].get());
}

QModelIndex TZEVShellBrowserModel::parent(const QModelIndex& child) const
{
    const TZEVShellNode* node = NodeFromIndex(child);
    return node && node->Parent ? IndexOf(node->Parent) : QModelIndex();
}

int TZEVShellBrowserModel::rowCount(const QModelIndex& parent) const
{
    // By Qt convention only the first column has children.
    if (parent.column() > 0)
        return 0;
    const TZEVShellNode* p = NodeFromIndex(parent);
    return int(p ? p->Children.size() : FTop.size());
}

int TZEVShellBrowserModel::columnCount(const QModelIndex&) const { return colCount; }

QVariant TZEVShellBrowserModel::data(const QModelIndex& index, int role) const
{
    const TZEVShellNode* node = NodeFromIndex(index);
    if (!node)
        return {};
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        if (node->IsPlaceholder)
            return column == colName ? node->Name : QString();
        switch (column) {
        case colName: return node->Name;
        case colSize:
            // Folders and links show an empty size instead of a misleading number.
            return node->IsFolder || node->IsLink ? QString() : QLocale().formattedDataSize(node->Size);
        case colType: return node->TypeText;
        case colModified:
            // A time of 0 counts as unknown and stays blank, not 1970.
            return node->MTime ? QLocale().toString(QDateTime::fromSecsSinceEpoch(node->MTime), QLocale::ShortFormat)
                               : QString();
        case colAttributes: return AttributesToText(node->Attributes);
        case colComment: return node->Comment;
        }
        return {};
    case Qt::ToolTipRole:
        return column == colName ? ZEVPlainToolTip(node->Path) : QVariant();
    case Qt::CheckStateRole:
        if (column == colName && node->CheckBox)
            return node->Checked ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::DecorationRole:
        if (column != colName || node->IsPlaceholder)
            return {};
        return QApplication::style()->standardIcon(node->IsLink     ? QStyle::SP_FileLinkIcon
                                                   : node->IsFolder ? QStyle::SP_DirIcon
                                                                    : QStyle::SP_FileIcon);
    case Qt::FontRole: {
        // Ordinary nodes return nothing, so the view keeps its own font.
        if (node->Kind != bnkItem && !node->Filtered && !node->Excluded)
            return {};
        QFont font;
        font.setBold(node->Kind == bnkItem);
        font.setStrikeOut(node->Filtered || node->Excluded);
        return font;
    }
    case Qt::ForegroundRole:
        // The order sets the priority: an item stays white on its dark background even when
        // excluded, and a node both excluded and filtered is red.
        if (node->Kind == bnkItem)
            return QBrush(Qt::white);
        if (node->Excluded)
            return QBrush(ZEVReadableOnBase(Qt::red));
        if (node->Filtered)
            return QBrush(ZEVReadableOnBase(Qt::gray));
        return {};
    case Qt::BackgroundRole:
        if (node->Kind == bnkItem)
            return QBrush(QColor(80, 99, 138)); // under white text
        return {};
    }
    return {};
}

bool TZEVShellBrowserModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    TZEVShellNode* node = NodeFromIndex(index);
    if (!node || role != Qt::CheckStateRole || !node->CheckBox)
        return false;
    // A partially checked value counts as unchecked.
    const bool checked = value.toInt() == Qt::Checked;
    // With a handler set, the model leaves Checked alone and the handler decides the new state.
    // Only this row is repainted below, so a handler that changes other nodes must report them
    // itself.
    if (OnCheck)
        OnCheck(node, checked);
    else
        node->Checked = checked;
    NodeChanged(node);
    return true;
}

QVariant TZEVShellBrowserModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case colName: return ZEVTranslate("Name");
    case colSize: return ZEVTranslate("Size");
    case colType: return ZEVTranslate("Type");
    case colModified: return ZEVTranslate("Modified");
    case colAttributes: return ZEVTranslate("Attributes");
    case colComment: return ZEVTranslate("Comment");
    }
    return {};
}

Qt::ItemFlags TZEVShellBrowserModel::flags(const QModelIndex& index) const
{
    const TZEVShellNode* node = NodeFromIndex(index);
    if (!node)
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (node->CheckBox && index.column() == colName)
        f |= Qt::ItemIsUserCheckable;
    // Tells views not to offer expansion for files, links and the placeholder. An unlisted folder
    // must not get this flag, or it could not be opened.
    if (!node->Expandable())
        f |= Qt::ItemNeverHasChildren;
    return f;
}
