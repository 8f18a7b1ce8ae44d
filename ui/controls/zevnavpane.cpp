/*
 * Draws gradient headers and buttons for a navigation pane and keeps their look in step through a
 * shared style manager. A theme or an edit changes the manager's colour and font sets, Change()
 * then calls OnChange of the linked TZEVNavStyleLink objects, and the header or button copies the
 * values it paints with. TZEVNavStyled adds inheritance: a header hands its manager to direct
 * children that have FParentStyleManager set, and a nested header hands it on. Links and managers
 * unhook each other on destruction, so either may go first. Painting reads the widget's own
 * copies, not the manager.
 */
#include "zevnavpane.h"

#include "zevimagelist.h"
#include "zevpanel.h"

#include <QApplication>
#include <QChildEvent>
#include <QPainter>
#include <QPalette>
#include <cmath>

namespace {

using C = TZEVNavPanelColors;

// Theme colours, one row per colour index up to ButtonSeparatorColor and the two tool-panel
// header colours; columns nptStandard, nptXPBlue, nptXPSilver, nptXPOlive.
struct ThemeRow
{
    C::ColorIndex index;
    // LoadTheme uses the theme's enum value as the index here, so the column order must follow the
    // enum. nptCustom has no column.
    QRgb values[4];
};
constexpr ThemeRow kThemes[] = {
    {C::ButtonColorFrom, {qRgb(255, 255, 255), qRgb(205, 226, 247), qRgb(225, 226, 244), qRgb(227, 243, 214)}},
    {C::ButtonColorTo, {qRgb(189, 190, 189), qRgb(128, 160, 243), qRgb(148, 148, 176), qRgb(178, 191, 147)}},
    {C::ButtonSelectedColorFrom, {qRgb(206, 207, 222), qRgb(234, 226, 187), qRgb(234, 226, 187), qRgb(234, 226, 187)}},
    {C::ButtonSelectedColorTo, {qRgb(206, 207, 222), qRgb(221, 159, 56), qRgb(221, 159, 56), qRgb(221, 159, 56)}},
    {C::FrameColor, {qRgb(132, 132, 132), qRgb(12, 47, 111), qRgb(146, 125, 82), qRgb(114, 121, 90)}},
    {C::ButtonHotColorFrom, {qRgb(132, 130, 198), qRgb(255, 251, 219), qRgb(255, 251, 219), qRgb(255, 251, 219)}},
    {C::ButtonHotColorTo, {qRgb(132, 130, 198), qRgb(251, 200, 95), qRgb(251, 200, 95), qRgb(251, 200, 95)}},
    {C::DividerColorFrom, {qRgb(239, 243, 239), qRgb(188, 219, 255), qRgb(244, 243, 248), qRgb(238, 244, 210)}},
    {C::DividerColorTo, {qRgb(198, 195, 198), qRgb(164, 192, 242), qRgb(219, 218, 234), qRgb(216, 223, 181)}},
    {C::HeaderColorFrom, {qRgb(132, 130, 132), qRgb(92, 131, 208), qRgb(186, 168, 186), qRgb(180, 191, 148)}},
    {C::HeaderColorTo, {qRgb(132, 130, 132), qRgb(9, 59, 144), qRgb(117, 114, 145), qRgb(101, 118, 66)}},
    {C::SplitterColorFrom, {qRgb(198, 195, 198), qRgb(118, 134, 183), qRgb(169, 171, 184), qRgb(129, 141, 117)}},
    {C::SplitterColorTo, {qRgb(140, 142, 140), qRgb(9, 61, 160), qRgb(126, 118, 129), qRgb(77, 88, 58)}},
    {C::ButtonSeparatorColor, {qRgb(128, 128, 128), qRgb(128, 128, 128), qRgb(128, 128, 128), qRgb(128, 128, 128)}},
    {C::ToolPanelHeaderColorFrom, {qRgb(255, 255, 255), qRgb(205, 226, 247), qRgb(225, 226, 244), qRgb(227, 243, 214)}},
    {C::ToolPanelHeaderColorTo, {qRgb(189, 190, 189), qRgb(128, 160, 243), qRgb(148, 148, 176), qRgb(178, 191, 147)}},
};

// Read from the application palette at the time of the call; colours already stored keep the old
// value until a theme is loaded again.
QColor WindowColor()
{
    return QApplication::palette().color(QPalette::Base);
}

// The themes paint fixed backgrounds (light buttons and dividers, dark headers): their texts have
// fixed colours too, readable in any palette.
QColor TextOnLight()
{
    return QColor(Qt::black);
}
QColor TextOnDark()
{
    return QColor(Qt::white);
}

// Vertical gradient of 32 bands.
void PaintBands(QPainter& p, const QRect& r, const QColor& from, const QColor& to)
{
    constexpr int kBands = 32;
    const int h = r.height();
    for (int i = 0; i < kBands; ++i) {
        // Each band starts where the one before ended, so rounding leaves no gaps. A height of 100
        // gives band 0 rows 0 to 2 and band 31 rows 96 to 99. Below 32 pixels some bands come out
        // empty and are skipped, but the last one keeps at least a row: at height 27 it covers row
        // 26.
        const int top = r.top() + h * i / kBands, bottom = r.top() + h * (i + 1) / kBands;
        if (bottom <= top)
            continue;
        p.fillRect(QRect(r.left(), top, r.width(), bottom - top), ZEVMixColor(from, to, i, kBands - 1));
    }
}

} // namespace

