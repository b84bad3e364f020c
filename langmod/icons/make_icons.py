#!/usr/bin/env python3
"""Draws the program's icons and writes them as .ico files (32-bit with alpha).

Every icon is a few shapes on a 16-unit grid, described by signed distance
functions and painted with anti-aliased edges, a darker outline and a
top-to-bottom gradient, so all sizes come from the same drawing and the set
keeps one style. Only the standard library is used.

    python3 make_icons.py [OUTDIR] [--preview FILE.png]

OUTDIR defaults to the directory of this script; --preview also writes one PNG
sheet of every icon at every size, enlarged, for a quick look.
"""

import math
import os
import struct
import sys
import zlib

# ---------------------------------------------------------------- shapes
# A shape is a function (x, y) -> signed distance in grid units (negative inside).


def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def box(x0, y0, x1, y1, radius=0.0):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hw, hh = (x1 - x0) / 2 - radius, (y1 - y0) / 2 - radius

    def sdf(x, y):
        dx, dy = abs(x - cx) - hw, abs(y - cy) - hh
        outside = math.hypot(max(dx, 0.0), max(dy, 0.0))
        return outside + min(max(dx, dy), 0.0) - radius
    return sdf


def segment(ax, ay, bx, by, half_width):
    vx, vy = bx - ax, by - ay
    length2 = vx * vx + vy * vy

    def sdf(x, y):
        t = ((x - ax) * vx + (y - ay) * vy) / length2
        t = min(1.0, max(0.0, t))
        return math.hypot(x - ax - t * vx, y - ay - t * vy) - half_width
    return sdf


def polygon(*points):
    pts = list(points)

    def sdf(x, y):
        best = float("inf")
        inside = False
        n = len(pts)
        for i in range(n):
            ax, ay = pts[i]
            bx, by = pts[(i + 1) % n]
            vx, vy = bx - ax, by - ay
            t = ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)
            t = min(1.0, max(0.0, t))
            best = min(best, math.hypot(x - ax - t * vx, y - ay - t * vy))
            if (ay > y) != (by > y) and x < ax + (y - ay) * vx / (by - ay):
                inside = not inside
        return -best if inside else best
    return sdf


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def intersect(*shapes):
    return lambda x, y: max(s(x, y) for s in shapes)


def subtract(shape, cut):
    return lambda x, y: max(shape(x, y), -cut(x, y))


def ring(cx, cy, outer, inner):
    return subtract(circle(cx, cy, outer), circle(cx, cy, inner))


def wedge(cx, cy, r, start_deg, end_deg):
    """Sector of a circle, angles clockwise from the right (screen coordinates)."""
    a0, a1 = math.radians(start_deg), math.radians(end_deg)
    far = r * 3
    pts = [(cx, cy)]
    steps = 6
    for i in range(steps + 1):
        a = a0 + (a1 - a0) * i / steps
        pts.append((cx + far * math.cos(a), cy + far * math.sin(a)))
    return intersect(circle(cx, cy, r), polygon(*pts))


# ---------------------------------------------------------------- paint


def hex_rgba(text, alpha=1.0):
    text = text.lstrip("#")
    return (int(text[0:2], 16) / 255, int(text[2:4], 16) / 255, int(text[4:6], 16) / 255, alpha)


def gradient(top, bottom, y0=0.0, y1=16.0):
    """Vertical gradient between two colours over grid rows y0..y1."""
    a, b = hex_rgba(top), hex_rgba(bottom)

    def paint(x, y):
        t = min(1.0, max(0.0, (y - y0) / (y1 - y0)))
        return tuple(a[i] + (b[i] - a[i]) * t for i in range(4))
    return paint


def solid(colour, alpha=1.0):
    c = hex_rgba(colour, alpha)
    return lambda x, y: c


class Layer:
    """A shape filled with paint, optionally outlined in a darker colour."""

    def __init__(self, shape, fill, outline=None, outline_alpha=1.0):
        self.shape = shape
        self.fill = fill
        self.outline = hex_rgba(outline, outline_alpha) if outline else None


