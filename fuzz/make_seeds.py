#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into OUT/<target>/.

The seeds are small valid (and a few deliberately broken) inputs in the
formats the targets read; see the comment at the top of each <target>_fuzz.cpp.
With --defaults, the default resource set (as written by `virudozi resources
export DIR`) is turned into seeds as well: the mode tables and look-up tables
as they are, the halftone resources composed into the halftone targets' input.
Files this script writes are named seed-*; inputs found by fuzzing are kept
next to them under other names and are never touched here.

The resources in the seeds (mode tables, look-up tables, directories, grids,
matrices) are written by the library's own writers, through the
seed_resources tool that the fuzz build and the test build make
(build-fuzz/fuzz/ or build/fuzz/; --writer names another); this script only
breaks some of them on purpose and composes them into the targets' inputs.

    python3 fuzz/make_seeds.py [--out DIR] [--defaults EXPORT_DIR [--every]] [--max-size BYTES]
                               [--writer SEED_RESOURCES]

OUT defaults to fuzz/corpus (the corpus kept in the repository, replayed by
the test suite); seeds larger than --max-size (default 9000) are skipped.
"""
import argparse
import functools
import glob
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")
MAX_SIZE = 9000
WRITER = None
WRITER_BUILDS = ("build-fuzz", "build", "build-asan")


def write(target, name, data):
    if len(data) > MAX_SIZE:
        return
    directory = os.path.join(OUT, target)
    os.makedirs(directory, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("latin-1")
    with open(os.path.join(directory, "seed-" + name), "wb") as f:
        f.write(bytes(data))


def find_writer(path):
    if path:
        return path
    root = os.path.dirname(HERE)
    for build in WRITER_BUILDS:
        candidate = os.path.join(root, build, "fuzz", "seed_resources")
        if os.access(candidate, os.X_OK):
            return candidate
    sys.exit("make_seeds.py: no seed_resources tool in %s; build the fuzz targets "
             "(cmake --build --preset fuzz) or the tests first, or name it with --writer"
             % ", ".join(b + "/fuzz" for b in WRITER_BUILDS))


@functools.lru_cache(maxsize=None)
def resource(*request):
    """The bytes of one resource from the library's writers (see
    seed_resources.cpp for the requests)."""
    done = subprocess.run([WRITER] + [str(part) for part in request], stdout=subprocess.PIPE)
    if done.returncode != 0:
        sys.exit("make_seeds.py: seed_resources %s failed" % " ".join(map(str, request)))
    return done.stdout


# ---------------------------------------------------------------- mode table

def mode_table(rows, lists=("m0 m1 m2 m3", "p0 p1", "x0 x1 x2 x3 x4"), eol="\r\n"):
    """Rows of eight fields separated by spaces."""
    return resource("modetable", "ignored", "* mode table", "lut ht method paper r1 r2 mode key",
                    " end", " ", eol, *lists, *rows)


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
    # Numbers no writer writes.
    write("mode_table", "minus-inside",
          "ignored/* mode table\r\nlut ht method paper r1 r2 mode key\r\n"
          "5- 3-00 m3 p0 36-0 360 x4 --\r\n/ end\r\nm0 m1 m2 m3\r\np0 p1\r\nx0 x1 x2 x3 x4\r\n")


# ---------------------------------------------------------- look-up tables

def lut_resource(n, node_size, table_kind=1, light=250, dark=100, grey_code=0, job=(0, 0, 0, 0),
                 counts=()):
    """The smooth table of n points per axis (green and blue `counts` when
    given); its unused bytes 0..3 choose the job (see lut_fuzz.cpp)."""
    data = bytearray(resource("lut", n, node_size, table_kind, light, dark, grey_code, *counts))
    data[0:4] = bytes(job)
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
    write("lut", "counts-differ", lut_resource(3, 4, counts=(4, 3)))
    write("lut", "header-only", bytes(76))


# ---------------------------------------------------------- halftone jobs

def directory(ids):
    return resource("directory", *ids)


GRID_ID, MATRIX_RATIO2_ID, MATRIX_ID = 310, 320, 321
DIRECTORY_IDS = (GRID_ID, 0, MATRIX_RATIO2_ID, MATRIX_ID)


def grid(count=32, points=None):
    if points is None:
        points = [8 * k for k in range(31)] + [255]
    return resource("grid", count, *points)


def matrix(width, height, element_size=2):
    """Every rank once, in a scattered order."""
    return resource("matrix", width, height, element_size)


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


def resources_input(row_width, job, dir_bytes=None, grid_bytes=None, matrix_bytes=None,
                    calls=()):
    dir_bytes = directory(DIRECTORY_IDS) if dir_bytes is None else dir_bytes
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


def png_file(width, height, depth, colour_type, rows, palette=None, trns=None, chunks=()):
    import zlib
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
    data = b"\x89PNG\r\n\x1a\n"
    data += png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0))
    if palette:
        data += png_chunk(b"PLTE", bytes(palette))
    if trns:
        data += png_chunk(b"tRNS", bytes(trns))
    for kind, content in chunks:
        data += png_chunk(kind, content)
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
    # The colour chunks the tool turns into an input profile.
    gama = (b"gAMA", struct.pack(">I", 55556))
    chrm = (b"cHRM", struct.pack(">8I", 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000))
    write("image_png", "rgb8-gama-chrm", png_file(4, 3, 8, 2, ramp, chunks=(gama, chrm)))
    write("image_png", "grey8-gama", png_file(4, 3, 8, 0, ramp, chunks=(gama,)))
    write("image_png", "rgb8-srgb", png_file(4, 3, 8, 2, ramp, chunks=((b"sRGB", b"\x00"),)))
    write("image_pnm", "p1", "P1\n# comment\n5 2\n1 0 1 0 1\n0 1 0 1 0\n")
    write("image_pnm", "p2", "P2\n3 2\n15\n0 5 10\n15 7 3\n")
    write("image_pnm", "p3", "P3 2 1 255 255 0 0 0 255 0\n")
    write("image_pnm", "p4", b"P4\n9 2\n" + bytes([0xA5, 0x80, 0x5A, 0x00]))
    write("image_pnm", "p5", b"P5\n4 2\n255\n" + bytes(range(0, 256, 32)))
    write("image_pnm", "p5-16bit", b"P5\n2 2\n65535\n" + bytes(range(8)))
    write("image_pnm", "p6", b"P6\n2 2\n255\n" + bytes(range(0, 240, 20)))
    write("image_pnm", "p6-short", b"P6\n4 4\n255\n" + bytes(10))
    write("image_pnm", "huge", b"P6\n70000 2\n255\n")


# The TIFF, JPEG and raster seeds and the ICC profiles are written by the
# libraries that read them (libtiff, libjpeg through Pillow, libcups, Little
# CMS), loaded here with ctypes; without one of them its seeds are skipped.

def c_library(name):
    import ctypes
    try:
        return ctypes.CDLL(name)
    except OSError:
        print("make_seeds.py: %s is missing; its seeds are skipped" % name, file=sys.stderr)
        return None


def icc_profiles():
    """Profiles made by Little CMS: name -> bytes."""
    import ctypes
    lcms = c_library("liblcms2.so.2")
    if lcms is None:
        return {}
    lcms.cmsBuildGamma.restype = ctypes.c_void_p
    lcms.cmsBuildGamma.argtypes = [ctypes.c_void_p, ctypes.c_double]
    for function in ("cmsCreate_sRGBProfile", "cmsCreateGrayProfile", "cmsCreateRGBProfile",
                     "cmsCreateLab4Profile", "cmsCreateXYZProfile"):
        getattr(lcms, function).restype = ctypes.c_void_p
    lcms.cmsCreateGrayProfile.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    lcms.cmsCreateRGBProfile.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
    lcms.cmsCreateLab4Profile.argtypes = [ctypes.c_void_p]
    lcms.cmsSaveProfileToMem.argtypes = [ctypes.c_void_p, ctypes.c_void_p,
                                         ctypes.POINTER(ctypes.c_uint32)]
    lcms.cmsSetProfileVersion.argtypes = [ctypes.c_void_p, ctypes.c_double]
    lcms.cmsCloseProfile.argtypes = [ctypes.c_void_p]
    lcms.cmsFreeToneCurve.argtypes = [ctypes.c_void_p]

    def save(profile, version=None):
        if version is not None:
            lcms.cmsSetProfileVersion(profile, version)
        size = ctypes.c_uint32(0)
        lcms.cmsSaveProfileToMem(profile, None, ctypes.byref(size))
        buffer = ctypes.create_string_buffer(size.value)
        lcms.cmsSaveProfileToMem(profile, buffer, ctypes.byref(size))
        lcms.cmsCloseProfile(profile)
        return buffer.raw[:size.value]

    d65 = (ctypes.c_double * 3)(0.3127, 0.3290, 1.0)
    d50 = (ctypes.c_double * 3)(0.3457, 0.3585, 1.0)
    primaries = (ctypes.c_double * 9)(0.64, 0.33, 1.0, 0.21, 0.71, 1.0, 0.15, 0.06, 1.0)
    profiles = {"srgb": save(lcms.cmsCreate_sRGBProfile()),
                "srgb-v2": save(lcms.cmsCreate_sRGBProfile(), 2.1)}
    gamma22 = lcms.cmsBuildGamma(None, 2.2)
    gamma18 = lcms.cmsBuildGamma(None, 1.8)
    profiles["grey-gamma22"] = save(lcms.cmsCreateGrayProfile(d50, gamma22))
    profiles["grey-gamma18-v2"] = save(lcms.cmsCreateGrayProfile(d65, gamma18), 2.1)
    curves = (ctypes.c_void_p * 3)(gamma18, gamma22, gamma18)
    profiles["rgb-wide-gamma18"] = save(lcms.cmsCreateRGBProfile(d65, primaries, curves))
    lcms.cmsFreeToneCurve(gamma22)
    lcms.cmsFreeToneCurve(gamma18)
    profiles["lab"] = save(lcms.cmsCreateLab4Profile(None))  # refused: not RGB or grey
    profiles["xyz"] = save(lcms.cmsCreateXYZProfile())
    return profiles


def png_icc_seeds(profiles):
    import zlib
    ramp = lambda y: [(x * 37 + y * 11) & 0xFF for x in range(64)]
    for name, colour_type in (("srgb", 2), ("rgb-wide-gamma18", 6), ("grey-gamma22", 0),
                              ("lab", 2)):
        if name in profiles:
            iccp = (b"iCCP", b"profile\x00\x00" + zlib.compress(profiles[name]))
            write("image_png", "iccp-" + name, png_file(4, 3, 8, colour_type, ramp, chunks=(iccp,)))


def input_profile_seeds(profiles):
    # Byte 0: width - 1 (low four bits), grey picture (0x10), embedded (0x20),
    # CMYK picture (0x40).
    for name, profile in profiles.items():
        grey = 0x10 if name.startswith("grey") else 0
        write("input_profile", name, bytes([0x06 | grey]) + profile)
        write("input_profile", name + "-embedded", bytes([0x23 | grey]) + profile)
    if "srgb" in profiles:
        write("input_profile", "truncated", bytes([0x05]) + profiles["srgb"][:200])
        damaged = bytearray(profiles["srgb"])
        damaged[140:144] = b"\xff\xff\xff\x00"  # a tag offset far past the end
        write("input_profile", "damaged-tag-offset", bytes([0x25]) + bytes(damaged))
    write("input_profile", "empty", b"\x00")
    # Byte 0 0x40: a CMYK picture, of a press's profile (the user's and
    # embedded) or of an RGB one the user names for it.
    press = "/usr/share/color/icc/ghostscript/ps_cmyk.icc"
    if os.path.exists(press):
        cmyk = open(press, "rb").read()
        write("input_profile", "cmyk-press", bytes([0x45]) + cmyk)
        write("input_profile", "cmyk-press-embedded", bytes([0x65]) + cmyk)
    if "srgb" in profiles:
        write("input_profile", "cmyk-picture-rgb-profile", bytes([0x44]) + profiles["srgb"])


def tiff_seeds(profiles):
    import ctypes
    import tempfile
    tiff = c_library("libtiff.so.6")
    if tiff is None:
        return
    tiff.TIFFOpen.restype = ctypes.c_void_p
    tiff.TIFFOpen.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    tiff.TIFFClose.argtypes = [ctypes.c_void_p]
    tiff.TIFFWriteScanline.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_uint32,
                                       ctypes.c_uint16]
    tiff.TIFFWriteTile.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_uint32,
                                   ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint16]
    tiff.TIFFSetErrorHandler(None)
    tiff.TIFFSetWarningHandler(None)
    tags = {"width": 256, "height": 257, "bits": 258, "compression": 259, "photometric": 262,
            "samples": 277, "rows": 278, "planar": 284, "predictor": 317, "tile_width": 322,
            "tile_height": 323, "ink_set": 332, "extra": 338, "format": 339, "icc": 34675,
            "jpeg_colour_mode": 65538}

    def make(name, width, height, bits, samples, photometric, compression=1, tile=None,
             extra=None, icc=None, mode="w", fmt=1, planar=1, rows=None, predictor=None,
             pixel=lambda x, y, s: (x * 37 + y * 11 + s * 85) & 0xFF, cut=None):
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "seed.tif")
            # As a typed pointer: TIFFSetField is variadic, so ctypes would
            # pass a bare Python int as a 32-bit int and cut the address.
            t = ctypes.c_void_p(tiff.TIFFOpen(path.encode(), mode.encode()))
            i = ctypes.c_int
            tiff.TIFFSetField(t, tags["width"], i(width))
            tiff.TIFFSetField(t, tags["height"], i(height))
            tiff.TIFFSetField(t, tags["bits"], i(bits))
            tiff.TIFFSetField(t, tags["samples"], i(samples))
            tiff.TIFFSetField(t, tags["photometric"], i(photometric))
            tiff.TIFFSetField(t, tags["compression"], i(compression))
            tiff.TIFFSetField(t, tags["planar"], i(planar))
            tiff.TIFFSetField(t, tags["format"], i(fmt))
            if predictor:
                tiff.TIFFSetField(t, tags["predictor"], i(predictor))
            if compression == 7:
                tiff.TIFFSetField(t, tags["jpeg_colour_mode"], i(1))
            if extra is not None:
                kinds = (ctypes.c_uint16 * 1)(extra)
                tiff.TIFFSetField(t, tags["extra"], i(1), kinds)
            if icc is not None:
                tiff.TIFFSetField(t, tags["icc"], i(len(icc)), ctypes.c_char_p(icc))
            per_plane = 1 if planar == 1 else samples

            def row_bytes(y, w, s_from, s_count):
                values = [pixel(x, y, s) for x in range(w) for s in range(s_from, s_from + s_count)]
                if bits == 1:
                    out = bytearray((w + 7) // 8)
                    for x, v in enumerate(values):
                        if v & 0x80:
                            out[x // 8] |= 0x80 >> (x % 8)
                    return bytes(out)
                if bits == 16:
                    return b"".join(struct.pack("=H", v * 257) for v in values)
                return bytes(values)

            if tile:
                tiff.TIFFSetField(t, tags["tile_width"], i(tile[0]))
                tiff.TIFFSetField(t, tags["tile_height"], i(tile[1]))
                for ty in range(0, height, tile[1]):
                    for tx in range(0, width, tile[0]):
                        data = b"".join(
                            row_bytes(ty + r, tile[0], 0, samples) for r in range(tile[1]))
                        tiff.TIFFWriteTile(t, data, tx, ty, 0, 0)
            else:
                tiff.TIFFSetField(t, tags["rows"], i(rows or height))
                for plane in range(1 if planar == 1 else samples):
                    for y in range(height):
                        data = row_bytes(y, width, plane if planar != 1 else 0,
                                         samples // per_plane if planar == 1 else 1)
                        tiff.TIFFWriteScanline(t, data, y, plane)
            tiff.TIFFClose(t)
            with open(path, "rb") as f:
                data = f.read()
        write("image_tiff", name, data[:cut] if cut else data)

    make("grey8", 5, 4, 8, 1, 1)
    make("grey1-miniswhite-packbits", 19, 3, 1, 1, 0, compression=32773)
    make("grey16-lzw-predictor", 6, 3, 16, 1, 1, compression=5, predictor=2)
    make("rgb8-deflate", 5, 4, 8, 3, 2, compression=8, rows=2)
    make("rgba8-unassociated", 4, 3, 8, 4, 2, extra=2)
    make("grey-alpha8-associated", 4, 3, 8, 2, 1, extra=1)
    make("rgb16-big-endian", 3, 2, 16, 3, 2, mode="wb")
    make("cmyk8", 4, 3, 8, 4, 5)
    make("rgb8-tiled", 20, 18, 8, 3, 2, tile=(16, 16))
    make("grey16-tiled-lzw", 17, 16, 16, 1, 1, tile=(16, 16), compression=5)
    make("ycbcr-jpeg", 16, 16, 8, 3, 6, compression=7, rows=16)
    make("bigtiff-grey8", 5, 3, 8, 1, 1, mode="w8")
    make("rgb8-planar", 4, 2, 8, 3, 2, planar=2)
    make("grey-float", 3, 2, 32, 1, 1, fmt=3, pixel=lambda x, y, s: 0)
    make("grey4", 4, 2, 4, 1, 1, pixel=lambda x, y, s: 0)
    make("rgb8-truncated", 16, 16, 8, 3, 2, cut=300)
    if "srgb" in profiles:
        make("rgb8-icc", 4, 3, 8, 3, 2, icc=profiles["srgb"])
    if "grey-gamma22" in profiles:
        make("grey8-icc", 4, 3, 8, 1, 1, icc=profiles["grey-gamma22"])


def jpeg_seeds(profiles):
    try:
        from PIL import Image
    except ImportError:
        print("make_seeds.py: Pillow is missing; the JPEG seeds are skipped", file=sys.stderr)
        return
    import io

    def picture(mode, width, height):
        image = Image.new(mode, (width, height))
        bands = len(mode) if mode != "L" else 1
        image.putdata([tuple((x * 37 + y * 11 + b * 85) & 0xFF for b in range(bands))
                       if bands > 1 else (x * 37 + y * 11) & 0xFF
                       for y in range(height) for x in range(width)])
        return image

    def jpeg(mode, width, height, **options):
        out = io.BytesIO()
        picture(mode, width, height).save(out, "JPEG", quality=80, **options)
        return out.getvalue()

    write("image_jpeg", "grey", jpeg("L", 9, 5))
    write("image_jpeg", "rgb-420", jpeg("RGB", 17, 9, subsampling=2))
    write("image_jpeg", "rgb-444-optimized", jpeg("RGB", 8, 8, subsampling=0, optimize=True))
    write("image_jpeg", "rgb-progressive", jpeg("RGB", 12, 10, progressive=True))
    write("image_jpeg", "cmyk-adobe", jpeg("CMYK", 6, 4))
    write("image_jpeg", "grey-progressive", jpeg("L", 7, 7, progressive=True))
    if "srgb" in profiles:
        write("image_jpeg", "rgb-icc", jpeg("RGB", 5, 4, icc_profile=profiles["srgb"]))
    if "grey-gamma22" in profiles:
        write("image_jpeg", "grey-icc", jpeg("L", 5, 4, icc_profile=profiles["grey-gamma22"]))
    whole = jpeg("RGB", 16, 16)
    write("image_jpeg", "truncated", whole[:len(whole) // 2])
    # The frame header says 60000 x 60000: refused by the pixel budget.
    at = whole.find(b"\xff\xc0")
    huge = bytearray(whole)
    huge[at + 5:at + 9] = struct.pack(">HH", 60000, 60000)
    write("image_jpeg", "huge-frame", bytes(huge))


def raster_seeds():
    import ctypes
    import tempfile
    cups = c_library("libcups.so.2")
    if cups is None:
        return

    class Header(ctypes.Structure):
        _fields_ = [("MediaClass", ctypes.c_char * 64), ("MediaColor", ctypes.c_char * 64),
                    ("MediaType", ctypes.c_char * 64), ("OutputType", ctypes.c_char * 64),
                    ("AdvanceDistance", ctypes.c_uint), ("AdvanceMedia", ctypes.c_int),
                    ("Collate", ctypes.c_int), ("CutMedia", ctypes.c_int),
                    ("Duplex", ctypes.c_int), ("HWResolution", ctypes.c_uint * 2),
                    ("ImagingBoundingBox", ctypes.c_uint * 4), ("InsertSheet", ctypes.c_int),
                    ("Jog", ctypes.c_int), ("LeadingEdge", ctypes.c_int),
                    ("Margins", ctypes.c_uint * 2), ("ManualFeed", ctypes.c_int),
                    ("MediaPosition", ctypes.c_uint), ("MediaWeight", ctypes.c_uint),
                    ("MirrorPrint", ctypes.c_int), ("NegativePrint", ctypes.c_int),
                    ("NumCopies", ctypes.c_uint), ("Orientation", ctypes.c_int),
                    ("OutputFaceUp", ctypes.c_int), ("PageSize", ctypes.c_uint * 2),
                    ("Separations", ctypes.c_int), ("TraySwitch", ctypes.c_int),
                    ("Tumble", ctypes.c_int), ("cupsWidth", ctypes.c_uint),
                    ("cupsHeight", ctypes.c_uint), ("cupsMediaType", ctypes.c_uint),
                    ("cupsBitsPerColor", ctypes.c_uint), ("cupsBitsPerPixel", ctypes.c_uint),
                    ("cupsBytesPerLine", ctypes.c_uint), ("cupsColorOrder", ctypes.c_int),
                    ("cupsColorSpace", ctypes.c_int), ("cupsCompression", ctypes.c_uint),
                    ("cupsRowCount", ctypes.c_uint), ("cupsRowFeed", ctypes.c_uint),
                    ("cupsRowStep", ctypes.c_uint), ("cupsNumColors", ctypes.c_uint),
                    ("cupsBorderlessScalingFactor", ctypes.c_float),
                    ("cupsPageSize", ctypes.c_float * 2), ("cupsImagingBBox", ctypes.c_float * 4),
                    ("cupsInteger", ctypes.c_uint * 16), ("cupsReal", ctypes.c_float * 16),
                    ("cupsString", (ctypes.c_char * 64) * 16),
                    ("cupsMarkerType", ctypes.c_char * 64),
                    ("cupsRenderingIntent", ctypes.c_char * 64),
                    ("cupsPageSizeName", ctypes.c_char * 64)]

    assert ctypes.sizeof(Header) == 1796
    cups.cupsRasterOpen.restype = ctypes.c_void_p
    cups.cupsRasterOpen.argtypes = [ctypes.c_int, ctypes.c_int]
    cups.cupsRasterWriteHeader2.argtypes = [ctypes.c_void_p, ctypes.POINTER(Header)]
    cups.cupsRasterWritePixels.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_uint]
    cups.cupsRasterClose.argtypes = [ctypes.c_void_p]
    write_modes = {"v1": 1, "v2": 2, "pwg": 3}
    spaces = {"w": (0, 1), "rgb": (1, 3), "k": (3, 1), "cmyk": (6, 4), "sw": (18, 1),
              "srgb": (19, 3), "adobergb": (20, 3), "rgba": (2, 4)}

    def raster(name, mode, pages, cut=None):
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "seed.ras")
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            r = cups.cupsRasterOpen(fd, write_modes[mode])
            for space, width, height, bits, dpi in pages:
                code, colours = spaces[space]
                h = Header()
                h.cupsWidth, h.cupsHeight = width, height
                h.cupsBitsPerColor = bits
                h.cupsBitsPerPixel = bits * colours
                h.cupsBytesPerLine = (width * colours * bits + 7) // 8
                h.cupsColorSpace = code
                h.cupsNumColors = colours
                h.HWResolution[0], h.HWResolution[1] = dpi
                h.PageSize[0], h.PageSize[1] = width * 72 // dpi[0] + 1, height * 72 // dpi[1] + 1
                h.NumCopies = 1
                cups.cupsRasterWriteHeader2(r, ctypes.byref(h))
                for y in range(height):
                    # Runs of equal bytes as well as changing ones, for the
                    # compressed forms.
                    line = bytes(((x // 3) * 40 + y * 7) & 0xFF
                                 for x in range(h.cupsBytesPerLine))
                    cups.cupsRasterWritePixels(r, line, len(line))
            cups.cupsRasterClose(r)
            os.close(fd)
            with open(path, "rb") as f:
                data = f.read()
        write("image_raster", name, data[:cut] if cut else data)

    raster("v1-rgb8", "v1", [("rgb", 5, 3, 8, (300, 300))])
    raster("v2-w8-two-pages", "v2", [("w", 9, 2, 8, (300, 300)), ("k", 17, 3, 1, (600, 300))])
    raster("v2-cmyk8", "v2", [("cmyk", 4, 3, 8, (720, 720))])
    raster("v2-rgb16", "v2", [("rgb", 3, 3, 16, (360, 720))])
    raster("pwg-srgb8", "pwg", [("srgb", 6, 4, 8, (300, 300))])
    raster("pwg-sw16-adobergb8", "pwg", [("sw", 5, 2, 16, (600, 600)),
                                          ("adobergb", 3, 2, 8, (600, 600))])
    raster("v2-rgba8", "v2", [("rgba", 3, 2, 8, (300, 300))])  # refused
    raster("v2-rgb8-truncated", "v2", [("rgb", 16, 16, 8, (300, 300))], cut=1850)


def pam_seeds():
    write("image_pnm", "p7-rgb", b"P7\nWIDTH 2\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\n"
          b"TUPLTYPE RGB\nENDHDR\n" + bytes(range(0, 240, 20)))
    write("image_pnm", "p7-grey-alpha16", b"P7\n# comment\nWIDTH 2\nHEIGHT 1\nDEPTH 2\n"
          b"MAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n" + bytes(range(8)))
    write("image_pnm", "p7-rgba", b"P7\nWIDTH 1\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\n"
          b"TUPLTYPE RGB_ALPHA\nENDHDR\n" + bytes([10, 20, 30, 128, 200, 100, 0, 255]))
    write("image_pnm", "p7-cmyk", b"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\n"
          b"TUPLTYPE CMYK\nENDHDR\n" + bytes([0, 64, 128, 255, 255, 0, 0, 10]))
    write("image_pnm", "p7-blackandwhite", b"P7\nWIDTH 3\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\n"
          b"TUPLTYPE BLACKANDWHITE\nENDHDR\n" + bytes([0, 1, 0]))
    write("image_pnm", "p7-no-endhdr", b"P7\nWIDTH 3\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n")


# ----------------------------------------------------------------- page API

def page_api_input(inks=4, method=0, resolution=0, pixels=0, sub_mode=0, adjustments=None,
                   dpi=None, width=24, height=3, choice=0x1F, points=3, records=(), calls=None,
                   size_byte=0):
    """page_api_fuzz.cpp: the set choice, the table points, the records,
    the settings, then the calls (op, pixel pattern, [row])."""
    index = {"inks": {4: 0, 1: 1, 6: 2, 0: 6}, "method": {0: 0, 1: 1, 2: 2, 3: 3, -1: 7}}
    data = bytearray([choice, points - 2, len(records)])
    for record in records:
        data += record
    data += bytes([size_byte, index["inks"][inks], index["method"][method], resolution, pixels,
                   {0: 0, 1: 1, 2: 3, 32767: 4}[sub_mode]])
    if adjustments:
        data.append(1)
        data += bytes((2 * v) & 0xFF for v in adjustments)
    else:
        data.append(0)
    if resolution == 3:
        dpis = {720: 0, 1440: 1, 360: 2, 180: 3, 1: 4}
        data += bytes([dpis[dpi[0]], dpis[dpi[1]]])
    data += bytes([width - 1, height - 1])
    if calls is None:
        pattern = bytes(range(0, 256, 9))
        calls = [bytes([0, len(pattern)]) + pattern] * min(height, 3)
    for call in calls:
        data += call
    return data


def page_api_seeds():
    pattern = bytes(range(0, 256, 9))
    row = bytes([0, len(pattern)]) + pattern
    jobs = {
        "cmyk-diffusion": dict(inks=4, method=0),
        "cmyk-threshold": dict(inks=4, method=1),
        "cmyk-matrix-1440x720": dict(inks=4, method=2, resolution=1),
        "cmyk-combined-720x1440-sub1": dict(inks=4, method=3, resolution=2, sub_mode=1),
        "black-diffusion-grey": dict(inks=1, method=0, pixels=2),
        "black-matrix-xrgb": dict(inks=1, method=2, pixels=1, width=19),
        "black-diffusion-720x1440": dict(inks=1, method=0, resolution=2),
        "six-diffusion": dict(inks=6, method=0),
        "six-matrix-1440x720": dict(inks=6, method=2, resolution=1, width=33),
        "six-threshold": dict(inks=6, method=1),
        "cmyk-ink-values": dict(inks=4, method=0, pixels=3),
        "cmyk-adjusted": dict(inks=4, method=0, adjustments=(20, -30, 50, -50, 5, 0)),
        "custom-1440x720": dict(inks=4, method=0, resolution=3, dpi=(1440, 720)),
        "custom-360": dict(inks=4, method=0, resolution=3, dpi=(360, 360)),
    }
    for name, job in jobs.items():
        write("page_api", name, page_api_input(**job))
    # The whole image at once, then a row past the page.
    write("page_api", "image-then-row",
          page_api_input(height=4, calls=[bytes([7, len(pattern)]) + pattern, row]))
    write("page_api", "rows-out-of-order",
          page_api_input(calls=[row, bytes([6, 3, 1, 2, 3]) + struct.pack("<I", 5), row]))
    write("page_api", "short-buffers",
          page_api_input(calls=[bytes([0x10, 0]), bytes([0x20, 0]), bytes([0x48, 0]),
                                bytes([0x88, 0]), row]))
    write("page_api", "no-lookup-table", page_api_input(choice=0x1D))
    write("page_api", "set-closed-early", page_api_input(choice=0x3F))
    write("page_api", "bad-struct-size", page_api_input(size_byte=0xFD))
    write("page_api", "combined-six-inks", page_api_input(inks=6, method=3))
    write("page_api", "wide", page_api_input(width=64, points=9)[:-len(row) * 3] + row)
    # Records: raw bytes as look-up table 41, and the mode table with a
    # changed byte (0x81: one edit of default resource 0, a mode table).
    raw_lut = bytes([0x01 | 6 << 2]) + length_prefixed(lut_resource(2, 4)[4:])
    write("page_api", "raw-lookup-table", page_api_input(records=[raw_lut]))
    edit = bytes([0x81, 0]) + struct.pack("<H", 60) + b"\x07"
    write("page_api", "edited-mode-table", page_api_input(records=[edit]))
    bad_kind = bytes([0x40]) + struct.pack("<i", 9) + length_prefixed(b"abc")
    write("page_api", "bad-kind", page_api_input(records=[bad_kind]))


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


def small(kind, path, content):
    """A calibrated default table is larger than this input format's 16-bit
    length can carry: a small table with the same header keeps its path."""
    if content is None or len(content) <= 0xFFFF or kind != "lut":
        return content
    return resource("lut-like", path, 9)


def resource_folder_seeds(export_dir):
    """From the default set: the four-ink and one-ink jobs at 720 x 720 dpi."""
    def read(path):
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    names = [("modetable", 0, "modetable-0.txt"), ("lut", 41, "lut-41.bin"),
             ("lut", 11, "lut-11.bin"), ("directory", 204, "directory-204.bin"),
             ("grid", 500, "grid-500.bin")]
    paths = [(kind, ident, os.path.join(export_dir, name)) for kind, ident, name in names]
    files = [(kind, ident, small(kind, path, read(path))) for kind, ident, path in paths]
    files = [f for f in files if f[2] is not None]
    # job byte: inks (4 1 6 4), method (diffusion threshold matrix combined) << 2
    write("resource_folder", "default-4-threshold", resource_folder_input(0x04, files))
    write("resource_folder", "default-1-threshold", resource_folder_input(0x05, files))
    write("resource_folder", "default-4-diffusion-adjusted", resource_folder_input(0x40, files))
    write("resource_folder", "default-1-no-lut",
          resource_folder_input(0x05, [f for f in files if f[0] != "lut"]))


def main():
    global OUT, MAX_SIZE, WRITER
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=OUT)
    parser.add_argument("--defaults", help="a directory written by 'virudozi resources export'")
    parser.add_argument("--every", action="store_true",
                        help="every combination of the defaults, not a few")
    parser.add_argument("--max-size", type=int, default=MAX_SIZE)
    parser.add_argument("--writer", help="the seed_resources tool (default: found in a build)")
    args = parser.parse_args()
    OUT, MAX_SIZE = args.out, args.max_size
    WRITER = find_writer(args.writer)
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
    pam_seeds()
    profiles = icc_profiles()
    input_profile_seeds(profiles)
    png_icc_seeds(profiles)
    tiff_seeds(profiles)
    jpeg_seeds(profiles)
    raster_seeds()
    page_api_seeds()
    write("resource_folder", "odd-names",
          bytes([0x04, 0xE0, 12]) + b"lut-0041.bin" + length_prefixed(bytes(80)) +
          bytes([0xE0, 9]) + b"lut-x.bin" + length_prefixed(b"") +
          bytes([0xE0, 17]) + b"grid-99999999.bin" + length_prefixed(bytes(34)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
