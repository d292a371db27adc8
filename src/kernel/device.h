// The device as the layers above the kernel see it: whether it is up and may be used
// from the calling thread, and the limits that shape their arrays and shaders. These
// forward to the device layer, so that nothing above the kernel includes it.
#pragma once

namespace KernelDevice {

// Brings the device up on the first call; every later call gives the first result.
bool init();
bool ready();
// Null when the calling thread may use the device, otherwise why it may not.
const char* callerCannotUse();
// The largest width or height of an array; 0 without a device.
int maxArraySide();
// The most arrays one shader may sample; 0 without a device.
int maxShaderInputs();
// Bytes of device memory one element of an ArrayFormat takes.
int storageBytesPerElement(int format);
// The threads a software renderer rasterises with; 0 for any other device.
int rasteriserThreads();
// Makes, on this thread, the oldest array storage that GpuArray::makeStorageSoon queued
// and no storage worker has taken; false when there is none (the caller has nothing
// better to do meanwhile).
bool makeQueuedStorage();
// Queues the same way the scratch a reduction (a ReduceCode) of a width x height array
// of an ArrayFormat will draw into.
void prepareReduction(int code, int width, int height, int format);

}  // namespace KernelDevice
