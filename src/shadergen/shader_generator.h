// Translates the items of one queue into the text of one GLSL fragment program.
// Ordinary source arrays become sampler2DRect uniforms "array%i", parameter pointers
// float uniforms "param%i", symbol arrays local floats "temp%i"/"outvalue%i"; the
// destination size is the uniform "destTexSize". Declarations come in order of first
// use, destTexSize first, then an empty line and main().
//
// Fixed capacities: 4096 bytes of program text (terminator included), 16384 bytes of
// main body (one process-wide buffer shared by all generators), 32 sampled arrays,
// 32 parameter pointers, 16 written symbols, 128 operation codes. A queue that would
// exceed any of them is refused by generate().
#pragma once

#include <cstddef>

#include "shadergen/queue_item.h"
#include "shadergen/symbol_list.h"
#include "shadergen/text_buffer.h"

class Array;

class ShaderGenerator {
public:
    static constexpr int HeaderCapacity = 4096;
    static constexpr int MainBodyCapacity = 16384;
    static constexpr int MaxSamplers = 32;
    static constexpr int MaxParams = 32;
    static constexpr int MaxWrittenSymbols = 16;
    static constexpr int MaxSeenOps = 128;

    // Tells symbol arrays from ordinary ones: 1..8 temporaries, -1..-4 outputs, 0 an
    // ordinary array. The queue passes a reader of GpuArray::symbolId; the generator
    // itself knows nothing of the array classes.
    using SymbolIdFunction = int (*)(const Array* array);

    explicit ShaderGenerator(SymbolIdFunction symbolIdOf);
    ShaderGenerator(const ShaderGenerator&) = delete;
    ShaderGenerator& operator=(const ShaderGenerator&) = delete;

    // Builds the program text. Returns false, leaving an empty text, when the text or a
    // list would overflow its capacity or an item lacks an operand its code reads.
    bool generate(Array* const outputs[4], const QueueItem* items, int itemCount);

    const char* text() const { return header.str(); }
    int samplerCount() const { return samplers.count; }
    Array* samplerArray(int index) const;
    int paramCount() const { return params.count; }
    const float* paramPointer(int index) const;
    int paramElements(int index) const { return params.values[index]; }

    // The uniform names of sampler and parameter entry `index`.
    static void samplerUniformName(int index, char* buffer, size_t size);
    static void paramUniformName(int index, char* buffer, size_t size);

private:
    static constexpr int NameSize = 32;

    bool translate(const QueueItem& item, bool firstOfCode, char* line, size_t lineSize);
    void destName(const Array* symbol, char* name);
    void symbolName(const Array* symbol, char* name) const;
    int samplerName(const Array* array, char* name);
    void paramName(const float* pointer, int count, char* name);
    void sourceName(int op, const Array* array, char* name);
    bool outputWritten(int slot) const;

    SymbolIdFunction symbolIdOf;
    TextBuffer header;
    SymbolList writtenSymbols;
    SymbolList samplers;
    SymbolList params;
    SymbolList seenOps;
    bool bftcDeclared = false;
};
