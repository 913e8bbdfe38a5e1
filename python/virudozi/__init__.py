"""Colour matching and halftoning for ink-jet printing, on NumPy arrays.

Images are arrays of shape (height, width, 3) or (height, width, 4) of uint8
in RGB order (a fourth channel is ignored). The row loops run in C++ with the
interpreter's lock released, so several threads can halftone at once.

Planes come in ink order: one ink: black; four inks: cyan, magenta, yellow,
black; six inks: cyan, magenta, yellow, black, light cyan, light magenta.
"""

from . import _virudozi
from ._virudozi import LibraryError, Resources, default_resources, load_resources, result_text

__all__ = [
    "LibraryError",
    "Resources",
    "default_resources",
    "halftone",
    "load_resources",
    "preview",
    "result_text",
    "translate",
]
__version__ = _virudozi.__version__


def _adjustments(brightness, contrast, saturation, red_offset, green_offset, blue_offset):
    return [int(v) for v in (brightness, contrast, saturation, red_offset, green_offset,
                             blue_offset)]


def halftone(image, inks=4, method="diffusion", resolution=(720, 720), *, sub_mode=0,
             brightness=0, contrast=0, saturation=0, red_offset=0, green_offset=0,
             blue_offset=0, resources=None, packed=False):
    """Halftones an image into planes of dots.

    inks: 1, 4 or 6. method: "threshold", "matrix", "diffusion" or "combined"
    (four inks only). resolution: (horizontal, vertical) dpi, equal or in a
    ratio of 2. Adjustments run -50..50. resources: a Resources object, by
    default default_resources().

    Returns bool of shape (inks, height, width), or with packed=True uint8 of
    shape (inks, height, (width + 7) // 8), eight dots a byte, the first in
    the high bit.
    """
    return _virudozi.halftone(
        image, int(inks), str(method), tuple(int(r) for r in resolution), int(sub_mode),
        _adjustments(brightness, contrast, saturation, red_offset, green_offset, blue_offset),
        resources, bool(packed))


def translate(image, inks=4, method="diffusion", resolution=(720, 720), *, sub_mode=0,
              brightness=0, contrast=0, saturation=0, red_offset=0, green_offset=0,
              blue_offset=0, resources=None):
    """The ink values colour matching gives each pixel, 0 = no ink.

    Returns uint8 of shape (height, width, n): n = 1 for one ink, 4 for four
    inks (cyan, magenta, yellow, black), 6 for six inks (cyan, light cyan,
    magenta, light magenta, yellow, black).
    """
    return _virudozi.translate(
        image, int(inks), str(method), tuple(int(r) for r in resolution), int(sub_mode),
        _adjustments(brightness, contrast, saturation, red_offset, green_offset, blue_offset),
        resources)


def preview(image, *, brightness=0, contrast=0, saturation=0, red_offset=0, green_offset=0,
            blue_offset=0, sharpness=0):
    """The image with the job's adjustments applied, as the screen shows it.

    sharpness: 0 off, 1..3 the sharpening filter. Returns uint8 of shape
    (height, width, 3).
    """
    return _virudozi.preview(
        image,
        _adjustments(brightness, contrast, saturation, red_offset, green_offset, blue_offset),
        int(sharpness))
