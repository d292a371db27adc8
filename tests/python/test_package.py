"""pip install ./python works offline against the system's numpy and the built library."""

import os
import shutil
import subprocess
import sys

import pytest

from conftest import LIB, ROOT


@pytest.mark.skipif(not LIB, reason="needs the built library")
def test_pip_install_into_a_venv(tmp_path):
    source = tmp_path / "src"
    # A copy: building writes into the source folder.
    shutil.copytree(os.path.join(ROOT, "python"), source,
                    ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
    venv = tmp_path / "venv"
    # The system's pip serves the venv: it sees the system's site packages.
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", "--without-pip", str(venv)], check=True)
    python = str(venv / "bin" / "python")
    subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "-q",
                    str(source)], check=True, cwd=tmp_path)
    check = ("import lumabrush, numpy as np, os; assert lumabrush.__file__.startswith(os.environ['VENV']), "
             "lumabrush.__file__; ed = lumabrush.Editor(); ed.set_image(np.full((8, 8, 3), 9, np.uint8)); "
             "print(ed.render().shape); from importlib.metadata import requires; print(requires('lumabrush'))")
    run = subprocess.run([python, "-c", check], cwd=tmp_path, capture_output=True, text=True,
                         env=dict(os.environ, LUMABRUSH_LIBRARY=LIB, VENV=str(venv)))
    assert run.returncode == 0, run.stderr
    lines = run.stdout.strip().splitlines()
    assert lines[-2] == "(8, 8, 3)"
    assert "numpy" in lines[-1]  # declared (and found among the system's packages by the install)
