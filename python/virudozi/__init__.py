"""Colour matching and halftoning for ink-jet printing, on NumPy arrays and
Pillow images.

Images follow the conventions of the scientific Python stack (NumPy,
scikit-image, imageio, Pillow): a picture is (height, width) or
(height, width, channels), channels last:

========================  ==================================================
image                     taken as
========================  ==================================================
(height, width)           grey
(height, width, 2)        grey and alpha (Pillow's "LA"), laid over white
(height, width, 3)        RGB
(height, width, 4)        RGBA, laid over white paper (see below); with
                          mode="CMYK", cyan, magenta, yellow and black ink
                          amounts (0 no ink, 255 full), as Pillow holds them
uint8                     0..255 as is
uint16                    0..65535, to 8 bits as round(v * 255 / 65535),
                          i.e. (v * 255 + 32767) // 65535
float16/32/64             0.0 (black) .. 1.0 (white); values outside are
                          clipped, NaN is refused (ValueError)
bool                      False black, True white (full scale)
a Pillow image            by its mode: "1", "L", "LA", "RGB", "RGBA", "I;16"
                          as their arrays; "P" and "PA" through their
                          palette (with its transparency); "I" (16-bit PNGs)
                          as 16-bit values; "CMYK" as ink amounts; other
                          modes converted to RGB by Pillow
========================  ==================================================

Any strides and memory order are accepted (the array is copied when the
library cannot read it as it is). Other dtypes (signed integers, complex,
object, ...) raise TypeError; other shapes, empty images and sides longer
than 65535 pixels raise ValueError; both messages name the dtype or shape.
Pictures are taken as sRGB (read_image takes a file's embedded profile).

Alpha is handled as the command-line tool handles a PNG with alpha: every
channel is first brought to 8 bits as above, then each colour channel c with
alpha a becomes (c * a + 255 * (255 - a) + 127) // 255, the colour laid over
white paper.

Results are channels last too: halftone gives (height, width, inks) planes
and translate (height, width, inks) ink values, both in the planes' ink
order (ink_names): one ink: black; four inks: cyan, magenta, yellow, black;
six inks: cyan, magenta, yellow, black, light cyan, light magenta. So
``planes[..., 0]`` is the first ink's plane, and four-ink ink values are
what ``PIL.Image.fromarray(values, "CMYK")`` takes.

The adjustments (brightness, contrast, saturation, red_offset, green_offset,
blue_offset) are whole numbers in -50..50 in every call; a value outside
raises LibraryError with code 513 (VZ_BAD_SETTINGS), the library's own answer
to an out-of-range setting; a value that is not a whole number raises
TypeError. A file that cannot be used raises OSError: FileNotFoundError,
PermissionError or IsADirectoryError where the system says why.

The row loops run in C++ with the interpreter's lock released, so several
threads can halftone at once.

Example:

>>> import numpy as np, virudozi
>>> page = np.linspace(0.0, 1.0, 64 * 48).reshape(48, 64)   # a grey ramp
>>> planes = virudozi.halftone(page, inks=1)
>>> planes.shape, planes.dtype
((48, 64, 1), dtype('bool'))
"""

from __future__ import annotations

import operator
import os
import warnings
from typing import TYPE_CHECKING, List, Literal, Optional, Tuple, Union, overload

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
    "ink_names",
    "load_resources",
    "preview",
    "read_image",
    "result_text",
    "simulate_print",
    "translate",
]
__version__: str = _virudozi.__version__


def __dir__() -> List[str]:
    # What the package offers, not the modules it imports.
    return sorted(__all__ + ["__version__"])


_MAX_SIDE = 65535
_ADJUSTMENTS = ("brightness", "contrast", "saturation", "red_offset", "green_offset",
                "blue_offset")
_MODES = (None, "L", "LA", "RGB", "RGBA", "CMYK")
_CHANNELS = {"L": 1, "LA": 2, "RGB": 3, "RGBA": 4, "CMYK": 4}


def ink_names(inks: int) -> List[str]:
    """The inks of a job's planes and ink values, in the order every function
    gives them.

    >>> import virudozi
    >>> virudozi.ink_names(6)
    ['cyan', 'magenta', 'yellow', 'black', 'light-cyan', 'light-magenta']
    """
    return list(_virudozi.plane_ink_names(_whole_number("inks", inks)))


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


