// The 7-Zip library loaded at run time, and the reference counting of the objects we hand it.
#pragma once
#include "archivers/zev7zipintf.h"

#include <QString>
#include <atomic>

namespace zevb::sevenzip {

// Where the library is loaded from; a setting whose default is the Debian package's path.
QString DefaultLibraryPath();
void SetDefaultLibraryPath(const QString& posixPath);

// One load of the library (dlopen RTLD_NOW|RTLD_LOCAL). At load the module must report the
// interface type we declare (no virtual destructor) and the interface ids it exports must equal
// ours; otherwise the load fails with a text saying why.
class T7zLibrary {
public:
    explicit T7zLibrary(const QString& posixPath = DefaultLibraryPath());
    ~T7zLibrary();
    T7zLibrary(const T7zLibrary&) = delete;
    T7zLibrary& operator=(const T7zLibrary&) = delete;

    bool Loaded() const { return FHandle != nullptr; }
    // Why the load failed; empty when loaded.
    const QString& LoadError() const { return FError; }
    QString Path() const { return FPath; }
    // The library's version word (major << 16 | minor).
    uint32_t Version() const { return FVersion; }

    // A new 7z-format object answering iid (IInArchive, IOutArchive, ISetProperties).
    HRESULT CreateObject(const GUID& iid, void** object) const;
    // A BSTR the library can free.
    BSTR AllocString(const wchar_t* text) const;
    void FreeString(BSTR text) const;
    // Frees what an output PROPVARIANT holds and zeroes it.
    void ClearVariant(PROPVARIANT& value) const;

private:
    using CreateObjectFunc = HRESULT (*)(const GUID*, const GUID*, void**);
    using GetModulePropFunc = HRESULT (*)(PROPID, PROPVARIANT*);
    using SysAllocStringFunc = BSTR (*)(const wchar_t*);
    using SysFreeStringFunc = void (*)(BSTR);
    using VariantClearFunc = HRESULT (*)(PROPVARIANT*);
    void Fail(const QString& why);

    QString FPath;
    QString FError;
    void* FHandle = nullptr;
    uint32_t FVersion = 0;
    CreateObjectFunc FCreateObject = nullptr;
    SysAllocStringFunc FSysAllocString = nullptr;
    SysFreeStringFunc FSysFreeString = nullptr;
    VariantClearFunc FVariantClear = nullptr;
};

// A holder of one reference.
template <class T>
class T7zPtr {
public:
    T7zPtr() = default;
    explicit T7zPtr(T* p, bool addRef = true) : FPtr(p) { if (FPtr && addRef) FPtr->AddRef(); }
    T7zPtr(const T7zPtr& o) : FPtr(o.FPtr) { if (FPtr) FPtr->AddRef(); }
    T7zPtr& operator=(const T7zPtr& o)
    {
        if (o.FPtr)
            o.FPtr->AddRef();
        Reset();
        FPtr = o.FPtr;
        return *this;
    }
    ~T7zPtr() { Reset(); }
    void Reset()
    {
        if (FPtr)
            FPtr->Release();
        FPtr = nullptr;
    }
    // For out-parameters: the pointer slot, emptied first.
    void** Out()
    {
        Reset();
        return reinterpret_cast<void**>(&FPtr);
    }
    T* get() const { return FPtr; }
    T* operator->() const { return FPtr; }
    explicit operator bool() const { return FPtr != nullptr; }

private:
    T* FPtr = nullptr;
};

// The reference count of our objects: it starts at 0, the creator takes the first reference and
// the object deletes itself when the last goes.
#define ZEV7Z_REFCOUNTED(Class)                                                                \
public:                                                                                        \
    ULONG AddRef() override { return ++FRefCount; }                                            \
    ULONG Release() override                                                                   \
    {                                                                                          \
        const ULONG n = --FRefCount;                                                           \
        if (n == 0)                                                                            \
            delete this;                                                                       \
        return n;                                                                              \
    }                                                                                          \
                                                                                               \
private:                                                                                       \
    std::atomic<ULONG> FRefCount{0};

} // namespace zevb::sevenzip
