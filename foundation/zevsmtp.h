// The mail sender: one message to an SMTP server, plain, with STARTTLS or with TLS from the
// first byte, with optional login (libcurl).
#pragma once
#include "zvbdefs.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

// The connection part of the SMTP settings, with the password already deciphered.
struct TZEVSMTPConnection {
    QString Host;
    int Port = 25;
    TZEVSMTPSSLMethod SSLMethod = zevSMTPSSLNone;
    TZEVSMTPAuthType AuthType = zsmtpAuthNone;
    QString UserName;
    QString Password;
    QString CAFile;              // trusted certificates; empty: the system store
    int ConnectTimeoutSeconds = 30;
    int StallTimeoutSeconds = 60; // a send that moves no byte for this long fails
};

class TZEVSMTP {
public:
    TZEVSMTP();
    TZEVSMTPConnection Connection;

    // The message. Address texts hold one or more addresses separated by "," or ";", each
    // "name <user@host>" or "user@host"; every To, CC and BCC address is a recipient.
    QString From;
    QString ReplyTo;
    QString Organization;
    QString To;
    QString CC;
    QString BCC;
    QString Subject;
    QString ContentType = QStringLiteral("text/plain"); // of the body
    QString Body;

    // Reads the file now; DisplayName is the attachment's file name in the mail. False when
    // the file cannot be read.
    bool AddAttachment(const QString& FileName, const QString& DisplayName);

    // Connects and sends. False with LastError set on any connection, TLS or protocol error
    // (for a refused command, the server's reply, with the login's user name and password in
    // any form the server may have repeated replaced by "*****").
    bool Send();
    QString LastError() const { return FLastError; }
    // Any thread: ends a running Send at once (its connection is shut down); this Send and every
    // later one fail with "Operation aborted".
    void Abort();
    // What Abort shares with a running Send.
    struct TAbortState;

    // The message as sent (headers and MIME body).
    QByteArray BuildMessage() const;
    // The address parts (user@host) of an address list; false for a malformed address.
    static bool ParseAddresses(const QString& list, QStringList& addresses, QStringList* displayForms = nullptr);

private:
    struct Attachment {
        QString Name;
        QByteArray Data;
    };
    QList<Attachment> FAttachments;
    QString FLastError;
    std::shared_ptr<TAbortState> FAbort;
};
// Not thread-safe per object; each sender (a job thread, the test mail) uses its own.

// Runs work (which waits on a server) and returns when it has ended; abort, called from the
// runner's thread, wakes the wait. A window's runner does the work on a worker behind its progress
// dialog, whose Cancel calls abort.
using TZEVNetworkRunner = std::function<void(const std::function<void()>& work, const std::function<void()>& abort)>;

// Sends the test mail of the SMTP settings dialogs after asking; shows the result. All
// boxes go through ShowMessageBox. The sending goes through runner (empty: on this thread).
// True when the mail was sent.
bool SendTestMail(const QString& Host, int Port, TZEVSMTPSSLMethod SSLMethod, bool UseAuthentication,
                  const QString& UserName, const QString& Password, const QString& From, const QString& ReplyTo,
                  const QString& Organization, const QString& To, const QString& CC, const QString& BCC,
                  const QString& CAFile = QString(), const TZEVNetworkRunner& runner = {});
