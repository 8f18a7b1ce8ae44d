// Shared main of the widget tests: a QApplication on the offscreen platform (unless a display
// is asked for), and a screens folder for the windows the tests grab.
//
// Every label of every window the tests open is checked each time it is shown: it shows plain
// text unless it is one of the few labels whose markup our own code writes (ZEVSetMarkup), so text
// from outside reaching any label is never read as rich text.
#include "zevplaintext.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// The label's place among its parents' names, for the failure message.
QString LabelPath(const QLabel* label)
{
    QStringList names;
    for (const QObject* o = label; o; o = o->parent())
        names.prepend(o->objectName().isEmpty() ? QString::fromLatin1(o->metaObject()->className()) : o->objectName());
    return names.join(QLatin1Char('/'));
}

// Labels Qt makes and fills with its own captions: the tooltip (its text is made plain by
// ZEVPlainToolTip), the message box's icon square, the file dialog's captions.
bool QtOwnLabel(const QLabel* label)
{
    return label->inherits("QTipLabel") || label->objectName() == QLatin1String("qt_msgboxex_icon_label") ||
           qobject_cast<const QFileDialog*>(label->window());
}

// The labels whose markup our code writes (links around our own captions, outside parts escaped).
bool OwnMarkupLabel(const QLabel* label)
{
    static const QStringList names = {"lblURL",           "lblAuthor",   "btnGetPlugins",
                                      "btnInstallPlugin", "lblViewHtml", "lblHomepage"};
    return ZEVIsMarkupLabel(label) && label->textFormat() == Qt::RichText && names.contains(label->objectName());
}

class TPlainLabelCheck : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (const auto* label = qobject_cast<QLabel*>(watched))
                if (label->textFormat() != Qt::PlainText && !OwnMarkupLabel(label) && !QtOwnLabel(label))
                    ADD_FAILURE() << "label " << LabelPath(label).toStdString()
                                  << " takes Qt's automatic or rich text format";
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    ZEVKeepLabelsPlain(&app); // as the programs' application does
    TPlainLabelCheck plainLabels;
    app.installEventFilter(&plainLabels);
    QDir().mkpath(QStringLiteral(ZEVB_SCREENS_DIR));
    const int result = RUN_ALL_TESTS();
    app.removeEventFilter(&plainLabels);
    return result;
}
