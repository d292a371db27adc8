// The apply's scale programs: for each band with a weight, current = committed + mask x
// factor (a restore: committed blended towards 1 by the mask), one band a pass or up
// to four with the batched program (see pass_batching.h).
#include <algorithm>

#include "kernel/array.h"
#include "kernel/kernel.h"
#include "kernel/shader.h"
#include "multiscale/pyramid.h"
#include "processor/processor.h"

Shader* Processor::batchedScaleShader(bool restore, int outputs) {
    if (outputs < 2 || outputs > PassBatching::MaxOutputs || !kernel) return nullptr;
    Shader*& shader = batching.scaleShaders[restore ? 1 : 0][outputs];
    if (shader) return shader;
    const PassBatching::Names& n = PassBatching::names();
    shader = kernel->createShader(n.scaleSource[restore ? 1 : 0][outputs].c_str());
    if (!shader) return nullptr;
    shader->bindArraySlot("brushMask", &brushMask);
    for (int k = 0; k < outputs; ++k) {
        shader->bindArraySlot(n.inputScale[k].c_str(), &batching.inputs[k]);
        shader->setOutputSlot(k, &batching.outputs[k]);
        if (!restore) shader->bindFloat(n.scaleFactor[k].c_str(), &batching.factors[k]);
    }
    if (restore) shader->bindFloat("haloAbsence", &uniformA);
    return shader;
}

void Processor::runScalePrograms(bool restore, const int* bandIndex, const float* factors, int count,
                                 const Rect& r) {
    Array* const* committed = committedScales->arrays;
    Array* const* current = currentScales->arrays;
    float& haloAbsence = uniformA;  // restore: the scale the mask blends towards
    float& scaleFactor = uniformA;  // add: the one-band program's factor
    if (restore) haloAbsence = 1.0f;
    for (int first = 0; first < count;) {
        const int outputs = batching.enabled ? std::min(count - first, int(PassBatching::MaxOutputs)) : 1;
        Shader* batched = outputs > 1 ? batchedScaleShader(restore, outputs) : nullptr;
        if (batched) {
            for (int k = 0; k < outputs; ++k) {
                batching.inputs[k] = committed[bandIndex[first + k]];
                batching.outputs[k] = current[bandIndex[first + k]];
                if (!restore) batching.factors[k] = factors[first + k];
            }
            batched->runOver(r);
            if (batched->program) {
                first += outputs;
                continue;
            }
        }
        // One band: the one-band program (also where the batched one did not build).
        const int i = bandIndex[first];
        if (!restore) scaleFactor = factors[first];
        Array* const maskIn = in0;
        Array* const inputScale = in1;
        Array* const outputScale = out0;
        maskIn->alias(brushMask);
        inputScale->alias(committed[i]);
        outputScale->alias(current[i]);
        Shader* oneBand = restore ? scaleRestoreShader : scaleAddShader;
        oneBand->runOver(r);
        ++first;
    }
    batching.clearSlots();
}
