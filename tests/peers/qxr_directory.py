#!/usr/bin/env python3
"""A directory (DDNS) server of the private protocol, for tests.

Listens on HOST:PORT (PORT 0: any free port; written to PORTFILE) for TCP
connections that carry 176-byte binary packets (first word 0xE1, total
length at byte 4, command at byte 8, account at 16, password at 48, device
name at 80, page index at 112, page size at 116) and command frames (magic
F1 F5 EA F5, total length at byte 6) with "CLIENT\\t..." texts. It holds an
account (--account, --password) with --list N devices named "dev<i>" and
the devices given by --device NAME=ADDRESS:PORT, which it also resolves by
name. Answers:
  0x132 count, 0x133 page -> one packet per device of the page,
  0x134 name -> found flag, "second/first" address text and the port;
  GETNVSHOSTNUM -> "REGISTER\\tNVSNUM\\t<n>", GETNVSHOSTLIST -> one
  "REGISTER\\tNVSLIST\\t<n>\\t<addr;name;-;factory;-;channels>..." reply,
  CONNECTNVS -> "REGISTER\\tCONNECTINFO\\t<addr>\\t-\\t<name>\\t<addr>\\t<port>",
  GETNVSBYDDNS -> "REGISTER\\tGETNVSBYDDNS\\tp0;<name>;p2;p3;<addr>;p5;p6;p7;<port>".
A wrong account or password gets "REGISTER\\tUSERINVALID" (texts) or a
count of 0 / found flag 0 (packets). Every request is a line of LOG:
"bin <command> <name>" or "text <text>"; passwords are logged as "***".
"""
import argparse
import socket
import struct
import sys
import threading

E1 = 0xE1
CMD_MAGIC = 0xF5EAF5F1


def cstr(b):
    return b.split(b"\0", 1)[0].decode("latin-1")


def frame(text):
    body = text.encode("latin-1")
    return struct.pack("<IHH10sH", CMD_MAGIC, 0, 20 + len(body), b"\0" * 10, len(body)) + body


def packet(cmd, value, name="", addr="", port=0, word=0, factory="", size=176 + 64):
    p = bytearray(size)
    struct.pack_into("<IIII", p, 0, E1, size, cmd, value)
    p[80:80 + len(name)] = name.encode()
    p[112:112 + len(addr)] = addr.encode()
    struct.pack_into("<I", p, 176, port)
    struct.pack_into("<I", p, 184, word)
    p[188:188 + len(factory)] = factory.encode()
    return bytes(p)


