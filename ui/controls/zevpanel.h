// Gradient panel with colour schemes and a "wizard" style with a coloured bottom strip: the
// title bars of dialogs and wizards. Holds child widgets like any panel.
#pragma once
#include <QColor>
#include <QWidget>

class TZEVPanel : public QWidget
{
    Q_OBJECT
public:
    enum TColorScheme { csCustom, csDesert, csGrass, csSilver, csSky, csRose, csSun, csWhite };
    Q_ENUM(TColorScheme)
    enum TFillDirection { fdHorizontal, fdVertical, fdDiagonal };
    Q_ENUM(TFillDirection)
    enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
    Q_ENUM(TBevelCut)
    enum ColorIndex { ciFace, ciGrad, ciLight, ciDark, ciWizardFrom, ciWizardTo, ciCount };

    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(Qt::Alignment Alignment READ Alignment WRITE SetAlignment)
    Q_PROPERTY(TBevelCut BevelInner READ BevelInner WRITE SetBevelInner)
    Q_PROPERTY(TBevelCut BevelOuter READ BevelOuter WRITE SetBevelOuter)
    Q_PROPERTY(int BevelWidth READ BevelWidth WRITE SetBevelWidth)
    Q_PROPERTY(QColor ColorFace READ ColorFace WRITE SetColorFace)
    Q_PROPERTY(QColor ColorGrad READ ColorGrad WRITE SetColorGrad)
    Q_PROPERTY(QColor ColorLight READ ColorLight WRITE SetColorLight)
    Q_PROPERTY(QColor ColorDark READ ColorDark WRITE SetColorDark)
    Q_PROPERTY(QColor WizardColorFrom READ WizardColorFrom WRITE SetWizardColorFrom)
    Q_PROPERTY(QColor WizardColorTo READ WizardColorTo WRITE SetWizardColorTo)
    Q_PROPERTY(TColorScheme ColorScheme READ ColorScheme WRITE SetColorScheme)
    Q_PROPERTY(TFillDirection FillDirection READ FillDirection WRITE SetFillDirection)
    Q_PROPERTY(bool WizardStyle READ WizardStyle WRITE SetWizardStyle)
    Q_PROPERTY(QColor FontColor READ FontColor WRITE SetFontColor)

    explicit TZEVPanel(QWidget* parent = nullptr);

    QString Caption() const { return FCaption; }
    void SetCaption(const QString& value);
    Qt::Alignment Alignment() const { return FAlignment; }
    void SetAlignment(Qt::Alignment value);
    TBevelCut BevelInner() const { return FBevelInner; }
    void SetBevelInner(TBevelCut value);
    TBevelCut BevelOuter() const { return FBevelOuter; }
    void SetBevelOuter(TBevelCut value);
    int BevelWidth() const { return FBevelWidth; }
    void SetBevelWidth(int value);

    QColor Color(int index) const { return FColors[index]; }
    // Stores the colour (the face also becomes the widget's background); the scheme becomes csCustom.
    void SetColor(int index, const QColor& color);
    QColor ColorFace() const { return FColors[ciFace]; }
    void SetColorFace(const QColor& c) { SetColor(ciFace, c); }
    QColor ColorGrad() const { return FColors[ciGrad]; }
    void SetColorGrad(const QColor& c) { SetColor(ciGrad, c); }
    QColor ColorLight() const { return FColors[ciLight]; }
    void SetColorLight(const QColor& c) { SetColor(ciLight, c); }
    QColor ColorDark() const { return FColors[ciDark]; }
    void SetColorDark(const QColor& c) { SetColor(ciDark, c); }
    QColor WizardColorFrom() const { return FColors[ciWizardFrom]; }
    void SetWizardColorFrom(const QColor& c) { SetColor(ciWizardFrom, c); }
    QColor WizardColorTo() const { return FColors[ciWizardTo]; }
    void SetWizardColorTo(const QColor& c) { SetColor(ciWizardTo, c); }
    TColorScheme ColorScheme() const { return FColorScheme; }
    void SetColorScheme(TColorScheme value);
    TFillDirection FillDirection() const { return FFillDirection; }
    void SetFillDirection(TFillDirection value);
    bool WizardStyle() const { return FWizardStyle; }
    void SetWizardStyle(bool value);
    // Filled from the palette (Window to Button) instead of the scheme's fixed colours: the
    // controls on the panel draw their texts from the same palette, so they stay readable in any.
    bool PaletteFill() const { return FPaletteFill; }
    void SetPaletteFill(bool value);
    QColor FontColor() const { return FFontColor; }
    void SetFontColor(const QColor& value);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Store(int index, const QColor& color);

    QString FCaption;
    Qt::Alignment FAlignment = Qt::AlignHCenter;
    TBevelCut FBevelInner = bvNone, FBevelOuter = bvRaised;
    int FBevelWidth = 1;
    QColor FColors[ciCount];
    TColorScheme FColorScheme = csCustom;
    TFillDirection FFillDirection = fdVertical;
    bool FWizardStyle = false;
    bool FPaletteFill = false;
    QColor FFontColor;
};

// The colour `step` of `steps` on the way from `from` to `to`, each channel rounded.
QColor ZEVMixColor(const QColor& from, const QColor& to, int step, int steps);
// A 1-pixel frame `inset` pixels inside `rect`: top and left in one colour, right and bottom in
// the other.
void ZEVDrawFrame(class QPainter& painter, const QRect& rect, int inset, const QColor& topLeft,
                  const QColor& bottomRight);

// Fills `rect` with a linear gradient drawn one line per step, each channel rounded; shared by
// the suite's gradient controls.
void ZEVFillGradient(class QPainter& painter, const QRect& rect, const QColor& from, const QColor& to,
                     TZEVPanel::TFillDirection direction);
