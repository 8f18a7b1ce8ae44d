/*
 * Turns the published properties of QObjects into tag-only XML text and back, and stores that text
 * in files and streams, enciphered when a password is set. Saving walks a sorted property table
 * through WriteProperty, one line per non-empty value; collections and lists then append their
 * entries. Loading finds the root element, walks its children in text order and looks each name up
 * in the same table. That table is built once per class and shared behind a mutex. Nested objects
 * are filled in place. Attributes are not understood: a walk ends at the first tag without a
 * matching closing tag.
 */
#include "zevxmlobject.h"

#include "platform/paths.h"
#include "platform/winerror.h"
#include "zevcipher.h"
#include "zevsafefile.h"
#include "zevxmlvariant.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QIODevice>
#include <QLocale>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QMutex>
#include <QRegularExpression>
#include <QTime>
#include <QVarLengthArray>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace {

QString Msg(const std::exception& e) { return QString::fromUtf8(e.what()); }

// Throws for text that does not convert. ReadPublishedPropertiesXML swallows the exception and
// keeps the old value, while the strict path lets it through.
[[noreturn]] void ConvertError(const QByteArray& text, const char* what)
{
    throw EXMLException(QStringLiteral("'%1' is not a valid %2").arg(QString::fromUtf8(text), QLatin1String(what)));
}

// Gives -1 for a byte that is no hex digit; callers test the sign before they use the value.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Bytes outside this set are written as references. That covers &, <, quotes and every byte from
// 128 up, so a non-ASCII character becomes one reference per UTF-8 byte: é is written as
// &#xC3;&#xA9;.
bool KeptByEscape(uchar c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ' || c == '!' ||
           c == ',' || c == '-' || c == '.' || c == '/' || c == ':' || c == ';' || c == '=' || c == '[' ||
           c == '\\' || c == ']' || c == '_';
}

// Strips blanks and control bytes from both ends. The comparison goes through uchar because a
// UTF-8 byte above 127 could be negative as char and would be cut off too.
QByteArray TrimControls(const QByteArray& text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && uchar(text[b]) <= 32) ++b;
    while (e > b && uchar(text[e - 1]) <= 32) --e;
    return text.mid(b, e - b);
}

// ---- date-times as days since 1899-12-30, without time zones ----------------------------------
const QDate kEpoch(1899, 12, 30);
constexpr qint64 kMsPerDay = 86400000;

// Splits a day count into a date and the milliseconds of that day. The fraction counts forward
// from midnight for negative values as well: -1.25 has the whole part -1 and the fraction 0.25,
// which is 1899-12-29 06:00.
bool SplitDays(double value, QDate& date, int& ms)
{
    // Has to come first: llround and the cast to qint64 have no usable result for NaN, infinities
    // or huge numbers.
    if (!std::isfinite(value) || value < -693593.0 || value > 2958466.0)
        return false;
    const double whole = std::trunc(value);
    qint64 msecs = std::llround(std::fabs(value - whole) * double(kMsPerDay));
    qint64 days = qint64(whole);
    // Rounding can reach a full day: the fraction of 1.999999999999 rounds to 86400000 ms, which
    // becomes day 2 at midnight. For a negative value the carry moves away from zero, from -1 to
    // -2.
    if (msecs >= kMsPerDay) {
        msecs -= kMsPerDay;
        days += value >= 0 ? 1 : -1;
    }
    date = kEpoch.addDays(days);
    ms = int(msecs);
    return date.isValid();
}

// Inverse of SplitDays. 1899-12-29 06:00 gives days = -1 and frac = 0.25, so the fraction is
// subtracted to reach -1.25. An invalid date counts as day 0.
double JoinDays(const QDate& date, int ms)
{
    const double days = date.isValid() ? double(kEpoch.daysTo(date)) : 0.0;
    const double frac = double(ms) / double(kMsPerDay);
    return days >= 0 ? days + frac : days - frac;
}

// ---- property kinds ----------------------------------------------------------------------------
enum class PK {
    // Selects the branch in WriteProperty and ReadProperty, so a new kind needs a case in both as
    // well as in KindOf. Properties of kind None are neither written nor read.
    None, Int32, Int64, Set, Enum, Bool, Char8, CharW, Float, DateTime, Date, Time,
    String8, StringW, XMLStr, MIMEStr, Color, Variant, Object, StringList
};

// Enum holds a usable enumerator just for the kinds Set and Enum.
struct TPropInfo {
    QMetaProperty Prop;
    PK Kind = PK::None;
    QMetaEnum Enum;
};

// Sorted fixes the order in which properties are written. ByName holds positions in it, so the two
// must be built together.
struct TClassInfo {
    QList<TPropInfo> Sorted;
    QHash<QByteArray, qsizetype> ByName; // upper-cased name -> index in Sorted

    // The pointer returned leads into Sorted and stays good because a table is not changed once
    // ClassInfoOf has published it.
    const TPropInfo* Find(const QByteArray& name) const
    {
        // Upper-cased on the stack: looked up for every element read.
        QVarLengthArray<char, 64> upper(name.size());
        for (qsizetype i = 0; i < name.size(); ++i) {
            const char c = name[i];
            upper[i] = c >= 'a' && c <= 'z' ? char(c - 32) : c;
        }
        // fromRawData wraps the stack buffer without copying it, so this key may serve for the
        // look-up but must not be stored.
        const auto it = ByName.constFind(QByteArray::fromRawData(upper.constData(), upper.size()));
        return it == ByName.constEnd() ? nullptr : &Sorted[*it];
    }
};

// Finds the enumerator behind a property, first by Qt's own answer, then by searching the
// meta-object that belongs to the value's type. An invalid QMetaEnum means that nothing matched.
QMetaEnum EnumOf(const QMetaProperty& p)
{
    if (p.isEnumType())
        return p.enumerator();
    const QMetaObject* mo = p.metaType().metaObject();
    if (!mo)
        return {};
    // Reduces the type name to the bare enumerator name: QFlags<Space::TOption> loses 7 characters
    // in front and 1 behind, then everything up to the last "::", leaving TOption.
    QByteArray name = p.metaType().name();
    if (name.startsWith("QFlags<") && name.endsWith('>'))
        name = name.mid(7, name.size() - 8);
    const qsizetype sep = name.lastIndexOf("::");
    if (sep >= 0)
        name = name.mid(sep + 2);
    for (int i = 0; i < mo->enumeratorCount(); ++i) {
        const QMetaEnum e = mo->enumerator(i);
        // A flags type has two names, that of the flags and that of the enum beneath it; the
        // property's type may carry either.
        if (name == e.name() || name == e.enumName())
            return e;
    }
    return {};
}

// Maps a property's type to the kind that steers reading and writing, and fills e for
// enumerations.
PK KindOf(const QMetaProperty& p, QMetaEnum& e)
{
    const QMetaType t = p.metaType();
    switch (t.id()) {
    case QMetaType::Bool: return PK::Bool;
    // Unsigned types share the signed kinds. Their bits survive the trip: 4294967295 in a UInt is
    // written as -1, and MakeInteger turns -1 back into the same four bytes.
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::Short: case QMetaType::UShort:
    case QMetaType::SChar: case QMetaType::UChar:
        return PK::Int32;
    case QMetaType::Long: case QMetaType::ULong: case QMetaType::LongLong: case QMetaType::ULongLong:
        return PK::Int64;
    case QMetaType::Char: return PK::Char8;
    case QMetaType::QChar: case QMetaType::Char16: return PK::CharW;
    case QMetaType::Float: case QMetaType::Double: return PK::Float;
    case QMetaType::QByteArray: return PK::String8;
    case QMetaType::QString: return PK::StringW;
    case QMetaType::QVariant: return PK::Variant;
    case QMetaType::QStringList: return PK::StringList;
    default: break;
    }
    // The ids of these types are assigned at run time, so they cannot be case labels and are
    // compared one by one.
    if (t == QMetaType::fromType<XMLString>()) return PK::XMLStr;
    if (t == QMetaType::fromType<XMLMIMEString>()) return PK::MIMEStr;
    if (t == QMetaType::fromType<XMLRGBTColor>()) return PK::Color;
    if (t == QMetaType::fromType<XMLDateTime>()) return PK::DateTime;
    if (t == QMetaType::fromType<XMLDate>()) return PK::Date;
    if (t == QMetaType::fromType<XMLTime>()) return PK::Time;
    if (t.flags() & QMetaType::PointerToQObject) return PK::Object;
    // An enumeration that the meta-object system does not know has no key names to write, so it
    // falls through to None.
    if (t.flags() & QMetaType::IsEnumeration) {
        e = EnumOf(p);
        if (e.isValid())
            return e.isFlag() ? PK::Set : PK::Enum;
    }
    return PK::None;
}

