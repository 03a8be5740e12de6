#!/usr/bin/python3
"""A Seetong-style camera for the search and session tests, written from the
protocol description alone.

usage: seetong_device.py CONFIG_JSON PORTFILE LOG

UDP (when "udp" is set): answers search requests on port 3001 with the
camera's XML description, sent back to the sender from `ip`.
TCP: listens on `ip` (port `tcp_port`, 0 = any; the port goes to PORTFILE)
and speaks the session: 8-byte header (magic, length, little-endian) and an
XML text; logon, key text, capabilities, light and human-detection
configuration (enciphered with the key derived from the recorder's key
text), heartbeat.

Config (all optional): ip, udp, tcp_port, mac, serial, answer_ip (the
IPAddress the answer claims), spoof_ip (a second host that answers too,
claiming `ip`; with rogue_search "after" or "before" it instead announces
its own address with the camera's MAC, after or before the camera), ptz_ports (the PTZPort of each successive search answer;
null leaves it out), answers (per search), password (logons with another
one are dropped), caps (SystemConfigString), light [mode, ctrl, val] and
human [enable, show, light, audio] as on the wire, drop_after_human (close
the first connection after the first human-detection answer), hostile
("oversize", "bad_magic", "garbage", "silent": what the camera does after
the logon instead of answering), split (send every message in pieces),
key_constant.

LOG gets one JSON object per line: connections, logons (with the password
the camera received), key texts, requests (code, whether enciphered,
attributes in order), heartbeats.
"""
import base64
import hashlib
import html
import json
import os
import re
import socket
import struct
import sys
import threading
import time

cfg = json.loads(sys.argv[1])
port_file, log_file = sys.argv[2], sys.argv[3]
PLAIN, CIPHER = 0x51589158, 0x52598157
log_lock = threading.Lock()
state_lock = threading.Lock()
state = {'light': list(cfg.get('light', [1, 1, 60])), 'human': list(cfg.get('human', [1, 0, 1, 0])),
         'connections': 0, 'searches': 0}


def log(**kw):
    with log_lock:
        with open(log_file, 'a') as f:
            f.write(json.dumps(kw) + '\n')


def md5hex(s):
    return hashlib.md5(s.encode()).hexdigest()


def cipher_key(rand):
    k = cfg.get('key_constant', 'kq27wm304851pxzd')
    head = md5hex(k) + md5hex(rand + k) + md5hex(k + rand)
    return (head + md5hex(head)).encode()


def xor(data, key):
    return bytes(b ^ key[i % 128] for i, b in enumerate(data))


def attrs(text, element):
    m = re.search(r'<%s((?:\s+[A-Za-z_]+="[^"]*")*)\s*/?>' % element, text)
    if not m:
        return None
    return [(k, html.unescape(v)) for k, v in re.findall(r'([A-Za-z_]+)="([^"]*)"', m.group(1))]


def document(msg_type, code, body=''):
    return ('<?xml version="1.0" encoding="GB2312"?>\n<XML_TOPSEE>\n'
            '<MESSAGE_HEADER Msg_type="%s" Msg_code="%s" Msg_flag="0"/>\n'
            '<MESSAGE_BODY>%s</MESSAGE_BODY>\n</XML_TOPSEE>\n' % (msg_type, code, body))


# ---- search ----

def search_answer(claimed_ip, ptz_port):
    stream = '' if ptz_port is None else '<StreamAccess PTZPort="%d" RtspPort="554"/>' % ptz_port
    body = ('<IPC_SERIALNUMBER SerialNumber="%s"/>'
            '<LANConfig DHCP="0"/>'
            '<LANConfig MacAddress="%s" IPAddress="%s" Netmask="255.255.255.0" Gateway="10.78.0.1"/>'
            '<MediaStreamConfig>%s</MediaStreamConfig>'
            % (cfg.get('serial', 'TS2104000123'), cfg.get('mac', '00-0b-3c-11-22-33'), claimed_ip, stream))
    return document('SYSTEM_SEARCHIPC_MESSAGE', '3', body).encode()


