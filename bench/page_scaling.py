#!/usr/bin/env python3
"""Pages per second of `virudozi halftone` against its thread count.

Makes an A4 page at 720 dpi (the tool's test chart, or a photo-like page:
smooth waves with grain, as the kernel benchmarks' photo rows, saved by
Pillow as PNG, JPEG or PPM), then runs the tool on 1 page and on 16 copies
of it at each -j, the runs interleaved and repeated, and prints a table:
the median wall time of a run, pages per second, the speed-up over -j 1 and
the peak memory (the largest resident set of a run). The resource set is
exported once and read from its folder, so that the times are the pages'.
Not a test: a full table takes a few minutes.

    bench/page_scaling.py build/tools/virudozi [--page photo.png] [--method matrix]
        [--jobs 1,2,4,8,0] [--pages 1,16] [--repeats 3]

-j 0 is every core. `--page` takes a picture of your own instead.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

A4 = (5953, 8419)


def photo_page(path):
    """A photo-like A4 page: waves per channel with a grain of +-6 levels."""
    import numpy as np
    import PIL.Image

    width, height = A4
    rng = np.random.default_rng(12345)
    x = np.arange(width)[None, :]
    y = np.arange(height)[:, None]
    rgb = np.empty((height, width, 3), np.uint8)
    for c in range(3):
        wave = np.sin(x * 0.0013 + c * 1.7) * np.cos(y * 0.0009 - c)
        level = 128 + 110 * wave + rng.integers(-6, 7, size=(height, width))
        rgb[..., c] = np.clip(level, 0, 255).astype(np.uint8)
    PIL.Image.fromarray(rgb).save(path, quality=90)


def exported_resources(tool, work):
    """The default resource set, exported once into `work`: read from its
    folder, it costs the runs nothing, so that their times are the pages'."""
    resources = os.path.join(work, "resources")
    if not os.path.isdir(resources):
        subprocess.run([tool, "resources", "export", resources], check=True,
                       stdout=subprocess.DEVNULL)
    return resources


def run_once(argv):
    """Wall seconds and peak resident memory (MB) of one run of argv."""
    started = time.perf_counter()
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - started
    if status != 0:
        raise SystemExit("%s failed (%d)" % (" ".join(argv), status))
    return seconds, usage.ru_maxrss / 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("tool")
    parser.add_argument("--page", help="the picture (default: a photo-like A4 PNG made here)")
    parser.add_argument("--chart", action="store_true", help="the tool's test chart instead")
    parser.add_argument("--format", default="png", choices=["png", "jpg", "ppm"],
                        help="the photo-like page's file format")
    parser.add_argument("--method", default="matrix")
    parser.add_argument("--inks", default="4")
    parser.add_argument("--jobs", default="1,2,4,8,0")
    parser.add_argument("--pages", default="1,16")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--work", help="folder for pages and outputs (default: a temporary one)")
    args = parser.parse_args()

    work = args.work or tempfile.mkdtemp(prefix="virudozi-scaling-")
    os.makedirs(work, exist_ok=True)
    page = args.page
    if page is None:
        if args.chart:
            page = os.path.join(work, "chart.png")
            if not os.path.exists(page):
                subprocess.run([args.tool, "testpage", "-o", page], check=True,
                               stdout=subprocess.DEVNULL)
        else:
            page = os.path.join(work, "photo." + args.format)
            if not os.path.exists(page):
                # Made by a process of its own: the tool's runs are forked
                # from this one, and a child's peak memory counts what it
                # had when forked (the page's arrays, 1.7 GB).
                subprocess.run([sys.executable, "-c",
                                "import sys; sys.path.insert(0, sys.argv[1]);"
                                "import page_scaling; page_scaling.photo_page(sys.argv[2])",
                                os.path.dirname(os.path.abspath(__file__)), page], check=True)
    resources = exported_resources(args.tool, work)
    counts = [int(n) for n in args.pages.split(",")]
    copies = []
    for i in range(max(counts)):
        copy = os.path.join(work, "page%02d%s" % (i, os.path.splitext(page)[1]))
        if not os.path.exists(copy):
            shutil.copyfile(page, copy)
        copies.append(copy)
    jobs = [int(j) for j in args.jobs.split(",")]

    times = {}
    memory = {}
    for _ in range(args.repeats):
        for count in counts:
            for j in jobs:
                out = os.path.join(work, "out")
                shutil.rmtree(out, ignore_errors=True)
                argv = [args.tool, "halftone", *copies[:count], "-o", out, "--quiet",
                        "--resources", resources, "--inks", args.inks, "--method", args.method]
                if j:
                    argv += ["-j", str(j)]
                seconds, peak = run_once(argv)
                times.setdefault((count, j), []).append(seconds)
                memory[(count, j)] = max(memory.get((count, j), 0), peak)

    cores = os.cpu_count()
    print("%s, %s inks by %s, %d cores; medians of %d interleaved runs\n"
          % (os.path.basename(page), args.inks, args.method, cores, args.repeats))
    print("| pages | -j | seconds | pages/s | speed-up | peak memory |")
    print("| --- | --- | --- | --- | --- | --- |")
    for count in counts:
        base = statistics.median(times[(count, jobs[0])])
        for j in jobs:
            median = statistics.median(times[(count, j)])
            print("| %d | %s | %.3f | %.2f | %.2fx | %.0f MB |"
                  % (count, j or "%d (all)" % cores, median, count / median, base / median,
                     memory[(count, j)]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
