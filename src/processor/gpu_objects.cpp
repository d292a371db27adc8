// The Processor's GPU objects: the placeholders, queues and shaders made once, and
// the per-image arrays and transform made for each input size.
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <new>
#include <utility>

#include "kernel/allocation_check.h"
#include "kernel/array.h"
#include "kernel/device.h"
#include "kernel/kernel.h"
#include "kernel/queue.h"
#include "kernel/shader.h"
#include "messages/message_sink.h"
#include "multiscale/pyramid.h"
#include "multiscale/wavelet_transform.h"
#include "processor/decomposition_state.h"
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

int Processor::bandCountFor(int width, int height) {
    if (width < LUMABRUSH_MIN_SIDE || height < LUMABRUSH_MIN_SIDE) return 0;
    return pyramidExponent(width, height) - 1;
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
    decomposition = new DecompositionState(*this);

    in0 = kernel->createArray(0, 0);
    in1 = kernel->createArray(0, 0);
    in2 = kernel->createArray(0, 0);
    in3 = kernel->createArray(0, 0);
    in4 = kernel->createArray(0, 0);
    out0 = kernel->createArray(0, 0);
    out1 = kernel->createArray(0, 0);
    out2 = kernel->createArray(0, 0);

    Array* const result = outArrays[0];
    // (in0 - uniformA) * uniformB + uniformC: (logIn - logMin) * logStretch + logBase
    normalizeQueue = kernel->createQueue(out0, nullptr, nullptr, nullptr);
    normalizeQueue->subParam(result, in0, &uniformA);
    normalizeQueue->mulParam(result, result, &uniformB);
    normalizeQueue->addParam(result, result, &uniformC);
    // in0 * in1
    multiplyQueue = kernel->createQueue(out0, nullptr, nullptr, nullptr);
    multiplyQueue->mul(result, in0, in1);
    // in1 * (in2 - 1) + in0: a band's term of the plain reconstruction
    multiplyAddQueue = kernel->createQueue(out0, nullptr, nullptr, nullptr);
    multiplyAddQueue->subConst(result, in2, 1.0f);
    multiplyAddQueue->mul(result, in1, result);
    multiplyAddQueue->add(result, result, in0);
    // in0
    copyQueue = kernel->createQueue(out0, nullptr, nullptr, nullptr);
    copyQueue->copy(result, in0);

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
        s->setOutputSlot(0, &resultSpare);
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
        s->bindFloat("cx", &stroke.cx);
        s->bindFloat("cy", &stroke.cy);
        s->bindFloat("radius2", &stroke.radius2);
        s->bindFloat("iradius2", &stroke.iradius2);
        s->bindFloat("intensity", &stroke.intensity);
        s->bindFloat("dx", &stroke.dx);
        s->bindFloat("dy", &stroke.dy);
        s->bindFloat("dlength", &stroke.dlength);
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

namespace {

// What an input of a new size (or storage) needs beside its own array: these arrays,
// the four stacks and the transform. One list for making, keeping and releasing them.
Array* Processor::* const sizedArrays[] = {
    &Processor::outputImage,     &Processor::alphaMap,        &Processor::committedAlphaMap,
    &Processor::resultLuminance, &Processor::originalAverage, &Processor::resultSpare,
    &Processor::originalAverageSpare, &Processor::redRatio,   &Processor::greenRatio,
    &Processor::blueRatio,       &Processor::logLuminance,    &Processor::brushMask,
    &Processor::brushMaskSpare,
};
constexpr int sizedArrayCount = sizeof sizedArrays / sizeof sizedArrays[0];
ArrayStack* Processor::* const sizedStacks[] = {
    &Processor::bands, &Processor::currentScales, &Processor::committedScales, &Processor::effectiveScales};

struct SizedObjects {
    Array* arrays[sizedArrayCount] = {};
    ArrayStack* stacks[4] = {};
    WaveletTransform* transform = nullptr;
};

// Moves the sized objects out of the processor, leaving its fields null.
SizedObjects takeSized(Processor& p) {
    SizedObjects s;
    for (int i = 0; i < sizedArrayCount; ++i) std::swap(s.arrays[i], p.*sizedArrays[i]);
    for (int i = 0; i < 4; ++i) std::swap(s.stacks[i], p.*sizedStacks[i]);
    std::swap(s.transform, p.waveletTransform);
    return s;
}

void putSized(Processor& p, SizedObjects& s) {
    for (int i = 0; i < sizedArrayCount; ++i) std::swap(s.arrays[i], p.*sizedArrays[i]);
    for (int i = 0; i < 4; ++i) std::swap(s.stacks[i], p.*sizedStacks[i]);
    std::swap(s.transform, p.waveletTransform);
}

void destroySized(GpuKernel* kernel, SizedObjects& s) {
    for (ArrayStack*& stack : s.stacks) {
        delete stack;
        stack = nullptr;
    }
    delete s.transform;
    s.transform = nullptr;
    for (Array*& a : s.arrays) {
        if (a) kernel->removeArray(a);
        a = nullptr;
    }
}

// Sum over the transform's levels of the texels of a pyramid whose level 0 is w x h.
uint64_t pyramidTexels(int w, int h, int levels) {
    uint64_t texels = 0;
    for (int j = 0; j < levels; ++j) {
        texels += uint64_t(w) * uint64_t(h);
        w = halvedSize(w);
        h = halvedSize(h);
    }
    return texels;
}

}  // namespace

Processor::~Processor() {
    delete decomposition;
    if (!kernel) return;
    SizedObjects sized = takeSized(*this);
    destroySized(kernel, sized);
    for (Array* a : {inputImage, outputFloat})
        if (a) kernel->removeArray(a);
}

uint64_t Processor::inputBytesEstimate(int width, int height, bool half, InputKind kind) {
    if (width <= 0 || height <= 0) return 0;
    using KernelDevice::storageBytesPerElement;
    const uint64_t n = uint64_t(width) * uint64_t(height);
    const int exponent = pyramidExponent(width, height);
    const uint64_t bands = exponent > 1 ? uint64_t(exponent - 1) : 0;
    const int levels = exponent - 2 < 1 ? 1 : exponent - 2;
    const uint64_t s = uint64_t(storageBytesPerElement(half ? Float16x1 : Float32x1));
    const uint64_t s4 = uint64_t(storageBytesPerElement(half ? Float16x4 : Float32x4));
    const int wr = halvedSize(width), hb = halvedSize(height);
    // The input's array: its texture (the pixels go straight into it, a Radiance file's
    // through a band of about 4 MB).
    const int inputFormat = kind == FloatInput ? Float32x4 : Rgba8;
    uint64_t bytes = n * uint64_t(storageBytesPerElement(inputFormat));
    // The sized arrays: the 8-bit output and twelve in the image's storage; the four
    // stacks of bands; the transform's pyramids (red ones over wr x height, blue ones
    // over wr x hb: approximations, details, 4-channel weights, the reconstruction's
    // four red and one blue) and its two exponent maps.
    bytes += n * uint64_t(storageBytesPerElement(Rgba8) + 12 * s);
    bytes += n * 4 * bands * s;
    bytes += pyramidTexels(wr, height, levels) * (6 * s + s4);
    bytes += pyramidTexels(wr, hb, levels) * (3 * s + s4);
    bytes += (uint64_t(wr) * height + uint64_t(wr) * hb) * s;
    return bytes;
}

bool Processor::makeSizedObjects(int w, int h, bool half, bool announce) {
    if (!kernel) return false;
    SizedObjects previous = takeSized(*this);
    const unsigned long failuresBefore = AllocationCheck::failures();
    bool made = false;
    try {
        const int exponent = pyramidExponent(w, h);
        for (ArrayStack* Processor::*stack : sizedStacks)
            this->*stack = AllocationCheck::make<ArrayStack>(kernel, w, h, exponent - 1, half);
        outputImage = kernel->createImageArray(w, h);
        waveletTransform = AllocationCheck::make<WaveletTransform>(kernel, w, h, exponent - 2, half);
        for (Array* Processor::*array : sizedArrays)
            if (!(this->*array)) this->*array = kernel->createArray1(w, h, half);
        made = AllocationCheck::failures() == failuresBefore;
        // The driver allocates too while it draws (compiled programs, framebuffer
        // state) and cannot fail cleanly: an input that leaves too little for that is
        // refused now, while the previous image can still be kept.
        made = made && availableBytes() >= drawingHeadroomBytes(inputBytesEstimate(w, h, half, inputKind));
    } catch (const std::bad_alloc&) {
        AllocationCheck::noteFailure();
    }
    if (!made) {
        // Back to the previous image's objects, untouched.
        SizedObjects fresh = takeSized(*this);
        destroySized(kernel, fresh);
        putSized(*this, previous);
        return false;
    }
    destroySized(kernel, previous);
    if (outputFloat) kernel->removeArray(outputFloat);
    outputFloat = nullptr;

    alphaMap->fill(DefaultEdgeExponent);
    committedAlphaMap->fill(DefaultEdgeExponent);
    // The working buffers are read only after a pass has written them, but they start
    // defined (zero) so that no array ever holds leftover texture memory.
    originalAverage->fill(0.0f);
    resultSpare->fill(0.0f);
    originalAverageSpare->fill(0.0f);
    // Bands are made when first read; until then they hold 0, not leftover memory.
    bands->fill(0.0f);
    // The mask starts empty (decomposeInput's discard clears it again).
    brushMask->fill(0.0f);
    brushMaskSpare->fill(0.0f);
    if (announce) announceSizedObjects();
    return true;
}

void Processor::announceSizedObjects() const {
    if (!outputImage) return;
    const int w = outputImage->width, h = outputImage->height;
    MessageSink::writef(MessageSink::Diagnostic, "Processor::reinitData(): %ix%i base image, %i level pyramid\n", w, h,
                        pyramidExponent(w, h) - 1);
}

void Processor::releaseSizedObjects() {
    if (!kernel) return;
    SizedObjects sized = takeSized(*this);
    destroySized(kernel, sized);
}

bool Processor::sizedObjectsFit(int w, int h) const {
    return outputImage && bands && outputImage->width == w && outputImage->height == h &&
           halfStorage == !live.storage32Bit;
}
