// Our declarations of the 7-Zip library's COM-style interfaces, as the Linux build of the
// library lays them out: vtables start QueryInterface/AddRef/Release with no virtual destructor,
// wchar_t is 4 bytes, a BSTR is a wchar_t* allocated by the library (4-byte byte length before
// the text), HRESULT and PROPID are 32-bit. Output PROPVARIANTs are zeroed before each call.
#pragma once
#include <cstdint>
#include <cstring>

namespace zevb::sevenzip {

using HRESULT = int32_t;
using ULONG = uint32_t;
using PROPID = uint32_t;
using VARTYPE = uint16_t;
using BSTR = wchar_t*;

// Where wchar_t is 2 bytes, names and passwords would be walked with the wrong step, so such a
// build stops here instead of misreading text at run time.
static_assert(sizeof(wchar_t) == 4, "the library's strings are 4-byte wchar_t");

constexpr HRESULT S_OK = 0;
// A success code that is not zero: a test for "!= S_OK" catches it, a test for "< 0" does not.
constexpr HRESULT S_FALSE = 1;
// Failure codes have the top bit set, so the cast to the signed HRESULT makes them negative:
// 0x80004004 becomes -2147467260.
constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001u);
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002u);
constexpr HRESULT E_ABORT = HRESULT(0x80004004u);
constexpr HRESULT E_FAIL = HRESULT(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057u);
constexpr HRESULT STG_E_INVALIDFUNCTION = HRESULT(0x80030001u);

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
    // Comparing raw bytes is sound because the fields leave no padding: 4 + 2 + 2 + 8 = 16, which
    // the assertion below holds to.
    bool operator==(const GUID& o) const { return std::memcmp(this, &o, sizeof(GUID)) == 0; }
};
static_assert(sizeof(GUID) == 16);

// {23170F69-40C1-278A-0000-00gg00ii0000}: the library's interface ids by group and id.
constexpr GUID LibraryIid(uint8_t group, uint8_t id)
{
    // Group and id land in the fourth and sixth bytes of Data4: LibraryIid(0x06, 0x60) gives
    // {23170F69-40C1-278A-0000-000600600000}.
    return GUID{0x23170F69, 0x40C1, 0x278A, {0, 0, 0, group, 0, id, 0, 0}};
}

// The 7z format handler, {23170F69-40C1-278A-1000-000110070000}.
constexpr GUID CLSID_Format7z{0x23170F69, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, 0x07, 0x00, 0x00}};

// The standard COM id, which does not follow the library's pattern and so is spelled out.
constexpr GUID IID_IUnknown{0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID IID_IProgress = LibraryIid(0x00, 0x05);
constexpr GUID IID_ISequentialInStream = LibraryIid(0x03, 0x01);
constexpr GUID IID_ISequentialOutStream = LibraryIid(0x03, 0x02);
constexpr GUID IID_IInStream = LibraryIid(0x03, 0x03);
constexpr GUID IID_IOutStream = LibraryIid(0x03, 0x04);
constexpr GUID IID_IStreamGetSize = LibraryIid(0x03, 0x06);
constexpr GUID IID_ICryptoGetTextPassword = LibraryIid(0x05, 0x10);
constexpr GUID IID_ICryptoGetTextPassword2 = LibraryIid(0x05, 0x11);
constexpr GUID IID_ISetProperties = LibraryIid(0x06, 0x03);
constexpr GUID IID_IArchiveOpenCallback = LibraryIid(0x06, 0x10);
constexpr GUID IID_IArchiveExtractCallback = LibraryIid(0x06, 0x20);
constexpr GUID IID_IInArchive = LibraryIid(0x06, 0x60);
constexpr GUID IID_IArchiveUpdateCallback = LibraryIid(0x06, 0x80);
constexpr GUID IID_IOutArchive = LibraryIid(0x06, 0xA0);

enum : VARTYPE {
    VT_EMPTY = 0,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_BOOL = 11,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_FILETIME = 64,
};

// The two halves of a 64-bit count of 100 ns steps since 1601 (UTC), high half shifted left by 32.
// The Unix epoch, 116444736000000000, is high 0x019DB1DE and low 0xD53E8000.
struct FILETIME {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
};

// vt says which union member holds the value, so it has to be checked before one is read. A zeroed
// value reads as VT_EMPTY, meaning no value.
struct PROPVARIANT {
    VARTYPE vt;
    uint16_t wReserved1;
    uint16_t wReserved2;
    uint16_t wReserved3;
    union {
        uint8_t bVal;
        // True has all bits set, so compare with 0, not with 1.
        int16_t boolVal; // VARIANT_BOOL: -1 true, 0 false
        int32_t lVal;
        uint32_t ulVal;
        int64_t hVal;
        uint64_t uhVal;
        FILETIME filetime;
        BSTR bstrVal;
    };
};
// The tag and three reserved words fill 8 bytes and the union the other 8. SetProperties takes an
// array of these, so another size would misplace every element after the first.
static_assert(sizeof(PROPVARIANT) == 16);

// Item property ids.
enum : PROPID {
    kpidPath = 3,
    kpidIsDir = 6,
    kpidSize = 7,
    kpidPackSize = 8,
    kpidAttrib = 9,
    kpidCTime = 10,
    kpidMTime = 12,
    kpidEncrypted = 15,
    kpidCRC = 19,
    kpidIsAnti = 21,
};

// Archive-open property ids of the extract callback's asked modes and operation results.
enum : int32_t { kExtract = 0, kTest = 1, kSkip = 2 };
// These are outcomes of one entry, handed over as an argument of SetOperationResult; they are
// separate from the HRESULT that call returns.
enum : int32_t {
    kResOK = 0,
    kResUnsupportedMethod = 1,
    kResDataError = 2,
    kResCRCError = 3,
};

// STREAM_SEEK_SET/CUR/END
enum : uint32_t { kSeekSet = 0, kSeekCur = 1, kSeekEnd = 2 };

// Module property ids of GetModuleProp, and the interface type we handle (no virtual destructor).
enum : PROPID { kModulePropInterfaceType = 0, kModulePropVersion = 1 };
// A virtual destructor takes two vtable entries in the usual Linux C++ ABI, which would shift the
// methods declared after it and make calls land on the wrong ones.
constexpr uint32_t kInterfaceTypeNoVirtualDestructor = 0;

// Calls go by vtable position, so the order of declarations here and in the derived interfaces is
// binary layout: these three take slots 0 to 2 and a derived interface starts at slot 3. Adding,
// moving or overloading a method breaks calls across the library boundary. With no virtual
// destructor, an object is given up through Release, never deleted through an interface pointer.
struct IUnknown {
    virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
};

struct ISequentialInStream : IUnknown {
    // May deliver fewer bytes than asked for; processedSize tells how many, and success with 0
    // bytes for a nonzero size means the end of the stream.
    virtual HRESULT Read(void* data, uint32_t size, uint32_t* processedSize) = 0;
};

struct ISequentialOutStream : IUnknown {
    virtual HRESULT Write(const void* data, uint32_t size, uint32_t* processedSize) = 0;
};

struct IInStream : ISequentialInStream {
    // The offset is signed so that kSeekCur and kSeekEnd can move backwards.
    virtual HRESULT Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) = 0;
};

