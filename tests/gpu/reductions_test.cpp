// Reductions: pass counts, odd-edge masking, the host finish, and scratch reuse.
#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "common/fresh_process.h"
#include "gpu/device_state.h"
#include "gpu_fixture.h"

namespace {

using namespace GpuOps;

// Small integers, so that every sum is exact in single precision.
std::vector<float> pattern(int w, int h, int offset = 0) {
    std::vector<float> v(static_cast<size_t>(w) * h);
    // Rows come first, as floatTexture() expects, and the values span -8 + offset to 8 + offset.
    // At i = 1, j = 1 with no offset, 20 % 17 - 8 gives -5.
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) v[j * w + i] = static_cast<float>((i * 7 + j * 13) % 17 - 8 + offset);
    return v;
}

// Expected work for one array size. A pass divides both sides by the block side, rounding up, and
// passes go on until neither side exceeds 32; even a 1 x 1 array takes one. A 65 x 65 sum goes to
// 33 x 33, then 17 x 17: two passes and 289 values.
struct SizeCase {
    int width, height;
    int blockValues;  // floats left in the read-back buffer by a sum
    int passes;  // of a sum (2 x 2 blocks)
    int extremumPasses;  // of a minimum or maximum (4 x 4 blocks)
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.width << "x" << c.height; }

class GpuReductionSizes : public GpuTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(GpuReductionSizes, EveryKindOverThePattern) {
    const SizeCase c = GetParam();
    const std::vector<float> values = pattern(c.width, c.height);
    GpuTexture* a = floatTexture(c.width, c.height, values);
    ASSERT_NE(a, nullptr);
    double total = 0, squares = 0;
    for (float v : values) {
        total += v;
        squares += static_cast<double>(v) * v;
    }
    resetCounters();
    EXPECT_EQ(reduceToBlock(Sum, a, nullptr), c.blockValues);
    EXPECT_EQ(counters().draws, static_cast<uint64_t>(c.passes));
    // Exact comparison holds because the totals are integers well below 2^24: 130 x 131 squares of
    // at most 64 stay under 1.1 million.
    EXPECT_EQ(sum(a), total);
    EXPECT_EQ(sumOfSquares(a), squares);
    EXPECT_EQ(dot(a, a), squares);
    resetCounters();
    EXPECT_EQ(minimum(a), *std::min_element(values.begin(), values.end()));
    EXPECT_EQ(counters().draws, static_cast<uint64_t>(c.extremumPasses));
    EXPECT_EQ(maximum(a), *std::max_element(values.begin(), values.end()));
    deleteTexture(a);

    // A half-float texture's minimum and maximum run in scratch of their own format: the
    // same passes and values. The pattern is exact in half precision; the extremes sit
    // at the far edges, where a scratch texture a row or column short would lose them.
    std::vector<float> shifted = pattern(c.width, c.height, 3);
    shifted.back() = -100.0f;
    if (shifted.size() > 1) shifted[c.width > 1 ? c.width - 1 : 0] = 100.0f;
    GpuTexture* half = createTexture(c.width, c.height, FormatFloat16x1);
    ASSERT_NE(half, nullptr);
    uploadTexture(half, c.width, c.height, shifted.data());
    resetCounters();
    EXPECT_EQ(minimum(half), *std::min_element(shifted.begin(), shifted.end()));
    EXPECT_EQ(counters().draws, static_cast<uint64_t>(c.extremumPasses));
    EXPECT_EQ(maximum(half), *std::max_element(shifted.begin(), shifted.end()));
    double shiftedTotal = 0;
    for (float v : shifted) shiftedTotal += v;
    EXPECT_EQ(sum(half), shiftedTotal) << "sums keep single-precision scratch";
    EXPECT_EQ(detail::device.halfScratchFirst->format, FormatFloat16x1);
    deleteTexture(half);
}

