#!/usr/bin/python3
"""A Hikvision-style camera for the LAN search tests, written from the
protocol description alone.

usage: hk_device.py CONFIG_JSON PORTFILE LOG

UDP: joins 239.255.255.250:37020 on the interface of `ip` and answers the
XML requests `inquiry`, `exchangecode`, `activate` and `update` the way a
camera does: replies go to the group (or back to the sender's port with
"reply_to": "sender"), from `ip`. HTTP (when "http" is set): the ISAPI
resources the ONVIF enabling uses, behind HTTP Digest.

Config (all optional): ip, mac, activated (null: element left out),
description, http_port, answers (replies per inquiry), code_result,
code_bytes (length of the wrapped key block), activate_result
(null: no answer), update_result, delay (seconds before each answer),
reply_to, garbage (odd datagrams before each answer), user, password, salt
(the camera's account, checked by the IP change), spoof_ip (a second host
that answers exchanges first, with its own key and the camera's MAC, and
claims activations and IP changes done), rogue_search ("after", "before"
or "both": spoof_ip also answers the search for the camera's MAC, after
the camera, before it, or both), rogue_claim ("own": the rogue announces
its own address, the default; "camera": it announces the camera's),
http: {ip, user, password, enable, users, split}.

LOG gets one JSON object per line: what was received and what the camera
made of it (decrypted activation password, whether a proof was right).
"""
import base64
import hashlib
import http.server
import json
import os
import re
import socket
import socketserver
import struct
import sys
import threading
import time

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

cfg = json.loads(sys.argv[1])
port_file, log_file = sys.argv[2], sys.argv[3]
GROUP, PORT = '239.255.255.250', 37020
log_lock = threading.Lock()


def log(**kw):
    with log_lock:
        with open(log_file, 'a') as f:
            f.write(json.dumps(kw) + '\n')


def elem(doc, name):
    m = re.search(r'<%s(?:\s[^>]*)?>([^<]*)</%s>' % (name, name), doc)
    return m.group(1).strip() if m else None


def aes_ecb(key, data, decrypt=False):
    c = Cipher(algorithms.AES(key), modes.ECB())
    op = c.decryptor() if decrypt else c.encryptor()
    return op.update(data) + op.finalize()


def match(fields):
    body = ''.join('<%s>%s</%s>' % (k, v, k) for k, v in fields if v is not None)
    return ('<?xml version="1.0" encoding="UTF-8"?><ProbeMatch>%s</ProbeMatch>' % body).encode()


