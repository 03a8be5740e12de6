#!/usr/bin/python3
"""A Dahua-style camera for the LAN search tests, written from the protocol
description alone.

usage: dh_device.py CONFIG_JSON PORTFILE LOG

UDP: listens on 239.255.255.251 ports 37810 and 37820 (membership on the
interface of `ip`) and on port 5050 for the binary broadcast search, and
answers DHIP datagrams (32-byte header, JSON text) the way a camera does:
search, encryption information, account and access initialisation, and the
two-step address change. Replies go back to the sender's port (or to the
group with "reply_to": "group"), from `ip`.

Config (all optional): ip, mac, init (null: member left out; a text: wrong
type), device_info (false: params without deviceInfo), http_port, model,
answers (replies per search datagram), binary_reply (answer the binary
search with a non-DHIP datagram), cipher (second element of the cipher
list), encrypt_results (list, one per encryption-information request;
null in the list: no answer), account_result, access_result,
account_key / access_key / iv (what the camera expects), user, password
(the camera's account for the address change), setconfig_silent,
spoof_ip (a second host that answers encryption information first, with its
own key, with the camera's MAC before and after the camera and once
without a MAC; it also claims every initialisation and address change
done), rogue_search ("after", "before" or "both": spoof_ip also answers the
search for the camera's MAC, after the camera, before it, or both),
rogue_claim ("own": the rogue announces its own address, the default;
"camera": it announces the camera's), garbage (odd datagrams before each
answer).

LOG gets one JSON object per line: what was received and what the camera
made of it (decrypted plaintexts, whether the proof was right).
"""
import binascii
import hashlib
import json
import os
import socket
import struct
import sys
import threading
import time

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

cfg = json.loads(sys.argv[1])
port_file, log_file = sys.argv[2], sys.argv[3]
GROUP, PORTS, BINARY_PORT = '239.255.255.251', (37810, 37820), 5050
log_lock = threading.Lock()


def log(**kw):
    with log_lock:
        with open(log_file, 'a') as f:
            f.write(json.dumps(kw) + '\n')


def dhip(obj):
    text = (json.dumps(obj) + '\n').encode()
    head = struct.pack('<I4sIIIIII', 0x20, b'DHIP', 0, 0, len(text), 0, len(text), 0)
    return head + text


def parse(data):
    if len(data) < 32 or data[4:8] != b'DHIP':
        return None, None
    n1, n2 = struct.unpack('<I', data[16:20])[0], struct.unpack('<I', data[24:28])[0]
    text = data[32:].decode('utf-8', 'replace')
    head_ok = n1 == n2 == len(data) - 32 and data[0] == 0x20
    try:
        return json.loads(text), {'head_ok': head_ok, 'text': text}
    except ValueError:
        return None, {'head_ok': head_ok, 'text': text}


def new_key():
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    n = key.public_key().public_numbers().n
    return key, 'N:%X,E:010001' % n