// 64 and 65 sit on either side of the limit for a single sum pass. The thin arrays show that the
// limit is per side, not on the number of values: 100 x 1 shrinks to 50 x 1, still too long, then
// to 25 x 1. The longest chain is 257 x 9, through 129 x 5, 65 x 3 and 33 x 2 to 17 x 1.
INSTANTIATE_TEST_SUITE_P(GpuSizes, GpuReductionSizes,
                         ::testing::Values(SizeCase{1, 1, 1, 1, 1}, SizeCase{3, 3, 4, 1, 1},
                                           SizeCase{32, 32, 256, 1, 1}, SizeCase{64, 64, 1024, 1, 1},
                                           SizeCase{65, 65, 289, 2, 1}, SizeCase{100, 1, 25, 2, 1},
                                           SizeCase{1, 130, 17, 3, 2}, SizeCase{257, 9, 17, 4, 2},
                                           SizeCase{130, 131, 289, 3, 2}, SizeCase{131, 7, 17, 3, 2}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// The 2 x 2 blocks over a 3 x 3 array reach one row and one column past its edge. Counting the
// clamped repeats would give 16; leaving them out, the four blocks give 4 + 2 + 2 + 1 = 9.
TEST_F(GpuTest, OddEdgesLeaveClampedRepeatsOut) {
    GpuTexture* ones = floatTexture(3, 3, std::vector<float>(9, 1.0f));
    EXPECT_EQ(sum(ones), 9.0f);
    EXPECT_EQ(sumOfSquares(ones), 9.0f);
    EXPECT_EQ(dot(ones, ones), 9.0f);
    EXPECT_NEAR(logAverage(ones), 1.0 + 1e-5, 1e-6);  // log2(1 + 1e-5) per element
    GpuTexture* single = floatTexture(1, 1, {-3.0f});
    EXPECT_EQ(sum(single), -3.0f);
    EXPECT_EQ(sumOfSquares(single), 9.0f);
    EXPECT_EQ(minimum(single), -3.0f);
    // A negative value shows that left-out reads do not enter as 0, which would beat -3 here.
    EXPECT_EQ(maximum(single), -3.0f);
    deleteTexture(ones);
    deleteTexture(single);
}

// Sum and extrema alike leave 17 x 17 = 289 floats here, one more than a multiple of 4. Three more
// slots, up to 292, get a value that cannot change the result: 0 for a sum, 1e38 for a minimum,
// -1e38 for a maximum.
TEST_F(GpuTest, HostFinishPadsToFourLanes) {
    GpuTexture* a = floatTexture(65, 65, std::vector<float>(65 * 65, 2.0f));
    const float* buffer = readbackBuffer();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % 16, 0u);
    EXPECT_EQ(sum(a), 2.0f * 65 * 65);
    for (int k = 289; k < 292; ++k) EXPECT_EQ(buffer[k], 0.0f) << k;
    EXPECT_EQ(minimum(a), 2.0f);
    for (int k = 289; k < 292; ++k) EXPECT_EQ(buffer[k], 1e38f) << k;
    EXPECT_EQ(maximum(a), 2.0f);
    for (int k = 289; k < 292; ++k) EXPECT_EQ(buffer[k], -1e38f) << k;
    deleteTexture(a);
}

TEST_F(GpuTest, DotAndLogAverage) {
    constexpr int w = 50, h = 31;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    std::vector<float> x(w * h), y(w * h);
    double xy = 0, logs = 0;
    for (int k = 0; k < w * h; ++k) {
        x[k] = uniform(random);
        y[k] = uniform(random) - 0.5f;
        xy += static_cast<double>(x[k]) * y[k];
        logs += std::log2(static_cast<double>(x[k]) + 1e-5);
    }
    GpuTexture* a = floatTexture(w, h, x);
    GpuTexture* b = floatTexture(w, h, y);
    EXPECT_NEAR(dot(a, a), sumOfSquares(a), 1e-5 * sumOfSquares(a));
    EXPECT_NEAR(dot(a, b), xy, 1e-3);
    const double expected = std::exp2(logs / (w * h));
    EXPECT_NEAR(logAverage(a), expected, 1e-4 * expected);
    GpuTexture* zeros = floatTexture(9, 7, std::vector<float>(63, 0.0f));
    // With all elements 0 only the added 1e-5 is left, which also keeps the logarithm finite.
    EXPECT_NEAR(logAverage(zeros), 1e-5, 1e-9);
    deleteTexture(a);
    deleteTexture(b);
    deleteTexture(zeros);
}

// A large reduction leaves its values in the scratch textures; a later, smaller one
// must not pick them up beyond its own odd edges.
struct StaleCase {
    const char* name;
    ReductionKind before;
    // Would win over the small array's extreme if an old texel were read: 1000 against a maximum
    // of 8, -1000 against a minimum of -8.
    float largeValue;
    ReductionKind after;
    // Summing ones leaves 4, 16 and 64 from successive passes. Offset 20 lifts the pattern's
    // minimum to 12, so a stale 4 would show; offset -20 lowers its maximum to -12, so any of them
    // would.
    int smallOffset;  // the small array holds pattern() + offset
};
void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.name; }

