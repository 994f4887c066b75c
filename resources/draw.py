#!/usr/bin/env python3
"""Draws the driver's pictures, so that no binary image lives in the repo.

    draw.py icon OUT.ico    the library's icon: a jointed arm with its probe
"""
import struct
import sys


def arm_pixels(size):
    """A 32-bit BGRA image, bottom row first: base, two links, a probe."""
    px = [[(0, 0, 0, 0)] * size for _ in range(size)]

    def dot(x, y, color, r=1.6):
        for yy in range(size):
            for xx in range(size):
                if (xx - x) ** 2 + (yy - y) ** 2 <= r * r:
                    px[yy][xx] = color

    def line(a, b, color, r):
        steps = int(max(abs(b[0] - a[0]), abs(b[1] - a[1])) * 3) + 1
        for i in range(steps + 1):
            t = i / steps
            dot(a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, color, r)

    grey, blue, red = (90, 90, 90, 255), (200, 110, 30, 255), (40, 40, 220, 255)
    s = size / 32.0
    base, elbow, wrist, tip = (8 * s, 4 * s), (10 * s, 20 * s), (24 * s, 26 * s), (27 * s, 14 * s)
    line((3 * s, 2 * s), (13 * s, 2 * s), grey, 1.8 * s)
    line(base, elbow, blue, 1.8 * s)
    line(elbow, wrist, blue, 1.6 * s)
    line(wrist, tip, grey, 0.9 * s)
    for joint in (base, elbow, wrist):
        dot(joint[0], joint[1], grey, 2.4 * s)
    dot(tip[0], tip[1], red, 1.5 * s)
    return px


def icon(path, size=32):
    px = arm_pixels(size)
    pixels = b"".join(struct.pack("<BBBB", *px[y][x]) for y in range(size) for x in range(size))
    mask_row = ((size + 31) // 32) * 4
    mask = b"\0" * (mask_row * size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    image = header + pixels + mask
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), 22)
    with open(path, "wb") as out:
        out.write(directory + image)


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] != "icon":
        sys.exit(__doc__)
    icon(sys.argv[2])
