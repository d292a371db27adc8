"""Replaying JSON edit scripts: the format, the checks, the messages and the library calls
of `lumabrush edit`.

The whole script is checked before anything is loaded or written; an error is one line
naming the file and the field ("edit.json: ops[3].radius: expected an integer"), the same
line the command-line editor prints (tests/common/edit_script_errors.json holds the cases
both are held to)."""

import collections
import json
import math
import os
import re
import stat
import struct

from . import codes as c
from . import image_files
from .messages import escape, printable, quoted
from .vocabulary import (APPLY_MODES, BRUSH_MODES, FLOAT32_MAX, INT32_MAX, INT32_MIN, OUTPUT_FORMATS,
                         PARAMETERS, LumabrushError)

MAX_SCRIPT_BYTES = 64 << 20
OP_FIELDS = {
    "stroke": ("op", "mode", "radius", "softness", "intensity", "points"),
    "apply": ("op", "mode"),
    "commit": ("op",),
    "discard": ("op",),
    "process": ("op",),
    "output": ("op", "format", "path", "depth", "quality", "float"),
    "set": ("op", "param", "value"),
}
OP_NAMES = "stroke, apply, commit, discard, process, output, set"


Script = collections.namedtuple("Script", "input precision params ops")


class ScriptError(LumabrushError):
    """A script refused before anything was loaded or written."""


class _Failure(Exception):
    def __init__(self, where, message):
        super().__init__(where, message)
        self.where, self.message = where, message


def _fail(where, message):
    raise _Failure(where, message)


def _field(where, key):
    key = escape(key)
    return f"{where}.{key}" if where else key


def _type_name(v):
    if v is None:
        return "null"
    if isinstance(v, bool):
        return "a boolean"
    if isinstance(v, (int, float)):
        return "a number"
    if isinstance(v, str):
        return "a string"
    if isinstance(v, list):
        return "an array"
    if isinstance(v, dict):
        return "an object"
    return "an unsupported value"


def _expected(where, what, got):
    _fail(where, f"expected {what}, got {_type_name(got)}")


def _is_number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def _sorted_items(obj):
    # The command-line editor's JSON objects iterate their keys in sorted (byte) order.
    return sorted(obj.items(), key=lambda kv: kv[0].encode("utf-8", "surrogatepass"))


def _check_keys(obj, where, allowed, owner):
    for k, _ in _sorted_items(obj):
        if k not in allowed:
            _fail(_field(where, k), f"unknown field ({owner} takes: {', '.join(allowed)})")


def _required(obj, where, key):
    if key not in obj:
        _fail(_field(where, key), "missing field")
    return obj[key]


def _number(v, where):
    if not _is_number(v):
        _expected(where, "a number", v)
    return float(v)


def _string(v, where):
    if not isinstance(v, str):
        _expected(where, "a string", v)
    if not v:
        _fail(where, "expected a non-empty string")
    return v


def _path_string(v, where):
    s = _string(v, where)
    if "\0" in s:
        _fail(where, "expected a path without NUL characters")
    return s


def _integer(v, where):
    if not _is_number(v):
        _expected(where, "an integer", v)
    if v != math.floor(v):
        _fail(where, "expected an integer")
    if not INT32_MIN <= v <= INT32_MAX:
        _fail(where, "integer out of range")
    return int(v)


def _format_bound(x):
    return f"{x:g}"


def _float_in(v, where, lo, hi, lo_open):
    x = _number(v, where)
    if x < lo or x > hi or (lo_open and x == lo):
        _fail(where, f"expected a number in {'(' if lo_open else '['}{_format_bound(lo)}, {_format_bound(hi)}]")
    return x


def _choose(v, where, what, choices):
    s = _string(v, where)
    if s not in choices:
        _fail(where, f"unknown {what} {quoted(s)} (expected one of: {', '.join(choices)})")
    return choices[s]


def check_param_value(name, value):
    """The reason a parameter value is refused, or None."""
    if not math.isfinite(value):
        return "expected a finite number"
    if PARAMETERS[name][1] is bool:
        if value != math.floor(value) or not INT32_MIN <= value <= INT32_MAX:
            return "expected an integer (0 or 1)"
    elif abs(value) > FLOAT32_MAX:
        return "value out of range"
    return None


