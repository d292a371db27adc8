// Queue execution: one compile per queue, what is read at every execution, failed
// queues, aliased operands and outputs.
#include <string>
#include <vector>

#include "kernel/queue.h"
#include "kernel_fixture.h"

namespace {

// Compared for equality, line break included, so a second copy of the line or other output on
// stderr also fails the tests that use it.
const char* const generationFailure = "GpuQueue::execute(): queue program could not be generated!\n";

// Adds helpers to the kernel fixture. Program counts are compared with a value taken earlier in
// the same test instead of with a fixed number, so programs that already exist do not matter.
class QueueExecute : public KernelTest {
protected:
    std::vector<float> constant(int count, float value) { return std::vector<float>(count, value); }
    int livePrograms() { return GpuOps::liveObjects().programs; }
};

// Both queues write the same array, and the later one becomes the list head. The region is already
// 6 x 4 without a call to setFullRegion.
TEST_F(QueueExecute, CreateQueueRegistersAndTakesTheFirstOutputsSize) {
    Array* out = kernel->createArray(6, 4);
    Queue* first = kernel->createQueue(out, nullptr, nullptr, nullptr);
    Queue* second = kernel->createQueue(out, nullptr, nullptr, nullptr);
    EXPECT_EQ(kernel->queueRoot, second);
    EXPECT_EQ(second->next, first);
    EXPECT_EQ(first->prev, second);
    EXPECT_EQ(second->region.width(), 6);
    EXPECT_EQ(second->region.height(), 4);
    EXPECT_EQ(second->itemCount, 0);
    EXPECT_EQ(second->writeMask, nullptr);
    EXPECT_FALSE(second->failed);
}

// addParam is given the address of offset, and the value behind it is read at each execution, so
// the variable must outlive the queue's last execute. The source starts at 1, so the first element
// is 11 with offset 10 and 21 with offset 20.
TEST_F(QueueExecute, CompiledOnceAndParametersReadAtEveryExecution) {
    Array* out = kernel->createArray(5, 3);
    Array* src = ramp(5, 3);
    float offset = 10.0f;
    Queue* q = kernel->createQueue(out, nullptr, nullptr, nullptr);
    q->addParam(outArrays[0], src, &offset);

    const int before = livePrograms();
    q->execute();
    EXPECT_EQ(livePrograms(), before + 1);
    EXPECT_EQ(readFloats(out), rampValues(15, 11.0f));

    offset = 20.0f;
    q->execute();
    EXPECT_EQ(livePrograms(), before + 1) << "no recompile";
    EXPECT_EQ(readFloats(out), rampValues(15, 21.0f));

    kernel->removeQueue(q);
    EXPECT_EQ(livePrograms(), before) << "the queue's program goes with it";
}

// The late item is still counted, but the program was built at the first execute and is kept, so
// the output stays 1 and does not become 5.
TEST_F(QueueExecute, ItemsRecordedAfterTheFirstExecuteChangeNothing) {
    Array* out = kernel->createArray(4, 4);
    Queue* q = kernel->createQueue(out, nullptr, nullptr, nullptr);
    q->setConst(outArrays[0], 1.0f);
    q->execute();
    q->setConst(outArrays[0], 5.0f);
    EXPECT_EQ(q->itemCount, 2);
    // Clears the result of the first execution, so that the ones read back must come from the
    // second.
    out->fill(0.0f);
    q->execute();
    EXPECT_EQ(readFloats(out), constant(16, 1.0f));
}

// The first execute puts the ramp on the GPU; the second must notice the newer host copy. Stale
// data would give twice the ramp, whereas 4 x 2 gives 8 everywhere.
TEST_F(QueueExecute, HostChangesOfASampledArrayAreUploaded) {
    Array* out = kernel->createArray(3, 2);
    Array* src = ramp(3, 2);
    Queue* q = kernel->createQueue(out, nullptr, nullptr, nullptr);
    q->mulConst(outArrays[0], src, 2.0f);
    q->execute();
    ASSERT_TRUE(writeAllFloats(src, constant(6, 4.0f)));  // commits the host copy
    q->execute();
    EXPECT_EQ(readFloats(out), constant(6, 8.0f));
}

// The item names the placeholder and not the array behind it. The alias is followed at each
// execution, so the source can be swapped without recording or compiling again.
TEST_F(QueueExecute, AliasingASampledArrayBetweenExecutions) {
    Array* out = kernel->createArray(4, 3);
    Array* first = ramp(4, 3, 1.0f);
    Array* second = ramp(4, 3, 100.0f);
    Array* placeholder = kernel->createArray(0, 0);
    placeholder->alias(first);
    Queue* q = kernel->createQueue(out, nullptr, nullptr, nullptr);
    q->copy(outArrays[0], placeholder);
    q->execute();
    EXPECT_EQ(readFloats(out), rampValues(12, 1.0f));
    placeholder->alias(second);
    q->execute();
    EXPECT_EQ(readFloats(out), rampValues(12, 100.0f));
}

// destTexSize follows the region: the last column of a difference is 0, so after
// growing the output the zero column moves from x = 3 to x = 6.
TEST_F(QueueExecute, SetFullRegionAfterAliasingTheOutputToALargerArray) {
    Array* small = kernel->createArray(4, 2);
    Array* large = kernel->createArray(7, 3);
    Array* smallSrc = ramp(4, 2);
    Array* largeSrc = ramp(7, 3);
    auto* out = static_cast<GpuArray*>(kernel->createArray(0, 0));
    Array* src = kernel->createArray(0, 0);
    Queue* q = kernel->createQueue(out, nullptr, nullptr, nullptr);
    q->diffX(outArrays[0], src);
    // The region was taken from the output at creation, when that was still 0 x 0. Aliasing it
    // later calls for setFullRegion before execute, as done twice below.
    EXPECT_EQ(q->region.width(), 0);

    q->execute();  // output 0 has no storage yet: nothing is drawn
    EXPECT_EQ(out->flags & GpuArray::GpuNewer, 0);

    out->alias(small);
    src->alias(smallSrc);
    q->setFullRegion();
    q->execute();
    // Neighbours in a ramp differ by 1. Column 3 is the last of the region and has no right
    // neighbour, so its difference is 0.
    EXPECT_EQ(readFloats(small), std::vector<float>({1, 1, 1, 0, 1, 1, 1, 0}));

    // The value -1 does not occur in the expected result, so an element the second drawing misses
    // would show.
    large->fill(-1.0f);
    large->markClean();
    out->alias(large);
    src->alias(largeSrc);
    q->setFullRegion();
    EXPECT_EQ(q->region.width(), 7);
    EXPECT_EQ(q->region.height(), 3);
    q->execute();
    EXPECT_NE(out->flags & GpuArray::GpuNewer, 0);
    EXPECT_NE(static_cast<GpuArray*>(large)->flags & GpuArray::GpuNewer, 0) << "the alias target is marked too";
    std::vector<float> expected;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x) expected.push_back(x < 6 ? 1.0f : 0.0f);
    EXPECT_EQ(readFloats(large), expected);
}

