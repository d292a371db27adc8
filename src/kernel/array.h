// A width x height image of 1, 2 or 4 channels: a rectangle texture plus a host copy
// made on demand, kept in step by two staleness flags; or an alias showing another
// array's storage.
#pragma once

#include <cstddef>

namespace GpuOps {
struct GpuTexture;
}
class GpuKernel;

enum ArrayFormat {
    Float32x1 = 0,
    Float32x2 = 1,
    Float32x4 = 2,
    Float16x1 = 3,
    Float16x2 = 4,
    Float16x4 = 5,
    Rgba8 = 6,
};

class Array {
public:
    int width = 0;
    int height = 0;
    Array* next = nullptr;  // next older array of the kernel's registry
    Array* prev = nullptr;  // next newer array

    virtual Array* clone() = 0;
    virtual void copyTo(Array* destination) = 0;
    virtual void fill(float value) = 0;
    virtual void fillRect(float value, int x, int y, int width, int height) = 0;
    virtual void alias(Array* target) = 0;
    virtual Array* resolved() = 0;
    virtual void* hostData() = 0;
    virtual void readInto(void* buffer) = 0;
    virtual int commitHostData() = 0;
    virtual void markClean() = 0;
    virtual void download() = 0;
    virtual void swap(Array* other) = 0;
    virtual ~Array() = default;
    virtual void upload() = 0;
};

class GpuArray : public Array {
public:
    enum Flags { HostNewer = 1, GpuNewer = 2, IsAlias = 4 };

    GpuArray* aliasTarget = nullptr;
    GpuKernel* kernel = nullptr;
    int flags = 0;
    int symbolId = 0;
    void* hostCopy = nullptr;  // 16-byte aligned; owned unless IsAlias
    GpuOps::GpuTexture* texture = nullptr;  // owned unless IsAlias

    Array* clone() override;
    void copyTo(Array* destination) override;
    void fill(float value) override;
    void fillRect(float value, int x, int y, int width, int height) override;
    void alias(Array* target) override;
    Array* resolved() override;
    void* hostData() override;
    void readInto(void* buffer) override;
    int commitHostData() override;
    void markClean() override;
    void download() override;
    void swap(Array* other) override;
    ~GpuArray() override;
    void upload() override;

    // Host bytes per element: 8 for Float32x2/Float16x2, 16 for the 4-channel
    // floats, 4 otherwise.
    int elementBytes() const;
    // width x height x elementBytes, or 0 when that product overflows size_t.
    size_t hostBytes() const;
    int format() const;  // ArrayFormat code, from the texture (-1 without one)
    int getSymbolId() const { return symbolId; }
    bool allocHostCopy();  // false when the size overflows or the allocation fails

    // Sets flag bits on this array and, for an alias, on its target.
    void setFlagsOnBoth(int bits);
    void clearFlagsOnBoth(int bits);
};
