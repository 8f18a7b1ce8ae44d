// The rows of the properties windows of the items and archives views, and the profile summary.
#include "profiles/backupsetmanager.h"

#include "zevactions.h"
#include "zevapplog.h"
#include "zevbservers.h"
#include "zevbsmtpparams.h"
#include "zevcommon.h"
#include "zevscheduleparams.h"
#include "zevstoragepath.h"

#include "platform/shownpaths.h"

#include <QDateTime>

namespace {

// Takes the bare English word as the translation key and adds the colon afterwards, so "Size"
// becomes the translated word plus ":".
QString Caption(const char* text)
{
    return ZEVTranslate(text) + QLatin1Char(':');
}

// Kinds without a name give an empty string. ArchiveProperties relies on this to leave out the
// Type row of a compressed archive of another kind.
QString KindName(TZVBAItemType kind)
{
    switch (kind) {
    case archFolder: return ZEVTranslate("Folder");
    case archZip: return ZEVTranslate("Zip");
    case archSQX: return ZEVTranslate("SQX");
    case arch7Zip: return ZEVTranslate("7-Zip");
    case archEncrypted: return ZEVTranslate("Encrypted");
    default: return {};
    }
}

// A DOS date-time (date in the high word) in the default date and time format.
QString DosDateTimeText(int32_t value)
{
    // Bits from the top: 7 for years since 1980, 4 month, 5 day, 5 hour, 6 minute, 5 half seconds.
    // 0x586F6DAF splits into 44, 3, 15, 13, 45 and 15, which is 2024-03-15 13:45:30.
    const uint32_t v = uint32_t(value);
    const QDate date(int((v >> 25) & 0x7F) + 1980, int((v >> 21) & 0x0F), int((v >> 16) & 0x1F));
    // Seconds are stored halved, so odd seconds cannot appear. A value of 0 has month 0 and day 0,
    // which makes the QDate invalid rather than 1980-01-01.
    const QTime time(int((v >> 11) & 0x1F), int((v >> 5) & 0x3F), int(v & 0x1F) * 2);
    return DefaultDateTimeText(QDateTime(date, time));
}

} // namespace

// Kinds not listed clear the title, so a string the caller reuses cannot keep the title of an
// earlier node.
void TBackupSetManager::GetCategoryTitle(int nodeKind, QString& title)
{
    switch (nodeKind) {
    case 14: title = ZEVTranslate("Local folders and files"); break;
    case 19: title = ZEVTranslate("Network files"); break;
    case 24: title = ZEVTranslate("FTP Files"); break;
    case 28: title = ZEVTranslate("Remote Workstations"); break;
    case 33: title = ZEVTranslate("Registry"); break;
    default: title.clear(); break;
    }
}

// Fills in only a title and an icon; a category has no rows of its own. The node kinds must stay
// in step with those in GetCategoryTitle, which supplies the title.
void TBackupSetManager::ShowCategoryProperties(int nodeKind)
{
    TZEVBPropertiesRequest request;
    GetCategoryTitle(nodeKind, request.Title);
    switch (nodeKind) {
    case 14: request.IconIndex = 0; break;
    case 19: request.IconIndex = 1; break;
    case 24: request.IconIndex = 3; break;
    case 33: request.IconIndex = 2; break;
    default: request.IconIndex = 255; break;
    }
    if (FOwner)
        FOwner->ShowProperties(request);
}

void TBackupSetManager::ShowPathProperties(const QString& path, const QString& title)
{
    TZEVBPropertiesRequest request;
    request.IconIndex = 8;
    // A title from the caller wins; only an empty one is replaced by the title derived from the
    // storage path.
    request.Title = title.isEmpty() ? StorageGroupTitle(path) : title;
    if (FOwner)
        FOwner->ShowProperties(request);
}

void TBackupSetManager::ShowServerProperties(const QString& name, int nodeKind)
{
    TZEVBPropertiesRequest request;
    request.Title = name;
    // Only kinds 20 and 25 set an icon and a Type row. Other kinds keep the request's default icon
    // and show the name alone.
    if (nodeKind == 20) {
        request.IconIndex = 0;
        request.Lines.append({Caption("Type"), ZEVTranslate("Workstation")});
    } else if (nodeKind == 25) {
        request.IconIndex = 4;
        request.Lines.append({Caption("Type"), ZEVTranslate("FTP Server")});
    }
    if (FOwner)
        FOwner->ShowProperties(request);
}

