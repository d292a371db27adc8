#!/usr/bin/python3
"""Replays edit scripts through liblumabrush.so (ctypes) and through the numpy
model beside this file, and compares every rendering.

Scripts are the command-line editor's JSON edit scripts ("input", "params",
"ops" with stroke / apply / commit / discard / process / output / set). Two
extra keys are understood here: "crop": [x, y, w, h] cuts a Radiance input
down (written to a temporary flat .hdr that both sides load), and an input of
the form "synthetic:WxH" makes a generated 8-bit image.

Usage: compare.py [--lib PATH] [--check PCT2 MAXDIFF] [--save DIR] SCRIPT...
Exit status 1 when --check is given and an output misses it.
"""

import argparse
import ctypes
import json
import math
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lumamodel as lm  # noqa: E402

PARAMS = {
    "saturation": (0x2001, float), "brush_strength": (0x2002, float), "halo_scale": (0x2003, float),
    "band_scale_min": (0x2009, float), "band_scale_max": (0x200A, float),
    "display_log_min": (0x200B, float), "display_log_max": (0x200C, float),
    "contrast_compression": (0x200D, float), "spare_a": (0x2000, float),
    "compression_mode": (0x1003, bool), "show_mask_outline": (0x1006, bool), "show_mask": (0x1007, bool),
    "spare_flag_a": (0x1002, bool), "spare_flag_b": (0x1008, bool),
}
INT_STORAGE_32BIT = 0x1009
DEFAULTS = {"saturation": 0.7, "brush_strength": 1.0, "halo_scale": 0.0, "band_scale_min": 0.0,
            "band_scale_max": 0.0, "display_log_min": 0.0, "display_log_max": math.log10(200.0),
            "contrast_compression": 0.0, "spare_a": 0.8, "compression_mode": False, "show_mask_outline": False,
            "show_mask": False, "spare_flag_a": False, "spare_flag_b": False}
APPLY = {"increase": lm.APPLY_INCREASE, "decrease": lm.APPLY_DECREASE, "restore": lm.APPLY_RESTORE}
FORMATS = {"color": lm.FORMAT_COLOR, "gray": lm.FORMAT_GRAY}


def load_library(path):
    """Loads the library (or the probe library) and initialises the device."""
    lib = ctypes.CDLL(path)
    lib.InitLibrary.restype = ctypes.c_int
    lib.LoadInputHDR.argtypes = [ctypes.c_char_p]
    lib.SetInputLDRImage.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_void_p]
    lib.BrushAddToMask.argtypes = [ctypes.c_int, ctypes.c_float, ctypes.c_float, ctypes.c_int, ctypes.c_float,
                                   ctypes.c_float]
    lib.BrushApplyMask.argtypes = [ctypes.c_int]
    lib.BrushClearMask.argtypes = [ctypes.c_int]
    lib.Process.argtypes = [ctypes.c_float]
    lib.Process.restype = ctypes.c_ubyte
    lib.GetOutput.argtypes = [ctypes.c_int, ctypes.c_void_p]
    lib.SetFloatParam.argtypes = [ctypes.c_int, ctypes.c_float]
    lib.GetFloatParam.argtypes = [ctypes.c_int]
    lib.GetFloatParam.restype = ctypes.c_float
    lib.SetIntParam.argtypes = [ctypes.c_int, ctypes.c_int]
    lib.GetIntParam.argtypes = [ctypes.c_int]
    if hasattr(lib, "ProbeFloat"):
        lib.ProbeFloat.argtypes = [ctypes.c_char_p]
        lib.ProbeFloat.restype = ctypes.c_float
        lib.ProbeDecompose.argtypes = [ctypes.c_int]
    if lib.InitLibrary() != 1:
        raise SystemExit("InitLibrary failed")
    return lib


def find_library():
    if os.environ.get("LUMABRUSH_LIBRARY"):
        return os.environ["LUMABRUSH_LIBRARY"]
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    for d in sorted(os.listdir(root)):
        p = os.path.join(root, d, "liblumabrush.so")
        if d.startswith("build") and os.path.isfile(p):
            return p
    raise SystemExit("liblumabrush.so not found; pass --lib or set LUMABRUSH_LIBRARY")


