#!/usr/bin/env python3
"""Draws the tray's two icons, 32 x 32 RGBA PNG, into src/tray/icons/: a dark rounded square
with four corner brackets; cyan-to-blue brackets around a keyhole (active), grey brackets around
an amber pause sign (paused). Standard library only; the build embeds the committed files, so
run this only to change the pictures."""
import math
import os
import struct
import zlib

SIZE = 32
SAMPLES = 8  # per pixel and axis, for smooth edges


def rounded_rect(x, y, x0, y0, x1, y1, r):
    """Signed distance to a rounded rectangle (negative inside)."""
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r
    dx, dy = abs(x - cx) - hx, abs(y - cy) - hy
    outside = math.hypot(max(dx, 0), max(dy, 0))
    return outside + min(max(dx, dy), 0) - r


def segment(x, y, ax, ay, bx, by, width):
    """Signed distance to a segment with round caps."""
    px, py, vx, vy = x - ax, y - ay, bx - ax, by - ay
    t = max(0.0, min(1.0, (px * vx + py * vy) / (vx * vx + vy * vy)))
    return math.hypot(px - vx * t, py - vy * t) - width / 2


def brackets(x, y):
    inset, arm, width = 7.0, 6.0, 2.4
    lo, hi = inset, SIZE - inset
    best = 1e9
    for cx, sx in ((lo, 1), (hi, -1)):
        for cy, sy in ((lo, 1), (hi, -1)):
            best = min(best, segment(x, y, cx, cy, cx + sx * arm, cy, width),
                       segment(x, y, cx, cy, cx, cy + sy * arm, width))
    return best


def keyhole(x, y):
    head = math.hypot(x - 16, y - 14.2) - 3.0
    # a stem widening downwards
    t = (y - 15.0) / 6.0
    half = 1.1 + 0.7 * max(0.0, min(1.0, t))
    stem = max(abs(x - 16) - half, 15.0 - y, y - 21.0)
    return min(head, stem)


def pause_sign(x, y):
    return min(rounded_rect(x, y, 11.5, 10.5, 14.8, 21.5, 1.0), rounded_rect(x, y, 17.2, 10.5, 20.5, 21.5, 1.0))


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def hexrgb(text):
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


BACKGROUND = hexrgb("10141d")
EDGE = hexrgb("2a3345")
CYAN, BLUE = hexrgb("22d3ee"), hexrgb("3b82f6")
GREY, AMBER = hexrgb("8b93a1"), hexrgb("f5a524")


def shade(x, y, paused):
    """Colour and coverage of the topmost shape at a point, or None outside the square."""
    square = rounded_rect(x, y, 0.5, 0.5, SIZE - 0.5, SIZE - 0.5, 6.5)
    if square > 0:
        return None
    gradient = mix(CYAN, BLUE, max(0.0, min(1.0, (x + y - 12) / 40)))
    if paused:
        if pause_sign(x, y) <= 0:
            return AMBER
        if brackets(x, y) <= 0:
            return GREY
    else:
        if keyhole(x, y) <= 0:
            return mix(gradient, (255, 255, 255), 0.25)
        if brackets(x, y) <= 0:
            return gradient
    return EDGE if square > -1.0 else BACKGROUND


def draw(paused):
    rows = []
    for py in range(SIZE):
        row = bytearray([0])  # filter: none
        for px in range(SIZE):
            total, r, g, b = 0, 0.0, 0.0, 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    colour = shade(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES, paused)
                    if colour is None:
                        continue
                    total += 1
                    r, g, b = r + colour[0], g + colour[1], b + colour[2]
            if total:
                row += bytes((round(r / total), round(g / total), round(b / total),
                              round(255 * total / SAMPLES ** 2)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return png(b"".join(rows))


def png(raw):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


if __name__ == "__main__":
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "tray", "icons")
    os.makedirs(out, exist_ok=True)
    for name, paused in (("active.png", False), ("paused.png", True)):
        data = draw(paused)
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        print(name, len(data), "bytes")
