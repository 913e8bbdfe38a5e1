#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into OUT/<target>/.

The seeds are small valid (and a few deliberately broken) inputs in the
formats the targets read; see the comment at the top of each <target>_fuzz.cpp.
With --defaults, the default resource set (as written by `virudozi resources
export DIR`) is turned into seeds as well: the mode tables and look-up tables
as they are, the halftone resources composed into the halftone targets' input.
Files this script writes are named seed-*; inputs found by fuzzing are kept
next to them under other names and are never touched here.

    python3 fuzz/make_seeds.py [--out DIR] [--defaults EXPORT_DIR [--every]] [--max-size BYTES]

OUT defaults to fuzz/corpus (the corpus kept in the repository, replayed by
the test suite); seeds larger than --max-size (default 9000) are skipped.
"""
import argparse
import glob
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")
MAX_SIZE = 9000


def write(target, name, data):
    if len(data) > MAX_SIZE:
        return
    directory = os.path.join(OUT, target)
    os.makedirs(directory, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("latin-1")
    with open(os.path.join(directory, "seed-" + name), "wb") as f:
        f.write(bytes(data))


# ---------------------------------------------------------------- mode table

def mode_table(rows, lists=("m0 m1 m2 m3", "p0 p1", "x0 x1 x2 x3 x4"), eol="\r\n"):
    text = "ignored/* mode table" + eol + "lut ht method paper r1 r2 mode key" + eol
    for row in rows:
        text += row + eol
    text += "/ end" + eol
    for names in lists:
        text += names + eol
    return text


def mode_table_seeds():
    # The target's jobs: colour (m3, 360 x 360, mode x4), monochrome (m1,
    # 720 x 360, mode x0) and six inks (method 0 read as m3, mode x4).
    write("mode_table", "all-jobs", mode_table([
        "5 300 m3 p0 360 360 x4 0",
        "6 0 m1 p0 720 360 x0 0",
        "7 301 m3 p0 360 360 x4 0",
        "8 302 m2 p1 360 360 x2 -1",
    ]))
    write("mode_table", "no-match", mode_table(["5 300 m3 p1 360 360 x4 0"]))
    write("mode_table", "empty-rows", mode_table([]))
    write("mode_table", "lf-blank-lines",
          "/*x\nheading\n\n5 300 m3 p0 360 360 x4 0\n\n/\nm0 m1 m2 m3\n\np0\nx0 x1 x2 x3 x4\n")
    write("mode_table", "tabs-and-nul", "/*\theading\n5\t300\tm3 p0\t360 360 x4 0\x1a\n/\x00m3")
    write("mode_table", "no-slash", "5 300 m3 p0 360 360 x4 0\n")
    write("mode_table", "no-closing-line", "/*x\nh\n5 300 m3 p0 360 360 x4 0\n")
    write("mode_table", "long-names",
          mode_table(["5 300 abcdefghijkl p0 360 360 x4 0"],
                     lists=("abcdefghijkl m1", "p0", "a b c d e f g h i j k l m")))
    write("mode_table", "hundred-rows", mode_table(["5 300 m3 p0 360 360 x4 0"] * 100))
    write("mode_table", "minus-inside", mode_table(["5- 3-00 m3 p0 36-0 360 x4 --"]))


# ---------------------------------------------------------- look-up tables

def even_points(count):
    return [i * 255 // (count - 1) for i in range(count)]


def lut_resource(n, node_size, table_kind=1, light=250, dark=100, grey_code=0, job=(0, 0, 0, 0)):
    """Bytes 0..3 choose the job (see lut_fuzz.cpp)."""
    head = bytearray(76)
    head[0:4] = bytes(job)
    head[15] = grey_code
    head[24] = table_kind
    head[48:52] = struct.pack(">hh", light, dark)
    head[72:76] = bytes([n, n, n, node_size])
    points = even_points(n)
    data = head + bytes(points * 3)
    for i in points:
        for j in points:
            for k in points:
                channel = (i, j, k)
                for ink in range(node_size):
                    data.append((255 - channel[ink % 3] + ink * 7) & 0xFF)
    data += bytes(255 - p for p in points)
    data += bytes((j * 5) & 0xFF for j in range(n * node_size))
    return data


def lut_seeds():
    # job byte 0: method (3 1 2 0), colour type (2 0 3 1) << 2, input format
    # (1 2 3 4) << 4, method variant << 6; byte 1: grey code 50, mode
    # override (0 1 4 2) << 1, colour mode (2 0 1 3) << 3, halftone id
    # (300 0 350 410) << 5; bytes 2, 3: adjustments.
    write("lut", "colour-2", lut_resource(2, 4))
    write("lut", "colour-5-kind0", lut_resource(5, 4, table_kind=0))
    write("lut", "colour-5-kind2-method2", lut_resource(5, 4, table_kind=2, job=(2, 0, 0, 0)))
    write("lut", "colour-4-kind3-p500", lut_resource(4, 4, table_kind=3, light=500, dark=150))
    write("lut", "colour-9-adjusted", lut_resource(9, 4, job=(0x10, 0x20, 30, 200)))
    write("lut", "grey-composite", lut_resource(3, 4, grey_code=50, job=(0x00, 0x01 | 0x02, 0, 0)))
    write("lut", "mono", lut_resource(3, 1, job=(0x05, 0, 0, 0)))
    write("lut", "six-ink", lut_resource(3, 6, job=(0x09, 0, 0, 0)))
    write("lut", "format4-override4", lut_resource(3, 4, job=(0x31, 0x04, 0, 0)))
    write("lut", "ht350-variant1", lut_resource(3, 4, table_kind=3, job=(0x40, 0x40, 0, 0)))
    write("lut", "truncated", lut_resource(4, 4)[:150])
    write("lut", "counts-differ", lut_resource(3, 4)[:73] + bytes([4]) + lut_resource(3, 4)[74:])
    write("lut", "header-only", bytes(76))


# ---------------------------------------------------------- halftone jobs

def directory(ids):
    return b"".join(struct.pack("<h", i) for i in ids) + b"\xff\xff"


GRID_ID, MATRIX_RATIO2_ID, MATRIX_ID = 310, 320, 321
DIRECTORY = directory([GRID_ID, 0, MATRIX_RATIO2_ID, MATRIX_ID])


def grid(count=32, points=None):
    if points is None:
        points = [8 * k for k in range(31)] + [255]
    return struct.pack("<H", count) + bytes(points)


def matrix(width, height, element_size=2):
    cells = width * height
    data = bytearray([width, height, element_size, 0])
    for i in range(cells):
        data += struct.pack("<H", (i * 73 + 11) % cells)
    return data


def settings(method=3, color_type=2, variant=0, ratio=0, sub_mode=0, column_mode=0,
             colour_format=0, light=0, dark=0, mismatch=False):
    """The three settings bytes of halftone_job.h (indices into its tables)."""
    methods = {0: 0, 1: 1, 2: 2, 3: 3, 4: 6, -1: 7}
    color_types = {0: 0, 2: 1, 3: 2, 1: 3}
    column_modes = {0: 0, 1: 1, -1: 2, 2: 3}
    b0 = methods[method] | color_types[color_type] << 3 | variant << 5
    b1 = ratio | sub_mode << 2 | column_modes[column_mode] << 4 | colour_format << 6
    b2 = light | dark << 2 | (0x30 if mismatch else 0)
    return bytes([b0, b1, b2])


def row_call(bit_offset=0, count=16, start=0, row_step=1, row=None, flag=0, extra=False,
             slack=False, pixels=b"\x00\x40\x80\xc0\xff\x10\x20\x30"):
    c = row_step & 3
    data = bytearray([bit_offset & 0xFF]) + struct.pack("<HH", count, start)
    if row is not None:
        c |= 0x04
    if flag:
        c |= 0x18 | (0x20 if flag < 0 else 0)
    if extra:
        c |= 0x40
    if slack:
        c |= 0x80
    data.append(c)
    if row is not None:
        data += struct.pack("<H", row)
    data.append(len(pixels))
    data += pixels
    return data


def length_prefixed(data):
    return struct.pack("<H", len(data)) + data


def resources_input(row_width, job, dir_bytes=DIRECTORY, grid_bytes=None, matrix_bytes=None,
                    calls=()):
    grid_bytes = grid() if grid_bytes is None else grid_bytes
    matrix_bytes = matrix(16, 16) if matrix_bytes is None else matrix_bytes
    # The top bit keeps a colour job's own method (see halftone_resources_fuzz.cpp).
    data = bytearray([row_width | 0x80]) + job
    data += length_prefixed(dir_bytes) + length_prefixed(grid_bytes) + length_prefixed(matrix_bytes)
    for call in calls:
        data += call
    return data


def halftone_resources_seeds():
    calls = (row_call(count=40), row_call(bit_offset=3, count=7, start=5))
    write("halftone_resources", "colour-matrix",
          resources_input(40, settings(method=3, color_type=2), calls=calls))
    write("halftone_resources", "colour-diffusion-ratio2",
          resources_input(40, settings(method=1, color_type=2, ratio=1), calls=calls))
    write("halftone_resources", "colour-method0",
          resources_input(40, settings(method=0, color_type=2), grid_bytes=b"", calls=calls))
    write("halftone_resources", "mono-diffusion",
          resources_input(40, settings(method=1, color_type=0), grid_bytes=b"", calls=calls))
    write("halftone_resources", "mono-matrix-32",
          resources_input(40, settings(method=3, color_type=0), grid_bytes=b"",
                          matrix_bytes=matrix(32, 32), calls=calls))
    write("halftone_resources", "six-ink",
          resources_input(40, settings(method=1, color_type=3), calls=calls))
    write("halftone_resources", "six-ink-matrix",
          resources_input(40, settings(method=3, color_type=3, ratio=2), calls=calls))
    write("halftone_resources", "empty-directory",
          resources_input(8, settings(), dir_bytes=b"\xff\xff"))
    write("halftone_resources", "sixteen-ids",
          resources_input(8, settings(), dir_bytes=directory(list(range(1, 17)))))
    write("halftone_resources", "two-ids-ratio2",
          resources_input(8, settings(ratio=1), dir_bytes=directory([GRID_ID, 0])))
    write("halftone_resources", "grid-count-31",
          resources_input(8, settings(method=1), grid_bytes=grid(31, list(range(31)))))
    write("halftone_resources", "matrix-8x8",
          resources_input(8, settings(method=1), matrix_bytes=matrix(8, 8), calls=calls[:1]))
    write("halftone_resources", "matrix-element-size-1",
          resources_input(8, settings(method=3), matrix_bytes=matrix(4, 4, element_size=1)))
    write("halftone_resources", "matrix-width-3",
          resources_input(8, settings(method=3), matrix_bytes=matrix(3, 4), calls=calls[:1]))
    write("halftone_resources", "matrix-truncated",
          resources_input(8, settings(method=3), matrix_bytes=matrix(16, 16)[:100]))
    write("halftone_resources", "ratio3",
          resources_input(8, settings(method=1, ratio=3), calls=calls[:1]))
    write("halftone_resources", "light-300",
          resources_input(8, settings(method=1, light=3), calls=calls[:1]))
    write("halftone_resources", "format-mismatch",
          resources_input(8, settings(method=1, mismatch=True)))


def row_input(row_width, job, matrix_size=16, calls=()):
    data = bytearray(struct.pack("<H", row_width)) + job
    data.append(1 if matrix_size == 32 else 0)
    for call in calls:
        data += call
    return data


def halftone_row_seeds():
    full = (row_call(count=100, row_step=0), row_call(count=100),
            row_call(bit_offset=5, count=33, start=10), row_call(count=1, start=99))
    split = (row_call(count=50), row_call(count=50, start=50, row_step=0),
             row_call(bit_offset=7, count=9, start=3), row_call(count=0, bit_offset=3))
    odd = (row_call(count=99, start=1, flag=1), row_call(count=101),
           row_call(bit_offset=0xF8, count=3), row_call(count=3, extra=True, slack=True))
    jobs = {
        "mono-matrix": settings(method=3, color_type=0),
        "mono-threshold": settings(method=0, color_type=0, column_mode=1),
        "mono-diffusion": settings(method=1, color_type=0),
        "mono-diffusion-ratio2": settings(method=1, color_type=0, ratio=2),
        "mono-diffusion-ratio2-sub1": settings(method=1, color_type=0, ratio=2, sub_mode=1,
                                               column_mode=-1),
        "mono-method2": settings(method=2, color_type=0),
        "colour-threshold": settings(method=0, color_type=2),
        "colour-matrix": settings(method=3, color_type=2, variant=1),
        "colour-combined": settings(method=3, color_type=2, variant=0, light=1),
        "colour-combined-ratio2": settings(method=3, color_type=2, variant=2, ratio=2,
                                           sub_mode=1),
        "colour-diffusion": settings(method=1, color_type=2, colour_format=1),
        "colour-diffusion-ratio2": settings(method=1, color_type=2, ratio=2, light=2),
        "colour-diffusion-ratio2-sub1": settings(method=4, color_type=2, ratio=2, sub_mode=1,
                                                 column_mode=1),
        "six-ink-diffusion": settings(method=1, color_type=3),
        "six-ink-matrix": settings(method=3, color_type=3, column_mode=1),
        "six-ink-threshold": settings(method=0, color_type=3),
    }
    for name, job in jobs.items():
        write("halftone_row", name, row_input(100, job, calls=full))
    write("halftone_row", "colour-diffusion-split",
          row_input(100, jobs["colour-diffusion"], calls=split))
    write("halftone_row", "mono-diffusion-odd",
          row_input(100, settings(method=1, color_type=0, sub_mode=2), calls=odd))
    write("halftone_row", "six-ink-odd", row_input(100, jobs["six-ink-diffusion"], calls=odd))
    write("halftone_row", "wide-row",
          row_input(0x8000 | 9000, jobs["colour-combined"], matrix_size=32,
                    calls=(row_call(count=9000), row_call(count=8999, start=1, bit_offset=1))))
    write("halftone_row", "not-ready-ratio3",
          row_input(100, settings(method=1, ratio=3), calls=full[:1]))


# ------------------------------------------------- hostile look-up tables

def lut_halftone_input(job, row_width=16, n=5, shape=0, percent=0, place=0, calls=(),
                       node_size=None, light=None, dark=None, points=None):
    """The record drawn by lut_halftone_fuzz.cpp: width, settings, shape,
    grid count, [node size], percentages, [light], [dark], [points], grey ramp
    pattern, placement, node pattern, then row calls."""
    data = bytearray([row_width - 1]) + job + bytes([shape | 0x40, n])
    if (shape >> 4) & 3 == 3:
        data.append(node_size & 0xFF)
    data.append(percent)
    if percent & 3 == 3:
        data += struct.pack("<h", light)
    if (percent >> 2) & 3 == 3:
        data += struct.pack("<h", dark)
    if percent & 0x80:
        for _ in range(3):
            data += bytes(points)
    data += bytes([4, 0, 90, 180, 255])  # grey ramp pattern
    data.append(place)
    data += bytes([6, 10, 70, 130, 190, 250, 3])  # node pattern
    for call in calls:
        data += call
    return data


def lut_halftone_seeds():
    calls = (row_call(count=16, row_step=0), row_call(bit_offset=3, count=9, start=2))
    jobs = {
        "colour-threshold": settings(method=0, color_type=2),
        "colour-diffusion": settings(method=1, color_type=2),
        "colour-matrix": settings(method=3, color_type=2, variant=1),
        "mono-diffusion": settings(method=1, color_type=0),
        "six-ink-threshold": settings(method=0, color_type=3),
        "six-ink-matrix": settings(method=3, color_type=3, variant=1),
    }
    for name, job in jobs.items():
        write("lut_halftone", name, lut_halftone_input(job, calls=calls))
    # Without bit 6 of the shape byte, colour jobs use the two-point grid.
    write("lut_halftone", "two-point-grid",
          lut_halftone_input(jobs["colour-diffusion"], calls=calls)[:4] + b"\x00" +
          lut_halftone_input(jobs["colour-diffusion"], calls=calls)[5:])
    threshold = jobs["colour-threshold"]
    write("lut_halftone", "one-byte-short", lut_halftone_input(threshold, place=0x07, calls=calls))
    write("lut_halftone", "shifted", lut_halftone_input(threshold, place=0x60, calls=calls))
    write("lut_halftone", "no-table", lut_halftone_input(threshold, place=0xFF, calls=calls))
    write("lut_halftone", "no-block", lut_halftone_input(threshold, place=0xFE, calls=calls))
    write("lut_halftone", "counts-differ", lut_halftone_input(threshold, shape=0x03, calls=calls))
    write("lut_halftone", "node-size-5", lut_halftone_input(threshold, shape=0x10, calls=calls))
    write("lut_halftone", "grid-32", lut_halftone_input(threshold, n=32, calls=calls))
    write("lut_halftone", "drawn-points",
          lut_halftone_input(threshold, n=4, percent=0x80, points=[0, 1, 254, 255], calls=calls))
    write("lut_halftone", "odd-points",
          lut_halftone_input(threshold, n=4, percent=0x80, points=[0, 9, 9, 255], calls=calls))
    write("lut_halftone", "dark-12850",
          lut_halftone_input(jobs["colour-diffusion"], percent=0x0C, dark=12850, calls=calls))
    write("lut_halftone", "light-negative",
          lut_halftone_input(jobs["mono-diffusion"], percent=0x03, light=-300, calls=calls))


# ------------------------------------------------------------- image files

def png_chunk(kind, data):
    import zlib
    return struct.pack(">I", len(data)) + kind + data + struct.pack(
        ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png_file(width, height, depth, colour_type, rows, palette=None, trns=None):
    import zlib
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
    data = b"\x89PNG\r\n\x1a\n"
    data += png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0))
    if palette:
        data += png_chunk(b"PLTE", bytes(palette))
    if trns:
        data += png_chunk(b"tRNS", bytes(trns))
    raw = b""
    row_bytes = (width * channels * depth + 7) // 8
    for y in range(height):
        raw += bytes([y % 5]) + bytes(rows(y)[:row_bytes]).ljust(row_bytes, b"\x00")
    data += png_chunk(b"IDAT", zlib.compress(raw))
    data += png_chunk(b"IEND", b"")
    return data


def image_seeds():
    ramp = lambda y: [(x * 37 + y * 11) & 0xFF for x in range(64)]
    write("image_png", "rgb8", png_file(5, 4, 8, 2, ramp))
    write("image_png", "rgba8", png_file(3, 3, 8, 6, ramp))
    write("image_png", "grey1", png_file(9, 2, 1, 0, ramp))
    write("image_png", "grey16", png_file(4, 3, 16, 0, ramp))
    write("image_png", "grey-alpha8", png_file(4, 2, 8, 4, ramp))
    write("image_png", "rgb16", png_file(2, 2, 16, 2, ramp))
    write("image_png", "palette4", png_file(6, 3, 4, 3, ramp, palette=range(48), trns=[0, 128]))
    write("image_png", "truncated", png_file(5, 4, 8, 2, ramp)[:60])
    write("image_pnm", "p1", "P1\n# comment\n5 2\n1 0 1 0 1\n0 1 0 1 0\n")
    write("image_pnm", "p2", "P2\n3 2\n15\n0 5 10\n15 7 3\n")
    write("image_pnm", "p3", "P3 2 1 255 255 0 0 0 255 0\n")
    write("image_pnm", "p4", b"P4\n9 2\n" + bytes([0xA5, 0x80, 0x5A, 0x00]))
    write("image_pnm", "p5", b"P5\n4 2\n255\n" + bytes(range(0, 256, 32)))
    write("image_pnm", "p5-16bit", b"P5\n2 2\n65535\n" + bytes(range(8)))
    write("image_pnm", "p6", b"P6\n2 2\n255\n" + bytes(range(0, 240, 20)))
    write("image_pnm", "p6-short", b"P6\n4 4\n255\n" + bytes(10))
    write("image_pnm", "huge", b"P6\n70000 2\n255\n")


# ------------------------------------------------------------------ preview

def preview_input(adjust_mode=0, brightness=0, contrast=0, saturation=0, red=0, green=0, blue=0,
                  sharpness=0, layout=1, in_place=0, pixels=b""):
    values = [v + 50 for v in (brightness, contrast, saturation, red, green, blue)]
    head = bytes([0x0F if adjust_mode else 0] + values + [sharpness, layout - 1, in_place, 0])
    return head + pixels


def preview_seeds():
    row3 = bytes([100, 150, 200, 200, 150, 100, 7, 7, 7, 0, 255, 0, 30, 60, 90])
    grey = b"".join(bytes([v, v, v]) for v in (100, 100, 100, 140, 100, 100, 100))
    write("preview", "identity", preview_input(pixels=row3))
    write("preview", "bright-50", preview_input(brightness=50, pixels=row3))
    write("preview", "dark-contrast", preview_input(brightness=-50, contrast=40, pixels=row3))
    write("preview", "contrast-minus50", preview_input(contrast=-50, layout=2, pixels=row3))
    write("preview", "saturation", preview_input(saturation=50, red=-20, blue=30, pixels=row3))
    write("preview", "sharpen-1", preview_input(sharpness=1, pixels=grey))
    write("preview", "sharpen-3-adjusted",
          preview_input(sharpness=3, saturation=-30, green=10, layout=3, in_place=1,
                        pixels=bytes(range(0, 256, 3))))
    write("preview", "sharpen-2-short", preview_input(sharpness=2, pixels=row3[:12]))
    write("preview", "bad-adjust-mode", preview_input(adjust_mode=1, pixels=row3))
    write("preview", "bad-brightness", bytes([0, 202]) + bytes(9) + row3)
    write("preview", "bad-sharpness", preview_input(pixels=row3)[:7] + b"\xfb" + bytes(3) + row3)
    write("preview", "bad-layout", preview_input(pixels=row3)[:8] + b"\xfa" + bytes(2) + row3)


# ------------------------------------------------------ default resources

def default_seeds(export_dir, every):
    """Every combination with `every`, else a few (for the kept corpus)."""
    def read(pattern):
        found = {}
        for path in sorted(glob.glob(os.path.join(export_dir, pattern))):
            ident = int(os.path.basename(path).split("-")[1].split(".")[0])
            with open(path, "rb") as f:
                found[ident] = f.read()
        return found

    for ident, text in read("modetable-*.txt").items():
        write("mode_table", "default-%d" % ident, text)
    # The look-up table as it is (its first bytes choose a four-ink matrix
    # job), and with the job it was made for: its node size says the inks.
    luts = read("lut-*.bin")
    for ident, lut in luts.items():
        if not every and ident != min(luts):
            continue
        write("lut", "default-%d" % ident, lut)
        node_size = lut[75] if len(lut) > 75 else 4
        color_type = {1: 1, 6: 2}.get(node_size, 0)  # index into the target's table
        for method in (0, 1, 3):  # methods 3, 1, 0
            job = bytes([method | color_type << 2]) + lut[1:]
            write("lut", "default-%d-job%d" % (ident, method), job)
    directories = read("directory-*.bin")
    grids = read("grid-*.bin")
    matrices = read("matrix-*.bin")

    def resource(found, ident):
        return found.get(ident, b"")

    few = {("colour", 1, 0), ("mono", 3, 0), ("six-ink", 1, 1), ("colour", 3, 1)}
    for ident, directory_bytes in directories.items():
        ids = [struct.unpack_from("<h", directory_bytes, 2 * i)[0]
               for i in range(len(directory_bytes) // 2)]
        ids = ids[:ids.index(-1)] if -1 in ids else ids
        if len(ids) < 4:
            continue
        grid_bytes = resource(grids, ids[0])
        for ratio, matrix_id in ((0, ids[3]), (1, ids[2])):
            matrix_bytes = resource(matrices, matrix_id)
            for name, color_type in (("mono", 0), ("colour", 2), ("six-ink", 3)):
                for method in (1, 3):
                    if not every and (ident != 204 or (name, method, ratio) not in few):
                        continue
                    job = settings(method=method, color_type=color_type, ratio=ratio)
                    data = resources_input(60, job, directory_bytes, grid_bytes, matrix_bytes,
                                           calls=(row_call(count=60), row_call(count=31, start=7)))
                    write("halftone_resources",
                          "default-%d-%s-m%d-r%d" % (ident, name, method, ratio), data)


def resource_folder_input(job, files):
    """resource_folder_fuzz.cpp: a job byte, then (name byte, length, bytes)
    for each file. A name byte is kind + 5 * (index of the identifier among
    0, 100, 41, 11, 61, 204, 500, 600), shifted left by 3 for the index."""
    kinds = {"modetable": 0, "lut": 1, "directory": 2, "grid": 3, "matrix": 4}
    ids = {0: 0, 100: 1, 41: 2, 11: 3, 61: 4, 204: 5, 500: 6, 600: 7}
    data = bytearray([job])
    for kind, ident, content in files:
        data.append(kinds[kind] | ids[ident] << 3)
        data += length_prefixed(bytes(content))
    return data


def small(kind, content):
    """A calibrated default table is larger than this input format's 16-bit
    length can carry: a small table with the same header keeps its path."""
    if content is None or len(content) <= 0xFFFF or kind != "lut":
        return content
    table = bytearray(lut_resource(9, content[75]))
    table[:72] = content[:72]
    return table


def resource_folder_seeds(export_dir):
    """From the default set: the four-ink and one-ink jobs at 720 x 720 dpi."""
    def read(name):
        path = os.path.join(export_dir, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    names = [("modetable", 0, "modetable-0.txt"), ("lut", 41, "lut-41.bin"),
             ("lut", 11, "lut-11.bin"), ("directory", 204, "directory-204.bin"),
             ("grid", 500, "grid-500.bin")]
    files = [(kind, ident, small(kind, read(name))) for kind, ident, name in names]
    files = [f for f in files if f[2] is not None]
    # job byte: inks (4 1 6 4), method (diffusion threshold matrix combined) << 2
    write("resource_folder", "default-4-threshold", resource_folder_input(0x04, files))
    write("resource_folder", "default-1-threshold", resource_folder_input(0x05, files))
    write("resource_folder", "default-4-diffusion-adjusted", resource_folder_input(0x40, files))
    write("resource_folder", "default-1-no-lut",
          resource_folder_input(0x05, [f for f in files if f[0] != "lut"]))


def main():
    global OUT, MAX_SIZE
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=OUT)
    parser.add_argument("--defaults", help="a directory written by 'virudozi resources export'")
    parser.add_argument("--every", action="store_true",
                        help="every combination of the defaults, not a few")
    parser.add_argument("--max-size", type=int, default=MAX_SIZE)
    args = parser.parse_args()
    OUT, MAX_SIZE = args.out, args.max_size
    if args.defaults:
        default_seeds(args.defaults, args.every)
        resource_folder_seeds(args.defaults)
    mode_table_seeds()
    lut_seeds()
    halftone_resources_seeds()
    halftone_row_seeds()
    preview_seeds()
    lut_halftone_seeds()
    image_seeds()
    write("resource_folder", "odd-names",
          bytes([0x04, 0xE0, 12]) + b"lut-0041.bin" + length_prefixed(bytes(80)) +
          bytes([0xE0, 9]) + b"lut-x.bin" + length_prefixed(b"") +
          bytes([0xE0, 17]) + b"grid-99999999.bin" + length_prefixed(bytes(34)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
