#!/usr/bin/python3
"""FTP/FTPS test server on 127.0.0.1 (pyftpdlib). Prints its port, then serves ROOT.

  ftpserver.py --root DIR [--mode plain|explicit|implicit] [--cert F --key F]
               [--user U:P ...] (default user:Zq9-secret) [--record FILE] [--throttle BYTES_PER_SEC]
               [--idle SECONDS] [--proxy] [--no-rest] [--upload-faults F,F,...] [--rename-no-replace]
               [--download-faults F,F,...]

Every command line received is appended to the record file as it came (raw bytes, one line each),
and every data connection adds a line "#DATA tls=<0|1> reused=<0|1>": whether it ran TLS and
whether that TLS session resumed an earlier one.

Besides the usual commands the server knows:
  XCRC "name"       250 and the CRC-32 of the file in hexadecimal (offered in FEAT)
  CLNT text         200 (offered in FEAT)
  ZEVCD path        changes into ROOT/path; a path ending in "denied" gets
                    "550 Access denied: <path>"
  ZEVLIST [arg]     150, then the folder listing as RMBFileList XML on the data connection;
                    the argument "nodata" gets "200 Nothing to list." and no data
With --proxy the login of a firewall is accepted as well: any USER and PASS, "SITE host" and
"OPEN host" answer 2xx, so that the record shows the sequence a client sent.
Faults: a file whose name contains "cut<N>" (N bytes) breaks its download after N bytes with
426; "XCRC" of a name "hugereply<N>" answers with a multi-line reply of about N bytes; "MKD" of a name starting "nomkd" and "DELE" of one starting "nodele" fail with 550; "LIST" in a
folder whose name starts "nolist" fails with 550.
--upload-faults: one fault for each of the first uploads (STOR or APPE) the server receives, in
order: "refuse" answers 451; "cut<N>" keeps the first N bytes of the data and breaks the transfer
with 426 once it has them (also when N is the whole file); "drop<N>" does the same and then closes the control connection; "ok" lets one through.
--download-faults: one fault for each of the first downloads (RETR) the server receives, in
order: "refuse" answers 451; "cut<N>" breaks the transfer with 426 after N bytes; "ok" lets one
through.
--rename-no-replace: RNTO onto an existing name fails with 550.
--no-rmd: every RMD fails with 550.
--listing FORM: how folders are listed. "iso": LIST prints ISO dates ("2024-01-31 12:00", as
"ls -l --time-style=long-iso"; files whose name starts "full" get "2024-01-31 12:00:05.5 +0100",
those starting "short" the short form "01-31 12:00" when from this year). "mlsd": FEAT offers
MLST and MLSD answers, while LIST prints lines no parser knows. "unknown": LIST prints the usual
lines with one line of an unknown form among them.
"""
import argparse
import binascii
import os
import stat
import sys
import time

from OpenSSL import SSL
from OpenSSL._util import lib as _ssl_lib
from pyftpdlib.authorizers import DummyAuthorizer, AuthenticationFailed
from pyftpdlib.handlers import (FTPHandler, TLS_FTPHandler, TLS_DTPHandler, DTPHandler,
                                ThrottledDTPHandler, proto_cmds)
from pyftpdlib.servers import FTPServer

RECORD = None
UPLOAD_FAULTS = []
DOWNLOAD_FAULTS = []
RENAME_NO_REPLACE = False
NO_RMD = False
LISTING = "unix"


def record(raw):
    if RECORD:
        with open(RECORD, "ab") as f:
            f.write(raw + b"\n")


class CutFile:
    """A file whose reads fail after a number of bytes: the transfer breaks with 426."""

    def __init__(self, fd, limit):
        self._fd = fd
        self._left = limit
        self.name = fd.name
        self.closed = False

    def read(self, n):
        if self._left <= 0:
            raise OSError(5, "injected read fault")
        data = self._fd.read(min(n, self._left))
        self._left -= len(data)
        return data

    def seek(self, *a):
        return self._fd.seek(*a)

    def tell(self):
        return self._fd.tell()

    def fileno(self):
        raise OSError("no sendfile")

    def close(self):
        self.closed = True
        self._fd.close()


