// Decodes a stored path taken from an archive: the source path it yields never climbs out of
// its root and never carries a line break or NUL. A name the name check lets below a folder
// stays there by Qt's own reading of the joined path, and its steps are the name's.
#include "fuzzcommon.h"
#include "platform/paths.h"
#include "profile/zevstoragepath.h"
#include <QDir>
#include <QStringList>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zevbFuzzInit();
    TZEVBStoragePathData d;
    d.StoredPath = zevbFuzzText(data, size);
    QList<QStringView> steps;
    if (zevb::platform::NameStaysBelow(d.StoredPath, &steps)) {
        QString joined = QStringLiteral("/r");
        for (const QStringView step : std::as_const(steps))
            joined += u'/' + step.toString();
        const QString clean = QDir::cleanPath(QStringLiteral("/r/") + QString(d.StoredPath).replace(u'\\', u'/'));
        if (clean != joined || d.StoredPath.contains(u'\0') || d.StoredPath.contains(u'\n') || d.StoredPath.contains(u'\r'))
            std::abort();
    }
    DecodeStoragePath(d);
    if (d.SourcePath.isEmpty())
        return 0;
    for (QChar bad : {QChar(u'\0'), QChar(u'\r'), QChar(u'\n')})
        if (d.SourcePath.contains(bad))
            std::abort();
    const QStringList parts = QString(d.SourcePath).replace(u'/', u'\\').split(u'\\');
    for (const QString& part : parts)
        if (part == QLatin1String(".."))
            std::abort();
    return 0;
}
