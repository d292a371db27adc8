// Write masks: created per kernel, and restricting queue executions — marked pixels
// refuse later executions until clear; unmarked executions and discarded pixels mark
// nothing.
#include <vector>

#include "kernel/queue.h"
#include "kernel/write_mask.h"
#include "kernel_fixture.h"

namespace {

const int W = 6, H = 5;

// Every test draws through one queue that writes a single value into a zeroed output, with the
// mask attached. A pixel that reads 0 was therefore never written, and any other value tells which
// execution reached it last.
class WriteMaskTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        if (HasFatalFailure()) return;
        out = kernel->createArray(W, H);
        out->fill(0.0f);
        mask = kernel->createWriteMask(W, H);
        queue = kernel->createQueue(out, nullptr, nullptr, nullptr);
        // The queue keeps the address of the member, so run() changes what is drawn by assigning
        // value before it executes, without touching the queue's operations.
        queue->setParam(outArrays[0], &value);
        queue->writeMask = mask;
    }

    // Writes `v` over the region through the mask.
    void run(float v, bool mark, Rect region = Rect::whole(W, H)) {
        value = v;
        queue->markMask = mark;
        queue->region = region;
        queue->execute();
    }

    // The output with `inside` in the rectangle (x0, y0, w, h) and `outside` elsewhere.
    static std::vector<float> picture(float inside, float outside, int x0, int y0, int w, int h) {
        // Row by row from row 0, the order in which readFloats returns the output.
        std::vector<float> v;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) v.push_back(x >= x0 && x < x0 + w && y >= y0 && y < y0 + h ? inside : outside);
        return v;
    }

    Array* out = nullptr;
    WriteMask* mask = nullptr;
    Queue* queue = nullptr;
    float value = 0.0f;
};

// New masks go in at the head of the kernel's list, so removing the second one makes the fixture's
// mask the head again and frees one renderbuffer.
TEST_F(WriteMaskTest, CreatedAtTheHeadAndRemovedWithItsStorage) {
    const int renderbuffers = GpuOps::liveObjects().renderbuffers;
    WriteMask* second = kernel->createWriteMask(3, 2);
    EXPECT_EQ(kernel->writeMaskRoot, second);
    EXPECT_EQ(second->next, mask);
    EXPECT_EQ(second->width, 3);
    EXPECT_EQ(second->height, 2);
    ASSERT_NE(static_cast<GpuWriteMask*>(second)->storage, nullptr);
    EXPECT_EQ(GpuOps::liveObjects().renderbuffers, renderbuffers + 1);
    kernel->removeWriteMask(second);
    EXPECT_EQ(GpuOps::liveObjects().renderbuffers, renderbuffers);
    EXPECT_EQ(kernel->writeMaskRoot, mask);
}

// The first run writes and marks 3 * 2 = 6 pixels. The second covers all 30 but reaches only the
// other 24, and marks those. The third does not mark, yet it is still held back by the marks, so
// it changes nothing.
TEST_F(WriteMaskTest, MarkedPixelsRefuseALargerLaterExecution) {
    run(1.0f, true, Rect::sized(1, 1, 3, 2));
    EXPECT_EQ(readFloats(out), picture(1.0f, 0.0f, 1, 1, 3, 2));
    run(2.0f, true);
    EXPECT_EQ(readFloats(out), picture(1.0f, 2.0f, 1, 1, 3, 2));
    run(3.0f, false);
    EXPECT_EQ(readFloats(out), picture(1.0f, 2.0f, 1, 1, 3, 2)) << "everything is marked now";
}

// With markMask off the mask still restricts the drawing but gains no marks, so the second run may
// overwrite the six pixels already written.
TEST_F(WriteMaskTest, UnmarkedExecutionMarksNothing) {
    run(1.0f, false, Rect::sized(1, 1, 3, 2));
    EXPECT_EQ(readFloats(out), picture(1.0f, 0.0f, 1, 1, 3, 2));
    run(2.0f, true);
    EXPECT_EQ(readFloats(out), picture(2.0f, 2.0f, 0, 0, W, H));
}

TEST_F(WriteMaskTest, ClearMakesEveryPixelWritableAgain) {
    run(1.0f, true);
    run(2.0f, true);
    EXPECT_EQ(readFloats(out), picture(1.0f, 1.0f, 0, 0, W, H));
    // Clearing removes the marks and leaves the output alone; the 1s stay until the next run
    // replaces them.
    mask->clear();
    run(3.0f, true);
    EXPECT_EQ(readFloats(out), picture(3.0f, 3.0f, 0, 0, W, H));
}

TEST_F(WriteMaskTest, DiscardedPixelsAreNotMarked) {
    // Left half: x < 3 is discarded by the first execution, so only the second writes it.
    Array* column = kernel->createArray(W, H);
    std::vector<float> xs;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) xs.push_back(static_cast<float>(x));
    ASSERT_TRUE(writeAllFloats(column, xs));
    const float three = 3.0f;
    // A second queue on the same output and mask. Marks belong to the mask, not to the queue that
    // made them, so the fixture's queue has to respect them in the run below.
    Queue* discarding = kernel->createQueue(out, nullptr, nullptr, nullptr);
    discarding->discardLT(column, &three);
    discarding->setConst(outArrays[0], 5.0f);
    discarding->writeMask = mask;
    discarding->markMask = true;
    discarding->execute();
    // Columns 0 to 2 fail the comparison with 3 and keep 0. Being unmarked, they are the ones that
    // take the 6 afterwards, while columns 3 to 5 hold their 5.
    EXPECT_EQ(readFloats(out), picture(5.0f, 0.0f, 3, 0, 3, H));
    run(6.0f, true);
    EXPECT_EQ(readFloats(out), picture(5.0f, 6.0f, 3, 0, 3, H));
}

TEST_F(WriteMaskTest, WithoutAMaskMarkMaskIsIgnored) {
    run(1.0f, true);
    // The first run marked every pixel, so with the mask still attached the 2s would be refused.
    // Once it is detached, neither the old marks nor markMask has any effect.
    queue->writeMask = nullptr;
    run(2.0f, true);
    EXPECT_EQ(readFloats(out), picture(2.0f, 2.0f, 0, 0, W, H));
}

}  // namespace
