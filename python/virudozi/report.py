"""A print quality report for one resource set: tone, dot texture and speed.

    python3 -m virudozi.report [--inks 1|4|6] [--method M ...] [--resources DIR]
                               [--print-profile FILE] [--quick] -o DIR

writes DIR/index.html with its figures (PNG, matplotlib) and the numbers
behind every figure as CSV files beside it; the folder holds everything the
page shows and can be moved as a whole. The report is built in a temporary
folder beside DIR and renamed into place when it is complete, so a failed or
interrupted run leaves nothing behind. DIR must be new, empty or an earlier
report (which is replaced).

Sections:

Tone reproduction
    a grey ramp printed and measured by the print model (the CMYK profile of
    --print-profile): printed L* against the input grey level, one curve per
    method, beside the lightness the grey should print at once input black
    maps to the darkest black the inks print (black point compensation); and
    every plane printed at evenly spaced ink values: the share of dot
    positions that carry a dot, against the ink value.
Colour accuracy
    the colour check of 'virudozi check-colour' (the same code, so the same
    numbers): the 24 chart patches as printed beside what they should print
    as, each with its CIEDE2000, and per method the mean and largest error,
    the grey ramp's lightness error, the error against the profile's own
    round trip, and the patches outside the profile's gamut (out of its
    reach, not moved by black point compensation) with their distance.
Ramp smoothness
    256-level grey, sky and skin ramps (check-colour --ramps): where a level
    prints darker than a lighter one before it, and the greys' cast.
Grain
    flat tints of grey, skin and sky with every plane through the print
    model, blurred as the eye sees them (check-colour --grain): the rms of
    L* after a blur of sigma 3 dots and of a*, b* after sigma 8.
Dot texture
    flat tints of 2 %, 6 %, 25 %, 50 % and 75 % dot coverage on each plane:
    the dots at 1:1, the radially averaged power spectrum (on a logarithmic
    scale) and the anisotropy, the
    measures of blue-noise and error-diffusion texture. Power is in units of
    the variance of the dots, g (1 - g) for coverage g, so that white noise
    is flat at 1; blue noise has little power below the principal frequency
    sqrt(g) (sqrt(1 - g) above half coverage) in cycles per dot. The
    anisotropy is the variance of the power over each annulus divided by the
    square of its mean, in dB; for an isotropic pattern it stays near the
    level of white noise, 10 log10(1 / K) for K averaged periodograms. A
    pattern that repeats itself (a threshold matrix on a flat tint) is
    measured over one period: its copies would add nothing but the gaps
    between the harmonics of the period, which would read as anisotropy.
Speed
    dots halftoned per second of processor time for each method, on the
    machine that made the report (the machine's load does not count, its
    speed does).

A plane is given an ink value by the input colour of the primary and grey
ramps (cyan, magenta, yellow, grey) that gives it that value with the least
other ink; a tint is the ink value whose dots come nearest its coverage
(methods that cannot print it, such as the threshold, show what they print
instead). Other planes may carry some ink too, but every measure here is of
the one plane.
"""

from __future__ import annotations

import argparse
import csv
import datetime
import html
import os
import shutil
import sys
import tempfile
import time
from dataclasses import dataclass
from typing import Callable, Dict, List, Optional, Sequence, Tuple

import numpy as np

import virudozi
from . import _virudozi

METHODS: Dict[int, Tuple[str, ...]] = {
    1: ("threshold", "matrix", "diffusion"),
    4: ("threshold", "matrix", "diffusion", "combined"),
    6: ("threshold", "matrix", "diffusion"),
}
ALL_METHODS = ("threshold", "matrix", "diffusion", "combined")
TINTS = (2, 6, 25, 50, 75)  # percent of dot positions that carry a dot

# A file every report folder carries, so that a later run may replace the
# folder and no other.
MARKER = ".virudozi-report"

# Colours the figures draw each ink in (sRGB, 0..1).
INK_COLOURS = {
    "cyan": (0.0, 0.62, 0.87), "magenta": (0.85, 0.0, 0.55), "yellow": (0.95, 0.8, 0.0),
    "black": (0.1, 0.1, 0.1), "light-cyan": (0.45, 0.8, 0.95),
    "light-magenta": (0.95, 0.5, 0.8),
}
METHOD_STYLES = {"threshold": ":", "matrix": "-", "diffusion": "--", "combined": "-."}


class ReportError(Exception):
    """A failure the user can act on; its text is the whole message."""


@dataclass(frozen=True)
class Sizes:
    """How much is printed and measured. --quick takes the small set."""
    ramp_steps: int = 17       # ink values per plane in the coverage curves
    patch: int = 64            # side of a coverage patch, in dots
    margin: int = 12           # dots around a patch left out of its measurement
    block: int = 128           # side of one periodogram block
    blocks: int = 8            # periodograms averaged per spectrum
    crop: int = 128            # side of the 1:1 crop of the dots
    speed_side: int = 768      # side of the speed test page
    speed_repeats: int = 3     # the best of this many runs counts
    grey_step: int = 5         # grey levels of the tone curve: 0, step, ..., 255
    grey_patch: int = 96       # side of a grey patch, in dots
    grey_margin: int = 12      # dots around a grey patch left out of its measurement
    grain_side: int = 384      # side of a flat tint whose grain is measured


FULL = Sizes()
QUICK = Sizes(ramp_steps=9, patch=32, margin=6, block=128, blocks=4, crop=64, speed_side=128,
              speed_repeats=1, grey_step=17, grey_patch=48, grey_margin=8, grain_side=128)

# Every job of the report prints at this resolution, as the tool's default.
RESOLUTION = (720, 720)
# Colours the figures draw each method in, where no ink colour applies.
METHOD_COLOURS = {"threshold": "#7f7f7f", "matrix": "#1f77b4", "diffusion": "#d62728",
                  "combined": "#2ca02c"}
# A patch whose own round trip through the profile lands further than this
# (CIEDE2000) from it is outside the printer's gamut, as the tool counts it.
GAMUT_LIMIT = 2.0


# ---- measures --------------------------------------------------------------------


def principal_frequency(coverage: float) -> float:
    """Where blue noise of this coverage has its peak, in cycles per dot."""
    g = min(coverage, 1.0 - coverage)
    return float(np.sqrt(max(g, 0.0)))


