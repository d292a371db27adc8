// Reductions on the device: sum and minimum of a single-channel float texture at one
// and twelve megapixels. The read-back at the end of each reduction waits for the GPU,
// so every iteration measures the whole pass chain. "Mpix" is the source megapixels
// reduced per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "gpu/gpu_ops.h"

namespace {

void reduction(benchmark::State& state, GpuOps::ReductionKind kind) {
    if (!GpuOps::init(0)) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    std::vector<float> values(static_cast<size_t>(width) * height);
    for (size_t k = 0; k < values.size(); ++k) values[k] = static_cast<float>(k % 1021) * 0.001f;
    GpuOps::GpuTexture* texture = GpuOps::createTexture(width, height, GpuOps::FormatFloat32x1);
    GpuOps::uploadTexture(texture, width, height, values.data());
    // One untimed run grows the scratch textures to this size.
    benchmark::DoNotOptimize(kind == GpuOps::Min ? GpuOps::minimum(texture) : GpuOps::sum(texture));
    GpuOps::finish();

    GpuOps::resetCounters();
    for (auto _ : state) {
        const float result = kind == GpuOps::Min ? GpuOps::minimum(texture) : GpuOps::sum(texture);
        benchmark::DoNotOptimize(result);
    }
    const GpuOps::Counters c = GpuOps::counters();
    const double pixels = static_cast<double>(width) * height;
    state.counters["Mpix"] =
        benchmark::Counter(pixels * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    state.counters["passes"] = static_cast<double>(c.draws) / static_cast<double>(state.iterations());
    state.counters["texels/iter"] =
        static_cast<double>(c.texelsWritten) / static_cast<double>(state.iterations());
    GpuOps::deleteTexture(texture);
}

void BM_GpuSum(benchmark::State& state) { reduction(state, GpuOps::Sum); }
void BM_GpuMinimum(benchmark::State& state) { reduction(state, GpuOps::Min); }

BENCHMARK(BM_GpuSum)->Args({1024, 1024})->Args({4000, 3000})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GpuMinimum)->Args({1024, 1024})->Args({4000, 3000})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
