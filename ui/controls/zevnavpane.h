// Gradient header bars and gradient push buttons of the home page and the wizards' side
// columns, and a style manager that gives a group of them one colour and font theme. A control
// whose ParentStyleManager is set takes the manager of the header it is placed on.
#pragma once
#include <QAbstractButton>
#include <QAction>
#include <QColor>
#include <QFont>
#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>

#include "zevimagelist.h"
class TZEVNavPaneStyleManager;

class TZEVNavPanelColors : public QObject
{
    Q_OBJECT
public:
    enum ColorIndex {
        ButtonColorFrom, ButtonColorTo, ButtonSelectedColorFrom, ButtonSelectedColorTo, FrameColor,
        ButtonHotColorFrom, ButtonHotColorTo, DividerColorFrom, DividerColorTo, HeaderColorFrom,
        HeaderColorTo, SplitterColorFrom, SplitterColorTo, ButtonSeparatorColor, ToolPanelColorFrom,
        ToolPanelColorTo, ToolPanelHeaderColorFrom, ToolPanelHeaderColorTo, ColorCount
    };
    Q_ENUM(ColorIndex)

    explicit TZEVNavPanelColors(QObject* parent = nullptr);

    QColor Color(ColorIndex index) const { return FColors[index]; }
    // Fires OnChange when the value changes. An invalid colour stands for "none" (no separator).
    void SetColor(ColorIndex index, const QColor& color);
    // Copies all eighteen colours and fires OnChange once.
    void Assign(const TZEVNavPanelColors& source);
    bool operator==(const TZEVNavPanelColors& other) const;

signals:
    void OnChange();

private:
    friend class TZEVNavPaneStyleManager;
    QColor FColors[ColorCount];
};

class TZEVNavPanelFonts : public QObject
{
    Q_OBJECT
public:
    enum HotTrackFontOption { hoFollowFont = 1, hoPreserveColor = 2, hoPreserveName = 4,
                              hoPreserveHeight = 8, hoPreserveStyle = 16 };
    Q_DECLARE_FLAGS(HotTrackFontOptions, HotTrackFontOption)
    Q_FLAG(HotTrackFontOptions)

    explicit TZEVNavPanelFonts(QObject* parent = nullptr);

    // A font with its colour.
    struct Font
    {
        QFont font;
        QColor color;
        bool operator==(const Font&) const = default;
    };
    Font HeaderFont, NavPanelFont, NavPanelHotTrackFont, DividerFont;
    HotTrackFontOptions NavPanelHotTrackFontOptions = HotTrackFontOptions(hoFollowFont | hoPreserveColor | hoPreserveStyle);

    // Setters fire OnChange.
    void SetHeaderFont(const Font& value);
    void SetNavPanelFont(const Font& value);
    void SetNavPanelHotTrackFont(const Font& value);
    void SetNavPanelHotTrackFontOptions(HotTrackFontOptions value);
    void SetDividerFont(const Font& value);
    // Copies the panel, divider and header fonts.
    void Assign(const TZEVNavPanelFonts& source);

    // The general font at the size and weight a Part gives relative to an 8-point base.
    static QFont ScaledGeneralFont(double points, bool bold);
    // The hot-track font that follows `font`, keeping what the options preserve of `hot`.
    static Font FollowFont(const Font& font, const Font& hot, HotTrackFontOptions options);

signals:
    void OnChange();
};
Q_DECLARE_OPERATORS_FOR_FLAGS(TZEVNavPanelFonts::HotTrackFontOptions)

// A control's registration with a style manager; deleting it unregisters it.
class TZEVNavStyleLink
{
public:
    TZEVNavStyleLink() = default;
    ~TZEVNavStyleLink();
    TZEVNavStyleLink(const TZEVNavStyleLink&) = delete;
    TZEVNavStyleLink& operator=(const TZEVNavStyleLink&) = delete;

    TZEVNavPaneStyleManager* StyleManager() const { return FStyleManager; }
    void SetStyleManager(TZEVNavPaneStyleManager* value);
    std::function<void(TZEVNavPaneStyleManager*)> OnChange;

private:
    friend class TZEVNavPaneStyleManager;
    TZEVNavPaneStyleManager* FStyleManager = nullptr;
};

class TZEVNavPanelButton;

