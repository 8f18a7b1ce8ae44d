/*
 * Keeps two texts for one line edit: the value in FEditText and the formatted window text built
 * from it. Program writes go through SetEditText(), which filters the characters, applies the
 * limits and redisplays. Typing takes another path: keyPressEvent() asks IsValidChar() about the
 * key, QLineEdit inserts it, and textChanged makes TextEdited() store the result without limits or
 * formatting. FChanging separates the two paths, since Redisplay() writes to the same line edit
 * whose signal feeds FEditText. Pasted and dropped text is inserted first and filtered afterwards.
 */
#include "zevvalidedit.h"

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QRegularExpression>
#include <cmath>

namespace {

using Format = TZEVCustomValidateEdit::TZEVValidateEditDisplayFormat;

// SetDisplayFormat() and IsNumeric() index kRules with the enum value and no range check, so a
// format added to the enum needs its row at the same place.
struct FormatRule
{
    const char* checkChars; // nullptr: unchanged, "": cleared; "." stands for the decimal separator
    Qt::Alignment alignment;
    bool numeric;
};

// One row per display format, in enumeration order.
constexpr FormatRule kRules[] = {
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", Qt::AlignLeft, false},           // dfAlphabetic
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", Qt::AlignLeft, false}, // dfAlphaNumeric
    {"01", Qt::AlignRight, true},                                                             // dfBinary
    {nullptr, Qt::AlignLeft, false},                                                          // dfCheckChars
    {"0123456789.", Qt::AlignRight, true},                                                    // dfCurrency
    {"", Qt::AlignLeft, false},                                                               // dfCustom
    {"0123456789.", Qt::AlignRight, true},                                                    // dfFloat
    {"0123456789.", Qt::AlignRight, true},                                                    // dfFloatGeneral
    {"0123456789ABCDEFabcdef", Qt::AlignRight, true},                                         // dfHex
    {"0123456789", Qt::AlignRight, true},                                                     // dfInteger
    {nullptr, Qt::AlignLeft, false},                                                          // dfNonCheckChars
    {"", Qt::AlignLeft, false},                                                               // dfNone
    {"01234567", Qt::AlignRight, true},                                                       // dfOctal
    {"0123456789.", Qt::AlignRight, true},                                                    // dfPercent
    {"0123456789Ee.", Qt::AlignRight, true},                                                  // dfScientific
    {"0123456789", Qt::AlignRight, true},                                                     // dfYear
};

// Read from the default locale on each call, whereas FCheckChars holds the separator that was
// valid when the format was set.
QChar DecimalSeparator()
{
    return QLocale().decimalPoint().at(0);
}

// The digits of these formats are not read as a number: AsInteger(), AsFloat() and AsCurrency()
// return 0 for them, and the numeric setters clear the text.
bool IsBaseFormat(Format f)
{
    return f == Format::dfBinary || f == Format::dfHex || f == Format::dfOctal;
}

bool IsDecimalFormat(Format f)
{
    return f == Format::dfCurrency || f == Format::dfFloat || f == Format::dfFloatGeneral
        || f == Format::dfPercent || f == Format::dfScientific;
}

bool IsAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool IsSign(QChar c)
{
    return c == QLatin1Char('+') || c == QLatin1Char('-');
}

bool HoldsSign(const QString& text)
{
    return text.contains(QLatin1Char('+')) || text.contains(QLatin1Char('-'));
}

} // namespace

TZEVCustomValidateEdit::TZEVCustomValidateEdit(QWidget* parent)
    : QLineEdit(parent)
{
    // Same alignment as the dfInteger row. A new edit starts in that format, and
    // SetDisplayFormat(dfInteger) returns early without aligning.
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // textChanged also fires for setText(), not just for user input, which is why Redisplay() has
    // to raise FChanging.
    connect(this, &QLineEdit::textChanged, this, &TZEVCustomValidateEdit::TextEdited);
}