def outline_width(size):
    # One pixel at the small sizes, growing slowly so large images keep a fine line.
    return max(1.0, size / 20.0)


def render(layers, size):
    """Returns rows of (r, g, b, a) floats, premultiplied-free, top row first."""
    scale = size / 16.0
    ow = outline_width(size)
    img = [[(0.0, 0.0, 0.0, 0.0)] * size for _ in range(size)]
    for layer in layers:
        for py in range(size):
            row = img[py]
            y = (py + 0.5) / scale
            for px in range(size):
                x = (px + 0.5) / scale
                d = layer.shape(x, y) * scale  # distance in pixels
                if d > 0.75:
                    continue
                cover = min(1.0, max(0.0, 0.5 - d))
                if layer.outline is not None:
                    inner = min(1.0, max(0.0, 0.5 - (d + ow)))
                    row[px] = over(row[px], layer.outline, cover)
                    if inner > 0.0:
                        row[px] = over(row[px], layer.fill(x, y), inner)
                else:
                    row[px] = over(row[px], layer.fill(x, y), cover)
    return img


def over(dst, src, coverage):
    sa = src[3] * coverage
    if sa <= 0.0:
        return dst
    da = dst[3]
    oa = sa + da * (1.0 - sa)
    if oa <= 0.0:
        return (0.0, 0.0, 0.0, 0.0)
    return tuple((src[i] * sa + dst[i] * da * (1.0 - sa)) / oa for i in range(3)) + (oa,)


def to_bytes(v):
    return max(0, min(255, int(round(v * 255))))


# ---------------------------------------------------------------- the icons

BLUE_LINE = "1b4f8a"
GREY_LINE = "5a626b"


def disc_layers(cx=8.0, cy=8.0, r=7.4, colourful=True):
    """An optical disc: silver-blue (or grey) body, two light sheens, a hub."""
    hub = r * 0.36
    hole = r * 0.16
    line = BLUE_LINE if colourful else GREY_LINE
    body = gradient("e3ecf7", "93b3d9") if colourful else gradient("eef0f2", "b7bdc4")
    layers = [Layer(ring(cx, cy, r, hole), body, line)]
    inner_r = r - 0.9
    if colourful:
        layers += [
            Layer(intersect(wedge(cx, cy, inner_r, 200, 250), ring(cx, cy, inner_r, hub + 0.4)), solid("ffffff", 0.75)),
            Layer(intersect(wedge(cx, cy, inner_r, 20, 70), ring(cx, cy, inner_r, hub + 0.4)), solid("ffffff", 0.6)),
            Layer(intersect(wedge(cx, cy, inner_r, 110, 150), ring(cx, cy, inner_r, hub + 0.4)), solid("c77dd6", 0.35)),
            Layer(intersect(wedge(cx, cy, inner_r, 290, 330), ring(cx, cy, inner_r, hub + 0.4)), solid("5fd3e0", 0.4)),
        ]
    else:
        layers += [
            Layer(intersect(wedge(cx, cy, inner_r, 200, 250), ring(cx, cy, inner_r, hub + 0.4)), solid("ffffff", 0.6)),
        ]
    layers.append(Layer(ring(cx, cy, hub, hole), solid("f7f9fc"), line))
    return layers


def icon_program():
    return disc_layers()


def icon_tray_idle():
    # Empty state: a plain grey disc, no colour, no badge.
    return disc_layers(colourful=False)


def icon_tray_active():
    # Drives mounted: the coloured disc with a green badge at the lower right.
    return disc_layers(r=7.0, cx=7.6, cy=7.6) + [
        Layer(circle(12.2, 12.2, 3.5), gradient("8ee66f", "2f9a1f", 9, 15.5), "1f6b14"),
        Layer(circle(11.4, 11.3, 1.0), solid("ffffff", 0.7)),
    ]


