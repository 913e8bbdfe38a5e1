"""Colour matching and halftoning for ink-jet printing, on NumPy arrays.

Images follow the conventions of the scientific Python stack (NumPy,
scikit-image, imageio):

========================  ==================================================
array                     taken as
========================  ==================================================
(height, width)           grey
(height, width, 3)        RGB
(height, width, 4)        RGBA, laid over white paper (see below)
uint8                     0..255 as is
uint16                    0..65535, to 8 bits as round(v * 255 / 65535),
                          i.e. (v * 255 + 32767) // 65535
float16/32/64             0.0 (black) .. 1.0 (white); values outside are
                          clipped, NaN is refused (ValueError)
bool                      False black, True white (full scale)
========================  ==================================================

Any strides and memory order are accepted (the array is copied when the
library cannot read it as it is). Other dtypes (signed integers, complex,
object, ...) raise TypeError; other shapes, empty images and sides longer
than 65535 pixels raise ValueError; both messages name the dtype or shape.

Alpha is handled as the command-line tool handles a PNG with alpha: every
channel is first brought to 8 bits as above, then each colour channel c with
alpha a becomes (c * a + 255 * (255 - a) + 127) // 255, the colour laid over
white paper.

The adjustments (brightness, contrast, saturation, red_offset, green_offset,
blue_offset) are whole numbers in -50..50 in every call; a value outside
raises LibraryError with code 513 (VZ_BAD_SETTINGS), the library's own answer
to an out-of-range setting; a value that is not a whole number raises
TypeError.

The row loops run in C++ with the interpreter's lock released, so several
threads can halftone at once. Planes come in ink order: one ink: black; four
inks: cyan, magenta, yellow, black; six inks: cyan, magenta, yellow, black,
light cyan, light magenta.

Example:

>>> import numpy as np, virudozi
>>> page = np.linspace(0.0, 1.0, 64 * 48).reshape(48, 64)   # a grey ramp
>>> planes = virudozi.halftone(page, inks=1)
>>> planes.shape, planes.dtype
((1, 48, 64), dtype('bool'))
"""

from __future__ import annotations

import operator
import os
import warnings
from typing import TYPE_CHECKING, Literal, Optional, Tuple, Union, overload

import numpy as np

from . import _virudozi
from ._virudozi import LibraryError, Resources, default_resources, load_resources, result_text

if TYPE_CHECKING:
    import numpy.typing as npt

__all__ = [
    "LibraryError",
    "Resources",
    "as_image",
    "default_resources",
    "halftone",
    "load_resources",
    "preview",
    "read_image",
    "result_text",
    "simulate_print",
    "translate",
]
__version__: str = _virudozi.__version__

_MAX_SIDE = 65535
_ADJUSTMENTS = ("brightness", "contrast", "saturation", "red_offset", "green_offset",
                "blue_offset")


