#!/usr/bin/env python3
"""The CUPS filter run as CUPS runs it, without cupsd:
python3 filter_test.py FILTER TOOL READ_RASTER MAKE_RASTER PPD_DIR CASE WORKDIR.

Each case exits 0 when it passes and 1 on failure.
"""
import os
import pwd
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from print_streams import Failure, check, planes_in  # noqa: E402


class Setup:
    def __init__(self, argv, work):
        self.filter, self.tool, self.read_raster, self.make_raster, self.ppd_dir = argv
        self.work = work
        self.count = 0

    def path(self, name):
        self.count += 1
        return os.path.join(self.work, f"{self.count}-{name}")

    def raster(self, *pages):
        """A contone raster of `pages` (make_raster's page specifications)."""
        path = self.path("input.ras")
        subprocess.run([self.make_raster, path, *pages], check=True)
        return path

    def ppd(self, name):
        return os.path.join(self.ppd_dir, name)

    def run_filter(self, source, ppd=None, options="", stdin=None, env=None, user=None):
        """Runs the filter as CUPS does: (exit status, output bytes, status lines)."""
        environment = dict(env if env is not None else os.environ)
        if ppd is not None:
            environment["PPD"] = ppd
        else:
            environment.pop("PPD", None)
        args = [self.filter, "1", "user", "title", "1", options] + ([source] if source else [])
        result = subprocess.run(args, input=stdin, capture_output=True, env=environment,
                                timeout=300, user=user)
        return result.returncode, result.stdout, result.stderr.decode(errors="replace")

    def read_back(self, stream):
        """libcups' reading of a halftoned stream: (exit status, page lines,
        folder of page-N/INK.pbm)."""
        path = self.path("output.ras")
        open(path, "wb").write(stream)
        folder = path + ".planes"
        read = subprocess.run([self.read_raster, path, folder], capture_output=True, text=True)
        return read.returncode, read.stdout.splitlines(), folder

    def tool_planes(self, raster, inks, options=()):
        """Page number -> ink -> rows, as `virudozi halftone` makes them."""
        out = self.path("tool")
        result = subprocess.run([self.tool, "halftone", raster, "-o", out, "--inks", str(inks),
                                 "--quiet", *options], capture_output=True, text=True)
        check(result.returncode == 0, f"virudozi halftone: {result.stderr}")
        return planes_in(out)


def same_planes(label, got, expected):
    check(sorted(got) == sorted(expected), f"{label}: pages {sorted(got)}, expected {sorted(expected)}")
    for page in expected:
        check(sorted(got[page]) == sorted(expected[page]),
              f"{label} page {page}: inks {sorted(got[page])}, expected {sorted(expected[page])}")
        for ink in expected[page]:
            check(got[page][ink] == expected[page][ink],
                  f"{label} page {page}: the {ink} plane differs from virudozi halftone's")


def case_layouts(s):
    """Each queue's layout carries the planes the tool makes, with the
    page's geometry: K, CMYK chunked (an odd width leaves half a byte),
    KCMY banded, KCMYcm; 16-bit and grey pages; two pages."""
    two_pages = s.raster("width=37,height=9", "width=64,height=5,xdpi=1440,bits=16")
    grey = s.raster("width=21,height=6,space=18")
    cases = [
        # (PPD, options, inks, raster, the read-back header's colour fields)
        ("vzraster.ppd", "ColorModel=CMYK", 4, two_pages, "space 6, order 0, 1 bits, 4 bpp"),
        ("vzraster.ppd", "ColorModel=KCMYcm", 6, two_pages, "space 9, order 0, 1 bits, 8 bpp"),
        ("vzraster.ppd", "ColorModel=Gray", 1, two_pages, "space 3, order 0, 1 bits, 1 bpp"),
        ("vzpclcol.ppd", "ColorModel=CMYK", 4, two_pages, "space 8, order 1, 1 bits, 1 bpp"),
        ("vzpclcol.ppd", "", 4, grey, "space 8, order 1, 1 bits, 1 bpp"),
        ("vzlabel.ppd", "", 1, grey, "space 3, order 0, 1 bits, 1 bpp"),
    ]
    for ppd, options, inks, raster, fields in cases:
        label = f"{ppd} {options}"
        status, stream, lines = s.run_filter(raster, s.ppd(ppd), options)
        check(status == 0, f"{label}: exit {status}\n{lines}")
        read, pages, folder = s.read_back(stream)
        check(read == 0, f"{label}: libcups cannot read the output: {pages}")
        check(all(fields in page for page in pages), f"{label}: {pages}")
        same_planes(label, planes_in(folder), s.tool_planes(raster, inks))
    # The header keeps the page's geometry and resolution.
    status, stream, _ = s.run_filter(two_pages, s.ppd("vzraster.ppd"))
    _, pages, _ = s.read_back(stream)
    check(pages[0].startswith("page 1: 37x9 at 720x720 dpi") and
          pages[1].startswith("page 2: 64x5 at 1440x720 dpi"), f"geometry: {pages}")


