// The process-wide state every WaveletTransform runs its passes through: six
// placeholder arrays, the 26 wavelet shaders bound once to them, and the two shared
// uniform values. Made by the first transform, kept until the kernel goes.
#pragma once

#include <string>

#include "kernel/rect.h"
#include "multiscale/lattice_shaders.h"

class Array;
class GpuKernel;
class Shader;

struct WaveletPasses {
    Array* inputPlaceholder = nullptr;
    Array* weightsPlaceholder = nullptr;
    Array* detailsPlaceholder = nullptr;
    Array* outputPlaceholder = nullptr;
    Array* detailsOutputPlaceholder = nullptr;  // draw-buffer 1 of the weigh-and-predict passes
    Array* updatedOutputPlaceholder = nullptr;  // draw-buffer 2 of the stage-in-one-pass passes

    float inputSize[2] = {0.0f, 0.0f};
    float weightParameter = 0.0f;

    // Full program texts (shared helpers + body); the shaders keep pointers to them.
    static const int ShaderCount = 26;
    std::string programText[ShaderCount];
    int programCount = 0;

    // The weight programs, by neighbour-fetch shape and edge function.
    Shader* weightShaders[EdgeWeightShapeCount][EdgeFunctionCount] = {};
    Shader* halveColumnsShader = nullptr;
    Shader* halveRowsShader = nullptr;
    // Power weights and the prediction from them in one pass, black and yellow.
    Shader* weighAndPredictShaders[EdgeWeightShapeCount] = {};
    // A whole power-weight lifting stage (weights, prediction, update) in one pass.
    Shader* stageInOnePassShaders[EdgeWeightShapeCount] = {};
    Shader* predictBlackShader = nullptr;
    Shader* updateRedShader = nullptr;
    Shader* predictYellowShader = nullptr;
    Shader* updateBlueShader = nullptr;
    Shader* undoUpdateBlueShader = nullptr;
    Shader* undoPredictYellowShader = nullptr;
    Shader* interpolateYellowShader = nullptr;
    Shader* undoUpdateRedShader = nullptr;
    Shader* undoPredictBlackShader = nullptr;
    Shader* interpolateBlackShader = nullptr;

    // inputSize = the size of array.
    void setInputSize(const Array* array);
    void setInputSize(int width, int height);
};

// The shared passes, made through kernel on the first call.
WaveletPasses& waveletPasses(GpuKernel* kernel);

// Runs shader over the whole of its output, over the width x height rectangle at
// the origin, or over region.
void runFull(Shader* shader);
void runRect(Shader* shader, int width, int height);
void runIn(Shader* shader, const Rect& region);

// How a pass's output element's coordinate on one axis, c, names the elements it
// reads of an input on that axis: from ((c * scale) >> shift) + low to ... + high.
struct AxisReach {
    int scale, shift, low, high;
};
// The elements of input that a pass drawn over region reads, as the textures clamp
// every read to the nearest edge element; empty for an empty region.
Rect reachOf(const Rect& region, AxisReach x, AxisReach y, const Array* input);
