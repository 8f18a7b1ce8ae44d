// The main window's share of a UI desktop: its placement, the sizes of the current workspace
// frame's panels and boxes, the toolbar options, the seven trees' columns and the bottom area.
// Controls are found by object name, the current workspace frame first; missing ones are
// skipped.
#pragma once
#include <QSize>
#include <QStringList>

class QMainWindow;
class QTreeView;
class QWidget;
class TZEVBUIDesktop;

// The identifiers of the main window's trees; a tree takes part when its "zevbTVID" property
// holds one of them.
const QStringList& MainTreeIDs();
// Marks one of the main window's trees with its identifier: the layouts apply and keep its columns.
void SetMainTreeID(QTreeView* tree, const QString& id);
QWidget* FindMainControl(QMainWindow* window, const QString& name);

// The size of the full layouts' window on a screen at least 1024 wide, before it was ever resized.
QSize MainWindowDefaultSize();
// generalFileExisted: general.xml was there when the program started (else the first use of a
// desktop places the window by the layout's defaults). Sizes wait for the window's first show.
void ApplyToMainWindow(TZEVBUIDesktop* desktop, QMainWindow* window, bool generalFileExisted);
void ReadFromMainWindow(TZEVBUIDesktop* desktop, QMainWindow* window);
