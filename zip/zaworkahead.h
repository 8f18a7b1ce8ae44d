// Work on the coming entries of a run, done ahead on a few worker threads while the run's own
// thread handles the entry at hand. The run lists its entries in order (`next`, called on the
// run's thread only); workers take the pending ones of a window past the run's place and store
// what `work` makes of them. The run takes a result by a predicate on the entry's source: the
// first matching entry of the window; the entries before it leave the window. An entry no worker
// got to, or whose work failed, is the run's to do itself, so nothing the run checks or reports
// depends on the workers. The destructor stops the workers (each ends at most the work at hand).
#pragma once
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zevb::zip {

// Worker threads for a run: one less than the processors it may use, at most four; 0 on a single
// processor.
int AheadWorkersForMachine();

template <class Source, class Result>
class TZAWorkAhead {
public:
    using Next = std::function<bool(Source&)>;
    using Work = std::function<bool(const Source&, Result&)>;

    TZAWorkAhead(Next next, Work work, int workers, int window)
        : FNext(std::move(next)), FWork(std::move(work)), FWindow(std::size_t(std::max(window, 1)))
    {
        Refill();
        try {
            for (int i = 0; i < workers; ++i)
                FWorkers.emplace_back([this] { Run(); });
        } catch (...) {
            // Fewer workers than asked, or none: the run does the rest itself.
        }
    }
    ~TZAWorkAhead()
    {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FStop = true;
        }
        FWorkChanged.notify_all();
        for (std::thread& t : FWorkers)
            t.join();
    }
    TZAWorkAhead(const TZAWorkAhead&) = delete;
    TZAWorkAhead& operator=(const TZAWorkAhead&) = delete;

    // The first entry of the window whose source `match` accepts: true with its result when a
    // worker did it (waits for work on it that runs), its source in `source`. False when none
    // matches (the window stays) or the run is to do it itself.
    bool Take(const std::function<bool(const Source&)>& match, Result& out, Source& source)
    {
        std::unique_lock<std::mutex> lock(FLock);
        const auto found = std::find_if(FSlots.begin(), FSlots.end(), [&](const Slot& s) { return match(s.What); });
        if (found == FSlots.end())
            return false;
        const std::size_t at = std::size_t(found - FSlots.begin());
        // The entries up to this one leave the window; none may leave while a worker holds it.
        FSlotDone.wait(lock, [&] {
            for (std::size_t i = 0; i <= at; ++i)
                if (FSlots[i].St == State::Running)
                    return false;
            return true;
        });
        const bool done = FSlots[at].St == State::Done;
        if (done)
            out = std::move(FSlots[at].Out);
        source = std::move(FSlots[at].What);
        FSlots.erase(FSlots.begin(), FSlots.begin() + std::ptrdiff_t(at) + 1);
        const std::size_t added = Refill();
        lock.unlock();
        // One worker a new entry: waking them all would send the rest back to sleep.
        for (std::size_t i = 0; i < added; ++i)
            FWorkChanged.notify_one();
        return done;
    }

    // Waits until the workers have nothing left to do in the window (tests).
    void WaitIdle()
    {
        std::unique_lock<std::mutex> lock(FLock);
        FSlotDone.wait(lock, [&] {
            return FWorkers.empty() || std::none_of(FSlots.begin(), FSlots.end(), [](const Slot& s) {
                       return s.St == State::Pending || s.St == State::Running;
                   });
        });
    }

private:
    enum class State { Pending, Running, Done, Failed };
    struct Slot {
        Source What;
        State St = State::Pending;
        Result Out;
    };

    // With the lock held, on the run's thread; the entries added.
    std::size_t Refill()
    {
        std::size_t added = 0;
        while (!FNextDone && FSlots.size() < FWindow) {
            Slot slot;
            if (!FNext(slot.What)) {
                FNextDone = true;
                break;
            }
            FSlots.push_back(std::move(slot));
            ++added;
        }
        return added;
    }

    void Run()
    {
        std::unique_lock<std::mutex> lock(FLock);
        while (!FStop) {
            const auto pending =
                std::find_if(FSlots.begin(), FSlots.end(), [](const Slot& s) { return s.St == State::Pending; });
            if (pending == FSlots.end()) {
                FWorkChanged.wait(lock);
                continue;
            }
            Slot& slot = *pending; // a deque keeps its elements in place while the window grows
            slot.St = State::Running;
            const Source what = slot.What;
            lock.unlock();
            Result result;
            bool ok = false;
            try {
                ok = FWork(what, result);
            } catch (...) {
                ok = false;
            }
            lock.lock();
            slot.Out = std::move(result);
            slot.St = ok ? State::Done : State::Failed;
            FSlotDone.notify_all();
        }
    }

    Next FNext;
    Work FWork;
    bool FNextDone = false;
    std::mutex FLock;
    std::condition_variable FWorkChanged; // workers wait for work or the stop
    std::condition_variable FSlotDone;    // the run waits for work on an entry it takes
    std::deque<Slot> FSlots;              // the window
    std::size_t FWindow;
    bool FStop = false;
    std::vector<std::thread> FWorkers;
};

} // namespace zevb::zip
