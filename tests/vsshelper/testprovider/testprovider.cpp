// Snapshot provider of the tests' build of the helper library: the "snapshot" of a volume is a
// folder the test named for it. Every make, release and provider free is recorded; a volume
// named with the device object "throw" makes MakeSnapshot throw.
#include "zevvssdefs.h"
#include "zevvssprovider.h"

#include <QHash>
#include <QStringList>
#include <mutex>
#include <stdexcept>

namespace {

std::mutex gMutex;
QHash<QString, QString> gVolumes; // upper-case volume -> device object
QStringList gCalls;
QString gCallText;

class TestProvider final : public TZEVVSSProvider {
public:
    ~TestProvider() override
    {
        std::lock_guard lock(gMutex);
        gCalls << QStringLiteral("free");
    }
    TZEVVSSSnapshot MakeSnapshot(const QString& volume) override
    {
        std::lock_guard lock(gMutex);
        gCalls << QStringLiteral("make ") + volume;
        TZEVVSSSnapshot snapshot;
        const QString deviceObject = gVolumes.value(volume.toUpper());
        if (deviceObject == QLatin1String("throw"))
            throw std::runtime_error("snapshot failed");
        snapshot.DeviceObject = deviceObject;
        if (deviceObject.isEmpty()) {
            snapshot.Code = VSS_ERROR_NO_SNAPSHOT;
            snapshot.Text = QStringLiteral("No snapshot of ") + volume;
        }
        return snapshot;
    }
    void ReleaseSnapshot(const QString& deviceObject) override
    {
        std::lock_guard lock(gMutex);
        gCalls << QStringLiteral("release ") + deviceObject;
    }
};

} // namespace

std::unique_ptr<TZEVVSSProvider> CreateVSSProvider()
{
    return std::make_unique<TestProvider>();
}

ZEVVSS_EXPORT void TestProviderReset()
{
    std::lock_guard lock(gMutex);
    gVolumes.clear();
    gCalls.clear();
}

ZEVVSS_EXPORT void TestProviderSetVolume(const char16_t* volume, const char16_t* deviceObject)
{
    std::lock_guard lock(gMutex);
    gVolumes.insert(QString::fromUtf16(volume).toUpper(), QString::fromUtf16(deviceObject));
}

// The calls so far, separated by "|"; valid until the next call.
ZEVVSS_EXPORT const char16_t* TestProviderCalls()
{
    std::lock_guard lock(gMutex);
    gCallText = gCalls.join(QLatin1Char('|'));
    return reinterpret_cast<const char16_t*>(gCallText.utf16());
}
