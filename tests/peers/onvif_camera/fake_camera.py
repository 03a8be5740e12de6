#!/usr/bin/python3
"""A small ONVIF camera for tests: canned SOAP 1.2 answers from fixture
files, WS-Security UsernameToken digest or HTTP Digest checking, optional
WS-Discovery responder. Every request is appended to a JSON-lines log.

Usage: fake_camera.py CONFIG.json
The config names: host, port_file, log, fixtures (dir), auth ("none",
"wsse", "digest", "basic", "lock"), user, password, clock_skew (seconds the
camera is behind), vars (text placeholders), use (op -> fixture file;
without one, op_TOKEN.xml answers a request for that configuration or
profile token when it exists, else op.xml),
fail (op -> HTTP status with a fault), refuse_services (services whose every
operation answers ActionNotSupported, e.g. ["media"]), discovery ({"ip", "uuid", "scopes",
"xaddrs"}), dribble ({"ops": [op...], "interval": s, "limit": s}: the answers
of these operations go out one byte per interval, the rest at once after
limit seconds), delay ({"ops": [op...], "seconds": s, "while": path, "hold":
bool}: the answers of these operations go out whole after s seconds, as a
busy camera takes its time; with "while", only while that file exists; with
"hold" too, as soon as that file is gone, within the s seconds; a list of
such delays holds each one's operations by its own file), stateful
(true: an accepted Set of a video or audio encoder configuration or of
imaging settings is kept and answered by the later Get requests, as a
camera keeps its settings), clamp ({tag: [min,
max]}: a kept setting's numeric element is held inside the range, as a
camera that adjusts what it is given), osd ({"initial": fixture file of
OSDs (default media_GetOSDs.xml; media_GetOSDs_marked.xml marks the title
in the text configuration's extension; an absolute path for a test's own
list), "max": OSDs the camera holds, "coords":
false to refuse created OSDs that carry coordinates, "keep": [tag...]
elements a SetOSD cannot change (the camera answers OK and keeps its own),
"fixed": [token...] OSDs a DeleteOSD answers OK for and keeps}: GetOSDs,
SetOSD, CreateOSD and DeleteOSD of both media services work on one kept
list; the camera names created OSDs itself),
silent ([op...]: these requests are read and never answered; when the
client closes the connection "OP_given_up" is logged with "after", the
seconds it waited), ptz_own_tokens (true: SetPreset with a PresetToken the
camera does not hold is refused, as by cameras that make their own
tokens), events ({"dir": D, "pull_wait": s}: the event service
with pull points and Notify subscriptions; each PullMessages takes the
oldest file D/pull-*.xml (NotificationMessage elements) or, after waiting
up to pull_wait s (default 0.2) within the request's Timeout, answers
none; files D/notify-*.xml are posted as a Notify to the consumer of the
latest subscription, from the address after "@" in the name when there
is one; {SUBREF} in either is the subscription's address), junk (one of
JUNK's kinds: every request is answered at once with those bytes, and the
connection closed), anonymous_clock ("drop" or one of JUNK's kinds: a
GetSystemDateAndTime without a WS-Security header has its connection closed
unanswered, or is answered with those bytes; with one it is answered as
every other request is).
"""
import base64
import hashlib
import json
import os
import re
import socket
import struct
import sys
import threading
import time
import uuid
import random
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CFG = json.load(open(sys.argv[1]))
LOCK = threading.Lock()
HTTP_PORT = [0]
REALM = "fakecam"
NONCES = set()

ENVELOPE = (
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://www.w3.org/2003/05/soap-envelope"'
    ' xmlns:tt="http://www.onvif.org/ver10/schema"'
    ' xmlns:tds="http://www.onvif.org/ver10/device/wsdl"'
    ' xmlns:trt="http://www.onvif.org/ver10/media/wsdl"'
    ' xmlns:tr2="http://www.onvif.org/ver20/media/wsdl"'
    ' xmlns:tev="http://www.onvif.org/ver10/events/wsdl"'
    ' xmlns:timg="http://www.onvif.org/ver20/imaging/wsdl"'
    ' xmlns:wstop="http://docs.oasis-open.org/wsn/t-1"'
    ' xmlns:tns1="http://www.onvif.org/ver10/topics"'
    ' xmlns:ter="http://www.onvif.org/ver10/error">'
    '<SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>')

