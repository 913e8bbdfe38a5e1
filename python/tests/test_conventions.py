"""Arrays of the scientific Python stack in, the same dots as their 8-bit
equivalent out; everything else refused with a message naming it."""

import doctest

import numpy as np
import pytest

import virudozi

PIL = pytest.importorskip("PIL.Image")

RNG = np.random.default_rng(22)
# Odd sizes: the last packed byte of a row is partial.
RGB = RNG.integers(0, 256, size=(19, 37, 3), dtype=np.uint8)
GREY = RNG.integers(0, 256, size=(19, 37), dtype=np.uint8)
BIG = RNG.integers(0, 256, size=(38, 111, 3), dtype=np.uint8)
MASK = RNG.random((19, 37)) < 0.5


def grey_as_rgb(grey):
    return np.repeat(grey[:, :, np.newaxis], 3, axis=2)


def out_of_range():
    values = RGB / 255.0
    values[0, :5] = -0.25
    values[1, :5] = 1.75
    expected = RGB.copy()
    expected[0, :5] = 0
    expected[1, :5] = 255
    return values, expected


# (name, array as a user has it, the 8-bit RGB picture it stands for)
CASES = [
    ("uint8 RGB", RGB, RGB),
    ("uint8 RGB, Fortran order", np.asfortranarray(RGB), RGB),
    ("uint8 RGB, strided view", BIG[::2, ::3], np.ascontiguousarray(BIG[::2, ::3])),
    ("uint8 RGB, channels reversed twice", RGB[:, :, ::-1][:, :, ::-1], RGB),
    ("uint8 grey", GREY, grey_as_rgb(GREY)),
    ("uint8 grey, transposed", GREY.T.copy().T, grey_as_rgb(GREY)),
    ("uint16 RGB, 8-bit values scaled up", RGB.astype(np.uint16) * 257, RGB),
    ("uint16 grey, big-endian", (GREY.astype(np.uint16) * 257).astype(">u2"), grey_as_rgb(GREY)),
    ("float64 RGB in 0..1", RGB / 255.0, RGB),
    ("float32 RGB in 0..1", (RGB / 255.0).astype(np.float32), RGB),
    ("float16 grey in 0..1", (GREY / 255.0).astype(np.float16), grey_as_rgb(GREY)),
    ("float64 RGB, outside 0..1 clipped", *out_of_range()),
    ("bool grey, True white", MASK, grey_as_rgb(MASK.astype(np.uint8) * 255)),
    ("bool RGB", np.stack([MASK, ~MASK, MASK], axis=2),
     np.stack([MASK, ~MASK, MASK], axis=2).astype(np.uint8) * 255),
    ("uint8 RGBA, opaque", np.dstack([RGB, np.full(GREY.shape, 255, np.uint8)]), RGB),
    ("uint8 RGBA, transparent", np.dstack([RGB, np.zeros(GREY.shape, np.uint8)]),
     np.full_like(RGB, 255)),
    ("float RGBA, opaque", np.dstack([RGB / 255.0, np.ones(GREY.shape)]), RGB),
    ("uint8 grey and alpha, opaque", np.dstack([GREY, np.full(GREY.shape, 255, np.uint8)]),
     grey_as_rgb(GREY)),
    ("uint8 grey and alpha, transparent", np.dstack([GREY, np.zeros(GREY.shape, np.uint8)]),
     np.full_like(RGB, 255)),
]


@pytest.mark.parametrize("name,array,expected", CASES, ids=[c[0] for c in CASES])
def test_array_gives_the_dots_of_its_8_bit_equivalent(name, array, expected):
    seen = virudozi.as_image(array)
    assert np.array_equal(grey_as_rgb(seen) if seen.ndim == 2 else seen, expected), name
    for inks, method in [(1, "diffusion"), (4, "diffusion"), (6, "matrix")]:
        assert np.array_equal(virudozi.halftone(array, inks=inks, method=method),
                              virudozi.halftone(expected, inks=inks, method=method)), (name, inks)
    assert np.array_equal(virudozi.translate(array, inks=6), virudozi.translate(expected, inks=6))
    assert np.array_equal(virudozi.preview(array, contrast=10),
                          virudozi.preview(expected, contrast=10))


def test_the_input_array_is_left_as_it_was():
    original = RGB / 255.0
    original[0, 0] = 7.0
    kept = original.copy()
    virudozi.halftone(original)
    assert np.array_equal(original, kept)


# The tool's readers are the reference for 16-bit samples and alpha: an
# array and the same picture read from a file print the same.
def test_uint16_rounds_as_the_tools_png_reader(tmp_path):
    every = np.arange(65536, dtype=np.uint16).reshape(256, 256)
    path = tmp_path / "every-16-bit-value.png"
    PIL.fromarray(every, mode="I;16").save(path)
    from_file = virudozi.read_image(path)
    assert np.array_equal(from_file, grey_as_rgb(virudozi.as_image(every)))
    # Round to nearest, no value halfway.
    assert np.array_equal(virudozi.as_image(every).astype(int),
                          np.floor(every.astype(np.int64) * 255 / 65535 + 0.5).astype(int))


