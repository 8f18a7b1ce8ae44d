#include "archivers/usqxctrl.h"

#include <QFile>
#include <type_traits>
#include <dlfcn.h>

namespace zevb::sqx {

namespace {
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
    if (!posixPath.startsWith(QLatin1Char('/'))) {
        unavailable(QStringLiteral("not an absolute path"));
        return;
    }
    void* handle = ::dlopen(QFile::encodeName(posixPath).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        unavailable(QString::fromLocal8Bit(why ? why : "cannot be loaded"));
        return;
    }
    QString missing;
    auto bind = [&](auto& slot, const char* name) {
        ::dlerror();
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(handle, name));
        if (!slot && missing.isEmpty()) {
            const char* why = ::dlerror();
            missing = why ? QString::fromLocal8Bit(why) : QStringLiteral("missing entry point ") + QLatin1String(name);
        }
    };
    bind(FInitFileList, "SqxInitFileList");
    bind(FDoneFileList, "SqxDoneFileList");
    bind(FAddFileList, "SqxAddFileList");
    bind(FInitArcFileList, "SqxInitArcFileList");
    bind(FDoneArcFileList, "SqxDoneArcFileList");
    bind(FAddArchiveComment, "SqxAddArchiveComment");
    bind(FAddFileComments, "SqxAddFileComments");
    bind(FAddFiles, "SqxAddFiles");
    bind(FExtractFiles, "SqxExtractFiles");
    bind(FTestFiles, "SqxTestFiles");
    bind(FDeleteFiles, "SqxDeleteFiles");
    bind(FListFiles, "SqxListFiles");
    bind(FRepairFiles, "SqxRepairFiles");
    if (!missing.isEmpty()) {
        ::dlclose(handle);
        FInitFileList = nullptr;
        FDoneFileList = nullptr;
        FAddFileList = nullptr;
        FInitArcFileList = nullptr;
        FDoneArcFileList = nullptr;
        FAddArchiveComment = nullptr;
        FAddFileComments = nullptr;
        FAddFiles = nullptr;
        FExtractFiles = nullptr;
        FTestFiles = nullptr;
        FDeleteFiles = nullptr;
        FListFiles = nullptr;
        FRepairFiles = nullptr;
        unavailable(missing);
        return;
    }
    FHandle = handle;
}

TSqxLibrary::~TSqxLibrary()
{
    if (FHandle)
        ::dlclose(FHandle);
}

int32_t TSqxLibrary::InitFileList(intptr_t* fileList) const
{
    return Guarded(FInitFileList, fileList);
}

int32_t TSqxLibrary::DoneFileList(intptr_t* fileList) const
{
    return Guarded(FDoneFileList, fileList);
}

int32_t TSqxLibrary::AddFileList(const char* fileName, intptr_t* fileList) const
{
    return Guarded(FAddFileList, fileName, fileList);
}

int32_t TSqxLibrary::InitArcFileList(TSqxArcList* arcList) const
{
    return Guarded(FInitArcFileList, arcList);
}

int32_t TSqxLibrary::DoneArcFileList(TSqxArcList* arcList) const
{
    return Guarded(FDoneArcFileList, arcList);
}

int32_t TSqxLibrary::AddFiles(const char* archiveName, intptr_t* fileList, TSqxAddOptions* options,
                              TSqxCallback callback, void* userData) const
{
    return Guarded(FAddFiles, archiveName, fileList, options, callback, userData);
}

int32_t TSqxLibrary::ExtractFiles(const char* archiveName, intptr_t* fileList, TSqxExtractOptions* options,
                                  TSqxCallback callback, void* userData) const
{
    return Guarded(FExtractFiles, archiveName, fileList, options, callback, userData);
}

int32_t TSqxLibrary::TestFiles(const char* archiveName, TSqxCallback callback, void* userData) const
{
    return Guarded(FTestFiles, archiveName, callback, userData);
}

int32_t TSqxLibrary::ListFiles(const char* archiveName, intptr_t* fileList, TSqxArcList* arcList,
                               void* archiveInfo, TSqxExtractOptions* options, TSqxCallback callback,
                               void* userData) const
{
    return Guarded(FListFiles, archiveName, fileList, arcList, archiveInfo, options, callback, userData);
}

} // namespace zevb::sqx
