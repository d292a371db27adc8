// Queue execution over a 1- and a 12-megapixel half-float array: the normalise
// queue (subtract, multiply, add, each by a parameter) into a half-float output.
// BM_QueueExecute times repeated executions of one compiled queue; BM_QueueFirstExecute
// times a new queue's first execution, which also generates and compiles its program.
// GpuOps::finish() is inside the timed region, so the drawing itself is measured.
// "Mpix" is output megapixels per second.
#include <benchmark/benchmark.h>

#include <string>

#include "gpu/gpu_ops.h"
#include "kernel/array.h"
#include "kernel/kernel.h"
#include "kernel/queue.h"
#include "support.h"

namespace {

struct Normalise {
    int width = 0, height = 0;
    float low = 0.25f, scale = 2.0f, offset = -0.5f;
    Array* source = nullptr;
    Array* result = nullptr;

    bool make(GpuKernel* kernel, int w, int h) {
        width = w;
        height = h;
        source = kernel->createArray1(width, height, true);
        result = kernel->createArray1(width, height, true);
        if (!source || !result) return false;
        source->fill(0.75f);  // on the GPU: half-float uploads are slow and not measured here
        GpuOps::finish();
        return true;
    }
    Queue* record(GpuKernel* kernel) {
        Queue* q = kernel->createQueue(result, nullptr, nullptr, nullptr);
        q->subParam(tempArrays[0], source, &low);
        q->mulParam(tempArrays[0], tempArrays[0], &scale);
        q->addParam(outArrays[0], tempArrays[0], &offset);
        return q;
    }
    void release(GpuKernel* kernel) {
        kernel->removeArray(source);
        kernel->removeArray(result);
    }
};

GpuKernel* deviceKernel(benchmark::State& state) {
    GpuKernel* kernel = getKernel();
    if (!kernel || !GpuOps::isInitialised()) {
        state.SkipWithError("no OpenGL device");
        return nullptr;
    }
    return kernel;
}

void setRate(benchmark::State& state, const Normalise& n) {
    state.counters["Mpix"] = benchmark::Counter(static_cast<double>(n.width) * n.height *
                                                    static_cast<double>(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}

void BM_QueueExecute(benchmark::State& state, int width, int height) {
    GpuKernel* kernel = deviceKernel(state);
    if (!kernel) return;
    Normalise n;
    if (!n.make(kernel, width, height)) {
        state.SkipWithError("array creation failed");
        return;
    }
    Queue* q = n.record(kernel);
    q->execute();  // generate and compile outside the timed loop
    GpuOps::finish();
    for (auto _ : state) {
        q->execute();
        GpuOps::finish();
    }
    setRate(state, n);
    kernel->removeQueue(q);
    n.release(kernel);
}

void BM_QueueFirstExecute(benchmark::State& state, int width, int height) {
    GpuKernel* kernel = deviceKernel(state);
    if (!kernel) return;
    Normalise n;
    if (!n.make(kernel, width, height)) {
        state.SkipWithError("array creation failed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        Queue* q = n.record(kernel);
        state.ResumeTiming();
        q->execute();
        GpuOps::finish();
        state.PauseTiming();
        kernel->removeQueue(q);
        state.ResumeTiming();
    }
    setRate(state, n);
    n.release(kernel);
}

void registerFigures() {
    for (const bench::Size& s : bench::sizes) {
        const std::string at = std::string("/") + s.label;
        benchmark::RegisterBenchmark(("queue_execute" + at).c_str(), BM_QueueExecute, s.width, s.height)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("queue_first_execute" + at).c_str(), BM_QueueFirstExecute, s.width, s.height)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(10);
    }
}

const bool registered = (registerFigures(), true);

}  // namespace
