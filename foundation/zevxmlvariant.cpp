/*
 * Converts QVariant values to and from an XML text that carries a type code beside the data.
 * Writing goes from VariantTypeCode to ScalarText, InterfaceBody or, for a TZEVVarArray,
 * TVarArrayEncoder, which calls VariantToXML again for elements that are variants. Reading mirrors
 * this: XMLToVariant calls ParseVariant, which hands arrays to DecodeArray, which returns to
 * ParseVariant for variant elements with a depth counter that bounds the recursion. The current
 * value takes part in reading, because objects are loaded in place and arrays of the same shape
 * keep elements the text does not mention. Integers that do not convert raise EXMLException.
 */
#include "zevxmlvariant.h"

#include "platform/dostime.h"
#include "zevxmlobject.h"

#include <QDateTime>

namespace {

// Limit for DimCount; ParseInt refuses a larger count before any DimBound is looked up.
constexpr qsizetype kMaxDimensions = 64;
// Arrays of variants holding arrays: deeper forms are refused (each level scans its text again).
constexpr int kMaxVariantDepth = 16;

TZEVVarArray DecodeArray(const QByteArray& xml, const QVariant& current, int depth);
// The shortest text one element can take: "<ArrayElement0></ArrayElement0>".
constexpr qsizetype kMinElementText = 31;

// The result of XMLElementContent is dropped, so callers judge the text itself: an empty
// VariantType or DimCount, for example, fails in ParseInt.
QByteArray Element(const QByteArray& text, const QByteArray& name)
{
    QByteArray content;
    qsizetype after = 0;
    XMLElementContent(text, name, 0, content, after);
    return content;
}

// Both limits are inclusive. Surrounding blanks are allowed, while empty text fails the conversion
// and raises like any other non-number.
qint64 ParseInt(const QByteArray& text, qint64 min, qint64 max)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    if (!ok || v < min || v > max)
        throw EXMLException(QStringLiteral("'%1' is not a valid integer value").arg(QString::fromUtf8(text)));
    return v;
}

// Besides the two date types a plain number is accepted and taken as the date value itself, so an
// array of dates may hold doubles.
double DateValue(const QVariant& v)
{
    if (v.metaType() == QMetaType::fromType<QDateTime>())
        return zevb::platform::DateTimeToTDateTime(v.toDateTime());
    if (v.metaType() == QMetaType::fromType<XMLDateTime>())
        return v.value<XMLDateTime>().Value;
    return v.toDouble();
}

QByteArray InterfaceBody(const QVariant& v)
{
    if (!(v.metaType().flags() & QMetaType::PointerToQObject))
        return {};
    // constData() points at the stored pointer, not at the object, hence the extra dereference. A
    // null pointer passes through qobject_cast as null and gives an empty body.
    auto* object = *static_cast<QObject* const*>(v.constData());
    auto* persistent = qobject_cast<IZEVXMLPersistent*>(object);
    return persistent ? XMLWriteRawText(persistent->GetXMLBody()) : QByteArray();
}

// Loads an interface value in place; false when the current value is no persistent object.
bool LoadInterface(const QVariant& current, const QByteArray& body)
{
    if (!(current.metaType().flags() & QMetaType::PointerToQObject))
        return false;
    auto* persistent = qobject_cast<IZEVXMLPersistent*>(*static_cast<QObject* const*>(current.constData()));
    if (!persistent)
        return false;
    persistent->LoadFromXMLBody(XMLReadRawText(body));
    return true;
}

// The typed value of a number or text of the given type code.
QVariant NumberOrText(int code, const QByteArray& text)
{
    // The limits follow the target type, so code 2 with the text "40000" raises instead of
    // wrapping to a negative short. Booleans and objects are not handled here; ParseVariant and
    // DecodeArray treat them before or beside this call.
    switch (code) {
    case varSmallint: return QVariant::fromValue(qint16(ParseInt(text, INT16_MIN, INT16_MAX)));
    case varInteger: return QVariant::fromValue(qint32(ParseInt(text, INT32_MIN, INT32_MAX)));
    case varShortInt: return QVariant::fromValue(qint8(ParseInt(text, INT8_MIN, INT8_MAX)));
    case varByte: return QVariant::fromValue(quint8(ParseInt(text, 0, UINT8_MAX)));
    case varWord: return QVariant::fromValue(quint16(ParseInt(text, 0, UINT16_MAX)));
    case varLongWord: return QVariant::fromValue(quint32(ParseInt(text, 0, UINT32_MAX)));
    case varInt64: return QVariant::fromValue(qint64(ParseInt(text, INT64_MIN, INT64_MAX)));
    case varSingle: return QVariant::fromValue(float(XMLTextToFloat(text)));
    case varDouble:
    // The code is not kept in the QVariant: a scalar read as currency is a double afterwards and
    // is written back with code 5. In an array the code survives in ElementType.
    case varCurrency: return QVariant::fromValue(XMLTextToFloat(text));
    case varDate: return QVariant::fromValue(XMLDateTime(XMLTextToDateTime(text, TZEVXMLDateKind::DateTime)));
    case varOleStr:
    case varStrArg: return QString::fromUtf8(text);
    case varString: return text;
    default: break;
    }
    throw EXMLException(QStringLiteral("Unsupported Variant Type"));
}

