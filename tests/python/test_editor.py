"""The Editor against the real library: inputs, renderings, parameters, refusals, and its
life (close, with, a new Editor)."""

import math

import numpy as np
import pytest

import lumabrush
from conftest import LIB
from helpers import call_elsewhere, gradient


def test_second_editor_is_refused(ed):
    with pytest.raises(lumabrush.LumabrushError, match="already exists"):
        lumabrush.Editor(LIB)


def test_render_shapes_and_layouts(ed):
    img = gradient(40, 64)
    ed.set_image(img)
    assert (ed.width, ed.height) == (64, 40)
    out = ed.render()
    assert out.shape == (40, 64, 3) and out.dtype == np.uint8
    raw = ed.render(raw=True)
    assert raw.shape == (40, 64, 4) and np.all(raw[:, :, 3] == 255)
    # An 8-bit input keeps its byte order: raw holds the same colours.
    assert np.array_equal(raw[:, :, :3], out)
    grey = ed.render("gray")
    assert grey.shape == (40, 64) and np.array_equal(grey, ed.render("gray", raw=True)[:, :, 0])
    # Non-contiguous and 4-channel arrays give the same rendering as the contiguous 3-channel one.
    ed.set_image(np.asfortranarray(img))
    assert np.array_equal(ed.render(), out)
    ed.set_image(gradient(40, 64, 4))
    assert np.array_equal(ed.render(), out)
    with pytest.raises(ValueError):
        ed.render("sepia")
    with pytest.raises(ValueError):
        ed.render("hdr", dtype=np.uint8)
    with pytest.raises(ValueError):
        ed.render(raw=True, dtype=np.float32)


def test_saturation_zero_renders_grey(ed):
    ed.set_image(gradient(32, 48))
    ed.saturation = 0.0
    ed.process()
    colour, grey = ed.render(), ed.render("gray")
    assert np.abs(colour.astype(int) - grey[:, :, None].astype(int)).max() <= 1


@pytest.mark.parametrize("bad, error", [
    (np.zeros((40, 40, 3), dtype=np.int32), TypeError),
    (np.zeros((40, 40, 3), dtype=np.float64), TypeError),
    (np.zeros((40, 40, 2), dtype=np.uint8), ValueError),
    (np.zeros((5, 500, 3), dtype=np.uint8), ValueError),
])
def test_bad_images_are_refused_and_keep_the_image(ed, bad, error):
    ed.set_image(gradient(24, 30))
    before = ed.render()
    with pytest.raises(error):
        ed.set_image(bad)
    assert np.array_equal(ed.render(), before) and (ed.width, ed.height) == (30, 24)


def test_failed_load_keeps_the_image(ed, tmp_path):
    ed.set_image(gradient(24, 30))
    before = ed.render()
    with pytest.raises(lumabrush.LumabrushError):
        ed.load_hdr(tmp_path / "missing.hdr")
    junk = tmp_path / "junk.hdr"
    junk.write_bytes(b"not a radiance file")
    with pytest.raises(lumabrush.LumabrushError):
        ed.load_hdr(junk)
    with pytest.raises(ValueError, match="NUL"):
        ed.load_hdr(str(junk) + "\0.hdr")
    assert np.array_equal(ed.render(), before)


def test_parameters(ed):
    ed.band_scale_min, ed.band_scale_max = 4, 64
    assert (ed.band_scale_min, ed.band_scale_max) == (4.0, 64.0)
    ed.compression_mode = True
    assert ed.compression_mode is True
    for bad in (float("nan"), float("inf"), 1e39, -1e39):
        with pytest.raises(ValueError):
            ed.saturation = bad
    with pytest.raises(TypeError):
        ed.saturation = "high"
    assert ed.saturation == pytest.approx(0.7)
    ed.band_scale_max = float("inf")   # the band range open at its top
    assert ed.band_scale_max == float("inf")
    with pytest.raises(ValueError):
        ed.band_scale_max = float("nan")
    ed.reset_parameters()
    assert (ed.band_scale_max, ed.compression_mode) == (0.0, False)
    with pytest.raises(AttributeError):
        ed.width = 3
    # A misspelt parameter is an error, not a new attribute.
    with pytest.raises(AttributeError, match="saturaton"):
        ed.saturaton = 0.2


