"""The benchmark report's band counts per size are the library's."""

import ctypes
import importlib.machinery
import importlib.util
import os

import pytest

from conftest import LIB, ROOT


def bench_report():
    path = os.path.join(ROOT, "scripts", "bench-report")
    loader = importlib.machinery.SourceFileLoader("bench_report", path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("bench_report", loader))
    loader.exec_module(module)
    return module


@pytest.mark.skipif(not LIB, reason="needs the built library")
def test_band_counts_are_the_librarys():
    report = bench_report()
    lib = ctypes.CDLL(LIB)
    lib.GetBandCount.argtypes = [ctypes.c_int, ctypes.c_int]
    lib.GetBandCount.restype = ctypes.c_int
    assert set(report.BANDS) == set(report.SIZES)
    for name, (width, height) in report.SIZES.items():
        assert report.BANDS[name] == lib.GetBandCount(width, height), name
