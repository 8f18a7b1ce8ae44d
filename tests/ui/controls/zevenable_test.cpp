/*
 * Checks that SetControlEnabled switches the enabled state and also recolours edit-like controls
 * through their palette, while a label keeps its palette. Most expected colours are read from the
 * application palette, so they follow the style the tests run under.
 */
#include "zevbuttonedit.h"
#include "zevenable.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QToolButton>
#include <gtest/gtest.h>

namespace zevenable_test {

TEST(SetControlEnabled, ColoursEditLikeControlsOnly)
{
    const QPalette app = QApplication::palette();
    TZEVDirectoryEdit edit;
    SetControlEnabled(&edit, false);
    EXPECT_FALSE(edit.isEnabled());
    EXPECT_FALSE(edit.Button()->isEnabled()) << "the browse button follows";
    // The background of the disabled field is the application's active button colour, not its
    // disabled base colour.
    EXPECT_EQ(edit.palette().color(QPalette::Disabled, QPalette::Base), app.color(QPalette::Active, QPalette::Button));
    EXPECT_EQ(edit.palette().color(QPalette::Disabled, QPalette::Text), app.color(QPalette::Disabled, QPalette::Text));

    SetControlEnabled(&edit, true);
    EXPECT_TRUE(edit.isEnabled());
    EXPECT_EQ(edit.palette().color(QPalette::Active, QPalette::Base), app.color(QPalette::Active, QPalette::Base));

    QComboBox combo;
    // Colours passed in take the place of the application's own for an enabled control.
    SetControlEnabled(&combo, true, QColor(255, 255, 200), Qt::blue);
    EXPECT_EQ(combo.palette().color(QPalette::Active, QPalette::Base), QColor(255, 255, 200));
    EXPECT_EQ(combo.palette().color(QPalette::Active, QPalette::Text), QColor(Qt::blue));

    QLabel label;
    const QPalette before = label.palette();
    SetControlEnabled(&label, false);
    EXPECT_FALSE(label.isEnabled());
    EXPECT_EQ(label.palette(), before) << "other controls only change their enabled state";
    // A null control has to be accepted; this step passes by not crashing.
    SetControlEnabled(nullptr, false);
}

} // namespace zevenable_test
