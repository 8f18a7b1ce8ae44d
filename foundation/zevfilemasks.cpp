/*
 * Builds one mask list from many items, adding a comma only where one is missing.
 */
#include "zevfilemasks.h"

QString TZEVFileMaskCollection::GetMasksText() const
{
    QString text;
    for (int i = 0; i < Count(); ++i) {
        if (!text.isEmpty() && !text.endsWith(QLatin1Char(',')))
            text += QLatin1Char(',');
        text += GetItem(i)->FileExts;
    }
    return text;
}