def synthetic(w, h):
    """An 8-bit test image with smooth gradients, hard edges, fine texture and saturated colours."""
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    base = 0.5 + 0.45 * np.sin(x / w * 5.1) * np.cos(y / h * 3.3)
    disc = ((x - 0.35 * w) ** 2 + (y - 0.55 * h) ** 2) < (0.22 * min(w, h)) ** 2
    texture = 0.12 * np.sin(x * 1.7) * np.sin(y * 2.3)
    lum = np.clip(base * np.where(disc, 0.15, 1.0) + texture + np.where(x > 0.7 * w, 0.3, 0.0), 0, 1)
    img = np.zeros((h, w, 4), np.uint8)
    img[..., 0] = np.clip(255 * lum * (0.6 + 0.4 * np.cos(x / 17.0)), 0, 255)
    img[..., 1] = np.clip(255 * lum, 0, 255)
    img[..., 2] = np.clip(255 * lum * (0.5 + 0.5 * (y / h)), 0, 255)
    img[..., 2][disc] = 250
    img[0:3, 0:3, :3] = 0  # a black corner: the floor of the luminance
    img[..., 3] = 255
    return img


def write_flat_hdr(path, rgbe, exposure=None):
    h, w = rgbe.shape[:2]
    with open(path, "wb") as f:
        f.write(b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n")
        if exposure is not None:
            f.write(b"EXPOSURE=%g\n" % exposure)
        f.write(b"\n" + ("-Y %d +X %d\n" % (h, w)).encode())
        f.write(np.ascontiguousarray(rgbe).tobytes())


class NullLibrary:
    """Stands in for the library when another program renders (the command-line editor)."""

    def __getattr__(self, name):
        return lambda *args: 1


class Pair:
    """The library and the model, driven by the same calls."""

    def __init__(self, lib):
        self.lib = lib
        self.model = lm.Model()
        self.queued = 0

    auto_process = True

    def before_queue(self):
        if self.auto_process and self.queued >= lm.QUEUE_CAPACITY:
            self.process()
        self.queued += 1

    def process(self):
        self.lib.Process(0.0)
        self.model.process()
        self.queued = 0

    def set(self, name, value):
        code, kind = PARAMS[name]
        if kind is bool:
            v = 1 if value else 0
            self.lib.SetIntParam(code, v)
            self.model.set_int(code, v)
        else:
            self.lib.SetFloatParam(code, float(value))
            self.model.set_float(code, float(np.float32(value)))

    def load(self, source, base, crop, tmp):
        if source.startswith("synthetic:") or source.startswith("constant:"):
            w, h = (int(v) for v in source.split(":", 1)[1].split("x"))
            img = synthetic(w, h)
            if source.startswith("constant:"):
                img[...] = (200, 120, 40, 255)
            self.lib.SetInputLDRImage(lm.FORMAT_LDR_INPUT if hasattr(lm, "FORMAT_LDR_INPUT") else 0x3002, w, h,
                                      img.ctypes.data)
            self.model.set_ldr(img)
        else:
            path = source if os.path.isabs(source) else os.path.join(base, source)
            if crop:
                w, h, px, exposure = lm.read_radiance(path)
                x0, y0, cw, ch = crop[:4]
                path = os.path.join(tmp, "crop.hdr")
                write_flat_hdr(path, px[y0:y0 + ch, x0:x0 + cw], crop[4] if len(crop) > 4 else None)
            if self.lib.LoadInputHDR(path.encode()) != 1:
                raise SystemExit("LoadInputHDR failed on " + path)
            self.model.load_hdr(path)
        self.queued = 0

    def stroke(self, op):
        mode = lm.BRUSH_PAINT if op.get("mode", "paint") == "paint" else lm.BRUSH_ERASE
        r = int(op["radius"])
        sft = float(op.get("softness", 0.5))
        it = float(op.get("intensity", 1.0))
        for x, y in op["points"]:
            self.before_queue()
            self.lib.BrushAddToMask(mode, x, y, r, sft, it)
            self.model.brush_add(mode, x, y, r, sft, it)
        self.before_queue()
        self.lib.BrushClearMask(lm.MASK_END_STROKE)
        self.model.brush_clear(lm.MASK_END_STROKE)

    def render(self, fmt):
        w, h = self.model.W, self.model.H
        buf = np.zeros((h, w, 4), np.uint8)
        self.lib.GetOutput(fmt, buf.ctypes.data)
        return buf, self.model.render(fmt)


def stats(lib_img, model_img):
    d = np.abs(lib_img[..., :3].astype(int) - model_img[..., :3].astype(int)).max(axis=2)
    worst = np.argwhere(d == d.max())[:5]
    return {
        "max": int(d.max()),
        "within1": float((d <= 1).mean()),
        "within2": float((d <= 2).mean()),
        "worst": [(int(x), int(y)) for y, x in worst],
        "alpha_ok": bool((lib_img[..., 3] == 255).all()),
    }, d


def run_script(pair, path, save=None, verbose=True, deep=False):
    with open(path) as f:
        script = json.load(f)
    base = os.path.dirname(os.path.abspath(path))
    results = []
    with tempfile.TemporaryDirectory() as tmp:
        for name, value in DEFAULTS.items():  # every script starts from the library's defaults
            pair.set(name, value)
        pair.auto_process = script.get("auto_process", True)
        pair.lib.SetIntParam(INT_STORAGE_32BIT, 0 if lm.STORAGE_HALF else 1)
        pair.load(os.path.expandvars(script["input"]), base, script.get("crop"), tmp)
        for name, value in script.get("params", {}).items():
            pair.set(name, value)
        for n, op in enumerate(script["ops"]):
            kind = op["op"]
            if kind == "stroke":
                pair.stroke(op)
            elif kind == "apply":
                pair.before_queue()
                pair.lib.BrushApplyMask(APPLY[op["mode"]])
                pair.model.brush_apply(APPLY[op["mode"]])
            elif kind in ("commit", "discard"):
                code = lm.MASK_COMMIT if kind == "commit" else lm.MASK_DISCARD
                pair.before_queue()
                pair.lib.BrushClearMask(code)
                pair.model.brush_clear(code)
            elif kind == "process":
                pair.process()
            elif kind == "input":  # a further input in the same session
                pair.load(os.path.expandvars(op["input"]), base, op.get("crop"), tmp)
            elif kind == "set":
                pair.set(op["param"], op["value"])
            elif kind == "output":
                fmt = FORMATS[op.get("format", "color")]
                li, mi = pair.render(fmt)
                st, d = stats(li, mi)
                label = "%s ops[%d] %s %s" % (os.path.basename(path), n, op.get("format", "color"),
                                              op.get("path", ""))
                st["label"] = label
                st["model_image"] = mi
                st["op_index"] = n
                if deep:  # the later stages from the library's own arrays
                    ps = pipeline_check(pair, fmt)
                    st["pipeline_max"] = ps["max"]
                    st["stage_mismatches"] = ps["stage_mismatches"]
                results.append(st)
                if verbose:
                    print("%-60s max %3d  <=1 %7.3f%%  <=2 %7.3f%%  worst %s%s" % (
                        label, st["max"], 100 * st["within1"], 100 * st["within2"], st["worst"][:3],
                        "" if st["alpha_ok"] else "  ALPHA!=255"))
                if save:
                    os.makedirs(save, exist_ok=True)
                    stem = os.path.join(save, "%s_%02d" % (os.path.splitext(os.path.basename(path))[0], n))
                    li.tofile(stem + "_lib.rgba")
                    mi.tofile(stem + "_model.rgba")
                    np.save(stem + "_diff.npy", d)
        if deep:  # the transform's stages from the library's own inputs, plain and with the exponent map
            for with_map in (0, 1):
                n = stage_check(pair, with_map)
                if verbose:
                    print("%-60s transform stages (%s): %d mismatches" % (
                        os.path.basename(path), "exponent map" if with_map else "plain", n))
                results.append({"label": "%s transform stages %d" % (path, with_map), "max": 0, "within2": 1.0,
                                "alpha_ok": True, "stage_mismatches": n, "pipeline_max": 0})
    return results


def run_cli(cli, path):
    """Replays a script (plain Radiance or image input, no driver-only keys) with the command-line
    editor writing .rgba files, and through the model; compares each output."""
    with open(path) as f:
        script = json.load(f)
    results = []
    with tempfile.TemporaryDirectory() as tmp:
        cli_script = dict(script)
        cli_script["input"] = os.path.expandvars(script["input"])
        cli_script["ops"] = [dict(o) for o in script["ops"]]
        for n, o in enumerate(cli_script["ops"]):
            if o["op"] == "output":
                o["path"] = "out_%03d.rgba" % n
        sp = os.path.join(tmp, "script.json")
        with open(sp, "w") as f:
            json.dump(cli_script, f)
        import subprocess
        r = subprocess.run([cli, "edit", sp, "-o", tmp], capture_output=True, text=True)
        if r.returncode != 0:
            print("CLI failed on %s: %s" % (path, r.stderr.strip().splitlines()[-1:]))
            return [{"label": path + " (CLI)", "max": 999, "within2": 0.0, "alpha_ok": False}]
        pair = Pair(NullLibrary())
        for st in run_script(pair, path, verbose=False):
            mi = st["model_image"]
            li = np.fromfile(os.path.join(tmp, "out_%03d.rgba" % st["op_index"]), np.uint8).reshape(mi.shape)
            s2, _ = stats(li, mi)
            s2["label"] = st["label"] + " (CLI)"
            print("%-60s max %3d  <=1 %7.3f%%  <=2 %7.3f%%  worst %s" % (
                s2["label"], s2["max"], 100 * s2["within1"], 100 * s2["within2"], s2["worst"][:3]))
            results.append(s2)
    return results


def run_perturbed(path):
    """The model against itself with another float32 summation order in the weighted sums: how
    far two correct implementations drift apart on this script (no library involved)."""
    def replay():
        return {st["label"]: st["model_image"] for st in run_script(Pair(NullLibrary()), path, verbose=False)}
    plain = replay()
    original = lm.wdot

    def pairwise(q, n):
        t = np.where(q != 0, q * n, np.float32(0))
        return (t[..., 0] + t[..., 1]) + (t[..., 2] + t[..., 3])
    lm.wdot = pairwise
    try:
        other = replay()
    finally:
        lm.wdot = original
    results = []
    for label, img in plain.items():
        st, _ = stats(img, other[label])
        st["label"] = label + " (model vs reordered model)"
        print("%-60s max %3d  <=1 %7.3f%%  <=2 %7.3f%%" % (st["label"], st["max"], 100 * st["within1"],
                                                         100 * st["within2"]))
        results.append(st)
    return results


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lib")
    ap.add_argument("--check", nargs=2, type=float, metavar=("PCT2", "MAXDIFF"))
    ap.add_argument("--save")
    ap.add_argument("--perturb", action="store_true",
                    help="compare the model with itself under another float32 summation order")
    ap.add_argument("--cli", help="compare the command-line editor's renderings instead (lumabrush edit)")
    ap.add_argument("--deep", action="store_true",
                    help="also check each stage from the library's own arrays (needs the probe library)")
    ap.add_argument("--storage32", action="store_true",
                    help="32-bit float storage of the per-image arrays, in the library and the model")
    ap.add_argument("scripts", nargs="+")
    a = ap.parse_args()
    lm.STORAGE_HALF = not a.storage32
    global VERBOSE_STAGES
    VERBOSE_STAGES = False
    pair = None if a.cli or a.perturb else Pair(load_library(a.lib or find_library()))
    failed = 0
    total = 0
    for s in a.scripts:
        if "$LUMABRUSH_SHARED_DIR" in open(s).read() and not os.path.isdir(os.environ.get("LUMABRUSH_SHARED_DIR",
                                                                                           "/nonexistent")):
            print("SKIP %s: shared samples folder absent" % s)
            continue
        runs = run_perturbed(s) if a.perturb else run_cli(a.cli, s) if a.cli else run_script(pair, s, a.save,
                                                                                              deep=a.deep)
        for st in runs:
            total += 1
            staged_ok = st.get("stage_mismatches", 0) == 0 and st.get("pipeline_max", 0) <= 1
            if a.check and (100 * st["within2"] < a.check[0] or st["max"] > a.check[1] or not st["alpha_ok"]
                            or not staged_ok):
                failed += 1
                print("FAIL %s" % st["label"])
    if a.check:
        print("%d passed, %d failed" % (total - failed, failed))
    return 1 if failed else 0



def probe_read(lib, name, index=0):
    """An intermediate array of the library (needs the probe library): [row, col] or [row, col, channel]."""
    w, h = ctypes.c_int(), ctypes.c_int()
    lib.ProbeArrayShape.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                    ctypes.POINTER(ctypes.c_int)]
    ch = lib.ProbeArrayShape(name.encode(), index, ctypes.byref(w), ctypes.byref(h))
    if ch == 0:
        return None
    buf = np.zeros(w.value * h.value * ch, np.float32)
    lib.ProbeArrayRead.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    lib.ProbeArrayRead(name.encode(), index, buf.ctypes.data, buf.size)
    return buf.reshape((h.value, w.value, ch) if ch > 1 else (h.value, w.value))


