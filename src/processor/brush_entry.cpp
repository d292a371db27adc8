// The brush entry points: callable on any thread. They read only hasInput and queue
// events; nothing here touches the GPU.
#include <cmath>

#include "lumabrush.h"
#include "processor/processor.h"

namespace {
// Brush boxes are computed in int pixels: a coordinate plus or minus the radius (and
// one pixel of margin) must stay within this bound.
const double MaxBrushExtent = 1073741824.0;  // 2^30
}  // namespace

bool Processor::brushAddToMask(int mode, float x, float y, float radius, float softness, float intensity) {
    if (!hasInput.load(std::memory_order_acquire)) return false;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(softness) || !std::isfinite(intensity) ||
        !std::isfinite(radius))
        return false;
    if (!(intensity > 0.0f) || !(radius > 0.0f)) return false;  // also drops -0.0
    const double reach = double(radius) + 1.0;  // in double: no rounding near the bound
    if (std::fabs(double(x)) + reach > MaxBrushExtent || std::fabs(double(y)) + reach > MaxBrushExtent) return false;
    if (intensity > 1.0f) intensity = 1.0f;
    return pushStroke(mode, x, y, radius, softness, intensity);
}

bool Processor::brushApplyMask(int mode) {
    if (!hasInput.load(std::memory_order_acquire)) return false;
    return pushEvent(BrushApply, mode);
}

bool Processor::brushClearMask(int code) {
    if (!hasInput.load(std::memory_order_acquire)) return false;
    switch (code) {
        case MASK_DISCARD: return pushEvent(BrushDiscard, 0);
        case MASK_COMMIT: return pushEvent(BrushCommit, 0);
        case MASK_END_STROKE: return pushEvent(BrushEndStroke, 0);
        default: return false;
    }
}
