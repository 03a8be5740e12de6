#!/usr/bin/python3
"""Scripted RTSP camera with an audio back-channel for the talk client's
tests. It answers by scenario, takes the talk RTP over interleaved TCP or
UDP, and writes to LOGFILE one line per request ("REQ METHOD URL" followed
by "H name: value" lines) and per RTP packet received
("RTP pt seq ts marker ssrc hexpayload").

Scenarios: ok, nopublic (OPTIONS without Public), no_backchannel,
static_only (sendonly audio without rtpmap lines), wide (more media and
formats than a client keeps), refuse_setup (461), close_after_play,
digest (Digest challenge checked), digest_basic (both offered), basic
(Basic only), multicast (SETUP answered with multicast), param501
(GET_PARAMETER refused with 501), no_teardown (TEARDOWN never answered),
slow_play (PLAY answered after 0.3 s), held_play (the back-channel PLAY
answered only once the file LOGFILE.hold is gone; "ANSWERED PLAY" logged
then), silent_play (the back-channel PLAY never answered; later requests
are). In the last two a session without the back-channel (a stream's own)
is served as in "ok", and after PLAY streams H.264 video at 25 pictures a
second over its interleaved channel until the client goes away, as a camera
does. The end of a back-channel session (its TEARDOWN, or its connection
closed) is logged as "BACK END" too.
A scenario may end in _tN: the Session header then says timeout=N.

usage: rtsp_talk_peer.py SCENARIO PORTFILE LOGFILE [ADDRESS]
"""
import os
import re
import socket
import struct
import sys
import threading
import time

from rtsp_script_peer import digest_ok, basic_ok
from rtsp_wire import serve, take_request

BACK = ("m=audio 0 RTP/AVP 0 8 97\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
        "a=rtpmap:97 PCMA/16000\r\na=control:back\r\na=sendonly\r\n")
HEAD = "v=0\r\no=- 1 1 IN IP4 127.0.0.2\r\ns=talk\r\nt=0 0\r\n"
VIDEO = "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:video\r\na=recvonly\r\n"
AUDIO_IN = "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=control:audio\r\na=recvonly\r\n"


def sdp(scenario):
    if scenario == "no_backchannel":
        return HEAD + VIDEO + AUDIO_IN
    if scenario == "static_only":
        return HEAD + VIDEO + "m=audio 0 RTP/AVP 0 8\r\na=control:back\r\na=sendonly\r\n"
    if scenario == "wide":
        # 12 media; the back-channel, 11th, is beyond what a client keeps,
        # and the first media lists 45 formats.
        pts = " ".join(str(96 + i % 30) for i in range(45))
        media = ["m=video 0 RTP/AVP %s\r\na=rtpmap:96 H264/90000\r\na=control:v0\r\n" % pts]
        media += ["m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:a%d\r\na=sendonly\r\n" % i
                  for i in range(1, 9)]
        media += ["m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=control:last\r\na=sendonly\r\n"]
        media += [BACK.replace("back", "eleventh"), BACK.replace("back", "twelfth")]
        return HEAD + "".join(media)
    return HEAD + VIDEO + AUDIO_IN + BACK


class Log:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.f = open(path, "a")

    def write(self, text):
        with self.lock:
            self.f.write(text)
            self.f.flush()

    def rtp(self, pkt):
        if len(pkt) < 12 or pkt[0] >> 6 != 2:
            return
        pt, marker = pkt[1] & 0x7F, pkt[1] >> 7
        seq = int.from_bytes(pkt[2:4], "big")
        ts = int.from_bytes(pkt[4:8], "big")
        ssrc = int.from_bytes(pkt[8:12], "big")
        self.write("RTP %d %d %d %d %08x %s\n" % (pt, seq, ts, marker, ssrc, pkt[12:].hex()))


