"""Editor.run_script does what `lumabrush edit` does: the same files from the same script,
whatever the Editor did before."""

import json
import os
import shlex
import subprocess

import numpy as np
import pytest

from conftest import CLI, SAMPLE
from helpers import gradient
import lumabrush
from lumabrush import image_files

needs_cli = pytest.mark.skipif(not CLI, reason="needs the command-line editor")


def read_pixels(path):
    import OpenImageIO as oiio
    inp = oiio.ImageInput.open(str(path))
    image_spec = inp.spec()
    pixels = inp.read_image(0, 0, 0, image_spec.nchannels, image_spec.format)
    inp.close()
    return image_spec, np.asarray(pixels)


def both(ed, tmp_path, script, name="edit.json"):
    """Runs script through the binding and the command-line editor, each into its own folder."""
    path = tmp_path / name
    path.write_text(json.dumps(script))
    for side in ("py", "cli"):
        (tmp_path / side).mkdir(exist_ok=True)
    ed.run_script(path, output_dir=tmp_path / "py")
    subprocess.run([CLI, "edit", str(path), "-o", str(tmp_path / "cli"), "--quiet"], check=True)
    return tmp_path / "py", tmp_path / "cli"


def assert_same_outputs(py, cli, names):
    for name in names:
        if not name.endswith((".tif", ".exr")):   # TIFF and OpenEXR files hold the time they were written
            assert (py / name).read_bytes() == (cli / name).read_bytes(), name
        else:
            (ps, pp), (cs, cp) = read_pixels(py / name), read_pixels(cli / name)
            assert (ps.width, ps.height, ps.nchannels, str(ps.format)) == \
                   (cs.width, cs.height, cs.nchannels, str(cs.format)), name
            assert np.array_equal(pp, cp), name


@needs_cli
@pytest.mark.skipif(not SAMPLE, reason="needs the bundled sample")
def test_replay_equals_the_command_line_editor(ed, tmp_path):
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
            {"op": "stroke", "mode": "erase", "radius": 12, "softness": 0.2,
             "points": [[300 + i * 0.5, 140] for i in range(300)]},     # longer than the queue
            {"op": "apply", "mode": "decrease"},
            {"op": "process"},
            {"op": "output", "format": "gray", "path": "b.rgba"},
            {"op": "output", "format": "color", "path": "c.png"},
            {"op": "output", "format": "gray", "path": "sub/d.png"},
        ],
    }
    py, cli = both(ed, tmp_path, script)
    assert_same_outputs(py, cli, ["a.rgba", "b.rgba", "c.png", "sub/d.png"])


@needs_cli
def test_a_second_script_starts_from_the_defaults(ed, tmp_path):
    image_files.write_image(str(tmp_path / "in.png"), gradient(40, 56))
    first = {"input": "in.png", "params": {"saturation": 0.1, "compression_mode": 1, "show_mask": True},
             "ops": [{"op": "stroke", "mode": "paint", "radius": 6, "points": [[20, 20]]},
                     {"op": "process"}, {"op": "output", "format": "color", "path": "first.png"}]}
    second = {"input": "in.png", "ops": [{"op": "process"}, {"op": "output", "format": "color", "path": "o.rgba"}]}
    (tmp_path / "first.json").write_text(json.dumps(first))
    ed.run_script(tmp_path / "first.json", output_dir=tmp_path / "py")
    py, cli = both(ed, tmp_path, second)
    assert_same_outputs(py, cli, ["o.rgba"])


@needs_cli
def test_sixteen_bit_grey_png_reads_as_the_command_line_editor_reads_it(ed, tmp_path):
    y, x = np.mgrid[0:24, 0:32]
    grey = ((x * 2000 + y * 500) % 65536).astype(np.uint16)
    image_files.write_image(str(tmp_path / "grey16.png"), grey)
    script = {"input": "grey16.png", "ops": [{"op": "process"}, {"op": "output", "format": "color", "path": "o.rgba"},
                                             {"op": "output", "format": "gray", "path": "g.png"}]}
    py, cli = both(ed, tmp_path, script)
    assert_same_outputs(py, cli, ["o.rgba", "g.png"])
    # Not the white a clipping conversion gives.
    rendered = np.frombuffer((py / "o.rgba").read_bytes(), dtype=np.uint8)
    assert len(np.unique(rendered)) > 10