class Camera:
    def __init__(self):
        self.ip = cfg.get('ip', '10.78.0.2')
        self.mac = cfg.get('mac', 'a0:bd:1d:11:22:33')
        self.key, self.pub = new_key()
        self.spoof_key, self.spoof_pub = new_key() if cfg.get('spoof_ip') else (None, None)
        self.encrypt_calls = 0
        self.random = binascii.hexlify(os.urandom(8)).decode()
        self.realm = 'Login to %s' % self.mac.replace(':', '')
        self.out = self.sender(self.ip)
        self.spoof = self.sender(cfg['spoof_ip']) if cfg.get('spoof_ip') else None
        self.socks = []
        for port in PORTS:
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
            s.bind((GROUP, port))
            s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, socket.inet_aton(GROUP) + socket.inet_aton(self.ip))
            self.socks.append(s)
        b = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        b.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        b.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        b.bind(('', BINARY_PORT))
        self.socks.append(b)

    @staticmethod
    def sender(ip):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((ip, 0))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(ip))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
        return s

    def send(self, data, peer, port=PORTS[0], sock=None):
        to = (GROUP, port) if cfg.get('reply_to') == 'group' else peer
        if cfg.get('garbage'):
            (sock or self.out).sendto(b'\x20\0\0\0DHIP' + b'\0' * 24 + b'{"mac": [', to)
            (sock or self.out).sendto(b'\x20\0\0\0DHIP' + b'\0' * 24 + b'[' * 5000, to)
        (sock or self.out).sendto(data, to)

    def listen(self, sock):
        port = sock.getsockname()[1]
        while True:
            data, peer = sock.recvfrom(65535)
            if peer[0] in (self.ip, cfg.get('spoof_ip')):
                continue  # our own datagrams
            if port == BINARY_PORT:
                log(type='binary', ok=data == bytes([0xA3, 1, 0, 1] + [0] * 12 + [2] + [0] * 15), sender=peer[0])
                if cfg.get('binary_reply', True):
                    sock_reply = b'\xb3\x00\x00\x68' + os.urandom(60)
                    self.out.sendto(sock_reply, peer)
                continue
            req, info = parse(data)
            if req is None:
                log(type='bad', port=port, **(info or {}))
                continue
            method = req.get('method')
            log(type='request', method=method, port=port, mac=req.get('mac'), head_ok=info['head_ok'],
                text=info['text'], length=len(data), sender=peer[0])
            if method != 'DHDiscover.search' and str(req.get('mac', '')).lower() != self.mac.lower():
                continue  # another camera's
            handler = {'DHDiscover.search': self.on_search, 'Security.getEncryptInfo': self.on_encrypt,
                       'DevInit.account': self.on_init, 'DevInit.access': self.on_init,
                       'DHDiscover.setConfig': self.on_setconfig}.get(method)
            if handler:
                threading.Thread(target=handler, args=(req, peer, port), daemon=True).start()

    def on_search(self, req, peer, port):
        info = {'HttpPort': cfg.get('http_port', 80),
                'IPv4Address': {'DefaultGateway': '10.78.0.1', 'IPAddress': self.ip, 'SubnetMask': '255.255.255.0'},
                'DeviceType': cfg.get('model', 'IPC-HDW1230')}
        if 'init' not in cfg:
            info['Init'] = 1
        elif cfg['init'] is not None:
            info['Init'] = cfg['init']
        params = {'deviceInfo': info} if cfg.get('device_info', True) else {'other': 1}
        rogue = cfg.get('rogue_search') if self.spoof else None
        claim = self.ip if cfg.get('rogue_claim') == 'camera' else cfg['spoof_ip'] if self.spoof else None
        forged = dhip({'mac': self.mac, 'method': 'client.notifyDevInfo',
                       'params': {'deviceInfo': dict(info, IPv4Address=dict(info['IPv4Address'], IPAddress=claim))}})
        if rogue in ('before', 'both'):
            self.send(forged, peer, port, sock=self.spoof)
            time.sleep(0.05)
        for _ in range(cfg.get('answers', 1)):
            self.send(dhip({'mac': self.mac, 'method': 'client.notifyDevInfo', 'params': params}), peer, port)
        if rogue in ('after', 'both'):
            time.sleep(0.05)
            self.send(forged, peer, port, sock=self.spoof)

    def encrypt_reply(self, pub, mac, result=True):
        reply = {'id': 0, 'params': {'asymmetric': 'RSA', 'cipher': ['AES', cfg.get('cipher', 'RPAC')],
                                     'pub': pub, 'result': result}}
        if mac is not None:
            reply['mac'] = mac
        return dhip(reply)

    def on_encrypt(self, req, peer, port):
        results = cfg.get('encrypt_results', [True, True])
        i = self.encrypt_calls
        self.encrypt_calls += 1
        if self.spoof:
            self.send(self.encrypt_reply(self.spoof_pub, None), peer, sock=self.spoof)
            self.send(self.encrypt_reply(self.spoof_pub, self.mac.upper()), peer, sock=self.spoof)
            time.sleep(0.05)
        result = results[i] if i < len(results) else True
        if result is None:
            return
        self.send(self.encrypt_reply(self.pub, self.mac.upper(), result), peer)
        if self.spoof:
            time.sleep(0.05)  # and once more after the camera
            self.send(self.encrypt_reply(self.spoof_pub, self.mac.upper()), peer, sock=self.spoof)

    def open_salt(self, key, salt, oaep):
        pad = padding.OAEP(mgf=padding.MGF1(algorithm=hashes.SHA1()), algorithm=hashes.SHA1(), label=None) \
            if oaep else padding.PKCS1v15()
        return key.decrypt(binascii.unhexlify(salt), pad)

    def on_init(self, req, peer, port):
        p = req.get('params', {})
        account = req['method'] == 'DevInit.account'
        cipher = p.get('cipher', '')
        oaep = cipher.startswith('ROAE')
        entry = {'type': 'init', 'step': 'account' if account else 'access', 'id': req.get('id'),
                 'cipher': cipher, 'salt_upper': p.get('salt', '') == p.get('salt', '').upper()}
        want = (cfg.get('account_key', '31572064815930726148305927461390') if account
                else cfg.get('access_key', '50619283740516392874051638290147')).encode()
        try:
            aes_key = self.open_salt(self.key, p['salt'], oaep)
            entry['key_ok'] = aes_key == want
            body = binascii.a2b_base64(p['content'])
            mode = modes.ECB() if oaep else modes.CBC(cfg.get('iv', '7315926048371592').encode())
            dec = Cipher(algorithms.AES(aes_key), mode).decryptor()
            plain = (dec.update(body) + dec.finalize()).rstrip(b'\0').decode('utf-8')
            entry['plain_length'] = len(plain)
            obj = json.loads(plain)
            entry['members'] = list(obj.keys())
            entry['name'], entry['pwd'] = obj.get('name'), obj.get('pwd')
        except Exception as e:  # not readable with the camera's key
            entry['error'] = repr(e)
        if self.spoof:
            try:
                self.open_salt(self.spoof_key, p['salt'], oaep)
                entry['spoof_read'] = True
            except Exception:
                entry['spoof_read'] = False
        log(**entry)
        if self.spoof:
            self.send(dhip({'id': req.get('id'), 'mac': self.mac, 'params': {'result': True}}), peer,
                      sock=self.spoof)
        result = cfg.get('account_result' if account else 'access_result', True)
        if result is None:
            return
        if not entry.get('key_ok'):
            result = False
        self.send(dhip({'id': req.get('id'), 'mac': self.mac, 'params': {'result': result}}), peer)

    def on_setconfig(self, req, peer, port):
        p = req.get('params', {})
        cfg_v4 = p.get('deviceConfig', {}).get('IPv4Address', {})
        entry = {'type': 'setconfig', 'step': 2 if 'authorityType' in p else 1, 'user': p.get('userName'),
                 'password': p.get('password'), 'ipv4': cfg_v4.get('IPAddress'), 'mask': cfg_v4.get('SubnetMask'),
                 'gateway': cfg_v4.get('DefaultGateway'), 'dhcp': cfg_v4.get('DhcpEnable'),
                 'port': p.get('deviceConfig', {}).get('Port'), 'keys': list(p.keys())}
        if entry['step'] == 2:
            user, pw = cfg.get('user', 'admin'), cfg.get('password', 'Cam12345')
            d1 = hashlib.md5(('%s:%s:%s' % (user, self.realm, pw)).encode()).hexdigest().upper()
            want = hashlib.md5(('%s:%s:%s' % (user, self.random, d1)).encode()).hexdigest().upper()
            entry['proof_ok'] = p.get('password') == want and p.get('userName') == user
        log(**entry)
        if self.spoof:
            rogue = {'result': False, 'random': 'feedc0de', 'realm': 'rogue'} if entry['step'] == 1 else {'result': True}
            self.send(dhip({'mac': self.mac, 'params': rogue}), peer, sock=self.spoof)
        if cfg.get('setconfig_silent'):
            return
        if entry['step'] == 1:
            params = {'result': False, 'random': self.random, 'realm': self.realm, 'encryption': 'Default'}
        else:
            params = {'result': entry['proof_ok']}
        self.send(dhip({'mac': self.mac, 'params': params}), peer)


cam = Camera()
for s in cam.socks:
    threading.Thread(target=cam.listen, args=(s,), daemon=True).start()
with open(port_file + '.tmp', 'w') as f:
    f.write('1')
os.rename(port_file + '.tmp', port_file)
while True:
    time.sleep(3600)
