#!/usr/bin/python3
"""HTTP test server on 127.0.0.1. Prints its port. Serves the files of ROOT; a path under
/half/ sends the named file's length as Content-Length but only half of its bytes and closes;
/redirect/<name> redirects to /<name>; /stall answers nothing for a minute.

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