struct IOutStream : ISequentialOutStream {
    virtual HRESULT Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) = 0;
    virtual HRESULT SetSize(uint64_t newSize) = 0;
};

struct IStreamGetSize : IUnknown {
    virtual HRESULT GetSize(uint64_t* size) = 0;
};

struct IProgress : IUnknown {
    virtual HRESULT SetTotal(uint64_t total) = 0;
    virtual HRESULT SetCompleted(const uint64_t* completeValue) = 0;
};

struct ICryptoGetTextPassword : IUnknown {
    virtual HRESULT CryptoGetTextPassword(BSTR* password) = 0;
};

struct ICryptoGetTextPassword2 : IUnknown {
    // Unlike the interface above, this one can answer that there is no password, through
    // passwordIsDefined.
    virtual HRESULT CryptoGetTextPassword2(int32_t* passwordIsDefined, BSTR* password) = 0;
};

// Not derived from IProgress despite the like-named methods: both counts come by pointer, and
// either may be null when it is not known.
struct IArchiveOpenCallback : IUnknown {
    virtual HRESULT SetTotal(const uint64_t* files, const uint64_t* bytes) = 0;
    virtual HRESULT SetCompleted(const uint64_t* files, const uint64_t* bytes) = 0;
};

// The inherited SetTotal and SetCompleted hold slots 3 and 4, so GetStream is slot 5.
struct IArchiveExtractCallback : IProgress {
    virtual HRESULT GetStream(uint32_t index, ISequentialOutStream** outStream, int32_t askExtractMode) = 0;
    virtual HRESULT PrepareOperation(int32_t askExtractMode) = 0;
    virtual HRESULT SetOperationResult(int32_t opRes) = 0;
};

struct IInArchive : IUnknown {
    virtual HRESULT Open(IInStream* stream, const uint64_t* maxCheckStartPosition,
                         IArchiveOpenCallback* openCallback) = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT GetNumberOfItems(uint32_t* numItems) = 0;
    virtual HRESULT GetProperty(uint32_t index, PROPID propID, PROPVARIANT* value) = 0;
    virtual HRESULT Extract(const uint32_t* indices, uint32_t numItems, int32_t testMode,
                            IArchiveExtractCallback* extractCallback) = 0;
    virtual HRESULT GetArchiveProperty(PROPID propID, PROPVARIANT* value) = 0;
    virtual HRESULT GetNumberOfProperties(uint32_t* numProps) = 0;
    virtual HRESULT GetPropertyInfo(uint32_t index, BSTR* name, PROPID* propID, VARTYPE* varType) = 0;
    virtual HRESULT GetNumberOfArchiveProperties(uint32_t* numProps) = 0;
    virtual HRESULT GetArchivePropertyInfo(uint32_t index, BSTR* name, PROPID* propID, VARTYPE* varType) = 0;
};

struct IArchiveUpdateCallback : IProgress {
    // Decides per item whether data and properties are taken anew or from the old archive's entry
    // at indexInArchive; with newData 0 the stored data can be copied without recompressing.
    virtual HRESULT GetUpdateItemInfo(uint32_t index, int32_t* newData, int32_t* newProps,
                                      uint32_t* indexInArchive) = 0;
    virtual HRESULT GetProperty(uint32_t index, PROPID propID, PROPVARIANT* value) = 0;
    virtual HRESULT GetStream(uint32_t index, ISequentialInStream** inStream) = 0;
    virtual HRESULT SetOperationResult(int32_t operationResult) = 0;
};

struct IOutArchive : IUnknown {
    virtual HRESULT UpdateItems(ISequentialOutStream* outStream, uint32_t numItems,
                                IArchiveUpdateCallback* updateCallback) = 0;
    virtual HRESULT GetFileTimeType(uint32_t* type) = 0;
};

struct ISetProperties : IUnknown {
    // names[i] belongs to values[i], and both arrays hold numProps elements. Settings must be
    // given before UpdateItems to affect what it writes.
    virtual HRESULT SetProperties(const wchar_t* const* names, const PROPVARIANT* values, uint32_t numProps) = 0;
};

} // namespace zevb::sevenzip
