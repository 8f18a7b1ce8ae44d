// The installed plug-ins: one definition file ("*.zbp") per plug-in in the plug-in folder,
// naming the plug-in, its group identifier and the item kinds it offers; each item kind names
// the library that serves it. The list loads the folder, checks definitions, loads libraries
// and finds their entry points.
//
// Thread rules: the list is filled and changed on the GUI thread only (the load at start-up and
// the item editor's install); job threads only read it. Libraries stay loaded until the process
// ends, so an entry point stays valid once found.
#pragma once
#include "profile/zevbadvancedplugins.h"
#include "profile/zevpluginitemdefs.h"
#include "zevxmlitems.h"

#include <QImage>
#include <QList>
#include <QStringList>
#include <QString>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

class TBackupItemPluginItem : public TZEVXMLCollectionItem {
    Q_OBJECT
    Q_PROPERTY(TBackupItemPluginItemDefinition* PluginItemDefinition READ GetPluginItemDefinition)
public:
    explicit TBackupItemPluginItem(QObject* parent = nullptr) : TZEVXMLCollectionItem(parent) {}
    TBackupItemPluginItemDefinition* GetPluginItemDefinition() const { return FDefinition; }

private:
    TBackupItemPluginItemDefinition* FDefinition = new TBackupItemPluginItemDefinition(this);
};

// One definition file; read and written enciphered with the built-in definition password (a
// file whose text begins "<?xml" is read as plain XML).
class TBackupItemPlugin : public TZEVXMLItems<TBackupItemPluginItem> {
    Q_OBJECT
    Q_PROPERTY(QString Category MEMBER Category)
    Q_PROPERTY(QString Title MEMBER Title)
    Q_PROPERTY(QByteArray Version MEMBER Version)
    Q_PROPERTY(QString Description MEMBER Description)
    Q_PROPERTY(QByteArray URL MEMBER URL)
    Q_PROPERTY(QString Author MEMBER Author)
    Q_PROPERTY(QByteArray AuthorURL MEMBER AuthorURL)
    Q_PROPERTY(QByteArray AuthorEmail MEMBER AuthorEmail)
    Q_PROPERTY(QByteArray IconData MEMBER IconData)
    Q_PROPERTY(QString GroupStr MEMBER GroupStr)
    Q_PROPERTY(bool ProfileBackup MEMBER ProfileBackup)
    Q_PROPERTY(bool ProfileCleanup MEMBER ProfileCleanup)
    Q_PROPERTY(zevplugindefs::TZEVBPluginLevel PluginLevel MEMBER PluginLevel)
public:
    explicit TBackupItemPlugin(QObject* parent = nullptr);

    QString Category;
    QString Title;
    QByteArray Version;
    QString Description;
    QByteArray URL;
    QString Author;
    QByteArray AuthorURL;
    QByteArray AuthorEmail;
    QByteArray IconData;
    QString GroupStr; // begins "$_"
    bool ProfileBackup = true;
    bool ProfileCleanup = false;
    TZEVBPluginLevel PluginLevel = pluginLevel1XML;
    QString FileName; // not stored: the file it was loaded from (Windows form)

    // The first item whose definition's ItemStr equals the text (PluginSameText); nullptr for
    // an empty text or none.
    TBackupItemPluginItem* FindItem(const QString& itemStr) const;
    // Empty when valid; else "Invalid Plug-in" (no Title, no GroupStr, or one without the "$_"
    // prefix) or "Duplicate plugin item ID: " + the first ItemStr of the first equal pair.
    QString Validate() const;
    // Title, then Version, Category, Author and Description, each on lines of its own when set.
    QString GetInfoText() const;
    // The 16x16 icon of IconData; a null image when there is none.
    QImage GetIcon() const { return TBackupItemPluginItemDefinition::IconFromIconData(IconData); }
};

// Texts equal without case as the plug-in protocol compares them: both in the 8-bit code page,
// the same length, only ASCII letters A to Z folded.
bool PluginSameText(const QString& a, const QString& b);

class TBackupItemPlugins {
public:
    TBackupItemPlugins() = default;
    ~TBackupItemPlugins() { Clear(); }
    TBackupItemPlugins(const TBackupItemPlugins&) = delete;
    TBackupItemPlugins& operator=(const TBackupItemPlugins&) = delete;

    // The user's plug-in folder (Windows form); a trailing "\" is added to a non-empty text.
    // Installs go there.
    void SetPluginFolder(const QString& folder);
    const QString& PluginFolder() const { return FPluginFolder; }
    // The folder of shipped plug-ins, looked at after the user's (Windows form; empty: none).
    void SetShippedFolder(const QString& folder);
    const QString& ShippedFolder() const { return FShippedFolder; }
    // True when the plug-in's definition file lies in the user's folder.
    bool IsUserPlugin(const TBackupItemPlugin* plugin) const;

    void Clear() { FItems.clear(); }
    // Clears the list and loads every "*.zbp" of the user's folder, then of the shipped folder
    // (names matched without case, in name order with ASCII letters folded); a shipped file named
    // as one of the user's is left out. Files that cannot be read, fail CheckPlugin or (when the
    // program runs as root) can be written by another user are skipped silently.
    void Load();
    int Count() const { return int(FItems.size()); }
    // nullptr when index is out of range.
    TBackupItemPlugin* GetItem(int index) const;
    // Appends a plug-in the caller loaded and checked (the item editor's install).
    void Add(std::unique_ptr<TBackupItemPlugin> plugin) { FItems.push_back(std::move(plugin)); }
    // Takes the plug-in out of the list and frees it (the item editor's delete); its library
    // stays loaded. False when it is not in the list.
    bool Remove(const TBackupItemPlugin* plugin);

