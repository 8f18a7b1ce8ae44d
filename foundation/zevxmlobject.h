// XML persistence of objects by their published properties.
//
// A persistent class is a QObject whose Q_PROPERTYs are its published properties: each one is
// saved as a child element of the same name (in ascending order of the names, without case),
// and read back by name without case. The root element is the class name without its first
// character ("TZEVBWorkSettings" gives "ZEVBWorkSettings"); the property names and the member
// names of enumerations are therefore part of the file formats. Properties declared by QObject
// itself (objectName) take no part.
//
// The property's C++ type selects its form:
//   int, uint, short, ushort, signed/unsigned char    decimal of the value as a signed 32-bit number
//   qint64, quint64, long                             signed decimal
//   bool, Q_ENUM / Q_ENUM_NS enumerations             member name ("True", "bkIncremental")
//   Q_FLAG sets                                       decimal of the bits
//   char / QChar                                      one character (8-bit / UTF-8), escaped
//   double, float                                     fixed float text ("1.5")
//   XMLDateTime, XMLDate, XMLTime                     "yyyy-MM-dd hh:mm:ss", "yyyy-MM-dd", "hh:mm:ss"
//   QByteArray / QString                              escaped bytes / escaped UTF-8
//   XMLString                                         raw (ready XML embedded as it is)
//   XMLMIMEString                                     Base64
//   XMLRGBTColor                                      "$RRGGBB"
//   QVariant                                          the variant form (zevxmlvariant.h)
//   QStringList                                       comma text, escaped
//   pointer to a TZEVXMLObject, TZEVXMLCollection,    the nested object's body, loaded in place
//   TZEVXMLCollectionItem, TZEVXMLList (or any QObject implementing IZEVXMLPersistent)
// Properties of other types are never written. Empty values write no element, so a load keeps
// the constructor's default. A property without WRITE is written but only read back when it
// holds an object (loaded in place; the reader never creates objects).
//
// Example of a persistent class (copy this form):
//
//   class TZEVBExampleSettings : public TZEVXMLObject {
//       Q_OBJECT
//       Q_PROPERTY(int Port MEMBER FPort)
//       Q_PROPERTY(QString Host MEMBER FHost)
//       Q_PROPERTY(QByteArray PasswordEnc MEMBER FPasswordEnc)
//       Q_PROPERTY(zvbdefs::TZEVBBackupType BackupType MEMBER FBackupType)
//       Q_PROPERTY(XMLRGBTColor Color MEMBER FColor)
//       Q_PROPERTY(TZEVXMLList* Names READ Names)          // nested: READ only
//   public:
//       explicit TZEVBExampleSettings(QObject* parent = nullptr) : TZEVXMLObject(parent) {}
//       TZEVXMLList* Names() const { return FNames; }
//       int FPort = 21;                                   // defaults are set here
//       QString FHost;
//       QByteArray FPasswordEnc;
//       zvbdefs::TZEVBBackupType FBackupType = zvbdefs::bkFull;
//       XMLRGBTColor FColor;
//   private:
//       TZEVXMLList* FNames = new TZEVXMLList(this);       // nested objects are children
//   };
//
//   auto s = TZEVXMLObject::Create<TZEVBExampleSettings>(xmlText);   // defaults, then the text
//   s->SaveToFile("C:\\ProgramData\\settings.xml");
//
// Q_FLAG sets need READ/WRITE accessors (moc cannot generate MEMBER access for QFlags).
// A collection passes its item class: TZEVXMLCollection(TZEVXMLItemClass::Of<TMyItem>(), parent),
// and the item class needs a constructor callable without arguments.
//
// File names handed to the file operations are the suite's Windows-form paths.
#pragma once
#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <stdexcept>

class QIODevice;

