// Output rendering: one output program into the 8-bit outputImage or the float
// outputFloat, then a copy into the host's block, row 0 first. The program is not run
// again while nothing it reads has changed (a stroke point changes nothing a plain
// colour or grey output reads).
#include <algorithm>
#include <cstring>
#include <utility>

#include "kernel/array.h"
#include "kernel/kernel.h"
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
           std::memcmp(&a.saturation, &b.saturation, sizeof(float)) == 0 &&
           std::memcmp(&a.sceneLogScale, &b.sceneLogScale, sizeof(float)) == 0;
}

}  // namespace

void Processor::renderInto(Shader* shader, Array* const (&reads)[4], Array* target, void* destination) {
    if (!shader || !target || !destination) return;
    renderTarget = target;
    RenderKey key;
    key.program = shader;
    note(key, 0, resultLuminance);
    for (int i = 0; i < 4; ++i) note(key, i + 1, reads[i]);
    key.lumMin = lumMin;
    key.lumScale = lumScale;
    key.saturation = settings.saturation;
    key.sceneLogScale = sceneLogScale;
    // The target's own generation last: the draw below renews it.
    note(key, 5, target);
    if (!(lastRenderValid && sameKey(key, lastRender))) {
        // Only the result changed, and only through the reconstructions that noted
        // where: the programs read the result at each pixel's own place, so the rest
        // of the target still holds what they would draw.
        RenderKey before = lastRender;
        before.generation[0] = key.generation[0];
        Rect r;
        if (lastRenderValid && sameKey(key, before) && editRegions.resultChangedOnlyIn(key.generation[0], &r))
            shader->setRegion(r.x0, r.y0, r.width(), r.height());
        else
            shader->setFullRegion();
        shader->run();
        lastRenderValid = shader->program != nullptr;
        note(key, 5, target);
        lastRender = key;
        editRegions.resultShown();
    }
    target->readInto(destination);
}

Shader* Processor::viewShader(bool colour) const {
    if (settings.showMask) return maskViewShader;
    if (settings.showMaskOutline) return colour ? colorOutlineShader : grayOutlineShader;
    return colour ? colorOutputShader : grayOutputShader;
}

bool Processor::renderView(bool colour, bool floats, void* destination) {
    if (!deviceUsableHere(colour ? "renderColor" : "renderGray") || !hasInput.load() || !inputImage || !destination)
        return false;
    Array* target = floats ? floatTarget() : outputImage;
    if (!target) return false;
    Shader* shader = viewShader(colour);
    Shader* plain = colour ? colorOutputShader : grayOutputShader;
    Array* const reads[4] = {redRatio, greenRatio, blueRatio, shader != plain ? brushMask : nullptr};
    renderInto(shader, reads, target, destination);
    return true;
}

void Processor::renderColor(void* destination) { renderView(true, false, destination); }
void Processor::renderGray(void* destination) { renderView(false, false, destination); }

Array* Processor::floatTarget() {
    if (!inputImage || !kernel) return nullptr;
    if (outputFloat && (outputFloat->width != inputImage->width || outputFloat->height != inputImage->height)) {
        kernel->removeArray(outputFloat);
        outputFloat = nullptr;
    }
    if (!outputFloat) outputFloat = kernel->createArray4(inputImage->width, inputImage->height, false);
    return outputFloat;
}

void Processor::renderViewFloat(bool colour, float* destination) {
    if (!renderView(colour, true, destination)) return;
    // What the 8-bit target does when it stores: each channel clamped to [0, 1]. The
    // pipeline's first component is blue for Radiance and float inputs; those come
    // back as R, G, B.
    const size_t count = size_t(inputImage->width) * inputImage->height;
    for (size_t i = 0; i < count * 4; ++i) destination[i] = std::min(std::max(destination[i], 0.0f), 1.0f);
    if (inputKind != LdrInput)
        for (size_t i = 0; i < count; ++i) std::swap(destination[i * 4], destination[i * 4 + 2]);
}

void Processor::renderColorFloat(float* destination) { renderViewFloat(true, destination); }
void Processor::renderGrayFloat(float* destination) { renderViewFloat(false, destination); }

void Processor::renderScene(float* destination) {
    if (!deviceUsableHere("renderScene") || !hasInput.load() || !inputImage || !destination) return;
    Array* const reads[4] = {inputImage, logLuminance, nullptr, nullptr};
    renderInto(sceneShaders[inputKind], reads, floatTarget(), destination);
}