@needs_cli
def test_render_equals_a_c_host(ed, tmp_path):
    img = gradient(50, 70)
    ed.set_image(img)
    ed.process()
    image_files.write_image(str(tmp_path / "in.png"), img)
    subprocess.run([CLI, "render", str(tmp_path / "in.png"), "-o", str(tmp_path / "out.rgba"), "--quiet"], check=True)
    c_host = np.frombuffer((tmp_path / "out.rgba").read_bytes(), dtype=np.uint8).reshape(50, 70, 4)
    assert np.array_equal(ed.render(raw=True), c_host)


def test_paths_with_nul_are_refused(ed, tmp_path):
    import lumabrush
    with pytest.raises(lumabrush.LumabrushError, match="NUL"):
        ed.run_script(str(tmp_path / "a\0.json"))
    image_files.write_image(str(tmp_path / "in.png"), gradient(16, 16))
    (tmp_path / "s.json").write_text(json.dumps(
        {"input": "in.png", "ops": [{"op": "output", "format": "color", "path": "a\0b.png"}]}))
    with pytest.raises(lumabrush.LumabrushError, match=r"ops\[0\]\.path: expected a path without NUL"):
        ed.run_script(tmp_path / "s.json")
    assert sorted(os.listdir(tmp_path)) == ["in.png", "s.json"]


def test_fifos_are_refused_without_blocking(ed, tmp_path):
    import lumabrush
    os.mkfifo(tmp_path / "script.json")
    os.mkfifo(tmp_path / "in.png")
    with pytest.raises(lumabrush.LumabrushError, match="not a regular file"):
        ed.run_script(tmp_path / "script.json")
    (tmp_path / "s.json").write_text(json.dumps(
        {"input": "in.png", "ops": [{"op": "output", "format": "color", "path": "o.png"}]}))
    with pytest.raises(lumabrush.LumabrushError, match=r'input: ".*in.png" is not a regular file'):
        ed.run_script(tmp_path / "s.json")


def write_file(path, pixels, attributes=()):
    if str(path).endswith(".pfm"):
        # Portable float map: little-endian floats, bottom row first.
        h, w = pixels.shape[:2]
        header = f"{'PF' if pixels.ndim == 3 else 'Pf'}\n{w} {h}\n-1.0\n".encode()
        path.write_bytes(header + np.ascontiguousarray(pixels[::-1], dtype="<f4").tobytes())
        return
    image_files.write_image(str(path), pixels, attributes)


@needs_cli
@pytest.mark.parametrize("name, make", [
    ("rgb16.png", lambda y, x: np.stack([(x * 900) % 65536, (y * 1300) % 65536, (x * y * 37) % 65536], axis=2)
     .astype(np.uint16)),
    ("grey16.tif", lambda y, x: ((x * 2000 + y * 500) % 65536).astype(np.uint16)),
    ("half.exr", lambda y, x: (np.stack([x + 1.0, y + 0.5, (x * y) % 7 + 0.1], axis=2) * 0.37).astype(np.float16)),
    ("float.exr", lambda y, x: np.stack([x + 1.0, y + 0.5, (x * y) % 7 + 0.1, np.ones_like(x * 1.0)], axis=2)
     .astype(np.float32) * 3.1),
    ("float.tif", lambda y, x: ((x + 1.0) * (y + 2.0) / 50).astype(np.float32)),
    ("float.pfm", lambda y, x: np.stack([x + 1.0, y + 0.5, x * 0.0 + 2], axis=2).astype(np.float32)),
    ("rgb8.tif", lambda y, x: np.stack([x * 5, y * 7, x + y], axis=2).astype(np.uint8)),
])
def test_inputs_of_every_kind_read_as_the_command_line_editor_reads_them(ed, tmp_path, name, make):
    y, x = np.mgrid[0:24, 0:32]
    write_file(tmp_path / name, make(y, x))
    script = {"input": name, "ops": [
        {"op": "stroke", "mode": "paint", "radius": 6, "points": [[12, 12]]},
        {"op": "apply", "mode": "increase"}, {"op": "process"},
        {"op": "output", "format": "color", "path": "o.rgba"},
        {"op": "output", "format": "gray", "path": "g.rgba"}]}
    py, cli = both(ed, tmp_path, script)
    assert_same_outputs(py, cli, ["o.rgba", "g.rgba"])


@needs_cli
def test_renderings_in_every_format_are_the_command_line_editors(ed, tmp_path):
    write_file(tmp_path / "in.png", gradient(30, 40))
    outputs = [{"format": "color", "path": "a.png"}, {"format": "gray", "path": "b.png"},
               {"format": "color", "path": "c.jpg", "quality": 70}, {"format": "color", "path": "d.tif"},
               {"format": "color", "path": "e.jpeg"}]
    script = {"input": "in.png", "ops": [{"op": "process"}] + [dict(op="output", **o) for o in outputs]}
    py, cli = both(ed, tmp_path, script)
    assert_same_outputs(py, cli, [o["path"] for o in outputs])


