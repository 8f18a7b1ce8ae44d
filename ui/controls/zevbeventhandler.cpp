/*
 * Decides how tree nodes look, sort and are found, using the kind, flags and object that a node
 * carries. Colours come in layers: the profile's state or the node's kind gives a first one, which
 * the node's flags may replace. HeaderClick stores the sort column and direction in the model, and
 * CompareNodes reads the direction back to keep containers ahead of leaves. The look-ups share one
 * forward walk, and the theme is a single object shared by its users. Further helpers tie filter
 * relations to combo box positions and check server entries, stopping at the first failure.
 */
#include "zevbeventhandler.h"

#include "profile/backupset.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHeaderView>

namespace {
QString Tr(const char* text)
{
    return QCoreApplication::translate("TZEVBEventHandler", text);
}

const QObject* ProfileOf(const TZEVTreeNode* node)
{
    return node && node->Data.Kind == nkProfile ? node->Data.Object : nullptr;
}

// A null profile counts as not running, so callers can pass the result of a failed cast straight
// in.
bool ProfileRunning(const TBackupSet* profile)
{
    return profile && (profile->JobActive || profile->IsBusy());
}
} // namespace

TZEVBTheme& ZEVBTheme()
{
    static TZEVBTheme theme;
    return theme;
}

void SetThemeDefaults()
{
    // Assigns into the existing object, so references handed out by ZEVBTheme() stay valid and see
    // the defaults.
    ZEVBTheme() = TZEVBTheme();
}

// ---- shared handlers --------------------------------------------------------------------------
int TZEVBEventHandler::GetImageIndex(const TZEVTreeNode* node, TZEVImageKind kind)
{
    if (!node)
        return -1;
    switch (kind) {
    case ikNormal:
    case ikSelected: {
        const int image = node->Data.ImageIndex;
        if ((image == 2 || image == 10 || image == 28) && node->Expanded)
            return image + 1;
        return image;
    }
    case ikOverlay:
        // The node stores its overlay one higher than the index, so 0 means none: 0 gives -1, and
        // 1 gives overlay 0.
        return node->Data.Overlay - 1;
    default:
        return -1;
    }
}

QString TZEVBEventHandler::GetHint(const TZEVTreeNode* node)
{
    if (!node || !node->Data.Object)
        return QString();
    const int kind = node->Data.Kind;
    if (kind != nkProfile && kind != nkBackupItem && kind != nkArchive)
        return QString();
    // Read through the property system, so the three kinds of object need no common class here. An
    // object without a list in that property gives a null pointer and thus an empty hint.
    const auto* comment = node->Data.Object->property("Comment").value<TZEVXMLList*>();
    return comment ? comment->Items().join(QLatin1String("\r\n")) : QString();
}

TZEVBTextLook TZEVBEventHandler::PaintText(const TZEVTreeNode* node, int column)
{
    TZEVBTextLook look;
    if (!node)
        return look;
    if (const auto* profile = qobject_cast<const TBackupSet*>(ProfileOf(node))) {
        // The order is the precedence: running hides disabled, and disabled hides the age warning.
        if (ProfileRunning(profile)) {
            look.Colour = ZEVBTheme().RunningText;
        } else if (profile->DisableProfile) {
            look.Colour = QColor(Qt::gray);
            look.StrikeOut = true;
        } else if (column == 2 && (profile->LastRunAge > 14 || profile->LastRunAge < 0)) {
            // Only column 2 shows the age: 0 to 14 stay plain, while 15 or a negative age turns
            // red.
            look.Colour = QColor(Qt::red);
        }
    }
    // The flags are tested after the profile's state and one after the other, so the last one set
    // wins: green over red over grey. They change only the colour; a disabled profile with
    // nfGreenText is green and still struck out.
    const int flags = node->Data.Flags;
    if (flags & nfGreyText)
        look.Colour = QColor(Qt::gray);
    if (flags & nfRedText)
        look.Colour = QColor(Qt::red);
    if (flags & nfGreenText)
        look.Colour = QColor(Qt::darkGreen);
    return look;
}

