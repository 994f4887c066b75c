#!/usr/bin/env python3
"""Draws the driver's pictures, so that no binary image lives in the repo.

    draw.py icon OUT.ico          the library's icon: a jointed arm with its probe
    draw.py bitmap NAME OUT.bmp   a picture of the digitize dialog, 144 x 144
                                  with 16 colours; NAME is one of
                                  sphere    the arm's base, the 1" sphere on its
                                            post, a probe touching it, and the
                                            points to take spread over it
                                  hole      a probe seated in a hole, its handle
                                            to the left, an arrow to rotate it
                                  swivelled the same, swivelled to the right
"""
import math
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


# ---- Bitmaps of the digitize dialog ----
# The dialog blits them unscaled into its picture frame, so they are drawn
# pixel by pixel at their final size: flat colours from one 16-entry palette,
# outlined in dark grey, on white. Coordinates run x right, y down.

BITMAP_SIZE = 144
PALETTE = [  # RGB
    (0, 0, 0), (255, 255, 255), (64, 64, 64), (128, 128, 128),
    (176, 176, 176), (216, 216, 216), (238, 238, 238), (16, 52, 120),
    (40, 96, 190), (112, 160, 226), (190, 214, 244), (200, 30, 30),
    (0, 150, 70), (236, 140, 20), (250, 214, 80), (120, 84, 48),
]
(BLACK, WHITE, DARK, GREY, SILVER, LIGHT, PALE, NAVY,
 BLUE, SKY, ICE, RED, GREEN, ORANGE, YELLOW, BROWN) = range(16)