// Formats -1 without decimals and derives the number from the order of sign, symbol and digit.
// "-$1" has them at 0, 1 and 2 and gives 1; "-1 €" has the sign at 0, the digit at 1 and the
// symbol at 3 with a space between, and gives 8.
int TZEVCustomValidateEdit::NegativeCurrencyFormat(const QLocale& locale)
{
    const QString symbol = locale.currencySymbol();
    const QString text = locale.toCurrencyString(-1.0, symbol, 0);
    if (text.contains(QLatin1Char('('))) {
        // With parentheses there is no sign to locate, so symbol side and spacing decide: "($1)"
        // gives 0, "(1 €)" gives 15.
        const bool symbolFirst = !symbol.isEmpty() && text.indexOf(symbol) < text.indexOf(QLatin1Char('1'));
        const bool spaced = text.contains(QLatin1Char(' ')) || text.contains(QChar(0xA0));
        return symbolFirst ? (spaced ? 14 : 0) : (spaced ? 15 : 4);
    }
    const qsizetype s = text.indexOf(locale.negativeSign());
    const qsizetype n = text.indexOf(QLatin1Char('1'));
    const qsizetype c = symbol.isEmpty() ? -1 : text.indexOf(symbol);
    if (c < 0)
        return s < n ? 1 : 3;
    // Whether symbol and number are separated by a space.
    const qsizetype from = std::min(c, n), to = std::max(c, n);
    const QString between = text.mid(from, to - from);
    const bool spaced = between.contains(QLatin1Char(' ')) || between.contains(QChar(0xA0))
        || between.contains(QChar(0x202F));
    if (s < c && c < n) return spaced ? 9 : 1;
    if (c < s && s < n) return spaced ? 12 : 2;
    if (c < n && n < s) return spaced ? 11 : 3;
    if (s < n && n < c) return spaced ? 8 : 5;
    if (n < s && s < c) return spaced ? 13 : 6;
    return spaced ? 10 : 7; // number, symbol, sign
}

// Has two kinds of caller. keyPressEvent() passes the whole window text and the caret position,
// FilterText() passes just the part before the character, so the rules on the text see what
// follows the caret in the first case alone. A changed key counts for the filter; the key press
// forwards its original event.
bool TZEVCustomValidateEdit::IsValidChar(const QString& text, QChar& key, int position) const
{
    const bool selection = hasSelectedText();
    const QChar sep = DecimalSeparator();
    // A sign has to come first and the text may not hold one yet. A selection lifts the second
    // condition, since the typed key may replace the old sign.
    const auto signOk = [&](QChar k) { return IsSign(k) && position == 1 && (!HoldsSign(text) || selection); };
    switch (FDisplayFormat) {
    case dfAlphabetic:
        return key.isLetter();
    case dfAlphaNumeric:
        return key.isLetterOrNumber();
    case dfBinary:
    case dfCheckChars:
    case dfHex:
    case dfOctal:
    case dfYear:
        return FCheckChars.contains(key);
    case dfNonCheckChars:
        return !FCheckChars.contains(key);
    case dfCustom:
    case dfNone:
        return true;
    case dfInteger:
        return IsAsciiDigit(key) || signOk(key);
    case dfFloat:
    case dfFloatGeneral:
    case dfPercent:
        return IsAsciiDigit(key) || (key == sep && !text.contains(sep)) || signOk(key);
    case dfCurrency: {
        if (IsAsciiDigit(key) || (key == sep && !text.contains(sep)))
            return true;
        if (key == QLatin1Char('+'))
            return position == 1 && (!text.contains(QLatin1Char('+')) || selection);
        const int fmt = NegativeCurrencyFormat(QLocale());
        const bool paren = fmt == 0 || fmt == 4 || fmt == 14 || fmt == 15;
        // The opening '(' stands for the minus, so FilterText() stores "(5" as "-5". The test
        // below still looks for '(' in the text, because that is what typing leaves there.
        if (paren && key == QLatin1Char('(') && position == 1)
            key = QLatin1Char('-');
        if (key != QLatin1Char('-'))
            return false;
        const QChar signChar = paren ? QLatin1Char('(') : QLatin1Char('-');
        const int len = int(text.length());
        int signPos;
        // 1-based place of the sign. With a one-character symbol, format 2 ("$-1") has it at 2 and
        // format 12 ("$ -1") at 3; where it follows the number it is counted from the text's
        // length.
        switch (fmt) {
        case 2: signPos = 2; break;
        case 12: signPos = 3; break;
        case 3: case 7: case 10: case 11: signPos = len; break;
        case 6: signPos = len - 1; break;
        case 13: signPos = len - 2; break;
        default: signPos = 1; break;
        }
        return position == signPos && (!text.contains(signChar) || selection);
    }
    // Mantissa and exponent have separate rules. In "1.5E3" the letter is at 4: another separator
    // is refused, because the mantissa has one and the exponent takes none, and a sign may go at 1
    // or at 5, directly after the letter.
    case dfScientific: {
        if (!FCheckChars.contains(key) && !IsSign(key))
            return false;
        const qsizetype e = text.indexOf(QRegularExpression(QStringLiteral("[eE]")));
        const int p = int(e + 1); // 1-based, 0 when none
        if (key == sep) {
            if (p == 0)
                return !text.contains(sep);
            return position <= p && !text.left(p - 1).contains(sep);
        }
        if (key == QLatin1Char('e') || key == QLatin1Char('E'))
            return p == 0 && position > 1;
        if (IsSign(key))
            return position == 1 || position == p + 1;
        return true;
    }
    }
    return true;
}