@needs_cli
@pytest.mark.parametrize("colour_space", ["sRGB", "Rec709", "Gamma2.2"])
def test_every_16_bit_code_decodes_as_the_command_line_editor_decodes_it(ed, tmp_path, colour_space):
    # The scene-referred output gives the decoded floats back: equal files, equal decodings.
    codes = np.arange(65536, dtype=np.uint16).reshape(256, 256)
    write_file(tmp_path / "in.tif", np.stack([codes, codes.T, codes[::-1]], axis=2), [("oiio:ColorSpace", colour_space)])
    script = {"input": "in.tif", "ops": [{"op": "output", "format": "color", "path": "o.exr", "float": True}]}
    py, cli = both(ed, tmp_path, script)
    assert_same_outputs(py, cli, ["o.exr"])


@needs_cli
@pytest.mark.parametrize("view", ["show_mask", "show_mask_outline"])
def test_grey_renderings_with_the_mask_shown_are_the_command_line_editors(ed, tmp_path, view):
    # The library's grey rendering of the mask view is in colour: the files keep its three channels.
    write_file(tmp_path / "in.png", gradient(30, 40))
    write_file(tmp_path / "in.exr", gradient(30, 40).astype(np.float32) / 64 + 0.01)
    outputs = [{"format": "gray", "path": "a.png"}, {"format": "gray", "path": "b.png", "depth": 16},
               {"format": "gray", "path": "c.tif", "depth": 16}, {"format": "gray", "path": "d.jpg"}]
    ops = [{"op": "stroke", "mode": "paint", "radius": 8, "softness": 0.3, "points": [[14, 14], [24, 18]]},
           {"op": "process"}] + [dict(op="output", **o) for o in outputs]
    for source in ("in.png", "in.exr"):
        py, cli = both(ed, tmp_path, {"input": source, "params": {view: True}, "ops": ops})
        assert_same_outputs(py, cli, [o["path"] for o in outputs])


@needs_cli
def test_scene_referred_outputs_and_precision_are_the_command_line_editors(ed, tmp_path):
    y, x = np.mgrid[0:30, 0:40]
    write_file(tmp_path / "in.exr", (np.stack([x + 1.0, y + 2.0, (x * y) % 5 + 0.5], axis=2) * 0.8)
               .astype(np.float32))
    outputs = [{"format": "color", "path": "a.exr"}, {"format": "color", "path": "b.exr", "float": True},
               {"format": "color", "path": "c.hdr"}, {"format": "color", "path": "d.tif", "float": True},
               {"format": "color", "path": "e.png", "depth": 16}, {"format": "gray", "path": "f.tif", "depth": 16}]
    ops = [{"op": "stroke", "mode": "paint", "radius": 8, "points": [[14, 14], [20, 18]]},
           {"op": "apply", "mode": "increase"}, {"op": "process"}] + [dict(op="output", **o) for o in outputs]
    for params in ({"band_scale_min": 1, "band_scale_max": 8}, {"band_scale_max": 8, "precision": 16}):
        py, cli = both(ed, tmp_path, {"input": "in.exr", "params": params, "ops": ops})
        assert_same_outputs(py, cli, [o["path"] for o in outputs])
        assert ed.precision == params.get("precision", 32)   # scene-referred outputs choose 32 bits


@needs_cli
def test_exr_outputs_keep_the_inputs_windows_as_the_command_line_editor_does(ed, tmp_path):
    import OpenImageIO as oiio
    y, x = np.mgrid[0:24, 0:32]
    pixels = np.ascontiguousarray(np.stack([x + 1.0, y + 2.0, (x * y) % 5 + 0.5], axis=2).astype(np.float32))
    header = oiio.ImageSpec(32, 24, 3, "float")
    header.x, header.y, header.full_x, header.full_y, header.full_width, header.full_height = 7, -3, -1, 0, 90, 60
    out = oiio.ImageOutput.create(str(tmp_path / "in.exr"))
    assert out.open(str(tmp_path / "in.exr"), header) and out.write_image(pixels)
    out.close()
    outputs = [{"format": "color", "path": "a.exr"}, {"format": "color", "path": "b.exr", "float": True}]
    py, cli = both(ed, tmp_path, {"input": "in.exr", "ops": [dict(op="output", **o) for o in outputs]})
    assert_same_outputs(py, cli, ["a.exr", "b.exr"])
    for side in (py, cli):
        for name in ("a.exr", "b.exr"):
            got, _ = read_pixels(side / name)
            assert (got.x, got.y, got.width, got.height, got.full_x, got.full_y, got.full_width, got.full_height) \
                == (7, -3, 32, 24, -1, 0, 90, 60), (side.name, name)


