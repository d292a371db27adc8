"""Float and 16-bit arrays in, and the renderings they give."""

import numpy as np
import pytest

import lumabrush
from lumabrush.editor import srgb_to_linear


def scene(h=30, w=40):
    rng = np.random.default_rng(7)
    img = rng.random((h, w, 3), dtype=np.float32) * 4.0 + 0.01
    img[:, : w // 2, 0] *= 20.0   # a red left half, a blue right half
    img[:, w // 2:, 2] *= 20.0
    return img


def rendered(ed, array, kind="color"):
    ed.set_image(array)
    ed.process()
    return ed.render(kind)


def test_float_layouts_give_one_rendering(ed):
    img = scene().astype(np.float16).astype(np.float32)   # values a half float holds exactly
    reference = rendered(ed, img)
    assert reference.shape == (30, 40, 3) and reference.dtype == np.uint8
    assert np.array_equal(rendered(ed, img.astype(np.float16)), reference)
    with_alpha = np.concatenate([img, np.full((30, 40, 1), 0.25, np.float32)], axis=2)
    assert np.array_equal(rendered(ed, with_alpha), reference)
    assert np.array_equal(rendered(ed, np.asfortranarray(img)), reference)
    # A float32 or float16 array of the other byte order (as FITS and some raw formats give) holds the same values.
    assert np.array_equal(rendered(ed, img.astype(">f4")), reference)
    assert np.array_equal(rendered(ed, img.astype(">f2")), reference)
    grey = img[:, :, 1]
    assert np.array_equal(rendered(ed, grey), rendered(ed, np.repeat(grey[:, :, None], 3, axis=2)))


def test_float_colours_come_back_in_rgb_order(ed):
    out = rendered(ed, scene()).astype(int)
    left, right = out[:, :15].mean(axis=(0, 1)), out[:, 25:].mean(axis=(0, 1))
    assert left[0] > left[2] + 20 and right[2] > right[0] + 20
    raw = ed.render(raw=True).astype(int)   # the library's own order: blue, green, red
    assert np.array_equal(raw[:, :, [2, 1, 0]], out)


def test_uint16_is_srgb_decoded(ed):
    rng = np.random.default_rng(5)
    encoded = rng.integers(0, 65536, size=(24, 32, 3), dtype=np.uint16)
    assert np.array_equal(rendered(ed, encoded), rendered(ed, srgb_to_linear(encoded)))
    assert np.array_equal(rendered(ed, encoded.astype(">u2")), rendered(ed, encoded))
    # The decoding is sRGB's: 0.5 encoded is about 0.214 linear, the ends stay.
    assert srgb_to_linear(np.array([0, 32768, 65535], np.uint16)) == pytest.approx([0.0, 0.2141, 1.0], abs=1e-4)


@pytest.mark.parametrize("bad, error", [
    (np.zeros((5, 40, 3), np.float32), ValueError),
    (np.zeros((30, 40, 2), np.float32), ValueError),
    (np.zeros((30, 40, 3), np.float64), TypeError),
    (np.zeros((30, 40, 3), np.int16), TypeError),
])
def test_refused_float_images_keep_the_image(ed, bad, error):
    before = rendered(ed, scene())
    with pytest.raises(error):
        ed.set_image(bad)
    assert np.array_equal(ed.render(), before)


def test_precision_chooses_the_storage_of_the_next_input(ed):
    from lumabrush import codes
    assert ed.precision == 16
    for bad in (8, 24, "32", True):
        with pytest.raises(ValueError):
            ed.precision = bad
    ed.precision = 32
    assert ed.precision == 32 and ed._lib.GetIntParam(codes.INT_STORAGE_32BIT) == 1
    img = scene()
    wide = rendered(ed, img)
    ed.precision = 16
    assert ed._lib.GetIntParam(codes.INT_STORAGE_32BIT) == 0
    narrow = rendered(ed, img)
    # Both store the same picture; the renderings differ at most by a step.
    assert np.abs(wide.astype(int) - narrow.astype(int)).max() <= 2


needs_float_outputs = pytest.mark.skipif(not hasattr(lumabrush.codes, "FORMAT_SCENE_F32"),
                                         reason="needs the library's float outputs")


@needs_float_outputs
@pytest.mark.parametrize("make", [lambda: scene(), lambda: (scene() * 40).astype(np.uint8)], ids=["float", "8-bit"])
def test_float_renderings_are_the_8_bit_ones_before_quantisation(ed, make):
    ed.set_image(make())
    ed.band_scale_min, ed.band_scale_max = 1, 8
    ed.paint([(10.5, 10.5), (25.5, 20.5)], radius=6)
    ed.apply("increase")
    ed.process()
    for kind in ("color", "gray"):
        eight = ed.render(kind)
        f = ed.render(kind, dtype=np.float32)
        assert f.dtype == np.float32 and f.shape == eight.shape
        assert f.min() >= 0.0 and f.max() <= 1.0
        assert np.array_equal(np.floor(255 * f.astype(np.float64) + 0.5).astype(np.uint8), eight)
        sixteen = ed.render(kind, dtype=np.uint16)
        assert sixteen.dtype == np.uint16 and np.abs(sixteen / 65535.0 - f).max() <= 0.5 / 65535 + 1e-7


@needs_float_outputs
def test_float_in_float_out(ed):
    img = scene()
    ed.precision = 32
    ed.set_image(img)
    ed.process()
    out = ed.render("hdr")
    assert out.dtype == np.float32 and out.shape == img.shape
    # Unedited, the scene comes back as it went in, within 0.1 %.
    assert np.abs(out / img - 1).max() < 1e-3
    ed.band_scale_min, ed.band_scale_max = 1, 8
    ed.paint([(10.5, 10.5), (12.5, 20.5)], radius=6)
    ed.apply("increase")
    ed.process()
    edited = ed.render("hdr")
    changed = np.abs(edited / img - 1).max(axis=2) > 1e-3
    assert changed[4:27, 4:19].any() and not changed[:, 32:].any()
    # Its colour ratios are kept: only the luminance moves.
    ratio = (edited / img)[changed]
    assert np.allclose(ratio, ratio[:, :1], rtol=1e-3)
    ed.precision = 16
