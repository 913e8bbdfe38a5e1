"""virudozi.batch on a local cluster of two worker processes: the tool's files,
byte for byte, and a broken page that does not stop the others."""

import filecmp
import os
import pickle
import subprocess
import sys
import time
import warnings

import numpy as np
import pytest

import virudozi

distributed = pytest.importorskip("distributed")
PIL = pytest.importorskip("PIL.Image")
from virudozi import batch  # noqa: E402

TOOL = os.environ.get("VIRUDOZI_TOOL")


def make_pages(folder, count=8):
    """Small pages of every kind the readers take: RGB, RGBA, grey, palette
    PNG, 16-bit PNM, odd sizes."""
    rng = np.random.default_rng(8)
    folder.mkdir()
    pages = []
    for i in range(count):
        height, width = 24 + 5 * i, 40 + 7 * i
        ramp = np.linspace(0, 255, width, dtype=np.float64)[np.newaxis, :, np.newaxis]
        noise = rng.integers(0, 256, size=(height, width, 3))
        rgb = ((ramp + noise) / 2).astype(np.uint8)
        path = folder / ("page%d.png" % i)
        kind = i % 4
        if kind == 0:
            PIL.fromarray(rgb, "RGB").save(path)
        elif kind == 1:
            alpha = rng.integers(0, 256, size=(height, width), dtype=np.uint8)
            PIL.fromarray(np.dstack([rgb, alpha]), "RGBA").save(path)
        elif kind == 2:
            PIL.fromarray(rgb[:, :, 1], "L").convert("P").save(path)
        else:
            path = folder / ("page%d.ppm" % i)
            wide = rgb.astype(np.uint16) * 257 + rng.integers(0, 257, size=rgb.shape,
                                                               dtype=np.uint16)
            path.write_bytes(b"P6\n%d %d\n65535\n" % (width, height) + wide.astype(">u2").tobytes())
        pages.append(str(path))
    return pages


def read_pbm(path):
    data = path.read_bytes()
    lines = data.split(b"\n", 3)
    assert lines[0] == b"P4"
    width, height = map(int, lines[2].split())
    bits = np.frombuffer(lines[3], np.uint8).reshape(height, (width + 7) // 8)
    return np.unpackbits(bits, axis=1, count=width).astype(bool)


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=None)
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


@pytest.mark.skipif(TOOL is None, reason="VIRUDOZI_TOOL names no tool to compare with")
@pytest.mark.parametrize("options", [
    {"inks": 4},
    {"inks": 6, "method": "matrix", "resolution": (1440, 720), "fit": (90, 60),
     "brightness": 10},
])
def test_pages_are_byte_identical_to_the_tools(tmp_path, options):
    pages = make_pages(tmp_path / "pages")
    args = ["--inks", str(options["inks"])]
    if "method" in options:
        args += ["--method", options["method"], "--resolution", "%dx%d" % options["resolution"],
                 "--fit", "%dx%d" % options["fit"], "--brightness", str(options["brightness"])]
    subprocess.run([TOOL, "halftone", *pages, "-o", str(tmp_path / "tool"), "-j", "2",
                    "--quiet", *args], check=True)
    # The default path: a local cluster of two worker processes started here.
    results = batch.run(tmp_path / "pages", tmp_path / "batch", workers=2, progress=False,
                        **options)
    assert [r.status for r in results] == ["ok"] * 8, batch.format_table(results)
    assert len({r.worker for r in results}) == 2  # both workers took pages
    names = sorted(os.listdir(tmp_path / "tool"))
    assert names == sorted(os.listdir(tmp_path / "batch")) == ["page%d" % i for i in range(8)]
    for name in names:
        tool_files = sorted(os.listdir(tmp_path / "tool" / name))
        assert tool_files == sorted(os.listdir(tmp_path / "batch" / name))
        assert "preview.png" in tool_files and len(tool_files) == options["inks"] + 1
        match, mismatch, errors = filecmp.cmpfiles(tmp_path / "tool" / name,
                                                   tmp_path / "batch" / name, tool_files,
                                                   shallow=False)
        assert (mismatch, errors) == ([], []), name
    # The table's coverage is what the planes hold.
    first = results[0]
    for ink, plane in zip(first.coverage, first.planes):
        dots = read_pbm(tmp_path / "batch" / "page0" / (ink + ".pbm"))
        assert plane.endswith(ink + ".pbm")
        assert first.coverage[ink] == pytest.approx(dots.mean(), abs=1e-12)


