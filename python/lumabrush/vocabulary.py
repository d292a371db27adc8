"""Names shared by the Editor and the edit-script replay: the error type, the
parameters by their script names, and the brush, apply and output vocabularies."""

from . import codes as c


class LumabrushError(RuntimeError):
    """A refused input, a failed load, a refused call or a library that cannot run."""


# Parameters by their edit-script names: (code, kind), in the order the command-line
# editor lists them.
PARAMETERS = {
    "saturation": (c.FLOAT_SATURATION, float),
    "brush_strength": (c.FLOAT_BRUSH_STRENGTH, float),
    "halo_scale": (c.FLOAT_HALO_SCALE, float),
    "band_scale_min": (c.FLOAT_BAND_SCALE_MIN, float),
    "band_scale_max": (c.FLOAT_BAND_SCALE_MAX, float),
    "display_log_min": (c.FLOAT_DISPLAY_LOG_MIN, float),
    "display_log_max": (c.FLOAT_DISPLAY_LOG_MAX, float),
    "contrast_compression": (c.FLOAT_CONTRAST_COMPRESSION, float),
    "compression_mode": (c.INT_COMPRESSION_MODE, bool),
    "show_mask_outline": (c.INT_SHOW_MASK_OUTLINE, bool),
    "show_mask": (c.INT_SHOW_MASK, bool),
    "spare_a": (c.FLOAT_SPARE_A, float),
    "spare_flag_a": (c.INT_SPARE_FLAG_A, bool),
    "spare_flag_b": (c.INT_SPARE_FLAG_B, bool),
}

APPLY_MODES = {"increase": c.APPLY_INCREASE, "decrease": c.APPLY_DECREASE, "restore": c.APPLY_RESTORE}
BRUSH_MODES = {"paint": c.BRUSH_PAINT, "erase": c.BRUSH_ERASE}
OUTPUT_FORMATS = {"color": c.FORMAT_COLOR, "gray": c.FORMAT_GRAY}

# The C interface takes 32-bit ints and floats.
INT32_MIN, INT32_MAX = -2**31, 2**31 - 1
FLOAT32_MAX = 3.4028234663852886e38