// Names compared without case the way the file order needs it: ASCII letters upper-cased, byte
// by byte, a prefix first.
bool NameLess(const QByteArray& a, const QByteArray& b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        uchar x = uchar(a[i]), y = uchar(b[i]);
        // Upper-casing decides where the underscore goes: AB sorts before A_B because B is 66 and
        // the underscore 95. Lower-casing would reverse them, with b at 98, and so change the
        // order of lines in the files.
        if (x >= 'a' && x <= 'z') x -= 32;
        if (y >= 'a' && y <= 'z') y -= 32;
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

// Returns the property table of a class, building it at the first request. The reference stays
// valid for later use without the lock, since each table has its own heap block and no entry is
// removed or rebuilt.
const TClassInfo& ClassInfoOf(const QMetaObject* mo)
{
    static QMutex lock;
    // Owned by the cache, so that nothing is left allocated when the process ends.
    static std::unordered_map<const QMetaObject*, std::unique_ptr<TClassInfo>> cache;
    // Held during the build too, so two threads asking for the same new class cannot both build
    // and insert a table.
    QMutexLocker guard(&lock);
    if (const auto known = cache.find(mo); known != cache.end())
        return *known->second;
    auto owned = std::make_unique<TClassInfo>();
    TClassInfo* info = owned.get();
    // Leaves out the properties of QObject itself, so objectName does not reach the file.
    const int first = QObject::staticMetaObject.propertyCount();
    // Most derived first, so that a redeclared property wins.
    for (int i = mo->propertyCount() - 1; i >= first; --i) {
        TPropInfo p;
        p.Prop = mo->property(i);
        const QByteArray upper = QByteArray(p.Prop.name()).toUpper();
        // Names are compared upper-cased, so two properties that differ only in case count as one,
        // and the one met first, from the more derived class, stays.
        if (info->ByName.contains(upper))
            continue;
        p.Kind = KindOf(p.Prop, p.Enum);
        // The -1 only marks the name as taken. Real positions are known after the sort and are
        // filled in by the last loop.
        info->ByName.insert(upper, -1);
        info->Sorted.append(p);
    }
    std::stable_sort(info->Sorted.begin(), info->Sorted.end(), [](const TPropInfo& a, const TPropInfo& b) {
        return NameLess(a.Prop.name(), b.Prop.name());
    });
    for (qsizetype i = 0; i < info->Sorted.size(); ++i)
        info->ByName[QByteArray(info->Sorted[i].Prop.name()).toUpper()] = i;
    // Moving the unique_ptr hands over ownership but leaves the table at its address, so info can
    // still be returned below.
    cache.emplace(mo, std::move(owned));
    return *info;
}

// ---- raw integers of any size ------------------------------------------------------------------
bool IsUnsignedType(const QMetaType& t)
{
    switch (t.id()) {
    case QMetaType::UInt: case QMetaType::UShort: case QMetaType::UChar: case QMetaType::ULong:
    case QMetaType::ULongLong:
        return true;
    default:
        // Enumerations have no built-in id; this flag tells whether their underlying type is
        // unsigned.
        return bool(t.flags() & QMetaType::IsUnsignedEnumeration);
    }
}

// Reads the stored bytes by size and signedness instead of asking QVariant to convert, so one
// routine serves plain integers, enumerations and flags.
qint64 RawInteger(const QVariant& v)
{
    const QMetaType t = v.metaType();
    const void* d = v.constData();
    const bool u = IsUnsignedType(t);
    switch (t.sizeOf()) {
    case 1: return u ? qint64(*static_cast<const quint8*>(d)) : qint64(*static_cast<const qint8*>(d));
    case 2: return u ? qint64(*static_cast<const quint16*>(d)) : qint64(*static_cast<const qint16*>(d));
    case 4: return u ? qint64(*static_cast<const quint32*>(d)) : qint64(*static_cast<const qint32*>(d));
    // An unsigned value above the signed maximum comes out negative here; MakeInteger restores the
    // same eight bytes.
    case 8: return *static_cast<const qint64*>(d);
    default: return 0;
    }
}

// A value of type t holding the low bytes of `value`.
QVariant MakeInteger(const QMetaType& t, qint64 value)
{
    // Each width has its own variable, so src points to the right bytes whatever the byte order of
    // the machine.
    const qint8 v1 = qint8(value);
    const qint16 v2 = qint16(value);
    const qint32 v4 = qint32(value);
    const void* src = &value;
    switch (t.sizeOf()) {
    case 1: src = &v1; break;
    case 2: src = &v2; break;
    case 4: src = &v4; break;
    default: break;
    }
    // QVariant copies the bytes at src during construction, so pointing at locals is fine.
    return QVariant(t, src);
}

// Accepts decimal text within the inclusive bounds. Empty text, hex forms such as 0x10 and
// trailing letters raise an error, as does a number too big for 64 bits.
qint64 ParseInteger(const QByteArray& text, qint64 min, qint64 max)
{
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    if (!ok || v < min || v > max)
        ConvertError(text, "integer value");
    return v;
}

// A QVariant of a pointer type stores the pointer itself, so constData gives the address of the
// pointer and has to be dereferenced once. Other values give nullptr.
QObject* ObjectOf(const QVariant& v)
{
    return v.isValid() && (v.metaType().flags() & QMetaType::PointerToQObject)
               ? *static_cast<QObject* const*>(v.constData())
               : nullptr;
}

QByteArray UTF8Escaped(const QString& text) { return EscapeXMLText(text.toUtf8()); }

// Writes the low byte first: 0x112233 becomes "$332211". The top byte of the int is dropped.
QByteArray ColorText(int color)
{
    const uint c = uint(color);
    // Exactly fits: the dollar sign, six digits and the ending zero.
    char buf[8];
    std::snprintf(buf, sizeof buf, "$%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    return buf;
}

// Reads one to six hex digits after the dollar sign and swaps the outer bytes back: "$332211"
// gives 0x112233. Shorter text counts as having zeros in front, so "$FF" is the same as "$0000FF".
int ParseColor(const QByteArray& text)
{
    if (text.size() < 2 || text.size() > 7 || text[0] != '$')
        ConvertError(text, "colour value");
    uint rgb = 0;
    for (qsizetype i = 1; i < text.size(); ++i) {
        const int d = HexDigit(text[i]);
        if (d < 0)
            ConvertError(text, "colour value");
        rgb = rgb * 16 + uint(d);
    }
    return int(((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16));
}

// "<tag>body</tag>" and a line end added to out, without a buffer of its own.
void AppendElementLine(QByteArray& out, QByteArrayView tag, QByteArrayView body)
{
    // The line end lies outside the element. The reader searches for the next "<" and so passes
    // over it.
    out.append('<').append(tag).append('>').append(body).append("</").append(tag).append(">\r\n");
}

// ---- nested objects ------------------------------------------------------------------------------
QByteArray NestedBody(const QObject* o)
{
    // An empty body makes WritePublishedPropertiesXML leave out the line, so a null object has no
    // element in the text.
    if (!o)
        return {};
    // The interface is asked before the concrete classes, so an object that has both supplies its
    // body through the interface. LoadNested tests in the same order; the two must agree or text
    // written one way would be read another way.
    if (auto* i = qobject_cast<const IZEVXMLPersistent*>(o))
        return XMLWriteRawText(i->GetXMLBody());
    if (auto* c = qobject_cast<const TZEVXMLCollection*>(o))
        return c->GetXMLBody();
    if (auto* ci = qobject_cast<const TZEVXMLCollectionItem*>(o))
        return ci->GetXMLBody();
    if (auto* x = qobject_cast<const TZEVXMLObject*>(o))
        return x->GetXMLBody();
    if (auto* l = qobject_cast<const TZEVXMLList*>(o))
        return l->GetXMLBody();
    return {};
}

// Fills an object that already exists and creates none: for a null pointer the content is dropped.
void LoadNested(QObject* o, const QByteArray& body, const char* propertyName)
{
    if (!o)
        return;
    try {
        if (auto* i = qobject_cast<IZEVXMLPersistent*>(o))
            i->LoadFromXMLBody(XMLReadRawText(body));
        else if (auto* c = qobject_cast<TZEVXMLCollection*>(o))
            c->LoadFromXMLBody(body);
        else if (auto* ci = qobject_cast<TZEVXMLCollectionItem*>(o))
            ci->LoadFromXMLBody(body);
        else if (auto* x = qobject_cast<TZEVXMLObject*>(o))
            x->LoadFromXMLBody(body);
        else if (auto* l = qobject_cast<TZEVXMLList*>(o))
            l->LoadFromXMLBody(body);
    } catch (const std::exception& e) {
        // Every level puts the message from below in brackets and adds its own name, so a deep
        // failure reads from the inside out.
        throw EXMLException("(" + Msg(e) + ")Error with property - " + QLatin1String(propertyName));
    }
}

// ---- one property ----------------------------------------------------------------------------------
QByteArray WriteProperty(const QObject* object, const TPropInfo& info)
{
    // Kinds without a text form are not even read, so their getters do not run.
    if (info.Kind == PK::None)
        return {};
    const QVariant v = info.Prop.read(object);
    switch (info.Kind) {
    case PK::Int32:
    // A set is written as the number of its bits, not by key names. The cast to qint32 matches the
    // range that ReadProperty accepts.
    case PK::Set: return QByteArray::number(qint32(RawInteger(v)));
    case PK::Int64: return QByteArray::number(RawInteger(v));
    case PK::Color: return ColorText(v.value<XMLRGBTColor>().Value);
    case PK::Enum: {
        // A value without a key gives null and thus no line at all. Reading such a text later
        // leaves the property at whatever it then holds.
        const char* key = info.Enum.valueToKey(int(RawInteger(v)));
        return key ? EscapeXMLText(key) : QByteArray();
    }
    case PK::Bool: return v.toBool() ? "True" : "False";
    case PK::Char8: return EscapeXMLText(QByteArray(1, v.value<char>()));
    case PK::CharW: return UTF8Escaped(QString(v.toChar()));
    // The flag asks for the shortest text at single precision, so a float of 0.1 is written as 0.1
    // and not as 0.10000000149011612.
    case PK::Float: return XMLFloatToText(v.toDouble(), v.metaType().id() == QMetaType::Float);
    case PK::DateTime: return XMLDateTimeToText(v.value<XMLDateTime>().Value, TZEVXMLDateKind::DateTime);
    case PK::Date: return XMLDateTimeToText(v.value<XMLDate>().Value, TZEVXMLDateKind::Date);
    case PK::Time: return XMLDateTimeToText(v.value<XMLTime>().Value, TZEVXMLDateKind::Time);
    case PK::String8: return EscapeXMLText(v.toByteArray());
    case PK::StringW: return UTF8Escaped(v.toString());
    case PK::XMLStr: return XMLWriteRawText(v.value<XMLString>());
    case PK::MIMEStr: return Base64Encode(v.value<XMLMIMEString>());
    case PK::Variant: return VariantToXML(v);
    // Two layers: first the comma text, then the escaping. The entries "a b" and "c" become the
    // text "a b",c, whose quotes are then written as &#x22;.
    case PK::StringList: return EscapeXMLText(StringListToCommaText(v.toStringList()));
    case PK::Object: return NestedBody(ObjectOf(v));
    case PK::None: break;
    }
    return {};
}

// Converts content by the property's kind and writes it to the object. Text that does not convert
// throws before the write, so the old value stays.
void ReadProperty(QObject* object, const TPropInfo& info, const QByteArray& content)
{
    const QMetaProperty& p = info.Prop;
    // Comes before the writable test because a nested object is filled through its pointer; its
    // property is often read-only.
    if (info.Kind == PK::Object) {
        LoadNested(ObjectOf(p.read(object)), content, p.name());
        return;
    }
    if (info.Kind == PK::None || !p.isWritable())
        return;
    const QMetaType t = p.metaType();
    QVariant value;
    switch (info.Kind) {
    case PK::Int32:
    case PK::Set: value = MakeInteger(t, ParseInteger(UnescapeXMLText(content), INT32_MIN, INT32_MAX)); break;
    case PK::Int64: value = MakeInteger(t, ParseInteger(UnescapeXMLText(content), INT64_MIN, INT64_MAX)); break;
    case PK::Color: value = QVariant::fromValue(XMLRGBTColor(ParseColor(UnescapeXMLText(content)))); break;
    case PK::Enum: {
        const QByteArray name = UnescapeXMLText(content);
        // Key names are matched without case, and i equal to keyCount afterwards means that no key
        // fitted. Numbers are not accepted in place of a name.
        int i = 0;
        while (i < info.Enum.keyCount() && name.compare(info.Enum.key(i), Qt::CaseInsensitive) != 0)
            ++i;
        if (i == info.Enum.keyCount())
            ConvertError(name, "member of the enumeration");
        value = MakeInteger(t, info.Enum.value(i));
        break;
    }
    case PK::Bool: {
        const QByteArray text = UnescapeXMLText(content);
        if (text.compare("True", Qt::CaseInsensitive) == 0)
            value = true;
        else if (text.compare("False", Qt::CaseInsensitive) == 0)
            value = false;
        else
            ConvertError(text, "Boolean value");
        break;
    }
    case PK::Char8: {
        const QByteArray text = UnescapeXMLText(content);
        // Just the first byte counts; an element without text gives the zero character.
        value = QVariant::fromValue(text.isEmpty() ? '\0' : text[0]);
        break;
    }
    case PK::CharW: {
        const QString text = QString::fromUtf8(UnescapeXMLText(content));
        // Takes the first UTF-16 unit. MakeInteger builds the value in the property's own type, be
        // it QChar or char16_t.
        value = MakeInteger(t, text.isEmpty() ? 0 : text[0].unicode());
        break;
    }
    case PK::Float: {
        const double d = XMLTextToFloat(UnescapeXMLText(content));
        value = t.id() == QMetaType::Float ? QVariant(float(d)) : QVariant(d);
        break;
    }
    case PK::DateTime:
        value = QVariant::fromValue(XMLDateTime(XMLTextToDateTime(UnescapeXMLText(content), TZEVXMLDateKind::DateTime)));
        break;
    case PK::Date:
        value = QVariant::fromValue(XMLDate(XMLTextToDateTime(UnescapeXMLText(content), TZEVXMLDateKind::Date)));
        break;
    case PK::Time:
        value = QVariant::fromValue(XMLTime(XMLTextToDateTime(UnescapeXMLText(content), TZEVXMLDateKind::Time)));
        break;
    case PK::String8: value = UnescapeXMLText(content); break;
    case PK::StringW: value = QString::fromUtf8(UnescapeXMLText(content)); break;
    case PK::XMLStr: value = QVariant::fromValue(XMLString(XMLReadRawText(content))); break;
    case PK::MIMEStr: value = QVariant::fromValue(XMLMIMEString(XMLMIMEDecode(content))); break;
    case PK::Variant:
        // XMLToVariant is handed the present value to work on instead of an invalid QVariant.
        value = p.read(object);
        XMLToVariant(content, value);
        break;
    case PK::StringList: value = CommaTextToStringList(UnescapeXMLText(content)); break;
    case PK::Object:
    case PK::None: return;
    }
    // A refused write is raised like a failed conversion; the lenient reader ignores it and the
    // strict one passes it on.
    if (!p.write(object, std::move(value)))
        throw EXMLException(QStringLiteral("Could not set property %1").arg(QLatin1String(p.name())));
}

} // namespace

// ---- text routines -----------------------------------------------------------------------------
QByteArray EscapeXMLText(const QByteArray& text)
{
    // Writes each byte either as it is or as a six-byte reference with two upper-case hex digits:
    // "a<b" becomes "a&#x3C;b".
    static const char hex[] = "0123456789ABCDEF";
    qsizetype lead = 0, trail = 0;
    while (lead < text.size() && text[lead] == ' ') ++lead;
    while (trail < text.size() - lead && text[text.size() - 1 - trail] == ' ') ++trail;
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const uchar c = uchar(text[i]);
        // UnescapeXMLText trims the ends, so blanks there must be written as references to
        // survive: " a" becomes "&#x20;a". For a text of three blanks lead is 3 and trail stays 0,
        // as its loop stops where lead ends.
        const bool edgeBlank = c == ' ' && (i < lead || i >= text.size() - trail);
        if (KeptByEscape(c) && !edgeBlank) {
            out.append(char(c));
        } else {
            out.append("&#x");
            out.append(hex[c >> 4]);
            out.append(hex[c & 15]);
            out.append(';');
        }
    }
    return out;
}

// Decodes references to bytes with two hex digits, the form that EscapeXMLText writes. Named
// references such as &amp; and decimal ones stay as they are.
QByteArray DecodeXMLCharRefs(const QByteArray& text)
{
    if (!text.contains('&'))
        return text;
    // Built backwards from the end; a decoded byte is never part of a later match.
    QByteArray out;
    out.reserve(text.size());
    qsizetype k = text.size();
    // The text "&#x26;#x41;" gives "&#x41;" and not "A": the "&" decoded last is appended to out
    // and is not looked at again.
    while (k > 0) {
        if (k >= 6) {
            const char* s = text.constData() + k - 6;
            const int hi = HexDigit(s[3]), lo = HexDigit(s[4]);
            if (s[0] == '&' && s[1] == '#' && s[2] == 'x' && hi >= 0 && lo >= 0) {
                out.append(char(hi * 16 + lo));
                k -= 6;
                continue;
            }
        }
        out.append(text[--k]);
    }
    // The bytes were collected from last to first, so they are turned round once at the end.
    std::reverse(out.begin(), out.end());
    return out;
}

QByteArray UnescapeXMLText(const QByteArray& text)
{
    // Such content is taken as it stands, without trimming or decoding. Nine bytes in front and
    // three behind are cut: "<![CDATA[ab]]>" has 14, and mid(9, 2) leaves "ab". The marker must be
    // the very first bytes.
    if (text.size() >= 9 && text.left(9).compare("<![CDATA[", Qt::CaseInsensitive) == 0)
        return text.size() > 12 ? text.mid(9, text.size() - 12) : QByteArray();
    // Trimming goes before decoding; the other way round, blanks that were written as references
    // would be cut off as well.
    return DecodeXMLCharRefs(TrimControls(text));
}

// Gives whatever stands between the next "<" and ">", which may be a closing tag, a comment or a
// tag with attributes; the caller has to judge. On false neither name nor after is changed.
bool XMLNextTagName(const QByteArray& text, qsizetype pos, QByteArray& name, qsizetype& after)
{
    const qsizetype lt = text.indexOf('<', pos);
    if (lt < 0)
        return false;
    const qsizetype gt = text.indexOf('>', lt + 1);
    if (gt < 0)
        return false;
    name = text.mid(lt + 1, gt - lt - 1);
    after = gt + 1;
    return true;
}

namespace {
// The next occurrence of needle in text[pos, end) (linear in the text scanned), or -1.
qsizetype FindFrom(const QByteArray& text, QByteArrayView needle, qsizetype pos, qsizetype end)
{
    // Also keeps end - pos from going negative, which would turn into a huge size_t in the call
    // below.
    if (pos < 0 || pos > end - needle.size())
        return -1;
    const void* hit = memmem(text.constData() + pos, size_t(end - pos), needle.data(), size_t(needle.size()));
    return hit ? static_cast<const char*>(hit) - text.constData() : -1;
}

// The element `name` at or after pos within text[0, end): its content is text[inner, close) and
// the scan goes on at after. One pass: no part of the text is scanned twice for either tag.
bool ElementRange(const QByteArray& text, qsizetype end, QByteArrayView name, qsizetype pos, qsizetype& inner,
                  qsizetype& close, qsizetype& after)
{
    // "<name></name>" in one buffer, on the stack for the usual short names.
    QVarLengthArray<char, 128> tags;
    tags.append('<');
    tags.append(name.data(), name.size());
    tags.append("></", 3);
    tags.append(name.data(), name.size());
    tags.append('>');
    // For the name "ab" the buffer is "<ab></ab>": the first 4 bytes are the opening tag, the next
    // 5 the closing one. Both views point into tags, so nothing may be appended to it from here
    // on.
    const QByteArrayView openTag(tags.constData(), name.size() + 2);
    const QByteArrayView closeTag(tags.constData() + openTag.size(), name.size() + 3);
    const qsizetype start = FindFrom(text, openTag, pos, end);
    if (start < 0)
        return false;
    inner = start + openTag.size();
    qsizetype p = inner;
    qsizetype c = FindFrom(text, closeTag, p, end);
    // Counts open elements of this same name. In "<a><a></a>x</a>" inner is 3 and the first
    // candidate is at 6; the opening tag at 3 raises depth to 2, the candidate lowers it to 1, and
    // the next one at 11 ends the element, with content "<a></a>x" and after = 15.
    qsizetype depth = 1;
    for (;;) {
        if (c < 0)
            return false;
        // Another opening tag before the candidate closing tag goes one level deeper. Opening
        // tags are only looked for before the candidate, so each stretch is scanned once.
        const qsizetype o = FindFrom(text, openTag, p, c);
        if (o >= 0) {
            ++depth;
            p = o + openTag.size();
            continue;
        }
        if (--depth == 0) {
            close = c;
            after = c + closeTag.size();
            return true;
        }
        p = c + closeTag.size();
        c = FindFrom(text, closeTag, p, end);
    }
}

// A name the writer could have written as a tag. The reader stops quietly at any other tag
// (comments, declarations, tags with attributes, empty-element tags).
bool PlainTagName(QByteArrayView name)
{
    if (name.isEmpty() || name[0] == '!' || name[0] == '?' || name[0] == '/' || name.endsWith('/'))
        return false;
    // A blank or control byte in the name points to attributes or to text that merely contains a
    // "<". Bytes from 128 up are allowed.
    return std::none_of(name.cbegin(), name.cend(), [](char c) { return uchar(c) <= ' ' || c == '<'; });
}

// Deeper levels are not checked: the bodies the loader reads nest no deeper than the persistent
// classes do (variant forms are checked by their own reader); this bounds the check's cost.
constexpr int kMaxCheckedDepth = 16;

// Walks the elements between begin and end and descends into their contents. An empty result means
// that no damage was found; otherwise it is a phrase for the error message. Works on positions, so
// no body is copied at any level.
QString BodyDamage(const QByteArray& text, qsizetype begin, qsizetype end, int depth)
{
    qsizetype pos = begin;
    while (pos < end) {
        const char* base = text.constData();
        const void* lt = std::memchr(base + pos, '<', size_t(end - pos));
        if (!lt)
            return {};
        const qsizetype l = static_cast<const char*>(lt) - base;
        const void* gt = std::memchr(base + l + 1, '>', size_t(end - l - 1));
        if (!gt)
            return QStringLiteral("a tag is cut short");
        const QByteArrayView name(base + l + 1, static_cast<const char*>(gt) - base - l - 1);
        // Ends the check quietly, as nothing is judged from a tag of this kind on.
        if (!PlainTagName(name))
            return {};
        qsizetype inner = 0, close = 0, after = 0;
        // Searching only up to end keeps an inner element from pairing with a closing tag outside
        // its parent: in "<a><b></a></b>" the content of a is "<b>", and b is reported as open.
        if (!ElementRange(text, end, name, pos, inner, close, after))
            return QStringLiteral("the element <%1> is left open").arg(QString::fromUtf8(name.first(std::min<qsizetype>(64, name.size()))));
        // Plain values hold no "<" and need no further call.
        if (depth < kMaxCheckedDepth && std::memchr(base + inner, '<', size_t(close - inner))) {
            const QString inside = BodyDamage(text, inner, close, depth + 1);
            if (!inside.isEmpty())
                return inside;
        }
        pos = after;
    }
    return {};
}

// FindRootElement as positions; false when there is no such element.
bool RootRange(const QByteArray& text, const QByteArray& tag, qsizetype& inner, qsizetype& close)
{
    qsizetype pos = 0;
    const qsizetype doctype = text.indexOf("<!DOCTYPE ");
    // Jumps past a DOCTYPE with an internal part, whose declarations would otherwise be taken for
    // the first element and end the search.
    if (doctype >= 0) {
        const qsizetype end = text.indexOf("]>", doctype);
        if (end >= 0)
            pos = end + 2;
    }
    while (pos < text.size()) {
        QByteArray name;
        qsizetype tagEnd = 0, after = 0;
        if (!XMLNextTagName(text, pos, name, tagEnd))
            return false;
        // Compares just the first four characters, so other instructions that start this way are
        // passed over too.
        if (name.left(4).compare("?xml", Qt::CaseInsensitive) == 0) {
            pos = tagEnd;
            continue;
        }
        // The closing tag must repeat the opening one byte for byte, though the wanted tag below
        // is compared without case.
        if (!ElementRange(text, text.size(), name, pos, inner, close, after))
            return false;
        if (name.compare(tag, Qt::CaseInsensitive) == 0)
            return true;
        // Another top-level element is skipped with its whole content, so an element of the wanted
        // name inside it is not taken for the root.
        pos = after;
    }
    return false;
}
} // namespace

// Copies out the content of the first element of that exact name at or after pos. If there is
// none, content and after keep their values.
bool XMLElementContent(const QByteArray& text, const QByteArray& name, qsizetype pos, QByteArray& content,
                       qsizetype& after)
{
    qsizetype inner = 0, close = 0;
    if (!ElementRange(text, text.size(), name, pos, inner, close, after))
        return false;
    content = text.mid(inner, close - inner);
    return true;
}

// Gives an empty string for a text that may be loaded. A root that is missing or has no closing
// tag is reported first; only then is its content checked.
QString XMLDamage(const QByteArray& text, const QByteArray& tag)
{
    qsizetype inner = 0, close = 0;
    if (!RootRange(text, tag, inner, close))
        return QStringLiteral("no complete element <%1>").arg(QString::fromUtf8(tag));
    return BodyDamage(text, inner, close, 0);
}

// Calls handle for each direct child element in text order; deeper levels are left to the handler.
// Text between the elements is ignored.
void ForEachXMLElement(const QByteArray& body,
                       const std::function<void(const QByteArray& name, const QByteArray& content)>& handle)
{
    // Declared outside the try so that the handler below can name the element that failed.
    QByteArray name;
    try {
        qsizetype pos = 0;
        while (pos < body.size()) {
            qsizetype tagEnd = 0, after = 0;
            QByteArray content;
            // No further tag and a tag that cannot be paired both end the loop without an error;
            // the elements handled so far stand.
            if (!XMLNextTagName(body, pos, name, tagEnd) || !XMLElementContent(body, name, pos, content, after))
                break;
            if (!name.isEmpty())
                handle(name, content);
            pos = after;
        }
    } catch (const std::exception& e) {
        // One exception from handle ends the whole walk. Handlers that want to go on with the next
        // element, such as the property readers, must catch it themselves.
        throw EXMLException("(" + Msg(e) + ")Error Processing XML - " + QString::fromUtf8(name));
    }
}

// A missing root and a root without content both give the empty text, so callers cannot tell them
// apart here.
QByteArray FindRootElement(const QByteArray& text, const QByteArray& tag)
{
    qsizetype inner = 0, close = 0;
    return RootRange(text, tag, inner, close) ? text.mid(inner, close - inner) : QByteArray();
}

namespace {
// Every "<" starts a tag "<name>" or "</name>" of a plain name, and the tags pair up in order.
bool TagsPairUp(const QByteArray& text)
{
    // A stack of names: each closing tag must equal the last one opened, so "<a><b></b></a>"
    // passes and "<a><b></a></b>" does not.
    QList<QByteArray> open;
    qsizetype pos = 0;
    for (;;) {
        const qsizetype lt = text.indexOf('<', pos);
        if (lt < 0)
            return open.isEmpty();
        const qsizetype gt = text.indexOf('>', lt + 1);
        if (gt < 0)
            return false;
        QByteArray name = text.mid(lt + 1, gt - lt - 1);
        const bool closing = name.startsWith('/');
        if (closing)
            name.remove(0, 1);
        // A "<" used as plain text fails here as a rule: in "x < y > z" the name found is " y ",
        // which contains blanks.
        if (!PlainTagName(name))
            return false;
        if (!closing)
            open.append(name);
        else if (open.isEmpty() || open.takeLast() != name)
            return false;
        pos = gt + 1;
    }
}
} // namespace

QByteArray XMLWriteRawText(const QByteArray& text)
{
    // Text stays as it is if the reader will return it unchanged: tags that pair up, or no "<" and
    // nothing that looks like a hex reference. Thus "a&b" is kept, while "a<b" becomes "a&#x3C;b".
    const bool raw = text.contains('<') ? TagsPairUp(text) : !text.contains("&#x") && !text.contains("&#X");
    if (raw)
        return text;
    QByteArray out = text;
    // The "&" goes first; otherwise the one in each new "&#x3C;" would be escaped again.
    return out.replace("&", "&#x26;").replace("<", "&#x3C;");
}

QByteArray XMLReadRawText(const QByteArray& content)
{
    // The escaped form holds no "<", so finding one proves that the text was written raw and must
    // not be decoded.
    if (content.contains('<') || !content.contains('&'))
        return content;
    QByteArray out;
    out.reserve(content.size());
    for (qsizetype i = 0; i < content.size(); ++i) {
        const QByteArrayView rest = QByteArrayView(content).sliced(i);
        if (rest.startsWith("&#x26;")) {
            out.append('&');
            // Five here and one from the loop pass over all six bytes. The decoded "&" is not
            // looked at again, so "&#x26;#x3C;" gives "&#x3C;".
            i += 5;
        } else if (rest.startsWith("&#x3C;") || rest.startsWith("&#x3c;")) {
            out.append('<');
            i += 5;
        } else {
            out.append(content[i]);
        }
    }
    return out;
}

QByteArray XMLElement(const QByteArray& tag, const QByteArray& body)
{
    // One buffer: profiles nest deep and large bodies are wrapped at every level.
    QByteArray out;
    // Two tags, the body and the five bracket and slash characters: the exact final size.
    out.reserve(2 * tag.size() + body.size() + 5);
    out.append('<').append(tag).append('>').append(body).append("</").append(tag).append('>');
    return out;
}

// Drops the namespace and the first letter of the class name: TZEVActions gives ZEVActions.
// Renaming a class therefore changes its tag, and existing files no longer match.
QByteArray XMLTagOfClass(const QMetaObject& metaObject)
{
    QByteArray name = metaObject.className();
    const qsizetype sep = name.lastIndexOf("::");
    if (sep >= 0)
        name = name.mid(sep + 2);
    return name.mid(1);
}

// ---- floats and date-times ----------------------------------------------------------------------
QByteArray XMLFloatToText(double value, bool single)
{
    // The shortest text that reads back to the same value.
    char buf[64];
    // to_chars ignores the locale, so the decimal point is a dot everywhere. The shortest form of
    // a double needs at most 24 characters, well within the buffer.
    const std::to_chars_result r = single ? std::to_chars(buf, buf + sizeof buf, float(value))
                                          : std::to_chars(buf, buf + sizeof buf, value);
    return QByteArray(buf, r.ptr - buf);
}

// Tries the plain form with a dot before the user's locale, so "1.234" means the same everywhere,
// and "1,5" is accepted where the comma is the decimal sign. Empty text is an error.
double XMLTextToFloat(const QByteArray& text)
{
    bool ok = false;
    double d = text.trimmed().toDouble(&ok);
    if (!ok)
        d = QLocale().toDouble(QString::fromUtf8(text).trimmed(), &ok);
    if (!ok)
        ConvertError(text, "floating point value");
    return d;
}

// Writes a day count in a fixed form without regard to the locale. Values outside the date range
// are written as plain numbers, which XMLTextToDateTime tries last.
QByteArray XMLDateTimeToText(double value, TZEVXMLDateKind kind)
{
    QDate date;
    int ms = 0;
    if (!SplitDays(value, date, ms))
        return XMLFloatToText(value);
    const QTime time = QTime::fromMSecsSinceStartOfDay(ms);
    // Milliseconds are written only when there are some, so whole seconds keep the shorter form.
    const QString timeText = time.toString(ms % 1000 ? u"hh:mm:ss.zzz" : u"hh:mm:ss");
    const QString dateText = date.toString(u"yyyy-MM-dd");
    switch (kind) {
    case TZEVXMLDateKind::Date: return dateText.toLatin1();
    case TZEVXMLDateKind::Time: return timeText.toLatin1();
    case TZEVXMLDateKind::DateTime: break;
    }
    // At midnight the time is left out: 45292.0 gives "2024-01-01" and 45292.5 gives "2024-01-01
    // 12:00:00".
    return (ms == 0 ? dateText : dateText + u' ' + timeText).toLatin1();
}

// Tries the forms from strict to loose: the fixed ones, the locale's, then a bare number. The
// first that fits wins, so the text which the writer produces does not depend on the locale.
double XMLTextToDateTime(const QByteArray& text, TZEVXMLDateKind kind)
{
    const QString s = QString::fromUtf8(text).trimmed();
    // The fixed forms: date, date and time, time.
    static const QRegularExpression fixed(QStringLiteral(
        "^(?:(-?\\d{1,4})-(\\d{1,2})-(\\d{1,2}))?[ T]?(?:(\\d{1,2}):(\\d{2})(?::(\\d{2})(?:\\.(\\d{1,3}))?)?)?$"));
    const QRegularExpressionMatch m = fixed.match(s);
    // Every part of the pattern is optional, so it also matches the empty text or a lone "T"; at
    // least a date or a time must have been captured.
    if (m.hasMatch() && !s.isEmpty() && (m.hasCaptured(1) || m.hasCaptured(4))) {
        // A time alone belongs to day 0, so the result is just the fraction: "06:00" gives 0.25.
        QDate date = kEpoch;
        if (m.hasCaptured(1))
            date = QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        QTime time(0, 0);
        if (m.hasCaptured(4)) {
            // Pads the fraction to three digits: ".5" becomes "500" and ".25" becomes "250".
            // Without a fraction the text is "00", which is 0.
            const QString msText = (m.captured(7) + QStringLiteral("00")).left(3);
            time = QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), msText.toInt());
        }
        // Digits in the right places can still be no date, such as 2024-02-30; these go on to the
        // forms below.
        if (date.isValid() && time.isValid())
            return JoinDays(date, time.msecsSinceStartOfDay());
    }
    // The locale's forms.
    const QLocale loc;
    QStringList forms;
    if (kind != TZEVXMLDateKind::Time) {
        // Date with time is tried before the date alone, the long time form before the short one.
        forms << loc.dateFormat(QLocale::ShortFormat) + u' ' + loc.timeFormat(QLocale::LongFormat)
              << loc.dateFormat(QLocale::ShortFormat) + u' ' + loc.timeFormat(QLocale::ShortFormat);
    }
    for (const QString& f : std::as_const(forms)) {
        const QDateTime dt = loc.toDateTime(s, f);
        if (dt.isValid())
            return JoinDays(dt.date(), dt.time().msecsSinceStartOfDay());
    }
    if (kind != TZEVXMLDateKind::Time) {
        const QDate d = loc.toDate(s, QLocale::ShortFormat);
        if (d.isValid())
            return JoinDays(d, 0);
    }
    for (const auto f : { QLocale::LongFormat, QLocale::ShortFormat }) {
        const QTime t = loc.toTime(s, f);
        if (t.isValid())
            return JoinDays(kEpoch, t.msecsSinceStartOfDay());
    }
    // A value written as a number (beyond the years 1..9999).
    bool ok = false;
    const double d = text.trimmed().toDouble(&ok);
    if (!ok)
        ConvertError(text, "date and time");
    return d;
}

