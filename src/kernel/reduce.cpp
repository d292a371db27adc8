// The kernel's reductions by code: one number over a whole array (or two), computed by
// the device's reduction passes on the array's shown texture after its host copy is
// uploaded. Without storage or a device a reduction gives 0.
#include "gpu/gpu_ops.h"
#include "kernel/array.h"
#include "kernel/kernel.h"

float GpuKernel::reduce(int code, Array* a, Array* b) {
    if (a) a->upload();
    if (b) b->upload();
    GpuOps::GpuTexture* ta = a ? static_cast<GpuArray*>(a)->shownTexture() : nullptr;
    GpuOps::GpuTexture* tb = b ? static_cast<GpuArray*>(b)->shownTexture() : nullptr;
    return GpuOps::reduce(code, ta, tb);
}
