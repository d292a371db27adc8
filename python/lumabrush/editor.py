"""The Editor: one image, a brush, band-range contrast edits and renderings."""

import os
import threading

import numpy as np

from . import _native as n


class LumabrushError(RuntimeError):
    """A refused input, a failed load or a library that cannot run."""


# Parameters by their edit-script names: (code, kind).
PARAMETERS = {
    "saturation": (n.FLOAT_SATURATION, float),
    "brush_strength": (n.FLOAT_BRUSH_STRENGTH, float),
    "halo_scale": (n.FLOAT_HALO_SCALE, float),
    "band_scale_min": (n.FLOAT_BAND_SCALE_MIN, float),
    "band_scale_max": (n.FLOAT_BAND_SCALE_MAX, float),
    "display_log_min": (n.FLOAT_DISPLAY_LOG_MIN, float),
    "display_log_max": (n.FLOAT_DISPLAY_LOG_MAX, float),
    "contrast_compression": (n.FLOAT_CONTRAST_COMPRESSION, float),
    "spare_a": (n.FLOAT_SPARE_A, float),
    "compression_mode": (n.INT_COMPRESSION_MODE, bool),
    "show_mask_outline": (n.INT_SHOW_MASK_OUTLINE, bool),
    "show_mask": (n.INT_SHOW_MASK, bool),
    "spare_flag_a": (n.INT_SPARE_FLAG_A, bool),
    "spare_flag_b": (n.INT_SPARE_FLAG_B, bool),
}

APPLY_MODES = {"increase": n.APPLY_INCREASE, "decrease": n.APPLY_DECREASE, "restore": n.APPLY_RESTORE}

_lock = threading.Lock()
_instance = None


def _parameter_property(name):
    code, kind = PARAMETERS[name]

    def getter(self):
        self._owner_only()
        if kind is bool:
            return bool(self._lib.GetIntParam(code))
        return float(self._lib.GetFloatParam(code))

    def setter(self, value):
        self._owner_only()
        if kind is bool:
            self._lib.SetIntParam(code, 1 if value else 0)
        else:
            value = float(value)
            if value != value or value in (float("inf"), float("-inf")):
                raise ValueError(f"{name} must be a finite number, got {value}")
            self._lib.SetFloatParam(code, value)

    return property(getter, setter, doc=f"The {name} parameter; takes effect at the next process().")


