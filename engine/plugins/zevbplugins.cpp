/*
 * Turns definition files from two folders into a list of plug-ins, then finds and calls the
 * exported function that serves an item kind. Load reads the user's folder before the shipped one,
 * so the user's plug-ins win where file names or groups collide. GetEntryPoint looks for the
 * installed definition, lets LoadPluginLibrary open its library and returns the symbol that
 * CallPluginCommand can call. Definition files and libraries pass the same ownership test of their
 * path before they are used. A running plug-in reports to its host through ZEVPluginHostCallback.
 */
#include "plugins/zevbplugins.h"

#include "codepage.h"
#include "foundation/zevbsettings.h"
#include "paths.h"
#include "profile/zevstoragepath.h"
#include "zevcrypt.h"
#include "platform/programfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zevb::platform;

namespace {

// Independent of the locale: bytes above 127 stay as they are, so accented capitals and small
// letters remain different.
char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

QByteArray FoldedAnsi(const QString& text)
{
    QByteArray bytes = ToAnsi(text);
    for (char& c : bytes)
        c = FoldAscii(c);
    return bytes;
}

// A name that can only mean a file directly in the plug-in folder.
bool IsBareFileName(const QString& name)
{
    // A zero character is refused because the system calls would end the name there and open
    // something other than what was checked.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1Char(':')) &&
           !name.contains(QChar(0));
}

bool IsFileNative(const QString& native)
{
    // stat follows links: a link to a plain file passes, while a folder, a pipe or a dangling link
    // does not.
    struct stat st {};
    return ::stat(QFile::encodeName(native).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

QString CannotOpen(const QString& name, const QString& reason)
{
    return QStringLiteral("Cannot open ") + name + QStringLiteral(". ") + reason;
}

} // namespace

bool PluginSameText(const QString& a, const QString& b)
{
    const QByteArray x = FoldedAnsi(a);
    const QByteArray y = FoldedAnsi(b);
    return x.size() == y.size() && x == y;
}

QByteArray PluginAnswerText(const char* buffer, size_t size)
{
    if (!buffer)
        return {};
    return QByteArray(buffer, qsizetype(strnlen(buffer, size)));
}

std::optional<TUntrustedPath> UntrustedPathElement(const QString& nativePath)
{
    // The effective user is the one whose rights the loaded code would run with.
    return UntrustedPathElement(nativePath, ::geteuid());
}

// Climbs from the file to the root and stops at the first bad element: for /opt/app/x.so it tests
// that file, then /opt/app, /opt and /.
std::optional<TUntrustedPath> UntrustedPathElement(const QString& nativePath, uid_t trustedUser)
{
    const uid_t self = trustedUser;
    char resolved[PATH_MAX];
    // The result is absolute and free of links, so cutting at the last slash below gives the real
    // parent folder and the loop is sure to end at "/".
    if (!::realpath(QFile::encodeName(nativePath).constData(), resolved))
        return TUntrustedPath{nativePath, uid_t(-1), 0}; // cannot tell: refuse
    std::string path(resolved);
    bool file = true;
    for (;;) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            return TUntrustedPath{QFile::decodeName(path.c_str()), uid_t(-1), 0};
        const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        // A foreign owner fails even without write bits, since an owner can change the mode. A
        // root-owned folder of mode 1777 passes, because its sticky bit stops others from
        // replacing entries they do not own; mode 0775 fails through the group bit. For the file
        // itself the sticky bit is no excuse.
        if ((st.st_uid != 0 && st.st_uid != self) || (othersWrite && (file || !(st.st_mode & S_ISVTX))))
            return TUntrustedPath{QFile::decodeName(path.c_str()), st.st_uid, st.st_mode & 07777};
        file = false;
        if (path == "/")
            return std::nullopt;
        const size_t slash = path.find_last_of('/');
        // "/opt" has its only slash at 0, where substr would give an empty text that never equals
        // "/"; the root is therefore set by hand.
        path = slash == 0 ? std::string("/") : path.substr(0, slash);
    }
}

bool WritableByOtherUser(const QString& nativePath)
{
    return UntrustedPathElement(nativePath).has_value();
}

// ---- TBackupItemPlugin ----------------------------------------------------------------------

TBackupItemPlugin::TBackupItemPlugin(QObject* parent) : TZEVXMLItems(parent)
{
    // LoadFolder calls LoadFromFile on a freshly made object, so the password has to be in place
    // from construction.
    SetPassword(BuiltInKeys().PluginDefinitionPassword);
}

TBackupItemPluginItem* TBackupItemPlugin::FindItem(const QString& itemStr) const
{
    // Without this an empty text would match an item whose own ItemStr is empty.
    if (itemStr.isEmpty())
        return nullptr;
    for (int i = 0; i < Count(); ++i)
        if (PluginSameText(GetItem(i)->GetPluginItemDefinition()->ItemStr, itemStr))
            return GetItem(i);
    return nullptr;
}

QString TBackupItemPlugin::Validate() const
{
    if (Title.isEmpty() || GroupStr.isEmpty() || !GroupStr.startsWith(QLatin1String("$_")))
        return QStringLiteral("Invalid Plug-in");
    // Each pair is compared once. Two items with an empty ItemStr count as duplicates; a single
    // one passes, though FindItem never returns it.
    for (int i = 0; i < Count(); ++i) {
        const QString& a = GetItem(i)->GetPluginItemDefinition()->ItemStr;
        for (int j = i + 1; j < Count(); ++j)
            if (PluginSameText(a, GetItem(j)->GetPluginItemDefinition()->ItemStr))
                return QStringLiteral("Duplicate plugin item ID: ") + a;
    }
    return {};
}

QString TBackupItemPlugin::GetInfoText() const
{
    QString text = Title;
    if (!Version.isEmpty())
        text += QStringLiteral("\r\nVersion: ") + QString::fromLatin1(Version);
    if (!Category.isEmpty())
        text += QStringLiteral("\r\nCategory: ") + Category;
    if (!Author.isEmpty())
        text += QStringLiteral("\r\nAuthor: ") + Author;
    if (!Description.isEmpty())
        text += QStringLiteral("\r\n\r\nDescription: ") + Description;
    return text;
}

// ---- TBackupItemPlugins ---------------------------------------------------------------------

TBackupItemPlugins& BackupItemPlugins()
{
    // Built at the first call, so it is ready even for code that runs before main.
    static TBackupItemPlugins plugins;
    return plugins;
}

// The trailing backslash matters twice: LoadFolder joins folder and name without a separator, and
// IsUserPlugin compares prefixes, where "C:\plug" would otherwise match "C:\plugins\x.zbp".
void TBackupItemPlugins::SetPluginFolder(const QString& folder) { FPluginFolder = IncludeTrailingBackslash(folder); }

void TBackupItemPlugins::SetShippedFolder(const QString& folder) { FShippedFolder = IncludeTrailingBackslash(folder); }

bool TBackupItemPlugins::IsUserPlugin(const TBackupItemPlugin* plugin) const
{
    // A further backslash after the folder means a subfolder, so a shipped folder nested in the
    // user's is told apart. The exact-case comparison works because LoadFolder builds FileName
    // from this same folder text.
    return plugin && !FPluginFolder.isEmpty() && plugin->FileName.startsWith(FPluginFolder) &&
           !plugin->FileName.mid(FPluginFolder.size()).contains(QLatin1Char('\\'));
}

QString ShippedPluginFolder()
{
    return zevb::platform::ProgramFolder() + QStringLiteral("/plugins");
}

TBackupItemPlugin* TBackupItemPlugins::GetItem(int index) const
{
    return index >= 0 && index < Count() ? FItems[size_t(index)].get() : nullptr;
}

void TBackupItemPlugins::Load()
{
    // Frees the loaded plug-ins: pointers obtained earlier from GetItem, FindByGroupStr or
    // FindItem are dead after this.
    Clear();
    // Carries the file names of the first pass into the second. Equal groups under different file
    // names are caught by CheckPlugin instead.
    QStringList taken;
    LoadFolder(FPluginFolder, taken);
    if (FShippedFolder != FPluginFolder)
        LoadFolder(FShippedFolder, taken);
}

void TBackupItemPlugins::LoadFolder(const QString& folder, QStringList& taken)
{
    if (folder.isEmpty())
        return;
    const QString native = NativePath(folder);
    if (native.isEmpty())
        return;
    QStringList names;
    const QStringList entries =
        QDir(native).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    // The length test leaves out a file called just ".zbp".
    for (const QString& name : entries)
        if (name.size() > 4 && FoldedAnsi(name.right(4)) == ".zbp" && IsExpressiblePath(name) && !taken.contains(name))
            names << name;
    // Names are taken before any file is tested or read, so a user's file that is then skipped as
    // damaged or refused still hides the shipped file of that name.
    taken << names;
    // Name order with ASCII letters folded, exact order between case twins: the same on every
    // machine whatever the file system returns.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const QByteArray fa = FoldedAnsi(a), fb = FoldedAnsi(b);
        return fa != fb ? fa < fb : a < b;
    });
    // The order has an effect: of two files with the same GroupStr the first is kept and the later
    // one fails CheckPlugin.
    for (const QString& name : names) {
        const QString nativeFile = QDir(native).filePath(name);
        // Tested before anything is read from the file, whichever user runs the program.
        if (!IsFileNative(nativeFile) || WritableByOtherUser(nativeFile))
            continue;
        auto plugin = std::make_unique<TBackupItemPlugin>();
        plugin->FileName = folder + name;
        try {
            plugin->LoadFromFile(plugin->FileName);
        } catch (const std::exception&) {
            // One unreadable definition costs only itself; the remaining files are still loaded.
            continue;
        }
        // Must come before push_back: once in the list, the plug-in would be found by its own
        // GroupStr and reported as a duplicate.
        if (!CheckPlugin(plugin.get()).isEmpty())
            continue;
        FItems.push_back(std::move(plugin));
    }
}

