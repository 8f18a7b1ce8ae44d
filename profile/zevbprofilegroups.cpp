/*
 * Loads and saves the group list as XML, and remembers a failed load so that a later save cannot
 * replace the unread file.
 */
#include "zevbprofilegroups.h"

#include "paths.h"
#include "zevbsettings.h"
#include "zevcommon.h"

#include <QFileInfo>

bool TZEVBProfileGroup::ContainsProfile(const QString& profileID) const
{
    return !profileID.isEmpty() && FProfileIDList->IndexOf(profileID, Qt::CaseInsensitive) >= 0;
}

void TZEVBProfileGroups::Load()
{
    LoadError.clear();
    FLoadFailed = false;
    // A missing file counts as a good load: the items stay as they are and Save may create the
    // file.
    if (FileName.isEmpty() || !QFileInfo::exists(zevb::platform::NativePath(FileName)))
        return;
    try {
        LoadFromFile(FileName);
    } catch (const std::exception& e) {
        FLoadFailed = true;
        LoadError = QString::fromUtf8(e.what());
        if (dynamic_cast<const EXMLDamagedException*>(&e)) {
            const QString copy = KeepDamagedCopy(FileName);
            if (!copy.isEmpty())
                LoadError += QStringLiteral(" A copy is kept as \"%1\".").arg(copy);
        }
        qWarning("%s", qPrintable(LoadError));
    }
}

bool TZEVBProfileGroups::Save()
{
    if (FileName.isEmpty())
        return true;
    // Writing now would put the list left by the failed Load over the user's groups.
    if (FLoadFailed)
        return false;
    try {
        SaveToFile(FileName);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

QByteArray TZEVBProfileGroups::NewGroupID() const
{
    // GenerateID gets the identifiers in use, so the new one cannot repeat any.
    QList<QByteArray> taken;
    for (int i = 0; i < Count(); ++i)
        taken << GetItem(i)->GroupID;
    return GenerateID("ZEVBPG", QString(), &taken);
}