// ---- colours ----

TZEVNavPanelColors::TZEVNavPanelColors(QObject* parent)
    : QObject(parent)
{
    // Column 1 is the blue theme, the look of a button that has not joined a manager.
    for (const ThemeRow& row : kThemes)
        FColors[row.index] = QColor(row.values[1]);
    FColors[ToolPanelColorFrom] = WindowColor();
    FColors[ToolPanelColorTo] = WindowColor();
}

void TZEVNavPanelColors::SetColor(ColorIndex index, const QColor& color)
{
    // An equal colour sends no signal. In a manager's set this also keeps the current theme from
    // turning into nptCustom.
    if (FColors[index] == color)
        return;
    FColors[index] = color;
    emit OnChange();
}

void TZEVNavPanelColors::Assign(const TZEVNavPanelColors& source)
{
    for (int i = 0; i < ColorCount; ++i)
        FColors[i] = source.FColors[i];
    // One signal for the whole set, so listeners see all colours replaced and not a mixture.
    emit OnChange();
}

bool TZEVNavPanelColors::operator==(const TZEVNavPanelColors& other) const
{
    for (int i = 0; i < ColorCount; ++i)
        if (FColors[i] != other.FColors[i])
            return false;
    return true;
}

// ---- fonts ----

QFont TZEVNavPanelFonts::ScaledGeneralFont(double points, bool bold)
{
    QFont f = QApplication::font(); // the platform's general font unless the program set another
    // pointSizeF() is -1 for a font sized in pixels, hence the fallback of 9. The points asked for
    // are relative to 8: with a 9 point base, 8 gives 9 and 12 gives 13.5.
    const double base = f.pointSizeF() > 0 ? f.pointSizeF() : 9.0;
    f.setPointSizeF(base * points / 8.0);
    f.setBold(bold);
    return f;
}

TZEVNavPanelFonts::TZEVNavPanelFonts(QObject* parent)
    : QObject(parent)
{
    HeaderFont = {ScaledGeneralFont(12, true), QColor(Qt::white)};
    NavPanelFont = {ScaledGeneralFont(8, true), TextOnLight()};
    NavPanelHotTrackFont = NavPanelFont;
    DividerFont = {ScaledGeneralFont(8, false), TextOnLight()};
}

void TZEVNavPanelFonts::SetHeaderFont(const Font& value)
{
    // Unlike SetColor this signals even for an equal font, which sets an owning manager's theme to
    // nptCustom.
    HeaderFont = value;
    emit OnChange();
}

void TZEVNavPanelFonts::SetNavPanelFont(const Font& value)
{
    NavPanelFont = value;
    emit OnChange();
}

void TZEVNavPanelFonts::SetNavPanelHotTrackFont(const Font& value)
{
    NavPanelHotTrackFont = value;
    emit OnChange();
}

void TZEVNavPanelFonts::SetNavPanelHotTrackFontOptions(HotTrackFontOptions value)
{
    NavPanelHotTrackFontOptions = value;
    emit OnChange();
}

void TZEVNavPanelFonts::SetDividerFont(const Font& value)
{
    DividerFont = value;
    emit OnChange();
}

