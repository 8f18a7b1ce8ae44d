#!/usr/bin/python3
"""HTTP proxy for tests on 127.0.0.1. Prints its port. Forwards "GET http://127.0.0.1:<port>/..."
requests and tunnels "CONNECT 127.0.0.1:<port>" to loopback servers only, and appends each
request line to LOGFILE.

  httpproxy.py LOGFILE
"""
import socket
import socketserver
import sys
import urllib.parse


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        request = self.rfile.readline().decode("latin-1")
        headers = []
        while True:
            line = self.rfile.readline().decode("latin-1")
            if line in ("\r\n", "\n", ""):
                break
            headers.append(line)
        with open(self.server.log, "a") as f:
            f.write(request.strip() + "\n")
        if request.startswith("CONNECT "):
            return self.tunnel(request.split()[1])
        try:
            method, url, version = request.split()
            parts = urllib.parse.urlsplit(url)
        except ValueError:
            self.wfile.write(b"HTTP/1.0 400 Bad Request\r\n\r\n")
            return
        if parts.scheme != "http" or parts.hostname not in ("127.0.0.1", "localhost"):
            self.wfile.write(b"HTTP/1.0 403 Forbidden\r\n\r\n")
            return
        target = parts.path + ("?" + parts.query if parts.query else "")
        with socket.create_connection(("127.0.0.1", parts.port or 80)) as upstream:
            head = "%s %s HTTP/1.0\r\n" % (method, target)
            head += "".join(h for h in headers if not h.lower().startswith(("proxy-", "connection")))
            head += "Connection: close\r\n\r\n"
            upstream.sendall(head.encode("latin-1"))
            while True:
                chunk = upstream.recv(65536)
                if not chunk:
                    break
                self.wfile.write(chunk)


    def tunnel(self, target):
        host, _, port = target.rpartition(":")
        if host not in ("127.0.0.1", "localhost"):
            self.wfile.write(b"HTTP/1.1 403 Forbidden\r\n\r\n")
            return
        upstream = socket.create_connection(("127.0.0.1", int(port)))
        self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self.wfile.flush()
        import selectors
        sel = selectors.DefaultSelector()
        sel.register(self.connection, selectors.EVENT_READ, upstream)
        sel.register(upstream, selectors.EVENT_READ, self.connection)
        try:
            while True:
                for key, _ in sel.select():
                    data = key.fileobj.recv(65536)
                    if not data:
                        return
                    key.data.sendall(data)
        finally:
            upstream.close()


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    server.log = sys.argv[1]
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