    // Empty when accepted; else the Validate text, or "Duplicate plugin ID: " + GroupStr when a
    // loaded plug-in has the same GroupStr.
    QString CheckPlugin(const TBackupItemPlugin* plugin) const;
    TBackupItemPlugin* FindByGroupStr(const QString& groupStr) const;

    // The module handle of the definition's library (flavour 1: the viewer library when one is
    // named), or nullptr with the reason in errorText. Names must be bare file names in the user's
    // plug-in folder or else the shipped one; a missing "x.dll" is tried as "x.so". Libraries are
    // never unloaded.
    void* LoadPluginLibrary(const TBackupItemPluginItemDefinition* definition, int flavour, QString& errorText) const;
    // The entry point serving a stored item definition (flavour 1 viewer, 0 item); the installed
    // definition of the same group and ItemStr is preferred. nullptr with errorText on failure;
    // errorText is written only then.
    TZEVPluginEntryPoint GetEntryPoint(const TBackupItemPluginItemDefinition* definition, const QString& group,
                                       int flavour, QString& errorText) const;

private:
    void LoadFolder(const QString& folder, QStringList& taken);

    QString FPluginFolder;
    QString FShippedFolder;
    std::vector<std::unique_ptr<TBackupItemPlugin>> FItems;
};

// The "plugins" folder beside the running program when there is one, else the build tree's
// (native form).
QString ShippedPluginFolder();

// The program's plug-in list; the program sets its folder and loads it at start-up.
TBackupItemPlugins& BackupItemPlugins();

// True when the file (after links), or a folder on the way to it, can be written by a user other
// than root and this program's user: loading it would run that user's code as ours. A folder
// with the sticky bit counts as safe for entries root or we own.
bool WritableByOtherUser(const QString& nativePath);

// The first element of a path (the file after links, then each folder above it) that is owned
// by a user other than root and this process's user, or that others may write (a folder with
// the sticky bit is safe for what trusted owners keep in it); nullopt when there is none. A
// path that cannot be resolved is untrusted, with owner -1.
struct TUntrustedPath {
    QString Path;
    uid_t Owner = 0;
    mode_t Mode = 0;
};
std::optional<TUntrustedPath> UntrustedPathElement(const QString& nativePath);
// The same with trustedUser in place of this process's user.
std::optional<TUntrustedPath> UntrustedPathElement(const QString& nativePath, uid_t trustedUser);

// The answer a plug-in wrote into a buffer of `size` bytes: up to the first zero byte, never
// beyond the buffer.
QByteArray PluginAnswerText(const char* buffer, size_t size);

// One command to a plug-in through its entry point. The options and input texts are passed
// zero-terminated (an empty text passes none); with `answer` a buffer of ZEVPluginOutBufferSize
// bytes is passed (an answer that does not fit is asked for again with buffers doubled up to
// ZEVPluginMaxAnswerSize) and its text, up to the first zero byte, comes back there. The callback, its
// data and the application handle are read by command 1 only; command 1 stores the new instance
// in `instanceOut`. The plug-in's result.
struct TZEVPluginCallArgs {
    intptr_t Instance = 0;
    QByteArray OptionsXml;
    QByteArray InputXml;
    QByteArray* Answer = nullptr;
    TZEVPluginCallback Callback = nullptr;
    intptr_t CallbackData = 0;
    intptr_t HostAppHandle = 0;
    intptr_t ParentWnd = 0;
    intptr_t* InstanceOut = nullptr;
};
int32_t CallPluginCommand(TZEVPluginEntryPoint entry, int32_t command, const TZEVPluginCallArgs& args);

// A StoragePath from a plug-in's exchange list that may be put below the item's folder: not
// empty, relative (no leading separator, no drive), no "." or ".." step, no NUL, CR or LF.
bool IsSafePluginStoragePath(const QString& storagePath);
// Deletes the entries whose StoragePath fails IsSafePluginStoragePath; their Paths, for the
// caller's warnings.
QStringList RemoveUnsafeStoragePaths(TZEVExchPluginFileList& list);

// The host's side of the plug-in callback. The CallbackData handed to command 1 is
// PluginCallbackData(host); ZEVPluginHostCallback, handed as the Callback, turns each call into
// PluginCallback on that host. Nothing raised by the host crosses back into the plug-in: an
// exception answers 1 (stop). CallbackData 0 does nothing and answers 0.
class IZEVPluginHost {
public:
    virtual ~IZEVPluginHost() = default;
    // kind: 1 log line (text, level, flag), 2 progress (number, percent), 3 and 4 current item
    // (text), others nothing. Answers 1 when the plug-in should stop its command, else 0.
    virtual int32_t PluginCallback(int32_t kind, intptr_t number, const QString& text, uint8_t level, uint8_t flag) = 0;
};
inline intptr_t PluginCallbackData(IZEVPluginHost* host) { return reinterpret_cast<intptr_t>(host); }
extern "C" int32_t ZEVPluginHostCallback(intptr_t kind, intptr_t zero2, intptr_t callbackData, intptr_t number,
                                         intptr_t pluginData, intptr_t text, intptr_t level, intptr_t flag,
                                         intptr_t zero9, intptr_t zero10, intptr_t zero11, intptr_t zero12,
                                         intptr_t zero13, intptr_t scratch14, intptr_t scratch15, intptr_t scratch16);