QByteArray ScalarText(int code, const QVariant& v)
{
    // Returns unescaped text; callers escape it where the type can contain markup characters.
    switch (code) {
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord: case varInt64:
        return QByteArray::number(v.toLongLong());
    case varLongWord: return QByteArray::number(v.toUInt());
    case varSingle: return XMLFloatToText(v.toDouble(), true);
    case varDouble: case varCurrency: return XMLFloatToText(v.toDouble());
    case varDate: return XMLDateTimeToText(DateValue(v), TZEVXMLDateKind::DateTime);
    case varOleStr: case varStrArg: return v.toString().toUtf8();
    case varString: return v.toByteArray();
    case varBoolean: return v.toBool() ? "True" : "False";
    default: return "Unsupported Variant Type";
    }
}

// The variant form. The structure is scanned first and only the texts of values are decoded, so
// a value holding tag text cannot break the structure.
void ParseVariant(const QByteArray& text, QVariant& value, int depth)
{
    // For an array the code has the 0x2000 bit set, so 8195 (0x2003) is an array of integers. The
    // bit must be tested first, since the array form has no VariantData element.
    const int code = int(ParseInt(DecodeXMLCharRefs(Element(text, "VariantType")), 0, INT32_MAX));
    if (code & varArray) {
        value = QVariant::fromValue(DecodeArray(text, value, depth));
        return;
    }
    // Both forms are kept: objects get the raw text, which LoadInterface passes through
    // XMLReadRawText, and the other types get the text with character references resolved.
    const QByteArray raw = Element(text, "VariantData");
    const QByteArray data = DecodeXMLCharRefs(raw);
    // The by-reference bit is ignored, so 16387 (0x4003) reads as a plain integer.
    switch (code & ~varByRef) {
    case varEmpty: value = QVariant(); return;
    case varNull: value = QVariant::fromValue(nullptr); return;
    case varBoolean: {
        // Accepts the words in either case and also numbers, where anything but 0 is true; "-1"
        // gives true. Empty text raises in ParseInt.
        const QByteArray t = data.trimmed();
        if (t.compare("True", Qt::CaseInsensitive) == 0)
            value = true;
        else if (t.compare("False", Qt::CaseInsensitive) == 0)
            value = false;
        else
            value = ParseInt(t, INT64_MIN, INT64_MAX) != 0;
        return;
    }
    case varDispatch:
    case varUnknown:
        // The text does not say which object to create, so `value` must already hold one that
        // implements IZEVXMLPersistent. It is loaded in place and the variant keeps its pointer.
        if (!LoadInterface(value, raw))
            throw EXMLException(QStringLiteral("Could not convert variant to an interface"));
        return;
    default:
        value = NumberOrText(code & ~varByRef, data);
    }
}

} // namespace

// Elements is sized from Bounds, which works because Bounds is declared, and so initialised,
// before it. A count of -1 becomes an empty list; otherwise the list starts with invalid
// QVariants.
TZEVVarArray::TZEVVarArray(int elementType, const QList<QPair<int, int>>& bounds)
    : ElementType(elementType), Bounds(bounds), Elements(qMax<qsizetype>(0, ElementCount()))
{
}

qsizetype TZEVVarArray::ElementCount(qsizetype limit) const
{
    if (Bounds.isEmpty())
        return 0;
    // An empty dimension empties the array whatever the others hold.
    for (const auto& b : Bounds)
        if (b.second < b.first)
            return 0;
    qint64 count = 1;
    for (const auto& b : Bounds) {
        // Computed in 64 bits, as the bounds INT32_MIN:INT32_MAX span 2^32 values.
        const qint64 length = qint64(b.second) - qint64(b.first) + 1;
        // Dividing the limit avoids overflow in the product. With lengths 4 and 5 and limit 19,
        // the first step passes (1 <= 19 / 4) and the second returns -1, because 4 > 19 / 5 = 3.
        if (count > limit / length)
            return -1;
        count *= length;
    }
    return qsizetype(count);
}

