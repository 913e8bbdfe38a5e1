"""A picture's embedded ICC profile takes its colours to sRGB in read_image
as it does in the tool; a damaged one warns and is taken as sRGB; a profile
that cannot be used is refused naming the file."""

import os
import re
import subprocess

import numpy as np
import pytest

import virudozi

PIL = pytest.importorskip("PIL.Image")

ICC = "/usr/share/color/icc/ghostscript"
TOOL = os.environ.get("VIRUDOZI_TOOL")
RNG = np.random.default_rng(17)
RGB = RNG.integers(0, 256, size=(13, 21, 3), dtype=np.uint8)


def icc(name):
    return open(os.path.join(ICC, name), "rb").read()


@pytest.fixture
def pictures(tmp_path):
    """The same pixels untagged, tagged ROMM RGB and Adobe RGB, and with a
    damaged profile."""
    paths = {}
    for name, profile in [("plain", None), ("romm", icc("rommrgb.icc")),
                          ("adobe", icc("a98.icc")), ("damaged", b"not a profile" * 20)]:
        path = tmp_path / (name + ".png")
        PIL.fromarray(RGB, "RGB").save(path, **({} if profile is None else
                                                 {"icc_profile": profile}))
        paths[name] = path
    return paths


def test_embedded_and_given_profiles_take_the_colours_to_srgb(pictures):
    plain, said = virudozi.read_image(pictures["plain"], return_profile=True)
    assert said == "sRGB (none embedded)" and np.array_equal(plain, RGB)
    for name, profile in [("romm", "rommrgb.icc"), ("adobe", "a98.icc")]:
        tagged, said = virudozi.read_image(pictures[name], return_profile=True)
        assert said.endswith("(embedded)"), said
        # Wider spaces: the same numbers stand for more saturated colours.
        assert np.abs(tagged.astype(int) - RGB).mean() > 5, name
        # The profile given instead of embedded: the same conversion.
        given, said = virudozi.read_image(pictures["plain"], return_profile=True,
                                          input_profile=os.path.join(ICC, profile))
        assert said.endswith("(--input-profile)") and np.array_equal(given, tagged), name
    # A given profile wins over the embedded one.
    assert np.array_equal(
        virudozi.read_image(pictures["romm"], input_profile=os.path.join(ICC, "a98.icc")),
        virudozi.read_image(pictures["adobe"]))


def test_a_damaged_embedded_profile_warns_and_is_taken_as_srgb(pictures):
    with pytest.warns(UserWarning, match="damaged.png: the embedded profile: .*taken as sRGB"):
        image, said = virudozi.read_image(pictures["damaged"], return_profile=True)
    assert np.array_equal(image, RGB) and said.startswith("sRGB"), said


@pytest.mark.skipif(TOOL is None, reason="VIRUDOZI_TOOL names no tool to compare with")
def test_the_tools_preview_sees_the_same_pixels(pictures, tmp_path):
    # Without adjustments the tool's preview is the picture as it reads it.
    for name in ("romm", "adobe", "plain"):
        out = tmp_path / (name + "-preview.png")
        subprocess.run([TOOL, "preview", str(pictures[name]), "-o", str(out), "--quiet"],
                       check=True)
        assert np.array_equal(np.asarray(PIL.open(out).convert("RGB")),
                              virudozi.read_image(pictures[name])), name


@pytest.mark.parametrize("profile,error,reason", [
    ("no-such.icc", FileNotFoundError, "{path}: cannot open"),
    ("garbage.icc", OSError, "{path}: not a readable ICC profile"),
    (os.path.join(ICC, "default_cmyk.icc"), OSError, "{path}: not an RGB or grey profile"),
    (os.path.join(ICC, "sgray.icc"), ValueError, "{path}: a grey profile, but "),
])
def test_a_profile_that_cannot_be_used_is_refused_naming_it(pictures, tmp_path, profile, error,
                                                            reason):
    (tmp_path / "garbage.icc").write_bytes(bytes(range(256)) * 2)
    path = profile if os.path.isabs(profile) else str(tmp_path / profile)
    with pytest.raises(error, match=re.escape(reason.format(path=path))):
        virudozi.read_image(pictures["plain"], input_profile=path)