def _is_pillow_image(image: object) -> bool:
    return type(image).__module__.startswith("PIL.") and hasattr(image, "mode") \
        and hasattr(image, "convert")


def _from_pillow(image) -> Tuple[np.ndarray, Optional[str]]:
    """A Pillow image as the array and mode its pixels stand for."""
    mode = image.mode
    if mode in ("P", "PA"):
        # Colours through the palette, its transparency as alpha.
        has_alpha = mode == "PA" or "transparency" in image.info
        image = image.convert("RGBA" if has_alpha else "RGB")
        mode = image.mode
    elif mode in ("La", "RGBa"):  # alpha premultiplied
        image = image.convert(mode[:-1] + "A")
        mode = image.mode
    if mode == "I":
        # What Pillow makes of a 16-bit grey PNG or TIFF: 32-bit integers
        # holding 16-bit values.
        values = np.asarray(image)
        if values.size and (values.min() < 0 or values.max() > 65535):
            raise ValueError("Pillow image of mode 'I' holds values outside 0..65535")
        return values.astype(np.uint16), "L"
    if mode in ("1", "L", "LA", "RGB", "RGBA", "CMYK") or mode.startswith("I;16"):
        return np.asarray(image), "CMYK" if mode == "CMYK" else None
    return np.asarray(image.convert("RGB")), None


