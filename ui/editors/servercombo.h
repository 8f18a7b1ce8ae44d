// The saved-server boxes of the editors: the titles of the servers kept in the work settings,
// each carrying its server, and a last entry "Custom..." for settings of the profile's own.
#pragma once
#include <QByteArray>

class QComboBox;
class TZEVFTPServer;
class TZEVFTPServers;
class TZEVSMTPServer;
class TZEVSMTPServers;

// Fills the box and selects the server whose ID equals serverID (without case), else "Custom...".
void FillFTPServerCombo(QComboBox* combo, const TZEVFTPServers* servers, const QByteArray& serverID);
void FillSMTPServerCombo(QComboBox* combo, const TZEVSMTPServers* servers, const QByteArray& serverID);
// The chosen saved server; nullptr for "Custom..." or no entry.
TZEVFTPServer* SelectedFTPServer(const QComboBox* combo);
TZEVSMTPServer* SelectedSMTPServer(const QComboBox* combo);
