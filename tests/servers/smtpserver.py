#!/usr/bin/python3
"""SMTP test server on 127.0.0.1 (aiosmtpd). Prints its port, then stores every accepted
message as <out>/msg-<n>.json (sender, recipients, whether TLS was in use, login, content).

  smtpserver.py --out DIR [--mode plain|starttls|tls] [--cert F --key F] [--user U --password P]
  smtpserver.py --out DIR --mode echo-plain|echo-login

The echo modes stand for a careless server: it offers one login mechanism and refuses every
login with a reply that repeats what the client sent, encoded and decoded.
"""
import base64
import socketserver
import argparse
import asyncio
import json
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Store:
    def __init__(self, out):
        self.out = out
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        tls = session.ssl is not None or server.transport.get_extra_info("ssl_object") is not None
        record = {
            "from": envelope.mail_from,
            "rcpt": envelope.rcpt_tos,
            "tls": bool(tls),
            "login": session.login_data.decode() if isinstance(session.login_data, bytes) else None,
            "content": envelope.original_content.decode("latin-1"),
        }
        path = os.path.join(self.out, "msg-%d.json" % self.count)
        with open(path + ".tmp", "w") as f:
            json.dump(record, f)
        os.rename(path + ".tmp", path)
        return "250 OK"


class EchoingServer(socketserver.StreamRequestHandler):
    def reply(self, text):
        self.wfile.write(text.encode("latin-1") + b"\r\n")
        self.wfile.flush()

    def line(self):
        return self.rfile.readline().decode("latin-1").rstrip("\r\n")

    def handle(self):
        mech = self.server.mechanism
        self.reply("220 zevtest.local ESMTP")
        while True:
            cmd = self.line()
            if not cmd:
                return
            verb = cmd.split(" ")[0].upper()
            if verb in ("EHLO", "HELO"):
                self.reply("250-zevtest.local")
                self.reply("250 AUTH " + mech)
            elif verb == "AUTH":
                sent = cmd.split(" ")[2:]
                if mech == "LOGIN":
                    self.reply("334 VXNlcm5hbWU6")
                    sent.append(self.line())
                    self.reply("334 UGFzc3dvcmQ6")
                    sent.append(self.line())
                elif not sent:
                    self.reply("334 ")
                    sent.append(self.line())
                decoded = [base64.b64decode(x + "==").decode("latin-1").replace("\0", " ") for x in sent]
                self.reply("535-5.7.8 Authentication failed for " + " ".join(sent))
                self.reply("535 5.7.8 (" + " / ".join(decoded) + ")")
            elif verb == "QUIT":
                self.reply("221 Bye")
                return
            else:
                self.reply("503 5.5.1 Authenticate first")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--mode", default="plain", choices=["plain", "starttls", "tls", "echo-plain", "echo-login"])
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--user")
    ap.add_argument("--password")
    a = ap.parse_args()

    if a.mode.startswith("echo-"):
        server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), EchoingServer)
        server.daemon_threads = True
        server.mechanism = a.mode[5:].upper()
        print(server.server_address[1], flush=True)
        server.serve_forever()
        return

    context = None
    if a.mode != "plain":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(a.cert, a.key)

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and a.user is not None
              and auth_data.login.decode() == a.user and auth_data.password.decode() == a.password)
        return AuthResult(success=ok, handled=False, auth_data=auth_data)

    handler = Store(a.out)

    def factory():
        kw = dict(hostname="zevtest.local", auth_require_tls=(a.mode == "starttls"))
        if a.user is not None:
            kw.update(authenticator=authenticator, auth_required=True)
        if a.mode == "starttls":
            kw.update(tls_context=context, require_starttls=True)
        return SMTP(handler, **kw)

    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(loop.create_server(
        factory, "127.0.0.1", 0, ssl=context if a.mode == "tls" else None))
    print(server.sockets[0].getsockname()[1], flush=True)
    try:
        loop.run_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
