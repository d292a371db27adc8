// Reconstruction of one component of a stored decomposition at full resolution.
//
// Band b >= 1 rebuilds level i = levels - b from its details alone (the coarser
// approximation set to 0), then interpolates up through the finer levels with zero
// details; band 0 starts from the residual. Every coarser grid image lives in the
// top-left corner of the caller's output; the red and blue arrays of a level are the
// transform's reconstruction storage, so the decomposition's own arrays are only read.
//
// reconstructBands runs the same passes for several components, except that the
// interpolation of each level is done for up to four of them in one pass with one
// output each (the chains read the same weights): the same values, fewer passes. A
// component whose details start at a level takes a place in such a pass too: its
// prediction steps (yellow with details, black with details) read the same weights
// as the interpolation of the others there, so only its two update steps are passes
// of their own.
// Limited to a region of the output, every pass draws only what the passes after it
// read (the region, grown by the neighbours each pass reads at each coarser level):
// within the region the values are those of drawing everything.
#include <string>

#include "kernel/array.h"
#include "kernel/kernel.h"
#include "kernel/rect.h"
#include "kernel/shader.h"
#include "multiscale/pyramid.h"
#include "multiscale/transform_shaders.h"
#include "multiscale/wavelet_passes.h"
#include "multiscale/wavelet_transform.h"

