#include "zevbdatamodule.h"
#include "zevpagecontrol.h"
#include "zevplaintext.h"

#include <QLabel>
#include <QPixmap>
#include <QTabBar>
#include <gtest/gtest.h>

namespace zevbdatamodule_test {

TEST(DataModule, ListsHaveTheirSizesAndCounts)
{
    TZEVBDataModule dm;
    struct Row {
        TZEVImageList* list;
        int size, count;
    } rows[] = {{dm.ImageListMenu(), 16, 66},   {dm.ImageListMessages(), 16, 4}, {dm.ImageListTreeViews(), 16, 106},
                {dm.ImageListBig(), 32, 25},    {dm.ImageListExtra(), 48, 16},   {dm.ImageListTreeViewsEx(), 16, 1}};
    for (const Row& r : rows) {
        EXPECT_EQ(r.list->Count(), r.count);
        EXPECT_EQ(r.list->ImageSize(), QSize(r.size, r.size));
    }
    // The pictures come from the resource: a folder image is not blank.
    const QImage folder = dm.ImageListTreeViews()->Pixmap(zevbimages::tvFolderClosed).toImage();
    EXPECT_GT(qAlpha(folder.pixel(8, 8)), 0);
    EXPECT_TRUE(dm.ImageListTreeViews()->Pixmap(106).isNull());
}

TEST(DataModule, NamedIcons)
{
    TZEVBDataModule dm;
    EXPECT_EQ(dm.FindNamedIcon("_empty"), 0);
    EXPECT_EQ(dm.FindNamedIcon("x"), -1);
    QPixmap red(16, 16);
    red.fill(Qt::red);
    EXPECT_EQ(dm.AddNamedIcon(QIcon(red), "x"), 1);
    EXPECT_EQ(dm.FindNamedIcon("X"), 1);
    // Added twice without looking first: two entries, the first is found.
    EXPECT_EQ(dm.AddNamedIcon(QIcon(red), "x"), 2);
    EXPECT_EQ(dm.FindNamedIcon("x"), 1);
    EXPECT_EQ(dm.NamedIcons().size(), 3);
    // Nothing is added without a name or an icon.
    EXPECT_EQ(dm.AddNamedIcon(QIcon(red), ""), -1);
    EXPECT_EQ(dm.AddNamedIcon(QIcon(), "y"), -1);
    EXPECT_EQ(dm.ImageListTreeViewsEx()->Count(), 3);
}

TEST(PageControl, HiddenTabsKeepPagesReachable)
{
    TZEVPageControl pc;
    auto* a = ZEVNewLabel("a");
    auto* b = ZEVNewLabel("b");
    pc.addTab(a, "A");
    pc.addTab(b, "B");
    pc.SetActivePage(b);
    pc.SetHideAllTabs(true);
    pc.show();
    EXPECT_FALSE(pc.tabBar()->isVisible());
    EXPECT_EQ(pc.ActivePage(), b);
    pc.SetActivePage(a);
    EXPECT_EQ(pc.ActivePage(), a);
    EXPECT_TRUE(a->isVisible());
    // Clearing the flag does not show the tabs again.
    pc.SetHideAllTabs(false);
    EXPECT_FALSE(pc.tabBar()->isVisible());
    pc.SetClientBorderWidth(0);
    EXPECT_TRUE(pc.documentMode());
}

} // namespace zevbdatamodule_test
