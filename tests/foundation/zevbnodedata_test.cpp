/*
 * Checks that ClearNodeData empties the caption, key path, ID and four texts of a node record in
 * place, while its kind, size, image index and flags keep the values set before.
 */
#include "foundation/zevbnodedata.h"

#include <gtest/gtest.h>

namespace zevbnodedata_test {

TEST(NodeDataTest, ClearNodeDataClearsTextsOnly)
{
    TZEVBNodeData d;
    d.Kind = nkProfile;
    d.Caption = "c";
    d.KeyPath = "k";
    d.ID = "id";
    d.Text1 = d.Text2 = d.Text3 = d.Text4 = "t";
    d.Size = 7;
    d.ImageIndex = 4;
    d.Flags = nfRedText;
    ClearNodeData(d);
    for (const QString* s : {&d.Caption, &d.KeyPath, &d.Text1, &d.Text2, &d.Text3, &d.Text4})
        EXPECT_TRUE(s->isEmpty());
    EXPECT_TRUE(d.ID.isEmpty());
    EXPECT_EQ(d.Kind, nkProfile);
    EXPECT_EQ(d.Size, 7);
    EXPECT_EQ(d.ImageIndex, 4);
    EXPECT_EQ(d.Flags, int(nfRedText));
}

} // namespace zevbnodedata_test
