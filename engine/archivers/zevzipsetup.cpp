/*
 * Turns a job's kind and its profile into settings on the ZIP component. SetupZipBackEnd first
 * sets what any kind of job needs and returns there unless an archive is to be created; after that
 * it applies path storage, splitting, compression, encryption and Zip64 from the profile. The two
 * mapping functions translate the profile's numbers, and what the job should log comes back in the
 * report.
 */
#include "archivers/zevzipsetup.h"

#include "archivers/zevzip.h"
#include "foundation/zevcommon.h"
#include "profile/backupset.h"

int ZipCompressionModeOfRatio(int compRatio)
{
    // A ratio outside 0 to 4 gets mode 7, the same as ratio 3, so an unexpected profile value
    // still compresses.
    switch (compRatio) {
    case 0: return 0;
    case 1: return 3;
    case 2: return 5;
    case 3: return 7;
    case 4: return 9;
    default: return 7;
    }
}

TZACryptoAlgorithm ZipCipherOfMethod(int method)
{
    switch (method) {
    case 1: return caAES_128;
    case 2: return caAES_192;
    case 3: return caAES_256;
    // Any number but 1 to 3 ends here, 0 included.
    default: return caPkzipClassic;
    }
}

TZEVZipSetupReport SetupZipBackEnd(TZEVZIP& zip, const TBackupSet& profile, const TZEVZipSetup& setup)
{
    TZEVZipSetupReport report;
    TZipArchiver& a = *zip.Archiver;
    a.SetTempDir(setup.JobFolder);
    a.SetInMemory(false);
    // Stays in force for jobs that return early; a job that creates an archive has it replaced by
    // the size test at the end.
    a.SetZip64Mode(zmAlways);
    a.SetUnicodeFilenames(true);
    // Names without the UTF-8 flag are read as the listing reads them (the DOS code page), so a
    // restore finds every entry the tree shows; jobs that write archives keep their names.
    a.Options().OEMFileNames = !(setup.JobKind == jkBackup || setup.JobKind == jkCleanup || setup.CreateArchive);
    a.Options().ShareMode = smShareDenyWrite;
    zip.DialogThread = setup.JobThread;
    zip.Interactive = setup.Interactive && setup.JobKind != jkTest;
    if (setup.JobKind == jkBackup || setup.JobKind == jkCleanup) {
        // Cleared first, so that masks already on the component do not add to the profile's.
        // "*.jpg, ,*.zip" gives two masks.
        a.NoCompressionMasks().clear();
        for (const QString& piece : profile.ZipNoCompressionFilters.split(QLatin1Char(','))) {
            const QString mask = piece.trimmed();
            if (!mask.isEmpty())
                a.NoCompressionMasks().append(mask);
        }
    }
    if (!setup.CreateArchive)
        return report;

    a.Options().StorePath = spNoPath;
    if (profile.VolumeSize > 0) {
        a.SetSpanningMode(smSplitting);
        a.SpanningOptions().SetAdvancedNaming(false);
        a.SpanningOptions().SetVolumeSize(vsCustom);
        a.SpanningOptions().SetCustomVolumeSize(int64_t(profile.VolumeSize));
        a.SpanningOptions().SetFirstVolumeSize(int64_t(profile.VolumeSize));
    } else {
        a.SetSpanningMode(smNone);
    }
    a.SetCompressionMode(ZipCompressionModeOfRatio(profile.CompRatio));

    // The password goes first: setting one on a component without one resets the method.
    const QString password = profile.CompEncrypt ? profile.GetCompPassword() : QString();
    if (!password.isEmpty()) {
        a.SetPassword(ArchivePasswordBytes(password));
        a.SetEncryptionMethod(ZipCipherOfMethod(int(profile.CompZipEncryptionMethod)));
    } else {
        a.SetPassword(QByteArray());
        a.SetEncryptionMethod(caPkzipClassic);
        // The password is also empty when encryption is off; only a profile that wanted encryption
        // gets the warning.
        if (profile.CompEncrypt) {
            report.EncryptionWithoutPassword = true;
            report.Warnings << ZEVTranslate("The archive password is empty: the archive is not encrypted.");
        }
    }

    // The shift is non-zero from 4294967296 bytes up: a total of 4294967295 gives 0 and leaves the
    // choice to zmAuto.
    report.Zip64 = profile.ZipForceZip64 || (uint64_t(setup.ByteTotal) >> 32) > 0;
    a.SetZip64Mode(report.Zip64 ? zmAlways : zmAuto);
    if (report.Zip64)
        report.Details << QStringLiteral("[ZIP] Using Zip64 format");
    return report;
}