FAULT = ('<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value>'
         '<SOAP-ENV:Subcode><SOAP-ENV:Value>%s</SOAP-ENV:Value></SOAP-ENV:Subcode></SOAP-ENV:Code>'
         '<SOAP-ENV:Reason><SOAP-ENV:Text xml:lang="en">%s</SOAP-ENV:Text></SOAP-ENV:Reason>'
         '</SOAP-ENV:Fault>')

SERVICES = {"/onvif/device_service": "device", "/onvif/Media": "media",
            "/onvif/Media2": "media2", "/onvif/Events": "events", "/onvif/Imaging": "imaging",
            "/onvif/Subscription": "subscription", "/onvif/PTZ": "ptz", "/onvif/Analytics": "analytics"}


def junk_answer(kind):
    body = (ENVELOPE % "<tds:GetSystemDateAndTimeResponse/>").encode()
    head = b"HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
    sized = lambda b: head + b"Content-Length: %d\r\n\r\n" % len(b) + b
    if kind == "random":
        return random.Random(3).randbytes(4096)
    if kind == "garbled":  # good HTTP, a body that is no XML
        return sized(random.Random(5).randbytes(2048))
    if kind == "truncated":  # the connection ends halfway through the body
        return head + b"Content-Length: %d\r\n\r\n" % len(body) + body[:len(body) // 2]
    if kind == "garbage_http":
        return b"HTTP/1.1 OK \x01\x02 200\r\nContent\xff\xfe ???\r\n\r\n\x00<<>>\x00"
    if kind == "bad_chunked":
        return head + b"Transfer-Encoding: chunked\r\n\r\nzz9\r\n" + body + b"\r\n0\r\n\r\n"
    if kind == "gzip_bomb":  # 64 MiB of XML white space in 64 KiB
        if not JUNK_CACHE.get(kind):
            z = zlib.compressobj(9, zlib.DEFLATED, 31)
            JUNK_CACHE[kind] = z.compress(b"<?xml version=\"1.0\"?>" + b" " * (64 << 20)) + z.flush()
        return sized(JUNK_CACHE[kind]).replace(b"\r\nContent-Length", b"\r\nContent-Encoding: gzip\r\nContent-Length", 1)
    if kind == "deep_xml":
        return sized((ENVELOPE % ("<a>" * 100000 + "</a>" * 100000)).encode())
    if kind == "huge_length":  # and the connection ends
        return head + b"Content-Length: 99999999999999999999\r\n\r\n<SOAP-ENV:Env"
    if kind == "negative_length":
        return head + b"Content-Length: -5\r\n\r\n<SOAP-ENV:Env"
    raise ValueError(kind)


JUNK = ("random", "garbled", "truncated", "garbage_http", "bad_chunked", "gzip_bomb", "deep_xml", "huge_length",
        "negative_length")
JUNK_CACHE = {}


def record(entry):
    with LOCK:
        with open(CFG["log"], "a") as f:
            f.write(json.dumps(entry) + "\n")


def text_of(tag, body):
    m = re.search(r"<(?:[\w.-]+:)?%s\b[^>]*>([^<]*)</(?:[\w.-]+:)?%s>" % (tag, tag), body)
    return m.group(1) if m else None


def check_wsse(body, info):
    user = text_of("Username", body)
    if user is None:
        return False
    nonce = text_of("Nonce", body) or ""
    created = text_of("Created", body) or ""
    digest = text_of("Password", body) or ""
    raw = base64.b64decode(nonce)
    info.update(wsse_user=user, wsse_nonce=nonce, wsse_nonce_len=len(raw), wsse_created=created,
                wsse_type=bool(re.search(r'Type="[^"]*#PasswordDigest"', body)))
    want = base64.b64encode(hashlib.sha1(raw + created.encode() + CFG["password"].encode()).digest()).decode()
    return user == CFG["user"] and digest == want


def parse_digest(header):
    return dict((k, v1 or v2) for k, v1, v2 in re.findall(r'(\w+)=(?:"([^"]*)"|([^,\s]*))', header))


def check_http_digest(handler, info):
    auth = handler.headers.get("Authorization", "")
    if not auth.startswith("Digest "):
        return False
    p = parse_digest(auth[7:])
    info["digest_user"] = p.get("username")
    if p.get("nonce") not in NONCES or p.get("username") != CFG["user"]:
        return False
    ha1 = hashlib.md5(("%s:%s:%s" % (CFG["user"], REALM, CFG["password"])).encode()).hexdigest()
    ha2 = hashlib.md5(("POST:%s" % p.get("uri", "")).encode()).hexdigest()
    if p.get("qop"):
        want = hashlib.md5(("%s:%s:%s:%s:%s:%s" % (ha1, p["nonce"], p.get("nc"), p.get("cnonce"),
                                                  p["qop"], ha2)).encode()).hexdigest()
    else:
        want = hashlib.md5(("%s:%s:%s" % (ha1, p["nonce"], ha2)).encode()).hexdigest()
    return p.get("response") == want


STATE = {}
SET_KINDS = {"SetVideoEncoderConfiguration": "VideoEncoder", "SetAudioEncoderConfiguration": "AudioEncoder"}
GET_KINDS = {"GetVideoEncoderConfiguration": "VideoEncoder", "GetVideoEncoderConfigurations": "VideoEncoder",
             "GetAudioEncoderConfiguration": "AudioEncoder", "GetAudioEncoderConfigurations": "AudioEncoder"}
CONFIG_RE = r'<(?P<p>[\w.-]+):(?P<n>Configurations?)\b(?P<a>[^>]*)>(?P<i>.*?)</(?P=p):(?P=n)>'


def clamped(inner):
    for tag, (lo, hi) in CFG.get("clamp", {}).items():
        def fix(m):
            try:
                v = float(m.group(2))
            except ValueError:
                return m.group(0)
            v = min(max(v, lo), hi)
            return "%s%s%s" % (m.group(1), int(v) if v == int(v) else v, m.group(3))
        inner = re.sub(r"(<(?:[\w.-]+:)?%s>)([^<]*)(</(?:[\w.-]+:)?%s>)" % (tag, tag), fix, inner)
    return inner


def keep_setting(verb, body):
    """Keeps what an accepted Set carried; the later Gets answer it."""
    if verb in SET_KINDS:
        m = re.search(CONFIG_RE, body, re.S)
        tok = m and re.search(r'token="([^"]*)"', m.group("a"))
        if tok:
            attrs = re.sub(r'\s+xmlns(:\w+)?="[^"]*"', "", m.group("a"))
            STATE[(SET_KINDS[verb], tok.group(1))] = (attrs, clamped(m.group("i")))
    elif verb == "SetImagingSettings":
        m = re.search(r"<(?:[\w.-]+:)?ImagingSettings\b[^>]*>(.*?)</(?:[\w.-]+:)?ImagingSettings>", body, re.S)
        if m:
            STATE[("Imaging", text_of("VideoSourceToken", body))] = clamped(m.group(1))


def kept_answer(verb, body, text):
    if verb in GET_KINDS:
        kind = GET_KINDS[verb]

        def swap(m):
            tok = re.search(r'token="([^"]*)"', m.group("a"))
            kept = tok and STATE.get((kind, tok.group(1)))
            if not kept:
                return m.group(0)
            return "<%s:%s%s>%s</%s:%s>" % (m.group("p"), m.group("n"), kept[0], kept[1], m.group("p"), m.group("n"))
        return re.sub(CONFIG_RE, swap, text, flags=re.S)
    if verb == "GetImagingSettings":
        kept = STATE.get(("Imaging", text_of("VideoSourceToken", body)))
        if kept is not None:
            return re.sub(r"(<timg:ImagingSettings>).*?(</timg:ImagingSettings>)",
                          lambda m: m.group(1) + kept + m.group(2), text, flags=re.S)
    return text


OSDS = []  # [token, inner XML], in the camera's order
OSD_SEQ = [0]
OSD_RE = r'<(?P<p>[\w.-]+):(?P<n>OSDs?)\b(?P<a>[^>]*)>(?P<i>.*?)</(?P=p):(?P=n)>'


def osd_init():
    name = CFG["osd"].get("initial", "media_GetOSDs.xml")
    text = open(os.path.join(CFG["fixtures"], name)).read() if name else ""
    for m in re.finditer(OSD_RE, text, re.S):
        tok = re.search(r'token="([^"]*)"', m.group("a"))
        OSDS.append([tok.group(1) if tok else "", m.group("i")])


def osd_element(tag, inner):
    m = re.search(r"<(?:[\w.-]+:)?%s\b[^>]*?(?:/>|>.*?</(?:[\w.-]+:)?%s>)" % (tag, tag), inner, re.S)
    return m.group(0) if m else None


def osd_kept(old, new):
    """`new` with the elements the camera does not let a change touch as in `old`."""
    for tag in CFG["osd"].get("keep", []):
        was, sent = osd_element(tag, old), osd_element(tag, new)
        if sent is not None:
            new = new.replace(sent, was or "", 1)
    return new


def osd_answer(service, verb, body):
    """(status, body) of an OSD operation on the kept list, or None."""
    ns = "tr2" if service == "media2" else "trt"
    osd = CFG["osd"]
    if verb == "GetOSDs":
        items = "".join('<%s:OSDs token="%s">%s</%s:OSDs>' % (ns, t, i, ns) for t, i in OSDS)
        return 200, "<%s:GetOSDsResponse>%s</%s:GetOSDsResponse>" % (ns, items, ns)
    if verb in ("SetOSD", "CreateOSD"):
        m = re.search(OSD_RE, body, re.S)
        if not m:
            return 400, FAULT % ("ter:InvalidArgVal", "No OSD")
        tok = re.search(r'token="([^"]*)"', m.group("a"))
        tok = tok.group(1) if tok else ""
        inner = m.group("i")
        if verb == "SetOSD":
            for entry in OSDS:
                if entry[0] == tok:
                    entry[1] = osd_kept(entry[1], inner)
                    return 200, "<%s:SetOSDResponse/>" % ns
            return 400, FAULT % ("ter:InvalidArgVal", "No such OSD " + tok)
        if len(OSDS) >= osd.get("max", 8):
            return 400, FAULT % ("ter:MaxOSDs", "Too many OSDs")
        if osd.get("coords", True) is False and re.search(r"<(?:[\w.-]+:)?Pos\b", inner):
            return 400, FAULT % ("ter:InvalidArgVal", "Position not supported")
        OSD_SEQ[0] += 1
        new = "OSD_NEW_%d" % OSD_SEQ[0]
        OSDS.append([new, inner])
        return 200, "<%s:CreateOSDResponse><%s:OSDToken>%s</%s:OSDToken></%s:CreateOSDResponse>" % (
            ns, ns, new, ns, ns)
    if verb == "DeleteOSD":
        tok = text_of("OSDToken", body)
        for entry in OSDS:
            if entry[0] == tok:
                if tok not in osd.get("fixed", []):
                    OSDS.remove(entry)
                return 200, "<%s:DeleteOSDResponse/>" % ns
        return 400, FAULT % ("ter:InvalidArgVal", "No such OSD")
    return None


def clock_vars():
    t = time.gmtime(time.time() - CFG.get("clock_skew", 0))
    return {"Y": t.tm_year, "Mo": t.tm_mon, "D": t.tm_mday, "h": t.tm_hour, "mi": t.tm_min, "s": t.tm_sec}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, extra=None):
        data = (ENVELOPE % body).encode() if body is not None else b""
        lates = CFG.get("delay", {})
        for late in lates if isinstance(lates, list) else [lates]:
            if getattr(self, "op", None) in late.get("ops", []) and \
                    (not late.get("while") or os.path.exists(late["while"])):
                end = time.time() + late.get("seconds", 2)
                if late.get("hold"):
                    while os.path.exists(late["while"]) and time.time() < end:
                        time.sleep(0.02)
                else:
                    time.sleep(late.get("seconds", 2))
                break
        self.send_response(status)
        self.send_header("Content-Type", "application/soap+xml; charset=utf-8")
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        slow = CFG.get("dribble", {})
        if getattr(self, "op", None) in slow.get("ops", []):
            self.wfile.flush()
            end = time.time() + slow.get("limit", 30)
            try:
                while data and time.time() < end:
                    self.wfile.write(data[:1])
                    self.wfile.flush()
                    data = data[1:]
                    time.sleep(slow.get("interval", 1))
            except OSError:
                return  # the client gave up
        self.wfile.write(data)

    def hold_silent(self, op):
        # Takes the request and never answers; logs when the client gives up.
        start = time.time()
        self.connection.settimeout(60)
        try:
            self.connection.recv(1)
        except OSError:
            pass
        record({"op": op + "_given_up", "after": round(time.time() - start, 3)})
        self.close_connection = True

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        service = SERVICES.get(self.path.split("?")[0], "unknown")
        m = re.search(r"<(?:[\w.-]+:)?Body[^>]*>\s*<(?:[\w.-]+:)?(\w+)", body)
        op = "%s_%s" % (service, m.group(1) if m else "none")
        self.op = op
        if CFG.get("junk"):
            record({"path": self.path, "op": op, "junk": CFG["junk"], "has_wsse": "UsernameToken" in body})
            self.close_connection = True
            self.wfile.write(junk_answer(CFG["junk"]))
            return
        auth = self.headers.get("Authorization", "")
        info = {"path": self.path, "op": op, "auth_scheme": auth.split(" ")[0] if auth else "",
                "has_wsse": "UsernameToken" in body, "body": body}
        anon = CFG.get("anonymous_clock")
        if anon and op == "device_GetSystemDateAndTime" and not info["has_wsse"]:
            record(dict(info, anonymous_clock=anon))
            self.close_connection = True
            if anon != "drop":
                self.wfile.write(junk_answer(anon))
            return
        mode = CFG.get("auth", "none")
        ok = True
        if op == "device_GetSystemDateAndTime":
            ok = True  # readable without authentication, as ONVIF requires
            if info["has_wsse"]:
                check_wsse(body, info)
        elif mode == "wsse":
            ok = check_wsse(body, info)
        elif mode == "digest":
            if info["has_wsse"]:
                check_wsse(body, info)
            ok = check_http_digest(self, info)
        elif mode == "basic":
            ok = False
        elif mode == "lock":
            ok = False
        record(info)
        if not ok:
            if mode in ("digest", "basic"):
                nonce = uuid.uuid4().hex
                NONCES.add(nonce)
                chal = ('Digest realm="%s", nonce="%s", qop="auth", algorithm=MD5' % (REALM, nonce)
                        if mode == "digest" else 'Basic realm="%s"' % REALM)
                return self.reply(401, None, {"WWW-Authenticate": chal})
            if mode == "lock":
                return self.reply(400, FAULT % ("ter:NotAuthorized", "Account locked, try later"))
            return self.reply(400, FAULT % ("ter:NotAuthorized", "Sender not Authorized"))
        if op in CFG.get("silent", []):
            return self.hold_silent(op)
        if service in CFG.get("refuse_services", []):
            return self.reply(400, FAULT % ("ter:ActionNotSupported", "Not supported"))
        fail = CFG.get("fail", {}).get(op)
        if fail:
            return self.reply(int(fail), FAULT % ("ter:ActionNotSupported", "Not supported"))
        if "osd" in CFG and service in ("media", "media2"):
            with LOCK:
                answer = osd_answer(service, op.split("_", 1)[1], body)
            if answer:
                return self.reply(answer[0], answer[1])
        if op == "ptz_SetPreset" and CFG.get("ptz_own_tokens"):
            token = text_of("PresetToken", body)
            held = re.findall(r'token="([^"]*)"', open(os.path.join(CFG["fixtures"], "ptz_GetPresets.xml")).read())
            if token is not None and token not in held:
                return self.reply(400, FAULT % ("ter:NoToken", "No such preset"))
        # The motion settings a camera takes are what it answers later.
        for wop, item, var in (("analytics_ModifyRules", "ActiveCells", "CELLS"),
                               ("analytics_ModifyAnalyticsModules", "Sensitivity", "SENS")):
            m = re.search(r'Name="%s" Value="([^"]*)"' % item, body) if op == wop else None
            if m:
                CFG.setdefault("vars", {})[var] = m.group(1)
        if "events" in CFG and op in EVENT_OPS:
            return EVENT_OPS[op](self, body)
        name = CFG.get("use", {}).get(op)
        if name is None:
            # An answer of its own for one configuration or profile, when
            # the fixtures hold one (op_TOKEN.xml).
            name = op + ".xml"
            token = text_of("ConfigurationToken", body) or text_of("ProfileToken", body)
            if token and re.match(r"^[\w.-]+$", token) and \
                    os.path.exists(os.path.join(CFG["fixtures"], "%s_%s.xml" % (op, token))):
                name = "%s_%s.xml" % (op, token)
        path = os.path.join(CFG["fixtures"], name)
        if not os.path.exists(path):
            return self.reply(400, FAULT % ("ter:ActionNotSupported", "No fixture " + name))
        text = open(path).read()
        values = dict(clock_vars())
        values.update(CFG.get("vars", {}))
        for k, v in values.items():
            text = text.replace("{%s}" % k, str(v))
        if CFG.get("stateful"):
            verb = op.split("_", 1)[1]
            with LOCK:
                keep_setting(verb, body)
                text = kept_answer(verb, body, text)
        self.reply(200, text)