bool TBackupItemPlugins::Remove(const TBackupItemPlugin* plugin)
{
    // Only addresses are compared. After a successful return the caller's pointer refers to freed
    // memory.
    for (auto it = FItems.begin(); it != FItems.end(); ++it)
        if (it->get() == plugin) {
            FItems.erase(it);
            return true;
        }
    return false;
}

QString TBackupItemPlugins::CheckPlugin(const TBackupItemPlugin* plugin) const
{
    QString text = plugin->Validate();
    // A newer copy of an installed plug-in is refused too, until the old one has left the list.
    if (text.isEmpty() && FindByGroupStr(plugin->GroupStr))
        text = QStringLiteral("Duplicate plugin ID: ") + plugin->GroupStr;
    return text;
}

TBackupItemPlugin* TBackupItemPlugins::FindByGroupStr(const QString& groupStr) const
{
    if (groupStr.isEmpty())
        return nullptr;
    for (const auto& plugin : FItems)
        if (PluginSameText(plugin->GroupStr, groupStr))
            return plugin.get();
    return nullptr;
}

void* TBackupItemPlugins::LoadPluginLibrary(const TBackupItemPluginItemDefinition* definition, int flavour,
                                            QString& errorText) const
{
    const QString name = (flavour == 1 && !definition->ViewerDLLName.isEmpty()) ? definition->ViewerDLLName
                                                                               : definition->MainDLLName;
    if (name.isEmpty()) {
        errorText = QStringLiteral("Empty filename.");
        return nullptr;
    }
    // Names come from definitions, profiles and archive catalogs: only a file of the plug-in
    // folder may be loaded.
    if (!IsBareFileName(name)) {
        errorText = CannotOpen(name, QStringLiteral("Invalid file name."));
        return nullptr;
    }
    // The user's folder first, then the shipped one.
    QString path;
    for (const QString& windowsFolder : {FPluginFolder, FShippedFolder}) {
        const QString folder = windowsFolder.isEmpty() ? QString() : NativePath(windowsFolder);
        if (folder.isEmpty())
            continue;
        QString candidate = QDir(folder).filePath(name);
        // The exact name goes first, then "x.DLL" becomes "x.so". Both are tried in one folder
        // before the next folder is looked at.
        if (!IsFileNative(candidate) && name.endsWith(QLatin1String(".dll"), Qt::CaseInsensitive))
            candidate = QDir(folder).filePath(name.left(name.size() - 4) + QLatin1String(".so"));
        if (IsFileNative(candidate)) {
            path = candidate;
            break;
        }
    }
    if (path.isEmpty()) {
        errorText = CannotOpen(name, QStringLiteral("File does not exist."));
        return nullptr;
    }
    // The search has already settled on one file, so a refused library in the user's folder ends
    // in an error and the shipped one is not tried instead.
    if (WritableByOtherUser(path)) {
        errorText = CannotOpen(name, QString::fromLocal8Bit(std::strerror(EACCES)) + QLatin1Char('.'));
        return nullptr;
    }
    // RTLD_NOW makes unresolved symbols fail here with a message rather than in the middle of a
    // call; RTLD_LOCAL keeps one plug-in's symbols from serving another's. Opening the same
    // library again gives the same handle.
    void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // Reading dlerror also clears it, so the text is fetched once and kept.
        const char* reason = ::dlerror();
        errorText = CannotOpen(name, QString::fromLocal8Bit(reason ? reason : "unknown error") + QLatin1Char('.'));
        return nullptr;
    }
    return handle;
}

