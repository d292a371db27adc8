// Work and object accounting of the device layer, for benchmarks and leak checks.
#include "gpu/device_state.h"
#include "gpu/gpu_ops.h"

namespace GpuOps {

Counters counters() { return detail::device.counters; }
void resetCounters() { detail::device.counters = Counters{}; }
void restoreCounters(const Counters& saved) { detail::device.counters = saved; }
LiveObjects liveObjects() { return detail::device.live; }

}  // namespace GpuOps
