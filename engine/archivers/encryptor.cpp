#include "archivers/encryptor.h"

#include "archivers/zevcompressor.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevcommonfiles.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonproc.h"
#include "platform/fileops.h"
#include "platform/filemodes.h"
#include "platform/heldfolder.h"
#include "platform/paths.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pf = zevb::platform;

namespace {

constexpr int kHeaderSize = 12;

QString NameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('\\')) + 1);
}

// The header and at least one whole cipher block.
bool WellFormed(const QFile& encrypted)
{
    const int64_t body = encrypted.size() - kHeaderSize;
    return body >= 16 && body % 16 == 0;
}

QString HexCrc(uint32_t crc)
{
    return QStringLiteral("%1").arg(crc, 8, 16, QLatin1Char('0')).toUpper();
}

// The target takes the modification time of the file it was made from.
void KeepModifiedTime(const QFile& from, const QString& to)
{
    struct stat st;
    if (::fstat(from.handle(), &st) != 0)
        return;
    const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    (void)pf::SetTimesAt(AT_FDCWD, pf::NativePathBytes(to), times);
}

// The temporary beside a target: a short name, whatever the length of the target's.
const QString kTempBase = QStringLiteral("~zevenc");
const QString kTempExtension = QStringLiteral("tmp");

// A file name reserved (created empty, 0600, O_EXCL) for the duration of one operation and
// removed at the end unless it was renamed away.
class TReservedFile {
public:
    TReservedFile(const QString& folder, const QString& baseName, const QString& ext)
        : FName(UniqueFileName(folder, baseName, ext, true))
    {
    }
    explicit TReservedFile(const QString& nameInFolder)
        : FName(UniqueFileNameFor(FolderOfPath(nameInFolder), NameOf(nameInFolder), true))
    {
    }
    ~TReservedFile() { Remove(); }
    TReservedFile(const TReservedFile&) = delete;
    TReservedFile& operator=(const TReservedFile&) = delete;

    bool IsValid() const { return !FName.isEmpty(); }
    const QString& Name() const { return FName; }
    void Remove()
    {
        if (!FName.isEmpty())
            pf::RemoveJobFile(pf::NativePath(FName));
        FName.clear();
    }
    // Renames the file over target and flushes the target's folder. A folder at the target is
    // never replaced. A file that is replaced passes on its mode, and its owner as far as the
    // process may give it away; a new file gets newMode.
    bool RenameOver(const QString& target, mode_t newMode)
    {
        const QByteArray from = pf::NativePathBytes(FName);
        const QByteArray to = pf::NativePathBytes(target);
        struct stat st;
        mode_t mode;
        if (::lstat(to.constData(), &st) == 0 && S_ISREG(st.st_mode)) {
            if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid())
                && !pf::SetOwnerAt(AT_FDCWD, from, st.st_uid, st.st_gid))
                (void)pf::SetOwnerAt(AT_FDCWD, from, uid_t(-1), st.st_gid);
            mode = st.st_mode & 07777;
        } else {
            mode = newMode;
        }
        // On a disk whose modes come from its mount an encrypted file's 0600 is not kept: it is as
        // private as the mount makes it.
        if (!pf::SetModeAt(AT_FDCWD, from, mode) || !pf::MoveOver(from, to))
            return false;
        FName.clear();
        pf::SyncFolder(pf::NativePath(FolderOfPath(target)));
        return true;
    }

private:
    QString FName;
};

} // namespace

