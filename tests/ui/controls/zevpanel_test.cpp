/*
 * Checks what the panel, label and image square show for their settings. Panel and square are
 * grabbed into images, off screen where possible, and compared by single pixels or as whole
 * pictures. The label is sent enter and leave events and judged by its font and palette. Sizes are
 * small and fixed, so that the pixel positions in the checks can be worked out by hand.
 */
#include "zevcontrolstest.h"
#include "zevimagelist.h"
#include "zevimagesquare.h"
#include "zevlabel.h"
#include "zevpanel.h"

#include <QEnterEvent>
#include <QTest>
#include <gtest/gtest.h>

namespace zevpanel_test {

TEST(ZEVPanel, CaptionIsDrawnAsUnicode)
{
    TZEVPanel panel;
    panel.resize(300, 40);
    panel.SetCaption(QStringLiteral("Профиль"));
    const QImage cyrillic = panel.grab().toImage();
    // As many question marks as the word above has letters, seven. Had the caption been forced
    // through a character set without Cyrillic, both pictures would be the same.
    panel.SetCaption(QStringLiteral("???????"));
    const QImage questions = panel.grab().toImage();
    panel.SetCaption(QString());
    const QImage empty = panel.grab().toImage();
    EXPECT_NE(cyrillic, questions);
    // Rules out that the pictures differ merely because one caption was not drawn at all.
    EXPECT_NE(cyrillic, empty);
}

TEST(ZEVPanel, SchemesFillAndWizardStrip)
{
    TZEVPanel panel;
    EXPECT_EQ(panel.ColorScheme(), TZEVPanel::csSky);
    EXPECT_EQ(panel.ColorGrad(), QColor(193, 224, 255));
    EXPECT_EQ(panel.ColorFace(), QColor(Qt::white));
    panel.SetColorScheme(TZEVPanel::csRose);
    EXPECT_EQ(panel.ColorDark(), QColor(157, 0, 0));
    // Changing one colour of a named scheme turns it into the custom one.
    panel.SetColorLight(Qt::green);
    EXPECT_EQ(panel.ColorScheme(), TZEVPanel::csCustom);

    // Without a bevel the fill reaches the border, so the outermost rows and columns show the pure
    // end colours of the gradient. At 100 x 50 these are rows 0 and 49, or columns 0 and 99.
    panel.SetBevelOuter(TZEVPanel::bvNone);
    panel.SetColorFace(QColor(10, 10, 10));
    panel.SetColorGrad(QColor(250, 250, 250));
    panel.resize(100, 50);
    QImage img = panel.grab().toImage();
    EXPECT_EQ(img.pixelColor(50, 0), QColor(10, 10, 10)) << "vertical: face at the top";
    EXPECT_EQ(img.pixelColor(50, 49), QColor(250, 250, 250));
    panel.SetFillDirection(TZEVPanel::fdHorizontal);
    img = panel.grab().toImage();
    EXPECT_EQ(img.pixelColor(0, 25), QColor(10, 10, 10));
    EXPECT_EQ(img.pixelColor(99, 25), QColor(250, 250, 250));

    // The wizard strip lies at the bottom edge over the normal fill: rows 48 and 47 already have
    // its colours, while row 45 still shows the horizontal gradient, 250 at the right end.
    panel.SetWizardStyle(true);
    panel.SetWizardColorFrom(QColor(4, 32, 114));
    panel.SetWizardColorTo(QColor(5, 51, 189));
    img = panel.grab().toImage();
    EXPECT_EQ(img.pixelColor(0, 48), QColor(4, 32, 114));
    EXPECT_EQ(img.pixelColor(99, 47), QColor(5, 51, 189));
    EXPECT_EQ(img.pixelColor(99, 45), QColor(250, 250, 250));

    panel.SetBevelOuter(TZEVPanel::bvLowered);
    panel.SetColorDark(Qt::black);
    img = panel.grab().toImage();
    EXPECT_EQ(img.pixelColor(0, 10), QColor(Qt::black)) << "lowered: dark top-left";
}

TEST(ZEVLabel, HotTrackUnderlinesOnlyWhenEnabled)
{
    TZEVLabel label(QStringLiteral("link"));
    label.SetHotTrack(true);
    label.SetHotTrackColor(Qt::red);
    // Kept from before the mouse enters, so that leaving can be checked to restore the exact
    // colour.
    const QColor normal = label.palette().color(QPalette::WindowText);
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&label, &enter);
    EXPECT_TRUE(label.font().underline());
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(Qt::red));
    QApplication::sendEvent(&label, &leave);
    EXPECT_FALSE(label.font().underline());
    EXPECT_EQ(label.palette().color(QPalette::WindowText), normal);

    // Hot tracking is still switched on here, yet a disabled label must not react to the same
    // enter event.
    label.setEnabled(false);
    QApplication::sendEvent(&label, &enter);
    EXPECT_FALSE(label.font().underline());
    QApplication::sendEvent(&label, &leave);
    EXPECT_FALSE(label.font().underline());
}

TEST(ZEVImageSquare, DrawsTheImageCentredAndShowsAClick)
{
    TZEVImageList images(16, 16);
    QPixmap red(16, 16);
    red.fill(Qt::red);
    images.Add(red);
    TZEVImageSquare square;
    square.resize(36, 36);
    square.SetImages(&images);
    // No index has been set, so the first image is drawn by default. Centred in 36 pixels, the 16
    // wide image covers 10 to 25, which includes the point 18.
    EXPECT_EQ(square.grab().toImage().pixelColor(18, 18), QColor(Qt::red));
    square.SetImageIndex(3);
    EXPECT_NE(square.grab().toImage().pixelColor(18, 18), QColor(Qt::red)) << "no image beyond the count";

    square.SetShowClick(true);
    square.SetBorderStyle(TZEVImageSquare::bsNone);
    square.show();
    // Taken while the index is still 3, so there is no image in the square: pressing has to change
    // the look by itself, and releasing must bring back exactly this picture.
    const QImage up = square.grab().toImage();
    QTest::mousePress(&square, Qt::LeftButton);
    EXPECT_TRUE(square.Pressed());
    EXPECT_NE(square.grab().toImage(), up);
    QTest::mouseRelease(&square, Qt::LeftButton);
    EXPECT_EQ(square.grab().toImage(), up);
}

} // namespace zevpanel_test