# ---- events: pull points, Notify subscriptions, scripted messages ----

EVENTS = {"next": 1, "subs": {}, "consumer": None, "latest": None}
WSNT = 'xmlns:wsnt="http://docs.oasis-open.org/wsn/b-2" xmlns:wsa5="http://www.w3.org/2005/08/addressing"'


def iso(t):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t))


def new_subscription(handler, consumer):
    with LOCK:
        idx = EVENTS["next"]
        EVENTS["next"] += 1
        addr = "http://%s:%d/onvif/Subscription?Idx=%d" % (CFG["host"], HTTP_PORT[0], idx)
        EVENTS["subs"][str(idx)] = consumer
        EVENTS["latest"] = addr
        if consumer:
            EVENTS["consumer"] = consumer
    now = time.time()
    return addr, ('<wsnt:SubscriptionReference><wsa5:Address>%s</wsa5:Address></wsnt:SubscriptionReference>'
                  '<wsnt:CurrentTime>%s</wsnt:CurrentTime><wsnt:TerminationTime>%s</wsnt:TerminationTime>'
                  % (addr, iso(now), iso(now + 300)))


def subscription_alive(handler):
    m = re.search(r"Idx=(\d+)", handler.path)
    with LOCK:
        return m is not None and m.group(1) in EVENTS["subs"]


