// Decodes a stored path taken from an archive: the source path it yields never climbs out of
// its root and never carries a line break or NUL.
#include "fuzzcommon.h"
#include "profile/zevstoragepath.h"
#include <QStringList>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zevbFuzzInit();
    TZEVBStoragePathData d;
    d.StoredPath = zevbFuzzText(data, size);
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
