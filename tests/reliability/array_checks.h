// What the reliability tests can see below the public header. The program that links
// the shared library sees nothing there; the one built with internal access
// (LUMABRUSH_RELIABILITY_INTERNAL) reads every array of the kernel's registry back
// and reports any value that is not finite.
#pragma once

#include <string>

#ifdef LUMABRUSH_RELIABILITY_INTERNAL
#include <cmath>
#include <cstdio>

#include "common/array_readback.h"
#include "gpu/gpu_ops.h"
#include "kernel/array.h"
#include "kernel/kernel.h"
#endif

namespace rel {

inline bool internalAccess() {
#ifdef LUMABRUSH_RELIABILITY_INTERNAL
    return true;
#else
    return false;
#endif
}

// Empty when every float array that the kernel holds (aliases excepted: they show
// another array) is finite everywhere; otherwise one line per offending array.
inline std::string nonFiniteArrays() {
#ifdef LUMABRUSH_RELIABILITY_INTERNAL
    if (!GpuOps::isInitialised()) return "";
    GpuKernel* kernel = getKernel();
    if (!kernel) return "no kernel";
    std::string report;
    int index = 0;
    for (Array* a = kernel->arrayRoot; a; a = a->next, ++index) {
        auto* g = dynamic_cast<GpuArray*>(a);
        if (!g || (g->flags & GpuArray::IsAlias) || a->width <= 0 || a->height <= 0 || g->format() == Rgba8)
            continue;
        const std::vector<float> values = readAllFloats(a);
        size_t bad = 0, first = 0;
        for (size_t i = 0; i < values.size(); ++i)
            if (!std::isfinite(values[i]) && bad++ == 0) first = i;
        if (bad) {
            char line[160];
            std::snprintf(line, sizeof line, "array #%d (%dx%d, format %d): %zu non-finite values, first at %zu (%g)\n",
                          index, a->width, a->height, g->format(), bad, first, double(values[first]));
            report += line;
        }
    }
    return report;
#else
    return "";
#endif
}

}  // namespace rel
