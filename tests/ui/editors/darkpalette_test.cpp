// The program under a dark palette (Fusion with dark colours): the home page's texts, the
// navigation buttons and the panel headers keep a contrast of at least 4.5:1 against what is
// painted behind them; screenshots of the main window, the home page and the wizard.
#include "editorrunners.h"
#include "frmmain.h"
#include "programharness.h"
#include "zevbglobals.h"
#include "zevnavpane.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QImage>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <cmath>

namespace darkpalette_test {

namespace {

double Luminance(const QColor& c)
{
    auto channel = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double Contrast(const QColor& a, const QColor& b)
{
    const double x = Luminance(a), y = Luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// Against a vertical gradient: its middle band lies behind a vertically centred line of text.
double Contrast(const QColor& text, const QColor& from, const QColor& to)
{
    const QColor middle((from.red() + to.red()) / 2, (from.green() + to.green()) / 2, (from.blue() + to.blue()) / 2);
    return Contrast(text, middle);
}

QPalette DarkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(45, 45, 45));
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, QColor(30, 30, 30));
    p.setColor(QPalette::AlternateBase, QColor(45, 45, 45));
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Button, QColor(53, 53, 53));
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    p.setColor(QPalette::HighlightedText, Qt::black);
    return p;
}

class DarkPaletteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FStyle = QApplication::style()->name();
        FPalette = QApplication::palette();
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(DarkPalette());
    }
    void TearDown() override
    {
        QApplication::setPalette(FPalette);
        QApplication::setStyle(QStyleFactory::create(FStyle));
    }
    QString FStyle;
    QPalette FPalette;
};

TEST_F(DarkPaletteTest, HomePageTextsButtonsAndHeadersStayReadable)
{
    TZEVBProgramHarness h;
    TfrmMain* window = h.Start();
    ASSERT_NE(window, nullptr);
    InstallProfileEditor();
    window->resize(1000, 700);
    window->show();
    TZEVBProgramHarness::SaveScreen(window, "frmMain_dark");
    auto* home = window->findChild<QWidget*>(QStringLiteral("pnlHome"));
    ASSERT_NE(home, nullptr);
    TZEVBProgramHarness::SaveScreen(home, "pnlHome_dark");
    QStringList weak;
    auto check = [&](const QString& name, double contrast) {
        if (contrast < 4.5)
            weak << QStringLiteral("%1 %2:1").arg(name).arg(contrast, 0, 'f', 1);
    };
    auto* openLast = window->findChild<QCheckBox*>(QStringLiteral("chkHomeOpenLast"));
    ASSERT_NE(openLast, nullptr);
    check(openLast->objectName(), Contrast(openLast->palette().color(QPalette::WindowText),
                                           home->palette().color(QPalette::Window)));
    // The box's mark against the box's inside.
    check(openLast->objectName() + QStringLiteral(" mark"),
          Contrast(openLast->palette().color(QPalette::Text), openLast->palette().color(QPalette::Base)));
    const auto buttons = window->findChildren<TZEVNavPanelButton*>();
    ASSERT_FALSE(buttons.isEmpty());
    for (TZEVNavPanelButton* b : buttons) {
        const TZEVNavPanelColors* c = b->Colors();
        check(b->objectName(), Contrast(b->FontColor(), c->Color(TZEVNavPanelColors::ButtonColorFrom),
                                        c->Color(TZEVNavPanelColors::ButtonColorTo)));
    }
    for (TZEVNavPanelHeader* header : window->findChildren<TZEVNavPanelHeader*>())
        check(header->objectName(), Contrast(header->FontColor(), header->ColorFrom(), header->ColorTo()));
    EXPECT_TRUE(weak.isEmpty()) << weak.join(", ").toStdString();

    // The wizard's "Default" box: its text against what the bottom panel paints beside it.
    double defaultContrast = 0;
    h.OnDialog(QStringLiteral("frmProperties"), [&](QDialog* d) {
        TZEVBProgramHarness::SaveScreen(d, "frmProperties_dark");
        auto* bottom = d->findChild<QWidget*>(QStringLiteral("pnlBottom"));
        auto* box = d->findChild<QCheckBox*>(QStringLiteral("chkDefault"));
        if (bottom && box && box->isVisible()) {
            TZEVBProgramHarness::SaveScreen(bottom, "frmProperties_dark_bottom");
            const QImage painted = bottom->grab().toImage();
            const QPoint beside(box->geometry().right() + 4, box->geometry().center().y());
            defaultContrast = Contrast(box->palette().color(QPalette::WindowText), painted.pixelColor(beside));
        }
        d->reject();
    });
    TZEVBNewProfileResult made;
    DialogRunners().NewProfile(QString(), zvbdefs::bsBackup, false, made);
    EXPECT_GE(defaultContrast, 4.5);
    ASSERT_TRUE(h.Exit());
}

} // namespace

} // namespace darkpalette_test
