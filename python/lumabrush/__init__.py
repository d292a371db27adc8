"""lumabrush for Python: local, brush-driven contrast editing of photographs.

    import lumabrush
    ed = lumabrush.Editor()
    ed.load_hdr("photo.hdr")
    ed.paint([(120.5, 80.5), (160, 90)], radius=40)
    ed.band_scale_min, ed.band_scale_max = 4, 64
    ed.apply("increase")
    ed.process()
    rgb = ed.render()           # uint8 H x W x 3
"""

from .batches import FrameResult, batch
from .editor import Editor
from .vocabulary import PARAMETERS, LumabrushError

__all__ = ["Editor", "FrameResult", "LumabrushError", "PARAMETERS", "batch"]
