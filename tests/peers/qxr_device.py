#!/usr/bin/env python3
"""A device of the private protocol, for tests.

Listens on HOST:PORT (PORT 0: any free port) for the recorder's command and
data connections (the recorder connects to the device port + 1, so the
device port is the listening port - 1). Speaks 20-byte-head command frames
(magic F1 F5 EA F5, total length at byte 6) carrying TAB-separated texts that
end in three line feeds, and data frames (magic F1 F5 EA F9, total length at
byte 14).

It checks a logon in the digest form (base64 of MD5 of the user name and of
the password) and, after refusing a logon with a key, in the keyed form
(base64 of MD5 of the lower-case user name followed by the key, and of the
password followed by the key); it answers a good logon with its session
messages, sends empty heartbeat frames, and records every frame it receives.

Usage: qxr_device.py [options] PORTFILE [--log LOG]
PORTFILE receives "<port>\\n<control port>\\n" once both listen. The control
port takes one command per line and answers "ok ..." or "err ...":
  conns                      list connections: id role peer-port wire
  msg CONN TEXT              a command frame "IP\\tIP\\t" + TEXT + "\\n\\n\\n"
  frame CONN TEXT            a command frame with exactly TEXT
  pack CONN TEXT|TEXT...     several message frames in one write
  split CONN AT TEXT         one message frame written in two parts, the
                             first AT bytes, then the rest 50 ms later
  data CONN HEX              a data frame with the payload HEX
  pieces CONN FILE SIZE      the bytes of FILE as data frames of SIZE bytes
                             (the last one holds the whole trailer)
  raw CONN HEX               bytes as they are
  garbage CONN N             N bytes that start no frame
  silence on|off             stop or resume heartbeats and answers
  hold-logon on|off          keep a logon unanswered until "hold-logon off"
                             (the device is slow to log on)
  heartbeat SECONDS          heartbeat period (0: none)
  close CONN                 close a connection
  refuse REASON [KEY]        refuse the next logon (reason 3 hands out KEY)
                             (--refuse-reason with --refuse-times N: the
                             first N logons)
  stream CONN on|off         start or stop the frames of --frames on a data
                             connection
  header CONN                the stream header message on a data connection
  every SECONDS CONN TEXT|TEXT...
                             the message frames in one write, again every
                             SECONDS until "every 0" (each round logged as
                             the event "every ROUND")
CONN is a connection id, "cmd" (the last connection that logged on) or
"data" (the last one that announced a stream). In TEXT, \\t \\n and \\\\ are
escapes.

A data connection that announces a stream ("IP\\tINNER\\tCONNECT") gets the
stream header message at once (unless --no-header), and, with --frames FILE,
the frames of FILE (whole frames of the system's layout, trailer included)
cut into data frames of --piece bytes, --fps frames a second, from the
first frame again after the last with --loop; or, with --synthetic KBITS,
endless made-up frames of about KBITS kbit/s (an I-frame a second). Announces and withdrawals
are logged as events: "announce WIRE ID FLAG", "withdraw WIRE".

Settings ("<prefix>\tPROXY\tPARASET\t<KEY>\t...") are answered as the
device's confirmation "INNER\tPARASET\t<KEY>\t..." with the value it now
holds: a size not in its list (--sizes, --sub-sizes), a key named in
--refuse-set, or a value above the limits (--max-bitrate, --max-fps) is
answered with the value it kept or clamped. After the logon it states its
size lists and current frame rates and bit rates (--state; the main
streams' bit rate --bitrate, 512 by default). A session request
("PROXY\tCMD\tGETCOMMONENABLE\tSESSION\tCHN\tTYPE") is answered with
"INNER\tPARAGET\tCOMMONENABLE\t73845\tCHN\t<--session-value>\tSESSION"
unless --session-silent; with --session-value the device announces the
answer type once after its logon. Control commands:
  set KEY WIRE VALUE         change a value the device holds
With --alarms SECONDS the device notifies its alarms on its own after the
logon: every SECONDS, for every channel, the alarm input, motion, vehicle
motion, cover and video-loss states, a general notification of type 7 with
the word "door" and an analytics alarm, the state 1 and 0 in turn (logged as
"alarms STATE"); the control command "alarms off" stops them.
With --analytics the device describes, before its logon ends, for every
channel: analytics on, rule 2 of scene 0 ("gate", in use) watching a
perimeter of three points, and a smart-alert perimeter of scene 1.
  silence-sets on|off        stop or resume answering settings and
                             session requests

Device commands: a talk start ("CMD\tTALK\tBEGIN") is answered with
"INNER\tCMD\tTALK\tBEGIN\tOK" (--talk-refuse: BEGIN ERROR), a stop with
END OK; talk audio (data frames "NVS", 0, address, audio) on the command
connection is collected. A firmware upgrade ("CMD\t{PRO,WEB}UPGRADE\tBEGIN")
is answered OK; after the chunk count (LENGTH) the device pulls every chunk
(FIRST, then NEXT), checks each packet's length and sum (a bad one is asked
again with REPEAT), and after the end packet compares the running sum and
answers FINISH (ERROR on a mismatch). A record query ("CMD\tLOCALSTORE\t
QUERYFILES") is answered with the files of --records (NAME:TYPE:SIZE:BEGIN:END,
comma-separated) and the query's id. A playback announce (wire 250, or 3N +
channel) gets --playback-pieces data frames. Control commands:
  talk                       "ok <bytes> <md5>" of the talk audio so far
  upgrade                    "ok <bytes> <md5> <state>" of the rebuilt file
"""

