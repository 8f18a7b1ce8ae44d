// The SMTP test server (tests/servers/smtpserver.py) with the messages it stored, and a mail
// read back by Python's mail parser.
#pragma once
#include "testservers.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

namespace testservers {

struct MailServer {
    QTemporaryDir out;
    TestServer server;
    // mode "plain", "starttls" or "tls" (certDir's <cert>.pem/.key); login: user "backup",
    // password "s3cret".
    bool Start(const QString& mode, const QString& certDir, bool login, const QString& cert = "server")
    {
        QStringList args{"--out", out.path(), "--mode", mode};
        if (mode == "starttls" || mode == "tls")
            args << "--cert" << certDir + "/" + cert + ".pem" << "--key" << certDir + "/" + cert + ".key";
        if (login)
            args << "--user" << "backup" << "--password" << "s3cret";
        return server.Start("smtpserver.py", args);
    }
    QList<QJsonObject> Messages() const
    {
        QList<QJsonObject> list;
        for (int i = 1;; ++i) {
            QFile f(out.path() + QStringLiteral("/msg-%1.json").arg(i));
            if (!f.open(QIODevice::ReadOnly))
                return list;
            list.append(QJsonDocument::fromJson(f.readAll()).object());
        }
    }
};

// The message as Python's mail parser reads it: headers, then each part's type, file name and
// decoded content (a binary part as Latin-1 text).
inline QJsonObject ParseMail(const QString& content)
{
    QProcess p;
    p.start("/usr/bin/python3", {"-c", R"(
import sys, json, email, email.policy
m = email.message_from_string(sys.stdin.read(), policy=email.policy.default)
parts = [{"type": q.get_content_type(), "filename": q.get_filename(),
          "content": q.get_content() if q.get_content_maintype() == "text" else q.get_content().decode("latin-1")}
         for q in (m.walk() if m.is_multipart() else [m]) if not q.is_multipart()]
print(json.dumps({"headers": {k.lower(): str(v) for k, v in m.items()}, "keys": [k for k, _ in m.items()], "parts": parts}))
)"});
    p.write(content.toLatin1());
    p.closeWriteChannel();
    p.waitForFinished(20000);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

} // namespace testservers
