// The ZIP back end: an owner of the ZIP archiver component that adds the password flow, a
// default answer to file failures (ignore the file, go on), the listing, the uncompressed total
// and a guard against empty archives. The owner opens, works on and closes the component's
// archive itself.
#pragma once
#include "archivers/zevcompressor.h"

#include "zip/ziparchiver.h"

#include <memory>

class QThread;

class TZEVZIP : public TZEVCompressor {
public:
    TZEVZIP();
    ~TZEVZIP() override;

    // The component's FileName is the one archive name: these copy it to and from ArchiveName.
    QString GetArchiveName() override;
    void SetArchiveName(const QString& value) override;
    // Walks the open archive's entries matching mask (empty: "*.*", attribute filter 63);
    // folders are skipped. Always 0; the component's exceptions pass to the caller.
    int ListFiles(const QString& mask, TZEVArchiveFiles* files) override;

    // The component's AddFiles; an archive file under 100 bytes afterwards is closed and
    // deleted, and EZEVCompressorException "Cannot create archive." is raised.
    void AddFilesChecked();
    // The system's words for why the archive could not be written, after ": " (": No space left
    // on device"): from the exception being handled when it carries them, else from the
    // archiver's last failure; empty when no system call failed.
    QString FailureReason() const;
    // The errno value FailureReason gives the words of; 0 when no system call failed.
    int FailureCode() const;
    // ": " and the system's words for an errno value; empty for 0.
    static QString SystemReason(int systemError);
    // Why an entry whose data would end past the archive's end is not read.
    // Why an entry that does not fit in its archive is damaged: its local header lies past the
    // end, or its data claims more than is left.
    // Why an entry is damaged: its header or data past the archive's end, or (sizeBeyondData) a
    // size `claimed` that its `packed` bytes cannot hold.
    static QString DamageText(uint64_t claimed, bool headerBeyondEnd = false, bool sizeBeyondData = false,
                              uint64_t packed = 0);
    // Why an archive whose entries share bytes is not read.
    static QString OverlapText();
    // The uncompressed bytes of every file entry of the open archive.
    int64_t GetUncompressedSize();

    // The component's OnPassword handler: OnPasswordRequest when assigned; else, when
    // Interactive, the password prompt ("Zip"), else the entry is skipped.
    void AskPassword(TZABaseArchiver* sender, const QString& fileName, QByteArray& newPassword, bool& skipFile);
    // The component's default OnProcessFileFailure handler: the failing file is ignored.
    void IgnoreFileFailure(TZABaseArchiver* sender, const QString& fileName, TZAProcessOperation operation,
                           int nativeError, int errorCode, const QString& errorMessage, TZAAction& action);

    TZipArchiver* const Archiver;
    // The job thread whose prompt goes to the main thread while it waits; nullptr asks in the
    // calling thread.
    QThread* DialogThread = nullptr;
    // False: a password request nobody answers skips the entry without asking.
    bool Interactive = true;

    // The answer of the last prompt, and the file it was for.
    QByteArray LastPassword() const { return FPassword; }
    bool LastSkip() const { return FSkip; }
    QString LastPasswordFileName() const { return FPasswordFileName; }

private:
    std::unique_ptr<TZipArchiver> FArchiver;
    QByteArray FPassword;
    bool FSkip = false;
    QString FPasswordFileName;
};