def model_array(model, name, index=0):
    wt = model.wt
    table = {
        "resultSpare": lambda: model.resultSpare, "logLuminance": lambda: model.logLuminance,
        "resultLuminance": lambda: model.resultLuminance, "brushMask": lambda: model.brushMask,
        "brushMaskSpare": lambda: model.brushMaskSpare, "alphaMap": lambda: model.alphaMap,
        "committedAlphaMap": lambda: model.committedAlphaMap, "redRatio": lambda: model.ratios[0],
        "greenRatio": lambda: model.ratios[1], "blueRatio": lambda: model.ratios[2],
        "band": lambda: model.bands[index], "currentScale": lambda: model.currentScales[index],
        "committedScale": lambda: model.committedScales[index],
        "effectiveScale": lambda: model.effectiveScales[index],
        "blackWeights": lambda: wt.blackWeights[index], "yellowWeights": lambda: wt.yellowWeights[index],
        "blackDetails": lambda: wt.blackDetails[index], "yellowDetails": lambda: wt.yellowDetails[index],
        "redApprox": lambda: wt.redApprox[index], "blueApprox": lambda: wt.blueApprox[index],
        "residual": lambda: wt.residual, "redAlphaMap": lambda: wt.redAlphaMap,
        "levelAlphaMap": lambda: wt.levelAlphaMap,
    }
    return table[name]()


