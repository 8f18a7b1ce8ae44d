#include "mailhtml.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QSet>
#include <QUrl>
#include <array>
#include <utility>
#include <vector>

namespace {

// What a tag of the mail becomes.
enum EEl : quint8 {
    elNone,      // left out, its content kept
    elDrop,      // left out with its raw text (scripts, style sheets, titles)
    elRawText,   // raw text kept as text (textarea, xmp)
    elPlaintext, // the rest of the mail as text
    elVoid,      // left out, holds nothing (meta, link, input...)
    elWbr,
    elBody,
    // Written:
    elB,
    elI,
    elU,
    elS,
    elSub,
    elSup,
    elSmall,
    elBig,
    elCode,
    elSpan,
    elFont,
    elA,
    elP,
    elDiv,
    elCenter,
    elH1,
    elH2,
    elH3,
    elH4,
    elH5,
    elH6,
    elBlockquote,
    elPre,
    elUl,
    elOl,
    elLi,
    elDl,
    elDt,
    elDd,
    elTable,
    elTr,
    elTd,
    elTh,
    elBr,
    elHr,
    elImg,
    elCount
};

const char* const kNames[elCount] = {
    "", "", "", "", "", "", "", "b", "i", "u", "s", "sub", "sup", "small", "big", "code", "span", "font", "a",
    "p", "div", "div", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "pre", "ul", "ol", "li", "dl", "dt", "dd",
    "table", "tr", "td", "th", "br", "hr", "img",
};

EEl Lookup(const QString& name)
{
    static const QHash<QString, EEl> names = [] {
        QHash<QString, EEl> h;
        const std::pair<const char*, EEl> rows[] = {
            {"b", elB}, {"strong", elB}, {"i", elI}, {"em", elI}, {"var", elI}, {"cite", elI}, {"dfn", elI},
            {"u", elU}, {"ins", elU}, {"s", elS}, {"strike", elS}, {"del", elS}, {"sub", elSub}, {"sup", elSup},
            {"small", elSmall}, {"big", elBig}, {"code", elCode}, {"tt", elCode}, {"kbd", elCode},
            {"samp", elCode}, {"span", elSpan}, {"nobr", elSpan}, {"label", elSpan}, {"abbr", elSpan},
            {"acronym", elSpan}, {"q", elSpan}, {"mark", elSpan}, {"font", elFont}, {"a", elA}, {"p", elP},
            {"div", elDiv}, {"section", elDiv}, {"article", elDiv}, {"header", elDiv}, {"footer", elDiv},
            {"main", elDiv}, {"nav", elDiv}, {"aside", elDiv}, {"figure", elDiv}, {"figcaption", elDiv},
            {"address", elDiv}, {"fieldset", elDiv}, {"legend", elDiv}, {"form", elDiv}, {"center", elCenter},
            {"h1", elH1}, {"h2", elH2}, {"h3", elH3}, {"h4", elH4}, {"h5", elH5}, {"h6", elH6},
            {"blockquote", elBlockquote}, {"pre", elPre}, {"listing", elPre}, {"ul", elUl}, {"menu", elUl},
            {"dir", elUl}, {"ol", elOl}, {"li", elLi}, {"dl", elDl}, {"dt", elDt}, {"dd", elDd},
            {"table", elTable}, {"tr", elTr}, {"td", elTd}, {"th", elTh}, {"br", elBr}, {"hr", elHr},
            {"img", elImg}, {"image", elImg}, {"wbr", elWbr}, {"body", elBody},
            {"script", elDrop}, {"style", elDrop}, {"title", elDrop}, {"iframe", elDrop}, {"noembed", elDrop},
            {"noframes", elDrop}, {"textarea", elRawText}, {"xmp", elRawText}, {"plaintext", elPlaintext},
            {"meta", elVoid}, {"link", elVoid}, {"base", elVoid}, {"input", elVoid}, {"embed", elVoid},
            {"param", elVoid}, {"source", elVoid}, {"track", elVoid}, {"area", elVoid}, {"col", elVoid},
            {"keygen", elVoid}, {"frame", elVoid}, {"basefont", elVoid}, {"bgsound", elVoid},
        };
        for (const auto& [name, el] : rows)
            h.insert(QString::fromLatin1(name), el);
        return h;
    }();
    return names.value(name, elNone);
}

bool IsWritten(EEl el) { return el >= elB && el < elCount; }
bool IsHeading(EEl el) { return el >= elH1 && el <= elH6; }
bool IsCell(EEl el) { return el == elTd || el == elTh; }
bool IsList(EEl el) { return el == elUl || el == elOl; }
bool IsInline(EEl el) { return el >= elB && el <= elA; }
// Starts of these end an open paragraph.
bool IsBlock(EEl el)
{
    return el == elP || el == elDiv || el == elCenter || IsHeading(el) || el == elBlockquote || el == elPre ||
           IsList(el) || el == elLi || el == elDl || el == elDt || el == elDd || el == elTable || el == elHr;
}

bool IsBlank(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\n' || u == u'\r' || u == u'\f';
}

bool IsAsciiAlnum(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
}

QChar AsciiLower(QChar c)
{
    return c.unicode() >= u'A' && c.unicode() <= u'Z' ? QChar(c.unicode() + 32) : c;
}

// Named character references: the Latin-1 ones in code point order, then others.
const QHash<QString, char32_t>& NamedReferences()
{
    static const QHash<QString, char32_t> table = [] {
        QHash<QString, char32_t> h;
        const char* latin1 =
            "nbsp iexcl cent pound curren yen brvbar sect uml copy ordf laquo not shy reg macr deg plusmn sup2 "
            "sup3 acute micro para middot cedil sup1 ordm raquo frac14 frac12 frac34 iquest Agrave Aacute Acirc "
            "Atilde Auml Aring AElig Ccedil Egrave Eacute Ecirc Euml Igrave Iacute Icirc Iuml ETH Ntilde Ograve "
            "Oacute Ocirc Otilde Ouml times Oslash Ugrave Uacute Ucirc Uuml Yacute THORN szlig agrave aacute acirc "
            "atilde auml aring aelig ccedil egrave eacute ecirc euml igrave iacute icirc iuml eth ntilde ograve "
            "oacute ocirc otilde ouml divide oslash ugrave uacute ucirc uuml yacute thorn yuml";
        char32_t code = 160;
        for (const QString& name : QString::fromLatin1(latin1).split(QLatin1Char(' ')))
            h.insert(name, code++);
        const std::pair<const char*, char32_t> others[] = {
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"OElig", 0x152},
            {"oelig", 0x153}, {"Scaron", 0x160}, {"scaron", 0x161}, {"Yuml", 0x178}, {"fnof", 0x192},
            {"circ", 0x2C6}, {"tilde", 0x2DC}, {"ensp", 0x2002}, {"emsp", 0x2003}, {"thinsp", 0x2009},
            {"zwnj", 0x200C}, {"zwj", 0x200D}, {"lrm", 0x200E}, {"rlm", 0x200F}, {"ndash", 0x2013},
            {"mdash", 0x2014}, {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"sbquo", 0x201A}, {"ldquo", 0x201C},
            {"rdquo", 0x201D}, {"bdquo", 0x201E}, {"dagger", 0x2020}, {"Dagger", 0x2021}, {"bull", 0x2022},
            {"hellip", 0x2026}, {"permil", 0x2030}, {"prime", 0x2032}, {"Prime", 0x2033}, {"lsaquo", 0x2039},
            {"rsaquo", 0x203A}, {"euro", 0x20AC}, {"trade", 0x2122}, {"larr", 0x2190}, {"uarr", 0x2191},
            {"rarr", 0x2192}, {"darr", 0x2193}, {"harr", 0x2194}, {"minus", 0x2212}, {"le", 0x2264},
            {"ge", 0x2265}, {"ne", 0x2260}, {"infin", 0x221E}, {"asymp", 0x2248}, {"check", 0x2713},
        };
        for (const auto& [name, c] : others)
            h.insert(QString::fromLatin1(name), c);
        return h;
    }();
    return table;
}

