// How a job sets up its ZIP back end: the component settings of a new back end by job kind, and,
// when the job creates an archive, the settings of that archive from the profile and the job's
// byte total. Event handlers are the job's to assign.
#pragma once
#include "foundation/zevbjobowner.h"
#include "zip/zacrypto.h"

#include <QString>
#include <QStringList>
#include <cstdint>

class QThread;
class TBackupSet;
class TZEVZIP;

struct TZEVZipSetup {
    TBackupJobKind JobKind = jkBackup;
    QString JobFolder;          // the job's own folder (Windows form): the component's TempDir
    QThread* JobThread = nullptr;
    bool Interactive = true;    // false: no password prompt (a test job never prompts)
    bool CreateArchive = false; // the job is about to create an archive with it
    int64_t ByteTotal = 0;      // the job's byte total (with CreateArchive)
};

struct TZEVZipSetupReport {
    bool Zip64 = false;               // Zip64 records are written whatever the sizes
    bool EncryptionWithoutPassword = false; // encryption is on but the password is empty
    QStringList Details;              // lines for the job's log, in order
    QStringList Warnings;
};

TZEVZipSetupReport SetupZipBackEnd(TZEVZIP& zip, const TBackupSet& profile, const TZEVZipSetup& setup);

// The ZIP compression mode (0..9) of a profile's CompRatio, and the cipher of its
// CompZipEncryptionMethod.
int ZipCompressionModeOfRatio(int compRatio);
TZACryptoAlgorithm ZipCipherOfMethod(int method);