def probe_compare(pair, name, index=0, quiet=False):
    a = probe_read(pair.lib, name, index)
    b = model_array(pair.model, name, index)
    if a is None or b is None:
        print("%s[%d]: missing" % (name, index))
        return None
    if a.shape != b.shape:
        print("%s[%d]: shape lib %s model %s" % (name, index, a.shape, b.shape))
        return None
    d = np.abs(a.astype(np.float64) - b)
    with np.errstate(invalid="ignore", divide="ignore"):
        rel = d / np.maximum(np.abs(b), 1e-3)
    i = np.unravel_index(np.nanargmax(d), d.shape)
    if not quiet:
        print("%-16s[%d] %-14s max abs %.3g (rel %.3g) at %s lib %.6g model %.6g, exact %.2f%%" % (
            name, index, str(a.shape), d.max(), rel.max(), i, a[i], b[i], 100 * (d == 0).mean()))
    return d


VERBOSE_STAGES = True


def half_steps(lib_a, model_a):
    """|lib - model| in units of the half-float step at the model's value."""
    d = np.abs(lib_a.astype(np.float64) - model_a)
    mag = np.maximum(np.abs(model_a.astype(np.float64)), 2.0 ** -14)
    return d, d / (2.0 ** (np.floor(np.log2(mag)) - 10))


