// The file viewer frame: a file shown read-only as text (TZEVTextViewer: 8-bit text or UTF-16,
// any size) or, for a file that a plug-in stored, inside the plug-in's own viewer window
// embedded in pnlPluginView. A toolbar ("Save as...", "Find", "Wrap Text"), a popup menu of the
// text ("Copy", "Select All", "Find...") and the find dialog. Hosted by the viewer window and
// the Log Manager. Paths are in the suite's Windows form; messages show them as this system
// writes them. GUI thread only.
#pragma once
#include "profile/zevpluginbinding.h"

#include <QPointer>
#include <QWidget>
#include <memory>

namespace Ui {
class TframeViewer;
}
class QMenu;
class QStackedWidget;
class QToolBar;
class TBackupSet;
class TfrmFindText;
class TZEVTextViewer;

// A path of the suite (Windows form) as messages and captions show it: this system's form.
QString ViewerShownPath(const QString& path);

class TframeViewer : public QWidget {
    Q_OBJECT
public:
    explicit TframeViewer(QWidget* parent = nullptr);
    // Done: releases a plug-in view.
    ~TframeViewer() override;

    // The text sheet active; "Wrap Text" shows the control's word-wrap state.
    void Init();
    // Shows a file as text; true when it was opened. A missing, locked or unreadable file gives
    // its error box and leaves the viewer empty.
    bool ViewFile(const QString& path);
    // Shows a file through the plug-in that stored it (stored path of a plug-in item of the
    // profile); true when the plug-in shows it. False for any other file (the caller then shows
    // it as text), when the plug-in cannot be loaded (its message is shown) or refuses.
    bool OpenPluginView(const QString& localFile, TBackupSet* profile, const QString& storedPath, QObject* item);
    // Empties the text sheet.
    void Clear();
    // Releases a plug-in view (commands 62 and 2); nothing without one.
    void ClosePluginView();

    // The find dialog's "Find Next" as the frame runs it: a new text searches from the start
    // (up: from the end), the same text finds the next occurrence.
    void Find(const QString& text, bool up, bool matchCase, bool wholeWord);
    // "Save as...": the save dialog, then an atomic copy of the shown file over the chosen one.
    void SaveAs();

    QString Path() const { return FPath; }
    bool PluginViewActive() const { return FEntry != nullptr; }
    bool PluginSheetShown() const;
    TZEVTextViewer* TextViewer() const;
    QWidget* PluginPanel() const;
    QToolBar* ToolBar() const;
    QMenu* TextMenu() const { return FTextMenu; }
    TfrmFindText* FindDialog();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SendMovePage();
    QByteArray PanelOptions(int command) const;

    std::unique_ptr<Ui::TframeViewer> FUi;
    QMenu* FTextMenu = nullptr;
    QPointer<TfrmFindText> FFindDialog;
    QString FPath;
    QString FLastSearch;
    TZEVPluginEntryPoint FEntry = nullptr;
    intptr_t FInstance = 0;
    bool FViewerOpen = false; // command 61 succeeded: resizes send 51
    bool FBusy = false;
};
