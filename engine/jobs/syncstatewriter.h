// The new state of a synchronisation item's pairs, written into the catalog in one transaction on
// a thread of its own that follows the carrying out of the pairs: the pairs before Advance's count
// are final (the job thread no longer changes them) and their rows go in while the next pairs are
// copied. Finish waits for the rest and commits only when asked to (the copies are durable);
// otherwise the rows are rolled back and the recorded state stays as it was.
//
// Thread rules: constructed, advanced and finished by the job thread; between construction and
// Finish the catalog's database belongs to the writer's thread alone.
#pragma once
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class TSyncList;
class TZEVBMainCatalog;

class TSyncStateWriter {
public:
    // The catalog must have its database open.
    TSyncStateWriter(TZEVBMainCatalog& catalog, const QString& itemID, bool useCatalog, const TSyncList& list);
    ~TSyncStateWriter();
    TSyncStateWriter(const TSyncStateWriter&) = delete;
    TSyncStateWriter& operator=(const TSyncStateWriter&) = delete;

    // The first count pairs of the list are final.
    void Advance(int count);
    // Every pair is final: waits for the rows, then commits (commit) or rolls back. False when
    // the rows or the commit failed (nothing of them is kept then).
    bool Finish(bool commit);

private:
    void Run();
    bool WaitFor(int index);

    TZEVBMainCatalog& FCatalog;
    const QString FItemID;
    const bool FUseCatalog;
    const TSyncList& FList;
    std::atomic<int> FReady{0};
    std::atomic<bool> FWaiting{false};
    std::mutex FMutex;
    std::condition_variable FChanged;
    int64_t FCacheSize = 0; // the page cache before the writing, when it was raised
    bool FOk = false;
    bool FFinished = false;
    std::thread FThread;
};
