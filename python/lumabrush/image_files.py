"""Image files for the edit-script replay, read and written through OpenImageIO
(python3-openimageio) the way the command-line editor reads and writes them; Radiance
files go to the library's own reader.

Inputs: 8-bit files go to the library's 8-bit input; 16-bit, half and float files to its
float input, with the transfer function of their colour space undone. Outputs, by
extension: renderings to .png, .jpg and .tif (8 bits, or 16 for .png and .tif), the edited
scene-referred image to .exr (half, or float), .hdr and float .tif; .rgba is the library's
bytes as they are."""

import logging
import os
import re
import stat
import tempfile

import numpy as np

from . import codes as c
from . import transfer
from .messages import quoted
from .vocabulary import LumabrushError

RADIANCE_EXTENSIONS = (".hdr", ".pic")
# The extensions the command-line editor takes, in its words.
INPUT_EXTENSIONS = (".hdr", ".pic", ".png", ".jpg", ".jpeg", ".tif", ".tiff", ".exr", ".pfm")
INPUT_EXTENSIONS_TEXT = ".hdr, .pic, .png, .jpg, .jpeg, .tif, .tiff, .exr or .pfm"
OUTPUT_KINDS = {".png": "png", ".jpg": "jpeg", ".jpeg": "jpeg", ".tif": "tiff", ".tiff": "tiff", ".exr": "exr",
                ".hdr": "hdr", ".rgba": "rgba"}
OUTPUT_EXTENSIONS = (".png", ".jpg", ".jpeg", ".tif", ".tiff", ".exr", ".hdr", ".rgba")
OUTPUT_EXTENSIONS_TEXT = ".png, .jpg, .jpeg, .tif, .tiff, .exr, .hdr or .rgba"
DEFAULT_PNG_COMPRESSION = 1


def _oiio():
    try:
        import OpenImageIO
    except ImportError:
        raise LumabrushError("reading and writing image files needs OpenImageIO's Python binding "
                             "(Debian: python3-openimageio)") from None
    return OpenImageIO


def _quoted(path):
    return quoted(str(path))


def size_reason(w, h):
    """The reason an image size is refused, or None (the command-line editor's words)."""
    if w < c.LUMABRUSH_MIN_SIDE or h < c.LUMABRUSH_MIN_SIDE:
        return f"image {w}x{h} is too small (each side must be at least {c.LUMABRUSH_MIN_SIDE} pixels)"
    if w * h > c.LUMABRUSH_MAX_PIXELS:
        return f"image {w}x{h} is too large (at most {c.LUMABRUSH_MAX_PIXELS} pixels)"
    return None


def _first_line(text, alias, path):
    text = (text or "unknown error").split("\n", 1)[0]
    return text.replace(alias, str(path)) if alias else text


# --- reading --------------------------------------------------------------------------------------

def read_input(path):
    """Reads an input before the library is touched: ("radiance", path) for the library's
    reader, ("ldr", H x W x 4 uint8, frame) or ("float", H x W x 3 float32 linear, frame),
    frame the file's (x, y, display x, display y, display width, display height)."""
    if os.path.splitext(path)[1].lower() in RADIANCE_EXTENSIONS:
        return ("radiance", path)
    oiio = _oiio()
    # The file is opened here, without waiting, and checked to be a regular file; the
    # reader then reads it through the descriptor, so it cannot be swapped for a FIFO.
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    except OSError as e:
        raise LumabrushError(f"cannot open {_quoted(path)}: {e.strerror}") from None
    try:
        mode = os.fstat(fd).st_mode
        if not stat.S_ISREG(mode):
            raise LumabrushError(f"{_quoted(path)} is {'a directory' if stat.S_ISDIR(mode) else 'not a regular file'}")
        # The reader is chosen by the extension, as the command-line editor chooses it: a
        # link of that extension to the descriptor.
        folder = tempfile.mkdtemp(prefix="lumabrush-")
        alias = os.path.join(folder, "input" + os.path.splitext(path)[1].lower())
        try:
            os.symlink(f"/proc/self/fd/{fd}", alias)
            config = oiio.ImageSpec()
            config.attribute("oiio:UnassociatedAlpha", 1)   # the bytes as stored
            inp = oiio.ImageInput.open(alias, config)
            if inp is None:
                raise LumabrushError(f"{_quoted(path)}: {_first_line(oiio.geterror(), alias, path)}")
            try:
                return _read_open(inp, alias, path)
            finally:
                inp.close()
        finally:
            _remove(alias)
            os.rmdir(folder)
    finally:
        os.close(fd)


