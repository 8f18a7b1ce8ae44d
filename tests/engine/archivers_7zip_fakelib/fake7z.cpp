// A library shaped like the 7-Zip library that reports an interface type the back end does not
// handle (interfaces with a virtual destructor), or none; for the loader's refusal test only.
// FAKE7Z_TYPE is the type it reports, -1 for none.
#include <cstdint>
#include <cstring>
#include <cwchar>

namespace {
struct Variant {
    uint16_t vt;
    uint16_t reserved[3];
    uint64_t value;
};
} // namespace

extern "C" {
int32_t CreateObject(const void*, const void*, void** object)
{
    *object = nullptr;
    return int32_t(0x80004005u);
}

int32_t GetModuleProp(uint32_t id, Variant* value)
{
    std::memset(value, 0, sizeof(*value));
    if (id != 0 || FAKE7Z_TYPE < 0)
        return 0;
    value->vt = 19; // VT_UI4
    value->value = uint32_t(FAKE7Z_TYPE);
    return 0;
}

wchar_t* SysAllocString(const wchar_t*)
{
    return nullptr;
}

void SysFreeString(wchar_t*)
{
}

int32_t VariantClear(Variant*)
{
    return 0;
}
}
