// Stored connection settings of one FTP server. Every FTP connection of the suite is made from
// one; saved servers, profiles, profile items and the work settings embed them.
#pragma once
#include "zevxmlobject.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace zevftpdefs {
Q_NAMESPACE

enum TZEVFTPTransferMode { zevFTPTransferModePassive, zevFTPTransferModeActive };
Q_ENUM_NS(TZEVFTPTransferMode)
// The old protocol choices all negotiate TLS 1.2 or later; only zevFTPSSLNone means plain FTP.
enum TZEVFTPSSLMethod { zevFTPSSLNone, zevFTPSSLV2, zevFTPSSLV23, zevFTPSSLV3, zevFTPTLSV1 };
Q_ENUM_NS(TZEVFTPSSLMethod)
enum TZEVFTPProxyType {
    zfpcmUserSite, zfpcmSite, zfpcmOpen, zfpcmUserPass, zfpcmTransparent, zfpcmHttpProxyWithFtp, zfpcmNone
};
Q_ENUM_NS(TZEVFTPProxyType)
enum TZEVFTPCharsetMethod { zevFTPCharsetAutodetect, zevFTPCharsetForceUTF8, zevFTPCharsetCustom };
Q_ENUM_NS(TZEVFTPCharsetMethod)

} // namespace zevftpdefs

using namespace zevftpdefs;

// Passwords are kept enciphered with the program's string cipher (GlobalCrypt()); a file of
// this object alone is written mode 0600, and so must be its owners' files.
class TZEVFTPConnectionParams : public TZEVXMLObject {
    Q_OBJECT
    Q_PROPERTY(int EngineID MEMBER EngineID)
    Q_PROPERTY(QByteArray Host MEMBER Host)
    Q_PROPERTY(int Port MEMBER Port)
    Q_PROPERTY(QByteArray UserName MEMBER UserName)
    Q_PROPERTY(QByteArray PasswordEnc MEMBER PasswordEnc)
    Q_PROPERTY(bool TransferModeUseGlobal MEMBER TransferModeUseGlobal)
    Q_PROPERTY(zevftpdefs::TZEVFTPTransferMode TransferMode MEMBER TransferMode)
    Q_PROPERTY(zevftpdefs::TZEVFTPSSLMethod SSLMethod MEMBER SSLMethod)
    Q_PROPERTY(bool SSLOnData MEMBER SSLOnData)
    Q_PROPERTY(bool SSLImplicit MEMBER SSLImplicit)
    Q_PROPERTY(int ConnectTimeout MEMBER ConnectTimeout)
    Q_PROPERTY(int TransferTimeout MEMBER TransferTimeout)
    Q_PROPERTY(int RetryCount MEMBER RetryCount)
    Q_PROPERTY(int RetryWait MEMBER RetryWait)
    Q_PROPERTY(bool ResumeTransfers MEMBER ResumeTransfers)
    Q_PROPERTY(bool ProxyUseGlobal MEMBER ProxyUseGlobal)
    Q_PROPERTY(bool ProxyEnabled MEMBER ProxyEnabled)
    Q_PROPERTY(QByteArray ProxyHost MEMBER ProxyHost)
    Q_PROPERTY(int ProxyPort MEMBER ProxyPort)
    Q_PROPERTY(zevftpdefs::TZEVFTPProxyType ProxyType MEMBER ProxyType)
    Q_PROPERTY(QByteArray ProxyUserName MEMBER ProxyUserName)
    Q_PROPERTY(QByteArray ProxyPasswordEnc MEMBER ProxyPasswordEnc)
    Q_PROPERTY(zevftpdefs::TZEVFTPCharsetMethod CharsetMethod MEMBER CharsetMethod)
    Q_PROPERTY(int DataPortMax MEMBER DataPortMax)
    Q_PROPERTY(int DataPortMin MEMBER DataPortMin)
    Q_PROPERTY(int ExternalIPMode MEMBER ExternalIPMode)
    Q_PROPERTY(QByteArray ExternalIPAddress MEMBER ExternalIPAddress)
    Q_PROPERTY(qint64 DownloadSpeedLimit MEMBER DownloadSpeedLimit)
    Q_PROPERTY(qint64 UploadSpeedLimit MEMBER UploadSpeedLimit)
    Q_PROPERTY(TZEVXMLList* AsciiExtensions READ GetAsciiExtensions)
public:
    explicit TZEVFTPConnectionParams(QObject* parent = nullptr);

    int EngineID = 1; // 2 = second engine, anything else the default one
    QByteArray Host;
    int Port = 21;
    QByteArray UserName;
    QByteArray PasswordEnc;
    bool TransferModeUseGlobal = true;
    TZEVFTPTransferMode TransferMode = zevFTPTransferModePassive;
    TZEVFTPSSLMethod SSLMethod = zevFTPSSLNone;
    bool SSLOnData = true;
    bool SSLImplicit = false;
    int ConnectTimeout = 0;  // seconds
    int TransferTimeout = 0; // seconds
    int RetryCount = 3;
    int RetryWait = 3; // seconds
    bool ResumeTransfers = false;
    bool ProxyUseGlobal = true;
    bool ProxyEnabled = false;
    QByteArray ProxyHost;
    int ProxyPort = 8080;
    TZEVFTPProxyType ProxyType = zfpcmUserSite;
    QByteArray ProxyUserName;
    QByteArray ProxyPasswordEnc;
    TZEVFTPCharsetMethod CharsetMethod = zevFTPCharsetAutodetect;
    int DataPortMax = 0; // the global settings only, like the four below
    int DataPortMin = 0;
    int ExternalIPMode = 0; // 1 = announce ExternalIPAddress in active mode
    QByteArray ExternalIPAddress;
    qint64 DownloadSpeedLimit = 0; // bytes per second, 0 = none
    qint64 UploadSpeedLimit = 0;

    TZEVXMLList* GetAsciiExtensions() const { return FAsciiExtensions; }

    QString GetPassword() const;
    void SetPassword(const QString& password);
    QString GetProxyPassword() const;
    void SetProxyPassword(const QString& password);

    // Copies every property; nullptr changes nothing.
    void Assign(const TZEVFTPConnectionParams* source);

private:
    TZEVXMLList* FAsciiExtensions = new TZEVXMLList(this);
};

// The plain text of an enciphered password property and back, through GlobalCrypt().
QString DecipherStoredPassword(const QByteArray& enciphered);
QByteArray EncipherStoredPassword(const QString& password);
