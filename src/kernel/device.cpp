/*
 * Plain forwarding to GpuOps; only prepareReduction does a check of its own.
 */
#include "kernel/device.h"

#include "gpu/gpu_ops.h"

namespace KernelDevice {

bool init() { return GpuOps::init(0); }
bool ready() { return GpuOps::isInitialised(); }
const char* callerCannotUse() { return GpuOps::callerCannotUseDevice(); }
int maxArraySide() { return GpuOps::maxTextureSize(); }
int maxShaderInputs() { return GpuOps::maxFragmentTextureUnits(); }
int storageBytesPerElement(int format) { return GpuOps::storageBytesPerTexel(format); }
int rasteriserThreads() { return GpuOps::rasteriserThreads(); }
bool makeQueuedStorage() { return GpuOps::makeQueuedStorage(); }
// The code arrives as a plain int, so its range is checked before the cast: -1 or
// ReductionKindCount itself queues nothing and reports nothing.
void prepareReduction(int code, int width, int height, int format) {
    if (code >= 0 && code < GpuOps::ReductionKindCount)
        GpuOps::prepareReduction(static_cast<GpuOps::ReductionKind>(code), width, height, format);
}

}  // namespace KernelDevice