TZEVPluginEntryPoint TBackupItemPlugins::GetEntryPoint(const TBackupItemPluginItemDefinition* definition,
                                                       const QString& group, int flavour, QString& errorText) const
{
    QString error;
    void* handle = nullptr;
    if (const TBackupItemPlugin* plugin = FindByGroupStr(group)) {
        if (const TBackupItemPluginItem* item = plugin->FindItem(definition->ItemStr)) {
            const TBackupItemPluginItemDefinition* installed = item->GetPluginItemDefinition();
            // An installed item of another type has no library to offer; error then stays empty
            // and the stored definition is used.
            if (installed->ItemType == biPlugin)
                handle = LoadPluginLibrary(installed, flavour, error);
        }
    }
    if (!handle) {
        QString storedError;
        handle = LoadPluginLibrary(definition, flavour, storedError);
        if (!handle) {
            // When both attempts fail, the installed definition's reason is told; the stored one's
            // appears only if no installed library was tried.
            errorText = error.isEmpty() ? storedError : error;
            return nullptr;
        }
    }
    const char* exportName = zevpluginbinding::ExportLevel1;
    // A viewer is reached through the level 1 export whatever PluginLevel says. For items, levels
    // other than the two below are refused.
    if (flavour != 1) {
        switch (definition->PluginLevel) {
        case pluginLevel1Adv:
            exportName = zevpluginbinding::ExportLevel1;
            break;
        case pluginLevel2Adv:
            exportName = zevpluginbinding::ExportLevel2;
            break;
        default:
            errorText = definition->Title + QStringLiteral(": Unsupported plugin.");
            return nullptr;
        }
    }
    void* symbol = ::dlsym(handle, exportName);
    if (!symbol) {
        errorText = definition->Title + QStringLiteral(": [E4289]");
        return nullptr;
    }
    // C++ leaves the cast from void* to a function pointer to the platform; POSIX guarantees it
    // for dlsym.
    return reinterpret_cast<TZEVPluginEntryPoint>(symbol);
}

