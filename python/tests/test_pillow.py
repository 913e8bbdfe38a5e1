"""A Pillow user's session: images opened with Pillow in their own modes
(CMYK, palette, grey and alpha, 16-bit) are halftoned as what they show, the
results have the documented shapes, and failures are the standard
exceptions."""

import os
import subprocess

import numpy as np
import pytest

import virudozi

Image = pytest.importorskip("PIL.Image")
TOOL = os.environ.get("VIRUDOZI_TOOL")
RNG = np.random.default_rng(31)
RGB = RNG.integers(0, 256, size=(21, 34, 3), dtype=np.uint8)


def test_a_cmyk_image_is_halftoned_as_its_ink_amounts(tmp_path):
    # Full magenta: a Pillow CMYK image prints magenta, not the RGBA it
    # would be as a bare four-channel array.
    magenta = Image.new("CMYK", (40, 24), (0, 255, 0, 0))
    planes = virudozi.halftone(magenta, inks=4)
    assert planes.shape == (24, 40, 4)
    coverage = dict(zip(virudozi.ink_names(4), planes.mean(axis=(0, 1))))
    assert coverage["magenta"] > 0.9 and coverage["cyan"] == coverage["black"] == 0
    values = np.asarray(magenta)
    assert np.array_equal(planes, virudozi.halftone(values, mode="CMYK"))
    # The tool halftones the same picture saved as a CMYK TIFF alike.
    if TOOL:
        mixed = Image.fromarray(RNG.integers(0, 256, size=(21, 34, 4), dtype=np.uint8), "CMYK")
        mixed.save(tmp_path / "cmyk.tif")
        subprocess.run([TOOL, "halftone", str(tmp_path / "cmyk.tif"), "-o", str(tmp_path / "out"),
                        "--quiet"], check=True, timeout=120)
        dots = virudozi.halftone(mixed)
        for k, ink in enumerate(virudozi.ink_names(4)):
            written = Image.open(tmp_path / "out" / (ink + ".pbm"))
            # PBM as Pillow reads it: 0 (black) where a dot is.
            assert np.array_equal(~np.asarray(written), dots[..., k]), ink


@pytest.mark.parametrize("make,same_as", [
    # A palette image shows its palette's colours, not its indices.
    (lambda: Image.fromarray(RGB).quantize(16),
     lambda image: image.convert("RGB")),
    # With a transparent entry, that colour is paper white.
    (lambda: _with_transparent_index(Image.fromarray(RGB).quantize(16), 3),
     lambda image: image.convert("RGBA")),
    (lambda: Image.fromarray(np.dstack([RGB[..., 0], RGB[..., 1]]), "LA"),
     lambda image: np.dstack([np.asarray(image)[..., 0], np.asarray(image)[..., 1]])),
    (lambda: Image.fromarray(RGB[..., 0].astype(np.uint16) * 257, "I;16"),
     lambda image: np.asarray(image)),
    (lambda: Image.fromarray(RGB[..., 0] > 128), lambda image: np.asarray(image)),
])
def test_pillow_modes_print_what_they_show(make, same_as):
    image = make()
    for inks, method in [(1, "diffusion"), (4, "diffusion"), (6, "matrix")]:
        assert np.array_equal(virudozi.halftone(image, inks=inks, method=method),
                              virudozi.halftone(same_as(image), inks=inks, method=method)), \
            (image.mode, inks)
    assert np.array_equal(virudozi.translate(image, inks=6), virudozi.translate(same_as(image),
                                                                               inks=6))


def _with_transparent_index(image, index):
    image.info["transparency"] = index
    return image


def test_palette_transparency_is_laid_over_white():
    image = _with_transparent_index(Image.fromarray(RGB).quantize(16), 0)
    seen = virudozi.as_image(image)
    indices = np.asarray(image)
    assert (seen[indices == 0] == 255).all() and seen.shape == (21, 34, 3)


