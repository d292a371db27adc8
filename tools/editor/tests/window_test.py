#!/usr/bin/env python3
"""The editor's window, driven like a user would: under Xvfb, with xdotool.

First session, on a generated Radiance sample: the title and the window show the
library's rendering with the right colours; ] raises the radius; a click on the
panel right before the first stroke does not lose it; paint, erase part of it,
apply, commit, paint again and apply: the picture changes where the brush went and
nowhere far from it. Undo three times and redo twice: each time the window shows
exactly what it showed at that step. Holding B shows the unedited rendering (equal
to `lumabrush render`). Quitting asks first (unsaved steps); Esc cancels, Enter
saves the script and quits. `lumabrush edit` replays the script to the window's
pixels.

Second session: the saved script reopens with the same pixels and its steps; a new
stroke extends it and undo takes it back; opening another file asks first. The mask tint and outline are visible
at 50 %, 75 %, 100 % and 200 %: the outline crosses every column of the stroke
twice. Exits 77 (skipped) when Xvfb is not installed.
"""
import argparse
import math
import os
import shutil
import subprocess
import sys
import time

SKIP = 77
WINDOW = (1000, 640)
IMAGE = (256, 192)
RADIUS = 12  # the brush starts here; one ] makes it 15
SETTINGS = ["show_mask_outline=0", "band_scale_min=1", "band_scale_max=64", "brush_strength=3"]
SCRIPT = "sample-edit.json"  # where the editor saves the session by default (in its folder)


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def decode(path):
    """An image file as (width, height, RGB bytes), through ImageMagick."""
    w, h = (int(v) for v in run(["identify", "-format", "%w %h", path]).stdout.split())
    raw = run(["convert", path, "-depth", "8", "rgb:-"]).stdout
    if len(raw) != w * h * 3:
        fail("%s: decoded %d bytes for %dx%d" % (path, len(raw), w, h))
    return w, h, raw


