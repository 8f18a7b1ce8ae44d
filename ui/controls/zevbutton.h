// Owner-drawn push button with colour schemes, an optional gradient and an image-list glyph.
// Default is Qt's default button; ModalResult ends the dialog with that result when clicked.
#pragma once
#include <QColor>
#include <QPointer>
#include <QPushButton>
#include <array>

#include "zevimagelist.h"
class QShortcut;

// Each colour setter goes through SetColor into the one table FColors, so a change to any single
// colour also leaves the named scheme. The image list is set from code only: it has accessors but
// no Q_PROPERTY.
class TZEVButton : public QPushButton
{
    Q_OBJECT
public:
    enum TColorScheme {
        // The two groups are not in the same order, so no fixed offset leads from a csNeo scheme
        // to its plain namesake: csNeoDesert is 0 and csDesert 6, but csNeoSky is 1 and csSky 8.
        csNeoDesert, csNeoSky, csNeoGrass, csNeoSilver, csNeoRose, csNeoSun,
        csDesert, csGrass, csSky, csSun, csRose, csSilver, csCustom
    };
    // Registers the names with the meta-object system, so the property can be read and written by
    // key name as well as by number.
    Q_ENUM(TColorScheme)
    enum TButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };
    Q_ENUM(TButtonLayout)
    // Indexes of the colour table: a state's six colours start at its base.
    enum ColorIndex {
        ciFace = 0, ciGrad, ciDark, ciLight, ciBorder, ciText,
        // A table index is the state's base plus the colour's offset: ciOver + ciText is 6 + 5 =
        // 11, ciDisabled + ciBorder is 18 + 4 = 22. Four states of six colours fill 0 to 23; the
        // focus rectangle has the single entry 24, which makes 25 in all.
        ciNormal = 0, ciOver = 6, ciDown = 12, ciDisabled = 18, ciFocusRect = 24, ciCount = 25
    };

    Q_PROPERTY(TColorScheme ColorScheme READ ColorScheme WRITE SetColorScheme)
    Q_PROPERTY(bool Gradient READ Gradient WRITE SetGradient)
    Q_PROPERTY(bool Ctl3D READ Ctl3D WRITE SetCtl3D)
    Q_PROPERTY(TButtonLayout Layout READ Layout WRITE SetLayout)
    Q_PROPERTY(int ImageIndex READ ImageIndex WRITE SetImageIndex)
    Q_PROPERTY(int Spacing READ Spacing WRITE SetSpacing)
    Q_PROPERTY(bool HotTrack READ HotTrack WRITE SetHotTrack)
    Q_PROPERTY(bool Cancel READ Cancel WRITE SetCancel)
    Q_PROPERTY(int ModalResult READ ModalResult WRITE SetModalResult)
    Q_PROPERTY(QColor ColorFace READ ColorFace WRITE SetColorFace)
    Q_PROPERTY(QColor ColorGrad READ ColorGrad WRITE SetColorGrad)
    Q_PROPERTY(QColor ColorText READ ColorText WRITE SetColorText)

    explicit TZEVButton(QWidget* parent = nullptr);
    explicit TZEVButton(const QString& caption, QWidget* parent = nullptr);

    // at() checks the range and throws std::out_of_range; a negative index turns into a huge
    // size_t and is caught the same way.
    QColor Color(int index) const { return FColors.at(size_t(index)); }
    // Stores the colour; the scheme becomes csCustom.
    void SetColor(int index, const QColor& color);
    // These three pairs use the bare offsets. As ciNormal is 0, they reach the normal state only;
    // the other states need Color and SetColor with a base added.
    QColor ColorFace() const { return Color(ciFace); }
    void SetColorFace(const QColor& c) { SetColor(ciFace, c); }
    QColor ColorGrad() const { return Color(ciGrad); }
    void SetColorGrad(const QColor& c) { SetColor(ciGrad, c); }
    QColor ColorText() const { return Color(ciText); }
    void SetColorText(const QColor& c) { SetColor(ciText, c); }

    TColorScheme ColorScheme() const { return FColorScheme; }
    void SetColorScheme(TColorScheme value);
    bool Gradient() const { return FGradient; }
    void SetGradient(bool value);
    bool Ctl3D() const { return FCtl3D; }
    void SetCtl3D(bool value);
    TButtonLayout Layout() const { return FLayout; }
    void SetLayout(TButtonLayout value);
    TZEVImageList* Images() const { return FImages; }
    void SetImages(TZEVImageList* value);
    int ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int value);
    int Spacing() const { return FSpacing; }
    void SetSpacing(int value);
    bool HotTrack() const { return FHotTrack; }
    void SetHotTrack(bool value);
    bool Cancel() const { return FCancel; }
    // A Cancel button is clicked by Escape anywhere in its window.
    void SetCancel(bool value);
    int ModalResult() const { return FModalResult; }
    void SetModalResult(int value) { FModalResult = value; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ClickedByUser();

    std::array<QColor, ciCount> FColors;
    TColorScheme FColorScheme = csNeoDesert;
    bool FGradient = false;
    bool FCtl3D = true;
    TButtonLayout FLayout = blGlyphLeft;
    // Becomes null by itself when the list is destroyed elsewhere, so test it before each use.
    QPointer<TZEVImageList> FImages;
    int FImageIndex = 0;
    int FSpacing = 4;
    bool FHotTrack = true;
    bool FCancel = false;
    int FModalResult = 0;
    bool FMouseOver = false;
    QShortcut* FCancelShortcut = nullptr;
};