// ---- exceptions ----------------------------------------------------------------------------
class EXMLException : public std::runtime_error {
public:
    explicit EXMLException(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString Message() const { return QString::fromUtf8(what()); }
};
class EXMLIOException : public EXMLException {
public:
    using EXMLException::EXMLException;
};
// A file that exists but cannot be loaded whole (cut short, an element left open).
class EXMLDamagedException : public EXMLIOException {
public:
    using EXMLIOException::EXMLIOException;
};

// ---- property types with a form of their own -----------------------------------------------
// 8-bit texts with a form of their own: XMLString is written raw (ready XML embedded in an
// element), XMLMIMEString as Base64.
template <int Kind>
struct TZEVXMLBytes : QByteArray {
    TZEVXMLBytes() = default;
    TZEVXMLBytes(const QByteArray& text) : QByteArray(text) {}
    TZEVXMLBytes(const char* text) : QByteArray(text) {}
};
using XMLString = TZEVXMLBytes<0>;
using XMLMIMEString = TZEVXMLBytes<1>;
// A colour 0x00BBGGRR written as "$RRGGBB".
struct XMLRGBTColor {
    int Value = 0;
    XMLRGBTColor() = default;
    XMLRGBTColor(int value) : Value(value) {}
    operator int() const { return Value; }
};
// Date-time values as days since 1899-12-30 (local time); the three types differ in what is
// written: date and time (XMLDateTime), the date only (XMLDate), the time only (XMLTime).
template <int Kind>
struct TZEVXMLDays {
    double Value = 0;
    TZEVXMLDays() = default;
    TZEVXMLDays(double value) : Value(value) {}
    operator double() const { return Value; }
};
using XMLDateTime = TZEVXMLDays<0>;
using XMLDate = TZEVXMLDays<1>;
using XMLTime = TZEVXMLDays<2>;
Q_DECLARE_METATYPE(XMLString)
Q_DECLARE_METATYPE(XMLMIMEString)
Q_DECLARE_METATYPE(XMLRGBTColor)
Q_DECLARE_METATYPE(XMLDateTime)
Q_DECLARE_METATYPE(XMLDate)
Q_DECLARE_METATYPE(XMLTime)

// ---- the persistence interface ----------------------------------------------------------------
// Asked before the class tests when an object is written or read as a property value.
class IZEVXMLPersistent {
public:
    virtual ~IZEVXMLPersistent() = default;
    virtual QByteArray GetXMLBody() const = 0;
    virtual void LoadFromXMLBody(const QByteArray& body) = 0;
};
#define IZEVXMLPersistent_iid "{FF809F5B-0856-4BFB-A1D0-7271DFD306A5}"
Q_DECLARE_INTERFACE(IZEVXMLPersistent, IZEVXMLPersistent_iid)

// ---- text routines -----------------------------------------------------------------------------
// Blank, "!,-./:;=[\]_", digits and letters stay; every other byte becomes "&#xHH;". Leading and
// trailing blanks are written "&#x20;" so that they survive the reader's trimming.
QByteArray EscapeXMLText(const QByteArray& text);
// "<![CDATA[" at the start: the text without its first nine and last three characters. Otherwise
// trimmed of bytes up to 32 at both ends, then every "&#xHH" + one character decoded, scanning
// from the end so that a decoded byte is never decoded again.
QByteArray UnescapeXMLText(const QByteArray& text);
// Decodes "&#xHH;" only (no CDATA, no trimming).
QByteArray DecodeXMLCharRefs(const QByteArray& text);

// The tag scanner (exact, case-sensitive). XMLNextTagName: the text between the next "<" at or
// after pos and the following ">". XMLElementContent: the content of the first element `name`
// at or after pos, its closing tag matched by nesting depth; `after` is the position after it.
bool XMLNextTagName(const QByteArray& text, qsizetype pos, QByteArray& name, qsizetype& after);
bool XMLElementContent(const QByteArray& text, const QByteArray& name, qsizetype pos, QByteArray& content,
                       qsizetype& after);
// The element loop: hands each element of the body to `handle` in order and stops at the first
// tag without a balanced closing tag. Empty names are skipped. An exception from `handle`
// leaves as EXMLException "(" + message + ")Error Processing XML - " + element name.
void ForEachXMLElement(const QByteArray& body,
                       const std::function<void(const QByteArray& name, const QByteArray& content)>& handle);
// The content of the first top-level element named `tag` (without case), after any
// "<!DOCTYPE ...]>" block and skipping "<?xml ...?>" declarations; empty when there is none.
QByteArray FindRootElement(const QByteArray& text, const QByteArray& tag);

// Why a text read from a file is damaged (a file cut short, an element left open): empty when
// the text holds a complete top-level element `tag` (found as FindRootElement finds it) and no
// element of a plain name inside it lacks its closing tag. Tags the reader stops at quietly
// (comments, attributes, empty-element tags) are no damage. Linear in the text.
QString XMLDamage(const QByteArray& text, const QByteArray& tag);

// Ready XML written raw (XMLString values, bodies of the persistence interface): a text whose
// tags all pair up in order is written as it is; any other text (a stray or unpaired tag, which
// would end the enclosing element early) is written with "&" and "<" as "&#x26;" and "&#x3C;",
// as is a text without "<" that holds "&#x". XMLReadRawText reverses it: a content holding "<"
// is taken as it is (also the raw values of older files), any other has those references decoded.
QByteArray XMLWriteRawText(const QByteArray& text);
QByteArray XMLReadRawText(const QByteArray& content);

// "<" + tag + ">" + body + "</" + tag + ">".
QByteArray XMLElement(const QByteArray& tag, const QByteArray& body);
// Class name without its namespace and its first character.
QByteArray XMLTagOfClass(const QMetaObject& metaObject);

// Fixed, locale-independent forms of floats and date-times; the readers also accept the
// locale's forms. They raise EXMLException for text that does not convert.
enum class TZEVXMLDateKind { DateTime, Date, Time };
QByteArray XMLFloatToText(double value, bool single = false);
double XMLTextToFloat(const QByteArray& text);
QByteArray XMLDateTimeToText(double value, TZEVXMLDateKind kind);
double XMLTextToDateTime(const QByteArray& text, TZEVXMLDateKind kind);

// Base64 of XMLMIMEString values, and its tolerant decoder: four characters at a time (a shorter
// tail ignored); "=" and characters outside the alphabet give no bits but keep their place.
QByteArray XMLMIMEDecode(const QByteArray& text);

// ---- property lines ----------------------------------------------------------------------------
// One line per published property with a non-empty value, each ended by CR LF.
QByteArray WritePublishedPropertiesXML(const QObject* object);
// The element loop over the body; each element read into the property of that name (without
// case). A property that fails to convert keeps its value (swallowed).
void ReadPublishedPropertiesXML(QObject* object, const QByteArray& body);
// As above, but a failing property raises (the own properties of collections and lists).
void ReadPublishedPropertyStrict(QObject* object, const QByteArray& name, const QByteArray& content);
// The value text of one property (empty: no element) and its reading; reading raises on failure.
QByteArray WritePropertyXML(const QObject* object, const char* propertyName);
void ReadPropertyXML(QObject* object, const char* propertyName, const QByteArray& content);
// Comma text of a string list (quoted items where needed) and its parser.
QByteArray StringListToCommaText(const QStringList& list);
QStringList CommaTextToStringList(const QByteArray& text);

// ---- raw text I/O ------------------------------------------------------------------------------
// Replaces the file atomically; privateFile creates it mode 0600. Raises EXMLIOException.
void SaveTextToFile(const QString& fileName, const QByteArray& text, bool privateFile = false);
// Empty when the file does not exist; the text ends at the first zero byte. Raises EXMLIOException
// when the file cannot be read.
QByteArray LoadTextFromFile(const QString& fileName);
// Writes at the current position / reads all from position 0 up to the first zero byte. A null
// stream raises EXMLIOException.
void WriteTextToStream(QIODevice* stream, const QByteArray& text);
QByteArray ReadTextFromStream(QIODevice* stream);

// ---- password files ------------------------------------------------------------------------------
// The password of an object or collection and its 16-byte file key; the file form with a password
// is Base64 of AES-128-ECB of the XML (block-stream convention). Once set, the password applies to
// every later save and load.
class TZEVXMLPasswordHolder {
public:
    void SetPassword(const QByteArray& password);
    const QByteArray& Password() const { return FPassword; }
    bool HasPassword() const { return !FPassword.isEmpty(); }
    // Files are written mode 0600 (they hold enciphered passwords); always so with a password.
    void SetPrivateFile(bool privateFile) { FPrivate = privateFile; }
    bool PrivateFile() const { return FPrivate || HasPassword(); }

protected:
    // Writes the XML, enciphered when there is a password; raises EXMLIOException (nothing is
    // written then).
    void SaveXMLText(const QString& fileName, const QByteArray& xml) const;
    // The deciphered text, or the empty text on any failure.
    QByteArray DecipherText(const QByteArray& text) const;

private:
    QByteArray FPassword;
    QByteArray FKey;
    bool FPrivate = false;
};

// ---- the bases -----------------------------------------------------------------------------------
class TZEVXMLObject : public QObject, public TZEVXMLPasswordHolder {
    Q_OBJECT
public:
    explicit TZEVXMLObject(QObject* parent = nullptr);