void TZEVNavPanelFonts::Assign(const TZEVNavPanelFonts& source)
{
    NavPanelFont = source.NavPanelFont;
    DividerFont = source.DividerFont;
    HeaderFont = source.HeaderFont;
    emit OnChange();
}

// Without hoFollowFont the hot font stands on its own and comes back unchanged. With it, the
// normal font is the base and each preserve flag keeps one trait of the hot font: hoFollowFont
// with hoPreserveColor gives the normal face, size and style in the hot colour.
TZEVNavPanelFonts::Font TZEVNavPanelFonts::FollowFont(const Font& font, const Font& hot, HotTrackFontOptions options)
{
    if (!(options & hoFollowFont))
        return hot;
    Font result = font;
    if (options & hoPreserveColor)
        result.color = hot.color;
    if (options & hoPreserveName)
        result.font.setFamilies(hot.font.families());
    if (options & hoPreserveHeight)
        result.font.setPointSizeF(hot.font.pointSizeF());
    if (options & hoPreserveStyle) {
        result.font.setBold(hot.font.bold());
        result.font.setItalic(hot.font.italic());
        result.font.setUnderline(hot.font.underline());
        result.font.setStrikeOut(hot.font.strikeOut());
    }
    return result;
}

// ---- style link and manager ----

TZEVNavStyleLink::~TZEVNavStyleLink()
{
    // Takes the link off the manager's list, so Change() cannot call into a destroyed widget.
    SetStyleManager(nullptr);
}

void TZEVNavStyleLink::SetStyleManager(TZEVNavPaneStyleManager* value)
{
    if (FStyleManager == value)
        return;
    // UnRegisterChanges and RegisterChanges set FStyleManager themselves, so list and pointer
    // change together; passing null ends with no manager.
    if (FStyleManager)
        FStyleManager->UnRegisterChanges(this);
    if (value)
        value->RegisterChanges(this);
}

TZEVNavPaneStyleManager::TZEVNavPaneStyleManager(QObject* parent)
    : QObject(parent)
    , FColors(new TZEVNavPanelColors(this))
    , FFonts(new TZEVNavPanelFonts(this))
{
    connect(FColors, &TZEVNavPanelColors::OnChange, this, &TZEVNavPaneStyleManager::ColorsOrFontsChanged);
    connect(FFonts, &TZEVNavPanelFonts::OnChange, this, &TZEVNavPaneStyleManager::ColorsOrFontsChanged);
    // Starts from a theme other than nptStandard, as SetTheme returns at once when the theme is
    // unchanged and would load nothing.
    FTheme = nptCustom;
    SetTheme(nptStandard);
}

TZEVNavPaneStyleManager::~TZEVNavPaneStyleManager()
{
    // Iterates over a copy, because UnRegisterChanges removes entries from FLinks.
    const auto links = FLinks;
    for (TZEVNavStyleLink* link : links)
        UnRegisterChanges(link);
}

void TZEVNavPaneStyleManager::RegisterChanges(TZEVNavStyleLink* link)
{
    if (!FLinks.contains(link))
        FLinks.append(link);
    // Adds no second entry for a known link and does not call OnChange; a widget that joins takes
    // its first colours in ManagerNotice.
    link->FStyleManager = this;
}

void TZEVNavPaneStyleManager::UnRegisterChanges(TZEVNavStyleLink* link)
{
    FLinks.removeAll(link);
    if (link->FStyleManager == this)
        link->FStyleManager = nullptr;
}

void TZEVNavPaneStyleManager::LoadTheme(TZEVNavPanelTheme theme, TZEVNavPanelColors& colors, TZEVNavPanelFonts& fonts)
{
    if (theme == nptCustom)
        return;
    // Writes the fields directly, so no OnChange is sent; the caller has to announce the change,
    // as SetTheme does with Change().
    for (const ThemeRow& row : kThemes)
        colors.FColors[row.index] = QColor(row.values[theme]);
    colors.FColors[C::ToolPanelColorFrom] = WindowColor();
    colors.FColors[C::ToolPanelColorTo] = WindowColor();
    // Only the blue theme's headers are dark; the others' grey, silver and olive take dark text.
    fonts.HeaderFont.color = theme == nptXPBlue ? TextOnDark() : TextOnLight();
    fonts.NavPanelFont.color = TextOnLight();
    fonts.NavPanelHotTrackFont.color = TextOnLight();
    fonts.DividerFont.color = TextOnLight();
}

