/*
 * Tracks which pixels an apply, a reconstruction or an output must draw again. Painting grows
 * maskBounds, a discard moves it into staleBounds, and a plain redraw empties staleBounds and adds
 * its region to resultChanged. Writes made elsewhere are noticed by a hash over the watched arrays
 * and by the result's generation; on a mismatch beginApply and noteResultChange fall back to the
 * whole image.
 */
#include "processor/edit_regions.h"

#include <cstdint>

#include "kernel/array.h"
#include "multiscale/pyramid.h"
#include "processor/array_contents.h"

namespace {

// FNV-1a over 64-bit words.
void mix(unsigned long long& h, unsigned long long v) { h = (h ^ v) * 1099511628211ull; }

void mixArray(unsigned long long& h, Array* array) {
    const ArrayContents contents = contentsOf(array);
    mix(h, reinterpret_cast<uintptr_t>(contents.storage));
    mix(h, contents.generation);
}

}  // namespace

void EditRegions::reset() {
    maskBounds = Rect();
    staleBounds = Rect();
    scalesEdited = 0;
    scalesScaled = 0;
    committedInRange = true;
    resultCurrent = false;
}

unsigned long long EditRegions::stateHash() {
    unsigned long long h = 1469598103934665603ull;
    mixArray(h, *watched.fields.mask);
    mixArray(h, *watched.fields.result);
    for (ArrayStack* const* field : watched.fields.stacks)
        if (ArrayStack* stack = *field)
            for (int i = 0; i < stack->count; ++i) mixArray(h, stack->arrays[i]);
    return h;
}

void EditRegions::trust() { snapshot = stateHash(); }

// A snapshot of 0 means trust() has not run yet, so nothing is hashed.
bool EditRegions::trusted() { return snapshot != 0 && stateHash() == snapshot; }

void EditRegions::maskPainted(const Rect& footprint) { maskBounds = maskBounds.united(footprint); }

Rect EditRegions::wholeImage() const {
    const Array* result = *watched.fields.result;
    return result ? Rect::whole(result->width, result->height) : Rect();
}

Rect EditRegions::beginApply() {
    const bool isTrusted = trusted();
    if (!isTrusted) scalesEdited = scalesScaled = ~0u;
    // After a commit with compression, committedInRange stays false until reset() or until another
    // record is assigned, so every apply in between draws the whole image.
    if (isTrusted && committedInRange) return maskBounds;
    resultCurrent = false;  // the scales may change everywhere
    return wholeImage();
}

Rect EditRegions::resultRegion() const {
    if (!*watched.fields.result) return Rect();
    if (!resultCurrent) return wholeImage();
    return maskBounds.united(staleBounds);
}

void EditRegions::committed(bool compression) {
    if (compression) {
        resultCurrent = false;
        committedInRange = false;
        scalesScaled = ~0u;  // the compression's effective scales
    }
    // Current and committed scales now agree, so no band counts as edited. scalesScaled keeps its
    // bits, because committed scales may still differ from 1.
    scalesEdited = 0;
}

void EditRegions::discarded(bool compression) {
    // Runs before maskBounds is emptied, since the result still shows the discarded scales there.
    // Several discards without a redraw add up.
    staleBounds = staleBounds.united(maskBounds);
    maskBounds = Rect();
    if (compression) resultCurrent = false;
    scalesEdited = 0;
}

void EditRegions::resultRedrawing(const Rect& r) {
    if (r == wholeImage()) resultCurrent = true;
    staleBounds = Rect();
    if (!r.empty()) noteResultChange(r);
}

void EditRegions::resultRedrawingByCompression() {
    resultCurrent = false;
    noteResultChange(wholeImage());
}

void EditRegions::resultWritten() {
    // Read after the draw, which itself gives a new generation; an earlier value would make the
    // Processor's own redraw look like someone else's write in noteResultChange.
    resultGeneration = static_cast<GpuArray*>(*watched.fields.result)->contentGeneration();
}

void EditRegions::noteResultChange(const Rect& region) {
    // A write since the last reconstruction that is not one: nothing known about where.
    if (static_cast<GpuArray*>(*watched.fields.result)->contentGeneration() != resultGeneration)
        resultChanged = wholeImage();
    else
        resultChanged = resultChanged.united(region);
}

// The caller's region is written only on success.
bool EditRegions::resultChangedOnlyIn(unsigned long long resultGen, Rect* region) const {
    if (resultGen != resultGeneration || resultChanged.empty()) return false;
    *region = resultChanged;
    return true;
}
