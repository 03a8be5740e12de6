#!/usr/bin/python3
"""RTSP server that streams media GStreamer cannot payload: H.264 video read
from an Annex-B file (RFC 6184, single units and FU-A) with DVI4 audio
(RFC 3551 payload type 5, 8 kHz) of known bytes, over TCP-interleaved or UDP,
optionally behind SHA-256 Digest authentication.

usage: rtsp_media_peer.py PORTFILE VIDEO.h264 AUDIO_OUT [none|sha256] [ADDRESS]
AUDIO_OUT receives every audio payload sent, in order (the reference).
The video loops when the file ends.
"""
import base64
import hashlib
import os
import socket
import struct
import sys
import threading
import time

from rtsp_wire import take_request

USER, PASSWORD, REALM, NONCE = "admin", "secret", "cam", "5eed5eed"
FPS = 25
AUDIO_SAMPLES = 160  # 20 ms at 8 kHz, 4 bits each: two packets per picture
MTU = 1200


def nal_units(data):
    out, i, n = [], 0, len(data)
    starts = []
    while True:
        j = data.find(b"\x00\x00\x01", i)
        if j < 0:
            break
        starts.append(j + 3)
        i = j + 3
    for k, s in enumerate(starts):
        e = starts[k + 1] - 3 if k + 1 < len(starts) else n
        while e > s and data[e - 1] == 0:
            e -= 1  # trailing zeros belong to the next start code
        out.append(data[s:e])
    return out


def access_units(nals):
    """Groups units into pictures: a slice after a slice opens a new one."""
    aus, cur, has_slice = [], [], False
    for u in nals:
        t = u[0] & 0x1F
        vcl = t in (1, 5)
        first_mb_zero = vcl and len(u) > 1 and (u[1] & 0x80)
        if cur and has_slice and (not vcl or first_mb_zero):
            aus.append(cur)
            cur, has_slice = [], False
        cur.append(u)
        has_slice = has_slice or vcl
    if cur:
        aus.append(cur)
    return aus


def packets(au):
    """RTP payloads of one picture."""
    out = []
    for u in au:
        if (u[0] & 0x1F) == 9:
            continue  # access unit delimiters are not sent
        if len(u) <= MTU:
            out.append(u)
            continue
        head, body = u[0], u[1:]
        for off in range(0, len(body), MTU):
            fu = bytes([(head & 0xE0) | 28,
                        (0x80 if off == 0 else 0) | (0x40 if off + MTU >= len(body) else 0) | (head & 0x1F)])
            out.append(fu + body[off:off + MTU])
    return out


