// Enumerations shared by the profile model, the engine and the user interface. Their member
// names are written to and read from the XML files, so they are part of the file formats.
#pragma once
#include <QMetaEnum>
#include <QObject>
#include <QString>

namespace zvbdefs {
Q_NAMESPACE

enum TZEVBLayout { layoutFull, layoutSideBySide, layoutTabbed, layoutColumn, layoutMini, layoutUndefined };
Q_ENUM_NS(TZEVBLayout)
enum TZEVFileType { ftFile, ftFolder, ftNone };
Q_ENUM_NS(TZEVFileType)
enum TZEVBJobProgressNotificationMode { progressnotifMinimal, progressnotifFull };
Q_ENUM_NS(TZEVBJobProgressNotificationMode)
enum TZEVBackupSetType { bsBackup, bsSync, bsCleanup, bsNotDefined, bsEncrypt };
Q_ENUM_NS(TZEVBackupSetType)
enum TZVBBSItemType { biUndefined, biFiles, biRegistry, biFTPFiles, biSync, biPlugin, biRemoteWS };
Q_ENUM_NS(TZVBBSItemType)
enum TZEVBSyncType { syncLocalLocal, syncLocalFTP };
Q_ENUM_NS(TZEVBSyncType)
enum TZEVBZipEncryptionMethod { zePkzipClassic, zeAES128, zeAES192, zeAES256, zeNone };
Q_ENUM_NS(TZEVBZipEncryptionMethod)
enum TZEVBCopyPolicy {
    optCopyNewer, optCopyOlder, optCopyLarger, optCopySmaller, optCopyLR, optCopyRL, optCopyNone, optCopyUnknown
};
Q_ENUM_NS(TZEVBCopyPolicy)
enum TZEVBLocation { locLocalLan, locFTP, locCDRW, locISOImage, locRemoteWS, locLocal, locLan };
Q_ENUM_NS(TZEVBLocation)
enum TZEVBBackupType { bkFull, bkIncremental, bkDifferential, bkDefault };
Q_ENUM_NS(TZEVBBackupType)
enum TZEVBStorageType { storeCompress, storeFlat, storeUnknown };
Q_ENUM_NS(TZEVBStorageType)
enum TZVBJobType { jtZip, jtCopy, jtSQX, jt7Zip, jtEncrypt };
Q_ENUM_NS(TZVBJobType)
enum TZEVBJobInitiator { jiNormal, jiSchedule, jiShortcut, jiCommandLine, jiWebadmin, jiZEVSchedule };
Q_ENUM_NS(TZEVBJobInitiator)
enum TZEVSMTPAuthType { zsmtpAuthNone, zsmtpAuthDefault };
Q_ENUM_NS(TZEVSMTPAuthType)
enum TZEVSMTPSSLMethod { zevSMTPSSLNone, zevSMTPSSLStartTLS, zevSMTPSSLTLS };
Q_ENUM_NS(TZEVSMTPSSLMethod)
enum TZVBAItemType { archFolder, archZip, archSQX, arch7Zip, archEncrypted, archUnknown };
Q_ENUM_NS(TZVBAItemType)
enum TZEVBCatalogType { catalogDBV1, catalogNone };
Q_ENUM_NS(TZEVBCatalogType)
enum TZEVBPurgeOptions { purgeKeepLast, purgeKeepDays };
Q_ENUM_NS(TZEVBPurgeOptions)
enum TZEVBLogFormat { logfNone, logfText, logfHTML, logfRTF };
Q_ENUM_NS(TZEVBLogFormat)
enum TZEVSchedulerEngine { schedulerZEVV1, schedulerWin };
Q_ENUM_NS(TZEVSchedulerEngine)
enum TZEVScheduleRecurringKind { zsrkOneShot, zsrkDaily, zsrkWeekly, zsrkMonthly, zsrkYearly };
Q_ENUM_NS(TZEVScheduleRecurringKind)
enum TZEVScheduleTimeUnit { schMillisec, schSecond, schMinute, schHour };
Q_ENUM_NS(TZEVScheduleTimeUnit)
enum TZEVScheduleEndType { schetNone, schetDate, schetTriggerCount, schetDayCount };
Q_ENUM_NS(TZEVScheduleEndType)

// Declared by the common routines (shredding and exit actions).
enum TZEVShredMode { shredNone, shredSimple, shredDOD3X, shredNSA7X };
Q_ENUM_NS(TZEVShredMode)
enum TZEVExitMode { exitNone, exitApplication, exitShutDown, exitHibernate, exitStandby, exitLogoff };
Q_ENUM_NS(TZEVExitMode)

// The stored name of an enumeration value, and the value of a stored name (exact match;
// -1 when the name is not a member).
template <typename E>
QString EnumName(E value)
{
    return QString::fromLatin1(QMetaEnum::fromType<E>().valueToKey(int(value)));
}
template <typename E>
int EnumValue(const QString& name)
{
    bool ok = false;
    const int v = QMetaEnum::fromType<E>().keyToValue(name.toLatin1().constData(), &ok);
    return ok ? v : -1;
}

} // namespace zvbdefs

using namespace zvbdefs;
