#include "zevbprofilegroups.h"

#include "paths.h"
#include "zevcommon.h"

#include <QFileInfo>

bool TZEVBProfileGroup::ContainsProfile(const QString& profileID) const
{
    return !profileID.isEmpty() && FProfileIDList->IndexOf(profileID, Qt::CaseInsensitive) >= 0;
}

void TZEVBProfileGroups::Load()
{
    if (FileName.isEmpty() || !QFileInfo::exists(zevb::platform::NativePath(FileName)))
        return;
    try {
        LoadFromFile(FileName);
    } catch (const std::exception&) {
    }
}

void TZEVBProfileGroups::Save()
{
    if (FileName.isEmpty())
        return;
    try {
        SaveToFile(FileName);
    } catch (const std::exception&) {
    }
}

QByteArray TZEVBProfileGroups::NewGroupID() const
{
    QList<QByteArray> taken;
    for (int i = 0; i < Count(); ++i)
        taken << GetItem(i)->GroupID;
    return GenerateID("ZEVBPG", QString(), &taken);
}