@pytest.mark.parametrize("kwargs, error", [
    ({"radius": 2**32 + 3}, ValueError),      # would reach the library as radius 3
    ({"radius": -2**31 - 1}, ValueError),
    ({"radius": 0}, ValueError),
    ({"radius": 2.5}, ValueError),
    ({"radius": float("nan")}, ValueError),
    ({"radius": True}, TypeError),
    ({"radius": 4, "softness": float("inf")}, ValueError),
    ({"radius": 4, "intensity": 1e39}, ValueError),
])
def test_brush_arguments_are_checked_before_the_library(ed, kwargs, error):
    ed.set_image(gradient(32, 32))
    ed.band_scale_min, ed.band_scale_max = 1, 8
    ed.process()
    before = ed.render()
    with pytest.raises(error):
        ed.paint([(16.5, 16.5)], **kwargs)
    with pytest.raises(ValueError):
        ed.paint([(16.5, float("nan"))], radius=4)
    ed.apply("increase")
    ed.process()
    assert np.array_equal(ed.render(), before)  # nothing was painted


def test_paint_and_apply_raise_local_contrast(ed):
    rng = np.random.default_rng(3)
    img = rng.integers(60, 200, size=(64, 96, 3), dtype=np.uint8)
    ed.set_image(img)
    ed.process()
    before = ed.render().astype(int)
    ed.band_scale_min, ed.band_scale_max = 1, 8
    ed.paint([(20.5, 30.5), (30.5, 30.5)], radius=8, softness=0.5)
    ed.apply("increase")
    ed.process()
    changed = np.abs(ed.render().astype(int) - before).max(axis=2)
    assert changed[22:40, 14:38].max() > 0      # under the stroke
    assert changed[:, 70:].max() == 0           # far from it
    with pytest.raises(ValueError):
        ed.apply("sideways")
    ed.discard()
    ed.process()


def test_close_and_a_new_editor(ed):
    ed.set_image(gradient(24, 30))
    ed.saturation = 0.1
    ed.paint([(5.5, 5.5)], radius=3)
    ed.process()
    assert ed.save_state(0) > 0
    ed.close()
    ed.close()  # twice is harmless
    assert ed.closed
    for call in (ed.process, ed.render, lambda: ed.paint([(1, 1)], radius=2), lambda: ed.saturation):
        with pytest.raises(lumabrush.LumabrushError, match="closed"):
            call()
    with lumabrush.Editor(LIB) as fresh:
        # A new Editor starts from the defaults and no image.
        assert fresh.saturation == pytest.approx(0.7) and fresh.width == 0
        # and no saved state: the closed Editor's are gone, not restorable into an image it does not show.
        assert not fresh.restore_state(0) and fresh.release_state(63) == 0
        with pytest.raises(lumabrush.LumabrushError, match="no image"):
            fresh.render()
        fresh.set_image(gradient(24, 30))
        assert fresh.render().shape == (24, 30, 3)
    assert fresh.closed
    # A new Editor on another thread is refused: the device belongs to the first one's thread.
    with pytest.raises(lumabrush.LumabrushError, match="thread"):
        call_elsewhere(lambda: lumabrush.Editor(LIB))


def test_mean_luminance_follows_the_input(ed):
    ed.set_image(np.full((16, 16, 3), 255, dtype=np.uint8))
    assert ed.mean_luminance == pytest.approx(200, rel=1e-3)
    ed.set_image(gradient(16, 16))
    assert math.isfinite(ed.mean_luminance) and 0 < ed.mean_luminance < 200


def test_a_saved_state_brings_back_the_rendering_and_what_follows(ed):
    rng = np.random.default_rng(5)
    ed.set_image(rng.integers(60, 200, size=(64, 96, 3), dtype=np.uint8))
    ed.band_scale_min, ed.band_scale_max = 1, 8
    ed.paint([(20.5, 30.5), (40.5, 30.5)], radius=8)
    ed.apply("increase")
    ed.process()
    assert ed.save_state(0) > 0
    saved = ed.render()

    def more():
        ed.paint([(60.5, 20.5), (80.5, 40.5)], radius=10)
        ed.apply("decrease")
        ed.commit()
        ed.process()
        return ed.render()

    after = more()
    assert not np.array_equal(after, saved)
    assert ed.restore_state(0)
    ed.process()
    assert np.array_equal(ed.render(), saved)
    assert np.array_equal(more(), after)
    assert not ed.restore_state(1)
    with pytest.raises(lumabrush.LumabrushError):
        ed.save_state(lumabrush.codes.LUMABRUSH_EDIT_STATE_SLOTS)
    assert ed.release_state() == 0