def _param(name, value, where_name, where_value):
    if name not in PARAMETERS:
        _fail(where_name, f"unknown parameter {quoted(name)} (known: {', '.join(PARAMETERS)})")
    flag = PARAMETERS[name][1] is bool
    if flag and isinstance(value, bool):
        return name, 1 if value else 0
    if not _is_number(value):
        _expected(where_value, "an integer or a boolean" if flag else "a number", value)
    reason = check_param_value(name, float(value))
    if reason:
        _fail(where_value, reason)
    return name, float(value)


def _extension_reason(path, kind, extensions, listed):
    ext = os.path.splitext(path)[1]
    if ext.lower() not in extensions:
        return f"unsupported {kind} extension {quoted(ext or '(none)')} (expected {listed})"
    return None


def check_input_path(path):
    """The reason an input path is refused, or None. Only regular files are opened (a FIFO
    would block the open)."""
    reason = _extension_reason(path, "input", image_files.INPUT_EXTENSIONS, image_files.INPUT_EXTENSIONS_TEXT)
    if reason:
        return reason
    f, reason = _open_regular(path)
    if f is not None:
        f.close()
    return reason


def check_output_path(path):
    """The reason an output path is refused, or None. Missing folders are made at write time."""
    reason = _extension_reason(path, "output", image_files.OUTPUT_EXTENSIONS, image_files.OUTPUT_EXTENSIONS_TEXT)
    if reason:
        return reason
    if os.path.isdir(path):
        return f"{quoted(path)} is a directory"
    # The nearest existing folder must be one, and writable: found before anything runs
    # rather than after a long replay.
    parent = os.path.dirname(path)
    while parent:
        if os.path.exists(parent):
            if not os.path.isdir(parent):
                return f"{quoted(parent)} is not a directory"
            error = _access_error(parent, os.W_OK | os.X_OK)
            if error:
                return f"{quoted(parent)} is not writable: {os.strerror(error)}"
            break
        up = os.path.dirname(parent)
        if up == parent:
            break
        parent = up
    return None


def _access_error(path, mode):
    """The errno access(2) gives for path and mode, or 0."""
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.access(os.fsencode(path), mode) == 0:
        return 0
    return ctypes.get_errno()


def _join(base, p):
    return p if os.path.isabs(p) or not base else os.path.join(base, p)


# --- JSON, read as the command-line editor reads it ------------------------------------------------

class _Object(dict):
    """A JSON object that remembers its first repeated key."""
    duplicate = None


def _object_hook(pairs):
    obj = _Object()
    for k, v in pairs:
        if k in obj and obj.duplicate is None:
            obj.duplicate = (k, len(obj))
        obj[k] = v
    obj.order = [k for k, _ in pairs]
    return obj


def _find_duplicate(value, where):
    """The location of the first repeated key in document order, or None."""
    if isinstance(value, _Object):
        seen = set()
        for k in value.order:
            if k in seen:
                return _field(where, k)
            seen.add(k)
            found = _find_duplicate(value[k], _field(where, k))
            if found:
                return found
    elif isinstance(value, list):
        for i, item in enumerate(value):
            found = _find_duplicate(item, f"{where}[{i}]")
            if found:
                return found
    return None


class _Overflow(Exception):
    def __init__(self, text):
        super().__init__(text)
        self.text = text


def _parse_float(text):
    v = float(text)
    if math.isinf(v):
        raise _Overflow(text)
    return v


def _parse_int(text):
    v = int(text)
    if -2**63 <= v < 2**64:
        return v
    return _parse_float(text)  # beyond 64 bits the number is held as a double


class _Constant(Exception):
    """NaN, Infinity or -Infinity, which JSON does not have."""


def _parse_constant(text):
    raise _Constant(text)


_STRING_OR_CONSTANT = re.compile(r'"(?:[^"\\]|\\.)*"|NaN|-?Infinity')


