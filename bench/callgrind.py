#!/usr/bin/env python3
"""Instructions per output pixel of every kernel, floor and translation peer.

Runs each benchmark of build/bench/virudozi_bench once, on a short page
(VIRUDOZI_BENCH_ROWS rows), under valgrind's callgrind, counting only the
benchmark loop (bench/measure.h), and prints a table. Instruction counts do
not move with the machine's load, so they can be compared between runs on a
busy machine, where wall times cannot.

    bench/callgrind.py                      # every row of the table
    bench/callgrind.py --only Matrix        # rows whose name contains "Matrix"
    bench/callgrind.py --bench build/bench/virudozi_bench --rows 32
    bench/callgrind.py --baseline           # the forms without AVX2

Columns: the photo-like and the random page sent as whole rows, then the
photo page sent as runs of 64 and 256 columns, as the ratio of their
instructions per pixel to those of whole rows (a driver that skips white
margins sends such runs).
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

# (row name, whole-row photo, whole-row random, 64-column runs, 256-column runs)
KERNELS = [
    ("ThresholdMono", "BM_ThresholdMono/matrix_photo", "BM_ThresholdMono/matrix_random",
     "BM_ThresholdMono/matrix_photo_run64", "BM_ThresholdMono/matrix_photo_run256"),
    ("ThresholdColor", "BM_ThresholdColor/photo", "BM_ThresholdColor/random",
     "BM_ThresholdColor/photo_run64", "BM_ThresholdColor/photo_run256"),
    ("DiffuseMono", "BM_DiffuseMono/0/0", "BM_DiffuseMono/1/0", "BM_DiffuseMono/0/64",
     "BM_DiffuseMono/0/256"),
    ("DiffuseMonoRatio2", "BM_DiffuseMonoRatio2/0/0", "BM_DiffuseMonoRatio2/1/0",
     "BM_DiffuseMonoRatio2/0/64", None),
    ("DiffuseMonoRatio2Sub1", "BM_DiffuseMonoRatio2Sub1/0/0", "BM_DiffuseMonoRatio2Sub1/1/0",
     "BM_DiffuseMonoRatio2Sub1/0/64", None),
    ("DiffuseColor", "BM_DiffuseColorKernel/DiffuseColor_photo",
     "BM_DiffuseColorKernel/DiffuseColor_random", "BM_DiffuseColorKernel/DiffuseColor_photo_run64",
     "BM_DiffuseColorKernel/DiffuseColor_photo_run256"),
    ("DiffuseColorRatio2", "BM_DiffuseColorKernel/DiffuseColorRatio2_photo",
     "BM_DiffuseColorKernel/DiffuseColorRatio2_random",
     "BM_DiffuseColorKernel/DiffuseColorRatio2_photo_run64", None),
    ("DiffuseColorRatio2Sub1", "BM_DiffuseColorKernel/DiffuseColorRatio2Sub1_photo",
     "BM_DiffuseColorKernel/DiffuseColorRatio2Sub1_random",
     "BM_DiffuseColorKernel/DiffuseColorRatio2Sub1_photo_run64", None),
    ("CombinedColor", "BM_ColorPage/CombinedColor_photo", "BM_ColorPage/CombinedColor_random",
     "BM_ColorPage/CombinedColor_photo_run64", "BM_ColorPage/CombinedColor_photo_run256"),
    ("CombinedColorRatio2", "BM_ColorPage/CombinedColorRatio2_photo",
     "BM_ColorPage/CombinedColorRatio2_random", "BM_ColorPage/CombinedColorRatio2_photo_run64",
     "BM_ColorPage/CombinedColorRatio2_photo_run256"),
    ("MatrixColor", "BM_ColorPage/MatrixColor_photo", "BM_ColorPage/MatrixColor_random",
     "BM_ColorPage/MatrixColor_photo_run64", "BM_ColorPage/MatrixColor_photo_run256"),
    ("SixInk", "SixInkDiffusion/virudozi/photo", "SixInkDiffusion/virudozi/random",
     "SixInkDiffusion/virudozi/photo_run64", "SixInkDiffusion/virudozi/photo_run256"),
    ("SixInkMatrix", "SixInkMatrix/virudozi/photo", "SixInkMatrix/virudozi/random",
     "SixInkMatrix/virudozi/photo_run64", "SixInkMatrix/virudozi/photo_run256"),
]

# (row name, photo, random)
FLOORS = [
    ("floor: threshold, 1 plane", "BM_FloorOnePlane/photo", "BM_FloorOnePlane/random"),
    ("floor: threshold, 4 planes", "BM_FloorFourPlanes/photo", "BM_FloorFourPlanes/random"),
    ("floor: threshold, 6 planes", "SixInkMatrix/floor_threshold_6_planes/photo",
     "SixInkMatrix/floor_threshold_6_planes/random"),
    ("floor: FS, 1 plane", "BM_FloorDiffuseOnePlane/0", "BM_FloorDiffuseOnePlane/1"),
    ("floor: FS, 4 planes", "BM_FloorDiffuseFourPlanes/0", "BM_FloorDiffuseFourPlanes/1"),
    ("floor: FS, 6 planes", "SixInkDiffusion/floor_fs_6_planes/photo",
     "SixInkDiffusion/floor_fs_6_planes/random"),
]

# (row name, benchmark): random RGB pixels through a 17- or 32-point table.
TRANSLATION = [
    ("CmTranslateColorsThk, 17 points", "Translate/virudozi/random/17"),
    ("CmTranslateColorsThk, 32 points", "Translate/virudozi/random/32"),
    ("Little CMS, 17 points", "Translate/lcms/random/17"),
    ("Little CMS, 32 points", "Translate/lcms/random/32"),
]


def instructions_per_pixel(bench, name, rows, baseline=False):
    """Runs one benchmark for one iteration under callgrind; returns Ir / pixel."""
    with tempfile.TemporaryDirectory() as tmp:
        profile = os.path.join(tmp, "callgrind.out")
        results = os.path.join(tmp, "results.json")
        env = dict(os.environ, VIRUDOZI_BENCH_ROWS=str(rows),
                   VIRUDOZI_BENCH_BASELINE="1" if baseline else "0")
        command = [
            "valgrind", "--tool=callgrind", "--collect-atstart=no",
            f"--callgrind-out-file={profile}", bench,
            f"--benchmark_filter=^{name}$", "--benchmark_min_time=0",
            f"--benchmark_out={results}", "--benchmark_out_format=json",
        ]
        subprocess.run(command, env=env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        with open(results, encoding="utf-8") as f:
            runs = [b for b in json.load(f)["benchmarks"] if b.get("run_type") == "iteration"]
        if len(runs) != 1 or "pixels" not in runs[0]:
            raise RuntimeError(f"{name}: expected one run reporting pixels, got {len(runs)}")
        if runs[0].get("error_occurred"):
            raise RuntimeError(f"{name}: {runs[0].get('error_message')}")
        pixels = runs[0]["pixels"]
        with open(profile, encoding="utf-8") as f:
            totals = [line for line in f if line.startswith("totals:")]
        if not totals or pixels <= 0:
            raise RuntimeError(f"{name}: no instruction total")
        return int(totals[0].split()[1]) / pixels


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bench", default=os.path.join(here, "..", "build", "bench",
                                                        "virudozi_bench"))
    parser.add_argument("--rows", type=int, default=32,
                        help="rows of the short page (default 32)")
    parser.add_argument("--only", default="", help="rows whose name contains this text")
    parser.add_argument("--baseline", action="store_true",
                        help="the kernels' forms for processors without AVX2")
    args = parser.parse_args()

    def measure(name):
        if name is None:
            return None
        return instructions_per_pixel(args.bench, name, args.rows, args.baseline)

    def cell(value, digits=1):
        return "" if value is None else f"{value:.{digits}f}"

    forms = ", baseline forms" if args.baseline else ""
    print("Instructions per output pixel (callgrind, %d-row page%s)\n" % (args.rows, forms))
    print("| kernel | photo | random | 64-column runs / whole | 256-column runs / whole |")
    print("| --- | --- | --- | --- | --- |")
    for row, photo, random, run64, run256 in KERNELS:
        if args.only not in row:
            continue
        p = measure(photo)
        r = measure(random)
        r64 = measure(run64)
        r256 = measure(run256)
        ratio = lambda v: None if v is None else v / p
        print(f"| {row} | {cell(p)} | {cell(r)} | {cell(ratio(r64), 2)}x | "
              f"{cell(ratio(r256), 2) + 'x' if r256 is not None else ''} |", flush=True)
    for row, photo, random in FLOORS:
        if args.only not in row:
            continue
        print(f"| {row} | {cell(measure(photo))} | {cell(measure(random))} | | |", flush=True)
    for row, name in TRANSLATION:
        if args.only not in row:
            continue
        print(f"| {row} | | {cell(measure(name))} | | |", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
