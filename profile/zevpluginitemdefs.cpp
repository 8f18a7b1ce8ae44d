/*
 * Finds where a plug-in's item lives on this computer, copies the item records and decodes their
 * icons. FindPath tries the locators in list order; each Resolve fetches a text from its path,
 * registry value or INI key and passes it through ExpandLocatorText. The first result that suits
 * the item type wins. The Assign methods copy published values in one call and rebuild child lists
 * element by element.
 */
#include "zevpluginitemdefs.h"

#include "paths.h"
#include "profilestring.h"
#include "registry.h"
#include "zevcommon.h"
#include "zevcommonproc.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>

using namespace zevb::platform;

QString ExpandLocatorText(const QString& text)
{
    QString result = ExpandEnvVars(text);
    static const struct {
        const char* Name;
        int Folder;
    } kFolders[] = {
        {"%APPDATA%", CSIDL_APPDATA},
        {"%LOCALAPPDATA%", CSIDL_LOCAL_APPDATA},
        {"%USERPROFILE%", CSIDL_PROFILE},
        {"%ALLUSERSPROFILE%", CSIDL_COMMON_APPDATA},
        {"%PROGRAMDATA%", CSIDL_COMMON_APPDATA},
    };
    // Only names that ExpandEnvVars left in the text are still found here, so a variable set in
    // the environment wins over the folder table.
    for (const auto& folder : kFolders) {
        const QLatin1String name(folder.Name);
        if (!result.contains(name, Qt::CaseInsensitive))
            continue;
        const QString path = GetSpecialFolderPath(folder.Folder);
        // With no folder path the name stays in the text instead of leaving a gap.
        if (!path.isEmpty())
            result.replace(name, path, Qt::CaseInsensitive);
    }
    return result;
}

void TZEVAdvancedPluginItemData::Assign(const TZEVAdvancedPluginItemData* source)
{
    if (!source || source == this)
        return;
    AssignPublishedValues(this, source, {"PluginPartID"});
    FNodeList->Clear();
    for (int i = 0; i < source->FNodeList->Count(); ++i)
        FNodeList->Add()->Assign(source->FNodeList->GetItem(i));
}

void TZEVBResourceLocators::Assign(const TZEVBResourceLocators* source)
{
    // The self test matters: Clear below would otherwise empty the very list that the loop then
    // reads.
    if (!source || source == this)
        return;
    Clear();
    for (int i = 0; i < source->Count(); ++i)
        Add()->Assign(source->GetItem(i));
}

QString TZEVBResourceLocator::Resolve() const
{
    QString result;
    switch (ResourceLocatorMode) {
    case zrlmPath:
        result = SearchPath;
        break;
    case zrlmRegString: {
        if (SearchPath.isEmpty() || SearchProperty.isEmpty())
            return {};
        // "HKEY_CURRENT_USER\Software\Demo" splits into that root name and the key
        // "Software\Demo"; without a backslash there is no key to read and the result is empty.
        const qsizetype slash = SearchPath.indexOf(QLatin1Char('\\'));
        RegistryRoot root;
        if (slash < 0 || !RegistryRootFromName(SearchPath.left(slash), root))
            return {};
        if (!RegistryReadString(root, SearchPath.mid(slash + 1), SearchProperty, result))
            return {};
        break;
    }
    case zrlmIniString: {
        if (SearchPath.isEmpty() || SearchProperty.isEmpty() || SearchGroup.isEmpty())
            return {};
        const QString file = NativePath(ExpandLocatorText(SearchPath));
        if (file.isEmpty() || !QFileInfo(file).isFile() || !ReadProfileString(file, SearchGroup, SearchProperty, result))
            return {};
        break;
    }
    }
    if (result.isEmpty())
        return {};
    result = ExpandLocatorText(result);
    // Joined after the expansion, so variable names inside SearchSubPath stay as written. "C:\App"
    // with "\Data" or "Data" gives "C:\App\Data".
    if (ResourceLocatorMode != zrlmPath && !SearchSubPath.isEmpty()) {
        if (!result.endsWith(QLatin1Char('\\')))
            result += QLatin1Char('\\');
        result += SearchSubPath.startsWith(QLatin1Char('\\')) ? SearchSubPath.mid(1) : SearchSubPath;
    }
    return result;
}

void TBackupItemPluginItemDefinition::Assign(const TBackupItemPluginItemDefinition* source)
{
    if (!source || source == this)
        return;
    AssignPublishedValues(this, source);
    FResourceLocators->Assign(source->FResourceLocators);
}

QString TBackupItemPluginItemDefinition::FindPath()
{
    if (ItemType != biFiles && ItemType != biRegistry)
        return {};
    for (int i = 0; i < FResourceLocators->Count(); ++i) {
        const QString path = FResourceLocators->GetItem(i)->Resolve();
        if (path.isEmpty())
            continue;
        if (ItemType == biFiles) {
            // The native form serves only the folder test; the caller gets the Windows form. A
            // folder that does not exist passes the turn to the next locator.
            const QString native = NativePath(path);
            if (native.isEmpty() || !QFileInfo(native).isDir())
                continue;
        }
        // Set only on success, so a failed search leaves the earlier value in place.
        LastResultPath = path;
        return path;
    }
    return {};
}

QImage TBackupItemPluginItemDefinition::IconFromIconData(const QByteArray& iconData)
{
    if (iconData.isEmpty())
        return {};
    // The buffer works on this array without copying it, so the array must live as long as the
    // reader.
    QByteArray bytes = Radix64Decode(iconData);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    QImage first;
    // At least one read is tried even when the reader reports no image count. A later entry that
    // fails ends the loop but keeps the first good image.
    for (int i = 0; i < qMax(1, reader.imageCount()); ++i) {
        if (i > 0 && !reader.jumpToImage(i))
            break;
        const QImage image = reader.read();
        if (image.isNull())
            break;
        if (image.size() == QSize(16, 16))
            return image;
        if (first.isNull())
            first = image;
    }
    if (first.isNull())
        return {};
    return first.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}
