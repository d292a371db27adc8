"""The binding's tests run against the real library (LUMABRUSH_LIBRARY) and, for the
comparisons, the command-line editor (LUMABRUSH_CLI). The library holds one image, so the
tests share one Editor; a test that closes it gets a new one at the next `ed`."""

import os
import sys

import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "python"))

import lumabrush  # noqa: E402

LIB = os.environ.get("LUMABRUSH_LIBRARY")
CLI = os.environ.get("LUMABRUSH_CLI")
SAMPLE = os.environ.get("LUMABRUSH_SAMPLE")

_open = []


@pytest.fixture
def ed():
    if not _open or _open[0].closed:
        _open[:] = [lumabrush.Editor(LIB)]
    editor = _open[0]
    editor.reset_parameters()
    editor.process()
    return editor
