// The SQX archiver library bound at run time by absolute path: its 13 entry points, each call
// through a guard that answers -1 while the binding is missing.
#pragma once
#include "archivers/usqxrecords.h"

#include <QString>

namespace zevb::sqx {

class TSqxLibrary {
public:
    // Loads the library (RTLD_NOW|RTLD_LOCAL) and resolves all 13 entry points; when the file
    // cannot be loaded or one is missing, the library is freed and the binding stays empty.
    explicit TSqxLibrary(const QString& posixPath);
    ~TSqxLibrary();
    TSqxLibrary(const TSqxLibrary&) = delete;
    TSqxLibrary& operator=(const TSqxLibrary&) = delete;

    bool Bound() const { return FHandle != nullptr; }
    // "SQX library not available: " + path + " (" + the loader's message + ")"; empty when bound.
    const QString& LoadError() const { return FError; }
    const QString& Path() const { return FPath; }

    int32_t InitFileList(intptr_t* fileList) const;
    int32_t DoneFileList(intptr_t* fileList) const;
    int32_t AddFileList(const char* fileName, intptr_t* fileList) const;
    int32_t InitArcFileList(TSqxArcList* arcList) const;
    int32_t DoneArcFileList(TSqxArcList* arcList) const;
    int32_t AddFiles(const char* archiveName, intptr_t* fileList, TSqxAddOptions* options, TSqxCallback callback,
                     void* userData) const;
    int32_t ExtractFiles(const char* archiveName, intptr_t* fileList, TSqxExtractOptions* options,
                         TSqxCallback callback, void* userData) const;
    int32_t TestFiles(const char* archiveName, TSqxCallback callback, void* userData) const;
    int32_t ListFiles(const char* archiveName, intptr_t* fileList, TSqxArcList* arcList, void* archiveInfo,
                      TSqxExtractOptions* options, TSqxCallback callback, void* userData) const;

private:
    QString FPath;
    QString FError;
    void* FHandle = nullptr;
    // In the library's order.
    struct EntryPoints {
        TSqxInitFileList InitFileList = nullptr;
        TSqxDoneFileList DoneFileList = nullptr;
        TSqxAddFileList AddFileList = nullptr;
        TSqxInitArcFileList InitArcFileList = nullptr;
        TSqxDoneArcFileList DoneArcFileList = nullptr;
        TSqxAddArchiveComment AddArchiveComment = nullptr;
        TSqxAddFileComments AddFileComments = nullptr;
        TSqxAddFiles AddFiles = nullptr;
        TSqxExtractFiles ExtractFiles = nullptr;
        TSqxTestFiles TestFiles = nullptr;
        TSqxDeleteFiles DeleteFiles = nullptr;
        TSqxListFiles ListFiles = nullptr;
        TSqxRepairFiles RepairFiles = nullptr;
    } F;
};

} // namespace zevb::sqx