void TZEVNavPaneStyleManager::SetTheme(TZEVNavPanelTheme value)
{
    if (value == FTheme)
        return;
    FLoading = true;
    LoadTheme(value, *FColors, *FFonts);
    FLoading = false;
    // Set before Change(), so that listeners asking for the theme get the new one.
    FTheme = value;
    Change();
}

void TZEVNavPaneStyleManager::ColorsOrFontsChanged()
{
    // An edit of a single colour or font makes the theme nptCustom, but a bulk load must not, nor
    // should it notify the links halfway.
    if (FLoading)
        return;
    FTheme = nptCustom;
    Change();
}

void TZEVNavPaneStyleManager::Change()
{
    // A callback may link or unlink widgets. The copy keeps the loop valid, and the test against
    // FLinks skips a link that an earlier callback removed and perhaps destroyed.
    const auto links = FLinks;
    for (TZEVNavStyleLink* link : links)
        if (FLinks.contains(link) && link->OnChange)
            link->OnChange(this);
    emit OnThemeChange(this);
}

void TZEVNavPaneStyleManager::Assign(const TZEVNavPaneStyleManager& source)
{
    if (source.FTheme == nptCustom) {
        // Each Assign below signals; with FLoading set these are swallowed and the links get one
        // Change() after both sets are copied.
        FLoading = true;
        FColors->Assign(*source.FColors);
        FFonts->Assign(*source.FFonts);
        FLoading = false;
        FTheme = nptCustom;
        Change();
    } else {
        SetTheme(source.FTheme);
    }
}

void TZEVNavPaneStyleManager::Assign(const TZEVNavPanelButton& source)
{
    // The colour set's signal leads to ColorsOrFontsChanged, so the theme becomes nptCustom and
    // the linked widgets are told. Fonts stay as they are.
    FColors->Assign(*source.Colors());
}

void TZEVNavPaneStyleManager::AssignTo(TZEVNavPanelButton& target) const
{
    target.Colors()->Assign(*FColors);
}

// ---- shared parent-chain handling ----

TZEVNavStyled::TZEVNavStyled(QWidget* self)
    : FSelf(self)
{
}

TZEVNavStyled* TZEVNavStyled::Of(QObject* object)
{
    return dynamic_cast<TZEVNavStyled*>(object);
}

void TZEVNavStyled::JoinManager(TZEVNavPaneStyleManager* value, bool fromParent)
{
    // An explicit assignment detaches the widget from its parent: BroadcastManager passes it by
    // until the flag is set again.
    if (!fromParent)
        FParentStyleManager = false;
    // Also ends repeated broadcasts: a header that already has this manager does not notify its
    // children again.
    if (FLink.StyleManager() == value)
        return;
    FLink.SetStyleManager(value);
    if (value) {
        // Forget a manager that is deleted while linked.
        QObject::connect(value, &QObject::destroyed, FSelf, [this] { FSelf->update(); });
    }
    ManagerNotice(value);
}

void TZEVNavStyled::SetParentStyleManagerFlag(bool value)
{
    if (FParentStyleManager == value)
        return;
    FParentStyleManager = value;
    // Turning the flag on joins the parent header's manager at once; turning it off keeps the
    // present one.
    if (value)
        RequestParentManager();
}

void TZEVNavStyled::RequestParentManager()
{
    // Only a direct parent of header type counts. The request makes it broadcast to all its
    // children, and those already joined return early.
    if (auto* header = qobject_cast<TZEVNavPanelHeader*>(FSelf->parentWidget()))
        header->BroadcastManager();
}

void TZEVNavStyled::ManagerNotice(TZEVNavPaneStyleManager*)
{
}

// The result tells whether the parent's manager was requested; the event is not consumed, and both
// event() overrides pass it on to their base class.
bool TZEVNavStyled::HandleStyleEvent(QEvent* event)
{
    if (event->type() == QEvent::ParentChange && FParentStyleManager) {
        RequestParentManager();
        return true;
    }
    return false;
}

// ---- header ----

TZEVNavPanelHeader::TZEVNavPanelHeader(QWidget* parent)
    : QWidget(parent)
    , TZEVNavStyled(this)
{
    // Qt then does not erase the background first, so paintEvent has to cover the whole rectangle,
    // which its gradient does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFont(TZEVNavPanelFonts::ScaledGeneralFont(12, true));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    FLink.OnChange = [this](TZEVNavPaneStyleManager* m) { StyleChanged(m); };
    // Needed although the parent handles ChildAdded: that event comes at the end of the QWidget
    // constructor, when the object is not yet a TZEVNavStyled. It stands last so that the link's
    // callback is in place.
    RequestParentManager();
}