def ev_create_pull(handler, body):
    _, ref = new_subscription(handler, None)
    ref = ref.replace("wsnt:SubscriptionReference", "tev:SubscriptionReference")
    handler.reply(200, '<tev:CreatePullPointSubscriptionResponse %s>%s</tev:CreatePullPointSubscriptionResponse>'
                  % (WSNT, ref))


def ev_subscribe(handler, body):
    m = re.search(r"<(?:[\w.-]+:)?ConsumerReference[^>]*>\s*<(?:[\w.-]+:)?Address[^>]*>([^<]*)<", body)
    if not m:
        return handler.reply(400, FAULT % ("ter:InvalidArgVal", "No consumer"))
    _, ref = new_subscription(handler, m.group(1).strip())
    handler.reply(200, '<wsnt:SubscribeResponse %s>%s</wsnt:SubscribeResponse>' % (WSNT, ref))


def ev_renew(handler, body):
    if not subscription_alive(handler):
        return handler.reply(400, FAULT % ("wsrf-rw:ResourceUnknownFault", "Unknown subscription"))
    now = time.time()
    handler.reply(200, '<wsnt:RenewResponse %s><wsnt:TerminationTime>%s</wsnt:TerminationTime>'
                  '<wsnt:CurrentTime>%s</wsnt:CurrentTime></wsnt:RenewResponse>' % (WSNT, iso(now + 300), iso(now)))


