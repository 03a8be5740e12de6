"""Request parsing shared by the scripted RTSP peers."""


def take_request(buf, recv):
    """Splits the first RTSP request off `buf` (bytes whose head is complete),
    reading the rest of its body with recv(n). Returns (request, head text,
    bytes after the request); request is {"method", "url", "headers"} with
    lower-case header names."""
    head, buf = buf.split(b"\r\n\r\n", 1)
    text = head.decode("latin-1")
    lines = text.split("\r\n")
    method, url, _ = lines[0].split(" ", 2)
    headers = {}
    for ln in lines[1:]:
        k, _, v = ln.partition(":")
        headers[k.strip().lower()] = v.strip()
    n = int(headers.get("content-length", "0"))
    while len(buf) < n:
        buf += recv(65536)
    return {"method": method, "url": url, "headers": headers}, text, buf[n:]


def serve(addr, portfile, handle):
    """Listens on addr (port 0), writes the port to portfile once listening,
    and runs handle(socket) in a thread per connection, for ever."""
    import os
    import socket
    import threading
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((addr, 0))
    srv.listen(8)
    with open(portfile + ".tmp", "w") as f:
        f.write(str(srv.getsockname()[1]))
    os.rename(portfile + ".tmp", portfile)
    while True:
        s, _ = srv.accept()
        threading.Thread(target=handle, args=(s,), daemon=True).start()