QColor TZEVBEventHandler::BeforeCellPaint(const TZEVTreeNode* node)
{
    if (!node)
        return QColor();
    QColor c;
    const TZEVBTheme& theme = ZEVBTheme();
    switch (node->Data.Kind) {
    case nkProfile:
        if (ProfileRunning(qobject_cast<const TBackupSet*>(ProfileOf(node))))
            c = theme.RunningRow;
        break;
    case nkBackupItem: c = theme.BackupItemRow; break;
    case nkStorageSubGroup: c = theme.SubGroupRow; break;
    default: break;
    }
    // A flag replaces the colour chosen by kind, and the running flag beats the alternate one.
    if (node->Data.Flags & nfRunningBackground)
        c = theme.RunningRow;
    else if (node->Data.Flags & nfAlternateBackground)
        c = theme.AlternateRow;
    return c;
}

void TZEVBEventHandler::HeaderClick(TZEVVirtualTree* tree, int column, Qt::MouseButton button)
{
    if (!tree || button != Qt::LeftButton)
        return;
    TZEVNodeModel* model = tree->Model();
    if (model->SortColumn() != column)
        model->SetSortColumn(column, Qt::AscendingOrder);
    else
        model->SetSortColumn(column, model->SortDirection() == Qt::AscendingOrder ? Qt::DescendingOrder
                                                                                  : Qt::AscendingOrder);
    tree->SortTree();
}

// No kind is in both this list and the one in IsLeafKind. CompareNodes relies on that to tell a
// mixed pair; a kind in neither list gets no container-first treatment.
bool TZEVBEventHandler::IsContainerKind(int kind)
{
    switch (kind) {
    case 4: case 13: case 16: case 22: case 26: case 31: case 33: case 36: case 38: case 40: return true;
    default: return false;
    }
}

bool TZEVBEventHandler::IsLeafKind(int kind)
{
    switch (kind) {
    case 5: case 18: case 23: case 27: case 32: case 34: case 35: case 37: case 39: case 41: return true;
    default: return false;
    }
}

void TZEVBEventHandler::CompareNodes(const TZEVNodeModel* model, const TZEVTreeNode* node1,
                                     const TZEVTreeNode* node2, int column, int& result)
{
    // Has to be read before result is written, as the same variable carries the request in and the
    // answer out.
    const bool askedSelf = result == -2;
    if (!model || !node1 || !node2 || column < 0 || column >= model->ColumnCount()) {
        result = 0;
        return;
    }
    const int k1 = node1->Data.Kind, k2 = node2->Data.Kind;
    const bool c1 = IsContainerKind(k1), c2 = IsContainerKind(k2);
    // True only for one container against one leaf. Two containers, or two leaves, go on to the
    // group order.
    if ((c1 || c2) && (IsLeafKind(k1) || IsLeafKind(k2))) {
        // Containers first in both directions: the descending sort reverses the result.
        const bool descending = model->SortDirection() == Qt::DescendingOrder;
        // With a container as node1 this gives -1 ascending and 1 descending; the reversal by the
        // descending sort then puts it first again.
        result = c1 ? -1 : 1;
        if (descending)
            result = -result;
        return;
    }
    // Not mirrored like the container rule, so a descending sort also turns the group order round.
    if (node1->Data.GroupOrder != node2->Data.GroupOrder) {
        result = node1->Data.GroupOrder < node2->Data.GroupOrder ? -1 : 1;
        return;
    }
    if (askedSelf)
        return;
    // This is a text order, in which "10" comes before "9". A caller that wants numbers or dates
    // in order passes -2 and compares them itself.
    result = model->CellText(node1, column).compare(model->CellText(node2, column), Qt::CaseInsensitive);
}

// ---- look-ups ---------------------------------------------------------------------------------
namespace {
template <class Pred>
TZEVTreeNode* FindFirst(const TZEVNodeModel* tree, TZEVTreeNode* start, Pred pred)
{
    if (!tree)
        return nullptr;
    // The start node itself is tested first, so a search for the next match has to begin at the
    // node after the last hit.
    for (TZEVTreeNode* n = start ? start : tree->FirstNode(); n; n = tree->NextNode(n))
        if (pred(n))
            return n;
    return nullptr;
}
} // namespace

TZEVTreeNode* FindNodeByPath(const TZEVNodeModel* tree, const QString& path, int kind, TZEVTreeNode* start)
{
    return FindFirst(tree, start, [&](const TZEVTreeNode* n) {
        return (kind == 0 || n->Data.Kind == kind) && n->Data.KeyPath == path;
    });
}

TZEVTreeNode* FindNodeById(const TZEVNodeModel* tree, const QByteArray& id, int kind)
{
    return FindFirst(tree, nullptr, [&](const TZEVTreeNode* n) {
        return (kind == 0 || n->Data.Kind == kind) && n->Data.ID.compare(id, Qt::CaseInsensitive) == 0;
    });
}

