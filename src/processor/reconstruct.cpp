// Band reconstruction: the bands times their per-pixel scales summed back into the
// edited log luminance, plainly or through contrast compression; and the moves of
// whole scale stacks that commit and discard make.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "kernel/array.h"
#include "kernel/queue.h"
#include "kernel/shader.h"
#include "multiscale/pyramid.h"
#include "multiscale/wavelet_transform.h"
#include "processor/processor.h"

namespace {

void runQueue(Queue* q, const Processor::DirtyRect& r) {
    q->region = {r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0};
    q->execute();
}

bool isEmpty(const Processor::DirtyRect& r) { return r.x1 <= r.x0 || r.y1 <= r.y0; }

Processor::DirtyRect unite(const Processor::DirtyRect& a, const Processor::DirtyRect& b) {
    if (isEmpty(a)) return b;
    if (isEmpty(b)) return a;
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

}  // namespace

void Processor::reconstruct() {
    if (!resultLuminance) return;
    reconstructWithin({0, 0, resultLuminance->width, resultLuminance->height});
}

Processor::DirtyRect Processor::editedRegion() const {
    if (!resultLuminance) return {0, 0, 0, 0};
    if (!resultCurrent) return {0, 0, resultLuminance->width, resultLuminance->height};
    return unite(maskBounds, staleBounds);
}

void Processor::reconstructWithin(const DirtyRect& region) {
    if (!inputImage || !deviceReady() || bandCount < 1) return;
    const int n = bandCount;
    Array* const* band = bands->arrays;
    Array* const* current = currentScales->arrays;

    if (!settings.brush.compressionMode) {
        // Within region only (clipped to the image): the caller knows the rest still
        // shows the current bands and scales.
        const DirtyRect r = {std::max(region.x0, 0), std::max(region.y0, 0),
                             std::min(region.x1, resultLuminance->width), std::min(region.y1, resultLuminance->height)};
        const bool whole = r.x0 == 0 && r.y0 == 0 && r.x1 == resultLuminance->width && r.y1 == resultLuminance->height;
        if (whole) resultCurrent = true;
        staleBounds = {0, 0, 0, 0};
        if (isEmpty(r)) return;
        noteResultChange(r);
        sumBands(band, current, n, r, resultLuminance, resultSpare);
        resultGeneration = static_cast<GpuArray*>(resultLuminance)->contentGeneration();
        return;
    }

    // From the coarsest band to the finest, with the current and the original average
    // of the bands coarser than each; always everywhere (every effective scale too).
    resultCurrent = false;
    const DirtyRect whole = {0, 0, resultLuminance->width, resultLuminance->height};
    noteResultChange(whole);
    Array* const* committed = committedScales->arrays;
    const bool odd = (n & 1) != 0;
    in0->alias(band[n - 1]);
    in1->alias(current[n - 1]);
    out0->alias(odd ? resultLuminance : resultSpare);
    runQueue(multiplyQueue, whole);
    in1->alias(committed[n - 1]);
    out0->alias(odd ? originalAverage : originalAverageSpare);
    runQueue(multiplyQueue, whole);

    in0->alias(odd ? resultLuminance : resultSpare);
    in1->alias(odd ? originalAverage : originalAverageSpare);
    out0->alias(odd ? resultSpare : resultLuminance);
    out1->alias(odd ? originalAverageSpare : originalAverage);
    const float k = settings.brush.contrastCompression;
    uniformA = k > 1.0f ? 1.0f : (k > 0.0f ? k : 0.0f);  // also maps NaN to 0
    for (int i = n - 2; i >= 0; --i) {
        in2->alias(band[i]);
        in3->alias(current[i]);
        in4->alias(committed[i]);
        out2->alias(effectiveScales->arrays[i]);
        compressionShader->setFullRegion();
        compressionShader->run();
        const bool wroteSpare = in0->resolved() == resultLuminance;
        in0->alias(wroteSpare ? resultSpare : resultLuminance);
        in1->alias(wroteSpare ? originalAverageSpare : originalAverage);
        out0->alias(wroteSpare ? resultLuminance : resultSpare);
        out1->alias(wroteSpare ? originalAverage : originalAverageSpare);
    }
    resultGeneration = static_cast<GpuArray*>(resultLuminance)->contentGeneration();
}

void Processor::noteResultChange(const DirtyRect& region) {
    // A write since the last reconstruction that is not one: nothing known about where.
    if (static_cast<GpuArray*>(resultLuminance)->contentGeneration() != resultGeneration)
        resultChanged = {0, 0, resultLuminance->width, resultLuminance->height};
    else
        resultChanged = unite(resultChanged, region);
}

void Processor::reconstructBands() {
    if (!waveletTransform || !bands) return;
    // Band j of the stack is component n - j: the finest details first, the residual last.
    const int n = std::min(waveletTransform->levels, bands->count - 1);
    std::vector<int> components;
    for (int j = 0; j <= n; ++j) components.push_back(n - j);
    waveletTransform->reconstructBands(bands->arrays, components.data(), n + 1);
}

namespace {

void mix(unsigned long long& h, unsigned long long v) { h = (h ^ v) * 1099511628211ull; }

void mixArray(unsigned long long& h, Array* array) {
    auto* a = dynamic_cast<GpuArray*>(array);
    if (!a) return mix(h, 0);
    GpuArray* owner = a->ownerInStep();
    mix(h, reinterpret_cast<uintptr_t>(owner ? owner->texture : nullptr));
    mix(h, a->contentGeneration());
}

}  // namespace

unsigned long long Processor::editStateHash() {
    unsigned long long h = 1469598103934665603ull;
    mixArray(h, brushMask);
    mixArray(h, resultLuminance);
    for (ArrayStack* stack : {bands, currentScales, committedScales})
        if (stack)
            for (int i = 0; i < stack->count; ++i) mixArray(h, stack->arrays[i]);
    return h;
}

void Processor::trustEditState() { editSnapshot = editStateHash(); }

bool Processor::editStateTrusted() const {
    return editSnapshot != 0 && const_cast<Processor*>(this)->editStateHash() == editSnapshot;
}

void Processor::commitEdits() {
    lastApplyMode = -1;
    dlength = -1.0f;
    if (!currentScales) return;
    if (settings.brush.compressionMode) {
        effectiveScales->copyTo(committedScales);
        effectiveScales->copyTo(currentScales);
        resultCurrent = false;  // the current scales changed everywhere
        committedInRange = false;
    } else {
        currentScales->copyTo(committedScales);
    }
    scalesEdited = 0;
    alphaMap->copyTo(committedAlphaMap);
    trustEditState();
}

void Processor::discardEdits() {
    dlength = -1.0f;
    lastApplyMode = -1;
    strokeSegments = 0;
    if (!currentScales) return;
    brushMask->fill(0.0f);
    // The scales return to the committed ones where the mask was; the result is
    // rebuilt there at the next apply.
    staleBounds = unite(staleBounds, maskBounds);
    maskBounds = {0, 0, 0, 0};
    if (settings.brush.compressionMode) {
        committedScales->copyTo(effectiveScales);
        committedScales->copyTo(currentScales);
        resultCurrent = false;
    } else {
        committedScales->copyTo(currentScales);
    }
    scalesEdited = 0;
    committedAlphaMap->copyTo(alphaMap);
    trustEditState();
}
