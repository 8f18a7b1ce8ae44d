/*
 * Fills a combo box with saved servers and reads the choice back, with one template pair serving
 * both FTP and SMTP. The entries hold plain pointers to the servers, so the box must be refilled
 * before its servers are deleted.
 */
#include "servercombo.h"

#include "foundation/zevbservers.h"
#include "foundation/zevcommon.h"

#include <QComboBox>

namespace {

template <class Servers>
void FillServerCombo(QComboBox* combo, const Servers* servers, const QByteArray& serverID)
{
    if (!combo)
        return;
    // Refilling sends no index change signals, so callers must update dependent controls
    // themselves.
    const QSignalBlocker block(combo);
    combo->clear();
    int selected = -1;
    if (servers) {
        for (int i = 0; i < servers->Count(); ++i) {
            auto* server = servers->GetItem(i);
            combo->addItem(QString::fromUtf8(server->Title), QVariant::fromValue<QObject*>(server));
            // The first match wins. An empty ID matches no server, which leaves "Custom..."
            // selected.
            if (selected < 0 && !serverID.isEmpty() && server->ServerID.compare(serverID, Qt::CaseInsensitive) == 0)
                selected = i;
        }
    }
    combo->addItem(ZEVTranslate("Custom..."), QVariant::fromValue<QObject*>(nullptr));
    combo->setCurrentIndex(selected < 0 ? combo->count() - 1 : selected);
}

template <class Server>
Server* SelectedServer(const QComboBox* combo)
{
    if (!combo || combo->currentIndex() < 0)
        return nullptr;
    // "Custom..." carries a null object, so the cast gives nullptr for it too.
    return qobject_cast<Server*>(combo->currentData().value<QObject*>());
}

} // namespace

void FillFTPServerCombo(QComboBox* combo, const TZEVFTPServers* servers, const QByteArray& serverID)
{
    FillServerCombo(combo, servers, serverID);
}

void FillSMTPServerCombo(QComboBox* combo, const TZEVSMTPServers* servers, const QByteArray& serverID)
{
    FillServerCombo(combo, servers, serverID);
}

TZEVFTPServer* SelectedFTPServer(const QComboBox* combo)
{
    return SelectedServer<TZEVFTPServer>(combo);
}

TZEVSMTPServer* SelectedSMTPServer(const QComboBox* combo)
{
    return SelectedServer<TZEVSMTPServer>(combo);
}
