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
