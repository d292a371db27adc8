"""Transfer functions undone in 32-bit floats, step for step as the command-line editor
undoes them, so that a 16-bit or float file gives the library the same floats from both."""

import ctypes
import ctypes.util

import numpy as np

F = np.float32

_libm = ctypes.CDLL(ctypes.util.find_library("m") or "libm.so.6")
_libm.powf.restype = ctypes.c_float
_libm.powf.argtypes = [ctypes.c_float, ctypes.c_float]


def powf(base, exponent):
    """base ** exponent in 32-bit floats, each value the C library's powf of it, as the
    command-line editor's std::pow gives. numpy's own float32 power (SIMD code on many
    machines) differs from it in the last bit for about a fifth of the values. powf runs
    once for each distinct value: at most 65536 for samples of 16 bits."""
    base = np.asarray(base, dtype=F)
    values, index = np.unique(base, return_inverse=True)
    e = float(F(exponent))
    call = _libm.powf
    table = np.fromiter((call(v, e) for v in values.tolist()), dtype=F, count=len(values))
    return table[index].reshape(base.shape)


# The float every 16-bit sample k becomes, as OpenImageIO and the Editor make it: k * (1 / 65535).
_CODES = np.arange(65536, dtype=F) * F(1.0 / 65535.0)
_tables = {}


def _decoded(v, key, decode):
    """decode(v), from a table of every 16-bit code's decoding when each value of v is
    one of those codes (16-bit files and arrays; powf for each value is slow for many),
    otherwise value by value."""
    v = np.asarray(v, dtype=F)
    k = np.rint(np.nan_to_num(np.clip(v, F(0), F(1))) * F(65535.0)).astype(np.int32)
    if np.array_equal(_CODES[k], v):
        if key not in _tables:
            _tables[key] = decode(_CODES)
        return _tables[key][k]
    return decode(v)


def _srgb(v):
    with np.errstate(invalid="ignore"):
        return np.where(v <= F(0.04045), v / F(12.92), powf((v + F(0.055)) / F(1.055), F(2.4))).astype(F)


def _rec709(v):
    with np.errstate(invalid="ignore"):
        return np.where(v < F(0.081), v / F(4.5), powf((v + F(0.099)) / F(1.099), F(1.0) / F(0.45))).astype(F)


def srgb_to_linear(v):
    """sRGB-encoded values in [0, 1] (float32) to linear light."""
    return _decoded(v, "sRGB", _srgb)


def rec709_to_linear(v):
    return _decoded(v, "Rec. 709", _rec709)


def gamma_to_linear(v, gamma):
    def decode(x):
        with np.errstate(invalid="ignore"):
            return np.where(x > F(0), powf(x, F(gamma)), x).astype(F)
    return _decoded(v, ("gamma", float(F(gamma))), decode)


def transfer_for(colour_space, floating_point):
    """(name, function) of the transfer a file's colour space names: integer samples are
    sRGB-encoded and float samples linear unless the file says otherwise."""
    cs = (colour_space or "").lower()
    if cs.startswith("gamma"):
        try:
            g = float(np.float32(_leading_float(cs[5:])))
        except ValueError:
            g = None
        if g is not None and np.isfinite(g) and g > 0:
            return f"gamma {g:g}", lambda v: gamma_to_linear(v, g)
    if "srgb" in cs and "lin" not in cs:
        return "sRGB", srgb_to_linear
    if cs.startswith("lin") or cs in ("scene_linear", "acescg", "aces"):
        return "none (linear)", lambda v: np.asarray(v, dtype=F)
    if cs == "rec709" and not floating_point:
        return "Rec. 709", rec709_to_linear
    if floating_point:
        return "none (linear)", lambda v: np.asarray(v, dtype=F)
    return "sRGB", srgb_to_linear


def _leading_float(text):
    """The number at the start of text, as strtof reads it; ValueError without one."""
    import re
    m = re.match(r"\s*[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?", text)
    if not m:
        raise ValueError(text)
    return float(m.group(0))