bool TZEVBEncryptor::IsTemporaryName(const QString& name)
{
    const QString suffix = QLatin1Char('.') + kTempExtension;
    if (!name.startsWith(kTempBase) || !name.endsWith(suffix))
        return false;
    const QStringView number = QStringView(name).mid(kTempBase.size(), name.size() - kTempBase.size() - suffix.size());
    if (number.isEmpty())
        return true;
    if (number.size() < 3 || !number.startsWith(QLatin1Char('[')) || !number.endsWith(QLatin1Char(']')))
        return false;
    for (QChar c : number.mid(1, number.size() - 2))
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

QByteArray EncryptedFileHeader(uint32_t crc)
{
    return "ZE01" + HexCrc(crc).toLatin1();
}

QString TZEVBEncryptor::GetWorkFolder()
{
    if (WorkFolder.isEmpty())
        WorkFolder = GetTempDirectory();
    return WorkFolder;
}

int TZEVBEncryptor::EncryptFile(const QString& source, const QString& target)
{
    Verifying = false;
    FTargetErrno = 0;
    const int result = Encrypt(source, target);
    Verifying = false;
    return result;
}

int TZEVBEncryptor::Encrypt(const QString& source, const QString& target)
{
    // The source is opened once, as the owner listed it: the file whose CRC is taken is the one
    // enciphered, never another swapped in at its name meanwhile.
    QString from = source;
    QFile in;
    auto open = [&](const QString& path) {
        in.close();
        const int fd = pf::OpenBackupFile(path, pf::NativePath(path), SourceLookup);
        if (fd >= 0 && !in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
            ::close(fd);
        return in.isOpen();
    };
    if (!open(from)) {
        if (OnLockedFile && FileExistsLong(from) && IsFileLocked(from)) {
            QString other = from;
            bool cancel = false;
            OnLockedFile(this, other, cancel);
            if (!cancel && !other.isEmpty())
                from = other;
        }
        if (from == source || !open(from))
            return erFailed;
    }
    bool read = false;
    const uint32_t crc = DeviceCRC32(in, nullptr, &read);
    if (!read)
        return erFailed;

    TReservedFile temp(FolderOfPath(target), kTempBase, kTempExtension);
    if (!temp.IsValid()) {
        FTargetErrno = errno != 0 ? errno : EIO;
        return erFailed;
    }
    const int enciphered = TZEVCrypt::EncryptOpenFile(in, temp.Name(), EncryptedFileHeader(crc));
    if (enciphered != 0) {
        FTargetErrno = LastErrorNumber();
        return enciphered;
    }

    // The check: the new file deciphered again into a private file, which goes right after.
    uint32_t check = 0;
    {
        TReservedFile verification(GetWorkFolder(), QStringLiteral("test"), QStringLiteral("decrypted"));
        if (!verification.IsValid())
            return erFailed;
        Verifying = true;
        const int deciphered = TZEVCrypt::DecryptFile(temp.Name(), verification.Name(), kHeaderSize);
        Verifying = false;
        if (deciphered != 0)
            return erFailed;
        check = FileCRC32Long(verification.Name());
    }
    if (check != crc)
        return erVerifyFailed;
    struct stat st;
    if (::fstat(in.handle(), &st) == 0) {
        const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
        (void)pf::SetTimesAt(AT_FDCWD, pf::NativePathBytes(temp.Name()), times);
    }
    // An encrypted file holds the owner's data: owner-only.
    if (temp.RenameOver(target, 0600))
        return erDone;
    FTargetErrno = errno != 0 ? errno : EIO;
    return erTargetNotReplaced;
}

int TZEVBEncryptor::DecryptFile(const QString& source, const QString& target)
{
    // The source is opened once: what is deciphered, measured and dated is that one file.
    QFile in;
    FSourceErrno = 0;
    if (!OpenSource(in, source)) {
        FSourceErrno = errno;
        return erFailed;
    }
    bool asking = false;
    for (;;) {
        if (asking) {
            QString password;
            bool cancel = false;
            if (!OnPassword)
                return erCancelled;
            OnPassword(this, source, password, cancel);
            if (cancel || password.isEmpty())
                return erCancelled;
            SetFileKey(ArchivePasswordBytes(password));
        }
        TReservedFile temp(FolderOfPath(target), kTempBase, kTempExtension);
        if (!temp.IsValid())
            return erFailed;
        if (DecryptOpenFile(in, temp.Name(), kHeaderSize) != 0) {
            // The cipher refuses the last block of a whole file deciphered with a wrong key (or
            // damaged): that is a wrong password, as a CRC mismatch is.
            if (LastError() == QLatin1String("Invalid file format") && WellFormed(in)) {
                asking = true;
                continue;
            }
            return erFailed;
        }
        // Exactly, upper case: other digits never match.
        if (QString::fromLatin1(HeaderText().mid(4, 8)) != HexCrc(FileCRC32Long(temp.Name()))) {
            asking = true;
            continue;
        }
        KeepModifiedTime(in, temp.Name());
        // The copy recorded no mode: the restored file is owner-only.
        return temp.RenameOver(target, 0600) ? erDone : erVerifyFailed;
    }
}
