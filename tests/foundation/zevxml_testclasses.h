// Persistent classes used by the XML tests.
#pragma once
#include "zevxmlobject.h"
#include "zevxmlvariant.h"
#include "zvbdefs.h"

namespace xmltest {

// MEMBER ties a property straight to its field, so a write through Qt's property system lands in
// the field with no setter to run first.
class TZEVBMiscSettings : public TZEVXMLObject {
    Q_OBJECT
    Q_PROPERTY(int FTPDataPortMin MEMBER FTPDataPortMin)
    Q_PROPERTY(int FTPDataPortMax MEMBER FTPDataPortMax)
    Q_PROPERTY(bool optCaptionNoVersion MEMBER optCaptionNoVersion)
    Q_PROPERTY(QString Empty MEMBER Empty)
public:
    using TZEVXMLObject::TZEVXMLObject;
    int FTPDataPortMin = 0;
    int FTPDataPortMax = 0;
    // Starts true while the numbers start at 0 and the string empty, so a fresh object is not all
    // zeros.
    bool optCaptionNoVersion = true;
    QString Empty;
};

class TZEVNodeItem : public TZEVXMLCollectionItem {
    Q_OBJECT
    Q_PROPERTY(QString Title MEMBER Title)
    Q_PROPERTY(int Size MEMBER Size)
public:
    using TZEVXMLCollectionItem::TZEVXMLCollectionItem;
    QString Title;
    // A default other than 0, so an item left alone can be told from one whose Size was set to 0.
    int Size = 7;
};

class TZEVNodeList : public TZEVXMLCollection {
    Q_OBJECT
    Q_PROPERTY(QString Caption MEMBER Caption)
    Q_PROPERTY(int Version MEMBER Version)
public:
    // The class handed to the base must stay the one GetItem casts to.
    explicit TZEVNodeList(QObject* parent = nullptr) : TZEVXMLCollection(TZEVXMLItemClass::Of<TZEVNodeItem>(), parent) {}
    // The index goes to ItemAs unchecked, so what an index out of range gives is decided there.
    TZEVNodeItem* GetItem(int index) const { return ItemAs<TZEVNodeItem>(index); }
    QString Caption;
    int Version = 1;
};

class TZEVInner : public TZEVXMLObject {
    Q_OBJECT
    Q_PROPERTY(QString Name MEMBER Name)
    Q_PROPERTY(int Level MEMBER Level)
public:
    using TZEVXMLObject::TZEVXMLObject;
    QString Name;
    int Level = 0;
};

// Holds a persistent body of its own through the persistence interface.
class TZEVRawBody : public QObject, public IZEVXMLPersistent {
    Q_OBJECT
    Q_INTERFACES(IZEVXMLPersistent)
public:
    using QObject::QObject;
    // Gives back the bytes of the last load as they came, unparsed, so a load followed by a save
    // keeps the body the same.
    QByteArray GetXMLBody() const override { return Body; }
    void LoadFromXMLBody(const QByteArray& body) override { Body = body; }
    QByteArray Body;
};

// One property of every kind.
class TZEVAllKinds : public TZEVXMLObject {
    Q_OBJECT
public:
    // The values are single bits, so a set of options is their sum: optA with optC is 5.
    enum TOption { optA = 1, optB = 2, optC = 4 };
    Q_DECLARE_FLAGS(TOptions, TOption)
    Q_FLAG(TOptions)
private:
    // Properties of pointer type have READ alone: a loader can fill the object behind the pointer
    // but cannot put another in its place. Qt lists the properties in the order they are declared
    // here.
    Q_PROPERTY(int Int MEMBER Int)
    Q_PROPERTY(uint UInt MEMBER UInt)
    Q_PROPERTY(ushort Word MEMBER Word)
    Q_PROPERTY(qint64 Big MEMBER Big)
    Q_PROPERTY(bool Flag MEMBER Flag)
    Q_PROPERTY(zvbdefs::TZEVBBackupType BackupType MEMBER BackupType)
    Q_PROPERTY(TZVBJobType JobType MEMBER JobType)
    Q_PROPERTY(TOptions Options READ GetOptions WRITE SetOptions)
    Q_PROPERTY(char Ch MEMBER Ch)
    Q_PROPERTY(QChar WCh MEMBER WCh)
    Q_PROPERTY(double Real MEMBER Real)
    Q_PROPERTY(float Single MEMBER Single)
    Q_PROPERTY(XMLDateTime When MEMBER When)
    Q_PROPERTY(XMLDate Day MEMBER Day)
    Q_PROPERTY(XMLTime Clock MEMBER Clock)
    Q_PROPERTY(QByteArray Ansi MEMBER Ansi)
    Q_PROPERTY(QString Wide MEMBER Wide)
    Q_PROPERTY(XMLString Raw MEMBER Raw)
    Q_PROPERTY(XMLMIMEString Mime MEMBER Mime)
    Q_PROPERTY(XMLRGBTColor Color MEMBER Color)
    Q_PROPERTY(QVariant Var MEMBER Var)
    Q_PROPERTY(QStringList Lines MEMBER Lines)
    Q_PROPERTY(TZEVInner* Inner READ GetInner)
    Q_PROPERTY(TZEVXMLList* Names READ GetNames)
    Q_PROPERTY(TZEVNodeList* Nodes READ GetNodes)
    Q_PROPERTY(TZEVRawBody* Custom READ GetCustom)
    Q_PROPERTY(int ReadOnly READ GetReadOnly)
public:
    using TZEVXMLObject::TZEVXMLObject;
    TOptions GetOptions() const { return Options; }
    // Options goes through this pair of methods, where the other writable properties use their
    // field directly.
    void SetOptions(TOptions o) { Options = o; }
    TZEVInner* GetInner() const { return Inner; }
    TZEVXMLList* GetNames() const { return Names; }
    TZEVNodeList* GetNodes() const { return Nodes; }
    TZEVRawBody* GetCustom() const { return Custom; }
    // A constant without a WRITE, so setProperty on it fails and the value stays 42.
    int GetReadOnly() const { return 42; }

