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

TOOL = os.environ.get("VIRUDOZI_TOOL")
ICC_DIR = "/usr/share/color/icc/ghostscript"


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
    # The corner annuli hold too few frequencies to measure a spread: no
    # value there rather than -inf dB, which would make any mean -inf.
    assert not np.isinf(s.anisotropy_db).any()
    assert np.isnan(s.anisotropy_db[-1]) and np.isfinite(s.anisotropy_db[middle]).all()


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


def test_a_repeating_pattern_is_measured_over_one_period():
    rng = np.random.default_rng(5)
    tile = rng.random((32, 32)) < 0.3
    dots = np.tile(tile, (4, 4))
    assert report.tile_period(dots, 64) == 32
    # Over its copies, only every other frequency of each axis carries power:
    # that reads as anisotropy far above white noise's.
    copies = report.radial_spectrum(dots, 64)
    middle = (copies.frequency > 0.1) & (copies.frequency < 0.6)
    assert np.median(copies.anisotropy_db[middle]) > copies.white_noise_anisotropy_db + 10
    # One period of white noise: one periodogram, near 0 dB.
    one = report.radial_spectrum(dots, 32, periodic=True)
    assert one.periodograms == 1 and one.white_noise_anisotropy_db == 0
    assert np.median(one.anisotropy_db[(one.frequency > 0.1) & (one.frequency < 0.6)]) \
        == pytest.approx(0, abs=2)
    # No repetition, or no texture at all.
    assert report.tile_period(rng.random((128, 128)) < 0.3, 64) is None
    assert report.tile_period(np.zeros((128, 128), bool), 64) is None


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
        # Tints land near the coverage they ask for; a plane's own ramp may
        # stop short of 75 % (sRGB cyan prints about 70 % cyan dots).
        wanted = int(r["tint_percent"]) / 100
        if wanted <= 0.5:
            assert float(r["coverage"]) == pytest.approx(wanted, abs=0.03)
        else:
            assert 0.6 < float(r["coverage"]) < wanted + 0.03, r
        # Blue noise and error diffusion: little power below the principal
        # frequency (white noise has 1). The default matrix's filter (sigma
        # 2.3 dots) is wider than the principal frequency of mid tones asks
        # for: it leaves more power just below that frequency and less at
        # the lowest ones, where the eye sees grain.
        limit = 0.6 if r["method"] == "matrix" else 0.35
        assert float(r["low_frequency_power"]) < limit, r
        assert np.isfinite(float(r["mean_anisotropy_db"])), r
        if r["method"] == "matrix":
            # The threshold matrix repeats; over one period it is about as
            # isotropic as white noise (0 dB).
            assert r["period"] != "", r
            assert abs(float(r["mean_anisotropy_db"])) < 3, r

    # The grain of every method and tint, all planes through the print model:
    # the four-ink matrix stacks its inks, the diffusion lays three of them
    # down on their own, so it is the grainier on a mid grey.
    grain = read_csv(small_report / "grain.csv")
    assert len(grain) == 2 * 5
    by_job = {(r["method"], r["tint"]): r for r in grain}
    assert (float(by_job[("matrix", "grey 128")]["lightness_rms"])
            < float(by_job[("diffusion", "grey 128")]["lightness_rms"]))
    assert all(float(r["lightness_rms"]) >= 0 and float(r["chroma_rms"]) >= 0 for r in grain)

    # The matrix's 256-level ramps step up without a reversal and its greys
    # print neutral.
    ramps = read_csv(small_report / "ramp_summary.csv")
    assert {(r["method"], r["ramp"]) for r in ramps} == {
        (m, n) for m in ("matrix", "diffusion") for n in ("grey", "sky", "skin")}
    for r in ramps:
        if r["method"] == "matrix":
            assert int(r["reversals"]) == 0, r
            if r["ramp"] == "grey":
                assert float(r["grey_largest_chroma"]) < 2, r
    assert len(read_csv(small_report / "ramps.csv")) == 2 * 3 * 256

    tone = read_csv(small_report / "tone_reproduction.csv")
    assert {r["method"] for r in tone} == {"matrix", "diffusion"}
    for method in ("matrix", "diffusion"):
        rows = [r for r in tone if r["method"] == method]
        greys = [int(r["input_grey"]) for r in rows]
        assert greys[0] == 0 and greys[-1] == 255 and greys == sorted(set(greys))
        ideal = [float(r["ideal_L"]) for r in rows]
        # Input black maps to the printer's black, not to L* 0; white to paper.
        assert 5 < ideal[0] < 40 and ideal[-1] == pytest.approx(100, abs=0.01)
        assert all(a < b for a, b in zip(ideal, ideal[1:]))
        printed = [float(r["printed_L"]) for r in rows]
        assert printed[-1] == pytest.approx(100, abs=0.01)
        assert printed[0] == pytest.approx(ideal[0], abs=5)

    speed = read_csv(small_report / "speed.csv")
    assert [r["method"] for r in speed] == ["matrix", "diffusion"]
    assert all(float(r["megadots_per_cpu_second"]) > 0 for r in speed)


