// Output rendering: one output program into the 8-bit outputImage or the float
// outputFloat, then a copy into the host's block, row 0 first. The program is not run
// again while nothing it reads has changed (a stroke point changes nothing a plain
// colour or grey output reads).
#include <algorithm>
#include <utility>

#include "kernel/array.h"
#include "kernel/kernel.h"
#include "kernel/shader.h"
#include "processor/processor.h"

void Processor::renderInto(Shader* shader, Array* const (&reads)[4], Array* target, void* destination) {
    if (!shader || !target || !destination) return;
    renderTarget = target;
    const RenderCache::Key key(shader, resultLuminance, reads, target,
                               {lumMin, lumScale, settings.saturation, sceneLogScale});
    Rect region;
    const RenderCache::Plan plan = renderCache.plan(key, editRegions, &region);
    if (plan != RenderCache::Reuse) {
        if (plan == RenderCache::DrawRegion)
            shader->setRegion(region);
        else
            shader->setFullRegion();
        shader->run();
        renderCache.drawn(key, shader->program != nullptr);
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
