// clearRegion: the texels a fill program's draw would write, for the values a
// single-channel float storage holds exactly; everything else refused untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "gpu/gpu_ops.h"
#include "gpu_fixture.h"

namespace {

using namespace GpuOps;

// Raw bytes of a texture read back through its transfer format.
std::vector<float> contents(GpuTexture* texture) {
    std::vector<float> values(static_cast<size_t>(texture->width) * texture->height);
    downloadTexture(texture, texture->width, texture->height, values.data());
    return values;
}

TEST_F(GpuTest, ClearEqualsTheFillDrawForExactValues) {
    // Columns 1 to 5 and rows 2 to 4 of a 7 x 6 texture: 15 texels with untouched ones on every
    // side, so a clear that spills over any edge shows up.
    const Rect region = Rect::sized(1, 2, 5, 3);
    for (int format : {FormatFloat32x1, FormatFloat16x1}) {
        // The edge values are the negative zero, 65504 as the largest finite 16-bit float, and
        // 2^-24 as the smallest positive one.
        for (float value : {0.0f, -0.0f, 1.0f, 0.8f, -3.25f, 65504.0f, 0x1p-24f, 1.0e-3f, 123.456f}) {
            GpuTexture* drawn = createTexture(7, 6, format);
            GpuTexture* cleared = createTexture(7, 6, format);
            fill(drawn, 9.0f, Rect::sized(0, 0, 7, 6));
            fill(cleared, 9.0f, Rect::sized(0, 0, 7, 6));
            fill(drawn, value, region);
            // From here the counters see clearRegion alone, without the fills that prepared the
            // textures.
            resetCounters();
            const bool took = clearRegion(cleared, region, value);
            if (took) {
                EXPECT_EQ(counters().draws, 1u);
                EXPECT_EQ(counters().texelsWritten, 15u);
                const std::vector<float> a = contents(drawn), b = contents(cleared);
                // Comparing bytes tells -0.0 from 0.0, which == would take as equal.
                EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0)
                    << "format " << format << " value " << value;
            } else {
                EXPECT_EQ(counters().draws, 0u);
            }
            // Every value here is exact in 32 bits; in 16 bits 0.8, 1e-3 and 123.456 are not.
            const bool exact = format == FormatFloat32x1 || !(value == 0.8f || value == 1.0e-3f || value == 123.456f);
            // Checked for refusals as well, so a clearRegion that turned everything down could not
            // pass.
            EXPECT_EQ(took, exact) << "format " << format << " value " << value;
            deleteTexture(drawn);
            deleteTexture(cleared);
        }
    }
}

TEST_F(GpuTest, ClearRefusesOtherFormatsRegionsAndValues) {
    GpuTexture* rgba = createTexture(4, 4, FormatRgba8);
    GpuTexture* two = createTexture(4, 4, FormatFloat16x2);
    GpuTexture* one = createTexture(4, 4, FormatFloat32x1);
    fill(one, 2.0f, Rect::sized(0, 0, 4, 4));
    // Leaves out the fill above, so that the draw count at the end must be exactly 0.
    resetCounters();
    EXPECT_FALSE(clearRegion(rgba, Rect::sized(0, 0, 4, 4), 0.0f));
    EXPECT_FALSE(clearRegion(two, Rect::sized(0, 0, 4, 4), 0.0f));
    // The three regions in turn start left of the texture, reach column 5 of 4, and have no width.
    EXPECT_FALSE(clearRegion(one, Rect::sized(-1, 0, 2, 2), 0.0f));
    EXPECT_FALSE(clearRegion(one, Rect::sized(2, 2, 3, 1), 0.0f));
    EXPECT_FALSE(clearRegion(one, Rect::sized(0, 0, 0, 4), 0.0f));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(clearRegion(one, Rect::sized(0, 0, 4, 4), nan));
    EXPECT_FALSE(clearRegion(nullptr, Rect::sized(0, 0, 4, 4), 0.0f));
    EXPECT_EQ(counters().draws, 0u);
    // The refused calls on this texture, NaN included, must have left the earlier fill in every
    // texel.
    for (float v : contents(one)) EXPECT_EQ(v, 2.0f);
    deleteTexture(rgba);
    deleteTexture(two);
    deleteTexture(one);
}

}  // namespace
