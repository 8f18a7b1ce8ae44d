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
#include <QMimeDatabase>

namespace pf = zevb::platform;

QString FileTypeName(const QString& fileName)
{
    static const QMimeDatabase mimes;
    static QHash<QString, QString> cache;
    const QString suffix = QFileInfo(fileName).suffix();
    if (suffix.isEmpty())
        return QString();
    auto it = cache.constFind(suffix);
    if (it != cache.constEnd())
        return *it;
    const QMimeType type = mimes.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    const QString name = type.isValid() && !type.isDefault() ? type.comment() : suffix;
    cache.insert(suffix, name);
    return name;
}

namespace {

struct TWalk {
    TZEVBFilterOptionsList Filters;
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
        if (Cancel->load())
            return;
        QList<pf::FileEntry> entries;
        if (!pf::ListDirectory(pf::NativePath(windowsFolder), entries))
            return;
        const QString base = windowsFolder.endsWith(QLatin1Char('\\')) ? windowsFolder : windowsFolder + QLatin1Char('\\');
        QStringList folders;
        for (const pf::FileEntry& entry : entries) {
            if (entry.name.contains(QLatin1Char('\\')))
                continue; // cannot be named in the suite's paths
            const QString path = base + entry.name;
            if (entry.type == pf::EntryType::Directory) {
                folders.append(path);
                continue;
            }
            if (entry.type != pf::EntryType::File)
                continue;
            TZEVBFileProperties properties;
            properties.Path = path;
            properties.Size = entry.size;
            properties.Date = pf::DateTimeToTDateTime(QDateTime::fromSecsSinceEpoch(entry.mtimeSec));
            properties.Attributes = entry.attributes;
            QString reason;
            int excluded = 0;
            if (!TBackupSetManager::IsFileIncluded(&Filters, properties, reason, excluded))
                continue;
            if (!TempFolder.isEmpty() && IsPathInside(path, TempFolder))
                continue;
            Batch.append({path, entry.size, properties.Date});
            if (Batch.size() >= 512 || SinceFlush.elapsed() > 100)
                Flush();
        }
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
    walk.TempFolder = tempFolder;
    walk.Cancel = &cancel;
    walk.Found = &found;
    walk.SinceFlush.start();
    walk.Folder(folder);
    walk.Flush();
}