def _read_open(inp, alias, path):
    header = inp.spec()
    if header.depth > 1:
        raise LumabrushError(f"{_quoted(path)}: a volume image (depth {header.depth}), not a picture")
    if header.nchannels < 1:
        raise LumabrushError(f"{_quoted(path)}: no channels")
    reason = size_reason(header.width, header.height)
    if reason:
        raise LumabrushError(f"{_quoted(path)}: {reason}")
    sample = str(header.format)
    eight_bit = sample in ("uint8", "int8")
    pixels = inp.read_image(0, 0, 0, header.nchannels, "uint8" if eight_bit else "float")
    if pixels is None:
        raise LumabrushError(f"{_quoted(path)}: cannot decode ({_first_line(inp.geterror(), alias, path)})")
    pixels = np.asarray(pixels).reshape(header.height, header.width, header.nchannels)
    # The images after the first (a multi-part OpenEXR file, a multi-page TIFF) are
    # counted, not read, and said, as the command-line editor says it.
    images = 1
    while inp.seek_subimage(images, 0):
        images += 1
    inp.geterror()
    if images > 1:
        inp.seek_subimage(0, 0)
        logging.getLogger("lumabrush").warning(
            "%s: %d images in the file; only the first is read", _quoted(path), images)
    # Where the pixels sit (an OpenEXR file's data and display windows), for .exr outputs.
    frame = (header.x, header.y, header.full_x, header.full_y, header.full_width, header.full_height)
    if eight_bit:
        rgba = np.empty((header.height, header.width, 4), dtype=np.uint8)
        rgba[:, :, :3] = pixels[:, :, :1] if header.nchannels < 3 else pixels[:, :, :3]
        rgba[:, :, 3] = 255
        return ("ldr", rgba, frame)
    names = [n.lower() for n in header.channelnames]
    r, g, b = (names.index(n) if n in names else -1 for n in ("r", "g", "b"))
    if min(r, g, b) < 0:
        y = names.index("y") if "y" in names else -1
        if y >= 0 or header.nchannels < 3:
            r = g = b = max(y, 0)
        else:
            r, g, b = 0, 1, 2
    floating_point = sample in ("half", "float", "double")
    _, undo = transfer.transfer_for(header.getattribute("oiio:ColorSpace") or "", floating_point)
    rgb = np.empty((header.height, header.width, 3), dtype=np.float32)
    for k, channel in enumerate((r, g, b)):
        rgb[:, :, k] = undo(pixels[:, :, channel])
    return ("float", rgb, frame)


def hand_to(editor, path, image):
    """Gives a read input to the library; raises LumabrushError with the command-line editor's line."""
    kind, data = image[:2]
    if kind == "radiance":
        try:
            editor.load_hdr(path)
        except LumabrushError as e:
            # The reader's reason, after the file's name in the library's line.
            named = f"{path}: "
            reasons = [line.split(named, 1)[1] for line in getattr(e, "lines", []) if named in line]
            reason = reasons[-1] if reasons else "the library could not load this Radiance file"
            # A size outside the limits, in the words the command-line editor's probe uses.
            size = re.match(r"(\d+)x(\d+) input refused", reason)
            if size:
                reason = size_reason(int(size.group(1)), int(size.group(2))) or reason
            raise LumabrushError(f"{_quoted(path)}: {reason}") from None
        return
    try:
        editor.set_image(data)
    except LumabrushError:
        h, w = data.shape[:2]
        raise LumabrushError(f"{_quoted(path)}: the library refused the image ({w}x{h})") from None


# --- writing -------------------------------------------------------------------------------------

def output_kind(path):
    return OUTPUT_KINDS.get(os.path.splitext(path)[1].lower())


def scene_referred(path, float_samples):
    kind = output_kind(path)
    return kind in ("exr", "hdr") or (kind == "tiff" and float_samples)


def output_options_reason(path, depth, quality, float_samples):
    kind = output_kind(path)
    name = _quoted(path)
    if depth == 16 and kind not in ("png", "tiff"):
        return f"{name}: depth 16 is for .png and .tif outputs"
    if depth == 16 and float_samples:
        return f"{name}: float samples and depth 16 exclude each other"
    if float_samples and kind not in ("exr", "tiff"):
        return f"{name}: float samples are for .exr and .tif outputs"
    return None


