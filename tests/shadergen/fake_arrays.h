// Stand-ins for the arrays a queue refers to. The generator only needs their identity
// and symbol number, so these carry nothing else; the generator reads the number
// through the lookup it is constructed with.
#pragma once

#include "shadergen/shader_generator.h"

// The generator sees arrays only as pointers to a class Array that it never completes:
// it includes nothing of the kernel, whose Array this program does not link. The
// stand-in completes that class with nothing but a symbol number.
class Array {
public:
    explicit Array(int symbol = 0) : symbol(symbol) {}
    int symbol;
};
using NamedArray = Array;

inline int namedArraySymbol(const Array* array) { return array->symbol; }

// The twelve symbol arrays and a few ordinary ones.
struct Symbols {
    NamedArray temp[8] = {NamedArray(1), NamedArray(2), NamedArray(3), NamedArray(4),
                          NamedArray(5), NamedArray(6), NamedArray(7), NamedArray(8)};
    NamedArray out[4] = {NamedArray(-1), NamedArray(-2), NamedArray(-3), NamedArray(-4)};
};
