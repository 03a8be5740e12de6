#!/usr/bin/env python3
"""Devices of the private protocol on a LAN, for tests (search and change).

Runs inside a network namespace on interface IFACE. Listens on UDP 3000
(IPv4: member of 234.56.78.9 and 239.255.255.250; IPv6: member of
ff02::234:56:78:9 and ff02::239.255.255.250) for datagrams behind the
10-byte command head (magic BE BE E5 E5, sequence, flag, length):
  - acknowledges every reliable datagram (flag 1) to its sender's port;
  - answers "SEEKNVSS" by unicast to the sender's address and port with one
    "NVSS" answer per device (--devices N), --reliable sending them with
    flag 1 and sending again until acknowledged (at most 4 times);
  - answers "XCHGIP"/"XMODAD"/"XCHGIPV6"/"XMODADVI" whose device identifier
    (field 5) is one of its MACs: adds the new address (field 6) to IFACE
    and answers "CMD RESULT" from it (--result CODE; --wrong-first also
    answers success from the old address first; --silent-change: none);
  - records "XCHGMAC".
An AF_PACKET socket on IFACE records frames of ethertype 0x8083.
Every event is a line of LOG: "udp FROM PORT TEXT", "raw SRCMAC TEXT",
"ack SEQ", "acked SEQ", "changed ADDR".
"""
import argparse
import socket
import struct
import subprocess
import sys
import threading
import time

MAGIC = b"\xbe\xbe\xe5\xe5"
GROUPS4 = ("234.56.78.9", "239.255.255.250")
GROUPS6 = ("ff02::234:56:78:9", "ff02::239.255.255.250")


def head(seq, flag, length):
    return MAGIC + struct.pack("<HHH", seq, flag, length)


def esc(text):
    return text.replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")


