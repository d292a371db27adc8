// Arrays written on the GPU: fill, fillRect clipping, copyTo and clone.
#include <vector>

#include "kernel_fixture.h"

namespace {

// A rectangle covers x up to but not including x + width, and y likewise. The origin may be
// negative and the size may be negative or reach past the array.
struct RectCase {
    const char* name;
    int x, y, width, height;
};
// Found by the test framework through argument-dependent lookup, so a failing case prints its name
// instead of its raw bytes.
void PrintTo(const RectCase& c, std::ostream* os) { *os << c.name; }

class FillRect : public KernelTest, public ::testing::WithParamInterface<RectCase> {};

// On a 6 x 5 array of zeros, only the elements inside both the array and the
// rectangle take the value.
TEST_P(FillRect, WritesOnlyThePartInsideTheArray) {
    const RectCase c = GetParam();
    const int w = 6, h = 5;
    GpuArray* a = make1(w, h);
    // fillRect leaves the elements outside the rectangle alone, so they need a known value before
    // the comparison.
    a->fill(0.0f);
    a->fillRect(7.0f, c.x, c.y, c.width, c.height);
    std::vector<float> expected(w * h, 0.0f);
    // Expected values come from testing each element by itself, independent of any clipping
    // arithmetic. The sums are widened because HugeOrigin gives 2147483600 + 1000, which overflows
    // int.
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            if (i >= c.x && i < static_cast<long long>(c.x) + c.width && j >= c.y &&
                j < static_cast<long long>(c.y) + c.height)
                expected[j * w + i] = 7.0f;
    EXPECT_EQ(readFloats(a), expected);
}

// HalfOutsideRightTop leaves columns 3 to 5 and rows 2 to 4, nine elements; HalfOutsideLeftBottom
// leaves columns 0 and 1 of rows 0 and 1. EntirelyOutside starts at 6, one past the last column,
// and NegativeSize would need i >= 4 and i < 2, so both write nothing.
INSTANTIATE_TEST_SUITE_P(
    Rectangles, FillRect,
    ::testing::Values(RectCase{"Inside", 1, 1, 2, 3}, RectCase{"HalfOutsideRightTop", 3, 2, 6, 6},
                      RectCase{"HalfOutsideLeftBottom", -2, -3, 4, 5},
                      RectCase{"Covering", -10, -10, 100, 100},
                      RectCase{"EntirelyOutside", 6, 0, 3, 3},
                      RectCase{"NegativeSize", 4, 4, -2, -2},
                      RectCase{"HugeOrigin", 2147483600, 0, 1000, 5}),
    [](const ::testing::TestParamInfo<RectCase>& info) { return std::string(info.param.name); });

TEST_F(KernelTest, FillOfEveryElementMarksGpuNewer) {
    GpuArray* a = make1(3, 4);
    a->fill(-2.5f);
    // Checked before readFloats, whose download clears the flag.
    EXPECT_EQ(a->flags, GpuArray::GpuNewer);
    EXPECT_EQ(readFloats(a), std::vector<float>(12, -2.5f));
}

TEST_F(KernelTest, CopyToCarriesTheFirstChannel) {
    GpuArray* source = ramp(5, 3);
    // Half floats, unlike the source, so the copy also converts; the ramp's small whole numbers
    // survive that exactly.
    GpuArray* dest = make1(5, 3, true);
    GpuOps::resetCounters();
    source->copyTo(dest);
    EXPECT_EQ(GpuOps::counters().draws, 1u);
    EXPECT_EQ(dest->flags, GpuArray::GpuNewer);
    EXPECT_EQ(source->flags, 0);
    EXPECT_EQ(readFloats(dest), rampValues(15));

    auto* four = static_cast<GpuArray*>(kernel->createArray4(5, 3, false));
    source->copyTo(four);
    EXPECT_EQ(readFloats(four, 0), rampValues(15));
}

TEST_F(KernelTest, CopyToUploadsPendingSourceValuesAndMarksAnAliasTarget) {
    GpuArray* source = make1(4, 2);
    // Leaves the new values on the host side only. The copy draws from the texture, so without an
    // upload first it would carry the texture's older contents.
    ASSERT_TRUE(writeAllFloats(source, rampValues(8, 3.0f)));
    GpuArray* target = make1(4, 2);
    GpuArray* dest = make1(0, 0);
    dest->alias(target);
    source->copyTo(dest);
    EXPECT_EQ(source->flags, 0) << "uploaded first";
    EXPECT_EQ(target->flags, GpuArray::GpuNewer);
    EXPECT_EQ(readFloats(target), rampValues(8, 3.0f));
}

// A destination with committed host values: the copy must not be undone by the
// upload that its next GPU use makes.
TEST_F(KernelTest, CopyIsNotOverwrittenByTheDestinationsOlderHostValues) {
    GpuArray* source = ramp(3, 3, 50.0f);
    GpuArray* dest = make1(3, 3);
    // The destination now has host values waiting for upload. If copyTo left that mark set, the
    // upload below would put -1 over the copied ramp.
    ASSERT_TRUE(writeAllFloats(dest, std::vector<float>(9, -1.0f)));
    source->copyTo(dest);
    dest->upload();  // what the next Shader run or queue execution begins with
    dest->download();
    EXPECT_EQ(readFloats(dest), rampValues(9, 50.0f));
}

// Copying an array to itself would sample the texture being drawn into, and a 0x0 array has no
// texture to read or draw. Flags must stay 0 as well, or a later transfer would act on a draw that
// never happened.
TEST_F(KernelTest, CopyToItselfOrWithoutTextureDoesNothing) {
    GpuArray* a = ramp(3, 3);
    GpuArray* empty = make1(0, 0);
    GpuOps::resetCounters();
    a->copyTo(a);
    a->copyTo(empty);
    empty->copyTo(a);
    a->copyTo(nullptr);
    EXPECT_EQ(GpuOps::counters().draws, 0u);
    EXPECT_EQ(a->flags, 0);
    EXPECT_EQ(empty->flags, 0);
}

TEST_F(KernelTest, CloneOfASymbolArrayIsNull) {
    // Kept to show that a refused clone does not leave a new array at the head of the kernel's
    // list.
    Array* head = kernel->arrayRoot;
    EXPECT_EQ(tempArrays[0]->clone(), nullptr);
    EXPECT_EQ(outArrays[3]->clone(), nullptr);
    EXPECT_EQ(kernel->arrayRoot, head);
}

TEST_F(KernelTest, CloneCopiesFormatAndSizeNotContents) {
    auto* a = static_cast<GpuArray*>(kernel->createArray2(6, 2, true));
    // Makes the source GpuNewer, so the clone's flags of 0 show that this state is not carried
    // over.
    a->fill(3.0f);
    auto* c = static_cast<GpuArray*>(a->clone());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->format(), Float16x2);
    EXPECT_EQ(c->texture->format, Float16x2);
    EXPECT_EQ(c->width, 6);
    EXPECT_EQ(c->height, 2);
    EXPECT_EQ(c->flags, 0);
    EXPECT_EQ(c->hostCopy, nullptr);
}

TEST_F(KernelTest, CloneOfAZeroSizeArrayKeepsTheFormat) {
    // With no texture to ask, the format has to be remembered by the array itself, and the clone
    // must take it from there.
    auto* a = static_cast<GpuArray*>(kernel->createArray4(0, 0, true));
    ASSERT_EQ(a->texture, nullptr);
    auto* c = static_cast<GpuArray*>(a->clone());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->format(), Float16x4);
    EXPECT_EQ(c->texture, nullptr);
    EXPECT_EQ(c->hostData(), nullptr);
    c->fill(1.0f);
    EXPECT_EQ(c->flags, 0);
}

}  // namespace