def test_only_the_first_of_several_images_is_read_and_that_is_said(tmp_path, caplog):
    import OpenImageIO as oiio
    first = np.ascontiguousarray(np.stack(np.mgrid[0:24, 0:32], axis=2)[:, :, [1, 0, 1]].astype(np.float32) + 1.0)
    header = oiio.ImageSpec(32, 24, 3, "float")
    out = oiio.ImageOutput.create(str(tmp_path / "several.exr"))
    assert out.open(str(tmp_path / "several.exr"), [header, header]) and out.write_image(first)
    assert out.open(str(tmp_path / "several.exr"), header, "AppendSubimage") and out.write_image(first * 0 + 0.25)
    out.close()
    image_files.write_image(str(tmp_path / "alone.exr"), first)
    with caplog.at_level("WARNING", logger="lumabrush"):
        several = image_files.read_input(str(tmp_path / "several.exr"))
    said = [r.getMessage() for r in caplog.records if "images in the file" in r.getMessage()]
    assert said == [f'"{tmp_path / "several.exr"}": 2 images in the file; only the first is read']
    alone = image_files.read_input(str(tmp_path / "alone.exr"))
    assert several[0] == alone[0] and np.array_equal(several[1], alone[1])
    if CLI:
        run = subprocess.run([CLI, "render", str(tmp_path / "several.exr"), "-o", str(tmp_path / "o.rgba")],
                             capture_output=True, text=True)
        assert run.returncode == 0 and said[0] in run.stderr.splitlines(), run.stderr


def test_a_name_of_the_longest_length_is_written(ed, tmp_path):
    image_files.write_image(str(tmp_path / "in.png"), gradient(16, 16))
    names = ["n" * (os.pathconf(tmp_path, "PC_NAME_MAX") - 4) + ext for ext in (".png", ".exr")]
    (tmp_path / "s.json").write_text(json.dumps(
        {"input": "in.png", "ops": [{"op": "output", "format": "color", "path": n} for n in names]}))
    ed.run_script(tmp_path / "s.json")
    assert sorted(os.listdir(tmp_path)) == sorted(["in.png", "s.json"] + names)


