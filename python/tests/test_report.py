"""virudozi.report: the texture measures on patterns whose spectra are known,
a small report's files and numbers, and bad input leaving nothing behind."""

import csv
import os
import re
import subprocess
import sys

import numpy as np
import pytest

pytest.importorskip("matplotlib")
from virudozi import report  # noqa: E402


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


# ---- measures --------------------------------------------------------------------


def test_white_noise_is_flat_at_one_with_the_white_anisotropy():
    rng = np.random.default_rng(3)
    dots = rng.random((256, 512)) < 0.25
    s = report.radial_spectrum(dots, 64)
    assert s.periodograms == 32
    assert s.coverage == pytest.approx(0.25, abs=0.01)
    middle = (s.frequency > 0.1) & (s.frequency < 0.6)
    assert np.allclose(s.power[middle], 1.0, atol=0.15)
    # Averaged periodograms of white noise: variance / mean^2 = 1 / K.
    assert np.median(s.anisotropy_db[middle]) == pytest.approx(s.white_noise_anisotropy_db,
                                                               abs=1.0)
    assert s.low_frequency_power() == pytest.approx(1.0, abs=0.25)


def test_known_patterns():
    y, x = np.mgrid[0:64, 0:128]
    # A checkerboard has all its power at (1/2, 1/2), radius 1/sqrt(2).
    s = report.radial_spectrum((x + y) % 2 == 1, 64)
    peak = s.frequency[np.nanargmax(s.power)]
    assert peak == pytest.approx(np.sqrt(0.5), abs=1 / 64)
    assert np.nansum(s.power[s.frequency < 0.6]) == 0
    # Vertical stripes of period 4: power at (1/4, 0) only, a single direction,
    # so the annulus there is as anisotropic as it gets.
    s = report.radial_spectrum(x % 4 < 2, 64)
    ring = np.argmin(np.abs(s.frequency - 0.25))
    assert s.power[ring] == s.power.max()
    assert s.anisotropy_db[ring] > 10
    # A plane of no dots or all dots has no texture to measure.
    for plane in (np.zeros((64, 64), bool), np.ones((64, 64), bool)):
        s = report.radial_spectrum(plane, 64)
        assert np.isnan(s.power).all() and np.isnan(s.low_frequency_power())
    with pytest.raises(ValueError, match="smaller than one 64 x 64 block"):
        report.radial_spectrum(np.zeros((32, 64), bool), 64)


# ---- a small report --------------------------------------------------------------