// ---- Base64 of XMLMIMEString values --------------------------------------------------------------
QByteArray XMLMIMEDecode(const QByteArray& text)
{
    static const QByteArray alphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    QByteArray out;
    out.reserve(text.size() / 4 * 3);
    // Works on groups of four characters; a shorter rest at the end is ignored. Nothing here
    // throws on bad text.
    for (qsizetype i = 0; i + 4 <= text.size(); i += 4) {
        quint32 bits = 0;
        int valid = 0;
        for (int j = 0; j < 4; ++j) {
            // The padding sign and foreign characters give -1 and add no bits, and valid decides
            // how many bytes come out. "QUI=" gives the bits 0x414200 with three valid characters,
            // hence the two bytes "AB".
            const int v = int(alphabet.indexOf(text[i + j]));
            if (v >= 0) {
                bits |= quint32(v) << (18 - 6 * j);
                ++valid;
            }
        }
        if (valid >= 2) out.append(char(bits >> 16));
        if (valid >= 3) out.append(char(bits >> 8));
        if (valid >= 4) out.append(char(bits));
    }
    return out;
}

// ---- property lines ----------------------------------------------------------------------------------
QByteArray WritePublishedPropertiesXML(const QObject* object)
{
    QByteArray out;
    // Sorted order makes the text independent of the order in which a class declares its
    // properties.
    for (const TPropInfo& p : ClassInfoOf(object->metaObject()).Sorted) {
        const QByteArray value = WriteProperty(object, p);
        // An empty value gets no line, so loading the text does not reset such a property; it
        // keeps what the object holds at that time.
        if (value.isEmpty())
            continue;
        const QByteArrayView name(p.Prop.name());
        AppendElementLine(out, name, value);
    }
    return out;
}

