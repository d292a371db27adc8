// An edge-avoiding second-generation wavelet transform on the red-black lattice.
//
// Each level splits its grid image (level 0: the input) in two lifting stages: the
// black pixels (x + y odd) are predicted from their four red neighbours and the red
// ones updated; then the red compact array's odd rows (yellow) are predicted from
// its even rows (blue) and the blue ones updated. The blue array is the next level's
// grid image. The prediction weights come from the image itself, so strong edges do
// not spread into the coarser levels.
//
// The object keeps every level's weights, details and the coarsest approximation;
// reconstructBand turns one component back into a full-resolution image, and the
// components 0 (residual) ... levels (finest details) add up to the input.
#pragma once

#include "kernel/rect.h"

class Array;
class GpuKernel;
class ImagePyramid;

// Edge-stopping function of decompose(). Any other value runs no weight pass and
// keeps the weights of the previous decomposition.
enum WeightMode {
    PowerWeights = 1,            // 1 / (|difference|^alpha + 1e-5)
    GaussianWeights = 2,         // exp(-difference^2 / sigma^2)
    GaussianNonZeroWeights = 3,  // Gaussian, neighbours that are exactly 0 ignored
    UniformWeights = 4,          // 1 for every neighbour inside the grid
};

// The exponent of PowerWeights unless a map gives one per pixel: the edge exponent.
// An unedited image's exponent maps hold it everywhere, and they never exceed it.
constexpr float DefaultEdgeExponent = 0.8f;

class WaveletTransform {
public:
    // Level 0 sizes: Wr = ceil(W/2), Hb = ceil(H/2).
    ImagePyramid* blackWeights = nullptr;   // 4-channel, Wr x H
    ImagePyramid* yellowWeights = nullptr;  // 4-channel, Wr x Hb
    ImagePyramid* blackDetails = nullptr;   // Wr x H
    ImagePyramid* yellowDetails = nullptr;  // Wr x Hb
    Array* residual = nullptr;              // grid image after the last level
    int levels = 1;
    float alpha = DefaultEdgeExponent;  // exponent of PowerWeights
    float sigma = 1.0f;  // width of the Gaussian weights
    GpuKernel* kernel = nullptr;
    ImagePyramid* redApprox = nullptr;   // Wr x H, updated red samples; working storage
    ImagePyramid* blueApprox = nullptr;  // Wr x Hb, next grid images; working storage
    Array* redAlphaMap = nullptr;        // Wr x H, exponent map at red resolution
    Array* levelAlphaMap = nullptr;      // Wr x Hb, exponent map of the next level
    // Red working storage of the second to fourth chain of reconstructBands, made at
    // its first call.
    ImagePyramid* batchRedApprox[3] = {nullptr, nullptr, nullptr};
    bool halfStorage = true;

    // levels below 1 give 1; half selects 16-bit float storage.
    WaveletTransform(GpuKernel* kernel, int width, int height, int levels, bool half);
    ~WaveletTransform();

    // Forward transform of a single-channel width x height array with a WeightMode.
    void decompose(Array* input, int mode);
    // Forward transform with power weights whose exponent comes per pixel from
    // alphaMap, a single-channel width x height array.
    void decomposeWithAlphaMap(Array* input, Array* alphaMap);
    // Writes component band into output (width x height): 0 is the residual, b >= 1
    // the details of level levels - b (b beyond levels gives level 0).
    void reconstructBand(Array* output, int band);
    // The same for count components at once: outputs[k] receives component bands[k],
    // each exactly as reconstructBand writes it. The interpolation up through the
    // finer levels runs for up to four components in one pass, so every level takes
    // two passes per four components instead of two per component.
    void reconstructBands(Array* const* outputs, const int* bands, int count);
    // The same within region of the outputs only: there each output gets the values
    // reconstructBands gives it; elsewhere it holds what the passes left (the
    // coarser levels' images lie in its top-left corner).
    void reconstructBandsWithin(Array* const* outputs, const int* bands, int count, const Rect& region);

    WaveletTransform(const WaveletTransform&) = delete;
    WaveletTransform& operator=(const WaveletTransform&) = delete;
};
