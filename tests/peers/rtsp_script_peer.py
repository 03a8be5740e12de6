#!/usr/bin/python3
"""Scripted RTSP server for the client tests: answers by scenario, checks
Basic and Digest credentials itself (hashlib), and writes every request it
received to a log file so the test can look at the bytes.

Scenario "random_play" streams random bytes without end after its answer
to PLAY; "random_answer" answers OPTIONS with random bytes and "truncated"
with a status line cut short, then closes; "garbled_first" answers its first
connection's OPTIONS with garbage and serves the later ones; "audio_first"
describes its audio track before its video track; "stream" serves as
"plain" and, after PLAY, streams H.264 video at 25 pictures a second over
the interleaved channel its video SETUP chose, or to the client's RTP port
of a UDP SETUP (parameter sets and a key frame every tenth picture), until
the client goes away; "linger" serves as "plain" and, as a camera that
keeps its end open after TEARDOWN, holds each connection the client has
written shut while the file HOLDFILE exists, logging "CLIENT-SHUT n" when
connection n was written shut and "CLIENT-GONE n" if the client closes it
meanwhile; "held_session"
serves as "stream" but answers SETUP with 453 while the file HOLDFILE
exists, as a camera that still holds an earlier session of the recorder
does until that session times out. "no_control" describes one video
track without any "a=control" line and streams it as "stream" does;
"no_control_no_base" does the same without a Content-Base in its DESCRIBE
answer; "video_no_control" describes a video track without control and an
audio track with one; "many_video" describes 500 video tracks (the first
H.264, the others H.265) and two audio tracks (PCMA after the 250th video
track, PCMU last). A SETUP without URL is refused with 400, as a camera does.

usage: rtsp_script_peer.py SCENARIO PORTFILE LOGFILE [ADDRESS [HOLDFILE]]
"""
import base64
import hashlib
import os
import random
import re
import socket
import struct
import sys
import threading
import time

from rtsp_wire import take_request

USER, PASSWORD, REALM, NONCE = "admin", "secret", "cam", "0123abcd"

SDP = ("v=0\r\no=- 1 1 IN IP4 127.0.0.2\r\ns=test\r\nt=0 0\r\na=control:*\r\n"
       "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
       "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0IAHpWoKA9k,aM48gA==\r\n"
       "a=control:track1\r\n"
       "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=control:track2\r\n")


# A description with a metadata stream only: nothing to play.
NO_MEDIA_SDP = ("v=0\r\no=- 1 1 IN IP4 127.0.0.2\r\ns=test\r\nt=0 0\r\na=control:*\r\n"
                "m=application 0 RTP/AVP 107\r\na=rtpmap:107 vnd.onvif.metadata/90000\r\n"
                "a=control:track1\r\n")


# Audio described first, as some cameras do.
AUDIO_FIRST_SDP = ("v=0\r\no=- 1 1 IN IP4 127.0.0.2\r\ns=test\r\nt=0 0\r\na=control:*\r\n"
                   "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=control:track2\r\n"
                   "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                   "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0IAHpWoKA9k,aM48gA==\r\n"
                   "a=control:track1\r\n")