int VariantTypeCode(const QVariant& value)
{
    if (!value.isValid())
        return varEmpty;
    switch (value.metaType().id()) {
    case QMetaType::Nullptr: return varNull;
    case QMetaType::Short: return varSmallint;
    case QMetaType::Int: return varInteger;
    case QMetaType::Float: return varSingle;
    case QMetaType::Double: return varDouble;
    case QMetaType::QDateTime: return varDate;
    case QMetaType::QString: return varOleStr;
    case QMetaType::Bool: return varBoolean;
    case QMetaType::SChar: case QMetaType::Char: return varShortInt;
    case QMetaType::UChar: return varByte;
    case QMetaType::UShort: return varWord;
    case QMetaType::UInt: return varLongWord;
    case QMetaType::Long: case QMetaType::LongLong: return varInt64;
    case QMetaType::QByteArray: return varString;
    default: break;
    }
    if (value.metaType() == QMetaType::fromType<XMLDateTime>())
        return varDate;
    // The element type is combined with the array bit, so callers test varArray before they switch
    // on the code.
    if (value.metaType() == QMetaType::fromType<TZEVVarArray>())
        return varArray | value.value<TZEVVarArray>().ElementType;
    if (value.metaType().flags() & QMetaType::PointerToQObject)
        return varDispatch;
    return varRecord;
}

QByteArray VariantToXML(const QVariant& value)
{
    const int code = VariantTypeCode(value);
    if (code & varArray)
        return TVarArrayEncoder(value.value<TZEVVarArray>()).Encode();
    QByteArray data;
    switch (code) {
    case varEmpty: break;
    case varNull: data = "null"; break;
    // An object's body is not passed through EscapeXMLText, because InterfaceBody has already run
    // it through XMLWriteRawText.
    case varDispatch: data = InterfaceBody(value); break;
    default: data = EscapeXMLText(ScalarText(code, value)); break;
    }
    return XMLElement("VariantType", EscapeXMLText(QByteArray::number(code))) + XMLElement("VariantData", data);
}

void XMLToVariant(const QByteArray& text, QVariant& value)
{
    // Parsing works on a copy that starts from the current value, so an exception leaves the
    // variant itself unassigned. The copy holds the same object pointer, so an object is loaded
    // directly.
    QVariant result = value;
    // Text wrapped in CDATA is unwrapped before the structure is scanned; otherwise the tags
    // inside would not be seen as elements.
    const bool cdata = text.left(9).compare("<![CDATA[", Qt::CaseInsensitive) == 0;
    ParseVariant(cdata ? UnescapeXMLText(text) : text.trimmed(), result, 0);
    value = result;
}

// ---- arrays ------------------------------------------------------------------------------------------
QByteArray TVarArrayEncoder::Encode() const
{
    // The parts are joined in a fixed order, and dimensions count from 1 while Bounds is indexed
    // from 0.
    QByteArray out = WriteType() + WriteDimCount();
    for (int d = 1; d <= FArray.Bounds.size(); ++d)
        out += WriteDimBound(d);
    return out + XMLElement("VariantArrayElements", WriteElements());
}

QByteArray TVarArrayEncoder::WriteType() const
{
    return XMLElement("VariantType", QByteArray::number(varArray | FArray.ElementType));
}

QByteArray TVarArrayEncoder::WriteDimCount() const
{
    return XMLElement("DimCount", QByteArray::number(FArray.Bounds.size()));
}

QByteArray TVarArrayEncoder::WriteDimBound(int dimension) const
{
    const auto& b = FArray.Bounds.at(dimension - 1);
    return XMLElement("DimBound" + QByteArray::number(dimension),
                      QByteArray::number(b.first) + ':' + QByteArray::number(b.second));
}

QByteArray TVarArrayEncoder::WriteElements() const
{
    QByteArray out;
    const qsizetype count = FArray.ElementCount();
    for (qsizetype i = 0; i < count; ++i) {
        // Bounds decides how many elements are written. A short Elements list is padded with
        // invalid variants, which come out as 0 for integer types, and surplus elements are left
        // out.
        const QVariant e = i < FArray.Elements.size() ? FArray.Elements.at(i) : QVariant();
        QByteArray text;
        switch (FArray.ElementType) {
        case varSmallint: case varInteger: case varShortInt: case varByte: case varWord: case varLongWord:
        case varInt64: case varSingle: case varDouble: case varCurrency: case varDate:
            text = ScalarText(FArray.ElementType, e);
            break;
        // Inside arrays a Boolean is a number, unlike the "True" and "False" of a scalar;
        // DecodeArray reads any value from 0 to 65535 and takes nonzero as true.
        case varBoolean: text = e.toBool() ? "65535" : "0"; break;
        case varOleStr: text = EscapeXMLText(e.toString().toUtf8()); break;
        case varVariant: text = VariantToXML(e); break;
        case varDispatch: case varUnknown: text = InterfaceBody(e); break;
        default: break;
        }
        out += XMLElement("ArrayElement" + QByteArray::number(i), text);
    }
    return out;
}

