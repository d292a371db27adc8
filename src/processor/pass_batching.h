// Batched passes: several bands in one pass. On a software rasteriser every pass costs
// a fixed hand-off between threads on top of its pixels, so a small edit is dominated
// by its number of passes: the plain reconstruction's chain of one multiply-add pass
// per band becomes one pass (or a few) over all bands (band_sums.cpp), and the scale
// programs draw up to four bands a pass (scale_programs.cpp). The values are those of
// the one-band passes, bit for bit.
//
// This is the state of that choice: whether to batch at all, what the device was seen
// to agree to, the batched programs made so far and the slots they read through.
#pragma once

#include <string>

class Array;
class Shader;

struct PassBatching {
    static const int MaxTerms = 16;    // terms of one band-sum program: every band (Processor::MaxBands)
    static const int MaxInputs = 32;   // samplers of a batched program
    static const int MaxOutputs = 4;   // bands of one batched scale program

    bool enabled = true;  // false: one pass per band everywhere (tests compare)
    // For each storage ([0] 32-bit, [1] 16-bit floats), whether the device's batched band
    // sums were seen to give the chain's bits: 0 not yet checked, 1 yes, -1 no.
    int sumCheck[2] = {0, 0};
    int sumTermLimit = 0;  // when above 0, at most this many terms per band-sum pass

    // What the batched programs read and write, set before each pass and cleared after.
    Array* inputs[MaxInputs] = {};
    Array* outputs[MaxOutputs] = {};
    float factors[MaxOutputs] = {};
    void clearSlots();

    Shader* bandSumShaders[2][MaxTerms + 1] = {};    // [continues a partial sum][terms]
    Shader* scaleShaders[2][MaxOutputs + 1] = {};    // [restore][outputs]

    // The batched programs' sampler and uniform names and sources, made once: shaders
    // keep their names and sources as pointers, so these live as long as the process.
    struct Names {
        std::string band[MaxTerms], bandScale[MaxTerms];
        std::string inputScale[MaxOutputs], scaleFactor[MaxOutputs];
        std::string sumSource[2][MaxTerms + 1];
        std::string scaleSource[2][MaxOutputs + 1];
        Names();
    };
    static const Names& names();
};