def ev_unsubscribe(handler, body):
    if not subscription_alive(handler):
        return handler.reply(400, FAULT % ("wsrf-rw:ResourceUnknownFault", "Unknown subscription"))
    with LOCK:
        EVENTS["subs"].pop(re.search(r"Idx=(\d+)", handler.path).group(1), None)
    handler.reply(200, '<wsnt:UnsubscribeResponse %s/>' % WSNT)


def take_file(prefix):
    d = CFG["events"]["dir"]
    with LOCK:
        names = sorted(n for n in os.listdir(d) if n.startswith(prefix) and n.endswith(".xml"))
        if not names:
            return None, None
        path = os.path.join(d, names[0])
        text = open(path).read()
        os.unlink(path)
    return names[0], text.replace("{SUBREF}", EVENTS["latest"] or "")


def ev_pull(handler, body):
    if handler.path.startswith("/onvif/Subscription") and not subscription_alive(handler):
        return handler.reply(400, FAULT % ("wsrf-rw:ResourceUnknownFault", "Unknown subscription"))
    wait = CFG["events"].get("pull_wait", 0.2)
    end = time.time() + wait
    _, msgs = take_file("pull-")
    while msgs is None and time.time() < end:
        time.sleep(0.02)
        _, msgs = take_file("pull-")
    now = time.time()
    handler.reply(200, '<tev:PullMessagesResponse %s><tev:CurrentTime>%s</tev:CurrentTime>'
                  '<tev:TerminationTime>%s</tev:TerminationTime>%s</tev:PullMessagesResponse>'
                  % (WSNT, iso(now), iso(now + 300), msgs or ""))