def test_a_16_bit_png_as_pillow_opens_it_reads_as_the_tool_reads_it(tmp_path):
    # Pillow opens a 16-bit grey PNG as mode "I" (32-bit integers).
    wide = RNG.integers(0, 65536, size=(9, 13), dtype=np.uint16)
    path = tmp_path / "wide.png"
    Image.fromarray(wide, "I;16").save(path)
    opened = Image.open(path)
    assert np.array_equal(virudozi.halftone(opened, inks=1),
                          virudozi.halftone(virudozi.read_image(path), inks=1)), opened.mode
    with pytest.raises(ValueError, match="outside 0..65535"):
        virudozi.halftone(Image.fromarray(np.full((2, 2), -1, np.int32), "I"))


def test_halftone_and_translate_agree_on_shape_and_ink_order():
    # A pale blue prints with the light inks of six: the channel translate
    # gives for an ink is the plane halftone prints it on.
    pale = np.full((32, 32, 3), (200, 200, 255), np.uint8)
    values = virudozi.translate(pale, inks=6)
    planes = virudozi.halftone(pale, inks=6)
    assert values.shape == planes.shape == (32, 32, 6)
    for k, ink in enumerate(virudozi.ink_names(6)):
        assert (values[..., k].mean() > 0) == planes[..., k].any(), ink
    assert planes[..., virudozi.ink_names(6).index("light-cyan")].any()
    # Four-ink ink values are what Pillow takes as a CMYK image.
    cmyk = Image.fromarray(virudozi.translate(RGB, inks=4), "CMYK")
    assert cmyk.size == (34, 21)


def test_ink_values_are_not_translated_again():
    cmyk = Image.new("CMYK", (4, 4), (10, 20, 30, 40))
    for call in (virudozi.translate, virudozi.preview):
        with pytest.raises(ValueError, match="CMYK"):
            call(cmyk)
    with pytest.raises(ValueError, match="inks=4 method='diffusion'"):
        virudozi.halftone(cmyk, inks=6)
    with pytest.raises(ValueError, match=r"\(4, 4, 3\)"):
        virudozi.halftone(np.zeros((4, 4, 3), np.uint8), mode="CMYK")


def test_files_fail_with_the_standard_exceptions(tmp_path):
    (tmp_path / "folder").mkdir()
    (tmp_path / "notes.txt").write_text("not a picture")
    cases = [
        (lambda: virudozi.read_image(tmp_path / "missing.png"), FileNotFoundError),
        (lambda: virudozi.read_image(tmp_path / "folder"), IsADirectoryError),
        (lambda: virudozi.read_image(tmp_path / "notes.txt"), OSError),
        (lambda: virudozi.load_resources(tmp_path / "missing"), FileNotFoundError),
        (lambda: virudozi.read_image(tmp_path / "notes.txt",
                                     input_profile=tmp_path / "none.icc"), FileNotFoundError),
    ]
    for call, error in cases:
        with pytest.raises(error) as raised:
            call()
        assert str(tmp_path) in str(raised.value), raised.value


def test_a_file_of_several_pages_needs_an_index(tmp_path):
    pages = [RGB, RGB[::-1].copy(), RGB[:, ::-1].copy()]
    path = tmp_path / "three.tif"
    Image.fromarray(pages[0]).save(path, save_all=True,
                                   append_images=[Image.fromarray(p) for p in pages[1:]])
    with pytest.raises(ValueError, match="more than one page; index=N"):
        virudozi.read_image(path)
    for index, page in enumerate(pages):
        assert np.array_equal(virudozi.read_image(path, index=index), page)
    with pytest.raises(ValueError, match="holds 3 pages, no page 4"):
        virudozi.read_image(path, index=3)


def test_the_package_offers_only_its_own_names():
    offered = dir(virudozi)
    for name in ("np", "os", "Tuple", "operator", "warnings", "overload"):
        assert name not in offered
    assert {"halftone", "translate", "read_image", "ink_names"} <= set(offered)