class Canvas:
    """A palette-indexed picture with the few shapes the drawings need."""

    def __init__(self, size=BITMAP_SIZE, background=WHITE):
        self.size = size
        self.px = [[background] * size for _ in range(size)]

    def fill(self, inside, box, color):
        """Paints every pixel whose centre satisfies inside(x, y)."""
        x0, y0, x1, y1 = (int(math.floor(v)) for v in box)
        for y in range(max(0, y0), min(self.size, y1 + 2)):
            for x in range(max(0, x0), min(self.size, x1 + 2)):
                if inside(x + 0.5, y + 0.5):
                    self.px[y][x] = color(x + 0.5, y + 0.5) if callable(color) else color

    def disc(self, cx, cy, r, color):
        self.ellipse(cx, cy, r, r, color)

    def ellipse(self, cx, cy, rx, ry, color):
        self.fill(lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0,
                  (cx - rx, cy - ry, cx + rx, cy + ry), color)

    def line(self, a, b, width, color):
        """A stroke with round ends: every pixel within width / 2 of a-b."""
        (ax, ay), (bx, by), r = a, b, width / 2.0
        dx, dy = bx - ax, by - ay
        length2 = dx * dx + dy * dy or 1e-9

        def inside(x, y):
            t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length2))
            return (x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2 <= r * r

        self.fill(inside, (min(ax, bx) - r, min(ay, by) - r, max(ax, bx) + r, max(ay, by) + r), color)

    def polyline(self, points, width, color):
        for a, b in zip(points, points[1:]):
            self.line(a, b, width, color)

    def polygon(self, points, color, outline=None):
        """Fills by the even-odd rule, then strokes the edges if asked."""
        def inside(x, y):
            hit = False
            for (ax, ay), (bx, by) in zip(points, points[1:] + points[:1]):
                if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                    hit = not hit
            return hit

        xs, ys = [p[0] for p in points], [p[1] for p in points]
        self.fill(inside, (min(xs), min(ys), max(xs), max(ys)), color)
        if outline is not None:
            self.polyline(points + points[:1], 1.2, outline)

    def cylinder(self, x0, x1, y0, y1, rim, shades, outline=DARK):
        """An upright cylinder seen slightly from above, shaded in vertical bands."""
        cx, rx = (x0 + x1) / 2.0, (x1 - x0) / 2.0

        def band(x, y):
            return shades[min(len(shades) - 1, int((x - x0) / (x1 - x0 + 1e-9) * len(shades)))]

        self.ellipse(cx, y1, rx + 1, rim + 1, outline)
        self.fill(lambda x, y: x0 - 1 <= x <= x1 + 1 and y0 <= y <= y1, (x0 - 1, y0, x1 + 1, y1), outline)
        self.ellipse(cx, y1, rx, rim, band)
        self.fill(lambda x, y: x0 <= x <= x1 and y0 <= y <= y1, (x0, y0, x1, y1), band)
        self.ellipse(cx, y0, rx + 1, rim + 1, outline)
        self.ellipse(cx, y0, rx, rim, shades[0])

    def shaded_ball(self, cx, cy, r, shades, outline=DARK):
        """A sphere lit from the upper left, in as many bands as shades."""
        lx, ly, lz = -0.5, -0.6, 0.62

        def shade(x, y):
            nx, ny = (x - cx) / r, (y - cy) / r
            nz = math.sqrt(max(0.0, 1.0 - nx * nx - ny * ny))
            light = max(0.0, nx * lx + ny * ly + nz * lz)
            return shades[min(len(shades) - 1, int((1.0 - light) * len(shades)))]

        self.disc(cx, cy, r + 1.2, outline)
        self.disc(cx, cy, r, shade)

    def arrow_head(self, tip, direction, length, width, color):
        dx, dy = direction
        norm = math.hypot(dx, dy)
        dx, dy = dx / norm, dy / norm
        bx, by = tip[0] - dx * length, tip[1] - dy * length
        self.polygon([tip, (bx - dy * width / 2, by + dx * width / 2), (bx + dy * width / 2, by - dx * width / 2)], color)

    def mirrored(self):
        self.px = [row[::-1] for row in self.px]
        return self


def sphere_picture():
    c = Canvas()
    # The arm's base: a foot plate, the base cylinder and the first link
    # rising out of the picture.
    c.polygon([(4, 132), (84, 132), (78, 140), (10, 140)], GREY, DARK)
    c.cylinder(12, 72, 100, 130, 7, [SKY, BLUE, BLUE, NAVY])
    c.cylinder(30, 54, 0, 100, 4, [SKY, BLUE, NAVY])
    c.cylinder(26, 58, 40, 58, 4, [ICE, SKY, BLUE, NAVY])
    # The sphere's post, clamped to the base.
    c.polygon([(70, 108), (102, 108), (102, 115), (70, 115)], SILVER, DARK)
    c.polygon([(96, 82), (102, 82), (102, 110), (96, 110)], SILVER, DARK)
    sphere = (99.0, 64.0, 19.0)
    c.shaded_ball(*sphere, [WHITE, PALE, LIGHT, SILVER, GREY])
    # The points to take, spread evenly over the visible half.
    sx, sy, r = sphere
    count, golden = 40, math.pi * (3.0 - math.sqrt(5.0))
    for i in range(count):
        z = 1.0 - (i + 0.5) / count * 2.0
        ring = math.sqrt(1.0 - z * z)
        nx, ny = ring * math.cos(i * golden), ring * math.sin(i * golden)
        if z > 0.25:  # facing the viewer, not edge-on
            c.disc(sx + nx * r * 0.92, sy + ny * r * 0.92, 1.6, GREEN)
    # The probe touching it from the upper right.
    direction = (math.cos(math.radians(-48)), math.sin(math.radians(-48)))
    ball_r = 4.0
    ball = (sx + direction[0] * (r + ball_r + 1), sy + direction[1] * (r + ball_r + 1))
    stylus_end = (ball[0] + direction[0] * 16, ball[1] + direction[1] * 16)
    body_end = (ball[0] + direction[0] * 60, ball[1] + direction[1] * 60)
    c.line(stylus_end, body_end, 15, DARK)
    c.line(stylus_end, body_end, 12.5, SILVER)
    c.line((stylus_end[0] + direction[0] * 4, stylus_end[1] + direction[1] * 4),
           (body_end[0], body_end[1]), 4, PALE)
    c.line(ball, stylus_end, 4, DARK)
    c.line(ball, stylus_end, 2, GREY)
    c.shaded_ball(ball[0], ball[1], ball_r, [YELLOW, RED, RED])
    return c


def hole_picture():
    """The probe seated in a hole, handle to the left, turning arrow."""
    c = Canvas()
    # The part with the hole: a slab seen from the front and above.
    c.polygon([(10, 118), (120, 118), (120, 134), (10, 134)], GREY, DARK)
    c.polygon([(120, 118), (134, 102), (134, 118), (120, 134)], DARK, DARK)
    c.polygon([(10, 118), (120, 118), (134, 102), (24, 102)], LIGHT, DARK)
    c.ellipse(72, 110, 11, 4.5, DARK)
    c.ellipse(72, 110.5, 8.5, 3.2, BLACK)
    # The probe: stylus, ball in the hole, body, and the handle.
    c.line((72, 108), (72, 80), 4, DARK)
    c.line((72, 108), (72, 80), 2, GREY)
    c.shaded_ball(72, 107, 4.0, [YELLOW, RED, RED])
    c.cylinder(62, 82, 34, 80, 3, [PALE, LIGHT, SILVER, GREY])
    c.cylinder(58, 86, 22, 36, 4, [SKY, BLUE, NAVY])
    handle = [(60, 28), (40, 22), (14, 14)]
    c.polyline(handle, 15, DARK)
    c.polyline(handle, 12, BROWN)
    for x, y in ((22, 16.5), (30, 19), (38, 21.5)):
        c.line((x, y - 4), (x, y + 4), 1.2, DARK)
    c.disc(14, 14, 8.5, DARK)
    c.disc(14, 14, 7, BLUE)
    # A turning arrow around the probe's axis, passing in front of it.
    cx, cy, rx, ry = 72, 62, 30, 9
    arc = [(cx + rx * math.cos(math.radians(a)), cy + ry * math.sin(math.radians(a)))
           for a in range(200, 480, 8)]
    front = [p for p, a in zip(arc, range(200, 480, 8)) if 0 <= a % 360 <= 180]
    back = [p for p, a in zip(arc, range(200, 480, 8)) if not 0 <= a % 360 <= 180]
    # The part behind the probe is hidden by it: draw it first, then the body
    # over it again, then the front part on top.
    c.polyline(back, 3, ORANGE)
    c.cylinder(62, 82, 40, 80, 0.01, [PALE, LIGHT, SILVER, GREY])
    c.polyline(front, 3, ORANGE)
    end, before = arc[-1], arc[-3]
    c.arrow_head((end[0] + (end[0] - before[0]) * 0.6, end[1] + (end[1] - before[1]) * 0.6),
                 (end[0] - before[0], end[1] - before[1]), 11, 10, ORANGE)
    return c


BITMAPS = {
    "sphere": sphere_picture,
    "hole": hole_picture,
    "swivelled": lambda: hole_picture().mirrored(),
}


def bitmap(name, path):
    """Writes a bottom-up 4-bit .bmp; windres keeps all of it but the file header."""
    c = BITMAPS[name]()
    size = c.size
    row_bytes = ((size * 4 + 31) // 32) * 4
    rows = []
    for y in reversed(range(size)):
        row = bytearray(row_bytes)
        for x in range(size):
            row[x // 2] |= c.px[y][x] << (4 if x % 2 == 0 else 0)
        rows.append(bytes(row))
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    info = struct.pack("<IiiHHIIiiII", 40, size, size, 1, 4, 0, row_bytes * size, 2835, 2835, 16, 16)
    offset = 14 + len(info) + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + row_bytes * size, 0, 0, offset)
    with open(path, "wb") as out:
        out.write(header + info + palette + b"".join(rows))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "icon":
        icon(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "bitmap" and sys.argv[2] in BITMAPS:
        bitmap(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