class Lan:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.log = open(args.log, "a", buffering=1)
        self.acked = {}
        self.seq = 0
        self.macs = ["00:11:22:33:44:%02x" % (args.mac_base + i) for i in range(args.devices)]

    def event(self, line):
        with self.lock:
            self.log.write(line + "\n")

    def answer_text(self, i, own):
        f = [""] * 36
        f[0] = own
        f[1], f[2], f[3], f[4] = "IP", "NEWM4V00", "CMD", "NVSS"
        f[5] = self.macs[i]
        f[6], f[7], f[8] = "255.255.255.0", "10.9.0.254", "addr2-%d" % i
        f[9], f[10], f[11], f[12], f[13] = "4", str(3000 + i), "11", "4" if i % 2 == 0 else "18", "13"
        f[15] = "FACTORY%d" % i
        f[16], f[17], f[18], f[19] = "t16", "t17", "t18", "t19"
        f[20], f[21] = "20", "21"
        f[23] = "1"
        f[25] = "MODEL-%d" % i
        f[27] = "BAR%d" % i
        f[30], f[31], f[32], f[33], f[34] = "t30", "2001:db8::%d" % (i + 1), "32", "t33", "t34"
        f[35] = "10.9.0.%d" % (100 + i) if self.args.field35 else ""
        return "\t".join(f if self.args.field35 else f[:35]) + "\n\n\n"

    def send_reliable(self, sock, data, to):
        self.seq += 1
        seq = self.seq
        for _ in range(4):
            sock.sendto(head(seq, 1, len(data)) + data, to)
            for _ in range(40):
                if self.acked.get(seq):
                    self.event("acked %d" % seq)
                    return
                time.sleep(0.01)

    def serve(self, sock):
        while True:
            d, frm = sock.recvfrom(4096)
            if len(d) < 10 or d[:4] != MAGIC:
                continue
            seq, flag, length = struct.unpack("<HHH", d[4:10])
            if flag == 0 and length == 0:
                self.acked[seq] = True
                continue
            if flag == 1:
                sock.sendto(head(seq, 0, 0), frm)
                self.event("ack %d" % seq)
            text = d[10:10 + length].decode("latin-1")
            addr = frm[0][7:] if frm[0].startswith("::ffff:") else frm[0]
            self.event("udp %s %d %s" % (addr, frm[1], esc(text)))
            fields = text.split("\t")
            if len(fields) > 4 and fields[4] == "SEEKNVSS":
                for i in range(self.args.devices):
                    data = self.answer_text(i, self.args.own).encode()
                    if self.args.reliable:
                        threading.Thread(target=self.send_reliable, args=(sock, data, frm), daemon=True).start()
                    else:
                        sock.sendto(head(0, 0, len(data)) + data, frm)
            elif len(fields) > 6 and fields[4] in ("XCHGIP", "XMODAD", "XCHGIPV6", "XMODADVI"):
                if fields[5] in self.macs and fields[4] in ("XCHGIP", "XCHGIPV6"):
                    threading.Thread(target=self.change, args=(fields, frm), daemon=True).start()

    def change(self, fields, frm):
        if self.args.silent_change:
            return
        new = fields[6]
        v6 = ":" in new
        result = "IP\tCMD\t%s\tRESULT\t%s\t%%d\n\n\n" % (fields[4], fields[5])
        to = frm
        if self.args.wrong_first:
            s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
            body = (result % 0).encode()
            s.sendto(head(0, 0, len(body)) + body, to)
            s.close()
            time.sleep(0.2)
        plen = "64" if v6 else "24"
        subprocess.run(["ip", "addr", "add", "%s/%s" % (new, plen), "dev", self.args.iface, "nodad"] if v6 else
                       ["ip", "addr", "add", "%s/%s" % (new, plen), "dev", self.args.iface],
                       stderr=subprocess.DEVNULL)
        self.event("changed %s" % new)
        time.sleep(0.1)
        body = (result % self.args.result).encode()
        if v6:
            # The recorder asked over IPv4; its IPv6 side is reached on the
            # link's all-nodes group, from the new address.
            s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
            s.bind((new, 0))
            s.sendto(head(0, 0, len(body)) + body, ("ff02::1", to[1], 0, socket.if_nametoindex(self.args.iface)))
        else:
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind((new, 0))
            s.sendto(head(0, 0, len(body)) + body, (to[0][7:] if to[0].startswith("::ffff:") else to[0], to[1]))
        s.close()

    def raw(self, s):
        while True:
            d = s.recv(4096)
            if len(d) > 14 and d[12:14] == b"\x80\x83":
                self.event("raw %s %s" % (d[6:12].hex(":"), esc(d[14:].decode("latin-1"))))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("iface")
    ap.add_argument("readyfile")
    ap.add_argument("--log", required=True)
    ap.add_argument("--devices", type=int, default=2)
    ap.add_argument("--own", default="10.9.0.2")
    ap.add_argument("--mac-base", type=lambda v: int(v, 0), default=0x50)
    ap.add_argument("--field35", action="store_true")
    ap.add_argument("--reliable", action="store_true")
    ap.add_argument("--result", type=int, default=0)
    ap.add_argument("--wrong-first", action="store_true")
    ap.add_argument("--silent-change", action="store_true")
    args = ap.parse_args()
    lan = Lan(args)
    s6 = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    s6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
    s6.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s6.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, args.iface.encode())
    s6.bind(("::", 3000))
    idx = socket.if_nametoindex(args.iface)
    for g in GROUPS4:
        s6.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                      struct.pack("4s4si", socket.inet_aton(g), socket.inet_aton("0.0.0.0"), idx))
    for g in GROUPS6:
        s6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP,
                      socket.inet_pton(socket.AF_INET6, g) + struct.pack("@I", idx))
    # Bound before the ready file: no frame sent after it is missed.
    raw = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x8083))
    raw.bind((args.iface, 0x8083))
    threading.Thread(target=lan.raw, args=(raw,), daemon=True).start()
    threading.Thread(target=lan.serve, args=(s6,), daemon=True).start()
    with open(args.readyfile, "w") as f:
        f.write("ready\n")
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    sys.exit(main())
