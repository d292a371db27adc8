"""The Editor: one image, a brush, band-range contrast edits and renderings."""

import collections
import logging
import math
import os
import threading

import numpy as np

from . import _native
from . import codes as c
from . import script
from . import transfer
from .vocabulary import (APPLY_MODES, FLOAT32_MAX, INT32_MAX, INT32_MIN, PARAMETERS, LumabrushError)

log = logging.getLogger("lumabrush")
log.addHandler(logging.NullHandler())   # a library's lines show where the host's logging sends them

# Events a thread other than the owner may leave waiting in the Editor for the owner's
# next process(); a call that would go beyond is refused.
PENDING_LIMIT = 1 << 18

_lock = threading.Lock()
_instance = None     # the open Editor, if any
_library = None      # the loaded library, kept for the life of the process
_device_thread = None   # the thread that initialised the device; it owns the context for good
_device_pid = None      # the process it was made in: a child forked after that has no context
_defaults = None     # the parameters as the library started, {name: value}


class _Messages:
    """The library's lines: to the "lumabrush" logger, and to the reason of the call that
    caused them when that call fails (lines are collected per thread while a call runs)."""

    def __init__(self):
        self._local = threading.local()
        self.callback = _native.MESSAGE_HANDLER(self._receive)   # kept: the library holds it for good

    def _receive(self, kind, line, user):
        try:
            text = (line or b"").decode("utf-8", "replace").rstrip("\n")
            level = _LEVELS.get(kind, logging.WARNING)
            log.log(level, "%s", text)
            lines = getattr(self._local, "lines", None)
            if lines is not None and level > logging.INFO:
                lines.append(text)
        except Exception:  # noqa: BLE001 - nothing may escape into the library
            pass

    def capture(self):
        return _Capture(self._local)


class _Capture:
    def __init__(self, local):
        self._local = local

    def __enter__(self):
        self._outer = getattr(self._local, "lines", None)
        self.lines = []
        self._local.lines = self.lines
        return self

    def __exit__(self, *exc):
        self._local.lines = self._outer
        if self._outer is not None:
            self._outer.extend(self.lines)

    def reason(self, fallback="see standard error"):
        return "; ".join(self.lines) if self.lines else fallback


# The library's message kinds, where the header has them, as logging levels.
_LEVELS = {getattr(c, name): level for name, level in (("MESSAGE_INFO", logging.INFO),
                                                       ("MESSAGE_DIAGNOSTIC", logging.WARNING))
           if hasattr(c, name)}
_messages = _Messages()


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
        elif name in _OPEN_ENDED and isinstance(value, (int, float, np.floating)) and math.isinf(value):
            self._lib.SetFloatParam(code, float(value))   # no limit on that side of the band range
        else:
            self._lib.SetFloatParam(code, _float32(value, name))

    return property(getter, setter, doc=f"The {name} parameter; takes effect at the next process().")


# Parameters that take an infinite value.
_OPEN_ENDED = ("band_scale_min", "band_scale_max")


def _float32(value, what):
    """value as a float the C interface can carry, or ValueError."""
    if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise TypeError(f"{what} must be a number, got {type(value).__name__}")
    v = float(value)
    if not math.isfinite(v):
        raise ValueError(f"{what} must be a finite number, got {v}")
    if abs(v) > FLOAT32_MAX:
        raise ValueError(f"{what} is out of range for a 32-bit float: {v}")
    return v


def _int32(value, what):
    """value as a whole number the C interface can carry, or ValueError."""
    if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise TypeError(f"{what} must be a whole number, got {type(value).__name__}")
    if isinstance(value, (float, np.floating)) and not (math.isfinite(value) and value == math.floor(value)):
        raise ValueError(f"{what} must be a whole number, got {value}")
    v = int(value)
    if not INT32_MIN <= v <= INT32_MAX:
        raise ValueError(f"{what} is out of range for a 32-bit integer: {v}")
    return v


def _path_bytes(path, what="path"):
    data = os.fsencode(path)
    if b"\0" in data:
        raise ValueError(f"{what} contains a NUL byte: {path!r}")
    return data


