// A hand-written GLSL fragment program with its bindings: which array feeds each
// sampler, where each float uniform takes its values, up to four outputs and the
// destination rectangle. Bindings are followed at every run.
#pragma once

#include <cstdint>

#include "kernel/program_variants.h"
#include "kernel/rect.h"

namespace GpuOps {
struct GpuProgram;
}
class Array;
class GpuKernel;

// h = h * 65599 + byte, modulo 2^32.
uint32_t nameHash(const char* name);

class Shader {
public:
    static constexpr int MaxSamplers = 32;
    static constexpr int MaxUniforms = 16;
    static constexpr int MaxOutputs = 4;

    Rect region;
    const char* samplerNames[MaxSamplers] = {};
    uint32_t samplerHashes[MaxSamplers] = {};
    Array* samplerArrays[MaxSamplers] = {};
    Array** samplerSlots[MaxSamplers] = {};
    int samplerCount = 0;
    const char* uniformNames[MaxUniforms] = {};
    uint32_t uniformHashes[MaxUniforms] = {};
    const float* uniformValues[MaxUniforms] = {};
    int uniformCounts[MaxUniforms] = {};
    int uniformTypes[MaxUniforms] = {};
    int uniformCount = 0;
    Array* outputs[MaxOutputs] = {};
    Array** outputSlots[MaxOutputs] = {};
    GpuKernel* kernel = nullptr;
    // The program of the last run: the source compiled for the formats of the arrays
    // it drew into (half-float outputs round their values, kernel/store_rounding.h).
    GpuOps::GpuProgram* program = nullptr;
    const char* source = nullptr;
    // Set by the maker of a program that reads every sampler at the fragment's own
    // pixel only: an array still holding a held-back fill outside what draws wrote is
    // then read as it is when the region lies within the written part.
    bool readsOwnPixelOnly = false;
    // Set by the maker of a program whose caller reads only texels that draws wrote
    // (whatever pixels it reads): an array still holding a held-back fill outside what
    // draws wrote is then read as it is.
    bool readsDrawnTexelsOnly = false;
    Shader* next = nullptr;
    Shader* prev = nullptr;

    // Names and sources are kept as pointers and must outlive the Shader. A binding
    // beyond the capacities, or an output index outside 0..3, is refused with one
    // line on the standard error stream.
    void bindArray(const char* name, Array* array);
    void bindArraySlot(const char* name, Array** slot);
    void bindUniform(const char* name, const float* values, int type, int count);
    void bindFloat(const char* name, const float* value) { bindUniform(name, value, 0, 1); }
    void bindVec2(const char* name, const float* values) { bindUniform(name, values, 1, 1); }
    void setOutput(int index, Array* array);
    void setOutputSlot(int index, Array** slot);
    void setRegion(const Rect& r);
    // Region = the whole first output present (direct or through its slot); left as
    // it was when there is none.
    void setFullRegion();
    // Compiles on the first run into outputs of these formats (again at every such
    // run until that succeeds), uploads the sampled arrays, binds, draws the region
    // once into all outputs and marks them (and the targets of aliases among them)
    // GpuNewer. Draws nothing, and compiles nothing, without an output 0 that has a
    // texture.
    void run();
    // run() over r.
    void runOver(const Rect& r) {
        setRegion(r);
        run();
    }
    // Draws the program once over one texel of 1 x 1 textures of the formats its
    // bound arrays have, for a software renderer's sake: its first draw of a program
    // into outputs and from inputs of given formats generates (or loads) the machine
    // code for that combination, and a later run() with arrays of those formats finds
    // it made. The arrays themselves are neither read nor written (their storage need
    // not be made), the region stays, and nothing is counted as a pass of the
    // algorithm's. Nothing without an output 0.
    void warmUp();

private:
    friend class GpuKernel;
    Shader() = default;
    ~Shader();
    Shader(const Shader&) = delete;
    Shader& operator=(const Shader&) = delete;

    ProgramVariants variants;

    void bindSampler(const char* operation, const char* name, Array* array, Array** slot,
                     bool bySlot);
};