def _mismatch(name, level, lib_a, model_a):
    d, ulps = half_steps(lib_a, model_a)
    bad = (ulps > 1) & (d > 1e-6)  # beyond one half step, and beyond float32 cancellation noise
    i = np.unravel_index(np.argmax(ulps), ulps.shape)
    if VERBOSE_STAGES or bad.any():
        print("  %-14s[%d] mismatches %6d of %7d, worst at %s lib %.6g model %.6g" % (
        name, level, bad.sum(), bad.size, i, lib_a[i], model_a[i]))
    return int(bad.sum())


def stage_check(pair, with_alpha_map):
    """Re-runs the library's forward transform and recomputes every stage of it, and every band,
    with the model from the library's own inputs to that stage: isolates stage formulas from the
    float32 evaluation-order noise that the edge-stopping weights amplify."""
    lib, m = pair.lib, pair.model
    wt = m.wt
    total = 0
    if with_alpha_map == 0:  # first the bands, from the stores of the library's own last decomposition
        total += band_check(pair)
    lib.ProbeDecompose(1 if with_alpha_map else 0)
    img = probe_read(lib, "logLuminance")
    amap = probe_read(lib, "alphaMap") if with_alpha_map else None
    red_full = level_full = None
    if amap is not None:  # the level maps live in the corners of two fixed-size arrays, as in the library
        red_full = np.zeros((m.H, ceil(m.W)), np.float32)
        level_full = np.zeros((ceil(m.H), ceil(m.W)), np.float32)
    for i in range(wt.levels):
        w, h = wt.gw[i], wt.gh[i]
        wr, hb = ceil(w), ceil(h)
        expo = None if amap is None else (amap if i == 0 else level_full)
        bw = probe_read(lib, "blackWeights", i)
        total += _mismatch("blackWeights", i, bw, wt.black_weights(img, w, h, expo))
        bd = probe_read(lib, "blackDetails", i)
        total += _mismatch("blackDetails", i, bd, wt.predict_black(img, bw))
        red = probe_read(lib, "redApprox", i)
        s, y = lm.grid(wr, h)
        total += _mismatch("redApprox", i, red, lm.half(lm.rd(img, 2 * s + (y & 1), y) +
                                                        wt.black_update_term(bw, bd, wr, h)))
        if amap is not None:
            src = amap if i == 0 else level_full
            lm.write_region(red_full, wt.halve(src, amap.shape[1] if i == 0 else w, wr, h, True))
        yw = probe_read(lib, "yellowWeights", i)
        total += _mismatch("yellowWeights", i, yw, wt.yellow_weights(red, red_full))
        yd = probe_read(lib, "yellowDetails", i)
        total += _mismatch("yellowDetails", i, yd, wt.predict_yellow(red, yw))
        blue = probe_read(lib, "residual" if i == wt.levels - 1 else "blueApprox", i)
        s, k = lm.grid(wr, hb)
        total += _mismatch("blue", i, blue, lm.half(lm.rd(red, s, 2 * k) + wt.yellow_update_term(yw, yd, wr, hb)))
        if amap is not None:
            lm.write_region(level_full, wt.halve(red_full, h, wr, hb, False))
        img = blue
    if amap is not None:
        total += _mismatch("redAlphaMap", 0, probe_read(lib, "redAlphaMap"), red_full)
        total += _mismatch("levelAlphaMap", 0, probe_read(lib, "levelAlphaMap"), level_full)
    return total


