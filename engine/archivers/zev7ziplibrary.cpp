/*
 * Loads the 7-Zip module with dlopen and keeps the few entry points needed to create 7z-format
 * objects and to handle the strings and variants exchanged with them. The constructor makes its
 * checks in one pass, and a failure leaves an error text and a null handle, which is what Loaded()
 * reports. CreateObject and the string and variant helpers then go through the stored pointers and
 * cope with null ones. The default path is state shared by the whole process, so it is read and
 * written under a mutex.
 */
#include "archivers/zev7ziplibrary.h"

#include <QFile>
#include <QMutex>
#include <dlfcn.h>

namespace zevb::sevenzip {

namespace {
QMutex gPathLock;
QString gDefaultPath = QStringLiteral("/usr/lib/p7zip/7z.so");

// Pairs an exported symbol with the id compiled in here, so that the two can be compared by value.
struct ExportedIid {
    const char* symbol;
    GUID ours;
};
const ExportedIid kCheckedIids[] = {
    {"IID_IUnknown", IID_IUnknown},
    {"IID_IProgress", IID_IProgress},
    {"IID_ISequentialInStream", IID_ISequentialInStream},
    {"IID_ISequentialOutStream", IID_ISequentialOutStream},
    {"IID_IInStream", IID_IInStream},
    {"IID_IOutStream", IID_IOutStream},
    {"IID_IStreamGetSize", IID_IStreamGetSize},
    {"IID_ICryptoGetTextPassword", IID_ICryptoGetTextPassword},
    {"IID_ICryptoGetTextPassword2", IID_ICryptoGetTextPassword2},
    {"IID_ISetProperties", IID_ISetProperties},
    {"IID_IArchiveOpenCallback", IID_IArchiveOpenCallback},
    {"IID_IArchiveExtractCallback", IID_IArchiveExtractCallback},
    {"IID_IInArchive", IID_IInArchive},
    {"IID_IArchiveUpdateCallback", IID_IArchiveUpdateCallback},
    {"IID_IOutArchive", IID_IOutArchive},
};
} // namespace

QString DefaultLibraryPath()
{
    // The returned copy is made while the lock is held, so a later SetDefaultLibraryPath does not
    // affect a string already handed out.
    QMutexLocker lock(&gPathLock);
    return gDefaultPath;
}

void SetDefaultLibraryPath(const QString& posixPath)
{
    QMutexLocker lock(&gPathLock);
    gDefaultPath = posixPath;
}

T7zLibrary::T7zLibrary(const QString& posixPath) : FPath(posixPath)
{
    // dlopen searches the system's library folders for a name without a slash and takes a relative
    // path from the current folder. Requiring a leading slash rules out both, and an empty path
    // too.
    if (!posixPath.startsWith(QLatin1Char('/'))) {
        FError = QStringLiteral("7-Zip library path is not absolute: ") + posixPath;
        return;
    }
    // Kept loaded once loaded: every archive opens its own instance, and loading the library
    // anew each time (relocating it) costs more than most archives take to read.
    FHandle = ::dlopen(QFile::encodeName(posixPath).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!FHandle) {
        const char* why = ::dlerror();
        FError = QStringLiteral("7-Zip library not available: ") + posixPath + QStringLiteral(" (")
                 + QString::fromLocal8Bit(why ? why : "unknown error") + QLatin1Char(')');
        return;
    }
    // The library is open from here on, so failures go through Fail, which closes it; the returns
    // above only set the text.
    FCreateObject = reinterpret_cast<CreateObjectFunc>(::dlsym(FHandle, "CreateObject"));
    auto getModuleProp = reinterpret_cast<GetModulePropFunc>(::dlsym(FHandle, "GetModuleProp"));
    FSysAllocString = reinterpret_cast<SysAllocStringFunc>(::dlsym(FHandle, "SysAllocString"));
    FSysFreeString = reinterpret_cast<SysFreeStringFunc>(::dlsym(FHandle, "SysFreeString"));
    FVariantClear = reinterpret_cast<VariantClearFunc>(::dlsym(FHandle, "VariantClear"));
    if (!FCreateObject || !getModuleProp || !FSysAllocString || !FSysFreeString || !FVariantClear) {
        Fail(QStringLiteral("an entry point is missing (CreateObject, GetModuleProp, SysAllocString, "
                            "SysFreeString or VariantClear)"));
        return;
    }
    // Zeroed first, so a call that succeeds without filling it in is caught by the test of vt.
    PROPVARIANT type{};
    if (getModuleProp(kModulePropInterfaceType, &type) != S_OK || type.vt != VT_UI4) {
        Fail(QStringLiteral("the module does not report its interface type"));
        return;
    }
    // A virtual destructor takes up slots in the method table, so with the other interface type
    // calls would land on the wrong methods.
    if (type.ulVal != kInterfaceTypeNoVirtualDestructor) {
        Fail(QStringLiteral("unsupported interface type %1 (only %2, interfaces without a virtual "
                            "destructor, is handled)")
                 .arg(type.ulVal)
                 .arg(kInterfaceTypeNoVirtualDestructor));
        return;
    }
    // The version is only information: if it cannot be read it stays 0 and the load still
    // succeeds. Version 16.2 would read as 0x00100002.
    PROPVARIANT version{};
    if (getModuleProp(kModulePropVersion, &version) == S_OK && version.vt == VT_UI4)
        FVersion = version.ulVal;
    // An id the library does not export is passed over; only an exported one with a different
    // value refuses the library.
    for (const ExportedIid& iid : kCheckedIids) {
        const auto* theirs = static_cast<const GUID*>(::dlsym(FHandle, iid.symbol));
        if (theirs && !(*theirs == iid.ours)) {
            Fail(QStringLiteral("the library's %1 differs from ours").arg(QLatin1String(iid.symbol)));
            return;
        }
    }
}

// Needs an open handle. Clearing FHandle makes Loaded() false and keeps the destructor from
// closing it twice; clearing FCreateObject makes CreateObject answer E_FAIL.
void T7zLibrary::Fail(const QString& why)
{
    FError = QStringLiteral("7-Zip library not usable: ") + FPath + QStringLiteral(" (") + why + QLatin1Char(')');
    ::dlclose(FHandle);
    FHandle = nullptr;
    FCreateObject = nullptr;
}

T7zLibrary::~T7zLibrary()
{
    if (FHandle)
        ::dlclose(FHandle);
}

HRESULT T7zLibrary::CreateObject(const GUID& iid, void** object) const
{
    *object = nullptr;
    if (!FCreateObject)
        return E_FAIL;
    return FCreateObject(&CLSID_Format7z, &iid, object);
}

BSTR T7zLibrary::AllocString(const wchar_t* text) const
{
    return FSysAllocString ? FSysAllocString(text) : nullptr;
}

void T7zLibrary::FreeString(BSTR text) const
{
    if (text && FSysFreeString)
        FSysFreeString(text);
}

void T7zLibrary::ClearVariant(PROPVARIANT& value) const
{
    // VT_EMPTY holds nothing to free. The zeroing below sets vt back to VT_EMPTY, so clearing the
    // same value twice is harmless.
    if (FVariantClear && value.vt != VT_EMPTY)
        FVariantClear(&value);
    std::memset(&value, 0, sizeof(value));
}

} // namespace zevb::sevenzip
