#include "multiscale/wavelet_transform.h"

#include <cstring>
#include <initializer_list>
#include <string>

#include "kernel/allocation_check.h"
#include "kernel/array.h"
#include "kernel/kernel.h"
#include "kernel/shader.h"
#include "multiscale/pyramid.h"
#include "multiscale/transform_shaders.h"
#include "multiscale/wavelet_passes.h"

namespace {

WaveletPasses* sharedPasses = nullptr;

// Binds every name a shader declares by the one rule of the wavelet programs: grid
// and red/blue inputs to the input placeholder, weights and exponent maps to the
// weights placeholder, details to the details placeholder, the size and the
// weight parameter to the shared floats; draw-buffer 0 is the output placeholder.
Shader* makeShader(GpuKernel* kernel, WaveletPasses& p, const std::string& helpers, const char* body,
                   std::initializer_list<const char*> names) {
    std::string& text = p.programText[p.programCount++];
    text = std::string(latticeGlsl) + helpers + body;
    Shader* shader = kernel->createShader(text.c_str());
    if (!shader) return nullptr;
    for (const char* name : names) {
        if (!std::strcmp(name, "inputImage") || !std::strcmp(name, "inputRed") ||
            !std::strcmp(name, "inputBlue"))
            shader->bindArray(name, p.inputPlaceholder);
        else if (!std::strcmp(name, "weightsRed") || !std::strcmp(name, "weightsBlue") ||
                 !std::strcmp(name, "alphaScale"))
            shader->bindArray(name, p.weightsPlaceholder);
        else if (!std::strcmp(name, "diffBlack") || !std::strcmp(name, "diffYellow"))
            shader->bindArray(name, p.detailsPlaceholder);
        else if (!std::strcmp(name, "inputSize"))
            shader->bindVec2(name, p.inputSize);
        else  // "alpha", "sigma2"
            shader->bindFloat(name, &p.weightParameter);
    }
    shader->setOutput(0, p.outputPlaceholder);
    return shader;
}

void createShaders(GpuKernel* k, WaveletPasses& p) {
    // The weight programs read the input, the inside size, their parameter and, with
    // an exponent map, alphaScale.
    for (int shape = 0; shape < EdgeWeightShapeCount; ++shape) {
        const char* input = shape == BlackWeightShape ? "inputImage" : "inputRed";
        for (int function = 0; function < EdgeFunctionCount; ++function) {
            const char* parameter = function == AlphaMapEdges ? "alphaScale"
                                    : function == PowerEdges  ? "alpha"
                                                              : "sigma2";
            const std::string body = edgeWeightProgram(shape, function);
            p.weightShaders[shape][function] =
                function == UniformEdges ? makeShader(k, p, weightsGlsl, body.c_str(), {"inputSize"})
                                         : makeShader(k, p, weightsGlsl, body.c_str(), {input, parameter, "inputSize"});
        }
    }
    p.halveColumnsShader = makeShader(k, p, "", halveColumnsSource, {"inputImage", "inputSize"});
    p.halveRowsShader = makeShader(k, p, "", halveRowsSource, {"inputImage", "inputSize"});

    p.predictBlackShader = makeShader(k, p, liftingGlsl, predictBlackSource, {"weightsRed", "inputImage"});
    p.updateRedShader =
        makeShader(k, p, liftingGlsl, updateRedSource, {"weightsRed", "diffBlack", "inputImage"});
    p.predictYellowShader = makeShader(k, p, liftingGlsl, predictYellowSource, {"weightsBlue", "inputRed"});
    p.updateBlueShader =
        makeShader(k, p, liftingGlsl, updateBlueSource, {"weightsBlue", "diffYellow", "inputRed"});

    p.undoUpdateBlueShader =
        makeShader(k, p, liftingGlsl, undoUpdateBlueSource, {"weightsBlue", "diffYellow", "inputBlue"});
    p.undoPredictYellowShader =
        makeShader(k, p, liftingGlsl, undoPredictYellowSource, {"weightsBlue", "inputBlue", "diffYellow"});
    p.interpolateYellowShader =
        makeShader(k, p, liftingGlsl, interpolateYellowSource, {"weightsBlue", "inputBlue"});
    p.undoUpdateRedShader =
        makeShader(k, p, liftingGlsl, undoUpdateRedSource, {"weightsRed", "diffBlack", "inputRed"});
    p.undoPredictBlackShader =
        makeShader(k, p, liftingGlsl, undoPredictBlackSource, {"weightsRed", "inputRed", "diffBlack"});
    p.interpolateBlackShader =
        makeShader(k, p, liftingGlsl, interpolateBlackSource, {"weightsRed", "inputRed"});
}

}  // namespace