@dataclass
class Spectrum:
    frequency: np.ndarray    # annulus centres, cycles per dot
    power: np.ndarray        # radially averaged power, white noise = 1
    anisotropy: np.ndarray   # variance over the annulus / mean squared (linear)
    coverage: float
    periodograms: int

    @property
    def anisotropy_db(self) -> np.ndarray:
        with np.errstate(divide="ignore", invalid="ignore"):
            return 10.0 * np.log10(self.anisotropy)

    @property
    def white_noise_anisotropy_db(self) -> float:
        return 10.0 * np.log10(1.0 / self.periodograms)

    def low_frequency_power(self) -> float:
        """Mean power below half the principal frequency (NaN for a flat plane)."""
        fg = principal_frequency(self.coverage)
        low = (self.frequency > 0) & (self.frequency < fg / 2)
        if not low.any() or not np.isfinite(self.power).all():
            return float("nan")
        return float(self.power[low].mean())


def tile_period(dots: np.ndarray, longest: int) -> Optional[int]:
    """The side of the square tile (a power of two up to `longest`) the dot
    pattern repeats, or None. A handful of differing dots (under 0.1 %) do not
    break the repetition."""
    dots = np.asarray(dots, dtype=bool)
    if not dots.any() or dots.all():
        return None
    p = 2
    while p <= longest and 2 * p <= min(dots.shape):
        across = (dots[:, p:] == dots[:, :-p]).mean()
        down = (dots[p:] == dots[:-p]).mean()
        if across >= 0.999 and down >= 0.999:
            return p
        p *= 2
    return None


# Frequencies an annulus needs (four independent pairs) for its anisotropy.
MIN_ANNULUS = 8


def radial_spectrum(dots: np.ndarray, block: int, periodic: bool = False) -> Spectrum:
    """The radially averaged power spectrum and anisotropy of a dot pattern.

    `dots` (bool or 0/1, height x width) is cut into block x block tiles; the
    periodograms of the tiles (coverage subtracted) are averaged, scaled by
    the pattern's variance g (1 - g), and averaged over annuli one frequency
    step (1 / block) wide. A plane with no dots or all dots has no variance:
    its power and anisotropy are NaN. `periodic`: the tiles are copies of
    one another (the block is the pattern's period), so they count as one
    periodogram.
    """
    dots = np.asarray(dots, dtype=np.float64)
    if dots.ndim != 2 or dots.shape[0] < block or dots.shape[1] < block:
        raise ValueError("dot pattern of shape %s is smaller than one %d x %d block"
                         % (dots.shape, block, block))
    rows, cols = dots.shape[0] // block, dots.shape[1] // block
    tiles = dots[:rows * block, :cols * block].reshape(rows, block, cols, block)
    tiles = tiles.transpose(0, 2, 1, 3).reshape(rows * cols, block, block)
    g = float(tiles.mean())
    spectra = np.abs(np.fft.fft2(tiles - g)) ** 2
    periodogram = spectra.mean(axis=0) / (block * block)
    variance = g * (1.0 - g)

    f = np.fft.fftfreq(block)
    radius = np.hypot(f[:, np.newaxis], f[np.newaxis, :])
    ring = np.rint(radius * block).astype(np.int64)  # annulus index, 0 = DC
    count = np.bincount(ring.ravel())
    total = np.bincount(ring.ravel(), periodogram.ravel())
    total_sq = np.bincount(ring.ravel(), (periodogram ** 2).ravel())
    keep = np.arange(1, len(count))  # every annulus but DC
    mean = total[keep] / count[keep]
    spread = total_sq[keep] / count[keep] - mean ** 2
    with np.errstate(divide="ignore", invalid="ignore"):
        power = mean / variance if variance > 0 else np.full(len(keep), np.nan)
        # The periodogram of real dots is symmetric, so an annulus of a few
        # frequencies (the corners of the square) holds pairs of equal values
        # and no spread to measure: it would read as -inf dB.
        anisotropy = np.where((mean > 0) & (count[keep] >= MIN_ANNULUS),
                              np.maximum(spread, 0.0) / mean ** 2, np.nan)
        if variance <= 0:
            anisotropy = np.full(len(keep), np.nan)
    return Spectrum(frequency=keep / block, power=power, anisotropy=anisotropy, coverage=g,
                    periodograms=1 if periodic else rows * cols)


# ---- printing patches ------------------------------------------------------------


class Job:
    """One ink count, resource set and list of methods, and the ink layout."""

    def __init__(self, inks: int, methods: Sequence[str], resources: virudozi.Resources,
                 profile: "_virudozi.PrintProfile"):
        self.inks = inks
        self.methods = list(methods)
        self.resources = resources
        self.profile = profile
        self.planes: List[str] = list(_virudozi.plane_ink_names(inks))
        # translate gives the ink values in the planes' order.
        self.nodes: List[str] = list(self.planes)
        self._candidates: Dict[str, Tuple[np.ndarray, np.ndarray]] = {}
        self._coverage: Dict[Tuple[str, int], Tuple[np.ndarray, np.ndarray]] = {}

    def halftone(self, image: np.ndarray, method: str) -> np.ndarray:
        # Plane first, as the figures index them.
        return np.moveaxis(virudozi.halftone(image, inks=self.inks, method=method,
                                             resources=self.resources), 2, 0)

    def candidates(self, method: str) -> Tuple[np.ndarray, np.ndarray]:
        """Input colours of the primary and grey ramps and their ink values."""
        if method not in self._candidates:
            v = np.arange(256, dtype=np.uint8)
            full = np.full(256, 255, np.uint8)
            ramps = [np.stack([v, v, v], axis=1)]
            if self.inks > 1:
                ramps += [np.stack([v, full, full], axis=1), np.stack([full, v, full], axis=1),
                          np.stack([full, full, v], axis=1)]
            colours = np.concatenate(ramps)
            values = virudozi.translate(colours[np.newaxis], inks=self.inks, method=method,
                                        resources=self.resources)[0]
            self._candidates[method] = (colours, values.astype(np.int64))
        return self._candidates[method]

    def tint(self, method: str, plane: int, value: int) -> Tuple[np.ndarray, int]:
        """The input colour that gives `plane` the ink value nearest `value`
        (the least other ink among equals), and that ink value."""
        colours, values = self.candidates(method)
        node = self.nodes.index(self.planes[plane])
        own = values[:, node]
        others = values.sum(axis=1) - own
        best = np.lexsort((others, np.abs(own - value)))[0]
        return colours[best], int(own[best])

    def coverage_table(self, method: str, plane: int) -> Tuple[np.ndarray, np.ndarray]:
        """Every ink value `plane` can get from the ramps and the share of
        dots it prints, from a grid of small patches (one halftone call)."""
        key = (method, plane)
        if key not in self._coverage:
            colours, values = self.candidates(method)
            node = self.nodes.index(self.planes[plane])
            levels = np.unique(values[:, node])
            side, margin = 24, 4
            per_row = int(np.ceil(np.sqrt(len(levels))))
            grid = np.full((side * per_row, side * per_row, 3), 255, np.uint8)
            for i, level in enumerate(levels):
                colour, _ = self.tint(method, plane, int(level))
                y, x = divmod(i, per_row)
                grid[y * side:(y + 1) * side, x * side:(x + 1) * side] = colour
            dots = self.halftone(grid, method)[plane]
            cover = np.array([
                dots[y * side + margin:(y + 1) * side - margin,
                     x * side + margin:(x + 1) * side - margin].mean()
                for y, x in (divmod(i, per_row) for i in range(len(levels)))])
            self._coverage[key] = (levels, cover)
        return self._coverage[key]

    def tint_for_coverage(self, method: str, plane: int, coverage: float
                          ) -> Tuple[np.ndarray, int]:
        """The input colour whose ink value prints nearest `coverage` (0..1)
        on `plane`, and that ink value."""
        levels, cover = self.coverage_table(method, plane)
        best = int(np.argmin(np.abs(cover - coverage) + 1e-9 * levels))
        return self.tint(method, plane, int(levels[best]))