// Positions and preceding text are taken from the input, not from the result. With '.' as
// separator "1.2.3" becomes "1.23"; in dfInteger " -5" becomes "5", because the sign stands at
// position 2. Group separators that FloatText() gets from the locale are dropped here in the
// decimal formats.
QString TZEVCustomValidateEdit::FilterText(const QString& text) const
{
    QString result;
    for (qsizetype i = 0; i < text.length(); ++i) {
        QChar key = text.at(i);
        if (IsValidChar(text.left(i), key, int(i) + 1))
            result += key;
    }
    return result;
}

bool TZEVCustomValidateEdit::IsNumeric() const
{
    return kRules[FDisplayFormat].numeric;
}

bool TZEVCustomValidateEdit::IsLimitedFormat() const
{
    return IsNumeric();
}

void TZEVCustomValidateEdit::SetText(const QString& value)
{
    // Stores the raw value through TextEdited() for the moment; SetEditText() then replaces it
    // with the filtered and limited one.
    setText(value);
    if (!FChanging)
        SetEditText(value);
}

// The order matters: the limits need filtered text to read a number from, and the display needs
// the limited value. ApplyLimits() may come back here through SetAsFloat().
void TZEVCustomValidateEdit::SetEditText(const QString& value)
{
    FEditText = FilterText(value);
    ApplyLimits();
    Redisplay();
}

// FLimiting ends the recursion through SetAsFloat() and SetEditText(). It is needed where the
// format cannot hold the limit: a minimum of 1.5 in dfInteger is written as "1", which is below
// 1.5 again. Empty text reads as 0, so a minimum of 1 turns it into "1".
void TZEVCustomValidateEdit::ApplyLimits()
{
    if (!IsLimitedFormat() || FLimiting)
        return;
    FLimiting = true;
    const double v = AsFloat();
    if (FHasMaxValue && v > FMaxValue)
        SetAsFloat(FMaxValue);
    if (FHasMinValue && AsFloat() < FMinValue)
        SetAsFloat(FMinValue);
    FLimiting = false;
}

// The C locale is the second try, for text with '.' as decimal point that the user's locale
// refuses. Empty or unreadable text gives 0, which callers cannot tell from a real zero.
double TZEVCustomValidateEdit::ToFloat(const QString& text) const
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return 0;
    bool ok = false;
    double v = QLocale().toDouble(t, &ok);
    if (!ok)
        v = QLocale::c().toDouble(t, &ok);
    return ok ? v : 0;
}

// Reads a plain base 10 integer; text such as "12.5", or a number beyond 64 bits, gives 0 and is
// not rounded.
qint64 TZEVCustomValidateEdit::AsInteger() const
{
    if (IsBaseFormat(FDisplayFormat))
        return 0;
    bool ok = false;
    const qint64 v = FEditText.trimmed().toLongLong(&ok);
    return ok ? v : 0;
}

double TZEVCustomValidateEdit::AsFloat() const
{
    if (IsBaseFormat(FDisplayFormat))
        return 0;
    if (FDisplayFormat == dfCurrency)
        return AsCurrency();
    // Split at the exponent letter: "1.5E+03" gives 1.5 * 10^3 = 1500. An exponent not typed yet
    // reads as 0, so "1.5E" is 1.5.
    if (FDisplayFormat == dfScientific) {
        const qsizetype e = FEditText.indexOf(QRegularExpression(QStringLiteral("[eE]")));
        if (e >= 0)
            return ToFloat(FEditText.left(e)) * std::pow(10.0, ToFloat(FEditText.mid(e + 1)));
    }
    return ToFloat(FEditText);
}

