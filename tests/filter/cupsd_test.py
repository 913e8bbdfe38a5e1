#!/usr/bin/env python3
"""The queues in a real cupsd: python3 cupsd_test.py BUILD CMAKE TOOL READ_RASTER.

A cupsd of the system's CUPS runs on 127.0.0.1 with its own configuration,
spool, log and folders of filters and data in a temporary folder; the
build's filter and PPDs are installed into a prefix there, its queues are
added with lpadmin and print to file: devices. A JPEG, a PNG and a
two-page PDF are printed with lp; the printer streams are decoded and
their dots compared with what `virudozi halftone` makes of the raster
pages CUPS's first stage makes of the same files; cupsfilter gives the
same streams; a job cancelled mid-page leaves nothing behind.
Exits 0 when every check holds, 1 otherwise.
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cups_sandbox  # noqa: E402
import print_streams  # noqa: E402
from print_streams import Failure, check, planes_in  # noqa: E402


def run(*args, env=None, timeout=120, stdout=None):
    result = subprocess.run(args, env=env, timeout=timeout, stdout=stdout or subprocess.PIPE,
                            stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise Failure(f"{' '.join(args)}: exit {result.returncode}\n"
                      f"{result.stderr.decode(errors='replace')}")
    return result


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Cupsd:
    """A cupsd of its own in `root`: started, asked, stopped."""

    def __init__(self, root, prefix):
        self.root = root
        self.port = free_port()
        self.env = dict(os.environ, CUPS_SERVER=f"127.0.0.1:{self.port}")
        self.files = cups_sandbox.make_folders(root, [os.path.join(prefix, "lib/cups/filter")],
                                               os.path.join(prefix, "share/cups/model"))
        self.conf = os.path.join(root, "etc/cupsd.conf")
        with open(self.conf, "w") as f:
            f.write(f"""LogLevel debug
Listen 127.0.0.1:{self.port}
Browsing No
WebInterface No
DefaultAuthType None
MaxJobTime 120
PreserveJobFiles No
<Location />
  Order allow,deny
  Allow 127.0.0.1
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
""")
        self.process = subprocess.Popen(["/usr/sbin/cupsd", "-f", "-c", self.conf, "-s", self.files],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise Failure(f"cupsd exited: {self.process.stderr.read().decode()}")
            probe = subprocess.run(["lpstat", "-r"], env=self.env, capture_output=True, text=True)
            if "is running" in probe.stdout and "not" not in probe.stdout:
                return
            time.sleep(0.2)
        raise Failure("cupsd did not answer within 30 s")

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

    def log(self):
        path = os.path.join(self.root, "log/error_log")
        return open(path, errors="replace").read() if os.path.exists(path) else ""

    def add_queue(self, name, model):
        device = os.path.join(self.root, "out", name)
        run("lpadmin", "-p", name, "-E", "-v", "file://" + device, "-m", model, env=self.env)
        return device

    def submit(self, queue, path, options):
        args = ["lp", "-d", queue]
        for option in options:
            args += ["-o", option]
        out = run(*args, path, env=self.env).stdout.decode()
        # "request id is QUEUE-N (1 file(s))"
        return int(out.split()[3].rsplit("-", 1)[1])

    def state(self, job):
        value = print_streams.ipp_attribute("127.0.0.1", self.port, job, "job-state")
        return print_streams.JOB_STATES.get(value, str(value))

    def wait(self, job, timeout=120):
        """The state a job ends in (a job whose filter failed is stopped)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            state = self.state(job)
            if state in ("completed", "canceled", "aborted", "stopped"):
                return state
            time.sleep(0.1)
        raise Failure(f"job {job} still {self.state(job)} after {timeout} s")

    def ppd(self, queue):
        return os.path.join(self.root, "etc/ppd", queue + ".ppd")


