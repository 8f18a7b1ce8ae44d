#!/usr/bin/python3
"""SMTP test server on 127.0.0.1 (aiosmtpd). Prints its port, then stores every accepted
message as <out>/msg-<n>.json (sender, recipients, whether TLS was in use, login, content).

  smtpserver.py --out DIR [--mode plain|starttls|tls] [--cert F --key F] [--user U --password P]
"""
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--mode", default="plain", choices=["plain", "starttls", "tls"])
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--user")
    ap.add_argument("--password")
    a = ap.parse_args()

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
