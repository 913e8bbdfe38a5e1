#!/usr/bin/env python3
"""End-to-end tests of the virudozi tool: python3 cli_test.py TOOL CASE WORKDIR.

Each case exits 0 when it passes and 1 on failure. Every colour type and
method is built: a job that does not run is a failure.
"""
import ctypes
import ctypes.util
import math
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import zlib

class Failure(Exception):
    pass


def run(tool, *args, expect_ok=True, timeout=300):
    result = subprocess.run([tool, *args], capture_output=True, text=True, timeout=timeout)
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
        # Pure cyan lands on the cyan plane (or light cyan), never on
        # magenta; sRGB cyan is greener than cyan ink, so some yellow joins.
        cyan = os.path.join(work, "cyan.ppm")
        write_ppm(cyan, 40, 24, lambda x, y: (0, 255, 255))
        _, result = halftone(tool, work, [cyan], inks, method, resolution)
        cover = coverage(result.stdout)
        cyan_dots = cover["cyan"] + cover.get("light-cyan", 0)
        check(cyan_dots > 50, f"cyan page: {cover}")
        check(cover["yellow"] < cyan_dots / 2 and cover["magenta"] == 0, f"cyan page: {cover}")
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


def case_installed_tables(tool, work):
    """The default set's look-up tables are the ones the build made into its
    data folder (share/virudozi beside the folder above the tool's), read
    from there: a run with a fresh home writes no cache."""
    data = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(tool))), "share",
                        "virudozi")
    folders = [name for name in os.listdir(data) if name.startswith("tables-")]
    check(len(folders) == 1, f"the data folder holds {os.listdir(data)}")
    tables = os.path.join(data, folders[0])
    home = os.path.join(work, "home")
    os.makedirs(home)
    env = {k: v for k, v in os.environ.items() if k != "XDG_CACHE_HOME"}
    env["HOME"] = home
    out = os.path.join(work, "defaults")
    result = subprocess.run([tool, "resources", "export", out], capture_output=True, text=True,
                            env=env)
    check(result.returncode == 0, result.stderr)
    luts = sorted(name for name in os.listdir(out) if name.startswith("lut-"))
    check(luts == sorted(name for name in os.listdir(tables) if name.startswith("lut-")),
          f"tables {luts} and {os.listdir(tables)}")
    for name in luts:
        check(open(os.path.join(out, name), "rb").read() ==
              open(os.path.join(tables, name), "rb").read(), f"{name} is not the data folder's")
    check(os.listdir(home) == [], f"the run wrote {os.listdir(home)} into its home")


def case_printer_resolutions(tool, work):
    """Every resolution --resolution takes prints through the tables of its
    ratio (the kernels choose by the ratio alone): the same dots as 720x720,
    1440x720 or 720x1440, for every ink count and method, and the sub-mode 1
    kernels at twice the horizontal resolution vertically."""
    # The help wraps its descriptions: read it as one line.
    help_text = " ".join(run(tool, "halftone", "--help").stdout.split())
    listed = re.search(r"horizontal x vertical dpi: (.*?) --sub-mode", help_text).group(1)
    resolutions = re.findall(r"(\d+)x(\d+)", listed)
    check(len(resolutions) >= 9, f"resolutions {listed}")
    page = os.path.join(work, "chart.png")
    run(tool, "testpage", "-o", page, "--size", "90x50")

    def planes(inks, method, resolution, extra):
        out, _ = halftone(tool, work, [page], inks, method, resolution, ("--quiet", *extra))
        return [read_pbm(os.path.join(out, name + ".pbm")) for name in INKS[inks]]
    calibrated = {}
    for h, v in resolutions:
        h, v = int(h), int(v)
        same = "1440x720" if h == 2 * v else "720x1440" if v == 2 * h else "720x720"
        jobs = [(inks, method, ()) for inks in (1, 4, 6) for method in METHODS[inks]]
        if v == 2 * h:
            jobs += [(inks, "diffusion", ("--sub-mode", "1")) for inks in (1, 4)]
        for inks, method, extra in jobs:
            key = (inks, method, extra, same)
            if key not in calibrated:
                calibrated[key] = planes(inks, method, same, extra)
            check(planes(inks, method, f"{h}x{v}", extra) == calibrated[key],
                  f"{h}x{v}, {inks} inks, {method} {' '.join(extra)}: not the dots of {same}")


