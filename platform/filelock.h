// Advisory locks (open file description locks) that stand in for Windows share modes. They
// conflict between different opens of a file, in this process too, and are honoured by every
// program of the suite; programs outside it do not see them.
#pragma once
#include <QString>

namespace zevb::platform {

class FileLock {
public:
    enum Mode { Shared, Exclusive };
    FileLock() = default;
    ~FileLock() { Unlock(); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Opens the file (creating it when asked, mode 0600, owned by the owner of its folder where
    // the process may give it away) and takes the lock without waiting.
    // False with the Windows error (32 sharing violation when another holds a conflicting lock).
    bool Lock(const QString& posixPath, Mode mode, bool create = false, int* winError = nullptr);
    // Changes the lock held on this open in one step, with no moment unlocked; on failure the old
    // lock stays. An exclusive lock needs an open made with create.
    bool Relock(Mode mode, int* winError = nullptr);
    void Unlock();
    bool IsLocked() const { return FFd >= 0; }
    int Handle() const { return FFd; }

private:
    int FFd = -1;
};

// True when someone holds a lock on the file that a shared (reading) lock would conflict with.
// False when the file cannot be opened.
bool IsLockedAgainstReading(const QString& posixPath);
// The same for the file open as fd.
bool IsLockedAgainstReading(int fd);

} // namespace zevb::platform
