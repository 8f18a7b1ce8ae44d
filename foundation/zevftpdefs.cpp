/*
 * Keeps the passwords of an FTP connection enciphered in its properties and copies one set of
 * settings onto another. The getters and setters go through the two free functions, which store
 * the cipher's text as Latin-1 bytes.
 */
#include "zevftpdefs.h"

#include "zevcrypt.h"
#include "zevxmlitems.h"

TZEVFTPConnectionParams::TZEVFTPConnectionParams(QObject* parent) : TZEVXMLObject(parent) { SetPrivateFile(true); }

QString DecipherStoredPassword(const QByteArray& enciphered)
{
    return GlobalCrypt().DecryptString(QString::fromLatin1(enciphered));
}

QByteArray EncipherStoredPassword(const QString& password)
{
    return GlobalCrypt().EncryptString(password).toLatin1();
}

QString TZEVFTPConnectionParams::GetPassword() const { return DecipherStoredPassword(PasswordEnc); }
void TZEVFTPConnectionParams::SetPassword(const QString& password) { PasswordEnc = EncipherStoredPassword(password); }
QString TZEVFTPConnectionParams::GetProxyPassword() const { return DecipherStoredPassword(ProxyPasswordEnc); }
void TZEVFTPConnectionParams::SetProxyPassword(const QString& password)
{
    ProxyPasswordEnc = EncipherStoredPassword(password);
}

void TZEVFTPConnectionParams::Assign(const TZEVFTPConnectionParams* source)
{
    if (!source || source == this)
        return;
    AssignPublishedValues(this, source);
    // The list property has no setter and each object owns its list, so the entries are handed
    // over apart.
    FAsciiExtensions->SetItems(source->FAsciiExtensions->Items());
}
