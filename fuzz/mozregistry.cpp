// Walks a "registry.dat" of the Mozilla-family profile plug-in: any bytes end the walk cleanly,
// with at most one profile per node record the file could hold.
#include "fuzzcommon.h"
#include "mozprofiledata.h"
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zevbFuzzInit();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<mozprofile::TRegistryProfile> profiles = mozprofile::ReadRegistryProfiles(bytes);
    if (qsizetype(profiles.size()) > bytes.size() / 24 + 1)
        std::abort();
    for (const mozprofile::TRegistryProfile& profile : profiles)
        if (profile.Name.size() > bytes.size() || profile.Folder.size() > bytes.size() + 16)
            std::abort();
    return 0;
}
