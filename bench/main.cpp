// The benchmark program's entry point; the figures live in the other files of this
// folder. --side-by-side and --cold-input select the modes of side_by_side.h; anything
// else is Google Benchmark's suite. --storage=32 (or 16, the default), before the
// suite's own arguments, sets INT_STORAGE_32BIT for every input of the run, and the
// suite's context records it ("storage"). The device is brought up first so that its
// renderer goes into the suite's context ("gl_renderer") beside the machine's own lines.
#include <benchmark/benchmark.h>

#include <cstring>

#include "gpu/gpu_ops.h"
#include "lumabrush.h"
#include "side_by_side.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--side-by-side") == 0) return bench::sideBySide(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--cold-input") == 0) return bench::coldInput(argc, argv);
    const char* storage = "16-bit";
    if (argc > 1 && (std::strcmp(argv[1], "--storage=32") == 0 || std::strcmp(argv[1], "--storage=16") == 0)) {
        const bool storage32 = argv[1][10] == '3';
        SetIntParam(INT_STORAGE_32BIT, storage32 ? 1 : 0);
        storage = storage32 ? "32-bit" : "16-bit";
        argv[1] = argv[0];
        ++argv;
        --argc;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::AddCustomContext("gl_renderer", GpuOps::init(0) ? GpuOps::rendererName() : "none");
    benchmark::AddCustomContext("storage", storage);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
