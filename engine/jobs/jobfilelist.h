// The file list of a job: one compact record per gathered file, in gathering order.
#pragma once
#include <QString>
#include <cstdint>
#include <vector>

struct TJobFileListItem {
    QString Path;        // the file as the job reads it (a source, or a file staged in the job folder)
    QString StoragePath; // filled while storing
    QString CopyPath;    // a copy the file is read from instead of Path; empty when none
    int64_t Size = 0;
    int64_t StoredSize = 0; // bytes of the file stored on its own (flat storage); 0 otherwise
    int32_t FileDate = 0;   // DOS date-time
    uint32_t Crc32 = 0;
    uint32_t Attr = 0;

    // The name under which an archiver reports the file back.
    const QString& GetDisplayPath() const { return CopyPath.isEmpty() ? Path : CopyPath; }
};

class TJobFileList {
public:
    int Count() const { return int(FItems.size()); }
    TJobFileListItem* GetItem(int index) { return &FItems.at(size_t(index)); }
    const TJobFileListItem* GetItem(int index) const { return &FItems.at(size_t(index)); }
    TJobFileListItem& Add()
    {
        FItems.emplace_back();
        return FItems.back();
    }
    void Clear()
    {
        FItems.clear();
        FItems.shrink_to_fit();
    }

private:
    std::vector<TJobFileListItem> FItems;
};