def arrow_down(cx, top, bottom, shaft, head):
    return polygon((cx - shaft, top), (cx + shaft, top), (cx + shaft, bottom - head),
                   (cx + head, bottom - head), (cx, bottom), (cx - head, bottom - head),
                   (cx - shaft, bottom - head))


def icon_mount():
    # A disc with a green arrow going into it.
    return disc_layers(cx=9.3, cy=9.3, r=6.4) + [
        Layer(arrow_down(4.5, 0.6, 9.6, 1.3, 3.6), gradient("9be67c", "2e9a20", 0.6, 9.6), "1f6b14"),
    ]


def icon_unmount():
    # The eject sign: a triangle over a bar.
    fill = gradient("7fb2ea", "2a66b5", 2, 14)
    return [
        Layer(polygon((8.0, 1.6), (14.6, 8.8), (1.4, 8.8)), fill, BLUE_LINE),
        Layer(box(1.4, 10.6, 14.6, 14.2, 0.6), fill, BLUE_LINE),
    ]


def drive_layers(y_offset=0.0):
    y = y_offset
    return [
        Layer(box(0.6, 4.2 + y, 15.4, 12.6 + y, 1.4), gradient("f1f3f5", "a5adb6", 4 + y, 13 + y), GREY_LINE),
        Layer(box(2.4, 7.2 + y, 10.6, 8.4 + y, 0.5), solid("3b434c")),
        Layer(box(1.6, 10.6 + y, 14.4, 11.0 + y), solid("7d8690", 0.6)),
        Layer(circle(12.8, 7.8 + y, 0.9), gradient("b7f59a", "3fb62a", 6.9 + y, 8.7 + y), "2a7a1c"),
    ]


def icon_drive():
    return drive_layers()


def icon_open_drive():
    # An open folder with a disc inside: the drive's contents.
    back = union(box(0.8, 2.4, 6.6, 5.0, 0.6), box(0.8, 3.6, 13.4, 13.8, 0.8))
    front = polygon((3.2, 7.0), (15.4, 7.0), (13.2, 13.8), (0.8, 13.8))
    return [
        Layer(back, gradient("f6d77a", "d9a631", 2, 14), "9a6d12"),
        Layer(ring(8.2, 7.4, 4.4, 0.8), gradient("e3ecf7", "93b3d9", 3, 12), BLUE_LINE),
        Layer(front, gradient("ffe9a3", "e8b743", 7, 14), "9a6d12"),
    ]


def icon_archiver():
    # A closed cardboard box with a band: the suite's archive.
    return [
        Layer(box(1.8, 6.0, 14.2, 14.6, 0.6), gradient("d9a86a", "a8743a", 6, 15), "6b4520"),
        Layer(box(0.8, 2.6, 15.2, 6.8, 0.8), gradient("e8bf87", "c08a4c", 2.6, 6.8), "6b4520"),
        Layer(box(6.6, 2.6, 9.4, 14.6), gradient("4f86d1", "2a5ea8", 2.6, 14.6), BLUE_LINE),
        Layer(box(5.4, 8.6, 10.6, 11.0, 0.4), solid("f3f5f8"), GREY_LINE),
    ]


def icon_history():
    # A clock face.
    return [
        Layer(circle(8, 8, 7.3), gradient("ffffff", "c9dbf0"), BLUE_LINE),
        Layer(union(*[segment(8 + 5.2 * math.cos(a), 8 + 5.2 * math.sin(a),
                              8 + 6.0 * math.cos(a), 8 + 6.0 * math.sin(a), 0.35)
                      for a in (0, math.pi / 2, math.pi, 3 * math.pi / 2)]), solid("4d6f96")),
        Layer(segment(8, 8, 8, 3.4, 0.65), solid("1f2a36")),
        Layer(segment(8, 8, 11.2, 9.8, 0.65), solid("1f2a36")),
        Layer(circle(8, 8, 1.0), solid("c4372c")),
    ]


