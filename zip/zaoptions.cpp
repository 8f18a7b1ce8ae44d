/*
 * Decides how the volumes of a multi-volume archive are named and how large they may get, and maps
 * compression modes to level classes and zlib headers. GetVolumeFileName builds the expected name
 * from the base name, the volume number and the naming options, and when probing lets
 * ExistingVariant replace it with the name found on disk. Volume numbers count from 0, while the
 * numbers in file names count from 1.
 */
#include "zaoptions.h"

#include "zapaths.h"
#include "platform/paths.h"

#include <QDir>
#include <QFileInfo>

// A last volume known by its kind equals one known by number: Kind vkLast with no LastNumber
// matches Number 4 of LastNumber 4.
bool TZAVolumeNumberInfo::SameVolume(const TZAVolumeNumberInfo& other) const
{
    return (IsLast() && other.IsLast()) || (IsFirst() && other.IsFirst()) || (Number < 0 && Kind == other.Kind)
        || Number == other.Number;
}

int64_t TZASpanningOptions::VolumeSizeLimit(const TZAVolumeNumberInfo& volume) const
{
    // A positive first-volume size goes before the preset, but for volume 0 alone; 0 or less
    // leaves the preset in force.
    if (volume.IsFirst() && FFirstVolumeSize > 0)
        return FFirstVolumeSize;
    switch (FVolumeSize) {
    case vsAutoDetect: return -1;
    case vsCustom: return FCustomVolumeSize;
    case vs1_44MB: return 1457664;
    case vs100MB: return 104857600;
    case vs200MB: return 209715200;
    case vs250MB: return 262144000;
    case vs600MB: return 629145600;
    case vs650MB: return 681574400;
    case vs700MB: return 734003200;
    case vs4700MB: return 4928307200LL;
    }
    return -1;
}

namespace zevb::zip {

namespace {

// The name of an existing file that is `name` or differs from it only in case (volumes split by
// other tools use ".z01"); empty when there is none.
QString ExistingVariant(const QString& name)
{
    // The exact name is tried first, which spares listing the folder. Of several case variants the
    // first in the listing's name order wins, and the folder part stays as the caller wrote it.
    const QString native = platform::NativePath(name);
    if (native.isEmpty())
        return {};
    if (QFileInfo::exists(native))
        return name;
    const QFileInfo info(native);
    const QStringList entries = QDir(info.absolutePath()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& entry : entries) {
        if (entry.compare(info.fileName(), Qt::CaseInsensitive) == 0)
            return ExtractFilePath(name) + entry;
    }
    return {};
}

QString Numbered(const QString& folderBase, int number, const QString& ext)
{
    // Number 0 of "b" with ".zip" gives "b_001.zip". The padding is a minimum width: number 1233
    // gives "_1234".
    return folderBase + QLatin1Char('_') + QString::number(number + 1).rightJustified(3, QLatin1Char('0')) + ext;
}

} // namespace

bool IsSelfExtractingName(const QString& name)
{
    // Looks at the last extension alone: "setup.exe.zip" does not count.
    return ExtractFileExt(name).contains(QLatin1String(".exe"), Qt::CaseInsensitive);
}

QString GetVolumeFileName(const QString& name, int number, bool probe, TZASpanningMode mode,
                          bool advancedNaming, bool selfExtracting)
{
    const QString ext = ExtractFileExt(name);
    const QString folderBase = name.left(name.size() - ext.size());
    if (number < 0) {
        // The first volume of such a set is the ".exe" itself, so the last one needs an extension
        // of its own.
        if (mode == smSplitting && selfExtracting)
            return folderBase + QLatin1String(".ZIP");
        return name;
    }
    if (mode == smSpanning) {
        const QString spanExt = selfExtracting ? QStringLiteral(".exe") : ext;
        const QString plain = folderBase + spanExt;
        const QString numbered = Numbered(folderBase, number, spanExt);
        const QString first = advancedNaming ? numbered : plain;
        if (!probe)
            return first;
        // For number 1 of "b.zip" without advanced naming, "b.zip" is tried before "b_002.zip";
        // when neither exists, the preferred name is returned.
        for (const QString& candidate : {first, advancedNaming ? plain : numbered}) {
            const QString found = ExistingVariant(candidate);
            if (!found.isEmpty())
                return found;
        }
        return first;
    }
    // For "b.zip", number 0 gives "b.z01" and number 99 gives "b.z100"; with advanced naming
    // number 1 gives "b_002.zip".
    if (mode == smSplitting) {
        QString result;
        if (number == 0 && selfExtracting)
            result = folderBase + QLatin1String(".exe");
        else if (advancedNaming)
            result = Numbered(folderBase, number, ext);
        else
            result = folderBase + QLatin1String(".z") + QString::number(number + 1).rightJustified(2, QLatin1Char('0'));
        if (probe) {
            const QString found = ExistingVariant(result);
            if (!found.isEmpty())
                return found;
        }
        return result;
    }
    return name;
}

TZACompressionLevel CompressionLevelOfMode(int mode)
{
    if (mode <= 0)
        return clNone;
    if (mode <= 3)
        return clFastest;
    if (mode <= 6)
        return clNormal;
    return clMax;
}

int CompressionModeOfLevel(TZACompressionLevel level)
{
    // Not an exact inverse of CompressionLevelOfMode: mode 4 becomes clNormal and comes back as 6.
    // Modes 0, 1, 6 and 9 survive the round trip.
    switch (level) {
    case clNone: return 0;
    case clFastest: return 1;
    case clNormal: return 6;
    case clMax: return 9;
    }
    return 0;
}

void ZlibHeaderOfLevel(int level, uint8_t header[2])
{
    // zlib requires the two bytes, read as one big-endian number, to be a multiple of 31: 0x789C
    // is 30876, or 31 * 996. Neither byte can be changed alone.
    header[0] = 0x78;
    if (level == 1 || level == 2)
        header[1] = 0x01;
    else if (level == 3 || level == 4)
        header[1] = 0x5E;
    else if (level == 5 || level == 6)
        header[1] = 0x9C;
    else
        header[1] = 0xDA;
}

} // namespace zevb::zip
