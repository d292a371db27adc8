#include "processor/decomposition_state.h"

#include <algorithm>

#include "kernel/array.h"
#include "multiscale/pyramid.h"
#include "multiscale/wavelet_transform.h"

bool DecompositionState::onDemand = true;

namespace {

bool covers(const Rect& outer, const Rect& inner) {
    if (inner.empty()) return true;
    return outer.x0 <= inner.x0 && outer.y0 <= inner.y0 && outer.x1 >= inner.x1 && outer.y1 >= inner.y1;
}

}  // namespace

void DecompositionState::inputChanged() {
    decomposed_ = LevelRects();
    std::fill(std::begin(built_), std::end(built_), Rect());
    if (!onDemand) requireAll();
}

void DecompositionState::exponentMapChanged() {
    if (!p.waveletTransform) return;
    p.waveletTransform->decomposeWithAlphaMap(p.logLuminance, p.alphaMap);
    decomposed_ = p.waveletTransform->wholeRects();
    std::fill(std::begin(built_), std::end(built_), Rect());
    if (!onDemand) requireAll();
}

Rect DecompositionState::built(int band) const {
    if (band < 0 || band >= Processor::MaxBands) return Rect();
    return built_[band];
}

void DecompositionState::requireAll() {
    if (!p.resultLuminance) return;
    require(~0u, Rect::whole(p.resultLuminance->width, p.resultLuminance->height));
}

DecompositionState::Plan DecompositionState::plan(unsigned bandBits, const Rect& region) const {
    Plan plan;
    if (!p.waveletTransform || !p.bands || !p.resultLuminance) return plan;
    const Rect r = region.clipped(Rect::whole(p.resultLuminance->width, p.resultLuminance->height));
    if (r.empty()) return plan;

    // Band j of the stack is component n - j of the transform: the finest details
    // first, the residual last. Every band missing somewhere in r is made over one
    // rectangle: r and what each of them already held (made again, to the same values),
    // so that each band keeps one rectangle where it holds its values.
    const int n = std::min(p.waveletTransform->levels, p.bands->count - 1);
    plan.made = r;
    for (int j = 0; j <= n && j < Processor::MaxBands; ++j) {
        if (!((bandBits >> j) & 1u) || covers(built_[j], r)) continue;
        plan.outputs[plan.missing] = p.bands->arrays[j];
        plan.components[plan.missing] = n - j;
        plan.bandOf[plan.missing++] = j;
        plan.made = plan.made.united(built_[j]);
    }
    if (plan.missing == 0) return plan;
    WaveletTransform& t = *p.waveletTransform;
    const LevelRects reads = t.bandReads(p.resultLuminance->width, p.resultLuminance->height, plan.components,
                                         plan.missing, plan.made);
    plan.draws = t.decompositionDraws(reads, decomposed_);
    return plan;
}

void DecompositionState::prepare(unsigned bandBits, const Rect& region) {
    const Plan plan = this->plan(bandBits, region);
    if (plan.missing > 0) p.waveletTransform->queueStorage(plan.draws, plan.outputs, plan.missing);
}

void DecompositionState::require(unsigned bandBits, const Rect& region) {
    const Plan plan = this->plan(bandBits, region);
    if (plan.missing == 0) return;
    // Making what an edit reads is no change by anyone else: a trusted record of
    // what the edits touched stays trusted.
    const bool trusted = p.editRegions.trusted();
    WaveletTransform& t = *p.waveletTransform;
    t.decomposeWithin(p.logLuminance, PowerWeights, plan.draws, decomposed_);
    decomposed_.unite(plan.draws);
    t.reconstructBandsWithin(plan.outputs, plan.components, plan.missing, plan.made);
    for (int k = 0; k < plan.missing; ++k) built_[plan.bandOf[k]] = plan.made;
    if (trusted) p.editRegions.trust();
}