def search_sockets():
    """The search port and the answering sockets, bound before the camera
    says it is ready, so that no search sent after that is missed."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    sock.bind(('', 3001))
    out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    out.bind((cfg.get('ip', '10.78.0.2'), 0))
    spoof = None
    if cfg.get('spoof_ip'):
        spoof = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        spoof.bind((cfg['spoof_ip'], 0))
    return sock, out, spoof


def serve_search(tcp_port, sock, out, spoof):
    ip = cfg.get('ip', '10.78.0.2')
    ports = cfg.get('ptz_ports', [tcp_port])
    while True:
        data, peer = sock.recvfrom(65535)
        text = data.decode('utf-8', 'replace')
        head = attrs(text, 'MESSAGE_HEADER') or []
        log(type='search', sender=peer[0], header=head)
        if dict(head).get('Msg_code') != '1':
            continue
        n = state['searches']
        state['searches'] += 1
        port = ports[min(n, len(ports) - 1)]
        # another recorder's request and a foreign host come first
        out.sendto(document('SYSTEM_SEARCHIPC_MESSAGE', '1').encode(), peer)
        out.sendto(b'\x00<XML_TOPSEE', peer)
        rogue = cfg.get('rogue_search')
        if spoof and rogue == 'before':
            spoof.sendto(search_answer(cfg['spoof_ip'], 9999), peer)
            time.sleep(0.05)
        elif spoof and not rogue:
            spoof.sendto(search_answer(ip, 9999), peer)
        for _ in range(cfg.get('answers', 1)):
            out.sendto(search_answer(cfg.get('answer_ip', ip), port), peer)
        if spoof and rogue == 'after':
            time.sleep(0.05)
            spoof.sendto(search_answer(cfg['spoof_ip'], 9999), peer)


# ---- session ----

class Session:
    def __init__(self, conn, number):
        self.conn = conn
        self.number = number
        self.rand = None
        self.silent = False  # reads on, never answers
        self.lock = threading.Lock()

    def send(self, magic, text):
        data = struct.pack('<II', magic, len(text)) + text
        if self.silent:
            return
        with self.lock:
            if cfg.get('split'):
                for i in range(0, len(data), 5):
                    self.conn.sendall(data[i:i + 5])
                    time.sleep(0.001)
            else:
                self.conn.sendall(data)

    def plain(self, msg_type, code, body=''):
        self.send(PLAIN, document(msg_type, code, body).encode())

    def ciphered(self, msg_type, code, body=''):
        raw = document(msg_type, code, body).encode()
        self.send(CIPHER, base64.b64encode(xor(raw, cipher_key(self.rand or ''))))

    def read(self, n):
        buf = b''
        while len(buf) < n:
            chunk = self.conn.recv(n - len(buf))
            if not chunk:
                raise EOFError
            buf += chunk
        return buf

    def run(self):
        while True:
            magic, length = struct.unpack('<II', self.read(8))
            text = self.read(length)
            enciphered = magic == CIPHER
            if enciphered:
                text = xor(base64.b64decode(text), cipher_key(self.rand or ''))
            doc = text.decode('utf-8', 'replace')
            head = dict(attrs(doc, 'MESSAGE_HEADER') or [])
            code = head.get('Msg_code')
            if not self.handle(code, doc, enciphered, magic):
                return

    def handle(self, code, doc, enciphered, magic):
        if code == 'CMD_USER_AUTH':
            user = dict(attrs(doc, 'USER_AUTH_PARAM') or [])
            log(type='logon', connection=self.number, user=user.get('Username'), password=user.get('Password'),
                method=user.get('AuthMethod'), encrypt=attrs(doc, 'ENCRYPT'), magic=magic, length=len(doc))
            if 'password' in cfg and user.get('Password') != cfg['password']:
                return False
            hostile = cfg.get('hostile')
            if hostile == 'silent':
                self.silent = True
                return True
            if hostile == 'oversize':
                self.conn.sendall(struct.pack('<II', PLAIN, 65537) + b'<' * 4096)
                return True
            if hostile == 'bad_magic':
                self.conn.sendall(struct.pack('<II', 0x12345678, 16) + b'x' * 16)
                return True
            if hostile == 'garbage':
                self.send(PLAIN, b'not xml, not base64 either!')
                return True
            self.plain('USER_AUTH_MESSAGE', 'CMD_USER_AUTH', '<RESPONSE_PARAM Result="0"/>')
        elif code == '150':
            self.rand = dict(attrs(doc, 'KeyConfig') or []).get('KeyValue')
            log(type='key', connection=self.number, value=self.rand,
                length=dict(attrs(doc, 'KeyConfig') or []).get('KeyLen'))
            self.plain('SYSTEM_ENCRYPT_MESSAGE', '150', '<RESPONSE_PARAM Result="0"/>')
        elif code == '1020':
            log(type='request', code=code, enciphered=enciphered)
            caps = cfg.get('caps', 'video_in,light_mode,HumanFormDet_V1,LightAudioAlarmCtrl')
            self.plain('SYSTEM_CONTROL_MESSAGE', '1020', '<RESPONSE_PARAM SystemConfigString="%s"/>' % caps)
        elif code == 'CMD_HEARTBEAT':
            log(type='heartbeat', connection=self.number)
            self.plain('AUXPTZ_HEARTBEAT_MESSAGE', 'CMD_HEARTBEAT')
        elif code in ('1300', '1301', '1416', '1417'):
            element = {'1301': 'LightConfig', '1416': 'HumanFormDetection'}.get(code)
            given = attrs(doc, element) if element else None
            log(type='request', code=code, enciphered=enciphered, attrs=given, connection=self.number)
            with state_lock:
                if code == '1301' and given:
                    d = dict(given)
                    state['light'] = [int(d['LightMode']), int(d['LightCtrl']), int(d['LightVal'])]
                if code == '1416' and given:
                    d = dict(given)
                    state['human'] = [int(d['Enable']), int(d['ShowAlarmCount']), int(d['LightAlarmEnable']),
                                      int(d['AudioAlarmEnable'])]
                light, human = list(state['light']), list(state['human'])
            if code == '1300':
                self.ciphered('SYSTEM_CONFIG_GET_MESSAGE', '1300',
                              '<LightConfig LightMode="%d" LightCtrl="%d" LightVal="%d"/>' % tuple(light))
            elif code == '1417':
                self.ciphered('SYSTEM_CONFIG_GET_MESSAGE', '1417',
                              '<SmartConfig><HumanFormDetection Enable="%d" DetectionSens="25" '
                              'LightAlarmEnable="%d" AudioAlarmEnable="%d" ShowAlarmCount="%d"/></SmartConfig>'
                              % (human[0], human[2], human[3], human[1]))
                if cfg.get('drop_after_human') and self.number == 1:
                    log(type='drop', connection=self.number)
                    return False
            else:
                self.ciphered('SYSTEM_CONFIG_SET_MESSAGE', code, '<RESPONSE_PARAM Result="0"/>')
        else:
            log(type='other', code=code)
        return True


def serve_session(listener):
    while True:
        conn, peer = listener.accept()
        with state_lock:
            state['connections'] += 1
            number = state['connections']
        log(type='connect', connection=number, peer=peer[0])

        def run(c=conn, n=number):
            try:
                Session(c, n).run()
            except (EOFError, OSError, ValueError, KeyError):
                pass
            log(type='closed', connection=n)
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            c.close()
        threading.Thread(target=run, daemon=True).start()


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind((cfg.get('ip', '127.0.0.2'), cfg.get('tcp_port', 0)))
listener.listen(8)
tcp_port = listener.getsockname()[1]
threading.Thread(target=serve_session, args=(listener,), daemon=True).start()
if cfg.get('udp'):
    threading.Thread(target=serve_search, args=(tcp_port,) + search_sockets(), daemon=True).start()
with open(port_file + '.tmp', 'w') as f:
    f.write(str(tcp_port))
os.rename(port_file + '.tmp', port_file)
while True:
    time.sleep(3600)