def test_planes_match_the_array_api(tmp_path, client):
    pages = make_pages(tmp_path / "pages", count=4)
    results = batch.run(pages, tmp_path / "out", client=client, inks=6, progress=False)
    for page, result in zip(pages, results):
        assert result.status == "ok", result.error
        expected = virudozi.halftone(virudozi.read_image(page), inks=6)
        for k, plane in enumerate(result.planes):
            assert np.array_equal(read_pbm(type(tmp_path)(plane)), expected[..., k]), (page, k)
        # The tool's simulated print, from Python: its preview.png, pixel for pixel.
        written = np.asarray(PIL.open(result.preview).convert("RGB"))
        assert np.array_equal(virudozi.simulate_print(expected), written), page
        packed = np.packbits(expected, axis=1)
        assert np.array_equal(virudozi.simulate_print(packed, width=expected.shape[1]), written)


def test_a_broken_page_is_reported_and_the_others_finish(tmp_path, client):
    pages = make_pages(tmp_path / "pages", count=4)
    good = (tmp_path / "pages" / "page0.png").read_bytes()
    truncated = tmp_path / "pages" / "truncated.png"
    truncated.write_bytes(good[:len(good) // 2])
    not_an_image = tmp_path / "pages" / "notes.pbm"
    not_an_image.write_text("hello")
    pages[2:2] = [str(truncated), str(not_an_image), str(tmp_path / "missing.png")]
    results = batch.run(pages, tmp_path / "out", client=client, inks=1, progress=False)
    by_page = {r.page: r for r in results}
    assert [r.page for r in results] == pages
    for bad in pages[2:5]:
        assert by_page[bad].status == "failed"
        assert bad in by_page[bad].error
        # No partial planes are left behind.
        assert not any(f.endswith(".pbm") for f in os.listdir(by_page[bad].output)) \
            if os.path.isdir(by_page[bad].output) else True
    assert "truncated" in by_page[pages[2]].error or "damaged" in by_page[pages[2]].error
    for ok in pages[:2] + pages[5:]:
        assert by_page[ok].status == "ok", by_page[ok].error
        assert os.path.isfile(os.path.join(by_page[ok].output, "black.pbm"))
    table = batch.format_table(results)
    assert "failed" in table and str(truncated) in table


def test_a_resource_set_is_shipped_as_data(tmp_path, client):
    defaults = virudozi.default_resources()
    copy = pickle.loads(pickle.dumps(defaults))
    assert len(copy) == len(defaults) and copy.origin == defaults.origin
    defaults.export(str(tmp_path / "set"))
    loaded = virudozi.load_resources(str(tmp_path / "set"))
    pages = make_pages(tmp_path / "pages", count=2)
    mine = batch.run(pages, tmp_path / "mine", client=client, inks=4, resources=loaded,
                     progress=False)
    own = batch.run(pages, tmp_path / "own", client=client, inks=4, progress=False)
    for a, b in zip(mine, own):
        assert a.status == b.status == "ok"
        for fa, fb in zip(a.planes, b.planes):
            assert filecmp.cmp(fa, fb, shallow=False)
    # A set missing what the job needs fails every page, with the reason.
    for lut in (tmp_path / "set").glob("lut-*"):
        lut.unlink()
    partial = virudozi.load_resources(str(tmp_path / "set"))
    failed = batch.run(pages, tmp_path / "partial", client=client, resources=partial,
                       progress=False)
    assert all(r.status == "failed" and "look-up table" in r.error for r in failed)


@pytest.mark.parametrize("kwargs,error", [
    ({"inks": 3}, ValueError),
    ({"brightness": 60}, virudozi.LibraryError),
    ({"fit": (0, 10)}, ValueError),
    ({"method": "combined", "inks": 6}, ValueError),
])
def test_an_invalid_job_is_refused_before_any_page_is_sent(tmp_path, kwargs, error):
    with pytest.raises(error):
        batch.run([str(tmp_path / "any.png")], tmp_path / "out", progress=False, **kwargs)
    assert not (tmp_path / "out").exists()


def test_page_folders_follow_the_tools_names():
    assert batch.page_folders(["x/a.png", "y/a.png", "b.tar.png", ".hidden", "c.", "...png"],
                              "o") == ["o/a", "o/a-2", "o/b.tar", "o/hidden", "o/c", "o/page"]
    assert batch.page_folders(["only.png"], "o") == ["o"]


def test_docstring_examples_hold():
    import doctest

    failures, tried = doctest.testmod(batch, optionflags=doctest.ELLIPSIS)
    assert tried > 0
    assert failures == 0


def test_an_output_that_is_an_input_is_refused_before_anything_is_written(tmp_path):
    pages = make_pages(tmp_path / "pages", count=2)
    (tmp_path / "out" / "page0").mkdir(parents=True)
    os.link(pages[1], tmp_path / "out" / "page0" / "preview.png")
    before = open(pages[1], "rb").read()
    with pytest.raises(ValueError, match="page1.png"):
        batch.run(pages, tmp_path / "out", inks=1, progress=False)
    assert open(pages[1], "rb").read() == before
    assert sorted(os.listdir(tmp_path / "out")) == ["page0"]


def test_an_input_in_a_page_folder_of_a_stream_is_refused(tmp_path):
    # A raster stream writes out/page-1, out/page-2, ...: an input there is
    # one of its outputs.
    (tmp_path / "out" / "page-1").mkdir(parents=True)
    stream = tmp_path / "out" / "page-1" / "cyan.pbm"
    stream.write_bytes(b"RaS2" + bytes(2000))
    with pytest.raises(ValueError, match="cyan.pbm"):
        batch.run([str(stream)], tmp_path / "out", progress=False)
    assert stream.read_bytes() == b"RaS2" + bytes(2000)


def test_pages_colours_go_through_their_profiles_as_in_the_tool(tmp_path, client):
    """An embedded profile, a damaged one, and input_profile instead: the
    planes are those of the array API on read_image's pixels, and each
    result says what its colours were taken as."""
    rgb = np.random.default_rng(17).integers(0, 256, size=(20, 30, 3), dtype=np.uint8)
    folder = tmp_path / "pages"
    folder.mkdir()
    icc = "/usr/share/color/icc/ghostscript/"
    for name, profile in [("romm", open(icc + "rommrgb.icc", "rb").read()),
                          ("damaged", b"not a profile" * 20), ("plain", None)]:
        PIL.fromarray(rgb, "RGB").save(folder / (name + ".png"),
                                       **({} if profile is None else {"icc_profile": profile}))
    pages = [str(folder / (name + ".png")) for name in ("romm", "damaged", "plain")]
    for given in (None, icc + "a98.icc"):
        results = batch.run(pages, tmp_path / ("out-%s" % (given is None)), client=client,
                            inks=4, progress=False, input_profile=given)
        for page, result in zip(pages, results):
            assert result.status == "ok", result.error
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                expected = virudozi.halftone(virudozi.read_image(page, input_profile=given))
            for k, plane in enumerate(result.planes):
                assert np.array_equal(read_pbm(type(tmp_path)(plane)), expected[..., k]), \
                    (page, k)
            damaged = given is None and "damaged" in page
            assert bool(result.warning) == damaged and ("taken as sRGB" in result.warning
                                                        or not damaged), result.warning
            assert result.colours.endswith(
                "(--input-profile)" if given else "(embedded)" if "romm" in page else
                "unusable)" if damaged else "(none embedded)"), (page, result.colours)
        assert ("warning: " in batch.format_table(results)) == (given is None)
    # A profile that cannot be used stops the batch before any page is sent.
    with pytest.raises(OSError, match="default_cmyk.icc: not an RGB or grey profile"):
        batch.run(pages, tmp_path / "refused", client=client, progress=False,
                  input_profile=icc + "default_cmyk.icc")
    assert not (tmp_path / "refused").exists()


@pytest.mark.parametrize("arguments,code,message", [
    (["--scheduler", "tcp://127.0.0.1:1"], 1,
     "cannot connect to the scheduler at tcp://127.0.0.1:1: connection refused"),
    (["--scheduler", "nonsense"], 2, "scheduler 'nonsense': not an address"),
    (["--brightness", "99"], 2, "out of range"),
    (["--resources", "no-such-folder"], 1, "resource directory no-such-folder does not exist"),
])
def test_the_command_line_says_what_failed_in_one_line(tmp_path, arguments, code, message):
    page = tmp_path / "page.ppm"
    page.write_bytes(b"P6\n2 2\n255\n" + bytes(12))
    package = os.path.dirname(os.path.dirname(os.path.abspath(virudozi.__file__)))
    env = dict(os.environ, PYTHONPATH=package,
               DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT="3s")
    result = subprocess.run(
        [sys.executable, "-m", "virudozi.batch", str(page), "-o", str(tmp_path / "out"),
         "--quiet", *arguments], capture_output=True, text=True, env=env, cwd=tmp_path,
        timeout=120)
    assert result.returncode == code, result.stderr
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1 and lines[0].startswith("virudozi: ") and message in lines[0], lines
    assert not (tmp_path / "out").exists()


def test_what_a_dead_worker_left_is_finished_and_removed(tmp_path):
    """A worker killed while it moved a page into place leaves its
    temporary folder (unlocked once it is dead) with the record of the move:
    the page is finished, the folder removed, and each step named."""
    out = tmp_path / "out"
    (out / "page-2").mkdir(parents=True)
    (out / "cyan.pbm").write_bytes(b"old cyan")
    (out / "magenta.pbm").write_bytes(b"new magenta")  # moved before the kill
    staging = out / ".virudozi-Ab12Cd"
    staging.mkdir()
    (staging / "cyan.pbm").write_bytes(b"new cyan")
    (staging / ".moving").write_text("magenta.pbm\ncyan.pbm\n")
    unfinished = out / "page-2" / ".virudozi-Zz99Yy"  # staged, not yet moving
    unfinished.mkdir()
    (unfinished / "black.pbm").write_bytes(b"half a plane")
    notes = batch._clean_up_after(str(out))
    assert (out / "cyan.pbm").read_bytes() == b"new cyan"
    assert (out / "magenta.pbm").read_bytes() == b"new magenta"
    assert not staging.exists() and not unfinished.exists()
    assert not (out / "page-2" / "black.pbm").exists()
    assert any("finished moving into " + str(out) in n for n in notes), notes
    assert sum("left by an interrupted run" in n for n in notes) == 2, notes


def test_a_worker_that_cannot_import_the_package_fails_the_batch_at_once(tmp_path):
    pages = make_pages(tmp_path / "pages", count=2)
    cluster = distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                                       dashboard_address=None)
    # A worker whose Python does not find the package (no PYTHONPATH to the
    # build, started in a folder without it).
    env = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    bare = subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_worker",
                             cluster.scheduler_address, "--nthreads", "1", "--no-dashboard",
                             "--name", "bare"], env=env, cwd=tmp_path,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        with distributed.Client(cluster) as client:
            client.wait_for_workers(2, timeout=60)
            address = next(worker for worker, info in client.scheduler_info()["workers"].items()
                           if info["name"] == "bare")
        started = time.monotonic()
        with pytest.raises(batch.WorkerError) as raised:
            batch.run(pages, tmp_path / "out", scheduler=cluster.scheduler_address,
                      progress=False)
        assert time.monotonic() - started < 15
        message = str(raised.value)
        assert message.startswith("worker %s (%s) cannot import virudozi: "
                                  % (address, sys.executable)), message
        assert message.count("worker ") == 1, "only the bare worker is named: " + message
        assert not (tmp_path / "out").exists(), "pages were sent"
        # From a shell: one line naming the worker, exit 1.
        result = subprocess.run([sys.executable, "-m", "virudozi.batch", *pages, "-o",
                                 str(tmp_path / "out"), "--scheduler", cluster.scheduler_address],
                                capture_output=True, text=True, timeout=120)
        assert result.returncode == 1 and address in result.stderr, result.stderr
        assert result.stderr.startswith("virudozi: worker "), result.stderr
    finally:
        bare.terminate()
        bare.wait(timeout=60)
        cluster.close()


