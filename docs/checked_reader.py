#!/usr/bin/env python3
"""Reference reader (and writer) of the checked block format.

Written from the format description in checked-format.md alone, as a second
implementation that other readers can be compared with. It favours being
obviously right over being fast: every block is checked byte by byte.

    python3 checked_reader.py [--block-size N] [--salvage] FILE [OUT]

writes the plain bytes of FILE to OUT (default: standard output). Every
damaged block is named on standard error with its index and byte offset, and
the exit status is 1 if there was one. Without --salvage nothing is written
when a block is damaged; with it, damaged payload is replaced by zero bytes.

    python3 checked_reader.py --self-test

checks the table's properties and the worked examples of the description.
"""

import sys

DEFAULT_BLOCK_SIZE = 4096
CHECK_SIZE = 4  # the check value behind every block's payload
ADLER_MOD = 65521

# Stored value of each plain byte value 0x00..0xFF. The table is its own
# inverse, so the same table turns stored bytes back into plain ones.
TABLE = bytes([
    0xD4, 0x28, 0x4F, 0xB3, 0x83, 0x7F, 0x18, 0xE4, 0xEB, 0x17, 0x70, 0x8C, 0xBC, 0x40, 0x27, 0xDB,
    0x39, 0xC5, 0xA2, 0x5E, 0x6E, 0x92, 0xF5, 0x09, 0x06, 0xFA, 0x9D, 0x61, 0x51, 0xAD, 0xCA, 0x36,
    0x3E, 0xC2, 0xA5, 0x59, 0x69, 0x95, 0xF2, 0x0E, 0x01, 0xFD, 0x9A, 0x66, 0x56, 0xAA, 0xCD, 0x31,
    0xD3, 0x2F, 0x48, 0xB4, 0x84, 0x78, 0x1F, 0xE3, 0xEC, 0x10, 0x77, 0x8B, 0xBB, 0x47, 0x20, 0xDC,
    0x0D, 0xF1, 0x96, 0x6A, 0x5A, 0xA6, 0xC1, 0x3D, 0x32, 0xCE, 0xA9, 0x55, 0x65, 0x99, 0xFE, 0x02,
    0xE0, 0x1C, 0x7B, 0x87, 0xB7, 0x4B, 0x2C, 0xD0, 0xDF, 0x23, 0x44, 0xB8, 0x88, 0x74, 0x13, 0xEF,
    0xE7, 0x1B, 0x7C, 0x80, 0xB0, 0x4C, 0x2B, 0xD7, 0xD8, 0x24, 0x43, 0xBF, 0x8F, 0x73, 0x14, 0xE8,
    0x0A, 0xF6, 0x91, 0x6D, 0x5D, 0xA1, 0xC6, 0x3A, 0x35, 0xC9, 0xAE, 0x52, 0x62, 0x9E, 0xF9, 0x05,
    0x63, 0x9F, 0xF8, 0x04, 0x34, 0xC8, 0xAF, 0x53, 0x5C, 0xA0, 0xC7, 0x3B, 0x0B, 0xF7, 0x90, 0x6C,
    0x8E, 0x72, 0x15, 0xE9, 0xD9, 0x25, 0x42, 0xBE, 0xB1, 0x4D, 0x2A, 0xD6, 0xE6, 0x1A, 0x7D, 0x81,
    0x89, 0x75, 0x12, 0xEE, 0xDE, 0x22, 0x45, 0xB9, 0xB6, 0x4A, 0x2D, 0xD1, 0xE1, 0x1D, 0x7A, 0x86,
    0x64, 0x98, 0xFF, 0x03, 0x33, 0xCF, 0xA8, 0x54, 0x5B, 0xA7, 0xC0, 0x3C, 0x0C, 0xF0, 0x97, 0x6B,
    0xBA, 0x46, 0x21, 0xDD, 0xED, 0x11, 0x76, 0x8A, 0x85, 0x79, 0x1E, 0xE2, 0xD2, 0x2E, 0x49, 0xB5,
    0x57, 0xAB, 0xCC, 0x30, 0x00, 0xFC, 0x9B, 0x67, 0x68, 0x94, 0xF3, 0x0F, 0x3F, 0xC3, 0xA4, 0x58,
    0x50, 0xAC, 0xCB, 0x37, 0x07, 0xFB, 0x9C, 0x60, 0x6F, 0x93, 0xF4, 0x08, 0x38, 0xC4, 0xA3, 0x5F,
    0xBD, 0x41, 0x26, 0xDA, 0xEA, 0x16, 0x71, 0x8D, 0x82, 0x7E, 0x19, 0xE5, 0xD5, 0x29, 0x4E, 0xB2,
])