def make_inputs(folder):
    """A photo-like JPEG, a PNG chart and a two-page PDF, made with Pillow
    by the system's interpreter."""
    script = f"""
from PIL import Image, ImageDraw
photo = Image.radial_gradient("L").resize((480, 360))
photo = Image.merge("RGB", (photo, photo.rotate(90).resize((480, 360)), photo.transpose(Image.FLIP_TOP_BOTTOM)))
photo.save({os.path.join(folder, "photo.jpg")!r}, quality=90)
chart = Image.new("RGB", (320, 200), "white")
draw = ImageDraw.Draw(chart)
for i in range(8):
    draw.rectangle([i * 40, 0, i * 40 + 39, 99], fill=(255 - 32 * i, 32 * i, (97 * i) % 256))
    draw.rectangle([i * 40, 100, i * 40 + 39, 199], fill=(32 * i,) * 3)
chart.save({os.path.join(folder, "chart.png")!r})
second = chart.transpose(Image.ROTATE_180)
chart.save({os.path.join(folder, "two-pages.pdf")!r}, save_all=True, append_images=[second], resolution=50)
"""
    run("/usr/bin/python3", "-c", script)
    return {name: os.path.join(folder, name) for name in ("photo.jpg", "chart.png", "two-pages.pdf")}


class Run:
    def __init__(self, args, root):
        self.build, self.cmake, self.tool, self.read_raster = args
        self.root = root
        self.prefix = os.path.join(root, "prefix")
        run(self.cmake, "--install", self.build, "--prefix", self.prefix)
        self.cupsd = Cupsd(os.path.join(root, "cupsd"), self.prefix)
        self.inputs = make_inputs(root)
        self.count = 0

    def scratch(self, name):
        self.count += 1
        path = os.path.join(self.root, f"{self.count}-{name}")
        os.makedirs(path)
        return path

    def print_file(self, queue, device, name, options):
        """Prints input `name` on `queue` and answers the captured stream."""
        job = self.cupsd.submit(queue, self.inputs[name], options)
        state = self.cupsd.wait(job)
        check(state == "completed", f"{queue}: job {job} ({name}) ended {state}")
        data = open(device, "rb").read()
        os.remove(device)
        return data

    def same_through_cupsfilter(self, queue, name, options, stream):
        """cupsfilter with the queue's PPD makes the same stream."""
        args = ["cupsfilter", "-c", self.cupsd.files, "-p", self.cupsd.ppd(queue),
                "-m", "printer/virudozi", "-e"]
        for option in options:
            args += ["-o", option]
        alone = run(*args, self.inputs[name], timeout=300).stdout
        check(alone == stream, f"{queue}: cupsfilter made {len(alone)} bytes of {name}, cupsd "
                               f"{len(stream)}, and not the same")

    def tool_planes(self, queue, name, options, inks, tool_options=()):
        """The planes `virudozi halftone` makes of the raster pages CUPS's
        first stage makes of `name` for the queue: a list of pages, each a
        dict of ink name -> rows."""
        folder = self.scratch(f"{queue}-tool")
        raster = os.path.join(folder, "pages.ras")
        args = ["cupsfilter", "-c", self.cupsd.files, "-p", self.cupsd.ppd(queue),
                "-m", "application/vnd.cups-raster"]
        for option in options:
            args += ["-o", option]
        with open(raster, "wb") as f:
            run(*args, self.inputs[name], stdout=f, timeout=300)
        out = os.path.join(folder, "planes")
        run(self.tool, "halftone", raster, "-o", out, "--inks", str(inks), "--quiet",
            *tool_options, timeout=300)
        pages = planes_in(out)
        return [pages[number] for number in sorted(pages)]


