"""Every numeric code the package holds is the header's code of the same name."""

import os
import re

from conftest import ROOT
from lumabrush import codes

DEFINE = re.compile(r"^\s*#\s*define\s+(\w+)\s+((?:0x[0-9A-Fa-f]+)|(?:\d+))\b", re.M)


def header_codes():
    with open(os.path.join(ROOT, "include", "lumabrush.h"), encoding="utf-8") as f:
        return {name: int(value, 0) for name, value in DEFINE.findall(f.read())}


def test_every_code_is_the_headers():
    header = header_codes()
    assert len(header) > 30, "the header's #defines were not found"
    ours = {k: v for k, v in vars(codes).items() if k.isupper()}
    assert len(ours) >= 30
    wrong = {k: (v, header.get(k)) for k, v in ours.items() if header.get(k) != v}
    assert not wrong, f"codes that differ from include/lumabrush.h (package, header): {wrong}"
