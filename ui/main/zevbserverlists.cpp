/*
 * Fills tree widgets with one row per saved server and leads from a row back to its server. AddRow
 * stores the server as a QObject pointer under Qt::UserRole of column 0, and ServerOfRow reads
 * that same slot. The rows do not own the servers, so a row is good only as long as its server
 * lives.
 */
#include "zevbserverlists.h"

#include "foundation/zevbworksettings.h"

#include <QTreeWidget>

namespace {

void AddRow(QTreeWidget* list, TZEVSavedServer* server, const QByteArray& host, int port)
{
    auto* row = new QTreeWidgetItem(list);
    row->setText(0, QString::fromUtf8(server->Title));
    row->setText(1, QString::fromUtf8(host));
    row->setText(2, QString::number(port));
    // The upcast to QObject* fixes the type held in the variant; ServerOfRow must ask for the same
    // type and then casts down.
    row->setData(0, Qt::UserRole, QVariant::fromValue<QObject*>(server));
}

} // namespace

void FillFTPServerList(const TZEVBWorkSettings* settings, QTreeWidget* list)
{
    if (!list)
        return;
    list->clear();
    if (!settings)
        return;
    TZEVFTPServers* servers = settings->FTPServers();
    for (int i = 0; i < servers->Count(); ++i) {
        TZEVFTPServer* server = servers->GetItem(i);
        AddRow(list, server, server->GetFTPConnectionParams()->Host, server->GetFTPConnectionParams()->Port);
    }
}

void FillSMTPServerList(const TZEVBWorkSettings* settings, QTreeWidget* list)
{
    if (!list)
        return;
    list->clear();
    if (!settings)
        return;
    TZEVSMTPServers* servers = settings->SMTPServers();
    for (int i = 0; i < servers->Count(); ++i) {
        TZEVSMTPServer* server = servers->GetItem(i);
        AddRow(list, server, server->GetSMTPConnectionParams()->Host, server->GetSMTPConnectionParams()->Port);
    }
}

TZEVSavedServer* ServerOfRow(const QTreeWidgetItem* row)
{
    return row ? qobject_cast<TZEVSavedServer*>(row->data(0, Qt::UserRole).value<QObject*>()) : nullptr;
}
