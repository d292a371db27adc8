// Band reconstruction: the bands times their per-pixel scales summed back into the
// edited log luminance, plainly (the normalised log luminance plus each scaled band's
// change) or through contrast compression; and the moves of
// whole scale stacks that commit and discard make.
#include <algorithm>
#include <vector>

#include "kernel/array.h"
#include "kernel/queue.h"
#include "kernel/shader.h"
#include "multiscale/pyramid.h"
#include "multiscale/wavelet_transform.h"
#include "processor/decomposition_state.h"
#include "processor/processor.h"

void Processor::reconstruct() {
    if (!resultLuminance) return;
    if (!editRegions.trusted()) editRegions.scalesWrittenElsewhere();
    reconstructWithin(Rect::whole(resultLuminance->width, resultLuminance->height));
}

void Processor::reconstructWithin(const Rect& region) {
    if (!inputImage || !deviceReady() || bandCount < 1) return;
    const int n = bandCount;
    Array* const* band = bands->arrays;
    Array* const* current = currentScales->arrays;

    const Rect whole = Rect::whole(resultLuminance->width, resultLuminance->height);

    if (!settings.brush.compressionMode) {
        // Within region only (clipped to the image): the caller knows the rest still
        // shows the current bands and scales.
        const Rect r = region.clipped(whole);
        editRegions.resultRedrawing(r);
        if (r.empty()) return;
        // The bands sum to the normalised log luminance, so the result is that plus
        // band x (scale - 1) for each band whose scales may differ from 1 (the
        // residual's first, then the finest band's onwards); the other terms are 0.
        Array* terms[MaxBands];
        Array* scales[MaxBands];
        int count = 0;
        unsigned used = 0;
        for (int t = 0; t < n && t < MaxBands; ++t) {
            const int i = t == 0 ? n - 1 : t - 1;
            if (!editRegions.scaled(i)) continue;
            terms[count] = band[i];
            scales[count++] = current[i];
            used |= 1u << i;
        }
        decomposition->require(used, r);
        sumBands(terms, scales, count, r, logLuminance, resultLuminance, resultSpare);
        editRegions.resultWritten();
        return;
    }

    decomposition->requireAll();

    // From the coarsest band to the finest, with the current and the original average
    // of the bands coarser than each; always everywhere (every effective scale too).
    editRegions.resultRedrawingByCompression();
    Array* const* committed = committedScales->arrays;
    const bool odd = (n & 1) != 0;
    // multiplyQueue: product = factor * otherFactor; the residual times its scales.
    Array* const factor = in0;
    Array* const otherFactor = in1;
    Array* const product = out0;
    factor->alias(band[n - 1]);
    otherFactor->alias(current[n - 1]);
    product->alias(odd ? resultLuminance : resultSpare);
    multiplyQueue->executeOver(whole);
    otherFactor->alias(committed[n - 1]);
    product->alias(odd ? originalAverage : originalAverageSpare);
    multiplyQueue->executeOver(whole);

    // compressionShader: the averages so far and band i with its current and committed
    // scales in; the averages with band i, and band i's effective scale, out.
    Array* const currentAvgLum = in0;
    Array* const originalAvgLum = in1;
    Array* const contrast = in2;
    Array* const currentContrastScale = in3;
    Array* const originalContrastScale = in4;
    Array* const currentAvgOut = out0;
    Array* const originalAvgOut = out1;
    Array* const effectiveScaleOut = out2;
    currentAvgLum->alias(odd ? resultLuminance : resultSpare);
    originalAvgLum->alias(odd ? originalAverage : originalAverageSpare);
    currentAvgOut->alias(odd ? resultSpare : resultLuminance);
    originalAvgOut->alias(odd ? originalAverageSpare : originalAverage);
    const float k = settings.brush.contrastCompression;
    float& contrastCompression = uniformA;
    contrastCompression = k > 1.0f ? 1.0f : (k > 0.0f ? k : 0.0f);  // also maps NaN to 0
    for (int i = n - 2; i >= 0; --i) {
        contrast->alias(band[i]);
        currentContrastScale->alias(current[i]);
        originalContrastScale->alias(committed[i]);
        effectiveScaleOut->alias(effectiveScales->arrays[i]);
        compressionShader->setFullRegion();
        compressionShader->run();
        const bool wroteSpare = currentAvgLum->resolved() == resultLuminance;
        currentAvgLum->alias(wroteSpare ? resultSpare : resultLuminance);
        originalAvgLum->alias(wroteSpare ? originalAverageSpare : originalAverage);
        currentAvgOut->alias(wroteSpare ? resultLuminance : resultSpare);
        originalAvgOut->alias(wroteSpare ? originalAverage : originalAverageSpare);
    }
    editRegions.resultWritten();
}

void Processor::commitEdits() {
    stroke.committed();
    if (!currentScales) return;
    if (settings.brush.compressionMode) {
        effectiveScales->copyTo(committedScales);
        effectiveScales->copyTo(currentScales);
    } else {
        currentScales->copyTo(committedScales);
    }
    editRegions.committed(settings.brush.compressionMode);
    alphaMap->copyTo(committedAlphaMap);
    editRegions.trust();
}

void Processor::discardEdits() {
    stroke.discarded();
    if (!currentScales) return;
    brushMask->fill(0.0f);
    // The scales return to the committed ones where the mask was; the result is
    // rebuilt there at the next apply.
    if (settings.brush.compressionMode) {
        committedScales->copyTo(effectiveScales);
        committedScales->copyTo(currentScales);
    } else {
        committedScales->copyTo(currentScales);
    }
    editRegions.discarded(settings.brush.compressionMode);
    committedAlphaMap->copyTo(alphaMap);
    editRegions.trust();
}
