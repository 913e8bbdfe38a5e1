#!/usr/bin/env python3
"""Decoding beside halftoning: the processor time of each stage of one page.

Saves the photo-like A4 page of page_scaling.py (720 dpi) in every format the
readers take from a file as a photo would come (PNG at Pillow's default and
fastest compression, JPEG, PPM, TIFF uncompressed, deflated and LZW), runs
`virudozi halftone --json -j 1` on each, the runs interleaved and repeated,
and prints the median seconds of processor time per stage (the tool's own
`cpu_seconds`: decode, halftone, write, preview) with decoding's share of
halftoning. Not a test: it takes about a minute.

    bench/page_stages.py build/tools/virudozi [--method matrix] [--inks 4]
        [--repeats 3] [--work DIR]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

from page_scaling import exported_resources, photo_page

FORMATS = [
    ("PNG (compression 6)", "photo.png", {}),
    ("PNG (compression 1)", "photo-fast.png", {"compress_level": 1}),
    ("JPEG (quality 90)", "photo.jpg", {"quality": 90}),
    ("PPM", "photo.ppm", {}),
    ("TIFF, uncompressed", "photo-none.tif", {}),
    ("TIFF, deflate", "photo-deflate.tif", {"compression": "tiff_adobe_deflate"}),
    ("TIFF, LZW", "photo-lzw.tif", {"compression": "tiff_lzw"}),
]
STAGES = ["decode", "halftone", "write", "preview"]


def make_pages(work):
    """The page in every format, made once in `work`."""
    import PIL.Image

    source = os.path.join(work, "photo.png")
    if not os.path.exists(source):
        photo_page(source)
    picture = None
    for _, name, options in FORMATS:
        path = os.path.join(work, name)
        if not os.path.exists(path):
            picture = picture or PIL.Image.open(source)
            picture.save(path, **options)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("tool")
    parser.add_argument("--method", default="matrix")
    parser.add_argument("--inks", default="4")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--work", help="folder for pages and outputs (default: a temporary one)")
    args = parser.parse_args()

    work = args.work or tempfile.mkdtemp(prefix="virudozi-stages-")
    os.makedirs(work, exist_ok=True)
    make_pages(work)
    resources = exported_resources(args.tool, work)
    seconds = {}
    out = os.path.join(work, "out")
    for _ in range(args.repeats):
        for label, name, _ in FORMATS:
            argv = [args.tool, "halftone", os.path.join(work, name), "-o", out, "--json",
                    "-j", "1", "--resources", resources, "--inks", args.inks,
                    "--method", args.method]
            summary = json.loads(subprocess.run(argv, check=True, capture_output=True).stdout)
            times = summary["pages"][0]["cpu_seconds"]
            for stage in STAGES:
                seconds.setdefault((label, stage), []).append(times[stage])

    print("A4 photo-like page at 720 dpi, %s inks by %s, one thread; processor seconds, "
          "medians of %d interleaved runs\n" % (args.inks, args.method, args.repeats))
    print("| input | file MB | %s | decode / halftone |" % " | ".join(STAGES))
    print("| --- | --- | %s | --- |" % " | ".join("---" for _ in STAGES))
    for label, name, _ in FORMATS:
        median = {stage: statistics.median(seconds[(label, stage)]) for stage in STAGES}
        size = os.path.getsize(os.path.join(work, name)) / 1e6
        print("| %s | %.0f | %s | %.2f |"
              % (label, size, " | ".join("%.3f" % median[stage] for stage in STAGES),
                 median["decode"] / median["halftone"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
