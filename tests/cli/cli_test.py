#!/usr/bin/env python3
"""End-to-end tests of the virudozi tool: python3 cli_test.py TOOL CASE WORKDIR.

Each case exits 0 when it passes and 1 on failure. Every colour type and
method is built: a job that does not run is a failure.
"""
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import zlib

class Failure(Exception):
    pass


def run(tool, *args, expect_ok=True):
    result = subprocess.run([tool, *args], capture_output=True, text=True, timeout=300)
    if expect_ok and result.returncode != 0:
        raise Failure(f"{' '.join(args)}: exit {result.returncode}\n{result.stderr}")
    return result


def check(condition, message):
    if not condition:
        raise Failure(message)


def write_ppm(path, width, height, pixel):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        f.write(bytes(c for y in range(height) for x in range(width) for c in pixel(x, y)))


def read_pbm(path):
    data = open(path, "rb").read()
    m = re.match(rb"P4\n(?:#[^\n]*\n)*(\d+) (\d+)\n", data)
    check(m is not None, f"{path}: not a PBM")
    width, height = int(m.group(1)), int(m.group(2))
    raster = data[m.end():]
    check(len(raster) == (width + 7) // 8 * height,
          f"{path}: {len(raster)} raster bytes for {width} x {height}")
    return width, height, raster