    int Int = 0;
    uint UInt = 0;
    ushort Word = 0;
    qint64 Big = 0;
    bool Flag = false;
    zvbdefs::TZEVBBackupType BackupType = zvbdefs::bkFull;
    TZVBJobType JobType = jtZip;
    TOptions Options;
    char Ch = 'x';
    QChar WCh = u'y';
    double Real = 0;
    float Single = 0;
    XMLDateTime When;
    XMLDate Day;
    XMLTime Clock;
    QByteArray Ansi;
    QString Wide;
    XMLString Raw;
    XMLMIMEString Mime;
    XMLRGBTColor Color;
    QVariant Var;
    QStringList Lines;
    // Field initialisers run after the base is built, so "this" can already be handed on here.
    TZEVInner* Inner = new TZEVInner(this);
    TZEVXMLList* Names = new TZEVXMLList(this);
    TZEVNodeList* Nodes = new TZEVNodeList(this);
    // This object is the parent, so Qt deletes the body together with it.
    TZEVRawBody* Custom = new TZEVRawBody(this);
};
// Must stand outside the class. Without it optA | optC would be a plain int, which does not
// convert to TOptions.
Q_DECLARE_OPERATORS_FOR_FLAGS(TZEVAllKinds::TOptions)

// Names that sort differently with and without case, and an underscore.
class TZEVOrder : public TZEVXMLObject {
    Q_OBJECT
    Q_PROPERTY(int b MEMBER b)
    Q_PROPERTY(int Cached_Sources MEMBER c1)
    Q_PROPERTY(int CachedA MEMBER c2)
    Q_PROPERTY(int A MEMBER a)
    Q_PROPERTY(int AB MEMBER ab)
public:
    using TZEVXMLObject::TZEVXMLObject;
    // The numbers follow the order without case, as lower case: A, AB, b, Cached_Sources, CachedA,
    // since '_' sorts before 'a'. By plain character codes the order is A, AB, CachedA,
    // Cached_Sources, b, or 1, 2, 5, 4, 3, since 'A' sorts before '_'.
    int a = 1, ab = 2, b = 3, c1 = 4, c2 = 5;
};

// A derived class: inherited properties take part.
class TZEVDerived : public TZEVInner {
    Q_OBJECT
    Q_PROPERTY(QString Extra MEMBER Extra)
public:
    using TZEVInner::TZEVInner;
    // Qt numbers inherited properties first, so Name and Level come before Extra.
    QString Extra;
};

} // namespace xmltest
