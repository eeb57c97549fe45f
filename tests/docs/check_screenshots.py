#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Renders pages of the documentation site in headless Chromium and checks they are not blank.

    check_screenshots.py CHROMIUM SITE_HTML_DIR OUT_DIR PAGE...

Each PAGE (relative to the site) is rendered to OUT_DIR/<page>.png at 1280x800; the screenshot
must decode as a PNG, and a page that rendered text shows many colours, while a blank or failed
render is one flat colour. The browser runs offline, with a throwaway profile.
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib


def png_colours(path, limit=64):
    """The number of distinct pixel colours of an 8-bit RGB or RGBA PNG, counted up to `limit`."""
    with open(path, "rb") as png:
        data = png.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path} is not a PNG")
    position, chunks, header = 8, [], None
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position : position + 8])
        body = data[position + 8 : position + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks.append(body)
        position += 12 + length
    width, height, depth, colour_type, _, _, interlace = header
    if depth != 8 or colour_type not in (2, 6) or interlace != 0:
        raise ValueError(f"{path}: unsupported PNG (depth {depth}, colour type {colour_type})")
    channels = 3 if colour_type == 2 else 4
    raw = zlib.decompress(b"".join(chunks))
    stride = width * channels
    previous = bytearray(stride)
    colours = set()
    for row in range(height):
        offset = row * (stride + 1)
        kind, line = raw[offset], bytearray(raw[offset + 1 : offset + 1 + stride])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            up_left = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + ((left + up) >> 1)) & 0xFF
            elif kind == 4:
                estimate = left + up - up_left
                distances = (abs(estimate - left), abs(estimate - up), abs(estimate - up_left))
                predictor = (left, up, up_left)[distances.index(min(distances))]
                line[i] = (line[i] + predictor) & 0xFF
        for i in range(0, stride, channels * 7):  # every 7th pixel is plenty to see text
            colours.add(bytes(line[i : i + 3]))
        if len(colours) >= limit:
            return len(colours)
        previous = line
    return len(colours)


def render(chromium, page_path, png_path):
    command = [
        chromium,
        "--headless",
        "--disable-gpu",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--hide-scrollbars",
        "--window-size=1280,800",
    ]
    if os.geteuid() == 0:
        command.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
    with tempfile.TemporaryDirectory() as profile:
        command += [f"--user-data-dir={profile}", f"--screenshot={png_path}", "file://" + page_path]
        subprocess.run(command, check=True, timeout=120, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main(chromium, site, out_dir, pages):
    os.makedirs(out_dir, exist_ok=True)
    failures = 0
    for page in pages:
        page_path = os.path.join(os.path.abspath(site), page)
        if not os.path.exists(page_path):
            print(f"{page}: no such page in {site}")
            failures += 1
            continue
        png_path = os.path.join(os.path.abspath(out_dir), page.replace("/", "_") + ".png")
        if os.path.exists(png_path):
            os.remove(png_path)
        render(chromium, page_path, png_path)
        colours = png_colours(png_path) if os.path.exists(png_path) else 0
        verdict = "ok" if colours > 8 else "BLANK"
        print(f"{page}: {png_path}, {colours} colours seen: {verdict}")
        failures += verdict != "ok"
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:])