TZEVVarArray TVarArrayDecoder::Decode() const { return DecodeArray(FXML, FCurrent, 0); }

namespace {
TZEVVarArray DecodeArray(const QByteArray& xml, const QVariant& current, int depth)
{
    // The outermost array has depth 0, so sixteen levels (0 to 15) are accepted and the next one
    // raises.
    if (depth >= kMaxVariantDepth)
        throw EXMLException(QStringLiteral("Variant arrays nested too deeply"));
    const int code = int(ParseInt(Element(xml, "VariantType"), 0, INT32_MAX));
    const qsizetype dims = ParseInt(Element(xml, "DimCount"), 0, kMaxDimensions);
    QList<QPair<int, int>> bounds;
    for (qsizetype d = 1; d <= dims; ++d) {
        const QByteArray b = Element(xml, "DimBound" + QByteArray::number(d));
        const qsizetype colon = b.indexOf(':');
        if (colon < 0)
            throw EXMLException(QStringLiteral("'%1' is not a valid array bound").arg(QString::fromUtf8(b)));
        bounds.append({ int(ParseInt(b.left(colon), INT32_MIN, INT32_MAX)),
                        int(ParseInt(b.mid(colon + 1), INT32_MIN, INT32_MAX)) });
    }
    const QByteArray elements = Element(xml, "VariantArrayElements");
    // The shape carries only type and bounds, so the count can be checked before the constructor
    // below allocates a QVariant for each element. With 62 bytes of element text the limit is 62 /
    // 31 + 1 = 3, and bounds 0:3 are refused.
    TZEVVarArray shape;
    shape.ElementType = code & ~(varArray | varByRef);
    shape.Bounds = bounds;
    // No more elements than the text can hold (an overflowing product counts as too many).
    const qsizetype count = shape.ElementCount(elements.size() / kMinElementText + 1);
    if (count < 0)
        throw EXMLException(QStringLiteral("Invalid variant array"));

    TZEVVarArray array(shape.ElementType, bounds);
    if (current.metaType() == QMetaType::fromType<TZEVVarArray>()) {
        const TZEVVarArray held = current.value<TZEVVarArray>();
        if (held.SameShape(shape)) {
            array = held;
            // The held list may be shorter or longer than its bounds say; resizing makes each
            // index below count valid.
            array.Elements.resize(count);
        }
    }
    // The elements in one pass, in the order written; an element out of order or out of range
    // is skipped.
    static const QByteArray prefix("ArrayElement");
    // Lowest index still accepted. It only grows, so a repeated element is skipped and the loop
    // can stop once the last index has been read.
    qsizetype next = 0;
    qsizetype pos = 0;
    QByteArray name, text;
    qsizetype tagEnd = 0, after = 0;
    while (next < count && pos < elements.size() && XMLNextTagName(elements, pos, name, tagEnd) &&
           XMLElementContent(elements, name, pos, text, after)) {
        // Moves past the element before any check, so that each `continue` below still makes
        // progress.
        pos = after;
        if (!name.startsWith(prefix))
            continue;
        bool ok = false;
        const qsizetype i = name.mid(prefix.size()).toLongLong(&ok);
        // Rebuilding the name rejects other spellings of a number: "ArrayElement03" parses as 3
        // but differs from "ArrayElement3".
        if (!ok || i < next || i >= count || name != prefix + QByteArray::number(i))
            continue;
        next = i + 1;
        QVariant& e = array.Elements[i];
        switch (array.ElementType) {
        case varSmallint: case varInteger: case varShortInt: case varByte: case varWord: case varLongWord:
        case varInt64: case varSingle: case varDouble: case varCurrency: case varDate: case varOleStr:
            e = NumberOrText(array.ElementType, DecodeXMLCharRefs(text));
            break;
        case varBoolean: e = ParseInt(text, 0, UINT16_MAX) != 0; break;
        case varVariant: ParseVariant(text, e, depth + 1); break;
        // The result is ignored: an element that holds no persistent object stays as it is,
        // whereas a scalar object raises in ParseVariant.
        case varDispatch: case varUnknown: LoadInterface(e, text); break;
        default: break;
        }
    }
    return array;
}
} // namespace