def effective_block_size(block_size):
    """A block size of 4 or less stands for the default."""
    return DEFAULT_BLOCK_SIZE if block_size <= CHECK_SIZE else block_size


def check_value(index, plain):
    """Adler-32 of the plain payload, started from the block index instead of 1."""
    seed = index % (1 << 32)
    a, b = seed & 0xFFFF, seed >> 16
    for byte in plain:
        a = (a + byte) % ADLER_MOD
        b = (b + a) % ADLER_MOD
    return (b << 16) | a


def logical_size(file_size, block_size):
    """The number of plain bytes a file of file_size bytes holds."""
    payload = block_size - CHECK_SIZE
    full, rest = divmod(file_size, block_size)
    return full * payload + (rest - CHECK_SIZE if rest > CHECK_SIZE else 0)


def read_blocks(data, block_size):
    """Yields (index, offset, plain payload, sound) for every block of data."""
    block_size = effective_block_size(block_size)
    payload = block_size - CHECK_SIZE
    size = logical_size(len(data), block_size)
    index = 0
    while index * payload < size:
        offset = index * block_size
        count = min(payload, size - index * payload)
        plain = bytes(TABLE[b] for b in data[offset:offset + count])
        stored = int.from_bytes(data[offset + count:offset + count + CHECK_SIZE], "big")
        yield index, offset, plain, check_value(index, plain) == stored
        index += 1


def write_blocks(plain, block_size):
    """The stored form of plain: every block sealed, the last one short."""
    block_size = effective_block_size(block_size)
    payload = block_size - CHECK_SIZE
    out = bytearray()
    for index, start in enumerate(range(0, len(plain), payload)):
        piece = plain[start:start + payload]
        out += bytes(TABLE[b] for b in piece)
        out += check_value(index, piece).to_bytes(CHECK_SIZE, "big")
    return bytes(out)


def self_test():
    assert all(TABLE[TABLE[x]] == x and TABLE[x] != x for x in range(256))
    lo, hi = TABLE[:16], [TABLE[h << 4] ^ TABLE[0] for h in range(16)]
    assert all(TABLE[x] == lo[x & 15] ^ hi[x >> 4] for x in range(256))
    for index, value in ((0, 0x024A0126), (1, 0x024D0127), (2, 0x02500128), (65536, 0x024B0126)):
        assert check_value(index, b"abc") == value, index
    for file_size, size in ((0, 0), (4, 0), (5, 1), (8, 4), (12, 4), (13, 5), (22, 10)):
        assert logical_size(file_size, 8) == size, file_size
    stored = write_blocks(b"0123456789", 8)
    assert len(stored) == 22
    assert b"".join(p for _, _, p, ok in read_blocks(stored, 8) if ok) == b"0123456789"
    print("self-test passed")


def main(argv):
    block_size, salvage, names = DEFAULT_BLOCK_SIZE, False, []
    args = iter(argv)
    for arg in args:
        if arg == "--self-test":
            self_test()
            return 0
        if arg == "--block-size":
            block_size = int(next(args))
        elif arg == "--salvage":
            salvage = True
        else:
            names.append(arg)
    if len(names) not in (1, 2):
        sys.stderr.write(__doc__)
        return 2
    with open(names[0], "rb") as f:
        data = f.read()
    out, damaged = bytearray(), 0
    for index, offset, plain, sound in read_blocks(data, block_size):
        if not sound:
            damaged += 1
            sys.stderr.write("block %d at offset %d is damaged\n" % (index, offset))
            plain = bytes(len(plain))
        out += plain
    if damaged == 0 or salvage:
        if len(names) == 2:
            with open(names[1], "wb") as f:
                f.write(out)
        else:
            sys.stdout.buffer.write(out)
    return 1 if damaged else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
