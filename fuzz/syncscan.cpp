// The synchronisation comparison over a ZIP file as its right side: the archive is scanned beside
// a small left folder and every pair decided. No pair may carry a name that leaves the folder
// (absolute, "..", a drive, an empty step), and every action is one of the six.
#include "fuzzcommon.h"
#include "platform/paths.h"
#include "profile/backupitem.h"
#include "sync/zevsyncmanager.h"

#include <QFile>
#include <atomic>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zevbFuzzInit();
    // The left folder is made once (the scan only reads it); the archive is written anew.
    static const QString run = [] {
        const QString folder = zevbFuzzRunFolder({QStringLiteral("left/sub")});
        for (const char* name : {"/left/a.txt", "/left/sub/b.txt"}) {
            QFile f(folder + QString::fromLatin1(name));
            if (!f.open(QIODevice::WriteOnly))
                std::abort();
            f.write("left");
        }
        return folder;
    }();
    const QString zip = run + QStringLiteral("/right.zip");
    {
        QFile f(zip);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    TBackupItem item;
    item.SetBIType(biSync);
    item.FolderParams()->SetPath(zevb::platform::WindowsPath(run + QStringLiteral("/left")));
    item.FolderParams2()->SetPath(zevb::platform::WindowsPath(zip));
    item.FolderParams2()->FileType = ftFile;
    item.SyncParams()->UseSyncCatalog = false;
    item.SyncParams()->SyncDeleteLRNoCat = true;
    TZEVSyncManager manager;
    TSyncList list;
    std::atomic<bool> cancel{false};
    if (manager.BuildSyncList(nullptr, &item, true, true, nullptr, nullptr, cancel, &list) != 0)
        return 0;
    for (int i = 0; i < list.Count(); ++i) {
        const TSyncSortItem* e = list.Items(i);
        if (!TZEVSyncManager::IsSafeRelativePath(e->RelativePath()))
            std::abort();
        if (manager.DecideSyncAction(nullptr, &item, e) > saDeleteRight)
            std::abort();
    }
    return 0;
}