// Rows appear in the order in which they are added here. A null archive gives an untouched default
// request; a null profile only drops the rows read from the profile, namely sources, targets and
// backup type.
TZEVBPropertiesRequest TBackupSetManager::ArchiveProperties(TBackupSet* profile, TArchiveItem* archive)
{
    TZEVBPropertiesRequest request;
    if (!archive)
        return request;
    request.Title = archive->GetDisplayName();
    request.IconIndex = 10;
    request.Profile = profile;
    request.Archive = archive;
    request.SaveCommentAllowed = !archive->ThirdPartyArchive;
    // Both helpers hold the local request by reference, so they must not outlive this call.
    auto add = [&request](const QString& caption, const QString& value) { request.Lines.append({caption, value}); };
    // A row with empty caption and empty value serves as a blank line between groups.
    const auto spacer = [&request] { request.Lines.append({QString(), QString()}); };

    // Sources and targets are read from the profile, not from the archive, so a third-party
    // archive gets neither row even when a profile is given.
    if (!archive->ThirdPartyArchive && profile) {
        if (!profile->Cached_Sources.isEmpty())
            add(Caption("Source(s)"), zevb::platform::ShownText(profile->Cached_Sources));
        if (!profile->Cached_Targets.isEmpty())
            add(Caption("Target(s)"), zevb::platform::ShownText(profile->Cached_Targets));
    }
    const bool compressed = archive->StorageType == storeCompress;
    // The range test depends on the order of the enumeration: a kind placed between archZip and
    // archEncrypted would count as packed file by file.
    const bool perFile = archive->AIType >= archZip && archive->AIType <= archEncrypted;
    QString type;
    // With archZip, a compressed archive shows "Zip", while any other storage shows "Folder
    // (Zip)". With archFolder and uncompressed storage the row is just "Folder".
    if (compressed)
        type = KindName(archive->AIType);
    else
        type = KindName(archFolder) + (perFile ? QStringLiteral(" (") + KindName(archive->AIType) + QLatin1Char(')')
                                               : QString());
    if (!type.isEmpty())
        add(Caption("Type"), type);
    // -1 means the size is not known and drops the row; a size of 0 is still shown.
    if (archive->Size != -1)
        add(Caption("Size"), FormatFileSize(0, nullptr, archive->Size));
    // Compressed size and password apply to both packed forms, but the ratio is given only when
    // the archive as a whole is compressed.
    if (compressed || perFile) {
        add(Caption("Compressed Size"), FormatFileSize(0, nullptr, archive->CompressedSize));
        if (compressed)
            add(Caption("Compression Ratio"), QString::number(archive->GetCompressionPercent()) + QLatin1Char('%'));
        add(Caption("Password"), archive->GetPasswordText());
    }
    if (archive->RestoreSize != -1) {
        add(Caption("Restore size"), FormatFileSize(0, nullptr, archive->RestoreSize));
        // The blank line belongs to the restore size: when that is unknown, the date follows the
        // rows above directly.
        spacer();
    }
    add(Caption("Date"), DosDateTimeText(archive->DateAdded));
    if (profile) {
        const QString backupType = profile->GetBackupTypeText();
        if (!backupType.isEmpty()) {
            // Added only once the text is known to be non-empty, so no blank line is left without
            // a row after it.
            spacer();
            add(Caption("Backup Type"), backupType);
        }
    }
    if (archive->FilesTotal != -1)
        add(Caption("Files Total"), FormatThousands(QStringLiteral(","), archive->FilesTotal));
    if (archive->BackupType != bkFull) {
        add(Caption("Files Included"), QString::number(archive->FilesIncluded));
        add(Caption("Files Excluded"), QString::number(archive->FilesExcluded));
    }
    if (!archive->Managed)
        add(QStringLiteral("* ") + Caption("Versioning"), ZEVTranslate("Disabled"));
    // A volume size of 0 means the archive is not split, and the volume collection is then not
    // asked for.
    if (archive->VolumeSize != 0) {
        add(Caption("Spanned"), FormatThousands(QStringLiteral(","), archive->VolumeSize) + QStringLiteral(" ")
                                    + ZEVTranslate("bytes"));
        add(Caption("Volumes"), QString::number(archive->GetArchiveVolumeCollection()->Count()));
    }
    return request;
}