@pytest.fixture(scope="module")
def small_report(tmp_path_factory):
    out = tmp_path_factory.mktemp("report") / "four-inks"
    # Through the module's entry point, as a user runs it.
    done = subprocess.run(
        [sys.executable, "-m", "virudozi.report", "--inks", "4", "--method", "matrix",
         "--method", "diffusion", "--quick", "-o", str(out)],
        capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    return out


def test_small_report_is_one_self_contained_folder(small_report):
    page = (small_report / "index.html").read_text()
    linked = set(re.findall(r'(?:src|href)="([^"#][^"]*)"', page))
    assert linked, "the page links no files"
    for name in linked:
        assert "/" not in name and ":" not in name, name  # relative, in the folder
        assert (small_report / name).is_file(), name
    files = {p.name for p in small_report.iterdir()} - {report.MARKER}
    assert files <= linked | {"index.html"}
    for figure in ("ink_coverage.png", "texture_matrix.png", "texture_diffusion.png",
                   "speed.png"):
        assert figure in linked
        assert (small_report / figure).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    # No temporary folder left beside it.
    assert [p.name for p in small_report.parent.iterdir()] == ["four-inks"]


def test_small_report_numbers(small_report):
    coverage = read_csv(small_report / "ink_coverage.csv")
    assert {r["method"] for r in coverage} == {"matrix", "diffusion"}
    for method in ("matrix", "diffusion"):
        for plane in ("cyan", "magenta", "yellow", "black"):
            rows = [r for r in coverage if r["method"] == method and r["plane"] == plane]
            values = [int(r["ink_value"]) for r in rows]
            dots = [float(r["coverage"]) for r in rows]
            # From no ink up to the most the ramps give the plane.
            assert values[0] == 0 and dots[0] == 0
            assert values == sorted(set(values)) and values[-1] > 128
            assert all(a <= b + 0.02 for a, b in zip(dots, dots[1:])), (method, plane, dots)

    texture = read_csv(small_report / "dot_texture.csv")
    assert len(texture) == 2 * 4 * len(report.TINTS)
    for r in texture:
        # Tints land near the coverage they ask for.
        assert float(r["coverage"]) == pytest.approx(int(r["tint_percent"]) / 100, abs=0.03)
        # Blue noise and error diffusion: little power below the principal
        # frequency (white noise has 1).
        assert float(r["low_frequency_power"]) < 0.35, r

    speed = read_csv(small_report / "speed.csv")
    assert [r["method"] for r in speed] == ["matrix", "diffusion"]
    assert all(float(r["megadots_per_cpu_second"]) > 0 for r in speed)


# ---- bad input -------------------------------------------------------------------


def run_main(args, capsys):
    try:
        code = report.main(args)
    except SystemExit as stop:  # argparse's usage errors
        code = stop.code
    return code, capsys.readouterr().err


@pytest.mark.parametrize("args,code,message", [
    (["--inks", "5"], 2, "invalid choice: 5"),
    (["--inks", "6", "--method", "combined"], 2, "--method combined needs four inks"),
    (["--method", "stochastic"], 2, "invalid choice: 'stochastic'"),
    (["--resources", "{tmp}/no-such-folder"], 1, "resource folder {tmp}/no-such-folder does "
                                                 "not exist"),
    (["--resources", "{tmp}/empty"], 1, "no resource files (KIND-ID.EXT) in {tmp}/empty"),
])
def test_bad_arguments(tmp_path, capsys, args, code, message):
    (tmp_path / "empty").mkdir()
    out = tmp_path / "report"
    args = [a.format(tmp=tmp_path) for a in args] + ["--quick", "-o", str(out)]
    got, err = run_main(args, capsys)
    assert got == code
    assert message.format(tmp=tmp_path) in err
    assert err.strip().splitlines()[-1].startswith("python3 -m virudozi.report: error: ")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["empty"]


def test_unwritable_destinations(tmp_path, capsys):
    a_file = tmp_path / "a-file"
    a_file.write_text("x")
    busy = tmp_path / "busy"
    busy.mkdir()
    (busy / "notes.txt").write_text("mine")
    cases = [
        (a_file / "report", "Not a directory"),
        (tmp_path / "missing" / "report", "No such file or directory"),
        (a_file, "it exists and is not a folder"),
        (busy, "the folder is not empty and holds no earlier report"),
    ]
    for out, message in cases:
        code, err = run_main(["--method", "matrix", "--quick", "-o", str(out)], capsys)
        assert code == 1, out
        assert message in err and len(err.strip().splitlines()) == 1, err
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a-file", "busy"]
    assert a_file.read_text() == "x"
    assert [p.name for p in busy.iterdir()] == ["notes.txt"]


def test_a_failed_build_leaves_the_earlier_report(tmp_path, monkeypatch):
    out = tmp_path / "report"

    def make(folder, text):
        (tmp_path / "made").write_text(folder)
        with open(os.path.join(folder, "index.html"), "w") as f:
            f.write(text)
        open(os.path.join(folder, report.MARKER), "w").close()

    report.write_report(str(out), lambda folder: make(folder, "first"))
    assert (out / "index.html").read_text() == "first"

    def broken(folder):
        make(folder, "second")
        raise RuntimeError("figure failed")

    with pytest.raises(RuntimeError, match="figure failed"):
        report.write_report(str(out), broken)
    assert (out / "index.html").read_text() == "first"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["made", "report"]

    # An earlier report is replaced whole.
    report.write_report(str(out), lambda folder: make(folder, "third"))
    assert (out / "index.html").read_text() == "third"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["made", "report"]