def _to_8_bits(a: np.ndarray) -> np.ndarray:
    """Samples of any accepted dtype as uint8, by the rules of the module doc."""
    kind, size = a.dtype.kind, a.dtype.itemsize
    if kind == "u" and size == 1:
        return a
    if kind == "b":
        return a.astype(np.uint8) * np.uint8(255)
    if kind == "u" and size == 2:  # either byte order
        # Rounded to nearest; no value lies halfway (65535 = 255 * 257).
        return ((a.astype(np.uint32) * 255 + 32767) // 65535).astype(np.uint8)
    if kind == "f" and size <= 8:
        wide = a.astype(np.float64)
        if np.isnan(wide).any():
            raise ValueError("image of dtype %s contains NaN; values must be 0.0..1.0"
                             % a.dtype)
        return np.floor(np.clip(wide, 0.0, 1.0) * 255.0 + 0.5).astype(np.uint8)
    raise TypeError("image of dtype %s is not supported: use uint8, uint16, float "
                    "(0.0..1.0) or bool" % a.dtype)


def as_image(image: "npt.ArrayLike") -> np.ndarray:
    """The 8-bit picture the library sees for ``image``.

    Returns a C-ordered uint8 array of shape (height, width) for grey input
    and (height, width, 3) for RGB and RGBA input (alpha laid over white
    paper), by the rules in the module documentation. ``halftone``,
    ``translate`` and ``preview`` give exactly the result they give for this
    array.

    >>> import numpy as np, virudozi
    >>> virudozi.as_image(np.array([[0.0, 0.5, 1.0]]))
    array([[  0, 128, 255]], dtype=uint8)
    >>> virudozi.as_image(np.array([[[0, 0, 0, 128]]], dtype=np.uint8))
    array([[[127, 127, 127]]], dtype=uint8)
    """
    a = np.asarray(image)
    if a.dtype.hasobject or a.dtype.kind not in "biuf":
        raise TypeError("image of dtype %s is not supported: use uint8, uint16, float "
                        "(0.0..1.0) or bool" % a.dtype)
    if not (a.ndim == 2 or (a.ndim == 3 and a.shape[2] in (3, 4))):
        raise ValueError("image of shape %s: expected (height, width) grey, "
                         "(height, width, 3) RGB or (height, width, 4) RGBA" % (a.shape,))
    if not (1 <= a.shape[0] <= _MAX_SIDE and 1 <= a.shape[1] <= _MAX_SIDE):
        raise ValueError("image of shape %s: its sides must be 1..%d pixels"
                         % (a.shape, _MAX_SIDE))
    a = _to_8_bits(a)
    if a.ndim == 3 and a.shape[2] == 4:
        alpha = a[:, :, 3:4].astype(np.uint32)
        colour = a[:, :, :3].astype(np.uint32)
        a = ((colour * alpha + 255 * (255 - alpha) + 127) // 255).astype(np.uint8)
    return np.ascontiguousarray(a)


def _for_module(image: "npt.ArrayLike") -> np.ndarray:
    a = as_image(image)
    return a[:, :, np.newaxis] if a.ndim == 2 else a


def _whole_number(name: str, value: object) -> int:
    # True and False are whole numbers to Python, but no count or level.
    if isinstance(value, (bool, np.bool_)):
        raise TypeError("%s must be a whole number, not %r" % (name, value))
    try:
        return operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError("%s must be a whole number, not %r" % (name, value)) from None


def _adjustments(*values: int) -> list:
    return [_whole_number(name, v) for name, v in zip(_ADJUSTMENTS, values)]


def _resolution(resolution: Tuple[int, int]) -> Tuple[int, int]:
    try:
        horizontal, vertical = resolution
    except (TypeError, ValueError):
        raise ValueError("resolution must be a pair (horizontal, vertical) of dpi, not %r"
                         % (resolution,)) from None
    return (_whole_number("resolution", horizontal), _whole_number("resolution", vertical))


def _method(method: Optional[str]) -> str:
    """The module's name of a method: "" for the ink count's default."""
    if method is None:
        return ""
    name = str(method)
    if not name:
        raise ValueError("method must be 'threshold', 'matrix', 'diffusion' or 'combined', "
                         "not ''")
    return name


def halftone(image: "npt.ArrayLike", inks: int = 4, method: Optional[str] = None,
             resolution: Tuple[int, int] = (720, 720), *, sub_mode: int = 0,
             brightness: int = 0, contrast: int = 0, saturation: int = 0,
             red_offset: int = 0, green_offset: int = 0, blue_offset: int = 0,
             resources: Optional[Resources] = None, packed: bool = False) -> np.ndarray:
    """Halftones an image into planes of dots, one pixel per dot.

    image: grey, RGB or RGBA of any supported dtype (see the module doc).
    inks: 1, 4 or 6. method: "threshold", "matrix", "diffusion" or "combined"
    (four inks only); by default "matrix" with four inks, "diffusion" with
    one or six, the least grainy of each. resolution: (horizontal, vertical) dpi, equal or in a
    ratio of 2. sub_mode: 0..32767 (1 picks the sub-mode kernels at
    720x1440). Adjustments: whole numbers in -50..50. resources: a
    Resources object, by default default_resources().

    Returns bool of shape (inks, height, width), True where a dot is
    printed; with packed=True uint8 of shape (inks, height, (width + 7) // 8),
    eight dots a byte, the first in the high bit (the rows of a PBM file).

    >>> import numpy as np, virudozi
    >>> white = np.ones((8, 16, 3))
    >>> virudozi.halftone(white).any()
    False
    >>> virudozi.halftone(np.zeros((8, 16), np.uint8), inks=1, packed=True).shape
    (1, 8, 2)
    """
    return _virudozi.halftone(
        _for_module(image), _whole_number("inks", inks), _method(method), _resolution(resolution),
        _whole_number("sub_mode", sub_mode),
        _adjustments(brightness, contrast, saturation, red_offset, green_offset, blue_offset),
        resources, bool(packed))


def translate(image: "npt.ArrayLike", inks: int = 4, method: Optional[str] = None,
              resolution: Tuple[int, int] = (720, 720), *, sub_mode: int = 0,
              brightness: int = 0, contrast: int = 0, saturation: int = 0,
              red_offset: int = 0, green_offset: int = 0, blue_offset: int = 0,
              resources: Optional[Resources] = None) -> np.ndarray:
    """The ink values colour matching gives each pixel, 0 = no ink.

    Takes the same image and job arguments as halftone. Returns uint8 of
    shape (height, width, n): n = 1 for one ink, 4 for four inks (cyan,
    magenta, yellow, black), 6 for six inks (cyan, light cyan, magenta,
    light magenta, yellow, black).

    >>> import numpy as np, virudozi
    >>> virudozi.translate(np.ones((2, 3)), inks=6).shape
    (2, 3, 6)
    >>> int(virudozi.translate(np.ones((2, 3))).max())   # white takes no ink
    0
    """
    return _virudozi.translate(
        _for_module(image), _whole_number("inks", inks), _method(method), _resolution(resolution),
        _whole_number("sub_mode", sub_mode),
        _adjustments(brightness, contrast, saturation, red_offset, green_offset, blue_offset),
        resources)


def preview(image: "npt.ArrayLike", *, brightness: int = 0, contrast: int = 0,
            saturation: int = 0, red_offset: int = 0, green_offset: int = 0,
            blue_offset: int = 0, sharpness: int = 0) -> np.ndarray:
    """The image with the job's adjustments applied, as the screen shows it.

    image: grey, RGB or RGBA of any supported dtype (see the module doc).
    Adjustments: whole numbers in -50..50. sharpness: 0 off, 1..3 the
    sharpening filter. Returns uint8 RGB of shape (height, width, 3).

    >>> import numpy as np, virudozi
    >>> picture = np.full((4, 4, 3), 100, np.uint8)
    >>> bool((virudozi.preview(picture) == picture).all())
    True
    >>> int(virudozi.preview(picture, brightness=20)[0, 0, 0]) > 100
    True
    """
    return _virudozi.preview(
        _for_module(image),
        _adjustments(brightness, contrast, saturation, red_offset, green_offset, blue_offset),
        _whole_number("sharpness", sharpness))


@overload
def read_image(path: Union[str, "os.PathLike[str]"], *,
               input_profile: Optional[Union[str, "os.PathLike[str]"]] = None,
               return_profile: Literal[False] = False) -> np.ndarray: ...


@overload
def read_image(path: Union[str, "os.PathLike[str]"], *,
               input_profile: Optional[Union[str, "os.PathLike[str]"]] = None,
               return_profile: Literal[True]) -> Tuple[np.ndarray, str]: ...


def read_image(path: Union[str, "os.PathLike[str]"], *,
               input_profile: Optional[Union[str, "os.PathLike[str]"]] = None,
               return_profile: bool = False) -> Union[np.ndarray, Tuple[np.ndarray, str]]:
    """Reads a picture (PNG, PNM, PAM, TIFF, JPEG, raster) with the
    command-line tool's own readers.

    Returns uint8 RGB of shape (height, width, 3): grey is spread to three
    channels, 16-bit samples rounded to 8 bits, alpha laid over white paper,
    and the colours taken to sRGB as the tool takes them: through
    ``input_profile`` (an RGB or grey ICC profile file) if given, else
    through the picture's embedded profile (PNG iCCP, gAMA/cHRM; TIFF, JPEG),
    else as sRGB already; exactly the pixels the tool halftones. A damaged
    embedded profile gives a warning (UserWarning) and the picture is taken
    as sRGB. With return_profile=True the result is (image, what the colours
    were taken as), the text of the tool's summary. Raises RuntimeError
    naming the file when the picture or the profile cannot be read, or when
    a grey profile is given for a picture in colour.

    >>> import virudozi
    >>> virudozi.read_image("missing.png")
    Traceback (most recent call last):
    RuntimeError: missing.png: cannot open (No such file or directory)
    """
    image, used, warning = _virudozi.read_image(
        os.fspath(path), None if input_profile is None else os.fspath(input_profile))
    if warning:
        warnings.warn(warning, stacklevel=2)
    return (image, used) if return_profile else image


def simulate_print(planes: np.ndarray, resolution: Tuple[int, int] = (720, 720), *,
                   max_side: int = 1200, width: Optional[int] = None) -> np.ndarray:
    """The simulated print of halftoned planes: the picture the tool writes
    as preview.png.

    planes: what halftone returns, bool of shape (inks, height, width), or
    with packed=True uint8 of shape (inks, height, (width + 7) // 8), then
    ``width`` must be given. resolution: the dpi the planes were made at;
    the picture keeps the page's physical proportions, its longer side at
    most max_side pixels and never finer than the dots. Returns uint8 RGB of
    shape (preview height, preview width, 3).

    >>> import numpy as np, virudozi
    >>> planes = virudozi.halftone(np.full((40, 60), 0.5), inks=4)
    >>> virudozi.simulate_print(planes, max_side=30).shape
    (20, 30, 3)
    >>> int(virudozi.simulate_print(np.zeros((1, 4, 8), bool)).min())   # no ink: paper white
    255
    """
    a = np.asarray(planes)
    if a.ndim != 3:
        raise ValueError("planes of shape %s: expected (inks, height, width)" % (a.shape,))
    if a.dtype == np.bool_:
        if width is not None and width != a.shape[2]:
            raise ValueError("width %r does not match planes of shape %s" % (width, a.shape))
        width = a.shape[2]
        a = np.packbits(a, axis=2)
    elif a.dtype == np.uint8:
        if width is None:
            raise ValueError("packed planes need their width in dots (width=...)")
    else:
        raise TypeError("planes of dtype %s: expected bool, or uint8 packed" % a.dtype)
    return _virudozi.simulate_print(np.ascontiguousarray(a), _whole_number("width", width),
                                    _resolution(resolution),
                                    _whole_number("max_side", max_side))
