/*
 * Finds the profiles of a Mozilla-family application and gathers the files of each part.
 * ApplicationByPartID gives the candidate folders, ProfileRoot picks the first that exists, and
 * ProfileNames and ProfileFolder read profiles.ini there, or registry.dat when profiles.ini cannot
 * be opened. CollectPartFiles then scans the found folder by the masks of one part. The functions
 * share no state beyond constant tables, but the mask lists depend on each other: what the other
 * parts take has to be excluded from Other Files.
 */
#include "mozprofiledata.h"

#include "foundation/zevcommonproc.h"
#include "platform/paths.h"
#include "platform/profilestring.h"
#include "pluginscommon.h"
#include "zevcustompluginapplication.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QtEndian>

namespace mozprofile {

using zevb::platform::NativePath;
using zevb::platform::WindowsPath;

namespace {

// Indexed by TMozPart, so the rows must keep the order of the enum. The key also goes into the
// node IDs and the stored path prefixes, so a changed key no longer matches items and paths
// written with the old one.
const TMozPartInfo kParts[mpCount] = {
    {"MOZMF", "Mail Folders", 0, "MOZMAILFOLDERS"},
    {"MOZSET", "General Settings", 1, "MOZSETTINGS"},
    {"MOZBM", "Bookmarks", 6, "MOZBOOKMARKS"},
    {"MOZAB", "Address Books", 2, "MOZADDRESSBOOKS"},
    {"MOZEXT", "Extensions", 3, "MOZEXTENSIONS"},
    {"MOZCERT", "Certificates", 4, "MOZCERTIFICATES"},
    {"MOZPWD", "Saved Passwords", 5, "MOZSAVEDPWD"},
    {"MOZFRM", "Saved Forms", 9, "MOZSAVEDFORMS"},
    {"MOZCK", "Cookies", 7, "MOZCOOKIES"},
    {"MOZHIST", "History", 8, "MOZHISTORY"},
    {"MOZOTHER", "Other Files", 10, "MOZUNKNOWNFILES"},
};

const char kAllFiles[] = "*.*";
// Used twice: as the include masks of General Settings and as the start of the exclude masks of
// Other Files. A name added here moves from one part to the other in a single step.
const char kSettingsList[] =
    "ac-weights.txt,prefs.js,user.js,cookperm.txt,hostperm.1,permissions.sqlite,mimeTypes.rdf,localstore.rdf,"
    "persdict.dat,search.rdf,search.sqlite,listing-downloaded.xml,listing-uploaded.xml,sessionstore.js,"
    "urlclassifier.sqlite,urlclassifier2.sqlite,urlclassifier3.sqlite,kf.txt,webappsstore.sqlite,blocklist.xml,"
    "metrics.xml,metrics-config.xml,content-prefs.sqlite,urlclassifierkey3.txt,urlclassifierkey4.txt,prefs.js,"
    "panels.rdf";
// The leading comma matters: this text is appended directly to kSettingsList, and without it
// "panels.rdf" and "mailViews.dat" would merge into one mask. The list repeats the profile masks
// of the other parts in FilesOf. A mask missing here puts its files into Other Files as well; one
// that stands only here leaves its files out of every part.
const char kOtherExcludeTail[] =
    ",mailViews.dat,panacea.dat,training.dat,virtualFolders.dat,*.mab,extensions.rdf,signons.txt,signons2.txt,"
    "signons3.txt,signons4.txt,signons5.txt,key3.db,*.s,cert7.db,cert8.db,secmod.db,cert_override.txt,"
    "bookmarks.html,bookmarks.bak,bookmarks_history.sqlite,places.sqlite,places.sqlite-journal,"
    "bookmarks.postplaces.html,bookmarks.preplaces.html,cookies.txt,cookies.sqlite,history.dat,"
    "bookmarks_history.sqlite,places.sqlite,url-data.txt,urlbarhistory.sqlite,formhistory.dat,URL.tbl,"
    "formhistory.sqlite,*.w";
// Subfolders that other parts cover.
const char* const kKnownFolders[] = {"Mail", "chrome", "bookmarkbackups", "extensions", "searchplugins",
                                     "cert7.dir", "cert8.dir"};

// One subfolder to scan, named relative to the profile folder, with its comma-separated include
// masks.
struct TFolderSpec {
    const char* Folder;
    bool Recursive;
    const char* Masks;
};
struct TPartFiles {
    QList<TFolderSpec> Folders;
    QString ProfileMasks; // include masks in the profile folder itself
};

// Parts may overlap. places.sqlite belongs to both Bookmarks and History, and the *.css files in
// chrome to both Settings and Extensions, so that either part is complete on its own. The sizes on
// the page count such a file in each part, and PrepareBackup calls DropDuplicatePaths on the
// combined list.
TPartFiles FilesOf(int part)
{
    switch (part) {
    case mpMailFolders:
        return {{{"Mail", true, kAllFiles}}, "mailViews.dat,panacea.dat,training.dat,virtualFolders.dat"};
    case mpSettings:
        return {{{"chrome", false, "*.css"}}, kSettingsList};
    case mpBookmarks:
        return {{{"bookmarkbackups", true, kAllFiles}},
                "bookmarks.html,bookmarks.bak,bookmarks_history.sqlite,places.sqlite,places.sqlite-journal,"
                "bookmarks.postplaces.html,bookmarks.preplaces.html"};
    case mpAddressBooks:
        return {{}, "*.mab"};
    case mpExtensions:
        return {{{"extensions", true, kAllFiles}, {"chrome", true, kAllFiles}, {"searchplugins", true, kAllFiles}},
                "extensions.rdf"};
    case mpCertificates:
        return {{{"cert7.dir", true, kAllFiles}, {"cert8.dir", true, kAllFiles}},
                "cert7.db,cert8.db,secmod.db,cert_override.txt"};
    case mpSavedPasswords:
        return {{}, "signons.txt,signons2.txt,signons3.txt,signons4.txt,signons5.txt,key3.db,*.s"};
    case mpSavedForms:
        return {{}, "formhistory.dat,URL.tbl,formhistory.sqlite,*.w"};
    case mpCookies:
        return {{}, "cookies.txt,cookies.sqlite"};
    case mpHistory:
        return {{}, "history.dat,bookmarks_history.sqlite,places.sqlite,url-data.txt,urlbarhistory.sqlite"};
    // Other Files has no masks of its own; CollectPartFiles handles it before it calls this
    // function.
    default:
        return {};
    }
}

// An empty string comes back as a lone backslash, which is why ProfileNames and ProfileFolder test
// the root for empty first.
QString WithBackslash(const QString& folder)
{
    return folder.endsWith(QLatin1Char('\\')) ? folder : folder + QLatin1Char('\\');
}

bool IsFolder(const QString& windowsPath)
{
    const QString native = NativePath(windowsPath);
    return !native.isEmpty() && QFileInfo(native).isDir();
}

// A folder as an INI or registry file names it: a POSIX absolute path goes to Windows form.
QString FolderForm(const QString& folder)
{
    if (folder.startsWith(QLatin1Char('/')))
        return WithBackslash(WindowsPath(folder));
    // An empty folder stays empty, so that the caller still sees it as missing instead of getting
    // a lone backslash.
    return folder.isEmpty() ? folder : WithBackslash(folder);
}

// On failure data keeps its old content. exists is set before the file is opened, which lets
// ProfileNames tell a missing file from one that is there but cannot be opened.
bool ReadFile(const QString& windowsPath, QByteArray& data, bool* exists = nullptr)
{
    QFile file(NativePath(windowsPath));
    if (exists)
        *exists = file.exists();
    if (!file.open(QIODevice::ReadOnly))
        return false;
    data = file.readAll();
    return true;
}

} // namespace

// An index outside the table gives the row of Other Files, so the reference is valid for any
// number.
const TMozPartInfo& PartInfo(int part)
{
    return kParts[part >= 0 && part < mpCount ? part : mpOtherFiles];
}

// Bookmarks gives "MOZBM_Bookmarks\". MapRestorePath removes this prefix again by cutting at the
// first backslash, so neither the key nor the display name may contain one.
QString PartStoragePrefix(int part)
{
    const TMozPartInfo& info = PartInfo(part);
    return QString::fromLatin1(info.Key) + QLatin1Char('_') + QString::fromLatin1(info.DisplayName) +
           QLatin1Char('\\');
}

TMozApplication ApplicationByPartID(const QByteArray& partID)
{
    // The lists are built in part order. noMail leaves out only Mail Folders and still offers
    // Address Books.
    QList<int> all, noMail, cleanup{mpSavedPasswords, mpSavedForms, mpCookies, mpHistory};
    for (int i = 0; i < mpCount; ++i) {
        all << i;
        if (i != mpMailFolders)
            noMail << i;
    }
    const QString ffox = QStringLiteral(".mozilla/firefox");
    // Fills in the part identifier for the branches below. The order of the home folders counts,
    // as ProfileRoot stops at the first one that exists.
    auto make = [&](int number, const char* name, const QList<int>& parts, const QStringList& home,
                    const QStringList& appData) {
        return TMozApplication{number, partID, QString::fromLatin1(name), parts, home, appData};
    };
    if (partID == "PLUGINPART_TBIRD")
        return make(1, "Mozilla Thunderbird", all,
                    {".thunderbird", "snap/thunderbird/common/.thunderbird",
                     ".var/app/org.mozilla.Thunderbird/.thunderbird"},
                    {"Thunderbird"});
    // Both identifiers use the same folders. The cleanup item differs in its number, 22 instead of
    // 2, and offers just passwords, forms, cookies and history.
    if (partID == "PLUGINPART_FFOX" || partID == "PLUGINPART_FFOX_CLEANUP")
        return make(partID == "PLUGINPART_FFOX" ? 2 : 22, "Mozilla Firefox",
                    partID == "PLUGINPART_FFOX" ? noMail : cleanup,
                    {ffox, "snap/firefox/common/" + ffox, ".var/app/org.mozilla.firefox/" + ffox},
                    {"Mozilla\\Firefox"});
    if (partID == "PLUGINPART_FLOCK")
        return make(3, "Flock", noMail, {".flock/browser"}, {"Flock\\Browser"});
    if (partID == "PLUGINPART_SEAM")
        return make(4, "SeaMonkey", all,
                    {".mozilla/seamonkey", "snap/seamonkey/common/.mozilla/seamonkey",
                     ".var/app/org.mozilla.SeaMonkey/.mozilla/seamonkey"},
                    {"Mozilla"});
    if (partID == "PLUGINPART_SUNBIRD")
        return make(5, "Sunbird", noMail, {".mozilla/sunbird"}, {"Mozilla\\Sunbird"});
    if (partID == "PLUGINPART_SPICEBIRD")
        return make(6, "Spicebird", all, {".spicebird"}, {"Spicebird"});
    if (partID == "PLUGINPART_SONGBIRD")
        return make(7, "Songbird", noMail, {".songbird2"}, {"Songbird2"});
    if (partID == "PLUGINPART_KMELEON")
        return make(8, "K-Meleon", noMail, {}, {"K-Meleon"});
    // With no parts and no candidate folders, ProfileRoot returns an empty path for this result
    // and loops over its parts do nothing.
    return TMozApplication{0, partID, {}, {}, {}, {}};
}

QList<QByteArray> ApplicationPartIDs()
{
    // Kept by hand in step with the identifiers tested in ApplicationByPartID.
    return {"PLUGINPART_TBIRD",  "PLUGINPART_FFOX",      "PLUGINPART_FFOX_CLEANUP",
            "PLUGINPART_FLOCK",  "PLUGINPART_SEAM",      "PLUGINPART_SUNBIRD",
            "PLUGINPART_SPICEBIRD", "PLUGINPART_SONGBIRD", "PLUGINPART_KMELEON"};
}

QString ProfileRoot(const TMozApplication& app)
{
    const QString home = QDir::homePath();
    for (const QString& sub : app.HomeFolders) {
        const QString candidate = WindowsPath(home + QLatin1Char('/') + sub);
        if (!candidate.isEmpty() && IsFolder(candidate))
            return WithBackslash(candidate);
    }
    const QString appData = GetSpecialFolderPath(CSIDL_APPDATA);
    // Without this test the candidates would start at a lone backslash, such as "\Thunderbird",
    // and could match a folder that has nothing to do with the application data.
    if (appData.isEmpty())
        return {};
    for (const QString& sub : app.AppDataFolders) {
        const QString candidate = WithBackslash(appData) + sub;
        if (IsFolder(candidate))
            return WithBackslash(candidate);
    }
    return {};
}

QStringList ProfileNamesFromIni(const QByteArray& ini)
{
    QStringList names;
    // Sections such as "General" are passed over, and so is a profile section without a Name.
    // Equal names are not merged.
    for (const QString& section : zevb::platform::ProfileSectionsFromText(ini)) {
        QString name;
        if (section.startsWith(QLatin1String("Profile")) &&
            zevb::platform::ProfileStringFromText(ini, section, QStringLiteral("Name"), name))
            names << name;
    }
    return names;
}

// Takes the first profile section whose Name equals name, including case. If that section has no
// Path the search ends with an empty result, and later sections of the same name are not tried.
QString ProfileFolderFromIni(const QByteArray& ini, const QString& root, const QString& name)
{
    for (const QString& section : zevb::platform::ProfileSectionsFromText(ini)) {
        QString value;
        if (!section.startsWith(QLatin1String("Profile")) ||
            !zevb::platform::ProfileStringFromText(ini, section, QStringLiteral("Name"), value) || value != name)
            continue;
        QString relative, path;
        zevb::platform::ProfileStringFromText(ini, section, QStringLiteral("Path"), path);
        if (path.isEmpty())
            return {};
        // A missing IsRelative counts as relative; "0" or a text that is no number makes the path
        // absolute. With root "C:\Moz\" and Path "Profiles/ab.default", a relative entry gives
        // "C:\Moz\Profiles\ab.default\".
        const bool isRelative =
            !zevb::platform::ProfileStringFromText(ini, section, QStringLiteral("IsRelative"), relative) ||
            relative.toInt() != 0;
        if (isRelative)
            return WithBackslash(WithBackslash(root) + QString(path).replace(QLatin1Char('/'), QLatin1Char('\\')));
        return FolderForm(path);
    }
    return {};
}

// Walks the binary node structure by 32-bit little-endian offsets from the start of the data. In a
// node, the name offset is at +4, the next sibling at +12, the first child at +16 and the value
// offset at +20. An offset that does not fit ends the walk, and the profiles found up to then are
// returned.
QList<TRegistryProfile> ReadRegistryProfiles(const QByteArray& data)
{
    QList<TRegistryProfile> profiles;
    const qint64 size = data.size();
    // Offsets are held in 64 bits, so adding a length to the largest 32-bit value cannot overflow.
    // u32 returns -1 outside the data, and the walk stops at -1 as it does at 0.
    auto valid = [&](qint64 offset, qint64 length) { return offset >= 0 && offset + length <= size; };
    auto u32 = [&](qint64 offset) -> qint64 {
        return valid(offset, 4) ? qint64(qFromLittleEndian<quint32>(data.constData() + offset)) : -1;
    };
    // Step 1: root, its first child, that child's next sibling, its first child, that node's first child.
    qint64 node = u32(12);
    for (int field : {16, 12, 16, 16}) {
        // The highest field read starts at +20 and has 4 bytes, hence the 24 bytes a node needs.
        if (node <= 0 || !valid(node, 24))
            return profiles;
        node = u32(node + field);
    }
    // A value text is at most this long: a folder path.
    constexpr qint64 kMaxStepBack = 4096;
    // Damaged data may link back to an earlier node; without this set the loop would never end.
    QSet<qint64> visited;
    while (node > 0 && valid(node, 24) && !visited.contains(node)) {
        visited.insert(node);
        const qint64 nameOffset = u32(node + 4);
        const qint64 valueOffset = u32(node + 20);
        // The name lies directly before its node: with nameOffset 190 and node 200 it is the bytes
        // 190 to 199. An offset behind the node would give a negative length.
        if (nameOffset < 0 || nameOffset > node || valueOffset <= 0 || valueOffset > size)
            break;
        QByteArray name = data.mid(nameOffset, node - nameOffset);
        name.replace('\0', QByteArray());
        // Step 3: back from the value offset to the number that names this node.
        qint64 pos = valueOffset - 1;
        QByteArray collected;
        // Moves back one byte at a time, as the number need not be aligned, and keeps the bytes
        // passed in their original order.
        while (pos >= 0 && valueOffset - pos <= kMaxStepBack && u32(pos) != node) {
            collected.prepend(data.at(pos));
            --pos;
        }
        // The loop also ends at the start of the data or at the step limit, so the match has to be
        // tested again.
        if (pos < 0 || u32(pos) != node)
            break;
        const qsizetype dir = collected.indexOf("directory");
        // The folder follows the word "directory", which is 9 characters long. Without that word
        // it is taken from index 11. collected starts at pos + 1, so this is byte pos + 12: the
        // matched number and the 8 bytes after it are skipped.
        QByteArray folder = dir >= 0 ? collected.mid(dir + 9) : collected.mid(11);
        folder.replace('\0', QByteArray());
        profiles << TRegistryProfile{QString::fromLocal8Bit(name), FolderForm(QString::fromLocal8Bit(folder).trimmed())};
        // If the bytes contain ".slt", the walk goes on with the node's next sibling, otherwise
        // with the number stored right after the matched one.
        node = collected.contains(".slt") ? u32(node + 12) : u32(pos + 4);
    }
    return profiles;
}

int ProfileNames(const QString& root, QStringList& names)
{
    names.clear();
    if (root.isEmpty())
        return 0;
    QByteArray data;
    // A profiles.ini that can be opened settles the matter, even if it names no profile;
    // registry.dat is then not looked at.
    if (ReadFile(WithBackslash(root) + QStringLiteral("profiles.ini"), data)) {
        names = ProfileNamesFromIni(data);
        return 0;
    }
    bool exists = false;
    const bool read = ReadFile(WithBackslash(root) + QStringLiteral("registry.dat"), data, &exists);
    // If the read failed, data is still empty and the walk returns no profiles.
    for (const TRegistryProfile& profile : ReadRegistryProfiles(data))
        names << profile.Name;
    // The error needs a file that exists but could not be opened. A registry.dat that was read but
    // holds no profile gives 0.
    return names.isEmpty() && exists && !read ? kProfilesUnreadable : 0;
}

// Tries the two files in the same order as ProfileNames, so a listed name is looked up in the file
// it came from. Names from registry.dat match without regard to case, those from profiles.ini only
// exactly.
QString ProfileFolder(const QString& root, const QString& name)
{
    if (root.isEmpty())
        return {};
    QByteArray data;
    if (ReadFile(WithBackslash(root) + QStringLiteral("profiles.ini"), data))
        return ProfileFolderFromIni(data, root, name);
    if (!ReadFile(WithBackslash(root) + QStringLiteral("registry.dat"), data))
        return {};
    for (const TRegistryProfile& profile : ReadRegistryProfiles(data))
        if (profile.Name.compare(name, Qt::CaseInsensitive) == 0)
            return profile.Folder;
    return {};
}

void CollectPartFiles(TZEVCustomPluginApplication& scanner, int part, const QString& profileFolder,
                      TPluginFileList& list)
{
    const QString folder = WithBackslash(profileFolder);
    list.RootPath = folder;
    if (part == mpOtherFiles) {
        // Every real subfolder that no other part covers; links are not followed.
        const QString native = NativePath(folder);
        const QFileInfoList entries =
            QDir(native).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
        for (const QFileInfo& entry : entries) {
            if (entry.isSymLink() || !zevb::platform::IsExpressiblePath(entry.fileName()))
                continue;
            bool known = false;
            // Compared without regard to case, so "Chrome" is also left to the parts that cover
            // chrome.
            for (const char* name : kKnownFolders)
                known = known || entry.fileName().compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
            // No exclude masks apply inside these subfolders: a cookies.txt in one of them still
            // belongs to Other Files.
            if (!known)
                scanner.ScanFiles(folder + entry.fileName(), list, true, QString(), QLatin1String(kAllFiles));
        }
        // The loose files of the profile folder come last, without recursion, since the subfolders
        // were dealt with above. The excluded masks are those the other parts collect.
        scanner.ScanFiles(folder, list, false, QLatin1String(kSettingsList) + QLatin1String(kOtherExcludeTail),
                          QLatin1String(kAllFiles));
        return;
    }
    const TPartFiles files = FilesOf(part);
    for (const TFolderSpec& spec : files.Folders)
        scanner.ScanFiles(folder + QLatin1String(spec.Folder), list, spec.Recursive, QString(),
                          QLatin1String(spec.Masks));
    // An empty mask text means the part has no loose files, so the scan is left out and not run
    // with an empty mask.
    if (!files.ProfileMasks.isEmpty())
        scanner.ScanFiles(folder, list, false, QString(), files.ProfileMasks);
}

} // namespace mozprofile
