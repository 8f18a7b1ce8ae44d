// The program under a dark palette (Fusion with dark colours): the home page's texts, the
// navigation buttons and the panel headers keep a contrast of at least 4.5:1 against what is
// painted behind them; screenshots of the main window, the home page and the wizard. Under the
// dark and a light palette: the texts of the small dialogs with header panels, the tree rows
// with fixed backgrounds and text colours, and the coloured texts of lists and logs.
#include "editorrunners.h"
#include "frmcdrwerase.h"
#include "frmcdrwinsertmedia.h"
#include "frmenterpassword.h"
#include "frmjobstart.h"
#include "frmmain.h"
#include "frmtimer.h"
#include "main/listedprofile.h"
#include "programharness.h"
#include "propoptionspage.h"
#include "zevbdatamodule.h"
#include "zevbeventhandler.h"
#include "zevbglobals.h"
#include "zevbmediawriter.h"
#include "zevgroupboxwidget.h"
#include "zevnavpane.h"
#include "zevreadablecolor.h"
#include "zevvirtualtrees.h"

#include "engine/media/zevcdrw.h"
#include "platform/paths.h"
#include "profile/backupset.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <cmath>
#include <memory>

namespace darkpalette_test {

namespace pf = zevb::platform;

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

QPalette LightPalette()
{
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return fusion->standardPalette();
}

// The colour painted most often in the rectangle: the background behind a line of text.
QColor MostPainted(const QImage& image, const QRect& rect)
{
    QHash<QRgb, int> count;
    const QRect r = rect.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++count[image.pixel(x, y)];
    QRgb best = 0;
    int most = -1;
    for (auto it = count.cbegin(); it != count.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    return QColor::fromRgb(best);
}

// The dark palette (true) or Fusion's light one, set for the test and put back afterwards.
class PaletteContrastTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        FStyle = QApplication::style()->name();
        FPalette = QApplication::palette();
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(GetParam() ? DarkPalette() : LightPalette());
    }
    void TearDown() override
    {
        QApplication::setPalette(FPalette);
        QApplication::setStyle(QStyleFactory::create(FStyle));
    }
    QString Tag(const QString& name) const { return name + (GetParam() ? QStringLiteral("_dark") : QStringLiteral("_light")); }

    // The labels and check boxes of the window whose text is weaker than 4.5:1 against what is
    // painted behind it (labels without text get a sample text first).
    QStringList WeakTexts(QWidget* window)
    {
        for (QLabel* label : window->findChildren<QLabel*>())
            if (label->text().isEmpty() && label->pixmap().isNull())
                label->setText(QStringLiteral("Sample text 10"));
        window->show();
        TZEVBProgramHarness::SaveScreen(window, Tag(window->objectName()));
        const QImage shot = window->grab().toImage();
        QStringList weak;
        for (QWidget* w : window->findChildren<QWidget*>()) {
            auto* label = qobject_cast<QLabel*>(w);
            auto* box = qobject_cast<QCheckBox*>(w);
            // Disabled controls are exempt: their dimmed text says they are off.
            if (!w->isVisible() || !w->isEnabled() || (!box && (!label || label->text().isEmpty())))
                continue;
            const QRect at(w->mapTo(window, QPoint(0, 0)) * shot.devicePixelRatio(), w->size() * shot.devicePixelRatio());
            const double ratio = Contrast(w->palette().color(w->foregroundRole()), MostPainted(shot, at));
            if (ratio < 4.5)
                weak << QStringLiteral("%1.%2 %3:1").arg(window->objectName(), w->objectName()).arg(ratio, 0, 'f', 2);
        }
        window->hide();
        return weak;
    }
    QString FStyle;
    QPalette FPalette;
};

TEST_P(PaletteContrastTest, HeaderPanelsAndWarningsOfTheSmallDialogsRead)
{
    TZEVBDataModule data;
    TZEVCDRW cdrw;
    TZEVBMediaWriter writer(cdrw);
    TfrmTimer timer;
    TfrmJobStart jobStart;
    TfrmEnterPassword password;
    TfrmCDRWInsertMedia insert(writer);
    TfrmCDRWErase erase(writer);
    QStringList weak;
    for (QWidget* window : std::initializer_list<QWidget*>{&timer, &jobStart, &password, &insert, &erase})
        weak << WeakTexts(window);
    EXPECT_TRUE(weak.isEmpty()) << weak.join(", ").toStdString();
}

