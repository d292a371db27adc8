// A recorded sequence of per-pixel operations over arrays (at most 64), turned into one
// GLSL program at the first execute and drawn into up to four outputs in one pass.
#pragma once

#include "kernel/program_variants.h"
#include "kernel/rect.h"
#include "shadergen/queue_item.h"

class Array;
class GpuKernel;
class WriteMask;
class ShaderGenerator;
namespace GpuOps {
struct GpuProgram;
}

class Queue {
public:
    static constexpr int MaxItems = 64;

    WriteMask* writeMask = nullptr;
    bool markMask = false;
    Array* outputs[4] = {};
    Rect region;
    QueueItem* items = nullptr;
    int itemCount = 0;
    // Recorded past MaxItems before the first execute, or the program could not be
    // generated: the queue never draws.
    bool failed = false;
    Queue* next = nullptr;
    Queue* prev = nullptr;

    Queue();
    virtual void execute() = 0;
    // execute() over r.
    void executeOver(const Rect& r) {
        region = r;
        execute();
    }
    virtual ~Queue();

    void setOutputs(Array* out0, Array* out1, Array* out2, Array* out3);
    void setFullRegion();

    // One recording operation per code (see shadergen/queue_item.h); each appends one item.
    // Items beyond MaxItems are not stored and mark the queue failed.
    void copy(Array* dest, Array* src);                      // 0
    void setParam(Array* dest, const float* param);          // 1
    void setConst(Array* dest, float value);                 // 2
    void reciprocal(Array* dest, Array* src);                // 3
    void abs(Array* dest, Array* src);                       // 4
    void exp2(Array* dest, Array* src);                      // 5
    void powParam(Array* dest, Array* src, const float* p);  // 6
    void powConst(Array* dest, Array* src, float value);     // 7
    void log2(Array* dest, Array* src);                      // 8
    void log(Array* dest, Array* src);                       // 9
    void logBase(Array* dest, Array* src, float base);       // 10
    void add(Array* dest, Array* src, Array* src2);          // 11
    void addParam(Array* dest, Array* src, const float* p);  // 12
    void addConst(Array* dest, Array* src, float value);     // 13
    void sub(Array* dest, Array* src, Array* src2);          // 14
    void subParam(Array* dest, Array* src, const float* p);  // 15
    void subConst(Array* dest, Array* src, float value);     // 16
    void mul(Array* dest, Array* src, Array* src2);          // 17
    void mulParam(Array* dest, Array* src, const float* p);  // 18
    void mulConst(Array* dest, Array* src, float value);     // 19
    void div(Array* dest, Array* src, Array* src2);          // 20
    void divOnePlus(Array* dest, Array* src, Array* src2);   // 21
    void diffX(Array* dest, Array* src);                     // 22
    void diffY(Array* dest, Array* src);                     // 23
    void convolveX(Array* dest, Array* src, const float* taps, int count);   // 24
    void convolveY(Array* dest, Array* src, const float* taps, int count);   // 25
    void discardLE(Array* src, const float* p);              // 26
    void discardLT(Array* src, const float* p);              // 27
    void discardGT(Array* src, const float* p);              // 28
    void discardGE(Array* src, const float* p);              // 29
    void paramPow(Array* dest, Array* src, const float* p);  // 30
    void expBase(Array* dest, Array* src, float base);       // 31 (base to the power src)
    void convolveXY(Array* dest, Array* src, const float* taps, int count);  // 32
    void exp(Array* dest, Array* src);                       // 33
    void min(Array* dest, Array* src, Array* src2);          // 34
    void minParam(Array* dest, Array* src, const float* p, int count = 1);  // 35
    void minConst(Array* dest, Array* src, float value);     // 36
    void max(Array* dest, Array* src, Array* src2);          // 37
    void maxParam(Array* dest, Array* src, const float* p, int count = 1);  // 38
    void maxConst(Array* dest, Array* src, float value);     // 39
    void sign(Array* dest, Array* src);                      // 40
    void downsample(Array* dest, Array* src);                // 41
    void downsamplePoint(Array* dest, Array* src);           // 42
    void upsample(Array* dest, Array* src);                  // 43

    // Appends any item as given (also codes outside the table).
    void record(const QueueItem& item);
};

class GpuQueue : public Queue {
public:
    GpuKernel* kernel = nullptr;
    // The program of the last execution: the generated text compiled for the formats
    // of the arrays it drew into (half-float outputs round, kernel/store_rounding.h).
    GpuOps::GpuProgram* program = nullptr;
    ShaderGenerator* generator = nullptr;

    explicit GpuQueue(GpuKernel* owner);
    void execute() override;
    ~GpuQueue() override;

private:
    ProgramVariants variants;
    bool programFixed = false;  // the first execute has generated (or failed to)
};
