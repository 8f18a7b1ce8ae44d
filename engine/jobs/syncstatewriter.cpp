#include "jobs/syncstatewriter.h"

#include "platform/dostime.h"
#include "profile/zevbcatalog.h"
#include "sync/zevsyncmanager.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace pf = zevb::platform;

namespace {

bool SameSyncState(const TZEVBSyncInfo& a, const TZEVBSyncInfo& b)
{
    return a.LeftExists == b.LeftExists && a.LeftSize == b.LeftSize && a.LeftDate == b.LeftDate
           && a.LeftExtra == b.LeftExtra && a.RightExists == b.RightExists && a.RightSize == b.RightSize
           && a.RightDate == b.RightDate && a.RightExtra == b.RightExtra && a.LastSync == b.LastSync;
}

int32_t Dos(double date)
{
    if (date == 0)
        return 0;
    return int32_t(pf::TDateTimeToDos(date));
}

} // namespace

TSyncStateWriter::TSyncStateWriter(TZEVBMainCatalog& catalog, const QString& itemID, bool useCatalog,
                                   const TSyncList& list)
    : FCatalog(catalog)
    , FItemID(itemID)
    , FUseCatalog(useCatalog)
    , FList(list)
{
    FThread = std::thread([this] { Run(); });
}

TSyncStateWriter::~TSyncStateWriter()
{
    if (!FFinished)
        Finish(false);
}

void TSyncStateWriter::Advance(int count)
{
    FReady.store(count);
    if (FWaiting.load()) {
        std::lock_guard<std::mutex> lock(FMutex);
        FChanged.notify_one();
    }
}

bool TSyncStateWriter::WaitFor(int index)
{
    if (FReady.load(std::memory_order_acquire) > index)
        return true;
    std::unique_lock<std::mutex> lock(FMutex);
    FWaiting.store(true);
    while (FReady.load() <= index)
        FChanged.wait_for(lock, std::chrono::milliseconds(50));
    FWaiting.store(false);
    return true;
}

void TSyncStateWriter::Run()
{
    // One transaction: a stop in between keeps the old rows. With every recorded row known, only
    // the rows that changed are written; otherwise the item's rows are all written again.
    FCatalog.CommitBatch();
    TZEVBDatabase* db = FCatalog.Database.get();
    // Room for the table's pages while the rows go in: with a small page cache the index pages
    // (in the random order of their keys) are written out, enciphered and read back again and
    // again within the transaction. Set back by Finish.
    int64_t cacheSize = 0;
    if (const auto query = db->OpenQuery(QStringLiteral("PRAGMA cache_size")); query->Active() && !query->Eof())
        cacheSize = query->Field(0).toLongLong();
    if (cacheSize != 0 && db->ExecSQL(QStringLiteral("PRAGMA cache_size=-65536")))
        FCacheSize = cacheSize;
    const bool rowByRow = FUseCatalog && FList.RecordsComplete;
    bool ok = db->BeginTransaction() && (rowByRow || FCatalog.DeleteSyncRows(FItemID));
    if (ok && FUseCatalog) {
        // The recorded rows that a pair still has (each record found once or more).
        std::vector<const TZEVBSyncInfo*> kept;
        if (rowByRow)
            kept.reserve(size_t(FList.Records.size()));
        for (int i = 0; i < FList.Count() && ok && WaitFor(i); ++i) {
            const TSyncSortItem* e = FList.Items(i);
            if (e->IsFolder || (!e->LeftExists && !e->RightExists))
                continue;
            TZEVBSyncInfo row;
            // Equal pairs are in step now, as are the pairs whose action was carried out.
            if (e->Synchronised || e->Action == saEqual) {
                row.LeftExists = e->LeftExists;
                row.LeftSize = e->LeftSize;
                row.LeftDate = Dos(e->LeftDate);
                row.RightExists = e->RightExists;
                row.RightSize = e->RightSize;
                row.RightDate = e->RightDate == e->LeftDate ? row.LeftDate : Dos(e->RightDate);
            } else {
                row.LeftExists = e->RecLeftExists;
                row.LeftSize = e->RecLeftSize;
                row.LeftDate = Dos(e->RecLeftDate);
                row.RightExists = e->RecRightExists;
                row.RightSize = e->RecRightSize;
                row.RightDate = Dos(e->RecRightDate);
            }
            row.LastSync = Dos(e->LastSyncTime);
            // The scan found the pair's recorded row by its path.
            const TZEVBSyncInfo* recorded = rowByRow ? e->Record : nullptr;
            if (recorded) {
                kept.push_back(recorded);
                if (SameSyncState(*recorded, row))
                    continue;
            }
            row.Path = e->RelativePath();
            row.ItemID = FItemID;
            if (recorded)
                ok = FCatalog.DeleteSyncRow(FItemID, row.Path);
            ok = ok && FCatalog.SyncTable.AddSyncRow(row);
        }
        if (rowByRow && ok) {
            const std::less<const TZEVBSyncInfo*> before;
            std::sort(kept.begin(), kept.end(), before);
            kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
            if (kept.size() != size_t(FList.Records.size()))
                for (auto it = FList.Records.constBegin(); it != FList.Records.constEnd() && ok; ++it)
                    if (!std::binary_search(kept.begin(), kept.end(), &it.value(), before))
                        ok = FCatalog.DeleteSyncRow(FItemID, it.key());
        }
    }
    FOk = ok;
}

bool TSyncStateWriter::Finish(bool commit)
{
    FFinished = true;
    Advance(FList.Count());
    FThread.join();
    TZEVBDatabase* db = FCatalog.Database.get();
    bool ok = FOk;
    if (ok && commit)
        ok = db->Commit();
    if (!ok || !commit) {
        if (db->InTransaction())
            db->Rollback();
    }
    if (FCacheSize != 0)
        db->ExecSQL(QStringLiteral("PRAGMA cache_size=") + QString::number(FCacheSize));
    return ok;
}
