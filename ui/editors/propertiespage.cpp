#include "propertiespage.h"

#include "foundation/zevcommon.h"

#include "zevwizard.h"

#include <QCheckBox>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

TZEVPropertiesPage::TZEVPropertiesPage(const QString& caption, const QString& objectName, int image, QWidget* parent)
    : QWidget(parent)
{
    setWindowTitle(caption);
    setObjectName(objectName);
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
        if (TZEVWizardPage* page = manager->NextEnabledPage())
            manager->GoToPage(page);
    });
    auto* previousPage = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageUp), dialog);
    QObject::connect(previousPage, &QShortcut::activated, manager, [manager] {
        if (TZEVWizardPage* page = manager->PrevEnabledPage())
            manager->GoToPage(page);
    });
}