// ---- calls and exchange lists ---------------------------------------------------------------

int32_t CallPluginCommand(TZEVPluginEntryPoint entry, int32_t command, const TZEVPluginCallArgs& args)
{
    // Gives the plug-in valid places for its output values even when the caller wants none; what
    // lands here is dropped.
    intptr_t scratch[3] = {0, 0, 0};
    const auto text = [](const QByteArray& xml) {
        return xml.isEmpty() ? intptr_t(0) : intptr_t(xml.constData()); // QByteArray keeps a zero byte after the data
    };
    // An answer that does not fit (7) is asked for again with a buffer twice as large, up to the
    // largest answer the host takes.
    intptr_t size = args.Answer ? zevpluginbinding::ZEVPluginOutBufferSize : 0;
    QByteArray buffer;
    int32_t result = 0;
    for (;;) {
        // A new zeroed buffer for each round, so nothing of a cut-off answer survives and a
        // plug-in that writes nothing yields an empty text.
        if (args.Answer)
            buffer = QByteArray(qsizetype(size), '\0');
        result = entry(command, args.Instance, text(args.OptionsXml), text(args.InputXml),
                       args.Answer ? intptr_t(buffer.data()) : 0, size, intptr_t(args.Callback), args.CallbackData,
                       args.HostAppHandle, args.ParentWnd, 0, 0, 0, 0,
                       intptr_t(args.InstanceOut ? args.InstanceOut : &scratch[0]), intptr_t(&scratch[1]),
                       intptr_t(&scratch[2]));
        // Another round runs the whole command again, so its side effects can repeat. At the
        // largest size the loop ends and prBufferTooSmall goes back to the caller.
        if (!args.Answer || result != zevpluginbinding::prBufferTooSmall ||
            size >= zevpluginbinding::ZEVPluginMaxAnswerSize)
            break;
        // The cap makes the last round use exactly the limit: starting from 64 with a limit of
        // 200, the sizes would be 64, 128 and 200.
        size = std::min(size * 2, zevpluginbinding::ZEVPluginMaxAnswerSize);
    }
    // Filled whatever the result is, so callers have to look at the result before trusting the
    // text.
    if (args.Answer)
        *args.Answer = PluginAnswerText(buffer.constData(), size_t(buffer.size()));
    return result;
}

