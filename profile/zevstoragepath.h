// Stored paths inside archives and catalogs, and path macros.
//
// A stored path is "\"-separated: a group ("$BACKUP", "$SYNC", a plug-in group "$_...", "$DATA",
// or another group), then for standard and other groups a location: "$C" (a drive), "[ID]" (a
// path macro root), "$_NETWORK\server\share", "$_REGISTRY", "$_FTP\user@host", "$_RWS\user@host\$C";
// then the rest of the path. Decoding gives the node kind the archive views show, the display
// name and the path the file came from (Windows form; a drive with no mapping here still decodes,
// and the path layer reports it unmapped so a restore can ask for a folder).
// Stored paths come from archives, which may be foreign: a path with a "." or ".." component
// (between "\" or "/" separators alike) or a NUL, CR or LF decodes as kind 0 with nothing else.
// Path macros: "%ZEVPATH_ZEVBSETTINGS%\rest" or "[ZEVBSETTINGS]\rest" (configuration folder) and
// the same with ZEVBPROFILES (profiles folder).
#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>

class TBackupSet;
class TBackupItem;

struct TZEVBStoragePathData {
    QString StoredPath;           // in
    uint8_t IsFolder = 0;         // in: 1 for a folder node
    QString SourcePath;           // out
    uint8_t NodeKind = 0;         // out
    uint8_t IsPluginGroup = 0;    // out
    QString Group;                // out
    QString SubGroup;             // out
    QString Category;             // out
    QString DisplayName;          // out
    QByteArray Server;            // out
    QByteArray Share;             // out
    QByteArray Host;              // out
    QByteArray User;              // out
    TBackupSet* Profile = nullptr; // in, may be none
    TBackupItem* Item = nullptr;   // out: the plug-in item found
};

struct TZEVBCustomPathProperties {
    QString Path;
    QString Title;
    QString RealPath;
    int32_t ImageIndex = -1;
};

void DecodeStoragePath(TZEVBStoragePathData& data);
// A stored path that could lead a restore out of its folder or add lines to a text: a ".."
// between any separators ("/" is one on this system too), or a NUL, CR or LF anywhere (empty and
// "." steps are nothing: see zevb::platform::NameStaysBelow).
bool IsUnsafeStoredPath(const QString& path);
QString StoragePathToDisplayPath(TBackupSet* profile, const QString& storedPath);
QString StorageGroupTitle(const QString& group);
int StorageGroupImageIndex(const QString& group);
int StorageGroupOverlayIndex(const QString& group);

// Image index of a tree node that carries an image index and an overlay: normal and selected
// images give the index (folder images 2 and 10 become 3 and 11 while the node is expanded),
// the overlay the stored overlay less one, other kinds -1.
enum TZEVNodeImageKind { nikNormal, nikSelected, nikState, nikOverlay };
int GetNodeImageIndex(int imageIndex, int overlay, bool expanded, TZEVNodeImageKind kind);

void ResolveCustomPathProperties(TZEVBCustomPathProperties& props);
QString ResolveCustomPath(const QString& path);
QString CustomPathTitle(const QString& path);
int CustomPathImageIndex(const QString& path);

QString ExtractPathMacroID(const QString& text);
QString PathMacroToBracketForm(const QString& text);
QString PathMacroIDFromBrackets(const QString& text);
QString StripLeadingPathDelimiter(const QString& text);
