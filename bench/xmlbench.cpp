// XML reading time against text size: nested elements of one name, repeated elements and
// nested objects, through the object loader and the damage check, at 1, 2 and 4 MB (or the sizes
// given in MB). Time per MB should stay flat as the size grows.
// Usage: xmlbench [MB...]
#include "foundation/zevxmlobject.h"
#include "foundation/zevxmlvariant.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

class TBenchNode : public TZEVXMLObject {
    Q_OBJECT
    Q_PROPERTY(int Level MEMBER Level)
    Q_PROPERTY(QString Name MEMBER Name)
    Q_PROPERTY(QVariant Var MEMBER Var)
    Q_PROPERTY(TZEVXMLList* Names READ GetNames)
public:
    TZEVXMLList* GetNames() const { return Names; }
    int Level = 0;
    QString Name;
    QVariant Var;
    TZEVXMLList* Names = new TZEVXMLList(this);
};

// "<BenchNode><Name>" + n times "<Name>" ... closed, then a valid property.
QByteArray NestedSameName(qsizetype bytes)
{
    const qsizetype n = bytes / 13;
    return "<BenchNode><Name>" + QByteArray("<Name>").repeated(n) + QByteArray("</Name>").repeated(n) +
           "</Name><Level>1</Level></BenchNode>";
}

// Left open: every opening tag waits for a closing tag that never comes.
QByteArray NestedLeftOpen(qsizetype bytes)
{
    return "<BenchNode><Level>1</Level>" + QByteArray("<Level>").repeated(bytes / 7) + "</BenchNode>";
}

// A list of many repeated entries.
QByteArray RepeatedEntries(qsizetype bytes)
{
    return "<BenchNode><Names>" + QByteArray("<value>entry</value>\r\n").repeated(bytes / 21) + "</Names></BenchNode>";
}

// A variant array of many elements.
QByteArray VariantArray(qsizetype bytes)
{
    const qsizetype n = bytes / 40;
    QByteArray elements;
    for (qsizetype i = 0; i < n; ++i)
        elements += "<ArrayElement" + QByteArray::number(i) + ">" + QByteArray::number(i) + "</ArrayElement" +
                    QByteArray::number(i) + ">";
    return "<BenchNode><Var><VariantType>8195</VariantType><DimCount>1</DimCount><DimBound1>0:" +
           QByteArray::number(n - 1) + "</DimBound1><VariantArrayElements>" + elements +
           "</VariantArrayElements></Var></BenchNode>";
}

double Seconds(const std::function<void()>& f)
{
    QElapsedTimer t;
    t.start();
    f();
    return double(t.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QList<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes << std::atoi(argv[i]);
    if (sizes.isEmpty())
        sizes = { 1, 2, 4 };
    const struct {
        const char* name;
        QByteArray (*make)(qsizetype);
    } kinds[] = {
        { "nested same name", NestedSameName },
        { "nested left open", NestedLeftOpen },
        { "repeated entries", RepeatedEntries },
        { "variant array", VariantArray },
    };
    for (const auto& kind : kinds) {
        for (int mb : sizes) {
            const QByteArray text = kind.make(qsizetype(mb) << 20);
            TBenchNode node;
            QString damage;
            const double load = Seconds([&] { node.LoadFromXML(text); });
            const double check = Seconds([&] { damage = XMLDamage(text, node.GetXMLTag()); });
            std::printf("%-18s %2d MB: load %.3f s (%.3f s/MB), damage check %.3f s (%.3f s/MB)%s\n", kind.name, mb,
                        load, load / mb, check, check / mb, damage.isEmpty() ? "" : " [damaged]");
        }
    }
    return 0;
}

#include "xmlbench.moc"
