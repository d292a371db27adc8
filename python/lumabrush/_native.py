"""Loading liblumabrush.so and declaring its exports for ctypes."""

import ctypes
import os
import sys

LIBRARY_NAMES = ("liblumabrush.so.0", "liblumabrush.so")


def _candidates(explicit):
    explicit = explicit or os.environ.get("LUMABRUSH_LIBRARY")
    if explicit:
        yield os.fspath(explicit)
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
            lib.lumabrush_path = os.path.abspath(candidate)
            return lib
        tried.append(candidate)
    if not path and not os.environ.get("LUMABRUSH_LIBRARY"):
        # Last, the dynamic loader's own search (LD_LIBRARY_PATH, the ld.so cache).
        for name in LIBRARY_NAMES:
            try:
                lib = ctypes.CDLL(name)
            except OSError:
                continue
            _declare(lib)
            lib.lumabrush_path = name
            return lib
    raise OSError("liblumabrush.so not found (set LUMABRUSH_LIBRARY to its path); looked in: " +
                  ", ".join(dict.fromkeys(tried)))


# void (*)(int kind, const char* line, void* user)
MESSAGE_HANDLER = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_char_p, ctypes.c_void_p)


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
    # Exports of later library versions, declared when present.
    optional = {
        "SetInputHDRImage": ([c_int, c_int, c_int, c_void_p], c_int),
        "SetMessageHandler": ([MESSAGE_HANDLER, c_void_p], None),
        "GetBandCount": ([c_int, c_int], c_int),
        "SaveEditState": ([c_int], ctypes.c_longlong),
        "RestoreEditState": ([c_int], c_int),
        "ReleaseEditState": ([c_int], ctypes.c_longlong),
    }
    for name, (args, result) in list(signatures.items()) + list(optional.items()):
        if name in optional and not hasattr(lib, name):
            continue
        fn = getattr(lib, name)
        fn.argtypes = args
        fn.restype = result
