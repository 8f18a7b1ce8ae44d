// Key derivation ahead of a reading run: the WinZip AES keys of the coming entries are derived
// on a few worker threads while the run reads the entry at hand. Workers read each entry's salt
// from its local header themselves (pread on their own descriptor of the archive) and derive
// with the run's password; nothing is checked there. The run takes an entry's material only
// when the salt it read itself, the key length and the password agree; otherwise (or when no
// worker got to the entry) it derives on its own thread as before, so what it checks and reports
// does not depend on the workers. Memory and look-ahead are bounded by a window of entries past
// the one at hand; the destructor stops the workers (each ends at most the derivation it runs)
// and wipes the password and every key material left.
#pragma once
#include <QByteArray>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zevb::zip {

class TZAKeyLookAhead {
public:
    struct Entry {
        int Index = 0;          // the entry's index in the directory; ascending in the list
        qint64 HeaderOffset = 0; // its local header in the archive file
        int KeyLength = 32;     // 16, 24 or 32
    };
    // `fd` is the archive file (duplicated; the copy is closed by the destructor). `workers`
    // threads (at least one) derive at most `window` entries past the one the run is at.
    TZAKeyLookAhead(int fd, std::vector<Entry> entries, const QByteArray& password, int workers, int window);
    ~TZAKeyLookAhead();
    TZAKeyLookAhead(const TZAKeyLookAhead&) = delete;
    TZAKeyLookAhead& operator=(const TZAKeyLookAhead&) = delete;

    // The run is at entry `index` with `password` and has read `salt` from its header. True with
    // the entry's key material (2 * key length + 2 bytes) when a worker derived it from that
    // password and salt (waits for a derivation of it that is running); false when the caller is
    // to derive it itself. Entries before `index` are dropped. A password other than the one
    // derived with restarts the look-ahead from here with it.
    bool Take(int index, const QByteArray& password, const QByteArray& salt, QByteArray& material);

    // Worker threads for a run: one less than the processors it may use, at most four;
    // 0 on a single processor (the run derives alone).
    static int WorkersForMachine();
    // Keys derived ahead in this process (tests).
    static qint64 DerivedTotal();
    // Waits until the workers have nothing left to derive in the window (tests).
    void WaitIdle();

private:
    enum class State { Pending, Running, Done, Failed, Dropped };
    struct Slot {
        Entry What;
        State St = State::Pending;
        QByteArray Salt;
        QByteArray Material;
    };
    void Work();
    // The first slot of the window that nobody derives yet; null with no password.
    Slot* NextPending();
    // Derives the slot's key (the lock released meanwhile) and stores it unless it is no longer
    // wanted.
    void Derive(std::unique_lock<std::mutex>& lock, Slot& slot);
    void Restart(const QByteArray& password);
    static void Wipe(QByteArray& secret);
    static void Wipe(std::string& secret);

    std::mutex FLock;
    std::condition_variable FWorkChanged; // workers wait for work or the stop
    std::condition_variable FSlotDone;    // the run waits for a running derivation
    std::vector<Slot> FSlots;
    std::size_t FPosition = 0; // the first slot the run has not taken
    std::string FPassword;     // the password the workers derive with
    unsigned FGeneration = 0;  // counts password changes
    int FWindow;
    int FFd = -1;
    bool FStop = false;
    std::vector<std::thread> FWorkers;
};

} // namespace zevb::zip
