/*
 * Keeps the record of one archive and derives from its fields what is shown or looked up: sizes,
 * the names of files kept beside the archive, volume counts and password texts. The derived sizes
 * and file names turn on StorageType, since a flat folder and a compressed file are named and
 * measured differently. Passwords are held enciphered and pass through paired getters and setters.
 * A list class counts the records of one backup type.
 */
#include "archiveitem.h"

#include "backupset.h"
#include "zevsqlitedatabase.h"

#include "zevcommon.h"
#include "zevftpdefs.h"
#include "zevparams.h"
#include "zevxmlitems.h"

TArchiveItem::TArchiveItem(QObject* parent)
    : TZEVXMLCollectionItem(parent),
      FComment(new TZEVXMLList(this)),
      FArchiveVolumeCollection(new TZEVBFileCatalog(this)),
      FCatalog(new TArchiveCatalog(this))
{
}

// Defined here because the header only forward-declares TBackupSet and TZEVSQLiteQuery, and
// std::unique_ptr needs their full types to delete them.
TArchiveItem::~TArchiveItem() = default;

// Destroys the profile attached before, so pointers taken from StoredProfile() must not outlive
// this call.
void TArchiveItem::SetStoredProfile(std::unique_ptr<TBackupSet> profile) { FStoredProfile = std::move(profile); }

void TArchiveItem::Assign(const TArchiveItem& source)
{
    if (&source == this)
        return;
    AssignPublishedValues(this, &source);
    // The comment and the volume list are published as read-only pointers to owned objects, so
    // their contents are copied and each record keeps its own objects.
    FComment->SetItems(source.FComment->Items());
    FArchiveVolumeCollection->AssignRows(*source.FArchiveVolumeCollection);
}

QString TArchiveItem::GetCompPassword() const { return DecipherStoredPassword(CompPasswordEnc); }
void TArchiveItem::SetCompPassword(const QString& value) { CompPasswordEnc = EncipherStoredPassword(value); }
QString TArchiveItem::GetCompHPassword() const { return DecipherStoredPassword(CompHPasswordEnc); }
void TArchiveItem::SetCompHPassword(const QString& value) { CompHPasswordEnc = EncipherStoredPassword(value); }
QString TArchiveItem::GetEncPassword() const { return DecipherStoredPassword(EncPasswordEnc); }
void TArchiveItem::SetEncPassword(const QString& value) { EncPasswordEnc = EncipherStoredPassword(value); }

qint64 TArchiveItem::GetStoredSize() const
{
    switch (StorageType) {
    case storeFlat: return AIType == archFolder ? Size : CompressedSize;
    case storeCompress: return CompressedSize;
    default: return 0;
    }
}

namespace {
// The name of a file kept beside the archive: the archive's extension replaced (compressed) or
// the extension appended to the folder name (flat).
QString BesideArchive(const TArchiveItem& item, const QString& ext)
{
    switch (item.StorageType) {
    case storeCompress: return ChangeFileExt(item.FileName, QLatin1Char('.') + ext);
    case storeFlat: return item.FileName + QLatin1Char('.') + ext;
    default: return {};
    }
}
} // namespace

QString TArchiveItem::GetCatalogFileName() const { return BesideArchive(*this, QStringLiteral("acd")); }

QString TArchiveItem::GetLogFileName() const
{
    // Without this test a flat archive with no name would yield the bare extension, such as
    // ".txt".
    if (FileName.isEmpty())
        return {};
    switch (LogFormat) {
    case logfText: return BesideArchive(*this, QStringLiteral("txt"));
    case logfHTML: return BesideArchive(*this, QStringLiteral("html"));
    case logfRTF: return BesideArchive(*this, QStringLiteral("rtf"));
    default: return {};
    }
}

QString TArchiveItem::GetDisplayName() const
{
    if (StorageType == storeUnknown)
        return {};
    // Volumes of a 7-Zip archive carry a number after its extension, so "data.7z.001" is shown as
    // "data.7z".
    if (StorageType == storeCompress && AIType == arch7Zip && VolumeSize != 0)
        return ChangeFileExt(FileName, QString());
    return FileName;
}

int TArchiveItem::GetVolumeCount() const
{
    return StorageType != storeFlat && VolumeSize != 0 ? FArchiveVolumeCollection->Count() : 1;
}

QString TArchiveItem::GetVolumeCountText() const
{
    if (StorageType == storeFlat)
        return QStringLiteral("-");
    return VolumeSize != 0 ? QString::number(GetVolumeCount()) : QStringLiteral("1");
}

int TArchiveItem::GetCompressionPercent() const
{
    // A Size under 100 bytes makes s zero; it is reported as 100, which also avoids dividing by
    // zero. Results are capped at 100 for archives larger than their sources.
    const qint64 s = Size / 100;
    if (s <= 0)
        return 100;
    // CompressedSize against hundredths of Size: 250 of 1000 bytes is 25.
    return int(qMin<qint64>(100, CompressedSize / s));
}

QString TArchiveItem::GetPasswordText() const
{
    if (AIType == archFolder || AIType == archUnknown)
        return ZEVTranslate("N/A");
    if (!HasPassword && GetCompPassword().isEmpty())
        return ZEVTranslate("Absent");
    QString text = ZEVTranslate("Yes");
    // For SQX a stored header password counts even when the flag is not set; for 7-Zip the flag
    // alone decides.
    if ((AIType == archSQX && (HasHPassword || !GetCompHPassword().isEmpty())) || (AIType == arch7Zip && HasHPassword))
        text += QLatin1Char('/') + ZEVTranslate("Header");
    return text;
}

int TArchiveItems::CountOfType(TZEVBBackupType backupType) const
{
    int n = 0;
    for (int i = 0; i < Count(); ++i)
        n += GetItem(i)->BackupType == backupType;
    return n;
}
