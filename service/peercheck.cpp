#include "peercheck.h"

#include <QFile>
#include <QList>
#include <arpa/inet.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

// States of the table: 01 established, 0A listen. A socket no longer held by a process (closed,
// or not yet accepted) shows inode 0 and may show uid 0: such rows tell nothing about a user.
constexpr int kEstablished = 0x01;
constexpr int kListen = 0x0A;

// "0100007F:0EFB": the address as the kernel's raw network-order word, then the port.
bool ParseEndpoint(const QByteArray& text, quint32& address, quint16& port)
{
    const qsizetype colon = text.indexOf(':');
    if (colon != 8 || text.size() != 13)
        return false;
    bool ok1 = false, ok2 = false;
    address = text.left(8).toUInt(&ok1, 16);
    port = quint16(text.mid(9).toUInt(&ok2, 16));
    return ok1 && ok2;
}

quint32 RawAddress(const QHostAddress& address)
{
    return htonl(address.toIPv4Address());
}

} // namespace

std::optional<uid_t> TcpSocketOwner(const QHostAddress& local, quint16 localPort, const QHostAddress& remote,
                                    quint16 remotePort, bool listening, const QString& table)
{
    QFile file(table);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const quint32 localRaw = RawAddress(local);
    const quint32 remoteRaw = RawAddress(remote);
    const QList<QByteArray> rows = file.readAll().split('\n');
    for (qsizetype r = 1; r < rows.size(); ++r) {
        const QList<QByteArray> f = rows[r].simplified().split(' ');
        if (f.size() < 10 || f[9] == "0")
            continue;
        quint32 la = 0, ra = 0;
        quint16 lp = 0, rp = 0;
        bool ok = false;
        const int state = f[3].toInt(&ok, 16);
        if (!ok || !ParseEndpoint(f[1], la, lp) || !ParseEndpoint(f[2], ra, rp))
            continue;
        if (listening) {
            if (state != kListen || lp != localPort || (la != localRaw && la != 0))
                continue;
        } else if (state != kEstablished || la != localRaw || lp != localPort || ra != remoteRaw
                   || rp != remotePort) {
            continue;
        }
        const uint uid = f[7].toUInt(&ok);
        if (ok)
            return uid_t(uid);
    }
    return std::nullopt;
}

bool MayCommandService(uid_t uid, const QString& group)
{
    if (uid == 0 || uid == ::geteuid())
        return true;
    if (group.isEmpty())
        return false;
    const struct group* gr = ::getgrnam(group.toLocal8Bit().constData());
    if (!gr)
        return false;
    const gid_t wanted = gr->gr_gid;
    const struct passwd* pw = ::getpwuid(uid);
    if (!pw)
        return false;
    const QByteArray name = pw->pw_name;
    const gid_t primary = pw->pw_gid;
    if (primary == wanted)
        return true;
    int count = 64;
    std::vector<gid_t> groups(count);
    if (::getgrouplist(name.constData(), primary, groups.data(), &count) < 0) {
        groups.resize(count);
        if (::getgrouplist(name.constData(), primary, groups.data(), &count) < 0)
            return false;
    }
    for (int i = 0; i < count; ++i)
        if (groups[i] == wanted)
            return true;
    return false;
}
