// User filter masks (read from profiles) against names and paths (read from disks and FTP
// listings). Input: the masks, a line break, the path. A mask always matches itself, "*" followed
// by a name matches that name, and a mask without "\" sees the same name whatever folder holds it.
#include "fuzzcommon.h"
#include "profile/zevbfilters.h"
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zevbFuzzInit();
    const QString text = zevbFuzzText(data, size);
    const qsizetype cut = text.indexOf(QLatin1Char('\n'));
    const QString masks = cut < 0 ? text : text.left(cut);
    const QString path = cut < 0 ? QString() : text.mid(cut + 1);

    const bool asFile = MatchesFilterMasks(masks, path, false);
    MatchesFilterMasks(masks, path, true);
    for (const QString& mask : masks.split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (!MatchesFilterMask(mask, mask))
            std::abort();
    if (!path.isEmpty() && !MatchesFilterMask(QLatin1Char('*') + path, path))
        std::abort();
    if (!masks.contains(QLatin1Char('\\')) && !path.contains(QLatin1Char('\\'))
        && !(path.size() >= 2 && path.at(1) == QLatin1Char(':'))
        && MatchesFilterMasks(masks, QStringLiteral("C:\\data\\") + path, false) != asFile)
        std::abort();

    // The same masks in a filter, as a scan evaluates it.
    TBackupFilterOptions options;
    options.GetIncludeFilters()->FiltersEnabled = true;
    TBackupFilterItem* filter = options.GetIncludeFilters()->Add();
    filter->MasksEnabled = true;
    filter->GetMasks()->Add()->FileExts = masks;
    TZEVBFilterOptionsList list;
    list.ItemOptions = &options;
    TZEVBFileProperties properties;
    properties.Path = path;
    properties.IsFTP = 1;
    QString reason;
    int excluded = 0;
    if (IsFileIncluded(&list, properties, reason, excluded) != (MatchesFilterMasks(masks, properties.Path, false) ? 1 : 0))
        std::abort();
    return 0;
}
