/*
 * Loads six image lists from picture strips in the library's resource and keeps the names of icons
 * added at run time. The constructor registers the resource before it reads the first strip, then
 * claims the shared instance pointer if that is free. FNames and FTreeViewsEx run in parallel,
 * name i belonging to image i, so an image added to that list without its name would shift every
 * later look-up.
 */
#include "zevbdatamodule.h"

#include <QPointer>

// The images live in this static library's resource, which has to be registered by hand.
static void InitImageResource()
{
    // Must stay in a function outside any namespace: the macro declares an external function that
    // would not be found from inside one.
    Q_INIT_RESOURCE(zevbdatamodule);
}

namespace {
QPointer<TZEVBDataModule> gDataModule;

TZEVImageList* MakeList(QObject* owner, int size, const char* strip, int count)
{
    auto* list = new TZEVImageList(size, size, owner);
    list->AddStrip(QPixmap(QStringLiteral(":/zevb/images/") + QLatin1String(strip)));
    // A strip that lacks pictures still yields the documented count (empty squares).
    while (list->Count() < count) {
        QPixmap blank(size, size);
        blank.fill(Qt::transparent);
        list->Add(blank);
    }
    return list;
}
} // namespace

static QObject* InitResourceFirst(QObject* parent)
{
    // Runs as part of the base initialiser, which C++ evaluates before the members, so the strips
    // are already readable when MakeList opens them.
    InitImageResource();
    return parent;
}

TZEVBDataModule::TZEVBDataModule(QObject* parent)
    : QObject(InitResourceFirst(parent)),
      FMenu(MakeList(this, 16, "menu.png", zevbimages::countMenu)),
      FMessages(MakeList(this, 16, "messages.png", zevbimages::countMessages)),
      FTreeViews(MakeList(this, 16, "treeviews.png", zevbimages::countTreeViews)),
      FBig(MakeList(this, 32, "big.png", zevbimages::countBig)),
      FExtra(MakeList(this, 48, "extra.png", zevbimages::countExtra)),
      FTreeViewsEx(MakeList(this, 16, "treeviewsex.png", zevbimages::countTreeViewsEx)),
      FNames{QStringLiteral("_EMPTY")}
{
    setObjectName(QStringLiteral("ZEVBDataModule"));
    if (!gDataModule)
        gDataModule = this;
}

TZEVBDataModule::~TZEVBDataModule()
{
    if (gDataModule == this)
        gDataModule = nullptr;
}

TZEVBDataModule* TZEVBDataModule::Instance()
{
    return gDataModule;
}

int TZEVBDataModule::AddNamedIcon(const QIcon& icon, const QString& name)
{
    if (name.isEmpty() || icon.isNull())
        return -1;
    // The image goes in first, so a refused icon leaves no name without a picture. The first icon
    // added to the single start image gets index 1, the position its name takes after "_EMPTY".
    if (FTreeViewsEx->Add(icon) < 0)
        return -1;
    FNames.append(name);
    return FTreeViewsEx->Count() - 1;
}

int TZEVBDataModule::FindNamedIcon(const QString& name) const
{
    for (int i = 0; i < FNames.size(); ++i)
        if (FNames.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i < FTreeViewsEx->Count() ? i : -1;
    return -1;
}
