#!/usr/bin/env python3
"""Second derivation of the archive keys, written apart from crypt/, for
the vectors in test_crypt.cpp. Prints one table row per case.

The hash runs through hashlib. The older derivation (keepInput false) also
rewrites each whole 64-byte block that the hash takes straight from the
password buffer with the last 16 words of that block's message schedule
(little-endian); the schedule depends on the block alone, so it is
computed here on its own.

    python3 tests/host/derive_keys.py
"""
import hashlib
import struct

ROUNDS = 0x40000
SALT = bytes.fromhex("5a1e7c0ffee15a17")


def rol(v, n):
    return ((v << n) | (v >> (32 - n))) & 0xFFFFFFFF


def schedule_tail(block):
    w = list(struct.unpack(">16I", block))
    for t in range(16, 80):
        w.append(rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1))
    return struct.pack("<16I", *w[64:80])


def derive(password, salt, keep_input):
    p = bytearray(password.encode("ascii").decode("ascii").encode("utf-16-le"))
    if salt is not None:
        p += salt
    h = hashlib.sha1()
    fed = 0
    iv = bytearray(16)
    for i in range(ROUNDS):
        h.update(bytes(p))
        used = fed % 64
        fed += len(p)
        if not keep_input and used + len(p) >= 64:
            at = 64 - used  # the first block goes through the hash's own buffer
            while at + 64 <= len(p):
                p[at:at + 64] = schedule_tail(bytes(p[at:at + 64]))
                at += 64
        h.update(bytes([i & 0xFF, (i >> 8) & 0xFF, (i >> 16) & 0xFF]))
        fed += 3
        if i % (ROUNDS // 16) == 0:
            iv[i // (ROUNDS // 16)] = h.copy().digest()[19]
    d = h.digest()
    key = b"".join(d[4 * w:4 * w + 4][::-1] for w in range(4))
    return key, bytes(iv)


def main():
    for length in (8, 28, 29, 31, 32, 33):
        password = "".join(chr(ord("a") + (i * 7) % 26) for i in range(length))
        for salted in (True, False):
            for keep in (True, False):
                key, iv = derive(password, SALT if salted else None, keep)
                print('    {%d, %s, %s, "%s", "%s"},' % (length, "true" if salted else "false",
                                                       "true" if keep else "false", key.hex(), iv.hex()))


if __name__ == "__main__":
    main()
