"""The Editor's threading rule: brush calls from any thread, never waiting on the owner;
everything else on the owner thread or refused; width, height and mean_luminance from
anywhere without touching the library."""

import os
import threading

import numpy as np
import pytest

import lumabrush
from helpers import call_elsewhere, gradient

STROKE = [(5.5 + i * 0.2, 24.5 + (i % 7)) for i in range(200)]  # more events than the library's queue holds


def edited(ed, paint):
    ed.set_image(gradient(48, 48))
    ed.band_scale_min, ed.band_scale_max = 1, 16
    ed.process()
    paint()
    ed.process()
    return ed.render()


def test_a_worker_painting_a_long_stroke_finishes_without_the_owner(ed):
    reference = edited(ed, lambda: (ed.paint(STROKE, radius=4), ed.apply("increase")))
    # The worker is joined before the owner processes anything: it must not wait for it.
    result = edited(ed, lambda: call_elsewhere(lambda: (ed.paint(STROKE, radius=4), ed.apply("increase")),
                                               timeout=10))
    assert not np.array_equal(reference, edited(ed, lambda: None))  # the stroke does something
    assert np.array_equal(result, reference)


def test_brush_calls_from_several_threads_while_the_owner_processes(ed):
    ed.set_image(gradient(48, 48))
    ed.band_scale_min, ed.band_scale_max = 1, 16
    workers = [threading.Thread(target=lambda k=k: [ed.paint(STROKE[k::4], radius=3) for _ in range(3)])
               for k in range(4)]
    for t in workers:
        t.start()
    while any(t.is_alive() for t in workers):
        ed.process()
    for t in workers:
        t.join()
    ed.apply("increase")
    ed.process()
    assert ed.render().shape == (48, 48, 3)


def test_too_many_waiting_events_are_refused_whole(ed, monkeypatch):
    monkeypatch.setattr(lumabrush.editor, "PENDING_LIMIT", 50)
    untouched = edited(ed, lambda: None)
    with pytest.raises(lumabrush.LumabrushError, match="brush queue full"):
        # 127 go to the library, 74 would have to wait: more than 50.
        call_elsewhere(lambda: ed.paint(STROKE, radius=4))
    assert np.array_equal(edited(ed, lambda: ed.apply("increase")), untouched)
    # Nothing of the refused stroke was queued: an apply after it has no mask to apply.


def test_other_calls_off_the_owner_thread_are_refused(ed):
    ed.set_image(gradient(24, 24))
    calls = [ed.process, ed.render, lambda: ed.set_image(gradient(24, 24)), lambda: ed.saturation,
             lambda: setattr(ed, "saturation", 0.3), ed.close, ed.reset_parameters,
             lambda: ed.load_hdr("x.hdr"), lambda: ed.run_script("x.json")]
    for call in calls:
        with pytest.raises(lumabrush.LumabrushError, match="thread that owns the GPU context"):
            call_elsewhere(call)
    assert not ed.closed


def test_size_and_luminance_read_from_another_thread_while_the_owner_loads(ed):
    images = [gradient(24, 40), np.full((30, 18, 3), 90, dtype=np.uint8)]
    expected = set()
    for img in images:
        ed.set_image(img)
        expected.add((ed.width, ed.height, ed.mean_luminance))
    seen, stop = set(), threading.Event()

    def read():
        while not stop.is_set():
            seen.add((ed.width, ed.height, ed.mean_luminance))

    reader = threading.Thread(target=read)
    reader.start()
    for i in range(40):
        ed.set_image(images[i % 2])
    stop.set()
    reader.join()
    # Each property reads one image's values (three reads may see two images).
    for k in range(3):
        assert {v[k] for v in seen} <= {v[k] for v in expected}
    assert seen


def in_forked_child(fn):
    """Runs fn in a child forked from this process; returns what it returned or raised, as text."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        try:
            text = f"returned {fn()!r}"
        except BaseException as e:  # noqa: BLE001 - reported to the parent
            text = f"raised {type(e).__name__}: {e}"
        os.write(write_end, text.encode())
        os._exit(0)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as f:
        text = f.read().decode()
    os.waitpid(pid, 0)
    return text


def test_calls_in_a_process_forked_after_the_device_was_made_are_refused(ed):
    # The GPU context does not survive fork(): a rendering there would be an empty array
    # and a process() would do nothing, both without an error.
    ed.set_image(gradient(24, 24))
    ed.process()
    rendering = ed.render()
    calls = {"render": lambda: ed.render().sum(), "render hdr": lambda: ed.render("hdr").sum(),
             "process": ed.process, "set_image": lambda: ed.set_image(gradient(24, 24)),
             "paint": lambda: ed.paint([(3.5, 3.5)], radius=3), "restore_state": lambda: ed.restore_state(0),
             "a new Editor": lambda: (ed.close(), lumabrush.Editor())}
    for name, call in calls.items():
        outcome = in_forked_child(call)
        assert outcome.startswith("raised LumabrushError") and "fork" in outcome, (name, outcome)
    # The parent is unaffected.
    assert np.array_equal(ed.render(), rendering)