class Camera:
    def __init__(self):
        self.ip = cfg.get('ip', '10.78.0.2')
        self.mac = cfg.get('mac', '44-19-b6-0a-0b-0c')
        self.activated = cfg.get('activated', 'false') if 'activated' in cfg else 'false'
        self.key = None  # AES key handed out in the last code exchange
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        self.sock.bind((GROUP, PORT))
        mreq = socket.inet_aton(GROUP) + socket.inet_aton(self.ip)
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
        self.out = self.sender(self.ip)
        self.spoof = self.sender(cfg['spoof_ip']) if cfg.get('spoof_ip') else None

    @staticmethod
    def sender(ip):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((ip, 0))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(ip))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
        return s

    def send(self, data, peer, sock=None):
        to = peer if cfg.get('reply_to') == 'sender' else (GROUP, PORT)
        (sock or self.out).sendto(data, to)

    def serve(self):
        while True:
            data, peer = self.sock.recvfrom(65535)
            doc = data.decode('utf-8', 'replace')
            if '<Probe>' not in doc:
                continue  # our own answers, or other cameras'
            kind = elem(doc, 'Types')
            log(type='request', kind=kind, uuid=elem(doc, 'Uuid'), mac=elem(doc, 'MAC'), sender=peer[0])
            if kind != 'inquiry' and (elem(doc, 'MAC') or '').lower() != self.mac.lower():
                continue  # addressed to another camera
            handler = getattr(self, 'on_' + (kind or ''), None)
            if handler:
                threading.Thread(target=handler, args=(doc, peer), daemon=True).start()

    def pause(self):
        if cfg.get('garbage'):
            self.out.sendto(b'\x00\xff<ProbeMatch><Uuid>', (GROUP, PORT))
            self.out.sendto(b'<?xml version="1.0"?><ProbeMatch><MAC>' + b'A' * 3000 + b'</MAC>', (GROUP, PORT))
        time.sleep(cfg.get('delay', 0))

    def on_inquiry(self, doc, peer):
        fields = [('Uuid', elem(doc, 'Uuid')), ('Types', 'inquiry'), ('DeviceType', '139'),
                  ('DeviceDescription', cfg.get('description', 'DS-2CD2043G2-I')),
                  ('DeviceSN', 'DS-2CD2043G2-I20200101AAWRE00000001'), ('CommandPort', '8000'),
                  ('HttpPort', str(cfg.get('http_port', 80))), ('MAC', self.mac), ('IPv4Address', self.ip),
                  ('IPv4SubnetMask', '255.255.255.0'), ('IPv4Gateway', '10.78.0.1'), ('IPv6Address', '::'),
                  ('IPv6Gateway', '::'), ('IPv6MaskLen', '64'), ('DHCP', 'false'),
                  ('Activated', self.activated), ('Salt', cfg.get('salt', 'a1b2c3d4e5f6'))]
        rogue = cfg.get('rogue_search') if self.spoof else None
        claim = self.ip if cfg.get('rogue_claim') == 'camera' else cfg.get('spoof_ip')
        forged = match([(k, claim if k == 'IPv4Address' else v) for k, v in fields])
        if rogue in ('before', 'both'):
            self.send(forged, peer, self.spoof)
            time.sleep(0.05)
        for _ in range(cfg.get('answers', 1)):
            self.pause()
            self.send(match(fields), peer)
        if rogue in ('after', 'both'):
            time.sleep(0.05)
            self.send(forged, peer, self.spoof)

    def code_for(self, doc):
        der = base64.b64decode(elem(doc, 'Code'))
        pub = serialization.load_der_public_key(
            b'0\x81\x9f0\r\x06\t*\x86H\x86\xf7\r\x01\x01\x01\x05\x00\x03\x81\x8d\x00' + der) \
            if len(der) == 140 else serialization.load_der_public_key(der)
        key = os.urandom(16)
        block = pub.encrypt(key, padding.PKCS1v15())
        n = cfg.get('code_bytes', 128)
        block = (block * 2)[:n]
        return key, base64.b64encode(block).decode()

    def on_exchangecode(self, doc, peer):
        try:
            key, code = self.code_for(doc)
        except Exception as e:  # a key we cannot read: refuse
            log(type='bad_key', error=str(e))
            key, code = None, ''
        spoofed = None
        if self.spoof:
            # Another LAN host answers before and after the camera, with a
            # key of its own and the camera's MAC.
            skey, scode = self.code_for(doc)
            self.spoof_key = skey
            spoofed = match([('Uuid', elem(doc, 'Uuid')), ('MAC', self.mac), ('Types', 'exchangecode'),
                             ('Result', 'success'), ('Code', scode)])
            self.send(spoofed, peer, self.spoof)
        self.key = key
        self.pause()
        self.send(match([('Uuid', elem(doc, 'Uuid')), ('MAC', self.mac), ('Types', 'exchangecode'),
                         ('Result', cfg.get('code_result', 'success')), ('Code', code)]), peer)
        if spoofed:
            time.sleep(0.05)
            self.send(spoofed, peer, self.spoof)

    def on_activate(self, doc, peer):
        wrapped = base64.b64decode(elem(doc, 'Password') or '')
        entry = {'type': 'activate', 'length': len(wrapped)}
        if self.key and len(wrapped) == 32:
            plain = aes_ecb(self.key, wrapped, decrypt=True)
            entry['key_ok'] = plain[:16] == self.key
            entry['password'] = plain[16:].rstrip(b'\0').decode('latin-1')
        if self.spoof and len(wrapped) == 32:
            plain = aes_ecb(self.spoof_key, wrapped, decrypt=True)
            entry['spoof_read'] = plain[:16] == self.spoof_key
            if entry['spoof_read']:
                entry['spoof_password_length'] = len(plain[16:].rstrip(b'\0'))
        log(**entry)
        if self.spoof:
            self.send(match([('Uuid', elem(doc, 'Uuid')), ('MAC', self.mac), ('Types', 'activate'),
                             ('Result', 'success')]), peer, self.spoof)
        result = cfg.get('activate_result', 'success') if 'activate_result' in cfg else 'success'
        if result is None:
            return  # silent camera
        if entry.get('key_ok') is False:
            result = 'failed'
        else:
            self.activated = 'true' if result == 'success' else self.activated
        self.pause()
        self.send(match([('Uuid', elem(doc, 'Uuid')), ('MAC', self.mac), ('Types', 'activate'),
                         ('Result', result)]), peer)

    def on_update(self, doc, peer):
        user, pw, salt = cfg.get('user', 'admin'), cfg.get('password', 'Cam12345'), cfg.get('salt', 'a1b2c3d4e5f6')
        h = hashlib.sha256((user + salt + pw).encode()).hexdigest()
        m = hashlib.md5(h.encode()).digest()
        uuid = elem(doc, 'Uuid')
        plain = m + b';' + uuid.encode()
        plain += b'\0' * (-len(plain) % 16)
        expect = base64.b64encode(aes_ecb(m, plain)[:64]).decode()
        got = elem(doc, 'Password')
        ok = got == expect and 'bSalt="true"' in doc
        log(type='update', proof_ok=ok, ipv4=elem(doc, 'IPv4Address'), mask=elem(doc, 'IPv4SubnetMask'),
            gateway=elem(doc, 'IPv4Gateway'), command_port=elem(doc, 'CommandPort'), http_port=elem(doc, 'HttpPort'),
            dhcp=elem(doc, 'DHCP'), ipv6=elem(doc, 'IPv6Address'), order=re.findall(r'<(\w+)[ >]', doc)[2:])
        result = cfg.get('update_result', 'success' if ok else 'failed')
        if self.spoof:
            self.send(match([('Uuid', uuid), ('MAC', self.mac), ('Types', 'update'), ('Result', 'success')]),
                      peer, self.spoof)
        self.pause()
        self.send(match([('Uuid', uuid), ('MAC', self.mac), ('Types', 'update'), ('Result', result)]), peer)