// Lenient reading: elements with unknown names are passed over, and when a name occurs twice the
// later value wins.
void ReadPublishedPropertiesXML(QObject* object, const QByteArray& body)
{
    const TClassInfo& info = ClassInfoOf(object->metaObject());
    ForEachXMLElement(body, [&](const QByteArray& name, const QByteArray& content) {
        if (const TPropInfo* p = info.Find(name)) {
            // Caught inside the handler, so that one bad value does not end the loop in
            // ForEachXMLElement.
            try {
                ReadProperty(object, *p, content);
            } catch (const std::exception&) {
                // A value that does not convert leaves the property as it was.
            }
        }
    });
}

// As the lenient reader, but a failed conversion reaches the caller. An unknown name is still
// ignored.
void ReadPublishedPropertyStrict(QObject* object, const QByteArray& name, const QByteArray& content)
{
    if (const TPropInfo* p = ClassInfoOf(object->metaObject()).Find(name))
        ReadProperty(object, *p, content);
}

// Returns the bare content without its tag; an unknown name gives the empty text, just as an empty
// value does.
QByteArray WritePropertyXML(const QObject* object, const char* propertyName)
{
    const TPropInfo* p = ClassInfoOf(object->metaObject()).Find(propertyName);
    return p ? WriteProperty(object, *p) : QByteArray();
}

