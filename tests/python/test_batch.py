"""lumabrush.batch: one script over many inputs, in this process and on a two-worker Dask
cluster on this machine; every input's files equal `lumabrush edit --input` for it, and a
failing input is reported while the others complete."""

import json
import logging
import os
import subprocess

import numpy as np
import pytest

import lumabrush
from conftest import CLI, ROOT
from helpers import gradient
from lumabrush import image_files

SCRIPT = {
    "params": {"band_scale_min": 1, "band_scale_max": 16},
    "ops": [
        {"op": "stroke", "mode": "paint", "radius": 9, "points": [[10.5, 12.5], [30, 20]]},
        {"op": "apply", "mode": "increase"},
        {"op": "process"},
        {"op": "output", "format": "color", "path": "color.png"},
        {"op": "output", "format": "gray", "path": "grey.rgba"},
    ],
}


@pytest.fixture
def frames(tmp_path):
    script = tmp_path / "edit.json"
    script.write_text(json.dumps(SCRIPT))
    good = []
    for k in range(4):
        path = tmp_path / "in" / f"frame{k}.png"
        path.parent.mkdir(exist_ok=True)
        image_files.write_image(str(path), np.roll(gradient(36, 48), 5 * k, axis=1))
        good.append(str(path))
    corrupt = tmp_path / "in" / "corrupt.png"
    corrupt.write_bytes(b"\x89PNG\r\n\x1a\n" + b"\0" * 40)
    inputs = good[:2] + [str(corrupt), str(tmp_path / "in" / "missing.png")] + good[2:]
    return script, inputs, good, tmp_path / "out"


def check(results, script, inputs, good, out, tmp_path):
    assert [r.input for r in results] == inputs
    failed = {r.input for r in results if r.error}
    assert failed == set(inputs) - set(good)
    for r in results:
        if r.error:
            assert r.input in r.error and not os.path.exists(r.folder)
            continue
        assert sorted(os.path.basename(p) for p in r.written) == ["color.png", "grey.rgba"]
        if CLI:
            expected = tmp_path / "cli" / os.path.basename(r.folder)
            subprocess.run([CLI, "edit", str(script), "--input", r.input, "-o", str(expected), "--quiet"], check=True)
            assert (expected / "grey.rgba").read_bytes() == open(os.path.join(r.folder, "grey.rgba"), "rb").read()
            mine = _pixels(os.path.join(r.folder, "color.png"))
            assert np.array_equal(mine, _pixels(str(expected / "color.png"))), r.input


def _pixels(path):
    import OpenImageIO as oiio
    inp = oiio.ImageInput.open(path)
    data = inp.read_image("uint8")
    inp.close()
    return data


def test_batch_in_this_process(ed, frames, tmp_path, caplog):
    script, inputs, good, out = frames
    with caplog.at_level(logging.ERROR, logger="lumabrush"):
        results = lumabrush.batch(script, inputs, out, progress=False)
    check(results, script, inputs, good, out, tmp_path)
    assert sum("corrupt.png" in m for m in caplog.messages) == 1
    assert not ed.closed  # the open Editor was used and stays open


def test_a_refused_script_runs_nothing(ed, frames):
    script, inputs, _, out = frames
    script.write_text(json.dumps({"ops": [{"op": "output", "format": "color", "path": "a.bmp"}]}))
    with pytest.raises(lumabrush.LumabrushError, match=r"ops\[0\]\.path: unsupported output extension"):
        lumabrush.batch(script, inputs, out, progress=False)
    assert not out.exists()


def test_outputs_every_input_would_write_are_refused(ed, frames, tmp_path):
    """An absolute output path, or one leaving the input's folder, is one file for all
    inputs: each would replace the one before, so the batch is refused before it runs."""
    script, inputs, _, out = frames
    for shared in (str(tmp_path / "all.png"), "../all.png"):
        script.write_text(json.dumps({"ops": [{"op": "output", "format": "color", "path": "own.png"},
                                              {"op": "output", "format": "color", "path": shared}]}))
        with pytest.raises(ValueError, match=r"would both write .*\(ops\[1\]\.path; with several inputs"):
            lumabrush.batch(script, inputs, out, progress=False)
        assert not out.exists() and not (tmp_path / "all.png").exists()
    lumabrush.batch(script, inputs[:1], out, progress=False)   # one input may write anywhere
    assert (out / "all.png").exists()


def test_inputs_of_the_same_name_are_refused():
    assert lumabrush.batches.frame_folders(["a/x.png", "c/y.hdr"], "out") == ["out/x", "out/y"]
    with pytest.raises(ValueError, match=r'"a/x.png" and "d/x.jpg" would write the same outputs \("x"\)'):
        lumabrush.batch("edit.json", ["a/x.png", "c/y.hdr", "d/x.jpg"], "out")


def test_batch_on_a_two_worker_local_cluster(frames, tmp_path, monkeypatch):
    distributed = pytest.importorskip("distributed")
    import dask
    # The workers are new processes: they find the package as this one does.
    monkeypatch.setenv("PYTHONPATH", os.pathsep.join(filter(None, [os.path.join(ROOT, "python"),
                                                                   os.environ.get("PYTHONPATH")])))
    script, inputs, good, out = frames
    # The workers' scratch space (else a dask-worker-space folder in the system's temporary
    # folder, kept after the cluster ends) goes with the test's own folder.
    with dask.config.set({"temporary-directory": str(tmp_path / "dask")}), \
            distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1, dashboard_address=None,
                                     host="127.0.0.1", silence_logs=logging.ERROR) as cluster, \
            distributed.Client(cluster) as client:
        results = lumabrush.batch(script, inputs, out, client=client, progress=True)
        editors = client.run(lumabrush.batches.worker_editors)
    check(results, script, inputs, good, out, tmp_path)
    # Each worker process made at most one Editor and reused it for all of its frames.
    assert len(editors) == 2 and set(editors.values()) <= {0, 1} and sum(editors.values()) >= 1
