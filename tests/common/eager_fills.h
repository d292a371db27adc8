// Whole-array fills done at once, as the draw they stand for, for the length of one
// scope: for tests that count the passes of one operation, which would otherwise also
// count the fills held back before it, and for comparing against held-back fills.
#pragma once

#include "kernel/array.h"

class ScopedEagerFills {
public:
    ScopedEagerFills() : saved_(GpuArray::deferConstantFills) { GpuArray::deferConstantFills = false; }
    ~ScopedEagerFills() { GpuArray::deferConstantFills = saved_; }
    ScopedEagerFills(const ScopedEagerFills&) = delete;
    ScopedEagerFills& operator=(const ScopedEagerFills&) = delete;

private:
    bool saved_;
};
