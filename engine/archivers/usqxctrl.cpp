/*
 * Loads the SQX library and forwards calls to it. The constructor does all the binding: it opens
 * the file, collects the entry points in a local table and publishes table and handle together
 * only when the table is complete. Each wrapper then passes its arguments unchanged through
 * Guarded, so an object whose load failed can still be called and answers -1. LoadError tells why.
 */
#include "archivers/usqxctrl.h"

#include <QFile>
#include <type_traits>
#include <dlfcn.h>

namespace zevb::sqx {

namespace {
// An empty slot in F is a null pointer; testing it here keeps the wrappers free of their own
// checks.
template <class F, class... A>
int32_t Guarded(F f, A... args)
{
    return f ? f(args...) : -1;
}
} // namespace

TSqxLibrary::TSqxLibrary(const QString& posixPath) : FPath(posixPath)
{
    auto unavailable = [&](const QString& why) {
        FError = QStringLiteral("SQX library not available: ") + posixPath + QStringLiteral(" (") + why
                 + QLatin1Char(')');
    };
    // Given a bare name, dlopen would search the system's library folders, and a relative path
    // would depend on the current folder. An empty path is refused here too.
    if (!posixPath.startsWith(QLatin1Char('/'))) {
        unavailable(QStringLiteral("not an absolute path"));
        return;
    }
    // RTLD_NOW makes unresolved symbols fail here rather than in the middle of a later call;
    // RTLD_LOCAL keeps the library's symbols from resolving those of others.
    void* handle = ::dlopen(QFile::encodeName(posixPath).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        unavailable(QString::fromLocal8Bit(why ? why : "cannot be loaded"));
        return;
    }
    QString missing;
    // Clearing dlerror first ensures that a message read afterwards belongs to this lookup. Only
    // the first failure is kept: if the second and fifth names are absent, the second is reported.
    auto bind = [&](auto& slot, const char* name) {
        ::dlerror();
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(handle, name));
        if (!slot && missing.isEmpty()) {
            const char* why = ::dlerror();
            missing = why ? QString::fromLocal8Bit(why) : QStringLiteral("missing entry point ") + QLatin1String(name);
        }
    };
    EntryPoints f;
    bind(f.InitFileList, "SqxInitFileList");
    bind(f.DoneFileList, "SqxDoneFileList");
    bind(f.AddFileList, "SqxAddFileList");
    bind(f.InitArcFileList, "SqxInitArcFileList");
    bind(f.DoneArcFileList, "SqxDoneArcFileList");
    bind(f.AddArchiveComment, "SqxAddArchiveComment");
    bind(f.AddFileComments, "SqxAddFileComments");
    bind(f.AddFiles, "SqxAddFiles");
    bind(f.ExtractFiles, "SqxExtractFiles");
    bind(f.TestFiles, "SqxTestFiles");
    bind(f.DeleteFiles, "SqxDeleteFiles");
    bind(f.ListFiles, "SqxListFiles");
    bind(f.RepairFiles, "SqxRepairFiles");
    if (!missing.isEmpty()) {
        ::dlclose(handle);
        unavailable(missing);
        return;
    }
    // Reached only with all slots filled, so F is never partly bound.
    F = f;
    FHandle = handle;
}

TSqxLibrary::~TSqxLibrary()
{
    // Null after a failed load, where the constructor has already closed any handle it opened.
    if (FHandle)
        ::dlclose(FHandle);
}

int32_t TSqxLibrary::InitFileList(intptr_t* fileList) const
{
    return Guarded(F.InitFileList, fileList);
}

int32_t TSqxLibrary::DoneFileList(intptr_t* fileList) const
{
    return Guarded(F.DoneFileList, fileList);
}

int32_t TSqxLibrary::AddFileList(const char* fileName, intptr_t* fileList) const
{
    return Guarded(F.AddFileList, fileName, fileList);
}

int32_t TSqxLibrary::InitArcFileList(TSqxArcList* arcList) const
{
    return Guarded(F.InitArcFileList, arcList);
}

int32_t TSqxLibrary::DoneArcFileList(TSqxArcList* arcList) const
{
    return Guarded(F.DoneArcFileList, arcList);
}

int32_t TSqxLibrary::AddFiles(const char* archiveName, intptr_t* fileList, TSqxAddOptions* options,
                              TSqxCallback callback, void* userData) const
{
    return Guarded(F.AddFiles, archiveName, fileList, options, callback, userData);
}

int32_t TSqxLibrary::ExtractFiles(const char* archiveName, intptr_t* fileList, TSqxExtractOptions* options,
                                  TSqxCallback callback, void* userData) const
{
    return Guarded(F.ExtractFiles, archiveName, fileList, options, callback, userData);
}

int32_t TSqxLibrary::TestFiles(const char* archiveName, TSqxCallback callback, void* userData) const
{
    return Guarded(F.TestFiles, archiveName, callback, userData);
}

// Unbound gives -1 without a library call; kSqxNotListable (9977) comes from the library itself
// and passes through unchanged.
int32_t TSqxLibrary::ListFiles(const char* archiveName, intptr_t* fileList, TSqxArcList* arcList,
                               void* archiveInfo, TSqxExtractOptions* options, TSqxCallback callback,
                               void* userData) const
{
    return Guarded(F.ListFiles, archiveName, fileList, arcList, archiveInfo, options, callback, userData);
}

} // namespace zevb::sqx
