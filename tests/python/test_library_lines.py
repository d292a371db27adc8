"""The library's lines: to the "lumabrush" logger, never to the standard streams, and in
the message of the refusal they explain."""

import logging
import os
import subprocess
import sys

import pytest

import lumabrush
from conftest import LIB, ROOT
from helpers import gradient

pytestmark = pytest.mark.skipif(not hasattr(lumabrush.codes, "MESSAGE_DIAGNOSTIC"),
                                reason="needs the library's message handler")


def test_lines_go_to_logging(ed, caplog):
    with caplog.at_level(logging.INFO, logger="lumabrush"):
        ed.set_image(gradient(24, 40))
    assert any("40x24" in r.getMessage() and r.name == "lumabrush" for r in caplog.records)


def test_a_refusal_carries_the_librarys_reason(ed, tmp_path):
    junk = tmp_path / "junk.hdr"
    junk.write_bytes(b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 5 +X 5\n")
    with pytest.raises(lumabrush.LumabrushError) as refused:
        ed.load_hdr(junk)
    message = str(refused.value)
    assert "junk.hdr" in message and "see standard error" not in message and len(message.splitlines()) == 1


@pytest.mark.skipif(not LIB, reason="needs the built library")
def test_nothing_reaches_the_standard_streams(tmp_path):
    junk = tmp_path / "junk.hdr"
    junk.write_bytes(b"not a radiance file")
    code = ("import numpy as np, lumabrush\n"
            "ed = lumabrush.Editor()\n"
            "ed.set_image(np.full((16, 16, 3), 7, np.uint8)); ed.process(); ed.render()\n"
            "ed.set_image(np.full((16, 16, 3), np.inf, np.float32))\n"
            f"try:\n    ed.load_hdr({str(junk)!r})\nexcept lumabrush.LumabrushError:\n    pass\n")
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         env=dict(os.environ, LUMABRUSH_LIBRARY=LIB, PYTHONPATH=os.path.join(ROOT, "python")))
    assert run.returncode == 0, run.stderr
    assert (run.stdout, run.stderr) == ("", "")