// The item after the last permitted one sets failed at once and is not stored, so itemCount stays
// at MaxItems. Execution then reports once and draws nothing, not even the items that did fit.
TEST_F(QueueExecute, RecordingPastSixtyFourItemsFailsTheQueue) {
    Array* out = kernel->createArray(3, 3);
    out->fill(7.0f);
    Queue* q = kernel->createQueue(out, nullptr, nullptr, nullptr);
    for (int i = 0; i < Queue::MaxItems; ++i) q->setConst(outArrays[0], 1.0f);
    EXPECT_FALSE(q->failed);
    q->setConst(outArrays[0], 2.0f);
    EXPECT_TRUE(q->failed);
    EXPECT_EQ(q->itemCount, Queue::MaxItems);

    const int before = livePrograms();
    // The draw counter is checked as well as the output, so a draw that happened to leave the
    // values alone would still be noticed.
    const uint64_t draws = GpuOps::counters().draws;
    ::testing::internal::CaptureStderr();
    q->execute();
    q->execute();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), generationFailure) << "one line, at the first execute";
    EXPECT_EQ(livePrograms(), before);
    EXPECT_EQ(GpuOps::counters().draws, draws) << "never drawn";
    EXPECT_EQ(readFloats(out), constant(9, 7.0f));
}

// 40 items stay below the limit of 64, so recording succeeds and the failure comes up only when
// execute generates the program. The second execute must not print the line again.
TEST_F(QueueExecute, QueueWhoseProgramWouldOverflowNeverDraws) {
    Array* out = kernel->createArray(3, 3);
    Array* src = ramp(3, 3);
    out->fill(7.0f);
    const float taps[3] = {1, 2, 1};
    Queue* q = kernel->createQueue(out, nullptr, nullptr, nullptr);
    for (int i = 0; i < 40; ++i) q->convolveXY(outArrays[0], src, taps, 3);
    ::testing::internal::CaptureStderr();
    q->execute();
    q->execute();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), generationFailure);
    EXPECT_TRUE(q->failed);
    EXPECT_EQ(readFloats(out), constant(9, 7.0f));
}

// Here the program text is generated but the GLSL compiler rejects it, so the message differs from
// generationFailure. Only its beginning is searched for, because the rest comes from the driver.
TEST_F(QueueExecute, ProgramThatDoesNotCompileNeverDraws) {
    Array* out = kernel->createArray(2, 2);
    Array* notASymbol = kernel->createArray(2, 2);
    out->fill(7.0f);
    Queue* q = kernel->createQueue(out, nullptr, nullptr, nullptr);
    q->setConst(notASymbol, 1.0f);  // "float temp-1 = ..." does not compile
    ::testing::internal::CaptureStderr();
    q->execute();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("GLSL program compiler error:"), std::string::npos);
    ::testing::internal::CaptureStderr();
    q->execute();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "not compiled again";
    EXPECT_EQ(readFloats(out), constant(4, 7.0f));
}

}  // namespace

namespace {

// The newer values are still on the host when the queue draws over the left half. They must reach
// the texture before the draw, or the 7s in columns 2 and 3 would be lost when the array is read
// back.
TEST_F(QueueExecute, HostValuesOfAnOutputSurviveAnExecutionOverPartOfIt) {
    Array* out = kernel->createArray(4, 2);
    writeAllFloats(out, std::vector<float>(8, 7.0f));  // committed, not yet uploaded
    Queue* q = kernel->createQueue(out, nullptr, nullptr, nullptr);
    q->setConst(outArrays[0], 1.0f);
    // The region can be set directly to draw less than the full output; here it covers columns 0
    // and 1 of both rows.
    q->region = Rect::sized(0, 0, 2, 2);
    q->execute();
    EXPECT_EQ(readFloats(out), (std::vector<float>{1, 1, 7, 7, 1, 1, 7, 7}));
}

}  // namespace
