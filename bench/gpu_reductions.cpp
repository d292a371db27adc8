// Reductions on the device: sum and minimum of a single-channel float texture at one
// and twelve megapixels. The read-back at the end of each reduction waits for the GPU,
// so every iteration measures the whole pass chain. "Mpix" is the source megapixels
// reduced per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "gpu/gpu_ops.h"
#include "support.h"

namespace {

void reduction(benchmark::State& state, GpuOps::ReductionKind kind, int width, int height) {
    if (!GpuOps::init(0)) {
        state.SkipWithError("no OpenGL device");
        return;
    }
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

void registerFigures() {
    for (const bench::Size& s : bench::sizes) {
        const std::string at = std::string("/") + s.label;
        benchmark::RegisterBenchmark(("gpu_sum" + at).c_str(), reduction, GpuOps::Sum, s.width, s.height)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("gpu_minimum" + at).c_str(), reduction, GpuOps::Min, s.width, s.height)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}

const bool registered = (registerFigures(), true);

}  // namespace
