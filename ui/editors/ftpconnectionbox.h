// The FTP server entries of the Source and Destination pages: saved server, host, port, user,
// password and host directory, with browse, "Advanced..." and "Test...". The box keeps its own
// copy of the connection settings between Load and Store, so a page can be filled from one
// profile and written into another.
#pragma once
#include <QByteArray>
#include <QWidget>

class QComboBox;
class QLineEdit;
class QPushButton;
class TZEVButtonEdit;
class TZEVFTPConnectionParams;
class TZEVFTPServers;

class TZEVFTPConnectionBox : public QWidget {
    Q_OBJECT
public:
    // prefix names the children ("<prefix>Server", "<prefix>Host", ...).
    explicit TZEVFTPConnectionBox(const QString& prefix, QWidget* parent = nullptr);

    void Load(const TZEVFTPConnectionParams* params, const QByteArray& serverID, const QString& folder,
              const TZEVFTPServers* servers);
    // Writes the settings, the four fields from the edits (port 21 when not a number, password
    // enciphered) and the server ID.
    void Store(TZEVFTPConnectionParams* params, QByteArray& serverID) const;
    QString Folder() const;
    QString Host() const;
    // The first message of the server checks on the entries (port 0 when not a number), or empty.
    QString CheckEntries(const QString& folder) const;

    QComboBox* ServerBox() const { return FServer; }
    QLineEdit* HostEdit() const { return FHost; }
    QLineEdit* PortEdit() const { return FPort; }
    QLineEdit* UserEdit() const { return FUser; }
    QLineEdit* PasswordEdit() const { return FPassword; }
    TZEVButtonEdit* FolderEdit() const { return FFolder; }

private:
    void ServerChanged();
    void WriteEntries();
    void Browse();
    void Advanced();
    void Test();

    TZEVFTPConnectionParams* FParams;
    QByteArray FServerID;
    QComboBox* FServer;
    QLineEdit *FHost, *FPort, *FUser, *FPassword;
    TZEVButtonEdit* FFolder;
    QPushButton *FAdvanced, *FTest;
};