// Has to read window text as well as filtered text, because TextEdited() stores what the user
// sees, symbol and parentheses included: where the symbol is "$", "($5.00)" gives -5. ToFloat()
// trims a space left by the removed symbol.
double TZEVCustomValidateEdit::AsCurrency() const
{
    if (IsBaseFormat(FDisplayFormat))
        return 0;
    QString t = FEditText.trimmed();
    bool negative = false;
    if (t.startsWith(QLatin1Char('(')) ) {
        negative = true;
        t.remove(QLatin1Char('('));
        t.remove(QLatin1Char(')'));
    }
    t.remove(QLocale().currencySymbol());
    const double v = ToFloat(t);
    // Four decimal places, as a currency value holds.
    const double r = std::round(v * 10000.0) / 10000.0;
    return negative ? -r : r;
}

// Uses the same precision as Redisplay(), so stored value and display agree. In dfFloatGeneral the
// places are significant digits, 15 if none are set.
QString TZEVCustomValidateEdit::FloatText(double value) const
{
    const QLocale loc;
    const int places = int(FDecimalPlaces);
    switch (FDisplayFormat) {
    case dfCurrency:
    case dfFloat:
    case dfPercent:
        return loc.toString(value, 'f', places);
    case dfFloatGeneral:
        return loc.toString(value, 'g', places > 0 ? places : 15);
    case dfScientific:
        return loc.toString(value, 'E', places);
    default:
        return loc.toString(value, 'g', QLocale::FloatingPointShortest);
    }
}

void TZEVCustomValidateEdit::SetAsFloat(double value)
{
    if (IsBaseFormat(FDisplayFormat)) {
        SetEditText(QString());
        return;
    }
    // This clamp also holds for formats that ApplyLimits() skips, such as dfNone.
    double v = value;
    if (FHasMaxValue && v > FMaxValue)
        v = FMaxValue;
    if (FHasMinValue && v < FMinValue)
        v = FMinValue;
    // Cut toward zero, not rounded: 2.9 gives "2" and -2.9 gives "-2".
    if (FDisplayFormat == dfInteger || FDisplayFormat == dfYear)
        SetEditText(QString::number(qint64(std::trunc(v))));
    else
        SetEditText(FloatText(v));
}

void TZEVCustomValidateEdit::SetAsInteger(qint64 value)
{
    if (IsBaseFormat(FDisplayFormat)) {
        SetEditText(QString());
        return;
    }
    qint64 v = value;
    // Unlike SetAsFloat(), limits just the numeric formats. A fractional limit is cut as well: a
    // maximum of 9.5 gives 9.
    if (IsNumeric()) {
        if (FHasMaxValue && double(v) > FMaxValue)
            v = qint64(FMaxValue);
        if (FHasMinValue && double(v) < FMinValue)
            v = qint64(FMinValue);
    }
    SetEditText(QString::number(v));
}

// Builds the window text and leaves FEditText alone unless the line edit cuts the text. Without
// AllowEmpty and ZeroEmpty an empty dfInteger value is shown as "0". Prefix and suffix appear even
// when the value is shown empty.
void TZEVCustomValidateEdit::Redisplay()
{
    const QLocale loc;
    const int places = int(FDecimalPlaces);
    QString shown;
    const bool empty = (FAllowEmpty && FEditText.isEmpty())
        || (IsNumeric() && FDisplayFormat != dfHex && FZeroEmpty && AsFloat() == 0);
    if (!empty) {
        const double v = AsFloat();
        switch (FDisplayFormat) {
        case dfCurrency:
            shown = loc.toCurrencyString(v, loc.currencySymbol(), places);
            break;
        case dfFloat:
            shown = loc.toString(v, 'f', places);
            break;
        case dfFloatGeneral:
            shown = loc.toString(v, 'g', places > 0 ? places : 15);
            break;
        case dfPercent:
            shown = loc.toString(v, 'f', places) + QLatin1Char('%');
            break;
        case dfScientific:
            shown = loc.toString(v, 'E', places);
            break;
        case dfInteger:
            shown = QString::number(AsInteger());
            break;
        default:
            shown = FEditText;
            break;
        }
        const QChar sep = DecimalSeparator();
        // Zeros are cut only behind a separator, so "100" keeps its own. "12.50%" is split into
        // "12.50" and "%" and becomes "12.5%", "3.00" loses the separator too, and "1.50E+10"
        // keeps the zero of its exponent.
        if (FTrimDecimals && shown.contains(sep)) {
            QString mantissa = shown, rest;
            if (FDisplayFormat == dfScientific) {
                const qsizetype e = shown.indexOf(QRegularExpression(QStringLiteral("[eE]")));
                if (e >= 0) {
                    mantissa = shown.left(e);
                    rest = shown.mid(e);
                }
            } else {
                // Keep what follows the number (a percent sign or currency symbol).
                qsizetype end = mantissa.indexOf(sep) + 1;
                while (end < mantissa.length() && IsAsciiDigit(mantissa.at(end)))
                    ++end;
                rest = mantissa.mid(end);
                mantissa = mantissa.left(end);
            }
            if (mantissa.contains(sep)) {
                while (mantissa.endsWith(QLatin1Char('0')))
                    mantissa.chop(1);
                if (mantissa.endsWith(sep))
                    mantissa.chop(1);
            }
            shown = mantissa + rest;
        }
    }
    const QString full = FDisplayPrefix + shown + FDisplaySuffix;
    // Equal text is not written again, because setText() moves the caret to the end and drops
    // selection and undo history.
    if (full != text()) {
        FChanging = true;
        setText(full);
        FChanging = false;
        // A text cut at the maximum length (a year) is the value that is kept.
        if (text() != full)
            TextEdited(text());
    }
}

