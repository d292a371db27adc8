// Restricts which pixels a queue execution may write: pixels marked since the last
// clear are not written again.
#pragma once

namespace GpuOps {
struct MaskStorage;
}

class WriteMask {
public:
    int width = 0;
    int height = 0;
    WriteMask* next = nullptr;
    WriteMask* prev = nullptr;

    virtual void clear() = 0;
    virtual ~WriteMask() = default;
};

class GpuWriteMask : public WriteMask {
public:
    GpuOps::MaskStorage* storage = nullptr;

    GpuWriteMask(int width, int height);
    void clear() override;
    ~GpuWriteMask() override;
};
