/*
 * Drives TZEVButton through key, mouse and paint events and compares dialog results, signal
 * counts, colour values and grabbed pixels. The keyboard and shortcut tests share one small dialog
 * with a line edit and three buttons, while the colour tests work on a lone button. A modal case
 * has to queue its action before exec(), since exec() returns only once the dialog has closed, and
 * its return value is the result under test.
 */
#include "zevbutton.h"
#include "zevcontrolstest.h"

#include <QDialog>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace zevbutton_test {

namespace {

// Three buttons with different roles: ok is the default and ends the dialog with 1, cancel takes
// Escape and ends it with 2, apply has neither role nor result. The layout is installed on the
// dialog, so addWidget makes the dialog the parent of each widget and they are destroyed with it.
struct DialogWithButtons
{
    DialogWithButtons()
    {
        auto* layout = new QHBoxLayout(&dialog);
        edit = new QLineEdit;
        ok = new TZEVButton(QStringLiteral("OK"));
        ok->setDefault(true);
        ok->SetModalResult(1);
        apply = new TZEVButton(QStringLiteral("&Apply"));
        cancel = new TZEVButton(QStringLiteral("Cancel"));
        cancel->SetCancel(true);
        cancel->SetModalResult(2);
        for (QWidget* w : {static_cast<QWidget*>(edit), static_cast<QWidget*>(ok), static_cast<QWidget*>(apply),
                           static_cast<QWidget*>(cancel)})
            layout->addWidget(w);
    }
    QDialog dialog;
    QLineEdit* edit;
    TZEVButton *ok, *apply, *cancel;
};

// Renders the widget afresh instead of reading the screen. The coordinates index image pixels, so
// they equal widget coordinates only at a device pixel ratio of 1.
QColor PixelAt(QWidget* w, int x, int y)
{
    return w->grab().toImage().pixelColor(x, y);
}

} // namespace

TEST(ZEVButton, KeysOfTheDialog)
{
    struct Case
    {
        const char* name;
        std::function<void(DialogWithButtons&)> act;
        int result;
    };
    const Case cases[] = {
        {"Enter in a line edit goes to the Default button",
         [](DialogWithButtons& d) { d.edit->setFocus(); QTest::keyClick(d.edit, Qt::Key_Return); }, 1},
        {"Escape clicks the Cancel button",
         [](DialogWithButtons& d) { d.edit->setFocus(); QTest::keyClick(d.edit, Qt::Key_Escape); }, 2},
        {"Enter on a focused button clicks it",
         [](DialogWithButtons& d) { d.cancel->setFocus(); QTest::keyClick(d.cancel, Qt::Key_Return); }, 2},
        {"Space on a focused button clicks it",
         [](DialogWithButtons& d) { d.ok->setFocus(); QTest::keyClick(d.ok, Qt::Key_Space); }, 1},
        {"ModalResult 2 ends exec with 2",
         [](DialogWithButtons& d) { QTest::mouseClick(d.cancel, Qt::LeftButton); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new dialog per case keeps focus and results apart, and destroying it also drops its
        // pending watchdog, whose timer has the dialog as context.
        DialogWithButtons d;
        zevctltest::WhenModal([&](QWidget*) { c.act(d); });
        // A watchdog: a dialog that ignores the key is closed with a result no case expects.
        QTimer::singleShot(3000, &d.dialog, [&] { d.dialog.done(99); });
        EXPECT_EQ(d.dialog.exec(), c.result);
    }
}

TEST(ZEVButton, AcceleratorClicksTheButton)
{
    DialogWithButtons d;
    QSignalSpy clicked(d.apply, &QAbstractButton::clicked);
    zevctltest::ShowActive(&d.dialog);
    d.edit->setFocus();
    QTest::keyClick(d.edit, Qt::Key_A, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicked.count() == 1; }, 30000)); // the shortcut animates the click
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_TRUE(d.dialog.isVisible()) << "Apply has no modal result";
    d.apply->setEnabled(false);
    QTest::keyClick(d.edit, Qt::Key_A, Qt::AltModifier);
    // The shortcut's click arrives with a delay, so the count is checked only after a pause in
    // which a wrong click could still show up.
    QTest::qWait(300);
    EXPECT_EQ(clicked.count(), 1) << "a disabled button is not clicked";
}

TEST(ZEVButton, SchemesAndColours)
{
    TZEVButton b;
    EXPECT_EQ(b.ColorScheme(), TZEVButton::csNeoDesert);
    EXPECT_EQ(b.ColorFace(), QColor(255, 236, 198));
    EXPECT_TRUE(b.Gradient());
    // The constructor's white grads.
    for (int base : {TZEVButton::ciOver, TZEVButton::ciDown, TZEVButton::ciDisabled})
        EXPECT_EQ(b.Color(base + TZEVButton::ciGrad), QColor(Qt::white));

    b.SetColorScheme(TZEVButton::csNeoSky);
    const QColor skyGrad = b.ColorGrad();
    EXPECT_EQ(skyGrad, QColor(108, 182, 255));
    b.SetColorScheme(TZEVButton::csSky);
    EXPECT_EQ(b.ColorScheme(), TZEVButton::csSky);
    EXPECT_FALSE(b.Gradient());
    EXPECT_EQ(b.ColorFace(), QColor(193, 224, 255));
    EXPECT_EQ(b.ColorGrad(), skyGrad) << "plain schemes keep the grad colours";
    EXPECT_EQ(b.Color(TZEVButton::ciFocusRect), QColor(20, 155, 220));

    // Changing a single colour turns the scheme into csCustom; selecting csCustom again must then
    // leave the red face alone.
    b.SetColorFace(Qt::red);
    EXPECT_EQ(b.ColorScheme(), TZEVButton::csCustom);
    b.SetColorScheme(TZEVButton::csCustom);
    EXPECT_EQ(b.ColorFace(), QColor(Qt::red)) << "csCustom loads nothing";
}

TEST(ZEVButton, PaintsItsStateColours)
{
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* b = new TZEVButton(QStringLiteral("x"));
    b->SetColorScheme(TZEVButton::csSky);
    layout->addWidget(b);
    zevctltest::ShowActive(&window);
    // csSky has no gradient, so one pixel at x = 4, inside the border at x = 0, can stand for the
    // face colour.
    const int y = b->height() / 2;
    EXPECT_EQ(PixelAt(b, 4, y), QColor(193, 224, 255));

    QEnterEvent enter(QPointF(4, y), QPointF(4, y), b->mapToGlobal(QPointF(4, y)));
    QApplication::sendEvent(b, &enter);
    EXPECT_EQ(PixelAt(b, 4, y), QColor(155, 205, 255)) << "over colours";

    b->setEnabled(false);
    EXPECT_EQ(PixelAt(b, 4, y), QColor(226, 226, 226)) << "disabled colours even under the mouse";
    EXPECT_EQ(PixelAt(b, 0, y), QColor(196, 196, 196)) << "disabled border";

    // The test sends no leave event, so the plain face colour expected here has to come from
    // HotTrack being off.
    b->SetHotTrack(false);
    b->setEnabled(true);
    EXPECT_EQ(PixelAt(b, 4, y), QColor(193, 224, 255)) << "no over colours without HotTrack";
}

} // namespace zevbutton_test