void WaveletPasses::setInputSize(const Array* array) { setInputSize(array->width, array->height); }

void WaveletPasses::setInputSize(int width, int height) {
    inputSize[0] = float(width);
    inputSize[1] = float(height);
}

WaveletPasses& waveletPasses(GpuKernel* kernel) {
    if (!sharedPasses) {
        sharedPasses = new WaveletPasses;
        WaveletPasses& p = *sharedPasses;
        p.inputPlaceholder = kernel->createArray(0, 0);
        p.weightsPlaceholder = kernel->createArray(0, 0);
        p.detailsPlaceholder = kernel->createArray(0, 0);
        p.outputPlaceholder = kernel->createArray(0, 0);
        createShaders(kernel, p);
    }
    return *sharedPasses;
}

void runFull(Shader* shader) {
    shader->setFullRegion();
    shader->run();
}

void runRect(Shader* shader, int width, int height) {
    shader->setRegion(Rect::whole(width, height));
    shader->run();
}

WaveletTransform::WaveletTransform(GpuKernel* owner, int width, int height, int levelCount, bool half)
    : levels(levelCount < 1 ? 1 : levelCount), kernel(owner), halfStorage(half) {
    waveletPasses(kernel);

    const int wr = halvedSize(width);
    const int hb = halvedSize(height);
    const int one = half ? Float16x1 : Float32x1;
    const int four = half ? Float16x4 : Float32x4;
    // Every allocation is checked (AllocationCheck): one that fails leaves a null
    // pyramid or array behind, which the owner sees in the failure count and answers by
    // destroying the transform unused.
    redApprox = AllocationCheck::make<ImagePyramid>(wr, height, levels, one);
    blueApprox = AllocationCheck::make<ImagePyramid>(wr, hb, levels, one);
    redAlphaMap = kernel->createArray1(wr, height, half);
    levelAlphaMap = kernel->createArray1(wr, hb, half);
    // Working storage that only the exponent-map decomposition writes, and then only
    // the part each level covers: defined from the start, never the texture's garbage.
    if (redAlphaMap) redAlphaMap->fill(alpha);
    if (levelAlphaMap) levelAlphaMap->fill(alpha);
    blackWeights = AllocationCheck::make<ImagePyramid>(wr, height, levels, four);
    yellowWeights = AllocationCheck::make<ImagePyramid>(wr, hb, levels, four);
    blackDetails = AllocationCheck::make<ImagePyramid>(wr, height, levels, one);
    yellowDetails = AllocationCheck::make<ImagePyramid>(wr, hb, levels, one);
    // The red storage of the batched reconstruction's further chains. Defined values
    // from the start: a level no group reaches is never drawn.
    for (ImagePyramid*& pyramid : batchRedApprox) {
        pyramid = AllocationCheck::make<ImagePyramid>(wr, height, levels, one);
        if (!pyramid) continue;
        for (int j = 0; j < pyramid->count; ++j)
            if (pyramid->arrays[j]) pyramid->arrays[j]->fill(0.0f);
    }
    int rw = wr, rh = hb;
    for (int i = 1; i < levels; ++i) {
        rw = halvedSize(rw);
        rh = halvedSize(rh);
    }
    residual = kernel->createArray1(rw, rh, half);
    // The owner may decompose long after making the transform: until then every level
    // holds 0, not the texture's leftover memory.
    for (ImagePyramid* pyramid : {redApprox, blueApprox, blackWeights, yellowWeights, blackDetails, yellowDetails}) {
        if (!pyramid) continue;
        for (int j = 0; j < pyramid->count; ++j)
            if (pyramid->arrays[j]) pyramid->arrays[j]->fill(0.0f);
    }
    if (residual) residual->fill(0.0f);
}

WaveletTransform::~WaveletTransform() {
    for (ImagePyramid* pyramid : batchRedApprox) delete pyramid;
    kernel->removeArray(residual);
    kernel->removeArray(redAlphaMap);
    kernel->removeArray(levelAlphaMap);
    delete yellowDetails;
    delete blackDetails;
    delete yellowWeights;
    delete blackWeights;
    delete redApprox;
    delete blueApprox;
}

