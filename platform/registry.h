// The registry store. There is no system registry here: the suite keeps its own keys and values,
// and until a store is installed with SetRegistryStore every look-up answers "not found".
//
// FileRegistryStore keeps one folder tree per root: HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT,
// HKEY_CURRENT_CONFIG and HKEY_USERS as folders of those names under the machine folder, the
// keys of HKEY_CURRENT_USER under the user folder (created mode 0700). A key is a folder; its
// values live in the one file ".values" in it, replaced atomically (temporary file, fsync,
// rename). Key and value names match without case and keep the case they were created with; any
// character but "\" is allowed: a subkey folder's name is the key name with "%", "/" and a
// leading "." written as "%25", "%2F" and "%2E", so no subkey folder can be taken for the
// values file.
//
// The values file: "ZRV1", then per value: name length (u32 LE), the name in UTF-8, the type
// (u32 LE), data length (u32 LE), the data. Strings are kept as Windows keeps them: UTF-16LE
// with their NUL.
#pragma once
#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

namespace zevb::platform {

enum class RegistryRoot { ClassesRoot, CurrentConfig, CurrentUser, LocalMachine, Users };

// Windows registry value types.
enum : uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_DWORD_BIG_ENDIAN = 5,
    REG_LINK = 6,
    REG_MULTI_SZ = 7,
    REG_RESOURCE_LIST = 8,
    REG_FULL_RESOURCE_DESCRIPTOR = 9,
    REG_RESOURCE_REQUIREMENTS_LIST = 10,
    REG_QWORD = 11,
};

struct RegistryValue {
    QString Name;
    uint32_t Type = REG_NONE;
    QByteArray Data;
    bool operator==(const RegistryValue&) const = default;
};

// Keys are sub-key paths below a root, components separated by "\" ("" is the root itself; a
// leading, trailing or doubled "\" is ignored). Every call is thread-safe.
class IRegistryStore {
public:
    virtual ~IRegistryStore() = default;
    // The string value (REG_SZ or REG_EXPAND_SZ, unexpanded, without its NUL) `name` of `key`
    // under `root`; false when the key or the value does not exist or holds another type.
    virtual bool ReadString(RegistryRoot root, const QString& key, const QString& name, QString& value) const;

    virtual bool KeyExists(RegistryRoot, const QString& /*key*/) const { return false; }
    // Creates the key with every missing parent; true when it exists afterwards.
    virtual bool CreateKey(RegistryRoot, const QString& /*key*/) { return false; }
    // Deletes the key with everything below it; false when it does not exist or is the root.
    virtual bool DeleteKey(RegistryRoot, const QString& /*key*/) { return false; }
    // The names of the key's subkeys, sorted without case; false when the key does not exist.
    virtual bool SubKeys(RegistryRoot, const QString& /*key*/, QStringList& /*names*/) const { return false; }
    // The key's values in the order they were first written; false when the key does not exist.
    virtual bool Values(RegistryRoot, const QString& /*key*/, QList<RegistryValue>& /*values*/) const { return false; }
    // One value; false when the key or the value does not exist.
    virtual bool ReadValue(RegistryRoot root, const QString& key, const QString& name, RegistryValue& value) const;
    // Sets a value of an existing key (an existing value keeps its place and the case of its
    // name); false when the key does not exist or the file cannot be replaced.
    virtual bool WriteValue(RegistryRoot, const QString& /*key*/, const QString& /*name*/, uint32_t /*type*/,
                            const QByteArray& /*data*/)
    {
        return false;
    }
    // Replaces values of an existing key at once: each takes the place of a value of the same
    // name (which goes) at the end of the list, with the new name's case; false as WriteValue.
    virtual bool ReplaceValues(RegistryRoot root, const QString& key, const QList<RegistryValue>& values);
    // Deletes a value; false when the key or the value does not exist or the file cannot be replaced.
    virtual bool DeleteValue(RegistryRoot, const QString& /*key*/, const QString& /*name*/) { return false; }
};

class FileRegistryStore : public IRegistryStore {
public:
    // POSIX folders; they are created when a key is first written.
    FileRegistryStore(const QString& machineFolder, const QString& userFolder);
    bool KeyExists(RegistryRoot root, const QString& key) const override;
    bool CreateKey(RegistryRoot root, const QString& key) override;
    bool DeleteKey(RegistryRoot root, const QString& key) override;
    bool SubKeys(RegistryRoot root, const QString& key, QStringList& names) const override;
    bool Values(RegistryRoot root, const QString& key, QList<RegistryValue>& values) const override;
    bool WriteValue(RegistryRoot root, const QString& key, const QString& name, uint32_t type,
                    const QByteArray& data) override;
    bool ReplaceValues(RegistryRoot root, const QString& key, const QList<RegistryValue>& values) override;
    bool DeleteValue(RegistryRoot root, const QString& key, const QString& name) override;

    // The folder of a root's tree.
    QString RootFolder(RegistryRoot root) const;

private:
    QString KeyFolder(RegistryRoot root, const QString& key, bool create) const;
    bool SaveValues(const QString& folder, const QList<RegistryValue>& values);
    // Reads the key's values, lets edit change them (false: no change is saved) and saves them.
    bool EditValues(RegistryRoot root, const QString& key, const std::function<bool(QList<RegistryValue>&)>& edit);

    QString FMachineFolder;
    QString FUserFolder;
    mutable QMutex FLock;
};

// The values file's bytes and their reading (false for anything but a complete, well-formed file).
QByteArray EncodeRegistryValues(const QList<RegistryValue>& values);
bool DecodeRegistryValues(const QByteArray& bytes, QList<RegistryValue>& values);

// The components of a key path ("a\\b\\" gives "a", "b"); empty components are dropped.
QStringList RegistryKeyComponents(const QString& key);

// Installs the store every later look-up uses (nullptr: none). Thread-safe; look-ups keep the
// store they started with alive.
void SetRegistryStore(std::shared_ptr<IRegistryStore> store);
std::shared_ptr<IRegistryStore> RegistryStore();

// The root key named exactly "HKEY_CLASSES_ROOT", "HKEY_CURRENT_CONFIG", "HKEY_CURRENT_USER",
// "HKEY_LOCAL_MACHINE" or "HKEY_USERS"; false for any other text.
bool RegistryRootFromName(const QString& name, RegistryRoot& root);
QString RegistryRootName(RegistryRoot root);
// Reads through the installed store; false when there is none or it does not find a string.
bool RegistryReadString(RegistryRoot root, const QString& key, const QString& name, QString& value);
// Whether a key given with its root ("HKEY_CURRENT_USER\\Software\\...") exists in the installed
// store; false without a store or for an unknown root.
bool RegistryKeyExists(const QString& fullKey);

} // namespace zevb::platform
