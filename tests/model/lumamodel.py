"""An independent numpy model of lumabrush's image pipeline.

It follows the library's documented behaviour pass by pass: float32 arithmetic
inside each pass, nearest sampling with clamp-to-edge on every array, 16-bit
float storage that rounds to nearest (ties to even) and saturates at +-65504
(what every program of the library does before a half-float store), 8-bit output conversion as
round(clamp(x, 0, 1) * 255). Arrays are numpy arrays indexed [row, column]
(and [row, column, channel] for the four-channel weights).

The model replays the same calls as the library's exports: load an input,
set parameters, queue brush events, process, render.
"""

import math
import struct

import numpy as np

F32 = np.float32
HALF_MAX = 65504.0
LOG10_200 = F32(math.log10(200.0))

# Codes of the public header.
FORMAT_COLOR, FORMAT_GRAY = 0x3000, 0x3001
APPLY_INCREASE, APPLY_DECREASE, APPLY_RESTORE = 0x4000, 0x4001, 0x4002
BRUSH_PAINT, BRUSH_ERASE = 0x4100, 0x4101
MASK_DISCARD, MASK_COMMIT, MASK_END_STROKE = 0x4200, 0x4201, 0x4202
QUEUE_CAPACITY = 127

FLOAT_PARAMS = {
    0x2000: "spareA", 0x2001: "saturation", 0x2002: "brushStrength", 0x2003: "haloScale",
    0x2009: "bandScaleMin", 0x200A: "bandScaleMax", 0x200B: "displayLogMin", 0x200C: "displayLogMax",
    0x200D: "contrastCompression",
}
INT_PARAMS = {
    0x1002: "spareFlagA", 0x1003: "compressionMode", 0x1006: "showMaskOutline", 0x1007: "showMask",
    0x1008: "spareFlagB",
}
BRUSH_BLOCK = ("brushStrength", "haloScale", "bandScaleMin", "bandScaleMax", "contrastCompression",
               "spareFlagB", "compressionMode")


def f32(x):
    return np.asarray(x, dtype=F32)


# The storage of the per-image arrays (INT_STORAGE_32BIT): 16-bit floats unless set to False.
STORAGE_HALF = True


def half(x):
    """Stores float32 values into a per-image array: clamp to +-65504, then, in 16-bit storage, round to
    nearest, ties to even. (In 32-bit storage the clamp stands for the programs' own ones.)"""
    x = np.clip(f32(x), -HALF_MAX, HALF_MAX)
    return x.astype(np.float16).astype(F32) if STORAGE_HALF else x


def rd(a, xs, ys):
    """Nearest read with clamp to the array's whole extent."""
    h, w = a.shape[0], a.shape[1]
    return a[np.clip(ys, 0, h - 1), np.clip(xs, 0, w - 1)]


def grid(w, h):
    ys, xs = np.mgrid[0:h, 0:w]
    return xs, ys


def wdot(q, n):
    """Weighted sum over four neighbours, leaving out neighbours of weight 0."""
    terms = np.where(q != 0, q * n, F32(0))
    return ((terms[..., 0] + terms[..., 1]) + terms[..., 2]) + terms[..., 3]


def wsum(q):
    return ((q[..., 0] + q[..., 1]) + q[..., 2]) + q[..., 3]


def predict(q, n):
    s = wsum(q)
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.where(s == 0, F32(0), wdot(q, n) / np.where(s == 0, F32(1), s)).astype(F32)


def update(q, d):
    s = F32(2) * wsum(q)
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.where(s == 0, F32(0), wdot(q, d) / np.where(s == 0, F32(1), s)).astype(F32)


def powf(a, e):
    with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
        return np.power(f32(a).astype(np.float64), f32(e).astype(np.float64)).astype(F32)


def edge_weights(diff, mask, expo):
    """M / (|D|^E + 1e-5), clamped to the largest half before it is stored."""
    w = mask / (powf(np.abs(diff), expo) + F32(1e-5))
    return half(np.minimum(w, F32(HALF_MAX)))


def write_region(target, values):
    """A pass over the rectangle at (0, 0) of values' size."""
    h, w = values.shape[0], values.shape[1]
    target[:h, :w] = values


