/*
 * Derives the AES key material of coming entries on worker threads and hands it to the run through
 * Take. Slots, password, position and generation are shared under FLock, while the slow reading
 * and derivation happen with the lock released. A slot goes from Pending to Running to Done or
 * Failed, and becomes Dropped once the run has passed it. Take moves FPosition, the start of the
 * window that work is drawn from, so the run must ask in ascending entry order.
 */
#include "zakeyahead.h"

#include "zacommitjournal.h"
#include "zacrypto.h"
#include "zarecords.h"
#include "zaworkahead.h"

#include <openssl/crypto.h>
#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace zevb::zip {

namespace {

// Counts what Derive completes, including the derivations the run's own thread makes while it
// waits in Take.
std::atomic<qint64> gDerived{0};

// The salt before the entry's data, as the local header places it; empty when unreadable.
QByteArray SaltOf(int fd, qint64 headerOffset, int keyLength)
{
    uint8_t h[LocalHeaderSize];
    if (headerOffset < 0 || !ReadFully(fd, reinterpret_cast<char*>(h), sizeof(h), headerOffset))
        return {};
    const uint32_t signature = Get32(h);
    if (signature != SigLocalHeader && signature != AltSigLocalHeader)
        return {};
    const qint64 dataStart = headerOffset + LocalHeaderSize + Get16(h + 26) + Get16(h + 28);
    // WinZip AES uses a salt of half the key length: 16 bytes for a 32-byte key, 8 for a 16-byte
    // one.
    QByteArray salt(keyLength / 2, '\0');
    if (!ReadFully(fd, salt.data(), salt.size(), dataStart))
        return {};
    return salt;
}

} // namespace

TZAKeyLookAhead::TZAKeyLookAhead(int fd, std::vector<Entry> entries, const QByteArray& password, int workers,
                                 int window)
    : FPassword(password.constData(), std::size_t(password.size())), FWindow(std::max(window, 1))
{
    // The slots are complete before the first thread starts and the vector is not resized later.
    // Derive relies on this: it holds a reference to a slot while the lock is released.
    FSlots.reserve(entries.size());
    for (const Entry& e : entries)
        FSlots.push_back(Slot{e, State::Pending, {}, {}});
    FFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (FFd < 0)
        return; // no workers: the run derives alone
    // An exception leaving the constructor would destroy threads that are still joinable, which
    // terminates the process. Caught here, the threads already started stay in use.
    try {
        for (int i = 0; i < std::max(workers, 1); ++i)
            FWorkers.emplace_back([this] { Work(); });
    } catch (...) {
        // Fewer workers than asked, or none: the run derives the rest itself.
    }
}

TZAKeyLookAhead::~TZAKeyLookAhead()
{
    {
        // Set under the lock, so a worker cannot miss the stop between testing FStop and starting
        // to wait.
        std::lock_guard<std::mutex> lock(FLock);
        FStop = true;
    }
    FWorkChanged.notify_all();
    // Joined before anything is wiped or closed: a worker may still be reading FFd or storing
    // material in its slot.
    for (std::thread& t : FWorkers)
        t.join();
    for (Slot& s : FSlots)
        Wipe(s.Material);
    Wipe(FPassword);
    if (FFd >= 0)
        ::close(FFd);
}

void TZAKeyLookAhead::Wipe(QByteArray& secret)
{
    // A shared copy would detach here and leave the shared bytes: material is never shared.
    if (!secret.isEmpty())
        OPENSSL_cleanse(secret.data(), std::size_t(secret.size()));
    secret.clear();
}

