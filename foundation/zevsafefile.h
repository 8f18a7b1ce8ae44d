// Atomic, durable replacement of a file: the data go to a new file in the target's folder,
// which is flushed to disk and renamed over the target only by Commit. Until then the old
// file stays untouched; a writer destroyed without Commit removes its temporary file.
#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>

class TZEVSafeFile {
public:
    // target: a POSIX path. mode: the permission bits of the new file.
    explicit TZEVSafeFile(const QString& target, unsigned mode = 0644);
    ~TZEVSafeFile();
    TZEVSafeFile(const TZEVSafeFile&) = delete;
    TZEVSafeFile& operator=(const TZEVSafeFile&) = delete;

    bool Open();                                 // creates the temporary file
    bool Write(const char* data, int64_t size);  // false on a short or failed write
    bool Commit();                               // fsync, rename over the target, fsync the folder
    void Discard();                              // removes the temporary file
    QString ErrorText() const { return FError; }

    // One-shot form: the whole content at once.
    static bool WriteFile(const QString& target, const QByteArray& data, unsigned mode = 0644,
                          QString* error = nullptr);

private:
    QString FTarget;
    QByteArray FTempPath;
    unsigned FMode;
    int FFd = -1;
    bool FFailed = false;
    QString FError;
    void SetError(const char* what);
};
// Not thread-safe per object; distinct objects may be used from different threads.