    // A new T with its constructor's defaults, then loaded from the text when it is not empty.
    template <class T>
    static std::unique_ptr<T> Create(const QByteArray& xml = {})
    {
        auto object = std::make_unique<T>();
        if (!xml.isEmpty())
            object->LoadFromXML(xml);
        return object;
    }

    virtual QByteArray GetXMLBody() const;
    virtual void LoadFromXMLBody(const QByteArray& body);
    virtual QByteArray GetXMLTag() const;

    QByteArray GetXML() const;
    // Loads from the first top-level element named after the tag; a text without it changes nothing.
    void LoadFromXML(const QByteArray& xml);

    // Raises EXMLIOException when the file cannot be written (the old file stays as it was).
    void SaveToFile(const QString& fileName) const;
    // With a password every failure loads the empty text (the object keeps its values); without,
    // read failures raise EXMLIOException, and so does a file that exists but is damaged
    // (XMLDamage: empty, cut short, an element left open); the object is then left unchanged.
    void LoadFromFile(const QString& fileName);
};

class TZEVXMLCollection;

class TZEVXMLCollectionItem : public QObject {
    Q_OBJECT
public:
    explicit TZEVXMLCollectionItem(QObject* parent = nullptr);

    virtual QByteArray GetXMLBody() const;
    virtual void LoadFromXMLBody(const QByteArray& body);
    QByteArray GetXMLTag() const { return XMLTagOfClass(*metaObject()); }

