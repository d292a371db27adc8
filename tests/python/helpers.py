"""Small fixtures shared by the binding's tests."""

import threading

import numpy as np


def gradient(h, w, channels=3):
    y, x = np.mgrid[0:h, 0:w]
    img = np.zeros((h, w, channels), dtype=np.uint8)
    img[:, :, 0] = (x * 255 // max(w - 1, 1)).astype(np.uint8)
    img[:, :, 1] = (y * 255 // max(h - 1, 1)).astype(np.uint8)
    img[:, :, 2] = ((x + y) * 7 % 256).astype(np.uint8)
    if channels == 4:
        img[:, :, 3] = 255
    return img


def call_elsewhere(fn, timeout=30):
    """Runs fn on a new thread; returns its result or raises its exception there."""
    result, errors = [], []

    def run():
        try:
            result.append(fn())
        except BaseException as e:  # noqa: BLE001 - handed back to the caller
            errors.append(e)

    t = threading.Thread(target=run)
    t.start()
    t.join(timeout)
    assert not t.is_alive(), "the call did not return"
    if errors:
        raise errors[0]
    return result[0] if result else None
