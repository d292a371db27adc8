// ImagePyramid level sizes and formats; ArrayStack creation, copy and fill.
#include "multiscale_fixture.h"

#include <utility>

namespace {

// Checks the two array containers: ImagePyramid, whose levels shrink, and ArrayStack, whose arrays
// share one size. Sizes and formats are read from the arrays themselves, while ownership is
// checked by counting the kernel's array registry before, during and after a scope. Contents are
// written from the host, changed by fill or copyTo, and read back for exact comparison.
int registrySize(Kernel* kernel) {
    int n = 0;
    for (Array* a = kernel->arrayRoot; a; a = a->next) ++n;
    return n;
}

int formatOf(Array* array) { return static_cast<GpuArray*>(array)->format(); }

}  // namespace

// Each side is halved on its own, rounding up and never below 1: 11 goes 6, 3, 2, 1, 1 while 6
// goes 3, 2, 1, 1, 1. Levels past 1x1 are still created, so the count is the one asked for.
TEST_F(MultiscaleTest, PyramidLevelsHalveRoundingUp) {
    struct Case {
        int width, height, count;
        std::vector<std::pair<int, int>> sizes;
    };
    const Case cases[] = {
        {11, 6, 6, {{11, 6}, {6, 3}, {3, 2}, {2, 1}, {1, 1}, {1, 1}}},
        {5, 1, 4, {{5, 1}, {3, 1}, {2, 1}, {1, 1}}},
        {1, 1, 3, {{1, 1}, {1, 1}, {1, 1}}},
    };
    for (const Case& c : cases) {
        ImagePyramid pyramid(c.width, c.height, c.count, Float16x1);
        ASSERT_EQ(pyramid.count, c.count);
        // The constructor is given no kernel, so it has to find the process's own.
        EXPECT_EQ(pyramid.kernel, kernel);
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ(pyramid.arrays[i]->width, c.sizes[i].first)
                << c.width << "x" << c.height << " level " << i;
            EXPECT_EQ(pyramid.arrays[i]->height, c.sizes[i].second)
                << c.width << "x" << c.height << " level " << i;
        }
    }
}

TEST_F(MultiscaleTest, PyramidKeepsItsFormatOnEveryLevel) {
    // Walks the format constants as consecutive integers, so reordering them changes what is
    // covered.
    for (int format = Float32x1; format <= Float16x4; ++format) {
        ImagePyramid pyramid(9, 4, 3, format);
        for (int i = 0; i < pyramid.count; ++i)
            EXPECT_EQ(formatOf(pyramid.arrays[i]), format) << "level " << i;
    }
}

TEST_F(MultiscaleTest, ContainersGiveTheirArraysBack) {
    const int before = registrySize(kernel);
    {
        ImagePyramid pyramid(16, 8, 4, Float32x4);
        ArrayStack stack(kernel, 16, 8, 3, true);
        // Four pyramid levels plus three stack arrays.
        EXPECT_EQ(registrySize(kernel), before + 7);
        EXPECT_EQ(formatOf(stack.arrays[0]), Float16x1);
        ArrayStack full(kernel, 2, 2, 1, false);
        EXPECT_EQ(formatOf(full.arrays[0]), Float32x1);
    }
    EXPECT_EQ(registrySize(kernel), before);
}

TEST_F(MultiscaleTest, EmptyContainersDoNothing) {
    const int before = registrySize(kernel);
    {
        ImagePyramid pyramid(8, 8, 0, Float16x1);
        EXPECT_EQ(pyramid.count, 0);
        ArrayStack empty(kernel, 8, 8, 0, true);
        ArrayStack other(kernel, 8, 8, 1, false);
        other.fill(3.0f);
        EXPECT_EQ(empty.count, 0);
        // Only the one-array stack adds to the registry; both empty containers add nothing.
        EXPECT_EQ(registrySize(kernel), before + 1);
        empty.fill(1.0f);
        // Copying from an empty stack must leave the target's 3.0 in place.
        empty.copyTo(&other);
        EXPECT_EQ(readFloats(other.arrays[0]), constantImage(8, 8, 3.0f));
    }
    EXPECT_EQ(registrySize(kernel), before);
}

TEST_F(MultiscaleTest, StackCopyLeavesIdenticalStacksAndOnlyItsCount) {
    ArrayStack source(kernel, 5, 4, 2, true);
    // One array more than the source, so the third shows whether the copy stops at the source's
    // count.
    ArrayStack target(kernel, 5, 4, 3, true);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(writeAllFloats(source.arrays[i], randomImage(5, 4, 7 + i)));
    target.fill(-2.0f);
    source.copyTo(&target);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(readFloats(target.arrays[i]), randomImage(5, 4, 7 + i)) << i;
        EXPECT_EQ(readFloats(source.arrays[i]), randomImage(5, 4, 7 + i)) << i;
    }
    EXPECT_EQ(readFloats(target.arrays[2]), constantImage(5, 4, -2.0f));
}

TEST_F(MultiscaleTest, StackFillOfOneIsExactInHalfPrecision) {
    ArrayStack stack(kernel, 7, 3, 3, true);
    // The noise is a newer host copy, which the fill has to supersede and not let come back on
    // reading.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(writeAllFloats(stack.arrays[i], randomImage(7, 3, i)));
    stack.fill(1.0f);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(readFloats(stack.arrays[i]), constantImage(7, 3, 1.0f)) << i;
}
