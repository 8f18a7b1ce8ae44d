#include "zevplaintext.h"

#include <QLabel>
#include <QTextDocument>

namespace {

const char* const kMarkupProperty = "zevbMarkup";

} // namespace

void ZEVPlainTextLabels(QWidget* root)
{
    if (!root)
        return;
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
