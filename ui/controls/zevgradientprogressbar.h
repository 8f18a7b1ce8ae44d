// A progress bar filled with a vertical two-colour gradient; the caption is a format with "%d"
// for the percent ("Total Progress %d%%").
#pragma once
#include <QColor>
#include <QProgressBar>

class TZEVGradientProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit TZEVGradientProgressBar(QWidget* parent = nullptr);

    void SetColours(const QColor& from, const QColor& to);
    QColor ColourFrom() const { return FFrom; }
    QColor ColourTo() const { return FTo; }
    // printf-like caption with one "%d"; empty: no caption.
    void SetCaptionFormat(const QString& format);
    QString Caption() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor FFrom;
    QColor FTo;
    QString FFormat;
};