// What numeric references 0x80-0x9F stand for (the Windows-1252 characters there).
constexpr char16_t kC1[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

// The character reference at s[at] ('&') appended to out; returns where the text goes on.
qsizetype DecodeReference(QStringView s, qsizetype at, bool inAttribute, QString& out)
{
    const qsizetype n = s.size();
    if (at + 1 < n && s[at + 1] == QLatin1Char('#')) {
        qsizetype j = at + 2;
        const bool hex = j < n && (s[j] == QLatin1Char('x') || s[j] == QLatin1Char('X'));
        if (hex)
            ++j;
        const qsizetype start = j;
        char32_t value = 0;
        while (j < n) {
            const char16_t c = s[j].unicode();
            int digit = -1;
            if (c >= u'0' && c <= u'9')
                digit = c - u'0';
            else if (hex && c >= u'a' && c <= u'f')
                digit = c - u'a' + 10;
            else if (hex && c >= u'A' && c <= u'F')
                digit = c - u'A' + 10;
            if (digit < 0)
                break;
            value = qMin<char32_t>(value * (hex ? 16 : 10) + char32_t(digit), 0x110000);
            ++j;
        }
        if (j == start) {
            out += QLatin1Char('&');
            return at + 1;
        }
        if (j < n && s[j] == QLatin1Char(';'))
            ++j;
        if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            value = 0xFFFD;
        else if (value >= 0x80 && value <= 0x9F)
            value = kC1[value - 0x80];
        out += QString::fromUcs4(&value, 1);
        return j;
    }
    qsizetype j = at + 1;
    while (j < n && j - at <= 32 && IsAsciiAlnum(s[j]))
        ++j;
    const QString name = s.mid(at + 1, j - at - 1).toString();
    const auto& table = NamedReferences();
    if (j < n && s[j] == QLatin1Char(';')) {
        if (const auto it = table.constFind(name); it != table.constEnd()) {
            out += QString::fromUcs4(&it.value(), 1);
            return j + 1;
        }
    }
    // The old references written without ';' ("&amp", "&nbsp"), not inside a link's query.
    static const QStringList legacy = {QStringLiteral("amp"), QStringLiteral("lt"),   QStringLiteral("gt"),
                                       QStringLiteral("quot"), QStringLiteral("nbsp"), QStringLiteral("copy"),
                                       QStringLiteral("reg")};
    if (legacy.contains(name) && !(inAttribute && j < n && s[j] == QLatin1Char('='))) {
        out += QString::fromUcs4(&table.find(name).value(), 1);
        return j;
    }
    out += QLatin1Char('&');
    return at + 1;
}

QString Decoded(QStringView s, bool inAttribute)
{
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size();) {
        if (s[i] == QLatin1Char('&')) {
            i = DecodeReference(s, i, inAttribute, out);
        } else {
            out += s[i];
            ++i;
        }
    }
    return out;
}

void AppendEscaped(QString& out, QStringView text)
{
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'&': out += QLatin1String("&amp;"); break;
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        case u'"': out += QLatin1String("&quot;"); break;
        default: out += c;
        }
    }
}

// ---- Attribute values, checked and written by us ----

struct TAttribute {
    QString Name;
    QString Value;
};
using TAttributes = std::vector<TAttribute>;

const QString* Find(const TAttributes& attributes, QLatin1String name)
{
    for (const TAttribute& a : attributes)
        if (a.Name == name)
            return &a.Value;
    return nullptr;
}

int HexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

bool AllHex(QStringView s)
{
    for (QChar c : s)
        if (HexDigit(c) < 0)
            return false;
    return true;
}

// A whole number (big ones saturate; decimals dropped) with what follows it as its unit, or -1.
int Number(QStringView s, QStringView* unit = nullptr)
{
    qsizetype i = 0;
    int value = 0;
    while (i < s.size() && s[i].unicode() >= u'0' && s[i].unicode() <= u'9')
        value = qMin(value * 10 + (s[i++].unicode() - u'0'), 1000000);
    if (i == 0)
        return -1;
    if (i < s.size() && s[i] == QLatin1Char('.'))
        while (++i < s.size() && s[i].unicode() >= u'0' && s[i].unicode() <= u'9') {
        }
    const QStringView rest = s.mid(i).trimmed();
    if (unit)
        *unit = rest;
    else if (!rest.isEmpty())
        return -1;
    return value;
}

// A colour as "#rrggbb", or empty: hexadecimal forms, rgb(r, g, b) and names from a list.
QString Color(QStringView value)
{
    const QString v = value.trimmed().toString().toLower();
    QString hex = v.startsWith(QLatin1Char('#')) ? v.mid(1) : v;
    if (hex.size() == 3 && AllHex(hex) && v.startsWith(QLatin1Char('#')))
        hex = QString(hex[0]) + hex[0] + hex[1] + hex[1] + hex[2] + hex[2];
    if (hex.size() == 6 && AllHex(hex))
        return QLatin1Char('#') + hex;
    if (v.startsWith(QLatin1String("rgb(")) && v.endsWith(QLatin1Char(')'))) {
        const QStringList parts = v.mid(4, v.size() - 5).split(QLatin1Char(','));
        if (parts.size() != 3)
            return {};
        QString out = QStringLiteral("#");
        for (const QString& part : parts) {
            const int c = Number(part.trimmed());
            if (c < 0 || c > 255)
                return {};
            out += QStringLiteral("%1").arg(c, 2, 16, QLatin1Char('0'));
        }
        return out;
    }
    static const QHash<QString, QString> names = [] {
        QHash<QString, QString> h;
        const std::pair<const char*, const char*> rows[] = {
            {"black", "#000000"},     {"silver", "#c0c0c0"},    {"gray", "#808080"},      {"grey", "#808080"},
            {"white", "#ffffff"},     {"maroon", "#800000"},    {"red", "#ff0000"},       {"purple", "#800080"},
            {"fuchsia", "#ff00ff"},   {"magenta", "#ff00ff"},   {"green", "#008000"},     {"lime", "#00ff00"},
            {"olive", "#808000"},     {"yellow", "#ffff00"},    {"navy", "#000080"},      {"blue", "#0000ff"},
            {"teal", "#008080"},      {"aqua", "#00ffff"},      {"cyan", "#00ffff"},      {"orange", "#ffa500"},
            {"brown", "#a52a2a"},     {"pink", "#ffc0cb"},      {"gold", "#ffd700"},      {"darkblue", "#00008b"},
            {"darkred", "#8b0000"},   {"darkgreen", "#006400"}, {"darkgray", "#a9a9a9"},  {"darkgrey", "#a9a9a9"},
            {"lightgray", "#d3d3d3"}, {"lightgrey", "#d3d3d3"}, {"lightblue", "#add8e6"}, {"whitesmoke", "#f5f5f5"},
        };
        for (const auto& [name, rgb] : rows)
            h.insert(QString::fromLatin1(name), QString::fromLatin1(rgb));
        return h;
    }();
    return names.value(v);
}

bool IsLight(const QString& rgb)
{
    const int r = rgb.mid(1, 2).toInt(nullptr, 16), g = rgb.mid(3, 2).toInt(nullptr, 16),
              b = rgb.mid(5, 2).toInt(nullptr, 16);
    return r * 299 + g * 587 + b * 114 >= 128000;
}

QString OneOf(QStringView value, std::initializer_list<const char*> allowed)
{
    const QString v = value.trimmed().toString().toLower();
    for (const char* a : allowed)
        if (v == QLatin1String(a))
            return v;
    return {};
}

// A width: pixels up to MaxPixels or a percentage.
QString Length(QStringView value)
{
    QStringView unit;
    const int n = Number(value.trimmed(), &unit);
    if (n < 0)
        return {};
    if (unit == u"%")
        return QString::number(qMin(n, 100)) + QLatin1Char('%');
    if (unit.isEmpty() || unit.compare(u"px", Qt::CaseInsensitive) == 0)
        return QString::number(qMin(n, TMailHtml::MaxPixels));
    return {};
}

bool IsPlainFontName(QStringView name)
{
    return !name.isEmpty() && name.size() <= 40 && std::all_of(name.begin(), name.end(), [](QChar c) {
        return IsAsciiAlnum(c) || c == QLatin1Char(' ') || c == QLatin1Char('-') || c == QLatin1Char('_');
    });
}

// The installed font families by their names in lower case, read once: a family the font
// database does not hold is looked up in the system's font configuration on the window's
// thread each time a document names it. The system's generic families are among them
// ("Monospace", "Serif", "Sans Serif", which "sans-serif" names).
const QHash<QString, QString>& InstalledFamilies()
{
    static const QHash<QString, QString> families = [] {
        QHash<QString, QString> h;
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            return h;
        for (const QString& entry : QFontDatabase::families()) {
            if (QFontDatabase::isPrivateFamily(entry))
                continue;
            // A family several foundries make is listed once for each ("Sans [urw]").
            const QString family = entry.section(QLatin1String(" ["), 0, 0);
            if (IsPlainFontName(family))
                h.insert(family.toLower(), family);
        }
        if (h.contains(QStringLiteral("sans serif")))
            h.insert(QStringLiteral("sans-serif"), h.value(QStringLiteral("sans serif")));
        return h;
    }();
    return families;
}

