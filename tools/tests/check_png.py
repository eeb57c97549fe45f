# SPDX-License-Identifier: Apache-2.0
"""Checks that a PNG rendering of a chart is a real picture: decodes it with the standard
library alone and requires the expected size, a fair share of drawn (non-white) pixels, and
every expected curve colour.

usage: check_png.py FILE.png WIDTH HEIGHT [#RRGGBB ...]
"""
import struct
import sys
import zlib


def read_png(path):
    with open(path, "rb") as handle:
        data = handle.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit(f"{path}: not a PNG file")
    position, header, compressed = 8, None, b""
    while position < len(data):
        (length,) = struct.unpack(">I", data[position:position + 4])
        kind = data[position + 4:position + 8]
        body = data[position + 8:position + 8 + length]
        position += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
    width, height, depth, colour_type = header[:4]
    if depth != 8 or colour_type not in (2, 6):
        raise SystemExit(f"{path}: unexpected PNG layout (depth {depth}, colour type {colour_type})")
    channels = 4 if colour_type == 6 else 3
    raw = zlib.decompress(compressed)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        if kind == 0 or (kind == 2 and not any(line)):
            line = line if kind == 0 else bytearray(previous)
            rows.append(line)
            previous = line
            continue
        if kind == 2:
            line = bytearray((a + b) & 0xFF for a, b in zip(line, previous))
            rows.append(line)
            previous = line
            continue
        for x in range(stride):
            left = line[x - channels] if x >= channels else 0
            up = previous[x]
            corner = previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                guess = left + up - corner
                pa, pb, pc = abs(guess - left), abs(guess - up), abs(guess - corner)
                best = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[x] = (line[x] + best) & 0xFF
        rows.append(line)
        previous = line
    return width, height, channels, rows


def main():
    path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    colours = [tuple(int(text[i:i + 2], 16) for i in (1, 3, 5)) for text in sys.argv[4:]]
    got_width, got_height, channels, rows = read_png(path)
    if (got_width, got_height) != (width, height):
        raise SystemExit(f"{path}: {got_width}x{got_height}, expected {width}x{height}")
    drawn = 0
    seen = [0] * len(colours)
    for line in rows:
        for x in range(0, len(line), channels):
            pixel = tuple(line[x:x + 3])
            if channels == 4 and line[x + 3] == 0:
                continue
            if pixel != (255, 255, 255):
                drawn += 1
            for k, colour in enumerate(colours):
                if max(abs(a - b) for a, b in zip(pixel, colour)) <= 8:
                    seen[k] += 1
    share = drawn / (width * height)
    if share < 0.02:
        raise SystemExit(f"{path}: looks blank ({share:.1%} of the pixels drawn)")
    for colour, count in zip(sys.argv[4:], seen):
        if count < 20:
            raise SystemExit(f"{path}: the curve colour {colour} is missing ({count} pixels)")
    print(f"{path}: {width}x{height}, {share:.1%} drawn, curve colours present: {seen}")


main()
