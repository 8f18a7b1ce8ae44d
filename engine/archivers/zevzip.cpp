/*
 * Adapts the ZIP archiver object to the common back end interface: naming, listing, size totals,
 * checked creation and failure texts. The constructor hooks the archiver's password and file
 * failure events to this object, so control comes back from the archiver to AskPassword and
 * IgnoreFileFailure. The archiver holds the name in force; ArchiveName is a copy that
 * GetArchiveName refreshes.
 */
#include "archivers/zevzip.h"

#include "archivers/zevcompressorgetpass.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "platform/fileops.h"
#include "platform/heldfolder.h"
#include "platform/paths.h"
#include "zip/zaexception.h"

#include <cstring>
#include <exception>

namespace {
// 63 sets the low six attribute bits, the folder bit 16 among them.
constexpr uint32_t kListAttributes = 63;
constexpr uint32_t kFolderBit = 16;
constexpr int64_t kSmallestArchive = 100;
} // namespace

TZEVZIP::TZEVZIP() : Archiver(new TZipArchiver), FArchiver(Archiver)
{
    // Both handlers capture this, which stays valid because the base class forbids copying and the
    // object keeps its address.
    Archiver->OnPassword = [this](TZABaseArchiver* sender, const QString& fileName, QByteArray& newPassword,
                                  bool& skipFile) { AskPassword(sender, fileName, newPassword, skipFile); };
    Archiver->OnProcessFileFailure = [this](TZABaseArchiver* sender, const QString& fileName,
                                            TZAProcessOperation operation, int nativeError, int errorCode,
                                            const QString& errorMessage, TZAAction& action) {
        IgnoreFileFailure(sender, fileName, operation, nativeError, errorCode, errorMessage, action);
    };
}

TZEVZIP::~TZEVZIP() = default;

QString TZEVZIP::GetArchiveName()
{
    ArchiveName = Archiver->FileName();
    return ArchiveName;
}

void TZEVZIP::SetArchiveName(const QString& value)
{
    ArchiveName = value;
    Archiver->SetFileName(value);
}

int TZEVZIP::ListFiles(const QString& mask, TZEVArchiveFiles* files)
{
    FileCount = 0;
    if (files)
        files->Clear();
    TZAArchiveItem item;
    // No match is still a success: the answer is 0 with FileCount 0.
    if (!Archiver->FindFirst(mask.isEmpty() ? QStringLiteral("*.*") : mask, item, kListAttributes))
        return 0;
    do {
        // A folder entry is listed with a "\" after its name (an empty folder is restored too).
        const bool folder = item.Attributes & kFolderBit;
        // Files alone are counted, while the collection also receives folders: three files and one
        // folder give FileCount 3 and four items.
        if (!folder)
            ++FileCount;
        if (!files)
            continue;
        // Sizes above INT64_MAX are capped, as a plain cast would turn them negative. The date
        // goes into the high word: date 0x5821 and time 0x6000 give 0x58216000.
        TZEVArchiveItem* entry = files->AddEntry(
            item.EntryFolder + item.EntryFile + (folder ? QStringLiteral("\\") : QString()), item.IsEncrypted, int64_t(std::min<uint64_t>(item.PackedSize, INT64_MAX)),
            int64_t(std::min<uint64_t>(item.UnpackedSize, INT64_MAX)), int(item.PackRatio),
            int32_t(uint32_t(item.DosDate) << 16 | item.DosTime), item.Crc, item.Attributes, QString::fromLatin1(item.Remark));
        // The figure claimed depends on the damage: the unpacked size when the stored bytes cannot
        // hold it, otherwise the packed size.
        if (item.DataBeyondEnd)
            entry->Damage = item.SizeBeyondData ? DamageText(item.UnpackedSize, false, true, item.PackedSize)
                                                : DamageText(item.PackedSize, item.HeaderBeyondEnd);
    } while (Archiver->FindNext(item));
    return 0;
}

