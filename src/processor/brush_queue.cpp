/*
 * Implements a first-in, first-out ring: pushes write at writeIndex, popEvent reads at readIndex,
 * and equal indices mean empty. The mutex covers each whole record copy, so a pop never sees a
 * half-written event. A full ring refuses the new event and keeps the waiting ones.
 */
#include "messages/message_sink.h"
#include "processor/brush_queue.h"

#include <cstdio>

namespace {

void reportFull() {
    MessageSink::write(MessageSink::Diagnostic, "brush queue full!\n");
}

int advance(int index) { return (index + 1) % BrushQueue::Slots; }

// Locks for the lifetime of the guard; nothing under it can block.
class Lock {
public:
    explicit Lock(pthread_mutex_t& m) : mutex(m) { pthread_mutex_lock(&mutex); }
    ~Lock() { pthread_mutex_unlock(&mutex); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    pthread_mutex_t& mutex;
};

}  // namespace

BrushQueue::BrushQueue() { pthread_mutex_init(&mutex, nullptr); }

BrushQueue::~BrushQueue() { pthread_mutex_destroy(&mutex); }

bool BrushQueue::pushStroke(int mode, float x, float y, float radius, float softness, float intensity) {
    {
        Lock lock(mutex);
        if (advance(writeIndex) != readIndex) {
            BrushEvent& e = slots[writeIndex];
            e.kind = BrushStrokePoint;
            e.code = mode;
            e.x = x;
            e.y = y;
            e.intensity = intensity;
            e.softness = softness;
            e.radius = radius;
            writeIndex = advance(writeIndex);
            return true;
        }
    }
    reportFull();  // after the unlock
    return false;
}

bool BrushQueue::pushEvent(int kind, int code) {
    {
        Lock lock(mutex);
        // Popped slots keep their old contents, so without this test a leftover kind could swallow
        // a new event. Only kinds are compared: the waiting event keeps its own code.
        if (readIndex != writeIndex) {
            const int newest = writeIndex == 0 ? Slots - 1 : writeIndex - 1;
            if (slots[newest].kind == kind) return false;  // coalesced with the waiting event
        }
        if (advance(writeIndex) != readIndex) {
            // The slot is reused, so the reset clears the floats of an earlier stroke point.
            slots[writeIndex] = BrushEvent();
            slots[writeIndex].kind = kind;
            slots[writeIndex].code = code;
            writeIndex = advance(writeIndex);
            return true;
        }
    }
    reportFull();
    return false;
}

bool BrushQueue::popEvent(BrushEvent& out) {
    Lock lock(mutex);
    if (readIndex == writeIndex) return false;
    out = slots[readIndex];
    readIndex = advance(readIndex);
    return true;
}

void BrushQueue::clearQueue() {
    Lock lock(mutex);
    readIndex = 0;
    writeIndex = 0;
}

int BrushQueue::size() {
    Lock lock(mutex);
    // Adding Slots keeps the dividend positive after writeIndex has wrapped: if Slots were 8, read
    // 6 and write 1 would give (1 - 6 + 8) % 8 = 3.
    return (writeIndex - readIndex + Slots) % Slots;
}
