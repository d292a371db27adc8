// The brush event ring on its own: capacity, coalescing, order, and many producers
// against one consumer. No GPU is involved (this file also builds the ThreadSanitizer
// target).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "processor/brush_queue.h"

namespace {

// Pushes known sequences into a BrushQueue and compares what popEvent hands back with what the
// pushes reported. The single-threaded tests fill, merge, wrap and clear the ring, using drain to
// empty it into a vector in queue order. The last test runs several pushing threads against one
// popping thread and rebuilds each producer's sequence from the event codes. Throughout, a push
// that returns true must yield one event and a push that returns false must yield none.
std::vector<BrushEvent> drain(BrushQueue& q) {
    std::vector<BrushEvent> out;
    BrushEvent e;
    while (q.popEvent(e)) out.push_back(e);
    return out;
}

// Each point carries its index as x, so the drain shows that the refused push neither overwrote
// the oldest point nor disturbed the order.
TEST(BrushQueue, Keeps127StrokePointsAndDropsThe128thWithTheMessage) {
    BrushQueue q;
    for (int i = 0; i < 127; ++i) ASSERT_TRUE(q.pushStroke(0x4100, float(i), 2.0f, 3.0f, 0.5f, 1.0f)) << i;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(q.pushStroke(0x4100, 999.0f, 2.0f, 3.0f, 0.5f, 1.0f));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "brush queue full!\n");

    const std::vector<BrushEvent> events = drain(q);
    ASSERT_EQ(events.size(), 127u);
    for (int i = 0; i < 127; ++i) {
        EXPECT_EQ(events[i].kind, BrushStrokePoint);
        EXPECT_EQ(events[i].code, 0x4100);
        EXPECT_EQ(events[i].x, float(i));
        EXPECT_EQ(events[i].y, 2.0f);
        EXPECT_EQ(events[i].radius, 3.0f);
        EXPECT_EQ(events[i].softness, 0.5f);
        EXPECT_EQ(events[i].intensity, 1.0f);
    }
}

TEST(BrushQueue, FullQueueDropsEveryOtherKindWithTheMessageAndKeepsTheWaitingEvents) {
    // Kinds 1 to 4 are the non-stroke events. The newest waiting event is a stroke, so none of
    // them could be merged; the false return here comes from the full ring, as the message
    // confirms.
    for (int kind = 1; kind <= 4; ++kind) {
        BrushQueue q;
        for (int i = 0; i < 127; ++i) ASSERT_TRUE(q.pushStroke(0x4101, float(i), 0.0f, 1.0f, 1.0f, 1.0f));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(q.pushEvent(kind, 7));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "brush queue full!\n") << "kind " << kind;
        const std::vector<BrushEvent> events = drain(q);
        ASSERT_EQ(events.size(), 127u);
        for (int i = 0; i < 127; ++i) EXPECT_EQ(events[i].x, float(i));
    }
}

// Sequences of non-stroke pushes (kind, code) and stroke points (kind 0) and what
// comes out, in order.
struct CoalesceCase {
    // Shown when a case fails. In the pairs below, first is the kind and second the code; the code
    // also tells one stroke point from another.
    const char* name;
    std::vector<std::pair<int, int>> pushes;
    std::vector<std::pair<int, int>> expected;
};

