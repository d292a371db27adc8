// The Processor's GPU objects: the placeholders, queues and shaders made once, and
// the per-image arrays and transform made for each input size.
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "kernel/array.h"
#include "kernel/device.h"
#include "kernel/kernel.h"
#include "kernel/queue.h"
#include "kernel/shader.h"
#include "messages/message_sink.h"
#include "multiscale/pyramid.h"
#include "multiscale/wavelet_transform.h"
#include "processor/processor.h"
#include "processor/shaders/apply.glsl.h"
#include "processor/shaders/brush.glsl.h"
#include "processor/shaders/compression.glsl.h"
#include "processor/shaders/input.glsl.h"
#include "processor/shaders/output.glsl.h"

int Processor::pyramidExponent(int width, int height) {
    const int shorter = width < height ? width : height;
    if (shorter <= 0) return 0;
    return static_cast<int>(std::floor(std::log(double(shorter)) / std::log(2.0) + 0.5));
}

bool Processor::initDevice() { return KernelDevice::init(); }

bool Processor::deviceReady() const { return kernel != nullptr && KernelDevice::ready(); }

bool Processor::deviceUsableHere(const char* operation) const {
    const char* problem = KernelDevice::callerCannotUse();
    if (!problem) return true;
    MessageSink::writef(MessageSink::Diagnostic, "Processor::%s(): %s\n", operation, problem);
    return false;
}

bool Processor::initGpuObjects() {
    if (kernel) return KernelDevice::ready();

    // Creating the kernel initialises the device when InitLibrary did not.
    GpuKernel* k = getKernel();
    if (!k || !KernelDevice::ready()) return false;
    kernel = k;

    in0 = kernel->createArray(0, 0);
    in1 = kernel->createArray(0, 0);
    in2 = kernel->createArray(0, 0);
    in3 = kernel->createArray(0, 0);
    in4 = kernel->createArray(0, 0);
    out0 = kernel->createArray(0, 0);
    out1 = kernel->createArray(0, 0);
    out2 = kernel->createArray(0, 0);

    Array* const result = outArrays[0];
    // log10(max(in0, 1e-6))
    logQueue = kernel->createQueue(out0, nullptr, nullptr, nullptr);
    logQueue->maxConst(result, in0, 0.000001f);
    logQueue->logBase(result, result, 10.0f);
    // (in0 - uniformA) * uniformB + uniformC
    normalizeQueue = kernel->createQueue(out0, nullptr, nullptr, nullptr);
    normalizeQueue->subParam(result, in0, &uniformA);
    normalizeQueue->mulParam(result, result, &uniformB);
    normalizeQueue->addParam(result, result, &uniformC);
    // in0 * in1
    multiplyQueue = kernel->createQueue(out0, nullptr, nullptr, nullptr);
    multiplyQueue->mul(result, in0, in1);
    // in1 * in2 + in0
    multiplyAddQueue = kernel->createQueue(out0, nullptr, nullptr, nullptr);
    multiplyAddQueue->mul(result, in1, in2);
    multiplyAddQueue->add(result, result, in0);

    // Input: fixed Processor arrays, followed through their fields.
    hdrInputShader = kernel->createShader(glsl::hdrInputShader());
    hdrInputShader->bindArraySlot("compData", &inputImage);
    hdrInputShader->bindFloat("stonits", &stonits);
    ldrInputShader = kernel->createShader(glsl::ldrInputShader());
    ldrInputShader->bindArraySlot("imageData", &inputImage);
    floatInputShader = kernel->createShader(glsl::floatInputShader());
    floatInputShader->bindArraySlot("floatData", &inputImage);
    floatInputShader->bindFloat("stonits", &stonits);
    for (Shader* s : {hdrInputShader, ldrInputShader, floatInputShader}) {
        s->setOutputSlot(0, &linearLuminance);
        s->setOutputSlot(1, &redRatio);
        s->setOutputSlot(2, &greenRatio);
        s->setOutputSlot(3, &blueRatio);
    }

    // Compression: generic, over the placeholders.
    compressionShader = kernel->createShader(glsl::compressionShader);
    compressionShader->bindArray("currentAvgLum", in0);
    compressionShader->bindArray("originalAvgLum", in1);
    compressionShader->bindArray("contrast", in2);
    compressionShader->bindArray("currentContrastScale", in3);
    compressionShader->bindArray("originalContrastScale", in4);
    compressionShader->bindFloat("contrastCompression", &uniformA);
    compressionShader->setOutput(0, out0);
    compressionShader->setOutput(1, out1);
    compressionShader->setOutput(2, out2);

    // Brush: the mask and its second buffer.
    brushPaintShader = kernel->createShader(glsl::brushPaintShader());
    brushEraseShader = kernel->createShader(glsl::brushEraseShader());
    for (Shader* s : {brushPaintShader, brushEraseShader}) {
        s->bindArraySlot("brushMask", &brushMask);
        s->bindFloat("cx", &cx);
        s->bindFloat("cy", &cy);
        s->bindFloat("radius2", &radius2);
        s->bindFloat("iradius2", &iradius2);
        s->bindFloat("intensity", &intensity);
        s->bindFloat("dx", &dx);
        s->bindFloat("dy", &dy);
        s->bindFloat("dlength", &dlength);
        s->setOutputSlot(0, &brushMaskSpare);
    }

    // Apply: generic, over the placeholders.
    scaleAddShader = kernel->createShader(glsl::scaleAddShader);
    scaleAddShader->bindFloat("scaleFactor", &uniformA);
    scaleRestoreShader = kernel->createShader(glsl::scaleRestoreShader);
    scaleRestoreShader->bindFloat("haloAbsence", &uniformA);
    for (Shader* s : {scaleAddShader, scaleRestoreShader}) {
        s->bindArray("brushMask", in0);
        s->bindArray("inputScale", in1);
        s->setOutput(0, out0);
    }
    alphaMapShader = kernel->createShader(glsl::alphaMapShader);
    alphaMapShader->bindArray("brushMask", in0);
    alphaMapShader->bindArray("alphaImage", in1);
    alphaMapShader->bindFloat("haloScale", &uniformA);
    alphaMapShader->bindFloat("alphaMin", &uniformB);
    alphaMapShader->bindFloat("alphaMax", &uniformC);
    alphaMapShader->setOutput(0, out0);

    // Output: each shader binds the subset of names it uses.
    colorOutputShader = kernel->createShader(glsl::colorOutputShader());
    grayOutputShader = kernel->createShader(glsl::grayOutputShader());
    colorOutlineShader = kernel->createShader(glsl::colorOutlineShader());
    grayOutlineShader = kernel->createShader(glsl::grayOutlineShader());
    maskViewShader = kernel->createShader(glsl::maskViewShader());
    for (Shader* s : {colorOutputShader, grayOutputShader, colorOutlineShader, grayOutlineShader, maskViewShader}) {
        s->bindArraySlot("luminance", &resultLuminance);
        s->bindFloat("lumMin", &lumMin);
        s->bindFloat("lumScale", &lumScale);
        s->setOutputSlot(0, &renderTarget);
    }
    for (Shader* s : {colorOutputShader, colorOutlineShader}) {
        s->bindArraySlot("rc", &redRatio);
        s->bindArraySlot("gc", &greenRatio);
        s->bindArraySlot("bc", &blueRatio);
        s->bindFloat("saturation", &settings.saturation);
    }
    for (Shader* s : {colorOutlineShader, grayOutlineShader, maskViewShader}) s->bindArraySlot("brushMask", &brushMask);
    sceneShaders[RadianceInput] = kernel->createShader(glsl::radianceSceneShader());
    sceneShaders[LdrInput] = kernel->createShader(glsl::ldrSceneShader());
    sceneShaders[FloatInput] = kernel->createShader(glsl::floatSceneShader());
    for (Shader* s : sceneShaders) {
        s->bindArraySlot("sceneInput", &inputImage);
        s->bindArraySlot("luminance", &resultLuminance);
        s->bindArraySlot("originalLuminance", &logLuminance);
        s->bindFloat("sceneLogScale", &sceneLogScale);
        s->setOutputSlot(0, &renderTarget);
    }
    return true;
}