def check_light_and_dark_inks(tool, work, method, resolution):
    """Six inks: pale tones print with the light inks alone, deep ones with
    the dark inks on most dots (the light inks fill the few they leave),
    middle tones with both (the light ink on most dots, the dark ink on the
    rest)."""
    # Three bands of blue (cyan and magenta), pale to deep; no black and
    # next to no yellow anywhere (colour matching may add a trace to keep
    # the hue).
    bands = [(217, 217, 255), (160, 160, 255), (0, 0, 255)]
    page = os.path.join(work, "blues.ppm")
    write_ppm(page, 96, 24, lambda x, y: bands[x // 32])
    out, _ = halftone(tool, work, [page], 6, method, resolution, tag="-blues")
    share = {name: [dot_share(os.path.join(out, name + ".pbm"), 32 * b, 32 * b + 32)
                    for b in range(3)] for name in INKS[6]}
    for dark, light in [("cyan", "light-cyan"), ("magenta", "light-magenta")]:
        pale, middle, deep = zip(share[dark], share[light])
        check(pale[0] == 0 and pale[1] > 0.3, f"pale band: {dark}, {light} {pale}")
        check(middle[0] > 0.03 and middle[1] > 0.3, f"middle band: {dark}, {light} {middle}")
        check(deep[0] > 0.6 and deep[1] < deep[0] / 2, f"deep band: {dark}, {light} {deep}")
    check(all(v == 0 for v in share["black"]) and all(v < 0.02 for v in share["yellow"]),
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


def ink_set_colours(tool, inks):
    """The print model's colour of every set of inks (bit k: plane k), in
    linear-light sRGB, as the tool reports it."""
    result = run(tool, "check-colour", "--ink-sets", "--inks", str(inks))
    colours = {}
    for line in result.stdout.splitlines():
        match = re.match(r"set (\d+): linear sRGB ([-+.\deE]+) ([-+.\deE]+) ([-+.\deE]+)", line)
        if match:
            colours[int(match.group(1))] = [float(v) for v in match.groups()[1:]]
    check(sorted(colours) == list(range(1 << inks)), f"ink sets of {inks} inks: {sorted(colours)}")
    return colours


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


def expected_preview(planes, inks, resolution, max_side, colours):
    """The simulated print computed dot by dot: each dot's set of inks has
    its colour (`colours`, linear light, unclipped), the dots of a preview
    pixel average their colours, and only the mean is clipped to sRGB."""
    width, height = planes[0][0], planes[0][1]
    res1, res2 = (int(v) for v in resolution.split("x"))

    def lround(v):
        return math.floor(v + 0.5)

    def to_srgb(v):
        v = min(max(v, 0.0), 1.0)
        v = v * 12.92 if v <= 0.0031308 else 1.055 * v ** (1 / 2.4) - 0.055
        return lround(v * 255)

    wide, high = width / res1, height / res2
    per_inch = min(max_side / wide, max_side / high, min(res1, res2))
    pw = min(max(lround(wide * per_inch), 1), width)
    ph = min(max(lround(high * per_inch), 1), height)
    row_bytes = (width + 7) // 8
    sums = [[0.0, 0.0, 0.0] for _ in range(pw * ph)]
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
                sums[i][c] += colours[ink_set][c]
    rows = []
    for py in range(ph):
        row = bytearray()
        for px in range(pw):
            i = py * pw + px
            row += bytes(to_srgb(s / area[i]) for s in sums[i])
        rows.append(bytes(row))
    return pw, ph, rows


def case_print_preview(tool, work):
    """preview.png is the print computed dot by dot, for every ink count,
    also when a preview pixel gathers hundreds of dot rows: within one level
    of the unrounded mean (the preview sums its dots in 12-bit steps)."""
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
        want = expected_preview(planes, inks, resolution, side, ink_set_colours(tool, inks))
        check(got[:2] == want[:2], f"{inks} inks, {page}: preview is {got[:2]}, not {want[:2]}")
        for y, (a, b) in enumerate(zip(got[2], want[2])):
            check(max(abs(u - v) for u, v in zip(a, b)) <= 1,
                  f"{inks} inks {method}, {os.path.basename(page)}: preview row {y} "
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
                     "directory-204.bin", "directory-205.bin", "grid-500.bin", "matrix-600.bin",
                     "matrix-601.bin", "README.txt"]:
        check(expected in names, f"export lacks {expected}: {names}")
    matrix = open(os.path.join(res, "matrix-600.bin"), "rb").read()
    check(matrix[:4] == bytes([128, 128, 2, 0]) and len(matrix) == 4 + 2 * 16384, "matrix header")
    matrix = open(os.path.join(res, "matrix-601.bin"), "rb").read()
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

    # A set made before the combined method and the sub-mode 1 diffusion had
    # tables of their own (no rows with their row keys 104 and 204, no tables
    # 47 to 50) still serves them by the rows of their number of inks: as the
    # default set does with the matrix table in table 47's place and the
    # diffusion table 43 in table 50's.
    older, swapped = os.path.join(work, "older"), os.path.join(work, "swapped")
    for folder in (older, swapped):
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(res, folder)
    shutil.copyfile(os.path.join(res, "lut-44.bin"), os.path.join(swapped, "lut-47.bin"))
    shutil.copyfile(os.path.join(res, "lut-43.bin"), os.path.join(swapped, "lut-50.bin"))
    for lut in (47, 48, 49, 50):
        os.remove(os.path.join(older, f"lut-{lut}.bin"))
    table = os.path.join(older, "modetable-0.txt")
    lines = open(table).readlines()
    kept = [line for line in lines if not re.fullmatch(r"\d+\t.*\t[12]04", line.rstrip("\n"))]
    # A combined row for each of the nine resolutions, a sub-mode 1 row for
    # 720x1440 and 600x1200.
    check(len(kept) == len(lines) - 11, f"combined and sub-mode 1 rows of the mode table: {lines}")
    open(table, "w").writelines(kept)
    for job, extra in (("combined", ("--method", "combined")),
                       ("sub-mode 1 diffusion", ("--method", "diffusion", "--resolution",
                                                 "720x1440", "--sub-mode", "1"))):
        planes = {}
        for name, folder in (("default", res), ("older", older), ("swapped", swapped)):
            out = os.path.join(work, f"{job.replace(' ', '-')}-{name}")
            shutil.rmtree(out, ignore_errors=True)
            run(tool, "halftone", page, "-o", out, *extra, "--resources", folder, "--quiet")
            planes[name] = [open(os.path.join(out, ink + ".pbm"), "rb").read() for ink in INKS[4]]
        check(planes["older"] == planes["swapped"], f"an older set's {job} job: not its old table")
        check(planes["older"] != planes["default"], f"the {job} job has no table of its own")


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
    # A look-up table whose dark dot percentage the halftoning cannot use:
    # the table is to blame, not the matrix that trips over it.
    dark = os.path.join(work, "res-dark-lut")
    shutil.copytree(res, dark, dirs_exist_ok=True)
    lut = bytearray(open(os.path.join(dark, "lut-44.bin"), "rb").read())
    lut[50:52] = (13000).to_bytes(2, "big")
    open(os.path.join(dark, "lut-44.bin"), "wb").write(lut)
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
        (["halftone", text, "-o", out], "not a PNG, PNM"),
        (["halftone", page, "-o", out, "--inks", "3"], "--inks"),
        (["halftone", page, "-o", out, "--inks", "four"], "--inks"),
        (["halftone", page, "-o", out, "--method", "dither"], "--method"),
        (["halftone", page, "-o", out, "--method", "combined", "--inks", "6"], "four inks"),
        (["halftone", page, "-o", out, "--resolution", "350x350"], "--resolution"),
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
        (["halftone", page, "-o", out, "--method", "diffusion", "--resources", missing],
         "look-up table 41"),
        (["halftone", page, "-o", out, "--method", "diffusion", "--resources", cut],
         "look-up table 41"),
        (["halftone", page, "-o", out, "--resources", grid], "grid resource 500"),
        (["halftone", page, "-o", out, "--resources", dark],
         "look-up table 44 (lut-44.bin in " + dark + ") is unusable: dark dot percentage 13000"),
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
                                "--preview-size", "--quiet", "--input-profile"],
                ("preview",): ["-o", "--fit", "--brightness", "--sharpness", "--input-profile",
                               "--quiet"],
                ("translate",): ["-o", "--inks", "--method", "--fit", "--saturation",
                                 "--input-profile", "--quiet"],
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
        # Asking for the help of a command that does not exist names it.
        (["NOSUCHCOMMAND", "--help"], "unknown command 'NOSUCHCOMMAND'"),
        (["help", "NOSUCHCOMMAND"], "unknown command 'NOSUCHCOMMAND'"),
        (["resources", "NOSUCH", "--help"], "unknown command 'resources NOSUCH'"),
    ]
    for args, needle in cases:
        result = run(tool, *args, expect_ok=False)
        label = " ".join(args)
        check(result.returncode == (1 if needle == "cannot open" else 2),
              f"{label}: exit {result.returncode}\n{result.stderr}")
        first = result.stderr.splitlines()[0] if result.stderr else ""
        check(first.startswith("virudozi: ") and needle in first, f"{label}: {result.stderr}")
# ---- Inputs: streams, hostile files, every format ---------------------------

MAKE_IMAGES = os.environ.get("VIRUDOZI_MAKE_IMAGES", "")


def make_image(*args):
    result = subprocess.run([MAKE_IMAGES, *args], capture_output=True, text=True, timeout=60)
    check(result.returncode == 0, f"make_images {' '.join(args)}: {result.stderr}")


def write_pam(path, width, height, samples, depth, maxval=255, tupltype=None):
    """A PAM of `samples(x, y)` (depth values in 0..maxval per pixel)."""
    with open(path, "wb") as f:
        f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\n" % (width, height, depth, maxval))
        if tupltype:
            f.write(b"TUPLTYPE %s\n" % tupltype.encode())
        f.write(b"ENDHDR\n")
        size = 2 if maxval > 255 else 1
        f.write(b"".join(v.to_bytes(size, "big") for y in range(height) for x in range(width)
                         for v in samples(x, y)))


def blocks(x, y):
    """Flat 8 x 8 blocks of varied colours: JPEG at quality 100 without
    subsampling gives them back exactly."""
    bx, by = x // 8, y // 8
    return ((bx * 53 + by * 17) % 256, (bx * 11 + by * 71 + 40) % 256, (bx * by * 29 + 90) % 256)


def grey_blocks(x, y):
    g = blocks(x, y)[1]
    return (g, g, g)


def snapshot(folder):
    """Every file under `folder` and its bytes."""
    files = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            if os.path.isfile(path):
                files[path] = open(path, "rb").read()
    return files


def same_planes(a, b, inks, label):
    for name in INKS[inks]:
        check(open(os.path.join(a, name + ".pbm"), "rb").read() ==
              open(os.path.join(b, name + ".pbm"), "rb").read(),
              f"{label}: {name} differs from the reference")


def case_standard_input(tool, work):
    """'-' reads standard input; a pipe gives what the file gives, for every
    command and for formats that need to seek (TIFF)."""
    page = os.path.join(work, "page.png")
    run(tool, "testpage", "-o", page, "--size", "120x90")
    ppm = os.path.join(work, "page.ppm")
    write_ppm(ppm, 40, 24, blocks)
    pam = os.path.join(work, "page.pam")
    write_pam(pam, 40, 24, blocks, 3, tupltype="RGB")
    inputs = [page, ppm]
    if MAKE_IMAGES:
        tif = os.path.join(work, "page.tif")
        make_image("tiff", tif, pam, "lzw")
        raster = os.path.join(work, "page.pwg")
        make_image("raster", raster, "720x720:" + pam)
        inputs += [tif]
    for source in inputs:
        name = os.path.basename(source)
        from_file = os.path.join(work, "file-" + name)
        from_pipe = os.path.join(work, "pipe-" + name)
        run(tool, "halftone", source, "-o", from_file, "--quiet")
        with open(source, "rb") as f:
            result = subprocess.run([tool, "halftone", "-", "-o", from_pipe], stdin=f,
                                    capture_output=True, text=True, timeout=60)
        check(result.returncode == 0, f"{name} through a pipe: {result.stderr}")
        check(result.stdout.startswith("standard input: "), f"summary: {result.stdout}")
        same_planes(from_file, from_pipe, 4, f"{name} through a pipe")
        for command, suffix in [("translate", ".pam"), ("preview", ".png")]:
            a, b = from_file + suffix, from_pipe + suffix
            run(tool, command, source, "-o", a)
            with open(source, "rb") as f:
                result = subprocess.run([tool, command, "-", "-o", b], stdin=f,
                                        capture_output=True, text=True, timeout=60)
            check(result.returncode == 0, f"{command} {name} through a pipe: {result.stderr}")
            check(open(a, "rb").read() == open(b, "rb").read(), f"{command} {name}: differs")
    # A named pipe is read as it comes, once.
    fifo = os.path.join(work, "fifo")
    os.mkfifo(fifo)
    writer = subprocess.Popen(["sh", "-c", f"cat '{page}' > '{fifo}'"])
    out = os.path.join(work, "fifo-out")
    run(tool, "halftone", fifo, "-o", out, "--quiet")
    writer.wait(timeout=60)
    same_planes(os.path.join(work, "file-page.png"), out, 4, "named pipe")
    if MAKE_IMAGES:
        out = os.path.join(work, "pipe-raster")
        with open(raster, "rb") as f:
            result = subprocess.run([tool, "halftone", "-", "-o", out], stdin=f,
                                    capture_output=True, text=True, timeout=60)
        check(result.returncode == 0, f"raster through a pipe: {result.stderr}")
        same_planes(os.path.join(work, "file-page.ppm"), os.path.join(out, "page-1"), 4,
                    "raster through a pipe")


def interlaced_png(path, width, height):
    """A tiny interlaced PNG that declares width x height and holds almost
    nothing."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(
            ">I", zlib.crc32(kind + body))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 1)))
        f.write(chunk(b"IDAT", zlib.compress(b"\0" * 4)))
        f.write(chunk(b"IEND", b""))


def case_hostile_inputs(tool, work):
    """Bombs, directories, pipes and damaged files of every format: one line
    naming the input and the reason, exit 1, no planes, nothing changed."""
    import resource
    inputs = os.path.join(work, "in")
    os.makedirs(inputs)
    bomb = os.path.join(inputs, "bomb.png")
    interlaced_png(bomb, 65535, 65535)
    check(os.path.getsize(bomb) == 69, f"the bomb is {os.path.getsize(bomb)} bytes")
    tall = os.path.join(inputs, "tall.png")
    interlaced_png(tall, 9000, 9000)
    ppm = os.path.join(inputs, "page.ppm")
    write_ppm(ppm, 64, 40, blocks)
    pam = os.path.join(inputs, "page.pam")
    write_pam(pam, 64, 40, blocks, 3, tupltype="RGB")
    bad_pam = os.path.join(inputs, "bad.pam")
    open(bad_pam, "wb").write(b"P7\nWIDTH 4\nHEIGHT 4\nDEPTH 5\nMAXVAL 255\nENDHDR\n" + bytes(80))
    no_end = os.path.join(inputs, "no-end.pam")
    open(no_end, "wb").write(b"P7\nWIDTH 4\nHEIGHT 4\nDEPTH 3\n")
    short_pam = os.path.join(inputs, "short.pam")
    open(short_pam, "wb").write(open(pam, "rb").read()[:-100])
    cases = [
        ([bomb], "65535 x 65535 pixels, more than the budget of 1073741824 pixels"),
        ([bomb, bomb, "-j", "2"], "budget"),
        ([tall], "interlaced PNG of 9000 x 9000 pixels is decoded whole"),
        # Raised, the budget lets the decoding start; the file then runs out.
        ([tall, "--max-pixels", "90000000"], "truncated"),
        ([ppm, "--max-pixels", "2000"], "64 x 40 pixels, more than the budget of 2000 pixels"),
        ([inputs], "is a directory"),
        ([bad_pam], "depth 5"),
        ([no_end], "no ENDHDR"),
        ([short_pam], "truncated"),
    ]
    if MAKE_IMAGES:
        tif = os.path.join(inputs, "page.tif")
        make_image("tiff", tif, pam, "deflate")
        data = open(tif, "rb").read()
        short_tif = os.path.join(inputs, "short.tif")
        open(short_tif, "wb").write(data[:len(data) // 2])
        bad_tif = os.path.join(inputs, "bad.tif")
        open(bad_tif, "wb").write(b"II*\0" + b"\xff" * 60)
        jpg = os.path.join(inputs, "page.jpg")
        make_image("jpeg", jpg, pam)
        data = open(jpg, "rb").read()
        short_jpg = os.path.join(inputs, "short.jpg")
        scan = data.index(b"\xff\xda")  # cut in the middle of the pixels
        open(short_jpg, "wb").write(data[:(scan + len(data)) // 2])
        prog = os.path.join(inputs, "progressive.jpg")
        make_image("jpeg", prog, pam, "progressive")
        raster = os.path.join(inputs, "page.pwg")
        make_image("raster", raster, "720x720:" + pam, "720x720:" + pam)
        data = open(raster, "rb").read()
        short_raster = os.path.join(inputs, "short.pwg")
        # Cut in the second page's pixels (a stream cut inside a page header
        # cannot be told from one that ends there).
        open(short_raster, "wb").write(data[:len(data) - 10])
        bad_raster = os.path.join(inputs, "bad.pwg")
        open(bad_raster, "wb").write(b"RaS2" + b"\x00" * 100)
        # A first page declaring lines of 3 GB: refused by its size before
        # libcups allocates such a line (which small_memory would not allow).
        huge_line = bytearray(data)
        struct.pack_into(">I", huge_line, 4 + 372, 1000000000)  # cupsWidth
        struct.pack_into(">I", huge_line, 4 + 392, 3000000000)  # cupsBytesPerLine
        huge_raster = os.path.join(inputs, "huge-line.pwg")
        open(huge_raster, "wb").write(bytes(huge_line))
        # The same on the second page, whose header goes to libcups before the
        # reader sees it: a line of 300 MB is allocated by libcups (and never
        # touched), then refused by its size; a line of 2 GB or more libcups
        # refuses itself, which must not read as the end of the stream. The
        # first page is kept either way.
        second = data.index(b"PwgRaster", data.index(b"PwgRaster") + 1)
        later_lines = []
        for name, width in [("later-300mb-line.pwg", 100000000), ("later-3gb-line.pwg", 1000000000)]:
            later = bytearray(data)
            struct.pack_into(">I", later, second + 372, width)  # cupsWidth
            struct.pack_into(">I", later, second + 392, 3 * width)  # cupsBytesPerLine
            later_lines.append(os.path.join(inputs, name))
            open(later_lines[-1], "wb").write(bytes(later))
        odd_dpi = os.path.join(inputs, "350dpi.pwg")
        make_image("raster", odd_dpi, "350x350:" + pam)
        cases += [
            ([short_tif], "short.tif: "),
            ([bad_tif], "not a readable TIFF"),
            ([short_jpg], "truncated"),
            ([prog, "--max-pixels", "2000"], "more than the budget of 2000 pixels"),
            ([short_raster], "page 2: damaged or truncated"),
            ([bad_raster], "CUPS raster"),
            ([huge_raster], "at most 65535 per side"),
            ([later_lines[0]], "page 2: image is 100000000 x 40 pixels; at most 65535 per side"),
            ([later_lines[1]], "page 2: has a page header that cannot be read"),
            ([odd_dpi], "350 x 350 dpi"),
        ]
    before = snapshot(inputs)
    out = os.path.join(work, "out")
    for extra in cases:
        args, needle = extra
        shutil.rmtree(out, ignore_errors=True)
        label = " ".join(os.path.basename(a) for a in args)

        def small_memory():
            # Far less than any of these files would take decoded whole (a
            # sanitizer build maps terabytes of shadow memory: no limit).
            if "ASAN_OPTIONS" not in os.environ:
                resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
        result = subprocess.run([tool, "halftone", *args, "-o", out, "--quiet"],
                                capture_output=True, text=True, timeout=60,
                                preexec_fn=small_memory)
        check(result.returncode == 1, f"{label}: exit {result.returncode}\n{result.stderr}")
        lines = result.stderr.splitlines()
        check(lines and all(line.startswith("virudozi: " + args[0] + ": ") or
                            line.startswith("virudozi: " + args[0] + " page ") for line in lines),
              f"{label}: {result.stderr}")
        check(len(lines) == args.count(args[0]) or "page" in needle, f"{label}: {result.stderr}")
        check(needle in result.stderr, f"{label}: message lacks '{needle}':\n{result.stderr}")
        planes = [f for _, _, names in os.walk(out) for f in names if f.endswith(".pbm")]
        if "page 2" not in needle:
            check(not planes, f"{label}: left {planes} behind")
        else:
            check(sorted(os.listdir(out)) == ["page-1"] and len(planes) == 4,
                  f"{label}: the first page not kept whole: {planes}")
    check(snapshot(inputs) == before, "an input was changed")
    # Empty standard input.
    result = subprocess.run([tool, "halftone", "-", "-o", out], stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, timeout=60)
    check(result.returncode == 1 and "standard input: file is empty" in result.stderr,
          f"empty stdin: {result.stderr}")
    for bad in ["0", "-5", "lots"]:
        result = run(tool, "halftone", ppm, "-o", out, "--max-pixels", bad, expect_ok=False)
        check(result.returncode == 2 and "--max-pixels" in result.stderr,
              f"--max-pixels {bad}: {result.returncode} {result.stderr}")


def translated(tool, source, inks=4, extra=()):
    out = source + f".{inks}.pam"
    run(tool, "translate", source, "-o", out, "--inks", str(inks), *extra)
    return open(out, "rb").read()


def case_input_formats(tool, work):
    """Every reader and bit depth gives the ink values that the PPM or PGM of
    the same pixels gives."""
    check(MAKE_IMAGES, "no make_images helper")
    width, height = 44, 27
    rgb = os.path.join(work, "ref.ppm")
    write_ppm(rgb, width, height, blocks)
    grey = os.path.join(work, "ref-grey.ppm")
    write_ppm(grey, width, height, grey_blocks)
    # Half-transparent pixels over white paper.
    def over_white(v, a):
        return (v * a + 255 * (255 - a) + 127) // 255
    alpha = lambda x, y: (x * 23 + y * 5) % 256
    rgba_ref = os.path.join(work, "ref-rgba.ppm")
    write_ppm(rgba_ref, width, height,
              lambda x, y: tuple(over_white(v, alpha(x, y)) for v in blocks(x, y)))
    grey_alpha_ref = os.path.join(work, "ref-grey-alpha.ppm")
    write_ppm(grey_alpha_ref, width, height,
              lambda x, y: (over_white(blocks(x, y)[1], alpha(x, y)),) * 3)
    bw = lambda x, y: 1 if (x // 3 + y // 2) % 3 else 0
    bw_ref = os.path.join(work, "ref-bw.ppm")
    write_ppm(bw_ref, width, height, lambda x, y: (255 * bw(x, y),) * 3)

    def pam(name, samples, depth, maxval=255, tupltype=None):
        path = os.path.join(work, name + ".pam")
        write_pam(path, width, height, samples, depth, maxval, tupltype)
        return path
    wide = lambda f: (lambda x, y: tuple(v * 257 for v in f(x, y)))
    pams = {
        "rgb8": pam("rgb8", blocks, 3, tupltype="RGB"),
        "rgb16": pam("rgb16", wide(blocks), 3, 65535, "RGB"),
        "grey8": pam("grey8", lambda x, y: blocks(x, y)[1:2], 1, tupltype="GRAYSCALE"),
        "grey16": pam("grey16", lambda x, y: (blocks(x, y)[1] * 257,), 1, 65535, "GRAYSCALE"),
        "rgba8": pam("rgba8", lambda x, y: blocks(x, y) + (alpha(x, y),), 4,
                     tupltype="RGB_ALPHA"),
        "greya8": pam("greya8", lambda x, y: (blocks(x, y)[1], alpha(x, y)), 2,
                      tupltype="GRAYSCALE_ALPHA"),
        "bw": pam("bw", lambda x, y: (bw(x, y),), 1, 1, "BLACKANDWHITE"),
        # No type: the depth tells.
        "untyped": pam("untyped", blocks, 3),
    }
    table = [
        # (input, reference)
        (pams["rgb8"], rgb), (pams["rgb16"], rgb), (pams["untyped"], rgb),
        (pams["grey8"], grey), (pams["grey16"], grey), (pams["rgba8"], rgba_ref),
        (pams["greya8"], grey_alpha_ref), (pams["bw"], bw_ref),
    ]

    def made(kind, name, source, *flags):
        path = os.path.join(work, name)
        make_image(kind, path, source, *flags)
        return path
    table += [
        (made("tiff", "rgb8.tif", pams["rgb8"]), rgb),
        (made("tiff", "rgb16.tif", pams["rgb16"], "lzw"), rgb),
        (made("tiff", "rgb8-tiled.tif", pams["rgb8"], "tiled", "deflate"), rgb),
        (made("tiff", "rgb16-tiled.tif", pams["rgb16"], "tiled"), rgb),
        (made("tiff", "grey8.tif", pams["grey8"], "deflate"), grey),
        (made("tiff", "grey16.tif", pams["grey16"]), grey),
        (made("tiff", "grey8-white.tif", pams["grey8"], "miniswhite"), grey),
        (made("tiff", "bw.tif", pams["bw"]), bw_ref),
        # 1-bit tiles: rows of packed bits, two bytes to a 16-pixel tile row.
        (made("tiff", "bw-tiled.tif", pams["bw"], "tiled", "miniswhite"), bw_ref),
        (made("tiff", "bw-white.tif", pams["bw"], "miniswhite"), bw_ref),
        (made("tiff", "rgba8.tif", pams["rgba8"]), rgba_ref),
        (made("tiff", "greya8.tif", pams["greya8"], "lzw"), grey_alpha_ref),
        (made("jpeg", "rgb.jpg", pams["rgb8"]), rgb),
        (made("jpeg", "grey.jpg", pams["grey8"]), grey),
        (made("jpeg", "progressive.jpg", pams["rgb8"], "progressive"), rgb),
    ]
    for depth_pam, ref in [(pams["rgb8"], rgb), (pams["rgb16"], rgb), (pams["grey8"], grey),
                           (pams["grey16"], grey), (pams["bw"], bw_ref)]:
        name = os.path.basename(depth_pam)[:-4] + ".pwg"
        path = os.path.join(work, name)
        make_image("raster", path, "720x720:" + depth_pam)
        table.append((path, ref))
    references = {}
    for source, ref in table:
        if ref not in references:
            references[ref] = translated(tool, ref, 6)
        got = translated(tool, source, 6)
        check(got == references[ref], f"{os.path.basename(source)}: ink values differ from "
                                      f"{os.path.basename(ref)}")
    # A JPEG-compressed TIFF is lossy: it reads, at the size it states.
    lossy = made("tiff", "lossy.tif", pams["rgb8"], "jpeg")
    result = run(tool, "halftone", lossy, "-o", os.path.join(work, "lossy"))
    check(f"{width} x {height} dots" in result.stdout, result.stdout)


def cmyk_blocks(x, y):
    bx, by = x // 8, y // 8
    return ((bx * 61) % 256, (by * 83) % 256, (bx * by * 37) % 256, ((bx + by) * 45) % 256)


def case_cmyk_input(tool, work):
    """CMYK pages go to the four-ink diffusion kernels as ink values, the same
    from every format; other jobs and commands refuse them."""
    check(MAKE_IMAGES, "no make_images helper")
    width, height = 48, 32
    pam = os.path.join(work, "cmyk.pam")
    write_pam(pam, width, height, cmyk_blocks, 4, tupltype="CMYK")
    pam16 = os.path.join(work, "cmyk16.pam")
    write_pam(pam16, width, height, lambda x, y: tuple(v * 257 for v in cmyk_blocks(x, y)), 4,
              65535, "CMYK")
    sources = [pam16]
    for kind, name, source, flags in [("tiff", "cmyk.tif", pam, ()),
                                      ("tiff", "cmyk16.tif", pam16, ("lzw",)),
                                      ("tiff", "cmyk-tiled.tif", pam, ("tiled",)),
                                      ("jpeg", "cmyk.jpg", pam, ())]:
        path = os.path.join(work, name)
        make_image(kind, path, source, *flags)
        sources.append(path)
    raster = os.path.join(work, "cmyk.pwg")
    make_image("raster", raster, "720x720:" + pam)
    reference = os.path.join(work, "ref")
    result = run(tool, "halftone", pam, "-o", reference, "--inks", "4")
    check("CMYK ink values without colour matching" in result.stdout, result.stdout)
    for source in sources:
        out = os.path.join(work, "out-" + os.path.basename(source))
        run(tool, "halftone", source, "-o", out, "--inks", "4", "--quiet")
        same_planes(reference, out, 4, os.path.basename(source))
    out = os.path.join(work, "out-raster")
    run(tool, "halftone", raster, "-o", out, "--quiet")
    same_planes(reference, os.path.join(out, "page-1"), 4, "CMYK raster")

    # Each ink's plane follows its own value alone, and full magenta, yellow
    # and black together still print (the kernels take bytes 1..3 all at
    # 255 for white paper).
    stripes = os.path.join(work, "stripes.pam")
    inks = [(255, 0, 0, 0), (0, 255, 0, 0), (0, 0, 255, 0), (0, 0, 0, 255),
            (0, 255, 255, 255), (0, 0, 0, 0)]
    write_pam(stripes, 60, 20, lambda x, y: inks[x // 10], 4, tupltype="CMYK")
    out = os.path.join(work, "stripes")
    run(tool, "halftone", stripes, "-o", out, "--quiet")
    for k, name in enumerate(INKS[4]):
        plane = os.path.join(out, name + ".pbm")
        for stripe, values in enumerate(inks):
            share = dot_share(plane, stripe * 10 + 2, stripe * 10 + 8)
            if values[k] == 255:
                check(share > 0.9, f"{name} at full strength in stripe {stripe}: {share:.2f}")
            elif not any(values):
                check(share == 0, f"{name} on white paper: {share:.2f}")
            elif k != 2:
                # The third ink is screened by the matrix alone; the others
                # are diffused and stay at nothing where their value is 0.
                check(share < 0.05, f"{name} without ink in stripe {stripe}: {share:.2f}")
    # --fit resamples the four ink values.
    out = os.path.join(work, "fit")
    result = run(tool, "halftone", pam, "-o", out, "--fit", "24x16")
    check("24 x 16 dots" in result.stdout, result.stdout)
    for args, needle in [(["halftone", pam, "-o", out, "--inks", "1"], "--inks 4 --method diffusion"),
                         (["halftone", pam, "-o", out, "--method", "matrix"], "CMYK input"),
                         (["translate", pam, "-o", out + ".pam"], "CMYK"),
                         (["preview", pam, "-o", out + ".png"], "CMYK")]:
        result = run(tool, *args, expect_ok=False)
        check(result.returncode == 1 and needle in result.stderr and
              result.stderr.startswith(f"virudozi: {pam}: "), f"{args}: {result.stderr}")


def case_raster_pages(tool, work):
    """Every page of a raster stream goes to a folder of its own, printed at
    the resolution its header states, as the same picture alone would be."""
    check(MAKE_IMAGES, "no make_images helper")
    pages = []
    for number, (resolution, size, depth, maxval) in enumerate(
            [("720x720", (40, 30), 3, 255), ("1440x720", (52, 20), 1, 65535),
             ("720x1440", (24, 36), 3, 65535)], 1):
        samples = (blocks if depth == 3 else lambda x, y: blocks(x, y)[1:2])
        scaled = (lambda f: lambda x, y: tuple(v * 257 for v in f(x, y)))(samples) \
            if maxval == 65535 else samples
        pam = os.path.join(work, f"p{number}.pam")
        write_pam(pam, *size, scaled, depth, maxval, "RGB" if depth == 3 else "GRAYSCALE")
        ppm = os.path.join(work, f"p{number}.ppm")
        write_ppm(ppm, *size, blocks if depth == 3 else grey_blocks)
        pages.append((resolution, size, pam, ppm))
    raster = os.path.join(work, "job.pwg")
    make_image("raster", raster, *[f"{r}:{pam}" for r, _, pam, _ in pages])
    for inks, method in [(4, "diffusion"), (1, "matrix")]:
        out = os.path.join(work, f"job-{inks}")
        # --resolution gives way to each page's header.
        result = run(tool, "halftone", raster, "-o", out, "--inks", str(inks), "--method", method,
                     "--resolution", "720x720")
        check(sorted(os.listdir(out)) == ["page-1", "page-2", "page-3"], str(os.listdir(out)))
        check("3 pages, 0 failed" in result.stdout, result.stdout)
        for number, (resolution, size, _, ppm) in enumerate(pages, 1):
            check(f"job.pwg page {number}: {size[0]} x {size[1]} dots" in result.stdout and
                  f"{resolution} dpi" in result.stdout.split(f"page {number}: ")[1].split("\n")[0],
                  f"page {number}:\n{result.stdout}")
            alone = os.path.join(work, f"alone-{inks}-{number}")
            run(tool, "halftone", ppm, "-o", alone, "--inks", str(inks), "--method", method,
                "--resolution", resolution, "--quiet")
            same_planes(alone, os.path.join(out, f"page-{number}"), inks, f"page {number}")


def case_json_summaries(tool, work):
    """--json gives the summary as one JSON object: every page with its
    status, size, planes and their coverage (the text summary's), on standard
    error when the planes go to standard output."""
    import json
    j = os.path.join
    page = j(work, "page.png")
    run(tool, "testpage", "-o", page, "--size", "64x40")
    broken = j(work, "broken.ppm")
    open(broken, "wb").write(b"P6\n10 10\n255\n\0\0")
    text = run(tool, "halftone", page, "-o", j(work, "text"), "--inks", "6", "-j", "1")
    result = run(tool, "halftone", page, broken, "-o", j(work, "json"), "--inks", "6", "--json",
                 expect_ok=False)
    check(result.returncode == 1, f"exit {result.returncode}")
    said = json.loads(result.stdout)
    check(said["failed"] == 1 and len(said["pages"]) == 2, f"{said}")
    good, bad = said["pages"]
    check(bad["status"] == "failed" and "truncated" in bad["error"] and bad["input"] == broken,
          f"{bad}")
    check(good["status"] == "ok" and (good["width"], good["height"]) == (64, 40) and
          good["resolution"] == [720, 720] and good["kernel"] == "SixInk", f"{good}")
    check([p["ink"] for p in good["planes"]] == INKS[6], f"{good['planes']}")
    for plane in good["planes"]:
        check(os.path.exists(plane["file"]), f"{plane['file']} missing")
        check(abs(100 * plane["coverage"] - coverage(text.stdout)[plane["ink"]]) < 0.051,
              f"{plane} against the text summary")
    check(os.path.exists(good["preview"]), "no preview")
    # Planes to standard output: the JSON goes to standard error, no files.
    piped = subprocess.run([tool, "halftone", page, "-o", "-", "--json"], capture_output=True,
                           timeout=300)
    check(piped.returncode == 0 and piped.stdout.startswith(b"P4"), piped.stderr.decode())
    said = json.loads(piped.stderr.decode())
    check("file" not in said["pages"][0]["planes"][0] and "preview" not in said["pages"][0],
          f"{said}")
    # A stream of pages numbers them.
    plane = j(work, "plane.pbm")
    subprocess.run(f"'{tool}' halftone '{page}' -o - --quiet --inks 1 > '{plane}'", shell=True,
                   check=True, timeout=300)
    said = json.loads(subprocess.run(
        f"cat '{plane}' '{plane}' | '{tool}' halftone - -o '{j(work, 'two')}' --inks 1 --json",
        shell=True, capture_output=True, text=True, timeout=300).stdout)
    check([p.get("page") for p in said["pages"]] == [1, 2], f"{said}")
    for command, output in [("translate", "t.pam"), ("preview", "p.png")]:
        said = json.loads(run(tool, command, page, "-o", j(work, output), "--json").stdout)
        check(said == {"input": page, "output": j(work, output), "width": 64, "height": 40,
                       "colours_taken_as": "sRGB (none embedded)"}, f"{command}: {said}")


def case_page_geometry(tool, work):
    """The page from real units: a paper's printable area at the printer's
    resolution, the picture fitted into it or at its own density, placed and
    turned as asked, resampled in linear light; sizes in dots and where the
    dots fall."""
    j = os.path.join
    black = j(work, "black.ppm")
    write_ppm(black, 40, 20, lambda x, y: (0, 0, 0))

    def page_of(*options, resolution="203x203"):
        out = j(work, "page")
        shutil.rmtree(out, ignore_errors=True)
        run(tool, "halftone", black, "-o", out, "--inks", "1", "--resolution", resolution,
            "--quiet", *options)
        width, height, raster = read_pbm(j(out, "black.pbm"))
        row_bytes = (width + 7) // 8
        dots = [(x, y) for y in range(height) for x in range(width)
                if raster[y * row_bytes + x // 8] >> (7 - x % 8) & 1]
        xs, ys = [x for x, _ in dots], [y for _, y in dots]
        return (width, height), (min(xs), min(ys), max(xs) + 1, max(ys) + 1)
    # A6 is 105 x 148 mm: 839 x 1183 dots at 203 dpi; the black picture is
    # the only ink, so the dots' bounds are where it lies.
    cases = [
        (["--paper", "A6"], (839, 1183), (0, 381, 839, 801)),   # fitted, centred
        (["--paper", "A6", "--place", "top-left"], (839, 1183), (0, 0, 839, 420)),
        (["--paper", "A6", "--margins", "10mm"], (679, 1023), (0, 341, 679, 681)),
        (["--paper", "A6", "--margins", "10mm,0mm"], (839, 1023), (0, 301, 839, 721)),
        (["--paper", "A6", "--density", "100", "--place", "bottom-right"], (839, 1183),
         (758, 1142, 839, 1183)),
        (["--paper", "100x50mm", "--density", "100", "--place", "top"], (799, 400),
         (359, 0, 440, 41)),
        (["--density", "100"], (81, 41), (0, 0, 81, 41)),
        (["--density", "100", "--rotate", "90"], (41, 81), (0, 0, 41, 81)),
        (["--paper", "A6", "--rotate", "270", "--place", "top"], (839, 1183),
         (124, 0, 715, 1183)),
        # A picture larger than the paper at its density is cut by it.
        (["--paper", "A6", "--density", "4", "--place", "top-left"], (839, 1183),
         (0, 0, 839, 1015)),
    ]
    for options, size, bounds in cases:
        got_size, got_bounds = page_of(*options)
        check((got_size, got_bounds) == (size, bounds),
              f"{options}: page {got_size}, dots in {got_bounds}, not {size}, {bounds}")
    # Unequal dots keep the proportions on paper: 1440x720 doubles the width.
    size, _ = page_of("--paper", "A6", resolution="1440x720")
    check(size == (5953, 4195), f"A6 at 1440x720: {size}")

    # Linear light: black and white columns averaged make the grey half the
    # light, sRGB 188, not 128; a flat colour stays itself through every
    # filter.
    stripes = j(work, "stripes.ppm")
    write_ppm(stripes, 64, 8, lambda x, y: (255, 255, 255) if x % 2 else (0, 0, 0))
    flat = j(work, "flat.ppm")
    write_ppm(flat, 31, 17, lambda x, y: (90, 140, 200))
    for name in ["nearest", "box", "linear", "mitchell", "lanczos3"]:
        out = j(work, f"flat-{name}.png")
        run(tool, "preview", flat, "-o", out, "--fit", "77x41", "--filter", name, "--quiet")
        width, _, rows = read_png_rgb(out)
        pixels = {row[3 * x:3 * x + 3] for row in rows for x in range(width)}
        check(pixels == {bytes([90, 140, 200])}, f"{name}: a flat colour became {pixels}")
    out = j(work, "stripes.png")
    run(tool, "preview", stripes, "-o", out, "--fit", "32x4", "--filter", "box", "--quiet")
    grey = {v for row in read_png_rgb(out)[2] for v in row}
    check(grey == {188}, f"black and white averaged in linear light: {sorted(grey)}")

    for args, needle in [(["--paper", "A7"], "--paper: 'A7' is no paper"),
                         (["--margins", "5mm"], "--margins needs --paper"),
                         (["--paper", "A6", "--margins", "5"], "not a length with its unit"),
                         (["--paper", "A6", "--margins", "60mm"], "leave nothing of the paper"),
                         (["--fit", "9x9", "--paper", "A6"], "does not go with --paper"),
                         (["--rotate", "45"], "is not 0, 90, 180 or 270"),
                         (["--filter", "cubic"], "--filter: 'cubic' is not nearest"),
                         (["--paper", "A6", "--place", "middle"], "--place: 'middle' is not")]:
        result = run(tool, "halftone", black, "-o", j(work, "refused"), *args, expect_ok=False)
        code = 1 if "leave nothing" in needle else 2
        check(result.returncode == code and needle in result.stderr, f"{args}: {result.stderr}")


def case_tiff_separations(tool, work):
    """--format tiff writes each plane as a 1-bit TIFF separation with the
    printer's resolution and the ink's name in its tags, holding the dots the
    PBM plane holds."""
    j = os.path.join
    page = j(work, "page.png")
    run(tool, "testpage", "-o", page, "--size", "90x50")
    pbm, tif = j(work, "pbm"), j(work, "tif")
    run(tool, "halftone", page, "-o", pbm, "--inks", "6", "--resolution", "1440x720", "--quiet")
    result = run(tool, "halftone", page, "-o", tif, "--inks", "6", "--resolution", "1440x720",
                 "--format", "tiff")
    check(sorted(os.listdir(tif)) == sorted([n + ".tif" for n in INKS[6]] + ["preview.png"]),
          f"{os.listdir(tif)}")
    check(j(tif, "light-cyan.tif") in result.stdout, result.stdout)
    check(open(j(pbm, "preview.png"), "rb").read() == open(j(tif, "preview.png"), "rb").read(),
          "the preview depends on the planes' format")
    for ink in INKS[6]:
        info = subprocess.run(["tiffinfo", j(tif, ink + ".tif")], capture_output=True, text=True,
                              timeout=60)
        check(info.returncode == 0, f"tiffinfo {ink}.tif: {info.stderr}")
        for field in ["Image Width: 90 Image Length: 50", "Resolution: 1440, 720 pixels/inch",
                      "Bits/Sample: 1", "Photometric Interpretation: min-is-white",
                      f"PageName: {ink}\n"]:
            check(field in info.stdout, f"{ink}.tif lacks '{field.strip()}':\n{info.stdout}")
        # The same dots: both files read back as the same picture.
        for form in ("pbm", "tif"):
            run(tool, "translate", j(work, form, f"{ink}.{form}"), "-o", j(work, f"{form}.pam"),
                "--inks", "1", "--quiet")
        check(open(j(work, "pbm.pam"), "rb").read() == open(j(work, "tif.pam"), "rb").read(),
              f"{ink}.tif holds other dots than {ink}.pbm")
    # PBM again into the same folder: the separations are an earlier run's.
    result = run(tool, "halftone", page, "-o", tif, "--inks", "1", "--quiet")
    check("holds 6 files of an earlier run" in result.stderr and "cyan.tif" in result.stderr,
          result.stderr)
    for args, needle in [(["-o", "-", "--format", "tiff"], "-o - writes PBM planes"),
                         (["-o", tif, "--format", "png"], "--format: 'png' is not pbm or tiff")]:
        result = run(tool, "halftone", page, *args, expect_ok=False)
        check(result.returncode == 2 and needle in result.stderr, f"{args}: {result.stderr}")


def case_multi_page_inputs(tool, work):
    """Every page of a multi-page TIFF and of netpbm images one after the other
    (the tool's own -o - stream among them) goes to a folder page-N, as the
    same picture alone would; a file of one image still writes into DIR, and
    preview and translate take the page --page names."""
    check(MAKE_IMAGES, "no make_images helper")
    j = os.path.join
    pictures = []
    for number, (size, depth, kind) in enumerate(
            [((40, 30), 3, "RGB"), ((24, 36), 1, "GRAYSCALE"), ((52, 20), 3, "RGB")], 1):
        pam = j(work, f"p{number}.pam")
        write_pam(pam, *size, blocks if depth == 3 else lambda x, y: blocks(x, y)[1:2], depth,
                  tupltype=kind)
        pictures.append(pam)
    tiff = j(work, "three.tif")
    make_image("tiff", tiff, *pictures, "lzw")
    netpbm = j(work, "three.pam")
    with open(netpbm, "wb") as f:
        for pam in pictures:
            f.write(open(pam, "rb").read() + b"\n")
    for source in (tiff, netpbm):
        name = os.path.basename(source)
        out = j(work, "out-" + name)
        result = run(tool, "halftone", source, "-o", out, "--inks", "4")
        check(sorted(os.listdir(out)) == ["page-1", "page-2", "page-3"],
              f"{name}: {os.listdir(out)}")
        check("3 pages, 0 failed" in result.stdout, f"{name}: {result.stdout}")
        for number, pam in enumerate(pictures, 1):
            check(f"{name} page {number}: " in result.stdout, f"{name}:\n{result.stdout}")
            alone = j(work, f"alone-{number}")
            run(tool, "halftone", pam, "-o", alone, "--quiet")
            same_planes(alone, j(out, f"page-{number}"), 4, f"{name} page {number}")
        # One picture out: the page must be named.
        result = run(tool, "preview", source, "-o", j(work, "one.png"), expect_ok=False)
        check(result.returncode == 1 and "--page N" in result.stderr, result.stderr)
        check(not os.path.exists(j(work, "one.png")), "preview of an unnamed page wrote")
        run(tool, "translate", source, "-o", j(work, "two.pam"), "--page", "2")
        run(tool, "translate", pictures[1], "-o", j(work, "alone-two.pam"))
        check(open(j(work, "two.pam"), "rb").read() ==
              open(j(work, "alone-two.pam"), "rb").read(), f"{name} --page 2")
        result = run(tool, "preview", source, "-o", j(work, "four.png"), "--page", "4",
                     expect_ok=False)
        check(result.returncode == 1 and "holds 3 pages, no page 4" in result.stderr,
              result.stderr)
    # A file of one image (with white space after it) is not a stream of pages.
    single = j(work, "single.pam")
    with open(single, "wb") as f:
        f.write(open(pictures[0], "rb").read() + b"\n\n")
    run(tool, "halftone", single, "-o", j(work, "out-single"), "--quiet")
    check("page-1" not in os.listdir(j(work, "out-single")), "one image went to page-1")

    # The planes halftone -o - writes, read back: each plane is a page.
    stream = subprocess.run(f"'{tool}' halftone '{pictures[0]}' -o - --quiet | "
                            f"'{tool}' halftone - -o '{j(work, 'again')}' --inks 1 --quiet",
                            shell=True, capture_output=True, text=True, timeout=300)
    check(stream.returncode == 0, f"halftone -o - | halftone -: {stream.stderr}")
    check(sorted(os.listdir(j(work, "again"))) == [f"page-{n}" for n in range(1, 5)],
          f"{os.listdir(j(work, 'again'))}")
    run(tool, "halftone", pictures[0], "-o", j(work, "planes"), "--quiet")
    for number, ink in enumerate(INKS[4], 1):
        alone = j(work, "plane-" + ink)
        run(tool, "halftone", j(work, "planes", ink + ".pbm"), "-o", alone, "--inks", "1",
            "--quiet")
        same_planes(alone, j(work, "again", f"page-{number}"), 1, f"plane {ink} read back")


def snapshot(root):
    """Every file and link under root: path -> bytes (or link target)."""
    files = {}
    for folder, dirs, names in os.walk(root):
        for name in names + [d for d in dirs if os.path.islink(os.path.join(folder, d))]:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                files[path] = ("link", os.readlink(path))
            elif stat.S_ISFIFO(os.stat(path).st_mode):
                files[path] = ("fifo",)
            else:
                files[path] = open(path, "rb").read()
    return files


def full_disk():
    """For preexec_fn: files may not grow past 20 kB, as on a full disk
    (writes fail with EFBIG instead of killing the tool)."""
    import resource
    import signal
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (20000, 20000))


def case_hostile(tool, work):
    """Outputs that are inputs, unsafe names, a full disk, failing pages:
    each run names the problem and leaves every file that was there
    byte-identical, with no partial or temporary file."""
    j = os.path.join
    page = j(work, "page.png")
    run(tool, "testpage", "-o", page, "--size", "600x400")
    ppm = j(work, "page.ppm")
    write_ppm(ppm, 30, 20, lambda x, y: (x * 8, y * 12, 100))
    # Planes of 11 kB and a preview of 70 kB: on the full disk only the
    # preview fails, while the page's rows are still running.
    noisy = j(work, "noisy.ppm")
    write_ppm(noisy, 300, 300, lambda x, y: ((x * 73 + y * 151) % 256, (x * x + y * 37) % 256,
                                            (x * y) % 256))
    os.symlink("page.ppm", j(work, "link.ppm"))
    os.link(ppm, j(work, "hard.ppm"))
    shutil.copy(page, j(work, "...png"))
    # Outputs of earlier runs: a page folder, a preview, ink values, a
    # resource set.
    done = j(work, "done")
    run(tool, "halftone", page, "-o", done, "--quiet")
    res = j(work, "res")
    run(tool, "resources", "export", res)
    run(tool, "preview", page, "-o", j(work, "pv.png"))
    run(tool, "translate", ppm, "-o", j(work, "t.pam"))
    os.symlink(j("done", "preview.png"), j(work, "preview-link.png"))
    os.makedirs(j(work, "linked"))
    os.symlink(j("..", "page.png"), j(work, "linked", "black.pbm"))
    os.makedirs(j(work, "page"))
    shutil.copy(j(done, "black.pbm"), j(work, "page", "black.pbm"))
    half = j(work, "half.png")
    open(half, "wb").write(open(page, "rb").read()[:6000])

    # (arguments, exit code, message, the folder where new files may appear)
    cases = [
        # An output that is an input, by its own name or through links.
        (["preview", page, "-o", page], 1, "refused as output", None),
        (["translate", ppm, "-o", ppm], 1, "refused as output", None),
        (["translate", j(work, "link.ppm"), "-o", j(work, "hard.ppm")], 1, "is the input", None),
        (["preview", ppm, "-o", j(work, "link.ppm")], 1, "refused as output", None),
        (["halftone", j(done, "black.pbm"), "-o", done, "--inks", "1"], 1, "refused as output",
         None),
        (["halftone", j(done, "preview.png"), "-o", done], 1, "refused as output", None),
        (["halftone", j(work, "preview-link.png"), "-o", done], 1, "refused as output", None),
        (["halftone", page, "-o", j(work, "linked"), "--inks", "1"], 1, "refused as output",
         None),
        (["halftone", j(work, "page", "black.pbm"), page, "-o", work, "--inks", "1"], 1,
         "refused as output", None),
        (["halftone", page, "-o", page], 1, "not a folder", None),
        (["translate", "-", "-o", ppm], 1, "refused as output", None, None, ppm),
        (["halftone", "-", "-o", done], 1, "refused as output", None, None,
         j(done, "preview.png")),
        # Not a picture: a folder, a named pipe that gives a text.
        (["halftone", done, "-o", j(work, "d")], 1, "directory", None),
        (["translate", res, "-o", j(work, "d.pam")], 1, "directory", None),
        (["halftone", j(work, "fifo"), "-o", j(work, "f")], 1, "not a", None, None, None,
         b"hello, not a picture\n"),
        # A name that is "..", "." or hidden once its extension is gone.
        (["halftone", page, j(work, "...png"), ppm, "-o", j(work, "pages"), "--inks", "1"], 0,
         "", j(work, "pages")),
        # A page that fails after its first rows leaves the earlier run's
        # planes and preview as they were; a good page next to it is whole.
        (["halftone", half, "-o", done], 1, "truncated", None),
        (["halftone", half, ppm, "-o", j(work, "two"), "-j", "2"], 1, "truncated",
         j(work, "two", "page")),
    ] + [(args, 1, "File too large", None, full_disk) for args in [
        ["halftone", page, "-o", done, "--inks", "6"],
        ["halftone", noisy, "-o", done, "-j", "4"],
        ["preview", page, "-o", j(work, "pv.png")],
        ["translate", page, "-o", j(work, "t.pam")],
        ["testpage", "-o", j(work, "pv.png"), "--size", "400x400"],
        ["resources", "export", res],
    ]]
    os.mkfifo(j(work, "fifo"))
    for args, code, needle, allowed, *more in cases:
        limit, stdin, fifo_text = (more + [None, None, None])[:3]
        before = snapshot(work)
        feeder = None
        if fifo_text is not None:
            feeder = subprocess.Popen(["sh", "-c", f"printf '%s' '{fifo_text.decode()}' > "
                                      f"'{j(work, 'fifo')}'"])
        with open(stdin or os.devnull, "rb") as f:
            result = subprocess.run([tool, *args], capture_output=True, text=True, timeout=300,
                                    preexec_fn=limit, stdin=f)
        if feeder is not None:
            feeder.wait(timeout=60)
        label = " ".join(os.path.relpath(a, work) if a.startswith(work) else a for a in args)
        check(result.returncode == code,
              f"{label}: exit {result.returncode}, not {code}\n{result.stderr}")
        if needle:
            first = result.stderr.splitlines()[0] if result.stderr else ""
            check(first.startswith("virudozi: ") and needle in result.stderr,
                  f"{label}: message lacks '{needle}':\n{result.stderr}")
        after = snapshot(work)
        changed = [p for p in before if after.get(p) != before[p]]
        check(not changed, f"{label}: changed {changed}")
        new = sorted(set(after) - set(before))
        stray = [p for p in new if allowed is None or not p.startswith(allowed + os.sep)
                 or "/." in p[len(allowed):]]
        check(not stray, f"{label}: left {stray}")
        for folder in {os.path.dirname(p) for p in new}:
            # A page folder is whole: its preview and every plane.
            inks = INKS[int(args[args.index("--inks") + 1]) if "--inks" in args else 4]
            names = sorted(os.listdir(folder))
            check(names == sorted([n + ".pbm" for n in inks] + ["preview.png"]),
                  f"{label}: {folder} holds {names}")
    # "...png" got a folder of its own inside the output folder.
    check(sorted(os.listdir(j(work, "pages"))) == ["page", "page-2", "page-3"],
          f"{os.listdir(j(work, 'pages'))}")


def case_standard_output(tool, work):
    """-o - writes what -o FILE writes to standard output (for halftone the
    planes of each page in ink order, one PBM after the other), and the
    notes go to standard error."""
    j = os.path.join
    page = j(work, "page.png")
    run(tool, "testpage", "-o", page, "--size", "50x40")
    ppm = j(work, "b.ppm")
    write_ppm(ppm, 20, 10, lambda x, y: (x * 12, y * 20, 90))

    scratch = j(work, "tmp")
    os.makedirs(scratch)
    env = dict(os.environ, TMPDIR=scratch)

    def stdout_of(*args):
        result = subprocess.run([tool, *args], capture_output=True, timeout=300, env=env)
        check(result.returncode == 0, f"{args}: exit {result.returncode}\n{result.stderr}")
        return result.stdout, result.stderr.decode()
    for args in (["testpage", "--size", "30x20"], ["preview", page, "--brightness", "10"],
                 ["translate", page, "--inks", "6"]):
        out = j(work, "file.out")
        run(tool, *args, "-o", out)
        data, _ = stdout_of(*args, "-o", "-")
        check(data == open(out, "rb").read(), f"{args[0]} -o - differs from -o FILE")
    folder = j(work, "pages")
    run(tool, "halftone", page, ppm, "-o", folder, "--inks", "6", "--quiet")
    data, notes = stdout_of("halftone", page, ppm, "-o", "-", "--inks", "6", "-j", "2")
    want = b"".join(open(j(folder, name, ink + ".pbm"), "rb").read()
                    for name in ("page", "b") for ink in INKS[6])
    check(data == want, "halftone -o - is not the planes in page and ink order")
    check("2 pages, 0 failed" in notes, f"summary not on standard error: {notes}")
    check(os.listdir(scratch) == [], f"scratch files left: {os.listdir(scratch)}")
    # A pipeline: cat page | virudozi halftone - ...; virudozi preview ... -o - | virudozi ...
    piped = j(work, "piped")
    subprocess.run(f"cat '{page}' | '{tool}' halftone - -o '{piped}' --quiet", shell=True,
                   check=True, timeout=300)
    run(tool, "halftone", page, "-o", j(work, "direct"), "--quiet")
    for ink in INKS[4]:
        check(open(j(piped, ink + ".pbm"), "rb").read() ==
              open(j(work, "direct", ink + ".pbm"), "rb").read(), f"cat | halftone -: {ink}")
    chain = subprocess.run(f"'{tool}' preview '{page}' -o - --brightness 20 | "
                           f"'{tool}' translate - -o - --inks 1", shell=True,
                           capture_output=True, timeout=300)
    run(tool, "preview", page, "-o", j(work, "bright.png"), "--brightness", "20")
    run(tool, "translate", j(work, "bright.png"), "-o", j(work, "bright.pam"), "--inks", "1")
    check(chain.returncode == 0 and chain.stdout == open(j(work, "bright.pam"), "rb").read(),
          f"preview -o - | translate - -o -: {chain.stderr}")


def case_completion(tool, work):
    """The bash completion offers the commands, each command's options and
    the values of those that have a list, as the tool's help gives them."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                          "virudozi.bash-completion")
    cases = [
        (["ha"], ["halftone"]),
        ([""], ["halftone", "preview", "translate", "resources", "target", "testpage",
                "check-colour"]),
        (["resources", ""], ["export", "from-icc", "from-measurements"]),
        (["halftone", "--me"], ["--method"]),
        (["halftone", "page.png", "--method", ""], ["threshold", "matrix", "diffusion",
                                                    "combined"]),
        (["halftone", "--format", ""], ["pbm", "tiff"]),
        (["halftone", "--inks", ""], ["1", "4", "6"]),
        (["halftone", "--resolution", "14"], ["1440x720"]),
        (["resources", "from-icc", "--in"], ["--inks", "--intent", "--ink-limit"]),
        (["preview", "--pa"], ["--page", "--paper"]),
        (["halftone", "--filter", "l"], ["linear", "lanczos3"]),
    ]
    lines = [f"source '{script}'"]
    for words, _ in cases:
        quoted = " ".join(f"'{w}'" for w in [tool, *words])
        lines.append(f"COMP_WORDS=({quoted}); COMP_CWORD={len(words)}; COMPREPLY=(); _virudozi; "
                     "echo \"${COMPREPLY[*]}\"")
    result = subprocess.run(["bash", "-c", "\n".join(lines)], capture_output=True, text=True,
                            timeout=120)
    check(result.returncode == 0 and result.stderr == "", result.stderr)
    for (words, want), got in zip(cases, result.stdout.splitlines()):
        check(got.split() == want, f"{words}: {got.split()}, not {want}")


def case_manpage(tool, work):
    """The manual page holds every command's help as the tool prints it (at
    the 72 columns its indented subsections leave), the sections a manual
    page has, and no line past 80 columns when shown."""
    page = os.path.join(os.path.dirname(tool), "virudozi.1")
    check(os.path.exists(page), f"no {page}")
    text = open(page).read()
    narrow = dict(os.environ, COLUMNS="72")
    for words in [["halftone"], ["preview"], ["translate"], ["resources"],
                  ["resources", "export"], ["testpage"]]:
        check(f".SS {' '.join(words)}\n" in text, f"no section for {words}")
        help_text = subprocess.run([tool, *words, "--help"], capture_output=True, text=True,
                                   env=narrow, timeout=60).stdout
        for line in help_text.splitlines():
            check(line.replace("\\", "\\e") in text, f"{words}: '{line}' not in the page")
    for section in ["EXIT STATUS", "EXAMPLES", "ENVIRONMENT", "FILES", "SEE ALSO"]:
        check(f".SH \"{section}\"" in text or f".SH {section}\n" in text, f"no {section}")
    for name in ["TMPDIR", "default_cmyk.icc", "tables\\-KEY", "tiffinfo"]:
        check(name in text, f"the page does not name {name}")
    if shutil.which("groff"):
        shown = subprocess.run(["groff", "-man", "-Tutf8", "-rLL=80n", "-P-cbou", page],
                               capture_output=True, text=True, timeout=60).stdout
        long = [line for line in shown.splitlines() if len(line) > 80]
        check(shown and not long, f"{len(long)} lines past 80 columns: {long[:3]}")
    # The tool's own help fits a terminal of 80 columns.
    for words in [[], ["halftone"], ["check-colour"], ["resources", "from-icc"]]:
        long = [line for line in run(tool, *words, "--help").stdout.splitlines()
                if len(line) > 80]
        check(not long, f"{words} --help: {long[:2]}")


def case_earlier_outputs(tool, work):
    """A run into a folder that holds another run's files names those it did
    not rewrite, and leaves them alone."""
    page = os.path.join(work, "page.png")
    run(tool, "testpage", "-o", page, "--size", "40x30")
    out = os.path.join(work, "out")
    run(tool, "halftone", page, "-o", out, "--inks", "6", "--quiet")
    light = open(os.path.join(out, "light-cyan.pbm"), "rb").read()
    result = run(tool, "halftone", page, "-o", out, "--inks", "4", "--quiet")
    check("light-cyan.pbm" in result.stderr and "light-magenta.pbm" in result.stderr and
          "earlier run" in result.stderr and "cyan.pbm," not in result.stderr.replace(
              "light-cyan.pbm,", ""), result.stderr)
    check(open(os.path.join(out, "light-cyan.pbm"), "rb").read() == light, "light-cyan changed")
    # Several pages, then fewer: the missing page's folder is named.
    many = os.path.join(work, "many")
    a, b = os.path.join(work, "a.png"), os.path.join(work, "b.png")
    shutil.copy(page, a)
    shutil.copy(page, b)
    run(tool, "halftone", a, b, "-o", many, "--inks", "1", "--quiet")
    result = run(tool, "halftone", a, page, "-o", many, "--inks", "1", "--quiet")
    check(os.path.join(many, "b", "black.pbm") in result.stderr, result.stderr)
    check(os.path.join(many, "a", "black.pbm") not in result.stderr, result.stderr)
    result = run(tool, "halftone", a, page, "-o", many, "--inks", "1", "--quiet")
    check("b" + os.sep + "preview.png" in result.stderr, result.stderr)


def case_stretched(tool, work):
    """One pixel per dot at unequal resolutions is said to stretch the
    picture; --fit and 720x720 are not."""
    page = os.path.join(work, "page.png")
    run(tool, "testpage", "-o", page, "--size", "40x30")
    out = os.path.join(work, "out")
    for resolution, extra, word in [("1440x720", [], "height"), ("720x1440", [], "width"),
                                    ("1440x720", ["--fit", "40x30"], None),
                                    ("720x720", [], None)]:
        result = run(tool, "halftone", page, "-o", out, "--resolution", resolution, *extra)
        said = re.search(r"one pixel per dot .* stretched to twice its (\w+)", result.stdout)
        check((said.group(1) if said else None) == word, f"{resolution} {extra}: {result.stdout}")


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def case_colour_profiles(tool, work):
    """Embedded profiles are honoured by every command that matches colours
    (a damaged one warns and is taken as sRGB); bad profile options fail
    naming the file, with nothing written and nothing earlier changed."""
    icc_dir = "/usr/share/color/icc/ghostscript"
    plain = os.path.join(work, "plain.png")
    write_png(plain, 16, 16, lambda x, y: (200, 100, 50), 2)
    data = open(plain, "rb").read()
    head, rest = data[:33], data[33:]  # signature and IHDR, then the rest
    tagged = {
        "romm": png_chunk(b"iCCP", b"romm\0\0" + zlib.compress(
            open(os.path.join(icc_dir, "rommrgb.icc"), "rb").read())),
        "damaged": png_chunk(b"iCCP", b"bad\0\0" + zlib.compress(b"not a profile" * 20)),
        "gamma": png_chunk(b"gAMA", struct.pack(">I", 45455)),
        "plain": b"",
    }
    # What each picture's colours are taken as, and what -o writes for
    # the command; the line goes to standard error when the output is
    # standard output.
    said = {"romm": "'Artifex Software ROMMRGB ICC' (embedded)",
            "damaged": "sRGB (the embedded profile is unusable)",
            "gamma": "(embedded)", "plain": "sRGB (none embedded)"}
    outputs = {}
    for name, chunk in tagged.items():
        path = os.path.join(work, name + ".png")
        open(path, "wb").write(head + chunk + rest)
        for command, suffix in [("halftone", ""), ("translate", ".pam"), ("preview", ".png")]:
            out = os.path.join(work, f"{command}-{name}{suffix}")
            for target, quiet in [(out, []), ("-", []), (out, ["--quiet"])]:
                label = f"{command} {name} -o {target} {quiet}"
                result = subprocess.run([tool, command, path, "-o", target, *quiet],
                                        capture_output=True, timeout=300)
                check(result.returncode == 0, f"{label}: exit {result.returncode}")
                stdout, stderr = result.stdout, result.stderr.decode()
                notes = stderr if target == "-" else stdout.decode()
                line = [l for l in notes.splitlines() if "colours taken as" in l]
                if quiet:
                    check(not line and not stdout, f"{label}: {stdout!r} {stderr!r}")
                else:
                    check(len(line) == 1 and said[name] in line[0], f"{label}: {notes!r}")
                warned = "warning" in stderr and "taken as sRGB" in stderr
                check(warned == (name == "damaged"), f"{label}: stderr {stderr!r}")
            outputs[command, name] = out
    # A damaged profile is taken as sRGB: its outputs are the untagged ones.
    for command in ("translate", "preview"):
        check(open(outputs[command, "damaged"], "rb").read() ==
              open(outputs[command, "plain"], "rb").read(), f"{command}: damaged is not plain")
    # The embedded profile reaches the colour matching of translate too.
    pam = {name: open(outputs["translate", name], "rb").read().partition(b"ENDHDR\n")[2]
           for name in ("romm", "plain")}
    check(pam["romm"] != pam["plain"], "translate: the ROMM-tagged copy's inks are the untagged")
    # A picture whose profile widens its gamut prints more saturated colours.
    romm = read_png_rgb(os.path.join(outputs["halftone", "romm"], "preview.png"))[2]
    srgb = read_png_rgb(os.path.join(outputs["halftone", "plain"], "preview.png"))[2]
    def spread(rows):
        pixels = [row[i:i + 3] for row in rows for i in range(0, len(row), 3)]
        return sum(max(p) - min(p) for p in pixels) / len(pixels)
    check(spread(romm) > spread(srgb) + 10, f"ROMM-tagged print not more saturated: "
          f"{spread(romm):.1f} vs {spread(srgb):.1f}")

    missing = os.path.join(work, "no-such.icc")
    not_icc = os.path.join(work, "not.icc")
    open(not_icc, "wb").write(b"\0" * 300)
    truncated = os.path.join(work, "truncated.icc")
    open(truncated, "wb").write(open(os.path.join(icc_dir, "a98.icc"), "rb").read()[:200])
    # Earlier outputs of each command, which a refused run must leave as
    # they are.
    earlier = os.path.join(work, "earlier")
    for command, name in [("halftone", "page"), ("translate", "t.pam"), ("preview", "p.png")]:
        run(tool, command, os.path.join(work, "romm.png"), "-o", os.path.join(earlier, name),
            "--quiet")
    before = folder_state(earlier)
    for option, path, reason in [
            ("--print-profile", missing, "cannot open"),
            ("--print-profile", not_icc, "not a readable ICC profile"),
            ("--print-profile", work, "a folder, not the print profile"),
            ("--print-profile", os.path.join(icc_dir, "srgb.icc"), "not a CMYK profile"),
            ("--input-profile", os.path.join(icc_dir, "default_cmyk.icc"), "not an RGB or grey"),
            ("--input-profile", missing, "cannot open"),
            ("--input-profile", not_icc, "not a readable ICC profile"),
            ("--input-profile", truncated, "not a readable ICC profile"),
            ("--input-profile", work, "a folder"),
            ("--input-profile", os.path.join(icc_dir, "sgray.icc"), "a grey profile, but")]:
        for command, out in [("halftone", "page"), ("translate", "t.pam"), ("preview", "p.png")]:
            if option == "--print-profile" and command != "halftone":
                continue
            # halftone takes a CMYK profile for CMYK pages (see cmyk_profiles).
            if path.endswith("default_cmyk.icc") and command == "halftone":
                continue
            label = f"{command} {option} {path}"
            for target in (os.path.join(work, "refused-" + out), os.path.join(earlier, out)):
                result = run(tool, command, plain, "-o", target, option, path, expect_ok=False)
                check(result.returncode == 1, f"{label}: exit {result.returncode}")
                check(f"virudozi: {path}: " in result.stderr and reason in result.stderr,
                      f"{label}: {result.stderr!r}")
                check(not os.path.exists(os.path.join(work, "refused-" + out)),
                      f"{label}: {target} was written")
                check(folder_state(earlier) == before, f"{label}: changed {earlier}")


ICC_DIR = "/usr/share/color/icc/ghostscript"


def folder_state(path):
    """Every file under `path` with its bytes (None if `path` does not exist)."""
    if not os.path.exists(path):
        return None
    state = {}
    for root, _, files in os.walk(path):
        for name in files:
            full = os.path.join(root, name)
            state[os.path.relpath(full, path)] = open(full, "rb").read()
    return state


def case_from_icc(tool, work):
    """'resources from-icc' calibrates as the default set is calibrated: for
    the default profile its tables are the default ones byte for byte; for
    another profile the set prints as accurately against that profile."""
    defaults = os.path.join(work, "defaults")
    run(tool, "resources", "export", defaults)
    check("calibrated for " + os.path.join(ICC_DIR, "default_cmyk.icc") in
          open(os.path.join(defaults, "README.txt")).read(), "export's README names no profile")
    own = os.path.join(work, "own")
    run(tool, "resources", "from-icc", os.path.join(ICC_DIR, "default_cmyk.icc"), "-o", own,
        "--inks", "1")
    names = sorted(os.listdir(own))
    # The profile it was calibrated for kept beside the tables, with how its
    # dots print.
    check(names == sorted(["README.txt", "directory-201.bin", "grid-500.bin", "matrix-600.bin",
                           "modetable-0.txt", "print-profile.icc", "print-model.txt"] +
                          [f"lut-{i}.bin" for i in range(11, 17)]),
          f"one-ink set: {names}")
    for name in names:
        if name.endswith(".bin"):
            check(open(os.path.join(own, name), "rb").read() ==
                  open(os.path.join(defaults, name), "rb").read(), f"{name} is not the default's")
    rows = [line.split("\t") for line in open(os.path.join(own, "modetable-0.txt"))
            if re.match(r"\d+\t", line)]
    # Three rows (diffusion, matrix, fixed threshold) for each of the nine
    # resolutions.
    check(len(rows) == 27 and all(row[7].strip() == "1" for row in rows), f"mode table rows {rows}")
    page = os.path.join(work, "chart.png")
    run(tool, "testpage", "-o", page, "--size", "60x40")
    run(tool, "halftone", page, "-o", os.path.join(work, "one"), "--inks", "1", "--resources", own,
        "--quiet")
    result = run(tool, "halftone", page, "-o", os.path.join(work, "four"), "--resources", own,
                 expect_ok=False)
    check(result.returncode == 1 and "no row of mode table 0" in result.stderr,
          f"a four-ink job with a one-ink set: {result.returncode} {result.stderr}")

    # A second real profile: its own tables, as accurate against it.
    profile = os.path.join(ICC_DIR, "ps_cmyk.icc")
    theirs = os.path.join(work, "ps")
    # (About 10 s of CPU; several times that in the sanitizer build.)
    run(tool, "resources", "from-icc", profile, "-o", theirs, "--inks", "4", timeout=1200)
    readme = open(os.path.join(theirs, "README.txt")).read()
    check(profile in readme and "4-ink jobs only" in readme, f"README.txt: {readme[:400]}")
    check(open(os.path.join(theirs, "lut-41.bin"), "rb").read() !=
          open(os.path.join(defaults, "lut-41.bin"), "rb").read(),
          "ps_cmyk.icc's table is the default one")
    result = run(tool, "check-colour", "--resources", theirs, "--print-profile", profile,
                 "--inks", "4")
    means = [float(m) for m in re.findall(r"^\| 4, \w+ +\| +([\d.]+) \|", result.stdout, re.M)]
    # Diffusion, matrix and combined.
    check(len(means) == 3 and all(m <= 4.5 for m in means), f"ps_cmyk.icc: {result.stdout}")

MEASURED_DATA = "/usr/share/color/icc/FOGRA39L.ti3"


def case_measurements(tool, work):
    """'virudozi target' prints a chart raw; 'resources from-measurements'
    makes a set from its measurements (here fakeread's, through the profile
    colprof fits to a measured offset print), whose README names the file,
    the fit and the parameters; bad measurements fail naming the line, with
    nothing written; options out of range are usage errors naming it."""
    j = os.path.join
    # Charts: the built-in one, and targen's with six inks.
    run(tool, "target", "-o", j(work, "t4"), "--patch-size", "16")
    check(sorted(os.listdir(j(work, "t4", "planes"))) ==
          ["black.pbm", "cyan.pbm", "magenta.pbm", "preview.png", "yellow.pbm"],
          "four-ink target's planes")
    run(tool, "target", "-o", j(work, "t6"), "--inks", "6", "--patch-size", "16")
    check(len(os.listdir(j(work, "t6", "planes"))) == 7, "six-ink target's planes")

    # Bad measurements and options: nothing written.
    bad = j(work, "bad.ti3")
    with open(bad, "w") as f:
        f.write("CTI3\nBEGIN_DATA_FORMAT\nSAMPLE_ID RGB_R RGB_G RGB_B XYZ_X XYZ_Y XYZ_Z\n"
                "END_DATA_FORMAT\nBEGIN_DATA\n1 0 0 0 90 90 90\nEND_DATA\n")
    out = j(work, "refused")
    for args, status, words in [
            ([bad], 1, [bad + ": line 2:", "3 channels"]),
            ([j(work, "missing.ti3")], 1, ["missing.ti3", "cannot open"]),
            ([bad, "--ink-limit", "90"], 2, ["--ink-limit", "100..400"]),
            ([bad, "--intent", "absolute"], 2, ["--intent", "perceptual"]),
            ([bad, "--black-start", "96"], 2, ["--black-start", "0..95"]),
            ([bad, "--inks", "1"], 2, ["--inks"]),
            ([bad, "--fit-quality", "best"], 2, ["low, medium or high"])]:
        result = run(tool, "resources", "from-measurements", *args, "-o", out, expect_ok=False)
        check(result.returncode == status and all(w in result.stderr for w in words),
              f"from-measurements {args}: exit {result.returncode}, {result.stderr}")
        check(not os.path.exists(out), f"from-measurements {args} wrote {out}")
    result = run(tool, "target", "-o", out, "--patch-size", "4", expect_ok=False)
    check(result.returncode == 2 and "8..1024" in result.stderr and not os.path.exists(out),
          f"target --patch-size 4: {result.returncode} {result.stderr}")

    if shutil.which("colprof") is None or shutil.which("fakeread") is None or \
            not os.path.exists(MEASURED_DATA):
        print("argyll or icc-profiles-free is not installed: the fit is not run")
        return
    shutil.copy(MEASURED_DATA, j(work, "printer.ti3"))
    subprocess.run(["colprof", "-ql", "-D", "printer", "printer"], cwd=work, check=True,
                   capture_output=True)
    shutil.copy(j(work, "t4", "target.ti1"), j(work, "measured.ti1"))
    subprocess.run(["fakeread", "-I", "r", "printer.icc", "measured"], cwd=work, check=True,
                   capture_output=True)
    measured = j(work, "measured.ti3")
    made = j(work, "made")
    run(tool, "resources", "from-measurements", measured, "-o", made, "--fit-quality", "low",
        "--ink-limit", "250", timeout=1200)
    readme = open(j(made, "README.txt")).read()
    check(measured in readme and "299 patches" in readme and "dE00 on average" in readme and
          "total ink 2.5" in readme, f"README.txt: {readme[:600]}")
    check(os.path.exists(j(made, "print-profile.icc")), "the set keeps no print profile")
    # A job whose print profile gives other colours than the set's is warned
    # about.
    page = j(work, "page.png")
    run(tool, "testpage", "-o", page, "--size", "40x30")
    result = run(tool, "halftone", page, "-o", j(work, "h"), "--resources", made, "--inks", "4",
                 "--print-profile", os.path.join(ICC_DIR, "default_cmyk.icc"))
    check("other colours" in result.stderr, f"no warning: {result.stderr}")


def case_profile_errors(tool, work):
    """A print profile that cannot be used (missing, a folder, empty, not a
    profile, damaged, not CMYK, not for a printer) and profile options a job
    cannot use: exit 1, a message naming the file and the reason, nothing
    written and nothing that was there lost."""
    source = open(os.path.join(ICC_DIR, "default_cmyk.icc"), "rb").read()
    made = {"empty.icc": b"", "garbage.icc": bytes(range(256)) * 2,
            "truncated.icc": source[:1000],
            "zeroed.icc": source[:20000] + bytes(40000) + source[60000:],
            "input-class.icc": source[:12] + b"scnr" + source[16:]}
    for name, data in made.items():
        open(os.path.join(work, name), "wb").write(data)
    os.makedirs(os.path.join(work, "folder.icc"), exist_ok=True)
    bad = [("no-such.icc", "cannot open the print profile (No such file"),
           ("folder.icc", "a folder, not the print profile"),
           ("empty.icc", "not an ICC profile (0 bytes)"),
           ("garbage.icc", "not a readable ICC profile"),
           ("truncated.icc", "damaged or incomplete"),
           ("zeroed.icc", "damaged"),
           ("input-class.icc", "not an output (printer) profile"),
           (os.path.join(ICC_DIR, "srgb.icc"), "not a CMYK profile"),
           (os.path.join(ICC_DIR, "sgray.icc"), "not a CMYK profile"),
           (os.path.join(ICC_DIR, "lab.icc"), "not a CMYK profile")]
    page = os.path.join(work, "page.png")
    run(tool, "testpage", "-o", page, "--size", "30x20")
    # A folder holding an earlier page and an earlier set: it must stay as it is.
    earlier = os.path.join(work, "earlier")
    run(tool, "halftone", page, "-o", earlier, "--inks", "1", "--quiet")
    run(tool, "resources", "from-icc", os.path.join(ICC_DIR, "default_cmyk.icc"), "-o", earlier,
        "--inks", "1")
    before = folder_state(earlier)
    for profile, reason in bad:
        path = profile if os.path.isabs(profile) else os.path.join(work, profile)
        for template in (["resources", "from-icc", path, "-o", "OUT"],
                     ["resources", "from-icc", path, "-o", "OUT", "--inks", "4"],
                     ["halftone", page, "-o", earlier, "--print-profile", path],
                     ["check-colour", "--inks", "1", "--print-profile", path]):
            outs = (os.path.join(work, "new", "folder"), earlier) if "OUT" in template else [None]
            for out in outs:
                args = [out if a == "OUT" else a for a in template]
                result = run(tool, *args, expect_ok=False)
                label = " ".join(args)
                check(result.returncode == 1, f"{label}: exit {result.returncode}")
                check(f"virudozi: {path}: " in result.stderr and reason in result.stderr,
                      f"{label}: {result.stderr!r}")
                check(not os.path.exists(os.path.join(work, "new")), f"{label}: wrote a folder")
                check(folder_state(earlier) == before, f"{label}: changed {earlier}")

    # Profile options a job cannot use.
    cmyk = os.path.join(work, "cmyk.pam")
    write_pam(cmyk, 4, 2, lambda x, y: (0, 0, 0, 255), 4, tupltype="CMYK")
    two_sets = os.path.join(work, "two-sets")
    run(tool, "resources", "export", two_sets)
    sets_before = folder_state(two_sets)
    for args, code, needle in [
            (["halftone", cmyk, "-o", earlier, "--input-profile",
              os.path.join(ICC_DIR, "srgb.icc")], 1, "an RGB or grey profile, but the page holds CMYK"),
            (["halftone", page, "-o", earlier, "--input-profile",
              os.path.join(ICC_DIR, "sgray.icc")], 1, "sgray.icc: a grey profile, but"),
            # The test page's first rows are grey: some rows are done when
            # the first one in colour is refused.
            (["translate", page, "-o", os.path.join(earlier, "t.pam"), "--input-profile",
              os.path.join(ICC_DIR, "sgray.icc")], 1, "sgray.icc: a grey profile, but"),
            (["preview", page, "-o", os.path.join(earlier, "p.png"), "--input-profile",
              os.path.join(ICC_DIR, "sgray.icc")], 1, "sgray.icc: a grey profile, but"),
            # A set for one ink beside a whole set would mix with it.
            (["resources", "from-icc", os.path.join(ICC_DIR, "default_cmyk.icc"), "-o", two_sets,
              "--inks", "1"], 1, "of another resource set"),
            (["translate", page, "-o", os.path.join(earlier, "t.pam"), "--print-profile",
              os.path.join(ICC_DIR, "ps_cmyk.icc")], 2, "--print-profile does not apply"),
            (["resources", "from-icc", os.path.join(ICC_DIR, "ps_cmyk.icc"), "-o", earlier,
              "--inks", "2"], 2, "--inks: '2' is not 1, 4 or 6"),
            (["resources", "from-icc", os.path.join(ICC_DIR, "ps_cmyk.icc")], 2, "needs -o")]:
        result = run(tool, *args, expect_ok=False)
        label = " ".join(args)
        check(result.returncode == code and needle in result.stderr,
              f"{label}: exit {result.returncode}, {result.stderr!r}")
        check(folder_state(earlier) == before and folder_state(two_sets) == sets_before,
              f"{label}: changed a folder")


# The ColorChecker chart's 24 patches, their published sRGB values.
COLORCHECKER = [(115, 82, 68), (194, 150, 130), (98, 122, 157), (87, 108, 67), (133, 128, 177),
                (103, 189, 170), (214, 126, 44), (80, 91, 166), (193, 90, 99), (94, 60, 108),
                (157, 188, 64), (224, 163, 46), (56, 61, 150), (70, 148, 73), (175, 54, 60),
                (231, 199, 31), (187, 86, 149), (8, 133, 161), (243, 243, 242), (200, 200, 200),
                (160, 160, 160), (122, 122, 121), (85, 85, 85), (52, 52, 52)]


class LittleCms:
    """The few Little CMS calls the tests need, through ctypes."""
    RGB_8, RGB_DBL, LAB_DBL, CMYK_8 = 0x40019, 0x440018, 0x4a0018, 0x60021

    class Lab(ctypes.Structure):
        _fields_ = [("L", ctypes.c_double), ("a", ctypes.c_double), ("b", ctypes.c_double)]

    def __init__(self):
        self.lib = ctypes.CDLL(ctypes.util.find_library("lcms2") or "liblcms2.so.2")
        lib, p, u = self.lib, ctypes.c_void_p, ctypes.c_uint32
        for name, result, args in [
                ("cmsOpenProfileFromFile", p, [ctypes.c_char_p, ctypes.c_char_p]),
                ("cmsCreate_sRGBProfile", p, []), ("cmsCreateLab4Profile", p, [p]),
                ("cmsCreateTransform", p, [p, u, p, u, u, u]),
                ("cmsDoTransform", None, [p, p, p, u]),
                ("cmsCIE2000DeltaE", ctypes.c_double,
                 [ctypes.POINTER(self.Lab), ctypes.POINTER(self.Lab), ctypes.c_double,
                  ctypes.c_double, ctypes.c_double])]:
            getattr(lib, name).restype = result
            getattr(lib, name).argtypes = args
        self.srgb = lib.cmsCreate_sRGBProfile()
        lab = lib.cmsCreateLab4Profile(None)
        self.to_lab = lib.cmsCreateTransform(self.srgb, self.RGB_DBL, lab, self.LAB_DBL, 1, 0)

    def from_srgb(self, path, cmyk=False):
        """A function taking sRGB bytes into the 8-bit RGB space of profile
        `path`, or with `cmyk` its CMYK ink values (0 no ink)."""
        profile = self.lib.cmsOpenProfileFromFile(path.encode(), b"r")
        check(profile, f"Little CMS cannot open {path}")
        transform = self.lib.cmsCreateTransform(self.srgb, self.RGB_8, profile,
                                                self.CMYK_8 if cmyk else self.RGB_8, 1, 0)
        def convert(rgb):
            out = (ctypes.c_uint8 * (4 if cmyk else 3))()
            self.lib.cmsDoTransform(transform, bytes(rgb), out, 1)
            return tuple(out)
        return convert

    def to_srgb(self, path):
        """A function taking bytes in the RGB space of profile `path` into
        sRGB, as the tool converts a picture that embeds that profile."""
        profile = self.lib.cmsOpenProfileFromFile(path.encode(), b"r")
        check(profile, f"Little CMS cannot open {path}")
        transform = self.lib.cmsCreateTransform(profile, self.RGB_8, self.srgb, self.RGB_8, 1, 0)
        def convert(rgb):
            out = (ctypes.c_uint8 * 3)()
            self.lib.cmsDoTransform(transform, bytes(rgb), out, 1)
            return tuple(out)
        return convert

    def lab(self, srgb):
        """CIELAB (D50) of an sRGB colour given as three values 0..1."""
        out = self.Lab()
        self.lib.cmsDoTransform(self.to_lab, (ctypes.c_double * 3)(*srgb), ctypes.byref(out), 1)
        return out

    def delta_e(self, first, second):
        return self.lib.cmsCIE2000DeltaE(ctypes.byref(first), ctypes.byref(second), 1, 1, 1)


def patch_colours(path, side, columns, count, lcms):
    """The mean colour (CIELAB) of each patch of a chart of `side`-pixel
    patches in a simulated print, averaged in linear light over its middle."""
    width, _, rows = read_png_rgb(path)
    check(width == side * columns, f"{path}: {width} pixels wide")
    linear = [((v / 255) / 12.92 if v <= 10 else ((v / 255 + 0.055) / 1.055) ** 2.4)
              for v in range(256)]
    colours = []
    for n in range(count):
        x0, y0, margin = (n % columns) * side, (n // columns) * side, side // 5
        sums, pixels = [0.0, 0.0, 0.0], 0
        for y in range(y0 + margin, y0 + side - margin):
            row = rows[y]
            for x in range(x0 + margin, x0 + side - margin):
                for c in range(3):
                    sums[c] += linear[row[3 * x + c]]
                pixels += 1
        mean = [s / pixels for s in sums]
        colours.append(lcms.lab([12.92 * v if v <= 0.0031308 else 1.055 * v ** (1 / 2.4) - 0.055
                                 for v in mean]))
    return colours


def case_wide_gamut_input(tool, work):
    """An sRGB chart converted into Adobe RGB and into ROMM RGB, each with
    its profile embedded, prints as the untagged original does: the profile
    takes the pixels back to the colours they stand for."""
    lcms = LittleCms()
    icc_dir = ICC_DIR
    side, columns = 60, 6
    inputs = {"srgb": os.path.join(work, "srgb.png")}
    def chart(convert):
        return lambda x, y: convert(COLORCHECKER[(y // side) * columns + x // side])
    write_png(inputs["srgb"], side * columns, side * 4, chart(lambda rgb: rgb), 2)
    # Each tagged copy also untagged after the round trip (sRGB to its
    # space and back), the pixels the tool should match.
    back = {}
    for name, profile in [("adobe", "a98.icc"), ("romm", "rommrgb.icc")]:
        path = os.path.join(icc_dir, profile)
        plain = os.path.join(work, name + "-plain.png")
        write_png(plain, side * columns, side * 4, chart(lcms.from_srgb(path)), 2)
        back[name] = os.path.join(work, name + "-back.png")
        there, here = lcms.from_srgb(path), lcms.to_srgb(path)
        write_png(back[name], side * columns, side * 4, chart(lambda rgb: here(there(rgb))), 2)
        data = open(plain, "rb").read()
        chunk = png_chunk(b"iCCP", name.encode() + b"\0\0" + zlib.compress(open(path, "rb").read()))
        inputs[name] = os.path.join(work, name + ".png")
        open(inputs[name], "wb").write(data[:33] + chunk + data[33:])
    # translate and preview see the same colours as halftone: a tagged
    # copy's ink values and screen preview are exactly those of its
    # untagged round trip, and those of the original but for the rounding
    # of that round trip (at most 2 levels of sRGB for these patches).
    def pixels(command, path, extra):
        out = path + "." + command + "-" + "".join(extra)
        result = run(tool, command, path, "-o", out, *extra)
        check(("(embedded)" in result.stdout) == (path in (inputs["adobe"], inputs["romm"])),
              f"{command} {path}: {result.stdout}")
        if command == "translate":
            return open(out, "rb").read().partition(b"ENDHDR\n")[2]
        return b"".join(read_png_rgb(out)[2])
    for command, extra, tolerance in [("translate", ["--inks", "4"], 8),
                                      ("translate", ["--inks", "6"], 8),
                                      ("preview", ["--contrast", "10"], 3)]:
        original = pixels(command, inputs["srgb"], extra)
        for name in ("adobe", "romm"):
            tagged = pixels(command, inputs[name], extra)
            check(tagged == pixels(command, back[name], extra),
                  f"{command} {extra}: the {name} copy is not its round trip")
            worst = max(abs(a - b) for a, b in zip(tagged, original))
            print(f"{command} {' '.join(extra)}, {name}: largest difference {worst} from the "
                  "untagged original")
            check(worst <= tolerance, f"{command} {extra}: the {name} copy is {worst} away")
    # A raster page whose header states Adobe RGB is converted as the
    # tagged copy is (from the space's own definition, not the file of
    # a98.icc: a level or two apart).
    if MAKE_IMAGES:
        pam = os.path.join(work, "adobe.pam")
        width, _, rows = read_png_rgb(os.path.join(work, "adobe-plain.png"))
        write_pam(pam, width, len(rows), lambda x, y: rows[y][3 * x:3 * x + 3], 3,
                  tupltype="ADOBE_RGB")
        raster = os.path.join(work, "adobe.pwg")
        make_image("raster", raster, "720x720:" + pam)
        for command, extra, tolerance in [("translate", ["--inks", "4"], 8),
                                          ("preview", ["--contrast", "10"], 3)]:
            out = raster + "." + command
            result = run(tool, command, raster, "-o", out, *extra)
            check("'Adobe RGB (1998)'" in result.stdout, f"{command} raster: {result.stdout}")
            if command == "translate":
                data = open(out, "rb").read().partition(b"ENDHDR\n")[2]
            else:
                data = b"".join(read_png_rgb(out)[2])
            original = pixels(command, inputs["srgb"], extra)
            worst = max(abs(a - b) for a, b in zip(data, original))
            print(f"{command} {' '.join(extra)}, Adobe RGB raster: largest difference {worst}")
            check(worst <= tolerance, f"{command}: the Adobe RGB raster is {worst} away")
    for inks, method in [(4, "diffusion"), (6, "matrix")]:
        out = os.path.join(work, f"prints-{inks}")
        result = run(tool, "halftone", *inputs.values(), "-o", out, "--inks", str(inks),
                     "--method", method, "-j", "2")
        check(result.stdout.count("(embedded)") == 2, f"profiles not used: {result.stdout}")
        prints = {name: patch_colours(os.path.join(out, name, "preview.png"), side, columns, 24,
                                      lcms) for name in inputs}
        for name in ("adobe", "romm"):
            differences = [lcms.delta_e(a, b) for a, b in zip(prints[name], prints["srgb"])]
            mean = sum(differences) / len(differences)
            print(f"{inks} inks, {method}, {name}: mean dE00 {mean:.2f}, largest "
                  f"{max(differences):.2f} from the untagged print")
            check(mean <= 2, f"{inks} inks, {method}: the {name} copy prints {mean:.2f} dE00 "
                  "(mean) away from the untagged one")


def case_cmyk_profiles(tool, work):
    """A CMYK picture that embeds its profile (TIFF, JPEG), or is named one by
    --input-profile, prints as the RGB picture of its colours: an sRGB chart
    separated for a SWOP press (black generated) prints as the chart itself
    does; --cmyk-intent preserve-black keeps black text black ink alone."""
    check(MAKE_IMAGES, "no make_images helper")
    lcms = LittleCms()
    side, columns = 60, 6
    width, height = side * columns, side * 4
    def chart(convert):
        return lambda x, y: convert(COLORCHECKER[(y // side) * columns + x // side])
    srgb = os.path.join(work, "srgb.png")
    write_png(srgb, width, height, chart(lambda rgb: rgb), 2)
    press = os.path.join(ICC_DIR, "default_cmyk.icc")
    pam = os.path.join(work, "press.pam")
    write_pam(pam, width, height, chart(lcms.from_srgb(press, cmyk=True)), 4, tupltype="CMYK")
    tagged = {}
    for kind, name in [("tiff", "press-tiff.tif"), ("jpeg", "press-jpeg.jpg")]:
        tagged[name] = os.path.join(work, name)
        make_image(kind, tagged[name], pam, "icc=" + press)
    out = os.path.join(work, "prints")
    result = run(tool, "halftone", srgb, *tagged.values(), "-o", out, "--inks", "4", "--method",
                 "diffusion", "-j", "2")
    check(result.stdout.count("(embedded), to sRGB") == 2,
          f"the CMYK profiles not used: {result.stdout}")
    folders = sorted(os.listdir(out))
    check(len(folders) == 3, f"folders {folders}")
    colours = {f: patch_colours(os.path.join(out, f, "preview.png"), side, columns, 24, lcms)
               for f in folders}
    rgb_folder = [f for f in folders if f.startswith("srgb")][0]
    for folder in folders:
        if folder == rgb_folder:
            continue
        differences = [lcms.delta_e(a, b) for a, b in zip(colours[folder], colours[rgb_folder])]
        mean = sum(differences) / len(differences)
        print(f"{folder}: mean dE00 {mean:.2f}, largest {max(differences):.2f} from the sRGB chart")
        check(mean <= 2, f"{folder} prints {mean:.2f} dE00 (mean) away from the sRGB chart")

    # The untagged copy named its profile prints as the tagged one; without
    # one it keeps its ink values.
    named = os.path.join(work, "named")
    result = run(tool, "halftone", pam, "-o", named, "--inks", "4", "--method", "diffusion",
                 "--input-profile", press)
    check("(--input-profile), to sRGB" in result.stdout, result.stdout)
    same_planes(os.path.join(out, "press-tiff"), named, 4, "named")
    plain = os.path.join(work, "plain")
    result = run(tool, "halftone", pam, "-o", plain, "--inks", "4")
    check("none (the page holds ink values)" in result.stdout, result.stdout)

    # Black text: black ink alone with preserve-black (from another press).
    press = os.path.join(ICC_DIR, "ps_cmyk.icc")
    text = os.path.join(work, "text.pam")
    write_pam(text, 64, 32, lambda x, y: (0, 0, 0, 255 if (x // 4 + y // 4) % 2 else 0), 4,
              tupltype="CMYK")
    shares = {}
    for intent in ("relative", "preserve-black"):
        result = run(tool, "halftone", text, "-o", os.path.join(work, "text-" + intent),
                     "--inks", "4", "--input-profile", press, "--cmyk-intent", intent)
        shares[intent] = coverage(result.stdout)
    print(f"black text: {shares}")
    check(all(shares["preserve-black"][ink] == 0 for ink in ("cyan", "magenta", "yellow")) and
          shares["preserve-black"]["black"] > 0, f"preserve-black: {shares}")

    # Profiles and intents a page cannot use.
    for args, code, needle in [
            ([srgb, "--input-profile", press], 1, "a CMYK profile, but the page holds RGB"),
            ([pam, "--cmyk-intent", "absolute"], 2, "preserve-black")]:
        result = run(tool, "halftone", *args, "-o", os.path.join(work, "refused"),
                     expect_ok=False)
        check(result.returncode == code and needle in result.stderr,
              f"{args}: exit {result.returncode}, {result.stderr}")
        check(not os.path.exists(os.path.join(work, "refused")), f"{args}: wrote a folder")


def case_check_colour(tool, work):
    """The colour check prints its table; the default tables keep their
    accuracy (a little looser than the goals), the combined method's as well
    (its kernels diffuse magenta: tables of their own), also at 720x1440 with
    sub-mode 1 (CombinedColorRatio2)."""
    def check_rows(output, count):
        rows = {}
        for line in output.splitlines():
            match = re.match(r"\| (\d), (\w+) +\| +([\d.]+) \| +([\d.]+) \(max +([\d.]+)\)", line)
            if match:
                rows[(int(match.group(1)), match.group(2))] = [float(v) for v in match.groups()[2:]]
        check(len(rows) == count, f"check-colour rows: {output}")
        for (inks, method), (mean, ramp, worst) in rows.items():
            if inks == 1:
                check(mean <= 3.5 and ramp <= 2.5 and worst <= 5,
                      f"one ink, {method}: {mean}, {ramp}, {worst}")
            else:
                check(mean <= 3.3, f"{inks} inks, {method}: mean dE00 {mean}")
        # Every table's grey ramp darkens step by step.
        for table in output.split("\n\n")[1:]:
            lightness = [float(m) for m in re.findall(
                r"^\| grey \d+ \| [\d ]+ \| [-\d. ]+ \| ([-\d.]+) ", table, re.M)]
            if not lightness:
                continue
            check(len(lightness) == 11, f"grey ramp: {table}")
            check(all(a > b for a, b in zip(lightness[1:], lightness)),
                  f"grey ramp not rising: {table.splitlines()[0]} {lightness}")
        return rows

    def check_between(output):
        # The same chart with four and with six inks.
        between = re.findall(r"four against six inks, (\w+): mean dE00 ([\d.]+)", output)
        check(len(between) == 2, f"four against six: {output}")
        for method, mean in between:
            check(float(mean) <= 3.3, f"four against six inks, {method}: {mean}")
        # The combined method prints the chart as the other four-ink methods do.
        against = re.findall(r"four inks, combined against (\w+): mean dE00 ([\d.]+)", output)
        check(sorted(method for method, _ in against) == ["diffusion", "matrix"],
              f"combined against the others: {output}")
        for method, mean in against:
            check(float(mean) <= 3.3, f"four inks, combined against {method}: {mean}")

    result = run(tool, "check-colour", "--patches")
    rows = check_rows(result.stdout, 7)
    check((4, "combined") in rows, f"no combined row: {result.stdout}")
    check_between(result.stdout)
    check("outside the profile's gamut" in result.stdout, "no gamut line")

    # Sub-mode 1 at 720x1440: the ratio-2 kernels of that sub-mode
    # (DiffuseMonoRatio2Sub1, DiffuseColorRatio2Sub1 with a table of its own,
    # CombinedColorRatio2) print as accurately.
    result = run(tool, "check-colour", "--resolution", "720x1440", "--sub-mode", "1", "--patches")
    check("4 inks, combined:" in result.stdout and "720x1440 dpi" in result.stdout,
          f"sub-mode 1 at 720x1440: {result.stdout}")
    check_rows(result.stdout, 7)
    check_between(result.stdout)


# ---- Costs bounded for tiny hostile files ------------------------------------

SANITIZED = "ASAN_OPTIONS" in os.environ


# Runs a command and reports its CPU time and peak memory: from a small
# process of its own, since a child's peak counts the memory of the process
# that forked it.
MEASURE = """
import os, subprocess, sys
with open(os.devnull, "rb") as devnull:
    code = subprocess.run(sys.argv[1:], stdin=devnull, stdout=subprocess.DEVNULL).returncode
import resource
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
print(code, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, file=sys.stdout)
"""


def run_measured(tool, args, env=None, timeout=120):
    """Runs the tool; (exit code, standard error, CPU seconds, peak memory in
    MB) of that run alone."""
    result = subprocess.run([sys.executable, "-c", MEASURE, tool, *args], capture_output=True,
                            text=True, env=env, timeout=timeout)
    code, cpu, peak = result.stdout.split()
    return int(code), result.stderr, float(cpu), int(peak) / 1024


def jpeg_segments(data):
    """(marker, start, end) of every segment of a JPEG; a scan's entropy-coded
    data belongs to its SOS segment."""
    segments, i = [], 2
    while i < len(data):
        kind = data[i + 1]
        if kind == 0xD9:
            segments.append((kind, i, i + 2))
            break
        end = i + 2 + struct.unpack(">H", data[i + 2:i + 4])[0]
        if kind == 0xDA:
            while not (data[end] == 0xFF and data[end + 1] != 0 and
                       not 0xD0 <= data[end + 1] <= 0xD7):
                end += 1
        segments.append((kind, i, end))
        i = end
    return segments


def jpeg_scan_bomb(source, path, repeats):
    """A progressive JPEG whose last refinement scan (a few bytes) comes
    `repeats` times: each one is a pass over the whole picture."""
    data = open(source, "rb").read()
    segments = jpeg_segments(data)
    _, start, end = [s for s in segments if s[0] == 0xDA][-1]
    eoi = segments[-1][1]
    open(path, "wb").write(data[:eoi] + data[start:end] * repeats + data[eoi:])


def tiled_tiff(path, width, height, tile_width, tile_height, tile_data):
    """A little-endian TIFF of 16-bit RGBA in deflate-compressed tiles, every
    tile given the same (short, broken) data."""
    across = (width + tile_width - 1) // tile_width
    down = (height + tile_height - 1) // tile_height
    tiles = across * down
    entries = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 4, None), (259, 3, 1, 8),
               (262, 3, 1, 2), (277, 3, 1, 4), (284, 3, 1, 1), (322, 4, 1, tile_width),
               (323, 4, 1, tile_height), (324, 4, tiles, None), (325, 4, tiles, None),
               (338, 3, 1, 2)]
    ifd = 8
    extra = ifd + 2 + 12 * len(entries) + 4
    bits_at, offsets_at = extra, extra + 8
    counts_at = offsets_at + 4 * tiles
    data_at = counts_at + 4 * tiles
    out = bytearray(b"II*\0" + struct.pack("<I", ifd) + struct.pack("<H", len(entries)))
    for tag, kind, count, value in entries:
        if tag == 258:
            value = bits_at
        elif tag in (324, 325):
            value = (offsets_at if tag == 324 else counts_at) if tiles > 1 else (
                data_at if tag == 324 else len(tile_data))
        out += struct.pack("<HHII", tag, kind, count, value)
    out += struct.pack("<I", 0) + struct.pack("<4H", 16, 16, 16, 16)
    out += struct.pack("<%dI" % tiles, *([data_at] * tiles))
    out += struct.pack("<%dI" % tiles, *([len(tile_data)] * tiles))
    out += tile_data
    open(path, "wb").write(bytes(out))


def case_hostile_costs(tool, work):
    """Small files that declare costly work are refused quickly and within
    the memory budget: a progressive JPEG of thousands of scans, TIFF tiles
    whose decoded bytes are far more than their pixels suggest (also when
    several pages are read at once)."""
    check(MAKE_IMAGES, "no make_images helper")
    j = os.path.join
    flat = j(work, "flat.pam")
    write_pam(flat, 1024, 1024, lambda x, y: (120, 130, 140), 3, tupltype="RGB")
    progressive = j(work, "progressive.jpg")
    make_image("jpeg", progressive, flat, "progressive")
    scans = j(work, "scans.jpg")
    jpeg_scan_bomb(progressive, scans, 20000)
    check(os.path.getsize(scans) < 500000, f"the scan bomb is {os.path.getsize(scans)} bytes")
    broken = zlib.compress(bytes(1000))[:200]
    # One tile of 8192 x 8192 16-bit RGBA pixels: 2^26 pixels, 512 MB decoded
    # (and as much again for the row of tiles).
    tiles = j(work, "tiles.tif")
    tiled_tiff(tiles, 8192, 8192, 8192, 8192, broken)
    # Tiles of 200 MB a row, under the budget each: four read at once would
    # hold 800 MB.
    rows = []
    for n in range(4):
        rows.append(j(work, f"rows-{n}.tif"))
        tiled_tiff(rows[-1], 4096, 4096, 4096, 3200, broken)
    small = j(work, "small.ppm")
    write_ppm(small, 120, 80, blocks)
    out = j(work, "out")
    # (arguments, message, CPU seconds, peak MB)
    fit = "65535 x 43690 pixels, more than the budget of 1073741824 pixels"
    cases = [
        # --fit's size is what is halftoned: 1.4 GB of planes from 29 kB.
        (["halftone", small, "--fit", "65535x65535", "-o", out], fit, 2, 100),
        (["translate", small, "--fit", "65535x65535", "-o", j(work, "t.pam")], fit, 2, 100),
        (["preview", small, "--fit", "65535x65535", "-o", j(work, "t.pam")], fit, 2, 100),
        (["translate", scans, "-o", j(work, "t.pam")],
         "in more than 2048 scans: decoding it passes over more than the budget of 2147483648 "
         "pixels", 2, 100),
        (["halftone", scans, "-o", out], "more than the budget of 2147483648 pixels", 2, 100),
        (["halftone", tiles, "-o", out],
         "a row of 8192 x 8192 tiles is decoded whole into 1073741824 bytes, more than the "
         "budget of 268435456 bytes", 1, 100),
        (["halftone", *rows, "-o", out, "-j", "4"], "damaged or truncated in the tile", 10, 400),
    ]
    for args, needle, seconds, megabytes in cases:
        shutil.rmtree(out, ignore_errors=True)
        code, stderr, cpu, peak = run_measured(tool, args)
        label = " ".join(os.path.basename(a) for a in args)
        check(code == 1 and needle in stderr, f"{label}: exit {code}, not 1 with '{needle}'\n{stderr}")
        if not SANITIZED:
            check(cpu < seconds, f"{label}: {cpu:.2f} s of CPU, more than {seconds}")
            check(peak < megabytes, f"{label}: peak {peak:.0f} MB, more than {megabytes}")
        check(not os.path.exists(out) and not os.path.exists(j(work, "t.pam")),
              f"{label}: wrote {out}")
    # The budget raised lets the tiles be read (into their 1 GB) rather than
    # refused: the file then fails for its data.
    if not SANITIZED:
        code, stderr, _, _ = run_measured(tool, ["halftone", tiles, "-o", out, "--max-pixels",
                                                 "300000000"])
        check(code == 1 and "damaged or truncated in the tile" in stderr, stderr)


# ---- Outputs that are not files, and what is replaced -----------------------

def tree_state(root):
    """Everything under root, hidden names included: path -> (kind, bytes or
    link target, permissions)."""
    state = {}
    for folder, dirs, names in os.walk(root):
        for name in names + dirs:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            if stat.S_ISLNK(info.st_mode):
                state[path] = ("link", os.readlink(path), 0)
            elif stat.S_ISREG(info.st_mode):
                state[path] = ("file", open(path, "rb").read(), stat.S_IMODE(info.st_mode))
            elif stat.S_ISDIR(info.st_mode):
                state[path] = ("folder", None, stat.S_IMODE(info.st_mode))
            else:
                state[path] = (stat.S_IFMT(info.st_mode), None, stat.S_IMODE(info.st_mode))
    return state


def changes(before, after):
    """The paths changed or gone, and those new."""
    return ([p for p in before if after.get(p) != before[p]],
            sorted(set(after) - set(before)))


def case_special_outputs(tool, work):
    """Outputs that are devices, pipes, sockets or links to them are written
    in place as streams or refused, never replaced; a page that cannot
    replace one of its files changes nothing; replaced files keep their
    permissions."""
    import socket
    import threading
    j = os.path.join
    page = j(work, "page.png")
    run(tool, "testpage", "-o", page, "--size", "60x40")
    out = j(work, "out")
    os.makedirs(out)
    root = os.geteuid() == 0
    if root:
        # A private /dev/null (the real one is not put at risk).
        os.mknod(j(out, "null"), stat.S_IFCHR | 0o666, os.makedev(1, 3))
        os.symlink("null", j(out, "stdout"))  # as /dev/stdout is a link to a device
    os.mkfifo(j(out, "fifo"))
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(j(out, "socket"))
    # An earlier page whose files are private, and pages that cannot be
    # replaced whole: a folder or a named pipe by a plane's name.
    done = j(out, "done")
    run(tool, "halftone", page, "-o", done, "--quiet")
    for name in os.listdir(done):
        os.chmod(j(done, name), 0o600)
    run(tool, "preview", page, "-o", j(out, "private.png"))
    os.chmod(j(out, "private.png"), 0o600)
    for folder, blocker in [("with-folder", os.makedirs), ("with-fifo", os.mkfifo)]:
        run(tool, "halftone", page, "-o", j(out, folder), "--quiet")
        os.remove(j(out, folder, "magenta.pbm"))
        blocker(j(out, folder, "magenta.pbm"))

    def read_fifo(into):
        with open(j(out, "fifo"), "rb") as f:
            into.append(f.read())

    # (arguments, exit code, message, paths that may change, the FIFO's reader)
    cases = [
        (["preview", page, "-o", j(out, "fifo")], 0, "", [], b"\x89PNG"),
        (["translate", page, "-o", j(out, "socket")], 1, "is a socket", [], None),
        (["testpage", "-o", j(out, "done"), "--size", "30x20"], 1, "is a folder", [], None),
        (["halftone", page, "-o", j(out, "with-folder"), "--brightness", "20"], 1,
         "magenta.pbm: is a folder, not a file", [], None),
        (["halftone", page, "-o", j(out, "with-fifo"), "--brightness", "20"], 1,
         "magenta.pbm: is a named pipe", [], None),
        # Replaced, keeping the permissions of what they replace.
        (["halftone", page, "-o", done, "--brightness", "20"], 0, "",
         [j(done, n + ".pbm") for n in INKS[4]] + [j(done, "preview.png")], None),
        (["preview", page, "-o", j(out, "private.png"), "--brightness", "20"], 0, "",
         [j(out, "private.png")], None),
    ]
    if root:
        cases += [
            (["preview", page, "-o", j(out, "null")], 0, "", [], None),
            (["translate", page, "-o", j(out, "stdout"), "--quiet"], 0, "", [], None),
        ]
    for args, code, needle, replaced, fifo_start in cases:
        before = tree_state(work)
        got = []
        reader = threading.Thread(target=read_fifo, args=(got,)) if fifo_start else None
        if reader:
            reader.start()
        result = run(tool, *args, expect_ok=False, timeout=60)
        if reader:
            reader.join(timeout=60)
        label = " ".join(os.path.relpath(a, work) if a.startswith(work) else a for a in args)
        check(result.returncode == code, f"{label}: exit {result.returncode}\n{result.stderr}")
        check(needle in result.stderr, f"{label}: message lacks '{needle}':\n{result.stderr}")
        if fifo_start:
            check(got and got[0].startswith(fifo_start), f"{label}: the reader got {got[:1]}")
        changed, new = changes(before, tree_state(work))
        check(not new, f"{label}: left {new}")
        check(sorted(changed) == sorted(replaced), f"{label}: changed {changed}")
        for path in replaced:
            mode = stat.S_IMODE(os.stat(path).st_mode)
            check(mode == before[path][2], f"{label}: {path} is now {oct(mode)}")
    # A raster stream's pages go to page-N folders: an input in one of them
    # is one of the outputs.
    if MAKE_IMAGES:
        pam = j(work, "page.pam")
        write_pam(pam, 30, 20, blocks, 3, tupltype="RGB")
        stream = j(out, "stream")
        raster = j(work, "pages.pwg")
        make_image("raster", raster, "720x720:" + pam, "720x720:" + pam)
        run(tool, "halftone", raster, "-o", stream, "--quiet")
        shutil.copy(raster, j(stream, "page-1", "cyan.pbm"))
        before = tree_state(work)
        result = run(tool, "halftone", j(stream, "page-1", "cyan.pbm"), "-o", stream,
                     expect_ok=False)
        check(result.returncode == 1 and "refused as output" in result.stderr,
              f"an input in a page-N folder: {result.returncode}\n{result.stderr}")
        changed, new = changes(before, tree_state(work))
        check(not changed and not new, f"an input in a page-N folder: changed {changed}")
    # A file that may not be replaced (immutable) in the middle of a page:
    # every file of the page is put back as it was.
    locked = j(done, "yellow.pbm")
    if root and subprocess.run(["chattr", "+i", locked], capture_output=True).returncode == 0:
        try:
            before = tree_state(work)
            result = run(tool, "halftone", page, "-o", done, "--brightness", "-20",
                         expect_ok=False)
            check(result.returncode == 1 and "yellow.pbm: cannot write" in result.stderr,
                  f"immutable plane: {result.returncode} {result.stderr}")
            changed, new = changes(before, tree_state(work))
            check(not changed and not new, f"immutable plane: changed {changed}, left {new}")
        finally:
            subprocess.run(["chattr", "-i", locked])
    listener.close()


def case_resource_folders(tool, work):
    """--resources reads only the files a job asks for, each checked before
    it is read; two files for one resource, or one that is not a file, are
    refused naming them."""
    j = os.path.join
    page = j(work, "page.ppm")
    write_ppm(page, 40, 30, blocks)
    res = j(work, "res")
    run(tool, "resources", "export", res)
    # A hundred big files no job asks for (sparse: they take no disk).
    unused = j(work, "unused")
    shutil.copytree(res, unused)
    for n in range(100):
        with open(j(unused, f"lut-{1000 + n}.bin"), "wb") as f:
            f.truncate(16 << 20)
    twice = j(work, "twice")
    shutil.copytree(res, twice)
    shutil.copy(j(res, "lut-41.bin"), j(twice, "lut-041.bin"))
    # The table of a four-ink job by the default method, read when the job
    # asks for it.
    piped = j(work, "piped")
    shutil.copytree(res, piped)
    os.remove(j(piped, "lut-44.bin"))
    os.mkfifo(j(piped, "lut-44.bin"))
    big = j(work, "big")
    shutil.copytree(res, big)
    with open(j(big, "lut-44.bin"), "ab") as f:
        f.truncate(17 << 20)
    out = j(work, "out")
    # (folder, exit code, message, peak MB)
    cases = [
        (unused, 0, "", 150),
        (twice, 1, "two files in " + twice + " are look-up table 41: lut-041.bin and lut-41.bin",
         None),
        (piped, 1, "lut-44.bin is a named pipe, not a resource file", None),
        (big, 1, "lut-44.bin is too large for a resource (17825792 bytes", None),
    ]
    for folder, code, needle, megabytes in cases:
        shutil.rmtree(out, ignore_errors=True)
        got, stderr, _, peak = run_measured(tool, ["halftone", page, "-o", out, "--resources",
                                                   folder], timeout=60)
        label = os.path.basename(folder)
        check(got == code and needle in stderr, f"{label}: exit {got}\n{stderr}")
        if megabytes and not SANITIZED:
            check(peak < megabytes, f"{label}: peak {peak:.0f} MB")
        check(code == 0 or not os.path.exists(out), f"{label}: wrote {out}")


def case_special_inputs(tool, work):
    """A profile that is a named pipe (or another file that is no file) is
    refused at once, not waited on, and nothing is written."""
    j = os.path.join
    page = j(work, "page.ppm")
    write_ppm(page, 20, 10, blocks)
    pipe = j(work, "profile.icc")
    os.mkfifo(pipe)
    out = j(work, "out")
    # (arguments, message)
    cases = [
        (["halftone", page, "-o", out, "--input-profile", pipe],
         "a named pipe, not a file; the input profile is read from a file"),
        (["translate", page, "-o", j(out, "t.pam"), "--input-profile", pipe], "a named pipe"),
        (["halftone", page, "-o", out, "--print-profile", pipe],
         "a named pipe, not a file; the print profile is read from a file"),
        (["resources", "from-icc", pipe, "-o", out], "a named pipe"),
        (["check-colour", "--print-profile", "/dev/zero"], "a device, not a file"),
    ]
    for args, needle in cases:
        result = run(tool, *args, expect_ok=False, timeout=30)
        check(result.returncode == 1 and needle in result.stderr,
              f"{' '.join(args[:2])}: exit {result.returncode}\n{result.stderr}")
        check(not os.path.exists(out), f"{' '.join(args[:2])}: wrote {out}")


# ---- Runs cut short: signals, kills, two runs at once ------------------------

STOP_AT = os.environ.get("VIRUDOZI_STOP_AT_LIBRARY", "")


def stopped_env(moment=None, signal_number=None, slow_moves=None, tmpdir=None):
    """The environment of a run that the preloaded library stops at
    `moment` with `signal_number`, or slows down."""
    env = dict(os.environ, LD_PRELOAD=STOP_AT)
    if SANITIZED:
        env["ASAN_OPTIONS"] = env["ASAN_OPTIONS"] + ":verify_asan_link_order=0"
    if moment:
        env["VIRUDOZI_STOP_AT"] = moment
    if signal_number:
        env["VIRUDOZI_STOP_SIGNAL"] = str(signal_number)
    if slow_moves:
        env["VIRUDOZI_SLOW_MOVES"] = str(slow_moves)
    if tmpdir:
        env["TMPDIR"] = tmpdir
    return env


def default_signals():
    """For preexec_fn: the signals as a terminal's program gets them (a run
    in the background of a script starts with SIGINT ignored, which the
    tool then leaves ignored)."""
    import signal
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE):
        signal.signal(number, signal.SIG_DFL)


def hidden(root):
    return sorted(p for p in tree_state(root) if "/." in p[len(root):])


def case_interrupted(tool, work):
    """A run ended by SIGINT, SIGTERM, SIGHUP or SIGPIPE removes its
    temporaries and dies by that signal; a page is replaced whole or not at
    all, also when the run is killed between two of its files (the next run
    into the folder finishes the move and says so); two runs into one folder
    leave each page wholly one run's."""
    import signal
    check(STOP_AT, "no library to stop the tool with")
    j = os.path.join
    page = j(work, "page.png")
    run(tool, "testpage", "-o", page, "--size", "300x200")
    half = j(work, "half.png")
    open(half, "wb").write(open(page, "rb").read()[:3000])
    new_job = ["--brightness", "20"]
    reference = j(work, "reference")
    run(tool, "halftone", page, "-o", reference, "--quiet", *new_job)
    wanted = {n: open(j(reference, n), "rb").read() for n in os.listdir(reference)}
    earlier = j(work, "earlier")
    run(tool, "halftone", page, "-o", earlier, "--quiet")
    old = {n: open(j(earlier, n), "rb").read() for n in os.listdir(earlier)}
    check(old != wanted, "the two jobs give the same page")
    out = j(work, "out")

    def page_state():
        return {n: open(j(out, n), "rb").read() for n in os.listdir(out) if not n.startswith(".")}

    # (moment, whether the new page is in place after it): while the planes
    # are written; once what is to move is written down (before the first
    # file moves), and between two files of the page.
    moments = [("fsync:1", False), ("fsync:4", False), ("move:1", True), ("move:2", True),
               ("move:5", True)]
    for signal_number in (signal.SIGKILL, signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        for moment, moving in moments:
            label = f"{signal.Signals(signal_number).name} at {moment}"
            shutil.rmtree(out, ignore_errors=True)
            shutil.copytree(earlier, out)
            result = subprocess.run([tool, "halftone", page, "-o", out, "--quiet", *new_job],
                                    capture_output=True, text=True, timeout=120,
                                    env=stopped_env(moment, signal_number), preexec_fn=default_signals)
            check(result.returncode == -signal_number,
                  f"{label}: exit {result.returncode}\n{result.stderr}")
            if signal_number != signal.SIGKILL:
                # Cleaned up, and a page that had begun to move is whole.
                check(not hidden(out), f"{label}: left {hidden(out)}")
                check(page_state() == (wanted if moving else old), f"{label}: a mixed page")
                continue
            # Killed: the next run into the folder (one that fails at once)
            # finishes a move that had begun, or removes what was staged.
            check(hidden(out), f"{label}: no temporary folder to find")
            after = run(tool, "halftone", half, "-o", out, "--quiet", expect_ok=False)
            check("left by an interrupted run" in after.stderr and
                  ("finished moving" in after.stderr) == moving, f"{label}: {after.stderr}")
            check(not hidden(out), f"{label}: left {hidden(out)}")
            check(page_state() == (wanted if moving else old), f"{label}: a mixed page")
    # "-o -" makes its pages in $TMPDIR: a reader that goes (SIGPIPE), a
    # signal while the planes are written, and a run killed outright, whose
    # scratch folder the next such run removes.
    scratch = j(work, "tmp")
    os.makedirs(scratch)
    big = j(work, "big.png")  # more planes than a pipe holds
    run(tool, "testpage", "-o", big, "--size", "1200x800")
    piped = subprocess.run(f"'{tool}' halftone '{big}' -o - | head -c 100 > /dev/null; "
                           "echo ${PIPESTATUS[0]}", shell=True, executable="/bin/bash",
                           capture_output=True, text=True, timeout=120,
                           env=dict(os.environ, TMPDIR=scratch), preexec_fn=default_signals)
    check(piped.stdout.strip() == str(128 + signal.SIGPIPE) and not piped.stderr,
          f"-o - | head: status {piped.stdout.strip()}, {piped.stderr}")
    check(os.listdir(scratch) == [], f"-o - | head: left {os.listdir(scratch)}")
    for signal_number in (signal.SIGINT, signal.SIGKILL):
        result = subprocess.run([tool, "halftone", page, "-o", "-"], capture_output=True,
                                timeout=120, env=stopped_env("fsync:2", signal_number, tmpdir=scratch),
                                preexec_fn=default_signals)
        check(result.returncode == -signal_number, f"-o - stopped: exit {result.returncode}")
        check((os.listdir(scratch) != []) == (signal_number == signal.SIGKILL),
              f"-o - stopped by {signal_number}: {os.listdir(scratch)}")
    result = subprocess.run([tool, "halftone", page, "-o", "-"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, timeout=120,
                            env=dict(os.environ, TMPDIR=scratch))
    check(result.returncode == 0 and "left by an interrupted run" in result.stderr and
          os.listdir(scratch) == [], f"the next -o - run: {result.stderr} {os.listdir(scratch)}")
    # A resource set exported over another one, killed between two files.
    res = j(work, "res")
    run(tool, "resources", "export", res)
    exported = tree_state(res)
    result = subprocess.run([tool, "resources", "export", res], capture_output=True, timeout=120,
                            env=stopped_env("move:3", signal.SIGTERM), preexec_fn=default_signals)
    check(result.returncode == -signal.SIGTERM and tree_state(res) == exported,
          f"export stopped: {result.returncode}")
    # Two runs into one folder, the first slowed down between its files: the
    # second waits for it, and every page is one run's.
    for name in ("a.png", "b.png"):
        shutil.copy(page, j(work, name))
    shutil.rmtree(out, ignore_errors=True)
    first = subprocess.Popen([tool, "halftone", j(work, "a.png"), j(work, "b.png"), "-o", out,
                              "--quiet"], env=stopped_env(slow_moves=150),
                             stderr=subprocess.PIPE)
    import time
    time.sleep(0.3)
    second = subprocess.run([tool, "halftone", j(work, "a.png"), j(work, "b.png"), "-o", out,
                             "--quiet", *new_job], capture_output=True, timeout=120)
    check(first.wait(timeout=120) == 0 and second.returncode == 0, "two runs: a run failed")
    for name in ("a", "b"):
        got = {n: open(j(out, name, n), "rb").read() for n in os.listdir(j(out, name))}
        check(got in (wanted, old), f"two runs: {name} is a page made of both")
    # A run of other pages into the folder cleans up what a killed run left
    # in the page folders it does not write.
    result = subprocess.run([tool, "halftone", j(work, "a.png"), "-o", j(out, "a"), "--quiet",
                             "-j", "1", *new_job], capture_output=True, timeout=120,
                            env=stopped_env("move:2"), preexec_fn=default_signals)
    check(result.returncode == -signal.SIGKILL and hidden(out), "a run killed in out/a")
    shutil.copy(page, j(work, "c.png"))
    result = run(tool, "halftone", j(work, "c.png"), page, "-o", out, "--quiet")
    check("finished moving into " + j(out, "a") in result.stderr and not hidden(out),
          f"a later run of other pages: {result.stderr}, left {hidden(out)}")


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
