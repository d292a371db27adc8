// The benchmark program's entry point; the figures live in the other files of this
// folder. The device is brought up first so that its renderer goes into the report's
// context ("gl_renderer") beside the machine's own lines.
#include <benchmark/benchmark.h>

#include "gpu/gpu_ops.h"

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::AddCustomContext("gl_renderer", GpuOps::init(0) ? GpuOps::rendererName() : "none");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
