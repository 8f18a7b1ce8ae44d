/*
 * Shared groundwork for the profile editor's pages and for wizard dialogs. A page keeps its
 * caption, object name and image index in the widget's own title, name and property, where the
 * surrounding form can read them. ShowStackPage switches a stack without leaving room for the
 * hidden pages, and SetupWizardForm hands a dialog's widgets to the manager, themes them and then
 * adds the shortcuts.
 */
#include "propertiespage.h"

#include "foundation/zevcommon.h"

#include "zevbutton.h"
#include "zevpagecontrol.h"
#include "zevpanel.h"
#include "zevwizard.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

TZEVPropertiesPage::TZEVPropertiesPage(const QString& caption, const QString& objectName, int image, QWidget* parent)
    : QWidget(parent)
{
    setWindowTitle(caption);
    setObjectName(objectName);
    // The class declares no such property, so Qt keeps it as a dynamic one, to be read back under
    // exactly this name.
    setProperty("ImageIndex", image);
}

TZEVPlaceholderPage::TZEVPlaceholderPage(const QString& caption, const QString& objectName, int image,
                                         QWidget* parent)
    : TZEVPropertiesPage(caption, objectName, image, parent)
{
    auto* layout = new QVBoxLayout(this);
    FBody = new QWidget(this);
    FBody->setObjectName(objectName + QStringLiteral("Body"));
    new QVBoxLayout(FBody);
    layout->addWidget(FBody, 1);
}

void ShowStackPage(QStackedWidget* stack, int index)
{
    // A stack sizes itself by its pages, and an Ignored policy takes a page out of that reckoning.
    // With two pages and index 1, page 0 becomes Ignored and page 1 Preferred, before the switch
    // and the resize.
    for (int i = 0; i < stack->count(); ++i)
        stack->widget(i)->setSizePolicy(i == index ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                                        i == index ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    stack->setCurrentIndex(index);
    stack->adjustSize();
}

QCheckBox* NamedCheckBox(const QString& caption, const char* objectName, QWidget* parent)
{
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(QLatin1String(objectName));
    return box;
}

void AddPageShortcuts(QWidget* dialog, TZEVWizardManager* manager)
{
    auto* nextPage = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageDown), dialog);
    QObject::connect(nextPage, &QShortcut::activated, manager, [manager] {
        // With no page to go to the result is null and the keys do nothing.
        if (TZEVWizardPage* page = manager->NextEnabledPage())
            manager->GoToPage(page);
    });
    auto* previousPage = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageUp), dialog);
    QObject::connect(previousPage, &QShortcut::activated, manager, [manager] {
        if (TZEVWizardPage* page = manager->PrevEnabledPage())
            manager->GoToPage(page);
    });
}

void SetupWizardForm(QDialog* dialog, TZEVWizardManager* manager, const TZEVWizardFormParts& parts)
{
    QFont header = parts.HeaderLabel->font();
    header.setBold(true);
    // A 10 point font becomes 14 point.
    header.setPointSizeF(header.pointSizeF() * 1.4);
    parts.HeaderLabel->setFont(header);
    parts.Pages->SetHideAllTabs(true);
    manager->ButtonPanel = parts.PageButtons;
    manager->PageControl = parts.Pages;
    manager->BackButton = parts.Back;
    manager->NextButton = parts.Next;
    manager->BindButtons();
    ThemeWizard(manager, parts.Header, nullptr, parts.Side, TZEVWizardTemplates::Create(dialog));
    // Read after ThemeWizard, so the white text is laid over the palette the label has by then;
    // the page title takes the whole of that palette.
    QPalette light = parts.HeaderLabel->palette();
    light.setColor(QPalette::WindowText, Qt::white);
    parts.HeaderLabel->setPalette(light);
    parts.PageTitle->setPalette(light);
    QObject::connect(parts.Cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The side buttons take no focus: from the keyboard, Ctrl+PgDown and Ctrl+PgUp go to the next
    // and the previous enabled page (forward only after the page's check, as with the mouse).
    AddPageShortcuts(dialog, manager);
}
