#!/usr/bin/env python3
"""Independent implementation of the password cipher, used to check the C++ one.

Usage: aes_variant.py [--standard] KEYHEX PLAINHEX...
       aes_variant.py --expand-standard KEYHEX
The first prints the Base64 cipher text of each plain text (empty line for an empty
one); --standard uses the FIPS-197 key schedule instead of the stored-format variant.
The second prints the FIPS-197 expanded key (176 bytes) in hex.
Before anything else it checks its own AES rounds against the FIPS-197 example
vector, so a slip here cannot silently agree with a slip in the C++ code.
"""
import base64
import sys


def xtime(a):
    a <<= 1
    return (a ^ 0x11B) if a & 0x100 else a


def gmul(a, b):
    r = 0
    while b:
        if b & 1:
            r ^= a
        a = xtime(a)
        b >>= 1
    return r


def make_sbox():
    # S-box from its definition: multiplicative inverse in GF(2^8), then the affine map.
    inv = [0] * 256
    for x in range(1, 256):
        for y in range(1, 256):
            if gmul(x, y) == 1:
                inv[x] = y
                break
    sbox = []
    for x in range(256):
        b = inv[x]
        s = b
        for k in range(1, 5):
            s ^= ((b << k) | (b >> (8 - k))) & 0xFF
        sbox.append(s ^ 0x63)
    return sbox


SBOX = make_sbox()
RCON = [0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36]


def expand_key(key, standard):
    words = [list(key[4 * i:4 * i + 4]) for i in range(4)]
    for i in range(4, 44):
        t = list(words[i - 1])
        if i % 4 == 0:
            if standard:
                t = t[1:] + t[:1]
                t = [SBOX[b] for b in t]
                t[0] ^= RCON[i // 4]
            else:
                n0 = SBOX[t[1]] ^ RCON[i // 4]
                t = [n0, SBOX[t[2]], SBOX[t[3]], SBOX[n0]]
        words.append([a ^ b for a, b in zip(words[i - 4], t)])
    return [bytes(sum(words[4 * r:4 * r + 4], [])) for r in range(11)]


def encrypt_block(block, round_keys):
    # state[r][c] = block[r + 4c]
    s = [[block[r + 4 * c] for c in range(4)] for r in range(4)]

    def add(rk):
        for r in range(4):
            for c in range(4):
                s[r][c] ^= rk[r + 4 * c]

    add(round_keys[0])
    for rnd in range(1, 11):
        for r in range(4):
            s[r] = [SBOX[b] for b in s[r]]
        for r in range(1, 4):
            s[r] = s[r][r:] + s[r][:r]
        if rnd != 10:
            for c in range(4):
                a = [s[r][c] for r in range(4)]
                s[0][c] = gmul(a[0], 2) ^ gmul(a[1], 3) ^ a[2] ^ a[3]
                s[1][c] = a[0] ^ gmul(a[1], 2) ^ gmul(a[2], 3) ^ a[3]
                s[2][c] = a[0] ^ a[1] ^ gmul(a[2], 2) ^ gmul(a[3], 3)
                s[3][c] = gmul(a[0], 3) ^ a[1] ^ a[2] ^ gmul(a[3], 2)
        add(round_keys[rnd])
    return bytes(s[r][c] for c in range(4) for r in range(4))


def encrypt(plain, key_text_bytes, standard):
    if not plain:
        return ""
    key = (key_text_bytes[:16] + bytes(16))[:16]
    rks = expand_key(key, standard)
    n = 16 - len(plain) % 16
    data = plain + bytes([n]) * n
    out = b"".join(encrypt_block(data[i:i + 16], rks) for i in range(0, len(data), 16))
    return base64.b64encode(out).decode("ascii")


def self_test():
    key = bytes(range(16))
    plain = bytes.fromhex("00112233445566778899aabbccddeeff")
    got = encrypt_block(plain, expand_key(key, True)).hex()
    if got != "69c4e0d86a7b0430d8cdb78070b4c55a":
        sys.exit("FIPS-197 example vector failed: " + got)


def main(argv):
    standard = False
    if len(argv) == 2 and argv[0] == "--expand-standard":
        self_test()
        key = (bytes.fromhex(argv[1]) + bytes(16))[:16]
        print(b"".join(expand_key(key, True)).hex())
        return
    if argv and argv[0] == "--standard":
        standard = True
        argv = argv[1:]
    if not argv:
        sys.exit(__doc__)
    self_test()
    key = bytes.fromhex(argv[0])
    for hexplain in argv[1:]:
        print(encrypt(bytes.fromhex(hexplain), key, standard))


if __name__ == "__main__":
    main(sys.argv[1:])
