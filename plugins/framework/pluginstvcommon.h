// The item tree of a plug-in's page: selectable parts with a check box, a type and a size each.
// The manager sets the tree up, supplies its texts and paints its gradients; the tree stays its
// owner's. GUI thread only.
#pragma once
#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>
#include <cstdint>

class TZEVVirtualTree;
class TZEVTreeNode;

// Node kinds of the plug-in tree.
enum TZEVPluginNodeKind : uint8_t { pnkFolder = 2, pnkFile = 3, pnkRegistry = 4 };

// The colour of each one-pixel line of a gradient n lines long (lines 0 to n): each channel moves
// from start by (end - start) / n a line, rounded to the nearest integer.
QList<QColor> GradientLineColors(const QColor& start, const QColor& end, int n);

class TZEVPluginTVManager {
public:
    // Columns "Title", "Type", "Size", check boxes, full-row selection, texts, images and
    // gradient backgrounds.
    void Attach(TZEVVirtualTree* tree);
    TZEVVirtualTree* Tree() const { return FTree.data(); }
    // A node below parent (nullptr: top level) with a check box, ticked by the flag. A negative
    // size means "not found".
    TZEVTreeNode* AddNode(TZEVTreeNode* parent, uint8_t kind, bool ticked, int flags, int imageIndex, int64_t size,
                          const QString& keyPath, const QString& title, const QByteArray& identifier);
    void Clear();

    // The text of a cell: column 0 title, 1 kind name, 2 size.
    static QString CellText(const TZEVTreeNode* node, int column);

private:
    QPointer<TZEVVirtualTree> FTree;
};