EVENT_OPS = {"events_CreatePullPointSubscription": ev_create_pull, "events_Subscribe": ev_subscribe,
             "subscription_Renew": ev_renew, "subscription_Unsubscribe": ev_unsubscribe,
             "subscription_PullMessages": ev_pull, "events_PullMessages": ev_pull}


def notifier():
    import http.client
    import urllib.parse
    while True:
        if not EVENTS["consumer"]:
            time.sleep(0.05)
            continue
        name, msgs = take_file("notify-")
        if name is None:
            time.sleep(0.05)
            continue
        source = name[:-4].split("@")[1] if "@" in name else CFG["host"]
        url = urllib.parse.urlsplit(EVENTS["consumer"])
        data = (ENVELOPE % ('<wsnt:Notify %s>%s</wsnt:Notify>' % (WSNT, msgs))).encode()
        entry = {"op": "notify_sent", "file": name, "to": EVENTS["consumer"], "from": source}
        try:
            c = http.client.HTTPConnection(url.hostname, url.port, timeout=5, source_address=(source, 0))
            c.request("POST", url.path or "/", data, {"Content-Type": "application/soap+xml; charset=utf-8"})
            entry["status"] = c.getresponse().status
            c.close()
        except OSError as e:
            entry["error"] = str(e)
        record(entry)