// A null object is compared like any other, so it finds the first node that carries no object.
TZEVTreeNode* FindNodeByObject(const TZEVNodeModel* tree, const QObject* object)
{
    return FindFirst(tree, nullptr, [&](const TZEVTreeNode* n) { return n->Data.Object == object; });
}

TZEVTreeNode* AddScanningNode(TZEVNodeModel* tree, TZEVTreeNode* parent)
{
    if (!tree)
        return nullptr;
    TZEVBNodeData data;
    data.Kind = nkScanning;
    data.Caption = Tr("Scanning...");
    data.ImageIndex = 12;
    return tree->AddChild(parent, data);
}

bool RemoveScanningNode(TZEVNodeModel* tree, TZEVTreeNode* parent)
{
    if (!tree)
        return false;
    // Without a parent the tree's first node is looked at. The placeholder is found only while it
    // comes first; a node placed ahead of it keeps it from being removed.
    TZEVTreeNode* first = parent ? parent->FirstChild() : tree->FirstNode();
    if (!first || first->Data.Kind != nkScanning)
        return false;
    tree->DeleteNode(first);
    return true;
}

// ---- relations --------------------------------------------------------------------------------
QStringList RelationList()
{
    // The position is the relation's number, from 0 for "<>" to 5 for ">=". Reordering the entries
    // would change the meaning of numbers already in use, and a new one needs the limits in
    // RelationFromIndex and RelationToIndex raised.
    return {QStringLiteral("<>"), QStringLiteral("="), QStringLiteral("<"), QStringLiteral("<="),
            QStringLiteral(">"), QStringLiteral(">=")};
}

void FillRelationList(QComboBox* list)
{
    if (!list)
        return;
    list->clear();
    list->addItems(RelationList());
}

int RelationFromIndex(int index)
{
    // An empty selection, which a combo box reports as -1, becomes 0 and so means "<>".
    return index >= 1 && index <= 5 ? index : 0;
}

int RelationToIndex(int relation)
{
    return relation >= 1 && relation <= 5 ? relation : 0;
}

// ---- server entries ---------------------------------------------------------------------------
namespace {
// A port outside 1..65535 cannot be connected to.
bool ValidPort(int port)
{
    return port > 0 && port <= 65535;
}
} // namespace

QString ValidateFtpServerInput(const QString& server, int port, const QString& user, const QString& directory,
                               const QString& password, const QString& passwordAgain)
{
    if (server.isEmpty())
        return Tr("Please enter the server name or IP address.");
    if (!ValidPort(port))
        return Tr("Please enter the server port number.");
    if (user.isEmpty())
        return Tr("Please enter user name.");
    // Only equality is checked, so two empty passwords pass.
    if (password != passwordAgain)
        return Tr("Password verification error.");
    if (directory.isEmpty())
        return Tr("Please select a directory");
    return QString();
}

QString ValidateSmtpServerInput(const QString& server, int port, bool loginRequired, const QString& user,
                                const QString& password, const QString& passwordAgain, const QString& sender,
                                const QString& recipient)
{
    if (server.isEmpty())
        return Tr("Please enter the server name or IP address.");
    if (!ValidPort(port))
        return Tr("Please enter the server port number.");
    // Without a login the user and both passwords are ignored, so a leftover mismatch does not
    // block the entry.
    if (loginRequired) {
        if (user.isEmpty())
            return Tr("Please enter user name.");
        if (password != passwordAgain)
            return Tr("Password verification error.");
    }
    if (sender.isEmpty())
        return Tr("Please enter sender name");
    if (recipient.isEmpty())
        return Tr("Please enter recipient address");
    return QString();
}

void RestoreExpandedNodes(TZEVVirtualTree* tree)
{
    TZEVNodeModel* model = tree->Model();
    // Collected in full before the first expand(), because the view's signals may run handlers
    // that change the nodes' state during the walk. The nodes' own Expanded marks are the source,
    // so they must have outlived the view's reset; the tree must not be null.
    QList<TZEVTreeNode*> expanded;
    for (TZEVTreeNode* node = model->FirstNode(); node; node = model->NextNode(node))
        if (node->Expanded && node->ChildCount() > 0)
            expanded.append(node);
    for (TZEVTreeNode* node : expanded)
        tree->expand(model->IndexOf(node));
}
