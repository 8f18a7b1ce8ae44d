// Volume state and size limits of multi-volume archives, volume file names, the archiver's two
// option objects, and the compression level helpers.
#pragma once
#include <QString>
#include <cstdint>

enum TZASpanningMode { smNone, smSpanning, smSplitting };
enum TZAVolumeKind { vkFirst, vkLast, vkNumbered, vkUnknown };
enum TZAVolumeSize {
    vsAutoDetect, vsCustom, vs1_44MB, vs100MB, vs200MB, vs250MB, vs600MB, vs650MB, vs700MB, vs4700MB
};
enum TZAStorePathMode { spNoPath, spRelativePath, spFullPath, spFullPathWithDrive };
enum TZAOverwriteMode { omPrompt, omAlways, omNever, omIfNewer, omIfOlder };
enum TZAFileShareMode {
    smShareCompat = 0, smShareExclusive = 16, smShareDenyWrite = 32, smShareDenyRead = 48, smShareDenyNone = 64
};
enum TZACompressionLevel { clNone, clFastest, clNormal, clMax };

// Which volume of a multi-volume archive: Number 0 is the first, LastNumber -1 when unknown.
class TZAVolumeNumberInfo {
public:
    int32_t Number = -1;
    TZAVolumeKind Kind = vkUnknown;
    int32_t LastNumber = -1;

    bool IsFirst() const { return Number == 0; }
    bool IsLast() const { return (LastNumber == -1 && Kind == vkLast) || Number == LastNumber; }
    void SetFirst() { Number = 0; Kind = vkFirst; }
    void SetLast() { Number = LastNumber; Kind = vkLast; }
    void SetNumber(int32_t number) { Number = number; Kind = vkNumbered; }
    void Reset() { *this = TZAVolumeNumberInfo(); }
    // Both denote the same volume.
    bool SameVolume(const TZAVolumeNumberInfo& other) const;
    void Assign(const TZAVolumeNumberInfo& other) { *this = other; }
};

class TZASpanningOptions {
public:
    static constexpr int64_t MinCustomVolumeSize = 65536;

    bool AdvancedNaming() const { return FAdvancedNaming; }
    void SetAdvancedNaming(bool value) { FAdvancedNaming = value; }
    int64_t FirstVolumeSize() const { return FFirstVolumeSize; }
    void SetFirstVolumeSize(int64_t value) { FFirstVolumeSize = value; }
    TZAVolumeSize VolumeSize() const { return FVolumeSize; }
    void SetVolumeSize(TZAVolumeSize value) { FVolumeSize = value; }
    int64_t CustomVolumeSize() const { return FCustomVolumeSize; }
    // Values below 65,536 are stored as 65,536.
    void SetCustomVolumeSize(int64_t value) { FCustomVolumeSize = value < MinCustomVolumeSize ? MinCustomVolumeSize : value; }

    // Size limit of the volume in bytes; -1 when only the free disk space limits it.
    int64_t VolumeSizeLimit(const TZAVolumeNumberInfo& volume) const;
    void Assign(const TZASpanningOptions& other) { *this = other; }

private:
    bool FAdvancedNaming = false;
    int64_t FFirstVolumeSize = 0;
    TZAVolumeSize FVolumeSize = vsAutoDetect;
    int64_t FCustomVolumeSize = MinCustomVolumeSize;
};

// The archiver's path, overwrite, attribute, sharing and name options (plain fields: every
// value is valid).
class TZAOptions {
public:
    TZAStorePathMode StorePath = spRelativePath;
    bool Recurse = true;
    TZAFileShareMode ShareMode = smShareDenyNone;
    TZAOverwriteMode OverwriteMode = omAlways;
    bool CreateDirs = true;
    bool ReplaceReadOnly = true;
    // Folders that were there take an entry's recorded time where files are replaced unasked;
    // off, they keep it whatever the overwrite mode (a caller that judges what exists itself).
    bool ExistingFolderTimes = true;
    // An entry never takes the place of what is at its name: a file whose name is taken when it
    // is extracted or put in place, and a link whose name anything took by the time links are
    // made, is skipped (kExistsNotReplaced; omNever keeps them too, unsaid); a link entry of a
    // name an earlier link entry of the run took is skipped (kDuplicateNotReplaced).
    bool KeepExisting = false;
    bool SetAttributes = true;
    int SearchAttr = 0x28BF;
    bool FlushBuffers = true;
    bool OEMFileNames = true;
    // Extraction passes over entries whose data would end past the archive's end, without an
    // event: the caller names them itself.
    bool SkipDamaged = false;

    void Assign(const TZAOptions& other) { *this = other; }
};

namespace zevb::zip {

// The file name of a volume of the archive `name` (number 0 = first volume, -1 = last).
// `selfExtracting`: the archive has a stub (a prefix, an SFXStub) or an ".exe" name; see
// IsSelfExtractingName. With `probe` (spanning) the other naming is tried when the file does not
// exist, and in both multi-volume modes a file whose name differs from the expected one only in
// case is found and its real name returned.
QString GetVolumeFileName(const QString& name, int number, bool probe, TZASpanningMode mode,
                          bool advancedNaming, bool selfExtracting);
// Whether the extension of the name contains ".exe" (any case).
bool IsSelfExtractingName(const QString& name);

// Level class of a compression mode 0..9, and the mode of a level.
TZACompressionLevel CompressionLevelOfMode(int mode);
int CompressionModeOfLevel(TZACompressionLevel level);
// The two-byte zlib stream header that the deflate level (0..9) writes.
void ZlibHeaderOfLevel(int level, uint8_t header[2]);

} // namespace zevb::zip