def band_check(pair):
    lib, m = pair.lib, pair.model
    wt = m.wt
    total = 0
    # Bands from the library's stores.
    ref = lm.Wavelets(m.W, m.H, wt.levels)
    for i in range(wt.levels):
        ref.blackWeights[i] = probe_read(lib, "blackWeights", i)
        ref.yellowWeights[i] = probe_read(lib, "yellowWeights", i)
        ref.blackDetails[i] = probe_read(lib, "blackDetails", i)
        ref.yellowDetails[i] = probe_read(lib, "yellowDetails", i)
    ref.residual = probe_read(lib, "residual")
    for b in range(wt.levels, -1, -1):
        out = np.zeros((m.H, m.W), np.float32)
        ref.reconstruct_band(out, b)
        band = probe_read(lib, "band", wt.levels - b)
        d = np.abs(band - out)
        d, steps = half_steps(band, out)
        # A flip in a coarser level can show as two steps; near zero the passes work at the
        # magnitude of the neighbourhood's details, a few hundredths, not at the band's own value.
        bad = int(((steps > 2) & (d > 6e-5)).sum())
        if VERBOSE_STAGES or bad:
            print("  band[%d] from the library's stores: max abs diff %.3g, %d beyond a half step" % (
                wt.levels - b, d.max(), bad))
        total += bad
    return total


def ceil(n):
    return (n >> 1) + (n & 1)


