// The brush entry points of the Processor: what they queue, and which points they
// refuse at entry. No GPU: the input-present flag is set by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "lumabrush.h"
#include "processor/processor.h"

namespace {

// Calls the Processor's brush methods directly and checks both what they return and which events
// come back out. A test that wants its calls accepted sets hasInput itself, makes the calls, then
// uses drain to pop until the queue is empty, which gives the events in arrival order. False can
// mean no input, an unknown clear code, a merge with a waiting event or a point that fails
// validation, so the drained events are compared as well as the return value.
std::vector<BrushEvent> drain(Processor& p) {
    std::vector<BrushEvent> out;
    BrushEvent e;
    while (p.popEvent(e)) out.push_back(e);
    return out;
}

// hasInput keeps the value the constructor gave it, so arguments that the other tests see accepted
// must be refused here by every entry point.
TEST(BrushEntry, NothingIsQueuedWithoutAnInput) {
    Processor p;
    EXPECT_FALSE(p.brushAddToMask(BRUSH_PAINT, 10.0f, 10.0f, 5.0f, 1.0f, 1.0f));
    EXPECT_FALSE(p.brushApplyMask(APPLY_INCREASE));
    EXPECT_FALSE(p.brushClearMask(MASK_COMMIT));
    EXPECT_FALSE(p.brushClearMask(MASK_END_STROKE));
    EXPECT_TRUE(drain(p).empty());
}

// The refused codes come first and the queue is checked empty after them, so the three events
// counted later can come only from the known codes.
TEST(BrushEntry, ClearCodesMapToTheirKindsAndOthersQueueNothing) {
    Processor p;
    p.hasInput = true;
    EXPECT_FALSE(p.brushClearMask(0x4203));
    EXPECT_FALSE(p.brushClearMask(0));
    EXPECT_FALSE(p.brushClearMask(MASK_COMMIT - 2));
    EXPECT_TRUE(drain(p).empty());

    EXPECT_TRUE(p.brushClearMask(MASK_DISCARD));
    EXPECT_TRUE(p.brushClearMask(MASK_COMMIT));
    EXPECT_TRUE(p.brushClearMask(MASK_END_STROKE));
    EXPECT_FALSE(p.brushClearMask(MASK_END_STROKE));  // coalesced with the waiting end-stroke
    const std::vector<BrushEvent> events = drain(p);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, BrushDiscard);
    EXPECT_EQ(events[1].kind, BrushCommit);
    EXPECT_EQ(events[2].kind, BrushEndStroke);
    // The clear code only selects the kind; it is not carried in the event, whose code stays 0.
    for (const BrushEvent& e : events) EXPECT_EQ(e.code, 0);
}

// The second apply finds the first still waiting as the newest event, so it merges into it and its
// own mode is lost. The stroke point then becomes the newest event, which lets the third apply
// queue separately: four calls leave three events.
TEST(BrushEntry, AppliesCoalesceAndKeepTheFirstMode) {
    Processor p;
    p.hasInput = true;
    EXPECT_TRUE(p.brushApplyMask(APPLY_INCREASE));
    EXPECT_FALSE(p.brushApplyMask(APPLY_RESTORE));
    EXPECT_TRUE(p.brushAddToMask(BRUSH_PAINT, 1.0f, 2.0f, 3.0f, 0.5f, 0.25f));
    EXPECT_TRUE(p.brushApplyMask(APPLY_DECREASE));
    const std::vector<BrushEvent> events = drain(p);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, BrushApply);
    EXPECT_EQ(events[0].code, APPLY_INCREASE);
    EXPECT_EQ(events[1].kind, BrushStrokePoint);
    EXPECT_EQ(events[1].code, BRUSH_PAINT);
    EXPECT_EQ(events[1].x, 1.0f);
    EXPECT_EQ(events[1].y, 2.0f);
    EXPECT_EQ(events[1].radius, 3.0f);
    EXPECT_EQ(events[1].softness, 0.5f);
    EXPECT_EQ(events[1].intensity, 0.25f);
    EXPECT_EQ(events[2].code, APPLY_DECREASE);
}

// One brushAddToMask call and its outcome. queuedIntensity is compared only when queued is true;
// refused rows just hold 0 there.
struct PointCase {
    const char* name;
    float x, y, radius, softness, intensity;
    bool queued;
    float queuedIntensity;
};

TEST(BrushEntry, PointsAreValidatedAtEntry) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float big = 1073741824.0f;  // 2^30
    // The accepted box near the limit reaches 1000 + 1073000000 = 1073001000, just under 2^30 =
    // 1073741824, while a coordinate or radius of 2^30 itself is refused.
    const std::vector<PointCase> cases = {
        {"ordinary", 10.0f, 20.0f, 5.0f, 1.0f, 0.5f, true, 0.5f},
        {"intensity above 1 is taken as 1", 10.0f, 20.0f, 5.0f, 1.0f, 7.0f, true, 1.0f},
        {"zero softness is a hard edge, kept", 10.0f, 20.0f, 5.0f, 0.0f, 1.0f, true, 1.0f},
        {"coordinates outside the image are kept", -50.0f, 1e6f, 5.0f, 1.0f, 1.0f, true, 1.0f},
        {"intensity 0", 10.0f, 20.0f, 5.0f, 1.0f, 0.0f, false, 0.0f},
        {"intensity -0", 10.0f, 20.0f, 5.0f, 1.0f, -0.0f, false, 0.0f},
        {"negative intensity", 10.0f, 20.0f, 5.0f, 1.0f, -0.5f, false, 0.0f},
        {"NaN intensity", 10.0f, 20.0f, 5.0f, 1.0f, nan, false, 0.0f},
        {"infinite intensity", 10.0f, 20.0f, 5.0f, 1.0f, inf, false, 0.0f},
        {"radius 0", 10.0f, 20.0f, 0.0f, 1.0f, 1.0f, false, 0.0f},
        {"negative radius", 10.0f, 20.0f, -3.0f, 1.0f, 1.0f, false, 0.0f},
        {"NaN x", nan, 20.0f, 5.0f, 1.0f, 1.0f, false, 0.0f},
        {"infinite y", 10.0f, -inf, 5.0f, 1.0f, 1.0f, false, 0.0f},
        {"NaN softness", 10.0f, 20.0f, 5.0f, nan, 1.0f, false, 0.0f},
        {"infinite softness", 10.0f, 20.0f, 5.0f, inf, 1.0f, false, 0.0f},
        {"box beyond the int range in x", big, 20.0f, 5.0f, 1.0f, 1.0f, false, 0.0f},
        {"box beyond the int range in y", 10.0f, -big, 5.0f, 1.0f, 1.0f, false, 0.0f},
        {"radius beyond the int range", 10.0f, 20.0f, big, 1.0f, 1.0f, false, 0.0f},
        {"largest box that fits", 1000.0f, 1000.0f, 1073000000.0f, 1.0f, 1.0f, true, 1.0f},
    };
    for (const PointCase& c : cases) {
        // A new Processor for each row keeps one case's events out of the next one's count.
        Processor p;
        p.hasInput = true;
        EXPECT_EQ(p.brushAddToMask(BRUSH_PAINT, c.x, c.y, c.radius, c.softness, c.intensity), c.queued) << c.name;
        const std::vector<BrushEvent> events = drain(p);
        // This must stop the test on a wrong count, because events[0] is read next.
        ASSERT_EQ(events.size(), c.queued ? 1u : 0u) << c.name;
        if (c.queued) {
            EXPECT_EQ(events[0].intensity, c.queuedIntensity) << c.name;
        }
    }
}

}  // namespace