@needs_cli
def test_bad_inputs_get_the_command_line_editors_line(ed, tmp_path):
    image_files.write_image(str(tmp_path / "small.hdr"), np.ones((5, 8, 3), np.float32))
    image_files.write_image(str(tmp_path / "small.exr"), np.ones((8, 5, 3), np.float32))
    (tmp_path / "empty.hdr").write_bytes(b"")
    (tmp_path / "short.hdr").write_bytes(b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 10 +X 10\n" + b"\1" * 28)
    (tmp_path / "huge.hdr").write_bytes(b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 20000 +X 20000\n" + b"\0" * 99)
    # Long enough for the header's size, but the pixels end after 30 of 64 rows.
    (tmp_path / "cut.hdr").write_bytes(b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 64 +X 64\n" + b"\x80" * 4 * 64 * 30)
    (tmp_path / "cut.png").write_bytes(b"\x89PNG\r\n\x1a\n" + b"\0" * 8)
    (tmp_path / "cut.exr").write_bytes(b"\x76\x2f\x31\x01" + b"\0" * 30)
    (tmp_path / "text.tif").write_text("not a tiff")
    ed.set_image(np.full((8, 8, 3), 100, dtype=np.uint8))  # an image to keep, whatever ran before
    before = ed.render()
    for name in ("small.hdr", "small.exr", "empty.hdr", "short.hdr", "huge.hdr", "cut.hdr", "cut.png", "cut.exr",
                 "text.tif"):
        script = tmp_path / "s.json"
        script.write_text(json.dumps({"input": name, "ops": [{"op": "output", "format": "color", "path": "o.rgba"}]}))
        run = subprocess.run([CLI, "edit", str(script)], capture_output=True, text=True)
        assert run.returncode != 0
        with pytest.raises(lumabrush.LumabrushError) as refused:
            ed.run_script(script)
        assert str(refused.value) == run.stderr.strip().splitlines()[-1], name
        assert not (tmp_path / "o.rgba").exists()
    assert np.array_equal(ed.render(), before)  # a refused input keeps the image


@needs_cli
@pytest.mark.skipif(os.geteuid() != 0, reason="makes a user without write access with setpriv, as root")
def test_an_unwritable_output_folder_is_refused_before_anything_runs(tmp_path):
    import shutil
    import sys
    from conftest import LIB, ROOT
    image_files.write_image(str(tmp_path / "in.png"), gradient(16, 16))
    locked = tmp_path / "locked"
    locked.mkdir()
    (tmp_path / "s.json").write_text(json.dumps({"input": "in.png", "ops": [
        {"op": "output", "format": "color", "path": "a.png"},
        {"op": "output", "format": "color", "path": "locked/b.png"}]}))
    for p in (tmp_path, tmp_path / "s.json", tmp_path / "in.png"):
        os.chmod(p, 0o777)
    os.chmod(locked, 0o555)
    os.chmod(tmp_path.parent, 0o755)
    nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    if not shutil.which("setpriv"):
        pytest.skip("needs setpriv")
    cli = subprocess.run(nobody + [CLI, "edit", "s.json"], cwd=tmp_path, capture_output=True, text=True)
    code = ("import lumabrush\ntry:\n    lumabrush.Editor().run_script('s.json')\n"
            "except lumabrush.LumabrushError as e:\n    print(e)\n")
    py = subprocess.run(nobody + [sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True,
                        env=dict(os.environ, LUMABRUSH_LIBRARY=LIB, PYTHONPATH=os.path.join(ROOT, "python")))
    expected = 's.json: ops[1].path: "locked" is not writable: Permission denied'
    assert cli.returncode != 0 and cli.stderr.strip() == expected
    assert py.stdout.strip() == expected, py.stderr
    assert sorted(os.listdir(tmp_path)) == ["in.png", "locked", "s.json"]  # a.png was not written



@pytest.mark.skipif(os.geteuid() != 0, reason="mounts a small file system in a mount namespace of its own, as root")
def test_an_output_on_a_full_disk_fails_and_leaves_nothing(tmp_path):
    """On a full disk a PNG or JPEG output raises one error and leaves the earlier file and
    the process as they were (the PNG writer ignored the failed write and left a cut-off
    file; libjpeg ended the process)."""
    import shutil
    import sys
    from conftest import LIB, ROOT
    if not shutil.which("unshare"):
        pytest.skip("needs unshare")
    noise = (np.random.RandomState(7).rand(200, 300, 3) * 255).astype(np.uint8)
    image_files.write_image(str(tmp_path / "in.png"), noise)
    full = tmp_path / "full"
    full.mkdir()
    code = ("import json, os, lumabrush\n"
            "ed = lumabrush.Editor()\n"
            "errors = []\n"
            "for name in ('kept.png', 'kept.jpg'):\n"
            "    with open(name, 'w') as f:\n"
            "        f.write('an earlier output')\n"
            "    try:\n"
            "        ed.run_script('../' + name + '.json', output_dir='.')\n"
            "    except lumabrush.LumabrushError as e:\n"
            "        errors.append(str(e))\n"
            "kept = [open(n).read() for n in ('kept.png', 'kept.jpg')]\n"
            "print(json.dumps([errors, kept, sorted(os.listdir('.'))]))\n")
    for name in ("kept.png", "kept.jpg"):
        (tmp_path / (name + ".json")).write_text(json.dumps(
            {"input": "in.png", "ops": [{"op": "output", "format": "color", "path": name}]}))
    shell = (f"mount -t tmpfs -o size=16k tmpfs {shlex.quote(str(full))} && cd {shlex.quote(str(full))} && "
             f"exec {shlex.quote(sys.executable)} -c {shlex.quote(code)}")
    run = subprocess.run(["unshare", "--mount", "sh", "-c", shell], capture_output=True, text=True,
                         env=dict(os.environ, LUMABRUSH_LIBRARY=LIB, PYTHONPATH=os.path.join(ROOT, "python"),
                                  PYTHONDONTWRITEBYTECODE="1"))
    if run.returncode != 0 and not run.stdout and "mount" in run.stderr and "Output file" not in run.stderr:
        pytest.skip("cannot mount a file system here: " + run.stderr.strip())
    assert run.returncode == 0, run.stderr
    errors, kept, listing = json.loads(run.stdout)
    assert len(errors) == 2, errors
    for error, name in zip(errors, ("kept.png", "kept.jpg")):
        assert error.startswith("cannot write ") and name in error and error.endswith(": No space left on device"), error
    assert kept == ["an earlier output"] * 2
    assert listing == ["kept.jpg", "kept.png"]
