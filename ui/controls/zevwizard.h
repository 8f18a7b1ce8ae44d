// Turns a page control and a column of navigation buttons into a wizard: one side button per
// page, Back and Next at the bottom, a Finish step on the last enabled page, pages that can be
// switched off, and events that let the form veto or follow page changes.
#pragma once
#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;
class TZEVButton;
#include "zevimagelist.h"
class TZEVNavPanelButton;
class TZEVPageControl;

// One page. A sheet's image index is its dynamic property "ImageIndex" (int; -1 when unset).
class TZEVWizardPage
{
public:
    bool Enabled = true;
    TZEVNavPanelButton* Button = nullptr; // owned by the manager
    QWidget* Sheet = nullptr;
    int Index = 0;
    int ImageIndex = -1;
    bool ShowNext = true;
};

class TZEVWizardManager : public QObject
{
    Q_OBJECT
public:
    explicit TZEVWizardManager(QObject* parent = nullptr);
    ~TZEVWizardManager() override;

    // Owned. Owners may reorder the list and then call ReindexPages.
    QList<TZEVWizardPage*> Pages;
    TZEVWizardPage* CurrentPage = nullptr;
    bool WizardMode = false;
    QPointer<QWidget> ButtonPanel;
    QPointer<TZEVImageList> Images;
    QPointer<TZEVPageControl> PageControl;
    QPointer<TZEVButton> BackButton, NextButton;
    // Hidden buttons whose font colour and colours give the look of enabled, current and
    // disabled side buttons; without one the fixed look applies.
    QPointer<TZEVNavPanelButton> TemplateNormal, TemplateSelected, TemplateDisabled;
    QString FinishCaption = QStringLiteral("&Finish");
    bool PagesClickable = true;
    bool HidePageImages = false;

    // Connects Back and Next to their handlers (each only when assigned).
    void BindButtons();
    TZEVWizardPage* AddPage(QWidget* sheet, bool enabled);
    void RemovePage(QWidget* sheet);
    void ReindexPages();
    void ClearPages();
    void SetPageEnabled(TZEVWizardPage* page, bool enabled);
    void SetWizardMode(bool value);
    bool GoToPage(TZEVWizardPage* page);
    void Next();
    void Back();
    void PageButtonClick(QObject* sender);
    TZEVWizardPage* FindPageBySheet(QWidget* sheet) const;
    TZEVWizardPage* FindPageByButton(QObject* control) const;
    TZEVWizardPage* NextEnabledPage() const;
    TZEVWizardPage* PrevEnabledPage() const;

signals:
    // Asked before every page change; an index is -1 for no page. Clear Allow to veto.
    void OnPageChanging(QObject* sender, int OldPageIndex, int NewPageIndex, bool& Allow);
    void OnPageChanged(QObject* sender, int OldPageIndex, int NewPageIndex);
    // Next pressed on the last enabled page or outside wizard mode; sender is the Next button.
    void OnFinish(QObject* sender);

private:
    enum Look { lkNormal, lkDisabled, lkSelected };
    void ApplyLook(TZEVWizardPage* page, Look look);
    void UpdateNavigationButtons();
};

class TZEVPanel;

// The three hidden template buttons that give wizards their side-button looks.
struct TZEVWizardTemplates
{
    TZEVNavPanelButton* Normal = nullptr;
    TZEVNavPanelButton* Selected = nullptr;
    TZEVNavPanelButton* Disabled = nullptr;
    // Makes the three as hidden children of `owner`, with the looks a plain wizard has.
    static TZEVWizardTemplates Create(QWidget* owner);
};

// Gives the wizard the template buttons and the suite's wizard colours: the title panel, the
// page panel and the side-button panel.
void ThemeWizard(TZEVWizardManager* manager, TZEVPanel* titlePanel, TZEVPanel* pagePanel, TZEVPanel* buttonPanel,
                 const TZEVWizardTemplates& templates);