// Only the newest waiting event is looked at, not the whole queue. In commit, commit, discard,
// commit the second commit merges, but the last one finds the discard as newest and is queued,
// leaving three events.
TEST(BrushQueue, CoalescesByKindAgainstTheNewestWaitingEventOnly) {
    const std::vector<CoalesceCase> cases = {
        {"apply, apply keeps the first mode", {{1, 0x4000}, {1, 0x4002}}, {{1, 0x4000}}},
        {"apply, stroke, apply", {{1, 0x4000}, {0, 0x4100}, {1, 0x4000}}, {{1, 0x4000}, {0, 0x4100}, {1, 0x4000}}},
        {"discard, discard", {{2, 0}, {2, 0}}, {{2, 0}}},
        {"discard, commit", {{2, 0}, {3, 0}}, {{2, 0}, {3, 0}}},
        {"commit, commit, discard, commit", {{3, 0}, {3, 0}, {2, 0}, {3, 0}}, {{3, 0}, {2, 0}, {3, 0}}},
        {"end stroke twice", {{4, 0}, {4, 0}}, {{4, 0}}},
        {"stroke, end stroke, stroke, end stroke", {{0, 1}, {4, 0}, {0, 2}, {4, 0}}, {{0, 1}, {4, 0}, {0, 2}, {4, 0}}},
        {"strokes never merge", {{0, 1}, {0, 1}, {0, 1}}, {{0, 1}, {0, 1}, {0, 1}}},
    };
    for (const CoalesceCase& c : cases) {
        BrushQueue q;
        for (const auto& p : c.pushes) {
            if (p.first == 0)
                q.pushStroke(p.second, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
            else
                q.pushEvent(p.first, p.second);
        }
        std::vector<std::pair<int, int>> got;
        for (const BrushEvent& e : drain(q)) got.emplace_back(e.kind, e.code);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// A merged push returns false just as a dropped one does. Merging needs an event that is still
// waiting, so once the queue is drained the same kind and code are accepted again.
TEST(BrushQueue, PushReportsWhetherItQueuedAndADrainedQueueTakesTheSameKindAgain) {
    BrushQueue q;
    EXPECT_TRUE(q.pushEvent(BrushApply, 0x4000));
    EXPECT_FALSE(q.pushEvent(BrushApply, 0x4000));
    EXPECT_EQ(drain(q).size(), 1u);
    EXPECT_TRUE(q.pushEvent(BrushApply, 0x4000));  // the last event carried out was an apply
    const std::vector<BrushEvent> events = drain(q);
    ASSERT_EQ(events.size(), 1u);
    // A non-stroke event has no position or radius, and these fields read as zero.
    EXPECT_EQ(events[0].x, 0.0f);
    EXPECT_EQ(events[0].radius, 0.0f);
}

TEST(BrushQueue, OrderSurvivesWrappingAndClearEmpties) {
    BrushQueue q;
    BrushEvent e;
    // From i = 100 on, each push takes the size to 101 and one pop brings it back to 100. The 1000
    // pushes therefore go round the 127-event ring several times without filling it.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(q.pushStroke(i, float(i), 0.0f, 1.0f, 1.0f, 1.0f));
        if (q.size() > 100) {
            ASSERT_TRUE(q.popEvent(e));  // about 100 stay waiting across the wraps
        }
    }
    // Derived from the size before draining: with 100 events left, the oldest has code 1000 - 100
    // = 900, and the pops must then count up to 999.
    int expected = 1000 - q.size();
    while (q.popEvent(e)) EXPECT_EQ(e.code, expected++);
    EXPECT_EQ(expected, 1000);

    for (int i = 0; i < 50; ++i) q.pushStroke(i, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f);
    q.clearQueue();
    EXPECT_EQ(q.size(), 0);
    EXPECT_FALSE(q.popEvent(e));
}

// Eight producers push identifiable events (code = producer << 16 | sequence) while one
// consumer drains. Every push that reported success comes out exactly once, in its
// producer's order; every push that reported failure never comes out.
TEST(BrushQueue, ManyProducersOneConsumerLoseAndDuplicateNothing) {
    // perProducer must stay at or below 65536, or the sequence number would spill into the
    // producer bits of the code.
    const int producers = 8;
    const int perProducer = 20000;
    BrushQueue q;
    // Each thread writes only its own row, so no lock is needed; the rows are read after the
    // threads have been joined.
    std::vector<std::vector<char>> accepted(producers, std::vector<char>(perProducer, 0));
    std::atomic<int> running{producers};

    testing::internal::CaptureStderr();  // full-queue messages
    std::vector<std::thread> threads;
    for (int t = 0; t < producers; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < perProducer; ++i) {
                // Producer 3 at i = 20 gives 3 * 65536 + 20 = 196628 and kind (20 + 3) % 5 = 3.
                // The consumer can work out both the producer and the expected kind from the code
                // alone.
                const int code = (t << 16) | i;
                const int kind = (i + t) % 5;  // strokes and the four other kinds, mixed
                const bool ok = kind == 0 ? q.pushStroke(code, float(t), float(i), 1.0f, 1.0f, 1.0f)
                                          : q.pushEvent(kind, code);
                accepted[t][i] = ok ? 1 : 0;
                if (i % 64 == 0) std::this_thread::yield();
            }
            // Counted down only after the thread's last push, so zero means that no further event
            // can arrive.
            running.fetch_sub(1);
        });
    }

    std::vector<std::vector<int>> popped(producers);
    std::vector<int> kinds;
    BrushEvent e;
    for (;;) {
        // Read before the pops, not after. Otherwise a producer could push its last event and
        // finish between the final empty pop and this load, and the loop would end with that event
        // still waiting.
        const bool done = running.load() == 0;
        bool any = false;
        while (q.popEvent(e)) {
            any = true;
            const int t = e.code >> 16;
            // An unexpected code must not be used as an index into popped.
            if (t < 0 || t >= producers) {
                ADD_FAILURE() << "unknown event code " << e.code;
                continue;
            }
            popped[t].push_back(e.code & 0xffff);
            // Kind and code were pushed together, so a mismatch would mean an event mixed from two
            // pushes.
            EXPECT_EQ(e.kind, ((e.code & 0xffff) + t) % 5);
        }
        if (done && !any) break;
        std::this_thread::yield();
    }
    // The join has to come before accepted is read and before the capture ends, so that all
    // results and messages are complete.
    for (std::thread& th : threads) th.join();
    const std::string messages = testing::internal::GetCapturedStderr();

    int total = 0;
    for (int t = 0; t < producers; ++t) {
        std::vector<int> expected;
        for (int i = 0; i < perProducer; ++i)
            if (accepted[t][i]) expected.push_back(i);
        // One comparison covers loss, duplication and order. Pushes refused by a merge or by a
        // full ring are absent from expected, so their appearance would fail it too.
        EXPECT_EQ(popped[t], expected) << "producer " << t;
        total += int(expected.size());
    }
    // Without this, a queue that refused every push would pass, since empty lists compare equal.
    EXPECT_GT(total, 0);
    // Every message line is the full-queue line.
    for (size_t pos = 0; pos < messages.size(); pos += 18) EXPECT_EQ(messages.compare(pos, 18, "brush queue full!\n"), 0);
}

}  // namespace
