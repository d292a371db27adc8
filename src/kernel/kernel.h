// The compute back end: owns every array, queue, write mask and hand-written shader
// in intrusive registries (newest first) and offers reductions and array files.
#pragma once

#include "gpu/reduction_kind.h"

class Array;
class GpuArray;
class Queue;
class WriteMask;
class Shader;
namespace GpuOps {
struct GpuTexture;
}

// Reduction codes of Kernel::reduce: the device's reductions.
using ReduceCode = GpuOps::ReductionKind;
constexpr ReduceCode ReduceLogAverage = GpuOps::LogAverage, ReduceDot = GpuOps::Dot, ReduceMin = GpuOps::Min,
                     ReduceMax = GpuOps::Max, ReduceSum = GpuOps::Sum, ReduceSumOfSquares = GpuOps::SumOfSquares;

class Kernel {
public:
    Queue* queueRoot = nullptr;
    Array* arrayRoot = nullptr;
    WriteMask* writeMaskRoot = nullptr;

    virtual ~Kernel();
    virtual int status() = 0;
    virtual Queue* createQueue(Array* out0, Array* out1, Array* out2, Array* out3) = 0;
    virtual Array* createArray(int width, int height) = 0;
    virtual WriteMask* createWriteMask(int width, int height) = 0;
    virtual float reduce(int code, Array* a, Array* b) = 0;
    virtual void writeArrayFile(const char* path, Array* array) = 0;
    virtual Array* readArrayFile(const char* path, int format) = 0;

    // Each writes a "root is empty" line when its registry is empty, then unlinks
    // and destroys the object all the same; a null object is only reported.
    void removeArray(Array* array);
    void removeQueue(Queue* queue);
    void removeWriteMask(WriteMask* mask);

protected:
    // Unlinks and destroys every array, then every queue, then every write mask.
    void destroyRegistries();
};

class GpuKernel : public Kernel {
public:
    Shader* shaderRoot = nullptr;

    GpuKernel();
    ~GpuKernel() override;

    int status() override;
    Queue* createQueue(Array* out0, Array* out1, Array* out2, Array* out3) override;  // queue.cpp
    Array* createArray(int width, int height) override;
    WriteMask* createWriteMask(int width, int height) override;  // write_mask.cpp
    float reduce(int code, Array* a, Array* b) override;          // reduce.cpp
    void writeArrayFile(const char* path, Array* array) override; // array_file.cpp
    Array* readArrayFile(const char* path, int format) override;  // array_file.cpp

    Shader* createShader(const char* source);  // shader.cpp
    void removeShader(Shader* shader);         // shader.cpp
    // A program that copies its sampler "array0" into its output 0, made at the first
    // call (again should it have been removed): copies from 32-bit into half-float
    // arrays go through it, so that they round as every program's stores do.
    Shader* convertingCopyShader();  // shader.cpp

    // The creators (and createArray) return null for a negative side, for a size
    // whose host copy could not be counted in size_t, and when the allocation fails.
    Array* createArray1(int width, int height, bool half);
    Array* createArray2(int width, int height, bool half);
    Array* createArray4(int width, int height, bool half);
    Array* createImageArray(int width, int height);
    // An array of any ArrayFormat; null for a code that is none.
    Array* createArrayOf(int width, int height, int format);

    // A texture of one element in format holding value, shown to the programs that
    // sample an array whose whole-array fill is held back (array.cpp): every texture
    // clamps its reads to the nearest edge element, so each read of it, wherever it
    // lies, gives value, whatever the array's size.
    // Made at the first need when make is set (before a pass binds its program: it
    // may draw), kept for later ones; null when there is none and no room. Entries
    // handed out for the pass being prepared (passSerial) are never replaced.
    GpuOps::GpuTexture* constantTexture(int format, float value, bool make);
    // Counts the passes prepared (Shader runs, queue executions).
    unsigned long long passSerial = 0;

private:
    GpuArray* makeArray(int width, int height, int format);
    Shader* convertingCopy = nullptr;
    struct ConstantTexture {
        GpuOps::GpuTexture* texture;
        int format;
        float value;
        unsigned long long lastPass;
    };
    ConstantTexture constants[3] = {};
};

// The process's kernel, constructed on the first call; null if that allocation failed.
GpuKernel* getKernel();

// Symbol arrays made by the first GpuKernel: temporaries (symbolId 1..8) and the
// four outputs (symbolId -1..-4) of generated queue programs. Should that kernel be
// destroyed, the tables are emptied and the next kernel built makes new ones.
extern Array* tempArrays[8];
extern Array* outArrays[4];