void TZEVNavPanelHeader::SetCaption(const QString& value)
{
    FCaption = value;
    updateGeometry();
    update();
}

void TZEVNavPanelHeader::SetAlignment(Qt::Alignment value)
{
    FAlignment = value;
    update();
}

void TZEVNavPanelHeader::SetWordWrap(bool value)
{
    FWordWrap = value;
    QSizePolicy sp = sizePolicy();
    // Makes layouts ask heightForWidth, and the Minimum policy lets the header grow past its size
    // hint for more lines; Fixed would hold it at one height.
    sp.setHeightForWidth(value);
    sp.setVerticalPolicy(value ? QSizePolicy::Minimum : QSizePolicy::Fixed);
    setSizePolicy(sp);
    updateGeometry();
    update();
}

void TZEVNavPanelHeader::SetColorFrom(const QColor& value)
{
    FColorFrom = value;
    update();
}

void TZEVNavPanelHeader::SetColorTo(const QColor& value)
{
    FColorTo = value;
    update();
}

void TZEVNavPanelHeader::SetImages(TZEVImageList* value)
{
    FImages = value;
    updateGeometry();
    update();
}

void TZEVNavPanelHeader::SetImageIndex(int value)
{
    FImageIndex = value;
    updateGeometry();
    update();
}

void TZEVNavPanelHeader::SetFontColor(const QColor& value)
{
    FFontColor = value;
    update();
}

void TZEVNavPanelHeader::TakeHeaderColors(TZEVNavPaneStyleManager* manager)
{
    if (!manager)
        return;
    FColorFrom = manager->Colors()->Color(C::HeaderColorFrom);
    FColorTo = manager->Colors()->Color(C::HeaderColorTo);
    update();
}

void TZEVNavPanelHeader::SetStyleManager(TZEVNavPaneStyleManager* value)
{
    if (StyleManager() != value)
        JoinManager(value, false);
}

void TZEVNavPanelHeader::ManagerNotice(TZEVNavPaneStyleManager* manager)
{
    // With a null manager the header keeps its last colours, while the broadcast makes the
    // inheriting children drop theirs too.
    TakeHeaderColors(manager);
    BroadcastManager();
}

void TZEVNavPanelHeader::SetParentStyleManager(bool value)
{
    SetParentStyleManagerFlag(value);
}

void TZEVNavPanelHeader::BroadcastManager()
{
    for (QObject* child : children()) {
        TZEVNavStyled* styled = Of(child);
        if (styled && styled->FParentStyleManager)
            styled->JoinManager(StyleManager(), true);
    }
}

void TZEVNavPanelHeader::StyleChanged(TZEVNavPaneStyleManager* manager)
{
    // Fonts arrive here, on a change notice; ManagerNotice takes just the colours.
    setFont(manager->Fonts()->HeaderFont.font);
    FFontColor = manager->Fonts()->HeaderFont.color;
    TakeHeaderColors(manager);
}

bool TZEVNavPanelHeader::event(QEvent* event)
{
    if (event->type() == QEvent::ChildAdded) {
        // Catches finished widgets moved into the header. For a child still in its QWidget
        // constructor the cast gives null, and the child asks for the manager itself.
        TZEVNavStyled* styled = Of(static_cast<QChildEvent*>(event)->child());
        if (styled && styled->FParentStyleManager)
            styled->JoinManager(StyleManager(), true);
    }
    HandleStyleEvent(event);
    return QWidget::event(event);
}

QSize TZEVNavPanelHeader::sizeHint() const
{
    const QFontMetrics fm(font());
    int h = std::max(27, fm.height() + 8);
    int w = fm.horizontalAdvance(FCaption) + 8;
    if (FImages && FImageIndex >= 0 && FImageIndex < FImages->Count()) {
        const QSize is = FImages->ImageSize();
        // A centred image sits below the text, so heights add up; otherwise it sits beside the
        // text and widths do. With a 20 pixel font and a 32 pixel image the height is 60 when
        // centred and 40 when not.
        if (FAlignment & Qt::AlignHCenter)
            h = std::max(h, fm.height() + is.height() + 8);
        else
            w += is.width() + 8;
        h = std::max(h, is.height() + 8);
    }
    if (FWordWrap)
        w = std::min(w, fm.averageCharWidth() * 24);
    return QSize(std::max(w, 100), h);
}

