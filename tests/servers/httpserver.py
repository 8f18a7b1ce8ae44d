#!/usr/bin/python3
"""HTTP test server on 127.0.0.1. Prints its port. Serves the files of ROOT; a path under
/half/ sends the named file's length as Content-Length but only half of its bytes and closes;
/redirect/<name> redirects to /<name>; /goto?to=<address> redirects to any address; /stall
answers nothing for a minute. Bodies without a length: /chunked/<name> sends the file in
chunks, /chunked-cut/<name> only half of it and closes without the last chunk;
/nolength/<name> sends the file and ends the connection (over TLS with the close notice),
/nolength-cut/<name> sends half and drops the connection (over TLS without the notice).

  httpserver.py ROOT [CERT KEY]   (with a certificate: HTTPS)
"""
import http.server
import os
import ssl
import sys
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        root = self.server.root
        path = urllib.parse.urlsplit(self.path).path
        if path == "/stall":
            time.sleep(60)
            return
        if path == "/goto":
            to = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query).get("to", [""])[0]
            self.send_response(302)
            self.send_header("Location", to)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        for prefix in ("/chunked/", "/chunked-cut/", "/nolength/", "/nolength-cut/"):
            if path.startswith(prefix):
                return self.send_unframed(prefix.strip("/"), os.path.basename(path[len(prefix):]))
        if path.startswith("/redirect/"):
            self.send_response(302)
            self.send_header("Location", "/" + path[len("/redirect/"):])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        half = path.startswith("/half/")
        name = os.path.basename(path[len("/half/"):] if half else path)
        full = os.path.join(root, name)
        if not name or not os.path.isfile(full):
            self.send_error(404)
            return
        with open(full, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data[: len(data) // 2] if half else data)
        self.wfile.flush()


    def send_unframed(self, how, name):
        full = os.path.join(self.server.root, name)
        if not name or not os.path.isfile(full):
            self.send_error(404)
            return
        with open(full, "rb") as f:
            data = f.read()
        cut = how.endswith("-cut")
        body = data[: len(data) // 2] if cut else data
        self.close_connection = True
        if how.startswith("chunked"):
            self.wfile.write(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n")
            for i in range(0, len(body), 4096):
                piece = body[i : i + 4096]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            if not cut:
                self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
            return
        self.wfile.write(b"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" + body)
        self.wfile.flush()
        if not cut and hasattr(self.connection, "unwrap"):
            try:
                self.connection.unwrap()  # the TLS close notice
            except (OSError, ValueError):
                pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.root = sys.argv[1]
    if len(sys.argv) > 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
