// Driving the sources page's file browser as a user would: open a folder, click a check box.
#pragma once
#include "framepropertiessources.h"
#include "shellbrowsermodel.h"

#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

// Opens the browser at a folder and waits until it is listed; the folder's node.
inline TZEVShellNode* OpenBrowserFolder(TframePropertiesSources* page, const QString& folder)
{
    page->BrowseTo(folder);
    TZEVShellNode* node = nullptr;
    for (int i = 0; i < 500 && !(node && node->ListState == TZEVShellNode::lsListed); ++i) {
        QTest::qWait(10);
        node = page->Browser()->FindNode(folder);
    }
    EXPECT_TRUE(node && node->ListState == TZEVShellNode::lsListed) << folder.toStdString();
    EXPECT_EQ(page->BrowserTree()->currentIndex(), page->Browser()->IndexOf(node));
    return node;
}

// A click on the node's check box, from the keyboard.
inline void ToggleBrowserNode(TframePropertiesSources* page, TZEVShellNode* node)
{
    ASSERT_NE(node, nullptr);
    QTreeView* tree = page->BrowserTree();
    tree->setCurrentIndex(page->Browser()->IndexOf(node));
    QTest::keyClick(tree, Qt::Key_Space);
}