QSize TZEVNavPanelHeader::minimumSizeHint() const
{
    // The width may shrink below the caption, which is elided or wrapped; the height may not.
    return QSize(std::min(sizeHint().width(), 60), sizeHint().height());
}

int TZEVNavPanelHeader::heightForWidth(int width) const
{
    const QFontMetrics fm(font());
    // The 8 pixels are the side margins of paintEvent, and the 10000 stands for unlimited height.
    // At least one pixel of width is passed, however narrow the header is.
    const QRect r = fm.boundingRect(QRect(0, 0, std::max(1, width - 8), 10000), Qt::TextWordWrap, FCaption);
    return std::max(sizeHint().height(), r.height() + 8);
}

void TZEVNavPanelHeader::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    PaintBands(p, rect(), FColorFrom, FColorTo);
    const bool image = FImages && FImageIndex >= 0 && FImageIndex < FImages->Count();
    const QSize is = image ? FImages->ImageSize() : QSize();
    const Qt::Alignment horizontal = (FAlignment & Qt::AlignHorizontal_Mask) ? (FAlignment & Qt::AlignHorizontal_Mask)
                                                                              : Qt::AlignLeft;
    const bool centre = horizontal & Qt::AlignHCenter;
    int textBottom = height() / 2;
    if (!FCaption.isEmpty()) {
        p.setFont(font());
        p.setPen(FFontColor);
        QRect r = rect().adjusted(4, 0, -4, 0);
        const QFontMetrics fm(font());
        QString text = FCaption;
        int flags = int(horizontal);
        if (FWordWrap) {
            flags |= Qt::TextWordWrap | Qt::AlignVCenter;
        } else {
            text = fm.elidedText(FCaption, Qt::ElideRight, r.width());
            flags |= Qt::TextSingleLine | Qt::AlignVCenter;
        }
        // Moves the text up by half the image height so that text and image together look centred.
        if (image && centre)
            r.translate(0, -is.height() / 2);
        p.drawText(r, flags, text);
        textBottom = r.center().y() + fm.boundingRect(r, flags, text).height() / 2;
    }
    if (image) {
        int x;
        if (centre)
            x = (width() - is.width()) / 2;
        else if (horizontal & Qt::AlignRight)
            x = 4;
        else
            x = width() - is.width() - 4;
        // Centred, the image starts under the text but ends at least 4 pixels above the bottom.
        // Height 60, text 20 and image 32 give a text centre at 13, textBottom 23, a limit of 24,
        // and so y = 23. Without centring it stands at the side away from the text.
        int y = centre && !FCaption.isEmpty() ? textBottom : (height() - is.height()) / 2;
        y = std::min(y, height() - 4 - is.height());
        FImages->Draw(p, x, y, FImageIndex, isEnabled());
    }
}

// ---- button ----

TZEVNavPanelButton::TZEVNavPanelButton(QWidget* parent)
    : QAbstractButton(parent)
    , TZEVNavStyled(this)
    , FColors(new TZEVNavPanelColors(this))
{
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setFont(TZEVNavPanelFonts::ScaledGeneralFont(8, true));
    FFontColor = TextOnLight();
    FHotTrackFont = {font(), FFontColor};
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(FColors, &TZEVNavPanelColors::OnChange, this, qOverload<>(&QWidget::update));
    FLink.OnChange = [this](TZEVNavPaneStyleManager* m) { StyleChanged(m); };
    RequestParentManager();
}

void TZEVNavPanelButton::SetCaption(const QString& value)
{
    setText(value);
    updateGeometry();
}

void TZEVNavPanelButton::SetAction(QAction* action)
{
    // Both connections to the former action go first; otherwise one click would trigger the old
    // and the new action.
    disconnect(FActionChanged);
    disconnect(FActionClick);
    FAction = action;
    if (!action)
        return;
    FActionChanged = connect(action, &QAction::changed, this, &TZEVNavPanelButton::ActionChanged);
    FActionClick = connect(this, &QAbstractButton::clicked, action, &QAction::trigger);
    ActionChanged();
}

