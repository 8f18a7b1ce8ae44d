/*
 * Drives a gallery form and its wizard with simulated keys, the way a user without a mouse would,
 * and checks focus, text, colours and button sizes while saving pictures. The fixture sets the
 * locale and makes sure a data module exists before the forms are built. Both dialogs block while
 * open, so the steps that work on them are queued first and run inside their event loop. Timers
 * close a dialog that a failed step left open.
 */
#include "controlsgallery.h"
#include "zevbdatamodule.h"
#include "zevbutton.h"
#include "zevcontrolstest.h"
#include "zevnavpane.h"
#include "zevpagecontrol.h"
#include "zevvalidedit.h"
#include "zevwizard.h"

#include <QComboBox>
#include <QGroupBox>
#include <QTest>
#include <gtest/gtest.h>

namespace controlsgallery_test {

namespace {

class GalleryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        zevctltest::UseUsLocale();
        // A module that already exists is used as it is, and data then stays null. One made here
        // is destroyed with the fixture, after the forms local to the test body are gone.
        if (!TZEVBDataModule::Instance())
            data = std::make_unique<TZEVBDataModule>();
    }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
    std::unique_ptr<TZEVBDataModule> data;
};

template <class T>
T* Find(QWidget* root, const char* name)
{
    // The search covers all descendants. A missing widget is recorded as a failure with its name
    // and null is still returned, because an ASSERT cannot be used in a function that returns a
    // value.
    T* w = root->findChild<T*>(QLatin1String(name));
    EXPECT_TRUE(w) << name;
    return w;
}

} // namespace