void ReadPropertyXML(QObject* object, const char* propertyName, const QByteArray& content)
{
    ReadPublishedPropertyStrict(object, propertyName, content);
}

QByteArray StringListToCommaText(const QStringList& list)
{
    // Without this case a list with one empty entry would give the same text as an empty list.
    if (list.size() == 1 && list.first().isEmpty())
        return "\"\"";
    QByteArray out;
    for (qsizetype i = 0; i < list.size(); ++i) {
        QByteArray s = list[i].toUtf8();
        // Quotes are needed where the reader would split or trim, and a quote inside is doubled:
        // a"b becomes "a""b".
        const bool quote = std::any_of(s.cbegin(), s.cend(), [](char c) {
            return uchar(c) <= ' ' || c == '"' || c == ',';
        });
        if (i)
            out += ',';
        out += quote ? '"' + s.replace("\"", "\"\"") + '"' : s;
    }
    return out;
}

QStringList CommaTextToStringList(const QByteArray& text)
{
    // The text ends at the first zero byte, if it has one.
    const qsizetype zero = text.indexOf('\0');
    const qsizetype n = zero >= 0 ? zero : text.size();
    // Gives false at the end of the text, so the loops that skip blanks need no bound of their
    // own.
    auto blank = [&](qsizetype i) { return i < n && uchar(text[i]) <= ' '; };
    QStringList out;
    qsizetype p = 0;
    while (blank(p)) ++p;
    while (p < n) {
        QByteArray s;
        if (text[p] == '"') {
            ++p;
            while (p < n) {
                if (text[p] == '"') {
                    // Two quotes in a row stand for one within the entry; a single one closes it.
                    // If the closing quote is missing, the entry runs to the end of the text.
                    if (p + 1 < n && text[p + 1] == '"') {
                        s += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                s += text[p++];
            }
        } else {
            // Without quotes a blank separates entries just as a comma does: the text a b gives
            // two.
            const qsizetype start = p;
            while (p < n && uchar(text[p]) > ' ' && text[p] != ',') ++p;
            s = text.mid(start, p - start);
        }
        out += QString::fromUtf8(s);
        while (blank(p)) ++p;
        if (p < n && text[p] == ',') {
            // A comma at the very end stands for one more, empty entry: "a," gives "a" and "".
            // This is how the text "," written for two empty entries comes back as two.
            if (p + 1 >= n)
                out += QString();
            do ++p;
            while (blank(p));
        }
    }
    return out;
}

// ---- raw text I/O --------------------------------------------------------------------------------------
void SaveTextToFile(const QString& fileName, const QByteArray& text, bool privateFile)
{
    using namespace zevb::platform;
    const QString native = NativePath(fileName);
    // A name without a native path is treated as ENOENT, so it raises the same exception as a
    // failed save.
    const int err = native.isEmpty() ? ENOENT : SaveFileAtomic(native, text, privateFile);
    if (err)
        throw EXMLIOException(QStringLiteral("Cannot create file \"%1\". %2")
                                  .arg(fileName, SystemErrorMessage(WinErrorFromErrno(err))));
}

// A file that does not exist gives the empty text without an error; one that exists but cannot be
// opened or read throws.
QByteArray LoadTextFromFile(const QString& fileName)
{
    const QString native = zevb::platform::NativePath(fileName);
    if (native.isEmpty() || !QFileInfo::exists(native))
        return {};
    QFile file(native);
    if (!file.open(QIODevice::ReadOnly))
        throw EXMLIOException(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, file.errorString()));
    QByteArray data = file.readAll();
    // readAll returns what it got and reports no failure itself, so the error state has to be
    // asked for; otherwise half a file would pass for a whole one.
    if (file.error() != QFileDevice::NoError)
        throw EXMLIOException(QStringLiteral("Cannot read file \"%1\". %2").arg(fileName, file.errorString()));
    // Everything from the first zero byte on is dropped.
    const qsizetype zero = data.indexOf('\0');
    if (zero >= 0)
        data.truncate(zero);
    return data;
}

void WriteTextToStream(QIODevice* stream, const QByteArray& text)
{
    if (!stream)
        throw EXMLIOException(QStringLiteral("Could not save to Stream: Stream is not assigned"));
    // Writing fewer bytes than asked counts as a failure, as does the -1 for an error.
    if (stream->write(text) != text.size())
        throw EXMLIOException(QStringLiteral("Could not save to Stream: ") + stream->errorString());
}

QByteArray ReadTextFromStream(QIODevice* stream)
{
    if (!stream)
        throw EXMLIOException(QStringLiteral("Could not load from Stream: Stream is not assigned"));
    // A stream that can seek is read from its start, wherever it stood; a sequential one is read
    // from where it is.
    if (!stream->isSequential())
        stream->seek(0);
    QByteArray data = stream->readAll();
    const qsizetype zero = data.indexOf('\0');
    if (zero >= 0)
        data.truncate(zero);
    return data;
}

// ---- password files ------------------------------------------------------------------------------------
void TZEVXMLPasswordHolder::SetPassword(const QByteArray& password)
{
    FPassword = password;
    // The key is derived once here and then used by SaveXMLText and DecipherText, so password and
    // key must change together.
    FKey = password.isEmpty() ? QByteArray() : KeyFromMixDigest(password, 16);
}

void TZEVXMLPasswordHolder::SaveXMLText(const QString& fileName, const QByteArray& xml) const
{
    QByteArray bytes = xml;
    if (HasPassword()) {
        // Enciphering is finished before the file is touched, so a failure here leaves an existing
        // file as it was.
        try {
            TZEVBlockCipher cipher(TZEVBlockCipher::algAES, FKey, cdEncipher);
            // Base64 keeps the file free of zero bytes, at which LoadTextFromFile would cut the
            // text.
            bytes = Base64Encode(CipherBuffer(cipher, xml));
        } catch (const std::exception& e) {
            throw EXMLIOException(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, Msg(e)));
        }
    }
    SaveTextToFile(fileName, bytes, PrivateFile());
}

