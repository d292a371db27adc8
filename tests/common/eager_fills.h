// Whole-array fills done at once, as the draw they stand for, for the length of one
// scope: for tests that count the passes of one operation, which would otherwise also
// count the fills held back before it, and for comparing against held-back fills.
#pragma once

#include "kernel/array.h"

// A global switch set to a value for the length of one scope, then put back.
class ScopedSwitch {
public:
    ScopedSwitch(bool& flag, bool value) : flag_(flag), saved_(flag) { flag_ = value; }
    ~ScopedSwitch() { flag_ = saved_; }
    ScopedSwitch(const ScopedSwitch&) = delete;
    ScopedSwitch& operator=(const ScopedSwitch&) = delete;

private:
    bool& flag_;
    bool saved_;
};

class ScopedEagerFills : public ScopedSwitch {
public:
    ScopedEagerFills() : ScopedSwitch(GpuArray::deferConstantFills, false) {}
};
