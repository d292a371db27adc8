"""One validation for both: every bad script of tests/common/edit_script_errors.json is
refused by `lumabrush edit` and by Editor.run_script with the same single line, and
nothing is written."""

import json
import os
import shutil
import subprocess

import numpy as np
import pytest

import lumabrush
from conftest import CLI, ROOT
from lumabrush import image_files

with open(os.path.join(ROOT, "tests", "common", "edit_script_errors.json"), encoding="utf-8") as f:
    CASES = json.load(f)["cases"]


@pytest.fixture
def folder(tmp_path):
    image_files.write_image(str(tmp_path / "in.png"), np.full((16, 16, 3), 100, dtype=np.uint8))
    (tmp_path / "adir.png").mkdir()
    (tmp_path / "notdir").write_text("a file")
    before = sorted(os.listdir(tmp_path))
    (tmp_path / "s.json").write_bytes(b"")
    yield tmp_path
    assert sorted(p for p in os.listdir(tmp_path) if p != "s.json") == before, "something was written"


def check_line(line, case):
    if case.get("prefix"):
        assert line.startswith(case["message"]), line
    else:
        assert line == case["message"]


@pytest.mark.parametrize("case", CASES, ids=[c["name"] for c in CASES])
def test_run_script_refuses(ed, folder, monkeypatch, case):
    (folder / "s.json").write_text(case["script"], encoding="utf-8")
    monkeypatch.chdir(folder)
    with pytest.raises(lumabrush.LumabrushError) as refused:
        ed.run_script("s.json")
    check_line(str(refused.value), case)


@pytest.mark.skipif(not CLI, reason="needs the command-line editor")
@pytest.mark.parametrize("case", CASES, ids=[c["name"] for c in CASES])
def test_command_line_refuses(folder, case):
    (folder / "s.json").write_text(case["script"], encoding="utf-8")
    run = subprocess.run([CLI, "edit", "s.json"], cwd=folder, capture_output=True, text=True)
    assert run.returncode != 0
    lines = run.stderr.splitlines()
    assert len(lines) == 1, run.stderr
    check_line(lines[0], case)


def test_deep_nesting_is_a_refusal_like_any_other(ed, folder, monkeypatch):
    """Far deeper than the table's case: Python's parser recursed for each level and
    raised RecursionError; the command-line editor took memory with the square of the
    depth. Both refuse it at once with one line."""
    monkeypatch.chdir(folder)
    for script in ("[" * 100000 + "]" * 100000,
                   '{"input": "in.png", "params": ' + "[" * 100000 + "]" * 100000 + ', "ops": []}'):
        (folder / "s.json").write_text(script)
        with pytest.raises(lumabrush.LumabrushError) as refused:
            ed.run_script("s.json")
        assert str(refused.value) == "s.json: parse error: arrays and objects nested more than 64 levels deep"
        if CLI:
            run = subprocess.run([CLI, "edit", "s.json"], cwd=folder, capture_output=True, text=True, timeout=60)
            assert run.returncode == 1 and run.stderr.splitlines() == [str(refused.value)], run.stderr


@pytest.mark.skipif(not CLI, reason="needs the command-line editor")
def test_a_script_with_a_byte_order_mark_runs_as_the_command_line_editor_runs_it(ed, folder, monkeypatch):
    monkeypatch.chdir(folder)
    script = '{"input": "in.png", "ops": [{"op": "output", "format": "color", "path": "out/a.png"}]}'
    (folder / "s.json").write_bytes(b"\xef\xbb\xbf" + script.encode())
    ed.run_script("s.json", output_dir="py")
    subprocess.run([CLI, "-q", "edit", "s.json", "-o", "cli"], cwd=folder, check=True)
    assert (folder / "py/out/a.png").read_bytes() == (folder / "cli/out/a.png").read_bytes()
    for side in ("py", "cli"):
        shutil.rmtree(folder / side)   # the fixture checks that the folder holds what it held