import argparse
import base64
import hashlib
import os
import socket
import struct
import sys
import threading
import time

CMD_MAGIC = 0xF5EAF5F1
DATA_MAGIC = 0xF9EAF5F1
HEAD = 20


def unescape(text):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            out.append({"t": "\t", "n": "\n", "\\": "\\", "r": "\r"}.get(n, n))
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def escape(data):
    text = data.decode("latin-1")
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")


def cmd_frame(text):
    body = text.encode("latin-1")
    head = struct.pack("<IHH10sH", CMD_MAGIC, 0, HEAD + len(body), b"\0" * 10, len(body))
    return head + body


def data_frame(payload):
    head = struct.pack("<I10sH4s", DATA_MAGIC, b"\0" * 10, HEAD + len(payload), b"\0" * 4)
    return head + payload


def pieces(frame, size):
    """Data frames carrying `frame` in pieces of `size` bytes. Like a device,
    the last piece always holds the whole 8-byte trailer: a shorter rest
    moves the cut before it forward."""
    cuts = list(range(0, len(frame), size))
    if len(cuts) > 1 and len(frame) - cuts[-1] < 8:
        cuts[-1] = len(frame) - 8
    cuts.append(len(frame))
    return b"".join(data_frame(frame[a:b]) for a, b in zip(cuts, cuts[1:]))