def icon_check():
    # A green check mark.
    return [
        Layer(polygon((1.2, 8.6), (3.8, 6.0), (6.4, 8.6), (12.4, 2.4), (15.0, 5.0), (6.4, 13.6)),
              gradient("9be67c", "2e9a20", 2, 14), "1f6b14"),
    ]


# The small-icon sizes at 100, 125, 150, 200 and 300 % display scale, each
# drawn from the shapes at its own size.
SMALL = [16, 20, 24, 32, 48]
ICONS = [
    # (resource id, file, drawing, sizes)
    (101, "program.ico", icon_program, [16, 20, 24, 32, 40, 48, 64, 256]),
    (102, "tray_idle.ico", icon_tray_idle, SMALL),
    (103, "mount.ico", icon_mount, SMALL),
    (104, "unmount.ico", icon_unmount, SMALL),
    (105, "drive.ico", icon_drive, SMALL),
    (106, "open_drive.ico", icon_open_drive, SMALL),
    (108, "archiver.ico", icon_archiver, SMALL),
    (109, "tray_active.ico", icon_tray_active, SMALL),
    (110, "history.ico", icon_history, SMALL),
    (115, "check.ico", icon_check, SMALL),
]

# ---------------------------------------------------------------- file formats


def dib_image(img):
    """BITMAPINFOHEADER + bottom-up BGRA pixels + AND mask, as .ico entries hold them."""
    size = len(img)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    mask = bytearray()
    mask_stride = ((size + 31) // 32) * 4
    for row in reversed(img):
        bits = bytearray(mask_stride)
        for x, (r, g, b, a) in enumerate(row):
            pixels += bytes((to_bytes(b), to_bytes(g), to_bytes(r), to_bytes(a)))
            if to_bytes(a) == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(pixels) + bytes(mask)


def png_image(img):
    size_y, size_x = len(img), len(img[0])
    raw = bytearray()
    for row in img:
        raw.append(0)
        for r, g, b, a in row:
            raw += bytes((to_bytes(r), to_bytes(g), to_bytes(b), to_bytes(a)))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size_x, size_y, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def ico_file(images):
    """images: list of (size, rows). 256-pixel images are stored as PNG, the rest as DIBs."""
    entries = []
    for size, img in images:
        entries.append((size, png_image(img) if size >= 256 else dib_image(img)))
    out = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    for size, data in entries:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in entries:
        out += data
    return out


def preview_sheet(rendered, zoom=4):
    """Every icon at each size up to 32 pixels, enlarged, on a light and a dark row."""
    rows = [[(s, img) for s, img in images if s <= 32] for _, images in rendered]
    width = 4 + max(sum(s * zoom + 8 for s, _ in row) for row in rows)
    line_h = 32 * zoom + 8
    backgrounds = ((0.96, 0.96, 0.96, 1.0), (0.18, 0.2, 0.24, 1.0))
    sheet = []
    for bg in backgrounds:
        for row in rows:
            band = [[bg] * width for _ in range(line_h)]
            x0 = 4
            for size, img in row:
                for y in range(size * zoom):
                    for x in range(size * zoom):
                        band[4 + y][x0 + x] = over(bg, img[y // zoom][x // zoom], 1.0)
                x0 += size * zoom + 8
            sheet += band
    return png_image(sheet)


def main(argv):
    outdir = os.path.dirname(os.path.abspath(__file__))
    preview = None
    args = list(argv)
    while args:
        a = args.pop(0)
        if a == "--preview":
            preview = args.pop(0)
        else:
            outdir = a
    os.makedirs(outdir, exist_ok=True)
    rendered = []
    for res_id, name, draw, sizes in ICONS:
        layers = draw()
        images = [(s, render(layers, s)) for s in sizes]
        with open(os.path.join(outdir, name), "wb") as f:
            f.write(ico_file(images))
        rendered.append((res_id, images))
    if preview:
        with open(preview, "wb") as f:
            f.write(preview_sheet(rendered))


if __name__ == "__main__":
    main(sys.argv[1:])