// The font families a mail's text is shown in: installed ones only, a few to an element and
// the first MaxFontFamilies of the mail (each one the layout loads costs it a font's set-up).
class TFamilies {
public:
    // The families of a comma-separated list that are kept, comma-separated.
    QString Kept(QStringView value)
    {
        QStringList names;
        const QHash<QString, QString>& installed = InstalledFamilies();
        for (QStringView part : value.split(QLatin1Char(','))) {
            const QString name = part.toString().remove(QLatin1Char('"')).remove(QLatin1Char('\'')).trimmed();
            if (!IsPlainFontName(name))
                continue;
            const auto it = installed.constFind(name.toLower());
            if (it == installed.constEnd())
                continue;
            if (!FUsed.contains(*it)) {
                if (FUsed.size() >= TMailHtml::MaxFontFamilies)
                    continue;
                FUsed << *it;
            }
            if (!names.contains(*it))
                names << *it;
            if (names.size() == 3)
                break;
        }
        return names.join(QStringLiteral(", "));
    }

private:
    QStringList FUsed;
};

// What an element's attributes set of its text's font, as written ("" and -1: left as it was).
struct TFontSet {
    QString Family, Size;
    int Bold = -1, Italic = -1;
};

// The declarations of a style attribute that the viewer keeps, written anew.
QString Style(QStringView style, TFamilies* families, TFontSet* font = nullptr)
{
    enum { sColor, sBackground, sWeight, sStyle, sDecoration, sAlign, sSize, sFamily, sCount };
    static const char* const properties[sCount] = {"color", "background-color", "font-weight", "font-style",
                                                   "text-decoration", "text-align", "font-size", "font-family"};
    QString values[sCount];
    int declarations = 0;
    for (QStringView declaration : style.split(QLatin1Char(';'))) {
        if (++declarations > 64)
            break;
        const qsizetype colon = declaration.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QString property = declaration.left(colon).trimmed().toString().toLower();
        QString value = declaration.mid(colon + 1).trimmed().toString();
        if (value.endsWith(QLatin1String("!important"), Qt::CaseInsensitive))
            value = value.left(value.size() - 10).trimmed();
        const QString lower = value.toLower();
        if (property == u"color") {
            values[sColor] = Color(value);
        } else if (property == u"background-color" || property == u"background") {
            if (const QString c = Color(value); !c.isEmpty())
                values[sBackground] = c;
        } else if (property == u"font-weight") {
            const int n = Number(lower);
            if (lower == u"bold" || lower == u"bolder" || n >= 600)
                values[sWeight] = QStringLiteral("bold");
            else if (lower == u"normal" || lower == u"lighter" || (n >= 0 && n < 600))
                values[sWeight] = QStringLiteral("normal");
        } else if (property == u"font-style") {
            values[sStyle] = OneOf(lower == u"oblique" ? QStringView(u"italic") : QStringView(lower), {"italic", "normal"});
        } else if (property == u"text-decoration" || property == u"text-decoration-line") {
            values[sDecoration] = lower.contains(QLatin1String("underline"))      ? QStringLiteral("underline")
                                  : lower.contains(QLatin1String("line-through")) ? QStringLiteral("line-through")
                                  : lower == u"none"                              ? QStringLiteral("none")
                                                                                  : QString();
        } else if (property == u"text-align") {
            values[sAlign] = OneOf(lower, {"left", "right", "center", "justify"});
        } else if (property == u"font-size") {
            QStringView unit;
            const int n = Number(lower, &unit);
            if (n >= 0 && unit == u"px")
                values[sSize] = QString::number(qBound(8, n, 64)) + QLatin1String("px");
            else if (n >= 0 && unit == u"pt")
                values[sSize] = QString::number(qBound(6, n, 48)) + QLatin1String("pt");
            else
                values[sSize] = OneOf(lower, {"xx-small", "x-small", "small", "medium", "large", "x-large", "xx-large"});
        } else if (property == u"font-family") {
            values[sFamily] = families ? families->Kept(value) : QString();
        }
    }
    if (font) {
        if (!values[sFamily].isEmpty())
            font->Family = values[sFamily];
        if (!values[sSize].isEmpty())
            font->Size = values[sSize];
        if (!values[sWeight].isEmpty())
            font->Bold = values[sWeight] == u"bold" ? 1 : 0;
        if (!values[sStyle].isEmpty())
            font->Italic = values[sStyle] == u"italic" ? 1 : 0;
    }
    QString out;
    for (int i = 0; i < sCount; ++i) {
        if (values[i].isEmpty())
            continue;
        if (!out.isEmpty())
            out += QLatin1Char(' ');
        out += QLatin1String(properties[i]) + QLatin1Char(':') +
               (i == sFamily ? QLatin1Char('\'') + values[i].replace(QStringLiteral(", "), QStringLiteral("', '")) +
                                   QLatin1Char('\'')
                             : values[i]) +
               QLatin1Char(';');
    }
    return out;
}

// The value of one property in the style as Style writes it.
QString StyleValue(QStringView style, QStringView property)
{
    for (QStringView declaration : Style(style, nullptr).split(QLatin1Char(';'))) {
        const qsizetype colon = declaration.indexOf(QLatin1Char(':'));
        if (colon > 0 && declaration.left(colon).trimmed() == property)
            return declaration.mid(colon + 1).toString();
    }
    return {};
}

// A link's address when it is one the viewer shows as a link (web and mail addresses).
QString LinkAddress(QStringView value)
{
    const QString trimmed = value.trimmed().toString();
    if (trimmed.size() > 2048)
        return {};
    const QUrl url(trimmed, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || !(scheme == u"http" || scheme == u"https" || scheme == u"mailto" || scheme == u"ftp"))
        return {};
    const QString encoded = QString::fromLatin1(url.toEncoded(QUrl::FullyEncoded));
    return encoded.size() > 2048 ? QString() : encoded;
}

// A picture's address when it names a part of the message ("cid:"), else empty: pictures on a
// server or in a file are never named in what the viewer shows.
QString PartAddress(QStringView value)
{
    const QStringView v = value.trimmed();
    if (!v.startsWith(u"cid:", Qt::CaseInsensitive) || v.size() > 256 || v.size() < 5)
        return {};
    QString out = QStringLiteral("cid:");
    for (QChar c : v.mid(4)) {
        if (!(IsAsciiAlnum(c) || QStringView(u"@._-+$%").contains(c)))
            return {};
        out += c;
    }
    return out;
}

void Add(QString& out, const char* name, const QString& value)
{
    if (value.isEmpty())
        return;
    out += QLatin1Char(' ') + QLatin1String(name) + QLatin1String("=\"");
    AppendEscaped(out, value);
    out += QLatin1Char('"');
}

// The attributes kept for an element, checked and written anew.
QString Attributes(EEl el, const TAttributes& a, TFamilies& families, TFontSet& font)
{
    QString out;
    const auto value = [&a](const char* name) -> QStringView {
        const QString* v = Find(a, QLatin1String(name));
        return v ? QStringView(*v) : QStringView();
    };
    const auto bounded = [&](const char* name, int low, int high) {
        const int n = Number(value(name).trimmed());
        return n < 0 ? QString() : QString::number(qBound(low, n, high));
    };
    switch (el) {
    case elA:
        Add(out, "href", LinkAddress(value("href")));
        break;
    case elFont: {
        Add(out, "color", Color(value("color")));
        font.Family = families.Kept(value("face"));
        Add(out, "face", font.Family);
        const QString size = value("size").trimmed().toString();
        const int n = Number(size.startsWith(QLatin1Char('+')) || size.startsWith(QLatin1Char('-')) ? size.mid(1) : size);
        if (n >= 0)
            font.Size = size.startsWith(QLatin1Char('+'))   ? QLatin1Char('+') + QString::number(qMin(n, 4))
                        : size.startsWith(QLatin1Char('-')) ? QLatin1Char('-') + QString::number(qMin(n, 3))
                                                            : QString::number(qBound(1, n, 7));
        Add(out, "size", font.Size);
        break;
    }
    case elCenter:
        out += QLatin1String(" align=\"center\"");
        break;
    case elP:
    case elDiv:
    case elH1:
    case elH2:
    case elH3:
    case elH4:
    case elH5:
    case elH6:
        Add(out, "align", OneOf(value("align"), {"left", "right", "center", "justify"}));
        break;
    case elTable:
        Add(out, "align", OneOf(value("align"), {"left", "right", "center"}));
        Add(out, "width", Length(value("width")));
        Add(out, "bgcolor", Color(value("bgcolor")));
        Add(out, "border", bounded("border", 0, 10));
        Add(out, "cellpadding", bounded("cellpadding", 0, 50));
        Add(out, "cellspacing", bounded("cellspacing", 0, 50));
        break;
    case elTr:
        Add(out, "bgcolor", Color(value("bgcolor")));
        Add(out, "valign", OneOf(value("valign"), {"top", "middle", "bottom"}));
        break;
    case elTd:
    case elTh:
        Add(out, "align", OneOf(value("align"), {"left", "right", "center", "justify"}));
        Add(out, "valign", OneOf(value("valign"), {"top", "middle", "bottom"}));
        Add(out, "width", Length(value("width")));
        Add(out, "bgcolor", Color(value("bgcolor")));
        Add(out, "colspan", bounded("colspan", 1, TMailHtml::MaxSpan));
        Add(out, "rowspan", bounded("rowspan", 1, TMailHtml::MaxSpan));
        break;
    case elOl: {
        const QString type = value("type").trimmed().toString();
        if (type.size() == 1 && QStringView(u"1aAiI").contains(type[0]))
            Add(out, "type", type);
        break;
    }
    case elUl:
        Add(out, "type", OneOf(value("type"), {"disc", "circle", "square"}));
        break;
    default:
        break;
    }
    if (el != elCenter && el != elBr && el != elHr && el != elImg)
        Add(out, "style", Style(value("style"), &families, &font));
    return out;
}

