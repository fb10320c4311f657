#!/usr/bin/env python3
"""Draws the application icon (a clipboard on a rounded tile) at every size the
packaging settings list, and wraps the PNGs into the .ico and .icns containers.
Run it again after changing the drawing; the outputs are committed."""
import struct
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
TILE = (79, 70, 229)      # indigo
PAPER = (255, 255, 255)
CLIP = (30, 27, 75)


def rounded_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def colour_at(u, v):
    """Colour at a point of the unit square, or None for transparent."""
    if rounded_rect(u, v, 0.19, 0.24, 0.81, 0.92, 0.06):
        if rounded_rect(u, v, 0.36, 0.15, 0.64, 0.31, 0.04):
            return CLIP
        for line_y in (0.45, 0.58, 0.71):
            if line_y <= v <= line_y + 0.05 and 0.30 <= u <= (0.70 if line_y < 0.7 else 0.55):
                return TILE
        return PAPER
    if rounded_rect(u, v, 0.36, 0.15, 0.64, 0.31, 0.04):
        return CLIP
    if rounded_rect(u, v, 0.03, 0.03, 0.97, 0.97, 0.2):
        return TILE
    return None


def render(size, samples=4):
    rows = []
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    c = colour_at((x + (sx + 0.5) / samples) / size, (y + (sy + 0.5) / samples) / size)
                    if c is not None:
                        acc[0] += c[0]; acc[1] += c[1]; acc[2] += c[2]; acc[3] += 1
            n = samples * samples
            if acc[3]:
                row += bytes([acc[0] // acc[3], acc[1] // acc[3], acc[2] // acc[3], 255 * acc[3] // n])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def png(size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(render(size), 9)) + chunk(b"IEND", b"")


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def icns(images):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    p32, p128, p256 = png(32), png(128), png(256)
    (HERE / "32x32.png").write_bytes(p32)
    (HERE / "128x128.png").write_bytes(p128)
    (HERE / "128x128@2x.png").write_bytes(p256)
    (HERE / "icon.ico").write_bytes(ico([(32, p32), (128, p128), (256, p256)]))
    (HERE / "icon.icns").write_bytes(icns([(b"icp5", p32), (b"ic07", p128), (b"ic08", p256)]))


if __name__ == "__main__":
    main()