def audio_payload(n):
    """DVI4 payload n: 4-byte state header, then 160 sample bytes, all known."""
    data = b""
    seed = n.to_bytes(4, "big")
    while len(data) < 4 + AUDIO_SAMPLES // 2:
        seed = hashlib.sha256(seed).digest()
        data += seed
    p = bytearray(data[:4 + AUDIO_SAMPLES // 2])
    p[2] %= 89  # step index 0..88
    p[3] = 0
    return bytes(p)


def sha256_ok(req):
    auth = req["headers"].get("authorization", "")
    if not auth.startswith("Digest "):
        return False
    params = {}
    for part in auth[7:].split(","):
        if "=" in part:
            k, v = part.strip().split("=", 1)
            params[k.strip()] = v.strip().strip('"')
    hx = lambda s: hashlib.sha256(s.encode()).hexdigest()
    ha1 = hx("%s:%s:%s" % (USER, REALM, PASSWORD))
    ha2 = hx("%s:%s" % (req["method"], params.get("uri", "")))
    return params.get("username") == USER and params.get("response") == hx("%s:%s:%s" % (ha1, NONCE, ha2))


class Stream:
    def __init__(self, ssrc, pt, clock):
        self.ssrc, self.pt, self.clock = ssrc, pt, clock
        self.seq, self.base = 1000, 0x10000000
        self.chan = None  # interleaved channel
        self.dest = None  # UDP destination
        self.sock = self.rtcp = None

    def rtp(self, payload, ts, marker):
        h = struct.pack("!BBHII", 0x80, (0x80 if marker else 0) | self.pt, self.seq & 0xFFFF,
                        (self.base + ts) & 0xFFFFFFFF, self.ssrc)
        self.seq += 1
        return h + payload


class Conn:
    def __init__(self, sock, args):
        self.sock, self.args = sock, args
        self.buf = b""
        self.lock = threading.Lock()
        self.video = Stream(0x11223344, 96, 90000)
        self.audio = Stream(0x55667788, 5, 8000)
        self.playing = threading.Event()
        self.stop = threading.Event()

    def read_request(self):
        while b"\r\n\r\n" not in self.buf:
            d = self.sock.recv(65536)
            if not d:
                return None
            self.buf += d
            while self.buf.startswith(b"$") and len(self.buf) >= 4:  # client RTCP
                n = struct.unpack("!H", self.buf[2:4])[0]
                if len(self.buf) < 4 + n:
                    break
                self.buf = self.buf[4 + n:]
        req, _, self.buf = take_request(self.buf, self.sock.recv)
        return req

    def send(self, data):
        with self.lock:
            self.sock.sendall(data)

    def answer(self, req, code, reason, extra=(), body=""):
        lines = ["RTSP/1.0 %d %s" % (code, reason), "CSeq: %s" % req["headers"].get("cseq", "0")]
        lines += list(extra)
        if body:
            lines += ["Content-Type: application/sdp", "Content-Length: %d" % len(body)]
        self.send(("\r\n".join(lines) + "\r\n\r\n" + body).encode())

    def sdp(self):
        sps = pps = b""
        for u in nal_units(self.args["video"]):
            if (u[0] & 0x1F) == 7 and not sps:
                sps = u
            if (u[0] & 0x1F) == 8 and not pps:
                pps = u
        sprop = base64.b64encode(sps).decode() + "," + base64.b64encode(pps).decode()
        return ("v=0\r\no=- 1 1 IN IP4 %s\r\ns=media\r\nt=0 0\r\na=control:*\r\n"
                "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=%s\r\na=control:track1\r\n"
                "m=audio 0 RTP/AVP 5\r\na=rtpmap:5 DVI4/8000\r\na=control:track2\r\n"
                % (self.args["address"], sprop))

    def setup(self, req):
        st = self.audio if req["url"].endswith("track2") else self.video
        tr = req["headers"].get("transport", "")
        out = tr
        if "interleaved=" in tr:
            st.chan = int(tr.split("interleaved=")[1].split("-")[0].split(";")[0])
        elif "client_port=" in tr:
            port = int(tr.split("client_port=")[1].split("-")[0].split(";")[0])
            st.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            st.sock.bind((self.args["address"], 0))
            st.rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)  # takes the client's reports
            st.rtcp.bind((self.args["address"], 0))
            st.dest = (self.sock.getpeername()[0], port)
            out += ";server_port=%d-%d" % (st.sock.getsockname()[1], st.rtcp.getsockname()[1])
        else:
            return self.answer(req, 461, "Unsupported Transport")
        self.answer(req, 200, "OK", ["Transport: %s;ssrc=%08X" % (out, st.ssrc), "Session: 7788"])

    def emit(self, st, packet):
        if st.chan is not None:
            self.send(b"$" + bytes([st.chan]) + struct.pack("!H", len(packet)) + packet)
        elif st.dest is not None:
            st.sock.sendto(packet, st.dest)

    def media(self):
        aus = access_units(nal_units(self.args["video"]))
        ref = open(self.args["audio_out"], "ab")
        start, i = time.monotonic(), 0
        try:
            while not self.stop.is_set():
                pkts = packets(aus[i % len(aus)])
                for k, p in enumerate(pkts):
                    self.emit(self.video, self.video.rtp(p, i * 3600, k == len(pkts) - 1))
                for n in (2 * i, 2 * i + 1):
                    a = audio_payload(n)
                    ref.write(a)
                    ref.flush()
                    self.emit(self.audio, self.audio.rtp(a, n * AUDIO_SAMPLES, n == 0))
                i += 1
                delay = start + i / FPS - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
        except OSError:
            pass

    def serve(self):
        try:
            while True:
                req = self.read_request()
                if req is None:
                    break
                m = req["method"]
                if self.args["auth"] == "sha256" and not sha256_ok(req):
                    self.answer(req, 401, "Unauthorized", ['WWW-Authenticate: Digest realm="%s", nonce="%s", '
                                                           'algorithm=SHA-256' % (REALM, NONCE)])
                    continue
                if m == "OPTIONS":
                    self.answer(req, 200, "OK", ["Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, "
                                                 "GET_PARAMETER, SET_PARAMETER"])
                elif m == "DESCRIBE":
                    self.answer(req, 200, "OK", ["Content-Base: " + req["url"] + "/"], self.sdp())
                elif m == "SETUP":
                    self.setup(req)
                elif m == "PLAY":
                    self.answer(req, 200, "OK", ["Session: 7788", "Range: npt=0.000-"])
                    if not self.playing.is_set():
                        self.playing.set()
                        threading.Thread(target=self.media, daemon=True).start()
                elif m == "TEARDOWN":
                    break
                else:
                    self.answer(req, 200, "OK", ["Session: 7788"])
        except OSError:
            pass
        self.stop.set()


def main():
    portfile, video, audio_out = sys.argv[1], sys.argv[2], sys.argv[3]
    args = {"video": open(video, "rb").read(), "audio_out": audio_out,
            "auth": sys.argv[4] if len(sys.argv) > 4 else "none",
            "address": sys.argv[5] if len(sys.argv) > 5 else "127.0.0.2"}
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((args["address"], 0))
    srv.listen(4)
    with open(portfile + ".tmp", "w") as f:
        f.write(str(srv.getsockname()[1]))
    os.rename(portfile + ".tmp", portfile)
    while True:
        s, _ = srv.accept()
        threading.Thread(target=Conn(s, args).serve, daemon=True).start()


if __name__ == "__main__":
    main()
