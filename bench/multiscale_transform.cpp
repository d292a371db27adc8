// The wavelet transform on half-float storage, as the Processor runs it: one
// decomposition with power weights and the reconstruction of every band into its own
// array, at one megapixel (1024 x 1024) and twelve (4000 x 3000), with the Processor's
// level count floor(log2(min(W, H)) + 0.5) - 2. GpuOps::finish() closes each
// iteration so the time covers the GPU work. "passes" is the number of draws per
// iteration: 6 a level for the decomposition. The bands one by one (reconstructBand)
// take 2 L for the residual and one fill plus 4 + 2 i for the band of level i;
// reconstructBands takes the same 5 for each band's details, then 2 a level for every
// four components that still climb through it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "gpu/gpu_ops.h"
#include "kernel/array.h"
#include "kernel/kernel.h"
#include "multiscale/pyramid.h"
#include "multiscale/wavelet_transform.h"
#include "support.h"

namespace {

enum class Work { Decompose, Bands, BandsOneByOne, Both };

void waveletTransform(benchmark::State& state, Work work, int width, int height) {
    GpuKernel* kernel = getKernel();
    if (!kernel || !GpuOps::isInitialised()) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    const int side = width < height ? width : height;
    const int levels = static_cast<int>(std::floor(std::log2(static_cast<double>(side)) + 0.5)) - 2;

    Array* input = kernel->createArray1(width, height, true);
    float* values = static_cast<float*>(input->hostData());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            values[static_cast<size_t>(y) * width + x] =
                0.5f + 0.4f * std::sin(0.013f * x) * std::cos(0.021f * y) + (x > width / 2 ? 0.5f : 0.0f);
    input->commitHostData();
    input->upload();

    WaveletTransform transform(kernel, width, height, levels, true);
    ArrayStack bands(kernel, width, height, transform.levels + 1, true);
    std::vector<int> order;
    for (int m = transform.levels; m >= 0; --m) order.push_back(m);
    auto reconstructAll = [&] {
        if (work == Work::BandsOneByOne)
            for (int m = transform.levels; m >= 0; --m)
                transform.reconstructBand(bands.arrays[transform.levels - m], m);
        else
            transform.reconstructBands(bands.arrays, order.data(), int(order.size()));
    };
    // One untimed round compiles the programs.
    transform.decompose(input, PowerWeights);
    reconstructAll();
    GpuOps::finish();

    GpuOps::resetCounters();
    for (auto _ : state) {
        if (work == Work::Decompose || work == Work::Both) transform.decompose(input, PowerWeights);
        if (work != Work::Decompose) reconstructAll();
        GpuOps::finish();
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["levels"] = transform.levels;
    state.counters["passes"] = static_cast<double>(GpuOps::counters().draws) / iterations;
    state.counters["Mpix"] = benchmark::Counter(static_cast<double>(width) * height * iterations / 1e6,
                                                benchmark::Counter::kIsRate);
    kernel->removeArray(input);
}

void registerFigures() {
    const struct {
        const char* name;
        Work work;
    } figures[] = {{"wavelet_decompose_and_bands", Work::Both},
                   {"wavelet_decompose", Work::Decompose},
                   {"wavelet_bands", Work::Bands},
                   {"wavelet_bands_one_by_one", Work::BandsOneByOne}};
    for (const bench::Size& s : bench::sizes)
        for (const auto& f : figures)
            benchmark::RegisterBenchmark((std::string(f.name) + "/" + s.label).c_str(), waveletTransform, f.work,
                                         s.width, s.height)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
}

const bool registered = (registerFigures(), true);

}  // namespace
