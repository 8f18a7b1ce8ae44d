#include "zevbuidesktopui.h"

#include "zevvirtualtrees.h"

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QTreeView>
#include <QWidget>

namespace {
TZEVCustomizeTreeHook& CustomizeHook()
{
    static TZEVCustomizeTreeHook hook;
    return hook;
}

TZEVTreeWarningHook& WarningHook()
{
    static TZEVTreeWarningHook hook;
    return hook;
}

void ShowWarning(const QString& text)
{
    if (WarningHook()) {
        WarningHook()(text);
        return;
    }
    QMessageBox box(QMessageBox::Warning, QCoreApplication::translate("ZEVBUIDesktop", "Warning"), text,
                    QMessageBox::Ok);
    box.exec();
}

// A form with a dialog border cannot be resized by the user.
bool HasDialogBorder(const QWidget* form)
{
    return form->minimumSize() == form->maximumSize();
}

const char* const kHeaderMenuName = "pmTreeHeader";
const char* const kDesktopProperty = "zevbDesktop";
const char* const kTVIDProperty = "zevbTVID";
} // namespace

void SetCustomizeTreeHook(TZEVCustomizeTreeHook hook)
{
    CustomizeHook() = std::move(hook);
}

void SetTreeWarningHook(TZEVTreeWarningHook hook)
{
    WarningHook() = std::move(hook);
}

// ---- forms ------------------------------------------------------------------------------------
void RestoreFormPlacement(QWidget* form, const TZEVWndOptions* options)
{
    if (!form || !options)
        return;
    if (options->Width == 0 || options->Height == 0) {
        QScreen* screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            const QRect area = screen->availableGeometry();
            form->move(area.center() - QPoint(form->width() / 2, form->height() / 2));
        }
        return;
    }
    form->move(options->Left, options->Top);
    if (HasDialogBorder(form))
        return;
    if (options->Width > 0 && options->Height > 0)
        form->resize(options->Width, options->Height);
    if (options->Maximized)
        form->setWindowState(form->windowState() | Qt::WindowMaximized);
    else if (form->isMaximized())
        form->setWindowState(form->windowState() & ~Qt::WindowMaximized);
}

void StoreFormPlacement(const QWidget* form, TZEVWndOptions* options)
{
    if (!form || !options)
        return;
    if (HasDialogBorder(form)) {
        options->Maximized = false;
        options->Top = form->y();
        options->Left = form->x();
        return;
    }
    options->Maximized = form->isMaximized();
    if (options->Maximized)
        return;
    options->Width = form->width();
    options->Height = form->height();
    options->Top = form->y();
    options->Left = form->x();
}

// ---- trees ------------------------------------------------------------------------------------
void ApplyTreeOptions(TZEVBUIDesktop* desktop, TZEVVirtualTree* tree, const QString& tvid)
{
    if (!desktop || !tree)
        return;
    TZEVBTVOptionsListItem* entry = desktop->GetTreeViewOptionsList()->FindOrAdd(tvid);
    entry->Tree = tree;
    TZEVBTVOptions* options = entry->GetTVOptions();
    QHeaderView* header = tree->header();
    const int columns = tree->Model()->ColumnCount();
    for (int c = 0; c < columns && c < options->Count(); ++c) {
        const TZEVBTVColummOptions* column = options->GetItem(c);
        if (header->sectionResizeMode(c) == QHeaderView::Interactive && column->Width > 0)
            header->resizeSection(c, column->Width);
        tree->setColumnHidden(c, !column->Visible);
    }
    tree->SetGridLines(options->GridLinesH, options->GridLinesV);
    if (options->SortDirection != 0) {
        tree->Model()->SetSortColumn(options->SortColumn,
                                     options->SortDirection == 2 ? Qt::DescendingOrder : Qt::AscendingOrder);
        tree->SortTree();
    }

    // The header's column menu.
    delete header->findChild<QMenu*>(kHeaderMenuName, Qt::FindDirectChildrenOnly);
    auto* menu = new QMenu(header);
    menu->setObjectName(kHeaderMenuName);
    menu->setProperty(kDesktopProperty, QVariant::fromValue(static_cast<QObject*>(desktop)));
    menu->setProperty(kTVIDProperty, tvid);
    for (int c = 0; c < columns; ++c) {
        QAction* entry = menu->addAction(tree->Model()->Column(c).Text);
        entry->setData(c);
        entry->setCheckable(true);
        entry->setChecked(c == 0 || !tree->isColumnHidden(c));
        entry->setEnabled(c != 0);
        // The menu has toggled the mark already; ColumnMenuClick toggles it itself.
        QObject::connect(entry, &QAction::triggered, entry, [entry] {
            entry->setChecked(!entry->isChecked());
            ColumnMenuClick(entry);
        });
    }
    menu->addSeparator();
    QAction* customize = menu->addAction(QCoreApplication::translate("ZEVBUIDesktop", "Customize..."));
    customize->setObjectName(QStringLiteral("actCustomize"));
    QObject::connect(customize, &QAction::triggered, customize, [customize] { CustomizeClick(customize); });
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::disconnect(header, &QWidget::customContextMenuRequested, nullptr, nullptr);
    QObject::connect(header, &QWidget::customContextMenuRequested, menu,
                     [menu, header](const QPoint& pos) { menu->popup(header->mapToGlobal(pos)); });
}

