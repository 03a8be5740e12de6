"""Video scrambling recomputed with python3-cryptography.

usage: video_scramble.py SEED KEYHEX IN OUT
"""
import struct
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def scramble(seed, key, data):
    md5 = hashes.Hash(hashes.MD5())
    md5.update(struct.pack("<I", seed))
    h = md5.finalize()
    k = (key + bytes(16))[:16]
    n = k.index(0) if 0 in k else 16
    stream = b""
    for _ in range(4):
        enc = Cipher(algorithms.AES(k), modes.CBC(bytes(16))).encryptor()
        stream += enc.update(h) + enc.finalize()
        r = n // 4
        k = k[r:n] + k[:r] + k[n:]
    out = bytearray(data)
    span = min(len(out), 262144)
    for off in range(0, span, 256):
        for i in range(min(64, span - off)):
            out[off + i] ^= stream[i]
    return bytes(out)


def main():
    seed, key = int(sys.argv[1]), bytes.fromhex(sys.argv[2])
    with open(sys.argv[3], "rb") as f:
        data = f.read()
    with open(sys.argv[4], "wb") as f:
        f.write(scramble(seed, key, data))


if __name__ == "__main__":
    main()
