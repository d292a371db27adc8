"""Transfer functions undone in 32-bit floats, step for step as the command-line editor
undoes them, so that a 16-bit or float file gives the library the same floats from both."""

import numpy as np

F = np.float32


def srgb_to_linear(v):
    """sRGB-encoded values in [0, 1] (float32) to linear light."""
    v = np.asarray(v, dtype=F)
    with np.errstate(invalid="ignore"):
        return np.where(v <= F(0.04045), v / F(12.92), np.power((v + F(0.055)) / F(1.055), F(2.4))).astype(F)


def rec709_to_linear(v):
    v = np.asarray(v, dtype=F)
    with np.errstate(invalid="ignore"):
        return np.where(v < F(0.081), v / F(4.5), np.power((v + F(0.099)) / F(1.099), F(1.0) / F(0.45))).astype(F)


def gamma_to_linear(v, gamma):
    v = np.asarray(v, dtype=F)
    with np.errstate(invalid="ignore"):
        return np.where(v > F(0), np.power(v, F(gamma)), v).astype(F)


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
