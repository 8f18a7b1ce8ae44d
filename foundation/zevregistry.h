// The registry helper: keys and values of the suite's own registry store (platform/registry.h),
// raw values with type codes of the suite's own, whole key trees copied, saved to hive files
// and restored from them, keys exported as registry editor (".reg") text.
//
// Keys are named by one text: a root name ("HKEY_LOCAL_MACHINE", compared exactly), a
// backslash and the sub-key path ("HKEY_LOCAL_MACHINE\SOFTWARE\Example"). File names are
// Windows-form paths.
//
// Hive files (SaveKeyToFile, RestoreKeyFromFile), all numbers unsigned 32-bit little-endian:
//   magic "ZEVBHIVE" (8 bytes), version (1), then one key record for the saved key:
//   key record = name length, name (UTF-8; the saved key's own name, empty for a root),
//                value count, per value: name length, name (UTF-8), type (the store's
//                registry type), data length, data;
//                subkey count, one key record per subkey (names not empty, without "\").
//   Nothing may follow the saved key's record; a file that is cut short or has anything else
//   wrong is refused as a whole. Keys nest at most 512 deep.
//
// Thread rule: an object belongs to the thread that made it; the store it works on is
// thread-safe.
#pragma once
#include "platform/registry.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <stdexcept>

using HKEY = quintptr;
inline constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002;
inline constexpr HKEY HKEY_USERS = 0x80000003;
inline constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005;

// Access rights of a registry object.
inline constexpr uint32_t KEY_QUERY_VALUE = 0x0001;
inline constexpr uint32_t KEY_SET_VALUE = 0x0002;
inline constexpr uint32_t KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr uint32_t KEY_READ = 0x20019;
inline constexpr uint32_t KEY_WRITE = 0x20006;
inline constexpr uint32_t KEY_ALL_ACCESS = 0xF003F;

class ERegistryException : public std::runtime_error {
public:
    explicit ERegistryException(const QString& message);
    QString Message;
};

struct TZEVRegistryEntry {
    QString KeyPath;   // relative to a root
    QString ValueName;
};

struct TZEVRegDataInfo {
    uint8_t TypeCode = 0;
    int DataSize = 0;
};

// A key tree as a hive file holds it.
struct TZEVHiveKey {
    QString Name;
    QList<zevb::platform::RegistryValue> Values;
    QList<TZEVHiveKey> SubKeys;
    bool operator==(const TZEVHiveKey&) const = default;
};
QByteArray EncodeHive(const TZEVHiveKey& key);
// False for anything but a complete, well-formed hive file.
bool DecodeHive(const QByteArray& bytes, TZEVHiveKey& key);

// The registry editor's export text of a key tree (version 5.00 header; each key, then its
// subkeys in listed order; strings as "text" when they are one NUL-terminated string without
// line breaks, DWORDs of four bytes as dword:, everything else as hex: / hex(n):, wrapped at
// 80 columns), before its UTF-16LE encoding.
QString RegExportText(const QString& keyPath, const TZEVHiveKey& key);

class TZEVRegistry {
public:
    // Root HKEY_CURRENT_USER, full access; works on the installed registry store (none: every
    // operation fails).
    TZEVRegistry();
    explicit TZEVRegistry(uint32_t accessMask);
    static TZEVRegistry CreateWithAccess(uint32_t accessMask) { return TZEVRegistry(accessMask); }

    // ---- the base registry object ----
    HKEY RootKey() const { return FRootKey; }
    void SetRootKey(HKEY root); // closes the open key
    uint32_t Access() const { return FAccess; }
    // A key starting with "\" or given while none is open is taken from the root, else below
    // the open key. Creating needs KEY_CREATE_SUB_KEY access.
    bool OpenKey(const QString& key, bool canCreate);
    bool OpenKeyReadOnly(const QString& key);
    void CloseKey();
    bool HasCurrentKey() const { return FOpen; }
    QString CurrentPath() const { return FCurrentPath; }
    bool KeyExists(const QString& key) const;
    bool CreateKey(const QString& key);
    bool DeleteKey(const QString& key); // with its subtree
    bool ValueExists(const QString& name) const;
    bool DeleteValue(const QString& name);
    QStringList GetKeyNames() const;
    QStringList GetValueNames() const;
    // String values of the open key (or the root when none is open); a failing write or a read
    // of a missing or non-string value raises ERegistryException.
    QString ReadString(const QString& name) const;
    void WriteString(const QString& name, const QString& value);