// Removes prefix and suffix where they are still whole and stores the rest as it stands. Nothing
// is filtered, limited or redisplayed, so FEditText may lie outside the limits until the next
// SetEditText().
void TZEVCustomValidateEdit::TextEdited(const QString& value)
{
    if (FChanging)
        return;
    QString t = value;
    if (!FDisplayPrefix.isEmpty() && t.startsWith(FDisplayPrefix))
        t = t.mid(FDisplayPrefix.length());
    if (!FDisplaySuffix.isEmpty() && t.endsWith(FDisplaySuffix))
        t.chop(FDisplaySuffix.length());
    FEditText = t;
}

// Check characters, alignment and length change first, then the text is converted. FDisplayFormat
// has to be set before SetEditText() or SetAsFloat() runs, as the filter depends on it.
void TZEVCustomValidateEdit::SetDisplayFormat(TZEVValidateEditDisplayFormat value)
{
    if (value == FDisplayFormat)
        return;
    const Format old = FDisplayFormat;
    const FormatRule& rule = kRules[value];
    // dfNone keeps the check characters while the form is being built.
    if (rule.checkChars && !(value == dfNone && FLoading)) {
        FCheckChars = QString::fromLatin1(rule.checkChars);
        FCheckChars.replace(QLatin1Char('.'), DecimalSeparator());
    }
    if (FAutoAlignment)
        setAlignment(rule.alignment | Qt::AlignVCenter);
    // 32767 is QLineEdit's default length and lifts the limit of a year again.
    if (value == dfYear)
        setMaxLength(4);
    else if (old == dfYear)
        setMaxLength(32767);
    FDisplayFormat = value;
    // Counts the digits of 1.0 as the locale writes it: "$1.00" has three, which makes two places.
    // The lower bound keeps a count of 0 from giving -1, which would wrap in the unsigned field.
    if (value == dfCurrency && !FLoading && FDecimalPlaces == 0)
        FDecimalPlaces = uint(std::max<qsizetype>(0, QLocale().toCurrencyString(1.0).count(QRegularExpression(QStringLiteral("\\d"))) - 1));
    // The same digits mean another number in another base, so the text is cleared or set to 0 and
    // not reinterpreted. Both of these branches run while loading too; just the refilter at the
    // end waits.
    if (IsBaseFormat(old) && kRules[value].numeric) {
        if (IsBaseFormat(value))
            SetEditText(QString());
        else
            SetAsFloat(0);
    } else if (IsBaseFormat(value)
               && (old == dfCurrency || old == dfFloat || old == dfFloatGeneral || old == dfPercent
                   || old == dfInteger || old == dfYear)) {
        SetEditText(QString());
    } else if (!FLoading) {
        SetEditText(FEditText);
    }
}

void TZEVCustomValidateEdit::SetDisplayPrefix(const QString& value)
{
    FDisplayPrefix = value;
    Redisplay();
}

void TZEVCustomValidateEdit::SetDisplaySuffix(const QString& value)
{
    FDisplaySuffix = value;
    Redisplay();
}

// Ignored outside the decimal formats, except while loading, when the format may still follow. The
// stored text keeps its digits; just the display changes.
void TZEVCustomValidateEdit::SetDecimalPlaces(uint value)
{
    if (FLoading || IsDecimalFormat(FDisplayFormat))
        FDecimalPlaces = value;
    Redisplay();
}

void TZEVCustomValidateEdit::SetHasMinValue(bool value)
{
    FHasMinValue = value;
    // Passing the unchanged text back applies the new limit to the present value.
    if (!FLoading)
        SetEditText(FEditText);
}