class GpuStaleScratch : public GpuTest, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(GpuStaleScratch, SmallReductionAfterLargeIgnoresOldTexels) {
    const StaleCase c = GetParam();
    GpuTexture* large = floatTexture(200, 200, std::vector<float>(200 * 200, c.largeValue));
    reduceToBlock(c.before, large, large);
    const GpuTexture* first = detail::device.scratchFirst;
    // Counted once the scratch textures exist, so that the small array is the only texture added
    // later.
    const int texturesBefore = liveObjects().textures;

    // Two passes or more of either block side, the later ones reading scratch texels
    // just past what the pass before wrote.
    const std::vector<float> values = pattern(130, 130, c.smallOffset);
    // 130 shrinks to 33, then 9. The ninth block of the second pass covers columns 32 to 35, of
    // which the first pass wrote only 32; the others can still hold texels of the large array.
    GpuTexture* small = floatTexture(130, 130, values);
    if (c.after == Max) {
        EXPECT_EQ(maximum(small), *std::max_element(values.begin(), values.end()));
    } else {
        EXPECT_EQ(minimum(small), *std::min_element(values.begin(), values.end()));
    }
    EXPECT_EQ(detail::device.scratchFirst, first) << "the larger scratch textures are reused";
    EXPECT_EQ(liveObjects().textures, texturesBefore + 1);
    deleteTexture(large);
    deleteTexture(small);
}

INSTANTIATE_TEST_SUITE_P(GpuStale, GpuStaleScratch,
                         ::testing::Values(StaleCase{"MaxAfterMax", Max, 1000.0f, Max, 0},
                                           StaleCase{"MinAfterMin", Min, -1000.0f, Min, 0},
                                           StaleCase{"MinAfterSum", Sum, 1.0f, Min, 20},
                                           StaleCase{"MaxAfterSum", Sum, 1.0f, Max, -20}),
                         [](const ::testing::TestParamInfo<StaleCase>& info) { return info.param.name; });

TEST_F(GpuTest, ScratchTexturesOnlyGrow) {
    // The scratch textures are made by the first reduction of a process.
    expectInFreshProcess([this] {
        const int before = liveObjects().textures;
        GpuTexture* small = floatTexture(20, 10, std::vector<float>(200, 1.0f));
        GpuTexture* wide = floatTexture(90, 5, std::vector<float>(450, 1.0f));
        // One pass is enough for 20 x 10, yet the second scratch texture is made too, at half the
        // first one's size rounded up.
        sum(small);
        EXPECT_EQ(detail::device.scratchFirst->width, 10);
        EXPECT_EQ(detail::device.scratchFirst->height, 5);
        EXPECT_EQ(detail::device.scratchSecond->width, 5);
        EXPECT_EQ(detail::device.scratchSecond->height, 3);
        EXPECT_EQ(sum(wide), 450.0f);
        // The 10 x 5 texture is too narrow for the 45 x 3 needed now, so both are replaced. The
        // height falls from 5 to 3: the new size follows the new array, not the larger of old and
        // new on each side.
        EXPECT_EQ(detail::device.scratchFirst->width, 45);
        EXPECT_EQ(detail::device.scratchFirst->height, 3);
        EXPECT_EQ(detail::device.scratchSecond->width, 23);
        EXPECT_EQ(detail::device.scratchSecond->height, 2);
        EXPECT_EQ(detail::device.scratchFirst->format, FormatFloat32x1);
        EXPECT_EQ(liveObjects().textures, before + 4) << "two arrays and two scratch textures";
        deleteTexture(small);
        deleteTexture(wide);
    });
}

// Reductions switch programs in GL without updating currentProgram(), so the two differ
// afterwards. The array takes two passes, 70 to 35 to 18, because squaring belongs to the first
// alone; the second is a plain sum, and its program is the one found active.
TEST_F(GpuTest, ReductionLeavesTrackedProgramAlone) {
    GpuTexture* a = floatTexture(70, 70, std::vector<float>(4900, 1.0f));  // two passes
    useCopyProgram();
    GpuProgram* copy = currentProgram();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(sumOfSquares(a), 4900.0f);
    EXPECT_EQ(currentProgram(), copy);
    GLint active = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &active);
    EXPECT_EQ(static_cast<GLuint>(active), detail::device.builtins[detail::BuiltinSum]->program)
        << "the last pass program stays active in GL";
    deleteTexture(a);
}

}  // namespace
