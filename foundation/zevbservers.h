// Saved FTP servers, remote workstations and SMTP servers (kept in the work settings and named
// by ServerID from profiles and items), and the SMTP server and message settings. They hold
// enciphered passwords: their own files are written mode 0600.
#pragma once
#include "zevftpdefs.h"
#include "zevxmlitems.h"
#include "zevxmlobject.h"
#include "zvbdefs.h"

// What the three kinds of saved server have in common.
class TZEVSavedServer : public TZEVXMLCollectionItem {
    Q_OBJECT
    Q_PROPERTY(QByteArray ServerID MEMBER ServerID)
    Q_PROPERTY(QByteArray Title MEMBER Title)
public:
    explicit TZEVSavedServer(QObject* parent = nullptr) : TZEVXMLCollectionItem(parent) {}
    QByteArray ServerID; // named by FTPServerID, RemoteWSServerID or SMTPServerID
    QByteArray Title;
};

class TZEVFTPServer : public TZEVSavedServer {
    Q_OBJECT
    Q_PROPERTY(TZEVFTPConnectionParams* FTPConnectionParams READ GetFTPConnectionParams)
public:
    explicit TZEVFTPServer(QObject* parent = nullptr) : TZEVSavedServer(parent) {}
    TZEVFTPConnectionParams* GetFTPConnectionParams() const { return FParams; }

private:
    TZEVFTPConnectionParams* FParams = new TZEVFTPConnectionParams(this);
};

class TZEVRemoteWSServer : public TZEVSavedServer {
    Q_OBJECT
    Q_PROPERTY(TZEVFTPConnectionParams* RemoteWSConnectionParams READ GetRemoteWSConnectionParams)
public:
    explicit TZEVRemoteWSServer(QObject* parent = nullptr) : TZEVSavedServer(parent) {}
    TZEVFTPConnectionParams* GetRemoteWSConnectionParams() const { return FParams; }

private:
    TZEVFTPConnectionParams* FParams = new TZEVFTPConnectionParams(this);
};

class TZEVBSMTPConnectionParams : public TZEVXMLObject {
    Q_OBJECT
    Q_PROPERTY(QByteArray Host MEMBER Host)
    Q_PROPERTY(int Port MEMBER Port)
    Q_PROPERTY(zvbdefs::TZEVSMTPAuthType AuthType MEMBER AuthType)
    Q_PROPERTY(zvbdefs::TZEVSMTPSSLMethod SSLMethod MEMBER SSLMethod)
    Q_PROPERTY(QByteArray UserName MEMBER UserName)
    Q_PROPERTY(QByteArray PasswordEnc MEMBER PasswordEnc)
    Q_PROPERTY(bool DefineSubject MEMBER DefineSubject)
    Q_PROPERTY(QByteArray Subject MEMBER Subject)
    Q_PROPERTY(QByteArray AddressFrom MEMBER AddressFrom)
    Q_PROPERTY(QByteArray AddressReplyTo MEMBER AddressReplyTo)
    Q_PROPERTY(QByteArray Organization MEMBER Organization)
    Q_PROPERTY(bool DefineRecipients MEMBER DefineRecipients)
    Q_PROPERTY(QByteArray AddressTo MEMBER AddressTo)
    Q_PROPERTY(QByteArray AddressCC MEMBER AddressCC)
    Q_PROPERTY(QByteArray AddressBCC MEMBER AddressBCC)
    Q_PROPERTY(bool UseBodyPrefix MEMBER UseBodyPrefix)
    Q_PROPERTY(TZEVXMLList* BodyPrefix READ GetBodyPrefix)
public:
    explicit TZEVBSMTPConnectionParams(QObject* parent = nullptr) : TZEVXMLObject(parent) { SetPrivateFile(true); }

    QByteArray Host;
    int Port = 25;
    TZEVSMTPAuthType AuthType = zsmtpAuthNone;
    TZEVSMTPSSLMethod SSLMethod = zevSMTPSSLNone;
    QByteArray UserName;
    QByteArray PasswordEnc;
    bool DefineSubject = false;
    QByteArray Subject;
    QByteArray AddressFrom;
    QByteArray AddressReplyTo;
    QByteArray Organization;
    bool DefineRecipients = false;
    QByteArray AddressTo;
    QByteArray AddressCC;
    QByteArray AddressBCC;
    bool UseBodyPrefix = false;
    TZEVXMLList* GetBodyPrefix() const { return FBodyPrefix; }

    QString GetPassword() const { return DecipherStoredPassword(PasswordEnc); }
    void SetPassword(const QString& password) { PasswordEnc = EncipherStoredPassword(password); }

    // Takes the server's connection and sender settings (the password still enciphered); the
    // recipients only when the source defines them, the subject likewise. DefineSubject,
    // DefineRecipients, UseBodyPrefix and BodyPrefix stay. nullptr changes nothing.
    void AssignServer(const TZEVBSMTPConnectionParams* source);

private:
    TZEVXMLList* FBodyPrefix = new TZEVXMLList(this);
};

class TZEVSMTPServer : public TZEVSavedServer {
    Q_OBJECT
    Q_PROPERTY(TZEVBSMTPConnectionParams* SMTPConnectionParams READ GetSMTPConnectionParams)
public:
    explicit TZEVSMTPServer(QObject* parent = nullptr) : TZEVSavedServer(parent) {}
    TZEVBSMTPConnectionParams* GetSMTPConnectionParams() const { return FParams; }

private:
    TZEVBSMTPConnectionParams* FParams = new TZEVBSMTPConnectionParams(this);
};

// FindByID: the first server whose ServerID equals id without case; nullptr for an empty id or none.
class TZEVFTPServers : public TZEVXMLItems<TZEVFTPServer> {
    Q_OBJECT
public:
    explicit TZEVFTPServers(QObject* parent = nullptr) : TZEVXMLItems(parent) { SetPrivateFile(true); }
    TZEVFTPServer* FindByID(const QByteArray& id) const { return FindByTextKey(id, &TZEVSavedServer::ServerID); }
};

class TZEVRemoteWSServers : public TZEVXMLItems<TZEVRemoteWSServer> {
    Q_OBJECT
public:
    explicit TZEVRemoteWSServers(QObject* parent = nullptr) : TZEVXMLItems(parent) { SetPrivateFile(true); }
};

class TZEVSMTPServers : public TZEVXMLItems<TZEVSMTPServer> {
    Q_OBJECT
public:
    explicit TZEVSMTPServers(QObject* parent = nullptr) : TZEVXMLItems(parent) { SetPrivateFile(true); }
    TZEVSMTPServer* FindByID(const QByteArray& id) const { return FindByTextKey(id, &TZEVSavedServer::ServerID); }
};
