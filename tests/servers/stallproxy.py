#!/usr/bin/python3
"""A TCP proxy on 127.0.0.1 in front of a server on 127.0.0.1. Prints its port, then passes the
bytes of each connection both ways until the client sends TEXT: from then on that connection
hears nothing more (what either side sends is taken and dropped), as a server that hangs in the
middle of an answer; with --mark, the line "stalled" is then written to FILE. Stops on SIGTERM or
when its standard input closes.

  stallproxy.py --to PORT --stall-on TEXT [--mark FILE]
"""
import argparse
import selectors
import socket
import sys


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--to", type=int, required=True)
    ap.add_argument("--stall-on", required=True)
    ap.add_argument("--mark")
    a = ap.parse_args()
    marker = a.stall_on.encode()
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)

    sel = selectors.DefaultSelector()
    sel.register(listener, selectors.EVENT_READ, "listen")
    sel.register(sys.stdin, selectors.EVENT_READ, "stdin")
    peer = {}       # socket -> the other end of its pair
    seen = {}       # client socket -> the last bytes it sent (the marker may span two reads)
    stalled = set()  # client sockets that sent the marker

    def drop(s):
        for end in (s, peer.pop(s, None)):
            if end is None:
                continue
            peer.pop(end, None)
            seen.pop(end, None)
            stalled.discard(end)
            try:
                sel.unregister(end)
            except (KeyError, ValueError):
                pass
            end.close()

    while True:
        for key, _ in sel.select():
            if key.data == "stdin":
                if not sys.stdin.buffer.read1(4096):
                    return
                continue
            if key.data == "listen":
                client, _ = listener.accept()
                try:
                    server = socket.create_connection(("127.0.0.1", a.to))
                except OSError:
                    client.close()
                    continue
                peer[client], peer[server] = server, client
                seen[client] = b""
                sel.register(client, selectors.EVENT_READ, "client")
                sel.register(server, selectors.EVENT_READ, "server")
                continue
            s = key.fileobj
            try:
                data = s.recv(65536)
            except OSError:
                data = b""
            if not data:
                drop(s)
                continue
            client = s if key.data == "client" else peer[s]
            if key.data == "client" and client not in stalled:
                window = seen[client] + data
                if marker in window:
                    stalled.add(client)
                    if a.mark:
                        with open(a.mark, "a") as f:
                            f.write("stalled\n")
                seen[client] = window[-len(marker):]
            if client in stalled:
                continue
            try:
                peer[s].sendall(data)
            except OSError:
                drop(s)


if __name__ == "__main__":
    main()