class Editor:
    """The library holds one image, so there is one open Editor per process.

    Threading. The thread that created the first Editor owns the GPU context for the life
    of the process: every method must be called on it, except paint(), end_stroke(),
    apply(), commit() and discard(), which any thread may call at any time, and the
    read-only width, height and mean_luminance, which read values the Editor keeps.
    A call on another thread raises LumabrushError; no call waits for another thread's
    work beyond the duration of one library call.
    In a child process forked after the first Editor was made every call but close() and
    those three properties raises LumabrushError: the GPU context does not survive fork().

    The brush queue. The library holds LUMABRUSH_QUEUE_CAPACITY (127) events between two
    process() calls and drops, with a line, an event that finds it full. The Editor never
    lets that happen: on the owner thread it carries out the waiting events (as process()
    does) before queuing more, so a stroke of any length stays whole; on another thread
    the events beyond the queue's room wait in the Editor, in order, until the owner's next
    process() (or brush call) hands them over. At most PENDING_LIMIT events wait that way;
    a brush call that would go beyond raises LumabrushError and queues nothing. A new
    input drops every waiting event, as the library does.

    close() (or leaving a with block) ends this Editor; a new one may then be created on
    the same thread. The device and the library's image buffers stay for the life of the
    process; the new Editor starts from the library's default parameters and no image.
    """

    def __init__(self, library=None, precision=16):
        global _instance, _library, _device_thread, _device_pid, _defaults
        with _lock:
            if _instance is not None:
                raise LumabrushError("an Editor already exists in this process (the library holds one image); "
                                     "close() it first")
            if _device_thread is not None and _device_thread != threading.get_ident():
                raise LumabrushError("the GPU device belongs to the thread that created the first Editor; "
                                     "create Editors on that thread")
            if _library is None:
                lib = _native.load(library)
                if hasattr(lib, "SetMessageHandler"):
                    lib.SetMessageHandler(_messages.callback, None)
                with _messages.capture() as said:
                    ready = lib.InitLibrary() == 1
                if not ready:
                    raise LumabrushError(f"the GPU device could not be initialised: {said.reason()}")
                _library = lib
                _device_thread = threading.get_ident()
                _device_pid = os.getpid()
                _defaults = {name: _read_parameter(lib, name) for name in PARAMETERS}
            elif library is not None and os.path.abspath(os.fspath(library)) != _library.lumabrush_path:
                raise LumabrushError(f"this process already uses {_library.lumabrush_path}")
            self._lib = _library
            self._owner = _device_thread
            self._closed = False
            self._queue_lock = threading.Lock()
            self._queued = 0
            self._pending = collections.deque()
            self._image = None   # (width, height, mean luminance, radiance byte order)
            self._precision = 16
            self.reset_parameters()
            self.precision = precision
            _instance = self

    # --- life ------------------------------------------------------------------------
    def close(self):
        """Ends this Editor so that a new one can be created, releasing its saved edit states.
        Calling it again does nothing."""
        global _instance
        if self._closed:
            return
        in_device_process = os.getpid() == _device_pid
        if in_device_process:
            self._owner_only()
        with self._queue_lock:
            self._pending.clear()
            # The saved states belong to this Editor's image, which the next Editor does not
            # show: they go, with the device memory they hold.
            if in_device_process and hasattr(self._lib, "ReleaseEditState"):
                self._lib.ReleaseEditState(-1)
        self._closed = True
        with _lock:
            if _instance is self:
                _instance = None

    @property
    def closed(self):
        return self._closed

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # The Editor's own state; any other name must be a property of the class.
    _FIELDS = frozenset({"_lib", "_owner", "_closed", "_queue_lock", "_queued", "_pending", "_image", "_precision"})

    def __setattr__(self, name, value):
        if name not in self._FIELDS and not hasattr(type(self), name):
            raise AttributeError(f"Editor has no attribute {name!r} to set (parameters: {', '.join(PARAMETERS)}, "
                                 "precision)")
        object.__setattr__(self, name, value)

    def reset_parameters(self):
        """Sets every parameter back to the library's default."""
        self._owner_only()
        for name, value in _defaults.items():
            setattr(self, name, value)

    # --- threads -----------------------------------------------------------------------
    def _check_open(self):
        if self._closed:
            raise LumabrushError("this Editor is closed")
        if os.getpid() != _device_pid:
            # The library would do nothing but log a line: an empty rendering, a process()
            # that carries out nothing, brush events that never can be.
            raise LumabrushError("this process was forked after the GPU context was made, and the context does not "
                                 "survive fork(): start worker processes with the \"spawn\" or \"forkserver\" "
                                 "method, or fork before the first Editor")

    def _owner_only(self):
        self._check_open()
        if threading.get_ident() != self._owner:
            raise LumabrushError("this call must be made on the thread that owns the GPU context "
                                 "(the one that created the first Editor); only the brush calls may come "
                                 "from other threads")

    def _queue_events(self, events):
        """Queues the (function, args) events in order, whole or not at all."""
        with self._queue_lock:
            self._check_open()
            if threading.get_ident() == self._owner:
                self._hand_over_pending()
                for fn, args in events:
                    if self._queued >= c.LUMABRUSH_QUEUE_CAPACITY:
                        self._process_locked()
                    fn(*args)
                    self._queued += 1
                return
            room = c.LUMABRUSH_QUEUE_CAPACITY - self._queued if not self._pending else 0
            if len(self._pending) + len(events) - room > PENDING_LIMIT:
                raise LumabrushError(f"brush queue full: {len(self._pending)} events wait for the owner thread's "
                                     f"next process(); this call of {len(events)} events was not queued")
            for fn, args in events:
                if self._pending or self._queued >= c.LUMABRUSH_QUEUE_CAPACITY:
                    self._pending.append((fn, args))
                else:
                    fn(*args)
                    self._queued += 1

    def _hand_over_pending(self):
        # Owner thread, queue lock held: the events other threads left waiting go to the library.
        while self._pending:
            if self._queued >= c.LUMABRUSH_QUEUE_CAPACITY:
                self._process_locked()
            fn, args = self._pending.popleft()
            fn(*args)
            self._queued += 1

    def _process_locked(self):
        self._lib.Process(0.0)
        self._queued = 0

    # --- input -------------------------------------------------------------------------
    def load_hdr(self, path):
        """Loads a Radiance .hdr/.pic file; raises LumabrushError when it is refused."""
        self._owner_only()
        data = _path_bytes(path)
        with self._queue_lock, _messages.capture() as said:
            if self._lib.LoadInputHDR(data) != 1:
                # The library's line names the file; without one, say which file failed.
                error = LumabrushError(said.reason(f"{os.fsdecode(path)}: could not be loaded as a Radiance image"))
                error.lines = said.lines
                raise error
            self._after_input(radiance=True)

    def set_image(self, array):
        """Sets the image from an array of H x W (grey), H x W x 3 (R, G, B) or H x W x 4
        (R, G, B and an alpha that is ignored):

        - uint8: the library's 8-bit input, as an 8-bit file is read;
        - uint16: sRGB-encoded, decoded to linear light and given as floats;
        - float32 or float16: linear, scene-referred light in any units.

        A refused image raises and leaves the current image, its edits and renderings as they were."""
        self._owner_only()
        a = np.asarray(array)
        if not a.dtype.isnative:
            a = a.astype(a.dtype.newbyteorder("="))   # the same values in this machine's byte order
        if a.dtype not in (np.uint8, np.uint16, np.float32, np.float16):
            raise TypeError(f"set_image takes a uint8, uint16, float32 or float16 array, got {a.dtype}")
        if a.ndim not in (2, 3) or (a.ndim == 3 and a.shape[2] not in (3, 4)):
            raise ValueError(f"set_image takes an H x W, H x W x 3 or H x W x 4 array, got shape {a.shape}")
        h, w = a.shape[0], a.shape[1]
        _check_size(w, h)
        rgb = a[:, :, :3] if a.ndim == 3 else a[:, :, None]
        if a.dtype == np.uint8:
            rgba = np.empty((h, w, 4), dtype=np.uint8)
            rgba[:, :, :3] = rgb
            rgba[:, :, 3] = 255
            with self._queue_lock, _messages.capture() as said:
                self._lib.SetInputLDRImage(c.FORMAT_LDR_INPUT, w, h, rgba.ctypes.data)
                if self._lib.GetIntParam(c.INT_IMAGE_WIDTH) != w or self._lib.GetIntParam(c.INT_IMAGE_HEIGHT) != h:
                    raise LumabrushError(f"the library refused the {w} x {h} image: {said.reason()}")
                self._after_input(radiance=False)
            return
        if not hasattr(self._lib, "SetInputHDRImage"):
            raise LumabrushError("this library has no float input (SetInputHDRImage)")
        linear = np.empty((h, w, 3), dtype=np.float32)
        linear[:] = srgb_to_linear(rgb) if a.dtype == np.uint16 else rgb
        with self._queue_lock, _messages.capture() as said:
            if self._lib.SetInputHDRImage(c.FORMAT_HDR_RGB_F32, w, h, linear.ctypes.data) != 1:
                raise LumabrushError(f"the library refused the {w} x {h} image: {said.reason()}")
            # The library renders a float input as it renders a Radiance file: blue, green, red.
            self._after_input(radiance=True)

    def _after_input(self, radiance):
        # Queue lock held. The library dropped its queued events; so does the Editor.
        self._queued = 0
        self._pending.clear()
        image = (int(self._lib.GetIntParam(c.INT_IMAGE_WIDTH)), int(self._lib.GetIntParam(c.INT_IMAGE_HEIGHT)),
                 float(self._lib.GetFloatParam(c.FLOAT_MEAN_LUMINANCE)), radiance)
        self._image = image

    # --- processing and output -------------------------------------------------------------
    def process(self):
        """Carries out the queued brush events (also those other threads left waiting) with
        the current parameters."""
        self._owner_only()
        with self._queue_lock:
            self._hand_over_pending()
            self._process_locked()

    def render(self, kind="color", dtype=None, raw=False):
        """The rendering of the last process().

        kind "color" gives H x W x 3 (R, G, B), "gray" H x W, both display-referred: dtype
        uint8 (the default: the library's 8-bit rendering), uint16 or float32 (the float
        rendering, 0 to 1). kind "hdr" gives the edited scene-referred image, H x W x 3
        float32, linear, in the input's units (no overlay).
        raw=True gives the 8-bit bytes exactly as the library wrote them: H x W x 4, byte 3
        always 255, bytes 0, 1, 2 blue, green, red for a Radiance or float input.
        With show_mask or show_mask_outline the grey rendering carries the mask in colour;
        "gray" gives its red channel then (R = G = B elsewhere)."""
        rgb = self._rendering(kind, dtype, raw)
        return np.ascontiguousarray(rgb[:, :, 0]) if kind == "gray" and not raw else rgb

    def _rendering(self, kind, dtype=None, raw=False):
        # render(), with the three channels of a grey rendering (H x W x 3, R, G, B).
        self._owner_only()
        w, h, _, radiance = self._require_input()
        if kind not in ("color", "gray", "hdr"):
            raise ValueError(f'kind must be "color", "gray" or "hdr", got {kind!r}')
        dtype = np.dtype(dtype if dtype is not None else np.float32 if kind == "hdr" else np.uint8)
        if raw:
            if kind == "hdr" or dtype != np.uint8:
                raise ValueError("raw=True gives the 8-bit colour or grey bytes only")
            return self._output_bytes(kind, w, h)
        if dtype == np.uint8 and kind != "hdr":
            out = self._output_bytes(kind, w, h)
            return np.ascontiguousarray(out[:, :, [2, 1, 0]] if radiance else out[:, :, :3])
        if dtype not in (np.uint16, np.float32) or (kind == "hdr" and dtype != np.float32):
            raise ValueError(f"render(kind={kind!r}) gives {'float32' if kind == 'hdr' else 'uint8, uint16 or float32'}"
                             f", not {dtype}")
        code = getattr(c, {"color": "FORMAT_COLOR_F32", "gray": "FORMAT_GRAY_F32", "hdr": "FORMAT_SCENE_F32"}[kind],
                       None)
        if code is None:
            raise LumabrushError("this library has no float outputs")
        out = np.zeros((h, w, 4), dtype=np.float32)
        self._lib.GetOutput(code, out.ctypes.data)
        values = out[:, :, :3]
        if dtype == np.uint16:
            return np.round(np.clip(values, 0.0, 1.0) * 65535.0).astype(np.uint16)
        return np.ascontiguousarray(values)

    def _output_bytes(self, kind, w, h):
        out = np.zeros((h, w, 4), dtype=np.uint8)
        self._lib.GetOutput(c.FORMAT_GRAY if kind == "gray" else c.FORMAT_COLOR, out.ctypes.data)
        return out

    def _require_input(self):
        self._check_open()
        image = self._image
        if image is None:
            raise LumabrushError("no image: call load_hdr() or set_image() first")
        return image

    # --- brush (any thread) ------------------------------------------------------------------
    def paint(self, points, radius, softness=0.5, intensity=1.0, erase=False):
        """Paints (or erases) one stroke through the points [(x, y), ...], pixel units."""
        self._require_input()
        pts = np.asarray(points, dtype=np.float64)
        if pts.ndim != 2 or pts.shape[1] != 2:
            raise ValueError(f"points must be a sequence of (x, y) pairs, got shape {pts.shape}")
        if not np.all(np.isfinite(pts)) or np.any(np.abs(pts) > 1e9):
            raise ValueError("points must be finite coordinates within +-1e9")
        r = _int32(radius, "radius")
        if r < 1:
            raise ValueError(f"radius must be at least 1 pixel, got {r}")
        s = _float32(softness, "softness")
        i = _float32(intensity, "intensity")
        mode = c.BRUSH_ERASE if erase else c.BRUSH_PAINT
        add = self._lib.BrushAddToMask
        events = [(add, (mode, float(x), float(y), r, s, i)) for x, y in pts]
        events.append((self._lib.BrushClearMask, (c.MASK_END_STROKE,)))
        self._queue_events(events)

    def end_stroke(self):
        """Lifts the pen: the next point starts a new stroke."""
        self._require_input()
        self._queue_events([(self._lib.BrushClearMask, (c.MASK_END_STROKE,))])

    def apply(self, mode="increase"):
        """Applies the mask to the band range: "increase", "decrease" or "restore"."""
        self._require_input()
        if mode not in APPLY_MODES:
            raise ValueError(f"apply mode must be one of {sorted(APPLY_MODES)}, got {mode!r}")
        self._queue_events([(self._lib.BrushApplyMask, (APPLY_MODES[mode],))])

    def commit(self):
        self._require_input()
        self._queue_events([(self._lib.BrushClearMask, (c.MASK_COMMIT,))])

    def discard(self):
        self._require_input()
        self._queue_events([(self._lib.BrushClearMask, (c.MASK_DISCARD,))])

    # --- saved edit states ---------------------------------------------------------------------
    def _edit_states(self):
        self._owner_only()
        if not hasattr(self._lib, "SaveEditState"):
            raise LumabrushError("this library has no saved edit states (SaveEditState)")

    def save_state(self, slot):
        """Saves the edit state so far (what process() has carried out) into slot, 0 to
        LUMABRUSH_EDIT_STATE_SLOTS - 1. Returns the bytes all slots hold together; raises
        LumabrushError when nothing was saved (no image, a slot out of range, out of memory)."""
        self._edit_states()
        self._require_input()
        with self._queue_lock, _messages.capture() as said:
            held = self._lib.SaveEditState(_int32(slot, "slot"))
        if held < 0:
            raise LumabrushError(said.reason(f"edit state {slot} could not be saved"))
        return held

    def restore_state(self, slot):
        """Puts the edit state of slot back (parameters are not part of it). Returns False,
        changing nothing, when the slot is empty or can no longer be restored (a new image,
        or an apply rebuilt the decomposition for a changed halo scale since)."""
        self._edit_states()
        with self._queue_lock:
            return self._lib.RestoreEditState(_int32(slot, "slot")) == 1

    def release_state(self, slot=-1):
        """Empties slot (every slot for -1); returns the bytes the slots still hold."""
        self._edit_states()
        with self._queue_lock:
            return self._lib.ReleaseEditState(_int32(slot, "slot"))

    # --- read-only properties (any thread) -----------------------------------------------------
    @property
    def width(self):
        """Width of the current image, 0 without one."""
        image = self._image
        return image[0] if image else 0

    @property
    def height(self):
        image = self._image
        return image[1] if image else 0

    @property
    def mean_luminance(self):
        image = self._image
        return image[2] if image else 0.0

    @property
    def precision(self):
        """16 or 32: the bits of the floats the luminance chain stores; takes effect at the next input."""
        return self._precision

    @property
    def has_storage_choice(self):
        """True when the library can store the luminance chain in 32-bit floats."""
        return hasattr(c, "INT_STORAGE_32BIT")

    @precision.setter
    def precision(self, bits):
        self._owner_only()
        if bits not in (16, 32) or isinstance(bits, bool):
            raise ValueError(f"precision must be 16 or 32, got {bits!r}")
        code = getattr(c, "INT_STORAGE_32BIT", None)
        if code is None:
            if bits == 32:
                raise LumabrushError("this library has no 32-bit storage")
        else:
            self._lib.SetIntParam(code, 1 if bits == 32 else 0)
        self._precision = bits

    def run_script(self, path, output_dir=None):
        """Replays a JSON edit script exactly as `lumabrush edit` does; returns the files written."""
        self._owner_only()
        return script.run_script(self, path, output_dir)


def _read_parameter(lib, name):
    code, kind = PARAMETERS[name]
    return bool(lib.GetIntParam(code)) if kind is bool else float(lib.GetFloatParam(code))


def srgb_to_linear(encoded):
    """uint16 sRGB-encoded values to linear light in [0, 1], float32, as a 16-bit file is decoded."""
    # OpenImageIO turns 16-bit samples into floats as v * (1 / 65535).
    return transfer.srgb_to_linear(np.asarray(encoded, dtype=np.float32) * np.float32(1.0 / 65535.0))


def _check_size(w, h):
    if min(w, h) < c.LUMABRUSH_MIN_SIDE or w * h > c.LUMABRUSH_MAX_PIXELS:
        raise ValueError(f"image of {w} x {h} is outside the limits (sides at least {c.LUMABRUSH_MIN_SIDE}, "
                         f"at most {c.LUMABRUSH_MAX_PIXELS} pixels)")


for _name in PARAMETERS:
    setattr(Editor, _name, _parameter_property(_name))
