#!/usr/bin/python3
"""Loopback HTTP(S) server for the transfer tests.

usage: http_peer.py ROOT [--tls CERT KEY] PORTFILE LOG

Serves files of ROOT on an ephemeral port of 127.0.0.1 (written to PORTFILE)
and logs one line per request to LOG: method, path, Range header, whether an
Authorization header came and its scheme.

Paths:
  /files/NAME   GET and HEAD with Range (206) and Content-Length
  /nolen/NAME   GET and HEAD without Content-Length (body ends at close)
  /slow/NAME    like /files, 16 KiB per 50 ms
  /basic/NAME   like /files behind Basic authentication (user:secret)
  /put/NAME     PUT stores the body as ROOT/uploads/NAME
  /slowput/NAME PUT that reads the body slowly
"""
import base64
import http.server
import os
import socketserver
import ssl
import sys
import threading
import time

args = sys.argv[1:]
root = args.pop(0)
tls = None
if args[0] == '--tls':
    tls = (args[1], args[2])
    args = args[3:]
port_file, log_file = args[0], args[1]
log_lock = threading.Lock()


def log(line):
    with log_lock:
        with open(log_file, 'a') as f:
            f.write(line + '\n')


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *a):
        pass

    def record(self):
        auth = self.headers.get('Authorization')
        log('%s %s range=%s auth=%s' % (self.command, self.path, self.headers.get('Range', '-'),
                                        auth.split()[0] if auth else '-'))

    def split(self):
        parts = self.path.split('/', 2)
        if len(parts) < 3:
            return None, None
        return parts[1], os.path.join(root, os.path.basename(parts[2]))

    def do_HEAD(self):
        self.get(head=True)

    def do_GET(self):
        self.get(head=False)

    def get(self, head):
        self.record()
        mode, path = self.split()
        if mode == 'basic':
            want = 'Basic ' + base64.b64encode(b'user:secret').decode()
            if self.headers.get('Authorization') != want:
                self.send_response(401)
                self.send_header('WWW-Authenticate', 'Basic realm="qx"')
                self.send_header('Content-Length', '0')
                self.end_headers()
                return
        if mode not in ('files', 'nolen', 'slow', 'basic') or not os.path.isfile(path):
            self.send_response(404)
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        data = open(path, 'rb').read()
        start = 0
        rng = self.headers.get('Range')
        if rng and rng.startswith('bytes=') and mode != 'nolen':
            start = int(rng[6:].split('-')[0])
            if start >= len(data):
                self.send_response(416)
                self.send_header('Content-Range', 'bytes */%d' % len(data))
                self.send_header('Content-Length', '0')
                self.end_headers()
                return
            self.send_response(206)
            self.send_header('Content-Range', 'bytes %d-%d/%d' % (start, len(data) - 1, len(data)))
        else:
            self.send_response(200)
        body = data[start:]
        if mode == 'nolen':
            self.send_header('Connection', 'close')
            self.close_connection = True
        else:
            self.send_header('Content-Length', str(len(body)))
            self.send_header('Accept-Ranges', 'bytes')
        self.end_headers()
        if head:
            return
        step = 16384
        for i in range(0, len(body), step):
            try:
                self.wfile.write(body[i:i + step])
                self.wfile.flush()
            except (BrokenPipeError, ConnectionResetError):
                return
            if mode == 'slow':
                time.sleep(0.05)

    def do_PUT(self):
        self.record()
        mode, path = self.split()
        length = int(self.headers.get('Content-Length', '0'))
        out = os.path.join(root, 'uploads', os.path.basename(path or 'none'))
        os.makedirs(os.path.dirname(out), exist_ok=True)
        got = b''
        try:
            while len(got) < length:
                chunk = self.rfile.read(min(16384, length - len(got)))
                if not chunk:
                    break
                got += chunk
                if mode == 'slowput':
                    time.sleep(0.05)
        except (ConnectionResetError, TimeoutError):
            return
        if len(got) < length:
            return
        with open(out, 'wb') as f:
            f.write(got)
        self.send_response(201)
        self.send_header('Content-Length', '0')
        self.end_headers()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(('127.0.0.1', 0), Handler)
if tls:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(tls[0], tls[1])
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
tmp = port_file + '.tmp'
with open(tmp, 'w') as f:
    f.write(str(server.server_address[1]))
os.rename(tmp, port_file)
server.serve_forever()
