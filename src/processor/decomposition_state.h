// What of the current image's decomposition has been made.
//
// An input makes none of it: the unedited image is its normalised log luminance, which
// is what the bands sum to, so the first rendering needs no band. Whatever reads the
// transform or a band asks here first (require), and only what is missing is made
// then: each band asked for over the region asked for (with what it held before: one
// rectangle a band), and of the decomposition of the log luminance only the levels
// those bands read, each over what their reconstruction reads (with what it held
// before: one rectangle an array of a level). The values made are those that making
// everything at the input gives (onDemand = false), bit for bit.
#pragma once

#include "multiscale/wavelet_transform.h"
#include "processor/processor.h"

class DecompositionState {
public:
    // false: the decomposition and every band are made as soon as an input is taken
    // (tests compare the two ways).
    static bool onDemand;

    explicit DecompositionState(Processor& owner) : p(owner) {}
    DecompositionState(const DecompositionState&) = delete;
    DecompositionState& operator=(const DecompositionState&) = delete;

    // A new input: nothing is made yet (everything, when not on demand).
    void inputChanged();
    // The edge-exponent map changed: the transform is decomposed with it at once (the
    // map may change again before a band is asked for) and every band is forgotten
    // (all are made again at once when not on demand).
    void exponentMapChanged();
    // When this returns, every band of bandBits (bit j: band j of the stack) holds its
    // values within region (clipped to the image).
    void require(unsigned bandBits, const Rect& region);
    // What require(bandBits, region) will draw, worked out now and its storage queued
    // (WaveletTransform::queueStorage), for a caller with other work to do first.
    void prepare(unsigned bandBits, const Rect& region);
    // Every band over the whole image.
    void requireAll();

    // Where band j holds its values (empty: nowhere).
    Rect built(int band) const;
    // Where the transform's arrays hold the current decomposition.
    const LevelRects& decomposed() const { return decomposed_; }

private:
    // What require draws: the bands missing in the region (their outputs, transform
    // components and stack indices), the one rectangle they are made over, and the
    // decomposition's draws that their reconstruction needs.
    struct Plan {
        Array* outputs[Processor::MaxBands] = {};
        int components[Processor::MaxBands] = {};
        int bandOf[Processor::MaxBands] = {};
        int missing = 0;
        Rect made;
        LevelRects draws;
    };
    Plan plan(unsigned bandBits, const Rect& region) const;

    Processor& p;
    LevelRects decomposed_;
    Rect built_[Processor::MaxBands] = {};
};
