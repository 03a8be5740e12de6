#!/usr/bin/env python3
"""Writes the small seed corpora of the fuzz harnesses (corpus/<name>/).

Run again after changing a harness's input layout; the seeds are kept in
the tree so CI and the replay tests need no generator."""
import base64
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def put(name, seed, data):
    d = os.path.join(HERE, "corpus", name)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, seed), "wb") as f:
        f.write(data)


def piece(b):
    return struct.pack(">H", len(b)) + b


def rtp(pt, seq, ts, payload, marker=False, ssrc=0x11223344):
    return struct.pack(">BBHII", 0x80, (0x80 if marker else 0) | pt, seq, ts, ssrc) + payload


SPS = bytes.fromhex("6742c01e95a0b04b20")
PPS = bytes.fromhex("68ce3c80")
IDR = bytes([0x65, 0x88]) + bytes(range(40))
H265_VPS = bytes.fromhex("40010c01ffff016000000300b0000003000003005dac09")
H265_SPS = bytes.fromhex("420101016000000300b0000003000003005da00280802d165bab93")
H265_PPS = bytes.fromhex("4401c172b46240")


def fu_a(nal, parts=3):
    hdr, body = nal[0], nal[1:]
    step = max(1, len(body) // parts)
    out = []
    for i in range(0, len(body), step):
        s = 0x80 if i == 0 else 0
        e = 0x40 if i + step >= len(body) else 0
        out.append(bytes([(hdr & 0xE0) | 28, s | e | (hdr & 0x1F)]) + body[i:i + step])
    return out


def stream_input(fmtp_v, fmtp_a, packets):
    """flags, video fmtp, audio fmtp, then (how, packet) pairs."""
    out = b"\0" + piece(fmtp_v) + piece(fmtp_a)
    for how, p in packets:
        out += bytes([how]) + piece(p)
    return out


sprop = b"packetization-mode=1;sprop-parameter-sets=" + base64.b64encode(SPS) + b"," + base64.b64encode(PPS)
h264 = [(0, rtp(96, 1, 0, SPS)), (0, rtp(96, 2, 0, PPS))]
h264 += [(0, rtp(96, 3 + i, 0, f, marker=(i == 2))) for i, f in enumerate(fu_a(IDR))]
h264 += [(0, rtp(96, 6, 3600, bytes([24]) + struct.pack(">H", len(SPS)) + SPS + struct.pack(">H", 4) + PPS + bytes([0x41, 1, 2]), True))]
h264 += [(1, rtp(8, 1, 0, bytes(160)))]
put("rtp_h264", "stream", stream_input(sprop, b"", h264))
put("rtp_h264", "fmtp_only", stream_input(sprop, b"", [(0, rtp(96, 1, 0, bytes([0x41, 9, 9]), True))]))

h265sprop = b"sprop-vps=" + base64.b64encode(H265_VPS) + b";sprop-sps=" + base64.b64encode(H265_SPS) + b";sprop-pps=" + base64.b64encode(H265_PPS)
idr265 = bytes([0x26, 0x01]) + bytes(range(60))
h265 = [(0, rtp(98, 1, 0, H265_VPS)), (0, rtp(98, 2, 0, H265_SPS)), (0, rtp(98, 3, 0, H265_PPS))]
fu = [bytes([49 << 1, 1, 0x80 | 19]) + idr265[2:22], bytes([49 << 1, 1, 19]) + idr265[22:42], bytes([49 << 1, 1, 0x40 | 19]) + idr265[42:]]
h265 += [(0, rtp(98, 4 + i, 0, f, marker=(i == 2))) for i, f in enumerate(fu)]
h265 += [(0, rtp(98, 7, 3600, bytes([48 << 1, 1]) + struct.pack(">H", 4) + bytes([2, 1, 5, 6]) + struct.pack(">H", 3) + bytes([2, 1, 7]), True))]
put("rtp_h265", "stream", stream_input(h265sprop, b"", h265))

def jpeg(offset, typ, q, w, h, data, tables=None):
    hdr = struct.pack(">BI", 0, offset)[1:]  # type-specific + 24-bit offset
    hdr = bytes([0]) + struct.pack(">I", offset)[1:] + bytes([typ, q, w // 8, h // 8])
    if tables is not None:
        hdr += bytes([0, 0]) + struct.pack(">H", len(tables)) + tables
    return hdr + data

qt = bytes(range(1, 129))
jp = [(0, rtp(26, 1, 0, jpeg(0, 1, 255, 320, 240, bytes(100), qt))),
      (0, rtp(26, 2, 0, jpeg(100, 1, 255, 320, 240, bytes(50)), True)),
      (0, rtp(26, 3, 3600, jpeg(0, 65, 50, 320, 240, bytes([0, 0x40]) + bytes(60)), True)),
      (0, rtp(26, 4, 7200, jpeg(0, 0, 80, 64, 48, bytes(30)), True))]
put("rtp_jpeg", "stream", stream_input(b"", b"", jp))

g711 = [(0, rtp(96, 1, 0, SPS)), (0, rtp(96, 2, 0, PPS)), (0, rtp(96, 3, 0, IDR, True))]
g711 += [(1, rtp(0, i, i * 160, bytes([0xFF]) * 160)) for i in range(1, 5)]
g711 += [(1, rtp(5, 9, 900, bytes(4) + bytes(80)))]
g711 += [(0, rtp(96, 4, 3600, bytes([0x41, 1]), True))]
put("rtp_g711", "stream", stream_input(sprop, b"", g711))

aac_fmtp = b"streamtype=5;profile-level-id=15;mode=AAC-hbr;config=1408;sizelength=13;indexlength=3;indexdeltalength=3"
au = bytes(range(30))
aac_pkt = struct.pack(">H", 16) + struct.pack(">H", len(au) << 3) + au
aac_two = struct.pack(">H", 32) + struct.pack(">H", 10 << 3) + struct.pack(">H", 12 << 3) + bytes(22)
aac = [(0, rtp(96, 1, 0, SPS)), (0, rtp(96, 2, 0, PPS)), (0, rtp(96, 3, 0, IDR, True)),
       (1, rtp(97, 1, 0, aac_pkt, True)), (1, rtp(97, 2, 1024, aac_two, True)),
       (0, rtp(96, 4, 3600, bytes([0x41, 1]), True))]
put("rtp_aac", "stream", stream_input(sprop, aac_fmtp, aac))

latm_fmtp = b"profile-level-id=15;object=2;cpresent=0;config=400024203fc0"
latm = [(0, rtp(96, 1, 0, SPS)), (0, rtp(96, 2, 0, PPS)), (0, rtp(96, 3, 0, IDR, True)),
        (1, rtp(97, 1, 0, bytes([30]) + bytes(range(30)), True)),
        (1, rtp(97, 2, 1024, bytes([255, 10]) + bytes(265), True)),
        (0, rtp(96, 4, 3600, bytes([0x41, 1]), True))]
put("rtp_latm", "stream", stream_input(sprop, latm_fmtp, latm))

def il(ch, b):
    return b"$" + bytes([ch]) + struct.pack(">H", len(b)) + b

tcp = il(0, rtp(96, 1, 0, SPS)) + il(0, rtp(96, 2, 0, PPS)) + il(0, rtp(96, 3, 0, IDR, True))
tcp += b"RTSP/1.0 200 OK\r\nCSeq: 5\r\n\r\n" + il(7, rtp(96, 60, 900, bytes(30), True))
tcp += il(1, bytes([0x81, 200]) + bytes(26)) + il(2, rtp(8, 1, 0, bytes(160)))
tcp += il(0, rtp(96, 4, 3600, bytes([0x41, 1, 2]), True))
put("interleaved", "stream", b"\0" + piece(sprop) + piece(b"") + struct.pack(">H", 7) + piece(tcp[:50]) + piece(tcp[50:]))

sdp = ("v=0\r\no=- 1 1 IN IP4 127.0.0.2\r\ns=cam\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\na=control:*\r\n"
       "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 " + sprop.decode() + "\r\n"
       "a=control:track1\r\nm=audio 0 RTP/AVP 97\r\na=rtpmap:97 mpeg4-generic/16000/1\r\n"
       "a=fmtp:97 " + aac_fmtp.decode() + "\r\na=control:track2\r\n")
sdp_b = sdp.encode()
answers = (b"RTSP/1.0 200 OK\r\nCSeq: 1\r\nPublic: OPTIONS, DESCRIBE, SETUP, PLAY, GET_PARAMETER, TEARDOWN\r\n\r\n"
           b"RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"abc123\", qop=\"auth\", algorithm=MD5\r\n"
           b"WWW-Authenticate: Basic realm=\"cam\"\r\n\r\n"
           b"RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Base: rtsp://127.0.0.2:554/cam/\r\nContent-Type: application/sdp\r\n"
           b"Content-Length: " + str(len(sdp_b)).encode() + b"\r\n\r\n" + sdp_b +
           b"RTSP/1.0 200 OK\r\nCSeq: 4\r\nSession: 12345678;timeout=60\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=11223344\r\n\r\n"
           b"RTSP/1.0 200 OK\r\nCSeq: 5\r\nSession: 12345678\r\nTransport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n\r\n"
           b"RTSP/1.0 200 OK\r\nCSeq: 6\r\nSession: 12345678\r\nRTP-Info: url=rtsp://127.0.0.2:554/cam/track1;seq=1;rtptime=0\r\n\r\n")
put("rtsp_session", "digest", answers)
put("rtsp_session", "sha256", answers.replace(b"algorithm=MD5", b"algorithm=SHA-256"))

put("relaycast_msg", "answers", struct.pack(">H", 8192) + answers)
put("relaycast_msg", "server_request", struct.pack(">H", 4096) +
    b"GET_PARAMETER rtsp://127.0.0.2/cam RTSP/1.0\r\nCSeq: 9\r\nContent-Length: 0\r\n\r\n"
    b"RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\", stale=TRUE, opaque=\"o\", algorithm=MD5-sess, qop=\"auth,auth-int\"\r\n\r\n")

put("sps", "h264", b"\0" + SPS[1:])
put("sps", "h264_high", b"\0" + bytes.fromhex("640028acd940780227e5c05a808080a0000003002000000781e30632c0"))
put("sps", "h265", b"\1" + H265_SPS[2:])

put("base64", "plain", b"\x40\xff" + base64.b64encode(b"admin:secret and more"))
put("base64", "short_out", b"\x04\x0c" + base64.b64encode(b"0123456789"))
put("tz", "cet", b"CET-01:00:00CEST-02:00:00,M3.5.0/02:00:00,M10.5.0/03:00:00")
put("tz", "plain", b"UTC+08:00")


def frame(ftype, seq, video, audio_num=0, audio_len=0, audio=b""):
    size = 32 + len(video) + len(audio)
    head = struct.pack("<IIB3xIIIHHBBH", 0x02000000, size, ftype, seq, 40 * seq, len(video), audio_num, audio_len, 0, 0, 0)
    return head + video + audio


def trailer(total):
    return b"FEOF" + struct.pack("<HH", total >> 16, total & 0xFFFF)


f0 = frame(0, 1, bytes(range(64)))
f1 = frame(1, 2, bytes(40))
push = b"\0" + piece(f0[:30]) + piece(f0[30:] + trailer(len(f0) + 8)) + piece(b"NVS\0\0\0\0\0" + f1 + trailer(len(f1) + 8))
put("push", "two_frames", push)
put("push", "no_seq_check", b"\1" + piece(f1 + trailer(len(f1) + 8)))

pic = bytes([0xFF, 0xD8]) + bytes(30) + bytes([0xFF, 0xD9])
pic_head = struct.pack("<iiiii", 20, 320, 240, 0, len(pic))
attr = struct.pack("<HH", 6, 12) + struct.pack("<iii", 77, 1, 2)
add = struct.pack("<iii", 0xabcd, 1, 12 + len(attr)) + attr
payload = struct.pack("<ii", 0, 1) + pic_head + pic + add
snap = frame(0, 1, payload, 4, 0)
put("feedbay_package", "snapshot", snap + trailer(len(snap) + 8))
put("feedbay_package", "video_audio", frame(1, 3, bytes(50), 2, 8, bytes(16)))

edid = bytearray(128)
edid[0:8] = bytes([0, 255, 255, 255, 255, 255, 255, 0])
edid[18], edid[19], edid[24] = 1, 3, 2
edid[54:62] = bytes([0x02, 0x3A, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40])
edid[127] = (256 - sum(edid[:127]) % 256) % 256
put("edid", "1080p", bytes(edid) + bytes([2, 3, 4, 0]) + bytes(124))


def qxr(magic, body, data=False):
    h = bytearray(20)
    struct.pack_into("<I", h, 0, magic)
    struct.pack_into("<H", h, 14 if data else 6, 20 + len(body))
    if not data:
        struct.pack_into("<H", h, 18, len(body))
    return bytes(h) + body


CMD, DATA = 0xF5EAF5F1, 0xF9EAF5F1


def wire_input(cmd_back, data_back, frames):
    """The harness's input: where each connection's receive ring starts (1 + 8 * n
    bytes before its end), then (to the data connection?, bytes) pieces."""
    return bytes([cmd_back, data_back]) + b"".join(bytes([to_data]) + piece(b) for to_data, b in frames)


texts = [b"10.0.0.9\tP\tINNER\tCMDID\t7\n\n\n", b"a\tb\tINNER\tLOGON\tFINISHED\n\n\n",
         b"a\tb\tINNER\tALARM\tVIDEOLOST\t1\t1\n\n\n", b"a\tb\tINNER\tPARAGET\tBITRATE\t0\t2048\n\n\n",
         b"a\tb\tINNER\tCHARSET\tUTF-8\n\n\nINNER\tUSER\tLOGONFAILED\n\n\n",
         b"a\tb\tINNER\tCMD\tDEVICESTATE\t1\n\n\n"]
# The first frame of each connection lies across its ring's end.
put("qxravlon_wire", "session", wire_input(4, 2, [(0, qxr(CMD, t)) for t in texts] +
                                           [(1, qxr(DATA, f0 + trailer(len(f0) + 8), True))]))
# Range replies naming channels far outside the device's four: each message
# a piece of its own on the command connection.
ranges = [b"PARAGET\tAUDIOSAMPLELIST\t-2147483648:0\t1\t1", b"PARAGET\tAUDIOCODER_EX\t-2147483648:0\t1",
          b"PARAGET\tVIDEOMODE_EX\t-2147483648:0\t1", b"PARAGET\tVIDEOPARAEX\t-2147483648:0\t1\t2\t3\t4",
          b"PARAGET\tVIDEOSIZE_EX\t-1:4294967296\t1\t2", b"PARAGET\tBITRATE_EX\t2147483648:-1\t1",
          b"PARAGET\tTHRESHOLD_EX\t-2147483648:2147483647\t1", b"PARAGET\tVIDEOCOV2_EX\t-9:9\t1\t2\t3\t4",
          b"PARAGET\tSMD_SCENE\t0\t-2147483648:1\t1", b"PARAGET\tCOLORPARA_EX\t-2147483648:x\t1",
          b"PARAGET\tVCA\tCFGCHN_EX\t-2147483648:2147483647\t1\t1",
          b"PARAGET\tALERT\tCFGCHN\t0\t-2147483648:2147483647\t1\t1"]
put("qxravlon_wire", "ranges", wire_input(0, 0, [(0, qxr(CMD, b"a\tb\tINNER\t" + t + b"\n\n\n")) for t in ranges]))

# SOAP answers: the fake camera's fixtures in its envelope and HTTP head.
FIX = os.path.join(HERE, "..", "peers", "onvif_camera", "fixtures")
ENV = ('<?xml version="1.0" encoding="UTF-8"?>\n<SOAP-ENV:Envelope'
       ' xmlns:SOAP-ENV="http://www.w3.org/2003/05/soap-envelope" xmlns:tt="http://www.onvif.org/ver10/schema"'
       ' xmlns:tds="http://www.onvif.org/ver10/device/wsdl" xmlns:trt="http://www.onvif.org/ver10/media/wsdl"'
       ' xmlns:tr2="http://www.onvif.org/ver20/media/wsdl" xmlns:tev="http://www.onvif.org/ver10/events/wsdl"'
       ' xmlns:timg="http://www.onvif.org/ver20/imaging/wsdl" xmlns:wstop="http://docs.oasis-open.org/wsn/t-1"'
       ' xmlns:tns1="http://www.onvif.org/ver10/topics" xmlns:ter="http://www.onvif.org/ver10/error"'
       ' xmlns:wsnt="http://docs.oasis-open.org/wsn/b-2" xmlns:wsa5="http://www.w3.org/2005/08/addressing">'
       '<SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>')
VARS = {"BASE": "http://10.0.0.5", "TZ": "CST-8", "Y": "2026", "Mo": "1", "D": "2", "h": "3", "mi": "4",
        "s": "5", "MAKER": "FakeCam", "RTSP_URI": "rtsp://10.0.0.5:554/Streaming/101?transport=tcp",
        "SCOPES": "onvif://www.onvif.org/hardware/IPC onvif://www.onvif.org/MAC/00:11:22:33:44:55"}
for svc, path in [("MEDIA", "Media"), ("DEVICE", "device_service"), ("EVENTS", "Events"), ("IMAGING", "Imaging"),
                  ("PTZ", "PTZ"), ("ANALYTICS", "Analytics")]:
    VARS[svc + "_XADDR"] = "http://10.0.0.5/onvif/" + path


def soap(body, status=b"200 OK"):
    return (b"HTTP/1.1 " + status + b"\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
            b"Connection: close\r\n\r\n" + (ENV % body).encode())


def fixture(name):
    text = open(os.path.join(FIX, name + ".xml")).read()
    for k, v in VARS.items():
        text = text.replace("{%s}" % k, v)
    return soap(text)


FAULT = ('<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value><SOAP-ENV:Subcode>'
         '<SOAP-ENV:Value>ter:NotAuthorized</SOAP-ENV:Value></SOAP-ENV:Subcode></SOAP-ENV:Code><SOAP-ENV:Reason>'
         '<SOAP-ENV:Text xml:lang="en">Sender not authorized</SOAP-ENV:Text></SOAP-ENV:Reason></SOAP-ENV:Fault>')
PULL = ('<tev:PullMessagesResponse><tev:CurrentTime>2026-01-01T00:00:00Z</tev:CurrentTime><tev:TerminationTime>'
        '2026-01-01T00:05:00Z</tev:TerminationTime><wsnt:NotificationMessage><wsnt:Topic Dialect="http://www.onvif'
        '.org/ver10/tev/topicExpression/ConcreteSet">tns1:RuleEngine/CellMotionDetector/Motion</wsnt:Topic>'
        '<wsnt:Message><tt:Message UtcTime="2026-01-01T00:00:00Z" PropertyOperation="Changed"><tt:Source>'
        '<tt:SimpleItem Name="VideoSourceConfigurationToken" Value="VS1"/></tt:Source><tt:Data><tt:SimpleItem '
        'Name="IsMotion" Value="true"/></tt:Data></tt:Message></wsnt:Message></wsnt:NotificationMessage>'
        '</tev:PullMessagesResponse>')
CREATE = ('<tev:CreatePullPointSubscriptionResponse><tev:SubscriptionReference><wsa5:Address>'
          'http://10.0.0.5/onvif/Subscription?Idx=1</wsa5:Address></tev:SubscriptionReference><wsnt:CurrentTime>'
          '2026-01-01T00:00:00Z</wsnt:CurrentTime><wsnt:TerminationTime>2026-01-01T00:05:00Z</wsnt:TerminationTime>'
          '</tev:CreatePullPointSubscriptionResponse>')


def answers(start, mode, pieces):
    return bytes([start, mode]) + b"".join(piece(p) for p in pieces)


# A whole logon with Media (the capabilities' event address leads to the
# event properties), then the channel's reads and events.
logon = [fixture("device_GetSystemDateAndTime"), fixture("device_GetCapabilities"),
         fixture("events_GetEventProperties"), fixture("device_GetServices"),
         fixture("device_GetDeviceInformation"), fixture("device_GetScopes"),
         fixture("device_GetNetworkInterfaces"), fixture("media_GetVideoSources"), fixture("media_GetProfiles"),
         fixture("media_GetVideoEncoderConfigurationOptions"), fixture("media_GetVideoEncoderConfigurationOptions"),
         fixture("media_GetStreamUri"), fixture("media_GetStreamUri")]
put("soap_answer", "logon", answers(0, 0, logon))
channel = [fixture("media_GetVideoEncoderConfiguration"), fixture("media_GetVideoEncoderConfigurationOptions"),
           fixture("media_GetAudioEncoderConfiguration"), fixture("media_GetAudioEncoderConfigurationOptions"),
           fixture("media_GetAudioDecoderConfigurationOptions"), fixture("imaging_GetOptions"),
           fixture("imaging_GetImagingSettings"),
           soap(CREATE), soap(PULL)]
put("soap_answer", "channel", answers(10, 0, channel))
media2 = [fixture("media2_GetProfiles"), fixture("media2_GetVideoEncoderConfigurationOptions"),
          fixture("media2_GetVideoEncoderConfigurationOptions"), fixture("media2_GetStreamUri"),
          fixture("media2_GetStreamUri"),
          fixture("media2_GetVideoEncoderConfigurations"), fixture("media2_GetVideoEncoderConfigurationOptions")]
put("soap_answer", "media2", answers(7, 0x11, media2))
put("soap_answer", "fault", answers(1, 0, [soap(FAULT, b"400 Bad Request"), soap(FAULT, b"401 Unauthorized")]))

# LAN search replies: a WS-Discovery ProbeMatches datagram, vendor search
# replies (one whole, one cut short).
probe = open(os.path.join(FIX, "discovery_ProbeMatches.xml")).read()
for k, v in {"MSGID": "urn:uuid:1", "RELATES": "urn:uuid:2", "UUID": "2419d68a-2dd2-21b2-a205-ec:71:db:00:11:22",
             "SCOPES": "onvif://www.onvif.org/hardware/IPC onvif://www.onvif.org/name/HIKVISION "
                       "onvif://www.onvif.org/MAC/ec:71:db:00:11:22",
             "XADDRS": "http://192.168.1.64/onvif/device_service http://[fe80::1]/onvif/device_service"}.items():
    probe = probe.replace("{%s}" % k, v)
put("lan_search", "ws_discovery", b"\0" + piece(probe.encode()))
hk = ('<?xml version="1.0" encoding="UTF-8"?><ProbeMatch><Uuid>1</Uuid><Types>inquiry</Types><DeviceType>139'
      '</DeviceType><DeviceDescription>DS-2CD2043G2-I</DeviceDescription><CommandPort>8000</CommandPort><HttpPort>80'
      '</HttpPort><MAC>ec-71-db-00-11-22</MAC><IPv4Address>192.168.1.64</IPv4Address><IPv4SubnetMask>255.255.255.0'
      '</IPv4SubnetMask><IPv4Gateway>192.168.1.1</IPv4Gateway><IPv6Address>::</IPv6Address><DHCP>false</DHCP>'
      '<Activated>false</Activated><Salt>a1b2c3d4e5f6</Salt></ProbeMatch>').encode()
put("lan_search", "vendor", b"\1" + piece(hk) + piece(hk[:120]) + piece(hk.replace(b"false</Activated>", b"true</Activated>")))

# Dahua answers: a search reply, an answer to the binary broadcast; the
# encryption information and the address change's first answer.
def dhip(text):
    t = text.encode() + b"\n"
    return struct.pack("<I4sIIIIII", 0x20, b"DHIP", 0, 0, len(t), 0, len(t), 0) + t


dh_search = dhip('{"mac": "a0:bd:1d:11:22:33", "method": "client.notifyDevInfo", "params": {"deviceInfo": '
                 '{"HttpPort": 80, "IPv4Address": {"DefaultGateway": "10.78.0.1", "IPAddress": "10.78.0.2", '
                 '"SubnetMask": "255.255.255.0"}, "DeviceType": "IPC-HDW1230", "Init": 1}}}')
put("dahua_answer", "search", b"\0" + piece(dh_search) + piece(b"\xb3\x00\x00\x68" + bytes(60)) + piece(dh_search[:50]))
modulus = "C" + "3" * 255
dh_encrypt = dhip('{"id": 0, "mac": "A0:BD:1D:11:22:33", "params": {"asymmetric": "RSA", "cipher": ["AES", "RPAC"], '
                  '"pub": "N:%s,E:010001", "result": true}}' % modulus)
dh_change = dhip('{"mac": "a0:bd:1d:11:22:33", "params": {"result": false, "random": "0a1b2c3d", '
                 '"realm": "Login to a0bd1d112233", "encryption": "Default"}}')
put("dahua_answer", "session", b"\1" + piece(dh_encrypt) + piece(dh_change))

# Seetong: a search answer; a session stream of plain messages.
def topsee(msg_type, code, body=""):
    return ('<?xml version="1.0" encoding="GB2312"?>\n<XML_TOPSEE>\n<MESSAGE_HEADER Msg_type="%s" Msg_code="%s" '
            'Msg_flag="0"/>\n<MESSAGE_BODY>%s</MESSAGE_BODY>\n</XML_TOPSEE>\n' % (msg_type, code, body)).encode()


st_search = topsee("SYSTEM_SEARCHIPC_MESSAGE", "3",
                   '<IPC_SERIALNUMBER SerialNumber="TS2104000123"/><LANConfig MacAddress="00-0b-3c-11-22-33" '
                   'IPAddress="10.78.0.2" Netmask="255.255.255.0" Gateway="10.78.0.1"/><MediaStreamConfig>'
                   '<StreamAccess PTZPort="6001" RtspPort="554"/></MediaStreamConfig>')
put("seetong", "search", b"\0" + piece(st_search) + piece(st_search[:90]))


def st_frame(xml, magic=0x51589158):
    return struct.pack("<II", magic, len(xml)) + xml


stream = (st_frame(topsee("USER_AUTH_MESSAGE", "CMD_USER_AUTH")) + st_frame(topsee("SYSTEM_ENCRYPT_MESSAGE", "150")) +
          st_frame(topsee("SYSTEM_CONTROL_MESSAGE", "1020",
                          '<RESPONSE_PARAM SystemConfigString="light_mode,HumanFormDet_V1,LightAudioAlarmCtrl"/>')) +
          st_frame(topsee("SYSTEM_CONFIG_GET_MESSAGE", "1300",
                          '<LightConfig LightMode="1" LightCtrl="0" LightVal="50"/>')) +
          st_frame(topsee("SYSTEM_CONFIG_GET_MESSAGE", "1417",
                          '<SmartConfig><HumanFormDetection Enable="1" LightAlarmEnable="1" AudioAlarmEnable="0" '
                          'ShowAlarmCount="1"/></SmartConfig>')) +
          st_frame(topsee("AUXPTZ_HEARTBEAT_MESSAGE", "CMD_HEARTBEAT")) + st_frame(b"bm90IHhtbA==", 0x52598157))
put("seetong", "stream", b"\1" + b"12345678901234567890123456789012" + stream)

# The private protocol: a LAN search answer, an address-change answer,
# directory count and page packets, directory text replies.
f = [""] * 36
f[0], f[1], f[2], f[3], f[4], f[5] = "10.9.0.100", "IP", "NEWM4V00", "CMD", "NVSS", "00:11:22:33:44:55"
f[6], f[7], f[8], f[9], f[10], f[11], f[12], f[13] = "255.255.255.0", "10.9.0.254", "a2", "4", "3000", "11", "4", "13"
f[15], f[23], f[25], f[27], f[31] = "FACTORY0", "1", "MODEL-0", "BAR0", "2001:db8::1"
f[35] = "10.9.0.100"
answer = ("\t".join(f) + "\n\n\n").encode()
put("qxravlon_lan", "search", b"\0" + piece(answer + answer) + piece(answer[:60]))
put("qxravlon_lan", "change", b"\1" + piece(b"IP\tCMD\tXCHGIP\tRESULT\tNEWM4V00\t0\n\n\n"))


def dir_packet(cmd, value, name=b"", addr=b"", port=0, chans=0, uuid=b""):
    p = bytearray(176 + 64)
    struct.pack_into("<II", p, 8, cmd, value)
    p[80:80 + len(name)] = name
    p[112:112 + len(addr)] = addr
    struct.pack_into("<I", p, 176, port)
    struct.pack_into("<I", p, 184, chans)
    p[188:188 + len(uuid)] = uuid
    return bytes(p)


put("qxravlon_lan", "dir_binary", b"\x0e" + piece(dir_packet(0x132, 2)) +
    piece(dir_packet(0x133, 0, b"NVS", b"10.0.0.2/10.9.0.5", 3000, 4, b"camera1")) +
    piece(dir_packet(0x134, 1, b"camera1", b"10.0.0.2/10.9.0.5", 3000)))
put("qxravlon_lan", "dir_text", b"\x0b" +
    piece(b"REGISTER\tCONNECTINFO\t10.9.0.5\t-\tcamera1\t10.9.0.6\t3000\n\n") +
    piece(b"REGISTER\tNVSNUM\t2\n\n") +
    piece(b"REGISTER\tNVSLIST\t2\t10.9.0.5;cam1;-;F1;-;4\t10.9.0.6;cam2;-;F2;-;1\n\n") +
    piece(b"REGISTER\tGETNVSBYDDNS\tp0;camera1;p2;p3;10.9.0.5;p5;p6;p7;3000\n\n"))

# The talk library's session description.
put("talk_sdp", "backchannel", b"\0" + b"v=0\r\no=- 0 0 IN IP4 192.168.1.64\r\ns=talk\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
    b"a=control:*\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n"
    b"a=control:track1\r\na=recvonly\r\nm=audio 0 RTP/AVP 0 8 97\r\na=rtpmap:0 PCMU/8000\r\n"
    b"a=rtpmap:8 PCMA/8000\r\na=rtpmap:97 MPEG4-GENERIC/16000/1\r\na=control:track2\r\na=sendonly\r\n"
    b"a=x-onvif-track:audioback\r\nm=application 0 RTP/AVP 107\r\na=rtpmap:107 vnd.onvif.metadata/90000\r\n"
    b"a=control:rtsp://192.168.1.64/talk/track3\r\n")
put("talk_sdp", "multicast", b"\1" + b"v=0\nc=IN IP4 239.1.1.1/32/3\nm=audio 5004/2 RTP/AVP 0\nc=IN IP6 ff15::1/3\n"
    b"a=sendrecv\n")