def write_output(editor, op, frame=None):
    """Renders what the output op names and writes it to its path, atomically. An .exr
    keeps frame, the input's (x, y, display x, display y, display width, display height)."""
    path, kind = op["path"], output_kind(op["path"])
    grey = op["format"] == c.FORMAT_GRAY
    if kind == "rgba":
        data = editor.render("gray" if grey else "color", raw=True).tobytes()
        write_atomically(path, lambda f: f.write(data))
        return
    if scene_referred(path, op["float"]):
        pixels = editor.render("hdr", dtype=np.float32)
        stored = "half" if kind == "exr" and not op["float"] else "float"
        _write_oiio(path, pixels, stored, _spec_attributes(kind, op, scene=True), frame if kind == "exr" else None)
        return
    # A grey rendering keeps its three channels: R = G = B, but for the mask views, which
    # draw the mask in colour.
    if op["depth"] == 16:
        f = editor._rendering("gray" if grey else "color", dtype=np.float32)
        scaled = np.clip(f, np.float32(0), np.float32(1)) * np.float32(65535)
        pixels = np.floor(scaled.astype(np.float64) + 0.5).astype(np.uint16)   # lround of a non-negative float
        stored = "uint16"
    else:
        pixels = editor._rendering("gray" if grey else "color")
        stored = "uint8"
    _write_oiio(path, pixels, stored, _spec_attributes(kind, op, scene=False))


def _spec_attributes(kind, op, scene):
    attributes = [("oiio:ColorSpace", "Linear" if scene else "sRGB")]
    if kind == "png":
        attributes += [("png:compressionLevel", DEFAULT_PNG_COMPRESSION),
                       ("compression", f"zip:{DEFAULT_PNG_COMPRESSION}")]
    elif kind == "jpeg":
        attributes += [("compression", f"jpeg:{op['quality']}"), ("CompressionQuality", op["quality"])]
    elif kind in ("tiff", "exr"):
        attributes += [("compression", "zip")]
    return attributes


def write_image(path, pixels, attributes=()):
    """Writes an H x W x C array with OpenImageIO, the format chosen by path's extension."""
    _write_oiio(path, pixels, str(pixels.dtype), attributes)


def _write_oiio(path, pixels, stored, attributes, frame=None):
    oiio = _oiio()
    if pixels.ndim == 2:
        pixels = pixels[:, :, None]   # the binding reads a two-dimensional array as something else
    h, w, channels = pixels.shape
    header = oiio.ImageSpec(w, h, channels, stored)
    for name, value in attributes:
        header.attribute(name, value)
    if frame is not None:
        header.x, header.y, header.full_x, header.full_y, header.full_width, header.full_height = frame
    pixels = np.ascontiguousarray(pixels)

    def encode(target):
        out = oiio.ImageOutput.create(path)   # the writer chosen by the extension
        if out is None:
            raise LumabrushError(f"cannot write {_quoted(path)}: {_first_line(oiio.geterror(), target, path)}")
        ok = out.open(target, header) and out.write_image(pixels)
        ok = out.close() and ok
        if not ok:
            raise LumabrushError(f"cannot write {_quoted(path)}: {_first_line(out.geterror(), target, path)}")

    def write(tmp):
        if output_kind(path) not in ("png", "jpeg"):
            encode(tmp)   # these writers report a failed write themselves
            return
        # The PNG writer ignores a failed write (a full disk) and reports success over a
        # cut-off file; libjpeg, under the JPEG writer, ends the process on one. Both
        # encode into a file in memory, where no write fails; the bytes then go to the
        # file with Python's own writes, which raise on a failure.
        fd = os.memfd_create("lumabrush-output", os.MFD_CLOEXEC)
        try:
            encode(f"/proc/self/fd/{fd}")
            data = os.pread(fd, os.fstat(fd).st_size, 0)
        finally:
            os.close(fd)
        with open(tmp, "wb") as f:
            f.write(data)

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
    # The temporary file is the file's name behind a dot, cut where the name with its
    # dot and eight random characters would pass the folder's longest name.
    name = os.path.basename(path)
    try:
        room = os.pathconf(directory, "PC_NAME_MAX") - 10
    except (OSError, ValueError):
        room = 245
    while len(os.fsencode(name)) > room:
        name = name[:-1]
    try:
        fd, tmp = tempfile.mkstemp(prefix="." + name + ".", dir=directory)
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