// Any failure, be it in the Base64 text, the key or the cipher, gives the empty text, which
// callers treat as nothing to load.
QByteArray TZEVXMLPasswordHolder::DecipherText(const QByteArray& text) const
{
    try {
        TZEVBlockCipher cipher(TZEVBlockCipher::algAES, FKey, cdDecipher);
        return CipherBuffer(cipher, Base64Decode(text));
    } catch (const std::exception&) {
        return {};
    }
}

// ---- TZEVXMLObject ---------------------------------------------------------------------------------------
TZEVXMLObject::TZEVXMLObject(QObject* parent) : QObject(parent) {}

QByteArray TZEVXMLObject::GetXMLBody() const { return WritePublishedPropertiesXML(this); }

void TZEVXMLObject::LoadFromXMLBody(const QByteArray& body) { ReadPublishedPropertiesXML(this, body); }

QByteArray TZEVXMLObject::GetXMLTag() const { return XMLTagOfClass(*metaObject()); }

QByteArray TZEVXMLObject::GetXML() const { return XMLElement(GetXMLTag(), GetXMLBody()); }

// A missing or empty root leaves all values as they are. TZEVXMLCollection::LoadFromXML differs:
// there the collection is emptied.
void TZEVXMLObject::LoadFromXML(const QByteArray& xml)
{
    const QByteArray body = FindRootElement(xml, GetXMLTag());
    if (!body.isEmpty())
        LoadFromXMLBody(body);
}

