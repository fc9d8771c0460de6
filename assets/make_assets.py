#!/usr/bin/env python3
"""Draws the banner and the program icon and writes them as RGBA PNGs next to this script, and the
icon once more as the Windows icon file that the program's resource script embeds.

Only the standard library is used, so the pictures can be remade anywhere; the output is
byte-for-byte the same on every run. Run it again after changing a shape and commit the PNGs.
"""

import math
import struct
import zlib
from pathlib import Path

RED = (200, 16, 24)
WHITE = (255, 255, 255)


def write_png(path, width, height, pixels):
    """pixels: rows of (r, g, b, a) tuples, straight alpha."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # no filter: zlib does well enough on pictures this small
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    Path(path).write_bytes(png)


def write_ico(path, width, height, pixels):
    """One 32-bit image with alpha, as a bottom-up DIB: the form every Windows version reads."""
    xor = bytearray()
    for row in reversed(pixels):
        for r, g, b, a in row:
            xor += bytes((b, g, r, a))
    # The 1-bit mask is unused beside an alpha channel but must be there, rows padded to 32 bits.
    mask_row = ((width + 31) // 32) * 4
    mask = bytes(mask_row * height)
    info = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = info + bytes(xor) + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(image), 6 + 16)
    Path(path).write_bytes(directory + entry + image)


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length2))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def arc(cx, cy, rx, ry, start_deg, end_deg, steps=24):
    points = []
    for i in range(steps + 1):
        angle = math.radians(start_deg + (end_deg - start_deg) * i / steps)
        points.append((cx + rx * math.cos(angle), cy + ry * math.sin(angle)))
    return points


# A geometric stroke lettering for the mark, in units with y up from the baseline:
# x-height 10, cap height 14, descender 4. Each glyph: (advance, [polylines]).
GLYPHS = {
    "T": (10, [[(0, 14), (10, 14)], [(5, 14), (5, 0)]]),
    "a": (8, [arc(4, 5, 4, 5, 0, 360, 40), [(8, 10), (8, 0)]]),
    "r": (5.5, [[(0, 10), (0, 0)], arc(5.5, 4.5, 5.5, 5.5, 180, 90, 16)]),
    "n": (8, [[(0, 10), (0, 0)], [(0, 6)] + arc(4, 6, 4, 4, 180, 0, 20) + [(8, 0)]]),
    "q": (8, [arc(4, 5, 4, 5, 0, 360, 40), [(8, 10), (8, -4)]]),
    "u": (8, [[(0, 10), (0, 4)] + arc(4, 4, 4, 4, 180, 360, 20), [(8, 10), (8, 0)]]),
    "i": (0, [[(0, 10), (0, 0)], [(0, 13.6), (0, 13.6)]]),
    "l": (0, [[(0, 15), (0, 0)]]),
}


def lay_out(text, gap):
    """Segments of the whole word in units, and its width."""
    segments, x = [], 0.0
    for index, letter in enumerate(text):
        advance, strokes = GLYPHS[letter]
        for stroke in strokes:
            points = [(x + px, py) for px, py in stroke]
            if len(points) == 1:
                points = points * 2
            segments += list(zip(points, points[1:]))
        x += advance + (gap if index < len(text) - 1 else 0)
    return segments, x


def coverage(distance, half_width):
    # One pixel of soft edge keeps the strokes smooth without blurring them.
    return max(0.0, min(1.0, half_width - distance + 0.5))


def banner():
    width, height = 145, 57
    segments, word_width = lay_out("Tarnquill", gap=3.6)
    scale = 124.0 / word_width
    left = (width - word_width * scale) / 2
    baseline = 36.0
    half_stroke = 1.7

    def to_pixels(point):
        return left + point[0] * scale, baseline - point[1] * scale

    lines = [(to_pixels(a), to_pixels(b)) for a, b in segments]
    rule = ((left, 47.5), (width - left, 47.5))
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            px, py = x + 0.5, y + 0.5
            d = min(segment_distance(px, py, a[0], a[1], b[0], b[1]) for a, b in lines)
            alpha = coverage(d, half_stroke)
            alpha = max(alpha, coverage(segment_distance(px, py, *rule[0], *rule[1]), 0.9))
            row.append(RED + (round(alpha * 255),))
        rows.append(row)
    return width, height, rows


def rounded_square_distance(px, py, size, radius):
    """Signed distance to a square of the given size at the origin with rounded corners."""
    half = size / 2
    qx, qy = abs(px - half) - (half - radius), abs(py - half) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def icon():
    size = 48
    bar = ((13.0, 15.0), (35.0, 15.0))
    stem = ((24.0, 15.0), (24.0, 35.0))
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            px, py = x + 0.5, y + 0.5
            # A one-pixel transparent margin round the tile, as desktop icons usually have.
            tile = max(0.0, min(1.0, 0.5 - rounded_square_distance(px - 1, py - 1, size - 2, 9)))
            d = min(segment_distance(px, py, *bar[0], *bar[1]), segment_distance(px, py, *stem[0], *stem[1]))
            mark = coverage(d, 3.2) * tile
            colour = tuple(round(r * (1 - mark) + w * mark) for r, w in zip(RED, WHITE))
            row.append(colour + (round(tile * 255),))
        rows.append(row)
    return size, size, rows


def main():
    here = Path(__file__).resolve().parent
    write_png(here / "banner.png", *banner())
    write_png(here / "icon.png", *icon())
    write_ico(here / "icon.ico", *icon())


if __name__ == "__main__":
    main()
