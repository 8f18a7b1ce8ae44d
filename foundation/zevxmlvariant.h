// The XML form of variant-typed (QVariant) properties: a scalar as its type code and text, an
// array (TZEVVarArray) as its type, dimensions, bounds and numbered elements.
//
// Type codes: empty 0 (invalid QVariant), null 1 (std::nullptr_t), small integer 2 (short),
// integer 3 (int), single 4 (float), double 5, currency 6 (read as double), date 7 (XMLDateTime,
// QDateTime), OLE string 8 (QString), dispatch 9 (QObject*), Boolean 11, variant 12 (array
// elements only), short integer 16 (signed char, char), byte 17, word 18, long word 19 (uint),
// 64-bit integer 20 (qint64, long), 8-bit string 256 (QByteArray); 0x2000 marks an array. Other
// values are written with code 36 and the text "Unsupported Variant Type" and are not read back.
#pragma once
#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QVariant>

#include <limits>

enum : int {
    varEmpty = 0, varNull = 1, varSmallint = 2, varInteger = 3, varSingle = 4, varDouble = 5,
    varCurrency = 6, varDate = 7, varOleStr = 8, varDispatch = 9, varError = 10, varBoolean = 11,
    varVariant = 12, varUnknown = 13, varShortInt = 16, varByte = 17, varWord = 18, varLongWord = 19,
    varInt64 = 20, varRecord = 36, varStrArg = 72, varString = 256, varArray = 0x2000, varByRef = 0x4000,
};

// An array variant: element type code (without varArray), low and high bound per dimension, and
// the elements in memory order (as many as the product of the dimension lengths).
struct TZEVVarArray {
    int ElementType = varVariant;
    QList<QPair<int, int>> Bounds;
    QVariantList Elements;

    TZEVVarArray() = default;
    TZEVVarArray(int elementType, const QList<QPair<int, int>>& bounds);
    // The product of the dimension lengths; -1 when it would exceed limit.
    qsizetype ElementCount(qsizetype limit = std::numeric_limits<int>::max()) const;
    bool SameShape(const TZEVVarArray& other) const
    {
        return ElementType == other.ElementType && Bounds == other.Bounds;
    }
    bool operator==(const TZEVVarArray& other) const = default;
};
Q_DECLARE_METATYPE(TZEVVarArray)

// The type code of a variant value.
int VariantTypeCode(const QVariant& value);

// "<VariantType>" + code + "</VariantType><VariantData>" + data + "</VariantData>", or the
// array form for a TZEVVarArray.
QByteArray VariantToXML(const QVariant& value);
// Loads `value` from that form; the texts of values are unescaped after the structure is scanned.
// Raises EXMLException for text that does not convert; `value` is then unchanged.
void XMLToVariant(const QByteArray& text, QVariant& value);

// The array form: type, dimension count, "DimBound<d>" = low:high, then the elements.
class TVarArrayEncoder {
public:
    explicit TVarArrayEncoder(const TZEVVarArray& array) : FArray(array) {}
    virtual ~TVarArrayEncoder() = default;
    QByteArray Encode() const;

protected:
    virtual QByteArray WriteElements() const;
    virtual QByteArray WriteDimBound(int dimension) const;
    virtual QByteArray WriteDimCount() const;
    virtual QByteArray WriteType() const;

    TZEVVarArray FArray;
};

// Loads an array form; into `current` in place when it is an array of the same type and bounds.
class TVarArrayDecoder {
public:
    TVarArrayDecoder(const QByteArray& xml, const QVariant& current) : FXML(xml), FCurrent(current) {}
    virtual ~TVarArrayDecoder() = default;
    TZEVVarArray Decode() const;

private:
    QByteArray FXML;
    QVariant FCurrent;
};