class CutWriter:
    """A file being received that takes only a number of bytes; then the transfer breaks."""

    def __init__(self, fd, limit, on_cut):
        self._fd = fd
        self._left = limit
        self._on_cut = on_cut
        self.name = fd.name

    @property
    def closed(self):
        return self._fd.closed

    def write(self, data):
        if self._left <= 0:
            self._on_cut()
            raise OSError(5, "injected write fault")
        part = data[:self._left]
        self._fd.write(part)
        self._fd.flush()
        self._left -= len(part)
        if self._left <= 0:
            self._on_cut()
            raise OSError(5, "injected write fault")
        return len(part)

    def close(self):
        self._fd.close()


class DirectWriter:
    """A file being received, each block written through to the disk: a full disk fails the write
    (the transfer breaks with 426), never the close after it, where the server would not answer."""

    def __init__(self, fd):
        self._fd = fd
        self.name = fd.name

    @property
    def closed(self):
        return self._fd.closed

    def write(self, data):
        view = memoryview(data)
        while view:
            view = view[os.write(self._fd.fileno(), view):]
        return len(data)

    def close(self):
        self._fd.close()


EXTRA_CMDS = {
    'XCRC': dict(perm=None, auth=True, arg=True, help='Syntax: XCRC <SP> "name".'),
    'CLNT': dict(perm=None, auth=False, arg=True, help='Syntax: CLNT <SP> client.'),
    'ZEVCD': dict(perm=None, auth=True, arg=True, help='Syntax: ZEVCD <SP> path.'),
    'ZEVLIST': dict(perm=None, auth=True, arg=None, help='Syntax: ZEVLIST [<SP> arg].'),
    'OPEN': dict(perm=None, auth=False, arg=True, help='Syntax: OPEN <SP> host.'),
}


KEPT = set(b"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz !,-./:;=[\\]_")


def xml_text(text):
    """A text in the suite's XML form: UTF-8, every byte but the plain ones as &#xNN;."""
    raw = text.encode("utf8")
    lead = len(raw) - len(raw.lstrip(b" "))
    trail = len(raw) - len(raw.rstrip(b" "))
    out = []
    for i, c in enumerate(raw):
        edge = c == 32 and (i < lead or i >= len(raw) - trail)
        out.append(chr(c) if c in KEPT and not edge else "&#x%02X;" % c)
    return "".join(out)


def crc_of(path):
    crc = 0
    with open(path, "rb") as f:
        while True:
            chunk = f.read(1 << 20)
            if not chunk:
                return crc & 0xFFFFFFFF
            crc = binascii.crc32(chunk, crc)