// ---- The writer: a stack of the elements it wrote and has not closed ----

// The direction a character gives the text around it: left to right, right to left, a number
// (its own run inside right-to-left text), a control that opens or closes a run; or none.
enum EDirection : quint8 { drNone, drLeft, drRight, drNumber, drControl };

EDirection DirectionOf(char32_t code)
{
    switch (QChar::direction(code)) {
    case QChar::DirL: return drLeft;
    case QChar::DirR:
    case QChar::DirAL: return drRight;
    case QChar::DirEN:
    case QChar::DirAN: return drNumber;
    case QChar::DirLRE:
    case QChar::DirLRO:
    case QChar::DirRLE:
    case QChar::DirRLO:
    case QChar::DirPDF:
    case QChar::DirLRI:
    case QChar::DirRLI:
    case QChar::DirFSI:
    case QChar::DirPDI: return drControl;
    default: return drNone;
    }
}

// Whether the character takes no room of its own in a line: a mark, or a format character (a
// zero-width space or joiner, a direction control). A line holds any number of them, each laid out
// and drawn, so no more than MaxMarks of them follow one another.
bool TakesNoRoom(char32_t code)
{
    return QChar::isMark(code) || QChar::category(code) == QChar::Other_Format;
}

// Chinese and Japanese are written in these together, shaped as one run; each of their
// letters is a place to break a line.
bool IsIdeographic(QChar::Script script)
{
    return script == QChar::Script_Han || script == QChar::Script_Hiragana || script == QChar::Script_Katakana ||
           script == QChar::Script_Bopomofo;
}

// What a letter of the script costs the layout more than a Latin one, in units: the scripts
// shaped letter by letter, those written without blanks between words (their line breaks are
// looked up in a dictionary) most.
qint64 ScriptCost(QChar::Script script)
{
    switch (script) {
    case QChar::Script_Common:
    case QChar::Script_Inherited:
    case QChar::Script_Unknown:
    case QChar::Script_Latin:
    case QChar::Script_Greek:
    case QChar::Script_Cyrillic: return 0;
    case QChar::Script_Thai:
    case QChar::Script_Lao:
    case QChar::Script_Khmer:
    case QChar::Script_Myanmar: return TMailHtml::ComplexScriptCost * 5;
    default: return TMailHtml::ComplexScriptCost;
    }
}

// Where the layout starts a run of its own that it shapes (and finds a font for) apart from the
// text before it: at a change of script or of direction, and at each character that sets a
// direction. Chinese and Japanese count as one script.
class TRuns {
public:
    // Whether the character starts such a run after the characters noted so far.
    bool Changes(char32_t code) const
    {
        const EDirection direction = Direction(code);
        return (Strong(code) && Group(code) != FScript && FScript != QChar::Script_Unknown) ||
               (direction != drNone && direction != FDirection && FDirection != drNone) || direction == drControl;
    }
    void Note(char32_t code)
    {
        const EDirection direction = Direction(code);
        if (direction != drNone && direction != drControl)
            FDirection = direction;
        if (direction == drLeft || direction == drRight)
            FStrong = direction;
        if (Strong(code))
            FScript = Group(code);
    }

private:
    static bool Strong(char32_t code) { return QChar::script(code) > QChar::Script_Common; }
    static QChar::Script Group(char32_t code)
    {
        const QChar::Script script = QChar::script(code);
        return IsIdeographic(script) ? QChar::Script_Han : script;
    }
    // A number in left-to-right text stays in its run.
    EDirection Direction(char32_t code) const
    {
        const EDirection direction = DirectionOf(code);
        return direction == drNumber && FStrong != drRight ? drNone : direction;
    }

    EDirection FDirection = drNone; // of the last character that has one
    EDirection FStrong = drNone;    // of the last letter that has one
    QChar::Script FScript = QChar::Script_Unknown; // of the last letter
};

class TWriter {
public:
    TMailHtml::TFigures F;

    QString Finish()
    {
        PopTo(0);
        QString head = QStringLiteral("<html><body");
        if (!FBackground.isEmpty() || !FForeground.isEmpty()) {
            // A background without a text colour gets one that reads on it, whatever the palette.
            QString text = FForeground;
            if (text.isEmpty())
                text = IsLight(FBackground) ? QStringLiteral("#000000") : QStringLiteral("#ffffff");
            QString style = QStringLiteral("color:") + text + QLatin1Char(';');
            if (!FBackground.isEmpty())
                style += QStringLiteral(" background-color:") + FBackground + QLatin1Char(';');
            Add(head, "style", style);
        }
        return head + QLatin1Char('>') + FOut + QLatin1String("</body></html>");
    }

    void Start(EEl el, const TAttributes& a)
    {
        switch (el) {
        case elBody:
            if (!FBodySeen) {
                FBodySeen = true;
                // Attributes, or the colours of its style as this writer writes them.
                const QString* bg = Find(a, QLatin1String("bgcolor"));
                const QString* text = Find(a, QLatin1String("text"));
                const QString* style = Find(a, QLatin1String("style"));
                FBackground = bg ? Color(*bg) : style ? StyleValue(*style, u"background-color") : QString();
                FForeground = text ? Color(*text) : style ? StyleValue(*style, u"color") : QString();
            }
            return;
        case elWbr:
            Text(QString(QChar(0x200B)));
            return;
        case elTable:
        case elTr:
        case elTd:
        case elTh:
            return StartTablePart(el, a);
        default:
            break;
        }
        if (!IsWritten(el))
            return;
        if (IsBlock(el))
            ClosePInScope();
        if (IsHeading(el) && !FStack.empty() && IsHeading(FStack.back()))
            PopTo(qsizetype(FStack.size()) - 1);
        if (el == elLi) {
            // Beyond its bound a list's item goes on in the open one.
            const qsizetype list = Nearest({elUl, elOl}, {elTable, elTd, elTh});
            if (list >= 0 && FListItems[size_t(Lists(list + 1) - 1)] >= TMailHtml::MaxListItems) {
                ++FLeftOut[el];
                Separator();
                return;
            }
        }
        if (el == elLi || el == elDt || el == elDd)
            CloseItem(el);
        EnsureFlow(el);
        if (el == elLi && !InScope({elUl, elOl}) && CanOpen(2))
            Push(elUl, {});
        if ((el == elDt || el == elDd) && !InScope({elDl}) && CanOpen(2))
            Push(elDl, {});
        if (el == elBr || el == elHr) {
            // A line break costs its block's layout a line of its own.
            FRun = 0;
            const int elements = el == elBr ? 3 : 1;
            if (CanOpen(0) && Afford(TMailHtml::ElementCost * elements * Scale())) {
                Void(el, {}, elements);
                FLine = 0;
            } else {
                Separator();
            }
            return;
        }
        if (el == elImg) {
            const QString* src = Find(a, QLatin1String("src"));
            const QString address = src ? PartAddress(*src) : QString();
            if (address.isEmpty() || F.Pictures >= TMailHtml::MaxPictures || !CanOpen(0))
                return;
            ++F.Pictures;
            QString attributes;
            Add(attributes, "src", address);
            const auto pixels = [&a](const char* name) {
                const QString* v = Find(a, QLatin1String(name));
                const int n = v ? Number(v->trimmed()) : -1;
                return n < 0 ? QString() : QString::number(qBound(1, n, TMailHtml::MaxPixels));
            };
            Add(attributes, "width", pixels("width"));
            Add(attributes, "height", pixels("height"));
            Void(el, attributes);
            return;
        }
        TFontSet font;
        const QString attributes = Attributes(el, a, FFamilies, font);
        if (!CanOpen(1) || !Afford(PushCost(el, font, qsizetype(FStack.size()) - 1, Scale()))) {
            // Beyond the bounds: the element's text goes into the open one.
            ++FLeftOut[el];
            if (IsBlock(el))
                Separator();
            return;
        }
        Push(el, attributes, font);
    }

