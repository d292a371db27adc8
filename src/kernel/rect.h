// The rectangle type of regions, as the layers above the kernel name it: the device
// layer's own (one type from the draw calls up to the brush's bounds).
#pragma once

#include "gpu/rect.h"

using Rect = GpuOps::Rect;