# ---- the tool's colour check ------------------------------------------------------


def parse_check_colour(text):
    """The summary rows and per-patch tables 'virudozi check-colour --patches'
    prints: {(inks, method): {"summary": [...], "patches": {name: (...)},
    "outside": {name: distance}}}."""
    jobs = {}
    summary = re.compile(r"^\| (\d), (\w+) +\| +([\d.]+) \| +([\d.]+) \(max +([\d.]+)\) \| +"
                         r"([\d.]+) \(want +([\d.]+)\) \| +([\d.]+) \|$")
    heading = re.compile(r"^(\d) inks?, (\w+)( \(lightness only\))?:$")
    current = None
    for line in text.splitlines():
        if m := summary.match(line):
            jobs.setdefault((int(m[1]), m[2]), {})["summary"] = [float(v) for v in m.groups()[2:]]
        elif m := heading.match(line):
            current = jobs.setdefault((int(m[1]), m[2]), {})
            current["patches"], current["outside"] = {}, {}
        elif current is not None and line.startswith("| ") and not line.startswith("| patch"):
            cells = [c.strip() for c in line.strip("|").split("|")]
            if cells[0] == "---":
                continue
            current["patches"][cells[0]] = (
                [int(v) for v in cells[1].split()], [float(v) for v in cells[2].split()],
                [float(v) for v in cells[3].split()], float(cells[4]))
        elif current is not None and line.startswith("outside the profile's gamut: "):
            listed = line.split(": ", 1)[1]
            if listed != "none":
                for m in re.finditer(r"([^,(]+?) \(([\d.]+) dE00\)", listed):
                    current["outside"][m[1].strip()] = float(m[2])
    return jobs


