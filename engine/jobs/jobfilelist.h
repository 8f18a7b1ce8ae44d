// The file list of a job: one compact record per gathered file, in gathering order.
#pragma once
#include <QByteArray>
#include <QString>
#include <QtGlobal>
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
    // The file the scan listed (device and inode; 0 for files it did not look at), and for a link
    // it followed the path of the file it leads to, resolved then (empty: Path itself).
    uint64_t Device = 0;
    uint64_t Inode = 0;
    QByteArray LinkTarget;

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
    // Keeps the items whose flag is set, in order.
    void Retain(const std::vector<bool>& keep)
    {
        size_t to = 0;
        for (size_t i = 0; i < FItems.size(); ++i)
            if (i < keep.size() && keep[i]) {
                if (to != i)
                    FItems[to] = std::move(FItems[i]);
                ++to;
            }
        FItems.resize(to);
    }
    // The first item after `after` (wrapping round) that matches; -1 when none does.
    template <typename Pred>
    int FindFrom(int after, Pred matches) const
    {
        const int count = Count();
        for (int n = 0; n < count; ++n) {
            const int i = (qMax(after, -1) + 1 + n) % count;
            if (matches(FItems[size_t(i)]))
                return i;
        }
        return -1;
    }
    void Clear()
    {
        FItems.clear();
        FItems.shrink_to_fit();
    }

private:
    std::vector<TJobFileListItem> FItems;
};