    void End(EEl el)
    {
        if (el == elBr)
            return Start(elBr, {});
        if (el == elTable || el == elTr || IsCell(el)) {
            if (!FFlatTables.empty()) {
                if (el == elTable) {
                    PopTo(FFlatTables.back().first);
                    if (--FFlatTables.back().second == 0)
                        FFlatTables.pop_back();
                } else {
                    Separator();
                }
                return;
            }
            const qsizetype table = Nearest({elTable}, {});
            if (el == elTable) {
                if (table >= 0)
                    PopTo(table);
                return;
            }
            const qsizetype at = el == elTr ? Nearest({elTr}, {elTable}) : Nearest({elTd, elTh}, {elTable});
            if (at >= 0)
                PopTo(at);
            return;
        }
        if (!IsWritten(el))
            return;
        if (FLeftOut[el] > 0) {
            --FLeftOut[el];
            return;
        }
        const qsizetype at = el == elLi ? Nearest({el}, {elUl, elOl, elTable, elTd, elTh})
                             : el == elDt || el == elDd ? Nearest({el}, {elDl, elTable, elTd, elTh})
                             : IsHeading(el) ? Nearest({elH1, elH2, elH3, elH4, elH5, elH6}, {elTable, elTd, elTh})
                                             : Nearest({el}, {elTable, elTd, elTh});
        if (at >= 0)
            PopTo(at);
    }

    // A blank between the texts of elements left out, where a blank is text.
    void Separator()
    {
        const qint64 cost = CharUnit();
        if (!Afford(cost) || (!FStack.empty() && (FStack.back() == elTable || FStack.back() == elTr ||
                                                  IsList(FStack.back()) || FStack.back() == elDl)))
            return;
        // In preformatted text the blank is a character of its line, as it is when read again: a
        // full line ends there instead.
        const bool breaksLine = std::find(FStack.begin(), FStack.end(), elPre) != FStack.end() &&
                                FLine + 1 > TMailHtml::MaxUnbrokenText;
        FOut += breaksLine ? QLatin1Char('\n') : QLatin1Char(' ');
        ++F.TextChars;
        FBlockChars = breaksLine ? 0 : FBlockChars + 1;
        FLine = breaksLine ? 0 : FLine + 1;
        F.Cost += cost;
        FRun = 0;
    }

    void Text(const QString& text)
    {
        const bool blank = std::all_of(text.begin(), text.end(), IsBlank);
        if (blank) {
            if (!FStack.empty() && (FStack.back() == elTable || FStack.back() == elTr || IsList(FStack.back()) ||
                                    FStack.back() == elDl))
                return;
        } else {
            EnsureFlow(elNone);
        }
        const qint64 scale = Scale();
        // In preformatted text each line is a block of its own.
        const bool lines = std::find(FStack.begin(), FStack.end(), elPre) != FStack.end();
        for (qsizetype i = 0; i < text.size(); ++i) {
            QChar c = text[i];
            const char16_t u = c.unicode();
            const bool pair = c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
            if (pair) {
            } else if (c.isSurrogate() || u == 0 || u == 0xFFFE || u == 0xFFFF) {
                c = QChar(0xFFFD);
            } else if ((u < 0x20 && !IsBlank(c)) || (u >= 0x7F && u < 0xA0)) {
                continue;
            } else if (u == u'\f') {
                c = QLatin1Char(' ');
            }
            const char32_t code = pair ? QChar::surrogateToUcs4(c, text[i + 1]) : char32_t(c.unicode());
            // Marks and format characters beyond MaxMarks in a row are left out (a cluster's
            // layout grows with the square of its length, and a line holds any number of them).
            const bool mark = QChar::isMark(code);
            const bool noRoom = TakesNoRoom(code);
            if (noRoom && FMarks >= TMailHtml::MaxMarks) {
                i += pair ? 1 : 0;
                continue;
            }
            // A long word gets a place to break; its characters cost twice (its layout tries
            // more places to break). A line of preformatted text, which never wraps, is broken.
            const QChar::Script script = QChar::script(code);
            const bool ideograph = IsIdeographic(script);
            qsizetype run = IsBlank(c) || code == 0x200B || ideograph ? 0 : FRun + 1;
            const bool breaks = run > TMailHtml::MaxUnbrokenText;
            if (breaks)
                run = 1;
            const qsizetype line = code == u'\n' ? 0 : FLine + 1;
            const qint64 tabs = FLine == 0 ? 0 : FTabs;
            const bool breaksLine = lines && line > TMailHtml::MaxUnbrokenText;
            // A change of script or of direction (and each character that sets a direction, and
            // a tab in preformatted text) starts a run of its own that the layout shapes (and
            // finds a font for) apart from the text before it; the tab a unit more for each tab
            // before it in its line (its place is found from them). A picture character outside the
            // basic plane (emoji, flags) and a Chinese or Japanese letter cost as a letter of a
            // shaped script twice.
            const bool strong = script > QChar::Script_Common;
            const bool changes = FRuns.Changes(code) || (lines && code == u'\t');
            const qint64 twice = run > 64 ? 2 : 1;
            const qint64 cost = (breaks ? CharUnit() : 0) + twice * CharUnit(breaks ? 1 : 0) +
                                (changes ? twice * TMailHtml::ScriptChangeCost * scale : 0) +
                                (lines && code == u'\t' ? tabs * scale : 0) +
                                (mark ? TMailHtml::MarkCost * scale : 0) +
                                ShapedCost(ideograph || (pair && !strong) ? TMailHtml::ComplexScriptCost * 2
                                                                          : ScriptCost(script),
                                           breaks ? 1 : 0) +
                                ((lines && code == u'\n') || breaksLine ? TMailHtml::ElementCost * scale : 0);
            if (!Afford(cost)) {
                F.Cut = true;
                return;
            }
            if (breaks && !breaksLine) {
                FOut += QChar(0x200B);
                ++F.TextChars;
                ++FBlockChars;
            }
            if (breaksLine) {
                FOut += QLatin1Char('\n');
                ++F.TextChars;
                FBlockChars = 0;
            }
            FLine = breaksLine ? 1 : line;
            FTabs = (breaksLine ? 0 : tabs) + (code == u'\t' ? 1 : 0);
            FMarks = noRoom ? FMarks + 1 : 0;
            FRuns.Note(code);
            if (pair) {
                FOut += c;
                FOut += text[++i];
            } else {
                AppendEscaped(FOut, QStringView(&c, 1));
            }
            ++F.TextChars;
            // A line of preformatted text is a block of its own.
            FBlockChars = lines && code == u'\n' ? 0 : FBlockChars + 1;
            F.Cost += cost;
            FRun = run;
        }
    }

private:
    bool Afford(qint64 cost) const { return F.Cost + cost <= TMailHtml::MaxCost; }

    // What a unit costs inside that many tables, and where the writer is.
    static qint64 ScaleAt(qsizetype tables) { return qint64(1) << qBound(qsizetype(0), tables, qsizetype(20)); }
    qint64 Scale() const { return ScaleAt(qsizetype(FGrids.size())); }

    // What a character of text costs here. Outside tables the layout goes block by block, between
    // which the window serves its events: a short block's characters cost half.
    qint64 CharUnit(qsizetype ahead = 0) const
    {
        return FGrids.empty() && FBlockChars + ahead < TMailHtml::ShortBlockChars ? TMailHtml::CharCost / 2
                                                                                  : TMailHtml::CharCost * Scale();
    }
    // What a character costs more whose shaping costs that many units more: outside tables
    // half that in a short block and twice that in a long one (its runs are laid out anew as
    // the block grows).
    qint64 ShapedCost(qint64 units, qsizetype ahead) const
    {
        if (!FGrids.empty())
            return units * Scale();
        return FBlockChars + ahead < TMailHtml::ShortBlockChars ? units / 2 : units * 2;
    }

    bool CanOpen(int places) const
    {
        return qsizetype(FStack.size()) + places <= TMailHtml::MaxDepth &&
               Afford(TMailHtml::ElementCost * qMax(places, 1) * Scale());
    }

    // The font an element's text is shown in: what the element sets over its parent's.
    struct TFont {
        QString Family, Size;
        quint8 Flags = 0; // bold, italic, raised or lowered
        QString Key() const { return Family + QChar(1) + Size + QChar(1) + QChar(u'0' + Flags); }
    };