def discovery(cfg):
    d = cfg["discovery"]
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", 3702))
    mreq = struct.pack("4s4s", socket.inet_aton("239.255.255.250"), socket.inet_aton(d["ip"]))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
    tmpl = open(os.path.join(cfg["fixtures"], "discovery_ProbeMatches.xml")).read()
    while True:
        data, peer = s.recvfrom(65536)
        text = data.decode("utf-8", "replace")
        mid = text_of("MessageID", text) or ""
        record({"op": "discovery_Probe", "peer": peer[0], "body": text, "size": len(data)})
        if "Probe" not in text:
            continue
        for m in d["matches"]:
            out = tmpl
            values = {"RELATES": mid, "MSGID": "urn:uuid:" + str(uuid.uuid4()), "PORT": HTTP_PORT[0]}
            values.update(m)
            for _ in range(2):  # values may hold placeholders themselves
                for k, v in values.items():
                    out = out.replace("{%s}" % k, str(v))
            s.sendto(out.encode(), peer)


def main():
    server = ThreadingHTTPServer((CFG["host"], CFG.get("port", 0)), Handler)
    server.daemon_threads = True
    HTTP_PORT[0] = server.server_address[1]
    for key in ("junk", "anonymous_clock"):
        if CFG.get(key, "drop") != "drop":
            junk_answer(CFG[key])  # made before the port is told
    if "osd" in CFG:
        osd_init()
    if "discovery" in CFG:
        threading.Thread(target=discovery, args=(CFG,), daemon=True).start()
    if "events" in CFG:
        threading.Thread(target=notifier, daemon=True).start()
    tmp = CFG["port_file"] + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, CFG["port_file"])
    server.serve_forever()


if __name__ == "__main__":
    main()
