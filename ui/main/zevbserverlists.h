// The report lists of the saved FTP and SMTP servers (options dialog): one row per server in
// collection order with title, host and port; each row carries its server entry.
#pragma once

class QTreeWidget;
class QTreeWidgetItem;
class TZEVBWorkSettings;
class TZEVSavedServer;

// Clears the list and adds the rows; nothing more without settings.
void FillFTPServerList(const TZEVBWorkSettings* settings, QTreeWidget* list);
void FillSMTPServerList(const TZEVBWorkSettings* settings, QTreeWidget* list);
// The server entry of a row; nullptr for none.
TZEVSavedServer* ServerOfRow(const QTreeWidgetItem* row);