class TZEVNavPaneStyleManager : public QObject
{
    Q_OBJECT
public:
    enum TZEVNavPanelTheme { nptStandard, nptXPBlue, nptXPSilver, nptXPOlive, nptCustom };
    Q_ENUM(TZEVNavPanelTheme)
    Q_PROPERTY(TZEVNavPanelTheme Theme READ Theme WRITE SetTheme)

    explicit TZEVNavPaneStyleManager(QObject* parent = nullptr);
    ~TZEVNavPaneStyleManager() override;

    TZEVNavPanelColors* Colors() const { return FColors; }
    TZEVNavPanelFonts* Fonts() const { return FFonts; }
    TZEVNavPanelTheme Theme() const { return FTheme; }
    void SetTheme(TZEVNavPanelTheme value);
    // From another manager: its theme, and for nptCustom its colours and fonts.
    void Assign(const TZEVNavPaneStyleManager& source);
    // From a navigation button: its colours.
    void Assign(const TZEVNavPanelButton& source);
    // To another manager or a navigation button: the mirror of Assign.
    void AssignTo(TZEVNavPaneStyleManager& target) const { target.Assign(*this); }
    void AssignTo(TZEVNavPanelButton& target) const;
    // Calls every registered link's OnChange, then OnThemeChange.
    virtual void Change();

    void RegisterChanges(TZEVNavStyleLink* link);
    void UnRegisterChanges(TZEVNavStyleLink* link);

signals:
    void OnThemeChange(TZEVNavPaneStyleManager* sender);

private:
    void ColorsOrFontsChanged();
    static void LoadTheme(TZEVNavPanelTheme theme, TZEVNavPanelColors& colors, TZEVNavPanelFonts& fonts);

    TZEVNavPanelColors* FColors;
    TZEVNavPanelFonts* FFonts;
    TZEVNavPanelTheme FTheme = nptCustom;
    QList<TZEVNavStyleLink*> FLinks;
    bool FLoading = false;
};

// What the header and the button share: the style link and the parent-chain inheritance.
class TZEVNavStyled
{
public:
    TZEVNavPaneStyleManager* StyleManager() const { return FLink.StyleManager(); }
    bool ParentStyleManager() const { return FParentStyleManager; }

protected:
    explicit TZEVNavStyled(QWidget* self);
    virtual ~TZEVNavStyled() = default;
    // Joins the manager; `fromParent` keeps ParentStyleManager set.
    void JoinManager(TZEVNavPaneStyleManager* value, bool fromParent);
    void SetParentStyleManagerFlag(bool value);
    // Asks the parent header for its manager.
    void RequestParentManager();
    virtual void StyleChanged(TZEVNavPaneStyleManager* manager) = 0;
    // A control adopted a manager handed down from `sender`.
    virtual void ManagerNotice(TZEVNavPaneStyleManager* manager);
    bool HandleStyleEvent(QEvent* event);
    static TZEVNavStyled* Of(QObject* object);

    TZEVNavStyleLink FLink;

private:
    friend class TZEVNavPanelHeader;
    QWidget* FSelf;
    bool FParentStyleManager = true;
};

class TZEVNavPanelHeader : public QWidget, public TZEVNavStyled
{
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(Qt::Alignment Alignment READ Alignment WRITE SetAlignment)
    Q_PROPERTY(bool WordWrap READ WordWrap WRITE SetWordWrap)
    Q_PROPERTY(QColor ColorFrom READ ColorFrom WRITE SetColorFrom)
    Q_PROPERTY(QColor ColorTo READ ColorTo WRITE SetColorTo)
    Q_PROPERTY(int ImageIndex READ ImageIndex WRITE SetImageIndex)
    Q_PROPERTY(bool ParentStyleManager READ ParentStyleManager WRITE SetParentStyleManager)
    Q_PROPERTY(QColor FontColor READ FontColor WRITE SetFontColor)
public:
    explicit TZEVNavPanelHeader(QWidget* parent = nullptr);

    QString Caption() const { return FCaption; }
    void SetCaption(const QString& value);
    Qt::Alignment Alignment() const { return FAlignment; }
    void SetAlignment(Qt::Alignment value);
    bool WordWrap() const { return FWordWrap; }
    void SetWordWrap(bool value);
    QColor ColorFrom() const { return FColorFrom; }
    void SetColorFrom(const QColor& value);
    QColor ColorTo() const { return FColorTo; }
    void SetColorTo(const QColor& value);
    TZEVImageList* Images() const { return FImages; }
    void SetImages(TZEVImageList* value);
    int ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int value);
    QColor FontColor() const { return FFontColor; }
    void SetFontColor(const QColor& value);
    void SetStyleManager(TZEVNavPaneStyleManager* value);
    void SetParentStyleManager(bool value);
    // Hands the manager to every child control whose ParentStyleManager is set.
    void BroadcastManager();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return FWordWrap; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void StyleChanged(TZEVNavPaneStyleManager* manager) override;
    void ManagerNotice(TZEVNavPaneStyleManager* manager) override;

