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
    // Every reduction needs a source with storage on an initialised device.
    if (!ta || !GpuOps::isInitialised()) return 0.0f;
    switch (code) {
    case ReduceLogAverage:
        return static_cast<float>(GpuOps::logAverage(ta));
    case ReduceDot:
        return tb ? GpuOps::dot(ta, tb) : 0.0f;
    case ReduceMin:
        return GpuOps::minimum(ta);
    case ReduceMax:
        return GpuOps::maximum(ta);
    case ReduceSum:
        return GpuOps::sum(ta);
    case ReduceSumOfSquares:
        return GpuOps::sumOfSquares(ta);
    default:
        return 0.0f;
    }
}
