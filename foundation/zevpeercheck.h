// Who is on the other end of a loopback TCP connection: the owner uid of a socket, asked of the
// kernel's socket diagnostics for exactly that socket.
#pragma once
#include <QHostAddress>
#include <QString>
#include <optional>
#include <sys/types.h>

// The uid owning the established socket bound to local:localPort and connected to
// remote:remotePort (one exact look-up); with listening true, the uid of the socket listening
// on localPort (on that address or on any). nullopt when no socket held by a process matches.
std::optional<uid_t> TcpSocketOwner(const QHostAddress& local, quint16 localPort, const QHostAddress& remote,
                                    quint16 remotePort, bool listening = false);

// The listening socket an IPv4 connection to 127.0.0.1:port reaches, as the kernel's own
// look-up picks it (127.0.0.1 before 0.0.0.0 before a dual-stack IPv6 socket), asked of its
// socket diagnostics. nullopt when nobody listens there.
struct TLoopbackListener {
    uid_t Uid = 0;
    quint64 Inode = 0; // 0: not held by a process
};
std::optional<TLoopbackListener> LoopbackListener(quint16 port);

// The process that has a socket open, where /proc shows it (all processes for root, one's own
// otherwise): its pid and program name.
struct TSocketHolder {
    qint64 Pid = 0;
    QString Program;
};
std::optional<TSocketHolder> SocketHolderProcess(quint64 inode);
// Whether the process runs this process's program file.
bool SameProgramAsThis(qint64 pid);

// Who holds a socket, for a person: "user <name> (uid <n>)" and, where /proc shows the process
// that has it open (all of them for root, one's own otherwise), ", program <name> (pid <n>)".
QString SocketHolderText(uid_t uid, quint64 inode);