def differing(a, b):
    """Indices of the pixels in which two RGB byte strings of one size differ."""
    return [i for i in range(len(a) // 3) if a[3 * i:3 * i + 3] != b[3 * i:3 * i + 3]]


class Editor:
    def __init__(self, args, work, target, settings=SETTINGS, name="editor"):
        self.status_path = os.path.join(work, name + "-status.txt")
        self.work = work
        self.name = name
        cmd = [args.editor, target, "--size", "%dx%d" % WINDOW, "--status-file", self.status_path,
               "--save-png", os.path.join(work, name + "-edited.png"), "--radius", str(RADIUS), "--autoquit", "240"]
        for s in settings:
            cmd += ["--set", s]
        self.log = open(os.path.join(work, name + ".log"), "w")
        env = dict(os.environ)
        # For sanitizer builds: the system's D-Bus library holds memory until exit.
        supp = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan.supp")
        env["LSAN_OPTIONS"] = ("%s:suppressions=%s" % (env.get("LSAN_OPTIONS", ""), supp)).lstrip(":")
        self.proc = subprocess.Popen(cmd, stdout=self.log, stderr=subprocess.STDOUT, env=env, cwd=work)
        self.wid = None

    def status(self):
        try:
            with open(self.status_path) as f:
                lines = f.read().splitlines()
        except OSError:
            return {}
        out = {}
        for line in lines:
            key, _, value = line.partition(" ")
            out[key] = value
        return out

    def wait(self, what, condition, timeout=60.0):
        """Waits until condition(status) holds and the editor is idle, twice in a row a little apart."""
        deadline = time.time() + timeout
        streak = 0
        while time.time() < deadline:
            if self.proc.poll() is not None:
                fail("the editor exited (code %s) while waiting for %s" % (self.proc.returncode, what))
            s = self.status()
            if s.get("idle") == "1" and condition(s):
                streak += 1
                if streak == 2:
                    return s
            else:
                streak = 0
            time.sleep(0.1)
        fail("timed out waiting for %s; last status: %r" % (what, self.status()))

    def settled(self):
        self.park_mouse()
        time.sleep(0.15)
        return self.wait("a settled view", lambda s: True)

    def find_window(self):
        self.wid = run(["xdotool", "search", "--sync", "--name", "lumabrush editor"]).stdout.split()[0].decode()

    def xdo(self, *words):
        run(["xdotool"] + [str(w) for w in words])

    def key(self, name):
        self.xdo("windowfocus", "--sync", self.wid)
        self.xdo("key", name)

    def to_window(self, view, ix, iy):
        ox, oy, scale = view
        return int(math.floor(ox + ix * scale)), int(math.floor(oy + iy * scale))

    def drag(self, view, start, end, button=1, steps=30):
        x0, y0 = self.to_window(view, *start)
        x1, y1 = self.to_window(view, *end)
        self.xdo("mousemove", "--window", self.wid, x0, y0)
        self.xdo("mousedown", button)
        for i in range(1, steps + 1):
            self.xdo("mousemove", "--window", self.wid, x0 + (x1 - x0) * i // steps, y0 + (y1 - y0) * i // steps)
            time.sleep(0.01)
        self.xdo("mouseup", button)

    def stroke(self, view, start, end, button=1):
        """A drag that the editor records, waited for until it reached the library."""
        steps = int(self.status()["steps"].split()[0])
        self.drag(view, start, end, button)
        self.wait("the stroke", lambda s: int(s["steps"].split()[0]) > steps)

    def park_mouse(self):
        # Over the panel, so that no brush cursor is drawn on the image.
        self.xdo("mousemove", "--window", self.wid, 40, WINDOW[1] - 60)

    def screenshot(self, name):
        path = os.path.join(self.work, name)
        run(["import", "-window", str(self.wid), path])
        return path

    def steps(self):
        return tuple(int(v) for v in self.status()["steps"].split())

    def quit_code(self):
        try:
            return self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            fail("%s did not quit" % self.name)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


def view_of(status):
    ox, oy, scale = (float(v) for v in status["view"].split())
    return ox, oy, scale


def image_region(shot, view):
    """The screenshot sampled at every image pixel's centre: IMAGE[0] x IMAGE[1] RGB bytes, row by row."""
    w, h, px = decode(shot)
    ox, oy, scale = view
    xs = [int(math.floor(ox + (i + 0.5) * scale)) for i in range(IMAGE[0])]
    ys = [int(math.floor(oy + (j + 0.5) * scale)) for j in range(IMAGE[1])]
    if min(xs) < 0 or min(ys) < 0 or max(xs) >= w or max(ys) >= h:
        fail("the image does not lie inside the window (view %r)" % (view,))
    out = bytearray()
    for y in ys:
        row = y * w * 3
        for x in xs:
            out += px[row + 3 * x:row + 3 * x + 3]
    return bytes(out)


def distance_to_segment(x, y, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = min(max(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0), 1.0)
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def check_changes(before, after, label, painted, untouched):
    """Most pixels for which painted(x, y) holds must change; none for which untouched(x, y) holds."""
    changed = set(differing(before, after))
    painted_total = painted_changed = untouched_changed = 0
    for j in range(IMAGE[1]):
        for i in range(IMAGE[0]):
            x, y = i + 0.5, j + 0.5
            hit = (j * IMAGE[0] + i) in changed
            if painted(x, y):
                painted_total += 1
                painted_changed += hit
            elif untouched(x, y):
                untouched_changed += hit
    fraction = painted_changed / painted_total
    print("%s: %.0f%% of the %d pixels under the brush changed, %d of those it left alone" %
          (label, 100.0 * fraction, painted_total, untouched_changed), flush=True)
    if fraction < 0.25:
        fail("%s: the picture barely changed under the brush (%.1f%%)" % (label, 100.0 * fraction))
    if untouched_changed:
        fail("%s: %d pixels changed where the brush left the mask empty" % (label, untouched_changed))


def near(a, b, within):
    return lambda x, y: distance_to_segment(x, y, a, b) < within


def far(a, b, beyond):
    return lambda x, y: distance_to_segment(x, y, a, b) > beyond


def shown(ed, view, name):
    ed.settled()
    return image_region(ed.screenshot(name), view)


def same(a, b, what):
    if a != b:
        fail("%s: %d pixels differ" % (what, len(differing(a, b))))


def first_session(args, work, sample):
    ed = Editor(args, work, sample)
    try:
        s = ed.wait("the first rendering", lambda s: s.get("ready") == "1")
        if s.get("image") != "%d %d" % IMAGE:
            fail("status reports image %r" % s.get("image"))
        ed.find_window()
        title = run(["xdotool", "getwindowname", ed.wid]).stdout.decode().strip()
        if "sample.hdr" not in title or "256x192" not in title:
            fail("window title %r lacks the file name and size" % title)
        view = view_of(s)
        shot0 = shown(ed, view, "0-opened.png")

        # The window shows the library's rendering with its colours in the right order.
        reference = os.path.join(work, "reference.png")
        cmd = [args.cli, "-q", "render", sample, "-o", reference]
        for setting in SETTINGS:
            cmd += ["--set", setting]
        run(cmd)
        _, _, ref = decode(reference)
        same(shot0, ref, "the window against `lumabrush render` (colour order or scaling)")

        ed.key("bracketright")
        s = ed.wait("the larger radius", lambda s: s.get("radius") != str(RADIUS))
        radius = int(s["radius"])
        if radius <= RADIUS:
            fail("] left the radius at %d" % radius)
        if s.get("live") != "0":
            fail("an apply mode is armed before any apply: %r" % s.get("live"))

        # A click on the panel (on the steps line) right before the stroke: the stroke still counts.
        ed.xdo("mousemove", "--window", ed.wid, 60, 129)
        ed.xdo("click", 1)
        a, b = (24.5, 60.5), (232.5, 60.5)
        e = (150.5, 60.5)
        ed.stroke(view, a, b)                      # step 1: paint
        ed.stroke(view, e, (b[0] + 8.0, b[1]), 3)  # step 2: erase the right part
        ed.key("i")                                # step 3: apply
        ed.wait("the apply", lambda s: s["steps"].startswith("3 "))
        shot3 = shown(ed, view, "3-applied.png")
        # Where the erase went, the mask's core is empty again: no change there.
        kept = (e[0] - radius - 2.0, a[1])
        check_changes(shot0, shot3, "first edit", near(a, kept, radius * 0.6),
                      lambda x, y: far(a, b, radius + 2.0)(x, y) or near((e[0] + radius, e[1]), b, radius * 0.4)(x, y))
        ed.key("c")                                # step 4: commit (and a new mask)
        ed.wait("the commit", lambda s: s.get("commits") == "1" and s["steps"].startswith("4 "))
        shot4 = shown(ed, view, "4-committed.png")
        same(shot4, shot3, "a commit changes no pixel")
        c, d = (40.5, 160.5), (220.5, 160.5)
        ed.stroke(view, c, d)                      # step 5: paint again
        shot5 = shown(ed, view, "5-painted.png")
        same(shot5, shot4, "painting without an armed apply changes no pixel")
        ed.key("d")                                # step 6: apply a decrease
        ed.wait("the second apply", lambda s: s["steps"].startswith("6 "))
        shot6 = shown(ed, view, "6-decreased.png")
        check_changes(shot5, shot6, "second edit", near(c, d, radius * 0.6), far(c, d, radius + 2.0))

        # Undo three times, redo twice: each step shows what it showed before.
        expected = {5: shot5, 4: shot4, 3: shot3}
        for k in (5, 4, 3):
            ed.key("ctrl+z")
            ed.wait("undo to step %d" % k, lambda s, k=k: s["steps"] == "%d %d" % (k, 6 - k))
            same(shown(ed, view, "undo-%d.png" % k), expected[k], "undo to step %d" % k)
        for k in (4, 5):
            ed.key("ctrl+shift+z")
            ed.wait("redo to step %d" % k, lambda s, k=k: s["steps"] == "%d %d" % (k, 6 - k))
            same(shown(ed, view, "redo-%d.png" % k), expected[k], "redo to step %d" % k)
        print("undo x3, redo x2: every step shows its own pixels (%s)" % ed.status().get("message"), flush=True)

        # Before/after: B held shows the unedited rendering with the same display settings.
        ed.xdo("windowfocus", "--sync", ed.wid)
        ed.xdo("keydown", "b")
        ed.wait("the unedited rendering", lambda s: s.get("before") == "1 1")
        time.sleep(0.2)
        before = image_region(ed.screenshot("before.png"), view)
        ed.xdo("keyup", "b")
        same(before, ref, "the before view against `lumabrush render` of the input")
        same(shown(ed, view, "after.png"), shot5, "after releasing B")

        # Quitting with unsaved steps asks; Esc cancels; Enter saves the script and quits.
        ed.key("ctrl+q")
        ed.wait("the question", lambda s: s.get("prompt") == "quit")
        ed.screenshot("quit-prompt.png")
        ed.key("Escape")
        ed.wait("the question gone", lambda s: s.get("prompt") == "none")
        if ed.proc.poll() is not None:
            fail("Esc on the question quit the editor")
        ed.key("ctrl+q")
        ed.wait("the question", lambda s: s.get("prompt") == "quit")
        ed.key("Return")
        code = ed.quit_code()
        if code != 0:
            fail("the editor exited with %d (see %s)" % (code, ed.log.name))
    finally:
        ed.close()

    # The script replays to what the window showed.
    script = os.path.join(work, SCRIPT)
    if not os.path.exists(script):
        fail("Enter on the question did not save %s" % SCRIPT)
    with open(script) as f:
        text = f.read()
    if '"input": "sample.hdr"' not in text:
        fail("the script does not name its input relative to itself")
    if '"mode":"erase"' not in text:
        fail("the script holds no erase stroke")
    _, _, saved = decode(os.path.join(work, "editor-edited.png"))
    same(saved, shot5, "the saved PNG against the window")
    replay_dir = os.path.join(work, "replay")
    run([args.cli, "-q", "edit", script, "-o", replay_dir])
    _, _, again = decode(os.path.join(replay_dir, "sample-edit.png"))
    same(again, shot5, "`lumabrush edit` of the saved script against the window")
    print("the saved script replays to the window's pixels", flush=True)
    return shot5, (c, d), radius


def outline_columns(shot, view, a, b, radius):
    """Window columns along the stroke a-b (horizontal) in which the outline shows above and below it."""
    w, h, px = decode(shot)
    ox, oy, scale = view
    x0 = int(math.floor(ox + (a[0] + radius) * scale))
    x1 = int(math.floor(ox + (b[0] - radius) * scale))
    yc = a[1]
    lo = int(math.floor(oy + (yc - radius - 3) * scale))
    hi = int(math.floor(oy + (yc + radius + 3) * scale))
    mid = int(math.floor(oy + yc * scale))
    missing = 0
    for x in range(max(x0, 0), min(x1, w)):
        def is_outline(y):
            p = px[3 * (y * w + x):3 * (y * w + x) + 3]
            return p in (b"\x00\x00\x00", b"\xff\xff\xff")
        above = any(is_outline(y) for y in range(max(lo, 0), mid))
        below = any(is_outline(y) for y in range(mid, min(hi, h)))
        missing += not (above and below)
    return x1 - x0, missing


def tint_strength(shot, view, a, b, radius):
    """Mean red excess (R - G) inside the stroke's core, minus the same far from it."""
    w, h, px = decode(shot)
    ox, oy, scale = view
    inside = outside = 0.0
    ni = no = 0
    for i in range(int(a[0] + radius), int(b[0] - radius), 3):
        for j, target in ((a[1], "in"), (a[1] - 3 * radius, "out")):
            x, y = int(math.floor(ox + (i + 0.5) * scale)), int(math.floor(oy + (j + 0.5) * scale))
            if 0 <= x < w and 0 <= y < h:
                r, g = px[3 * (y * w + x)], px[3 * (y * w + x) + 1]
                if target == "in":
                    inside += r - g
                    ni += 1
                else:
                    outside += r - g
                    no += 1
    return inside / max(ni, 1) - outside / max(no, 1)


def second_session(args, work, last_shot, stroke, radius):
    # The saved session reopens with the same pixels and its steps.
    ed = Editor(args, work, os.path.join(work, SCRIPT), settings=["show_mask_outline=0"], name="reopened")
    try:
        s = ed.wait("the session", lambda s: s.get("ready") == "1" and s["steps"].startswith("5 "))
        ed.find_window()
        view = view_of(s)
        if s.get("unsaved") != "0":
            fail("a session just opened counts as unsaved")
        same(shown(ed, view, "reopened.png"), last_shot, "the reopened session against the first session's window")
        # Further steps extend it; undo takes them back.
        ed.stroke(view, (30.5, 120.5), (200.5, 120.5))
        ed.key("i")
        ed.wait("the apply", lambda s: s["steps"] == "7 0")
        extended = shown(ed, view, "extended.png")
        if extended == last_shot:
            fail("a stroke and an apply in the reopened session changed nothing")
        ed.key("ctrl+z")
        ed.key("ctrl+z")
        ed.wait("two undos", lambda s: s["steps"] == "5 2")
        same(shown(ed, view, "extended-undone.png"), last_shot, "undo in the reopened session")
        # Opening another file with unsaved steps asks too; Esc keeps the session.
        ed.key("ctrl+o")
        ed.wait("the question", lambda s: s.get("prompt") == "open")
        ed.key("Escape")
        ed.wait("the question gone", lambda s: s.get("prompt") == "none" and s["steps"] == "5 2")

        # The mask's tint and outline at four zooms. The mask is the uncommitted stroke c-d.
        c, d = stroke
        ed.key("o")
        ed.key("m")
        for key, zoom in (("5", 0.5), ("7", 0.75), ("1", 1.0), ("2", 2.0)):
            ed.key(key)
            s = ed.wait("zoom %g" % zoom, lambda s, z=zoom: abs(float(s["view"].split()[2]) - z) < 1e-6 and
                        s.get("mask") == "1")
            zview = view_of(s)
            ed.settled()
            shot = ed.screenshot("overlays-%g.png" % zoom)
            columns, missing = outline_columns(shot, zview, c, d, radius)
            tint = tint_strength(shot, zview, c, d, radius)
            print("zoom %g: outline above and below the stroke in %d of %d columns, tint %+.1f" %
                  (zoom, columns - missing, columns, tint), flush=True)
            if columns <= 0 or missing:
                fail("at zoom %g the outline is missing in %d of %d columns" % (zoom, missing, columns))
            if tint < 20:
                fail("at zoom %g the tint barely shows (%.1f)" % (zoom, tint))
        ed.key("ctrl+q")
        ed.wait("the question", lambda s: s.get("prompt") == "quit")
        ed.key("n")
        if ed.quit_code() != 0:
            fail("the reopened editor exited with an error")
    finally:
        ed.close()


def inner(args):
    work = args.workdir
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    sample = os.path.join(work, "sample.hdr")
    run([args.mksample, sample, str(IMAGE[0]), str(IMAGE[1])])
    started = time.time()
    last_shot, stroke, radius = first_session(args, work, sample)
    second_session(args, work, last_shot, stroke, radius)
    print("screenshots in %s (%.0f s)" % (work, time.time() - started), flush=True)
    return 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--editor", required=True)
    p.add_argument("--cli", required=True)
    p.add_argument("--mksample", required=True)
    p.add_argument("--workdir", required=True)
    p.add_argument("--inner", action="store_true", help="already inside Xvfb")
    args = p.parse_args()
    if args.inner:
        return inner(args)
    if not shutil.which("xvfb-run") or not shutil.which("Xvfb"):
        print("SKIP: Xvfb is not installed")
        return SKIP
    for tool in ("xdotool", "import", "convert", "identify"):
        if not shutil.which(tool):
            fail("%s is not installed (scripts/install-deps installs it)" % tool)
    cmd = ["xvfb-run", "-a", "-s", "-screen 0 1280x800x24 -nolisten tcp", sys.executable, os.path.abspath(__file__),
           "--inner", "--editor", args.editor, "--cli", args.cli, "--mksample", args.mksample,
           "--workdir", args.workdir]
    return subprocess.call(cmd)


if __name__ == "__main__":
    sys.exit(main())