void StoreTreeOptions(TZEVBUIDesktop* desktop, const TZEVVirtualTree* tree, const QString& tvid)
{
    if (!desktop || !tree)
        return;
    TZEVBTVOptions* options = desktop->GetTreeViewOptionsList()->FindOrAdd(tvid)->GetTVOptions();
    options->GridLinesH = tree->GridLinesH();
    options->GridLinesV = tree->GridLinesV();
    options->Clear();
    for (int c = 0; c < tree->Model()->ColumnCount(); ++c) {
        TZEVBTVColummOptions* column = options->Add();
        column->Width = tree->header()->sectionSize(c);
        column->Visible = !tree->isColumnHidden(c);
    }
    const int sortColumn = tree->Model()->SortColumn();
    if (sortColumn < 0) {
        options->SortDirection = 0;
        options->SortColumn = -1;
    } else {
        options->SortColumn = sortColumn;
        options->SortDirection = tree->Model()->SortDirection() == Qt::AscendingOrder ? 1 : 2;
    }
}

namespace {
TZEVVirtualTree* TreeOfMenuEntry(const QAction* entry)
{
    const auto* menu = entry ? qobject_cast<const QMenu*>(entry->parent()) : nullptr;
    return menu ? qobject_cast<TZEVVirtualTree*>(menu->parentWidget() ? menu->parentWidget()->parentWidget()
                                                                       : nullptr)
                : nullptr;
}
} // namespace

void ColumnMenuClick(QAction* entry)
{
    TZEVVirtualTree* tree = TreeOfMenuEntry(entry);
    if (!tree)
        return;
    entry->setChecked(!entry->isChecked());
    const int column = entry->data().toInt();
    if (entry->isChecked()) {
        tree->setColumnHidden(column, false);
        return;
    }
    if (column == 0) {
        entry->setChecked(true);
        ShowWarning(QCoreApplication::translate("ZEVBUIDesktop", "Cannot hide the first column."));
        return;
    }
    tree->setColumnHidden(column, true);
}

void CustomizeClick(QAction* entry)
{
    TZEVVirtualTree* tree = TreeOfMenuEntry(entry);
    const auto* menu = entry ? qobject_cast<const QMenu*>(entry->parent()) : nullptr;
    if (!tree || !menu || !CustomizeHook())
        return;
    auto* desktop = qobject_cast<TZEVBUIDesktop*>(menu->property(kDesktopProperty).value<QObject*>());
    if (!desktop)
        return;
    // The entry whose tree owns the menu.
    TZEVBTVOptionsList* list = desktop->GetTreeViewOptionsList();
    for (int i = 0; i < list->Count(); ++i) {
        TZEVBTVOptionsListItem* item = list->GetItem(i);
        if (item->Tree != tree)
            continue;
        if (CustomizeHook()(item->GetTVOptions(), tree) == 1)
            ApplyTreeOptions(desktop, tree, item->TVID);
        return;
    }
}

// ---- list views -------------------------------------------------------------------------------
void ApplyListViewColumns(TZEVBUIDesktop* desktop, QTreeView* list, const QString& tvid)
{
    if (!desktop || !list)
        return;
    const TZEVBTVOptionsListItem* entry = desktop->GetTreeViewOptionsList()->Find(tvid);
    if (!entry)
        return;
    const TZEVBTVOptions* options = entry->GetTVOptions();
    const int columns = list->header()->count();
    for (int c = 0; c < columns && c < options->Count(); ++c)
        if (options->GetItem(c)->Width > 0)
            list->header()->resizeSection(c, options->GetItem(c)->Width);
}

void StoreListViewColumns(TZEVBUIDesktop* desktop, const QTreeView* list, const QString& tvid)
{
    if (!desktop || !list)
        return;
    TZEVBTVOptions* options = desktop->GetTreeViewOptionsList()->FindOrAdd(tvid)->GetTVOptions();
    options->Clear();
    for (int c = 0; c < list->header()->count(); ++c)
        options->Add()->Width = list->header()->sectionSize(c);
}