def test_relative_paths_mean_the_callers_folder_and_no_bar_floods_a_log(tmp_path, client,
                                                                       monkeypatch, capfd):
    # The workers started in another folder: the pages are sent as absolute
    # paths, and the rows name them as they were given.
    make_pages(tmp_path / "pages", count=2)
    monkeypatch.chdir(tmp_path)
    results = batch.run(["pages/page0.png", "pages/page1.png"], "out", client=client)
    assert [r.page for r in results] == ["pages/page0.png", "pages/page1.png"]
    assert all(r.status == "ok" for r in results), [r.error for r in results]
    assert (tmp_path / "out" / "page0" / "cyan.pbm").exists()
    # Standard error is no terminal here: no progress bar by default.
    out, err = capfd.readouterr()
    assert "Completed" not in out + err and "[#" not in out + err, out + err


def test_each_workers_pages_run_on_its_share_of_the_cores(tmp_path, client):
    # Two workers of one thread on this machine: each page's rows on half
    # the cores, not on a pool of every core in each worker.
    pages = make_pages(tmp_path / "pages", count=2)
    results = batch.run(pages, tmp_path / "out", client=client, inks=1, progress=False)
    cores = len(os.sched_getaffinity(0))
    assert [r.threads for r in results] == [max(1, cores // 2)] * 2, batch.format_table(results)