def pipeline_check(pair, fmt=lm.FORMAT_COLOR):
    """Recomputes the reconstruction from the library's bands and scales, and the rendering from the
    library's result, ratios and mask, so that the later stages are checked apart from the bands."""
    lib, m = pair.lib, pair.model
    N = m.bandCount
    ref = lm.Model()
    ref.settings = dict(m.settings)
    ref.bandCount, ref.W, ref.H = N, m.W, m.H
    ref.logLuminance = probe_read(lib, "logLuminance")
    ref.bands = [probe_read(lib, "band", i) for i in range(N)]
    ref.currentScales = [probe_read(lib, "currentScale", i) for i in range(N)]
    ref.committedScales = [probe_read(lib, "committedScale", i) for i in range(N)]
    ref.effectiveScales = [probe_read(lib, "effectiveScale", i) for i in range(N)]
    bad = 0
    # The scales follow from the mask and the committed scales without amplification (a
    # mask half step times the strength at most): compare with the model's own.
    # Once a commit has taken the effective scales of a compressed reconstruction (ng / g, with
    # the compression pass's rounding), the scales carry that pass's tolerance: compared there.
    compared = () if m.scalesFromCompression else (("currentScale", m.currentScales, ref.currentScales),
                                                   ("committedScale", m.committedScales, ref.committedScales))
    for name, mine, theirs in compared:
        for i in range(N):
            sd, ss = half_steps(theirs[i], mine[i])
            tol = 2 + 2 * abs(float(m.settings["brushStrength"]))
            sb = int(((ss > tol) & (sd > 1e-5)).sum())
            bad += sb
            if VERBOSE_STAGES or sb:
                i0 = np.unravel_index(np.argmax(ss), ss.shape)
                print("  %s[%d]: %d pixels beyond rounding, worst %s lib %.6g model %.6g" % (
                    name, i, sb, i0, theirs[i][i0], mine[i][i0]))
    ref.reconstruct()
    res = probe_read(lib, "resultLuminance")
    # Each of the N passes may round its float32 result the other way, in steps of the running
    # sum's magnitude; the compression pass also feeds such a step back through 10^(oa - ca)
    # (two coupled chains of N - 1 truncating passes: up to about 8 steps seen).
    mag = np.abs(ref.resultLuminance)
    for b, c in zip(ref.bands, ref.currentScales):
        mag = np.maximum(mag, np.abs(b * c))
    d = np.abs(res.astype(np.float64) - ref.resultLuminance)
    steps = d / (2.0 ** (np.floor(np.log2(np.maximum(mag, 2.0 ** -14))) - 10))
    rb = int((steps > (8 if ref.settings["compressionMode"] else 2)).sum())
    if not m.resultFresh:  # a commit or discard since the last reconstruction: the result is older
        rb = 0
    bad += rb
    if VERBOSE_STAGES or rb:
        print("  resultLuminance from the library's bands and scales: max abs %.3g, beyond one half step %d" % (
            d.max(), rb))
    if ref.settings["compressionMode"]:
        for i in range(N - 1):
            e = probe_read(lib, "effectiveScale", i)
            # ng / g: the result's rounding over a band value that may be much smaller
            de = np.abs(e.astype(np.float64) - ref.effectiveScales[i])
            tol = 4 * 2.0 ** -10 * (np.maximum(np.abs(ref.effectiveScales[i]), 1) +
                                    mag / np.maximum(np.abs(ref.bands[i]), 1e-5))
            eb = int((de > tol).sum())
            bad += eb
            if VERBOSE_STAGES or eb:
                print("  effectiveScale[%d]: max abs %.3g, %d beyond a half step" % (i, de.max(), eb))
    ref.resultLuminance = res
    ref.ratios = [probe_read(lib, n) for n in ("redRatio", "greenRatio", "blueRatio")]
    ref.brushMask = probe_read(lib, "brushMask")
    # Painting has no amplifying stage: one half step at most, or at the rim, where r^2 - q.q
    # cancels, the float32 rounding of the squared distance (well below 4e-6 after iradius2).
    mask_d, mask_steps = half_steps(ref.brushMask, m.brushMask)
    mask_bad = int(((mask_steps > 1) & (mask_d > 4e-6)).sum())
    if VERBOSE_STAGES or mask_bad:
        print("  brushMask: %d pixels differ, max %.3g" % (mask_bad, np.abs(ref.brushMask - m.brushMask).max()))
    bad += mask_bad
    ref.lumScale = np.float32(lib.ProbeFloat(b"lumScale"))
    ref.lumMin = np.float32(lib.ProbeFloat(b"lumMin"))
    out = ref.render(fmt)
    buf = np.zeros((m.H, m.W, 4), np.uint8)
    lib.GetOutput(fmt, buf.ctypes.data)
    st, _ = stats(buf, out)
    if VERBOSE_STAGES or st["max"] > 1:
        print("  output from the library's arrays: max %d, <=1 %.3f%%" % (st["max"], 100 * st["within1"]))
    st["stage_mismatches"] = bad
    return st


if __name__ == "__main__":
    sys.exit(main())
