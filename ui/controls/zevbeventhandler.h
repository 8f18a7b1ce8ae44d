// The shared rules of the suite's trees: images, hints, text colours, backgrounds, header-click
// sorting and node comparison, the theme colours, look-ups over a tree, the "Scanning..."
// placeholder, the relation operators of filters and the input checks of server entries.
#pragma once
#include "zevvirtualtrees.h"

#include <QColor>
#include <QString>
#include <QStringList>

class QComboBox;

// Theme values (SetThemeDefaults fills them).
struct TZEVBTheme {
    int GroupBoxFontSize = 10;
    QColor GroupBoxCaptionFrom{13, 26, 39};
    QColor GroupBoxCaptionTo{115, 145, 195};
    QColor AlternateRow{159, 191, 223};
    QColor RunningRow{46, 141, 101};
    QColor RunningText{255, 255, 255};
    QColor BackupItemRow{236, 242, 249};
    QColor SubGroupRow{217, 230, 242};
};
TZEVBTheme& ZEVBTheme();
void SetThemeDefaults();

// Image kinds asked of GetImageIndex.
enum TZEVImageKind { ikNormal, ikSelected, ikOverlay, ikState };

// The result of the text-paint rule: the colour (invalid: the tree's own) and strike-out.
struct TZEVBTextLook {
    QColor Colour;
    bool StrikeOut = false;
};

class TZEVBEventHandler {
public:
    // Normal and selected image: the node's image, the next one (open folder) for 2, 10 and 28
    // while expanded; overlay: the overlay value - 1; others -1.
    static int GetImageIndex(const TZEVTreeNode* node, TZEVImageKind kind);
    // The comment lines of a profile (kind 5), backup item (9) or archive (11), CR LF joined.
    static QString GetHint(const TZEVTreeNode* node);
    static TZEVBTextLook PaintText(const TZEVTreeNode* node, int column);
    // The cell background, invalid for none.
    static QColor BeforeCellPaint(const TZEVTreeNode* node);
    // Left button: a new column sorts ascending, the sort column flips; then the tree is sorted.
    static void HeaderClick(TZEVVirtualTree* tree, int column, Qt::MouseButton button);
    // result -2 on entry: the caller decides the texts itself; it stays -2 when neither the
    // kinds nor the group orders decided. Otherwise the cell texts are compared without case.
    static void CompareNodes(const TZEVNodeModel* model, const TZEVTreeNode* node1, const TZEVTreeNode* node2,
                             int column, int& result);
    static bool AllowKeyAction() { return true; }

    static bool IsContainerKind(int kind);
    static bool IsLeafKind(int kind);
};

// ---- look-ups (visiting order from the first node, or from start; the first match) --------
// The key path compares exactly (paths of this file system are case-sensitive); kind 0: any kind.
TZEVTreeNode* FindNodeByPath(const TZEVNodeModel* tree, const QString& path, int kind = 0,
                             TZEVTreeNode* start = nullptr);
// The id compares without case; kind 0: any kind.
TZEVTreeNode* FindNodeById(const TZEVNodeModel* tree, const QByteArray& id, int kind = 0);
TZEVTreeNode* FindNodeByObject(const TZEVNodeModel* tree, const QObject* object);

// Expands again every node the tree had expanded (a bulk change resets the view's states).
void RestoreExpandedNodes(TZEVVirtualTree* tree);

// A child of kind 1 "Scanning..." (image 12) below parent.
TZEVTreeNode* AddScanningNode(TZEVNodeModel* tree, TZEVTreeNode* parent);
// Deletes the parent's first child when it is of kind 1; true when one was deleted.
bool RemoveScanningNode(TZEVNodeModel* tree, TZEVTreeNode* parent);

// ---- relations of filters ----------------------------------------------------------------
void FillRelationList(QComboBox* list);
QStringList RelationList();
int RelationFromIndex(int index);
int RelationToIndex(int relation);

// ---- server entries ------------------------------------------------------------------------
// The first failing check's message, empty when all pass.
QString ValidateFtpServerInput(const QString& server, int port, const QString& user, const QString& directory,
                               const QString& password, const QString& passwordAgain);
QString ValidateSmtpServerInput(const QString& server, int port, bool loginRequired, const QString& user,
                                const QString& password, const QString& passwordAgain, const QString& sender,
                                const QString& recipient);