def case_options(s):
    """The queue's options choose the job as the tool's options do: the
    method (its own option, or IPP's print-quality), a colour adjustment of
    any whole number in range, IPP's print-color-mode."""
    raster = s.raster("width=40,height=12")
    ppd = s.ppd("vzraster.ppd")
    cases = [
        ("VzHalftone=matrix", 4, ["--method", "matrix"]),
        ("VzHalftone=threshold ColorModel=Gray", 1, ["--method", "threshold"]),
        ("VzHalftone=combined", 4, ["--method", "combined"]),
        ("print-quality=3", 4, ["--method", "matrix"]),
        ("cupsPrintQuality=Draft VzHalftone=diffusion", 4, ["--method", "diffusion"]),
        ("VzBrightness=13 VzContrast=-7 VzSaturation=50", 4,
         ["--brightness", "13", "--contrast", "-7", "--saturation", "50"]),
        ("VzRedOffset=-50 VzGreenOffset=3 VzBlueOffset=25", 6,
         ["--red-offset", "-50", "--green-offset", "3", "--blue-offset", "25"]),
        ("print-color-mode=monochrome", 1, []),
    ]
    for options, inks, tool_options in cases:
        if inks == 6:
            options += " ColorModel=KCMYcm"
        status, stream, lines = s.run_filter(raster, ppd, options)
        check(status == 0, f"{options}: exit {status}\n{lines}")
        _, _, folder = s.read_back(stream)
        same_planes(options, planes_in(folder), s.tool_planes(raster, inks, tool_options))


def case_status_lines(s):
    """CUPS's status lines: the progress of each page, and PAGE: lines
    only where no printer filter follows to count the pages."""
    raster = s.raster("width=30,height=40,copies=2", "width=30,height=40")
    status, _, lines = s.run_filter(raster, s.ppd("vzraster.ppd"))
    check(status == 0, lines)
    pages = [line for line in lines.splitlines() if line.startswith("PAGE:")]
    check(pages == ["PAGE: 1 2", "PAGE: 2 1"], f"page lines {pages}")
    progress = [line for line in lines.splitlines() if line.startswith("ATTR: job-media-progress=")]
    check(progress[0].endswith("=0") and progress[-1].endswith("=100") and len(progress) >= 4,
          f"progress {progress}")
    check(lines.count("INFO: Halftoning page") == 2, lines)
    status, _, lines = s.run_filter(raster, s.ppd("vzpclcol.ppd"))
    check(status == 0 and "PAGE:" not in lines, f"before rastertohp: {lines}")


def cut(path, keep):
    data = open(path, "rb").read()
    short = s_path = path + f".cut{keep}"
    open(s_path, "wb").write(data[:keep])
    return short


def case_bad_input(s):
    """Streams and headers the filter cannot serve: an ERROR: line naming
    the page and the reason, exit 1, and the pages before it complete."""
    good = "width=20,height=10"
    two = s.raster(good, good)
    size = os.path.getsize(two)
    cases = [
        # (input, the page the error names, what the message says, pages complete before it)
        (cut(two, size - 30), 2, "damaged or truncated at row", 1),
        (cut(two, size - 20 * 10 * 3 - 100), 2, "page header", 1),
        (cut(two, 10), 1, "not a readable CUPS raster", 0),
        (s.raster(good, "width=20,height=10,space=14"), 2, "colour space 14", 1),
        (s.raster("width=20,height=10,xdpi=0"), 1, "states no resolution", 0),
        (s.raster(good, "width=20,height=10,xdpi=300,ydpi=7"), 2, "300 x 7 dpi", 1),
        (s.raster("width=20,height=10,xdpi=4294967295,ydpi=4294967295"), 1, "dpi", 0),
        (s.raster(good, "width=60000,height=60000,rows=0"), 2, "pixels", 1),
        (s.raster("width=20,height=10,bits=4"), 1, "4-bit colours", 0),
    ]
    for source, page, reason, complete in cases:
        status, stream, lines = s.run_filter(source, s.ppd("vzraster.ppd"))
        errors = [line for line in lines.splitlines() if line.startswith("ERROR:")]
        check(status == 1, f"{reason}: exit {status}\n{lines}")
        check(len(errors) == 1 and errors[0].startswith(f"ERROR: page {page}: ") and
              reason in errors[0], f"{reason}: {errors}")
        read, pages, _ = s.read_back(stream)
        done = [p for p in pages if p.startswith("page ")]
        check(len(done) >= complete, f"{reason}: {pages}")
        if complete:
            check(done[0].startswith("page 1: 20x10"), f"{reason}: {pages}")
    # Ink values go to four inks by error diffusion only.
    status, _, lines = s.run_filter(s.raster(good, "width=20,height=10,space=6"),
                                    s.ppd("vzraster.ppd"), "ColorModel=Gray")
    check(status == 1 and "ERROR: page 2: the page holds CMYK ink values" in lines,
          f"CMYK for one ink: {lines}")
    # Input that is no raster at all.
    png = s.path("picture.pbm")
    open(png, "wb").write(b"P4\n8 1\n\x55")
    status, stream, lines = s.run_filter(png, s.ppd("vzraster.ppd"))
    check(status == 1 and "ERROR: page 1:" in lines and "not a CUPS or PWG raster" in lines,
          f"a PBM: {lines}")


