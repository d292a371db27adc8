"""Image files for the edit-script replay, read and written through OpenImageIO
(python3-openimageio) the way the command-line editor reads and writes them; Radiance
files go to the library's own reader."""

import os
import tempfile

import numpy as np

from . import codes as c
from .vocabulary import LumabrushError

RADIANCE_EXTENSIONS = (".hdr", ".pic")
INPUT_EXTENSIONS = (".hdr", ".pic", ".png", ".jpg", ".jpeg")
INPUT_EXTENSIONS_TEXT = ".hdr, .pic, .png, .jpg or .jpeg"
OUTPUT_EXTENSIONS = (".png", ".rgba")
OUTPUT_EXTENSIONS_TEXT = ".png or .rgba"


def _oiio():
    try:
        import OpenImageIO
    except ImportError:
        raise LumabrushError("reading and writing image files needs OpenImageIO's Python binding "
                             "(Debian: python3-openimageio)") from None
    return OpenImageIO


def _quoted(path):
    return '"' + str(path) + '"'


def size_reason(w, h):
    """The reason an image size is refused, or None (the command-line editor's words)."""
    if w < c.LUMABRUSH_MIN_SIDE or h < c.LUMABRUSH_MIN_SIDE:
        return (f"image {w}x{h} is too small (each side must be at least {c.LUMABRUSH_MIN_SIDE} pixels)")
    if w * h > c.LUMABRUSH_MAX_PIXELS:
        return f"image {w}x{h} is too large (at most {c.LUMABRUSH_MAX_PIXELS} pixels)"
    return None


def read_input(path):
    """Reads an input before the library is touched: ("radiance", path) for the library's
    reader, ("ldr", H x W x 4 uint8), or ("float", H x W x 3 float32, linear)."""
    if os.path.splitext(path)[1].lower() in RADIANCE_EXTENSIONS:
        return ("radiance", path)
    oiio = _oiio()
    inp = oiio.ImageInput.open(path)
    if inp is None:
        raise LumabrushError(f"{_quoted(path)}: cannot read: {oiio.geterror().strip()}")
    try:
        spec = inp.spec()
        reason = size_reason(spec.width, spec.height)
        if reason:
            raise LumabrushError(f"{_quoted(path)}: {reason}")
        depth = {"uint8": "uint8", "uint16": "uint16"}.get(str(spec.format))
        if depth is None:
            raise LumabrushError(f"{_quoted(path)}: {spec.format} samples are not supported")
        pixels = inp.read_image(0, 0, 0, spec.nchannels, depth)
        if pixels is None:
            raise LumabrushError(f"{_quoted(path)}: cannot decode: {inp.geterror().strip()}")
        pixels = np.asarray(pixels).reshape(spec.height, spec.width, spec.nchannels)
    finally:
        inp.close()
    colour = _to_rgb(pixels)
    if depth == "uint16":
        # The 8-bit input takes a 16-bit file's high bytes, as the command-line editor does.
        colour = (colour >> 8).astype(np.uint8)
    rgba = np.empty(colour.shape[:2] + (4,), dtype=np.uint8)
    rgba[:, :, :3] = colour
    rgba[:, :, 3] = 255
    return ("ldr", rgba)


def _to_rgb(pixels):
    """R, G, B of 1 (grey), 2 (grey, alpha), 3 or 4 (R, G, B, alpha) channels."""
    n = pixels.shape[2]
    if n <= 2:
        return np.repeat(pixels[:, :, :1], 3, axis=2)
    return pixels[:, :, :3]


def hand_to(editor, path, image):
    """Gives a read input to the library; raises LumabrushError with the command-line editor's line."""
    kind, data = image
    if kind == "radiance":
        try:
            editor.load_hdr(path)
        except LumabrushError:
            raise LumabrushError(f"{_quoted(path)}: the library could not load this Radiance file") from None
    else:
        try:
            editor.set_image(data)
        except LumabrushError:
            h, w = data.shape[:2]
            raise LumabrushError(f"{_quoted(path)}: the library refused the image ({w}x{h})") from None


def write_output(editor, path, fmt):
    """Renders fmt and writes it to path by its extension, atomically."""
    kind = "gray" if fmt == c.FORMAT_GRAY else "color"
    if path.lower().endswith(".rgba"):
        data = editor.render(kind, raw=True).tobytes()
        write_atomically(path, lambda f: f.write(data))
        return
    rgb = editor.render(kind)
    if rgb.ndim == 2:
        rgb = np.repeat(rgb[:, :, None], 3, axis=2)  # the command-line editor writes grey as RGB
    write_image(path, rgb)


def write_image(path, pixels):
    """Writes an H x W x C array with OpenImageIO, the format chosen by path's extension."""
    oiio = _oiio()
    ext = os.path.splitext(path)[1].lower().lstrip(".")
    h, w = pixels.shape[:2]
    channels = 1 if pixels.ndim == 2 else pixels.shape[2]
    spec = oiio.ImageSpec(w, h, channels, str(pixels.dtype))

    def write(tmp):
        out = oiio.ImageOutput.create(ext)
        if out is None or not out.open(tmp, spec):
            raise LumabrushError(f"cannot write {_quoted(path)}: {oiio.geterror().strip()}")
        ok = out.write_image(pixels)
        error = out.geterror()
        out.close()
        if not ok:
            raise LumabrushError(f"cannot write {_quoted(path)}: {error.strip()}")

    _replace_atomically(path, write)


def write_atomically(path, write_file):
    """Writes path through write_file(binary file object), atomically."""
    def write(tmp):
        with open(tmp, "wb") as f:
            write_file(f)
    _replace_atomically(path, write)


def _replace_atomically(path, write):
    # Missing folders are made; the file is written beside its place and renamed into it,
    # so no partial file is ever left behind.
    directory = os.path.dirname(path) or "."
    try:
        os.makedirs(directory, exist_ok=True)
    except OSError as e:
        raise LumabrushError(f"cannot create folder {_quoted(directory)}: {e.strerror}") from None
    try:
        fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", dir=directory)
    except OSError as e:
        raise LumabrushError(f"cannot create a file in {_quoted(directory)}: {e.strerror}") from None
    os.close(fd)
    try:
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(tmp, 0o666 & ~umask)
        write(tmp)
        os.replace(tmp, path)
    except OSError as e:
        _remove(tmp)
        raise LumabrushError(f"cannot write {_quoted(path)}: {e.strerror}") from None
    except BaseException:
        _remove(tmp)
        raise


def _remove(path):
    try:
        os.unlink(path)
    except OSError:
        pass
