/*
 * Empties the array slots that batched passes work through, and builds the table of their names
 * and shader sources on first use.
 */
#include "processor/pass_batching.h"

#include <algorithm>
#include <iterator>

#include "processor/shaders/band_sum.glsl.h"

void PassBatching::clearSlots() {
    std::fill(std::begin(inputs), std::end(inputs), nullptr);
    std::fill(std::begin(outputs), std::end(outputs), nullptr);
}

PassBatching::Names::Names() {
    for (int k = 0; k < MaxTerms; ++k) {
        band[k] = glsl::bandName(k);
        bandScale[k] = glsl::bandScaleName(k);
    }
    for (int k = 0; k < MaxOutputs; ++k) {
        inputScale[k] = glsl::inputScaleName(k);
        scaleFactor[k] = glsl::scaleFactorName(k);
    }
    for (int partial = 0; partial < 2; ++partial) {
        // The index is the term count itself, so entry 0 stays an empty string; for the scale
        // sources below, entries 0 and 1 do.
        for (int terms = 1; terms <= MaxTerms; ++terms)
            sumSource[partial][terms] = glsl::bandSumShader(terms, partial != 0);
        for (int outputs = 2; outputs <= MaxOutputs; ++outputs)
            scaleSource[partial][outputs] = glsl::batchedScaleShader(partial != 0, outputs);
    }
}

const PassBatching::Names& PassBatching::names() {
    // A function-local static is built once, even when several threads arrive together.
    static const Names table;
    return table;
}