// The profile editor's Options page (its group captions on their bands) and the item editor (its
// header texts on the header panel), against what is painted behind them.
TEST_P(PaletteContrastTest, OptionsCaptionsAndItemEditorHeaderRead)
{
    TZEVBProgramHarness h;
    ASSERT_NE(h.Start(), nullptr);
    InstallProfileEditor();
    QStringList weak;
    {
        TZEVOptionsPage page;
        page.resize(520, 900);
        page.show();
        QCoreApplication::processEvents();
        TZEVBProgramHarness::SaveScreen(&page, Tag(QStringLiteral("tsOptions")));
        const auto groups = page.findChildren<TZEVGroupBoxWidget*>();
        ASSERT_FALSE(groups.isEmpty());
        for (TZEVGroupBoxWidget* group : groups) {
            if (!group->isVisible())
                continue;
            const QImage shot = group->grab().toImage();
            // The band at its right end, where no text is painted.
            const QRect band = group->CaptionRect();
            const QPoint at = QPoint(band.right() - 2, band.center().y()) * shot.devicePixelRatio();
            const double ratio = Contrast(group->CaptionTextColor(), shot.pixelColor(at));
            if (ratio < 4.5)
                weak << QStringLiteral("%1 %2 on %3 %4:1")
                            .arg(group->objectName(), group->CaptionTextColor().name(), shot.pixelColor(at).name())
                            .arg(ratio, 0, 'f', 2);
        }
    }
    TBackupSet* profile = MakeListedZipProfile(QStringLiteral("contrast"), pf::WindowsPath(h.Root() + "/src"),
                                               pf::WindowsPath(h.Root() + "/tgt"));
    ASSERT_NE(profile, nullptr);
    bool shown = false;
    h.OnDialog(QStringLiteral("frmBackupItem"), [&](QDialog* d) {
        shown = true;
        weak << WeakTexts(d);
        d->reject();
    });
    DialogRunners().BackupItemAdd(profile, 0, 0);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(weak.isEmpty()) << weak.join(", ").toStdString();
    EXPECT_TRUE(h.Exit());
}

// Tree rows: the fixed row backgrounds (item rows, storage groups, alternate and running rows)
// with the palette's text or a fixed text colour (grey, red, green).
TEST_P(PaletteContrastTest, TreeRowsWithFixedColoursRead)
{
    TZEVBDataModule data;
    TZEVVirtualTree tree;
    tree.SetHeaderColumns({{"Name", {}}}, {160});
    TZEVNodeModel& model = *tree.Model();
    const QColor base = QApplication::palette().color(QPalette::Base);
    QStringList weak;
    const int kinds[] = {nkBackupItem, nkStorageSubGroup, nkFile};
    const int looks[] = {0, nfGreyText, nfRedText, nfGreenText};
    const int backgrounds[] = {0, nfAlternateBackground, nfRunningBackground};
    for (int kind : kinds)
        for (int look : looks)
            for (int background : backgrounds) {
                TZEVBNodeData d;
                d.Kind = uint8_t(kind);
                d.Caption = QStringLiteral("row");
                d.Flags = look | background;
                const QModelIndex index = model.IndexOf(model.AddChild(nullptr, d));
                const QVariant fill = index.data(Qt::BackgroundRole);
                const QVariant text = index.data(Qt::ForegroundRole);
                const QColor behind = fill.isValid() ? fill.value<QColor>() : base;
                const QColor shown = text.isValid() ? text.value<QColor>() : QApplication::palette().color(QPalette::Text);
                const double ratio = Contrast(shown, behind);
                if (ratio < 4.5)
                    weak << QStringLiteral("kind %1 flags %2: %3 on %4 %5:1")
                                .arg(kind)
                                .arg(look | background)
                                .arg(shown.name(), behind.name())
                                .arg(ratio, 0, 'f', 2);
            }
    EXPECT_TRUE(weak.isEmpty()) << weak.join(", ").toStdString();
    tree.resize(300, 400);
    tree.show();
    TZEVBProgramHarness::SaveScreen(&tree, Tag(QStringLiteral("treeRows")));
}

// The colours the lists and logs give their texts (archives, content, sync preview, job and FTP
// logs, filters, running jobs), on the palette's base and on the fixed light row backgrounds:
// each keeps its hue and reads.
TEST_P(PaletteContrastTest, ColouredTextsKeepTheirHueAndRead)
{
    const QColor base = QApplication::palette().color(QPalette::Base);
    const QColor texts[] = {QColor(Qt::blue),      QColor(0, 0, 128),  QColor(0, 128, 0), QColor(Qt::darkGreen),
                            QColor(Qt::red),       QColor(Qt::gray),   QColor(0, 128, 128), QColor(Qt::white),
                            QColor(83, 139, 198)};
    const QColor behind[] = {base, ZEVBackgroundForBase(QColor(236, 242, 249)),
                             ZEVBackgroundForBase(QColor(236, 243, 249)), ZEVBackgroundForBase(QColor(250, 236, 236)),
                             QApplication::palette().color(QPalette::Window)};
    for (const QColor& text : texts)
        for (const QColor& back : behind) {
            const QColor shown = ZEVReadableColor(text, back);
            EXPECT_GE(Contrast(shown, back), 4.5) << text.name().toStdString() << " on " << back.name().toStdString();
            if (text.hslSaturation() > 0 && shown.hslSaturation() > 0) {
                const int turn = std::abs(shown.hslHue() - text.hslHue()) % 360;
                EXPECT_LE(std::min(turn, 360 - turn), 3) << text.name().toStdString() << " became " << shown.name().toStdString();
            }
        }
}

INSTANTIATE_TEST_SUITE_P(DarkAndLight, PaletteContrastTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Dark" : "Light"; });

} // namespace darkpalette_test