namespace {

constexpr int MaxLevels = MaxRegionLevels;

// The rectangles a component's passes draw so that its values are exact within a
// region of the output: grid[j] of the grid image of level j (grid[0]: the region),
// red[j] of the red compact array of level j, blue[j] of the blue array of level j
// (the grid image of level j + 1). Each holds what the pass drawing the one before
// reads of it: a black pixel reads the red elements of columns s - 1 to s + 1 and
// rows y - 1 to y + 1, a yellow element the blue ones of columns s, s + 1 and rows
// k, k + 1. Every one is clipped to its array; the whole output gives whole arrays.
struct ChainRegions {
    Rect grid[MaxLevels + 1], red[MaxLevels], blue[MaxLevels];
    // For outputs of width x height.
    ChainRegions(const WaveletTransform& t, int width, int height, const Rect& region) {
        grid[0] = region.clipped(Rect::whole(width, height));
        for (int j = 0; j < t.levels && j < MaxLevels; ++j) {
            const Rect& g = grid[j];
            const Array* r = t.redApprox->arrays[j];
            const Array* b = t.blueApprox->arrays[j];
            red[j] = Rect::corners(g.x0 / 2 - 1, g.y0 - 1, (g.x1 + 1) / 2 + 1, g.y1 + 1)
                         .clipped(Rect::whole(r->width, r->height));
            const Rect& e = red[j];
            blue[j] = e.empty() ? Rect()
                                : Rect::corners(e.x0, e.y0 / 2, e.x1 + 1, (e.y1 - 1) / 2 + 2)
                                      .clipped(Rect::whole(b->width, b->height));
            grid[j + 1] = blue[j];
        }
    }
};

// The level whose details band >= 1 starts from; levels for band 0 (the residual).
int startLevel(const WaveletTransform& t, int band) {
    if (band <= 0) return t.levels;
    return band >= t.levels ? 0 : t.levels - band;
}

// The first step of rebuilding level i from its details alone, into output's top-left
// corner (the coarser approximation is 0): the blue samples before their update, in
// the level's blue working storage.
void undoBlueUpdate(WaveletPasses& p, WaveletTransform& t, Array* output, int i, const ChainRegions& c) {
    const Rect& b = c.blue[i];
    output->fillRect(0.0f, b.x0, b.y0, b.width(), b.height());

    p.inputPlaceholder->alias(output);
    p.weightsPlaceholder->alias(t.yellowWeights->arrays[i]);
    p.detailsPlaceholder->alias(t.yellowDetails->arrays[i]);
    p.outputPlaceholder->alias(t.bandBlue->arrays[i]);
    runIn(p.undoUpdateBlueShader, b);
}

// The red samples before their update, from the red compact array in output's corner
// into red.
void undoRedUpdate(WaveletPasses& p, WaveletTransform& t, Array* output, Array* red, int i, const ChainRegions& c) {
    p.inputPlaceholder->alias(output);
    p.weightsPlaceholder->alias(t.blackWeights->arrays[i]);
    p.detailsPlaceholder->alias(t.blackDetails->arrays[i]);
    p.outputPlaceholder->alias(red);
    runIn(p.undoUpdateRedShader, c.red[i]);
}

// Before a black pass of level i into output: level 0's writes the values the output
// keeps, so from there on its writes are no longer working storage (reconstructBandsWithin).
void keepsFromLevel(Array* output, int i) {
    if (i != 0) return;
    if (auto* array = dynamic_cast<GpuArray*>(output)) array->setWorkingStorage(false);
}

// Rebuilds the level of band >= 1 from its details into output's top-left corner and
// returns that level; for band 0 returns levels. Afterwards output's corner (or, for
// band 0, the residual) holds the grid image the interpolation starts from, within
// the chain's rectangle of that level.
int detailLevel(WaveletPasses& p, WaveletTransform& t, Array* output, int band, const ChainRegions& c) {
    const int i = startLevel(t, band);
    if (i == t.levels) return i;
    Array* blue = t.bandBlue->arrays[i];
    Array* red = t.bandRed[0]->arrays[i];
    undoBlueUpdate(p, t, output, i, c);

    p.inputPlaceholder->alias(blue);
    p.weightsPlaceholder->alias(t.yellowWeights->arrays[i]);
    p.detailsPlaceholder->alias(t.yellowDetails->arrays[i]);
    p.outputPlaceholder->alias(output);
    runIn(p.undoPredictYellowShader, c.red[i]);

    undoRedUpdate(p, t, output, red, i, c);

    p.inputPlaceholder->alias(red);
    p.weightsPlaceholder->alias(t.blackWeights->arrays[i]);
    p.detailsPlaceholder->alias(t.blackDetails->arrays[i]);
    p.outputPlaceholder->alias(output);
    keepsFromLevel(output, i);
    runIn(p.undoPredictBlackShader, c.grid[i]);
    return i;
}

// --- the passes of several chains at once ---------------------------------------------

constexpr int MaxChains = 4;

// Programs for 2 to 4 chains, with their own placeholders; made at the first use and
// kept for the process, like the single-chain passes.
struct BatchPasses {
    Array* inputs[MaxChains] = {};
    Array* outputs[MaxChains] = {};
    Array* weights = nullptr;
    Array* details = nullptr;  // chain 0's details in the passes with a detail chain
    // [with a detail chain][chain count]
    std::string yellowText[2][MaxChains + 1], blackText[2][MaxChains + 1];
    Shader* yellow[2][MaxChains + 1] = {};
    Shader* black[2][MaxChains + 1] = {};
};

BatchPasses* sharedBatch = nullptr;

// interpolateYellow for n chains: chain k reads inputBlue<k>, writes draw-buffer k.
// With detail, chain 0 is undoPredictYellow instead: its yellow rows add diffYellow.
std::string yellowSource(int n, bool detail) {
    std::string s = "uniform sampler2DRect weightsBlue;\n";
    if (detail) s += "uniform sampler2DRect diffYellow;\n";
    for (int k = 0; k < n; ++k) s += "uniform sampler2DRect inputBlue" + std::to_string(k) + ";\n";
    s += "void main() {\n"
         "    vec2 e = outputElement();\n"
         "    float k = floor(e.y * 0.5);\n"
         "    bool blueRow = parity(e.y) == 0.0;\n"
         "    vec4 q = element4(weightsBlue, e.x, k);\n";
    for (int k = 0; k < n; ++k) {
        const std::string c = std::to_string(k);
        const std::string added = detail && k == 0 ? "element(diffYellow, e.x, k) + " : "";
        s += "    vec4 n" + c + " = compactBlueNeighbours(inputBlue" + c + ", e.x, k);\n";
        s += "    gl_FragData[" + c + "] = vec4(storable(blueRow ? n" + c + ".x : " + added + "prediction(n" + c +
             ", q)));\n";
    }
    return s + "}\n";
}

// interpolateBlack for n chains: chain k reads inputRed<k>, writes draw-buffer k.
// With detail, chain 0 is undoPredictBlack instead: its black pixels add diffBlack.
std::string blackSource(int n, bool detail) {
    std::string s = "uniform sampler2DRect weightsRed;\n";
    if (detail) s += "uniform sampler2DRect diffBlack;\n";
    for (int k = 0; k < n; ++k) s += "uniform sampler2DRect inputRed" + std::to_string(k) + ";\n";
    s += "void main() {\n"
         "    vec2 e = outputElement();\n"
         "    float s = floor(e.x * 0.5);\n"
         "    bool redPixel = parity(e.x + e.y) == 0.0;\n"
         "    bool evenRow = parity(e.y) == 0.0;\n"
         "    vec4 q = element4(weightsRed, s, e.y);\n";
    for (int k = 0; k < n; ++k) {
        const std::string c = std::to_string(k);
        const std::string added = detail && k == 0 ? "element(diffBlack, s, e.y) + " : "";
        s += "    vec4 n" + c + " = compactRedNeighbours(inputRed" + c + ", s, e.y);\n";
        s += "    gl_FragData[" + c + "] = vec4(storable(redPixel ? (evenRow ? n" + c + ".y : n" + c +
             ".z) : " + added + "prediction(n" + c + ", q)));\n";
    }
    return s + "}\n";
}

BatchPasses& batchPasses(GpuKernel* kernel) {
    if (sharedBatch) return *sharedBatch;
    sharedBatch = new BatchPasses;
    BatchPasses& b = *sharedBatch;
    for (int k = 0; k < MaxChains; ++k) {
        b.inputs[k] = kernel->createArray(0, 0);
        b.outputs[k] = kernel->createArray(0, 0);
    }
    b.weights = kernel->createArray(0, 0);
    b.details = kernel->createArray(0, 0);
    static const char* const blueNames[MaxChains] = {"inputBlue0", "inputBlue1", "inputBlue2", "inputBlue3"};
    static const char* const redNames[MaxChains] = {"inputRed0", "inputRed1", "inputRed2", "inputRed3"};
    for (int detail = 0; detail < 2; ++detail)
        for (int n = 2; n <= MaxChains; ++n) {
            std::string& yellowText = b.yellowText[detail][n];
            std::string& blackText = b.blackText[detail][n];
            yellowText = std::string(latticeGlsl) + liftingGlsl + yellowSource(n, detail);
            blackText = std::string(latticeGlsl) + liftingGlsl + blackSource(n, detail);
            Shader* yellow = b.yellow[detail][n] = kernel->createShader(yellowText.c_str());
            Shader* black = b.black[detail][n] = kernel->createShader(blackText.c_str());
            // As the single-chain passes: they read only what the passes before drew.
            yellow->readsDrawnTexelsOnly = true;
            black->readsDrawnTexelsOnly = true;
            yellow->bindArray("weightsBlue", b.weights);
            black->bindArray("weightsRed", b.weights);
            if (detail) {
                yellow->bindArray("diffYellow", b.details);
                black->bindArray("diffBlack", b.details);
            }
            for (int k = 0; k < n; ++k) {
                yellow->bindArray(blueNames[k], b.inputs[k]);
                black->bindArray(redNames[k], b.inputs[k]);
                yellow->setOutput(k, b.outputs[k]);
                black->setOutput(k, b.outputs[k]);
            }
        }
    return b;
}

}  // namespace

