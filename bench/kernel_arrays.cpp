// Whole-array passes through the kernel over a 1- and a 12-megapixel half-float
// array: fill, copyTo, and one run of a one-input Shader that copies the first channel
// (the copy pass). GpuOps::finish() waits for the GPU inside each iteration. "Mpix" is
// megapixels written per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "gpu/gpu_ops.h"
#include "kernel/array.h"
#include "kernel/kernel.h"
#include "kernel/shader.h"
#include "support.h"

namespace {

// Rectangle textures are addressed in texels, not in 0 to 1, so the coordinates must arrive in
// texel units. The first channel is repeated into all four outputs.
const char* const copyShaderSource = R"glsl(
uniform sampler2DRect src;
void main() {
    gl_FragData[0] = vec4(texture2DRect(src, gl_TexCoord[0].st).r);
}
)glsl";

// The kernel and two half-float arrays, the source holding values; null without a device.
struct Fixture {
    int benchWidth = 0, benchHeight = 0;
    GpuKernel* kernel = nullptr;
    Array* source = nullptr;
    Array* dest = nullptr;

    // On failure the benchmark is already marked as skipped, and the caller only has to return. On
    // success the caller must call release when done.
    bool make(benchmark::State& state, int width, int height) {
        benchWidth = width;
        benchHeight = height;
        kernel = getKernel();
        if (!kernel || !GpuOps::isInitialised()) {
            state.SkipWithError("no OpenGL device");
            return false;
        }
        source = kernel->createArray1(benchWidth, benchHeight, true);
        dest = kernel->createArray1(benchWidth, benchHeight, true);
        auto* host = static_cast<float*>(source->hostData());
        if (!host || !dest) {
            state.SkipWithError("array allocation failed");
            return false;
        }
        const size_t count = static_cast<size_t>(benchWidth) * benchHeight;
        // A ramp from 0 to 9.76 that restarts every 977 texels. In an array 1024 wide, the second
        // row starts at 1024 % 977 = 47, that is 0.47, so neighbouring rows differ.
        for (size_t k = 0; k < count; ++k) host[k] = static_cast<float>(k % 977) * 0.01f;
        // The host values are committed before the upload, and the finish after it keeps the
        // transfer out of the first timed iteration.
        source->commitHostData();
        source->upload();
        GpuOps::finish();
        return true;
    }

    // The pointers are not cleared, so the arrays must not be used after this until make has run
    // again.
    void release() {
        kernel->removeArray(dest);
        kernel->removeArray(source);
    }
};

void report(benchmark::State& state, const Fixture& f) {
    const double pixels = static_cast<double>(f.benchWidth) * f.benchHeight;
    // Each iteration writes dest once, so the total is its pixels times the iterations: ten passes
    // over 1024 x 1024 give 10.49, which kIsRate divides by the elapsed time.
    state.counters["Mpix"] = benchmark::Counter(
        pixels * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_KernelFill(benchmark::State& state, int width, int height) {
    Fixture f;
    if (!f.make(state, width, height)) return;
    float value = 0.0f;
    for (auto _ : state) {
        f.dest->fill(value);
        GpuOps::finish();
        // Gives each fill a different value from the one before it.
        value += 1.0f;
    }
    report(state, f);
    f.release();
}

void BM_KernelCopyTo(benchmark::State& state, int width, int height) {
    Fixture f;
    if (!f.make(state, width, height)) return;
    for (auto _ : state) {
        // Nothing writes to the source after make, so each iteration copies the same values.
        f.source->copyTo(f.dest);
        GpuOps::finish();
    }
    report(state, f);
    f.release();
}

void BM_KernelShaderCopy(benchmark::State& state, int width, int height) {
    Fixture f;
    if (!f.make(state, width, height)) return;
    Shader* shader = f.kernel->createShader(copyShaderSource);
    // The name must match the sampler uniform in copyShaderSource; output 0 below corresponds to
    // its gl_FragData[0].
    shader->bindArray("src", f.source);
    shader->setOutput(0, f.dest);
    shader->setFullRegion();
    shader->run();  // compiles outside the timed loop
    GpuOps::finish();
    // This can only be tested after the first run, since that is where the program is compiled.
    if (!shader->program) {
        state.SkipWithError("copy shader did not compile");
        f.kernel->removeShader(shader);
        f.release();
        return;
    }
    for (auto _ : state) {
        // The input, output and region set above stay in place, so the loop repeats only the pass
        // itself.
        shader->run();
        GpuOps::finish();
    }
    report(state, f);
    // The shader goes before the arrays that are bound to it.
    f.kernel->removeShader(shader);
    f.release();
}

void registerFigures() {
    for (const bench::Size& s : bench::sizes) {
        const std::string at = std::string("/") + s.label;
        // The width and height after the function are passed on to it as its extra arguments.
        benchmark::RegisterBenchmark(("kernel_fill" + at).c_str(), BM_KernelFill, s.width, s.height)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("kernel_copy_to" + at).c_str(), BM_KernelCopyTo, s.width, s.height)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("kernel_shader_copy" + at).c_str(), BM_KernelShaderCopy, s.width, s.height)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}

// The figures are registered during static initialisation, before main starts the suite.
const bool registered = (registerFigures(), true);

}  // namespace
