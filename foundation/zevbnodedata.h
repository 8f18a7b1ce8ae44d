// The record carried by every node of the suite's trees and lists, and the node kinds that more
// than one view uses (each view lists its other kinds beside its code).
#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>

class QObject;

// Node kinds shared by several views.
enum TZEVBNodeKind : uint8_t {
    nkPlain = 0,            // entry without object ("<empty>", "Invalid item", ...)
    nkScanning = 1,         // "Scanning..." placeholder child
    nkProfilesRoot = 2,     // root "Profiles" of an embedded profile tree
    nkAllProfiles = 3,      // category "All Profiles" (id "_ALLPROFILES")
    nkProfileGroup = 4,
    nkProfile = 5,
    nkBackupItem = 9,       // backup item or synchronisation pair
    nkArchive = 11,
    nkStorageGroup = 12,
    nkStorageSubGroup = 13,
    nkCatLocal = 14, nkCatNetwork = 19, nkCatFTP = 24, nkCatRemote = 28, nkCatRegistry = 33,
    nkFolder = 16, nkFile = 18, nkMacroFolder = 36, nkMacroFile = 37,
    nkNetworkServer = 20,
    nkFTPServer = 25, nkFTPFolder = 26, nkFTPFile = 27,
    nkRemoteFolder = 31, nkRemoteFile = 32,
    nkPluginFolder = 38, nkPluginFile = 39,
    nkSyncPreview = 44,
    nkSchedule = 45,
};

// Flag bits of TZEVBNodeData::Flags.
enum TZEVBNodeFlag : int {
    nfGreyText = 1, nfAlternateBackground = 2, nfRunningBackground = 4, nfRedText = 8, nfGreenText = 16,
    nfExcludedByPath = 32
};

struct TZEVBNodeData {
    uint8_t Kind = nkPlain;
    QString Caption;          // text of the first column
    QObject* Object = nullptr; // the object the node stands for; never owned
    void* Link = nullptr;     // a second object of some views; never owned
    QString KeyPath;          // path or key of the look-ups
    int64_t Size = 0;         // size, or percent done in the profile and job views
    int32_t Date = 0;         // DOS date-time of a listed file or folder
    QByteArray ID;            // ProfileID, GroupID, item or archive id, "_ALLPROFILES"
    int32_t Attributes = 0;
    QString Text1, Text2, Text3, Text4;
    uint8_t StateFlag = 0;
    int32_t FileDate = 0;     // DOS date-time of the file behind the node, -1 when missing
    int ImageIndex = -1;
    int NamedIconIndex = 0;   // into the named icons, used when above 0
    int GroupOrder = 0;       // first sort key inside a level (1 groups, 2 profiles, categories)
    int Overlay = 0;          // overlay image + 1, 0 none
    int Flags = 0;            // TZEVBNodeFlag bits
};

// Clears the string fields (caption, key path, id and the four texts); done when a node is freed.
void ClearNodeData(TZEVBNodeData& data);