class Mixin:
    proxy = False
    """Commands and behaviour shared by the plain and the TLS handler."""

    def decode(self, raw):
        record(raw)
        try:
            return raw.decode("utf8")
        except UnicodeDecodeError:
            return raw.decode("cp1252", "replace")

    def pre_process_command(self, line, cmd, arg):
        if self.proxy and cmd in ("SITE", "OPEN"):
            self.respond("220 Connected to %s." % arg)
            return
        return super().pre_process_command(line, cmd, arg)

    def ftp_FEAT(self, line):
        feats = ["UTF8", "TVFS", "EPRT", "EPSV", "MDTM", "SIZE", "XCRC", "CLNT"]
        feats += self._extra_feats
        if LISTING == "mlsd":
            feats.append("MLST type*;size*;modify*;")
        if 'REST' in self.proto_cmds:
            feats.append("REST STREAM")
        self.push("211-Features supported:\r\n")
        self.push("".join(" %s\r\n" % x for x in sorted(feats)))
        self.respond("211 End FEAT.")

    def ftp_CLNT(self, line):
        self.respond("200 Noted.")

    def ftp_XCRC(self, line):
        name = line.strip().strip('"')
        if name.startswith("hugereply"):
            # A multi-line reply of about N bytes, in lines of 1000.
            size = int(name[len("hugereply"):])
            self.push("250-Here it comes\r\n")
            row = " " + "x" * 997 + "\r\n"
            for _ in range(size // len(row)):
                self.push(row)
            self.respond("250 End.")
            return
        path = self.fs.ftp2fs(name)
        if not os.path.isfile(path):
            self.respond("550 No such file.")
            return
        self.respond("250 %08X" % crc_of(path))

    def ftp_RETR(self, file):
        base = os.path.basename(file)
        fault = DOWNLOAD_FAULTS.pop(0) if DOWNLOAD_FAULTS else "ok"
        if fault == "refuse":
            self._restart_position = 0
            self.respond("451 Injected download failure.")
            return
        if "cut" in base or fault.startswith("cut"):
            digits = base.split("cut", 1)[1] if "cut" in base else fault
            n = int("".join(c for c in digits if c.isdigit()) or "0")
            rest = self._restart_position
            self._restart_position = 0
            fd = open(file, "rb")
            fd.seek(rest)
            self._push_cut(CutFile(fd, n))
            return file
        return super().ftp_RETR(file)

    def _push_cut(self, cut):
        from pyftpdlib.handlers import FileProducer
        producer = FileProducer(cut, self._current_type)
        self.push_dtp_data(producer, isproducer=True, file=cut, cmd="RETR")

    def ftp_STOR(self, file, mode='w'):
        fault = UPLOAD_FAULTS.pop(0) if UPLOAD_FAULTS else "ok"
        if fault == "refuse":
            self._restart_position = 0
            self.respond("451 Injected upload failure.")
            return
        result = super().ftp_STOR(file, mode)
        if fault == "ok":
            if self.data_channel is not None and self.data_channel.file_obj is not None:
                self.data_channel.file_obj = DirectWriter(self.data_channel.file_obj)
            elif self._in_dtp_queue:
                fd, cmd = self._in_dtp_queue
                self._in_dtp_queue = (DirectWriter(fd), cmd)
        elif fault.startswith("cut") or fault.startswith("drop"):
            limit = int(fault.lstrip("cutdrop"))
            drop = fault.startswith("drop")

            def on_cut():
                if drop:
                    self._drop_after_data = True
            if self.data_channel is not None and self.data_channel.file_obj is not None:
                self.data_channel.file_obj = CutWriter(self.data_channel.file_obj, limit, on_cut)
            elif self._in_dtp_queue:
                fd, cmd = self._in_dtp_queue
                self._in_dtp_queue = (CutWriter(fd, limit, on_cut), cmd)
        return result

    def _on_dtp_close(self):
        super()._on_dtp_close()
        if getattr(self, "_drop_after_data", False):
            self._drop_after_data = False
            self.close_when_done()

    def ftp_RNTO(self, path):
        if RENAME_NO_REPLACE and self._rnfr and os.path.exists(path):
            self._rnfr = None
            self.respond("550 Target exists.")
            return
        return super().ftp_RNTO(path)

    def ftp_MKD(self, path):
        if os.path.basename(path).startswith("nomkd"):
            self.respond("550 Cannot create that folder.")
            return
        return super().ftp_MKD(path)

    def ftp_RMD(self, path):
        if NO_RMD:
            self.respond("550 Cannot remove that folder.")
            return
        return super().ftp_RMD(path)

    def ftp_DELE(self, path):
        if os.path.basename(path).startswith("nodele"):
            self.respond("550 Cannot delete that file.")
            return
        return super().ftp_DELE(path)

    def ftp_LIST(self, path):
        if os.path.basename(os.path.normpath(path)).startswith("nolist"):
            self.respond("550 Cannot list that folder.")
            return
        if LISTING == "unix" or not os.path.isdir(path):
            return super().ftp_LIST(path)
        lines = []
        this_year = time.localtime().tm_year
        for name in sorted(os.listdir(path)):
            st = os.lstat(os.path.join(path, name))
            t = time.localtime(st.st_mtime)
            if LISTING == "iso":
                if name.startswith("full"):
                    when = time.strftime("%Y-%m-%d %H:%M:%S", t) + ".5 " + time.strftime("%z", t)
                elif name.startswith("short") and t.tm_year == this_year:
                    when = time.strftime("%m-%d %H:%M", t)
                else:
                    when = time.strftime("%Y-%m-%d %H:%M", t)
                lines.append("%s 1 owner group %d %s %s" % (stat.filemode(st.st_mode), st.st_size, when, name))
            elif LISTING == "mlsd":
                lines.append("?%s" % name)
            else:
                when = time.strftime("%b %d %Y", t)
                lines.append("%s 1 owner group %d %s %s" % (stat.filemode(st.st_mode), st.st_size, when, name))
        if LISTING == "unknown":
            lines.insert(len(lines) // 2, "+i8388621.29609,m824255902,/,\tsome-other-form")
        data = "".join(line + "\r\n" for line in lines).encode("utf8", "surrogateescape")
        self.push_dtp_data(data, isproducer=False, cmd="LIST")
        return path

    def ftp_ZEVCD(self, line):
        if line.rstrip("/\\").endswith("denied"):
            self.respond("550 Access denied: %s" % line)
            return
        path = self.fs.ftp2fs(line.replace("\\", "/"))
        if not os.path.isdir(path):
            self.respond("550 No such folder: %s" % line)
            return
        self.fs.chdir(path)
        self.respond('250 "%s" is the current folder.' % line)

    def ftp_ZEVLIST(self, line):
        if line == "nodata":
            self.respond("200 Nothing to list.")
            return
        folder = self.fs.cwd if not line else line.replace("\\", "/")
        path = self.fs.ftp2fs(folder)
        items = []
        for name in sorted(os.listdir(path)):
            st = os.lstat(os.path.join(path, name))
            isdir = os.path.isdir(os.path.join(path, name))
            t = time.localtime(st.st_mtime)
            dos = (((t.tm_year - 1980) << 25) | (t.tm_mon << 21) | (t.tm_mday << 16)
                   | (t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec // 2))
            if dos >= 1 << 31:
                dos -= 1 << 32
            crc = 0 if isdir else crc_of(os.path.join(path, name))
            items.append(
                "<RMBFileListItem><Attr>%d</Attr><Crc32>%d</Crc32><FileName>%s</FileName>"
                "<ItemType>%d</ItemType><ModifiedDate>%d</ModifiedDate><Size>%d</Size>"
                "</RMBFileListItem>" % (16 if isdir else 32, crc - (1 << 32) if crc >= 1 << 31 else crc,
                                        xml_text(name), 0 if isdir else 1, dos,
                                        0 if isdir else st.st_size))
        xml = ("<RMBFileList>" + "".join(items) + "</RMBFileList>").encode("utf8")
        self.push_dtp_data(xml, isproducer=False, cmd="ZEVLIST")


def data_mixin(base):
    class Data(base):
        def handle_ssl_established(self):
            reused = _ssl_lib.SSL_session_reused(self.socket._ssl)
            record(b"#DATA tls=1 reused=%d" % (1 if reused else 0))

        def readable(self):
            # The client may start its TLS handshake before the transfer command is processed;
            # the channel must read it, or the handshake stalls and the channel is closed.
            if getattr(self, "_ssl_accepting", False):
                return True
            return super().readable()

        def __init__(self, sock, cmd_channel):
            super().__init__(sock, cmd_channel)
            if not getattr(self, "_ssl_requested", False):
                record(b"#DATA tls=0 reused=0")

        def use_sendfile(self):
            return False
    return Data


class Authorizer(DummyAuthorizer):
    proxy = False

    def validate_authentication(self, username, password, handler):
        if self.proxy and not self.has_user(username):
            return
        return super().validate_authentication(username, password, handler)

    def get_home_dir(self, username):
        if self.proxy and not self.has_user(username):
            return self.proxy_home
        return super().get_home_dir(username)

    def has_perm(self, username, perm, path=None):
        if self.proxy and not self.has_user(username):
            return True
        return super().has_perm(username, perm, path)

    def get_msg_login(self, username):
        return "Login successful."

    def get_msg_quit(self, username):
        return "Goodbye."

    def impersonate_user(self, username, password):
        pass

    def terminate_impersonation(self, username):
        pass


def main():
    global RECORD
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--mode", default="plain", choices=["plain", "explicit", "implicit"])
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--user", action="append", default=[])
    ap.add_argument("--record")
    ap.add_argument("--throttle", type=int, default=0)
    ap.add_argument("--idle", type=int, default=0)
    ap.add_argument("--proxy", action="store_true")
    ap.add_argument("--no-rest", action="store_true")
    ap.add_argument("--upload-faults", default="")
    ap.add_argument("--download-faults", default="")
    ap.add_argument("--rename-no-replace", action="store_true")
    ap.add_argument("--no-rmd", action="store_true")
    ap.add_argument("--listing", default="unix", choices=["unix", "iso", "mlsd", "unknown"])
    args = ap.parse_args()
    global LISTING
    LISTING = args.listing
    RECORD = args.record
    global RENAME_NO_REPLACE
    UPLOAD_FAULTS.extend(f for f in args.upload_faults.split(",") if f)
    DOWNLOAD_FAULTS.extend(f for f in args.download_faults.split(",") if f)
    RENAME_NO_REPLACE = args.rename_no_replace
    global NO_RMD
    NO_RMD = args.no_rmd

    auth = Authorizer()
    for spec in args.user or ["user:Zq9-secret"]:
        name, password = spec.split(":", 1)
        auth.add_user(name, password, args.root, perm="elradfmwMT")
    auth.proxy = args.proxy
    auth.proxy_home = args.root

    base = FTPHandler if args.mode == "plain" else TLS_FTPHandler
    dtp_base = DTPHandler if args.mode == "plain" else TLS_DTPHandler
    if args.throttle:
        dtp_base = type("ThrottledData", (ThrottledDTPHandler, dtp_base) if args.mode == "plain"
                        else (dtp_base, ThrottledDTPHandler), {})
        dtp_base.read_limit = args.throttle
        dtp_base.write_limit = args.throttle

    cmds = dict(proto_cmds if args.mode == "plain" else TLS_FTPHandler.proto_cmds)
    cmds.update(EXTRA_CMDS)
    if args.no_rest:
        cmds.pop("REST", None)

    attrs = dict(authorizer=auth, proto_cmds=cmds, dtp_handler=data_mixin(dtp_base),
                 banner="zevtest ready.", passive_ports=None, permit_privileged_ports=False,
                 use_sendfile=False, proxy=args.proxy)
    if args.idle:
        attrs["timeout"] = args.idle
    if args.mode != "plain":
        ctx = SSL.Context(SSL.TLS_SERVER_METHOD)
        ctx.use_certificate_chain_file(args.cert)
        ctx.use_privatekey_file(args.key)
        ctx.set_session_id(b"zevftptest")
        ctx.set_session_cache_mode(SSL.SESS_CACHE_SERVER)
        attrs.update(certfile=args.cert, keyfile=args.key, ssl_context=ctx)
    handler = type("Handler", (Mixin, base), attrs)
    if args.mode == "implicit":
        def handle(self):
            self.secure_connection(self.ssl_context)

        def handle_ssl_established(self):
            base.handle(self)
        handler.handle = handle
        handler.handle_ssl_established = handle_ssl_established

    server = FTPServer(("127.0.0.1", 0), handler)
    print(server.address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
