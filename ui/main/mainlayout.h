// How the main window arranges its four view boxes: the five workspace layouts and the switch
// between full and tray mode, the home page, the bottom tab set, the View menu, the toolbar's
// caption and grouping options and the message bars. One per main window, its child.
#pragma once
#include "frameworkspace.h"
#include "foundation/zvbdefs.h"

#include <QObject>
#include <QPointer>
#include <functional>

class QMainWindow;
class QStackedWidget;
class QWidget;

class TZEVBUIDesktop;
class TZEVGroupBoxWidget;
class TZEVHeaderNotifications;

class TZEVBMainLayout : public QObject {
    Q_OBJECT
public:
    // The window's layout object, made on first use.
    static TZEVBMainLayout* Of(QMainWindow* window);
    // The layout object of the last main window made (nullptr when none).
    static TZEVBMainLayout* Instance();

    explicit TZEVBMainLayout(QMainWindow* window);
    ~TZEVBMainLayout() override;

    // Builds the layout the settings ask for unless it is the one shown.
    void ApplyWorkspaceLayout();
    // The window into the current desktop (shut-down).
    void StoreLayout();
    // The panel and box sizes, the EXPANDED states and the bottom height of the desktop.
    void RestoreSizes(TZEVBUIDesktop* desktop);
    TZEVBUIDesktop* Desktop() const;

    // -1 none yet, 0 tray, 1 full.
    int AppliedMode() const { return FAppliedMode; }
    zvbdefs::TZEVBLayout AppliedLayout() const { return FAppliedLayout; }
    TframeWorkspace* Frame() const { return FFrame; }

    // Collapsible: the user may collapse it, no caption image; fixed: expanded, the mouse does
    // nothing, the caption shows the box's image.
    static void SetGroupBoxCollapsible(TZEVGroupBoxWidget* box, bool collapsible);
    // The six home buttons one under the other, the first at top 73, 31 pixels apart.
    void ArrangeHomeButtons();

    void ShowHome();
    void ShowMainContent();
    // Opening a profile: the frame's content page in full mode.
    void ShowProfileContent();

    // The message bars on the header panel.
    TZEVHeaderNotifications* CreateMessageBars();

    // Layout commands.
    void FullModeClick();
    void TrayModeClick();
    void TrayButtonClick();
    void FullModeBarClick();
    void WorkspaceLayoutClick();
    // Checks of the View menu.
    void ViewMenuPopup();
    // Shows the bottom page of the tab; the bottom box takes its text and image.
    void TabsetBottomChange(int index);
    // applyOnly: the check mark stays as it is (the desktop set it).
    void TextLabelClick(bool applyOnly);
    void GroupButtonsClick(bool applyOnly);

    // The workspace dialog: true on OK with the chosen layout. Tests replace it.
    std::function<bool(QWidget* parent, zvbdefs::TZEVBLayout& layout)> ChooseLayout;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildHome();
    void SetUpCommands();
    void SetUpBottom();
    void MoveBox(TZEVGroupBoxWidget* box, QWidget* panel);
    template <class T>
    T* Child(const char* name) const;

    QMainWindow* FWindow;
    QStackedWidget* FMainPages = nullptr;
    QStackedWidget* FMiddlePages = nullptr;
    int FAppliedMode = -1;
    zvbdefs::TZEVBLayout FAppliedLayout = zvbdefs::layoutUndefined;
    QPointer<TframeWorkspace> FFrame;
};
