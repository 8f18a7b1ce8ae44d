// Read-only access to the registry store. There is no system registry here: until a store is
// installed with SetRegistryStore, every look-up answers "not found".
#pragma once
#include <QString>
#include <memory>

namespace zevb::platform {

enum class RegistryRoot { ClassesRoot, CurrentConfig, CurrentUser, LocalMachine, Users };

class IRegistryStore {
public:
    virtual ~IRegistryStore() = default;
    // The string value (REG_SZ or REG_EXPAND_SZ, unexpanded) `name` of `key` under `root`; false
    // when the key or the value does not exist or the value holds another type.
    virtual bool ReadString(RegistryRoot root, const QString& key, const QString& name, QString& value) const = 0;
    // Whether the key exists under root; a store that cannot tell answers false.
    virtual bool KeyExists(RegistryRoot, const QString&) const { return false; }
};

// Installs the store every later look-up uses (nullptr: none). Thread-safe; look-ups keep the
// store they started with alive.
void SetRegistryStore(std::shared_ptr<const IRegistryStore> store);
std::shared_ptr<const IRegistryStore> RegistryStore();

// The root key named exactly "HKEY_CLASSES_ROOT", "HKEY_CURRENT_CONFIG", "HKEY_CURRENT_USER",
// "HKEY_LOCAL_MACHINE" or "HKEY_USERS"; false for any other text.
bool RegistryRootFromName(const QString& name, RegistryRoot& root);
// Reads through the installed store; false when there is none or it does not find a string.
bool RegistryReadString(RegistryRoot root, const QString& key, const QString& name, QString& value);
// Whether a key given with its root ("HKEY_CURRENT_USER\\Software\\...") exists in the installed
// store; false without a store or for an unknown root.
bool RegistryKeyExists(const QString& fullKey);

} // namespace zevb::platform
