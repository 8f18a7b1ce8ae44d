// A page of the profile properties editor: it fills itself from a profile, writes itself back
// and checks its entries before the editor leaves it forward or saves.
#pragma once
#include <QWidget>

class QCheckBox;
class QDialog;
class QLabel;
class QStackedWidget;

class TBackupSet;
class TZEVButton;
class TZEVPageControl;
class TZEVPanel;
class TZEVWizardManager;
class TfrmProperties;

class TZEVPropertiesPage : public QWidget {
    Q_OBJECT
public:
    // caption: the page's title and side-button text; image: the side button's image index.
    TZEVPropertiesPage(const QString& caption, const QString& objectName, int image = -1, QWidget* parent = nullptr);

    virtual void Init(TfrmProperties* form) { Form = form; }
    virtual void LoadProfile(TBackupSet*) {}
    virtual void StoreProfile(TBackupSet*) {}
    // True when the page may be left forward or saved; a failure has shown its message.
    virtual bool ValidatePage() { return true; }
    QString Caption() const { return windowTitle(); }

protected:
    TfrmProperties* Form = nullptr;
};

// A page whose content another part of the program provides: it shows its caption, loads and
// stores nothing and always passes its check.
class TZEVPlaceholderPage : public TZEVPropertiesPage {
    Q_OBJECT
public:
    TZEVPlaceholderPage(const QString& caption, const QString& objectName, int image = -1, QWidget* parent = nullptr);
    // Where the page's own frame goes.
    QWidget* Body() const { return FBody; }

private:
    QWidget* FBody;
};

// Shows page index of a tab-less page stack; only the shown page claims room, so a short page
// leaves no gap below it.
void ShowStackPage(QStackedWidget* stack, int index);

// A check box with its caption and object name.
QCheckBox* NamedCheckBox(const QString& caption, const char* objectName, QWidget* parent);

// Ctrl+PgDown and Ctrl+PgUp go to the next and the previous enabled page of the wizard dialog
// (forward only after the page's check, as with the mouse).
void AddPageShortcuts(QWidget* dialog, TZEVWizardManager* manager);

// The parts of a wizard dialog laid out with a header panel, a side panel of page buttons, a
// page control without tabs and Back, Next and Cancel at the bottom.
struct TZEVWizardFormParts {
    TZEVPanel* Header;
    QLabel* HeaderLabel;
    QLabel* PageTitle;
    TZEVPanel* Side;
    QWidget* PageButtons;
    TZEVPageControl* Pages;
    TZEVButton* Back;
    TZEVButton* Next;
    TZEVButton* Cancel;
};

// Binds the manager to the parts, gives the dialog the wizard look (a large bold header, white
// header texts), lets Cancel reject it and adds the page shortcuts.
void SetupWizardForm(QDialog* dialog, TZEVWizardManager* manager, const TZEVWizardFormParts& parts);