void TZEVNavPanelButton::ActionChanged()
{
    if (!FAction)
        return;
    SetCaption(FAction->text());
    setEnabled(FAction->isEnabled());
    setToolTip(FAction->toolTip());
    setVisible(FAction->isVisible());
    // ImageIndex is a dynamic property set on the action; an action without it leaves the button's
    // image alone.
    const QVariant image = FAction->property("ImageIndex");
    if (image.isValid())
        SetImageIndex(image.toInt());
}

void TZEVNavPanelButton::SetDown(bool value)
{
    // Buttons with the same non-zero group index under one parent act as a radio group: the others
    // are released before this one goes down.
    if (value && FGroupIndex != 0 && parentWidget()) {
        for (QObject* sibling : parentWidget()->children()) {
            auto* b = qobject_cast<TZEVNavPanelButton*>(sibling);
            if (b && b != this && b->FGroupIndex == FGroupIndex)
                b->setChecked(false);
        }
    }
    setChecked(value);
    update();
}

void TZEVNavPanelButton::SetGroupIndex(int value)
{
    FGroupIndex = value;
    // Qt ignores setChecked(true) on a button that is not checkable, so a button of group 0 cannot
    // stay down.
    setCheckable(value != 0);
}

// QAbstractButton calls this on a click. A button that is down goes up again just with
// FAllowAllUp; otherwise its group keeps one button down.
void TZEVNavPanelButton::nextCheckState()
{
    if (FGroupIndex == 0)
        return;
    if (isChecked()) {
        if (FAllowAllUp)
            SetDown(false);
    } else {
        SetDown(true);
    }
}

void TZEVNavPanelButton::SetHotTrack(bool value)
{
    FHotTrack = value;
    update();
}

void TZEVNavPanelButton::SetHotTrackFont(const TZEVNavPanelFonts::Font& value)
{
    FHotTrackFont = value;
    update();
}

void TZEVNavPanelButton::SetHotTrackFontOptions(TZEVNavPanelFonts::HotTrackFontOptions value)
{
    FHotTrackFontOptions = value;
    // The current hot font is both input and result, so traits not preserved are overwritten here
    // and do not return when the options change back.
    FHotTrackFont = TZEVNavPanelFonts::FollowFont({font(), FFontColor}, FHotTrackFont, value);
    update();
}

void TZEVNavPanelButton::SetFontColor(const QColor& value)
{
    FFontColor = value;
    FHotTrackFont = TZEVNavPanelFonts::FollowFont({font(), FFontColor}, FHotTrackFont, FHotTrackFontOptions);
    update();
}

void TZEVNavPanelButton::SetImages(TZEVImageList* value)
{
    FImages = value;
    updateGeometry();
    update();
}

void TZEVNavPanelButton::SetImageIndex(int value)
{
    FImageIndex = value;
    update();
}

void TZEVNavPanelButton::SetStyleManager(TZEVNavPaneStyleManager* value)
{
    if (StyleManager() != value)
        JoinManager(value, false);
}

void TZEVNavPanelButton::ManagerNotice(TZEVNavPaneStyleManager* manager)
{
    if (manager)
        FColors->Assign(*manager->Colors());
}

void TZEVNavPanelButton::SetParentStyleManager(bool value)
{
    SetParentStyleManagerFlag(value);
}

void TZEVNavPanelButton::TakeManagerLook(TZEVNavPaneStyleManager* manager)
{
    FColors->Assign(*manager->Colors());
    const TZEVNavPanelFonts* fonts = manager->Fonts();
    // setFont runs changeEvent at once, which recomputes FHotTrackFont from the old colour and
    // options. The hot font and its options must therefore be assigned after it.
    setFont(fonts->NavPanelFont.font);
    FFontColor = fonts->NavPanelFont.color;
    FHotTrackFont = fonts->NavPanelHotTrackFont;
    FHotTrackFontOptions = fonts->NavPanelHotTrackFontOptions;
    update();
}

void TZEVNavPanelButton::StyleChanged(TZEVNavPaneStyleManager* manager)
{
    TakeManagerLook(manager);
}

bool TZEVNavPanelButton::event(QEvent* event)
{
    HandleStyleEvent(event);
    return QAbstractButton::event(event);
}

