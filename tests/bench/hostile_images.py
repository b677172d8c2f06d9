#!/usr/bin/env python3
"""Writes GIF images for the hostile-world benchmark to stdout.

  hostile_images.py plain SIDE        a SIDE x SIDE image of one colour
  hostile_images.py broken SIDE MB    an image of that size whose third code
                                      names nothing, then MB megabytes of data
                                      that no decoder reaches

The pixels are stored without compression: nine-bit codes with a clear code
before the table would grow a bit, so every decoder must do the whole work.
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


def main():
    mode, side = sys.argv[1], int(sys.argv[2])
    cut = int(float(sys.argv[3]) * 1024 * 1024) if mode == "broken" else None
    sys.stdout.buffer.write(gif(side, cut))


if __name__ == "__main__":
    main()