void WaveletTransform::reconstructBand(Array* output, int band) {
    WaveletPasses& p = waveletPasses(kernel);
    if (band < 0) band = 0;
    const ChainRegions c(*this, output->width, output->height, Rect::whole(output->width, output->height));

    const int i = detailLevel(p, *this, output, band, c);
    p.inputPlaceholder->alias(band == 0 ? residual : output);

    for (int j = i - 1; j >= 0; --j) {
        p.weightsPlaceholder->alias(yellowWeights->arrays[j]);
        p.outputPlaceholder->alias(bandRed[0]->arrays[j]);
        runIn(p.interpolateYellowShader, c.red[j]);

        p.inputPlaceholder->alias(bandRed[0]->arrays[j]);
        p.weightsPlaceholder->alias(blackWeights->arrays[j]);
        p.outputPlaceholder->alias(output);
        runIn(p.interpolateBlackShader, c.grid[j]);

        p.inputPlaceholder->alias(output);
    }
}

void WaveletTransform::reconstructBands(Array* const* outputs, const int* bands, int count) {
    if (!outputs || count <= 0 || !outputs[0]) return;
    reconstructBandsWithin(outputs, bands, count, Rect::whole(outputs[0]->width, outputs[0]->height));
}

void WaveletTransform::reconstructBandsWithin(Array* const* outputs, const int* bands, int count,
                                              const Rect& region) {
    if (!outputs || !bands || count <= 0 || !outputs[0] || levels > MaxLevels) return;
    WaveletPasses& p = waveletPasses(kernel);
    BatchPasses& b = batchPasses(kernel);
    const ChainRegions c(*this, outputs[0]->width, outputs[0]->height, region);
    if (c.grid[0].empty()) return;
    queueStorage(LevelRects(), outputs, count);

    // An output that holds a held fill keeps it outside the region: the coarser levels'
    // images and the zeros a detail chain starts from go into its texture as working
    // storage until its black pass of level 0, which writes the region. No fill is drawn
    // around what the passes before reached (pieces of a clear at every level, or one
    // over the whole reach of the chain), and the fill stays held around the region.
    for (int k = 0; k < count; ++k)
        if (auto* array = dynamic_cast<GpuArray*>(outputs[k])) array->setWorkingStorage(true);

    // Level by level from the coarsest: at level j the components whose details start
    // there and those that interpolate through it (they hold level j + 1's grid image),
    // in groups of up to four, chain g of a group on red storage g. A group has at most
    // one component starting at j, as chain 0 (the level has one blue working array):
    // its two prediction steps are the group's passes, its update steps its own.
    constexpr int MaxCount = 64;
    int start[MaxCount];  // the level whose grid image component k holds, or -1 before its details
    for (int first = 0; first < count; first += MaxCount) {
        const int n = count - first < MaxCount ? count - first : MaxCount;
        for (int k = 0; k < n; ++k) start[k] = bands[first + k] <= 0 ? levels : -1;

        for (int j = levels - 1; j >= 0; --j) {
            auto runGroup = [&](const int* group, int members, bool detail) {
                Array* red[MaxChains];
                for (int g = 0; g < members; ++g) red[g] = bandRed[g]->arrays[j];
                const auto heldImage = [&](int g) {
                    return start[group[g]] == levels ? residual : outputs[first + group[g]];
                };
                if (members == 1 && detail) {
                    detailLevel(p, *this, outputs[first + group[0]], bands[first + group[0]], c);
                } else if (members == 1) {
                    Array* output = outputs[first + group[0]];
                    p.inputPlaceholder->alias(heldImage(0));
                    p.weightsPlaceholder->alias(yellowWeights->arrays[j]);
                    p.outputPlaceholder->alias(red[0]);
                    runIn(p.interpolateYellowShader, c.red[j]);
                    p.inputPlaceholder->alias(red[0]);
                    p.weightsPlaceholder->alias(blackWeights->arrays[j]);
                    p.outputPlaceholder->alias(output);
                    keepsFromLevel(output, j);
                    runIn(p.interpolateBlackShader, c.grid[j]);
                } else {
                    Array* const detailOutput = detail ? outputs[first + group[0]] : nullptr;
                    if (detail) undoBlueUpdate(p, *this, detailOutput, j, c);
                    for (int g = 0; g < members; ++g) {
                        // The detail chain's red compact array goes into its output's corner.
                        const bool own = detail && g == 0;
                        b.inputs[g]->alias(own ? bandBlue->arrays[j] : heldImage(g));
                        b.outputs[g]->alias(own ? detailOutput : red[g]);
                    }
                    b.weights->alias(yellowWeights->arrays[j]);
                    b.details->alias(yellowDetails->arrays[j]);
                    runIn(b.yellow[detail][members], c.red[j]);
                    if (detail) undoRedUpdate(p, *this, detailOutput, red[0], j, c);
                    for (int g = 0; g < members; ++g) {
                        b.inputs[g]->alias(red[g]);
                        b.outputs[g]->alias(outputs[first + group[g]]);
                        keepsFromLevel(outputs[first + group[g]], j);
                    }
                    b.weights->alias(blackWeights->arrays[j]);
                    b.details->alias(blackDetails->arrays[j]);
                    runIn(b.black[detail][members], c.grid[j]);
                }
            };
            int through[MaxCount], starting[MaxCount];
            int throughCount = 0, startingCount = 0;
            for (int k = 0; k < n; ++k) {
                if (start[k] > j)
                    through[throughCount++] = k;
                else if (start[k] < 0 && startLevel(*this, bands[first + k]) == j)
                    starting[startingCount++] = k;
            }
            int taken = 0;  // of through
            int group[MaxChains];
            for (int d = 0; d < startingCount; ++d) {
                int members = 0;
                group[members++] = starting[d];
                while (members < MaxChains && taken < throughCount) group[members++] = through[taken++];
                runGroup(group, members, true);
            }
            while (taken < throughCount) {
                int members = 0;
                while (members < MaxChains && taken < throughCount) group[members++] = through[taken++];
                runGroup(group, members, false);
            }
            for (int m = 0; m < throughCount; ++m) start[through[m]] = j;
            for (int d = 0; d < startingCount; ++d) start[starting[d]] = j;
        }
    }
    for (int k = 0; k < count; ++k) keepsFromLevel(outputs[k], 0);
}

