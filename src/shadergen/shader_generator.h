// Translates the items of one queue into the text of one GLSL fragment program.
// Ordinary source arrays become sampler2DRect uniforms "array%i", parameter pointers
// float uniforms "param%i", symbol arrays local floats "temp%i"/"outvalue%i".
#pragma once

#include "kernel/queue_item.h"

class Array;

class ShaderGenerator {
public:
    ShaderGenerator();
    ~ShaderGenerator();
    ShaderGenerator(const ShaderGenerator&) = delete;
    ShaderGenerator& operator=(const ShaderGenerator&) = delete;

    // Builds the program text. Returns false (and leaves no usable text) when the
    // text or a symbol list would overflow its fixed capacity.
    bool generate(Array* const outputs[4], const QueueItem* items, int itemCount);

    const char* text() const;
    int samplerCount() const;
    Array* samplerArray(int index) const;
    int paramCount() const;
    const float* paramPointer(int index) const;
    int paramElements(int index) const;

private:
    struct Impl;
    Impl* impl;
};
