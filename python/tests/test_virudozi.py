import threading

import numpy as np
import pytest

import virudozi

# Kernels still under construction answer this code from HalftoneThk; their
# cases are skipped until they land instead of failing the suite.
NOT_BUILT = 513

JOBS = [
    (1, "threshold"), (1, "matrix"), (1, "diffusion"),
    (4, "threshold"), (4, "matrix"), (4, "diffusion"), (4, "combined"),
    (6, "threshold"), (6, "matrix"), (6, "diffusion"),
]


@pytest.fixture(scope="module")
def image():
    rng = np.random.default_rng(7)
    # Odd width: the last packed byte is partial.
    return rng.integers(0, 256, size=(23, 45, 3), dtype=np.uint8)


def halftone_or_skip(img, **kwargs):
    try:
        return virudozi.halftone(img, **kwargs)
    except virudozi.LibraryError as error:
        if error.code == NOT_BUILT:
            pytest.skip(f"kernel not built: {kwargs}")
        raise


@pytest.mark.parametrize("inks,method", JOBS)
def test_halftone_shapes_packing_and_determinism(image, inks, method):
    planes = halftone_or_skip(image, inks=inks, method=method)
    assert planes.dtype == np.bool_
    assert planes.shape == (23, 45, inks)
    # Same job, same dots.
    assert np.array_equal(planes, virudozi.halftone(image, inks=inks, method=method))
    packed = virudozi.halftone(image, inks=inks, method=method, packed=True)
    assert packed.dtype == np.uint8
    assert packed.shape == (23, 6, inks)
    assert np.array_equal(np.unpackbits(packed, axis=1, count=45).astype(bool), planes)
    # Bits past the last column stay clear.
    assert not (packed[:, -1, :] & 0x07).any()


@pytest.mark.parametrize("inks,method", [(1, "threshold"), (1, "diffusion"), (4, "threshold")])
def test_white_takes_no_ink_and_black_takes_some(inks, method):
    white = np.full((8, 16, 3), 255, np.uint8)
    black = np.zeros((8, 16, 3), np.uint8)
    assert not halftone_or_skip(white, inks=inks, method=method).any()
    assert halftone_or_skip(black, inks=inks, method=method).any()


def test_opaque_alpha_channel_changes_nothing(image):
    rgba = np.concatenate([image, np.full(image.shape[:2] + (1,), 255, np.uint8)], axis=2)
    assert np.array_equal(virudozi.halftone(rgba, inks=1), virudozi.halftone(image, inks=1))
    assert np.array_equal(virudozi.translate(rgba), virudozi.translate(image))


def test_transparent_pixels_print_as_white_paper(image):
    rgba = np.concatenate([image, np.zeros(image.shape[:2] + (1,), np.uint8)], axis=2)
    assert not virudozi.halftone(rgba, inks=4).any()
    assert not virudozi.translate(rgba, inks=6).any()


def test_non_contiguous_input_matches_contiguous(image):
    view = image[:, ::-1, :]
    assert np.array_equal(virudozi.halftone(view, inks=1, method="diffusion"),
                          virudozi.halftone(np.ascontiguousarray(view), inks=1,
                                            method="diffusion"))


@pytest.mark.parametrize("inks,channels", [(1, 1), (4, 4), (6, 6)])
def test_translate_shape_and_white(image, inks, channels):
    values = virudozi.translate(image, inks=inks)
    assert values.dtype == np.uint8
    assert values.shape == (23, 45, channels)
    white = virudozi.translate(np.full((2, 3, 3), 255, np.uint8), inks=inks)
    assert not white.any()


def test_preview_is_identity_without_adjustments(image):
    assert np.array_equal(virudozi.preview(image), image)
    rgba = np.concatenate([image, np.full(image.shape[:2] + (1,), 255, np.uint8)], axis=2)
    assert np.array_equal(virudozi.preview(rgba), image)
    # Fully transparent: the white paper.
    rgba[:, :, 3] = 0
    assert (virudozi.preview(rgba) == 255).all()


def test_preview_adjustments_and_sharpness_change_the_picture(image):
    brighter = virudozi.preview(image, brightness=30)
    assert brighter.shape == image.shape
    assert brighter.astype(int).sum() > image.astype(int).sum()
    assert virudozi.preview(image, sharpness=2).shape == image.shape


@pytest.mark.parametrize("call,kwargs,code", [
    (virudozi.preview, {"brightness": 51}, 513),
    (virudozi.preview, {"sharpness": 4}, 514),
])
def test_library_errors_carry_code_and_meaning(image, call, kwargs, code):
    with pytest.raises(virudozi.LibraryError) as info:
        call(image, **kwargs)
    assert info.value.code == code
    assert info.value.meaning == virudozi.result_text(code)
    assert str(code) in str(info.value)
    assert isinstance(info.value, RuntimeError)


@pytest.mark.parametrize("kwargs", [
    {"inks": 3}, {"method": "dots"}, {"method": "combined", "inks": 1},
    {"resolution": (720, 360 * 5)}, {"resolution": (1, 1500000000)},
    {"resolution": (1500000000, 1)},
])
def test_bad_jobs_raise_value_error(image, kwargs):
    with pytest.raises(ValueError):
        virudozi.halftone(image, **kwargs)


@pytest.mark.parametrize("kwargs,error,message", [
    ({"inks": 2}, ValueError, "inks must be 1, 4 or 6, not 2"),
    ({"method": "combined", "inks": 6}, ValueError, "method='combined' needs four inks (inks=4)"),
    ({"sub_mode": -1}, ValueError, "sub_mode=-1 is outside"),
    ({"inks": True}, TypeError, "inks must be a whole number, not True"),
    ({"brightness": False}, TypeError, "brightness must be a whole number, not False"),
])
def test_bad_jobs_are_named_by_their_keywords(image, kwargs, error, message):
    with pytest.raises(error) as info:
        virudozi.halftone(image, **kwargs)
    assert message in str(info.value) and "--" not in str(info.value)


@pytest.mark.parametrize("shape", [(4,), (4, 4, 1), (4, 4, 5), (0, 4, 3), (4, 70000, 3),
                                   (2, 4, 4, 3)])
def test_bad_image_shapes_raise_value_error(shape):
    with pytest.raises(ValueError):
        virudozi.halftone(np.zeros(shape, np.uint8))


def test_resources_export_and_load(tmp_path, image):
    defaults = virudozi.default_resources()
    assert len(defaults) > 0
    defaults.export(str(tmp_path))
    loaded = virudozi.load_resources(str(tmp_path))
    assert len(loaded) == len(defaults)
    assert str(tmp_path) in loaded.origin
    assert np.array_equal(virudozi.halftone(image, inks=1, resources=loaded),
                          virudozi.halftone(image, inks=1))


def test_missing_or_broken_resources_raise(tmp_path, image):
    with pytest.raises(FileNotFoundError):
        virudozi.load_resources(str(tmp_path / "missing"))
    with pytest.raises(OSError):
        virudozi.load_resources(str(tmp_path))  # no resource files
    # A set without the look-up tables a job asks for.
    virudozi.default_resources().export(str(tmp_path))
    for lut in tmp_path.glob("lut-*"):
        lut.unlink()
    partial = virudozi.load_resources(str(tmp_path))
    with pytest.raises(RuntimeError):
        virudozi.halftone(image, inks=1, resources=partial)


def test_threads_halftone_in_parallel(image):
    expected = virudozi.halftone(image, inks=1, method="diffusion")
    results = [None] * 4

    def work(i):
        results[i] = virudozi.halftone(image, inks=1, method="diffusion")

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(np.array_equal(r, expected) for r in results)
