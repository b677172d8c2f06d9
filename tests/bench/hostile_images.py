#!/usr/bin/env python3
"""Writes images for the hostile-world benchmark to stdout.

  hostile_images.py plain SIDE        a SIDE x SIDE GIF of one colour
  hostile_images.py broken SIDE MB    a GIF of that size whose third code
                                      names nothing, then MB megabytes of data
                                      that no decoder reaches
  hostile_images.py scans SIDE N      a grey progressive JPEG of one colour
                                      (SIDE a multiple of 1024) whose last
                                      scan comes N times more

The GIF pixels are stored without compression: nine-bit codes with a clear
code before the table would grow a bit, so every decoder must do the whole
work. The JPEG's last scan refines every coefficient of the picture: each
repeat costs a decoder a pass over all of its blocks, and libjpeg only warns.
"""
import struct
import sys

CODES_PER_CLEAR = 253  # the table stays below 512 entries: codes stay nine bits
CLEAR, END = 256, 257


def pack(codes):
    """Nine-bit codes, least significant bit first, as GIF packs them."""
    out = bytearray()
    acc = bits = 0
    for c in codes:
        acc |= c << bits
        bits += 9
        while bits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            bits -= 8
    return out, acc, bits


def image_data(pixels):
    # Four runs of a clear code and 253 pixels fill 1143 whole bytes.
    run = [CLEAR] + [0] * CODES_PER_CLEAR
    block, _, left = pack(run * 4)
    assert left == 0
    per_block = 4 * CODES_PER_CLEAR
    whole = pixels // per_block
    rest = pixels - whole * per_block
    codes = []
    while rest > 0:
        n = min(rest, CODES_PER_CLEAR)
        codes += [CLEAR] + [0] * n
        rest -= n
    tail, acc, bits = pack(codes + [END])
    if bits:
        tail.append(acc & 0xFF)
    return bytes(block) * whole + bytes(tail)


def broken_data(junk_bytes):
    # After a clear code the table holds 258 entries: 511 names none of them.
    data, acc, bits = pack([CLEAR, 0, 511])
    if bits:
        data.append(acc & 0xFF)
    return bytes(data) + b"\x55" * junk_bytes


def gif(side, junk_bytes=None):
    head = b"GIF89a" + struct.pack("<HHBBB", side, side, 0xF7, 0, 0)
    palette = bytearray(256 * 3)
    palette[0:3] = b"\x40\x80\xc0"
    desc = b"," + struct.pack("<HHHHB", 0, 0, side, side, 0)
    data = image_data(side * side) if junk_bytes is None else broken_data(junk_bytes)
    blocks = bytearray()
    for at in range(0, len(data), 255):
        chunk = data[at:at + 255]
        blocks.append(len(chunk))
        blocks += chunk
    return head + bytes(palette) + desc + b"\x08" + bytes(blocks) + b"\x00;"


def segment(marker, body):
    return b"\xff" + bytes([marker]) + struct.pack(">H", len(body) + 2) + body


def progressive_jpeg(side, repeats):
    assert side % 1024 == 0
    blocks = (side // 8) ** 2
    # One code of one bit in each table: DC difference 0, and a run of 16384
    # blocks without a coefficient (the run symbol and 14 zero bits). Every
    # scan's data are zero bytes.
    dc_data = bytes(blocks // 8)
    ac_data = bytes(blocks // 16384 * 15 // 8) + (b"\x01" if blocks // 16384 * 15 % 8 else b"")

    def sos(ss, se, ah, al):
        return segment(0xDA, bytes([1, 1, 0x00, ss, se, ah << 4 | al]))

    out = b"\xff\xd8" + segment(0xE0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00")
    out += segment(0xDB, b"\x00" + b"\x01" * 64)
    out += segment(0xC2, struct.pack(">BHHB", 8, side, side, 1) + bytes([1, 0x11, 0]))
    counts = bytes([1] + [0] * 15)
    out += segment(0xC4, b"\x00" + counts + b"\x00") + segment(0xC4, b"\x10" + counts + b"\xe0")
    out += sos(0, 0, 0, 0) + dc_data
    out += sos(1, 63, 0, 1) + ac_data
    out += (sos(1, 63, 1, 0) + ac_data) * (1 + repeats)
    return out + b"\xff\xd9"


def main():
    mode, side = sys.argv[1], int(sys.argv[2])
    if mode == "scans":
        sys.stdout.buffer.write(progressive_jpeg(side, int(sys.argv[3])))
        return
    cut = int(float(sys.argv[3]) * 1024 * 1024) if mode == "broken" else None
    sys.stdout.buffer.write(gif(side, cut))


if __name__ == "__main__":
    main()
