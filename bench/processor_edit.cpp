// What a person painting feels, on synthetic 8-bit inputs of one and twelve
// megapixels:
//   BM_EditStrokePoint - one continuing stroke point of radius 40 (not the first of
//                        its stroke), the processing step and a colour output;
//   BM_EditApply       - one apply over the bands of 4 to 64 pixels, the processing
//                        step and a colour output;
//   BM_EditOutput      - a colour output alone.
// Every iteration ends with the output's read-back, which waits for the GPU. "passes"
// is the number of draws (shader runs, queue executions, fills, copies) per iteration.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "gpu/gpu_ops.h"
#include "lumabrush.h"
#include "processor/processor.h"

namespace {

// One Processor for the whole program; the input is replaced when the size changes.
Processor& editor() {
    static Processor instance;
    return instance;
}

// A smooth gradient with blocks of detail, so that every band carries something.
bool setInput(int width, int height) {
    Processor& p = editor();
    if (p.imageWidth() == width && p.imageHeight() == height) return true;
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            uint8_t* px = &pixels[(size_t(j) * width + i) * 4];
            int v = 30 + (180 * (i + j)) / (width + height);
            if (((i / 37) + (j / 23)) % 3 == 0) v = v / 2;
            if (((i / 5) ^ (j / 7)) % 13 == 0) v = 255 - v / 3;
            px[0] = uint8_t(v);
            px[1] = uint8_t(v * 7 / 8);
            px[2] = uint8_t(v * 3 / 4);
            px[3] = 0;
        }
    }
    return p.setLdrImage(pixels.data(), width, height);
}

bool prepare(benchmark::State& state) {
    if (!GpuOps::init(0)) {
        state.SkipWithError("no OpenGL device");
        return false;
    }
    if (!setInput(int(state.range(0)), int(state.range(1)))) {
        state.SkipWithError("input refused");
        return false;
    }
    return true;
}

void report(benchmark::State& state) {
    state.counters["passes"] = double(GpuOps::counters().draws) / double(state.iterations());
}

void BM_EditStrokePoint(benchmark::State& state) {
    if (!prepare(state)) return;
    Processor& p = editor();
    const float cx = p.imageWidth() * 0.5f, cy = p.imageHeight() * 0.5f;
    const float r = std::fmin(cx, cy) * 0.6f;
    std::vector<uint8_t> out(size_t(p.imageWidth()) * p.imageHeight() * 4);
    // Points 5 pixels apart along a circle, so every segment is alike.
    const float step = 5.0f / r;
    float angle = 0.0f;
    auto nextPoint = [&]() {
        angle += step;
        p.brushAddToMask(BRUSH_PAINT, cx + r * std::cos(angle), cy + r * std::sin(angle), 40.0f, 0.5f, 1.0f);
    };
    p.brushClearMask(MASK_DISCARD);
    nextPoint();  // the first point of the stroke draws the whole mask: not timed
    p.process();
    p.renderColor(out.data());

    GpuOps::resetCounters();
    for (auto _ : state) {
        nextPoint();
        p.process();
        p.renderColor(out.data());
    }
    report(state);
}

void BM_EditApply(benchmark::State& state) {
    if (!prepare(state)) return;
    Processor& p = editor();
    std::vector<uint8_t> out(size_t(p.imageWidth()) * p.imageHeight() * 4);
    p.brushClearMask(MASK_DISCARD);
    p.brushAddToMask(BRUSH_PAINT, p.imageWidth() * 0.5f, p.imageHeight() * 0.5f, 200.0f, 0.5f, 1.0f);
    p.setFloatParam(FLOAT_BAND_SCALE_MIN, 4.0f);
    p.setFloatParam(FLOAT_BAND_SCALE_MAX, 64.0f);
    p.brushApplyMask(APPLY_INCREASE);  // the first apply also compiles the scale program
    p.process();
    p.renderColor(out.data());

    GpuOps::resetCounters();
    for (auto _ : state) {
        // A changed strength each time, so that no apply is skipped as a repeat.
        p.setFloatParam(FLOAT_BRUSH_STRENGTH, p.getFloatParam(FLOAT_BRUSH_STRENGTH) == 1.0f ? 1.25f : 1.0f);
        p.brushApplyMask(APPLY_INCREASE);
        p.process();
        p.renderColor(out.data());
    }
    report(state);
}

void BM_EditOutput(benchmark::State& state) {
    if (!prepare(state)) return;
    Processor& p = editor();
    std::vector<uint8_t> out(size_t(p.imageWidth()) * p.imageHeight() * 4);
    p.process();
    p.renderColor(out.data());

    GpuOps::resetCounters();
    for (auto _ : state) p.renderColor(out.data());
    report(state);
}

BENCHMARK(BM_EditStrokePoint)->Args({1024, 1024})->Args({4000, 3000})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EditApply)->Args({1024, 1024})->Args({4000, 3000})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EditOutput)->Args({1024, 1024})->Args({4000, 3000})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