def compare_planes(label, got, expected):
    """`got`: ink -> rows; `expected`: ink -> (width, height, rows)."""
    check(sorted(got) == sorted(expected), f"{label}: inks {sorted(got)}, expected {sorted(expected)}")
    for ink, (width, height, rows) in expected.items():
        # A printer stream need not send the blank rows at the page's end.
        mine = got[ink] + [bytes((width + 7) // 8)] * (height - len(got[ink]))
        check(len(mine) == height, f"{label} {ink}: {len(got[ink])} rows, {height} expected")
        for y in range(height):
            if mine[y] != rows[y]:
                check(False, f"{label} {ink}: row {y} differs from virudozi halftone's")


def check_pcl_queue(r, queue, device, name, options, inks, tool_options=()):
    stream = r.print_file(queue, device, name, options)
    pages = print_streams.decode_pcl(stream)
    expected = r.tool_planes(queue, name, options, inks, tool_options)
    check(len(pages) == len(expected), f"{queue}: {len(pages)} PCL pages of {name}, "
                                       f"{len(expected)} raster pages")
    names = ["black", "cyan", "magenta", "yellow"][:len(pages[0]["planes"])]
    for number, (page, planes) in enumerate(zip(pages, expected), 1):
        width = next(iter(planes.values()))[0]
        check(page["width"] == width, f"{queue} page {number}: {page['width']} dots wide, "
                                      f"the raster page {width}")
        compare_planes(f"{queue} {name} page {number}", dict(zip(names, page["planes"])), planes)
    r.same_through_cupsfilter(queue, name, options, stream)


def check_label_queue(r, queue, device):
    options = ["PageSize=w162h90", "Resolution=203dpi"]
    stream = r.print_file(queue, device, "chart.png", options)
    labels = print_streams.decode_label(stream)
    check(len(labels) == 1, f"{queue}: {len(labels)} labels")
    expected = r.tool_planes(queue, "chart.png", options, 1)
    width, height, rows = expected[0]["black"]
    # The label is 2.25 x 1.25 inches at 203 dpi; the first stage makes a
    # raster as high as the label and as wide as the picture laid on it.
    check(height == 90 * 203 // 72 and width <= 162 * 203 // 72 + 1,
          f"{queue}: {width} x {height} dots")
    label = labels[0]
    check(all(len(row) == (width + 7) // 8 for row in label),
          f"{queue}: lines of {set(len(row) for row in label)} bytes, {width} dots wide")
    check(any(any(row) for row in label), f"{queue}: no dots")
    compare_planes(f"{queue} chart.png", {"black": label}, {"black": (width, height, rows)})
    r.same_through_cupsfilter(queue, "chart.png", options, stream)


def check_raster_queue(r, queue, device):
    options = ["PageSize=A5", "ColorModel=KCMYcm", "Resolution=720dpi"]
    stream = r.print_file(queue, device, "photo.jpg", options)
    folder = r.scratch("raster-read")
    path = os.path.join(folder, "stream.ras")
    open(path, "wb").write(stream)
    read = subprocess.run([r.read_raster, path, folder], capture_output=True, text=True)
    check(read.returncode == 0, f"{queue}: libcups reads the stream back: {read.stdout}")
    lines = read.stdout.splitlines()
    check(len(lines) == 1 and "720x720 dpi, space 9, order 0, 1 bits, 8 bpp" in lines[0],
          f"{queue}: {read.stdout}")
    expected = r.tool_planes(queue, "photo.jpg", options, 6)
    got = {ink: rows for ink, (_, _, rows) in planes_in(folder)[1].items()}
    compare_planes(f"{queue} photo.jpg", got, expected[0])
    r.same_through_cupsfilter(queue, "photo.jpg", options, stream)


def check_cancel(r, queue, device):
    """A job cancelled while its page is being halftoned ends cancelled,
    and nothing of it stays in the spool or the temporary folder."""
    options = ["PageSize=A4", "ColorModel=KCMYcm", "Resolution=1440x720dpi"]
    job = r.cupsd.submit(queue, r.inputs["photo.jpg"], options)
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        progress = print_streams.ipp_attribute("127.0.0.1", r.cupsd.port, job, "job-media-progress")
        if isinstance(progress, int) and 0 < progress < 100:
            break
        check(r.cupsd.state(job) in ("pending", "processing"), f"job {job} ended before its cancel")
        time.sleep(0.02)
    else:
        raise Failure(f"job {job} never started its page")
    run("cancel", str(job), env=r.cupsd.env)
    state = r.cupsd.wait(job)
    check(state == "canceled", f"the cancelled job {job} ended {state}")
    # cupsd removes the job's files once its filters have gone.
    deadline = time.monotonic() + 30
    left = None
    while time.monotonic() < deadline:
        spool = [f for f in os.listdir(os.path.join(r.cupsd.root, "spool")) if f.startswith("d")]
        temporary = os.listdir(os.path.join(r.cupsd.root, "tmp"))
        left = spool + temporary
        if not left:
            break
        time.sleep(0.2)
    check(not left, f"the cancelled job left {left}")
    # The filter's last status line reaches the log when cupsd reads it, which
    # on a loaded machine can be after the job's files are gone. cupsd stops
    # every filter of the job at once, so the filter either takes its own
    # SIGTERM or first finds its page cut off by the filter before it, gone
    # by the same cancel; either way it stops in the page.
    stopped = (f"[Job {job}] Job cancelled on page 1",
               f"[Job {job}] page 1: standard input: damaged or truncated at row")
    deadline = time.monotonic() + 30
    while not any(line in r.cupsd.log() for line in stopped):
        check(time.monotonic() < deadline, "the filter did not stop at the cancel")
        time.sleep(0.2)
    if os.path.exists(device):
        os.remove(device)


def main():
    needed = ["/usr/sbin/cupsd", os.path.join(cups_sandbox.SERVERBIN, "filter/imagetoraster"),
              os.path.join(cups_sandbox.SERVERBIN, "filter/rastertohp")]
    missing = [path for path in needed if not os.path.exists(path)]
    missing += [name for name in ("lpadmin", "lp", "cancel", "cupsfilter") if not shutil.which(name)]
    if missing:
        print(f"SKIP: no {', '.join(missing)} (scripts/install-deps.sh installs them)")
        return 77
    root = tempfile.mkdtemp(prefix="virudozi-cupsd-")
    # cupsd runs the filters as its own user, which must reach them.
    os.chmod(root, 0o755)
    r = None
    try:
        r = Run(sys.argv[1:5], root)
        cupsd = r.cupsd
        pcl = cupsd.add_queue("pcl", "virudozi/vzpclcol.ppd")
        mono = cupsd.add_queue("mono", "virudozi/vzpclmon.ppd")
        label = cupsd.add_queue("label", "virudozi/vzlabel.ppd")
        raster = cupsd.add_queue("raster", "virudozi/vzraster.ppd")
        check_pcl_queue(r, "pcl", pcl, "photo.jpg", ["PageSize=A5", "Resolution=300dpi"], 4)
        check_pcl_queue(r, "pcl", pcl, "two-pages.pdf", ["PageSize=A5", "Resolution=300dpi",
                                                         "print-quality=3"], 4,
                        ["--method", "matrix"])
        check_pcl_queue(r, "mono", mono, "chart.png", ["PageSize=A5", "Resolution=600dpi",
                                                       "VzBrightness=20"], 1,
                        ["--brightness", "20"])
        check_label_queue(r, "label", label)
        check_raster_queue(r, "raster", raster)
        check_cancel(r, "raster", raster)
    except (Failure, subprocess.TimeoutExpired) as e:
        print(f"FAIL: {e}")
        if r is not None:
            print("---- the end of cupsd's log ----")
            print("\n".join(r.cupsd.log().splitlines()[-60:]))
        return 1
    finally:
        if r is not None:
            r.cupsd.stop()
        shutil.rmtree(root, ignore_errors=True)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
