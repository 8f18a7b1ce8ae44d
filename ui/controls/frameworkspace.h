// The five empty workspace layouts into which the main window moves its four view boxes: each
// has the panels pnlProfiles, pnlProfileItems, pnlArchiveList and pnlArchiveContent (the mini one
// only pnlProfiles) and, but for the mini one, the page control pcMain whose first page
// tsMainContent carries the content and whose second page tsMainHome takes the home page.
#pragma once
#include <QWidget>

class QFrame;
class QStackedWidget;
class QTabBar;

namespace Ui {
class TframeWorkspaceFull;
class TframeWorkspaceSideBySide;
class TframeWorkspaceTabbed;
class TframeWorkspaceColumn;
class TframeWorkspaceMini;
} // namespace Ui

class TframeWorkspace : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // The named panel of this frame, nullptr when it has none.
    QFrame* Panel(const QString& name) const;
    // pcMain and its two pages; nullptr in the mini frame.
    QStackedWidget* MainPages() const;
    QWidget* ContentPage() const;
    QWidget* HomePage() const;
    void ShowContentPage();
    void ShowHomePage();
};

// Tabbed and column frames: the items and archives pages of pcContent, chosen by the tab set
// tbsContent on the right edge.
class TframeWorkspaceContentTabs : public TframeWorkspace {
    Q_OBJECT
public:
    using TframeWorkspace::TframeWorkspace;
    QStackedWidget* ContentPages() const;
    QTabBar* ContentTabs() const;
    // Sets the tab set's index to the page's index.
    void SelectContentTab(QWidget* sheet);
    // Shows the page of the new tab; the change is always allowed.
    void tbsContentChange(int newTab, bool& allowChange);

protected:
    void SetUpContentTabs();
};

class TframeWorkspaceFull : public TframeWorkspace {
    Q_OBJECT
public:
    explicit TframeWorkspaceFull(QWidget* parent = nullptr);
    ~TframeWorkspaceFull() override;

private:
    Ui::TframeWorkspaceFull* ui;
};

class TframeWorkspaceSideBySide : public TframeWorkspace {
    Q_OBJECT
public:
    explicit TframeWorkspaceSideBySide(QWidget* parent = nullptr);
    ~TframeWorkspaceSideBySide() override;

private:
    Ui::TframeWorkspaceSideBySide* ui;
};

class TframeWorkspaceTabbed : public TframeWorkspaceContentTabs {
    Q_OBJECT
public:
    explicit TframeWorkspaceTabbed(QWidget* parent = nullptr);
    ~TframeWorkspaceTabbed() override;

private:
    Ui::TframeWorkspaceTabbed* ui;
};

class TframeWorkspaceColumn : public TframeWorkspaceContentTabs {
    Q_OBJECT
public:
    explicit TframeWorkspaceColumn(QWidget* parent = nullptr);
    ~TframeWorkspaceColumn() override;

private:
    Ui::TframeWorkspaceColumn* ui;
};

class TframeWorkspaceMini : public TframeWorkspace {
    Q_OBJECT
public:
    explicit TframeWorkspaceMini(QWidget* parent = nullptr);
    ~TframeWorkspaceMini() override;

private:
    Ui::TframeWorkspaceMini* ui;
};