    TFont FontOf(EEl el, const TFontSet& set, qsizetype parent) const
    {
        TFont f = parent >= 0 ? FFonts[size_t(parent)] : TFont();
        enum { fBold = 1, fItalic = 2, fShifted = 4 };
        if (el == elB || el == elTh || IsHeading(el))
            f.Flags |= fBold;
        if (el == elI)
            f.Flags |= fItalic;
        if (el == elSub || el == elSup)
            f.Flags |= fShifted;
        if (el == elCode || el == elPre)
            f.Family = QStringLiteral("monospace");
        if (IsHeading(el))
            f.Size = QLatin1String(kNames[el]);
        if (el == elSmall || el == elBig)
            f.Size = QLatin1String(kNames[el]) + f.Size;
        if (!set.Family.isEmpty())
            f.Family = set.Family;
        if (!set.Size.isEmpty())
            f.Size = set.Size;
        if (set.Bold >= 0)
            f.Flags = quint8(set.Bold ? f.Flags | fBold : f.Flags & ~fBold);
        if (set.Italic >= 0)
            f.Flags = quint8(set.Italic ? f.Flags | fItalic : f.Flags & ~fItalic);
        if (f.Size.size() > 32)
            f.Size = f.Size.right(32);
        return f;
    }

    // What opening the element costs inside the element at `parent` at that scale: the element
    // (a block a line's layout of its own, an inline element a run of the text in its own format
    // that the document's parse splits off), a font the document has not used yet (the layout
    // sets each one up once), an item's number in its list (the layout counts the items before
    // it).
    qint64 PushCost(EEl el, const TFontSet& set, qsizetype parent, qint64 scale) const
    {
        qint64 cost = TMailHtml::ElementCost * (IsBlock(el) ? 2 : 1) * scale;
        if (IsInline(el))
            cost += TMailHtml::FormatCost;
        if (!FFontsUsed.contains(FontOf(el, set, parent).Key()))
            cost += TMailHtml::NewFontCost;
        if (el == elLi && !FListItems.empty())
            cost += FListItems.back() * TMailHtml::ListItemCost * scale;
        return cost;
    }

    void Push(EEl el, const QString& attributes, const TFontSet& set = {})
    {
        FOut += QLatin1Char('<') + QLatin1String(kNames[el]) + attributes + QLatin1Char('>');
        const qsizetype parent = qsizetype(FStack.size()) - 1;
        F.Cost += PushCost(el, set, parent, Scale());
        FFonts.push_back(FontOf(el, set, parent));
        FFontsUsed.insert(FFonts.back().Key());
        FStack.push_back(el);
        ++F.Elements;
        F.Depth = qMax(F.Depth, int(FStack.size()));
        if (el == elTable) {
            F.TableNesting = qMax(F.TableNesting, Tables(FStack.size()));
            FGrids.push_back({});
            FGrids.back().Nesting = Tables(FStack.size());
        } else if (el == elTr) {
            ++FGrids.back().Row;
            FGrids.back().RowColumns = 0;
        } else if (IsList(el)) {
            FListItems.push_back(0);
        } else if (el == elLi && !FListItems.empty()) {
            ++FListItems.back();
        }
        if (IsBlock(el) || IsCell(el)) {
            FRun = 0;
            FLine = 0;
            FBlockChars = 0;
        }
    }

    void Void(EEl el, const QString& attributes, int elements = 1)
    {
        FOut += QLatin1Char('<') + QLatin1String(kNames[el]) + attributes + QLatin1Char('>');
        ++F.Elements;
        F.Cost += TMailHtml::ElementCost * elements * Scale();
    }

    void Pop()
    {
        if (IsBlock(FStack.back()) || IsCell(FStack.back()))
            FBlockChars = 0;
        FOut += QLatin1String("</") + QLatin1String(kNames[FStack.back()]) + QLatin1Char('>');
        if (FStack.back() == elTable)
            FGrids.pop_back();
        else if (IsList(FStack.back()))
            FListItems.pop_back();
        FStack.pop_back();
        FFonts.pop_back();
    }

    // Closes the open elements down to `size`; flattened tables opened above that place now end
    // there (the marks stay rising, so there are never more than MaxDepth of them).
    void PopTo(qsizetype size)
    {
        while (qsizetype(FStack.size()) > size)
            Pop();
        while (FFlatTables.size() >= 2 && FFlatTables[FFlatTables.size() - 2].first >= size) {
            FFlatTables[FFlatTables.size() - 2].second += FFlatTables.back().second;
            FFlatTables.pop_back();
        }
        if (!FFlatTables.empty() && FFlatTables.back().first > size)
            FFlatTables.back().first = size;
    }

    // The nearest open element of those names below no element of the boundaries, or -1.
    qsizetype Nearest(std::initializer_list<EEl> names, std::initializer_list<EEl> boundaries) const
    {
        for (qsizetype at = qsizetype(FStack.size()) - 1; at >= 0; --at) {
            if (std::find(names.begin(), names.end(), FStack[at]) != names.end())
                return at;
            if (std::find(boundaries.begin(), boundaries.end(), FStack[at]) != boundaries.end())
                return -1;
        }
        return -1;
    }

    bool InScope(std::initializer_list<EEl> names) const { return Nearest(names, {elTable, elTd, elTh}) >= 0; }

    int Tables(qsizetype upTo) const { return int(std::count(FStack.begin(), FStack.begin() + upTo, elTable)); }
    int Lists(qsizetype upTo) const { return int(std::count_if(FStack.begin(), FStack.begin() + upTo, IsList)); }

    void ClosePInScope()
    {
        if (const qsizetype at = Nearest({elP}, {elTable, elTd, elTh}); at >= 0)
            PopTo(at);
    }

    void CloseItem(EEl el)
    {
        const qsizetype at = el == elLi ? Nearest({elLi}, {elUl, elOl, elTable, elTd, elTh})
                                        : Nearest({elDt, elDd}, {elDl, elTable, elTd, elTh});
        if (at >= 0)
            PopTo(at);
    }

    // Content directly in a table or row goes into a cell of its own, in a list into an item.
    void EnsureFlow(EEl el)
    {
        if (FStack.empty())
            return;
        const EEl top = FStack.back();
        if (top == elTable || top == elTr) {
            OpenCell(qsizetype(FStack.size()) - (top == elTr ? 2 : 1), elTd, {});
        } else if (IsList(top) && el != elLi && CanOpen(1) && FListItems.back() < TMailHtml::MaxListItems &&
                   Afford(PushCost(elLi, {}, qsizetype(FStack.size()) - 1, Scale()))) {
            Push(elLi, {});
        } else if (top == elDl && el != elDt && el != elDd && CanOpen(1) &&
                   Afford(PushCost(elDd, {}, qsizetype(FStack.size()) - 1, Scale()))) {
            Push(elDd, {});
        }
    }

    // The grid of a table: rows and columns so far, the row being filled, the cost charged.
    struct TGrid {
        qint64 Rows = 0, Columns = 0, Row = -1, RowColumns = 0, Charged = 0;
        int Nesting = 1;
        std::vector<qint64> HeldUntil; // by column: the row a cell spanning rows above holds it to
    };

    // The column a cell of a row starts at, as the document places it: past the columns cells
    // of the rows above still hold (a cell spanning rows pushes the cells below it aside).
    static qint64 CellColumn(const TGrid& grid, bool newRow)
    {
        const qint64 row = newRow ? grid.Row + 1 : grid.Row;
        qint64 column = newRow ? 0 : grid.RowColumns;
        while (column < qint64(grid.HeldUntil.size()) && grid.HeldUntil[size_t(column)] > row)
            ++column;
        return column;
    }

    // What a cell of these spans adds to the grid's cost (in a new row when told).
    static qint64 GridCostAdded(const TGrid& grid, bool newRow, int columns, int rows)
    {
        const qint64 row = newRow ? grid.Row + 1 : grid.Row;
        const qint64 width = qMax(grid.Columns, CellColumn(grid, newRow) + columns);
        const qint64 height = qMax(grid.Rows, row + rows);
        return (width * height * TMailHtml::GridCost << qBound(0, grid.Nesting, 20)) - grid.Charged;
    }

    static int Span(const TAttributes& a, const char* name)
    {
        const QString* v = Find(a, QLatin1String(name));
        const int n = v ? Number(v->trimmed()) : -1;
        return qBound(1, n, TMailHtml::MaxSpan);
    }

    // A new cell (and its row when none is open) in the table at `table`; when the cost is
    // spent, the rest of that table is flattened.
    void OpenCell(qsizetype table, EEl el, const TAttributes& a)
    {
        TGrid& grid = FGrids[size_t(Tables(table + 1) - 1)];
        const bool inRow = qsizetype(FStack.size()) > table + 1 && FStack[table + 1] == elTr;
        const qsizetype size = table + (inRow ? 2 : 1);
        const int columns = Span(a, "colspan"), rows = Span(a, "rowspan");
        const qint64 added = GridCostAdded(grid, !inRow, columns, rows);
        TFontSet font;
        const QString attributes = Attributes(el, a, FFamilies, font);
        // The cell's parent is its row (a new one has the table's font).
        const qint64 scale = ScaleAt(grid.Nesting);
        if (!Afford(added + PushCost(el, font, inRow ? table + 1 : table, scale) +
                    (inRow ? 0 : TMailHtml::ElementCost * scale)) ||
            size + (inRow ? 1 : 2) > TMailHtml::MaxDepth) {
            Flatten(table);
            return;
        }
        PopTo(size);
        if (!inRow)
            Push(elTr, {});
        Push(el, attributes, font);
        const qint64 column = CellColumn(grid, false);
        grid.RowColumns = column + columns;
        grid.Columns = qMax(grid.Columns, grid.RowColumns);
        if (rows > 1) {
            if (qint64(grid.HeldUntil.size()) < grid.RowColumns)
                grid.HeldUntil.resize(size_t(grid.RowColumns), 0);
            for (qint64 c = column; c < grid.RowColumns; ++c)
                grid.HeldUntil[size_t(c)] = grid.Row + rows;
        }
        grid.Rows = qMax(grid.Rows, grid.Row + rows);
        grid.Charged += added;
        F.Cost += added;
    }

