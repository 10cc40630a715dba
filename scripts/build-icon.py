#!/usr/bin/env python3
"""Draws Dorivo's icon (a pen over a blue tile, with a yellow stroke of ink) and writes it as a
Windows .ico holding one 32-bit BGRA image with alpha per size.

Usage: build-icon.py OUTPUT.ico

Only the standard library is used, so the build needs nothing beyond python3. Shapes are signed
distance fields, and each pixel's coverage comes from its distance to the edge, which gives smooth
edges at every size without supersampling.
"""
import math
import struct
import sys

SIZES = (16, 20, 24, 32, 40, 48, 64, 128, 256)


def rounded_box(x, y, cx, cy, half, radius):
    qx = abs(x - cx) - (half - radius)
    qy = abs(y - cy) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def segment(x, y, ax, ay, bx, by):
    """Distance to the segment ab, and where along it (0..1) the nearest point lies."""
    dx, dy = bx - ax, by - ay
    t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(x - ax - t * dx, y - ay - t * dy), t


# The pen lies on the diagonal from its nib (lower left) to its cap (upper right).
NIB = (0.22, 0.78)
END = (0.76, 0.24)
AXIS = (END[0] - NIB[0], END[1] - NIB[1])
LENGTH = math.hypot(*AXIS)
UNIT = (AXIS[0] / LENGTH, AXIS[1] / LENGTH)
HALF_WIDTH = 0.085
CONE = 0.20  # length of the sharpened part, from the nib


def pen_frame(x, y):
    """Coordinates along the pen (u, from the nib) and across it (v)."""
    rx, ry = x - NIB[0], y - NIB[1]
    return rx * UNIT[0] + ry * UNIT[1], -rx * UNIT[1] + ry * UNIT[0]


def pen_body(x, y):
    u, v = pen_frame(x, y)
    # A capsule from the end of the cone to the cap, cut square at the cone.
    d, _ = segment(u, v, CONE, 0.0, LENGTH - HALF_WIDTH, 0.0)
    return max(d - HALF_WIDTH, CONE - u)


def pen_cone(x, y):
    u, v = pen_frame(x, y)
    # A triangle: nib at u=0, base of full width at u=CONE.
    slope = HALF_WIDTH / CONE
    side = (abs(v) - slope * u) / math.hypot(1.0, slope)
    return max(side, -u, u - CONE)


def pen_band(x, y):
    u, v = pen_frame(x, y)
    d, _ = segment(u, v, LENGTH - 0.17, 0.0, LENGTH - HALF_WIDTH, 0.0)
    return max(d - HALF_WIDTH, pen_body(x, y))


def pen_point(x, y):
    u, v = pen_frame(x, y)
    return max(math.hypot(u, v) - 0.075, pen_cone(x, y))


def ink(x, y):
    # A short wave of ink leaving the nib to the right.
    best = 1e9
    steps = 24
    prev = None
    for i in range(steps + 1):
        t = i / steps
        px = 0.20 + 0.58 * t
        py = 0.84 + 0.035 * math.sin(t * 2.0 * math.pi)
        if prev is not None:
            d, _ = segment(x, y, prev[0], prev[1], px, py)
            best = min(best, d)
        prev = (px, py)
    return best - 0.032


def tile_colour(y):
    top, bottom = (0x3B, 0x82, 0xF6), (0x1D, 0x4E, 0xD8)
    return tuple(top[i] + (bottom[i] - top[i]) * y for i in range(3))


# Painted back to front: (distance function, colour or colour function of y).
LAYERS = (
    (lambda x, y: rounded_box(x, y, 0.5, 0.5, 0.47, 0.11), tile_colour),
    (ink, (0xFA, 0xCC, 0x15)),
    (pen_body, (0xF8, 0xFA, 0xFC)),
    (pen_band, (0xF5, 0x9E, 0x0B)),
    (pen_cone, (0xFD, 0xE6, 0x8A)),
    (pen_point, (0x1F, 0x29, 0x37)),
)


def render(size):
    """Gives rows top to bottom of (r, g, b, a) with straight (not premultiplied) alpha."""
    rows = []
    for j in range(size):
        row = []
        for i in range(size):
            x, y = (i + 0.5) / size, (j + 0.5) / size
            r = g = b = a = 0.0  # premultiplied while compositing
            for distance, colour in LAYERS:
                cover = min(max(0.5 - distance(x, y) * size, 0.0), 1.0)
                if cover <= 0.0:
                    continue
                c = colour(y) if callable(colour) else colour
                r = c[0] / 255.0 * cover + r * (1.0 - cover)
                g = c[1] / 255.0 * cover + g * (1.0 - cover)
                b = c[2] / 255.0 * cover + b * (1.0 - cover)
                a = cover + a * (1.0 - cover)
            if a > 0.0:
                row.append((round(r / a * 255), round(g / a * 255), round(b / a * 255), round(a * 255)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def bmp_entry(size):
    rows = render(size)
    mask_stride = ((size + 31) // 32) * 4
    pixels = bytearray()
    mask = bytearray()
    for row in reversed(rows):  # bottom-up, as in every BMP
        bits = bytearray(mask_stride)
        for i, (r, g, b, a) in enumerate(row):
            pixels += bytes((b, g, r, a))
            if a == 0:
                bits[i // 8] |= 0x80 >> (i % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         len(pixels) + len(mask), 0, 0, 0, 0)
    return header + bytes(pixels) + bytes(mask)


def build_ico():
    images = [bmp_entry(size) for size in SIZES]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in zip(SIZES, images):
        dim = 0 if size == 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for data in images:
        out += data
    return bytes(out)


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: build-icon.py OUTPUT.ico\n")
        return 2
    data = build_ico()
    target = sys.argv[1]
    temporary = target + ".tmp"
    with open(temporary, "wb") as f:
        f.write(data)
    import os
    os.replace(temporary, target)
    return 0


if __name__ == "__main__":
    sys.exit(main())
