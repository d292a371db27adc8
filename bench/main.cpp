// The benchmark program's entry point; the figures live in the other files of this
// folder. --side-by-side and --cold-input select the modes of side_by_side.h; anything
// else is Google Benchmark's suite. The device is brought up first so that its
// renderer goes into the suite's context ("gl_renderer") beside the machine's own lines.
#include <benchmark/benchmark.h>

#include <cstring>

#include "gpu/gpu_ops.h"
#include "side_by_side.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--side-by-side") == 0) return bench::sideBySide(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--cold-input") == 0) return bench::coldInput(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::AddCustomContext("gl_renderer", GpuOps::init(0) ? GpuOps::rendererName() : "none");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