def ceil_half(n):
    return (n >> 1) + (n & 1)


class Wavelets:
    """Red-black edge-avoiding wavelet transform with its per-level stores."""

    def __init__(self, width, height, levels):
        self.W, self.H = width, height
        self.levels = max(levels, 1)
        self.alpha = F32(0.8)
        self.gw, self.gh = [width], [height]  # grid size per level, one more than levels
        for _ in range(self.levels):
            self.gw.append(ceil_half(self.gw[-1]))
            self.gh.append(ceil_half(self.gh[-1]))
        wr, hb = ceil_half(width), ceil_half(height)
        # Full-size stores whose levels live in their top-left corner; new textures read as 0.
        self.redAlphaMap = np.zeros((height, wr), F32)
        self.levelAlphaMap = np.zeros((hb, wr), F32)
        self.blackWeights = [None] * self.levels
        self.yellowWeights = [None] * self.levels
        self.blackDetails = [None] * self.levels
        self.yellowDetails = [None] * self.levels
        self.redApprox = [np.zeros((self.gh[i], self.gw[i + 1]), F32) for i in range(self.levels)]
        self.blueApprox = [np.zeros((self.gh[i + 1], self.gw[i + 1]), F32) for i in range(self.levels)]
        self.residual = None

    # --- weights ---------------------------------------------------------
    def black_weights(self, img, w, h, expo_map=None):
        wr = ceil_half(w)
        s, y = grid(wr, h)
        x = 2 * s + 1 - (y & 1)
        v = rd(img, x, y)
        n = np.stack([rd(img, x, y - 1), rd(img, x - 1, y), rd(img, x + 1, y), rd(img, x, y + 1)], -1)
        m = np.stack([(y >= 1), (x >= 1), (x + 1 <= w - 1), (y + 1 <= h - 1)], -1).astype(F32)
        e = self.alpha if expo_map is None else rd(expo_map, x, y)[..., None]
        return edge_weights(n - v[..., None], m, e)

    def yellow_weights(self, red, expo_map=None):
        hr, wr = red.shape
        s, k = grid(wr, ceil_half(hr))
        v = rd(red, s, 2 * k + 1)
        n = np.stack([rd(red, s, 2 * k), rd(red, s + 1, 2 * k), rd(red, s, 2 * k + 2),
                      rd(red, s + 1, 2 * k + 2)], -1)
        tr = (s + 1 <= wr - 1)
        bl = (2 * k + 2 <= hr - 1)
        m = np.stack([np.ones_like(tr), tr, bl, tr & bl], -1).astype(F32)
        e = self.alpha if expo_map is None else rd(expo_map, s, 2 * k + 1)[..., None]
        return edge_weights(n - v[..., None], m, e)

    # --- lifting passes --------------------------------------------------
    @staticmethod
    def predict_black(img, wts):
        h, wr = wts.shape[0], wts.shape[1]
        s, y = grid(wr, h)
        x = 2 * s + 1 - (y & 1)
        n = np.stack([rd(img, x, y - 1), rd(img, x - 1, y), rd(img, x + 1, y), rd(img, x, y + 1)], -1)
        return half(rd(img, x, y) - predict(wts, n))

    @staticmethod
    def black_update_term(wts, det, wr, h):
        s, y = grid(wr, h)
        o = y & 1
        t, lf, r, b = (s, y - 1), (s + o - 1, y), (s + o, y), (s, y + 1)
        q = np.stack([rd(wts, *t)[..., 3], rd(wts, *lf)[..., 2], rd(wts, *r)[..., 1], rd(wts, *b)[..., 0]], -1)
        d = np.stack([rd(det, *t), rd(det, *lf), rd(det, *r), rd(det, *b)], -1)
        return update(q, d)

    @staticmethod
    def predict_yellow(red, wts):
        hy, wr = wts.shape[0], wts.shape[1]
        s, k = grid(wr, hy)
        n = np.stack([rd(red, s, 2 * k), rd(red, s + 1, 2 * k), rd(red, s, 2 * k + 2),
                      rd(red, s + 1, 2 * k + 2)], -1)
        return half(rd(red, s, 2 * k + 1) - predict(wts, n))

    @staticmethod
    def yellow_update_term(wts, det, wr, hb):
        s, k = grid(wr, hb)
        tl, tr, bl, br = (s - 1, k - 1), (s, k - 1), (s - 1, k), (s, k)
        q = np.stack([rd(wts, *tl)[..., 3], rd(wts, *tr)[..., 2], rd(wts, *bl)[..., 1], rd(wts, *br)[..., 0]], -1)
        d = np.stack([rd(det, *tl), rd(det, *tr), rd(det, *bl), rd(det, *br)], -1)
        return update(q, d)

    @staticmethod
    def halve(img, size_valid, out_w, out_h, columns):
        s, y = grid(out_w, out_h)
        if columns:
            a, b = rd(img, 2 * s, y), rd(img, 2 * s + 1, y)
            t = (2 * s + F32(1.5) <= F32(size_valid)).astype(F32)
        else:
            a, b = rd(img, s, 2 * y), rd(img, s, 2 * y + 1)
            t = (2 * y + F32(1.5) <= F32(size_valid)).astype(F32)
        return half((a + t * b) * (F32(1) - F32(0.5) * t))

    # --- forward transform -----------------------------------------------
    def decompose(self, image, alpha_map=None):
        img = image
        for i in range(self.levels):
            w, h = self.gw[i], self.gh[i]
            wr = ceil_half(w)
            if alpha_map is None:
                bw = self.black_weights(img, w, h)
            else:
                bw = self.black_weights(img, w, h, alpha_map if i == 0 else self.levelAlphaMap)
            self.blackWeights[i] = bw
            bd = self.predict_black(img, bw)
            self.blackDetails[i] = bd
            s, y = grid(wr, h)
            red = half(rd(img, 2 * s + (y & 1), y) + self.black_update_term(bw, bd, wr, h))
            self.redApprox[i] = red
            if alpha_map is None:
                yw = self.yellow_weights(red)
            else:
                src = alpha_map if i == 0 else self.levelAlphaMap
                valid_w = alpha_map.shape[1] if i == 0 else w
                write_region(self.redAlphaMap, self.halve(src, valid_w, wr, h, True))
                yw = self.yellow_weights(red, self.redAlphaMap)
            self.yellowWeights[i] = yw
            yd = self.predict_yellow(red, yw)
            self.yellowDetails[i] = yd
            hb = ceil_half(h)
            s, k = grid(wr, hb)
            blue = half(rd(red, s, 2 * k) + self.yellow_update_term(yw, yd, wr, hb))
            if i == self.levels - 1:
                self.residual = blue
            else:
                self.blueApprox[i] = blue
            if alpha_map is not None:
                write_region(self.levelAlphaMap, self.halve(self.redAlphaMap, h, wr, hb, False))
            img = blue

    # --- inverse passes --------------------------------------------------
    def yellow_rows(self, blue, wts, det, wr, hr):
        """undoPredictYellow / interpolateYellow over a red-compact region wr x hr."""
        s, t = grid(wr, hr)
        k = t // 2
        n = np.stack([rd(blue, s, k), rd(blue, s + 1, k), rd(blue, s, k + 1), rd(blue, s + 1, k + 1)], -1)
        p = predict(rd(wts, s, k), n)
        odd = p if det is None else rd(det, s, k) + p
        return half(np.where((t & 1) == 0, rd(blue, s, k), odd))

    def black_pixels(self, red, wts, det, w, h):
        """undoPredictBlack / interpolateBlack over a grid region w x h."""
        x, y = grid(w, h)
        s = x // 2
        o = y & 1
        n = np.stack([rd(red, s, y - 1), rd(red, s - o, y), rd(red, s - o + 1, y), rd(red, s, y + 1)], -1)
        p = predict(rd(wts, s, y), n)
        blk = p if det is None else rd(det, s, y) + p
        return half(np.where(((x ^ y) & 1) == 0, rd(red, s, y), blk))

    def reconstruct_band(self, output, band):
        L = self.levels
        i = max(L - band, 0)
        if band == 0:
            src = self.residual
            j = L - 1
        else:
            w1, h1 = self.gw[i + 1], self.gh[i + 1]
            output[:h1, :w1] = 0
            wr, hb = w1, h1
            blue = half(rd(output, *grid(wr, hb)) - self.yellow_update_term(self.yellowWeights[i],
                                                                           self.yellowDetails[i], wr, hb))
            self.blueApprox[i] = blue
            write_region(output, self.yellow_rows(blue, self.yellowWeights[i], self.yellowDetails[i],
                                                  wr, self.gh[i]))
            s, y = grid(wr, self.gh[i])
            red = half(rd(output, s, y) - self.black_update_term(self.blackWeights[i], self.blackDetails[i],
                                                                 wr, self.gh[i]))
            self.redApprox[i] = red
            write_region(output, self.black_pixels(red, self.blackWeights[i], self.blackDetails[i],
                                                   self.gw[i], self.gh[i]))
            src = output
            j = i - 1
        while j >= 0:
            wr = self.gw[j + 1]
            red = self.yellow_rows(src, self.yellowWeights[j], None, wr, self.gh[j])
            self.redApprox[j] = red
            write_region(output, self.black_pixels(red, self.blackWeights[j], None, self.gw[j], self.gh[j]))
            src = output
            j -= 1