def test_uint16_rgb_matches_the_tools_pnm_reader(tmp_path):
    wide = RNG.integers(0, 65536, size=(7, 9, 3), dtype=np.uint16)
    path = tmp_path / "wide.ppm"
    path.write_bytes(b"P6\n9 7\n65535\n" + wide.astype(">u2").tobytes())
    assert np.array_equal(virudozi.read_image(path), virudozi.as_image(wide))


def test_rgba_is_laid_over_white_as_the_tool_does(tmp_path):
    # Every alpha, each with colours from black to white.
    alpha = np.repeat(np.arange(256, dtype=np.uint8)[:, np.newaxis], 64, axis=1)
    colour = RNG.integers(0, 256, size=(256, 64, 3), dtype=np.uint8)
    colour[:, 0] = 0
    colour[:, 1] = 255
    rgba = np.dstack([colour, alpha])
    path = tmp_path / "rgba.png"
    PIL.fromarray(rgba, mode="RGBA").save(path)
    from_file = virudozi.read_image(path)
    assert np.array_equal(from_file, virudozi.as_image(rgba))
    assert np.array_equal(virudozi.halftone(rgba, inks=6), virudozi.halftone(from_file, inks=6))


@pytest.mark.parametrize("array,error,named", [
    (np.zeros((4, 4), np.complex64), TypeError, "complex64"),
    (np.zeros((4, 4), object), TypeError, "object"),
    (np.zeros((4, 4, 3), np.int64), TypeError, "int64"),
    (np.zeros((4, 4), np.int8), TypeError, "int8"),
    (np.zeros((4, 4), np.uint32), TypeError, "uint32"),
    (np.zeros((4, 4), np.longdouble), TypeError, "float128"),
    (np.array([["a", "b"]]), TypeError, "<U1"),
    (np.full((4, 4), np.nan), ValueError, "NaN"),
    (np.zeros((4, 4, 5), np.uint8), ValueError, "(4, 4, 5)"),
    (np.zeros((4, 4, 1), np.uint8), ValueError, "(4, 4, 1)"),
    (np.zeros(12, np.uint8), ValueError, "(12,)"),
    (np.zeros((2, 4, 4, 3), np.uint8), ValueError, "(2, 4, 4, 3)"),
    (np.zeros((0, 4), np.uint8), ValueError, "(0, 4)"),
    (np.zeros((1, 65536), np.bool_), ValueError, "(1, 65536)"),
])
@pytest.mark.parametrize("call", [virudozi.halftone, virudozi.translate, virudozi.preview])
def test_refused_arrays_name_their_dtype_or_shape(call, array, error, named):
    if array.dtype == np.longdouble and np.dtype(np.longdouble).itemsize == 8:
        pytest.skip("long double is double here")
    with pytest.raises(error, match=named.replace("(", r"\(").replace(")", r"\)")):
        call(array)


ADJUSTMENTS = ["brightness", "contrast", "saturation", "red_offset", "green_offset",
               "blue_offset"]


@pytest.mark.parametrize("call", [virudozi.halftone, virudozi.translate, virudozi.preview])
@pytest.mark.parametrize("name", ADJUSTMENTS)
def test_adjustments_are_checked_alike_everywhere(call, name):
    for value in (-51, 51, 1000):
        with pytest.raises(virudozi.LibraryError, match=name) as info:
            call(RGB, **{name: value})
        assert info.value.code == 513
    with pytest.raises(TypeError, match=name):
        call(RGB, **{name: 1.5})
    for value in (-50, 50, np.int16(7)):
        call(RGB, **{name: value})


def test_an_adjustment_changes_the_dots_it_should():
    assert not np.array_equal(virudozi.halftone(RGB, brightness=40), virudozi.halftone(RGB))


def test_docstring_examples_hold():
    failures, tried = doctest.testmod(virudozi, optionflags=doctest.ELLIPSIS)
    assert tried > 0
    assert failures == 0


@pytest.mark.parametrize("planes,kwargs,error", [
    (np.zeros((4, 8), bool), {}, ValueError),
    (np.zeros((3, 4, 8), bool), {}, ValueError),
    (np.zeros((1, 4, 1), np.uint8), {}, ValueError),             # packed without its width
    (np.zeros((1, 4, 1), np.uint8), {"width": 9}, ValueError),   # 9 dots need 2 bytes
    (np.zeros((1, 4, 8), np.float32), {}, TypeError),
    (np.zeros((1, 4, 8), bool), {"max_side": 0}, ValueError),
])
def test_simulate_print_refuses_what_is_not_planes(planes, kwargs, error):
    with pytest.raises(error):
        virudozi.simulate_print(planes, **kwargs)


def test_simulated_print_keeps_the_page_proportions_at_unequal_resolutions():
    planes = virudozi.halftone(np.full((60, 120), 0.3), inks=1, resolution=(1440, 720))
    # 120 x 60 dots at 1440 x 720 dpi: a square on paper.
    shown = virudozi.simulate_print(planes, (1440, 720), max_side=40)
    assert shown.shape == (40, 40, 3)
    assert 0 < shown.mean() < 255
