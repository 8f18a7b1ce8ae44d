// The file encryptor: one file into an encrypted file of the suite's format and back.
//
// Format: "ZE01", the CRC-32 of the plain data as eight upper-case hex digits, then the cipher
// data of TZEVCrypt's file operations (AES-128 under the file key).
//
// Targets are replaced atomically: the result is written to a new temporary file in the target's
// folder, flushed to disk and renamed over the target, and the folder is flushed; a failure
// leaves the old target as it was and no temporary file behind. Runs in the caller's thread.
#pragma once
#include "foundation/zevcrypt.h"
#include "platform/heldfolder.h"

#include <QString>
#include <functional>

class TZEVBEncryptor : public TZEVCrypt {
public:
    // Whether name is the temporary an encryption writes beside its target until it takes the
    // target's name ("~zevenc.tmp", "~zevenc[2].tmp", ...).
    static bool IsTemporaryName(const QString& name);
    // Result codes of EncryptFile and DecryptFile (other codes of the base pass through).
    enum : int {
        erDone = 0,
        erCancelled = 1,       // decryption: no password given, or the prompt cancelled
        erFailed = 5,          // the source could not be read or enciphered, or deciphering failed
        erWrongPassword = 6,   // internal: the CRC did not match
        erVerifyFailed = 7,    // encryption: the check failed; decryption: the target could not be replaced
        erSourceMissing = 8,   // the source has a size but is not found
        erTargetNotReplaced = 9 // encryption: the target could not be replaced
    };

    // A locked source: answer another file to read (a snapshot of it) or cancel.
    using TZEVBLockedFileEvent = std::function<void(TZEVBEncryptor* sender, QString& fileName, bool& cancel)>;
    // The password of an encrypted file after a wrong one; it becomes the file key (in its
    // 8-bit form, ArchivePasswordBytes). Empty or cancel ends the decryption with 1.
    using TZEVBPasswordEvent =
        std::function<void(TZEVBEncryptor* sender, const QString& fileName, QString& password, bool& cancel)>;

    TZEVBEncryptor() = default;

    using TZEVCrypt::DecryptFile;
    using TZEVCrypt::EncryptFile;
    // Paths are the suite's Windows form.
    int EncryptFile(const QString& source, const QString& target);
    int DecryptFile(const QString& source, const QString& target);
    // The errno of the step in the target's folder that failed the last EncryptFile (the
    // temporary's making, a write, its sync, the rename into place); 0 when it failed elsewhere
    // (the source could not be read, the check).
    int TargetErrorNumber() const { return FTargetErrno; }
    // The errno of the open of the source that failed the last DecryptFile; 0 when it opened.
    int SourceErrorNumber() const { return FSourceErrno; }

    // The folder of the verification file; filled with the private temporary root on first use
    // when empty.
    QString GetWorkFolder();

    QString WorkFolder;
    TZEVBLockedFileEvent OnLockedFile;
    // The files EncryptFile reads, as the owner listed them by their names (see
    // platform::OpenBackupFile); without it each is looked at when it is read.
    zevb::platform::TBackupSourceLookup SourceLookup;
    TZEVBPasswordEvent OnPassword;
    // True while an encryption's check deciphers the new file (its progress is not new work).
    bool Verifying = false;

private:
    int FTargetErrno = 0;
    int FSourceErrno = 0;
    int Encrypt(const QString& source, const QString& target);
};

// The 12-byte clear header of an encrypted file with the given CRC-32.
QByteArray EncryptedFileHeader(uint32_t crc);