def _constant_error(text):
    """The parse error of the first NaN/Infinity outside a string, at the position the
    command-line editor gives (its first letter)."""
    for m in _STRING_OR_CONSTANT.finditer(text):
        if m.group(0)[0] != '"':
            pos = m.start() + (1 if m.group(0)[0] == "-" else 0)
            line = text.count("\n", 0, pos) + 1
            column = pos - (text.rfind("\n", 0, pos) + 1) + 1
            return f"parse error at line {line}, column {column}: invalid literal"
    return "parse error: invalid literal"


def parse_json(text):
    return json.loads(text, object_pairs_hook=_object_hook, parse_float=_parse_float, parse_int=_parse_int,
                      parse_constant=_parse_constant)


def _open_regular(path):
    """A file object of the regular file at path, opened without waiting (a FIFO would
    block), or the reason it is refused."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    except OSError as e:
        return None, f"cannot open {quoted(path)}: {e.strerror}"
    mode = os.fstat(fd).st_mode
    if not stat.S_ISREG(mode):
        os.close(fd)
        return None, f"{quoted(path)} is {'a directory' if stat.S_ISDIR(mode) else 'not a regular file'}"
    return os.fdopen(fd, "rb"), None


def _read_text(file):
    f, reason = _open_regular(file)
    if f is None:
        raise ScriptError(printable(f"{file}: {reason}"))
    with f:
        size = os.fstat(f.fileno()).st_size
        if size > MAX_SCRIPT_BYTES:
            raise ScriptError(printable(f"{file}: too large for an edit script ({size} bytes)"))
        try:
            data = f.read(MAX_SCRIPT_BYTES + 1)
        except OSError:
            raise ScriptError(printable(f"{file}: read error")) from None
        if len(data) > MAX_SCRIPT_BYTES:
            raise ScriptError(printable(f"{file}: too large for an edit script (more than {MAX_SCRIPT_BYTES} bytes)"))
    # A byte order mark in front (as some editors write) is not part of the JSON; the
    # command-line editor's parser skips it too.
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as e:
        line = data[:e.start].count(b"\n") + 1
        column = e.start - (data.rfind(b"\n", 0, e.start) + 1) + 1
        raise ScriptError(printable(f"{file}: parse error at line {line}, column {column}: invalid UTF-8")) from None


# No script is deeper than 5 levels; the command-line editor refuses more than this.
MAX_SCRIPT_NESTING = 64
_NESTING_ERROR = f"parse error: arrays and objects nested more than {MAX_SCRIPT_NESTING} levels deep"


def _nesting(root):
    """The depth of arrays and objects in a parsed value, without recursion."""
    deepest, todo = 0, [(root, 1)]
    while todo:
        value, depth = todo.pop()
        items = value.values() if isinstance(value, dict) else value if isinstance(value, list) else None
        if items is None:
            continue
        deepest = max(deepest, depth)
        todo.extend((v, depth + 1) for v in items)
    return deepest


def parse(path, output_dir=None, input_override=None, check_input=True):
    """Reads and checks the script; returns a Script (input path, storage bits, [(param, value)],
    [op]) or raises ScriptError.
    input_override stands for `--input`; check_input=False leaves the input out (a batch
    names its inputs itself and checks each where it runs)."""
    file = os.fsdecode(path)
    if "\0" in file:
        raise ScriptError(printable(f"{file}: the script's path contains a NUL character"))
    if output_dir is not None and "\0" in os.fsdecode(output_dir):
        raise ScriptError(f"{file}: the output folder's path contains a NUL character")
    text = _read_text(file)
    try:
        root = parse_json(text)
    except _Overflow as e:
        raise ScriptError(printable(f"{file}: number overflow parsing '{e.text}'")) from None
    except _Constant:
        raise ScriptError(printable(f"{file}: {_constant_error(text)}")) from None
    except json.JSONDecodeError as e:
        raise ScriptError(printable(f"{file}: parse error at line {e.lineno}, column {e.colno}: {e.msg}")) from None
    except RecursionError:
        # Python's parser recurses for every nested array or object.
        raise ScriptError(printable(f"{file}: {_NESTING_ERROR}")) from None
    if _nesting(root) > MAX_SCRIPT_NESTING:
        raise ScriptError(printable(f"{file}: {_NESTING_ERROR}"))
    try:
        duplicate = _find_duplicate(root, "")
        if duplicate:
            _fail(duplicate, "duplicate field")
        return _check(root, os.path.dirname(file), None if output_dir is None else os.fsdecode(output_dir),
                      input_override, check_input)
    except _Failure as f:
        raise ScriptError(printable(f"{file}: {f.where + ': ' if f.where else ''}{f.message}")) from None



class _DisplayRange:
    """Equal display-range ends would render a threshold instead of a picture: a script
    must keep them apart wherever a process can run (an op of its own, or the one the
    replay makes before a brush call when the queue is full)."""

    def __init__(self):
        self.lo, self.hi = _f32(0.0), _f32(math.log10(200.0))

    def update(self, name, value):
        if name == "display_log_min":
            self.lo = _f32(value)
        elif name == "display_log_max":
            self.hi = _f32(value)

    def check(self, where):
        if self.lo == self.hi:
            _fail(where, f"display_log_min and display_log_max are both {self.lo:g} "
                         "(the ends of the display range must differ)")


def _f32(value):
    return struct.unpack("f", struct.pack("f", value))[0]


def _check(root, base, output_dir, input_override, check_input):
    if not isinstance(root, dict):
        _expected("", "an object", root)
    _check_keys(root, "", ("input", "params", "ops"), "a script")
    if "input" in root:
        _path_string(root["input"], "input")
    if not check_input:
        source = None
    elif input_override is not None:
        source = os.fsdecode(input_override)
    else:
        source = _join(base, _path_string(_required(root, "", "input"), "input"))
    reason = check_input_path(source) if check_input else None
    if reason:
        _fail("--input" if input_override is not None else "input", reason)

    display = _DisplayRange()
    precision = None
    params = []
    if "params" in root:
        raw = root["params"]
        if not isinstance(raw, dict):
            _expected("params", "an object", raw)
        for name, value in _sorted_items(raw):
            w = _field("params", name)
            if name == "precision":
                precision = _integer(value, w)
                if precision not in (16, 32):
                    _fail(w, "expected 16 or 32 (bits of storage)")
                continue
            params.append(_param(name, value, w, w))
            display.update(*params[-1])
        display.check("params")

    out_base = output_dir if output_dir is not None else base
    ops_json = _required(root, "", "ops")
    if not isinstance(ops_json, list):
        _expected("ops", "an array", ops_json)
    ops = []
    for i, j in enumerate(ops_json):
        ops.append(_check_op(j, i, out_base))
        if ops[-1]["op"] == "set":
            display.update(*ops[-1]["param"])
        elif ops[-1]["op"] != "output":
            display.check(f"ops[{i}]")
    if not any(op["op"] == "output" for op in ops):
        _fail("ops", "no output op: the script would write nothing")
    if precision is None:
        # Scene-referred outputs are written as they are stored: 32 bits unless told otherwise.
        precision = 32 if any(op.get("scene") for op in ops) else 16
    return Script(source, precision, params, ops)


def _check_op(j, i, out_base):
    where = f"ops[{i}]"
    if not isinstance(j, dict):
        _expected(where, "an object", j)
    name = _string(_required(j, where, "op"), where + ".op")
    if name not in OP_FIELDS:
        _fail(where + ".op", f"unknown op {quoted(name)} (expected one of: {OP_NAMES})")
    _check_keys(j, where, OP_FIELDS[name], name)
    op = {"op": name}
    if name == "stroke":
        op["mode"] = _choose(_required(j, where, "mode"), where + ".mode", "mode", BRUSH_MODES)
        op["radius"] = _integer(_required(j, where, "radius"), where + ".radius")
        if op["radius"] < 1:
            _fail(where + ".radius", "expected a radius of at least 1 pixel")
        op["softness"] = _float_in(j["softness"], where + ".softness", 0.0, 1.0, False) if "softness" in j else 0.5
        op["intensity"] = (_float_in(j["intensity"], where + ".intensity", 0.0, 1.0, True)
                           if "intensity" in j else 1.0)
        pts = _required(j, where, "points")
        pw = where + ".points"
        if not isinstance(pts, list):
            _expected(pw, "an array of [x, y] points", pts)
        if not pts:
            _fail(pw, "expected at least one point")
        op["points"] = []
        for k, p in enumerate(pts):
            w = f"{pw}[{k}]"
            if not isinstance(p, list) or len(p) != 2:
                _expected(w, "a point [x, y]", p)
            x, y = _number(p[0], w + "[0]"), _number(p[1], w + "[1]")
            if abs(x) > 1e9 or abs(y) > 1e9:
                _fail(w, "coordinate out of range")
            op["points"].append((x, y))
    elif name == "apply":
        op["mode"] = _choose(_required(j, where, "mode"), where + ".mode", "mode", APPLY_MODES)
    elif name == "output":
        op["format"] = _choose(_required(j, where, "format"), where + ".format", "format", OUTPUT_FORMATS)
        p = _path_string(_required(j, where, "path"), where + ".path")
        op["path"] = _join(out_base, p)
        op["as_written"] = p
        reason = check_output_path(op["path"])
        if reason:
            _fail(where + ".path", reason)
        op["depth"], op["quality"], op["float"] = 8, 90, False
        if "depth" in j:
            op["depth"] = _integer(j["depth"], where + ".depth")
            if op["depth"] not in (8, 16):
                _fail(where + ".depth", "expected 8 or 16")
        if "quality" in j:
            op["quality"] = _integer(j["quality"], where + ".quality")
            if not 1 <= op["quality"] <= 100:
                _fail(where + ".quality", "expected 1 to 100")
        if "float" in j:
            if not isinstance(j["float"], bool):
                _expected(where + ".float", "a boolean", j["float"])
            op["float"] = j["float"]
        reason = image_files.output_options_reason(op["path"], op["depth"], op["quality"], op["float"])
        if reason:
            _fail(where, reason)
        op["scene"] = image_files.scene_referred(op["path"], op["float"])
        if op["scene"] and op["format"] != c.FORMAT_COLOR:
            ext = os.path.splitext(op["path"])[1]
            _fail(where + ".format", f"the scene-referred image ({ext}{', float' if op['float'] else ''}) has no "
                                     'grey form: expected "color"')
    elif name == "set":
        pname = _string(_required(j, where, "param"), where + ".param")
        op["param"] = _param(pname, _required(j, where, "value"), where + ".param", where + ".value")
    return op


# --- the replay ---------------------------------------------------------------------------------------

def _set_param(editor, name, value):
    setattr(editor, name, value > 0 if PARAMETERS[name][1] is bool else value)


def run_script(editor, path, output_dir=None, input_override=None):
    """Replays the script at path with editor, as a fresh `lumabrush edit` would: from the
    library's default parameters, with the script's input. Returns the files written."""
    source, precision, params, ops = parse(path, output_dir, input_override)
    image = image_files.read_input(source)
    # A fresh command-line run starts from the defaults, and the decomposition of an
    # input follows the settings the last process() took.
    editor.reset_parameters()
    editor.process()
    if editor.has_storage_choice:
        editor.precision = precision
    image_files.hand_to(editor, source, image)
    for name, value in params:
        _set_param(editor, name, value)
    modes = {v: k for k, v in APPLY_MODES.items()}
    written = []
    for op in ops:
        kind = op["op"]
        if kind == "stroke":
            editor.paint(op["points"], op["radius"], op["softness"], op["intensity"],
                         erase=op["mode"] == c.BRUSH_ERASE)
        elif kind == "apply":
            editor.apply(modes[op["mode"]])
        elif kind == "commit":
            editor.commit()
        elif kind == "discard":
            editor.discard()
        elif kind == "process":
            editor.process()
        elif kind == "set":
            _set_param(editor, *op["param"])
        elif kind == "output":
            image_files.write_output(editor, op, image[2] if len(image) > 2 else None)
            written.append(op["path"])
    return written
