// The settings of one MySQL item (the item's PluginData): server, account, database, tables and
// dump options. The password is kept enciphered with the program's string cipher.
#pragma once
#include "zevxmlobject.h"

#include <QByteArray>
#include <QString>

// Offers its settings as Qt properties, so the meta-object system can reach them by name. The
// MEMBER properties read and write the public fields directly, with no setter in between.
// MySQLTables has a getter only, so its list is filled in place and not replaced. The password
// property carries the enciphered bytes; plain text goes through GetPassword and SetPassword.
class TZEVMySQLParams : public TZEVXMLObject {
    Q_OBJECT
    Q_PROPERTY(QString MySQLServer MEMBER MySQLServer)
    Q_PROPERTY(int MySQLPort MEMBER MySQLPort)
    Q_PROPERTY(QString MySQLAccountName MEMBER MySQLAccountName)
    Q_PROPERTY(QByteArray MySQLPasswordEnc MEMBER MySQLPasswordEnc)
    Q_PROPERTY(QString MySQLDatabase MEMBER MySQLDatabase)
    Q_PROPERTY(bool AllTables MEMBER AllTables)
    Q_PROPERTY(TZEVXMLList* MySQLTables READ GetMySQLTables)
    Q_PROPERTY(bool UseSameSQL MEMBER UseSameSQL)
    Q_PROPERTY(bool UseCreateTable MEMBER UseCreateTable)
    Q_PROPERTY(bool UseDropTables MEMBER UseDropTables)
    Q_PROPERTY(bool UseLockTables MEMBER UseLockTables)
    Q_PROPERTY(bool UseCInsert MEMBER UseCInsert)
    Q_PROPERTY(bool UseMLInsert MEMBER UseMLInsert)
    Q_PROPERTY(bool UseSQLWhere MEMBER UseSQLWhere)
    Q_PROPERTY(QString SQLWhere MEMBER SQLWhere)
public:
    explicit TZEVMySQLParams(QObject* parent = nullptr) : TZEVXMLObject(parent) {}

    QString MySQLServer;
    int MySQLPort = 3306;
    QString MySQLAccountName;
    // Set it with SetPassword: GetPassword deciphers whatever bytes are here.
    QByteArray MySQLPasswordEnc;
    QString MySQLDatabase;
    bool AllTables = false;
    bool UseSameSQL = false;
    bool UseCreateTable = true;
    bool UseDropTables = true;
    bool UseLockTables = true;
    bool UseCInsert = true;
    bool UseMLInsert = false;
    bool UseSQLWhere = false;
    QString SQLWhere; // the user's own condition, dumped as typed

    TZEVXMLList* GetMySQLTables() const { return FMySQLTables; }

    QString GetPassword() const;
    void SetPassword(const QString& password);

private:
    // Made once, with this object as its parent; no method replaces it, so the getter's pointer
    // stays the same.
    TZEVXMLList* FMySQLTables = new TZEVXMLList(this);
};
