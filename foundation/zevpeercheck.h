// Who is on the other end of a loopback TCP connection: the owner uid of a socket, asked of the
// kernel's socket diagnostics for exactly that socket.
#pragma once
#include <QHostAddress>
#include <optional>
#include <sys/types.h>

// The uid owning the established socket bound to local:localPort and connected to
// remote:remotePort (one exact look-up); with listening true, the uid of the socket listening
// on localPort (on that address or on any). nullopt when no socket held by a process matches.
std::optional<uid_t> TcpSocketOwner(const QHostAddress& local, quint16 localPort, const QHostAddress& remote,
                                    quint16 remotePort, bool listening = false);