private:
    void TakeHeaderColors(TZEVNavPaneStyleManager* manager);

    QString FCaption;
    Qt::Alignment FAlignment = Qt::AlignLeft;
    bool FWordWrap = false;
    QColor FColorFrom{92, 131, 208}, FColorTo{9, 59, 144};
    QPointer<TZEVImageList> FImages;
    int FImageIndex = -1;
    QColor FFontColor{Qt::white};
};

class TZEVNavPanelButton : public QAbstractButton, public TZEVNavStyled
{
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(bool Down READ Down WRITE SetDown)
    Q_PROPERTY(int GroupIndex READ GroupIndex WRITE SetGroupIndex)
    Q_PROPERTY(bool AllowAllUp READ AllowAllUp WRITE SetAllowAllUp)
    Q_PROPERTY(bool HotTrack READ HotTrack WRITE SetHotTrack)
    Q_PROPERTY(int ImageIndex READ ImageIndex WRITE SetImageIndex)
    Q_PROPERTY(bool ParentStyleManager READ ParentStyleManager WRITE SetParentStyleManager)
    Q_PROPERTY(QColor FontColor READ FontColor WRITE SetFontColor)
public:
    explicit TZEVNavPanelButton(QWidget* parent = nullptr);

    QString Caption() const { return text(); }
    void SetCaption(const QString& value);
    TZEVNavPanelColors* Colors() const { return FColors; }
    // Down: the button stays pressed (buttons with a GroupIndex).
    bool Down() const { return isChecked(); }
    void SetDown(bool value);
    int GroupIndex() const { return FGroupIndex; }
    void SetGroupIndex(int value);
    bool AllowAllUp() const { return FAllowAllUp; }
    void SetAllowAllUp(bool value) { FAllowAllUp = value; }
    bool HotTrack() const { return FHotTrack; }
    void SetHotTrack(bool value);
    TZEVNavPanelFonts::Font HotTrackFont() const { return FHotTrackFont; }
    void SetHotTrackFont(const TZEVNavPanelFonts::Font& value);
    TZEVNavPanelFonts::HotTrackFontOptions HotTrackFontOptions() const { return FHotTrackFontOptions; }
    void SetHotTrackFontOptions(TZEVNavPanelFonts::HotTrackFontOptions value);
    QColor FontColor() const { return FFontColor; }
    void SetFontColor(const QColor& value);
    TZEVImageList* Images() const { return FImages; }
    void SetImages(TZEVImageList* value);
    int ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int value);
    void SetStyleManager(TZEVNavPaneStyleManager* value);
    void SetParentStyleManager(bool value);
    // Takes caption, enabled state, hint, image index (the action's "ImageIndex" property),
    // visibility and click from the action, and follows its changes.
    QAction* Action() const { return FAction; }
    void SetAction(QAction* action);
    // True while the mouse is over the button.
    bool MouseInside() const { return FMouseInside; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void nextCheckState() override;
    void StyleChanged(TZEVNavPaneStyleManager* manager) override;
    void ManagerNotice(TZEVNavPaneStyleManager* manager) override;

private:
    void TakeManagerLook(TZEVNavPaneStyleManager* manager);
    void ActionChanged();

    TZEVNavPanelColors* FColors;
    int FGroupIndex = 0;
    bool FAllowAllUp = false;
    bool FHotTrack = true;
    TZEVNavPanelFonts::Font FHotTrackFont;
    TZEVNavPanelFonts::HotTrackFontOptions FHotTrackFontOptions =
        TZEVNavPanelFonts::HotTrackFontOptions(TZEVNavPanelFonts::hoFollowFont | TZEVNavPanelFonts::hoPreserveColor
                                               | TZEVNavPanelFonts::hoPreserveStyle);
    QColor FFontColor;
    QPointer<TZEVImageList> FImages;
    int FImageIndex = -1;
    bool FMouseInside = false;
    QPointer<QAction> FAction;
    QMetaObject::Connection FActionChanged, FActionClick;
};