void TZEVNavPanelButton::changeEvent(QEvent* event)
{
    // Covers setFont as well as a font inherited from a parent, so a following hot font stays in
    // step.
    if (event->type() == QEvent::FontChange)
        FHotTrackFont = TZEVNavPanelFonts::FollowFont({font(), FFontColor}, FHotTrackFont, FHotTrackFontOptions);
    QAbstractButton::changeEvent(event);
}

void TZEVNavPanelButton::enterEvent(QEnterEvent* event)
{
    FMouseInside = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TZEVNavPanelButton::leaveEvent(QEvent* event)
{
    FMouseInside = false;
    update();
    QAbstractButton::leaveEvent(event);
}

QSize TZEVNavPanelButton::sizeHint() const
{
    const QFontMetrics fm(font());
    // The mnemonic marker is not painted and so not measured. A 60 pixel text with a 16 pixel
    // image needs 96 and gets the minimum of 125; a 100 pixel text gets 136.
    int w = fm.horizontalAdvance(QString(text()).remove(QLatin1Char('&'))) + 16;
    int h = std::max(28, fm.height() + 10);
    if (FImages && FImageIndex >= 0) {
        w += FImages->ImageSize().width() + 4;
        h = std::max(h, FImages->ImageSize().height() + 8);
    }
    return QSize(std::max(w, 125), h);
}

QSize TZEVNavPanelButton::minimumSizeHint() const
{
    const QSize s = sizeHint();
    return QSize(std::min(s.width(), 60), s.height());
}

void TZEVNavPanelButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const TZEVNavPanelColors& c = *FColors;
    const bool pressed = isDown();
    const bool hot = FHotTrack && FMouseInside && isEnabled();
    QColor from, to;
    // The order sets the priority: hot wins over checked, and checked over pressed without hot
    // tracking. A pressed button uses the selected colours in reverse, which makes it look sunken.
    if (hot && pressed) {
        from = c.Color(C::ButtonSelectedColorTo);
        to = c.Color(C::ButtonSelectedColorFrom);
    } else if (hot) {
        from = c.Color(C::ButtonHotColorFrom);
        to = c.Color(C::ButtonHotColorTo);
    } else if (isChecked()) {
        from = c.Color(C::ButtonSelectedColorFrom);
        to = c.Color(C::ButtonSelectedColorTo);
    } else if (pressed) {
        from = c.Color(C::ButtonSelectedColorTo);
        to = c.Color(C::ButtonSelectedColorFrom);
    } else {
        from = c.Color(C::ButtonColorFrom);
        to = c.Color(C::ButtonColorTo);
    }
    PaintBands(p, rect(), from, to);

    QRect content = rect().adjusted(4, 4, -4, -4);
    if (FImages && FImageIndex >= 0 && FImageIndex < FImages->Count()) {
        const QSize is = FImages->ImageSize();
        FImages->Draw(p, 4, (height() - is.height()) / 2, FImageIndex, isEnabled());
        // Text starts 4 pixels right of the image, which itself stands 4 pixels from the edge.
        content.setLeft(content.left() + is.width() + 4);
    }
    if (!text().isEmpty()) {
        const bool useHot = hot && !pressed;
        const QFont f = useHot ? FHotTrackFont.font : font();
        QColor pen = useHot ? FHotTrackFont.color : FFontColor;
        // Just the standard black is greyed; a font colour set to something else stays the same on
        // a disabled button.
        if (!isEnabled() && pen == TextOnLight())
            pen = QColor(96, 96, 96); // still readable on the light gradient
        p.setFont(f);
        p.setPen(pen);
        // The flag leaves the mnemonic marker out of the measured width and must match the one
        // given to drawText.
        const QString shown = QFontMetrics(f).elidedText(text(), Qt::ElideRight, content.width(), Qt::TextShowMnemonic);
        p.drawText(content, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, shown);
    }
    const QColor separator = c.Color(C::ButtonSeparatorColor);
    // An invalid separator colour turns the line off.
    if (separator.isValid()) {
        p.setPen(separator);
        p.drawLine(0, height() - 1, width() - 1, height() - 1);
    }
    if (hasFocus()) {
        QPen focus(palette().color(QPalette::Highlight));
        focus.setStyle(Qt::DotLine);
        p.setPen(focus);
        // drawRect paints one pixel beyond the rectangle's width and height, so -3 on the far
        // sides leaves the same 2 pixel margin as on the near ones.
        p.drawRect(rect().adjusted(2, 2, -3, -3));
    }
}
