// The brush event queue: a fixed ring of events that host threads append to and the
// processing thread drains. One POSIX mutex guards the slots and both indices; it is
// held only while indices are compared and one record is copied.
#pragma once

#include <pthread.h>

#include "lumabrush.h"

// Event kinds.
enum BrushEventKind {
    BrushStrokePoint = 0,
    BrushApply = 1,
    BrushDiscard = 2,
    BrushCommit = 3,
    BrushEndStroke = 4,
};

// Seven 4-byte fields, in this order.
struct BrushEvent {
    int kind = 0;
    int code = 0;  // the BrushAddToMask or BrushApplyMask mode; 0 for the other kinds
    float x = 0.0f;
    float y = 0.0f;
    float intensity = 0.0f;
    float softness = 0.0f;
    float radius = 0.0f;
};

class BrushQueue {
public:
    // One slot always stays free, so that a full ring and an empty one differ: the ring
    // holds the header's capacity in events.
    static const int Slots = LUMABRUSH_QUEUE_CAPACITY + 1;

    BrushQueue();
    ~BrushQueue();
    BrushQueue(const BrushQueue&) = delete;
    BrushQueue& operator=(const BrushQueue&) = delete;

    // Queues a stroke point. Returns false (after "brush queue full!\n" on standard
    // error) when the queue is full.
    bool pushStroke(int mode, float x, float y, float radius, float softness, float intensity);
    // Queues an event of another kind. Returns false without queuing when the newest
    // waiting event has the same kind (coalescing), or when the queue is full (with
    // the message).
    bool pushEvent(int kind, int code);
    // Takes the oldest event out; false when the queue is empty.
    bool popEvent(BrushEvent& out);
    // Drops every waiting event.
    void clearQueue();
    // Number of waiting events (a snapshot).
    int size();

private:
    BrushEvent slots[Slots];
    int readIndex = 0;
    int writeIndex = 0;
    pthread_mutex_t mutex;
};
