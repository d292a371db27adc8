// An integer parameter set through the public header for the length of one scope and
// put back as it was when the scope ends, so that a test leaves the library's settings
// as it found them whichever way it ends.
#pragma once

#include "lumabrush.h"

class ScopedIntParam {
public:
    ScopedIntParam(int code, int value) : code_(code), saved_(GetIntParam(code)) { SetIntParam(code, value); }
    ~ScopedIntParam() { SetIntParam(code_, saved_); }
    ScopedIntParam(const ScopedIntParam&) = delete;
    ScopedIntParam& operator=(const ScopedIntParam&) = delete;

private:
    int code_;
    int saved_;
};
