/*
 * Translates stored archive paths into the text the content view shows. A stored path is first
 * resolved to a display path; ShownDisplayPath then applies ShownPath and turns the backslashes
 * that are left into slashes. The remaining functions hand titles and decoded fields on from the
 * profile code. No state is kept between calls.
 */
#include "archivecontentpaths.h"

#include "platform/shownpaths.h"
#include "profile/zevstoragepath.h"

TContentPathInfo DecodeContentPath(const QString& storedPath, bool folder, TBackupSet* profile)
{
    TZEVBStoragePathData data;
    data.StoredPath = storedPath;
    data.IsFolder = folder ? 1 : 0;
    data.Profile = profile;
    DecodeStoragePath(data);
    TContentPathInfo info;
    info.Kind = data.NodeKind;
    info.IsPluginGroup = data.IsPluginGroup != 0;
    info.Group = data.Group;
    info.SubGroup = data.SubGroup;
    info.DisplayName = data.DisplayName;
    info.Item = data.Item;
    return info;
}

QString ContentDisplayPath(TBackupSet* profile, const QString& storedPath)
{
    return StoragePathToDisplayPath(profile, storedPath);
}

QString ShownDisplayPath(const QString& display)
{
    // A name here cannot hold "\\" (such files are never stored): every one is a step.
    return zevb::platform::ShownPath(display).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QString ContentShownPath(TBackupSet* profile, const QString& storedPath)
{
    return ShownDisplayPath(StoragePathToDisplayPath(profile, storedPath));
}

QString ArchiveEntryShownPath(TBackupSet* profile, const QString& storedPath, bool byDirectory)
{
    // With byDirectory the profile lookup is skipped: the empty string makes the next line show
    // the entry's own path.
    const QString shown = byDirectory ? QString() : ContentShownPath(profile, storedPath);
    return shown.isEmpty() ? ShownDisplayPath(storedPath) : shown;
}

QString ContentDriveCaption(const QString& letter)
{
    const QString root = letter + QStringLiteral(":\\");
    QString shown = zevb::platform::ShownPath(root);
    // Text that comes back unchanged means no folder: "D:\" stays "D:\", so the caption is "D".
    if (shown == root)
        return letter; // a drive with no folder of its own here
    // "/mnt/d/" becomes "/mnt/d"; the size test keeps the root "/" from becoming empty.
    if (shown.size() > 1 && shown.endsWith(QLatin1Char('/')))
        shown.chop(1);
    return shown;
}

QString ContentGroupTitle(const QString& group)
{
    return StorageGroupTitle(group);
}

QString ContentCustomPathTitle(const QString& path)
{
    return CustomPathTitle(path);
}

void ContentCustomPath(const QString& title, QString& caption, int& image)
{
    TZEVBCustomPathProperties props;
    props.Path = title;
    ResolveCustomPathProperties(props);
    caption = props.Title;
    image = props.ImageIndex;
}
