// The processing step: freeze the parameters, carry out the queued brush events in
// order, derive the display mapping. An apply turns the painted mask into new
// per-band contrast scales, computed afresh from the committed ones, and rebuilds
// the edited log luminance from the bands.
#include <algorithm>
#include <cmath>

#include "kernel/array.h"
#include "kernel/shader.h"
#include "lumabrush.h"
#include "multiscale/pyramid.h"
#include "multiscale/wavelet_transform.h"
#include "processor/decomposition_state.h"
#include "processor/processor.h"

namespace {

// Largest magnitude of the display scale: a display range whose ends are equal or
// nearly so turns into a hard threshold at its lower end instead of an infinity.
const float MaxDisplayScale = 1e6f;

// The edge exponent map stays within these; the committed map starts at the top.
const float AlphaMin = 0.1f;
const float AlphaMax = DefaultEdgeExponent;

void runFull(Shader* shader) {
    shader->setFullRegion();
    shader->run();
}

// 2.3 / (logMax - logMin), held within +-MaxDisplayScale (positive for equal ends).
float displayScale(float logMin, float logMax) {
    const float range = logMax - logMin;
    if (range != 0.0f) {
        const float scale = 2.3f / range;
        if (std::isfinite(scale) && std::fabs(scale) <= MaxDisplayScale) return scale;
    }
    return range < 0.0f ? -MaxDisplayScale : MaxDisplayScale;
}

}  // namespace

unsigned char Processor::process() {
    if (!deviceUsableHere("process") || !hasInput.load() || !inputImage) return 0;
    settings = live;
    for (DebugEntry& entry : debug) entry.name = nullptr;
    runBrushEvents();
    lumScale = displayScale(settings.displayLogMin, settings.displayLogMax);
    lumMin = settings.displayLogMin;
    return 0;
}

bool Processor::runBrushEvents() {
    // Events that arrive while this runs are carried out too, but not without end:
    // host threads that keep painting faster than the device draws would otherwise
    // keep process() from ever returning. Beyond this many, the rest wait for the
    // next call. Returns whether events are left waiting.
    const int maxEvents = 4 * BrushQueue::Slots;
    BrushEvent event;
    for (int carried = 0; carried < maxEvents; ++carried) {
        if (!popEvent(event)) return false;
        ++brushEventsRun;
        switch (event.kind) {
            case BrushStrokePoint: drawStrokePoint(event); break;
            case BrushApply: applyMask(event.code); break;
            case BrushDiscard: discardEdits(); break;
            case BrushCommit: commitEdits(); break;
            case BrushEndStroke: stroke.lift(); break;  // the pen lifted; nothing else changes
            default: break;
        }
    }
    return brushQueue.size() > 0;
}

void Processor::applyMask(int mode) {
    stroke.lift();  // any stroke in progress ends
    if (stroke.repeatsLastApply(mode, settings.brush)) return;
    if (!bands || !currentScales || !committedScales) return;

    // The region the scale programs draw, decided before anything is drawn.
    const Rect r = editRegions.beginApply();

    // A changed halo scale changes the decomposition itself where the mask is painted.
    if (settings.brush.haloScale != stroke.lastAppliedSettings.haloScale && waveletTransform) {
        rebuildAlphaMap();
        decomposition->exponentMapChanged();
        ++decompositionRebuilds;
        editRegions.bandsChanged();
    }

    stroke.applied(mode, settings.brush);

    const int count = std::min(std::min(bandCount, currentScales->count), committedScales->count);
    float weights[MaxBands] = {};
    bandWeights(std::min(count, int(MaxBands)), settings.brush.bandScaleMin, settings.brush.bandScaleMax, weights);

    // current = committed + mask x weight x step for each band with a weight (restore:
    // every band blended towards 1 by the mask); a band without one goes back to the
    // committed scales when an earlier apply edited it.
    int drawnBands[MaxBands];
    float factors[MaxBands];
    int drawnCount = 0;
    const bool restore = mode == APPLY_RESTORE;
    const float strength = settings.brush.brushStrength;
    const float step = mode == APPLY_INCREASE ? strength : -0.1f * strength;
    for (int i = 0; i < count && (!restore || i < MaxBands); ++i) {
        const float weight = restore ? 1.0f : i < MaxBands ? weights[i] : 0.0f;
        if (weight > 0.0f) {
            if (r.empty()) continue;
            factors[drawnCount] = weight * step;
            drawnBands[drawnCount++] = i;
            editRegions.markEdited(i);
        } else if (editRegions.edited(i)) {
            committedScales->arrays[i]->copyTo(currentScales->arrays[i]);
            editRegions.markRestored(i);
        }
    }
    // What the reconstruction will make of the decomposition and the bands is worked
    // out now, so that its storage is made while the scale programs run.
    if (!settings.brush.compressionMode) {
        unsigned used = 0;
        for (int i = 0; i < bandCount && i < MaxBands; ++i)
            if (editRegions.scaled(i)) used |= 1u << i;
        decomposition->prepare(used, r.united(editRegions.resultRegion()));
    }
    runScalePrograms(restore, drawnBands, factors, drawnCount, r);

    reconstructWithin(editRegions.resultRegion());
    editRegions.trust();
}

void Processor::rebuildAlphaMap() {
    // The exponents fall from the committed map towards AlphaMin where the mask is painted.
    Array* const maskIn = in0;
    Array* const alphaImage = in1;
    Array* const mapOut = out0;
    maskIn->alias(brushMask);
    alphaImage->alias(committedAlphaMap);
    mapOut->alias(alphaMap);
    float& haloScale = uniformA;
    float& alphaMin = uniformB;
    float& alphaMax = uniformC;
    haloScale = settings.brush.haloScale;
    alphaMin = AlphaMin;
    alphaMax = AlphaMax;
    runFull(alphaMapShader);
}

// Band i stands for features of 2^i pixels; d is the previous band's size (0 for
// band 0). Bands whose size lies in [a, b] get 1, the band just below a and the band
// just above b a linear ramp in their size, all others 0; the last (the residual)
// is always 0. Band 0 has no previous size: for 0 < b < 1 its ramp runs from 0 at
// b = 0 to 1 at b = 1, so its weight is b. Every weight lies in [0, 1].
void Processor::bandWeights(int count, float a, float b, float* weights) {
    if (!weights || count <= 0) return;
    for (int i = 0; i < count; ++i) {
        const float f = std::ldexp(1.0f, i);
        const float d = i == 0 ? 0.0f : std::ldexp(1.0f, i - 1);
        float w = 0.0f;
        if (f >= a) {
            if (b >= f)
                w = 1.0f;
            else if (i == 0)
                w = b > 0.0f ? b / f : 0.0f;
            else if (b >= d)
                w = (b - d) / d;
        } else if (b >= f && 2.0f * f >= a) {
            w = 1.0f - (a - f) / f;
        }
        weights[i] = w > 0.0f ? w : 0.0f;
    }
    weights[count - 1] = 0.0f;
}