void TZEVCustomValidateEdit::SetHasMaxValue(bool value)
{
    FHasMaxValue = value;
    if (!FLoading)
        SetEditText(FEditText);
}

void TZEVCustomValidateEdit::SetMinValue(double value)
{
    FMinValue = value;
    // Keeps minimum <= maximum, even if one limit is off: a minimum of 5 with a maximum of 0 makes
    // both 5. SetMaxValue() does the same downward.
    if (FMaxValue < value)
        FMaxValue = value;
    if (!FLoading)
        SetEditText(FEditText);
}

void TZEVCustomValidateEdit::SetMaxValue(double value)
{
    FMaxValue = value;
    if (FMinValue > value)
        FMinValue = value;
    if (!FLoading)
        SetEditText(FEditText);
}

void TZEVCustomValidateEdit::SetAllowEmpty(bool value)
{
    FAllowEmpty = value;
    Redisplay();
}

void TZEVCustomValidateEdit::SetZeroEmpty(bool value)
{
    FZeroEmpty = value;
    Redisplay();
}

void TZEVCustomValidateEdit::SetTrimDecimals(bool value)
{
    FTrimDecimals = value;
    Redisplay();
}

int TZEVCustomValidateEdit::KeyPosition() const
{
    // 1-based position of a typed key: the start of the selection, else the caret.
    return (hasSelectedText() ? selectionStart() : cursorPosition()) + 1;
}

// Filters the whole window text after an insertion that did not pass the check in keyPressEvent().
void TZEVCustomValidateEdit::Refilter()
{
    SetEditText(FilterText(text()));
}

bool TZEVCustomValidateEdit::event(QEvent* event)
{
    // Escape belongs to the edit (it restores the value), not to a Cancel button.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            // An accepted ShortcutOverride makes Qt deliver the key as an ordinary key press,
            // which keyPressEvent() then handles.
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

void TZEVCustomValidateEdit::keyPressEvent(QKeyEvent* event)
{
    if (event == QKeySequence::Paste) {
        QLineEdit::keyPressEvent(event);
        Refilter();
        return;
    }
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        SetEditText(FRestoreText);
        setCursorPosition(0);
        setSelection(0, int(FEditText.length()));
        event->accept();
        return;
    }
    const QString typed = event->text();
    const bool command = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    // Only printable input is checked. Control characters, Delete (0x7F) and Ctrl or Meta
    // combinations have to reach QLineEdit, or Backspace and the shortcuts would stop working.
    if (!command && !typed.isEmpty() && typed.at(0).unicode() >= 32 && typed.at(0) != QChar(0x7F)) {
        QChar key = typed.at(0);
        if (!IsValidChar(text(), key, KeyPosition())) {
            // Accepted although refused, so that the key does not travel on to the parent widget.
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

void TZEVCustomValidateEdit::focusInEvent(QFocusEvent* event)
{
    // Taken at each focus-in, a return from another window included, so Escape goes back to that
    // moment.
    FRestoreText = FEditText;
    QLineEdit::focusInEvent(event);
}

void TZEVCustomValidateEdit::contextMenuEvent(QContextMenuEvent* event)
{
    // The caller owns this menu. popup() returns at once, so the menu has to delete itself when it
    // closes.
    QMenu* menu = createStandardContextMenu();
    // The paste entry: named "edit-paste" by newer Qt, else known by its (translated) text.
    const QString pasteText = QCoreApplication::translate("QLineEdit", "&Paste");
    // QLineEdit's own slot is connected first and Qt calls slots in connection order, so the text
    // is already pasted when Refilter() runs. The entry may carry its shortcut behind the name,
    // hence startsWith().
    for (QAction* action : menu->actions())
        if (action->objectName() == QLatin1String("edit-paste") || action->text().startsWith(pasteText))
            connect(action, &QAction::triggered, this, &TZEVCustomValidateEdit::Refilter);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void TZEVCustomValidateEdit::mouseReleaseEvent(QMouseEvent* event)
{
    const QString before = text();
    QLineEdit::mouseReleaseEvent(event);
    // On X11 a middle-button release pastes the selection. The comparison keeps a click that
    // inserts nothing from reformatting half-typed text.
    if (event->button() == Qt::MiddleButton && text() != before)
        Refilter();
}

void TZEVCustomValidateEdit::dropEvent(QDropEvent* event)
{
    QLineEdit::dropEvent(event);
    Refilter();
}
