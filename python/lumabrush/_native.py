"""Loading liblumabrush.so and declaring the thirteen exports for ctypes."""

import ctypes
import os
import sys

LIBRARY_NAMES = ("liblumabrush.so.0", "liblumabrush.so")

# Codes of the public header.
INT_IMAGE_WIDTH = 0x1000
INT_IMAGE_HEIGHT = 0x1001
INT_SPARE_FLAG_A = 0x1002
INT_COMPRESSION_MODE = 0x1003
INT_SHOW_MASK_OUTLINE = 0x1006
INT_SHOW_MASK = 0x1007
INT_SPARE_FLAG_B = 0x1008
FLOAT_SPARE_A = 0x2000
FLOAT_SATURATION = 0x2001
FLOAT_BRUSH_STRENGTH = 0x2002
FLOAT_HALO_SCALE = 0x2003
FLOAT_MEAN_LUMINANCE = 0x2005
FLOAT_BAND_SCALE_MIN = 0x2009
FLOAT_BAND_SCALE_MAX = 0x200A
FLOAT_DISPLAY_LOG_MIN = 0x200B
FLOAT_DISPLAY_LOG_MAX = 0x200C
FLOAT_CONTRAST_COMPRESSION = 0x200D
FORMAT_COLOR = 0x3000
FORMAT_GRAY = 0x3001
FORMAT_LDR_INPUT = 0x3002
APPLY_INCREASE = 0x4000
APPLY_DECREASE = 0x4001
APPLY_RESTORE = 0x4002
BRUSH_PAINT = 0x4100
BRUSH_ERASE = 0x4101
MASK_DISCARD = 0x4200
MASK_COMMIT = 0x4201
MASK_END_STROKE = 0x4202
MIN_SIDE = 6
MAX_PIXELS = 100000000
QUEUE_CAPACITY = 127


def _candidates(explicit):
    if explicit:
        yield explicit
        return
    here = os.path.dirname(os.path.abspath(__file__))
    # Next to the package (an installed copy, or a build tree that put the library there).
    for name in LIBRARY_NAMES:
        yield os.path.join(here, name)
    # The install prefix this package sits in: PREFIX/lib/pythonX.Y/site-packages/lumabrush
    # or PREFIX/share/lumabrush/python/lumabrush.
    parts = here.split(os.sep)
    for depth in range(2, 6):
        prefix = os.sep.join(parts[:-depth])
        for libdir in ("lib", "lib64", os.path.join("lib", "x86_64-linux-gnu")):
            for name in LIBRARY_NAMES:
                yield os.path.join(prefix, libdir, name)
    # A source checkout: python/lumabrush inside the project, built into build/.
    project = os.path.dirname(os.path.dirname(here))
    for name in LIBRARY_NAMES:
        yield os.path.join(project, "build", name)
    # The system prefixes.
    for prefix in (sys.prefix, "/usr/local", "/usr"):
        for libdir in ("lib", os.path.join("lib", "x86_64-linux-gnu")):
            for name in LIBRARY_NAMES:
                yield os.path.join(prefix, libdir, name)


def load(path=None):
    """Loads the library from path, or from the first place that has it."""
    tried = []
    for candidate in _candidates(path):
        if os.path.isfile(candidate):
            lib = ctypes.CDLL(candidate)
            _declare(lib)
            lib.lumabrush_path = candidate
            return lib
        tried.append(candidate)
    raise OSError("liblumabrush.so not found; looked in: " + ", ".join(dict.fromkeys(tried)))


def _declare(lib):
    c_int, c_float, c_char_p, c_void_p = ctypes.c_int, ctypes.c_float, ctypes.c_char_p, ctypes.c_void_p
    signatures = {
        "InitLibrary": ([], c_int),
        "LoadInputHDR": ([c_char_p], c_int),
        "SetInputLDRImage": ([c_int, c_int, c_int, c_void_p], None),
        "BrushAddToMask": ([c_int, c_float, c_float, c_int, c_float, c_float], None),
        "BrushApplyMask": ([c_int], None),
        "BrushClearMask": ([c_int], None),
        "Process": ([c_float], ctypes.c_ubyte),
        "GetOutput": ([c_int, c_void_p], None),
        "SetFloatParam": ([c_int, c_float], None),
        "GetFloatParam": ([c_int], c_float),
        "SetIntParam": ([c_int, c_int], None),
        "GetIntParam": ([c_int], c_int),
        "GetDebugVarName": ([c_int], c_char_p),
    }
    for name, (args, result) in signatures.items():
        fn = getattr(lib, name)
        fn.argtypes = args
        fn.restype = result
