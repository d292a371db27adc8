"""Replaying JSON edit scripts, the same format and the same library calls as `lumabrush edit`.

The whole script is checked before anything is loaded or written; errors name the file,
the op index and the field ("edit.json: ops[3].radius: expected an integer")."""

import json
import math
import os
import struct
import zlib

import numpy as np

from . import _native as n
from .editor import APPLY_MODES, PARAMETERS, LumabrushError

BRUSH_MODES = {"paint": n.BRUSH_PAINT, "erase": n.BRUSH_ERASE}
OUTPUT_FORMATS = {"color": n.FORMAT_COLOR, "gray": n.FORMAT_GRAY}
INPUT_EXTENSIONS = {".hdr", ".pic", ".png", ".jpg", ".jpeg"}
OUTPUT_EXTENSIONS = {".png", ".rgba"}
OP_FIELDS = {
    "stroke": {"op", "mode", "radius", "softness", "intensity", "points"},
    "apply": {"op", "mode"},
    "commit": {"op"},
    "discard": {"op"},
    "process": {"op"},
    "output": {"op", "format", "path"},
    "set": {"op", "param", "value"},
}


class ScriptError(LumabrushError):
    pass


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


class _Checker:
    def __init__(self, file):
        self.file = file

    def fail(self, where, message):
        raise ScriptError(f"{self.file}: {where + ': ' if where else ''}{message}")

    def expected(self, where, what, got):
        self.fail(where, f"expected {what}, got {_type_name(got)}")

    def keys(self, obj, where, allowed, owner):
        for k in obj:
            if k not in allowed:
                self.fail(f"{where}.{k}" if where else k,
                          f"unknown field ({owner} takes: {', '.join(sorted(allowed))})")

    def required(self, obj, where, key):
        if key not in obj:
            self.fail(f"{where}.{key}" if where else key, "missing field")
        return obj[key]

    def number(self, v, where):
        if isinstance(v, bool) or not isinstance(v, (int, float)):
            self.expected(where, "a number", v)
        if not math.isfinite(v):
            self.fail(where, "expected a finite number")
        return float(v)

    def integer(self, v, where):
        if isinstance(v, bool) or not isinstance(v, (int, float)):
            self.expected(where, "an integer", v)
        if v != math.floor(v) or abs(v) > 2**31 - 1:
            self.fail(where, "expected an integer")
        return int(v)

    def string(self, v, where):
        if not isinstance(v, str):
            self.expected(where, "a string", v)
        if not v:
            self.fail(where, "expected a non-empty string")
        return v

    def choose(self, v, where, what, choices):
        v = self.string(v, where)
        if v not in choices:
            self.fail(where, f"unknown {what} \"{v}\" (expected one of: {', '.join(choices)})")
        return choices[v]

    def param(self, name, value, where_name, where_value):
        if name not in PARAMETERS:
            self.fail(where_name, f"unknown parameter \"{name}\" (known: {', '.join(PARAMETERS)})")
        code, kind = PARAMETERS[name]
        if kind is bool and isinstance(value, bool):
            return name, 1 if value else 0
        if kind is bool:
            return name, self.integer(value, where_value)
        return name, self.number(value, where_value)


