/*
 * Converts the MySQL password between plain text and the enciphered bytes in MySQLPasswordEnc.
 */
#include "zevmysqlparams.h"
#include "zevftpdefs.h"

QString TZEVMySQLParams::GetPassword() const { return DecipherStoredPassword(MySQLPasswordEnc); }

void TZEVMySQLParams::SetPassword(const QString& password) { MySQLPasswordEnc = EncipherStoredPassword(password); }
