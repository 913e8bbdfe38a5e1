#!/usr/bin/env python3
"""Times an A4 photo page at 600 dpi through each virudozi queue with
cupsfilter, beside Gutenprint's own CUPS driver (Debian's
printer-driver-gutenprint) on the same page, in one interleaved run:

    python3 bench/print_queues.py [BUILD] [--rounds N]

BUILD (default: build) holds a built tree; its filter and PPDs are
installed into a scratch prefix. Each round prints the page once on every
queue, one after the other, so that every queue meets the same machine;
the median of the rounds is reported per queue, with its ratio to the
Gutenprint queue of the same kind (colour PCL: DeskJet 895C at 600x600
dpi; monochrome PCL: LaserJet 4 at 600 dpi). Two times per queue: the
whole chain from the JPEG (its filters run side by side, so about the
slowest one), and the driver's part alone, from the contone raster CUPS's
first stage makes for the queue (its size in dots is shown: each PPD's
margins differ).
"""
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "filter"))
import cups_sandbox  # noqa: E402

GUTENPRINT_DRIVER = "/usr/lib/cups/driver/gutenprint.5.3"

# (name, PPD: a virudozi model or a Gutenprint one, options, the queue it is compared with)
QUEUES = [
    ("virudozi PCL colour", "virudozi/vzpclcol.ppd", ["ColorModel=CMYK"], "Gutenprint DeskJet 895C"),
    ("virudozi PCL mono", "virudozi/vzpclmon.ppd", [], "Gutenprint LaserJet 4"),
    ("virudozi raster, 4 inks", "virudozi/vzraster.ppd", ["ColorModel=CMYK"],
     "Gutenprint DeskJet 895C"),
    # Gutenprint's print quality sets its resolution: High is 600 dpi.
    ("Gutenprint DeskJet 895C", "gutenprint.5.3://pcl-895/expert",
     ["ColorModel=RGB", "StpQuality=High"], None),
    ("Gutenprint LaserJet 4", "gutenprint.5.3://pcl-4/expert",
     ["ColorModel=Gray", "StpQuality=High"], None),
]
COMMON = ["PageSize=A4", "Resolution=600dpi"]


def photo(path):
    """A photo-like A4 picture at 150 dpi (scaled to the page by CUPS)."""
    script = f"""
from PIL import Image, ImageFilter
import random
random.seed(7)
size = (1240, 1754)
base = Image.radial_gradient("L").resize(size)
noise = Image.effect_noise(size, 40).filter(ImageFilter.GaussianBlur(3))
picture = Image.merge("RGB", (base, base.rotate(90).resize(size), noise))
picture.save({path!r}, quality=92)
"""
    subprocess.run(["/usr/bin/python3", "-c", script], check=True)


def ppd_file(model, models, folder):
    if model.startswith("gutenprint"):
        path = os.path.join(folder, model.split("//")[1].split("/")[0] + ".ppd")
        with open(path, "wb") as f:
            subprocess.run([GUTENPRINT_DRIVER, "cat", model], stdout=f, check=True)
        return path
    return os.path.join(models, model)


def cupsfilter(files, ppd, options, source, destination):
    args = ["cupsfilter", "-c", files, "-p", ppd, "-m", destination, "-e"]
    for option in options:
        args += ["-o", option]
    started = time.perf_counter()
    result = subprocess.run(args + [source], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - started
    if result.returncode != 0 or not result.stdout:
        sys.exit(f"{' '.join(args)}: exit {result.returncode}\n{result.stderr.decode()[-2000:]}")
    return seconds, result.stdout


def raster_page(data):
    """(width, height, horizontal dpi, vertical dpi) of a raster's first page."""
    order = ">" if data[:4] in (b"RaSt", b"RaS2", b"RaS3") else "<"
    field = lambda offset: struct.unpack_from(order + "I", data, 4 + offset)[0]
    return field(372), field(376), field(276), field(280)


def main():
    args = sys.argv[1:]
    rounds = 3
    if "--rounds" in args:
        i = args.index("--rounds")
        rounds = int(args[i + 1])
        del args[i:i + 2]
    build = os.path.abspath(args[0] if args else "build")
    if not os.path.exists(GUTENPRINT_DRIVER):
        sys.exit("Gutenprint is missing: apt-get install printer-driver-gutenprint")
    root = tempfile.mkdtemp(prefix="virudozi-bench-")
    try:
        prefix = os.path.join(root, "prefix")
        subprocess.run(["cmake", "--install", build, "--prefix", prefix],
                       check=True, stdout=subprocess.DEVNULL)
        models = os.path.join(prefix, "share/cups/model")
        files = cups_sandbox.make_folders(os.path.join(root, "cups"),
                                          [os.path.join(prefix, "lib/cups/filter")], models)
        source = os.path.join(root, "photo.jpg")
        photo(source)
        queues = []
        sizes = {}
        for name, model, options, peer in QUEUES:
            ppd = ppd_file(model, models, root)
            raster = os.path.join(root, name.replace(" ", "_").replace(",", "") + ".ras")
            _, contone = cupsfilter(files, ppd, COMMON + options, source,
                                    "application/vnd.cups-raster")
            width, height, x, y = raster_page(contone)
            if (x, y) != (600, 600):
                sys.exit(f"{name}: the first stage made {x}x{y} dpi, not 600")
            sizes[name] = f"{width}x{height}"
            open(raster, "wb").write(contone)
            queues.append((name, ppd, COMMON + options, raster, peer))
        whole = {name: [] for name, *_ in queues}
        driver = {name: [] for name, *_ in queues}
        for _ in range(rounds):
            for name, ppd, options, raster, _ in queues:
                whole[name].append(cupsfilter(files, ppd, options, source, "printer/bench")[0])
                driver[name].append(cupsfilter(files, ppd, options, raster, "printer/bench")[0])
        print(f"A4 photo page at 600 dpi, median of {rounds} interleaved rounds "
              f"(seconds per page; ratio to the Gutenprint queue of the same kind)")
        print(f"{'queue':28} {'dots':>10} {'from JPEG':>10} {'ratio':>6} {'driver':>8} {'ratio':>6}")
        for name, _, _, _, peer in queues:
            w, d = statistics.median(whole[name]), statistics.median(driver[name])
            line = f"{name:28} {sizes[name]:>10} {w:10.2f}"
            if peer:
                line += f" {w / statistics.median(whole[peer]):6.2f}"
                line += f" {d:8.2f} {d / statistics.median(driver[peer]):6.2f}"
            else:
                line += f" {'':6} {d:8.2f}"
            print(line)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