Processor::~Processor() {
    if (!kernel) return;
    for (ArrayStack* stack : {bands, currentScales, committedScales, effectiveScales}) delete stack;
    delete waveletTransform;
    for (Array* a : {inputImage, outputImage, outputFloat, alphaMap, committedAlphaMap, originalAverage, resultLuminance, redRatio,
                     greenRatio, blueRatio, logLuminance, linearLuminance, resultSpare, originalAverageSpare, brushMask,
                     brushMaskSpare})
        if (a) kernel->removeArray(a);
}

void Processor::reinitData() {
    if (!inputImage || !kernel) return;

    if (outputImage) {
        for (Array* a : {outputImage, originalAverage, resultLuminance, redRatio, greenRatio, blueRatio, linearLuminance,
                         logLuminance, resultSpare, originalAverageSpare, brushMask, brushMaskSpare})
            kernel->removeArray(a);
        delete waveletTransform;
        waveletTransform = nullptr;
        kernel->removeArray(alphaMap);
        kernel->removeArray(committedAlphaMap);
    }
    if (outputFloat) kernel->removeArray(outputFloat);
    outputFloat = nullptr;

    const int w = inputImage->width;
    const int h = inputImage->height;
    const int exponent = pyramidExponent(w, h);
    bandCount = exponent - 1;
    outputImage = kernel->createImageArray(w, h);
    const bool half = halfStorage;
    waveletTransform = new WaveletTransform(kernel, w, h, exponent - 2, half);

    alphaMap = kernel->createArray1(w, h, half);
    alphaMap->fill(DefaultEdgeExponent);
    committedAlphaMap = kernel->createArray1(w, h, half);
    committedAlphaMap->fill(DefaultEdgeExponent);

    MessageSink::writef(MessageSink::Diagnostic, "Processor::reinitData(): %ix%i base image, %i level pyramid\n", w, h,
                        bandCount);

    resultLuminance = kernel->createArray1(w, h, half);
    originalAverage = resultLuminance->clone();
    resultSpare = resultLuminance->clone();
    originalAverageSpare = resultLuminance->clone();
    // The working buffers are read only after a pass has written them, but they start
    // defined (zero) so that no array ever holds leftover texture memory.
    originalAverage->fill(0.0f);
    resultSpare->fill(0.0f);
    originalAverageSpare->fill(0.0f);

    redRatio = kernel->createArray1(w, h, half);
    greenRatio = redRatio->clone();
    blueRatio = redRatio->clone();
    logLuminance = redRatio->clone();
    // Radiance values times stonits exceed the half-float range: full floats here.
    linearLuminance = kernel->createArray1(w, h, false);

    brushMask = kernel->createArray1(w, h, half);
    brushMaskSpare = brushMask->clone();
    // The mask starts empty (decomposeInput's discard clears it again).
    brushMask->fill(0.0f);
    brushMaskSpare->fill(0.0f);
}
