/*
 * Splits a stored archive path into its components, classifies it by the first few of them, and
 * rebuilds the path the data came from or a text to show. DecodeStoragePath does the parsing and
 * fills one struct; StoragePathToDisplayPath runs it with the folder flag off and turns the
 * resulting kind into text. A location in brackets goes through ResolveCustomPathProperties, which
 * replaces the macro with a folder from the global settings. The macro helpers at the end convert
 * between the percent and bracket spellings. The functions keep no state here, but macro results
 * depend on the settings at the time of the call.
 */
#include "zevstoragepath.h"

#include "backupitem.h"
#include "backupset.h"
#include "zevbsettings.h"
#include "zevbworksettings.h"
#include "zevcommon.h"
#include "zevpluginitemdefs.h"
#include "zevstoredpathcheck.h"

#include "platform/paths.h"

#include <QStringList>

namespace {

bool Same(const QString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

bool IsAsciiLetter(QChar c)
{
    // Only ASCII counts, so a "$" followed by an accented letter is not taken for a drive.
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

QString LastComponent(const QString& path)
{
    // Empty parts are skipped, so a trailing separator does not matter: "a\b\" gives "b".
    const QStringList parts = path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}

// The part after the first "_", or the text itself when it has none.
QString AfterUnderscore(const QString& text)
{
    const qsizetype at = text.indexOf(QLatin1Char('_'));
    return at < 0 ? text : text.mid(at + 1);
}

// Drive form "$C\..." to "C:\...".
QString DriveFormToPath(const QString& rest)
{
    return rest.size() >= 2 ? QString(rest.at(1)) + QLatin1Char(':') + rest.mid(2) : QString();
}

} // namespace

bool IsUnsafeStoredPath(const QString& path)
{
    return !zevb::platform::NameStaysBelow(path);
}

// The input fields are saved, the struct is reset, and the kind is then chosen by the number of
// components and the markers in them. Each early return therefore leaves the fields it did not
// reach at their defaults, and a struct can be reused without keeping values of an earlier decode.
void DecodeStoragePath(TZEVBStoragePathData& data)
{
    const QString stored = data.StoredPath;
    const bool isFolder = data.IsFolder != 0;
    TBackupSet* const profile = data.Profile;
    data = TZEVBStoragePathData();
    data.StoredPath = stored;
    data.IsFolder = isFolder ? 1 : 0;
    data.Profile = profile;

    if (IsUnsafeStoredPath(stored))
        return;
    const QStringList c = stored.split(QLatin1Char('\\'), Qt::SkipEmptyParts);

    // With a single source the stored path has no group or location in front: a file's stored path
    // is its source path as it stands. A folder gets only a display name.
    if (profile && profile->SingleSourceBackup) {
        if (!isFolder) {
            data.NodeKind = 18;
            data.DisplayName = LastComponent(stored);
            data.SourcePath = stored;
        } else {
            data.NodeKind = 16;
            data.DisplayName = ExcludeTrailingBackslash(stored);
            if (data.DisplayName.contains(QLatin1Char('\\')))
                data.DisplayName = LastComponent(data.DisplayName);
        }
        return;
    }

    const qsizetype n = c.size();
    if (n == 0)
        return;
    // Gives an empty text past the end, so the markers below can be computed for a short path
    // without an index check.
    auto at = [&](int i) { return i < n ? c.at(i) : QString(); };
    // The stored path after its first k components.
    auto after = [&](int k) { return c.mid(k).join(QLatin1Char('\\')); };
    const QString c1 = at(0), c2 = at(1), c3 = at(2), c4 = at(3);
    data.Group = c1;
    const bool plugin = c1.startsWith(QLatin1String("$_"));
    data.IsPluginGroup = plugin ? 1 : 0;

    if (n == 1) {
        data.NodeKind = IsArchiveCatalogEntry(c1) ? 7 : 12;
        return;
    }

    // The letter test keeps "$_NETWORK" and the other "$_" markers from counting as drives. "$C"
    // passes.
    const bool drive = c2.startsWith(QLatin1Char('$')) && c2.size() >= 2 && IsAsciiLetter(c2.at(1));
    const bool macro = c2.startsWith(QLatin1Char('['));
    const bool network = Same(c2, "$_NETWORK");
    // Not const: in a group other than "$BACKUP" the registry marker can also stand third, and is
    // only seen once three components are known.
    bool registry = Same(c2, "$_REGISTRY");
    const bool ftp = Same(c2, "$_FTP");
    const bool rws = Same(c2, "$_RWS");
    if (plugin)
        data.SubGroup = c2;
    const bool other = !plugin && !Same(c1, "$BACKUP");

    // Tested after the single-component case, so "$DATA" alone gets kind 7 or 12, while anything
    // below it is kind 8 at whatever depth.
    if (Same(c1, "$DATA")) {
        data.NodeKind = 8;
        return;
    }
    if (other)
        data.SubGroup = c2;

    if (n == 2) {
        data.DisplayName = c2;
        if (drive) {
            data.NodeKind = 15;
            data.DisplayName = c2.mid(1, 1);
        } else if (macro) {
            data.NodeKind = 17;
        } else if (network) {
            data.NodeKind = 19;
        } else if (registry) {
            data.NodeKind = 33;
        } else if (ftp) {
            data.NodeKind = 24;
        } else if (rws) {
            data.NodeKind = 28;
        } else if (plugin) {
            if (isFolder) {
                data.NodeKind = 13;
            } else {
                // A file directly below a plug-in group: "$_X\data.bin" shows as "data.bin" and
                // its sub-group becomes "data", replacing the full component set above.
                data.NodeKind = 34;
                data.DisplayName = LastComponent(stored);
                const qsizetype dot = data.DisplayName.lastIndexOf(QLatin1Char('.'));
                data.SubGroup = dot < 0 ? data.DisplayName : data.DisplayName.left(dot);
            }
        }
        return;
    }

    // Three or more components.
    if (other) {
        if (Same(c3, "$_REGISTRY"))
            registry = true;
        else
            data.Category = c3;
    }
    if (network)
        data.Server = c3.toLatin1();
    if (ftp || rws) {
        // Split at the first "@". Without one the whole component is the user and the host stays
        // empty.
        const qsizetype atSign = c3.indexOf(QLatin1Char('@'));
        data.User = (atSign < 0 ? c3 : c3.left(atSign)).toLatin1();
        data.Host = (atSign < 0 ? QString() : c3.mid(atSign + 1)).toLatin1();
    }

    // Drives, macros, plug-in files and plain entries of other groups do not return here; they go
    // on to the deep rule with three components.
    if (n == 3) {
        if (plugin && isFolder) {
            data.DisplayName = AfterUnderscore(c3);
            data.NodeKind = 16;
            return;
        }
        if (!plugin) {
            data.DisplayName = c3;
            if (network) {
                data.NodeKind = 20;
                return;
            }
            if (registry) {
                data.NodeKind = other ? 33 : (c3.startsWith(QLatin1Char('[')) ? 35 : 34);
                return;
            }
            if (ftp) {
                data.NodeKind = 25;
                return;
            }
            if (rws) {
                data.NodeKind = 29;
                return;
            }
        }
    }

    if (network)
        data.Share = c4.toLatin1();
    // The third component was the registry marker and not a category, so the category is taken one
    // step further on.
    if (other && Same(c3, "$_REGISTRY"))
        data.Category = c4;
    if (n == 4) {
        data.DisplayName = c4;
        if (network) {
            data.NodeKind = 21;
            return;
        }
        if (registry && other) {
            data.NodeKind = 34;
            return;
        }
        if (rws) {
            data.NodeKind = 30;
            // The fourth component has the drive form, so "$C" shows as "C".
            data.DisplayName = c4.mid(1, 1);
            return;
        }
    }

    // Deep rule: folders and files below a location.
    data.DisplayName = c.last();
    // The markers can overlap, and the last matching assignment wins, so the order matters:
    // "$SYNC\$C\a" matches both drive and other, and ends as 36. Folders return without a source
    // path.
    if (isFolder) {
        if (drive || macro) data.NodeKind = 16;
        if (network) data.NodeKind = 22;
        if (ftp) data.NodeKind = 26;
        if (rws) data.NodeKind = 31;
        if (other) data.NodeKind = 36;
        if (plugin) data.NodeKind = 16;
        return;
    }
    if (drive || macro) data.NodeKind = 18;
    if (network) data.NodeKind = 23;
    if (ftp) data.NodeKind = 27;
    if (rws) data.NodeKind = 32;
    if (other) data.NodeKind = 37;
    data.SourcePath.clear();

    if (plugin) {
        // Kind 18 with an empty source path is the answer when there is no profile or it has no
        // such item; what follows refines it.
        data.NodeKind = 18;
        TBackupItem* item = profile ? profile->FindPluginItem(data.Group, data.SubGroup) : nullptr;
        if (!item)
            return;
        data.Item = item;
        if (item->GetBIType() == biPlugin) {
            data.NodeKind = 41;
            if (n == 3)
                data.DisplayName = AfterUnderscore(c3);
            data.SourcePath = stored;
            return;
        }
        // The definition's own search comes first and its last known result is the fallback. With
        // base "C:\Docs", "$_X\item\a\b.txt" gives "C:\Docs\a\b.txt"; with neither, the source
        // path stays empty.
        TBackupItemPluginItemDefinition* def = item->GetPluginItemDefinition();
        QString base = def ? def->FindPath() : QString();
        if (base.isEmpty() && def)
            base = def->LastResultPath;
        if (!base.isEmpty())
            data.SourcePath = EnsureTrailing(QStringLiteral("\\"), base) + after(2);
        return;
    }

    // As with the kinds, a later match overwrites an earlier one, so for other groups the path
    // after two components replaces whatever a drive or network marker produced.
    if (drive)
        data.SourcePath = DriveFormToPath(after(1));
    // The bracket form is rewritten to the percent form first, which also upper-cases the name:
    // "[zevbsettings]\a" is resolved as "%ZEVPATH_ZEVBSETTINGS%\a". An unknown macro leaves the
    // source path empty.
    if (macro)
        data.SourcePath = ResolveCustomPath(QLatin1Char('%') + PathMacroIDFromBrackets(c2) + QStringLiteral("%\\") + after(2));
    if (network)
        data.SourcePath = QStringLiteral("\\\\") + after(2);
    if (ftp)
        data.SourcePath = QString(QLatin1Char('\\') + after(3)).replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (rws)
        data.SourcePath = DriveFormToPath(after(3));
    if (other)
        data.SourcePath = after(2);
}

// The folder flag stays 0, so the path is always decoded as a file. Kinds without a case, such as
// a bare group, a server or a refused path, give an empty text.
QString StoragePathToDisplayPath(TBackupSet* profile, const QString& storedPath)
{
    TZEVBStoragePathData d;
    d.StoredPath = storedPath;
    d.Profile = profile;
    DecodeStoragePath(d);
    switch (d.NodeKind) {
    case 18:
    case 23: return d.SourcePath;
    case 27: {
        const QString p = d.SourcePath.startsWith(QLatin1Char('/')) ? d.SourcePath : QLatin1Char('/') + d.SourcePath;
        return QStringLiteral("ftp://") + QString::fromLatin1(d.Host) + p;
    }
    case 32: return QStringLiteral("Remote\\\\") + QString::fromLatin1(d.Host) + QLatin1Char('\\') + d.SourcePath;
    case 37:
        return StorageGroupTitle(d.Group) + QLatin1Char('\\') + CustomPathTitle(d.Category) + QLatin1Char('\\')
             + d.DisplayName;
    case 41: {
        if (!d.Item)
            return LastComponent(storedPath);
        // The rest after group and sub-group.
        const QStringList parts = storedPath.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
        // The first remaining component loses its prefix up to "_": "$_X\item\01_docs\a.txt"
        // becomes the item's title followed by "\docs\a.txt".
        const QString rest = parts.mid(2).join(QLatin1Char('\\'));
        const qsizetype cut = rest.indexOf(QLatin1Char('\\'));
        if (cut < 0)
            return d.Item->CustomTitle + QLatin1Char('\\') + d.DisplayName;
        return d.Item->CustomTitle + QLatin1Char('\\') + AfterUnderscore(rest.left(cut)) + QLatin1Char('\\')
             + rest.mid(cut + 1);
    }
    default: return {};
    }
}

QString StorageGroupTitle(const QString& group)
{
    if (group.startsWith(QLatin1String("$_")))
        return group;
    if (group == QLatin1String("$BACKUP"))
        return ZEVTranslate("Standard Items");
    if (group == QLatin1String("$SYNC"))
        return ZEVTranslate("Synchronize");
    return QStringLiteral("[UNKNOWN]");
}

int StorageGroupImageIndex(const QString&)
{
    // Index 2 is one of the two images GetNodeImageIndex switches while a node is expanded.
    return 2;
}

int StorageGroupOverlayIndex(const QString&)
{
    // GetNodeImageIndex subtracts one from the overlay, so 0 comes out as -1.
    return 0;
}

int GetNodeImageIndex(int imageIndex, int overlay, bool expanded, TZEVNodeImageKind kind)
{
    switch (kind) {
    case nikNormal:
    case nikSelected: return (expanded && (imageIndex == 2 || imageIndex == 10)) ? imageIndex + 1 : imageIndex;
    case nikOverlay: return overlay - 1;
    default: return -1;
    }
}

// Path is the input; the other fields are reset first, so an unclosed or unknown macro leaves
// empty texts and image -1. Text that starts with neither "%" nor "[" is its own title and real
// path.
void ResolveCustomPathProperties(TZEVBCustomPathProperties& props)
{
    props.Title.clear();
    props.RealPath.clear();
    props.ImageIndex = -1;
    const QString& path = props.Path;
    if (path.isEmpty())
        return;
    QString id, rest;
    if (path.startsWith(QLatin1Char('%'))) {
        const qsizetype close = path.indexOf(QLatin1Char('%'), 1);
        if (close < 0)
            return;
        id = path.mid(1, close - 1);
        rest = path.mid(close + 1);
    } else if (path.startsWith(QLatin1Char('['))) {
        const qsizetype close = path.indexOf(QLatin1Char(']'));
        if (close < 0)
            return;
        id = QStringLiteral("ZEVPATH_") + path.mid(1, close - 1);
        rest = path.mid(close + 1);
    } else {
        props.Title = path;
        props.RealPath = path;
        return;
    }
    if (id.isEmpty())
        return;
    QString folder, word;
    // Matched by prefix, so an id with something after the name still resolves. The comparison is
    // case-sensitive, so a lower-case macro passed in directly finds nothing.
    if (id.startsWith(QLatin1String("ZEVPATH_ZEVBSETTINGS"))) {
        folder = GlobalProgramSettings() ? GlobalProgramSettings()->ConfigDir : QString();
        word = ZEVTranslate("Settings");
    } else if (id.startsWith(QLatin1String("ZEVPATH_ZEVBPROFILES"))) {
        folder = GlobalWorkSettings() ? GlobalWorkSettings()->optProfilesPath : QString();
        word = ZEVTranslate("Profiles");
    } else {
        return;
    }
    // The rest brings its own leading separator, so the folder's is removed first: "C:\Cfg\" with
    // "\a.ini" gives "C:\Cfg\a.ini".
    props.RealPath = ExcludeTrailingBackslash(folder) + rest;
    props.Title = QStringLiteral("Zevarc 2008 ") + word;
    props.ImageIndex = 91;
}

namespace {
TZEVBCustomPathProperties Resolved(const QString& path)
{
    TZEVBCustomPathProperties p;
    p.Path = path;
    ResolveCustomPathProperties(p);
    return p;
}
} // namespace

QString ResolveCustomPath(const QString& path)
{
    const QString real = Resolved(path).RealPath;
    // A result that starts with a separator is returned as empty, so a network path or a path with
    // no drive in front does not come through.
    return (real.startsWith(QLatin1Char('\\')) || real.startsWith(QLatin1Char('/'))) ? QString() : real;
}

QString CustomPathTitle(const QString& path)
{
    return Resolved(path).Title;
}

int CustomPathImageIndex(const QString& path)
{
    return Resolved(path).ImageIndex;
}

// Here a missing closing mark is tolerated and the remaining text is the id, unlike in
// ResolveCustomPathProperties. The short form "[ZEVBSETTINGS]" gives an empty text, because the id
// must start with "ZEVPATH".
QString ExtractPathMacroID(const QString& text)
{
    QString id;
    if (text.startsWith(QLatin1Char('%')) || text.startsWith(QLatin1Char('['))) {
        const QChar close = text.at(0) == QLatin1Char('%') ? QLatin1Char('%') : QLatin1Char(']');
        const qsizetype end = text.indexOf(close, 1);
        id = end < 0 ? text.mid(1) : text.mid(1, end - 1);
    }
    return id.startsWith(QLatin1String("ZEVPATH")) ? id : QString();
}

QString PathMacroToBracketForm(const QString& text)
{
    const QString id = ExtractPathMacroID(text);
    if (!id.startsWith(QLatin1String("ZEVPATH")))
        return text;
    // Skips the eight characters of "ZEVPATH_" and cuts at a colon: "%ZEVPATH_ZEVBSETTINGS:x%"
    // becomes "[ZEVBSETTINGS]". Text after the macro is not carried over.
    QString r = id.mid(8);
    const qsizetype colon = r.indexOf(QLatin1Char(':'));
    if (colon >= 0)
        r = r.left(colon);
    r = r.toUpper();
    return r.isEmpty() ? text : QLatin1Char('[') + r + QLatin1Char(']');
}

// Drops the first and last character without checking that they are brackets, so callers pass just
// the bracketed component. "[]" and shorter texts give an empty id.
QString PathMacroIDFromBrackets(const QString& text)
{
    const QString inner = text.size() >= 2 ? text.mid(1, text.size() - 2) : QString();
    return inner.isEmpty() ? QString() : QStringLiteral("ZEVPATH_") + inner.toUpper();
}

// Removes one separator at most: "\\a" becomes "\a".
QString StripLeadingPathDelimiter(const QString& text)
{
    return text.startsWith(QLatin1Char('\\')) ? text.mid(1) : text;
}
