// An array showing another's contents (showContentsOf): it reads and samples as the
// source, without storage of its own, until one of the two is written: then it keeps
// the contents it showed, and a write of part of it keeps the rest.
#include <vector>

#include "gpu/gpu_ops.h"
#include "kernel_fixture.h"

namespace {

TEST_F(KernelTest, AnArrayShowingAnothersKeepsWhatItShowedWhicheverIsWrittenFirst) {
    const std::vector<float> ramp20 = rampValues(20);
    for (bool writeSourceFirst : {false, true}) {
        SCOPED_TRACE(writeSourceFirst ? "source written first" : "shower written first");
        GpuArray* source = ramp(5, 4);
        GpuArray* shower = make1(5, 4);
        const unsigned long long before = shower->contentGeneration();
        ASSERT_TRUE(shower->showContentsOf(source));
        EXPECT_NE(shower->contentGeneration(), before) << "its contents changed";
        EXPECT_EQ(readFloats(shower), ramp20);
        EXPECT_EQ(kernel->reduce(ReduceSum, shower, nullptr), 210.0f);
        GpuArray* copy = make1(5, 4);
        shower->copyTo(copy);
        EXPECT_EQ(readFloats(copy), ramp20);
        if (!GpuOps::storageMade(shower->texture)) {
            EXPECT_FALSE(shower->storageMade()) << "nothing read made its storage";
        }

        if (writeSourceFirst) {
            source->fill(7.0f);
            EXPECT_EQ(readFloats(source), std::vector<float>(20, 7.0f));
            EXPECT_EQ(readFloats(shower), ramp20);
        } else {
            shower->fillRect(-1.0f, 0, 0, 2, 1);
            std::vector<float> expected = ramp20;
            expected[0] = expected[1] = -1.0f;
            EXPECT_EQ(readFloats(shower), expected);
            EXPECT_EQ(readFloats(source), ramp20);
        }
        EXPECT_TRUE(shower->storageMade());
    }
}

TEST_F(KernelTest, OnlyAnArrayOfTheSameSizeAndFormatCanBeShown) {
    GpuArray* shower = make1(5, 4);
    EXPECT_FALSE(shower->showContentsOf(ramp(4, 5)));
    EXPECT_FALSE(shower->showContentsOf(ramp(5, 4, 1.0f, true)));
    EXPECT_FALSE(shower->showContentsOf(shower));
    // Let go of without a copy, it holds what its own storage held.
    GpuArray* source = ramp(5, 4);
    GpuArray* own = ramp(5, 4, 100.0f);
    ASSERT_TRUE(own->showContentsOf(source));
    EXPECT_EQ(readFloats(own), rampValues(20));
    own->dropShown();
    source->fill(0.0f);
    EXPECT_EQ(readFloats(own), rampValues(20, 100.0f));
}

}  // namespace