def band_weights(count, a, b):
    a, b = F32(a), F32(b)
    out = []
    for i in range(count):
        f = F32(2.0 ** i)
        d = F32(2.0 ** (i - 1)) if i > 0 else F32(0)
        w = F32(0)
        if not np.isnan(a) and f >= a:
            if b >= f:
                w = F32(1)
            elif b >= d:
                if i == 0:
                    w = b if b > 0 else F32(0)  # the header's choice for 0 < b < 1
                else:
                    w = (b - d) / d
        else:
            if b >= f and F32(2) * f >= a:
                w = F32(1) - (a - f) / f
        out.append(F32(w))
    out[-1] = F32(0)
    return out


def default_params():
    return {
        "spareA": F32(0.8), "saturation": F32(0.7), "meanLuminance": F32(0), "displayLogMin": F32(0),
        "displayLogMax": LOG10_200, "spareFlagA": False, "showMaskOutline": False, "showMask": False,
        "brushStrength": F32(1), "haloScale": F32(0), "bandScaleMin": F32(0), "bandScaleMax": F32(0),
        "contrastCompression": F32(0), "spareFlagB": False, "compressionMode": False,
    }


class Model:
    def __init__(self):
        self.live = default_params()
        self.settings = dict(self.live)
        self.queue = []
        self.W = self.H = 0
        self.lumScale = F32(2.3) / (LOG10_200 - F32(0))
        self.lumMin = F32(0)
        self.lastAppliedSettings = {k: (False if isinstance(v, bool) else F32(0))
                                    for k, v in self.live.items() if k in BRUSH_BLOCK}
        self.lastApplyMode = 0
        self.strokeSegments = 0
        self.dlength = F32(-1)
        self.previousPoint = (F32(0), F32(0), F32(0))
        self.dirtyRect = (0, 0, 0, 0)
        self.has_input = False
        self.trace = None  # optional callable(name, array) for intermediate arrays

    # --- parameters ------------------------------------------------------
    def set_float(self, code, value):
        if code in FLOAT_PARAMS and math.isfinite(value):
            self.live[FLOAT_PARAMS[code]] = F32(value)

    def set_int(self, code, value):
        if code in INT_PARAMS:
            self.live[INT_PARAMS[code]] = value > 0

    # --- input -----------------------------------------------------------
    def load_hdr(self, path):
        w, h, pixels, exposure = read_radiance(path)
        self.stonits = F32(179.0 / exposure)
        self._new_input(w, h, pixels, ldr=False)

    def set_ldr(self, rgba):
        h, w = rgba.shape[:2]
        self._new_input(w, h, np.ascontiguousarray(rgba, dtype=np.uint8), ldr=True)

    def _new_input(self, w, h, pixels, ldr):
        W, H = w, h
        if (W, H) != (self.W, self.H) or not self.has_input:
            self.W, self.H = W, H
            L = int(math.floor(math.log(min(W, H)) / math.log(2) + 0.5))
            self.bandCount = L - 1
            self.wt = Wavelets(W, H, L - 2)
            self.brushMaskSpare = np.zeros((H, W), F32)
        # Each input restarts the exponent maps and the apply history.
        self.alphaMap = half(np.full((H, W), 0.8, F32))
        self.committedAlphaMap = self.alphaMap.copy()
        self.lastAppliedSettings = {k: (False if k in ("spareFlagB", "compressionMode") else F32(0))
                                    for k in BRUSH_BLOCK}
        self.brushMask = np.zeros((H, W), F32)
        self.has_input = True
        self.input = pixels
        self.ldr = ldr
        self._decompose_input()

    def _decompose_input(self):
        self.queue = []
        t = self.input.astype(F32) / F32(255)
        if self.ldr:
            p = [np.maximum(powf(t[..., c], F32(2.2)), F32(0.00001)) for c in range(3)]
        else:
            with np.errstate(over="ignore"):
                scale = np.ldexp(F32(1), self.input[..., 3].astype(np.int32) - 128).astype(F32) * self.stonits
            scale = np.minimum(scale, F32(1e38))
            p = [np.maximum(t[..., c] * scale, F32(0.000001)) for c in (2, 1, 0)]
        Y = F32(0.2126) * p[0] + F32(0.7152) * p[1] + F32(0.0722) * p[2]
        self.linearLuminance = Y.astype(F32)
        self.ratios = [half(c / Y) for c in p]
        log = half(np.log2(np.maximum(Y, F32(0.000001))) * F32(float('%e' % (math.log(2) / math.log(10)))))
        self.resultSpare = log
        m, M = F32(log.min()), F32(log.max())
        if M > m:
            b = F32((LOG10_200 - F32(0)) / (M - m))
            self.logLuminance = half((log - m) * b + F32(0))
        else:
            self.logLuminance = half(np.full(log.shape, LOG10_200, F32))
        n = self.bandCount
        self.currentScales = [np.ones((self.H, self.W), F32) for _ in range(n)]
        self.committedScales = [a.copy() for a in self.currentScales]
        self.effectiveScales = [a.copy() for a in self.currentScales]
        self.wt.decompose(self.logLuminance)
        self._reconstruct_bands()
        self.meanLuminance = F32(10.0 ** (gpu_sum(self.logLuminance) / (self.W * self.H)))
        self.live["meanLuminance"] = self.meanLuminance
        self.commit_edits()
        self.discard_edits()
        self.scalesFromCompression = False  # committed scales taken from a compressed reconstruction
        self.reconstruct()

    def _reconstruct_bands(self):
        n = self.wt.levels
        self.bands = [None] * (n + 1)
        for m in range(n, -1, -1):
            out = np.zeros((self.H, self.W), F32)
            self.wt.reconstruct_band(out, m)
            self.bands[n - m] = out

    # --- reconstruction --------------------------------------------------
    def reconstruct(self):
        self.resultFresh = True
        N = self.bandCount
        if not self.settings["compressionMode"]:
            # The bands sum to the log luminance: the result is that plus band * (scale - 1),
            # the residual's term first (the library leaves out the terms of bands whose
            # scales are all 1: they add 0).
            acc = self.logLuminance
            for i in [N - 1] + list(range(N - 1)):
                acc = half(self.bands[i] * (self.currentScales[i] - F32(1)) + acc)
            self.resultLuminance = acc
            return
        ca = half(self.bands[N - 1] * self.currentScales[N - 1])
        oa = half(self.bands[N - 1] * self.committedScales[N - 1])
        k = F32(min(max(float(self.settings["contrastCompression"]), 0.0), 1.0))
        for i in range(N - 2, -1, -1):
            g, cc, oc = self.bands[i], self.currentScales[i], self.committedScales[i]
            with np.errstate(over="ignore", divide="ignore", invalid="ignore"):
                r = np.exp2((np.clip(oa - ca, F32(-8), F32(8)) * F32(math.log2(10))).astype(np.float64)).astype(F32)
                og = g * oc
                w = np.exp2((np.abs(og) * F32(math.log2(10))).astype(np.float64)).astype(F32) - F32(1)
                inner = w * (cc / oc) * r + F32(1)
                lg = (np.log2(inner.astype(np.float64)) / math.log2(10)).astype(F32)
                ng = (F32(1) - k) * (g * cc) + k * np.sign(og).astype(F32) * lg
                eff = np.where(np.abs(g) < F32(0.00001), cc, ng / np.where(g == 0, F32(1), g))
            self.effectiveScales[i] = half(eff)
            ca, oa = half(ca + ng), half(oa + og)
        self.resultLuminance = ca

    def commit_edits(self):
        self.resultFresh = False
        self.lastApplyMode = -1
        self.dlength = F32(-1)
        if self.settings["compressionMode"]:
            self.scalesFromCompression = True
            self.committedScales = [a.copy() for a in self.effectiveScales]
            self.currentScales = [a.copy() for a in self.effectiveScales]
        else:
            self.committedScales = [a.copy() for a in self.currentScales]
        self.committedAlphaMap = self.alphaMap.copy()

    def discard_edits(self):
        self.resultFresh = False
        self.dlength = F32(-1)
        self.lastApplyMode = -1
        self.brushMask = np.zeros((self.H, self.W), F32)
        self.strokeSegments = 0
        if self.settings["compressionMode"]:
            self.effectiveScales = [a.copy() for a in self.committedScales]
            self.currentScales = [a.copy() for a in self.committedScales]
        else:
            self.currentScales = [a.copy() for a in self.committedScales]
        self.alphaMap = self.committedAlphaMap.copy()

    # --- brush -----------------------------------------------------------
    def _push_event(self, kind, code):
        if self.queue and self.queue[-1][0] == kind:
            return
        if len(self.queue) >= QUEUE_CAPACITY:
            return
        self.queue.append((kind, code))

    def brush_add(self, mode, x, y, radius, softness, intensity):
        if not self.has_input:
            return
        x, y, r, sft, it = F32(x), F32(y), F32(radius), F32(softness), F32(intensity)
        if not all(math.isfinite(v) for v in (x, y, sft, it)) or r <= 0 or it <= 0:
            return
        if len(self.queue) >= QUEUE_CAPACITY:
            return
        self.queue.append((0, mode, x, y, min(it, F32(1)), sft, r))

    def brush_apply(self, mode):
        if self.has_input:
            self._push_event(1, mode)

    def brush_clear(self, code):
        if self.has_input:
            kind = {MASK_DISCARD: 2, MASK_COMMIT: 3, MASK_END_STROKE: 4}.get(code)
            if kind is not None:
                self._push_event(kind, 0)

    def draw_stroke_point(self, mode, x, y, intensity, softness, r):
        W, H = self.W, self.H
        if self.dlength < 0:
            self.previousPoint = (x, y, r)
            self.dirtyRect = (0, 0, W, H)
        radius2 = r * r
        with np.errstate(divide="ignore", over="ignore", invalid="ignore"):
            ir = F32(1) / (r * r * softness) if softness > 0 else F32(np.inf)
        if not (softness > 0) or not math.isfinite(ir) or ir > F32(1e38):
            ir = F32(1e38)
        px, py, pr = self.previousPoint
        dx, dy = px - x, py - y
        dl = F32(np.sqrt(dx * dx + dy * dy))
        if dl > 0:
            dx, dy = dx / dl, dy / dl
        self.dlength = dl
        tr = lambda v: int(v)  # truncation toward zero
        sx0 = min(tr(x - r - F32(1)), tr(px - pr - F32(1)))
        sy0 = min(tr(y - r - F32(1)), tr(py - pr - F32(1)))
        sx1 = max(tr(x + r + F32(1)), tr(px + pr + F32(1)))
        sy1 = max(tr(y + r + F32(1)), tr(py + pr + F32(1)))
        X0, Y0 = min(self.dirtyRect[0], sx0), min(self.dirtyRect[1], sy0)
        X1, Y1 = max(self.dirtyRect[2], sx1), max(self.dirtyRect[3], sy1)
        cx0, cy0, cx1, cy1 = max(X0, 0), max(Y0, 0), min(X1, W), min(Y1, H)
        if cx1 > cx0 and cy1 > cy0:
            ys, xs = np.mgrid[cy0:cy1, cx0:cx1]
            pxs = (xs.astype(F32) + F32(0.5)) - x
            pys = (ys.astype(F32) + F32(0.5)) - y
            t = np.clip(pxs * dx + pys * dy, F32(0), dl)
            qx, qy = pxs - dx * t, pys - dy * t
            with np.errstate(over="ignore", invalid="ignore"):
                f = np.clip(ir * (radius2 - (qx * qx + qy * qy)), F32(0), F32(1))
            old = self.brushMask[cy0:cy1, cx0:cx1]
            if mode == BRUSH_PAINT:
                v = np.maximum(old, intensity * f)
            else:
                v = np.minimum(old, intensity * (F32(1) - f))
            self.brushMaskSpare[cy0:cy1, cx0:cx1] = half(v)
        self.brushMask, self.brushMaskSpare = self.brushMaskSpare, self.brushMask
        self.strokeSegments += 1
        self.previousPoint = (x, y, r)
        if mode != BRUSH_PAINT and intensity < 1:
            # An erase below full intensity lowers its whole drawn region, not just its
            # footprint: the next draw into the other buffer must cover all of it.
            self.dirtyRect = (X0, Y0, X1, Y1)
        else:
            self.dirtyRect = (sx0, sy0, sx1, sy1)
        self.lastApplyMode = -1

    # --- processing ------------------------------------------------------
    def process(self):
        if not self.has_input:
            return
        self.settings = dict(self.live)
        while self.queue:
            ev = self.queue.pop(0)
            kind = ev[0]
            if kind == 0:
                self.draw_stroke_point(ev[1], *ev[2:])
            elif kind == 1:
                self.apply_mask(ev[1])
            elif kind == 2:
                self.discard_edits()
            elif kind == 3:
                self.commit_edits()
            elif kind == 4:
                self.dlength = F32(-1)
        lo, hi = self.settings["displayLogMin"], self.settings["displayLogMax"]
        with np.errstate(divide="ignore", over="ignore"):
            s = F32(2.3) / (hi - lo)
        if not math.isfinite(s) or s > 1e6:
            s = F32(1e6)
        elif s < -1e6:
            s = F32(-1e6)
        self.lumScale = F32(s)
        self.lumMin = lo

    def apply_mask(self, mode):
        st = self.settings
        self.dlength = F32(-1)
        if self.lastApplyMode >= 0:
            if self.strokeSegments == 0:
                return
            if mode == self.lastApplyMode and all(st[k] == self.lastAppliedSettings[k] for k in BRUSH_BLOCK):
                return
        if st["haloScale"] != self.lastAppliedSettings["haloScale"]:
            self.alphaMap = half(np.clip(self.committedAlphaMap + self.brushMask * st["haloScale"],
                                         F32(0.1), F32(0.8)))
            self.wt.decompose(self.logLuminance, self.alphaMap)
            self._reconstruct_bands()
        self.lastAppliedSettings = {k: st[k] for k in BRUSH_BLOCK}
        self.lastApplyMode = mode
        N = self.bandCount
        weights = band_weights(N, st["bandScaleMin"], st["bandScaleMax"])
        if mode == APPLY_RESTORE:
            for i in range(N):
                c = self.committedScales[i]
                self.currentScales[i] = half(c + (F32(1) - c) * self.brushMask)
        else:
            s = st["brushStrength"] if mode == APPLY_INCREASE else F32(-0.1) * st["brushStrength"]
            for i in range(N):
                if weights[i] > 0:
                    sf = F32(weights[i] * s)
                    self.currentScales[i] = half(np.maximum(sf * self.brushMask + self.committedScales[i],
                                                            F32(0.0001)))
                else:
                    self.currentScales[i] = self.committedScales[i].copy()
        self.reconstruct()

    # --- output ----------------------------------------------------------
    def display(self):
        v = self.resultLuminance
        e = (v - self.lumMin) * self.lumScale - F32(2.3)
        with np.errstate(over="ignore"):
            return np.exp2((e * F32(math.log2(10))).astype(np.float64)).astype(F32)

    def render(self, fmt):
        st = self.settings
        D = self.display()
        m = self.brushMask
        g22 = F32(1 / 2.2)
        if st["showMask"]:
            o = np.clip(D, 0, 1)
            k = o * (F32(1) - m)
            rgb = [powf(np.maximum(c, 0), g22) for c in (k, k + m, k)]
        else:
            if fmt == FORMAT_COLOR:
                rgb = [powf(powf(np.maximum(c, F32(1e-30)), st["saturation"]) * D, g22) for c in self.ratios]
            else:
                g = powf(D, g22)
                rgb = [g, g, g]
            if st["showMaskOutline"]:
                b = m > 0.1
                H, W = m.shape
                right = np.concatenate([m[:, 1:], m[:, -1:]], axis=1) > 0.1
                below = np.concatenate([m[1:, :], m[-1:, :]], axis=0) > 0.1
                edge = (b != right) | (b != below)
                if fmt == FORMAT_COLOR:
                    rgb = [np.where(edge, (F32(0.5) - c) * F32(4) + F32(0.5), c) for c in rgb]
                else:
                    z = np.zeros_like(rgb[0])
                    rgb = [np.where(edge, z, rgb[0]), np.where(edge, (F32(0.5) - rgb[1]) * F32(4) + F32(0.5),
                                                               rgb[1]), np.where(edge, z, rgb[2])]
        out = np.empty(rgb[0].shape + (4,), np.uint8)
        for c in range(3):
            x = np.nan_to_num(rgb[c], nan=0.0)
            out[..., c] = np.floor(np.clip(x, 0, 1).astype(np.float64) * 255 + 0.5).astype(np.uint8)
        out[..., 3] = 255
        return out


