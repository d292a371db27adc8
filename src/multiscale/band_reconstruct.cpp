// Reconstruction of one component of a stored decomposition at full resolution.
//
// Band b >= 1 rebuilds level i = levels - b from its details alone (the coarser
// approximation set to 0), then interpolates up through the finer levels with zero
// details; band 0 starts from the residual. Every coarser grid image lives in the
// top-left corner of the caller's output, so no array is created.
//
// reconstructBands runs the same passes for several components, except that the
// interpolation of each level is done for up to four of them in one pass with one
// output each (the chains read the same weights): the same values, fewer passes.
#include <string>

#include "kernel/array.h"
#include "kernel/kernel.h"
#include "kernel/shader.h"
#include "multiscale/pyramid.h"
#include "multiscale/transform_shaders.h"
#include "multiscale/wavelet_passes.h"
#include "multiscale/wavelet_transform.h"

namespace {

// Size of grid level j of a width x height output (level 0 is the output's size).
void gridSize(const WaveletTransform& t, const Array* output, int j, int& w, int& h) {
    w = j == 0 ? output->width : t.yellowDetails->arrays[j - 1]->width;
    h = j == 0 ? output->height : t.yellowDetails->arrays[j - 1]->height;
}

// Rebuilds the level of band >= 1 from its details into output's top-left corner and
// returns that level; for band 0 returns levels. Afterwards output's corner (or, for
// band 0, the residual) holds the grid image the interpolation starts from.
int detailLevel(WaveletPasses& p, WaveletTransform& t, Array* output, int band) {
    if (band == 0) return t.levels;
    const int i = band >= t.levels ? 0 : t.levels - band;
    Array* blue = t.blueApprox->arrays[i];
    Array* black = t.blackDetails->arrays[i];
    Array* red = t.redApprox->arrays[i];
    int wi, hi;
    gridSize(t, output, i, wi, hi);

    output->fillRect(0.0f, 0, 0, blue->width, blue->height);

    p.inputPlaceholder->alias(output);
    p.weightsPlaceholder->alias(t.yellowWeights->arrays[i]);
    p.detailsPlaceholder->alias(t.yellowDetails->arrays[i]);
    p.outputPlaceholder->alias(blue);
    runFull(p.undoUpdateBlueShader);

    p.inputPlaceholder->alias(blue);
    p.outputPlaceholder->alias(output);
    runRect(p.undoPredictYellowShader, black->width, black->height);

    p.inputPlaceholder->alias(output);
    p.weightsPlaceholder->alias(t.blackWeights->arrays[i]);
    p.detailsPlaceholder->alias(black);
    p.outputPlaceholder->alias(red);
    runFull(p.undoUpdateRedShader);

    p.inputPlaceholder->alias(red);
    p.outputPlaceholder->alias(output);
    runRect(p.undoPredictBlackShader, wi, hi);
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
    std::string yellowText[MaxChains + 1], blackText[MaxChains + 1];
    Shader* yellow[MaxChains + 1] = {};  // index: chain count
    Shader* black[MaxChains + 1] = {};
};

BatchPasses* sharedBatch = nullptr;

// interpolateYellow for n chains: chain k reads inputBlue<k>, writes draw-buffer k.
std::string yellowSource(int n) {
    std::string s = "uniform sampler2DRect weightsBlue;\n";
    for (int k = 0; k < n; ++k) s += "uniform sampler2DRect inputBlue" + std::to_string(k) + ";\n";
    s += "void main() {\n"
         "    vec2 e = outputElement();\n"
         "    float k = floor(e.y * 0.5);\n"
         "    bool blueRow = parity(e.y) == 0.0;\n"
         "    vec4 q = element4(weightsBlue, e.x, k);\n";
    for (int k = 0; k < n; ++k) {
        const std::string c = std::to_string(k);
        s += "    vec4 n" + c + " = compactBlueNeighbours(inputBlue" + c + ", e.x, k);\n";
        s += "    gl_FragData[" + c + "] = vec4(storable(blueRow ? n" + c + ".x : prediction(n" + c + ", q)));\n";
    }
    return s + "}\n";
}

// interpolateBlack for n chains: chain k reads inputRed<k>, writes draw-buffer k.
std::string blackSource(int n) {
    std::string s = "uniform sampler2DRect weightsRed;\n";
    for (int k = 0; k < n; ++k) s += "uniform sampler2DRect inputRed" + std::to_string(k) + ";\n";
    s += "void main() {\n"
         "    vec2 e = outputElement();\n"
         "    float s = floor(e.x * 0.5);\n"
         "    bool redPixel = parity(e.x + e.y) == 0.0;\n"
         "    bool evenRow = parity(e.y) == 0.0;\n"
         "    vec4 q = element4(weightsRed, s, e.y);\n";
    for (int k = 0; k < n; ++k) {
        const std::string c = std::to_string(k);
        s += "    vec4 n" + c + " = compactRedNeighbours(inputRed" + c + ", s, e.y);\n";
        s += "    gl_FragData[" + c + "] = vec4(storable(redPixel ? (evenRow ? n" + c + ".y : n" + c +
             ".z) : prediction(n" + c + ", q)));\n";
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
    static const char* const blueNames[MaxChains] = {"inputBlue0", "inputBlue1", "inputBlue2", "inputBlue3"};
    static const char* const redNames[MaxChains] = {"inputRed0", "inputRed1", "inputRed2", "inputRed3"};
    for (int n = 2; n <= MaxChains; ++n) {
        b.yellowText[n] = std::string(latticeGlsl) + liftingGlsl + yellowSource(n);
        b.blackText[n] = std::string(latticeGlsl) + liftingGlsl + blackSource(n);
        b.yellow[n] = kernel->createShader(b.yellowText[n].c_str());
        b.black[n] = kernel->createShader(b.blackText[n].c_str());
        b.yellow[n]->bindArray("weightsBlue", b.weights);
        b.black[n]->bindArray("weightsRed", b.weights);
        for (int k = 0; k < n; ++k) {
            b.yellow[n]->bindArray(blueNames[k], b.inputs[k]);
            b.black[n]->bindArray(redNames[k], b.inputs[k]);
            b.yellow[n]->setOutput(k, b.outputs[k]);
            b.black[n]->setOutput(k, b.outputs[k]);
        }
    }
    return b;
}

}  // namespace

void WaveletTransform::reconstructBand(Array* output, int band) {
    WaveletPasses& p = waveletPasses(kernel);
    if (band < 0) band = 0;

    const int i = detailLevel(p, *this, output, band);
    p.inputPlaceholder->alias(band == 0 ? residual : output);

    for (int j = i - 1; j >= 0; --j) {
        Array* red = redApprox->arrays[j];
        int wj, hj;
        gridSize(*this, output, j, wj, hj);

        p.weightsPlaceholder->alias(yellowWeights->arrays[j]);
        p.outputPlaceholder->alias(red);
        runFull(p.interpolateYellowShader);

        p.inputPlaceholder->alias(red);
        p.weightsPlaceholder->alias(blackWeights->arrays[j]);
        p.outputPlaceholder->alias(output);
        runRect(p.interpolateBlackShader, wj, hj);

        p.inputPlaceholder->alias(output);
    }
}

void WaveletTransform::reconstructBands(Array* const* outputs, const int* bands, int count) {
    if (!outputs || !bands || count <= 0) return;
    WaveletPasses& p = waveletPasses(kernel);
    BatchPasses& b = batchPasses(kernel);

    // The details of every band first: each uses its own level's working storage only.
    // start[k] is the level whose grid image component k holds now.
    constexpr int MaxCount = 64;
    int start[MaxCount];
    for (int first = 0; first < count; first += MaxCount) {
        const int n = count - first < MaxCount ? count - first : MaxCount;
        for (int k = 0; k < n; ++k) {
            const int band = bands[first + k] < 0 ? 0 : bands[first + k];
            start[k] = detailLevel(p, *this, outputs[first + k], band);
        }

        // Then level by level from the coarsest, the components that still need it
        // in groups of up to four, chain g of a group on red storage g.
        for (int j = levels - 1; j >= 0; --j) {
            int group[MaxChains];
            int members = 0;
            auto flush = [&]() {
                if (members == 0) return;
                Array* red[MaxChains];
                for (int g = 0; g < members; ++g)
                    red[g] = g == 0 ? redApprox->arrays[j] : batchRedApprox[g - 1]->arrays[j];
                Array* any = outputs[first + group[0]];
                int wj, hj;
                gridSize(*this, any, j, wj, hj);
                if (members == 1) {
                    const int k = group[0];
                    Array* output = outputs[first + k];
                    p.inputPlaceholder->alias(start[k] == levels ? residual : output);
                    p.weightsPlaceholder->alias(yellowWeights->arrays[j]);
                    p.outputPlaceholder->alias(red[0]);
                    runFull(p.interpolateYellowShader);
                    p.inputPlaceholder->alias(red[0]);
                    p.weightsPlaceholder->alias(blackWeights->arrays[j]);
                    p.outputPlaceholder->alias(output);
                    runRect(p.interpolateBlackShader, wj, hj);
                } else {
                    for (int g = 0; g < members; ++g) {
                        const int k = group[g];
                        b.inputs[g]->alias(start[k] == levels ? residual : outputs[first + k]);
                        b.outputs[g]->alias(red[g]);
                    }
                    b.weights->alias(yellowWeights->arrays[j]);
                    runFull(b.yellow[members]);
                    for (int g = 0; g < members; ++g) {
                        b.inputs[g]->alias(red[g]);
                        b.outputs[g]->alias(outputs[first + group[g]]);
                    }
                    b.weights->alias(blackWeights->arrays[j]);
                    runRect(b.black[members], wj, hj);
                }
                for (int g = 0; g < members; ++g) start[group[g]] = j;
                members = 0;
            };
            for (int k = 0; k < n; ++k) {
                if (start[k] <= j) continue;
                group[members++] = k;
                if (members == MaxChains) flush();
            }
            flush();
        }
    }
}
