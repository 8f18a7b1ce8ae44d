// Atomic, durable replacement of a file: the data go to a new file in the target's folder,
// which is flushed to disk and renamed over the target only by Commit, and the folder is
// flushed too. Until then the old file stays untouched; a writer destroyed without Commit
// removes its temporary file. A symbolic link at the target is replaced, not followed.
// Not thread-safe per object; distinct objects may be used from different threads.
#pragma once
#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <cstdint>

class TZEVSafeFile {
public:
    // The new file keeps the permission bits of the file it replaces; a new file gets 0666
    // less the umask.
    static constexpr int KeepMode = -1;

    // target: a POSIX path. mode: the permission bits of the new file, or KeepMode. A file
    // that is replaced passes its owner and group on to the new one where the process may
    // set them (a profile of another user saved by root stays that user's), and a chosen
    // mode is narrowed to the bits the old file had.
    explicit TZEVSafeFile(const QString& target, int mode = KeepMode);
    ~TZEVSafeFile();
    TZEVSafeFile(const TZEVSafeFile&) = delete;
    TZEVSafeFile& operator=(const TZEVSafeFile&) = delete;

    bool Open();                                 // creates the temporary file
    bool Write(const char* data, int64_t size);  // false on a short or failed write
    bool Commit();                               // fsync, rename over the target, fsync the folder
    void Discard();                              // removes the temporary file
    QString ErrorText() const { return FError; }
    int ErrorNumber() const { return FErrno; }   // errno of the failing step, 0 when none

    // One-shot form: the whole content at once.
    static bool WriteFile(const QString& target, const QByteArray& data, int mode = KeepMode,
                          QString* error = nullptr);

private:
    void SetError(const char* what);
    QString FTarget;
    QByteArray FTempPath;
    int FMode;
    int FFd = -1;
    bool FFailed = false;
    int FErrno = 0;
    QString FError;
};

// A write-only device over a TZEVSafeFile, for code that writes through QIODevice: the target
// is replaced only by Commit.
class TZEVSafeFileDevice : public QIODevice {
public:
    explicit TZEVSafeFileDevice(const QString& target, int mode = TZEVSafeFile::KeepMode)
        : FFile(target, mode)
    {
    }
    bool Open() { return FFile.Open() && open(QIODevice::WriteOnly); }
    bool Commit()
    {
        close();
        return FFile.Commit();
    }
    QString ErrorText() const { return FFile.ErrorText(); }
    int ErrorNumber() const { return FFile.ErrorNumber(); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override { return FFile.Write(data, size) ? size : -1; }

private:
    TZEVSafeFile FFile;
};

// Replaces the file at `path` (a POSIX path) with `data`; privateFile writes it mode 0600 (files
// holding enciphered passwords). Returns 0 on success, else the errno of the failing step; on
// failure the file that was there is untouched and no temporary file is left behind.
int SaveFileAtomic(const QString& path, const QByteArray& data, bool privateFile = false);
