// Output rendering: one output program into outputImage, then a copy into the
// host's block, row 0 first.
#include "kernel/array.h"
#include "kernel/shader.h"
#include "processor/processor.h"

namespace {

void renderInto(Shader* shader, Array* output, void* destination) {
    if (!shader || !output || !destination) return;
    shader->setFullRegion();
    shader->run();
    output->readInto(destination);
}

}  // namespace

void Processor::renderColor(void* destination) {
    if (!hasInput.load() || !inputImage) return;
    Shader* shader = settings.showMask          ? maskViewShader
                     : settings.showMaskOutline ? colorOutlineShader
                                                : colorOutputShader;
    renderInto(shader, outputImage, destination);
}

void Processor::renderGray(void* destination) {
    if (!hasInput.load() || !inputImage) return;
    Shader* shader = settings.showMask          ? maskViewShader
                     : settings.showMaskOutline ? grayOutlineShader
                                                : grayOutputShader;
    renderInto(shader, outputImage, destination);
}