def dot_share(path, x0, x1):
    """The share of dots set in columns x0..x1-1 of a PBM plane."""
    width, height, raster = read_pbm(path)
    row_bytes = (width + 7) // 8
    dots = sum((raster[y * row_bytes + x // 8] >> (7 - x % 8)) & 1
               for y in range(height) for x in range(x0, x1))
    return dots / ((x1 - x0) * height)


def coverage(stdout):
    """Ink name -> percentage, from the summary."""
    return {m.group(1): float(m.group(2))
            for m in re.finditer(r"^\s+([a-z-]+)\s+([\d.]+) %", stdout, re.M)}


INKS = {1: ["black"], 4: ["cyan", "magenta", "yellow", "black"],
        6: ["cyan", "magenta", "yellow", "black", "light-cyan", "light-magenta"]}
METHODS = {1: ["threshold", "matrix", "diffusion"],
           4: ["threshold", "matrix", "diffusion", "combined"],
           6: ["threshold", "matrix", "diffusion"]}


def halftone(tool, work, inputs, inks, method, resolution="720x720", extra=(), tag=""):
    out = os.path.join(work, f"out-{inks}-{method}-{resolution}{tag}")
    shutil.rmtree(out, ignore_errors=True)
    result = run(tool, "halftone", *inputs, "-o", out, "--inks", str(inks), "--method", method,
                 "--resolution", resolution, "-j", "2", *extra)
    return out, result


def case_halftone(tool, work, inks, method, resolution):
    """A small test chart, a white page and single-ink pages for one job."""
    page = os.path.join(work, "chart.png")
    run(tool, "testpage", "-o", page, "--size", "120x170")
    out, result = halftone(tool, work, [page], inks, method, resolution)
    for name in INKS[inks]:
        width, height, raster = read_pbm(os.path.join(out, name + ".pbm"))
        check((width, height) == (120, 170), f"{name}.pbm is {width} x {height}")
    check(os.path.getsize(os.path.join(out, "preview.png")) > 0, "no preview.png")
    check(re.search(r"time: halftoning", result.stdout), "no timing in the summary")
    cover = coverage(result.stdout)
    check(sorted(cover) == sorted(INKS[inks]), f"summary planes {sorted(cover)}")
    check(all(0 < v < 100 for v in cover.values()), f"coverage {cover} on the chart")

    # White paper prints nothing; a dark page prints a lot of its darkest ink.
    white = os.path.join(work, "white.ppm")
    dark = os.path.join(work, "dark.ppm")
    write_ppm(white, 40, 24, lambda x, y: (255, 255, 255))
    write_ppm(dark, 40, 24, lambda x, y: (0, 0, 0))
    _, result = halftone(tool, work, [white], inks, method, resolution)
    cover = coverage(result.stdout)
    check(all(v == 0 for v in cover.values()), f"white page printed dots: {cover}")
    _, result = halftone(tool, work, [dark], inks, method, resolution)
    cover = coverage(result.stdout)
    check(cover["black"] > 50, f"black page: {cover}")

    if inks == 6 and method != "threshold":
        # (The fixed threshold knows two levels per channel: no pale tones.)
        check_light_and_dark_inks(tool, work, method, resolution)
    if inks != 1:
        # Pure cyan lands on the cyan plane (or light cyan), never on yellow.
        cyan = os.path.join(work, "cyan.ppm")
        write_ppm(cyan, 40, 24, lambda x, y: (0, 255, 255))
        _, result = halftone(tool, work, [cyan], inks, method, resolution)
        cover = coverage(result.stdout)
        check(cover["cyan"] > 50, f"cyan page: {cover}")
        check(cover["yellow"] == 0 and cover["magenta"] == 0, f"cyan page: {cover}")
    else:
        # More grey, more dots.
        light = os.path.join(work, "light.ppm")
        mid = os.path.join(work, "mid.ppm")
        write_ppm(light, 64, 32, lambda x, y: (192, 192, 192))
        write_ppm(mid, 64, 32, lambda x, y: (96, 96, 96))
        _, r1 = halftone(tool, work, [light], inks, method, resolution)
        _, r2 = halftone(tool, work, [mid], inks, method, resolution)
        c1, c2 = coverage(r1.stdout)["black"], coverage(r2.stdout)["black"]
        if method == "threshold":
            # One fixed threshold at the middle level: all or nothing.
            check((c1, c2) == (0, 100), f"grey 192 {c1} %, grey 96 {c2} %")
        else:
            check(0 < c1 < c2, f"grey 192 {c1} %, grey 96 {c2} %")


def check_light_and_dark_inks(tool, work, method, resolution):
    """Six inks: pale tones print with the light inks alone, deep ones with
    the dark inks alone, middle tones with both."""
    # Three bands of blue (cyan and magenta), pale to deep; no yellow, no
    # black anywhere.
    bands = [(217, 217, 255), (128, 128, 255), (0, 0, 255)]
    page = os.path.join(work, "blues.ppm")
    write_ppm(page, 96, 24, lambda x, y: bands[x // 32])
    out, _ = halftone(tool, work, [page], 6, method, resolution, tag="-blues")
    share = {name: [dot_share(os.path.join(out, name + ".pbm"), 32 * b, 32 * b + 32)
                    for b in range(3)] for name in INKS[6]}
    for dark, light in [("cyan", "light-cyan"), ("magenta", "light-magenta")]:
        pale, middle, deep = zip(share[dark], share[light])
        check(pale[0] == 0 and pale[1] > 0.3, f"pale band: {dark}, {light} {pale}")
        check(middle[0] > 0.1 and middle[1] > 0.1, f"middle band: {dark}, {light} {middle}")
        check(deep[0] > 0.9 and deep[1] == 0, f"deep band: {dark}, {light} {deep}")
    check(all(v == 0 for name in ("yellow", "black") for v in share[name]),
          f"yellow or black in blue bands: {share}")


def case_testpage_sizes(tool, work):
    """The test chart at any size, down to a pixel, and halftoned."""
    for width, height in [(1, 1), (10, 10), (10, 300), (300, 10), (33, 7)]:
        page = os.path.join(work, f"chart-{width}x{height}.png")
        run(tool, "testpage", "-o", page, "--size", f"{width}x{height}")
        out, _ = halftone(tool, work, [page], 4, "diffusion", tag=f"-{width}x{height}")
        for name in INKS[4]:
            size = read_pbm(os.path.join(out, name + ".pbm"))[:2]
            check(size == (width, height), f"{name}.pbm of the {width}x{height} chart: {size}")


# What each ink looks like printed alone on white paper (sRGB), in plane order.
INK_COLOURS = {1: [(30, 28, 30)],
               4: [(0, 160, 225), (225, 0, 125), (255, 235, 0), (30, 28, 30)],
               6: [(0, 160, 225), (225, 0, 125), (255, 235, 0), (30, 28, 30),
                   (140, 210, 240), (240, 150, 195)]}


def read_png_rgb(path):
    """An 8-bit RGB PNG without interlace as rows of bytes."""
    data = open(path, "rb").read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path}: not a PNG")
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            check((depth, colour, interlace) == (8, 2, 0), f"{path}: not plain 8-bit RGB")
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = 3 * width
    rows, prior = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = row[i - 3] if i >= 3 else 0
            b, c = prior[i], (prior[i - 3] if i >= 3 else 0)
            if kind == 1:
                row[i] = (row[i] + a) & 255
            elif kind == 2:
                row[i] = (row[i] + b) & 255
            elif kind == 3:
                row[i] = (row[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(row))
        prior = row
    return width, height, rows


def expected_preview(planes, inks, resolution, max_side):
    """The simulated print computed dot by dot: each dot's inks multiply
    their reflectances in linear light, the dots of a preview pixel average
    their absorbance."""
    width, height = planes[0][0], planes[0][1]
    res1, res2 = (int(v) for v in resolution.split("x"))

    def lround(v):
        return math.floor(v + 0.5)

    def to_linear(v):
        v /= 255
        return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4

    def to_srgb(v):
        v = min(max(v, 0.0), 1.0)
        v = v * 12.92 if v <= 0.0031308 else 1.055 * v ** (1 / 2.4) - 0.055
        return lround(v * 255)

    wide, high = width / res1, height / res2
    per_inch = min(max_side / wide, max_side / high, min(res1, res2))
    pw = min(max(lround(wide * per_inch), 1), width)
    ph = min(max(lround(high * per_inch), 1), height)
    absorbance = []
    for ink_set in range(1 << inks):
        reflect = [1.0, 1.0, 1.0]
        for k in range(inks):
            if ink_set & (1 << k):
                reflect = [r * to_linear(v) for r, v in zip(reflect, INK_COLOURS[inks][k])]
        absorbance.append([lround((1 - r) * 4095) for r in reflect])
    srgb = [to_srgb(1 - a / 4095) for a in range(4096)]
    row_bytes = (width + 7) // 8
    sums = [[0, 0, 0] for _ in range(pw * ph)]
    area = [0] * (pw * ph)
    for y in range(height):
        py = y * ph // height
        for x in range(width):
            ink_set = 0
            for k in range(inks):
                if (planes[k][2][y * row_bytes + x // 8] >> (7 - x % 8)) & 1:
                    ink_set |= 1 << k
            i = py * pw + x * pw // width
            area[i] += 1
            for c in range(3):
                sums[i][c] += absorbance[ink_set][c]
    rows = []
    for py in range(ph):
        row = bytearray()
        for px in range(pw):
            i = py * pw + px
            row += bytes(srgb[min(4095, (s + area[i] // 2) // area[i])] for s in sums[i])
        rows.append(bytes(row))
    return pw, ph, rows


def case_print_preview(tool, work):
    """preview.png is the print computed dot by dot, for every ink count,
    also when a preview pixel gathers hundreds of dot rows."""
    chart = os.path.join(work, "chart.png")
    tall = os.path.join(work, "tall.ppm")
    run(tool, "testpage", "-o", chart, "--size", "120x170")
    # Black on the left to white on the right, bluish in the middle: the
    # dark columns' sums are as large as they get.
    write_ppm(tall, 40, 1100, lambda x, y: (x * 6, x * 6, min(255, x * 12)))
    for inks, method, page, resolution, side in [
            (1, "diffusion", chart, "720x720", 37), (1, "matrix", tall, "720x720", 3),
            (4, "diffusion", chart, "1440x720", 50), (4, "combined", tall, "720x720", 2),
            (4, "threshold", chart, "720x720", 1200), (6, "diffusion", chart, "720x1440", 41),
            (6, "matrix", tall, "720x720", 2)]:
        out, _ = halftone(tool, work, [page], inks, method, resolution,
                          extra=("--preview-size", str(side)), tag=f"-{side}")
        planes = [read_pbm(os.path.join(out, name + ".pbm")) for name in INKS[inks]]
        got = read_png_rgb(os.path.join(out, "preview.png"))
        want = expected_preview(planes, inks, resolution, side)
        check(got[:2] == want[:2], f"{inks} inks, {page}: preview is {got[:2]}, not {want[:2]}")
        for y, (a, b) in enumerate(zip(got[2], want[2])):
            check(a == b, f"{inks} inks {method}, {os.path.basename(page)}: preview row {y} "
                  f"{list(a[:12])}... is not {list(b[:12])}...")


def write_png(path, width, height, pixel, colour, depth=8, filters=(0,)):
    """A PNG of `pixel(x, y)` (R, G, B) as grey (0), RGB (2) or RGBA (6),
    with the row filters taken in turn."""
    channels = {0: 1, 2: 3, 6: 4}[colour]
    size = depth // 8
    bpp = channels * size
    raw, prior = bytearray(), bytearray(width * bpp)
    for y in range(height):
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            samples = {0: [g], 2: [r, g, b], 6: [r, g, b, 255]}[colour]
            for v in samples:
                row += (v * 257).to_bytes(2, "big") if size == 2 else bytes([v])
        kind = filters[y % len(filters)]
        out = bytearray([kind])
        for i, v in enumerate(row):
            a = row[i - bpp] if i >= bpp else 0
            b, c = prior[i], (prior[i - bpp] if i >= bpp else 0)
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            paeth = a if pa <= pb and pa <= pc else b if pb <= pc else c
            out.append((v - [0, a, b, (a + b) // 2, paeth][kind]) & 255)
        raw += out
        prior = row

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(
            ">I", zlib.crc32(kind + body))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 6)))
        f.write(chunk(b"IEND", b""))


def case_png_flavours(tool, work):
    """Every row filter, grey, RGB, RGBA and 16-bit samples read as the
    same pixels as a PPM of the picture."""
    def picture(x, y):
        v = (x * 37 + y * 11) % 256
        return (v, (x * 5) % 256, (y * 9 + x) % 256)

    def grey_picture(x, y):
        g = picture(x, y)[1]
        return (g, g, g)
    width, height = 41, 23
    for colour, depth, name in [(2, 8, "rgb"), (6, 8, "rgba"), (2, 16, "rgb16"), (0, 8, "grey")]:
        pixel = grey_picture if colour == 0 else picture
        ppm = os.path.join(work, f"{name}.ppm")
        write_ppm(ppm, width, height, pixel)
        png = os.path.join(work, f"{name}.png")
        write_png(png, width, height, pixel, colour, depth, filters=(0, 1, 2, 3, 4))
        # Ink values follow every level of the input.
        inks = []
        for source in (ppm, png):
            pam = source + ".pam"
            run(tool, "translate", source, "-o", pam, "--inks", "6")
            inks.append(open(pam, "rb").read())
        check(inks[0] == inks[1], f"{name} PNG and PPM translate to different ink values")


def case_several_pages(tool, work):
    """Pages in parallel give the same planes as pages one at a time."""
    a = os.path.join(work, "a.png")
    b = os.path.join(work, "b.ppm")
    run(tool, "testpage", "-o", a, "--size", "90x60")
    write_ppm(b, 50, 30, lambda x, y: (x * 5, y * 8, 128))
    # Error diffusion carries state from row to row: each page needs its own
    # contexts.
    out, _ = halftone(tool, work, [a, b], 1, "diffusion", extra=("-j", "2"))
    single, _ = halftone(tool, work, [b], 1, "diffusion", extra=("-j", "1"), tag="-single")
    for name in INKS[1]:
        check(open(os.path.join(out, "b", name + ".pbm"), "rb").read() ==
              open(os.path.join(single, name + ".pbm"), "rb").read(),
              f"{name}: parallel and single pages differ")
    check(os.path.exists(os.path.join(out, "a", "preview.png")), "no a/preview.png")

    # --fit keeps the picture's proportions on paper: at 1440x720 dpi a dot
    # is half as wide as it is high.
    for resolution, size in [("720x720", (40, 27)), ("1440x720", (40, 13)),
                             ("720x1440", (27, 36))]:
        fitted, _ = halftone(tool, work, [a], 1, "diffusion", resolution,
                             extra=("--fit", "40x36"), tag="-fit")
        width, height, _ = read_pbm(os.path.join(fitted, "black.pbm"))
        check((width, height) == size, f"--fit 40x36 at {resolution}: {width} x {height}")


def case_export_reimport(tool, work):
    """The exported set read back gives the same planes as the built-in one."""
    res = os.path.join(work, "res")
    shutil.rmtree(res, ignore_errors=True)
    run(tool, "resources", "export", res)
    names = sorted(os.listdir(res))
    for expected in ["modetable-0.txt", "modetable-100.txt", "lut-41.bin", "lut-61.bin",
                     "directory-204.bin", "grid-500.bin", "matrix-600.bin", "README.txt"]:
        check(expected in names, f"export lacks {expected}: {names}")
    matrix = open(os.path.join(res, "matrix-600.bin"), "rb").read()
    check(matrix[:4] == bytes([64, 64, 2, 0]) and len(matrix) == 4 + 2 * 4096, "matrix header")
    ranks = sorted(int.from_bytes(matrix[4 + 2 * i:6 + 2 * i], "little") for i in range(4096))
    check(ranks == list(range(4096)), "matrix entries are not the ranks 0..4095")
    # The same export twice is byte for byte the same (deterministic).
    res2 = os.path.join(work, "res2")
    shutil.rmtree(res2, ignore_errors=True)
    run(tool, "resources", "export", res2)
    for name in names:
        check(open(os.path.join(res, name), "rb").read() ==
              open(os.path.join(res2, name), "rb").read(), f"{name} differs between exports")

    page = os.path.join(work, "chart.png")
    run(tool, "testpage", "-o", page, "--size", "80x60")
    for inks, method in [(4, "diffusion"), (4, "threshold"), (4, "matrix"), (4, "combined"),
                         (6, "diffusion"), (6, "matrix"), (1, "diffusion"), (1, "matrix")]:
        built_in, _ = halftone(tool, work, [page], inks, method)
        theirs = os.path.join(work, f"reimport-{inks}-{method}")
        shutil.rmtree(theirs, ignore_errors=True)
        run(tool, "halftone", page, "-o", theirs, "--inks", str(inks), "--method", method,
            "--resources", res, "--quiet")
        for name in INKS[inks]:
            check(open(os.path.join(built_in, name + ".pbm"), "rb").read() ==
                  open(os.path.join(theirs, name + ".pbm"), "rb").read(),
                  f"{inks} inks {method}: {name} differs after export and re-import")


def case_translate(tool, work):
    ppm = os.path.join(work, "two.ppm")
    write_ppm(ppm, 3, 2, lambda x, y: [(255, 255, 255), (0, 255, 255), (0, 0, 0)][x])
    for inks in (1, 4, 6):
        pam = os.path.join(work, f"t{inks}.pam")
        run(tool, "translate", ppm, "-o", pam, "--inks", str(inks))
        data = open(pam, "rb").read()
        header, _, raster = data.partition(b"ENDHDR\n")
        check(b"DEPTH %d" % inks in header and b"WIDTH 3" in header, f"PAM header {header}")
        check(len(raster) == 3 * 2 * inks, f"PAM raster of {len(raster)} bytes")
        check(raster[:inks] == bytes(inks), f"white translates to ink {list(raster[:inks])}")
        check(raster[2 * inks + inks - 1] > 128, f"black: {list(raster[2 * inks:3 * inks])}")


def case_preview(tool, work):
    ppm = os.path.join(work, "p.ppm")
    write_ppm(ppm, 30, 20, lambda x, y: (x * 8, y * 12, 100))
    out = os.path.join(work, "p.png")
    run(tool, "preview", ppm, "-o", out, "--brightness", "20", "--sharpness", "2")
    check(open(out, "rb").read(8) == b"\x89PNG\r\n\x1a\n", "preview is not a PNG")


def case_bad_inputs(tool, work):
    """Every bad input gives a message naming the problem and a non-zero exit."""
    page = os.path.join(work, "chart.png")
    run(tool, "testpage", "-o", page, "--size", "200x150")
    truncated = os.path.join(work, "half.png")
    data = open(page, "rb").read()
    open(truncated, "wb").write(data[:len(data) // 2])
    header_only = os.path.join(work, "header-only.png")
    open(header_only, "wb").write(data[:20])
    garbage = os.path.join(work, "garbage.png")
    open(garbage, "wb").write(b"\x89PNG\r\n\x1a\n" + b"\x00" * 100)
    empty = os.path.join(work, "nothing.ppm")
    open(empty, "wb").write(b"")
    short_pnm = os.path.join(work, "cut-short.ppm")
    open(short_pnm, "wb").write(b"P6\n10 10\n255\n" + b"\x00" * 50)
    huge_pnm = os.path.join(work, "huge.ppm")
    open(huge_pnm, "wb").write(b"P6\n70000 2\n255\n")
    zero_pnm = os.path.join(work, "zero.pgm")
    open(zero_pnm, "wb").write(b"P5\n0 5\n255\n")
    text = os.path.join(work, "text.txt")
    open(text, "wb").write(b"hello")
    # A resource set with a broken matrix, one without a look-up table, and
    # one whose look-up table is cut short.
    res = os.path.join(work, "res")
    shutil.rmtree(res, ignore_errors=True)
    run(tool, "resources", "export", res)
    broken = os.path.join(work, "res-broken-matrix")
    shutil.copytree(res, broken, dirs_exist_ok=True)
    m = bytearray(open(os.path.join(broken, "matrix-600.bin"), "rb").read())
    m[0] = 60
    open(os.path.join(broken, "matrix-600.bin"), "wb").write(m)
    missing = os.path.join(work, "res-missing-lut")
    shutil.copytree(res, missing, dirs_exist_ok=True)
    os.remove(os.path.join(missing, "lut-41.bin"))
    cut = os.path.join(work, "res-cut-lut")
    shutil.copytree(res, cut, dirs_exist_ok=True)
    lut = open(os.path.join(cut, "lut-41.bin"), "rb").read()
    open(os.path.join(cut, "lut-41.bin"), "wb").write(lut[:1000])
    grid = os.path.join(work, "res-bad-grid")
    shutil.copytree(res, grid, dirs_exist_ok=True)
    g = bytearray(open(os.path.join(grid, "grid-500.bin"), "rb").read())
    g[0] = 31
    open(os.path.join(grid, "grid-500.bin"), "wb").write(g)

    out = os.path.join(work, "bad-out")
    cases = [
        (["halftone", os.path.join(work, "no-such.png"), "-o", out], "cannot open"),
        (["halftone", truncated, "-o", out, "--inks", "1"], "truncated"),
        (["halftone", truncated, "-o", out, "--inks", "6", "--method", "matrix"], "truncated"),
        (["halftone", header_only, "-o", out], "not a readable PNG"),
        (["halftone", garbage, "-o", out], "not a readable PNG"),
        (["halftone", empty, "-o", out], "empty"),
        (["halftone", short_pnm, "-o", out, "--inks", "1"], "truncated"),
        (["halftone", huge_pnm, "-o", out], "65535"),
        (["halftone", zero_pnm, "-o", out], "no pixels"),
        (["halftone", text, "-o", out], "not a PNG or PNM"),
        (["halftone", page, "-o", out, "--inks", "3"], "--inks"),
        (["halftone", page, "-o", out, "--inks", "four"], "--inks"),
        (["halftone", page, "-o", out, "--method", "dither"], "--method"),
        (["halftone", page, "-o", out, "--method", "combined", "--inks", "6"], "four inks"),
        (["halftone", page, "-o", out, "--resolution", "300x300"], "--resolution"),
        (["halftone", page, "-o", out, "--brightness", "51"], "--brightness"),
        (["halftone", page, "-o", out, "--contrast", "-51"], "--contrast"),
        (["halftone", page, "-o", out, "-j", "0"], "-j"),
        (["halftone", page, "-o", out, "--fit", "100x"], "--fit"),
        (["halftone", page, "-o", out, "--fit", "70000x10"], "--fit"),
        (["halftone", page, "-o", out, "--frobnicate"], "unknown option"),
        (["halftone", page], "-o"),
        (["halftone", "-o", out], "INPUT"),
        (["halftone", page, "-o", out, "--resources", os.path.join(work, "nowhere")],
         "does not exist"),
        (["halftone", page, "-o", out, "--resources", broken], "threshold matrix 600"),
        (["halftone", page, "-o", out, "--resources", missing], "look-up table 41"),
        (["halftone", page, "-o", out, "--resources", cut], "look-up table 41"),
        (["halftone", page, "-o", out, "--resources", grid], "grid resource 500"),
        (["preview", page, "-o", out + ".png", "--sharpness", "4"], "--sharpness"),
        (["preview", page, "-o", os.path.join(work, "no-dir", "x", "p.png")], "cannot create"),
        (["translate", page, "-o", out + ".pam", "--saturation", "99"], "--saturation"),
        (["resources", "import", res], "resources export"),
        (["testpage", "-o", out + ".png", "--size", "0x10"], "--size"),
        (["frobnicate"], "unknown command"),
    ]
    for args, needle in cases:
        result = run(tool, *args, expect_ok=False)
        label = " ".join(os.path.basename(a) for a in args)
        check(result.returncode != 0, f"{label}: exit 0")
        check(result.returncode < 128 and result.returncode > 0,
              f"{label}: crashed ({result.returncode})\n{result.stderr}")
        check(result.stderr.startswith("virudozi: "), f"{label}: {result.stderr}")
        check(needle in result.stderr, f"{label}: message lacks '{needle}':\n{result.stderr}")
        # A file named in the message is named once.
        for arg in args[1:2]:
            check(result.stderr.count(arg) <= 1, f"{label}: {result.stderr}")
        # A page that failed leaves no partial planes.
        if os.path.isdir(out):
            planes = [f for f in os.listdir(out) if f.endswith(".pbm")]
            check(not planes, f"{label}: left {planes} behind")


def case_help_and_usage(tool, work):
    """Each command has its own help on standard output; usage errors exit 2
    with one message naming the option, and options and operands mean the
    same wherever they stand."""
    commands = {(): ["halftone", "preview", "translate", "resources", "testpage", "--version"],
                ("halftone",): ["-o", "--inks", "--method", "--resolution", "--sub-mode",
                                "--resources", "--fit", "--brightness", "--blue-offset", "-j",
                                "--preview-size", "--quiet"],
                ("preview",): ["-o", "--fit", "--brightness", "--sharpness"],
                ("translate",): ["-o", "--inks", "--method", "--fit", "--saturation"],
                ("resources",): ["export"],
                ("resources", "export"): ["DIR"],
                ("testpage",): ["-o", "--size"]}
    for words, options in commands.items():
        for asked in (["help", *words], [*words, "--help"], [*words, "-h"]):
            result = run(tool, *asked)
            check(result.stderr == "", f"{asked}: {result.stderr}")
            for option in options:
                check(re.search(r"(^|\s|,)" + re.escape(option) + r"\b", result.stdout),
                      f"{' '.join(asked)} lacks {option}:\n{result.stdout}")
    check(run(tool, "--version").stdout.startswith("virudozi "), "--version")
    result = run(tool, expect_ok=False)
    check(result.returncode == 2 and "halftone" in result.stderr, "no command: help on stderr")

    page = os.path.join(work, "-page.png")
    run(tool, "testpage", "-o", page, "--size", "20x10")
    # "--" ends the options: a file may start with '-'; "=" and a value
    # after the option are the same; a later value wins; a negative value is
    # a value.
    out = os.path.join(work, "out")
    run(tool, "halftone", "--inks=1", "-o", out, "--brightness", "-20", "--inks", "6", "-j1",
        "--quiet", "--", page)
    check(sorted(os.listdir(out)) == sorted([n + ".pbm" for n in INKS[6]] + ["preview.png"]),
          f"{sorted(os.listdir(out))}")
    pam = os.path.join(work, "p.pam")
    run(tool, "translate", "-o", pam, "--", page)
    check(open(pam, "rb").read(2) == b"P7", "translate after --")

    cases = [
        (["halftone", page, "-o"], "-o needs a value"),
        (["halftone", "-o", out, "--inks"], "--inks needs a value"),
        (["halftone", "-o", out, "--", page, "--inks", "3"], "cannot open"),
        (["halftone", page, "-o", out, "--sharpness", "2"],
         "--sharpness does not apply to 'halftone'"),
        (["preview", "-o", out + ".png", "--inks", "4", "--", page],
         "--inks does not apply to 'preview'"),
        (["preview", page, page, "-o", out + ".png"], "'preview' takes one INPUT"),
        (["translate", "-o", out + ".pam"], "'translate' takes one INPUT"),
        (["testpage", "-o", out + ".png", "extra"], "'testpage' does not take 'extra'"),
        (["testpage", "-o", out + ".png", "--", "extra"], "'testpage' does not take 'extra'"),
        (["resources"], "'resources' needs a command: export"),
        (["resources", "export", "a", "b"], "resources export DIR"),
        (["--frobnicate"], "unknown option --frobnicate"),
    ]
    for args, needle in cases:
        result = run(tool, *args, expect_ok=False)
        label = " ".join(args)
        check(result.returncode == (1 if needle == "cannot open" else 2),
              f"{label}: exit {result.returncode}\n{result.stderr}")
        first = result.stderr.splitlines()[0] if result.stderr else ""
        check(first.startswith("virudozi: ") and needle in first, f"{label}: {result.stderr}")


def main():
    tool, case, work = sys.argv[1], sys.argv[2], sys.argv[3]
    work = os.path.join(work, case)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    try:
        m = re.fullmatch(r"halftone_(\d)_(\w+?)_(\d+x\d+)", case)
        if m:
            case_halftone(tool, work, int(m.group(1)), m.group(2), m.group(3))
        else:
            globals()["case_" + case](tool, work)
    except Failure as e:
        print(f"FAIL: {e}")
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
