#include "multiscale/wavelet_transform.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "kernel/allocation_check.h"
#include "kernel/array.h"
#include "kernel/device.h"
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
    // Every pass reads only where the passes before it drew (reads beyond a level's
    // grid in an output's corner weigh nothing): a held fill outside stays held.
    shader->readsDrawnTexelsOnly = true;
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
    for (int shape = 0; shape < EdgeWeightShapeCount; ++shape) {
        const bool black = shape == BlackWeightShape;
        const std::string body = std::string(liftingGlsl) + edgeWeightShapes[shape] + edgeFunctions[PowerEdges] +
                                 weighAndStoreGlsl + (black ? weighAndPredictBlackMain : weighAndPredictYellowMain);
        Shader* s = makeShader(k, p, weightsGlsl, body.c_str(), {black ? "inputImage" : "inputRed", "alpha", "inputSize"});
        if (s) s->setOutput(1, p.detailsOutputPlaceholder);
        p.weighAndPredictShaders[shape] = s;
    }
    for (int shape = 0; shape < EdgeWeightShapeCount; ++shape) {
        const bool black = shape == BlackWeightShape;
        const std::string body = std::string(liftingGlsl) + edgeWeightShapes[shape] + edgeFunctions[PowerEdges] +
                                 weighAndStoreGlsl + (black ? stageInOnePassBlackMain : stageInOnePassYellowMain);
        Shader* s = makeShader(k, p, weightsGlsl, body.c_str(), {black ? "inputImage" : "inputRed", "alpha", "inputSize"});
        if (s) {
            s->setOutput(1, p.detailsOutputPlaceholder);
            s->setOutput(2, p.updatedOutputPlaceholder);
        }
        p.stageInOnePassShaders[shape] = s;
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
        p.detailsOutputPlaceholder = kernel->createArray(0, 0);
        p.updatedOutputPlaceholder = kernel->createArray(0, 0);
        createShaders(kernel, p);
    }
    return *sharedPasses;
}

void runFull(Shader* shader) {
    shader->setFullRegion();
    shader->run();
}

void runRect(Shader* shader, int width, int height) { runIn(shader, Rect::whole(width, height)); }

void runIn(Shader* shader, const Rect& region) {
    shader->setRegion(region);
    shader->run();
}

Rect reachOf(const Rect& r, AxisReach x, AxisReach y, const Array* input) {
    if (r.empty() || !input || input->width <= 0 || input->height <= 0) return Rect();
    auto clamp = [](int v, int size) { return v < 0 ? 0 : v >= size ? size - 1 : v; };
    const int x0 = clamp(((r.x0 * x.scale) >> x.shift) + x.low, input->width);
    const int x1 = clamp((((r.x1 - 1) * x.scale) >> x.shift) + x.high, input->width);
    const int y0 = clamp(((r.y0 * y.scale) >> y.shift) + y.low, input->height);
    const int y1 = clamp((((r.y1 - 1) * y.scale) >> y.shift) + y.high, input->height);
    return Rect::corners(x0, y0, x1 + 1, y1 + 1);
}

void LevelRects::unite(const LevelRects& other) {
    for (int kind = 0; kind < KindCount; ++kind)
        for (int i = 0; i < MaxRegionLevels; ++i) at[kind][i] = at[kind][i].united(other.at[kind][i]);
}

bool LevelRects::empty() const {
    for (int kind = 0; kind < KindCount; ++kind)
        for (int i = 0; i < MaxRegionLevels; ++i)
            if (!at[kind][i].empty()) return false;
    return true;
}

WaveletTransform::WaveletTransform(GpuKernel* owner, int width, int height, int levelCount, bool half)
    : levels(levelCount < 1 ? 1 : levelCount > MaxRegionLevels ? MaxRegionLevels : levelCount),
      kernel(owner),
      halfStorage(half) {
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
    for (ImagePyramid*& pyramid : bandRed) pyramid = AllocationCheck::make<ImagePyramid>(wr, height, levels, one);
    bandBlue = AllocationCheck::make<ImagePyramid>(wr, hb, levels, one);
    int rw = wr, rh = hb;
    for (int i = 1; i < levels; ++i) {
        rw = halvedSize(rw);
        rh = halvedSize(rh);
    }
    residual = kernel->createArray1(rw, rh, half);
    // The owner may decompose long after making the transform: until then every level
    // holds 0, not the texture's leftover memory.
    // Defined values in the reconstruction's storage too: a level no chain reaches is
    // never drawn.
    for (ImagePyramid* pyramid : {redApprox, blueApprox, blackWeights, yellowWeights, blackDetails, yellowDetails,
                                  bandRed[0], bandRed[1], bandRed[2], bandRed[3], bandBlue}) {
        if (!pyramid) continue;
        for (int j = 0; j < pyramid->count; ++j)
            if (pyramid->arrays[j]) pyramid->arrays[j]->fill(0.0f);
    }
    if (residual) residual->fill(0.0f);
}

