#!/usr/bin/env python3
"""Draws the program's pictures and writes them into resources/:
157.gif the logo of the About page (256 colours), 158.gif the same in 16
colours for displays of fewer than 8 bits, 128.gif and 128.png the tray
icon (16 x 16, with a transparent background), panel.png the picture
beside the first-run wizard's pages (164 x 370). Pure Python, no image
library: the GIF writer below sends every pixel as its own LZW code.

Usage: scripts/make-resources.py [folder]   (default: resources)
"""
import os
import struct
import sys
import zlib

FONT = {  # 5 x 7 letters, one string a row
    "H": ["X...X", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X"],
    "O": [".XXX.", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."],
    "L": ["X....", "X....", "X....", "X....", "X....", "X....", "XXXXX"],
    "W": ["X...X", "X...X", "X...X", "X.X.X", "X.X.X", "XX.XX", "X...X"],
    "M": ["X...X", "XX.XX", "X.X.X", "X.X.X", "X...X", "X...X", "X...X"],
    "E": ["XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "XXXXX"],
    "R": ["XXXX.", "X...X", "X...X", "XXXX.", "X.X..", "X..X.", "X...X"],
    "P": ["XXXX.", "X...X", "X...X", "XXXX.", "X....", "X....", "X...."],
    " ": ["....."] * 7,
}


def lzw_codes(pixels, min_size):
    """Image data: every pixel its own code, a clear code before the
    codes would widen; packed least significant bit first into
    sub-blocks."""
    clear, size = 1 << min_size, min_size + 1
    acc = bits = 0
    out = bytearray()

    def put(code):
        nonlocal acc, bits
        acc |= code << bits
        bits += size
        while bits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            bits -= 8

    put(clear)
    since = 0
    for p in pixels:
        if since == clear - 2:
            put(clear)
            since = 0
        put(p)
        since += 1
    put(clear + 1)
    if bits:
        out.append(acc & 0xFF)
    data = bytearray([min_size])
    for i in range(0, len(out), 255):
        chunk = out[i:i + 255]
        data += bytes([len(chunk)]) + chunk
    return bytes(data + b"\0")


def write_gif(path, width, height, palette, pixels, transparent=None):
    n = 2
    while n < len(palette):
        n *= 2
    table_bits = n.bit_length() - 2
    table = b"".join(bytes(c) for c in palette) + b"\0\0\0" * (n - len(palette))
    gif = b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF0 | table_bits, 0, 0) + table
    if transparent is not None:
        gif += b"\x21\xF9\x04\x01\x00\x00" + bytes([transparent]) + b"\x00"
    gif += b"\x2C" + struct.pack("<HHHHB", 0, 0, width, height, 0)
    gif += lzw_codes(pixels, max(2, table_bits + 1)) + b"\x3B"
    with open(path, "wb") as f:
        f.write(gif)


def write_png(path, width, height, rgba_rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + bytes(v for px in row for v in px) for row in rgba_rows)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def envelope(x, y, left, top, w, h):
    """0 outside, 1 paper, 2 outline or flap line."""
    if not (left <= x < left + w and top <= y < top + h):
        return 0
    u, v = x - left, y - top
    if u in (0, w - 1) or v in (0, h - 1):
        return 2
    # The flap: two lines from the top corners to the middle.
    mid = (w - 1) / 2
    flap_v = (h * 0.55) * (1 - abs(u - mid) / mid)
    if abs(v - flap_v) < 0.75:
        return 2
    return 1


def logo(width, height, shades):
    """Colour indices of the logo: a lake gradient in `shades` steps, an
    envelope floating on a wave, and the product name."""
    palette = []
    for i in range(shades):  # deep blue at the bottom, pale sky at the top
        t = i / (shades - 1)
        palette.append((int(20 + 150 * t), int(40 + 170 * t), int(90 + 150 * t)))
    paper, ink, letters, wave = len(palette), len(palette) + 1, len(palette) + 2, len(palette) + 3
    palette += [(250, 248, 235), (30, 40, 60), (255, 255, 255), (120, 200, 230)]
    text = "HOLLOWMERE PRO"
    scale = 2
    text_w = len(text) * 6 * scale
    tx, ty = width - text_w - 6, 10
    pixels = []
    for y in range(height):
        for x in range(width):
            shade = shades - 1 - (y * shades) // height
            c = shade
            e = envelope(x, y, 8, 8, 34, 24)
            if e == 1:
                c = paper
            elif e == 2:
                c = ink
            wave_y = height - 12 + round(3 * ((x // 6) % 2 * 2 - 1) * ((x % 6) / 6 - 0.5))
            if abs(y - wave_y) == 0 and e == 0:
                c = wave
            u, v = (x - tx) // scale, (y - ty) // scale
            if 0 <= u < len(text) * 6 and 0 <= v < 7 and u % 6 < 5 and x >= tx and y >= ty:
                if FONT[text[u // 6]][v][u % 6] == "X":
                    c = letters
            pixels.append(c)
    return palette, pixels


def tray_icon():
    """16 x 16: an envelope with a blue drop; index 0 is transparent."""
    palette = [(255, 0, 255), (250, 248, 235), (30, 40, 60), (40, 110, 200)]
    pixels = []
    for y in range(16):
        for x in range(16):
            c = {0: 0, 1: 1, 2: 2}[envelope(x, y, 0, 3, 14, 10)]
            if (x - 12) ** 2 + (y - 12) ** 2 <= 10:
                c = 3
            pixels.append(c)
    return palette, pixels


def wizard_panel(width, height):
    """RGBA rows of the wizard's picture beside its pages: the lake from a
    pale sky down to deep water, waves, and an envelope afloat."""
    rows = []
    for y in range(height):
        t = y / (height - 1)
        row = []
        for x in range(width):
            colour = (int(170 - 150 * t), int(210 - 170 * t), int(240 - 150 * t))
            wave_y = (y - 150) % 40
            if y > 150 and abs(wave_y - round(4 * ((x // 10) % 2 * 2 - 1) * ((x % 10) / 10 - 0.5)) - 20) == 0:
                colour = (120, 200, 230)
            e = envelope(x, y, 42, 100, 80, 52)
            if e == 1:
                colour = (250, 248, 235)
            elif e == 2:
                colour = (30, 40, 60)
            row.append(colour + (255,))
        rows.append(row)
    return rows


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "resources"
    os.makedirs(out, exist_ok=True)
    width, height = 224, 48
    palette, pixels = logo(width, height, 64)
    write_gif(os.path.join(out, "157.gif"), width, height, palette, pixels)
    palette, pixels = logo(width, height, 8)
    write_gif(os.path.join(out, "158.gif"), width, height, palette, pixels)
    palette, pixels = tray_icon()
    write_gif(os.path.join(out, "128.gif"), 16, 16, palette, pixels, transparent=0)
    rows = [[palette[pixels[y * 16 + x]] + ((0,) if pixels[y * 16 + x] == 0 else (255,)) for x in range(16)]
            for y in range(16)]
    write_png(os.path.join(out, "128.png"), 16, 16, rows)
    write_png(os.path.join(out, "panel.png"), 164, 370, wizard_panel(164, 370))


if __name__ == "__main__":
    main()