    // The table at `table` ends here; its remaining rows and cells read as text after it.
    void Flatten(qsizetype table)
    {
        PopTo(table);
        FlatTable();
        Separator();
    }

    void FlatTable()
    {
        const qsizetype depth = qsizetype(FStack.size());
        if (!FFlatTables.empty() && FFlatTables.back().first == depth)
            ++FFlatTables.back().second;
        else
            FFlatTables.push_back({depth, 1});
    }

    void StartTablePart(EEl el, const TAttributes& a)
    {
        if (!FFlatTables.empty()) {
            // Inside a flattened table every table is flattened.
            if (el == elTable)
                FlatTable();
            Separator();
            return;
        }
        if (el == elTable) {
            ClosePInScope();
            EnsureFlow(el);
            const int nesting = Tables(FStack.size()) + 1;
            if (!FFlatTables.empty() || nesting > TMailHtml::MaxTableNesting || !CanOpen(3) ||
                !Afford((TMailHtml::ElementCost * 3 + TMailHtml::GridCost) * ScaleAt(nesting))) {
                FlatTable();
                Separator();
                return;
            }
            TFontSet font;
            const QString attributes = Attributes(elTable, a, FFamilies, font);
            if (!Afford(PushCost(elTable, font, qsizetype(FStack.size()) - 1, Scale()) +
                        (TMailHtml::ElementCost * 2 + TMailHtml::GridCost) * ScaleAt(nesting))) {
                FlatTable();
                Separator();
                return;
            }
            Push(elTable, attributes, font);
            return;
        }
        const qsizetype table = Nearest({elTable}, {});
        if (table < 0) {
            Separator(); // a row or cell outside any table: its text only
            return;
        }
        if (el == elTr) {
            TFontSet font;
            const QString attributes = Attributes(elTr, a, FFamilies, font);
            const qint64 scale = ScaleAt(Tables(table + 1));
            if (!Afford(PushCost(elTr, font, table, scale) + TMailHtml::ElementCost * scale)) {
                Flatten(table);
                return;
            }
            PopTo(table + 1);
            Push(elTr, attributes, font);
            return;
        }
        OpenCell(table, el, a);
    }

    QString FOut;
    std::vector<EEl> FStack;
    std::vector<TGrid> FGrids;         // of the open tables, outermost first
    std::vector<int> FListItems;       // of the open lists
    std::array<qint64, elCount> FLeftOut{}; // starts left out, by element, whose ends are still to come
    // Flattened tables still open: the depth their ends close to, and how many end there.
    std::vector<std::pair<qsizetype, qint64>> FFlatTables;
    qsizetype FRun = 0;        // characters since the last blank
    qsizetype FLine = 0;       // since the last line's end
    int FMarks = 0;            // marks and format characters in a row
    qint64 FTabs = 0;          // in the line of preformatted text
    TRuns FRuns;               // of the text written
    qsizetype FBlockChars = 0; // since the last start or end of a block
    bool FBodySeen = false;
    QString FBackground, FForeground;
    TFamilies FFamilies;
    std::vector<TFont> FFonts; // of the open elements
    QSet<QString> FFontsUsed{TFont().Key()};
};

// ---- The text of the markup: blocks, rows and line breaks as lines, cells apart by a tab ----

class TTextWriter {
public:
    QString Out;

    void Start(EEl el, const TAttributes&)
    {
        if (el == elPre)
            ++FPre;
        if (IsBlock(el) || el == elTr || el == elBr)
            Line(el == elBr);
        else if (IsCell(el))
            Gap(u'\t');
    }

    void End(EEl el)
    {
        if (el == elPre && FPre > 0)
            --FPre;
        if (IsBlock(el) || el == elTr)
            Line(false);
        else if (IsCell(el))
            Gap(u'\t');
    }

    void Text(const QString& text)
    {
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            const char16_t u = c.unicode();
            if (FPre > 0 && u == u'\n') {
                Line(true);
                continue;
            }
            if (FPre > 0 && (u == u' ' || u == u'\t')) {
                Out += c;
                FRun = 0;
                continue;
            }
            if (IsBlank(c)) {
                Gap(u' ');
                continue;
            }
            if (u < 0x20 || (u >= 0x7F && u < 0xA0))
                continue;
            // As in the written HTML, marks and format characters beyond MaxMarks in a row are
            // left out.
            const bool pair = c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
            const bool noRoom = TakesNoRoom(pair ? QChar::surrogateToUcs4(c, text[i + 1]) : char32_t(u));
            if (noRoom && FMarks >= TMailHtml::MaxMarks) {
                i += pair ? 1 : 0;
                continue;
            }
            FMarks = noRoom ? FMarks + 1 : 0;
            if (FGap && !Out.isEmpty() && !Out.endsWith(QLatin1Char('\n'))) {
                Out += QChar(FGap);
                FRun = 0;
            }
            FGap = 0;
            // A long word gets a place to break, as in the written HTML (the layout of a line
            // that cannot break grows with the square of its length).
            if (Out.endsWith(QLatin1Char('\n')) || Out.isEmpty() || u == 0x200B) {
                FRun = 0;
            } else if (FRun >= TMailHtml::MaxUnbrokenText) {
                Out += QChar(0x200B);
                FRun = 0;
            }
            ++FRun;
            if (pair) {
                Out += c;
                Out += text[++i];
            } else {
                Out += c.isSurrogate() || u == 0xFFFE || u == 0xFFFF ? QChar(0xFFFD) : c;
            }
        }
    }

private:
    // A blank before the next text, a tab between cells.
    void Gap(char16_t gap)
    {
        if (FGap != u'\t')
            FGap = gap;
    }

    // A new line; a line break may leave an empty one.
    void Line(bool always)
    {
        FGap = 0;
        if (!Out.isEmpty() && (always || !Out.endsWith(QLatin1Char('\n'))))
            Out += QLatin1Char('\n');
    }

    int FPre = 0;
    char16_t FGap = 0;
    qsizetype FRun = 0; // characters since the last blank
    int FMarks = 0;     // marks and format characters in a row
};

// ---- The tokenizer: one pass, each character read a bounded number of times ----

template <class TOut>
class TTokenizer {
public:
    TTokenizer(QStringView html, TOut& writer) : S(html), W(writer) {}

    void Run()
    {
        const qsizetype n = S.size();
        while (I < n) {
            const qsizetype tag = S.indexOf(QLatin1Char('<'), I);
            const qsizetype end = tag < 0 ? n : tag;
            AddText(end);
            I = end;
            if (I >= n)
                break;
            if (!Markup()) {
                FText += QLatin1Char('<');
                ++I;
            }
        }
        FlushText();
    }

private:
    // Text from I to `end`, references decoded.
    void AddText(qsizetype end)
    {
        while (I < end) {
            const qsizetype amp = S.mid(I, end - I).indexOf(QLatin1Char('&'));
            const qsizetype stop = amp < 0 ? end : I + amp;
            FText += S.mid(I, stop - I);
            I = stop;
            if (I < end)
                I = qMin(end, DecodeReference(S.left(end), I, false, FText));
        }
    }

    void FlushText()
    {
        if (!FText.isEmpty())
            W.Text(FText);
        FText.clear();
    }

    QChar At(qsizetype i) const { return i < S.size() ? S[i] : QChar(); }

    static bool IsAsciiLetter(QChar c)
    {
        const char16_t u = c.unicode();
        return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
    }