class Directory:
    def __init__(self, args):
        self.args = args
        self.log = open(args.log, "a", buffering=1)
        self.lock = threading.Lock()
        self.named = {}
        for d in args.device:
            name, rest = d.split("=", 1)
            addr, port = rest.rsplit(":", 1)
            self.named[name] = (addr, int(port))
        self.listed = [("10.20.%d.%d" % (i // 200, i % 200 + 1), "dev%d" % i, "FACT%04d" % i, i % 4 + 1)
                       for i in range(args.list)]

    def event(self, line):
        with self.lock:
            self.log.write(line + "\n")

    def good(self, account, password):
        return account == self.args.account and password == self.args.password

    def serve(self, conn):
        buf = b""
        while True:
            d = conn.recv(65536)
            if not d:
                return
            buf += d
            while len(buf) >= 20:
                magic, = struct.unpack_from("<I", buf, 0)
                if magic == E1:
                    total, = struct.unpack_from("<I", buf, 4)
                    if len(buf) < total:
                        break
                    p, buf = buf[:total], buf[total:]
                    self.on_packet(conn, p)
                elif magic == CMD_MAGIC:
                    total, = struct.unpack_from("<H", buf, 6)
                    if len(buf) < total:
                        break
                    t, buf = buf[20:total].decode("latin-1"), buf[total:]
                    self.on_text(conn, t)
                else:
                    buf = buf[1:]

    def on_packet(self, conn, p):
        cmd, = struct.unpack_from("<I", p, 8)
        account, password, name = cstr(p[16:48]), cstr(p[48:80]), cstr(p[80:112])
        page, size = struct.unpack_from("<II", p, 112)
        self.event("bin 0x%x %s%s" % (cmd, name, "" if self.good(account, password) else " refused"))
        ok = self.good(account, password)
        if cmd == 0x132:
            conn.sendall(packet(0x132, len(self.listed) if ok else 0))
        elif cmd == 0x133 and ok:
            for addr, dname, fact, ch in self.listed[page * size:(page + 1) * size]:
                conn.sendall(packet(0x133, 0, dname, "0.0.0.0/" + addr, 3000, ch, fact))
        elif cmd == 0x134:
            hit = self.named.get(name) if ok else None
            if hit:
                conn.sendall(packet(0x134, 1, name, "%s/%s" % (hit[0], hit[0]), hit[1]))
            else:
                conn.sendall(packet(0x134, 0, name))

    def on_text(self, conn, text):
        f = text.rstrip("\n").split("\t")
        shown = list(f)
        if len(f) > 1 and f[1] in ("GETNVSHOSTNUM", "GETNVSHOSTLIST") and len(shown) > 3:
            shown[3] = "***"
        if len(f) > 1 and f[1] == "CONNECTNVS" and len(shown) > 4:
            shown[4] = "***"
        self.event("text " + "\\t".join(shown))
        if len(f) < 2 or f[0] != "CLIENT":
            return
        kind = f[1]
        if kind in ("GETNVSHOSTNUM", "GETNVSHOSTLIST") and not self.good(f[2] if len(f) > 2 else "",
                                                                      f[3] if len(f) > 3 else ""):
            conn.sendall(frame("REGISTER\tUSERINVALID\t-\t-\t-\t-\n\n\n"))
        elif kind == "GETNVSHOSTNUM":
            conn.sendall(frame("REGISTER\tNVSNUM\t%d\n\n\n" % len(self.listed)))
        elif kind == "GETNVSHOSTLIST":
            entries = ["%s;%s;-;%s;-;%d" % (a, n, fa, c) for a, n, fa, c in self.listed]
            conn.sendall(frame("REGISTER\tNVSLIST\t%d\t%s\n\n\n" % (len(entries), "\t".join(entries))))
        elif kind == "CONNECTNVS" and len(f) > 8:
            name = f[8]
            hit = self.named.get(name) if self.good(f[3], f[4]) else None
            if hit:
                conn.sendall(frame("REGISTER\tCONNECTINFO\t%s\t-\t%s\t%s\t%d\n\n\n" % (hit[0], name, hit[0], hit[1])))
            else:
                conn.sendall(frame("REGISTER\tUSERINVALID\t-\t-\t-\t%s\n\n\n" % name))
        elif kind == "GETNVSBYDDNS" and len(f) > 2:
            hit = self.named.get(f[2])
            if hit:
                conn.sendall(frame("REGISTER\tGETNVSBYDDNS\tp0;%s;p2;p3;%s;p5;p6;p7;%d\n\n\n" % (f[2], hit[0], hit[1])))
            else:
                conn.sendall(frame("REGISTER\tFACTORYIDINVALID\t-\t-\t-\t%s\n\n\n" % f[2]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("portfile")
    ap.add_argument("--log", required=True)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--account", default="acct")
    ap.add_argument("--password", default="secret")
    ap.add_argument("--list", type=int, default=45)
    ap.add_argument("--device", action="append", default=[])
    args = ap.parse_args()
    d = Directory(args)
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((args.host, args.port))
    srv.listen(16)
    with open(args.portfile + ".tmp", "w") as f:
        f.write("%d\n" % srv.getsockname()[1])
    import os
    os.rename(args.portfile + ".tmp", args.portfile)
    while True:
        c, _ = srv.accept()
        threading.Thread(target=d.serve, args=(c,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