def _picture(image, mode: Optional[str]) -> Tuple[np.ndarray, bool]:
    """The 8-bit picture (height, width) or (height, width, 3), or the
    (height, width, 4) ink amounts of a CMYK one, and whether it is CMYK."""
    if mode not in _MODES:
        raise ValueError("mode must be one of %s, not %r"
                         % (", ".join(repr(m) for m in _MODES[1:]), mode))
    if _is_pillow_image(image):
        if mode is not None:
            raise ValueError("mode=%r is for arrays; a Pillow image has its own (%r)"
                             % (mode, image.mode))
        a, mode = _from_pillow(image)
    else:
        a = np.asarray(image)
    if a.dtype.hasobject or a.dtype.kind not in "biuf":
        raise TypeError("image of dtype %s is not supported: use uint8, uint16, float "
                        "(0.0..1.0) or bool" % a.dtype)
    shaped = a.ndim == 2 or (a.ndim == 3 and a.shape[2] in (2, 3, 4))
    if mode is not None:
        shaped = (a.ndim == 2 and mode == "L") or (a.ndim == 3 and a.shape[2] == _CHANNELS[mode])
    if not shaped:
        raise ValueError("image of shape %s: expected (height, width) grey, "
                         "(height, width, 2) grey and alpha, (height, width, 3) RGB or "
                         "(height, width, 4) RGBA%s" % (
                             a.shape, "" if mode is None else " (mode=%r)" % mode))
    if not (1 <= a.shape[0] <= _MAX_SIDE and 1 <= a.shape[1] <= _MAX_SIDE):
        raise ValueError("image of shape %s: its sides must be 1..%d pixels"
                         % (a.shape, _MAX_SIDE))
    a = _to_8_bits(a)
    if mode == "CMYK":
        return np.ascontiguousarray(a), True
    if a.ndim == 3 and a.shape[2] in (2, 4):
        alpha = a[:, :, -1:].astype(np.uint32)
        colour = a[:, :, :-1].astype(np.uint32)
        a = ((colour * alpha + 255 * (255 - alpha) + 127) // 255).astype(np.uint8)
        if a.shape[2] == 1:
            a = a[:, :, 0]
    return np.ascontiguousarray(a), False


def as_image(image: "npt.ArrayLike", *, mode: Optional[str] = None) -> np.ndarray:
    """The 8-bit picture the library sees for ``image``.

    Returns a C-ordered uint8 array of shape (height, width) for grey input
    (with or without alpha), (height, width, 3) for RGB and RGBA input
    (alpha laid over white paper), and (height, width, 4) ink amounts for
    CMYK input, by the rules in the module documentation. ``halftone``,
    ``translate`` and ``preview`` give exactly the result they give for this
    array.

    >>> import numpy as np, virudozi
    >>> virudozi.as_image(np.array([[0.0, 0.5, 1.0]]))
    array([[  0, 128, 255]], dtype=uint8)
    >>> virudozi.as_image(np.array([[[0, 0, 0, 128]]], dtype=np.uint8))
    array([[[127, 127, 127]]], dtype=uint8)
    """
    return _picture(image, mode)[0]


def _for_module(image, mode: Optional[str]) -> Tuple[np.ndarray, bool]:
    a, cmyk = _picture(image, mode)
    return (a[:, :, np.newaxis] if a.ndim == 2 else a), cmyk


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


def _no_ink_values(call: str, cmyk: bool) -> None:
    if cmyk:
        raise ValueError("%s takes a picture in RGB or grey; CMYK ink amounts are halftoned "
                         "as they are (halftone(..., inks=4, method='diffusion'))" % call)


def halftone(image: "npt.ArrayLike", inks: int = 4, method: Optional[str] = None,
             resolution: Tuple[int, int] = (720, 720), *, mode: Optional[str] = None,
             sub_mode: int = 0, brightness: int = 0, contrast: int = 0, saturation: int = 0,
             red_offset: int = 0, green_offset: int = 0, blue_offset: int = 0,
             resources: Optional[Resources] = None, packed: bool = False) -> np.ndarray:
    """Halftones an image into planes of dots, one pixel per dot.

    image: an array or Pillow image (see the module doc). mode: "CMYK" takes
    a (height, width, 4) array as ink amounts (as a Pillow CMYK image is),
    halftoned without colour matching (inks=4, method="diffusion" only);
    None: by the shape. inks: 1, 4 or 6. method: "threshold", "matrix",
    "diffusion" or "combined" (four inks only); by default "matrix" with
    four inks, "diffusion" with one or six and for ink amounts, the least
    grainy of each. resolution: (horizontal, vertical) dpi, equal or in a
    ratio of 2. sub_mode: 0..32767 (1 picks the sub-mode kernels at
    720x1440). Adjustments: whole numbers in -50..50. resources: a
    Resources object, by default default_resources().

    Returns bool of shape (height, width, inks), True where a dot is printed,
    the inks in ink_names(inks) order; with packed=True uint8 of shape
    (height, (width + 7) // 8, inks), eight dots a byte, the first in the
    high bit (``np.packbits(planes, axis=1)``: the rows of a PBM file).

    >>> import numpy as np, virudozi
    >>> white = np.ones((8, 16, 3))
    >>> virudozi.halftone(white).any()
    False
    >>> virudozi.halftone(np.zeros((8, 16), np.uint8), inks=1, packed=True).shape
    (8, 2, 1)
    """
    picture, cmyk = _for_module(image, mode)
    return _virudozi.halftone(
        picture, cmyk, _whole_number("inks", inks), _method(method), _resolution(resolution),
        _whole_number("sub_mode", sub_mode),
        _adjustments(brightness, contrast, saturation, red_offset, green_offset, blue_offset),
        resources, bool(packed))


def translate(image: "npt.ArrayLike", inks: int = 4, method: Optional[str] = None,
              resolution: Tuple[int, int] = (720, 720), *, sub_mode: int = 0,
              brightness: int = 0, contrast: int = 0, saturation: int = 0,
              red_offset: int = 0, green_offset: int = 0, blue_offset: int = 0,
              resources: Optional[Resources] = None) -> np.ndarray:
    """The ink values colour matching gives each pixel, 0 = no ink.

    Takes the same image and job arguments as halftone (a picture in RGB or
    grey: CMYK is refused). Returns uint8 of shape (height, width, inks), in
    the planes' ink order (ink_names(inks)): channel k is what plane k of
    halftone prints.

    >>> import numpy as np, virudozi
    >>> virudozi.translate(np.ones((2, 3)), inks=6).shape
    (2, 3, 6)
    >>> int(virudozi.translate(np.ones((2, 3))).max())   # white takes no ink
    0
    """
    picture, cmyk = _for_module(image, None)
    _no_ink_values("translate", cmyk)
    return _virudozi.translate(
        picture, _whole_number("inks", inks), _method(method), _resolution(resolution),
        _whole_number("sub_mode", sub_mode),
        _adjustments(brightness, contrast, saturation, red_offset, green_offset, blue_offset),
        resources)


def preview(image: "npt.ArrayLike", *, brightness: int = 0, contrast: int = 0,
            saturation: int = 0, red_offset: int = 0, green_offset: int = 0,
            blue_offset: int = 0, sharpness: int = 0) -> np.ndarray:
    """The image with the job's adjustments applied, as the screen shows it.

    image: a picture in RGB or grey, array or Pillow image (see the module
    doc). Adjustments: whole numbers in -50..50. sharpness: 0 off, 1..3 the
    sharpening filter. Returns uint8 RGB of shape (height, width, 3).

    >>> import numpy as np, virudozi
    >>> picture = np.full((4, 4, 3), 100, np.uint8)
    >>> bool((virudozi.preview(picture) == picture).all())
    True
    >>> int(virudozi.preview(picture, brightness=20)[0, 0, 0]) > 100
    True
    """
    picture, cmyk = _for_module(image, None)
    _no_ink_values("preview", cmyk)
    return _virudozi.preview(
        picture,
        _adjustments(brightness, contrast, saturation, red_offset, green_offset, blue_offset),
        _whole_number("sharpness", sharpness))


@overload
def read_image(path: Union[str, "os.PathLike[str]"], *, index: Optional[int] = None,
               input_profile: Optional[Union[str, "os.PathLike[str]"]] = None,
               return_profile: Literal[False] = False) -> np.ndarray: ...


@overload
def read_image(path: Union[str, "os.PathLike[str]"], *, index: Optional[int] = None,
               input_profile: Optional[Union[str, "os.PathLike[str]"]] = None,
               return_profile: Literal[True]) -> Tuple[np.ndarray, str]: ...


def read_image(path: Union[str, "os.PathLike[str]"], *, index: Optional[int] = None,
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
    were taken as), the text of the tool's summary.

    index: the page of a file of several (a multi-page TIFF, netpbm images
    one after the other, a raster stream), 0 the first, as imageio's
    ``index``; without it a file of several pages raises ValueError.

    A file that cannot be opened raises FileNotFoundError, PermissionError or
    IsADirectoryError, one that cannot be read (not a picture, damaged,
    truncated) OSError, both naming the file; a page of CMYK ink values
    (open it with Pillow), an index past the last page, or a grey profile
    given for a picture in colour, ValueError.

    >>> import virudozi
    >>> virudozi.read_image("missing.png")
    Traceback (most recent call last):
    FileNotFoundError: missing.png: cannot open (No such file or directory)
    """
    if index is not None and _whole_number("index", index) < 0:
        raise ValueError("index must be 0 or more, not %r" % (index,))
    image, used, warning = _virudozi.read_image(
        os.fspath(path), None if input_profile is None else os.fspath(input_profile),
        None if index is None else int(index))
    if warning:
        warnings.warn(warning, stacklevel=2)
    return (image, used) if return_profile else image


def simulate_print(planes: np.ndarray, resolution: Tuple[int, int] = (720, 720), *,
                   max_side: int = 1200, width: Optional[int] = None) -> np.ndarray:
    """The simulated print of halftoned planes: the picture the tool writes
    as preview.png.

    planes: what halftone returns, bool of shape (height, width, inks), or
    with packed=True uint8 of shape (height, (width + 7) // 8, inks), then
    ``width`` must be given. resolution: the dpi the planes were made at;
    the picture keeps the page's physical proportions, its longer side at
    most max_side pixels and never finer than the dots. Returns uint8 RGB of
    shape (preview height, preview width, 3).

    >>> import numpy as np, virudozi
    >>> planes = virudozi.halftone(np.full((40, 60), 0.5), inks=4)
    >>> virudozi.simulate_print(planes, max_side=30).shape
    (20, 30, 3)
    >>> int(virudozi.simulate_print(np.zeros((4, 8, 1), bool)).min())   # no ink: paper white
    255
    """
    a = np.asarray(planes)
    if a.ndim != 3:
        raise ValueError("planes of shape %s: expected (height, width, inks)" % (a.shape,))
    if a.dtype == np.bool_:
        if width is not None and width != a.shape[1]:
            raise ValueError("width %r does not match planes of shape %s" % (width, a.shape))
        width = a.shape[1]
        a = np.packbits(a, axis=1)
    elif a.dtype == np.uint8:
        if width is None:
            raise ValueError("packed planes need their width in dots (width=...)")
    else:
        raise TypeError("planes of dtype %s: expected bool, or uint8 packed" % a.dtype)
    if a.shape[2] not in (1, 4, 6):
        raise ValueError("planes of shape %s: expected (height, width, 1, 4 or 6 inks)"
                         % (planes.shape,))
    # The module takes the planes one after the other, as a PBM holds each.
    return _virudozi.simulate_print(np.ascontiguousarray(np.moveaxis(a, 2, 0)),
                                    _whole_number("width", width), _resolution(resolution),
                                    _whole_number("max_side", max_side))
