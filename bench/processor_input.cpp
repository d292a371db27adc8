// An 8-bit input to its unedited reconstruction: conversion, log and normalise passes,
// the reductions, the decomposition, every band and the plain sum, with GpuOps::finish()
// inside the timed region. "first" includes the per-size allocation (each iteration
// follows an untimed input of another size); "same size" is a second input of the size
// already set, which reuses every array. "passes" counts draws and reduction passes
// per input, "Mtexels/input" the texels they write.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "gpu/gpu_ops.h"
#include "processor/processor.h"

namespace {

Processor& benchProcessor() {
    static Processor* const p = new Processor;  // lives as long as the kernel
    return *p;
}

std::vector<uint8_t> image(int width, int height) {
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* px = &pixels[(size_t(y) * width + x) * 4];
            px[0] = uint8_t(x * 3 + y);
            px[1] = uint8_t((x ^ y) & 0xff);
            px[2] = uint8_t(y * 5);
            px[3] = 255;
        }
    return pixels;
}

void input(benchmark::State& state, bool sameSize) {
    if (!GpuOps::init(0)) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const std::vector<uint8_t> pixels = image(width, height);
    const std::vector<uint8_t> small = image(8, 8);
    Processor& p = benchProcessor();
    if (sameSize) {  // untimed: the size is set, the programs compiled
        p.setLdrImage(pixels.data(), width, height);
        GpuOps::finish();
    }
    uint64_t draws = 0, texels = 0;
    for (auto _ : state) {
        if (!sameSize) {
            state.PauseTiming();
            p.setLdrImage(small.data(), 8, 8);
            GpuOps::finish();
            state.ResumeTiming();
        }
        GpuOps::resetCounters();
        if (!p.setLdrImage(pixels.data(), width, height)) {
            state.SkipWithError("input refused");
            break;
        }
        GpuOps::finish();
        const GpuOps::Counters c = GpuOps::counters();
        draws += c.draws;
        texels += c.texelsWritten;
    }
    const double n = double(state.iterations());
    state.counters["passes"] = double(draws) / n;
    state.counters["Mtexels/input"] = double(texels) / n / 1e6;
    state.counters["Mpix"] = benchmark::Counter(double(width) * height * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}

void BM_ProcessorInputFirst(benchmark::State& state) { input(state, false); }
void BM_ProcessorInputSameSize(benchmark::State& state) { input(state, true); }

BENCHMARK(BM_ProcessorInputFirst)->Args({1024, 1024})->Args({4000, 3000})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ProcessorInputSameSize)->Args({1024, 1024})->Args({4000, 3000})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
