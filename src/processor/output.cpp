// Output rendering: one output program into outputImage, then a copy into the
// host's block, row 0 first. The program is not run again while nothing it reads has
// changed (a stroke point changes nothing a plain colour or grey output reads).
#include <cstring>

#include "kernel/array.h"
#include "kernel/shader.h"
#include "processor/processor.h"

namespace {

void note(Processor::RenderKey& key, int slot, Array* array) {
    auto* gpuArray = dynamic_cast<GpuArray*>(array);
    if (!gpuArray) return;
    GpuArray* owner = gpuArray->ownerInStep();
    key.storage[slot] = owner ? static_cast<const void*>(owner->texture) : nullptr;
    key.generation[slot] = gpuArray->contentGeneration();
}

bool sameKey(const Processor::RenderKey& a, const Processor::RenderKey& b) {
    if (a.program != b.program) return false;
    for (int i = 0; i < 6; ++i)
        if (a.storage[i] != b.storage[i] || a.generation[i] != b.generation[i]) return false;
    // Bit patterns: a changed value always counts as a change.
    return std::memcmp(&a.lumMin, &b.lumMin, sizeof(float)) == 0 &&
           std::memcmp(&a.lumScale, &b.lumScale, sizeof(float)) == 0 &&
           std::memcmp(&a.saturation, &b.saturation, sizeof(float)) == 0;
}

}  // namespace

void Processor::renderInto(Shader* shader, bool readsMask, void* destination) {
    if (!shader || !outputImage || !destination) return;
    RenderKey key;
    key.program = shader;
    note(key, 0, resultLuminance);
    note(key, 1, redRatio);
    note(key, 2, greenRatio);
    note(key, 3, blueRatio);
    if (readsMask) note(key, 4, brushMask);
    key.lumMin = lumMin;
    key.lumScale = lumScale;
    key.saturation = settings.saturation;
    // The output's own generation last: the draw below renews it.
    note(key, 5, outputImage);
    if (!(lastRenderValid && sameKey(key, lastRender))) {
        // Only the result changed, and only through the reconstructions that noted
        // where: the programs read the result at each pixel's own place, so the rest
        // of the output still holds what they would draw.
        RenderKey before = lastRender;
        before.generation[0] = key.generation[0];
        const DirtyRect& r = resultChanged;
        if (lastRenderValid && sameKey(key, before) && key.generation[0] == resultGeneration && r.x1 > r.x0 &&
            r.y1 > r.y0)
            shader->setRegion(r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
        else
            shader->setFullRegion();
        shader->run();
        lastRenderValid = shader->program != nullptr;
        note(key, 5, outputImage);
        lastRender = key;
        resultChanged = {0, 0, 0, 0};
    }
    outputImage->readInto(destination);
}

void Processor::renderColor(void* destination) {
    if (!deviceUsableHere("renderColor") || !hasInput.load() || !inputImage) return;
    Shader* shader = settings.showMask          ? maskViewShader
                     : settings.showMaskOutline ? colorOutlineShader
                                                : colorOutputShader;
    renderInto(shader, shader != colorOutputShader, destination);
}

void Processor::renderGray(void* destination) {
    if (!deviceUsableHere("renderGray") || !hasInput.load() || !inputImage) return;
    Shader* shader = settings.showMask          ? maskViewShader
                     : settings.showMaskOutline ? grayOutlineShader
                                                : grayOutputShader;
    renderInto(shader, shader != grayOutputShader, destination);
}