void TBackupSetManager::ShowArchiveProperties(TBackupSet* profile, TArchiveItem* archive)
{
    // ArchiveProperties would answer a null archive with an empty request, so stopping here keeps
    // a blank window from being shown.
    if (!archive)
        return;
    if (FOwner)
        FOwner->ShowProperties(ArchiveProperties(profile, archive));
}

void TBackupSetManager::GetProfileSummary(TBackupSet* profile, QStringList* lines)
{
    // With either pointer null the list keeps its old content; otherwise it is replaced, not
    // extended.
    if (!profile || !lines)
        return;
    lines->clear();
    auto add = [lines](const char* caption, const QString& value) {
        lines->append(ZEVTranslate(caption) + QStringLiteral(": ") + value);
    };
    // Captions that end in ":" themselves.
    auto addOwn = [lines](const char* caption, const QString& value) {
        lines->append(ZEVTranslate(caption) + QLatin1Char(' ') + value);
    };
    if (!profile->Cached_Sources.isEmpty())
        add("Source(s)", profile->Cached_Sources);
    if (!profile->Cached_Targets.isEmpty())
        add("Target", profile->Cached_Targets);
    // A cleanup profile counts as a backup only when it backs up first. Other profile types skip
    // the name, storage, method and backup type lines.
    if (profile->BackupSetType == bsBackup || (profile->BackupSetType == bsCleanup && profile->BackupFirst)) {
        add("Backup Name", profile->BackupFileName);
        if (profile->ArchiveStorageType == storeCompress)
            add("Storage", ZEVTranslate("Compressed file"));
        else if (profile->ArchiveStorageType == storeFlat)
            add("Storage", ZEVTranslate("Copy"));
        // Stays empty for job types that do not compress, and so decides below whether compression
        // mode and password are listed. jtEncrypt gets a method line only.
        QString method;
        switch (profile->JobType) {
        case jtZip: method = ZEVTranslate("Compress (Zip)"); break;
        case jtSQX: method = ZEVTranslate("Compress (SQX)"); break;
        case jt7Zip: method = ZEVTranslate("Compress (7-Zip)"); break;
        default: break;
        }
        if (!method.isEmpty()) {
            add("Method", method);
            add("Compression Mode", profile->GetCompressionLevelText());
            add("Password", profile->GetPasswordText());
        } else if (profile->JobType == jtEncrypt) {
            add("Method", ZEVTranslate("Encrypt"));
        }
        add("Backup Type", BackupTypeName(int(profile->BackupType)));
    }
    add("Logs", profile->LogDetailed ? ZEVTranslate("Detailed") : ZEVTranslate("Summary"));
    if (profile->LogAllFiles)
        add("Log every file", ZEVTranslate("Yes"));
    if (profile->BackupSetType == bsBackup)
        add("Save log to target directory", profile->LogToFileTargetEnabled ? ZEVTranslate("Yes") : ZEVTranslate("No"));
    if (profile->LogToFileCustomEnabled)
        addOwn("Save log to:", profile->LogToFileCustomPath);
    // When mail is on, the line shows the recipient, converted from UTF-8, in place of a plain
    // yes.
    addOwn("Send log in email to:",
           profile->LogMailEnabled ? QString::fromUtf8(profile->GetLogSMTPParams()->GetSMTPConnectionParams()->AddressTo) : ZEVTranslate("No"));
    addOwn("System logs:", profile->LogNTLogEnabled ? ZEVTranslate("Yes") : ZEVTranslate("No"));
    // These captions carry their colon inside the translation key, so they go through addOwn; add
    // would produce a second colon.
    const std::pair<const char*, int> counts[] = {
        {"Actions before run:", profile->GetActionsBefore()->Count()},
        {"Actions after run:", profile->GetActionsAfter()->Count()},
        {"Actions on error:", profile->GetActionsOnError()->Count()},
        {"Schedules:", profile->GetSchedules()->Count()},
    };
    // Empty lists are left out, so a profile without actions or schedules ends with the system log
    // line.
    for (const auto& [caption, count] : counts)
        if (count > 0)
            addOwn(caption, QString::number(count));
}