class Editor:
    """The library holds one image, so there is one Editor per process.

    Threading: the thread that creates the Editor owns the GPU context; every method
    except paint(), apply(), commit(), discard() and end_stroke() must be called on it.
    Those brush methods may be called from any thread, also while process() runs.
    """

    def __init__(self, library=None):
        global _instance
        with _lock:
            if _instance is not None:
                raise LumabrushError("an Editor already exists in this process (the library holds one image)")
            self._lib = n.load(library)
            if self._lib.InitLibrary() != 1:
                raise LumabrushError("the GPU device could not be initialised (see standard error)")
            _instance = self
        self._owner = threading.get_ident()
        self._queued = 0
        self._queue_cond = threading.Condition()
        self._hdr = False
        self._has_input = False

    # --- threads -------------------------------------------------------------
    def _owner_only(self):
        if threading.get_ident() != self._owner:
            raise LumabrushError("this call must be made on the thread that created the Editor")

    def _queue_event(self, call, *args):
        # The brush queue holds 127 events: on the owner thread, process before it would
        # overflow; on another thread, wait for the owner's next process().
        with self._queue_cond:
            while self._queued >= n.QUEUE_CAPACITY:
                if threading.get_ident() == self._owner:
                    self._lib.Process(0.0)
                    self._queued = 0
                else:
                    self._queue_cond.wait()
            call(*args)
            self._queued += 1

    # --- input ---------------------------------------------------------------
    def load_hdr(self, path):
        """Loads a Radiance .hdr/.pic file; raises LumabrushError when it is refused."""
        self._owner_only()
        data = os.fsencode(path)
        if self._lib.LoadInputHDR(data) != 1:
            raise LumabrushError(f"{path}: could not be loaded as a Radiance image (see standard error)")
        self._after_input(hdr=True)

    def set_image(self, array):
        """Sets an 8-bit image: a uint8 array of shape H x W x 3 or H x W x 4 (R, G, B[, A])."""
        self._owner_only()
        a = np.asarray(array)
        if a.dtype != np.uint8:
            raise TypeError(f"set_image takes a uint8 array, got {a.dtype}")
        if a.ndim != 3 or a.shape[2] not in (3, 4):
            raise ValueError(f"set_image takes an H x W x 3 or H x W x 4 array, got shape {a.shape}")
        h, w = a.shape[0], a.shape[1]
        if min(w, h) < n.MIN_SIDE or w * h > n.MAX_PIXELS:
            raise ValueError(f"image of {w} x {h} is outside the limits (sides at least {n.MIN_SIDE}, "
                             f"at most {n.MAX_PIXELS} pixels)")
        rgba = np.empty((h, w, 4), dtype=np.uint8)
        rgba[:, :, :3] = a[:, :, :3]
        rgba[:, :, 3] = a[:, :, 3] if a.shape[2] == 4 else 255
        rgba = np.ascontiguousarray(rgba)
        self._lib.SetInputLDRImage(n.FORMAT_LDR_INPUT, w, h, rgba.ctypes.data)
        if self._lib.GetIntParam(n.INT_IMAGE_WIDTH) != w or self._lib.GetIntParam(n.INT_IMAGE_HEIGHT) != h:
            raise LumabrushError(f"the library refused the {w} x {h} image (see standard error)")
        self._after_input(hdr=False)

    def _after_input(self, hdr):
        with self._queue_cond:
            self._queued = 0
            self._queue_cond.notify_all()
        self._hdr = hdr
        self._has_input = True

    # --- processing and output -------------------------------------------------
    def process(self):
        """Carries out the queued brush events with the current parameters."""
        self._owner_only()
        with self._queue_cond:
            self._lib.Process(0.0)
            self._queued = 0
            self._queue_cond.notify_all()

    def render(self, gray=False, raw=False):
        """The rendering as a uint8 H x W x 4 array.

        By default R, G, B, 255 in the right colours; raw=True gives the bytes exactly as
        the library wrote them (blue, green, red first for a Radiance input)."""
        self._owner_only()
        self._require_input()
        out = np.zeros((self.height, self.width, 4), dtype=np.uint8)
        self._lib.GetOutput(n.FORMAT_GRAY if gray else n.FORMAT_COLOR, out.ctypes.data)
        if not raw and self._hdr:
            out = np.ascontiguousarray(out[:, :, [2, 1, 0, 3]])
        return out

    def _require_input(self):
        if not self._has_input:
            raise LumabrushError("no image: call load_hdr() or set_image() first")

    # --- brush (any thread) ----------------------------------------------------
    def paint(self, points, radius, softness=0.5, intensity=1.0, erase=False):
        """Paints (or erases) one stroke through the points [(x, y), ...], pixel units."""
        self._require_input()
        pts = np.asarray(points, dtype=np.float64)
        if pts.ndim != 2 or pts.shape[1] != 2:
            raise ValueError(f"points must be a sequence of (x, y) pairs, got shape {pts.shape}")
        if int(radius) != radius or radius <= 0:
            raise ValueError(f"radius must be a positive whole number of pixels, got {radius}")
        mode = n.BRUSH_ERASE if erase else n.BRUSH_PAINT
        for x, y in pts:
            self._queue_event(self._lib.BrushAddToMask, mode, float(x), float(y), int(radius),
                              float(softness), float(intensity))
        self.end_stroke()

    def end_stroke(self):
        """Lifts the pen: the next point starts a new stroke."""
        self._require_input()
        self._queue_event(self._lib.BrushClearMask, n.MASK_END_STROKE)

    def apply(self, mode="increase"):
        """Applies the mask to the band range: "increase", "decrease" or "restore"."""
        self._require_input()
        if mode not in APPLY_MODES:
            raise ValueError(f"apply mode must be one of {sorted(APPLY_MODES)}, got {mode!r}")
        self._queue_event(self._lib.BrushApplyMask, APPLY_MODES[mode])

    def commit(self):
        self._require_input()
        self._queue_event(self._lib.BrushClearMask, n.MASK_COMMIT)

    def discard(self):
        self._require_input()
        self._queue_event(self._lib.BrushClearMask, n.MASK_DISCARD)

    # --- read-only properties -------------------------------------------------
    @property
    def width(self):
        return int(self._lib.GetIntParam(n.INT_IMAGE_WIDTH))

    @property
    def height(self):
        return int(self._lib.GetIntParam(n.INT_IMAGE_HEIGHT))

    @property
    def mean_luminance(self):
        return float(self._lib.GetFloatParam(n.FLOAT_MEAN_LUMINANCE))

    def run_script(self, path, output_dir=None):
        """Replays a JSON edit script exactly as `lumabrush edit` does."""
        from .script import run_script

        return run_script(self, path, output_dir)


for _name in PARAMETERS:
    setattr(Editor, _name, _parameter_property(_name))
