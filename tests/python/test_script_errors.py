"""One validation for both: every bad script of tests/common/edit_script_errors.json is
refused by `lumabrush edit` and by Editor.run_script with the same single line, and
nothing is written."""

import json
import os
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