void TZEVXMLObject::SaveToFile(const QString& fileName) const { SaveXMLText(fileName, GetXML()); }

namespace {
// The text of an existing file, raising EXMLDamagedException when it is damaged; the empty
// text when the file does not exist.
QByteArray LoadWholeXMLFile(const QString& fileName, const QByteArray& tag)
{
    // Tested here because LoadTextFromFile gives the empty text for a missing file too. A missing
    // file is accepted, while an existing one of zero length goes on to XMLDamage and is reported
    // as having no root.
    const QString native = zevb::platform::NativePath(fileName);
    if (native.isEmpty() || !QFileInfo::exists(native))
        return {};
    const QByteArray text = LoadTextFromFile(fileName);
    const QString damage = XMLDamage(text, tag);
    if (!damage.isEmpty())
        throw EXMLDamagedException(QStringLiteral("The file \"%1\" is damaged: %2.").arg(fileName, damage));
    return text;
}
} // namespace

void TZEVXMLObject::LoadFromFile(const QString& fileName)
{
    // Without a password damage is raised, and the check comes before LoadFromXML, so no property
    // has changed by then.
    if (!HasPassword()) {
        LoadFromXML(LoadWholeXMLFile(fileName, GetXMLTag()));
        return;
    }
    try {
        const QByteArray text = LoadTextFromFile(fileName);
        if (!text.isEmpty())
            LoadFromXML(DecipherText(text));
    } catch (const std::exception&) {
        // With a password every failure loads nothing: the object keeps its values.
    }
}

namespace {
// The own properties of a collection or list: a property that fails does not stop the loop
// (the items and properties after it are still read); the first failure then reaches the
// caller as if raised by the element loop.
class TOwnPropertyErrors {
public:
    void Read(QObject* object, const QByteArray& name, const QByteArray& content)
    {
        try {
            ReadPublishedPropertyStrict(object, name, content);
        } catch (const std::exception& e) {
            // Keeps the first message and ignores later ones, in the same wording as
            // ForEachXMLElement.
            if (FFirst.isEmpty())
                FFirst = "(" + Msg(e) + ")Error Processing XML - " + QString::fromUtf8(name);
        }
    }
    // Must be called after the element loop, or the recorded failure is lost.
    void Raise() const
    {
        if (!FFirst.isEmpty())
            throw EXMLException(FFirst);
    }

private:
    QString FFirst;
};
} // namespace