WaveletTransform::~WaveletTransform() {
    for (ImagePyramid* pyramid : bandRed) delete pyramid;
    delete bandBlue;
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

LevelRects WaveletTransform::wholeRects() const {
    LevelRects r;
    for (int i = 0; i < levels; ++i) {
        const Array* const arrays[LevelRects::KindCount] = {
            blackWeights->arrays[i],  blackDetails->arrays[i],  redApprox->arrays[i],
            yellowWeights->arrays[i], yellowDetails->arrays[i], i == levels - 1 ? residual : blueApprox->arrays[i]};
        for (int kind = 0; kind < LevelRects::KindCount; ++kind)
            r.at[kind][i] = Rect::whole(arrays[kind]->width, arrays[kind]->height);
    }
    return r;
}

LevelRects WaveletTransform::decompositionDraws(const LevelRects& wanted, const LevelRects& held) const {
    using K = LevelRects;
    LevelRects need = wanted;
    LevelRects draws;
    // What an array must be drawn over: nothing when it holds all that is asked of it,
    // else the box of that and what it holds, so that it keeps one rectangle.
    auto drawOf = [&](int kind, int i) {
        const Rect& n = need.at[kind][i];
        const Rect& h = held.at[kind][i];
        if (n.empty() || n.clipped(h) == n) return Rect();
        return draws.at[kind][i] = n.united(h);
    };
    auto add = [&](int kind, int i, const Rect& r) { need.at[kind][i] = need.at[kind][i].united(r); };
    // The same for the three arrays of a stage in one pass, which draws them over one
    // rectangle, the box of theirs: the weights and details hold their values over all
    // of it, the updated samples over their own rectangle only (beyond it, the
    // neighbours they are computed from need not be there). Empty when none lacks
    // anything.
    auto stageDrawOf = [&](int weights, int details, int updated, int i) {
        const int kinds[3] = {weights, details, updated};
        bool lacking = false;
        Rect drawn;
        for (int kind : kinds) {
            const Rect& n = need.at[kind][i];
            lacking = lacking || (!n.empty() && n.clipped(held.at[kind][i]) != n);
            drawn = drawn.united(n).united(held.at[kind][i]);
        }
        if (!lacking) return Rect();
        draws.at[weights][i] = draws.at[details][i] = drawn;
        draws.at[updated][i] = need.at[updated][i].united(held.at[updated][i]);
        return drawn;
    };
    const AxisReach same{1, 0, 0, 0};
    for (int i = levels - 1; i >= 0; --i) {
        const Array* grid = i == 0 ? nullptr : blueApprox->arrays[i - 1];
        const Array* red = redApprox->arrays[i];
        const Array* yellow = yellowWeights->arrays[i];
        const Array* black = blackWeights->arrays[i];
        if (stageInOnePass(i, true)) {
            // Blue as below, from the yellow elements it reads computed again: those
            // and the drawn ones read red as every yellow element does.
            const Rect drawn = stageDrawOf(K::YellowWeights, K::YellowDetails, K::Blue, i);
            const Rect blue = drawn.empty() ? Rect() : draws.at[K::Blue][i];
            const Rect computed = drawn.united(reachOf(blue, {1, 0, -1, 0}, {1, 0, -1, 0}, yellow));
            add(K::Red, i, reachOf(blue, same, {2, 0, 0, 0}, red));
            add(K::Red, i, reachOf(computed, {1, 0, 0, 1}, {2, 0, 0, 2}, red));
        } else {
            // Blue (s, k): red (s, 2k); yellow columns s - 1, s and rows k - 1, k.
            const Rect blue = drawOf(K::Blue, i);
            add(K::Red, i, reachOf(blue, same, {2, 0, 0, 0}, red));
            add(K::YellowDetails, i, reachOf(blue, {1, 0, -1, 0}, {1, 0, -1, 0}, yellow));
            add(K::YellowWeights, i, reachOf(blue, {1, 0, -1, 0}, {1, 0, -1, 0}, yellow));
            // Yellow detail and weights (s, k): their own weights; red columns s, s + 1
            // and rows 2k to 2k + 2.
            const Rect yellowDetails = drawOf(K::YellowDetails, i);
            add(K::YellowWeights, i, yellowDetails);
            add(K::Red, i, reachOf(yellowDetails, {1, 0, 0, 1}, {2, 0, 0, 2}, red));
            const Rect yellowWeights = drawOf(K::YellowWeights, i);
            add(K::Red, i, reachOf(yellowWeights, {1, 0, 0, 1}, {2, 0, 0, 2}, red));
        }
        // The grid of level 0 is the input, whole; that of level i the blue of i - 1.
        if (stageInOnePass(i, false)) {
            // Red as below, from the black elements it reads computed again: those and
            // the drawn ones read the grid as every black element does.
            const Rect drawn = stageDrawOf(K::BlackWeights, K::BlackDetails, K::Red, i);
            const Rect redDrawn = drawn.empty() ? Rect() : draws.at[K::Red][i];
            const Rect computed = drawn.united(reachOf(redDrawn, {1, 0, -1, 1}, {1, 0, -1, 1}, black));
            if (!grid) continue;
            add(K::Blue, i - 1, reachOf(redDrawn, {2, 0, 0, 1}, same, grid));
            add(K::Blue, i - 1, reachOf(computed, {2, 0, -1, 2}, {1, 0, -1, 1}, grid));
            continue;
        }
        // Red (s, y): grid columns 2s, 2s + 1 of row y; black columns and rows +-1.
        const Rect redDrawn = drawOf(K::Red, i);
        add(K::BlackDetails, i, reachOf(redDrawn, {1, 0, -1, 1}, {1, 0, -1, 1}, black));
        add(K::BlackWeights, i, reachOf(redDrawn, {1, 0, -1, 1}, {1, 0, -1, 1}, black));
        // Black detail and weights (s, y): their own weights; the grid's columns 2s - 1
        // to 2s + 2 and rows y - 1 to y + 1.
        const Rect blackDetails = drawOf(K::BlackDetails, i);
        add(K::BlackWeights, i, blackDetails);
        const Rect blackWeights = drawOf(K::BlackWeights, i);
        if (!grid) continue;
        add(K::Blue, i - 1, reachOf(redDrawn, {2, 0, 0, 1}, same, grid));
        add(K::Blue, i - 1, reachOf(blackDetails, {2, 0, -1, 2}, {1, 0, -1, 1}, grid));
        add(K::Blue, i - 1, reachOf(blackWeights, {2, 0, -1, 2}, {1, 0, -1, 1}, grid));
    }
    return draws;
}

int WaveletTransform::stageInOnePassElements = -1;

bool WaveletTransform::stageInOnePass(int level, bool yellow) const {
    if (!weighAndPredict || level < 0 || level >= levels) return false;
    const Array* a = yellow ? yellowWeights->arrays[level] : blackWeights->arrays[level];
    const int64_t most = stageInOnePassElements >= 0 ? stageInOnePassElements
                         : KernelDevice::rasteriserThreads() > 2 ? 16384
                                                                 : 256;
    return a && int64_t(a->width) * a->height <= most;
}

void WaveletTransform::decompose(Array* input, int mode) { decomposeWithin(input, mode, wholeRects()); }

int WaveletTransform::partsFromElements = 65536;

namespace {

// Runs shader over drawn except where held lies (up to four parts), or over all of
// drawn when it is small.
void runMissing(Shader* shader, const Rect& drawn, const Rect& held) {
    const Rect h = held.clipped(drawn);
    if (h.empty() || int64_t(drawn.width()) * drawn.height() < WaveletTransform::partsFromElements) {
        runIn(shader, drawn);
        return;
    }
    const Rect parts[4] = {Rect::corners(drawn.x0, drawn.y0, drawn.x1, h.y0),
                           Rect::corners(drawn.x0, h.y1, drawn.x1, drawn.y1),
                           Rect::corners(drawn.x0, h.y0, h.x0, h.y1), Rect::corners(h.x1, h.y0, drawn.x1, h.y1)};
    for (const Rect& part : parts)
        if (!part.empty()) runIn(shader, part);
}

// The weights and the prediction of a lifting stage in two passes, each over its
// rectangle (an empty one: not drawn), reading the input bound already.
void liftStageApart(WaveletPasses& p, const WaveletTransform& t, int mode, bool yellow, Array* weights,
                    Array* details, const Rect* drawn, const Rect* held) {
    if (!drawn[0].empty()) {
        p.outputPlaceholder->alias(weights);
        if (Shader* s = weightShader(p, mode, yellow, t)) runMissing(s, drawn[0], held[0]);
    }
    p.weightsPlaceholder->alias(weights);
    if (!drawn[1].empty()) {
        p.outputPlaceholder->alias(details);
        runMissing(yellow ? p.predictYellowShader : p.predictBlackShader, drawn[1], held[1]);
    }
}

// One lifting stage over its rectangles drawn[0..2] (weights, details, update; an
// empty one: not drawn) except where held[0..2] says they hold their values, reading
// the input bound already.
void liftStage(WaveletPasses& p, const WaveletTransform& t, int mode, bool yellow, int level, Array* weights,
               Array* details, Array* updated, const Rect* drawn, const Rect* held) {
    if (mode == PowerWeights && t.stageInOnePass(level, yellow)) {
        // One pass over the box of the three rectangles but where all three hold their
        // values (decompositionDraws gives the update a part of the box only when the
        // update has no need of the rest).
        const Rect all = drawn[0].united(drawn[1]).united(drawn[2]);
        if (all.empty()) return;
        p.weightParameter = t.alpha;
        p.outputPlaceholder->alias(weights);
        p.detailsOutputPlaceholder->alias(details);
        p.updatedOutputPlaceholder->alias(updated);
        runMissing(p.stageInOnePassShaders[yellow ? YellowWeightShape : BlackWeightShape], all,
                   held[0].clipped(held[1]).clipped(held[2]));
        return;
    }
    if (mode == PowerWeights && t.weighAndPredict && !drawn[0].empty() && !drawn[1].empty()) {
        // Both in one pass over both rectangles but where both hold their values: each
        // element's values are the same wherever they are drawn, and the pass reads
        // what each of the two reads.
        p.weightParameter = t.alpha;
        p.outputPlaceholder->alias(weights);
        p.detailsOutputPlaceholder->alias(details);
        runMissing(p.weighAndPredictShaders[yellow ? YellowWeightShape : BlackWeightShape], drawn[0].united(drawn[1]),
                   held[0].clipped(held[1]));
        p.weightsPlaceholder->alias(weights);
    } else {
        liftStageApart(p, t, mode, yellow, weights, details, drawn, held);
    }
    if (!drawn[2].empty()) {
        p.detailsPlaceholder->alias(details);
        p.outputPlaceholder->alias(updated);
        runMissing(yellow ? p.updateBlueShader : p.updateRedShader, drawn[2], held[2]);
    }
}

}  // namespace

void WaveletTransform::queueStorage(const LevelRects& draws, Array* const* outputs, int count) const {
    using K = LevelRects;
    auto queue = [](Array* a) {
        if (auto* gpuArray = dynamic_cast<GpuArray*>(a)) gpuArray->makeStorageSoon();
    };
    // A process's first decomposition at 12 MP makes some hundreds of MB of storage,
    // which the driver fills page by page on the thread that makes it.
    for (int i = 0; i < levels; ++i) {
        bool any = false;
        for (int kind = 0; kind < K::KindCount; ++kind) any = any || !draws.at[kind][i].empty();
        if (!any) continue;
        for (Array* a : {blackWeights->arrays[i], blackDetails->arrays[i], redApprox->arrays[i],
                         yellowWeights->arrays[i], yellowDetails->arrays[i],
                         i == levels - 1 ? residual : blueApprox->arrays[i]})
            queue(a);
    }
    if (!outputs || count <= 0) return;
    // The band chains' working arrays from the coarsest level, then the outputs.
    for (int j = levels - 1; j >= 0; --j) {
        for (int g = 0; g < int(sizeof bandRed / sizeof bandRed[0]) && g < count; ++g) queue(bandRed[g]->arrays[j]);
        queue(bandBlue->arrays[j]);
    }
    for (int k = 0; k < count; ++k) queue(outputs[k]);
}

void WaveletTransform::decomposeWithin(Array* input, int mode, const LevelRects& d, const LevelRects& held) {
    using K = LevelRects;
    WaveletPasses& p = waveletPasses(kernel);
    queueStorage(d, nullptr, 0);
    Array* grid = input;
    for (int i = 0; i < levels; ++i) {
        const auto& at = d.at;
        Array* red = redApprox->arrays[i];
        Array* next = i == levels - 1 ? residual : blueApprox->arrays[i];
        bool any = false;
        for (int kind = 0; kind < K::KindCount; ++kind) any = any || !at[kind][i].empty();
        if (any) {
            p.inputPlaceholder->alias(grid);
            p.setInputSize(grid);
            const Rect black[3] = {at[K::BlackWeights][i], at[K::BlackDetails][i], at[K::Red][i]};
            const Rect blackHeld[3] = {held.at[K::BlackWeights][i], held.at[K::BlackDetails][i], held.at[K::Red][i]};
            liftStage(p, *this, mode, false, i, blackWeights->arrays[i], blackDetails->arrays[i], red, black,
                      blackHeld);
            p.inputPlaceholder->alias(red);
            p.setInputSize(red);
            const Rect yellow[3] = {at[K::YellowWeights][i], at[K::YellowDetails][i], at[K::Blue][i]};
            const Rect yellowHeld[3] = {held.at[K::YellowWeights][i], held.at[K::YellowDetails][i], held.at[K::Blue][i]};
            liftStage(p, *this, mode, true, i, yellowWeights->arrays[i], yellowDetails->arrays[i], next, yellow,
                      yellowHeld);
        }
        grid = next;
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
