/*
 * A short list of compiled programs in two parallel arrays, most recently used first: get searches
 * it, compiles on a miss and moves the result to the front.
 */
#include "kernel/program_variants.h"

#include <string>

#include "gpu/gpu_ops.h"
#include "kernel/store_rounding.h"

ProgramVariants::~ProgramVariants() { clear(); }

void ProgramVariants::clear() {
    for (int i = 0; i < count; ++i) GpuOps::deleteProgram(programs[i]);
    count = 0;
}

GpuOps::GpuProgram* ProgramVariants::get(const char* source, int key) {
    int at = 0;
    while (at < count && keys[at] != key) ++at;
    GpuOps::GpuProgram* program = at < count ? programs[at] : nullptr;
    if (!program) {
        if (!source) return nullptr;
        program = GpuOps::createProgram(withStoreRounding(source, key).c_str());
        if (!program) return nullptr;
        // The new program is already built here, so a failed build evicts nothing.
        if (at == count && count == Capacity) {
            GpuOps::deleteProgram(programs[Capacity - 1]);
            at = Capacity - 1;
        } else if (at == count) {
            ++count;
        }
        keys[at] = key;
        programs[at] = program;
    }
    // Most recently used first.
    for (; at > 0; --at) {
        keys[at] = keys[at - 1];
        programs[at] = programs[at - 1];
    }
    // Keys 5, 7, 9 with a hit on 9 have shifted to 5, 5, 7; this makes them 9, 5, 7.
    keys[0] = key;
    programs[0] = program;
    return program;
}