namespace {

// The black (yellow) weight shader of a WeightMode, with the weight parameter it
// reads; null for a mode without a weight pass.
Shader* weightShader(WaveletPasses& p, int mode, bool yellow, const WaveletTransform& t) {
    int function;
    switch (mode) {
    case PowerWeights: function = PowerEdges; break;
    case GaussianWeights: function = GaussEdges; break;
    case GaussianNonZeroWeights: function = GaussNonZeroEdges; break;
    case UniformWeights: function = UniformEdges; break;
    default: return nullptr;
    }
    if (function != UniformEdges) p.weightParameter = mode == PowerWeights ? t.alpha : -1.0f / (t.sigma * t.sigma);
    return p.weightShaders[yellow ? YellowWeightShape : BlackWeightShape][function];
}

// Prediction and update of stage 1 of level i; the grid image is bound to the input
// placeholder and the level's black weights are in place.
void liftBlack(WaveletPasses& p, WaveletTransform& t, int i) {
    p.weightsPlaceholder->alias(t.blackWeights->arrays[i]);
    p.outputPlaceholder->alias(t.blackDetails->arrays[i]);
    runFull(p.predictBlackShader);
    p.detailsPlaceholder->alias(t.blackDetails->arrays[i]);
    p.outputPlaceholder->alias(t.redApprox->arrays[i]);
    runFull(p.updateRedShader);
}

// Prediction and update of stage 2 of level i, reading redApprox[i]; writes the next
// grid image (blueApprox[i], or residual at the last level) and binds it as input.
void liftYellow(WaveletPasses& p, WaveletTransform& t, int i) {
    p.inputPlaceholder->alias(t.redApprox->arrays[i]);
    p.weightsPlaceholder->alias(t.yellowWeights->arrays[i]);
    p.outputPlaceholder->alias(t.yellowDetails->arrays[i]);
    runFull(p.predictYellowShader);
    p.detailsPlaceholder->alias(t.yellowDetails->arrays[i]);
    Array* next = i == t.levels - 1 ? t.residual : t.blueApprox->arrays[i];
    p.outputPlaceholder->alias(next);
    runFull(p.updateBlueShader);
    p.inputPlaceholder->alias(next);
}

}  // namespace

void WaveletTransform::decompose(Array* input, int mode) {
    WaveletPasses& p = waveletPasses(kernel);
    p.inputPlaceholder->alias(input);
    for (int i = 0; i < levels; ++i) {
        p.outputPlaceholder->alias(blackWeights->arrays[i]);
        p.setInputSize(p.inputPlaceholder);
        if (Shader* s = weightShader(p, mode, false, *this)) runFull(s);
        liftBlack(p, *this, i);

        p.inputPlaceholder->alias(redApprox->arrays[i]);
        p.setInputSize(redApprox->arrays[i]);
        p.outputPlaceholder->alias(yellowWeights->arrays[i]);
        if (Shader* s = weightShader(p, mode, true, *this)) runFull(s);
        liftYellow(p, *this, i);
    }
}

void WaveletTransform::decomposeWithAlphaMap(Array* input, Array* alphaMap) {
    WaveletPasses& p = waveletPasses(kernel);
    p.inputPlaceholder->alias(input);
    p.weightsPlaceholder->alias(alphaMap);
    for (int i = 0; i < levels; ++i) {
        Array* red = redApprox->arrays[i];
        p.outputPlaceholder->alias(blackWeights->arrays[i]);
        p.setInputSize(p.inputPlaceholder);
        runFull(p.weightShaders[BlackWeightShape][AlphaMapEdges]);
        liftBlack(p, *this, i);

        // The exponent map at red resolution: columns halved.
        if (i == 0) {
            p.inputPlaceholder->alias(alphaMap);
            p.setInputSize(alphaMap);
        } else {
            p.inputPlaceholder->alias(levelAlphaMap);
            p.setInputSize(blueApprox->arrays[i - 1]);
        }
        p.outputPlaceholder->alias(redAlphaMap);
        runRect(p.halveColumnsShader, red->width, red->height);

        p.inputPlaceholder->alias(red);
        p.weightsPlaceholder->alias(redAlphaMap);
        p.setInputSize(red);
        p.outputPlaceholder->alias(yellowWeights->arrays[i]);
        runFull(p.weightShaders[YellowWeightShape][AlphaMapEdges]);
        liftYellow(p, *this, i);

        // The exponent map of the next level: rows halved.
        p.inputPlaceholder->alias(redAlphaMap);
        p.setInputSize(red);
        p.outputPlaceholder->alias(levelAlphaMap);
        runRect(p.halveRowsShader, blueApprox->arrays[i]->width, blueApprox->arrays[i]->height);

        p.inputPlaceholder->alias(i == levels - 1 ? residual : blueApprox->arrays[i]);
        p.weightsPlaceholder->alias(levelAlphaMap);
    }
}