TEST_F(GalleryTest, FormScreensAndKeyboard)
{
    TControlsGallery gallery;
    gallery.resize(gallery.sizeHint());
    // Shortcuts and keyboard focus work only in the active window, so the form is activated before
    // any key is sent.
    zevctltest::ShowActive(&gallery);
    zevctltest::SaveScreen(&gallery, QStringLiteral("controls-gallery"));
    zevctltest::SaveScreen(Find<QWidget>(&gallery, "navPane"), QStringLiteral("controls-navpane"));
    zevctltest::SaveScreen(Find<QGroupBox>(&gallery, "groupEdits"), QStringLiteral("controls-edits"));
    zevctltest::SaveScreen(Find<QGroupBox>(&gallery, "groupButtons"), QStringLiteral("controls-buttons"));

    // Every edit is reached by its label's accelerator and takes typing.
    auto* port = Find<TZEVValidateEdit>(&gallery, "editPort");
    QTest::keyClick(&gallery, Qt::Key_P, Qt::AltModifier);
    EXPECT_TRUE(port->hasFocus());
    // Typing replaces the selected text. The x is refused and the digits around it are kept, so
    // "8x08" leaves "808".
    port->selectAll();
    QTest::keyClicks(port, QStringLiteral("8x08"));
    EXPECT_EQ(port->text(), QStringLiteral("808"));
    QTest::keyClick(&gallery, Qt::Key_Y, Qt::AltModifier);
    EXPECT_TRUE(Find<QWidget>(&gallery, "editYear")->hasFocus());
    QTest::keyClick(&gallery, Qt::Key_F, Qt::AltModifier);
    EXPECT_TRUE(Find<QWidget>(&gallery, "editFolder")->hasFocus());

    // Tab walks from the port edit through the other edits in order.
    port->setFocus();
    const char* order[] = {"editSize", "editYear", "editAmount", "editCommand", "editFolder", "editFile"};
    for (const char* name : order) {
        // The key goes to whichever widget has the focus now, so each step starts where the last
        // one landed.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), QLatin1String(name));
    }

    // The theme box reaches the navigation pane.
    auto* theme = Find<QComboBox>(&gallery, "themeCombo");
    auto* button = Find<TZEVNavPanelButton>(&gallery, "navButton1");
    theme->setFocus();
    theme->setCurrentIndex(theme->findText(QStringLiteral("nptXPOlive")));
    // QComboBox emits activated only for a user's choice, not for setCurrentIndex, so the signal
    // is sent by hand.
    emit theme->activated(theme->currentIndex());
    EXPECT_EQ(button->Colors()->Color(TZEVNavPanelColors::ButtonColorFrom), QColor(227, 243, 214));
    zevctltest::SaveScreen(Find<QWidget>(&gallery, "navPane"), QStringLiteral("controls-navpane-olive"));

    // Escape closes the form through its Cancel button.
    int result = -1;
    // Queued before exec(), which blocks; the timer fires once the dialog's own event loop is
    // running.
    QTimer::singleShot(0, [&] {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
    // If Escape does not close the form, it ends after three seconds with 99, so the test fails
    // instead of hanging.
    QTimer::singleShot(3000, &gallery, [&] { gallery.done(99); });
    result = gallery.exec();
    // A plain QDialog reject would give 0, so 2 shows that the result came from the button.
    EXPECT_EQ(result, 2);
}

TEST_F(GalleryTest, WizardByKeyboard)
{
    TControlsGallery gallery;
    zevctltest::ShowActive(&gallery);
    QStringList visited;
    zevctltest::WhenModal([&](QWidget* modal) {
        auto* wizard = qobject_cast<TGalleryWizard*>(modal);
        // A failed ASSERT leaves only this lambda, not the test, and the wizard stays open until
        // the timer below closes it.
        ASSERT_TRUE(wizard);
        wizard->resize(wizard->sizeHint().expandedTo(QSize(560, 340)));
        QApplication::processEvents();
        zevctltest::SaveScreen(wizard, QStringLiteral("controls-wizard"));
        visited << wizard->Pages()->currentWidget()->objectName();
        EXPECT_TRUE(Find<QWidget>(wizard, "btnBack")->isHidden());
        // Shortcuts animate their clicks: each key is followed by a wait for the page to turn.
        const auto turn = [wizard](Qt::Key key) {
            // Noted before the key is sent, since the wait ends when the current page is a
            // different one. The result is false if that takes over 30 seconds.
            const QWidget* before = wizard->Pages()->currentWidget();
            QTest::keyClick(wizard, key, Qt::AltModifier);
            return QTest::qWaitFor([&] { return wizard->Pages()->currentWidget() != before; }, 30000);
        };
        ASSERT_TRUE(turn(Qt::Key_N));
        visited << wizard->Pages()->currentWidget()->objectName();
        EXPECT_EQ(Find<TZEVButton>(wizard, "btnNext")->text(), QStringLiteral("&Finish"));
        zevctltest::SaveScreen(wizard, QStringLiteral("controls-wizard-finish"));
        ASSERT_TRUE(turn(Qt::Key_B));
        visited << wizard->Pages()->currentWidget()->objectName();
        ASSERT_TRUE(turn(Qt::Key_N));
        // The next button now reads "&Finish", so its key is F. No page follows, so there is no
        // turn to wait for.
        QTest::keyClick(wizard, Qt::Key_F, Qt::AltModifier);
    });
    // A wizard left open by a failed step is closed.
    QTimer::singleShot(120000, &gallery, [] {
        if (QWidget* m = QApplication::activeModalWidget())
            static_cast<QDialog*>(m)->done(99);
    });
    EXPECT_EQ(gallery.OpenWizard(), int(QDialog::Accepted));
    EXPECT_EQ(visited, (QStringList{"sheetSource", "sheetSummary", "sheetSource"}));
}

TEST_F(GalleryTest, LargeFontStaysReadable)
{
    const QFont old = QApplication::font();
    QFont big = old;
    big.setPointSizeF(old.pointSizeF() * 1.6);
    QApplication::setFont(big);
    {
        // Built after the font is changed so that the layouts start from it, and destroyed at the
        // end of this block, before the old font returns.
        TControlsGallery gallery;
        gallery.resize(gallery.sizeHint());
        zevctltest::ShowActive(&gallery);
        zevctltest::SaveScreen(&gallery, QStringLiteral("controls-gallery-large-font"));
        // Every button is at least as large as its caption needs.
        for (auto* b : gallery.findChildren<TZEVButton*>()) {
            // The ampersand marks the accelerator and is not drawn, so "&Finish" is measured as
            // "Finish".
            EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(QString(b->text()).remove(QLatin1Char('&'))))
                << b->objectName().toStdString();
            EXPECT_GE(b->height(), b->fontMetrics().height()) << b->objectName().toStdString();
        }
        TGalleryWizard wizard;
        zevctltest::ShowActive(&wizard);
        zevctltest::SaveScreen(&wizard, QStringLiteral("controls-wizard-large-font"));
        for (auto* b : wizard.findChildren<TZEVNavPanelButton*>()) {
            if (b->isVisible()) {
                EXPECT_GE(b->height(), b->fontMetrics().height() + 4) << b->Caption().toStdString();
            }
        }
    }
    // The font belongs to the whole application and would otherwise carry over into later tests.
    QApplication::setFont(old);
}

} // namespace controlsgallery_test