void TZEVZIP::AddFilesChecked()
{
    Archiver->AddFiles();
    const QString name = GetArchiveName();
    // A file of 99 bytes counts as failed and is removed, one of 100 is kept. A bare ZIP without
    // entries has 22 bytes, so it fails here too.
    if (FileSizeOf(name) >= kSmallestArchive)
        return;
    // The archive is closed before its file is removed. A failure to close is swallowed so that
    // the removal and the error below still happen.
    try {
        Archiver->CloseArchive();
    } catch (...) {
    }
    zevb::platform::RemoveJobFile(zevb::platform::NativePath(name));
    throw EZEVCompressorException(ZEVTranslate("Cannot create archive."));
}

QString TZEVZIP::OverlapText()
{
    return ZEVTranslate("entries overlap");
}

QString TZEVZIP::DamageText(uint64_t claimed, bool headerBeyondEnd, bool sizeBeyondData, uint64_t packed)
{
    if (headerBeyondEnd)
        return ZEVTranslate("its local header lies past the end of the archive");
    if (sizeBeyondData)
        return ZEVTranslate("its size claims %1 bytes, more than its %2 stored bytes can hold")
            .arg(FormatThousands(QStringLiteral(","), qint64(std::min<uint64_t>(claimed, INT64_MAX))),
                 FormatThousands(QStringLiteral(","), qint64(std::min<uint64_t>(packed, INT64_MAX))));
    return ZEVTranslate("its data claims %1 bytes, more than the archive holds")
        .arg(FormatThousands(QStringLiteral(","), qint64(std::min<uint64_t>(claimed, INT64_MAX))));
}

QString TZEVZIP::FailureReason() const
{
    return SystemReason(FailureCode());
}

int TZEVZIP::FailureCode() const
{
    int code = 0;
    // Inside a catch block this is the exception being handled, elsewhere it is null. Null,
    // another exception type or a system error of 0 all fall back to the archiver's last system
    // error.
    if (const std::exception_ptr failure = std::current_exception()) {
        try {
            std::rethrow_exception(failure);
        } catch (const EZAException& e) {
            code = e.SystemError();
        } catch (...) {
        }
    }
    return code != 0 ? code : Archiver->LastSystemError();
}

QString TZEVZIP::SystemReason(int systemError)
{
    // The leading ": " lets the result be appended straight to a message, and 0 adds nothing. On
    // Linux 13 gives ": Permission denied" in the C locale.
    return systemError == 0 ? QString() : QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(systemError));
}

// Adds up the sizes the entries state, without unpacking anything; 0 when nothing matches.
int64_t TZEVZIP::GetUncompressedSize()
{
    int64_t total = 0;
    TZAArchiveItem item;
    if (!Archiver->FindFirst(QStringLiteral("*"), item, kListAttributes))
        return 0;
    do {
        if (!(item.Attributes & kFolderBit))
            total += int64_t(item.UnpackedSize);
    } while (Archiver->FindNext(item));
    return total;
}

void TZEVZIP::AskPassword(TZABaseArchiver*, const QString& fileName, QByteArray& newPassword, bool& skipFile)
{
    // An owner's handler decides alone: it writes newPassword and skipFile directly, and no dialog
    // follows even when Interactive is set.
    if (OnPasswordRequest) {
        OnPasswordRequest(this, fileName, false, newPassword, skipFile);
        return;
    }
    FPasswordFileName = fileName;
    if (!Interactive) {
        newPassword.clear();
        skipFile = true;
        return;
    }
    QString typed;
    // A cancel leaves FPassword as it was, so newPassword may carry an earlier answer; skipFile is
    // what tells the two outcomes apart.
    if (ShowPasswordDialog(DialogThread, Archiver->FileName(), QStringLiteral("Zip"), false, typed) == mrOk) {
        FPassword = ArchivePasswordBytes(typed);
        FSkip = false;
    } else {
        FSkip = true;
    }
    newPassword = FPassword;
    skipFile = FSkip;
}

void TZEVZIP::IgnoreFileFailure(TZABaseArchiver*, const QString&, TZAProcessOperation, int, int, const QString&,
                                TZAAction& action)
{
    // The same action is chosen whatever the operation or error, so the failure details passed in
    // have no influence.
    action = fxaIgnore;
}