# ---- HTTP configuration interface with Digest ----
class Isapi(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    state = None  # set below

    def log_message(self, *a):
        pass

    def authorised(self):
        h = cfg['http']
        auth = self.headers.get('Authorization', '')
        if not auth.startswith('Digest '):
            return False
        f = dict(re.findall(r'(\w+)="?([^",]*)"?', auth[7:]))
        if f.get('username') != h.get('user', 'admin') or f.get('nonce') != 'abc123':
            return False
        ha1 = hashlib.md5(('%s:%s:%s' % (f['username'], f['realm'], h.get('password', 'Cam12345'))).encode()).hexdigest()
        ha2 = hashlib.md5(('%s:%s' % (self.command, f['uri'])).encode()).hexdigest()
        want = hashlib.md5(('%s:%s:%s:%s:%s:%s' % (ha1, f['nonce'], f.get('nc'), f.get('cnonce'), f.get('qop'), ha2)).encode()).hexdigest()
        return want == f.get('response')

    def reply(self, code, body=b''):
        self.send_response(code)
        if code == 401:
            self.send_header('WWW-Authenticate', 'Digest realm="IP Camera", qop="auth", nonce="abc123"')
        self.send_header('Content-Type', 'application/xml')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        if cfg['http'].get('split') and len(body) > 8:
            # Several pieces: the client must keep the head.
            step = max(1, len(body) // 4)
            for i in range(0, len(body), step):
                self.wfile.write(body[i:i + step])
                self.wfile.flush()
                time.sleep(0.05)
        else:
            self.wfile.write(body)

    def handle_any(self):
        n = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(n).decode() if n else ''
        ok = self.authorised()
        log(type='http', method=self.command, path=self.path, authorised=ok, body=body,
            auth_scheme=self.headers.get('Authorization', '').split(' ')[0])
        if not ok:
            return self.reply(401)
        h = cfg['http']
        if self.path == '/ISAPI/System/Network/Integrate':
            if self.command == 'GET':
                return self.reply(200, ('<?xml version="1.0" encoding="UTF-8"?>\n<Integrate version="2.0" '
                                        'xmlns="http://www.isapi.org/ver20/XMLSchema">\n<CGI><enable>false</enable>'
                                        '<certificateType>digest</certificateType></CGI>\n<ONVIF><enable>%s</enable>'
                                        '<certificateType>digest&amp;basic</certificateType></ONVIF>\n</Integrate>\n'
                                        % h.get('enable', 'false')).encode())
            return self.reply(200, b'<ResponseStatus><statusCode>1</statusCode></ResponseStatus>')
        if self.path == '/ISAPI/Security/ONVIF/users':
            if self.command == 'GET':
                users = ''.join('<User><id>%d</id><userName>%s</userName><userType>administrator</userType></User>'
                                % (i + 1, u) for i, u in enumerate(h.get('users', [])))
                return self.reply(200, ('<?xml version="1.0" encoding="UTF-8"?>\n<UserList version="2.0" '
                                        'xmlns="http://www.isapi.org/ver20/XMLSchema">%s</UserList>\n'
                                        % users).encode())
            return self.reply(200, b'<ResponseStatus><statusCode>1</statusCode></ResponseStatus>')
        self.reply(404)

    do_GET = do_PUT = do_POST = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


port = 1
if cfg.get('http'):
    srv = Server((cfg['http'].get('ip', '127.0.0.2'), 0), Isapi)
    port = srv.server_address[1]
    threading.Thread(target=srv.serve_forever, daemon=True).start()
cam = Camera() if cfg.get('udp', True) else None
with open(port_file + '.tmp', 'w') as f:
    f.write(str(port))
os.rename(port_file + '.tmp', port_file)
if cam:
    cam.serve()
else:
    while True:
        time.sleep(3600)