def case_bad_queue(s):
    """A missing or broken PPD, unknown option values and a wrong command
    line: an ERROR: line, exit 1, nothing written."""
    raster = s.raster("width=8,height=2")
    broken = s.path("broken.ppd")
    open(broken, "w").write("not a PPD\n")
    ppd = s.ppd("vzraster.ppd")
    cases = [
        (s.path("missing.ppd"), "", "PPD"),
        (broken, "", "PPD"),
        (ppd, "ColorModel=RGBW", "ColorModel=RGBW is not one of the queue's Gray, CMYK, KCMYcm"),
        (s.ppd("vzpclcol.ppd"), "ColorModel=KCMYcm",
         "ColorModel=KCMYcm is not one of the queue's Gray, CMYK"),
        (ppd, "VzHalftone=Stochastic", "VzHalftone=Stochastic"),
        (ppd, "VzBrightness=51", "VzBrightness=51 is not a whole number in -50..50"),
        (ppd, "VzContrast=1.5", "VzContrast=1.5"),
        (ppd, "MediaType=Photo", "MediaType=Photo"),
        (ppd, "cupsPrintQuality=Best", "cupsPrintQuality=Best"),
        (ppd, "VzHalftone=combined ColorModel=Gray", "four inks"),
    ]
    for queue, options, reason in cases:
        status, stream, lines = s.run_filter(raster, queue, options)
        check(status == 1 and "ERROR:" in lines and reason in lines,
              f"{options or queue}: exit {status}: {lines}")
        check(stream == b"" or "page 1" in lines, f"{options or queue}: wrote {len(stream)} bytes")
    result = subprocess.run([s.filter, "1", "user"], capture_output=True, text=True)
    check(result.returncode == 1 and "Usage:" in result.stderr, "a short command line")


def case_sigterm(s):
    """SIGTERM stops the page within a band of rows: the stream ends after
    whole lines, nothing is left in the temporary folder, exit 0."""
    raster = s.raster("width=3000,height=3000,space=19")
    tmp = s.path("tmp")
    os.makedirs(tmp)
    out = s.path("out.ras")
    env = dict(os.environ, PPD=s.ppd("vzraster.ppd"), TMPDIR=tmp)
    with open(raster, "rb") as source, open(out, "wb") as sink:
        process = subprocess.Popen([s.filter, "1", "user", "title", "1", "ColorModel=KCMYcm"],
                                   stdin=source, stdout=sink, stderr=subprocess.PIPE, env=env)
        seen = b""
        while b"job-media-progress=10" not in seen:
            chunk = process.stderr.readline()
            check(chunk, f"the filter ended before its page was done: {seen}")
            seen += chunk
        process.send_signal(signal.SIGTERM)
        started = time.monotonic()
        rest = process.stderr.read()
        status = process.wait(timeout=30)
    lines = (seen + rest).decode()
    check(time.monotonic() - started < 5, "the filter took long to stop")
    check(status == 0 and "INFO: Job cancelled on page 1" in lines, f"exit {status}: {lines}")
    check("job-media-progress=100" not in lines, "the page ran to its end")
    read, pages, _ = s.read_back(open(out, "rb").read())
    check(read == 1 and pages[0].startswith("page 1: 3000x3000") and "cut short" in pages[-1],
          f"the stream: {pages}")
    check(os.listdir(tmp) == [], f"left in the temporary folder: {os.listdir(tmp)}")


def case_unprivileged(s):
    """Run as an unprivileged user (nobody, when the tests run as root) with
    no home folder, the filter reads the installed tables and writes nothing
    but its output: its home, temporary and working folders stay empty."""
    raster = s.raster("width=64,height=16")
    expected = s.tool_planes(raster, 4)
    user = "nobody" if os.geteuid() == 0 else None
    for home in ("/nonexistent", "folder"):
        folders = {name: s.path(name) for name in ("home", "tmp", "cwd")}
        for folder in folders.values():
            os.makedirs(folder)
            if user is not None:
                os.chown(folder, pwd.getpwnam(user).pw_uid, -1)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TMPDIR": folders["tmp"],
               "HOME": folders["home"] if home == "folder" else home}
        result = subprocess.run([s.filter, "1", "user", "title", "1", ""], stdin=open(raster, "rb"),
                                capture_output=True, env=dict(env, PPD=s.ppd("vzraster.ppd")),
                                cwd=folders["cwd"], user=user, timeout=300)
        check(result.returncode == 0, f"HOME={env['HOME']}: {result.stderr.decode()}")
        _, _, planes = s.read_back(result.stdout)
        same_planes(f"HOME={env['HOME']}", planes_in(planes), expected)
        for name, folder in folders.items():
            check(os.listdir(folder) == [], f"HOME={env['HOME']}: the {name} folder holds "
                                            f"{os.listdir(folder)}")


def main():
    argv, case, work = sys.argv[1:6], sys.argv[6], sys.argv[7]
    work = os.path.join(work, case)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    try:
        globals()["case_" + case](Setup(argv, work))
    except Failure as e:
        print(f"FAIL: {e}")
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
