// Reads registry hive files and the store's values files. A hive that reads writes back to the
// same bytes and restores into a store in the scratch folder, where every value it holds can
// be found afterwards; a values file that reads is read the same way through the store.
#include "foundation/zevregistry.h"
#include "fuzzcommon.h"
#include "platform/paths.h"
#include <QFile>
#include <cstdlib>

using namespace zevb::platform;

namespace {
void Put(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        std::abort();
}

void CheckRestored(IRegistryStore& store, const TZEVHiveKey& key, const QString& path)
{
    for (const RegistryValue& v : key.Values) {
        RegistryValue found;
        if (!store.ReadValue(RegistryRoot::CurrentUser, path, v.Name, found))
            std::abort();
    }
    for (const TZEVHiveKey& sub : key.SubKeys)
        CheckRestored(store, sub, path + QLatin1Char('\\') + sub.Name);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zevbFuzzInit();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString run = zevbFuzzRunFolder({"machine/HKEY_LOCAL_MACHINE/K", "user"});
    auto store = std::make_shared<FileRegistryStore>(run + QStringLiteral("/machine"), run + QStringLiteral("/user"));
    SetRegistryStore(store);

    QList<RegistryValue> values;
    if (DecodeRegistryValues(bytes, values)) {
        QList<RegistryValue> again;
        if (!DecodeRegistryValues(EncodeRegistryValues(values), again) || again != values)
            std::abort();
        Put(run + QStringLiteral("/machine/HKEY_LOCAL_MACHINE/K/.values"), bytes);
        if (!store->Values(RegistryRoot::LocalMachine, QStringLiteral("K"), again) || again != values)
            std::abort();
    }

    TZEVHiveKey tree;
    const bool isHive = DecodeHive(bytes, tree);
    if (isHive && EncodeHive(tree) != bytes)
        std::abort();
    Put(run + QStringLiteral("/in.zrh"), bytes);
    TZEVRegistry reg;
    const bool restored =
        reg.RestoreKeyFromFile(QStringLiteral("HKEY_CURRENT_USER\\T"), WindowsPath(run + QStringLiteral("/in.zrh")));
    if (restored != isHive)
        std::abort();
    if (restored)
        CheckRestored(*store, tree, QStringLiteral("T"));
    SetRegistryStore(nullptr);
    return 0;
}
