// array_bytes/S: the device memory the library's arrays take for an input of size S,
// in bytes per input pixel (counter bytes_per_pixel): every array that owns storage in
// the kernel's registry (the per-image arrays, the transform's pyramids, the input and
// output images), at the bytes per texel of its storage format. The storage of the
// per-image arrays follows --storage (main.cpp). Nothing is timed but the input.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "gpu/texture_format.h"
#include "kernel/array.h"
#include "kernel/kernel.h"
#include "lumabrush.h"
#include "support.h"

namespace {

uint64_t arrayBytes() {
    uint64_t bytes = 0;
    for (Array* a = getKernel()->arrayRoot; a; a = a->next) {
        auto* array = static_cast<GpuArray*>(a);
        if (array->flags & GpuArray::IsAlias) continue;
        const uint64_t texelBytes = uint64_t(GpuOps::textureFormat(array->format()).storageBytes);
        bytes += uint64_t(array->width) * uint64_t(array->height) * texelBytes;
    }
    return bytes;
}

void arrayBytesFigure(benchmark::State& state, int width, int height) {
    if (!bench::deviceReady(state)) return;
    const std::vector<uint8_t> pixels = bench::ldrImage(width, height);
    for (auto _ : state) {
        SetInputLDRImage(FORMAT_LDR_INPUT, width, height, pixels.data());
        Process(0.0f);
    }
    if (GetIntParam(INT_IMAGE_WIDTH) != width || GetIntParam(INT_IMAGE_HEIGHT) != height) {
        state.SkipWithError("input refused");
        return;
    }
    state.counters["bytes_per_pixel"] = double(arrayBytes()) / (double(width) * height);
}

const bool registered = [] {
    for (const bench::Size& s : bench::sizes) {
        const int w = s.width, h = s.height;
        benchmark::RegisterBenchmark((std::string("array_bytes/") + s.label).c_str(),
                                     [=](benchmark::State& st) { arrayBytesFigure(st, w, h); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    return true;
}();

}  // namespace
