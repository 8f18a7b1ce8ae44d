/*
 * Connects the Mozilla profile page and the file collection to the host's calls. For settings,
 * ShowConfigForm loads the item's XML into a page and SaveConfig writes the page back to the item.
 * For a job, LoadJobProfile reads the same XML and finds the profile folder; PrepareBackup then
 * writes the list of files to copy, while PrepareRestore leaves the folder in FProfileFolder for
 * MapRestorePath. PrepareRestore therefore has to run before any path is mapped.
 */
#include "mozprofileplugin.h"

#include "foundation/zevcommon.h"
#include "mainformmozillaplugin.h"
#include "pluginscommon.h"
#include "profile/zevstoragepath.h"
#include "zevxmlobject.h"

using namespace mozprofile;
using namespace zevpluginbinding;

TZEVPluginApplication::TZEVPluginApplication()
{
    FFacilities.PageColour = true;
    FFacilities.TabNavigation = true;
    FFacilities.FlatTheme = true;
}

TZEVPluginApplication::~TZEVPluginApplication() = default;

// Run at the start of both the page and a job, because a job can run without the page having been
// shown. An unknown identifier leaves an empty title and no parts.
void TZEVPluginApplication::SelectApplication()
{
    FApp = ApplicationByPartID(ItemData()->PluginPartID);
    FPluginTitle = FApp.DisplayName;
}

int32_t TZEVPluginApplication::ShowConfigForm()
{
    SelectApplication();
    auto* page = new TfrmMozillaPluginMain(*this, FApp);
    page->setObjectName(QStringLiteral("frmMozillaPluginMain"));
    FPage = page;
    ShowPage(page);
    page->Params().LoadFromXML(ItemData()->PluginData);
    page->Fill();
    return prSuccess;
}

int32_t TZEVPluginApplication::SaveConfig()
{
    // Without a page or a listed profile the item is left as it was.
    if (!FPage || !FPage->TakeValues())
        return prFailed;
    TZEVAdvancedPluginItemData* item = ItemData();
    const TZEVMozProfileParams& params = FPage->Params();
    item->PluginData = params.GetXML();
    // The identifier is made once and then kept, so saving an item again does not change it.
    if (item->CustomItemStr.isEmpty())
        item->CustomItemStr = item->PrefixItemStr + QLatin1Char('_') + QString::fromLatin1(GenerateID({}, {}));
    item->CustomTitle = FApp.DisplayName + QStringLiteral(" - ") + params.ProfileName;
    item->UsedItemIDStr = item->CustomTitle.toUtf8();
    TZEVNodeList* nodes = item->GetNodeList();
    // The nodes are rebuilt on each save, with an entry only for parts that are ticked and offered
    // by the application.
    nodes->Clear();
    for (int part = 0; part < mpCount; ++part) {
        if (!params.Part(part) || !FApp.Parts.contains(part))
            continue;
        const TMozPartInfo& info = PartInfo(part);
        TZEVNodeItem* node = nodes->Add();
        node->Title = QString::fromLatin1(info.DisplayName);
        node->TypeStr = node->Title;
        node->NodeType = 2;
        node->Size = params.PartSize[size_t(part)];
        node->IconData = IconToText(PartIcon(part));
        node->IconID = info.Key;
    }
    return prSuccess;
}

// Works from the saved item data, not from the page. On failure FJobParams stays set:
// PrepareBackup resets it at once, after PrepareRestore it remains until EndJob.
bool TZEVPluginApplication::LoadJobProfile()
{
    FJobParams = std::make_unique<TZEVMozProfileParams>();
    FJobParams->LoadFromXML(ItemData()->PluginData);
    SelectApplication();
    FProfileFolder = ProfileFolder(ProfileRoot(FApp), FJobParams->ProfileName);
    if (FProfileFolder.isEmpty()) {
        Log(QStringLiteral("Profile ") + FJobParams->ProfileName + QStringLiteral(" not found."), pllError);
        return false;
    }
    return true;
}

int32_t TZEVPluginApplication::PrepareBackup()
{
    if (!LoadJobProfile()) {
        FJobParams.reset();
        return prNothingDone;
    }
    Log(QStringLiteral("Copying profile files") + QLatin1Char(' ') + FJobParams->ProfileName);
    TZEVExchPluginFileList exchange;
    exchange.SetPassword(CmdOptions()->ExchFileListPassword);
    for (int part : FApp.Parts) {
        if (!FJobParams->Part(part))
            continue;
        TPluginFileList files;
        CollectPartFiles(*this, part, FProfileFolder, files);
        // Tested before the files are added, so a part whose scan was cut short does not enter the
        // list.
        if (StopState() != 0)
            break;
        if (files.Count() > 0)
            AddToExchangeList(files, exchange, PartStoragePrefix(part));
    }
    FJobParams.reset();
    // The second test is needed because the break only leaves the loop; after a stop no list is
    // written.
    if (StopState() != 0)
        return prFailed;
    // Runs after all parts are in, as the duplicates arise between parts: places.sqlite comes from
    // both Bookmarks and History.
    DropDuplicatePaths(exchange);
    try {
        exchange.SaveToFile(CmdOptions()->ExchFileListPath);
    } catch (const EXMLIOException&) {
        Log(QStringLiteral("Cannot write the file list ") + CmdOptions()->ExchFileListPath, pllError);
        return prFailed;
    }
    return prSuccess;
}

int32_t TZEVPluginApplication::PrepareRestore()
{
    // Paths are logged once per restore, so the next restore starts with an empty set.
    FWarnedPaths.clear();
    const bool found = LoadJobProfile();
    return found ? prSuccess : prNothingDone;
}

QString TZEVPluginApplication::MapRestorePath(const QString& archivedPath)
{
    // Archives may come from elsewhere: a stored path must not lead out of the profile folder.
    if (IsUnsafeStoredPath(archivedPath)) {
        if (!FWarnedPaths.contains(archivedPath)) {
            FWarnedPaths.insert(archivedPath);
            Log(QStringLiteral("Unsafe stored path skipped: ") + archivedPath, pllWarning);
        }
        return {};
    }
    // Cuts off the part prefix. With the profile folder "C:\P\",
    // "MOZBM_Bookmarks\bookmarkbackups\a.json" becomes "C:\P\bookmarkbackups\a.json". A path
    // without a backslash has no prefix and gives an empty result.
    const qsizetype slash = archivedPath.indexOf(QLatin1Char('\\'));
    if (FProfileFolder.isEmpty() || slash < 0)
        return {};
    QString folder = FProfileFolder;
    if (!folder.endsWith(QLatin1Char('\\')))
        folder += QLatin1Char('\\');
    const QString result = folder + archivedPath.mid(slash + 1);
    const QString custom = CmdOptions()->CustomRestorePath;
    if (!custom.isEmpty() && !result.startsWith(QLatin1String("%TEMP%")))
        return MapToCustomRestoreRoot(result, custom);
    return result;
}

// Has no work of its own: the plug-in's share in a restore is finding the folder and mapping the
// paths.
int32_t TZEVPluginApplication::PerformRestore()
{
    return prSuccess;
}

int32_t TZEVPluginApplication::EndJob()
{
    // Frees the settings that PrepareRestore keeps; after a backup they are already gone and the
    // reset does nothing.
    FJobParams.reset();
    return prSuccess;
}
