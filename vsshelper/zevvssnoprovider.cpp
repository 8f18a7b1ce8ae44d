// The provider of this system: Linux has no shadow-copy service (and no mandatory locks, so a
// file that another program holds open can be read as it is). It makes no snapshots.
#include "zevvssdefs.h"
#include "zevvssprovider.h"

namespace {

class TZEVVSSNoProvider final : public TZEVVSSProvider {
public:
    TZEVVSSSnapshot MakeSnapshot(const QString&) override
    {
        TZEVVSSSnapshot none;
        none.Code = VSS_ERROR_NO_SNAPSHOT;
        none.Text = QStringLiteral("Volume Shadow Copy Service is not available on this system.");
        return none;
    }
    void ReleaseSnapshot(const QString&) override {}
};

} // namespace

std::unique_ptr<TZEVVSSProvider> CreateVSSProvider()
{
    return std::make_unique<TZEVVSSNoProvider>();
}