LevelRects WaveletTransform::bandReads(int width, int height, const int* bands, int count, const Rect& region) const {
    LevelRects reads;
    if (!bands || count <= 0) return reads;
    const ChainRegions c(*this, width, height, region);
    if (c.grid[0].empty()) return reads;
    using K = LevelRects;
    auto add = [&](int kind, int i, const Rect& r) { reads.at[kind][i] = reads.at[kind][i].united(r); };
    const AxisReach same{1, 0, 0, 0}, halved{1, 1, 0, 0};
    // The interpolation of level j reads the weights at the element each output's
    // element comes from; below the levels a component starts at, nothing else.
    int top = 0;
    for (int k = 0; k < count; ++k) {
        const int band = bands[k] < 0 ? 0 : bands[k];
        if (band == 0) {
            top = levels;
            // The residual's blue neighbours of the last level's yellow rows.
            add(K::Blue, levels - 1, reachOf(c.red[levels - 1], {1, 0, 0, 1}, {1, 1, 0, 1}, residual));
            continue;
        }
        const int i = band >= levels ? 0 : levels - band;
        if (i > top) top = i;
        // The details' level: its yellow elements under the blue ones (columns and rows
        // -1, 0) and under the red ones; its black ones around the red ones (+-1) and
        // under the grid's.
        const Array* yellow = yellowWeights->arrays[i];
        const Array* black = blackWeights->arrays[i];
        for (int kind : {K::YellowWeights, K::YellowDetails}) {
            add(kind, i, reachOf(c.blue[i], {1, 0, -1, 0}, {1, 0, -1, 0}, yellow));
            add(kind, i, reachOf(c.red[i], same, halved, yellow));
        }
        for (int kind : {K::BlackWeights, K::BlackDetails}) {
            add(kind, i, reachOf(c.red[i], {1, 0, -1, 1}, {1, 0, -1, 1}, black));
            add(kind, i, reachOf(c.grid[i], halved, same, black));
        }
    }
    for (int j = 0; j < top; ++j) {
        add(K::YellowWeights, j, reachOf(c.red[j], same, halved, yellowWeights->arrays[j]));
        add(K::BlackWeights, j, reachOf(c.grid[j], halved, same, blackWeights->arrays[j]));
    }
    return reads;
}