def check_report_against_tool(folder, inks, methods, tool_args=()):
    done = subprocess.run([TOOL, "check-colour", "--inks", str(inks), "--patches", *tool_args],
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    tool = parse_check_colour(done.stdout)
    patches = read_csv(folder / "colour_check.csv")
    summary = {r["method"]: r for r in read_csv(folder / "colour_summary.csv")}
    for method in methods:
        job = tool[(inks, method)]
        rows = [r for r in patches if r["method"] == method]
        # Every patch of the tool's table, in its order: the chart, then the ramp.
        assert [r["patch"] for r in rows] == list(job["patches"])
        for r in rows:
            rgb, want, printed, de = job["patches"][r["patch"]]
            assert [int(r[k]) for k in ("input_r", "input_g", "input_b")] == rgb
            # The tool rounds to 0.1 (L*, a*, b*) and 0.01 (dE00).
            for ours, theirs in ((want, [float(r[k]) for k in ("want_L", "want_a", "want_b")]),
                                 (printed, [float(r[k]) for k in ("printed_L", "printed_a",
                                                                  "printed_b")])):
                assert theirs == pytest.approx(ours, abs=0.05 + 1e-4), (method, r["patch"])
            assert float(r["delta_e00"]) == pytest.approx(de, abs=0.005 + 1e-4), r["patch"]
            distance = float(r["gamut_distance"])
            if r["patch"] in job["outside"]:
                assert distance == pytest.approx(job["outside"][r["patch"]], abs=0.05 + 1e-4)
            else:
                assert distance <= report.GAMUT_LIMIT, r["patch"]
        mean, ramp_mean, ramp_max, grey50, want50, round_trip = job["summary"]
        s = summary[method]
        assert float(s["mean_delta_e00"]) == pytest.approx(mean, abs=0.005 + 1e-4)
        assert float(s["ramp_mean_abs_dL"]) == pytest.approx(ramp_mean, abs=0.005 + 1e-4)
        assert float(s["ramp_max_abs_dL"]) == pytest.approx(ramp_max, abs=0.05 + 1e-4)
        assert float(s["grey50_L"]) == pytest.approx(grey50, abs=0.05 + 1e-4)
        assert float(s["grey50_want_L"]) == pytest.approx(want50, abs=0.05 + 1e-4)
        assert float(s["round_trip_delta_e00"]) == pytest.approx(round_trip, abs=0.005 + 1e-4)
        assert float(s["max_delta_e00"]) == pytest.approx(max(v[3] for n, v in
                                                              list(job["patches"].items())[:24]),
                                                          abs=0.005 + 1e-4)
    return patches


@pytest.mark.skipif(TOOL is None, reason="VIRUDOZI_TOOL names no tool to compare with")
def test_colour_numbers_are_the_tools(small_report):
    patches = check_report_against_tool(small_report, 4, ("diffusion", "matrix"))
    assert any(float(r["gamut_distance"]) > report.GAMUT_LIMIT for r in patches)


@pytest.mark.skipif(TOOL is None, reason="VIRUDOZI_TOOL names no tool to compare with")
@pytest.mark.skipif(not os.path.exists(os.path.join(ICC_DIR, "default_cmyk.icc")),
                    reason="no profile to pass")
def test_one_ink_with_a_named_profile_and_resources(tmp_path):
    # The profile and resources given by name reach the print model; one ink
    # compares lightness only, against the black-point-compensated ideal the
    # tone curve draws.
    resources = tmp_path / "resources"
    report.virudozi.default_resources().export(str(resources))
    profile = os.path.join(ICC_DIR, "default_cmyk.icc")
    out = tmp_path / "one-ink"
    assert report.main(["--inks", "1", "--method", "diffusion", "--quick",
                        "--resources", str(resources), "--print-profile", profile,
                        "-o", str(out)]) == 0
    assert profile in (out / "index.html").read_text()
    check_report_against_tool(out, 1, ("diffusion",), ("--resources", str(resources),
                                                       "--print-profile", profile))
    ramp = {int(r["input_r"]): float(r["want_L"])
            for r in read_csv(out / "colour_check.csv") if r["kind"] == "ramp"}
    tone = {int(r["input_grey"]): float(r["ideal_L"])
            for r in read_csv(out / "tone_reproduction.csv")}
    shared = set(ramp) & set(tone)
    assert {0, 51, 102, 255} <= shared
    for grey in shared:
        assert tone[grey] == pytest.approx(ramp[grey], abs=1e-3), grey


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
    (["--print-profile", "{tmp}/no-such.icc"], 1, "{tmp}/no-such.icc: cannot open the print "
                                                  "profile"),
    (["--print-profile", "{tmp}/empty"], 1, "{tmp}/empty: a folder, not the print profile"),
    (["--print-profile", ICC_DIR + "/srgb.icc"], 1, "srgb.icc: not a CMYK profile"),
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