def gpu_sum(a):
    """Sum as the device reduces it: 2x2 block passes in float32 down to <= 32x32, then 4 partial sums."""
    x = f32(a)
    h, w = x.shape
    while True:
        w2, h2 = ceil_half(w), ceil_half(h)
        p = np.zeros((2 * h2, 2 * w2), F32)
        p[:h, :w] = x
        x = ((p[0::2, 0::2] + p[0::2, 1::2]) + p[1::2, 0::2]) + p[1::2, 1::2]
        w, h = w2, h2
        if not (w > 32 or h > 32):
            break
    v = list(x.reshape(-1))
    while len(v) % 4:
        v.append(F32(0))
    part = [F32(0)] * 4
    for i, e in enumerate(v):
        part[i % 4] = F32(part[i % 4] + e)
    return float((part[0] + part[2]) + (part[1] + part[3]))


def read_radiance(path):
    """Minimal Radiance RGBE reader (new run-length, old run-length and flat scanlines)."""
    with open(path, "rb") as f:
        data = f.read()
    pos = 0
    exposure = 1.0
    while True:
        end = data.index(b"\n", pos)
        line = data[pos:end].decode("latin-1")
        pos = end + 1
        if line.startswith("EXPOSURE="):
            exposure = float(line.split("=", 1)[1])
        if line.strip() == "":
            break
    end = data.index(b"\n", pos)
    parts = data[pos:end].decode().split()
    pos = end + 1
    h, w = int(parts[1]), int(parts[3])
    out = np.zeros((h, w, 4), np.uint8)
    buf = np.frombuffer(data, np.uint8)
    for y in range(h):
        if w >= 8 and w < 32768 and buf[pos] == 2 and buf[pos + 1] == 2 and (buf[pos + 2] << 8 | buf[pos + 3]) == w:
            pos += 4
            for c in range(4):
                x = 0
                while x < w:
                    n = int(buf[pos])
                    pos += 1
                    if n > 128:
                        n -= 128
                        out[y, x:x + n, c] = buf[pos]
                        pos += 1
                    else:
                        out[y, x:x + n, c] = buf[pos:pos + n]
                        pos += n
                    x += n
        else:
            out[y] = buf[pos:pos + 4 * w].reshape(w, 4)
            pos += 4 * w
    return w, h, out, exposure
