#include "zevfilesearch.h"

#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevcommonfiles.h"
#include "platform/dostime.h"
#include "platform/fileinfo.h"
#include "platform/paths.h"
#include "profile/zevparams.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <fcntl.h>
#include <unistd.h>

namespace pf = zevb::platform;

namespace {

struct TWalk {
    TZEVBFilterOptionsList Filters;
    bool FiltersTestState = true; // else a file's path alone decides, and only found files are lstat'ed
    QString TempFolder;
    const std::atomic<bool>* Cancel;
    const std::function<void(QList<TZEVFoundFile>&&)>* Found;
    QList<TZEVFoundFile> Batch;
    QElapsedTimer SinceFlush;

    void Flush()
    {
        if (!Batch.isEmpty())
            (*Found)(std::move(Batch));
        Batch.clear();
        SinceFlush.restart();
    }

    void Folder(const QString& windowsFolder)
    {
        if (SearchFolderEnteredHook)
            SearchFolderEnteredHook(windowsFolder);
        if (Cancel->load())
            return;
        const int fd = ::open(pf::NativePathBytes(windowsFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;
        QList<pf::FileEntry> entries;
        if (!pf::ListDirectoryTypesAt(fd, entries)) {
            ::close(fd);
            return;
        }
        const QString base = windowsFolder.endsWith(QLatin1Char('\\')) ? windowsFolder : windowsFolder + QLatin1Char('\\');
        QStringList folders;
        for (pf::FileEntry& entry : entries) {
            if (entry.name.contains(QLatin1Char('\\')))
                continue; // cannot be named in the suite's paths
            const QString path = base + entry.name;
            if (entry.type == pf::EntryType::Directory) {
                folders.append(path);
                continue;
            }
            if (entry.type != pf::EntryType::File)
                continue;
            bool stated = false;
            if (FiltersTestState) {
                if (!pf::StatEntryAt(fd, entry) || entry.type != pf::EntryType::File)
                    continue;
                stated = true;
            }
            TZEVBFileProperties properties;
            properties.Path = path;
            properties.Size = entry.size;
            properties.Date = stated ? pf::EpochToTDateTime(entry.mtimeSec) : 0;
            properties.Attributes = entry.attributes;
            QString reason;
            int excluded = 0;
            if (!TBackupSetManager::IsFileIncluded(&Filters, properties, reason, excluded))
                continue;
            if (!TempFolder.isEmpty() && IsPathInside(path, TempFolder))
                continue;
            if (!stated) {
                if (!pf::StatEntryAt(fd, entry) || entry.type != pf::EntryType::File)
                    continue;
                properties.Date = pf::EpochToTDateTime(entry.mtimeSec);
            }
            Batch.append({path, entry.size, properties.Date});
            if (Batch.size() >= 512 || SinceFlush.elapsed() > 100)
                Flush();
        }
        ::close(fd);
        for (const QString& folder : folders)
            Folder(folder);
    }
};

} // namespace

void SearchFolderTree(const QString& folder, TBackupFilterOptions* filter, const QString& tempFolder,
                      const std::atomic<bool>& cancel, const std::function<void(QList<TZEVFoundFile>&&)>& found)
{
    TWalk walk;
    walk.Filters.ItemOptions = filter;
    walk.FiltersTestState = FiltersTestFileState(&walk.Filters);
    walk.TempFolder = tempFolder;
    walk.Cancel = &cancel;
    walk.Found = &found;
    walk.SinceFlush.start();
    walk.Folder(folder);
    walk.Flush();
}
