// The compiled programs of one source, one for each combination of output formats
// (store-rounding key, kernel/store_rounding.h) it has been drawn into. A program is
// usually drawn into one or two such combinations in its life (the arrays of one
// storage mode, then of the other).
#pragma once

namespace GpuOps {
struct GpuProgram;
}

class ProgramVariants {
public:
    static constexpr int Capacity = 4;

    ProgramVariants() = default;
    ~ProgramVariants();
    ProgramVariants(const ProgramVariants&) = delete;
    ProgramVariants& operator=(const ProgramVariants&) = delete;

    // The program of source for key, compiled at the first use of that key and again
    // at every use until it builds; null while it does not. With all places taken,
    // the variant used longest ago gives way.
    GpuOps::GpuProgram* get(const char* source, int key);
    // Deletes every program.
    void clear();

private:
    int keys[Capacity] = {};
    GpuOps::GpuProgram* programs[Capacity] = {};
    int count = 0;
};
