/*
 * Looks up a tree's saved column layout by a linear, case-blind scan, and appends an entry when
 * none matches.
 */
#include "zevbuidesktop.h"

TZEVBTVOptionsListItem* TZEVBTVOptionsList::Find(const QString& tvid) const
{
    if (tvid.isEmpty())
        return nullptr;
    for (int i = 0; i < Count(); ++i)
        if (GetItem(i)->TVID.compare(tvid, Qt::CaseInsensitive) == 0)
            return GetItem(i);
    return nullptr;
}

TZEVBTVOptionsListItem* TZEVBTVOptionsList::FindOrAdd(const QString& tvid)
{
    if (TZEVBTVOptionsListItem* item = Find(tvid))
        return item;
    // Find never matches an empty tvid, so each call with one adds another entry.
    TZEVBTVOptionsListItem* item = Add();
    item->TVID = tvid;
    return item;
}