    // ---- raw values ----
    // Codes: 0 REG_NONE and every type not listed, 1 REG_SZ, 2 REG_EXPAND_SZ, 3 REG_DWORD,
    // 4 REG_BINARY, 5 REG_MULTI_SZ; only a code's low seven bits count.
    static uint32_t TypeCodeToRegType(uint8_t code);
    static uint8_t RegTypeToTypeCode(uint32_t regType);
    // Raise "Failed to get data for '<name>'" (missing value, or larger than bufferSize) and
    // "Failed to set data for '<name>'".
    int ReadRawData(const QString& name, void* buffer, uint8_t& typeCode, int bufferSize) const;
    void WriteRawData(const QString& name, const void* buffer, uint8_t typeCode, int size);
    bool GetDataInfo(const QString& name, TZEVRegDataInfo& info) const;
    uint8_t GetDataType(const QString& name) const;
    int GetDataSize(const QString& name) const; // -1 when the value cannot be queried

    // ---- trees and files ----
    // Saves the key tree (types kept) as a hive file; false for an unknown root, a missing key,
    // or when FileName exists or cannot be written. The root becomes the object's root.
    bool SaveKeyToFile(const QString& keyPath, const QString& fileName);
    // Writes the key tree as ".reg" text (UTF-16LE with BOM), replacing FileName; true only
    // when the file was written.
    bool ExportKeyWithRegedit(const QString& keyPath, const QString& fileName);
    // Reads the hive file in place and copies its values into the target key as CopyKeyTree
    // does; false for an empty argument, an unknown root, a file that cannot be read or is no
    // complete hive of ours (nothing is written then), or a failed value write.
    bool RestoreKeyFromFile(const QString& targetKeyPath, const QString& hiveFile);
    // Copies every value of the source tree with its registry type and bytes to the target key +
    // the entry's key path without its first component; keys without values are not created and source keys are never created. False
    // for an empty path, an unknown root, an empty source sub path, or when a value write failed.
    bool CopyKeyTree(const QString& sourcePath, const QString& targetPath);
    // Appends one entry per value of the tree under the key (relative to the current root):
    // first the key's values, then each subkey's tree in listed order.
    void CollectValues(const QString& keyPath, QList<TZEVRegistryEntry>& list) const;
    // Nothing to enable here.
    static void EnableAllPrivileges() {}

    static HKEY RootNameToHKEY(const QString& name); // 0 for anything but an exact root name
    static bool SplitKeyPath(const QString& path, HKEY& root, QString& subPath);

private:
    bool Root(zevb::platform::RegistryRoot& root) const;
    QString Resolve(const QString& key) const;
    bool ReadValue(const QString& name, zevb::platform::RegistryValue& value) const;
    bool ReadTree(zevb::platform::RegistryRoot root, const QString& key, TZEVHiveKey& tree, int depth) const;
    // The tree of a key path to be written to a file, with the file's POSIX path.
    bool ReadKeyForFile(const QString& keyPath, const QString& fileName, zevb::platform::RegistryRoot& root,
                        QString& sub, TZEVHiveKey& tree, QString& target) const;

    HKEY FRootKey = HKEY_CURRENT_USER;
    uint32_t FAccess = KEY_ALL_ACCESS;
    bool FOpen = false;
    QString FCurrentPath;
};

// Functions that make their own object. The paths need a known root and a sub path.
bool KeyPathExists(const QString& path);
// Deletes the key with its subtree and creates it again, empty.
bool ClearKeyPath(const QString& path);
// Deletes the value named after the last "\" from the key before it; true when that key exists
// (the value may have been missing).
bool DeleteValuePath(const QString& path);
// Sets "LastKey" of the registry editor's settings key (which must exist under
// HKEY_CURRENT_USER, else ERegistryException) to "My Computer\" + KeyPath; starts nothing.
// Always true.
bool OpenInRegedit(const QString& keyPath);

// Installs the file-backed store at program start: the machine roots under $ZEVB_REGISTRY_ROOT
// (default: "registry" in the common data folder), HKEY_CURRENT_USER under
// $XDG_DATA_HOME/zevbackup/registry (~/.local/share when unset).
void InstallRegistryStore();
