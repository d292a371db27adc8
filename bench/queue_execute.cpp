// Queue execution over a 12-megapixel (4000 x 3000) half-float array: the normalise
// queue (subtract, multiply, add, each by a parameter) into a half-float output.
// BM_QueueExecute times repeated executions of one compiled queue; BM_QueueFirstExecute
// times a new queue's first execution, which also generates and compiles its program.
// GpuOps::finish() is inside the timed region, so the drawing itself is measured.
// "Mpix" is output megapixels per second.
#include <benchmark/benchmark.h>

#include "gpu/gpu_ops.h"
#include "kernel/array.h"
#include "kernel/kernel.h"
#include "kernel/queue.h"

namespace {

const int width = 4000, height = 3000;

struct Normalise {
    float low = 0.25f, scale = 2.0f, offset = -0.5f;
    Array* source = nullptr;
    Array* result = nullptr;

    bool make(GpuKernel* kernel) {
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

void setRate(benchmark::State& state) {
    state.counters["Mpix"] = benchmark::Counter(static_cast<double>(width) * height *
                                                    static_cast<double>(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}

void BM_QueueExecute(benchmark::State& state) {
    GpuKernel* kernel = deviceKernel(state);
    if (!kernel) return;
    Normalise n;
    if (!n.make(kernel)) {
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
    setRate(state);
    kernel->removeQueue(q);
    n.release(kernel);
}

void BM_QueueFirstExecute(benchmark::State& state) {
    GpuKernel* kernel = deviceKernel(state);
    if (!kernel) return;
    Normalise n;
    if (!n.make(kernel)) {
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
    setRate(state);
    n.release(kernel);
}

BENCHMARK(BM_QueueExecute)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QueueFirstExecute)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
