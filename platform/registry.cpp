#include "registry.h"

#include <QMutex>

namespace zevb::platform {

namespace {
QMutex gStoreLock;
std::shared_ptr<const IRegistryStore> gStore;
} // namespace

void SetRegistryStore(std::shared_ptr<const IRegistryStore> store)
{
    QMutexLocker lock(&gStoreLock);
    gStore = std::move(store);
}

std::shared_ptr<const IRegistryStore> RegistryStore()
{
    QMutexLocker lock(&gStoreLock);
    return gStore;
}

bool RegistryRootFromName(const QString& name, RegistryRoot& root)
{
    static const struct {
        const char* Name;
        RegistryRoot Root;
    } kRoots[] = {
        {"HKEY_CLASSES_ROOT", RegistryRoot::ClassesRoot}, {"HKEY_CURRENT_CONFIG", RegistryRoot::CurrentConfig},
        {"HKEY_CURRENT_USER", RegistryRoot::CurrentUser}, {"HKEY_LOCAL_MACHINE", RegistryRoot::LocalMachine},
        {"HKEY_USERS", RegistryRoot::Users},
    };
    for (const auto& entry : kRoots)
        if (name == QLatin1String(entry.Name)) {
            root = entry.Root;
            return true;
        }
    return false;
}

bool RegistryReadString(RegistryRoot root, const QString& key, const QString& name, QString& value)
{
    const std::shared_ptr<const IRegistryStore> store = RegistryStore();
    return store && store->ReadString(root, key, name, value);
}

bool RegistryKeyExists(const QString& fullKey)
{
    const qsizetype cut = fullKey.indexOf(QLatin1Char('\\'));
    RegistryRoot root;
    if (!RegistryRootFromName(cut < 0 ? fullKey : fullKey.left(cut), root))
        return false;
    const std::shared_ptr<const IRegistryStore> store = RegistryStore();
    return store && store->KeyExists(root, cut < 0 ? QString() : fullKey.mid(cut + 1));
}

} // namespace zevb::platform
