// A tab widget whose tabs can all be hidden (the window then switches pages from a tree, a side
// bar or a wizard) and whose client border can be made narrower or wider.
#pragma once
#include <QTabWidget>

class TZEVPageControl : public QTabWidget {
    Q_OBJECT
    Q_PROPERTY(bool HideAllTabs READ HideAllTabs WRITE SetHideAllTabs)
    Q_PROPERTY(int ClientBorderWidth READ ClientBorderWidth WRITE SetClientBorderWidth)
public:
    explicit TZEVPageControl(QWidget* parent = nullptr);

    bool HideAllTabs() const { return FHideAllTabs; }
    // Hides every tab and takes the tab bar out of the tab order; the active page stays. Clearing
    // it later does not show the tabs again.
    void SetHideAllTabs(bool value);

    int ClientBorderWidth() const { return FClientBorderWidth; }
    // 4 is the usual frame; 0 removes the frame, values above 4 add a margin around the page.
    void SetClientBorderWidth(int value);

    QWidget* ActivePage() const { return currentWidget(); }
    void SetActivePage(QWidget* page) { setCurrentWidget(page); }

private:
    void ApplyBorder();

    bool FHideAllTabs = false;
    int FClientBorderWidth = 4;
};
