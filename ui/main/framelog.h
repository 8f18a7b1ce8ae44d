// The log frame of the main window's bottom area: the application log's lines, with the
// pop-up menu "Clear" and "Save As...".
#pragma once
#include <QWidget>

class QListView;
class QMenu;
class TZEVLogTreeModel;
class TZEVApplog;

class TframeLog : public QWidget {
    Q_OBJECT
public:
    explicit TframeLog(QWidget* parent = nullptr);

    TZEVLogTreeModel* Model() const { return FModel; }
    QListView* Tree() const { return FTree; }
    QMenu* PopupMenu() const { return FMenu; }
    // The log whose lines "Save As..." writes (the lines of the tree).
    TZEVApplog* Log = nullptr;

    void Clear();
    // Asks for a file name and saves the lines; false when cancelled or not written.
    bool SaveAs();

private:
    TZEVLogTreeModel* FModel;
    QListView* FTree;
    QMenu* FMenu;
};
