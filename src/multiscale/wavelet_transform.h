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
//
// The forward transform can also run over parts of its arrays (decomposeWithin): each
// element depends only on a few neighbours of the level before, so drawing every array
// over what the arrays after it read gives the values of the whole transform there.
// bandReads says what the reconstruction of some components over a region reads, and
// decompositionDraws what to draw so that that is there.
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

// The most levels a transform works over part by part (bandReads, decompositionDraws,
// decomposeWithin, reconstructBandsWithin); a deeper one is only made whole.
constexpr int MaxRegionLevels = 32;

// One rectangle of each array of a decomposition at each level, in that array's
// elements (empty: none). Blue of the last level is the residual.
struct LevelRects {
    enum Kind { BlackWeights, BlackDetails, Red, YellowWeights, YellowDetails, Blue, KindCount };
    Rect at[KindCount][MaxRegionLevels];

    // Each rectangle becomes the smallest one holding it and other's.
    void unite(const LevelRects& other);
    // Whether every rectangle is empty.
    bool empty() const;
};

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
    ImagePyramid* redApprox = nullptr;   // Wr x H, updated red samples
    ImagePyramid* blueApprox = nullptr;  // Wr x Hb, next grid images
    Array* redAlphaMap = nullptr;        // Wr x H, exponent map at red resolution
    Array* levelAlphaMap = nullptr;      // Wr x Hb, exponent map of the next level
    // Working storage of the reconstruction, apart from the decomposition's own arrays
    // so that a decomposition made in parts can be carried on after it: the red arrays
    // of up to four chains at once and the blue arrays of the detail levels.
    ImagePyramid* bandRed[4] = {nullptr, nullptr, nullptr, nullptr};
    ImagePyramid* bandBlue = nullptr;
    bool halfStorage = true;
    // Whether the power-weight transform draws each weight pass and the prediction that
    // reads it as one pass (the same values; false: two, which tests compare).
    bool weighAndPredict = true;
    // An array's rectangle of at least this many elements is drawn only in the parts
    // (up to four) where it does not hold its values yet; a smaller one whole, in one
    // draw (the same values either way).
    static int partsFromElements;
    // A power-weight lifting stage whose arrays have at most this many elements each
    // (with weighAndPredict) is one pass that writes the weights, the details and the
    // updated samples, computing each update's neighbouring weights and details again
    // as the stage's arrays store them: the values of its two passes, for the coarse
    // levels, where a pass's fixed cost outweighs that work. 0: never; below 0 (the
    // default): by the device, 16384 for a software renderer of more than two threads
    // (whose passes cost most to start: about 0.25 ms each on 15), 256 for any other.
    static int stageInOnePassElements;
    // Whether the power-weight stage of level i (yellow: the second) is one pass.
    bool stageInOnePass(int level, bool yellow) const;

    // levels below 1 give 1, above MaxRegionLevels that many; half selects 16-bit
    // float storage.
    WaveletTransform(GpuKernel* kernel, int width, int height, int levels, bool half);
    ~WaveletTransform();

    // Forward transform of a single-channel width x height array with a WeightMode.
    void decompose(Array* input, int mode);
    // Forward transform with power weights whose exponent comes per pixel from
    // alphaMap, a single-channel width x height array.
    void decomposeWithAlphaMap(Array* input, Array* alphaMap);
    // The power-weight (or mode) transform's passes over draws only: each array of each
    // level is drawn over its rectangle there, except where held says it holds its
    // values already (a stage in one pass: over the box of its three, where the updated
    // array's values beyond its own rectangle mean nothing). Within them the values are
    // those of decompose, provided every pass reads only where its inputs hold them (the
    // input, and what this or an earlier call drew): decompositionDraws gives such
    // rectangles.
    void decomposeWithin(Array* input, int mode, const LevelRects& draws, const LevelRects& held = LevelRects());
    // What reconstructBandsWithin(outputs of width x height, bands, count, region) reads
    // of the decomposition's arrays.
    LevelRects bandReads(int width, int height, const int* bands, int count, const Rect& region) const;
    // What decomposeWithin draws with power weights so that the decomposition holds its
    // values over wanted, when it holds them over held already: at each level, from the
    // last, each array that lacks some of what is wanted of it or read by the passes
    // after it is drawn over the smallest rectangle holding that and held (empty: not
    // drawn), and that rectangle's passes read what is wanted of the arrays before it.
    // A stage in one pass draws its three arrays over one rectangle, the box of all that
    // and their held ones, once any of them lacks something: its weights and details are
    // given all of the box, its updated samples the part they were asked for.
    LevelRects decompositionDraws(const LevelRects& wanted, const LevelRects& held) const;
    // Queues (GpuArray::makeStorageSoon) the storage of every array that
    // decomposeWithin(draws) and then reconstructBandsWithin(outputs, count) draw into,
    // in the order they draw them, so that storage workers make what has none while
    // the passes before it run. Both call it themselves; a caller that knows earlier
    // what they will draw calls it ahead of other work.
    void queueStorage(const LevelRects& draws, Array* const* outputs, int count) const;
    // Every array of every level whole.
    LevelRects wholeRects() const;
    // Writes component band into output (width x height): 0 is the residual, b >= 1
    // the details of level levels - b (b beyond levels gives level 0).
    void reconstructBand(Array* output, int band);
    // The same for count components at once: outputs[k] receives component bands[k],
    // each exactly as reconstructBand writes it. The interpolation up through the
    // finer levels runs for up to four components in one pass, so every level takes
    // two passes per four components instead of two per component.
    void reconstructBands(Array* const* outputs, const int* bands, int count);
    // The same within region of the outputs only: there each output gets the values
    // reconstructBands gives it; elsewhere an output that holds a held-back fill keeps
    // it, and any other holds what the passes left (the coarser levels' images lie in
    // its top-left corner).
    void reconstructBandsWithin(Array* const* outputs, const int* bands, int count, const Rect& region);

    WaveletTransform(const WaveletTransform&) = delete;
    WaveletTransform& operator=(const WaveletTransform&) = delete;
};
