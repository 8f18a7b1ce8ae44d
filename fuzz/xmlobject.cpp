// Loads a text into persistent objects the way settings and plug-in records are read: the work
// settings (servers, nested parameters) and a record with raw XML, a variant and a string list
// (profiles have a harness of their own, xmlprofile). Whatever the text, what an object then
// writes is never damaged and reads back to the same text, and the damage check finishes.
#include "fuzzcommon.h"
#include "xmlroundtrip.h"
#include "foundation/zevbworksettings.h"
#include <QVariant>

class TZEVFuzzRecord : public TZEVXMLObject {
    Q_OBJECT
    Q_PROPERTY(XMLString Raw MEMBER Raw)
    Q_PROPERTY(QVariant Var MEMBER Var)
    Q_PROPERTY(QString Wide MEMBER Wide)
    Q_PROPERTY(int Count MEMBER Count)
    Q_PROPERTY(TZEVXMLList* Names READ GetNames)
public:
    TZEVXMLList* GetNames() const { return Names; }
    XMLString Raw;
    QVariant Var;
    QString Wide;
    int Count = 0;
    TZEVXMLList* Names = new TZEVXMLList(this);
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zevbFuzzInit();
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    RoundTrip<TZEVBWorkSettings>(text);
    RoundTrip<TZEVFuzzRecord>(text);
    return 0;
}

#include "xmlobject.moc"