void TZAKeyLookAhead::Wipe(std::string& secret)
{
    if (!secret.empty())
        OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

int TZAKeyLookAhead::WorkersForMachine()
{
    return AheadWorkersForMachine();
}

qint64 TZAKeyLookAhead::DerivedTotal()
{
    return gDerived.load();
}

void TZAKeyLookAhead::WaitIdle()
{
    std::unique_lock<std::mutex> lock(FLock);
    FSlotDone.wait(lock, [&] {
        // Without workers or a password no slot would change its state, and the wait would not
        // end.
        if (FWorkers.empty() || FPassword.empty())
            return true;
        const std::size_t end = std::min(FSlots.size(), FPosition + std::size_t(FWindow));
        for (std::size_t i = FPosition; i < end; ++i)
            if (FSlots[i].St == State::Pending || FSlots[i].St == State::Running)
                return false;
        return true;
    });
}

TZAKeyLookAhead::Slot* TZAKeyLookAhead::NextPending()
{
    if (FPassword.empty())
        return nullptr;
    // The caller holds FLock. With FPosition 5 and a window of 4, slots 5 to 8 are looked at, the
    // nearest first.
    const std::size_t end = std::min(FSlots.size(), FPosition + std::size_t(FWindow));
    for (std::size_t i = FPosition; i < end; ++i)
        if (FSlots[i].St == State::Pending)
            return &FSlots[i];
    return nullptr;
}

// Entered and left with the lock held. Marking the slot Running first keeps other threads from
// picking it too. Both the workers and the run, through Take, come here.
void TZAKeyLookAhead::Derive(std::unique_lock<std::mutex>& lock, Slot& slot)
{
    slot.St = State::Running;
    // Everything needed is copied before unlocking, since Restart may replace FPassword meanwhile.
    // The generation noted here shows afterwards whether it did.
    const unsigned generation = FGeneration;
    const Entry what = slot.What;
    QByteArray password(FPassword.data(), qsizetype(FPassword.size()));
    lock.unlock();

    QByteArray salt = SaltOf(FFd, what.HeaderOffset, what.KeyLength);
    QByteArray material;
    if (!salt.isEmpty()) {
        try {
            material = TPBKDF2(password, TAESCryptoTransform::Iterations, salt).GetBytes(2 * what.KeyLength + 2);
            ++gDerived;
        } catch (...) {
            material.clear();
        }
    }
    Wipe(password);

    lock.lock();
    // Tested before the generation: a slot the run has passed must not become Pending again,
    // whatever password it was derived with.
    const bool passed = std::size_t(&slot - FSlots.data()) < FPosition;
    if (passed) {
        slot.St = State::Dropped;
    } else if (generation != FGeneration) {
        slot.St = State::Pending; // another password meanwhile: derived again with it
    } else if (material.isEmpty()) {
        slot.St = State::Failed;
    } else {
        slot.Salt = salt;
        slot.Material = std::move(material);
        slot.St = State::Done;
    }
    // Clears the material that was not stored, as for a slot passed or restarted meanwhile.
    Wipe(material);
    FSlotDone.notify_all();
}

void TZAKeyLookAhead::Work()
{
    std::unique_lock<std::mutex> lock(FLock);
    while (!FStop) {
        if (Slot* slot = NextPending())
            Derive(lock, *slot);
        else
            FWorkChanged.wait(lock);
    }
}

// The caller holds FLock. A Running slot keeps its state because a thread is still at work on it;
// the raised generation makes Derive set it back to Pending.
void TZAKeyLookAhead::Restart(const QByteArray& password)
{
    Wipe(FPassword);
    FPassword.assign(password.constData(), std::size_t(password.size()));
    ++FGeneration;
    for (std::size_t i = FPosition; i < FSlots.size(); ++i) {
        Slot& s = FSlots[i];
        Wipe(s.Material);
        if (s.St != State::Running)
            s.St = State::Pending;
    }
}

bool TZAKeyLookAhead::Take(int index, const QByteArray& password, const QByteArray& salt, QByteArray& material)
{
    std::unique_lock<std::mutex> lock(FLock);
    // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
    // sides.
    if (FPassword.size() != std::size_t(password.size())
        || CRYPTO_memcmp(FPassword.data(), password.constData(), FPassword.size()) != 0)
        Restart(password);
    // Entries the run went past (not extracted) are dropped.
    while (FPosition < FSlots.size() && FSlots[FPosition].What.Index < index) {
        Slot& s = FSlots[FPosition++];
        Wipe(s.Material);
        if (s.St != State::Running)
            s.St = State::Dropped;
    }
    if (FPosition >= FSlots.size() || FSlots[FPosition].What.Index != index)
        return false; // not in the list, or taken before (a retry)
    Slot& slot = FSlots[FPosition];
    if (slot.St == State::Pending)
        slot.St = State::Dropped; // derived by the run itself
    // While a worker derives this entry's key, the run derives one further on rather than wait.
    while (slot.St == State::Running) {
        if (Slot* other = FWorkers.empty() ? nullptr : NextPending())
            Derive(lock, *other);
        else
            FSlotDone.wait(lock);
    }
    const bool usable = slot.St == State::Done && slot.Salt == salt
                        && slot.Material.size() == 2 * slot.What.KeyLength + 2;
    // A deep copy: sharing the bytes would make the Wipe below detach and clear a copy instead.
    if (usable)
        material = QByteArray(slot.Material.constData(), slot.Material.size());
    Wipe(slot.Material);
    slot.St = State::Dropped;
    // Moves on even when the material was unusable, so a second call for the same index finds no
    // slot and returns false.
    ++FPosition;
    lock.unlock();
    FWorkChanged.notify_all(); // the window moved on
    return usable;
}

} // namespace zevb::zip