// ---- TZEVXMLCollectionItem ---------------------------------------------------------------------------------
TZEVXMLCollectionItem::TZEVXMLCollectionItem(QObject* parent) : QObject(parent) {}

QByteArray TZEVXMLCollectionItem::GetXMLBody() const { return WritePublishedPropertiesXML(this); }

void TZEVXMLCollectionItem::LoadFromXMLBody(const QByteArray& body) { ReadPublishedPropertiesXML(this, body); }

// The parent is the only link from an item to its collection: an item that was taken out has none,
// and Index then gives -1.
TZEVXMLCollection* TZEVXMLCollectionItem::Collection() const { return qobject_cast<TZEVXMLCollection*>(parent()); }

int TZEVXMLCollectionItem::Index() const
{
    const TZEVXMLCollection* c = Collection();
    return c ? c->IndexOf(this) : -1;
}

// ---- TZEVXMLCollection ---------------------------------------------------------------------------------------
TZEVXMLCollection::TZEVXMLCollection(TZEVXMLItemClass itemClass, QObject* parent)
    : QObject(parent), FItemClass(std::move(itemClass))
{
}

// Deletes the items while the list still exists, ahead of QObject's own deletion of children.
TZEVXMLCollection::~TZEVXMLCollection() { Clear(); }

TZEVXMLCollectionItem* TZEVXMLCollection::Add() { return Insert(Count()); }

// Creates the item through the item class and makes the collection its owner. The index runs from
// 0 to Count, where Count means at the end.
TZEVXMLCollectionItem* TZEVXMLCollection::Insert(int index)
{
    TZEVXMLCollectionItem* item = FItemClass.Create();
    item->setParent(this);
    FItems.insert(index, item);
    return item;
}

int TZEVXMLCollection::IndexOf(const TZEVXMLCollectionItem* item) const
{
    return int(FItems.indexOf(const_cast<TZEVXMLCollectionItem*>(item)));
}

// The item leaves the list before it is deleted; as a QObject it removes itself from its parent.
// The index must be valid.
void TZEVXMLCollection::Delete(int index) { delete FItems.takeAt(index); }

// Hands the item over to the caller, who has to delete it or give it to another collection with
// Put.
TZEVXMLCollectionItem* TZEVXMLCollection::Take(int index)
{
    TZEVXMLCollectionItem* item = FItems.takeAt(index);
    item->setParent(nullptr);
    return item;
}

// Takes ownership. An item from another collection must be taken out there first, since setParent
// does not touch that collection's FItems.
void TZEVXMLCollection::Put(int index, TZEVXMLCollectionItem* item)
{
    item->setParent(this);
    FItems.insert(index, item);
}

void TZEVXMLCollection::Clear()
{
    // FItems is emptied before the first item is deleted, so code that runs during deletion does
    // not meet dangling pointers in it.
    const QList<TZEVXMLCollectionItem*> items = std::exchange(FItems, {});
    qDeleteAll(items);
}

QByteArray TZEVXMLCollection::GetXMLBody() const
{
    QByteArray body = WritePublishedPropertiesXML(this);
    const QByteArray tag = GetItemTag();
    // Each item gets a line, even with an empty body, so the number of items survives.
    for (const TZEVXMLCollectionItem* item : FItems)
        AppendElementLine(body, tag, item->GetXMLBody());
    return body;
}

void TZEVXMLCollection::LoadFromXMLBody(const QByteArray& body)
{
    // Loading replaces the items and does not add to them.
    Clear();
    const QByteArray tag = GetItemTag();
    TOwnPropertyErrors errors;
    ForEachXMLElement(body, [&](const QByteArray& name, const QByteArray& content) {
        // The item tag must match exactly, while names of properties are looked up without case.
        if (name == tag)
            Add()->LoadFromXMLBody(content);
        else
            errors.Read(this, name, content);
    });
    // Raised after the loop, so the items are already in place when the caller sees the exception.
    errors.Raise();
}

// Taken from the item class itself, so the tag is known for an empty collection too.
QByteArray TZEVXMLCollection::GetItemTag() const { return XMLTagOfClass(*FItemClass.MetaObject); }

QByteArray TZEVXMLCollection::GetXMLTag() const { return XMLTagOfClass(*metaObject()); }

QByteArray TZEVXMLCollection::GetXML() const { return XMLElement(GetXMLTag(), GetXMLBody()); }

// A missing root gives the empty body, which clears the collection.
void TZEVXMLCollection::LoadFromXML(const QByteArray& xml) { LoadFromXMLBody(FindRootElement(xml, GetXMLTag())); }

void TZEVXMLCollection::SaveToFile(const QString& fileName) const
{
    SaveXMLText(fileName, "<?xml version = \"1.0\"?>" + GetXML());
}

void TZEVXMLCollection::LoadFromFile(const QString& fileName)
{
    if (!HasPassword()) {
        LoadFromXML(LoadWholeXMLFile(fileName, GetXMLTag()));
        return;
    }
    // Reading is passed as a function so that it runs inside LoadText, where its errors are caught
    // too.
    LoadText([&] { return LoadTextFromFile(fileName); }, true);
}

void TZEVXMLCollection::LoadFromStream(QIODevice* stream)
{
    // A stream is not checked for damage, and with a password its text must be enciphered.
    LoadText([&] { return ReadTextFromStream(stream); }, false);
}

void TZEVXMLCollection::LoadText(const std::function<QByteArray()>& read, bool plainAllowed)
{
    if (!HasPassword()) {
        LoadFromXML(read());
        return;
    }
    // With a password no failure reaches the caller: it loads the empty text.
    QByteArray xml;
    try {
        const QByteArray text = read();
        // A file that starts with the XML declaration is read as plain text in spite of the
        // password. Enciphered text cannot be mistaken for it, as Base64 contains no "<".
        if (!text.isEmpty())
            xml = plainAllowed && text.startsWith("<?xml") ? text : DecipherText(text);
        LoadFromXML(xml);
    } catch (const std::exception&) {
        // Drops the items that were loaded before the failure.
        Clear();
    }
}

// ---- TZEVXMLList ---------------------------------------------------------------------------------------------
namespace {
// The "&" goes first for the same reason as in XMLWriteRawText. Blanks at the ends need no escape,
// because the list reader decodes without trimming.
QByteArray EncodeListEntry(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.contains('<') || bytes.contains('&'))
        bytes.replace("&", "&#x26;").replace("<", "&#x3C;");
    return bytes;
}
} // namespace

TZEVXMLList::TZEVXMLList(QObject* parent) : QObject(parent) {}

QByteArray TZEVXMLList::GetXMLBody() const
{
    QByteArray body = WritePublishedPropertiesXML(this);
    const QByteArray tag = GetItemTag();
    // Empty strings get an element as well, so positions in the list survive saving and loading.
    for (const QString& s : FStrings)
        AppendElementLine(body, tag, EncodeListEntry(s));
    return body;
}

void TZEVXMLList::LoadFromXMLBody(const QByteArray& body)
{
    FStrings.clear();
    const QByteArray tag = GetItemTag();
    TOwnPropertyErrors errors;
    ForEachXMLElement(body, [&](const QByteArray& name, const QByteArray& content) {
        // Compared with case, so an element named Value would go to a property and not become an
        // entry.
        if (name == tag)
            FStrings.append(QString::fromUtf8(DecodeXMLCharRefs(content)));
        else
            errors.Read(this, name, content);
    });
    errors.Raise();
}

QByteArray TZEVXMLList::GetItemTag() const { return "value"; }

QByteArray TZEVXMLList::GetXMLTag() const { return XMLTagOfClass(*metaObject()); }

int TZEVXMLList::Add(const QString& text)
{
    FStrings.append(text);
    return int(FStrings.size()) - 1;
}

// Gives the first match, or -1 when there is none.
int TZEVXMLList::IndexOf(const QString& text, Qt::CaseSensitivity cs) const
{
    for (qsizetype i = 0; i < FStrings.size(); ++i)
        if (FStrings[i].compare(text, cs) == 0)
            return int(i);
    return -1;
}
