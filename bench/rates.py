#!/usr/bin/env python3
"""Rates of every kernel against its floor, measured in one interleaved run.

Runs the whole-row benchmarks of build/bench/virudozi_bench (each kernel on
the photo-like and the random A4 page, and the bare floor it is compared
with) in one process, repetitions shuffled among each other so that a change
of the machine's load touches kernel and floor alike, and prints the table of
the README: the median rate of each, its ratio to its floor and the floor's
own rates, then the colour translation against Little CMS on the same tables.

    bench/rates.py                           # three repetitions of each
    bench/rates.py --repetitions 5 --only Diffuse
    bench/rates.py --baseline                # the forms without AVX2

Rates are pixels per second of processor time, as the benchmarks report
them. Ratios within one run are what to compare; the rates themselves move
with the machine.
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

# (row name, kernel on the photo page, on the random page, the floor or peer
# on each page, what the floor is)
ROWS = [
    ("ThresholdMono", "BM_ThresholdMono/matrix_photo", "BM_ThresholdMono/matrix_random",
     "BM_FloorOnePlane/photo", "BM_FloorOnePlane/random", "the one-plane threshold floor"),
    ("ThresholdColor", "BM_ThresholdColor/photo", "BM_ThresholdColor/random",
     "BM_FloorFourPlanes/photo", "BM_FloorFourPlanes/random", "the four-plane threshold floor"),
    ("DiffuseMono", "BM_DiffuseMono/0/0", "BM_DiffuseMono/1/0",
     "BM_FloorDiffuseOnePlane/0", "BM_FloorDiffuseOnePlane/1", "the one-plane FS floor"),
    ("DiffuseMonoRatio2", "BM_DiffuseMonoRatio2/0/0", "BM_DiffuseMonoRatio2/1/0",
     "BM_FloorDiffuseOnePlane/0", "BM_FloorDiffuseOnePlane/1", "the one-plane FS floor"),
    ("DiffuseMonoRatio2Sub1", "BM_DiffuseMonoRatio2Sub1/0/0", "BM_DiffuseMonoRatio2Sub1/1/0",
     "BM_FloorDiffuseOnePlane/0", "BM_FloorDiffuseOnePlane/1", "the one-plane FS floor"),
    ("DiffuseColor", "BM_DiffuseColorKernel/DiffuseColor_photo",
     "BM_DiffuseColorKernel/DiffuseColor_random", "BM_ColorFloorDiffuseFourPlanes/photo",
     "BM_ColorFloorDiffuseFourPlanes/random", "the four-plane FS floor"),
    ("DiffuseColorRatio2", "BM_DiffuseColorKernel/DiffuseColorRatio2_photo",
     "BM_DiffuseColorKernel/DiffuseColorRatio2_random", "BM_ColorFloorDiffuseFourPlanes/photo",
     "BM_ColorFloorDiffuseFourPlanes/random", "the four-plane FS floor"),
    ("DiffuseColorRatio2Sub1", "BM_DiffuseColorKernel/DiffuseColorRatio2Sub1_photo",
     "BM_DiffuseColorKernel/DiffuseColorRatio2Sub1_random", "BM_ColorFloorDiffuseFourPlanes/photo",
     "BM_ColorFloorDiffuseFourPlanes/random", "the four-plane FS floor"),
    ("CombinedColor", "BM_ColorPage/CombinedColor_photo", "BM_ColorPage/CombinedColor_random",
     "BM_ColorPage/DiffuseColor_photo", "BM_ColorPage/DiffuseColor_random", "DiffuseColor"),
    ("CombinedColorRatio2", "BM_ColorPage/CombinedColorRatio2_photo",
     "BM_ColorPage/CombinedColorRatio2_random", "BM_ColorPage/DiffuseColor_photo",
     "BM_ColorPage/DiffuseColor_random", "DiffuseColor"),
    ("MatrixColor", "BM_ColorPage/MatrixColor_photo", "BM_ColorPage/MatrixColor_random",
     "BM_ThresholdColor/photo", "BM_ThresholdColor/random", "ThresholdColor"),
    ("MatrixColor", "BM_ColorPage/MatrixColor_photo", "BM_ColorPage/MatrixColor_random",
     "BM_FloorFourPlanes/photo", "BM_FloorFourPlanes/random", "the four-plane threshold floor"),
    ("SixInk (diffusion)", "SixInkDiffusion/virudozi/photo", "SixInkDiffusion/virudozi/random",
     "SixInkDiffusion/floor_fs_6_planes/photo", "SixInkDiffusion/floor_fs_6_planes/random",
     "the six-plane FS floor"),
    ("SixInkMatrix", "SixInkMatrix/virudozi/photo", "SixInkMatrix/virudozi/random",
     "SixInkMatrix/floor_threshold_6_planes/photo",
     "SixInkMatrix/floor_threshold_6_planes/random", "the six-plane threshold floor"),
]


# (row name, ours, the peer) for the colour translation: random and smooth
# RGB pixels through a table of 17 and of 32 points per axis, against
# Little CMS on the same table (translate_bench.cpp).
TRANSLATION = [
    (f"CmTranslateColorsThk, {image} pixels, {points} points",
     f"Translate/virudozi/{image}/{points}", f"Translate/lcms/{image}/{points}")
    for image in ("random", "smooth") for points in (17, 32)
]


def run(bench, names, repetitions, baseline=False):
    """Median items per second of each benchmark in `names`, in one run."""
    pattern = "^(" + "|".join(re.escape(n) for n in sorted(names)) + ")$"
    env = dict(os.environ, VIRUDOZI_BENCH_BASELINE="1" if baseline else "0")
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "rates.json")
        subprocess.run([bench, f"--benchmark_filter={pattern}",
                        f"--benchmark_repetitions={repetitions}",
                        "--benchmark_enable_random_interleaving=true",
                        "--benchmark_report_aggregates_only=false",
                        f"--benchmark_out={out}", "--benchmark_out_format=json"],
                       check=True, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        with open(out, encoding="utf-8") as f:
            results = json.load(f)["benchmarks"]
    rates = {}
    for b in results:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        rates.setdefault(b["run_name"], []).append(b["items_per_second"])
    return {name: statistics.median(values) for name, values in rates.items()}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bench", default=os.path.join(here, "..", "build", "bench",
                                                        "virudozi_bench"))
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--only", default="", help="rows whose name contains this text")
    parser.add_argument("--baseline", action="store_true",
                        help="the kernels' forms for processors without AVX2")
    args = parser.parse_args()

    rows = [r for r in ROWS if args.only in r[0]]
    translation = [r for r in TRANSLATION if args.only in r[0]]
    names = {n for r in rows for n in r[1:5]} | {n for r in translation for n in r[1:3]}
    rates = run(args.bench, names, args.repetitions, args.baseline)

    forms = ", baseline forms" if args.baseline else ""
    print(f"Medians of {args.repetitions} interleaved repetitions, Mpx/s of processor time"
          f"{forms}\n")
    print("| kernel | photo Mpx/s | random Mpx/s | photo | random | against | its Mpx/s |")
    print("| --- | --- | --- | --- | --- | --- | --- |")
    for row, photo, random, floorPhoto, floorRandom, against in rows:
        p, r = rates[photo], rates[random]
        fp, fr = rates[floorPhoto], rates[floorRandom]
        print(f"| {row} | {p / 1e6:.0f} | {r / 1e6:.0f} | {p / fp:.2f}x | {r / fr:.2f}x | "
              f"{against} | {fp / 1e6:.0f} / {fr / 1e6:.0f} |")
    if translation:
        print("\n| translation | Mpx/s | Little CMS Mpx/s | ratio |")
        print("| --- | --- | --- | --- |")
    for row, ours, peer in translation:
        o, q = rates[ours], rates[peer]
        print(f"| {row} | {o / 1e6:.0f} | {q / 1e6:.0f} | {o / q:.2f}x |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