def flat(colour: np.ndarray, height: int, width: int) -> np.ndarray:
    return np.broadcast_to(np.asarray(colour, np.uint8), (height, width, 3)).copy()


# ---- sections --------------------------------------------------------------------


@dataclass
class Figure:
    file: str
    caption: str


@dataclass
class Section:
    title: str
    intro: str
    figures: List[Figure]
    tables: List[str]   # HTML
    csv_files: List[str]
    extra_html: str = ""


def write_csv(folder: str, name: str, header: Sequence[str], rows: Sequence[Sequence]) -> str:
    with open(os.path.join(folder, name), "w", newline="") as f:
        out = csv.writer(f)
        out.writerow(header)
        for row in rows:
            out.writerow([("%.6g" % v) if isinstance(v, float) else v for v in row])
    return name


def html_table(header: Sequence[str], rows: Sequence[Sequence]) -> str:
    def cell(v):
        return html.escape("%.2f" % v if isinstance(v, float) else str(v))
    text = ["<table><tr>" + "".join("<th>%s</th>" % html.escape(h) for h in header) + "</tr>"]
    for row in rows:
        text.append("<tr>" + "".join("<td>%s</td>" % cell(v) for v in row) + "</tr>")
    return "\n".join(text) + "</table>"


def ink_coverage_section(job: Job, sizes: Sizes, folder: str, plt) -> Section:
    steps = np.rint(np.linspace(0, 255, sizes.ramp_steps)).astype(int)
    p, m = sizes.patch, sizes.margin
    rows = []
    curves: Dict[Tuple[str, int], List[Tuple[int, float]]] = {}
    for method in job.methods:
        # One row of patches per plane, one patch per ink value.
        image = np.full((p * job.inks, p * len(steps), 3), 255, np.uint8)
        values = np.zeros((job.inks, len(steps)), int)
        for k in range(job.inks):
            for j, target in enumerate(steps):
                colour, values[k, j] = job.tint(method, k, int(target))
                image[k * p:(k + 1) * p, j * p:(j + 1) * p] = colour
        planes = job.halftone(image, method)
        for k in range(job.inks):
            seen = set()
            for j in range(len(steps)):
                inner = planes[k, k * p + m:(k + 1) * p - m, j * p + m:(j + 1) * p - m]
                coverage = float(inner.mean())
                value = int(values[k, j])
                if value in seen:  # the plane cannot reach this step
                    continue
                seen.add(value)
                colour = image[k * p, j * p]
                rows.append((method, job.planes[k], value, coverage,
                             "%d %d %d" % tuple(int(c) for c in colour)))
                curves.setdefault((method, k), []).append((value, coverage))
    csv_name = write_csv(folder, "ink_coverage.csv",
                         ("method", "plane", "ink_value", "coverage", "input_rgb"), rows)

    cols = min(job.inks, 3)
    nrows = (job.inks + cols - 1) // cols
    fig, axes = plt.subplots(nrows, cols, figsize=(3.6 * cols, 3.4 * nrows), squeeze=False)
    for k in range(job.inks):
        ax = axes[k // cols][k % cols]
        ax.plot([0, 100], [0, 100], color="0.75", lw=1, label="ideal")
        for method in job.methods:
            pts = sorted(curves.get((method, k), []))
            if pts:
                x = [100.0 * v / 255 for v, _ in pts]
                y = [100.0 * c for _, c in pts]
                ax.plot(x, y, METHOD_STYLES[method], color=INK_COLOURS[job.planes[k]],
                        marker=".", label=method)
        ax.set_title(job.planes[k])
        ax.set_xlim(0, 100)
        ax.set_ylim(0, 100)
        ax.set_xlabel("ink value, %")
        ax.set_ylabel("dot coverage, %")
        ax.grid(alpha=0.3)
        ax.legend(fontsize="small")
    for k in range(job.inks, nrows * cols):
        axes[k // cols][k % cols].axis("off")
    fig.tight_layout()
    fig.savefig(os.path.join(folder, "ink_coverage.png"), dpi=90)
    plt.close(fig)
    return Section(
        "Ink coverage",
        "Each plane printed at evenly spaced ink values (0 = no ink, 255 = full), "
        "%d x %d-dot patches measured inside a %d-dot margin: the share of dot positions "
        "that carry a dot." % (p, p, m),
        [Figure("ink_coverage.png", "Dot coverage against ink value, one curve per method")],
        [], [csv_name])


def dot_texture_section(job: Job, sizes: Sizes, folder: str, plt, image_save) -> Section:
    b = sizes.block
    rows_b = 2
    cols_b = max(1, sizes.blocks // rows_b)
    skip = b // 4  # rows and columns left out while error diffusion settles
    height, width = rows_b * b + skip, cols_b * b + skip
    spectrum_rows, summary_rows = [], []
    figures, crops_html = [], []
    for method in job.methods:
        fig, axes = plt.subplots(job.inks, 2, figsize=(9, 2.6 * job.inks), squeeze=False)
        crop_cells = []
        for k in range(job.inks):
            ax_p, ax_a = axes[k]
            row_cells = []
            periods = set()
            for t, tint in enumerate(TINTS):
                colour, value = job.tint_for_coverage(method, k, tint / 100)
                dots = job.halftone(flat(colour, height, width), method)[k, skip:, skip:]
                period = tile_period(dots, b)
                spectrum = radial_spectrum(dots, period or b, periodic=period is not None)
                if np.isfinite(spectrum.power).all():
                    periods.add(period)
                fg = principal_frequency(spectrum.coverage)
                low = spectrum.low_frequency_power()
                aniso = spectrum.anisotropy_db
                mean_aniso = (float(np.nanmean(aniso[spectrum.frequency > fg / 2]))
                              if np.isfinite(aniso).any() else float("nan"))
                summary_rows.append((method, job.planes[k], tint, value, spectrum.coverage, fg,
                                     low, mean_aniso, period or ""))
                for f, pw, an in zip(spectrum.frequency, spectrum.power, aniso):
                    spectrum_rows.append((method, job.planes[k], tint, float(f), float(pw),
                                          float(an)))
                shade = 0.35 + 0.65 * t / max(1, len(TINTS) - 1)
                line_colour = tuple(shade * c for c in INK_COLOURS[job.planes[k]]) \
                    if job.planes[k] != "black" else (shade * 0.8,) * 3
                label = "%d %% (%.1f %% printed)" % (tint, 100 * spectrum.coverage)
                if np.isfinite(spectrum.power).all():
                    ax_p.plot(spectrum.frequency, spectrum.power, color=line_colour, lw=1,
                              label=label)
                    ax_p.axvline(fg, color=line_colour, lw=0.8, ls=":")
                    ax_a.plot(spectrum.frequency, aniso, color=line_colour, lw=1, label=label)
                else:
                    ax_p.plot([], [], color=line_colour, label=label + ", no texture")
                # The dots at 1:1, in the ink's colour on white paper.
                crop = dots[:sizes.crop, :sizes.crop]
                ink = np.array(INK_COLOURS[job.planes[k]])
                rgb = np.where(crop[..., np.newaxis], ink, 1.0)
                name = "dots_%s_%s_%d.png" % (method, job.planes[k], tint)
                image_save(os.path.join(folder, name), rgb)
                row_cells.append('<td><img class="dots" src="%s" width="%d" height="%d" '
                                 'alt="%s"><br>ink value %d: %.1f %% dots</td>'
                                 % (name, crop.shape[1], crop.shape[0],
                                    html.escape("%s %s %d %%" % (method, job.planes[k], tint)),
                                    value, 100 * spectrum.coverage))
            crop_cells.append("<tr><th>%s</th>%s</tr>" % (html.escape(job.planes[k]),
                                                          "".join(row_cells)))
            ax_p.axhline(1.0, color="0.6", lw=0.8, ls="--")
            ax_p.set_xlim(0, 1 / np.sqrt(2))
            # On a logarithmic scale the little power below the principal
            # frequency, where blue noise differs from clumps, stays visible.
            ax_p.set_yscale("log")
            ax_p.set_ylim(1e-3, 10)
            ax_p.set_ylabel("power / g(1-g), log scale")
            repeats = sorted(p for p in periods if p)
            note = (" (period %s dots)" % "/".join(str(p) for p in repeats)
                    if repeats else "")
            ax_p.set_title("%s: radial power spectrum%s" % (job.planes[k], note),
                           fontsize="medium")
            ax_p.legend(fontsize="x-small", loc="upper left")
            # White noise's level: 0 dB for one periodogram (a pattern that
            # repeats), lower for the average of several.
            for level in {0.0 if p else 10 * np.log10(1.0 / (rows_b * cols_b))
                          for p in periods}:
                ax_a.axhline(level, color="0.6", lw=0.8, ls="--")
            ax_a.set_xlim(0, 1 / np.sqrt(2))
            ax_a.set_ylim(-25, 15)
            ax_a.set_ylabel("anisotropy, dB")
            ax_a.set_title("%s: anisotropy" % job.planes[k], fontsize="medium")
            for ax in (ax_p, ax_a):
                ax.set_xlabel("radial frequency, cycles per dot")
                ax.grid(alpha=0.3)
        fig.suptitle("%s, %d ink%s" % (method, job.inks, "" if job.inks == 1 else "s"))
        # Room for the title above the top row.
        fig.tight_layout(rect=(0, 0, 1, 1 - 0.3 / fig.get_figheight()))
        name = "texture_%s.png" % method
        fig.savefig(os.path.join(folder, name), dpi=80)
        plt.close(fig)
        figures.append(Figure(name, "%s: spectra and anisotropy of flat tints (dotted lines: "
                                    "principal frequency; dashed: white noise)" % method))
        crops_html.append("<h3>%s: the dots at 1:1</h3><table class=\"dots\"><tr><th></th>%s"
                          "</tr>%s</table>"
                          % (html.escape(method),
                             "".join("<th>%d %%</th>" % t for t in TINTS),
                             "".join(crop_cells)))
    spectrum_csv = write_csv(folder, "dot_spectra.csv",
                             ("method", "plane", "tint_percent", "frequency", "power",
                              "anisotropy_db"), spectrum_rows)
    summary_csv = write_csv(folder, "dot_texture.csv",
                            ("method", "plane", "tint_percent", "ink_value", "coverage",
                             "principal_frequency", "low_frequency_power",
                             "mean_anisotropy_db", "period"), summary_rows)
    table = html_table(("method", "plane", "tint %", "ink value", "coverage %",
                        "principal frequency", "power below f_g/2", "anisotropy above "
                        "f_g/2, dB", "repeats every, dots"),
                       [(r[0], r[1], r[2], r[3], 100 * r[4], r[5], r[6], r[7], r[8] or "-")
                        for r in summary_rows])
    return Section(
        "Dot texture",
        "Flat tints of %s %% dot coverage (the ink value that comes nearest) on each plane, "
        "%d x %d dots after a %d-dot settling margin; %d periodograms of %d x %d dots "
        "averaged. A pattern that repeats itself (a threshold matrix on a flat tint) is "
        "measured over one period instead, its copies being no new samples. Power is in units "
        "of the dots' variance g(1-g), on a logarithmic scale, so white noise lies flat at 1 "
        "(dashed); blue noise has little power below its principal frequency (dotted). "
        "Anisotropy of white noise "
        "(dashed): %.1f dB for %d averaged periodograms, 0 dB for one period."
        % (", ".join(str(t) for t in TINTS), rows_b * b, cols_b * b, skip, rows_b * cols_b, b,
           b, 10 * np.log10(1.0 / (rows_b * cols_b)), rows_b * cols_b),
        figures, [table], [summary_csv, spectrum_csv], "\n".join(crops_html))


def tone_section(job: Job, sizes: Sizes, folder: str, plt, coverage: Section) -> Section:
    """Printed L* of a grey ramp per method, with the ink coverage curves
    (`coverage`, made before) beside it."""
    levels = sorted(set(range(0, 256, sizes.grey_step)) | {255})
    curves = {}
    for method in job.methods:
        curves[method] = _virudozi.measure_greys(levels, job.inks, method, RESOLUTION,
                                                 job.resources, job.profile, sizes.grey_patch,
                                                 sizes.grey_margin)
    first = curves[job.methods[0]]
    ideal = np.array(first["compensated_l"])
    plain = np.array(first["input_l"])
    rows = []
    for method in job.methods:
        for level, lab, want, own in zip(levels, curves[method]["printed"], ideal, plain):
            rows.append((method, level, lab[0], lab[1], lab[2], float(want), float(own),
                         lab[0] - float(want)))
    csv_name = write_csv(folder, "tone_reproduction.csv",
                         ("method", "input_grey", "printed_L", "printed_a", "printed_b",
                          "ideal_L", "input_L", "printed_minus_ideal_L"), rows)

    fig, (ax, ax_d) = plt.subplots(1, 2, figsize=(11, 4.4))
    ax.plot(levels, ideal, color="black", lw=1.2, ls="--",
            label="ideal (black point compensated)")
    if job.inks > 1:
        # With one ink the check compares against the compensated line itself.
        ax.plot(levels, plain, color="0.6", lw=1, ls=":", label="input L* (check-colour's "
                                                                  "reference)")
    ax_d.axhline(0, color="black", lw=1.2, ls="--")
    worst = 0.0
    for method in job.methods:
        lightness = np.array([lab[0] for lab in curves[method]["printed"]])
        ax.plot(levels, lightness, METHOD_STYLES[method], color=METHOD_COLOURS[method], lw=1.4,
                marker=".", ms=4, label=method)
        ax_d.plot(levels, lightness - ideal, METHOD_STYLES[method], color=METHOD_COLOURS[method],
                  lw=1.4, marker=".", ms=4, label=method)
        if method != "threshold" or len(job.methods) == 1:
            worst = max(worst, float(np.abs(lightness - ideal).max()))
    ax.set_xlim(0, 255)
    ax.set_ylim(0, 100)
    ax.set_xticks(range(0, 256, 32))
    ax.set_xlabel("input grey level (0 black, 255 white)")
    ax.set_ylabel("printed L*")
    ax.set_title("Tone reproduction, %d ink%s" % (job.inks, "" if job.inks == 1 else "s"))
    ax.legend(fontsize="small", loc="lower right")
    # The threshold's one step would flatten every other curve: it may run
    # off the scale.
    limit = max(5.0, np.ceil(worst + 1))
    ax_d.set_xlim(0, 255)
    ax_d.set_ylim(-limit, limit)
    ax_d.set_xticks(range(0, 256, 32))
    ax_d.set_xlabel("input grey level (0 black, 255 white)")
    ax_d.set_ylabel("printed L* minus ideal L*")
    ax_d.set_title("Lightness error against the compensated ideal")
    ax_d.legend(fontsize="small", loc="best")
    for a in (ax, ax_d):
        a.grid(alpha=0.3)
    fig.tight_layout()
    fig.savefig(os.path.join(folder, "tone_reproduction.png"), dpi=90)
    plt.close(fig)
    black_l = float(ideal[0])
    return Section(
        "Tone reproduction",
        "A grey ramp (input levels %d apart) printed as %d x %d-dot patches, measured inside a "
        "%d-dot margin by the print model of %s. The ideal maps input white to paper white and "
        "input black to %s as the profile prints it (L* %.1f): black point compensation. "
        "%s Below: the share of dot positions that carry a dot as each plane "
        "goes from no ink (0) to full (255)."
        % (sizes.grey_step, sizes.grey_patch, sizes.grey_patch, sizes.grey_margin,
           job.profile.description or job.profile.name,
           "solid black ink alone" if job.inks == 1 else "the profile's own separation of black",
           black_l,
           "" if job.inks == 1 else "check-colour's grey ramp is compared with the input's "
           "own L* (dotted), which no print reaches in the shadows."),
        [Figure("tone_reproduction.png", "Printed L* of a grey ramp and its error, one curve "
                                         "per method")] + coverage.figures,
        coverage.tables, [csv_name] + coverage.csv_files)


def _out_of_gamut(patches) -> List[Tuple[str, float]]:
    return [(p["name"], p["gamut_distance"]) for p in patches
            if p["gamut_distance"] > GAMUT_LIMIT]


def chart_figure(plt, path: str, title: str, check, one_ink: bool) -> None:
    """The chart's patches in its 4 x 6 layout, each as a pair: what it should
    print as (left) and what it prints as (right), its dE00 below."""
    cols, rows = 6, 4
    fig, ax = plt.subplots(figsize=(11, 7.3))
    ax.set_xlim(0, cols)
    ax.set_ylim(rows, 0)
    ax.set_aspect("equal")
    ax.axis("off")
    # A dark surround and a light outline keep mid greys apart from it.
    ax.add_patch(plt.Rectangle((0, 0), cols, rows, color="0.22", zorder=0))
    for i, p in enumerate(check["chart"]):
        x, y = i % cols, i // cols
        want = np.array(p["reference_srgb"]) / 255
        got = np.array(p["printed_srgb"]) / 255
        top, size = y + 0.17, 0.43
        ax.add_patch(plt.Rectangle((x + 0.07, top), size, size * 1.2, color=want, lw=0))
        ax.add_patch(plt.Rectangle((x + 0.5, top), size, size * 1.2, color=got, lw=0))
        ax.add_patch(plt.Rectangle((x + 0.07, top), 2 * size, size * 1.2, fill=False,
                                   edgecolor="0.8", lw=0.8))
        ax.text(x + 0.5, y + 0.1, p["name"], ha="center", va="center", fontsize=9,
                color="white")
        label = "dE00 %.2f" % p["delta_e"]
        outside = p["gamut_distance"] > GAMUT_LIMIT
        ax.text(x + 0.5, y + 0.82, label, ha="center", va="center", fontsize=10,
                fontweight="bold" if p["delta_e"] >= 5 else "normal",
                color="#ffd0d0" if p["delta_e"] >= 5 else "white")
        if outside:
            ax.text(x + 0.5, y + 0.93, "outside gamut (%.1f)" % p["gamut_distance"],
                    ha="center", va="center", fontsize=7.5, color="0.92")
    ax.set_title("%s: mean dE00 %.2f; in each pair the target (left) and the print (right)%s"
                 % (title, check["mean_delta_e"], ", lightness only" if one_ink else ""),
                 fontsize=11)
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    plt.close(fig)


def colour_section(job: Job, folder: str, plt) -> Section:
    checks = {}
    for method in job.methods:
        checks[method] = _virudozi.colour_check(job.inks, method, RESOLUTION, job.resources,
                                                job.profile)
    patch_rows, summary_rows, figures = [], [], []
    for method, check in checks.items():
        for kind in ("chart", "ramp"):
            for p in check[kind]:
                patch_rows.append((method, kind, p["name"], *p["input"], *p["reference"],
                                   *p["printed"], p["delta_e"], p["gamut_distance"]))
        worst = max(check["chart"], key=lambda p: p["delta_e"])
        summary_rows.append((
            method, check["mean_delta_e"], worst["delta_e"], worst["name"],
            check["mean_ramp_delta_l"], check["max_ramp_delta_l"], check["grey50_l"],
            check["grey50_want"], check["mean_round_trip_delta_e"]))
        name = "colour_chart_%s.png" % method
        chart_figure(plt, os.path.join(folder, name), "%s, %d ink%s" % (
            method, job.inks, "" if job.inks == 1 else "s"), check, job.inks == 1)
        figures.append(Figure(name, "%s: the chart as printed (right of each pair) beside its "
                                    "target (left), with CIEDE2000" % method))
    patches_csv = write_csv(folder, "colour_check.csv",
                            ("method", "kind", "patch", "input_r", "input_g", "input_b",
                             "want_L", "want_a", "want_b", "printed_L", "printed_a",
                             "printed_b", "delta_e00", "gamut_distance"), patch_rows)
    summary_csv = write_csv(folder, "colour_summary.csv",
                            ("method", "mean_delta_e00", "max_delta_e00", "max_patch",
                             "ramp_mean_abs_dL", "ramp_max_abs_dL", "grey50_L", "grey50_want_L",
                             "round_trip_delta_e00"),
                            summary_rows)
    tables = [html_table(("method", "mean dE00, 24 patches", "max dE00", "worst patch",
                          "grey ramp mean |dL*|", "max |dL*|", "grey 50 % prints at L*",
                          "want L*", "mean dE00 against the profile's round trip"),
                         summary_rows)]
    # Where a patch lies depends on the profile only, not on the method.
    first = next(iter(checks.values()))
    outside = _out_of_gamut(first["chart"] + first["ramp"])
    if job.inks == 1:
        tables.append("<p>With one ink only lightness is compared; the gamut does not apply."
                      "</p>")
    elif outside:
        tables.append("<p>Outside the profile's gamut: %d of %d patches (chart and grey ramp)."
                      "</p>" % (len(outside), len(first["chart"]) + len(first["ramp"])))
        tables.append(html_table(("patch", "profile's own round trip, dE00"), outside))
    else:
        tables.append("<p>Every patch lies inside the profile's gamut.</p>")
    return Section(
        "Colour accuracy",
        "The colour check of 'virudozi check-colour' (the same code): the 24 patches of the "
        "ColorChecker chart and an 11-step grey ramp printed as 128 x 128-dot patches and "
        "measured inside a 16-dot margin by the print model, compared with %s in CIEDE2000. A "
        "patch is outside the gamut when the profile cannot reach it: its own round trip, "
        "relative colorimetric without black point compensation, lands more than %g dE00 away "
        "(that distance in brackets); its error is partly the printer's, not the tables'. The "
        "lightness that black point compensation moves does not count. The last column compares "
        "the print with the profile's own round trip (with black point compensation), the "
        "tables' own share of the error." % ("the input's lightness after black point compensation (one ink: "
                      "lightness only)" if job.inks == 1 else "the input's CIELAB colour",
                      GAMUT_LIMIT),
        figures, tables, [summary_csv, patches_csv])


def grain_section(job: Job, sizes: Sizes, folder: str, plt) -> Section:
    """The combined-ink grain of each method: every plane through the print
    model, blurred as check-colour --grain blurs it."""
    tints = _virudozi.grain_tints()
    rows = []
    grain: Dict[str, List[Tuple[float, float]]] = {}
    for method in job.methods:
        measured = _virudozi.tint_grain([colour for _, colour in tints], job.inks, method,
                                        RESOLUTION, job.resources, job.profile,
                                        sizes.grain_side)
        grain[method] = [(lightness, chroma) for lightness, chroma, _ in measured]
        for (name, colour), (lightness, chroma, mean) in zip(tints, measured):
            rows.append((method, name, "%d %d %d" % tuple(colour), lightness, chroma, *mean))
    csv_name = write_csv(folder, "grain.csv", ("method", "tint", "input_rgb", "lightness_rms",
                                                "chroma_rms", "mean_L", "mean_a", "mean_b"),
                         rows)
    fig, axes = plt.subplots(1, 2, figsize=(11, 3.8))
    width = 0.8 / max(1, len(job.methods))
    for i, method in enumerate(job.methods):
        x = np.arange(len(tints)) + (i - (len(job.methods) - 1) / 2) * width
        for ax, part in zip(axes, range(2)):
            ax.bar(x, [g[part] for g in grain[method]], width, label=method,
                   color=METHOD_COLOURS[method])
    for ax, what in zip(axes, ("L* rms, blur of sigma 3 dots", "a*b* rms, blur of sigma 8 dots")):
        ax.set_xticks(np.arange(len(tints)))
        ax.set_xticklabels([name for name, _ in tints], fontsize="small")
        ax.set_ylabel(what)
        ax.grid(alpha=0.3, axis="y")
        ax.legend(fontsize="small")
    fig.suptitle("Grain of flat tints, %d ink%s" % (job.inks, "" if job.inks == 1 else "s"))
    fig.tight_layout(rect=(0, 0, 1, 1 - 0.3 / fig.get_figheight()))
    fig.savefig(os.path.join(folder, "grain.png"), dpi=90)
    plt.close(fig)
    return Section(
        "Grain",
        "Flat %d x %d-dot tints printed by each method, every dot in the print model's colour "
        "of its set of inks (all planes together), blurred in linear light as an eye at reading "
        "distance sees it: the rms of L* after a Gaussian blur of sigma 3 dots and of the "
        "chroma vector (a*, b*) after sigma 8 dots, about their means (check-colour --grain's "
        "measure; the tool's tints are %d dots a side)." % (sizes.grain_side, sizes.grain_side,
                                                            FULL.grain_side),
        [Figure("grain.png", "L* and chroma rms of each tint, one bar per method")],
        [html_table(("method", "tint", "input sRGB", "L* rms", "a*b* rms", "mean L*",
                     "mean a*", "mean b*"), rows)],
        [csv_name])


def ramp_section(job: Job, folder: str, plt) -> Section:
    """How smoothly 256-level ramps print: steps back in lightness and the
    greys' cast, as check-colour --ramps measures them."""
    checks = {method: _virudozi.ramp_checks(job.inks, method, RESOLUTION, job.resources,
                                            job.profile) for method in job.methods}
    names = [c["name"] for c in next(iter(checks.values()))]
    level_rows, summary_rows = [], []
    for method, ramps in checks.items():
        for ramp in ramps:
            for level, (rgb, lab) in enumerate(zip(ramp["inputs"], ramp["printed"])):
                level_rows.append((method, ramp["name"], level, "%d %d %d" % tuple(rgb), *lab))
            summary_rows.append((method, ramp["name"], ramp["reversals"], ramp["largest_reversal"],
                                 ramp["largest_chroma"] if ramp["name"] == "grey" else "",
                                 ramp["largest_lightness_error"] if ramp["name"] == "grey"
                                 else ""))
    levels_csv = write_csv(folder, "ramps.csv", ("method", "ramp", "level", "input_rgb",
                                                 "printed_L", "printed_a", "printed_b"),
                           level_rows)
    summary_csv = write_csv(folder, "ramp_summary.csv",
                            ("method", "ramp", "reversals", "largest_step_back_L",
                             "grey_largest_chroma", "grey_largest_abs_dL"), summary_rows)
    fig, axes = plt.subplots(1, len(names) + 1, figsize=(4 * (len(names) + 1), 3.6),
                             squeeze=False)
    for method, ramps in checks.items():
        for ax, ramp in zip(axes[0], ramps):
            lightness = np.array([lab[0] for lab in ramp["printed"]])
            back = np.maximum.accumulate(lightness) - lightness
            ax.plot(back, METHOD_STYLES[method], color=METHOD_COLOURS[method], lw=1,
                    label=method)
        grey = ramps[names.index("grey")]
        chroma = [float(np.hypot(lab[1], lab[2])) for lab in grey["printed"]]
        axes[0][-1].plot(chroma, METHOD_STYLES[method], color=METHOD_COLOURS[method], lw=1,
                         label=method)
    for ax, name in zip(axes[0], names):
        ax.axhline(0.2, color="0.5", lw=0.8, ls="--")
        ax.set_title("%s: L* below the lightest level before" % name, fontsize="medium")
        ax.set_ylim(0, max(1.0, ax.get_ylim()[1]))
    axes[0][-1].axhline(2, color="0.5", lw=0.8, ls="--")
    axes[0][-1].set_title("grey: C* of each level", fontsize="medium")
    for ax in axes[0]:
        ax.set_xlim(0, 255)
        ax.set_xlabel("ramp level (0 black, 255 white)")
        ax.grid(alpha=0.3)
        ax.legend(fontsize="x-small")
    fig.tight_layout()
    fig.savefig(os.path.join(folder, "ramps.png"), dpi=90)
    plt.close(fig)
    return Section(
        "Ramp smoothness",
        "256-level ramps through grey, a sky blue and a skin tone (black to the colour, then "
        "to white), each level printed as a 128 x 128-dot patch and measured inside a 16-dot "
        "margin by the print model (check-colour --ramps). A smooth ramp never prints a level "
        "darker than a lighter one before it (steps back over 0.2 L*, dashed, count as "
        "reversals), and its greys keep a small C* (dashed: 2).",
        [Figure("ramps.png", "Steps back in L* along each ramp, and the grey ramp's C*, one "
                             "curve per method")],
        [html_table(("method", "ramp", "reversals", "largest step back, L*", "grey: largest C*",
                     "grey: largest |dL*|"), summary_rows)],
        [summary_csv, levels_csv])


def speed_page(side: int) -> np.ndarray:
    """A smooth colour field with every hue and tone, the same on every run."""
    y, x = np.mgrid[0:side, 0:side] / max(side - 1, 1)
    r = 0.5 + 0.5 * np.sin(2 * np.pi * (x + 0.3 * y))
    g = 0.5 + 0.5 * np.sin(2 * np.pi * (y + 0.2) + 2.0 * x)
    b = (x + y) / 2
    return np.rint(np.stack([r, g, b], axis=2) * 255).astype(np.uint8)


def speed_section(job: Job, sizes: Sizes, folder: str, plt) -> Section:
    page = speed_page(sizes.speed_side)
    dots = page.shape[0] * page.shape[1]
    rows = []
    for method in job.methods:
        job.halftone(page[:8], method)  # tables set up before timing
        best_cpu, best_wall = float("inf"), float("inf")
        for _ in range(sizes.speed_repeats):
            wall, cpu = time.perf_counter(), time.process_time()
            job.halftone(page, method)
            best_cpu = min(best_cpu, time.process_time() - cpu)
            best_wall = min(best_wall, time.perf_counter() - wall)
        rate = dots / best_cpu / 1e6 if best_cpu > 0 else float("nan")
        rows.append((method, page.shape[1], page.shape[0], best_cpu, best_wall, rate))
    csv_name = write_csv(folder, "speed.csv", ("method", "width", "height", "cpu_seconds",
                                               "wall_seconds", "megadots_per_cpu_second"), rows)
    fig, ax = plt.subplots(figsize=(6, 0.6 + 0.5 * len(rows)))
    names = [r[0] for r in rows]
    rates = [r[5] for r in rows]
    bars = ax.barh(names, rates, color="0.45")
    ax.bar_label(bars, ["%.1f" % v for v in rates], padding=3, fontsize="small")
    ax.invert_yaxis()
    ax.set_xlabel("million dots per second of processor time, %d inks" % job.inks)
    ax.set_xlim(0, max(rates) * 1.2 if rates and np.isfinite(max(rates)) else 1)
    fig.tight_layout()
    fig.savefig(os.path.join(folder, "speed.png"), dpi=90)
    plt.close(fig)
    return Section(
        "Speed",
        "A %d x %d-dot colour page halftoned in memory, best of %d run%s per method; "
        "processor time of this process, so the load of the machine counts little. "
        "A property of this machine, not a test." % (
            page.shape[1], page.shape[0], sizes.speed_repeats,
            "" if sizes.speed_repeats == 1 else "s"),
        [Figure("speed.png", "Halftoning rate per method")],
        [html_table(("method", "width", "height", "CPU s", "wall s", "Mdots / CPU s"), rows)],
        [csv_name])


# ---- the page --------------------------------------------------------------------

STYLE = """
body { font-family: sans-serif; max-width: 72em; margin: 1em auto; color: #222; }
table { border-collapse: collapse; margin: 0.5em 0; font-size: small; }
td, th { border: 1px solid #ccc; padding: 2px 6px; text-align: right; }
th { background: #f2f2f2; }
img { max-width: 100%; }
img.dots { image-rendering: pixelated; max-width: none; border: 1px solid #ccc; }
table.dots td { text-align: center; }
figcaption { font-size: small; color: #555; }
"""


def render_html(title: str, facts: Sequence[Tuple[str, str]], sections: Sequence[Section]) -> str:
    parts = ["<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8">',
             "<title>%s</title><style>%s</style></head><body>" % (html.escape(title), STYLE),
             "<h1>%s</h1>" % html.escape(title),
             html_table(("", ""), facts).replace("<tr><th></th><th></th></tr>", ""),
             "<ul>" + "".join('<li><a href="#s%d">%s</a></li>' % (i, html.escape(s.title))
                              for i, s in enumerate(sections)) + "</ul>"]
    for i, s in enumerate(sections):
        parts.append('<h2 id="s%d">%s</h2><p>%s</p>' % (i, html.escape(s.title),
                                                        html.escape(s.intro)))
        for f in s.figures:
            parts.append('<figure><img src="%s" alt="%s"><figcaption>%s</figcaption></figure>'
                         % (f.file, html.escape(f.caption), html.escape(f.caption)))
        parts.extend(s.tables)
        if s.extra_html:
            parts.append(s.extra_html)
        if s.csv_files:
            parts.append("<p>Numbers: " + ", ".join('<a href="%s">%s</a>' % (n, n)
                                                    for n in s.csv_files) + "</p>")
    parts.append("</body></html>")
    return "\n".join(parts) + "\n"


def build(folder: str, job: Job, sizes: Sizes,
          progress: Callable[[str], None] = lambda text: None) -> None:
    """Writes the whole report into `folder` (which exists and is empty)."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.image
    import matplotlib.pyplot as plt

    sections = []
    progress("tone reproduction")
    sections.append(tone_section(job, sizes, folder, plt,
                                 ink_coverage_section(job, sizes, folder, plt)))
    progress("colour accuracy")
    sections.append(colour_section(job, folder, plt))
    progress("ramp smoothness")
    sections.append(ramp_section(job, folder, plt))
    progress("grain")
    sections.append(grain_section(job, sizes, folder, plt))
    progress("dot texture")
    sections.append(dot_texture_section(job, sizes, folder, plt, matplotlib.image.imsave))
    progress("speed")
    sections.append(speed_section(job, sizes, folder, plt))
    facts = [
        ("inks", "%d: %s" % (job.inks, ", ".join(job.planes))),
        ("methods", ", ".join(job.methods)),
        ("resources", job.resources.origin),
        ("print profile", "%s (%s)" % (job.profile.name, job.profile.description)),
        ("resolution", "%d x %d dpi" % RESOLUTION),
        ("virudozi", virudozi.__version__),
        ("made", datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")),
    ]
    with open(os.path.join(folder, "index.html"), "w", encoding="utf-8") as f:
        f.write(render_html("Print quality report, %d ink%s" % (job.inks,
                                                                 "" if job.inks == 1 else "s"),
                            facts, sections))
    with open(os.path.join(folder, MARKER), "w") as f:
        f.write("made by python3 -m virudozi.report; a later report may replace this folder\n")


def write_report(destination: str, make: Callable[[str], None]) -> None:
    """Runs make(folder) on a new temporary folder beside `destination` and
    renames it into place when make returns; on any failure the temporary
    folder goes and `destination` is left as it was."""
    dest = os.path.abspath(destination)
    parent = os.path.dirname(dest)
    if os.path.lexists(dest):
        if not os.path.isdir(dest) or os.path.islink(dest):
            raise ReportError("cannot write the report to %s: it exists and is not a folder"
                              % destination)
        if os.listdir(dest) and not os.path.exists(os.path.join(dest, MARKER)):
            raise ReportError("cannot write the report to %s: the folder is not empty and "
                              "holds no earlier report" % destination)
    try:
        work = tempfile.mkdtemp(prefix="." + os.path.basename(dest) + ".", dir=parent)
    except OSError as error:
        raise ReportError("cannot write the report to %s: %s" % (
            destination, error.strerror or error)) from None
    try:
        make(work)
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(work, 0o777 & ~umask)
        if os.path.lexists(dest):
            old = work + ".old"
            os.rename(dest, old)
            os.rename(work, dest)
            shutil.rmtree(old, ignore_errors=True)
        else:
            os.rename(work, dest)
    except BaseException:
        shutil.rmtree(work, ignore_errors=True)
        raise


def parse_arguments(argv: Optional[Sequence[str]]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="python3 -m virudozi.report",
        description="Writes a print quality report (HTML page, PNG figures, CSV numbers) for "
                    "one resource set: tone reproduction, colour accuracy, dot texture and "
                    "speed of each method.")
    parser.add_argument("--inks", type=int, choices=(1, 4, 6), default=4,
                        help="number of inks (default 4)")
    parser.add_argument("--method", action="append", choices=ALL_METHODS,
                        help="a method to report on; repeat for several (default: every "
                             "method the ink count has)")
    parser.add_argument("--resources", metavar="DIR",
                        help="a resource set written by 'virudozi resources export' "
                             "(default: the built-in set)")
    parser.add_argument("--print-profile", metavar="FILE",
                        help="the CMYK printer profile (ICC) of the print model (default: the "
                             "tool's, as 'virudozi check-colour' uses)")
    parser.add_argument("--quick", action="store_true",
                        help="small patches and pages: a rough report in seconds")
    parser.add_argument("-o", "--output", metavar="DIR", required=True,
                        help="the report folder: new, empty or an earlier report")
    args = parser.parse_args(argv)
    methods = args.method or list(METHODS[args.inks])
    for m in methods:
        if m not in METHODS[args.inks]:
            parser.error("--method %s needs four inks (--inks 4)" % m)
    args.method = list(dict.fromkeys(methods))
    return args


def main(argv: Optional[Sequence[str]] = None) -> int:
    args = parse_arguments(argv)
    try:
        if args.resources is None:
            resources = virudozi.default_resources()
        elif not os.path.isdir(args.resources):
            raise ReportError("resource folder %s does not exist" % args.resources)
        else:
            try:
                resources = virudozi.load_resources(args.resources)
            except (OSError, RuntimeError) as error:
                raise ReportError(str(error)) from None
        try:
            if args.print_profile is None:
                profile = _virudozi.default_print_profile()
            else:
                profile = _virudozi.load_print_profile(args.print_profile)
        except (OSError, RuntimeError) as error:
            raise ReportError(str(error)) from None
        job = Job(args.inks, args.method, resources, profile)
        sizes = QUICK if args.quick else FULL
        write_report(args.output, lambda folder: build(
            folder, job, sizes, lambda what: print("report: %s ..." % what, file=sys.stderr)))
    except ReportError as error:
        print("python3 -m virudozi.report: error: %s" % error, file=sys.stderr)
        return 1
    except virudozi.LibraryError as error:
        print("python3 -m virudozi.report: error: %s" % error, file=sys.stderr)
        return 1
    print(os.path.join(args.output, "index.html"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
