// A parameter set for the length of one scope through the public header, and put back
// as it was when the scope ends, so that a test leaves the library's settings as it
// found them whichever way it ends.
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

class ScopedFloatParam {
public:
    ScopedFloatParam(int code, float value) : code_(code), saved_(GetFloatParam(code)) { SetFloatParam(code, value); }
    ~ScopedFloatParam() { SetFloatParam(code_, saved_); }
    ScopedFloatParam(const ScopedFloatParam&) = delete;
    ScopedFloatParam& operator=(const ScopedFloatParam&) = delete;

private:
    int code_;
    float saved_;
};
