// Profile items served by the test plug-in library.
#pragma once
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "profile/zevbadvancedplugins.h"
#include "profile/zevpluginitemdefs.h"

namespace plugintest {

// A new plug-in item of group "$_MAIL" with the given CustomItemStr, served by `library`.
inline TBackupItem* AddMailItem(TBackupSet& set, const QString& customItemStr, const QString& library)
{
    TBackupItem* item = set.GetBackupItems()->Add();
    item->SetBIType(biPlugin);
    item->Group = "$_MAIL";
    item->GroupTitle = "Mail";
    item->GetAdvancedPluginItemData()->CustomItemStr = customItemStr;
    item->GetAdvancedPluginItemData()->CustomTitle = "Title of " + customItemStr;
    TBackupItemPluginItemDefinition* def = item->GetPluginItemDefinition();
    def->Title = "Mail";
    def->ItemStr = "Profile";
    def->ItemType = biPlugin;
    def->PluginLevel = pluginLevel1Adv;
    def->MainDLLName = library;
    return item;
}

} // namespace plugintest