class Conn:
    def __init__(self, sock, scenario, log):
        self.sock, self.log = sock, log
        self.back = False  # the session asked for the back-channel
        self.video = None  # the interleaved channel of its video
        self.send_lock = threading.Lock()
        self.closed = False
        parts = scenario.split("_t")
        self.sc = parts[0] if len(parts) > 1 and parts[-1].isdigit() else scenario
        self.timeout = int(parts[-1]) if len(parts) > 1 and parts[-1].isdigit() else 60
        self.udp = []

    def send(self, req, code, reason, headers=(), body=""):
        out = "RTSP/1.0 %d %s\r\nCSeq: %s\r\n" % (code, reason, req["headers"].get("cseq", "0"))
        for h in headers:
            out += h + "\r\n"
        if body:
            out += "Content-Type: application/sdp\r\nContent-Length: %d\r\n" % len(body)
        with self.send_lock:
            self.sock.sendall((out + "\r\n" + body).encode("latin-1"))

    def stream(self):
        """H.264 pictures as a camera sends them, one RTP packet per NAL unit."""
        sps = bytes([0x67, 0x42, 0x00, 0x1e, 0x95, 0xa8, 0x28, 0x0f, 0x64])
        pps = bytes([0x68, 0xce, 0x3c, 0x80])
        seq, ts, n = 0, 0, 0
        start = time.monotonic()
        while not self.closed:
            nals = [sps, pps, b"\x65" + b"\x88" * 600] if n % 10 == 0 else [b"\x41" + b"\x9a" * 200]
            out = b""
            for i, nal in enumerate(nals):
                marker = 0x80 if i == len(nals) - 1 else 0
                rtp = struct.pack("!BBHII", 0x80, marker | 96, seq & 0xFFFF, ts & 0xFFFFFFFF, 0x1A2B3C4D) + nal
                out += struct.pack("!cBH", b"$", self.video, len(rtp)) + rtp
                seq += 1
            try:
                with self.send_lock:
                    self.sock.sendall(out)
            except OSError:
                return
            n += 1
            ts += 3600
            time.sleep(max(0.0, start + n * 0.04 - time.monotonic()))

    def udp_pair(self, host):
        pair = []
        for _ in range(2):
            u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            u.bind((host, 0))
            pair.append(u)
        rtp = pair[0]

        def pump():
            while True:
                try:
                    data = rtp.recv(2048)
                except OSError:
                    return
                if data == b"\xce\xfa\xed\xfe":
                    self.log.write("PUNCH\n")
                else:
                    self.log.write("UDP\n")
                    self.log.rtp(data)
        threading.Thread(target=pump, daemon=True).start()
        self.udp += pair
        return pair[0].getsockname()[1], pair[1].getsockname()[1]

    def authorized(self, req):
        if self.sc == "digest":
            return digest_ok(req, None)
        if self.sc == "digest_basic":
            return digest_ok(req, None)
        if self.sc == "basic":
            return basic_ok(req)
        return True

    def challenge(self):
        return {"digest": ['WWW-Authenticate: Digest realm="cam", nonce="0123abcd"'],
                "digest_basic": ['WWW-Authenticate: Basic realm="cam"',
                                 'WWW-Authenticate: Digest realm="cam", nonce="0123abcd"'],
                "basic": ['WWW-Authenticate: Basic realm="cam"']}[self.sc]

    def serve(self):
        buf = b""
        session = "7A6B5C4D;timeout=%d" % self.timeout
        while True:
            while True:
                if buf.startswith(b"$"):
                    if len(buf) >= 4 and len(buf) >= 4 + int.from_bytes(buf[2:4], "big"):
                        n = int.from_bytes(buf[2:4], "big")
                        self.log.write("TCP %d\n" % buf[1])
                        self.log.rtp(buf[4:4 + n])
                        buf = buf[4 + n:]
                        continue
                    break
                if b"\r\n\r\n" in buf:
                    break
                try:
                    d = self.sock.recv(65536)
                except OSError:
                    d = b""
                if not d:
                    self.closed = True
                    self.log.write("CLOSED\n" + ("BACK END\n" if self.back else ""))
                    return
                buf += d
            if buf.startswith(b"$"):
                continue
            req, text, buf = take_request(buf, self.sock.recv)
            m = req["method"]
            if m == "TEARDOWN" and self.back:
                self.log.write("BACK END\n")
            self.log.write("REQ %s %s\n" % (m, req["url"]) +
                           "".join("H %s\n" % ln for ln in text.split("\r\n")[1:]))
            if self.sc in ("digest", "digest_basic", "basic", "digest_wrong") and m != "OPTIONS":
                if self.sc == "digest_wrong" or not self.authorized(req):
                    ch = self.challenge() if self.sc != "digest_wrong" else \
                        ['WWW-Authenticate: Digest realm="cam", nonce="0123abcd"']
                    self.send(req, 401, "Unauthorized", ch)
                    continue
            if m == "OPTIONS":
                pub = [] if self.sc == "nopublic" else \
                    ["Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER, SET_PARAMETER"]
                self.send(req, 200, "OK", pub)
            elif m == "DESCRIBE":
                self.back = "www.onvif.org/ver20/backchannel" in req["headers"].get("require", "")
                if not self.back:
                    self.send(req, 200, "OK", ["Content-Base: %s/" % req["url"]], body=sdp("no_backchannel"))
                    continue
                self.send(req, 200, "OK", ["Content-Base: %s/" % req["url"]], body=sdp(self.sc))
            elif m == "SETUP":
                if self.sc == "refuse_setup":
                    self.send(req, 461, "Unsupported Transport")
                    continue
                tr = req["headers"].get("transport", "")
                if self.sc == "multicast":
                    tr = "RTP/AVP;multicast;destination=239.1.2.3;port=5000-5001;ttl=4"
                elif "client_port" in tr:
                    a, b = self.udp_pair(self.sock.getsockname()[0])
                    tr += ";server_port=%d-%d" % (a, b)
                chan = re.search(r"interleaved=(\d+)", tr)
                if chan and not self.back and req["url"].endswith("video"):
                    self.video = int(chan.group(1))
                self.send(req, 200, "OK", ["Transport: " + tr, "Session: " + session])
            elif m == "PLAY":
                if self.sc == "slow_play":
                    time.sleep(0.3)
                if self.back and self.sc == "silent_play":
                    continue
                if self.back and self.sc == "held_play":
                    while os.path.exists(self.log.path + ".hold"):
                        time.sleep(0.02)
                    self.log.write("ANSWERED PLAY\n")
                try:
                    self.send(req, 200, "OK", ["Session: " + session, "Range: npt=0.000-"])
                except OSError:  # the client gave up meanwhile
                    self.log.write("CLOSED\nBACK END\n")
                    return
                if self.sc in ("held_play", "silent_play") and not self.back and self.video is not None:
                    threading.Thread(target=self.stream, daemon=True).start()
                if self.sc == "close_after_play":
                    time.sleep(0.3)
                    self.sock.shutdown(socket.SHUT_RDWR)
                    self.sock.close()
                    self.log.write("CLOSED\n")
                    return
            elif m == "GET_PARAMETER" and self.sc == "param501":
                self.send(req, 501, "Not Implemented")
            elif m == "TEARDOWN" and self.sc == "no_teardown":
                continue
            else:
                self.send(req, 200, "OK", ["Session: " + session])


def main():
    scenario, portfile, logpath = sys.argv[1], sys.argv[2], sys.argv[3]
    addr = sys.argv[4] if len(sys.argv) > 4 else "127.0.0.2"
    log = Log(logpath)
    serve(addr, portfile, lambda s: Conn(s, scenario, log).serve())

if __name__ == "__main__":
    main()
