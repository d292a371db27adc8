// One stroke point drawn into the brush mask: the segment from the previous point
// of the stroke to this one, as a capsule with a soft edge.
//
// The mask has two buffers that take turns as input and output of the brush
// program, and each draw writes only its region. The buffer being written was last
// written two draws earlier, so it lacks the previous segment; drawing the union of
// the previous and the current segment's boxes brings it up to date. An erase below
// full intensity changes its whole drawn region, so that region stands in for the
// previous box at the next point. The first point of a stroke draws the whole mask,
// because the second buffer may be stale anywhere.
#include <algorithm>
#include <cmath>

#include "kernel/array.h"
#include "kernel/shader.h"
#include "lumabrush.h"
#include "processor/processor.h"

namespace {

// The largest inverse fade width: a softness of 0 or less, or one so small that
// 1 / (r^2 * softness) overflows, gives a hard-edged disc or capsule.
const float HardEdge = 1e38f;

// Box bounds are kept well inside int range, so unions and widths cannot overflow.
const double BoundLimit = double(1 << 28);

int truncatedBound(float v) {
    const double t = std::trunc(double(v));
    return int(std::min(std::max(t, -BoundLimit), BoundLimit));
}

float inverseFade(float radius2, float softness) {
    if (!(softness > 0.0f)) return HardEdge;
    const float width = radius2 * softness;
    if (!(width > 0.0f)) return HardEdge;
    const float inverse = 1.0f / width;
    if (!std::isfinite(inverse) || inverse > HardEdge) return HardEdge;
    return inverse;
}

}  // namespace

void Processor::drawStrokePoint(const BrushEvent& event) {
    if (!brushMask || !brushMaskSpare || !brushPaintShader || !brushEraseShader) return;
    const float x = event.x;
    const float y = event.y;
    const float r = event.radius;
    // The queue refuses such points already; a point that would put a NaN or an
    // infinity into the mask is never drawn.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(event.intensity) || !(r > 0.0f) ||
        !std::isfinite(r * r))
        return;

    const int width = brushMask->width;
    const int height = brushMask->height;
    const bool trusted = editRegions.trusted();
    if (!stroke.inProgress()) {
        stroke.previousPoint = {x, y, r};
        stroke.dirtyRect = Rect::whole(width, height);
    }

    stroke.intensity = event.intensity;
    stroke.radius2 = r * r;
    stroke.iradius2 = inverseFade(stroke.radius2, event.softness);
    stroke.cx = x;
    stroke.cy = y;

    // The segment runs from the new point back to the previous one; for the first
    // point of a stroke it has length 0 and the footprint is a disc.
    const StrokeState::Point p = stroke.previousPoint;
    float dx = p.x - x;
    float dy = p.y - y;
    float length = std::sqrt(dx * dx + dy * dy);
    if (!std::isfinite(length)) {
        dx = dy = length = 0.0f;  // points too far apart to join: draw this one alone
    } else if (length > 0.0f) {
        dx /= length;
        dy /= length;
    }
    stroke.dx = dx;
    stroke.dy = dy;
    stroke.dlength = length;

    // The segment's box: the program draws this point's radius along the whole segment,
    // so the previous end takes the larger of its own radius and this one (a box that
    // used only the previous radius there would miss what a growing radius paints, and
    // the other buffer would lose it at the next exchange).
    const float previousEnd = std::max(p.radius, r);
    const Rect segment = Rect::corners(std::min(truncatedBound(x - r - 1.0f), truncatedBound(p.x - previousEnd - 1.0f)),
                                       std::min(truncatedBound(y - r - 1.0f), truncatedBound(p.y - previousEnd - 1.0f)),
                                       std::max(truncatedBound(x + r + 1.0f), truncatedBound(p.x + previousEnd + 1.0f)),
                                       std::max(truncatedBound(y + r + 1.0f), truncatedBound(p.y + previousEnd + 1.0f)));

    // The union with the previous segment's box, drawn clipped to the image (the
    // draw would clip it anyway). When nothing of it lies inside, both buffers
    // already agree inside the image and there is nothing to draw or exchange.
    // (The box of the union: unlike Rect::united it keeps the corners of an empty one.)
    const Rect drawn = Rect::corners(std::min(stroke.dirtyRect.x0, segment.x0), std::min(stroke.dirtyRect.y0, segment.y0),
                                     std::max(stroke.dirtyRect.x1, segment.x1), std::max(stroke.dirtyRect.y1, segment.y1));
    const Rect inImage = drawn.clipped(Rect::whole(width, height));
    const bool paint = event.code == BRUSH_PAINT;
    if (!inImage.empty()) {
        Shader* shader = paint ? brushPaintShader : brushEraseShader;
        shader->setRegion(inImage);
        shader->run();
        brushMask->swap(brushMaskSpare);
    }

    stroke.segments += 1;
    stroke.previousPoint = {x, y, r};
    // Only the footprint can raise the mask: within this point's radius of the segment
    // (the program uses the new radius along all of it), and inside what was drawn.
    const Rect footprint = Rect::corners(truncatedBound(std::min(x, p.x) - r - 1.0f),
                                         truncatedBound(std::min(y, p.y) - r - 1.0f),
                                         truncatedBound(std::max(x, p.x) + r + 1.0f),
                                         truncatedBound(std::max(y, p.y) + r + 1.0f))
                               .clipped(inImage);
    if (paint) editRegions.maskPainted(footprint);
    // Where the two buffers may now differ: painting, and erasing at full intensity,
    // change only the footprint, inside the segment's box; erasing below full
    // intensity limits the whole drawn region, which the next draw must cover again.
    stroke.dirtyRect = paint || stroke.intensity >= 1.0f ? segment : drawn;
    stroke.lastApplyMode = -1;
    // A mask that was the Processor's before this point is so after it.
    if (trusted) editRegions.trust();
}
