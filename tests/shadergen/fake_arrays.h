// Stand-ins for the arrays a queue refers to. The generator only needs their identity
// and symbol number, so these carry nothing else; the generator reads the number
// through the lookup it is constructed with.
#pragma once

#include "kernel/array.h"
#include "shadergen/shader_generator.h"

class NamedArray : public Array {
public:
    explicit NamedArray(int symbol = 0) : symbol(symbol) {}
    int symbol;

    Array* clone() override { return nullptr; }
    void copyTo(Array*) override {}
    void fill(float) override {}
    void fillRect(float, int, int, int, int) override {}
    void alias(Array*) override {}
    Array* resolved() override { return this; }
    void* hostData() override { return nullptr; }
    void readInto(void*) override {}
    int commitHostData() override { return 1; }
    void markClean() override {}
    void download() override {}
    void swap(Array*) override {}
    void upload() override {}
};

inline int namedArraySymbol(const Array* array) { return static_cast<const NamedArray*>(array)->symbol; }

// The twelve symbol arrays and a few ordinary ones.
struct Symbols {
    NamedArray temp[8] = {NamedArray(1), NamedArray(2), NamedArray(3), NamedArray(4),
                          NamedArray(5), NamedArray(6), NamedArray(7), NamedArray(8)};
    NamedArray out[4] = {NamedArray(-1), NamedArray(-2), NamedArray(-3), NamedArray(-4)};
};