bool IsSafePluginStoragePath(const QString& storagePath)
{
    return !storagePath.isEmpty() && !storagePath.startsWith(QLatin1Char('\\')) &&
           !storagePath.startsWith(QLatin1Char('/')) && !HasDrivePrefix(storagePath) &&
           !IsUnsafeStoredPath(storagePath);
}

QStringList RemoveUnsafeStoragePaths(TZEVExchPluginFileList& list)
{
    QStringList removed;
    // Runs backwards because Delete moves later entries down. With entries 1 and 3 of 0 to 3
    // unsafe, 3 goes first and then 1, and prepend returns their Paths in list order.
    for (int i = list.Count() - 1; i >= 0; --i) {
        if (IsSafePluginStoragePath(list.GetItem(i)->StoragePath))
            continue;
        // Read before Delete, after which the entry is no longer in the list.
        removed.prepend(list.GetItem(i)->Path);
        list.Delete(i);
    }
    return removed;
}

// ---- the callback ---------------------------------------------------------------------------

extern "C" int32_t ZEVPluginHostCallback(intptr_t kind, intptr_t, intptr_t callbackData, intptr_t number, intptr_t,
                                         intptr_t text, intptr_t level, intptr_t flag, intptr_t, intptr_t, intptr_t,
                                         intptr_t, intptr_t, intptr_t, intptr_t, intptr_t)
{
    if (callbackData == 0)
        return 0;
    try {
        // The text is UTF-16 ended by a zero unit; a null pointer becomes an empty line.
        const auto* chars = reinterpret_cast<const char16_t*>(text);
        const QString line = chars ? QString::fromUtf16(chars) : QString();
        // The number must come from PluginCallbackData, which converts to IZEVPluginHost* first;
        // the address of a derived object may differ under multiple inheritance. The host has to
        // outlive the calls. Only the low byte of level and flag is kept, so 0x101 arrives as 1.
        return reinterpret_cast<IZEVPluginHost*>(callbackData)
                   ->PluginCallback(int32_t(kind), number, line, uint8_t(level), uint8_t(flag)) != 0
                   ? 1
                   : 0;
    } catch (...) {
        return 1;
    }
}
