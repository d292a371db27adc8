// Write masks on the GPU: one depth renderbuffer each, cleared lazily at its next use.
#include "kernel/write_mask.h"

#include <new>

#include "gpu/gpu_ops.h"
#include "kernel/kernel.h"

GpuWriteMask::GpuWriteMask(int width, int height) : storage(GpuOps::createMaskStorage(width, height)) {
    this->width = width;
    this->height = height;
}

void GpuWriteMask::clear() { GpuOps::clearMaskStorage(storage); }

GpuWriteMask::~GpuWriteMask() { GpuOps::deleteMaskStorage(storage); }

WriteMask* GpuKernel::createWriteMask(int width, int height) {
    GpuWriteMask* mask = new (std::nothrow) GpuWriteMask(width, height);
    if (!mask) return nullptr;
    mask->next = writeMaskRoot;
    if (writeMaskRoot) writeMaskRoot->prev = mask;
    mask->prev = nullptr;
    writeMaskRoot = mask;
    return mask;
}
