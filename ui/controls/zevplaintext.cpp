/*
 * Keeps labels, window titles and tooltips showing text literally. An event filter on the
 * application turns each label plain as it is polished, and ZEVPlainTextLabels does the same at
 * once for one widget tree; both pass over labels that ZEVSetMarkup has marked with a dynamic
 * property.
 */
#include "zevplaintext.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QTextDocument>
#include <QWidget>
#include <QWindow>

namespace {

const char* const kMarkupProperty = "zevbMarkup";

// Qt's tooltip label shows what ZEVPlainToolTip wrote for it.
bool KeptAsItIs(const QLabel* label)
{
    // QTipLabel is a private class of Qt, so it is recognised by its name.
    return ZEVIsMarkupLabel(label) || label->inherits("QTipLabel");
}

class TPlainLabelGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Polish:
            if (auto* label = qobject_cast<QLabel*>(watched); label && !KeptAsItIs(label))
                label->setTextFormat(Qt::PlainText);
            break;
        case QEvent::Show:
        // Show covers a title set before the window had a native handle; WindowTitleChange arrives
        // after Qt has set its shortened title, which is then overwritten.
        case QEvent::WindowTitleChange:
            // Qt drops a "[*]" of a window title (its mark for unsaved changes, which no window
            // here uses): a file named "notes[*].txt" would be titled "notes.txt".
            if (auto* window = qobject_cast<QWidget*>(watched); window && window->isWindow() &&
                                                                 window->windowHandle() &&
                                                                 window->windowTitle().contains(QLatin1String("[*]")))
                window->windowHandle()->setTitle(window->windowTitle());
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void ZEVKeepLabelsPlain(QCoreApplication* app)
{
    // The guard is a child of app and dies with it; the QPointer then reads null, so a later
    // application object gets its own.
    static QPointer<TPlainLabelGuard> guard;
    if (!app || guard)
        return;
    guard = new TPlainLabelGuard(app);
    app->installEventFilter(guard);
}

void ZEVPlainTextLabels(QWidget* root)
{
    if (!root)
        return;
    // findChildren leaves out root itself, hence the separate test.
    QList<QLabel*> labels = root->findChildren<QLabel*>();
    if (auto* label = qobject_cast<QLabel*>(root))
        labels.append(label);
    for (QLabel* label : labels)
        if (!ZEVIsMarkupLabel(label))
            label->setTextFormat(Qt::PlainText);
}

QLabel* ZEVNewLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* ZEVNewLabel(const QString& text, QWidget* parent)
{
    QLabel* label = ZEVNewLabel(parent);
    label->setText(text);
    return label;
}

void ZEVSetMarkup(QLabel* label, const QString& markup)
{
    // Without this mark the filter and ZEVPlainTextLabels would switch the label back to plain
    // text.
    label->setProperty(kMarkupProperty, true);
    label->setTextFormat(Qt::RichText);
    label->setText(markup);
}

bool ZEVIsMarkupLabel(const QObject* label)
{
    return label && label->property(kMarkupProperty).toBool();
}

QString ZEVPlainToolTip(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}
