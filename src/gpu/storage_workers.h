// Threads that make texture storage while the device's thread does other work.
//
// A software renderer makes a texture's storage in host memory and fills it with zeros
// on the thread that asks, page by page: at 12 MP the arrays of a first rendering take
// about a tenth of a second of page faults. The driver lets contexts of one share group
// make the storage of different textures at the same time (immutable storage, made with
// glTexStorage2D, is not serialised the way glTexImage2D is), so a few workers, each
// with a context of its own that shares the device's objects, make queued storage side
// by side. A job is the storage of one texture name: queued by the device's thread,
// taken by a worker or back by the device's thread itself (whichever comes first), and
// settled by the device's thread before the texture's first use or deletion, which waits
// for a worker that is still making it. With no worker (one CPU, a hardware device, a
// context the driver refuses), the device's thread takes every job itself.
//
// Guarded by one lock: the queue is shared with the workers; everything else of the
// device layer stays on the device's thread.
#pragma once

namespace GpuOps {
namespace detail {

// Makes the storage of texture `name` on the calling thread's context; true when the
// driver made it. The workers and the device's thread both call it.
using StorageMaker = bool (*)(unsigned int name, int width, int height, int format);

// Starts up to `count` workers (each makes its context, sharing the objects of
// `context` on `display`, on its own thread; the EGL handles as void*). At most once a
// process; nothing when count < 1.
void startStorageWorkers(void* display, void* context, int count, StorageMaker maker);
// Workers that made their context and take jobs.
int storageWorkers();

// Queues the making of a texture's storage. The device's thread only.
void queueStorageJob(unsigned int name, int width, int height, int format);
// Whether a job for this name is queued, being made or made and not yet settled.
bool storageJobOutstanding(unsigned int name);
bool anyStorageJobOutstanding();

enum class JobOutcome {
    None,      // no job for this name
    TakenBack, // no worker had started it: the caller makes the storage itself
    Made,      // a worker made it
    Failed,    // a worker could not (the caller may try again itself)
};
// Ends the job for this name: takes it back when no worker has started it, otherwise
// waits until its worker is done. The device's thread only.
JobOutcome settleStorageJob(unsigned int name);

struct StorageJob {
    unsigned int name;
    int width;
    int height;
    int format;
};
// Takes back the oldest job that no worker has started, for the device's thread to
// make itself; false when there is none.
bool takeQueuedStorageJob(StorageJob* job);

}  // namespace detail
}  // namespace GpuOps
