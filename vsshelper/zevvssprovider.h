// Snapshot providers: what makes a read-only snapshot of a volume. Each client owns one provider
// and holds at most one of its snapshots at a time; a provider is used by one thread. Each build
// of the helper library links exactly one definition of CreateVSSProvider.
#pragma once
#include <QString>
#include <cstdint>
#include <memory>

struct TZEVVSSSnapshot {
    // The Windows-form path under which the snapshot of the volume's root is reachable, without
    // a trailing backslash; empty when no snapshot was made.
    QString DeviceObject;
    // When none was made: the client's last error to answer (98: no snapshots on this system)
    // and the reason, logged by the client.
    uint32_t Code = 0;
    QString Text;
};

class TZEVVSSProvider {
public:
    virtual ~TZEVVSSProvider() = default;
    // volume: a drive with a trailing backslash ("C:\"). May throw.
    virtual TZEVVSSSnapshot MakeSnapshot(const QString& volume) = 0;
    // Releases a snapshot this provider made (its device object). May throw.
    virtual void ReleaseSnapshot(const QString& deviceObject) = 0;
};

// The provider of this build; nullptr when none can be made.
std::unique_ptr<TZEVVSSProvider> CreateVSSProvider();