# Streams without "a=control" (RFC 2326 C.1.1: set up at the aggregate URL).
NO_CONTROL_SDP = ("v=0\r\no=- 1 1 IN IP4 127.0.0.2\r\ns=test\r\nt=0 0\r\n"
                  "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                  "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0IAHpWoKA9k,aM48gA==\r\n")
VIDEO_NO_CONTROL_SDP = NO_CONTROL_SDP + "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=control:track2\r\n"
# Scenarios whose video SETUP is the first one, whatever its URL.
NO_CONTROL = ("no_control", "no_control_no_base", "video_no_control")


def many_video_sdp():
    out = "v=0\r\no=- 1 1 IN IP4 127.0.0.2\r\ns=test\r\nt=0 0\r\na=control:*\r\n"
    for i in range(1, 501):
        if i == 1:
            out += "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track1\r\n"
        else:
            out += "m=video 0 RTP/AVP 97\r\na=rtpmap:97 H265/90000\r\na=control:track%d\r\n" % i
        if i == 250:
            out += "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=control:audio1\r\n"
    return out + "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:audio2\r\n"


CONNECTIONS = [0]  # connections accepted so far


def big_sdp():
    pad = "".join("a=x-filler-%04d:%s\r\n" % (i, "y" * 60) for i in range(160))
    return SDP.replace("t=0 0\r\n", "t=0 0\r\n" + pad)


def digest_ok(req, alg, nonce=NONCE):
    auth = req["headers"].get("authorization", "")
    if not auth.startswith("Digest "):
        return False
    params = {}
    for part in auth[7:].split(","):
        if "=" in part:
            k, v = part.strip().split("=", 1)
            params[k.strip()] = v.strip().strip('"')
    h = hashlib.sha256 if alg == "SHA-256" else hashlib.md5
    hx = lambda s: h(s.encode()).hexdigest()
    ha1 = hx("%s:%s:%s" % (USER, REALM, PASSWORD))
    if alg == "MD5-sess":
        ha1 = hx("%s:%s:%s" % (ha1, nonce, params.get("cnonce", "")))
    ha2 = hx("%s:%s" % (req["method"], params.get("uri", "")))
    if "qop" in params:
        resp = hx("%s:%s:%s:%s:%s:%s" % (ha1, nonce, params.get("nc", ""), params.get("cnonce", ""),
                                          params["qop"], ha2))
    else:
        resp = hx("%s:%s:%s" % (ha1, nonce, ha2))
    return (params.get("response") == resp and params.get("username") == USER
            and params.get("uri") == req["url"])


def basic_ok(req):
    auth = req["headers"].get("authorization", "")
    want = base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
    return auth == "Basic " + want


CHALLENGES = {
    "digest": ['Digest realm="cam", nonce="0123abcd"'],
    "digest_qop": ['Digest realm="cam", nonce="0123abcd", qop="auth", opaque="op42"'],
    "sha256": ['Digest realm="cam", nonce="0123abcd", algorithm=SHA-256'],
    "md5sess": ['Digest realm="cam", nonce="0123abcd", algorithm=MD5-sess, qop="auth"'],
    "basic_then_digest": ['Basic realm="cam"', 'Digest realm="cam", nonce="0123abcd"'],
    "basic": ['Basic realm="cam"'],
    "digest_nononce": ['Digest realm="cam"'],
    "no_challenge": [],
    # the first good answer is refused as stale; the new nonce is then taken
    "stale": ['Digest realm="cam", nonce="0123abcd"'],
}
STALE_NONCE = "4567cdef"
ALG = {"sha256": "SHA-256", "md5sess": "MD5-sess"}

# Malformed or unusual bytes sent in place of the OPTIONS answer ({cseq} is
# the request's CSeq).
RAW = {
    "bad_status": "HTTP/1.1 200 OK\r\nCSeq: {cseq}\r\n\r\n",
    "bad_code": "RTSP/1.0 2x0 OK\r\nCSeq: {cseq}\r\n\r\n",
    "bad_length": "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nContent-Length: -5\r\n\r\n",
    "huge_length": "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nContent-Length: 999999999\r\n\r\n",
    "no_colon": "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nPublic OPTIONS\r\n\r\n",
    "endless_head": "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n"
                    + "".join("X-Pad-%d: %s\r\n" % (i, "p" * 90) for i in range(800)),
    "big_interleaved": "$\x00\xff\xff" + "\x00" * 65535,
    "interleaved_first": "$\x03\x00\x05abcde\r\nRTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n"
                         "Public: OPTIONS, PLAY\r\n\r\n",
    "server_request": "GET_PARAMETER rtsp://127.0.0.2/ RTSP/1.0\r\nCSeq: 77\r\n\r\n"
                      "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nPublic: OPTIONS\r\n\r\n",
    "bad_session": "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nSession: \r\n"
                   "Transport: RTP/AVP;unicast;client_port=99999-2\r\n\r\n",
    "truncated": "RTSP/1.0 20",
    "close_early": None,
    "silent": None,
}
# Answers that end the connection once sent.
CLOSING = ("truncated",)


class Conn:
    def __init__(self, sock, scenario, log, number=1, hold=None):
        self.sock, self.scenario, self.log = sock, scenario, log
        self.hold = hold if scenario == "held_session" else None
        self.linger = hold if scenario == "linger" else None
        self.number = number
        if scenario == "held_session":
            self.scenario = "stream"
        elif scenario == "linger":
            self.scenario = "plain"
        elif scenario == "garbled_first":
            self.scenario = "bad_status" if number == 1 else "plain"
        elif scenario == "audio_first":
            self.scenario = "plain"
        self.sdp = AUDIO_FIRST_SDP if scenario == "audio_first" else SDP
        self.buf = b""
        self.cseq_offset = 6 if scenario == "odd_cseq" else 0
        # The pictures and the answers share the connection: each goes out whole.
        self.send_lock = threading.Lock()
        self.video_channel = None
        self.video_udp = None  # (host, port) of the client's video RTP
        self.closed = False

    def read_request(self):
        while b"\r\n\r\n" not in self.buf:
            d = self.sock.recv(65536)
            if not d:
                return None
            self.buf += d
        req, head, self.buf = take_request(self.buf, self.sock.recv)
        with open(self.log, "a") as f:
            f.write(head + "\r\n\r\n----\n")
        return req

    def send(self, req, code, reason, extra=(), body="", lower=False, split=False):
        cseq_name = "cseq" if lower else "CSeq"
        cseq = int(req["headers"].get("cseq", "0")) + self.cseq_offset
        lines = ["RTSP/1.0 %d %s" % (code, reason) if reason is not None else "RTSP/1.0 %d" % code,
                 "%s: %d" % (cseq_name, cseq)]
        lines += list(extra)
        if body:
            lines.append("Content-Type: application/sdp")
            lines.append("Content-Length: %d" % len(body.encode()))
        data = ("\r\n".join(lines) + "\r\n\r\n" + body).encode()
        if req["method"] == "TEARDOWN":
            return  # the client does not wait for this answer
        try:
            with self.send_lock:
                if split:
                    # the status line arrives in two pieces
                    self.sock.sendall(data[:7])
                    time.sleep(0.3)
                    self.sock.sendall(data[7:])
                else:
                    self.sock.sendall(data)
        except OSError:
            pass  # keep reading what the client sent before it went away

    def authorized(self, req):
        sc = self.scenario
        if sc not in CHALLENGES or sc == "no_challenge":
            return True
        if sc in ("basic",):
            return basic_ok(req)
        if sc == "stale":
            if getattr(self, "renewed", False):
                return digest_ok(req, "MD5", STALE_NONCE)
            if digest_ok(req, "MD5"):
                self.renewed = True
                self.stale_due = True
            return False
        return digest_ok(req, ALG.get(sc, "MD5"))

    def note(self, text):
        with open(self.log, "a") as f:
            f.write("%s %d\r\n\r\n----\n" % (text, self.number))

    def hold_open(self):
        """Keeps the connection the client wrote shut while the hold file
        exists; notes whether the client closed it meanwhile."""
        self.note("CLIENT-SHUT")
        while os.path.exists(self.linger):
            info = self.sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 8)
            if info[0] == 7:  # TCP_CLOSE: the client's reset came
                self.note("CLIENT-GONE")
                break
            time.sleep(0.02)

    def serve(self):
        try:
            self.serve_requests()
            if self.linger:
                self.hold_open()
        except OSError:
            pass  # the client reset the connection
        self.closed = True
        self.sock.close()

    def stream(self):
        """H.264 pictures as a camera sends them, one RTP packet per NAL unit."""
        sps = bytes([0x67, 0x42, 0x00, 0x1e, 0x95, 0xa8, 0x28, 0x0f, 0x64])
        pps = bytes([0x68, 0xce, 0x3c, 0x80])
        seq, ts, n = random.Random(5).randrange(65536), 0, 0
        start = time.monotonic()
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM) if self.video_channel is None else None
        while not self.closed and (self.video_channel is not None or self.video_udp is not None):
            nals = [sps, pps, b"\x65" + b"\x88" * 600] if n % 10 == 0 else [b"\x41" + b"\x9a" * 200]
            out = b""
            for i, nal in enumerate(nals):
                marker = 0x80 if i == len(nals) - 1 else 0
                rtp = struct.pack("!BBHII", 0x80, marker | 96, seq & 0xFFFF, ts & 0xFFFFFFFF, 0x1A2B3C4D) + nal
                if udp:
                    try:
                        udp.sendto(rtp, self.video_udp)
                    except OSError:
                        pass  # nobody reads there (yet)
                else:
                    out += struct.pack("!cBH", b"$", self.video_channel, len(rtp)) + rtp
                seq += 1
            try:
                if out:
                    with self.send_lock:
                        self.sock.sendall(out)
            except OSError:
                return
            n += 1
            ts += 3600
            time.sleep(max(0.0, start + n * 0.04 - time.monotonic()))

    def serve_requests(self):
        sc = self.scenario
        session = "S1234;timeout=30"
        while True:
            req = self.read_request()
            if req is None:
                return
            m = req["method"]
            if sc in CHALLENGES and sc != "no_challenge" and not self.authorized(req):
                if getattr(self, "stale_due", False):
                    self.stale_due = False
                    self.send(req, 401, "Unauthorized",
                              ['WWW-Authenticate: Digest realm="cam", nonce="%s", stale=true' % STALE_NONCE])
                    continue
                if getattr(self, "renewed", False):
                    self.send(req, 401, "Unauthorized",
                              ['WWW-Authenticate: Digest realm="cam", nonce="%s"' % STALE_NONCE])
                    continue
                self.send(req, 401, "Unauthorized", ["WWW-Authenticate: " + c for c in CHALLENGES[sc]])
                continue
            if sc == "no_challenge" and m == "DESCRIBE":
                self.send(req, 401, "Unauthorized")
                continue
            lower = sc == "lower_headers"
            if m == "OPTIONS" and sc == "random_answer":
                self.sock.sendall(random.Random(7).randbytes(3000))
                self.sock.close()
                return
            if m == "OPTIONS" and sc in RAW:
                if RAW[sc] is None:
                    if sc == "close_early":
                        self.sock.close()
                        return
                    continue  # silent: never answers
                raw = RAW[sc].replace("{cseq}", req["headers"].get("cseq", "0"))
                self.sock.sendall(raw.encode("latin-1"))
                if sc in CLOSING:
                    self.sock.close()
                    return
                continue
            if m == "OPTIONS":
                pub = "OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN"
                if sc != "no_params":
                    pub += ", GET_PARAMETER, SET_PARAMETER"
                self.send(req, 200, "OK", ["Public: " + pub], lower=lower, split=(sc == "split_line"))
            elif m == "DESCRIBE" and sc.startswith("describe_"):
                # describe_NNN: the source is refused with that status
                code = int(sc.split("_")[1])
                self.send(req, code, {403: "Forbidden", 404: "Not Found"}.get(code, "Refused"))
            elif m == "DESCRIBE":
                body = {"big_sdp": big_sdp(), "no_media": NO_MEDIA_SDP, "no_control": NO_CONTROL_SDP,
                        "no_control_no_base": NO_CONTROL_SDP, "video_no_control": VIDEO_NO_CONTROL_SDP,
                        "many_video": many_video_sdp()}.get(sc, self.sdp)
                base = [] if sc == "no_control_no_base" else ["Content-Base: " + req["url"] + "/"]
                self.send(req, 200, None if sc == "no_reason" else "OK", base, body=body, lower=lower)
            elif m == "SETUP":
                if not req["url"]:
                    self.send(req, 400, "Bad Request")
                    continue
                if sc == "refuse_setup":
                    self.send(req, 461, "Unsupported Transport")
                    continue
                if self.hold and os.path.exists(self.hold):
                    self.send(req, 453, "Not Enough Bandwidth")
                    continue
                tr = req["headers"].get("transport", "")
                if "interleaved=2-3" in tr:
                    tr = tr.replace("interleaved=2-3", "interleaved=4-5")
                tr += ";ssrc=1A2B3C4D"
                chan = re.search(r"interleaved=(\d+)", tr)
                ports = re.search(r"client_port=(\d+)", tr)
                video = req["url"].endswith("track1") or (sc in NO_CONTROL and self.video_channel is None
                                                           and self.video_udp is None)
                if chan and video:
                    self.video_channel = int(chan.group(1))
                elif ports and video:
                    self.video_udp = (self.sock.getpeername()[0], int(ports.group(1)))
                if "client_port" in tr:
                    tr += ";server_port=6970-6971"
                name = "session" if lower else "Session"
                self.send(req, 200, "OK", ["Transport: " + tr, "%s: %s" % (name, session)], lower=lower)
            elif m == "PLAY":
                if sc == "refuse_play":
                    self.send(req, 454, "Session Not Found")
                else:
                    self.send(req, 200, "OK", ["Session: " + session, "Range: npt=0.000-"])
                if (sc == "stream" or sc in NO_CONTROL) and (self.video_channel is not None
                                                             or self.video_udp is not None):
                    threading.Thread(target=self.stream, daemon=True).start()
                if sc == "random_play":
                    rnd = random.Random(1)
                    while True:
                        self.sock.sendall(rnd.randbytes(16384))
            else:
                self.send(req, 200, "OK", ["Session: " + session])


def main():
    scenario, portfile, log = sys.argv[1], sys.argv[2], sys.argv[3]
    addr = sys.argv[4] if len(sys.argv) > 4 else "127.0.0.2"
    hold = sys.argv[5] if len(sys.argv) > 5 else None
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((addr, 0))
    srv.listen(8)
    with open(portfile + ".tmp", "w") as f:
        f.write(str(srv.getsockname()[1]))
    os.rename(portfile + ".tmp", portfile)
    while True:
        s, _ = srv.accept()
        CONNECTIONS[0] += 1
        n = CONNECTIONS[0]
        threading.Thread(target=lambda s=s, n=n: Conn(s, scenario, log, n, hold).serve(), daemon=True).start()


if __name__ == "__main__":
    main()
