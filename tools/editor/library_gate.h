// Orders the editor's brush calls against Process.
//
// Process carries out events that reach the library's queue while it runs (up to
// its per-call bound), so a point queued while Process runs may be carried out by
// this call or by the next, and no edit script could say which. Both threads therefore hold this
// gate: the input thread while it queues brush events (it only tries the lock, and
// keeps its points for the next frame while Process runs), the processing thread
// while it sets parameters, runs Process or replays a script. Whatever one thread
// records under the gate lies wholly before or after what the other records.
#pragma once

#include <atomic>
#include <mutex>

#include "lumabrush.h"

namespace editor {

// The editor never queues more events between two Process calls than the library's
// queue holds, so neither the editor nor a replay of its script ever overflows it.
constexpr int kMaxEventsPerProcess = LUMABRUSH_QUEUE_CAPACITY;

struct LibraryGate {
    std::mutex mutex;
    std::atomic<int> queuedSinceProcess{0};  // brush calls since the last Process; written under mutex
    std::atomic<unsigned> epoch{0};          // advanced by every new input and replay; written under mutex
};

}  // namespace editor