def make_frame(number, key, video):
    """A frame of the system's layout: header, `video` bytes, trailer."""
    size = 32 + video
    head = struct.pack("<IIB3xIIIHHB3x", 0x02000000, size, 0 if key else 1, number, number * 40 & 0xFFFFFFFF,
                       video, 0, 0, 0)
    body = bytes((number + i) & 0xFF for i in range(min(video, 256))) * (video // 256 + 1)
    total = size + 8
    return head + body[:video] + b"FEOF" + struct.pack("<HH", total >> 16, total & 0xFFFF)


def synthetic(kbits, fps):
    """Endless frames of about `kbits` kbit/s at `fps`: an I-frame a second,
    four times the size of the others, numbered on."""
    fps = max(fps, 1)
    per_second = kbits * 1000 // 8
    p_size = max(per_second // (fps + 3), 64)
    number = 1
    while True:
        key = (number - 1) % fps == 0
        yield make_frame(number, key, p_size * 4 if key else p_size)
        number += 1


def split_frames(blob):
    """Whole frames of the system's layout: 32-byte header, the sizes it
    gives, then the 8-byte trailer."""
    frames, i = [], 0
    while i + 32 <= len(blob):
        size = struct.unpack_from("<I", blob, i + 4)[0] + 8
        frames.append(blob[i:i + size])
        i += size
    return frames


def digest(text):
    return base64.b64encode(hashlib.md5(text).digest()).decode()


class Conn:
    def __init__(self, cid, sock, peer):
        self.id = cid
        self.sock = sock
        self.peer = peer
        self.role = "new"
        self.wire = -1
        self.lock = threading.Lock()
        self.buf = b""
        self.open = True
        self.streaming = False

    def send(self, data):
        with self.lock:
            if self.open:
                try:
                    self.sock.sendall(data)
                except OSError:
                    self.open = False


class Device:
    def __init__(self, args):
        self.args = args
        self.conns = {}
        self.next_id = 1
        self.lock = threading.Lock()
        self.log = open(args.log, "a", buffering=1) if args.log else None
        self.silent = False
        self.logon_go = threading.Event()  # cleared while logons are held
        self.logon_go.set()
        self.heartbeat = args.heartbeat
        self.refuse_reason = args.refuse_reason
        self.refuse_times = args.refuse_times
        self.refuse_key = args.refuse_key.encode() if args.refuse_key else None
        self.key = None  # the key handed out, once refused with one
        self.last_cmd = None
        self.last_data = None
        self.frames = split_frames(open(args.frames, "rb").read()) if args.frames else []
        self.values = {}
        self.silent_sets = False
        self.alarms_on = True
        self.refuse_set = set(args.refuse_set.split(",")) if args.refuse_set else set()
        self.sizes = args.sizes.split(",") if args.sizes else []
        self.sub_sizes = args.sub_sizes.split(",") if args.sub_sizes else []
        self.talk_audio = b""
        self.upgrade = {"kind": None, "total": 0, "chunks": {}, "sum": 0, "state": "idle"}
        self.repeating = None  # the stop of the running "every"

    def record(self, conn, kind, total, payload):
        if self.log:
            self.log.write("%d\t%s\t%d\t%s\n" % (conn.id, kind, total, escape(payload)))

    def event(self, text):
        if self.log:
            self.log.write("0\tevent\t0\t%s\n" % text)

    # ---- receiving
    def serve(self, conn):
        try:
            while True:
                data = conn.sock.recv(65536)
                if not data:
                    break
                conn.buf += data
                self.extract(conn)
        except OSError:
            pass
        conn.open = False
        self.record(conn, "closed", 0, b"")

    def extract(self, conn):
        while len(conn.buf) >= HEAD:
            magic = struct.unpack_from("<I", conn.buf)[0]
            if magic == CMD_MAGIC:
                total = struct.unpack_from("<H", conn.buf, 6)[0]
            elif magic == DATA_MAGIC:
                total = struct.unpack_from("<H", conn.buf, 14)[0]
            else:
                self.record(conn, "garbage", 1, conn.buf[:1])
                conn.buf = conn.buf[1:]
                continue
            if total < HEAD:
                self.record(conn, "badlen", total, conn.buf[:HEAD])
                conn.buf = conn.buf[1:]
                continue
            if len(conn.buf) < total:
                return
            frame, conn.buf = conn.buf[:total], conn.buf[total:]
            body = frame[HEAD:]
            if magic == CMD_MAGIC:
                self.record(conn, "cmd", total, body)
                self.on_text(conn, body.decode("latin-1"))
            else:
                self.record(conn, "data", total, body)
                self.on_data(conn, body)

    def on_text(self, conn, text):
        fields = text.split("\t")
        if len(fields) >= 4 and fields[2:4] == ["USER", "LOGON"]:
            conn.role = "cmd"
            self.last_cmd = conn
            self.logon(conn, fields)
        elif len(fields) >= 5 and fields[2:4] == ["INNER", "CONNECT"]:
            conn.role = "data"
            try:
                conn.wire = int(fields[4])
            except ValueError:
                conn.wire = -1
            self.last_data = conn
            self.event("announce %s" % " ".join(f.strip("\n") for f in fields[4:9:2]))
            if self.silent:
                return
            if conn.wire == 250 or conn.wire >= 3 * self.args.channels:
                self.playback(conn, fields)
                return
            if not self.args.no_header:
                self.header(conn)
            if self.frames or self.args.synthetic:
                self.start_stream(conn)
        elif len(fields) >= 4 and fields[1:3] == ["PROXY", "CMD"] and fields[3].rstrip("\n") in (
                "TALK", "PROUPGRADE", "WEBUPGRADE", "LOCALSTORE"):
            self.on_command(conn, [f.rstrip("\n") for f in fields[3:]])
        elif len(fields) >= 4 and fields[1:3] == ["PROXY", "PARASET"]:
            self.on_set(conn, fields[3].rstrip("\n"), [f.rstrip("\n") for f in fields[4:]])
        elif len(fields) >= 7 and fields[1:4] == ["PROXY", "CMD", "GETCOMMONENABLE"]:
            self.on_session(conn, [f.rstrip("\n") for f in fields[4:7]])
        elif len(fields) >= 5 and fields[2:4] == ["INNER", "DISCONNECT"]:
            conn.streaming = False
            self.event("withdraw %s" % fields[4])

    # ---- device commands
    def on_command(self, conn, words):
        self.event("command %s" % " ".join(words))
        if self.silent:
            return
        kind = words[0]
        if kind == "TALK" and len(words) > 1:
            if words[1] == "BEGIN":
                self.message(conn, "INNER\tCMD\tTALK\tBEGIN\t%s" % ("ERROR" if self.args.talk_refuse else "OK"))
            elif words[1] == "END":
                self.message(conn, "INNER\tCMD\tTALK\tEND\tOK")
        elif kind in ("PROUPGRADE", "WEBUPGRADE") and len(words) > 1:
            up = self.upgrade
            if words[1] == "BEGIN":
                up.update(kind=kind, total=0, chunks={}, sum=0, state="begun")
                self.message(conn, "INNER\tCMD\t%s\tOK" % kind)
            elif words[1] == "LENGTH" and len(words) > 2:
                up["total"] = int(words[2])
                up["state"] = "pulling"
                self.message(conn, "INNER\tCMD\t%s\tFIRST" % kind)
        elif kind == "LOCALSTORE" and len(words) > 18 and words[1] == "QUERYFILES":
            files = [r.split(":") for r in self.args.records.split(",") if r] if self.args.records else []
            out = ["INNER", "CMD", "LOCALSTORE", "QUERYFILES", str(len(files)), str(len(files))]
            for f in files:
                out += [f[0], words[2], f[1], f[2], f[3], f[4]]
            out += ["0", words[18]]
            self.message(conn, "\t".join(out))

    def on_data(self, conn, body):
        if body[:4] == b"NVS\0":
            self.talk_audio += body[8:]
            return
        if body[:4] != b"PRO\xff":
            return
        up = self.upgrade
        kind = up["kind"] or "PROUPGRADE"
        if len(body) == 8:
            want = sum(sum(c) for c in up["chunks"].values()) & 0xFFFFFFFF
            got = struct.unpack_from("<I", body, 4)[0]
            up["state"] = "finished" if got == want else "bad-sum"
            self.message(conn, "INNER\tCMD\t%s\t%s" % (kind, "FINISH" if got == want else "ERROR"))
            return
        index, length = struct.unpack_from("<HH", body, 4)
        data = body[8:-2]
        check = struct.unpack_from("<H", body, len(body) - 2)[0]
        if length != len(body) or check != sum(body[:-2]) & 0xFFFF:
            self.message(conn, "INNER\tCMD\t%s\tREPEAT\t%d" % (kind, index))
            return
        up["chunks"][index] = data
        # After the last chunk, an index beyond the count asks for the end.
        nxt = index + 1 if index + 1 < up["total"] else up["total"] + 1
        self.message(conn, "INNER\tCMD\t%s\tNEXT\t%d" % (kind, nxt))

    def playback(self, conn, fields):
        self.event("playback %s" % " ".join(f.strip("\n") for f in fields[4:]))
        for i in range(self.args.playback_pieces):
            conn.send(data_frame(bytes([0x50 + i]) * (100 + i)))

    # ---- settings
    VENC_INDEX = {21: 0, 41: 1, 31: 2, 23: 3, 99: 99}

    def on_set(self, conn, key, args):
        self.event("set %s %s" % (key, " ".join(args)))
        if self.silent or self.silent_sets or not args:
            return
        n = self.args.channels
        refused = key in self.refuse_set
        if key == "VIDEOMODE":  # value first, then the wire number
            mode, wire = args[0], args[1] if len(args) > 1 else None
            held = self.values.get(("VIDEOMODE", wire), "0") if refused else mode
            self.values[("VIDEOMODE", wire)] = held
            self.message(conn, "INNER\tPARASET\tVIDEOMODE\t%s" % held + ("\t%s" % wire if wire is not None else ""))
            return
        wire, rest = args[0], args[1:]
        if not rest:
            return
        want = rest[0]
        held = self.values.get((key, wire))
        if refused:
            value = held if held is not None else want
        elif key == "VIDEOSIZE":
            try:
                w = int(wire)
            except ValueError:
                w = -1
            sizes = self.sub_sizes if n <= w < 2 * n else self.sizes
            value = want if want in sizes else (held if held is not None else sizes[0])
        elif key == "BITRATE" and self.args.max_bitrate is not None:
            value = str(min(int(want), self.args.max_bitrate))
        elif key == "FRAMERATE" and self.args.max_fps is not None:
            value = str(min(int(want), self.args.max_fps))
        elif key == "VENCTYPE":
            value = str(self.VENC_INDEX.get(int(want), int(want)))
        else:
            value = want
        self.values[(key, wire)] = value
        self.message(conn, "\t".join(["INNER", "PARASET", key, wire, value] + rest[1:]))

    def on_session(self, conn, words):
        session, chn, _ = words
        self.event("session %s" % session)
        if self.silent or self.silent_sets or self.args.session_silent or self.args.session_value is None:
            return
        self.message(conn, "INNER\tPARAGET\tCOMMONENABLE\t73845\t%s\t%d\t%s" % (
            chn, self.args.session_value, session))

    def state_messages(self):
        """What the device says of its streams after the logon (--state)."""
        n = self.args.channels
        out = []
        if not self.args.state:
            return out
        for c in range(n):
            out.append("INNER\tPARAGET\tVIDEOSIZE_LIST\t%d\t%d\t%s" % (c, len(self.sizes), "\t".join(self.sizes)))
            out.append("INNER\tPARAGET\tVIDEOSIZE_LIST\t%d\t%d\t%s" % (
                n + c, len(self.sub_sizes), "\t".join(self.sub_sizes)))
        rates = [str(self.args.fps)] * n + ["15"] * n
        out.append("INNER\tPARAGET\tFRAMERATE\t" + "\t".join(rates))
        out.append("INNER\tPARAGET\tBITRATE\t" + "\t".join([str(self.args.bitrate)] * n + ["128"] * n))
        if self.args.session_value is not None:
            out.append("INNER\tPARAGET\tCOMMONENABLE\t73845\t0\t%d\t-1" % self.args.session_value)
        return out

    def analytics_messages(self):
        """What the device says of its analytics and smart alert (--analytics):
        per channel analytics on, rule 2 of scene 0 named "gate" watching a
        perimeter of three points, and a smart-alert perimeter of scene 1."""
        out = []
        if not self.args.analytics:
            return out
        for c in range(self.args.channels):
            out.append("INNER\tPARAGET\tVCA\tCFGCHN\t%d\t1\t0" % c)
            out.append("INNER\tPARAGET\tVCA\tRULESET\t%d\t2\tgate\t1\t0" % c)
            out.append("INNER\tPARAGET\tVCA\tRULEEVENT2\t%d\t2\t1\t3\t4\t5\t6\t7\t8\t9\t10\t11\t12"
                       "\t3\t10:10\t200:10\t100:150\t0\t13\t14" % c)
            out.append("INNER\tPARAGET\tALERT\tPERIMETER\t0\t%d\t65537" % c + "".join(
                "\t%d" % v for v in range(1, 19)))
        return out

    def header(self, conn):
        a = self.args
        # A stream's header carries that stream's frame rate: with --state the
        # second streams run at the 15 the device reports for them.
        sub = a.channels <= conn.wire < 2 * a.channels
        fps = 15 if a.state and sub else a.fps
        self.message(conn, "INNER\tHEADER\t%d\t%d\t%d\t%d\t%d\t0\t0\t0\t%d\t0" % (
            max(conn.wire, 0), fps, a.width, a.height, a.venc, a.audio_rate))

    def start_stream(self, conn):
        if conn.streaming:
            return
        conn.streaming = True
        threading.Thread(target=self.stream, args=(conn,), daemon=True).start()

    def stream(self, conn):
        period = 1.0 / self.args.fps if self.args.fps > 0 else 0
        size = self.args.piece
        due = time.monotonic()
        while conn.open and conn.streaming:
            source = synthetic(self.args.synthetic, self.args.fps) if self.args.synthetic else self.frames
            for frame in source:
                if not (conn.open and conn.streaming):
                    return
                if self.silent:
                    time.sleep(0.05)
                    continue
                conn.send(pieces(frame, size))
                due += period
                delay = due - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
                else:
                    due = time.monotonic()
            if not self.args.loop:
                conn.streaming = False

    def logon(self, conn, fields):
        self.logon_go.wait()
        if self.silent:
            return
        user = fields[4] if len(fields) > 4 else ""
        pw = fields[5] if len(fields) > 5 else ""
        name, pwd = self.args.user.encode(), self.args.password.encode()
        plain = digest(name) == user and digest(pwd) == pw
        keyed = self.key is not None and digest(name.lower() + self.key) == user and digest(pwd + self.key) == pw
        if self.refuse_reason is not None:
            reason = self.refuse_reason
            self.refuse_times -= 1
            if self.refuse_times <= 0:
                self.refuse_reason, self.refuse_times = None, 1
            words = ["INNER", "USER", "LOGONFAILED", str(reason), "0", "0"]
            if reason == 3 and self.refuse_key:
                self.key = self.refuse_key
                words.append(base64.b64encode(self.refuse_key).decode())
            self.event("logon refused %d" % reason)
            self.message(conn, "\t".join(words))
            return
        if self.key is not None and not keyed:
            self.event("logon bad keyed")
            self.message(conn, "INNER\tUSER\tLOGONFAILED\t1\t0\t0")
            return
        if self.key is None and not plain:
            self.event("logon bad")
            self.message(conn, "INNER\tUSER\tLOGONFAILED\t1\t0\t0")
            return
        self.event("logon ok %s" % ("keyed" if self.key is not None else "digest"))
        n = self.args.channels
        for text in (
            "INNER\tCMDID\t%d" % self.args.cmdid,
            "INNER\tCHARSET\tUTF-8",
            "INNER\tPARAGET\tDEVICEABSTRACT\t%d\t0\t0\t%s\t0\t0\t0\t0\t0" % (n, self.args.mac),
            "INNER\tPARAGET\tPRODUCTMODEL\t%d" % self.args.model,
            "INNER\tPARAGET\tHEART\t5",
        ) + tuple(self.state_messages()) + tuple(self.analytics_messages()) + ("INNER\tLOGON\tFINISHED",):
            self.message(conn, text)
        if self.args.script:
            threading.Thread(target=self.run_script, daemon=True).start()
        if self.args.alarms:
            threading.Thread(target=self.alarms, args=(conn,), daemon=True).start()

    def alarms(self, conn):
        state = 1
        while conn.open and self.alarms_on:
            if not self.silent:
                self.event("alarms %d" % state)
                for c in range(self.args.channels):
                    for text in ("INNER\tALARM\tINPORT\t%d\t%d" % (c, state),
                                 "INNER\tALARM\tMOTIONDETECT\t%d\t%d" % (c, state),
                                 "INNER\tALARM\tMOTIONDETECT_CAR\t%d\t%d" % (c, state),
                                 "INNER\tALARM\tVIDEOCOVER\t%d\t%d" % (c, state),
                                 "INNER\tALARM\tVIDEOLOST\t%d\t%d" % (c, state),
                                 "INNER\tALARM\tNOTIFY\t7\t%d\t%d\tdoor" % (c, state),
                                 "INNER\tALARM\tVCA\t%d\t%d\t3\t0\t0\t0\t0\t0\t0\t0" % (c, state)):
                        self.message(conn, text)
                state = 1 - state
            time.sleep(self.args.alarms)

    def run_script(self):
        with open(self.args.script) as f:
            for line in f:
                line = line.rstrip("\n")
                if not line or line.startswith("#"):
                    continue
                if line.startswith("sleep "):
                    time.sleep(float(line.split()[1]))
                    continue
                self.control(line)

    def repeat(self, conn, blob, period, stop):
        rounds = 0
        while conn.open and not stop.is_set():
            if not self.silent:
                conn.send(blob)
                rounds += 1
                self.event("every %d" % rounds)
            stop.wait(period)

    def every(self, line):
        words = line.split(" ", 3)
        period = float(words[1])
        if self.repeating:
            self.repeating.set()
            self.repeating = None
        if period <= 0:
            return "ok"
        conn = self.pick(words[2])
        if conn is None:
            return "err no connection"
        blob = b"".join(cmd_frame("IP\tIP\t" + unescape(t) + "\n\n\n") for t in words[3].split("|"))
        self.repeating = threading.Event()
        threading.Thread(target=self.repeat, args=(conn, blob, period, self.repeating), daemon=True).start()
        return "ok"

    # ---- sending
    def message(self, conn, text):
        conn.send(cmd_frame("IP\tIP\t" + text + "\n\n\n"))

    def pick(self, name):
        if name == "cmd":
            return self.last_cmd
        if name == "data":
            return self.last_data
        with self.lock:
            return self.conns.get(int(name))

    def heartbeats(self):
        while True:
            period = self.heartbeat
            time.sleep(period if period > 0 else 0.2)
            if period <= 0 or self.silent:
                continue
            with self.lock:
                conns = [c for c in self.conns.values() if c.role == "cmd" and c.open]
            for c in conns:
                c.send(cmd_frame(""))

    def control(self, line):
        parts = line.split(" ", 2)
        op = parts[0]
        try:
            if op == "conns":
                with self.lock:
                    return "ok " + ";".join(
                        "%d %s %d %d" % (c.id, c.role, c.peer[1], c.wire) for c in self.conns.values() if c.open)
            if op == "silence":
                self.silent = parts[1] == "on"
                return "ok"
            if op == "hold-logon":
                if parts[1] == "on":
                    self.logon_go.clear()
                else:
                    self.logon_go.set()
                return "ok"
            if op == "stream":
                conn = self.pick(parts[1])
                if conn is None:
                    return "err no connection"
                if parts[2] == "on":
                    self.start_stream(conn)
                else:
                    conn.streaming = False
                return "ok"
            if op == "header":
                conn = self.pick(parts[1])
                if conn is None:
                    return "err no connection"
                self.header(conn)
                return "ok"
            if op == "every":
                return self.every(line)
            if op == "alarms":
                self.alarms_on = parts[1] == "on"
                return "ok"
            if op == "talk":
                return "ok %d %s" % (len(self.talk_audio), hashlib.md5(self.talk_audio).hexdigest())
            if op == "upgrade":
                blob = b"".join(self.upgrade["chunks"][i] for i in sorted(self.upgrade["chunks"]))
                return "ok %d %s %s" % (len(blob), hashlib.md5(blob).hexdigest(), self.upgrade["state"])
            if op == "silence-sets":
                self.silent_sets = parts[1] == "on"
                return "ok"
            if op == "set":
                words = line.split()
                self.values[(words[1], words[2])] = words[3]
                return "ok"
            if op == "heartbeat":
                self.heartbeat = float(parts[1])
                return "ok"
            if op == "refuse":
                words = line.split()
                self.refuse_reason = int(words[1])
                if len(words) > 2:
                    self.refuse_key = words[2].encode()
                return "ok"
            conn = self.pick(parts[1])
            if conn is None:
                return "err no connection"
            arg = parts[2] if len(parts) > 2 else ""
            if op == "msg":
                self.message(conn, unescape(arg))
            elif op == "frame":
                conn.send(cmd_frame(unescape(arg)))
            elif op == "pack":
                conn.send(b"".join(cmd_frame("IP\tIP\t" + unescape(t) + "\n\n\n") for t in arg.split("|")))
            elif op == "split":
                at, text = arg.split(" ", 1)
                frame = cmd_frame("IP\tIP\t" + unescape(text) + "\n\n\n")
                conn.send(frame[: int(at)])
                time.sleep(0.05)
                conn.send(frame[int(at):])
            elif op == "data":
                conn.send(data_frame(bytes.fromhex(arg)))
            elif op == "pieces":
                path, size = arg.rsplit(" ", 1)
                blob = open(path, "rb").read()
                size = int(size)
                conn.send(pieces(blob, size))
            elif op == "raw":
                conn.send(bytes.fromhex(arg))
            elif op == "garbage":
                conn.send(bytes((0x11 + i) % 0xE0 for i in range(int(arg))))
            elif op == "close":
                conn.open = False
                conn.sock.shutdown(socket.SHUT_RDWR)  # wakes its reader, sends the FIN
                conn.sock.close()
            else:
                return "err unknown command"
            return "ok"
        except (ValueError, IndexError, OSError) as e:
            return "err %s" % e

    def serve_control(self, sock):
        f = sock.makefile("rw", buffering=1)
        for line in f:
            f.write(self.control(line.rstrip("\n")) + "\n")
            f.flush()

    def accept(self, listener):
        while True:
            sock, peer = listener.accept()
            with self.lock:
                conn = Conn(self.next_id, sock, peer)
                self.conns[conn.id] = conn
                self.next_id += 1
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def accept_control(self, listener):
        while True:
            sock, _ = listener.accept()
            threading.Thread(target=self.serve_control, args=(sock,), daemon=True).start()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.2")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--user", default="admin")
    # QXR_DEVICE_PASSWORD keeps a test's password off the process list.
    ap.add_argument("--password", default=os.environ.get("QXR_DEVICE_PASSWORD", "admin"))
    ap.add_argument("--channels", type=int, default=1)
    ap.add_argument("--cmdid", type=int, default=7)
    ap.add_argument("--model", type=int, default=0x80000)
    ap.add_argument("--mac", default="00:11:22:33:44:55")
    ap.add_argument("--heartbeat", type=float, default=1.0)
    ap.add_argument("--refuse-reason", type=int)
    ap.add_argument("--refuse-key")
    ap.add_argument("--refuse-times", type=int, default=1)
    ap.add_argument("--script")
    ap.add_argument("--frames")
    ap.add_argument("--synthetic", type=int, default=0)
    ap.add_argument("--piece", type=int, default=1400)
    ap.add_argument("--fps", type=int, default=25)
    ap.add_argument("--loop", action="store_true")
    ap.add_argument("--no-header", action="store_true")
    ap.add_argument("--width", type=int, default=1920)
    ap.add_argument("--height", type=int, default=1080)
    ap.add_argument("--venc", type=int, default=0)
    ap.add_argument("--audio-rate", type=int, default=8000)
    ap.add_argument("--sizes", default="")
    ap.add_argument("--sub-sizes", default="")
    ap.add_argument("--refuse-set", default="")
    ap.add_argument("--max-bitrate", type=int)
    ap.add_argument("--bitrate", type=int, default=512)
    ap.add_argument("--max-fps", type=int)
    ap.add_argument("--session-value", type=int)
    ap.add_argument("--session-silent", action="store_true")
    ap.add_argument("--state", action="store_true")
    ap.add_argument("--alarms", type=float, default=0)
    ap.add_argument("--analytics", action="store_true")
    ap.add_argument("--talk-refuse", action="store_true")
    ap.add_argument("--records", default="")
    ap.add_argument("--playback-pieces", type=int, default=3)
    ap.add_argument("portfile")
    ap.add_argument("--log")
    args = ap.parse_args()

    dev = Device(args)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.host, args.port))
    listener.listen(64)
    control = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    control.bind((args.host, 0))
    control.listen(4)
    threading.Thread(target=dev.accept, args=(listener,), daemon=True).start()
    threading.Thread(target=dev.accept_control, args=(control,), daemon=True).start()
    threading.Thread(target=dev.heartbeats, daemon=True).start()
    tmp = args.portfile + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n%d\n" % (listener.getsockname()[1], control.getsockname()[1]))
    os.rename(tmp, args.portfile)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    sys.exit(main())
