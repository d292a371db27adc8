// Band reconstruction: the bands times their per-pixel scales summed back into the
// edited log luminance, plainly or through contrast compression; and the moves of
// whole scale stacks that commit and discard make.
#include <algorithm>
#include <vector>

#include "kernel/array.h"
#include "kernel/queue.h"
#include "kernel/shader.h"
#include "multiscale/pyramid.h"
#include "multiscale/wavelet_transform.h"
#include "processor/processor.h"

namespace {

void runQueue(Queue* q) {
    q->setFullRegion();
    q->execute();
}

}  // namespace

void Processor::reconstruct() {
    if (!inputImage || !deviceReady() || bandCount < 1) return;
    const int n = bandCount;
    const bool odd = (n & 1) != 0;
    Array* const* band = bands->arrays;
    Array* const* current = currentScales->arrays;

    if (!settings.brush.compressionMode) {
        // The writes alternate between the two buffers; the parity of the first choice
        // makes the last one land in resultLuminance.
        out0->alias(odd ? resultLuminance : resultSpare);
        in0->alias(band[n - 1]);
        in1->alias(current[n - 1]);
        runQueue(multiplyQueue);
        out0->alias(odd ? resultSpare : resultLuminance);
        out1->alias(odd ? resultLuminance : resultSpare);
        in0->alias(out1);
        for (int i = 0; i <= n - 2; ++i) {
            in1->alias(band[i]);
            in2->alias(current[i]);
            runQueue(multiplyAddQueue);
            in0->alias(out0);
            out0->swap(out1);
        }
        return;
    }

    // From the coarsest band to the finest, with the current and the original average
    // of the bands coarser than each.
    Array* const* committed = committedScales->arrays;
    in0->alias(band[n - 1]);
    in1->alias(current[n - 1]);
    out0->alias(odd ? resultLuminance : resultSpare);
    runQueue(multiplyQueue);
    in1->alias(committed[n - 1]);
    out0->alias(odd ? originalAverage : originalAverageSpare);
    runQueue(multiplyQueue);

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
}

void Processor::reconstructBands() {
    if (!waveletTransform || !bands) return;
    // Band j of the stack is component n - j: the finest details first, the residual last.
    const int n = std::min(waveletTransform->levels, bands->count - 1);
    std::vector<int> components;
    for (int j = 0; j <= n; ++j) components.push_back(n - j);
    waveletTransform->reconstructBands(bands->arrays, components.data(), n + 1);
}

void Processor::commitEdits() {
    lastApplyMode = -1;
    dlength = -1.0f;
    if (!currentScales) return;
    if (settings.brush.compressionMode) {
        effectiveScales->copyTo(committedScales);
        effectiveScales->copyTo(currentScales);
    } else {
        currentScales->copyTo(committedScales);
    }
    alphaMap->copyTo(committedAlphaMap);
}

void Processor::discardEdits() {
    dlength = -1.0f;
    lastApplyMode = -1;
    strokeSegments = 0;
    if (!currentScales) return;
    brushMask->fill(0.0f);
    if (settings.brush.compressionMode) {
        committedScales->copyTo(effectiveScales);
        committedScales->copyTo(currentScales);
    } else {
        committedScales->copyTo(currentScales);
    }
    committedAlphaMap->copyTo(alphaMap);
}
