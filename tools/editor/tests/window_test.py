#!/usr/bin/env python3
"""The editor's window, driven like a user would: under Xvfb, with xdotool.

Opens a generated Radiance sample, checks the title and that the window shows the
library's rendering with the right colours, raises the radius with ], paints a
stroke, applies an increase and commits, and checks in screenshots that the
picture changed where the brush went and nowhere far from it. A second edit is
committed and undone (the view must return to the first commit's pixels). On quit
the editor saves its rendering and its edit script; `lumabrush edit` replays the
script and must give the same pixels.

Exits 77 (skipped) when Xvfb is not installed.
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
    def __init__(self, args, work, image):
        self.status_path = os.path.join(work, "status.txt")
        self.work = work
        cmd = [args.editor, image, "--size", "%dx%d" % WINDOW, "--status-file", self.status_path,
               "--save-png", os.path.join(work, "edited.png"), "--script-out", os.path.join(work, "session.json"),
               "--radius", str(RADIUS), "--autoquit", "240"]
        for s in SETTINGS:
            cmd += ["--set", s]
        self.log = open(os.path.join(work, "editor.log"), "w")
        env = dict(os.environ)
        # For sanitizer builds: the system's D-Bus library holds memory until exit.
        supp = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan.supp")
        env["LSAN_OPTIONS"] = ("%s:suppressions=%s" % (env.get("LSAN_OPTIONS", ""), supp)).lstrip(":")
        self.proc = subprocess.Popen(cmd, stdout=self.log, stderr=subprocess.STDOUT, env=env)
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
            time.sleep(0.15)
        fail("timed out waiting for %s; last status: %r" % (what, self.status()))

    def xdo(self, *words):
        run(["xdotool"] + [str(w) for w in words])

    def key(self, name):
        self.xdo("windowfocus", "--sync", self.wid)
        self.xdo("key", name)

    def to_window(self, view, ix, iy):
        ox, oy, scale = view
        return int(math.floor(ox + ix * scale)), int(math.floor(oy + iy * scale))

    def drag(self, view, start, end, button=1, steps=40):
        x0, y0 = self.to_window(view, *start)
        x1, y1 = self.to_window(view, *end)
        self.xdo("mousemove", "--window", self.wid, x0, y0)
        self.xdo("mousedown", button)
        for i in range(1, steps + 1):
            self.xdo("mousemove", "--window", self.wid, x0 + (x1 - x0) * i // steps, y0 + (y1 - y0) * i // steps)
            time.sleep(0.01)
        self.xdo("mouseup", button)

    def park_mouse(self):
        # Over the panel, so that no brush cursor is drawn on the image.
        self.xdo("mousemove", "--window", self.wid, 40, WINDOW[1] - 60)

    def screenshot(self, name):
        path = os.path.join(self.work, name)
        run(["import", "-window", str(self.wid), path])
        return path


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


def inner(args):
    work = args.workdir
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    sample = os.path.join(work, "sample.hdr")
    run([args.mksample, sample, str(IMAGE[0]), str(IMAGE[1])])

    ed = Editor(args, work, sample)
    try:
        s = ed.wait("the first rendering", lambda s: s.get("ready") == "1")
        if s.get("image") != "%d %d" % IMAGE:
            fail("status reports image %r" % s.get("image"))
        ed.wid = run(["xdotool", "search", "--sync", "--name", "lumabrush editor"]).stdout.split()[0].decode()
        title = run(["xdotool", "getwindowname", ed.wid]).stdout.decode().strip()
        if "sample.hdr" not in title or "256x192" not in title:
            fail("window title %r lacks the file name and size" % title)
        view = view_of(s)
        ed.park_mouse()
        time.sleep(0.3)
        shot0 = image_region(ed.screenshot("0-opened.png"), view)

        # The window shows the library's rendering with its colours in the right order.
        reference = os.path.join(work, "reference.png")
        cmd = [args.cli, "-q", "render", sample, "-o", reference]
        for setting in SETTINGS:
            cmd += ["--set", setting]
        run(cmd)
        _, _, ref = decode(reference)
        if shot0 != ref:
            bad = len(differing(shot0, ref))
            fail("the window shows %d pixels unlike `lumabrush render` (colour order or scaling)" % bad)

        ed.key("bracketright")
        s = ed.wait("the larger radius", lambda s: s.get("radius") != str(RADIUS))
        radius = int(s["radius"])
        if radius <= RADIUS:
            fail("] left the radius at %d" % radius)

        # Paint across the bookshelf and the window, erase the right part again with the
        # right button, apply an increase, commit.
        a, b = (24.5, 60.5), (232.5, 60.5)
        e = (150.5, 60.5)
        ops = int(s["ops"])
        ed.drag(view, a, b)
        s = ed.wait("the stroke", lambda s: int(s["ops"]) > ops)
        time.sleep(0.3)
        ops = int(ed.wait("the end of the stroke", lambda s: True)["ops"])
        ed.drag(view, e, (b[0] + 8.0, b[1]), button=3)
        s = ed.wait("the erase stroke", lambda s: int(s["ops"]) > ops)
        time.sleep(0.3)
        ops = int(ed.wait("the end of the stroke", lambda s: True)["ops"])
        ed.key("i")
        ed.wait("the apply", lambda s: int(s["ops"]) >= ops + 2)  # the apply and its process
        ed.key("c")
        s = ed.wait("the commit", lambda s: s.get("commits") == "1")
        ed.park_mouse()
        time.sleep(0.3)
        ed.wait("a settled view", lambda s: True)
        shot1 = image_region(ed.screenshot("1-first-commit.png"), view)
        # Where the erase went, the mask's core is empty again: no change there.
        kept = (e[0] - radius - 2.0, a[1])
        check_changes(shot0, shot1, "first edit", near(a, kept, radius * 0.6),
                      lambda x, y: far(a, b, radius + 2.0)(x, y) or near((e[0] + radius, e[1]), b, radius * 0.4)(x, y))

        # A second edit across the floor, then undo it.
        c, d = (40.5, 160.5), (220.5, 160.5)
        ops = int(s["ops"])
        ed.drag(view, c, d)
        s = ed.wait("the second stroke", lambda s: int(s["ops"]) > ops)
        time.sleep(0.3)
        ed.key("i")
        ed.key("c")
        ed.wait("the second commit", lambda s: s.get("commits") == "2")
        ed.park_mouse()
        time.sleep(0.3)
        ed.wait("a settled view", lambda s: True)
        shot2 = image_region(ed.screenshot("2-second-commit.png"), view)
        check_changes(shot1, shot2, "second edit", near(c, d, radius * 0.6), far(c, d, radius + 2.0))
        ed.key("ctrl+z")
        ed.wait("the undo", lambda s: s.get("commits") == "1" and "undo" in s.get("message", ""))
        time.sleep(0.3)
        ed.wait("a settled view", lambda s: True)
        shot3 = image_region(ed.screenshot("3-undone.png"), view)
        if shot3 != shot1:
            fail("undo left %d pixels unlike the first commit" % len(differing(shot3, shot1)))

        ed.key("ctrl+q")
        try:
            code = ed.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            fail("the editor did not quit")
        if code != 0:
            fail("the editor exited with %d (see %s)" % (code, os.path.join(work, "editor.log")))
    finally:
        if ed.proc.poll() is None:
            ed.proc.kill()
            ed.proc.wait()
        ed.log.close()

    # The saved rendering is what the window showed, and the script replays to it.
    _, _, saved = decode(os.path.join(work, "edited.png"))
    if saved != shot3:
        fail("the saved PNG differs from the window in %d pixels" % len(differing(saved, shot3)))
    replay_dir = os.path.join(work, "replay")
    run([args.cli, "-q", "edit", os.path.join(work, "session.json"), "-o", replay_dir])
    replayed = os.path.join(replay_dir, "session.png")
    _, _, again = decode(replayed)
    if again != saved:
        fail("`lumabrush edit` gives %d pixels unlike the editor's PNG" % len(differing(again, saved)))
    with open(os.path.join(work, "session.json")) as f:
        if '"mode":"erase"' not in f.read():
            fail("the script holds no erase stroke")
    print("replayed script matches the editor's PNG; screenshots in " + work, flush=True)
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
