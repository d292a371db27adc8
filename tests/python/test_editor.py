"""The Python binding against the real library (path in LUMABRUSH_LIBRARY) and, for the
comparisons, the command-line editor (LUMABRUSH_CLI). One Editor per process, so the
tests share one module-scoped Editor."""

import json
import os
import subprocess
import threading

import numpy as np
import pytest

import lumabrush
from lumabrush import script as edit_script

LIB = os.environ.get("LUMABRUSH_LIBRARY")
CLI = os.environ.get("LUMABRUSH_CLI")
SAMPLE = os.environ.get("LUMABRUSH_SAMPLE")


@pytest.fixture(scope="module")
def ed():
    return lumabrush.Editor(LIB)


def gradient(h, w, channels=3):
    y, x = np.mgrid[0:h, 0:w]
    img = np.zeros((h, w, channels), dtype=np.uint8)
    img[:, :, 0] = (x * 255 // max(w - 1, 1)).astype(np.uint8)
    img[:, :, 1] = (y * 255 // max(h - 1, 1)).astype(np.uint8)
    img[:, :, 2] = ((x + y) * 7 % 256).astype(np.uint8)
    if channels == 4:
        img[:, :, 3] = 255
    return img


def test_second_editor_is_refused(ed):
    with pytest.raises(lumabrush.LumabrushError, match="already exists"):
        lumabrush.Editor(LIB)


def test_render_shape_alpha_and_layouts(ed):
    img = gradient(40, 64)
    ed.set_image(img)
    assert (ed.width, ed.height) == (64, 40)
    out = ed.render()
    assert out.shape == (40, 64, 4) and out.dtype == np.uint8
    assert np.all(out[:, :, 3] == 255)
    # Non-contiguous and 4-channel arrays give the same rendering as the contiguous 3-channel one.
    ed.set_image(np.asfortranarray(img))
    assert np.array_equal(ed.render(), out)
    ed.set_image(gradient(40, 64, 4))
    assert np.array_equal(ed.render(), out)
    # An 8-bit input keeps its byte order: raw equals the default.
    assert np.array_equal(ed.render(raw=True), out)


def test_saturation_zero_renders_grey(ed):
    ed.set_image(gradient(32, 48))
    ed.saturation = 0.0
    ed.process()
    colour, grey = ed.render(), ed.render(gray=True)
    ed.saturation = 0.7
    ed.process()
    assert np.abs(colour[:, :, :3].astype(int) - grey[:, :, :3].astype(int)).max() <= 1


@pytest.mark.parametrize("bad, error", [
    (np.zeros((40, 40, 3), dtype=np.float32), TypeError),
    (np.zeros((40, 40), dtype=np.uint8), ValueError),
    (np.zeros((40, 40, 2), dtype=np.uint8), ValueError),
    (np.zeros((5, 500, 3), dtype=np.uint8), ValueError),
])
def test_bad_images_are_refused_and_keep_the_image(ed, bad, error):
    ed.set_image(gradient(24, 30))
    before = ed.render()
    with pytest.raises(error):
        ed.set_image(bad)
    assert np.array_equal(ed.render(), before)


def test_failed_load_keeps_the_image(ed, tmp_path):
    ed.set_image(gradient(24, 30))
    before = ed.render()
    with pytest.raises(lumabrush.LumabrushError):
        ed.load_hdr(tmp_path / "missing.hdr")
    junk = tmp_path / "junk.hdr"
    junk.write_bytes(b"not a radiance file")
    with pytest.raises(lumabrush.LumabrushError):
        ed.load_hdr(junk)
    assert np.array_equal(ed.render(), before)


def test_parameters(ed):
    ed.band_scale_min, ed.band_scale_max = 4, 64
    assert (ed.band_scale_min, ed.band_scale_max) == (4.0, 64.0)
    ed.compression_mode = True
    assert ed.compression_mode is True
    ed.compression_mode = False
    with pytest.raises(ValueError):
        ed.saturation = float("nan")
    assert ed.saturation == pytest.approx(0.7)
    with pytest.raises(AttributeError):
        ed.width = 3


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
    after = ed.render().astype(int)
    changed = np.abs(after - before)[:, :, :3].max(axis=2)
    assert changed[22:40, 14:38].max() > 0      # under the stroke
    assert changed[:, 70:].max() == 0           # far from it
    with pytest.raises(ValueError):
        ed.apply("sideways")
    ed.discard()
    ed.process()


def test_brush_calls_from_another_thread(ed):
    ed.set_image(gradient(48, 48))
    ed.band_scale_min, ed.band_scale_max = 1, 16
    points = [(5.5 + i * 0.25, 24.5) for i in range(150)]  # more than the queue holds
    t = threading.Thread(target=lambda: (ed.paint(points, radius=4), ed.apply("increase")))
    t.start()
    while t.is_alive():
        ed.process()
        t.join(0.01)
    ed.process()
    assert ed.render().shape == (48, 48, 4)
    with pytest.raises(lumabrush.LumabrushError, match="thread"):
        _call_elsewhere(ed.process)


def _call_elsewhere(fn):
    errors = []

    def run():
        try:
            fn()
        except Exception as e:  # noqa: BLE001 - handed back to the caller
            errors.append(e)

    t = threading.Thread(target=run)
    t.start()
    t.join()
    if errors:
        raise errors[0]


@pytest.mark.skipif(not CLI or not SAMPLE, reason="needs the command-line editor and the bundled sample")
def test_script_replay_equals_the_command_line_editor(ed, tmp_path):
    script = {
        "input": SAMPLE,
        "params": {"band_scale_min": 2, "band_scale_max": 32},
        "ops": [
            {"op": "stroke", "mode": "paint", "radius": 30, "points": [[100.5, 100.5], [300, 140], [420, 200]]},
            {"op": "apply", "mode": "increase"},
            {"op": "process"},
            {"op": "output", "format": "color", "path": "a.rgba"},
            {"op": "commit"},
            {"op": "set", "param": "compression_mode", "value": 1},
            {"op": "stroke", "mode": "erase", "radius": 12, "softness": 0.2, "points": [[300, 140]]},
            {"op": "apply", "mode": "decrease"},
            {"op": "process"},
            {"op": "output", "format": "gray", "path": "b.rgba"},
            {"op": "output", "format": "color", "path": "c.png"},
        ],
    }
    path = tmp_path / "edit.json"
    path.write_text(json.dumps(script))
    (tmp_path / "py").mkdir()
    (tmp_path / "cli").mkdir()
    ed.run_script(path, output_dir=tmp_path / "py")
    ed.compression_mode = False
    ed.process()
    subprocess.run([CLI, "edit", str(path), "-o", str(tmp_path / "cli"), "--quiet"], check=True)
    for name in ("a.rgba", "b.rgba"):
        assert (tmp_path / "py" / name).read_bytes() == (tmp_path / "cli" / name).read_bytes(), name
    assert (tmp_path / "py" / "c.png").stat().st_size > 0


@pytest.mark.skipif(not CLI, reason="needs the command-line editor")
def test_render_equals_a_c_host(ed, tmp_path):
    # The reconstruction at an input follows the settings of the last process(): start
    # from the defaults the command-line editor has.
    ed.compression_mode = False
    ed.process()
    img = gradient(50, 70)
    ed.set_image(img)
    ed.process()
    edit_script.write_png(tmp_path / "in.png", img)
    subprocess.run([CLI, "render", str(tmp_path / "in.png"), "-o", str(tmp_path / "out.rgba"), "--quiet"], check=True)
    c_host = np.frombuffer((tmp_path / "out.rgba").read_bytes(), dtype=np.uint8).reshape(50, 70, 4)
    assert np.array_equal(ed.render(raw=True), c_host)


def test_script_errors_name_the_field(ed, tmp_path):
    path = tmp_path / "bad.json"
    cases = [
        ("{", "invalid JSON"),
        (json.dumps({"input": "x.hdr", "ops": []}), "input"),
    ]
    for text, fragment in cases:
        path.write_text(text)
        with pytest.raises(lumabrush.LumabrushError, match=fragment):
            ed.run_script(path)
    (tmp_path / "a.png").write_bytes(b"")
    bad_ops = [
        ({"op": "stroke", "mode": "paint", "radius": "big", "points": [[1, 1]]}, r"ops\[0\]\.radius: expected an integer"),
        ({"op": "jump"}, r"ops\[0\]\.op: unknown op"),
        ({"op": "apply", "mode": "up"}, r"ops\[0\]\.mode: unknown mode"),
        ({"op": "set", "param": "gloss", "value": 1}, r"ops\[0\]\.param: unknown parameter"),
    ]
    for op, pattern in bad_ops:
        path.write_text(json.dumps({"input": "a.png", "ops": [op, {"op": "output", "format": "color", "path": "o.png"}]}))
        with pytest.raises(lumabrush.LumabrushError, match=pattern):
            ed.run_script(path)
    assert not (tmp_path / "o.png").exists()
