// The properties file of a log: written beside every log text file with the extension ".log"
// (job logs, the application log of each program), read by the log views.
#pragma once
#include "zevxmlobject.h"
#include "zvbdefs.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>

namespace zevlogdefs {
Q_NAMESPACE

// Who wrote the log.
enum TZEVBLogCreator { logcApp, logcProfile, logcService, logcCmd, logJob };
Q_ENUM_NS(TZEVBLogCreator)
// The overall level of the log.
enum TZEVLogType { logInfo, logWarning, logError };
Q_ENUM_NS(TZEVLogType)

} // namespace zevlogdefs

using namespace zevlogdefs;

class TZEVLogFileProperties : public TZEVXMLObject {
    Q_OBJECT
    Q_PROPERTY(zevlogdefs::TZEVBLogCreator LogCreator MEMBER LogCreator)
    Q_PROPERTY(zevlogdefs::TZEVLogType LogType MEMBER LogType)
    Q_PROPERTY(QString LogTitle MEMBER LogTitle)
    Q_PROPERTY(QString ProfileName MEMBER ProfileName)
    Q_PROPERTY(QByteArray ProfileID MEMBER ProfileID)
    Q_PROPERTY(zvbdefs::TZEVBackupSetType ProfileType MEMBER ProfileType)
    Q_PROPERTY(QString Path MEMBER Path)
    Q_PROPERTY(QString HtmlPath MEMBER HtmlPath)
    Q_PROPERTY(int FileDate MEMBER FileDate)
    Q_PROPERTY(qint64 Size MEMBER Size)
public:
    explicit TZEVLogFileProperties(QObject* parent = nullptr) : TZEVXMLObject(parent) {}

    // The properties file of a log text file: the same name with the extension ".log".
    static QString PropertiesFileName(const QString& logFileName);

    zevlogdefs::TZEVBLogCreator LogCreator = zevlogdefs::logcApp;
    zevlogdefs::TZEVLogType LogType = zevlogdefs::logInfo;
    QString LogTitle;
    QString ProfileName;
    QByteArray ProfileID;
    zvbdefs::TZEVBackupSetType ProfileType = zvbdefs::bsBackup;
    QString Path;
    QString HtmlPath;
    int FileDate = 0; // DOS date-time
    qint64 Size = 0;
};