    TZEVXMLCollection* Collection() const;
    int Index() const;
};

// The item class of a collection: its meta-object (for the item tag) and a factory.
struct TZEVXMLItemClass {
    const QMetaObject* MetaObject = nullptr;
    std::function<TZEVXMLCollectionItem*()> Create;

    template <class T>
    static TZEVXMLItemClass Of()
    {
        return { &T::staticMetaObject, [] { return static_cast<TZEVXMLCollectionItem*>(new T()); } };
    }
};

class TZEVXMLCollection : public QObject, public TZEVXMLPasswordHolder {
    Q_OBJECT
public:
    explicit TZEVXMLCollection(TZEVXMLItemClass itemClass, QObject* parent = nullptr);
    ~TZEVXMLCollection() override;

    TZEVXMLCollectionItem* Add();
    TZEVXMLCollectionItem* Insert(int index);
    TZEVXMLCollectionItem* GetItem(int index) const { return FItems.at(index); }
    template <class T>
    T* ItemAs(int index) const { return static_cast<T*>(FItems.at(index)); }
    int Count() const { return int(FItems.size()); }
    int IndexOf(const TZEVXMLCollectionItem* item) const;
    void Delete(int index);
    // Takes the item at index out of the collection, undeleted (the caller owns it then), and
    // puts such an item back at index.
    TZEVXMLCollectionItem* Take(int index);
    void Put(int index, TZEVXMLCollectionItem* item);
    // The item at from moves to index to (the others keep their order).
    void Move(int from, int to) { FItems.move(from, to); }
    void Clear();
    const TZEVXMLItemClass& ItemClass() const { return FItemClass; }

    virtual QByteArray GetXMLBody() const;
    virtual void LoadFromXMLBody(const QByteArray& body);
    virtual QByteArray GetItemTag() const;
    virtual QByteArray GetXMLTag() const;

    QByteArray GetXML() const;
    // Clears the collection, then loads the first top-level element named after the tag.
    void LoadFromXML(const QByteArray& xml);

    // Writes "<?xml version = "1.0"?>" and the XML (enciphered with a password). Raises
    // EXMLIOException when the file cannot be written (the old file stays as it was).
    void SaveToFile(const QString& fileName) const;
    // With a password: a text beginning "<?xml" is read as plain XML, any other is deciphered;
    // every failure leaves the collection empty. Without: failures raise, and so does a file that
    // exists but is damaged (XMLDamage); the collection is then left unchanged.
    void LoadFromFile(const QString& fileName);
    // The whole stream from position 0; with a password it is always deciphered.
    void LoadFromStream(QIODevice* stream);

private:
    void LoadText(const std::function<QByteArray()>& read, bool plainAllowed);

    TZEVXMLItemClass FItemClass;
    QList<TZEVXMLCollectionItem*> FItems;
};

// A string list stored as one "value" element per entry, in order. Entries are written raw;
// an entry holding "<" or "&" has those characters written as "&#x3C;" / "&#x26;".
class TZEVXMLList : public QObject {
    Q_OBJECT
public:
    explicit TZEVXMLList(QObject* parent = nullptr);

    virtual QByteArray GetXMLBody() const;
    virtual void LoadFromXMLBody(const QByteArray& body);
    virtual QByteArray GetItemTag() const;
    virtual QByteArray GetXMLTag() const;

    int Count() const { return int(FStrings.size()); }
    const QString& Strings(int index) const { return FStrings.at(index); }
    void SetStrings(int index, const QString& text) { FStrings[index] = text; }
    const QStringList& Items() const { return FStrings; }
    void SetItems(const QStringList& items) { FStrings = items; }
    int Add(const QString& text);
    void Delete(int index) { FStrings.removeAt(index); }
    void Clear() { FStrings.clear(); }
    int IndexOf(const QString& text, Qt::CaseSensitivity cs = Qt::CaseInsensitive) const;

private:
    QStringList FStrings;
};