    // The markup at I ('<'): false when it is none (the '<' is text).
    bool Markup()
    {
        const qsizetype n = S.size();
        const QChar next = At(I + 1);
        if (S.mid(I, 4) == u"<!--") {
            FlushText();
            qsizetype end;
            if (At(I + 4) == QLatin1Char('>'))
                end = I + 5;
            else if (S.mid(I + 4, 2) == u"->")
                end = I + 6;
            else {
                // Up to "-->" or "--!>".
                end = n;
                for (qsizetype from = I + 4;;) {
                    const qsizetype dashes = S.indexOf(u"--", from);
                    if (dashes < 0)
                        break;
                    if (At(dashes + 2) == QLatin1Char('>')) {
                        end = dashes + 3;
                        break;
                    }
                    if (At(dashes + 2) == QLatin1Char('!') && At(dashes + 3) == QLatin1Char('>')) {
                        end = dashes + 4;
                        break;
                    }
                    from = dashes + 1;
                }
            }
            I = end;
            return true;
        }
        if (next == QLatin1Char('!') || next == QLatin1Char('?')) {
            // Declarations, CDATA and processing instructions: up to the next '>'.
            FlushText();
            const qsizetype close = S.indexOf(QLatin1Char('>'), I + 2);
            I = close < 0 ? n : close + 1;
            return true;
        }
        if (next == QLatin1Char('/')) {
            if (At(I + 2) == QLatin1Char('>')) {
                I += 3;
                return true;
            }
            FlushText();
            if (!IsAsciiLetter(At(I + 2))) {
                const qsizetype close = S.indexOf(QLatin1Char('>'), I + 2);
                I = close < 0 ? n : close + 1;
                return true;
            }
            TAttributes ignored;
            const QString name = ReadName(I + 2);
            if (ReadAttributes(ignored, false))
                W.End(Lookup(name));
            return true;
        }
        if (!IsAsciiLetter(next))
            return false;
        FlushText();
        TAttributes attributes;
        const QString name = ReadName(I + 1);
        if (!ReadAttributes(attributes, true))
            return true; // a tag the input ends in is no tag
        const EEl el = Lookup(name);
        if (el == elDrop || el == elRawText) {
            RawText(name, el == elRawText);
            return true;
        }
        if (el == elPlaintext) {
            FText += S.mid(I);
            I = n;
            return true;
        }
        W.Start(el, attributes);
        return true;
    }

    // The tag name from `at`, in lower case (long names are cut: none of them is known).
    QString ReadName(qsizetype at)
    {
        QString name;
        const qsizetype n = S.size();
        while (at < n && !IsBlank(S[at]) && S[at] != QLatin1Char('/') && S[at] != QLatin1Char('>')) {
            if (name.size() < 16)
                name += AsciiLower(S[at]);
            ++at;
        }
        I = at;
        return name;
    }

    // The attributes up to the tag's '>', I then past it; false (I at the end) when the input
    // ends first.
    bool ReadAttributes(TAttributes& attributes, bool keep)
    {
        const qsizetype n = S.size();
        while (true) {
            while (I < n && (IsBlank(S[I]) || S[I] == QLatin1Char('/')))
                ++I;
            if (I >= n)
                return false;
            if (S[I] == QLatin1Char('>')) {
                ++I;
                return true;
            }
            const qsizetype nameStart = I++;
            while (I < n && !IsBlank(S[I]) && S[I] != QLatin1Char('/') && S[I] != QLatin1Char('>') &&
                   S[I] != QLatin1Char('='))
                ++I;
            const QStringView name = S.mid(nameStart, I - nameStart);
            qsizetype at = I;
            while (at < n && IsBlank(S[at]))
                ++at;
            QStringView value;
            if (At(at) == QLatin1Char('=')) {
                ++at;
                while (at < n && IsBlank(S[at]))
                    ++at;
                const QChar quote = At(at);
                if (quote == QLatin1Char('"') || quote == QLatin1Char('\'')) {
                    const qsizetype close = S.indexOf(quote, at + 1);
                    if (close < 0) {
                        I = n;
                        return false;
                    }
                    value = S.mid(at + 1, close - at - 1);
                    I = close + 1;
                } else {
                    const qsizetype start = at;
                    while (at < n && !IsBlank(S[at]) && S[at] != QLatin1Char('>'))
                        ++at;
                    value = S.mid(start, at - start);
                    I = at;
                }
            }
            if (keep && attributes.size() < 32 && name.size() <= 16) {
                const QString lower = name.toString().toLower();
                if (!Find(attributes, QLatin1String(lower.toLatin1())))
                    attributes.push_back({lower, Decoded(value.left(4096), true)});
            }
        }
    }

    // The raw text of a script, style sheet, title or text area, up to its end tag; kept as text
    // or dropped. I is left at the end tag, which then ends nothing.
    void RawText(const QString& name, bool keep)
    {
        const qsizetype n = S.size();
        qsizetype from = I, end = n;
        while (true) {
            const qsizetype close = S.indexOf(u"</", from);
            if (close < 0)
                break;
            const QStringView after = S.mid(close + 2, name.size());
            const QChar follows = At(close + 2 + name.size());
            if (after.compare(name, Qt::CaseInsensitive) == 0 &&
                (follows.isNull() || IsBlank(follows) || follows == QLatin1Char('/') || follows == QLatin1Char('>'))) {
                end = close;
                break;
            }
            from = close + 2;
        }
        if (keep)
            AddText(end);
        I = end;
    }

    QStringView S;
    TOut& W;
    qsizetype I = 0;
    QString FText;
};

} // namespace

QString TMailHtml::Rewrite(QStringView html, TFigures* figures)
{
    TWriter writer;
    TTokenizer<TWriter>(html.left(MaxInputChars), writer).Run();
    if (html.size() > MaxInputChars)
        writer.F.Cut = true;
    QString out = writer.Finish();
    if (figures)
        *figures = writer.F;
    return out;
}

QString TMailHtml::Text(QStringView html)
{
    TTextWriter writer;
    TTokenizer<TTextWriter>(html.left(MaxTextInputChars), writer).Run();
    return writer.Out.trimmed();
}

QString TMailHtml::ShownText(QStringView text, ETextCut* cut)
{
    QString out;
    out.reserve(qMin(text.size(), MaxShownChars) + qMin(text.size(), MaxShownChars) / MaxUnbrokenText + 64);
    ETextCut at = text.size() > MaxShownChars ? tcChars : tcNone;
    const QStringView shown = text.left(MaxShownChars);
    qsizetype lines = 1;
    qint64 lineCost = 0;
    qint64 tabs = 0;   // in the line
    qsizetype run = 0; // characters since the last blank
    int marks = 0;     // marks and format characters in a row
    TRuns runs;
    const auto newLine = [&] {
        lineCost = tabs = run = marks = 0;
        runs = TRuns();
        ++lines;
    };
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const QChar c = shown[i];
        // A line ends at a line feed, a carriage return (one before a line feed is the same
        // end), a paragraph separator or a line separator; the last is written as a line feed,
        // else its lines would stay in one block, which the page lays out whole.
        if (c == QLatin1Char('\r') && i + 1 < shown.size() && shown[i + 1] == QLatin1Char('\n')) {
            out += c;
            continue;
        }
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator ||
            c == QChar::LineSeparator) {
            if (lines >= MaxShownLines) {
                at = tcLines;
                break;
            }
            out += c == QChar::LineSeparator ? QChar(QLatin1Char('\n')) : c;
            newLine();
            continue;
        }
        const bool pair = c.isHighSurrogate() && i + 1 < shown.size() && shown[i + 1].isLowSurrogate();
        const char32_t code = pair ? QChar::surrogateToUcs4(c, shown[i + 1]) : char32_t(c.unicode());
        const bool mark = QChar::isMark(code);
        const bool noRoom = TakesNoRoom(code);
        if (noRoom && marks >= MaxMarks) {
            i += pair ? 1 : 0;
            continue;
        }
        const QChar::Script script = QChar::script(code);
        const bool ideograph = IsIdeographic(script);
        const auto costOf = [&] {
            return 1 + (runs.Changes(code) ? 2 * ScriptChangeCost : 0) +
                   (DirectionOf(code) == drControl ? 3 * ScriptChangeCost / CharCost : 0) + (mark ? MarkCost : 0) +
                   (ideograph || (pair && script <= QChar::Script_Common) ? ComplexScriptCost * 2 : ScriptCost(script)) /
                       CharCost +
                   (c == QLatin1Char('\t') ? tabs : 0);
        };
        qint64 cost = costOf();
        if (lineCost > 0 && lineCost + cost > MaxLineCost) {
            // The line goes on in a new one.
            if (lines >= MaxShownLines) {
                at = tcLines;
                break;
            }
            out += QLatin1Char('\n');
            newLine();
            cost = costOf();
        }
        if (c.isSpace() || code == 0x200B || ideograph) {
            run = 0;
        } else if (++run > MaxUnbrokenText) {
            out += QChar(0x200B);
            run = 1;
        }
        lineCost += cost;
        tabs += c == QLatin1Char('\t') ? 1 : 0;
        marks = noRoom ? marks + 1 : 0;
        runs.Note(code);
        out += c;
        if (pair)
            out += shown[++i];
    }
    if (cut)
        *cut = at;
    return out;
}