def _parse(path, output_dir):
    file = str(path)
    check = _Checker(file)
    try:
        with open(path, "r", encoding="utf-8") as f:
            root = json.load(f)
    except OSError as e:
        raise ScriptError(f"{file}: cannot read: {e.strerror}") from None
    except json.JSONDecodeError as e:
        raise ScriptError(f"{file}: invalid JSON at line {e.lineno}, column {e.colno}: {e.msg}") from None
    base = os.path.dirname(os.path.abspath(file))
    out_base = os.path.abspath(output_dir) if output_dir else base
    if not isinstance(root, dict):
        check.expected("", "an object", root)
    check.keys(root, "", {"input", "params", "ops"}, "a script")
    source = check.string(check.required(root, "", "input"), "input")
    source = source if os.path.isabs(source) else os.path.join(base, source)
    if os.path.splitext(source)[1].lower() not in INPUT_EXTENSIONS:
        check.fail("input", "unsupported input extension (expected .hdr, .pic, .png, .jpg or .jpeg)")
    if not os.path.isfile(source):
        check.fail("input", f"cannot open \"{source}\"")
    params = []
    raw_params = root.get("params", {})
    if not isinstance(raw_params, dict):
        check.expected("params", "an object", raw_params)
    for name, value in raw_params.items():
        params.append(check.param(name, value, f"params.{name}", f"params.{name}"))
    ops_json = check.required(root, "", "ops")
    if not isinstance(ops_json, list):
        check.expected("ops", "an array", ops_json)
    ops = []
    for i, j in enumerate(ops_json):
        where = f"ops[{i}]"
        if not isinstance(j, dict):
            check.expected(where, "an object", j)
        name = check.string(check.required(j, where, "op"), f"{where}.op")
        if name not in OP_FIELDS:
            check.fail(f"{where}.op", f"unknown op \"{name}\" (expected one of: stroke, apply, commit, discard, "
                                      "process, output, set)")
        check.keys(j, where, OP_FIELDS[name], name)
        op = {"op": name}
        if name == "stroke":
            op["mode"] = check.choose(check.required(j, where, "mode"), f"{where}.mode", "mode", BRUSH_MODES)
            op["radius"] = check.integer(check.required(j, where, "radius"), f"{where}.radius")
            if op["radius"] < 1:
                check.fail(f"{where}.radius", "expected a radius of at least 1 pixel")
            op["softness"] = 0.5
            if "softness" in j:
                op["softness"] = check.number(j["softness"], f"{where}.softness")
                if not 0.0 <= op["softness"] <= 1.0:
                    check.fail(f"{where}.softness", "expected a number in [0, 1]")
            op["intensity"] = 1.0
            if "intensity" in j:
                op["intensity"] = check.number(j["intensity"], f"{where}.intensity")
                if not 0.0 < op["intensity"] <= 1.0:
                    check.fail(f"{where}.intensity", "expected a number in (0, 1]")
            pts = check.required(j, where, "points")
            if not isinstance(pts, list):
                check.expected(f"{where}.points", "an array of [x, y] points", pts)
            if not pts:
                check.fail(f"{where}.points", "expected at least one point")
            op["points"] = []
            for k, p in enumerate(pts):
                w = f"{where}.points[{k}]"
                if not isinstance(p, list) or len(p) != 2:
                    check.expected(w, "a point [x, y]", p)
                x, y = check.number(p[0], w + "[0]"), check.number(p[1], w + "[1]")
                if abs(x) > 1e9 or abs(y) > 1e9:
                    check.fail(w, "coordinate out of range")
                op["points"].append((x, y))
        elif name == "apply":
            op["mode"] = check.choose(check.required(j, where, "mode"), f"{where}.mode", "mode", APPLY_MODES)
        elif name == "output":
            op["format"] = check.choose(check.required(j, where, "format"), f"{where}.format", "format",
                                        OUTPUT_FORMATS)
            p = check.string(check.required(j, where, "path"), f"{where}.path")
            op["path"] = p if os.path.isabs(p) else os.path.join(out_base, p)
            if os.path.splitext(p)[1].lower() not in OUTPUT_EXTENSIONS:
                check.fail(f"{where}.path", "unsupported output extension (expected .png or .rgba)")
            if os.path.isdir(op["path"]):
                check.fail(f"{where}.path", f"\"{op['path']}\" is a directory")
        elif name == "set":
            pname = check.string(check.required(j, where, "param"), f"{where}.param")
            op["param"] = check.param(pname, check.required(j, where, "value"), f"{where}.param", f"{where}.value")
        ops.append(op)
    if not any(op["op"] == "output" for op in ops):
        check.fail("ops", "no output op: the script would write nothing")
    return source, params, ops


def write_png(path, rgb):
    """Writes an H x W x 3 uint8 array as an 8-bit RGB PNG."""
    h, w = rgb.shape[:2]
    rows = b"".join(b"\x00" + rgb[y].tobytes() for y in range(h))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b"")
    _write_atomically(path, png)


def _write_atomically(path, data):
    directory = os.path.dirname(os.path.abspath(path))
    os.makedirs(directory, exist_ok=True)
    tmp = os.path.join(directory, f".{os.path.basename(path)}.tmp{os.getpid()}")
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def _read_ldr(path):
    try:
        from PIL import Image
    except ImportError:
        raise LumabrushError(f"{path}: reading PNG/JPEG needs Pillow (python3-pil)") from None
    with Image.open(path) as im:
        return np.asarray(im.convert("RGBA"))


def _set_param(editor, name, value):
    setattr(editor, name, bool(value > 0) if PARAMETERS[name][1] is bool else value)


def run_script(editor, path, output_dir=None):
    """Replays the script at path with editor; returns the list of files written."""
    source, params, ops = _parse(path, output_dir)
    if os.path.splitext(source)[1].lower() in (".hdr", ".pic"):
        editor.load_hdr(source)
    else:
        editor.set_image(_read_ldr(source))
    for name, value in params:
        _set_param(editor, name, value)
    written = []
    for op in ops:
        kind = op["op"]
        if kind == "stroke":
            editor.paint(op["points"], op["radius"], op["softness"], op["intensity"],
                         erase=op["mode"] == n.BRUSH_ERASE)
        elif kind == "apply":
            editor.apply({v: k for k, v in APPLY_MODES.items()}[op["mode"]])
        elif kind == "commit":
            editor.commit()
        elif kind == "discard":
            editor.discard()
        elif kind == "process":
            editor.process()
        elif kind == "set":
            _set_param(editor, *op["param"])
        elif kind == "output":
            target = op["path"]
            if target.lower().endswith(".rgba"):
                _write_atomically(target, editor.render(gray=op["format"] == n.FORMAT_GRAY, raw=True).tobytes())
            else:
                rgba = editor.render(gray=op["format"] == n.FORMAT_GRAY)
                write_png(target, np.ascontiguousarray(rgba[:, :, :3]))
            written.append(target)
    return written
