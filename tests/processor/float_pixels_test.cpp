// The rule for float input components, one row per kind of value.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "processor/float_pixels.h"

namespace {

// Puts tiny float images through copyFloatPixels and checks both the four-component pixels it
// writes and the counts it returns. The first test runs a table of special values through
// three-channel and four-channel input. The second mixes several of them in one image, because the
// replacement for an infinity depends on the other components of the whole image.
const float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

TEST(FloatPixels, EachKindOfComponentFollowsTheRule) {
    // Two pixels: the tested value in the first one's red, a largest finite component
    // of 7 elsewhere.
    struct Row {
        const char* name;
        float in, out;
        // Negative zero counts nowhere although it loses its sign, and -infinity counts as
        // negative, not as infinite.
        size_t negative, nans, infinite;
    } rows[] = {
        {"finite positive", 2.5f, 2.5f, 0, 0, 0},
        {"zero", 0.0f, 0.0f, 0, 0, 0},
        {"negative zero", -0.0f, 0.0f, 0, 0, 0},
        {"negative", -3.0f, 0.0f, 1, 0, 0},
        {"smallest denormal", std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::denorm_min(), 0, 0, 0},
        {"largest finite", std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), 0, 0, 0},
        {"NaN", nan, 0.0f, 0, 1, 0},
        {"-infinity", -inf, 0.0f, 1, 0, 0},
        {"+infinity", inf, 7.0f, 0, 0, 1},
    };
    for (const Row& r : rows) {
        for (int channels : {3, 4}) {
            std::vector<float> in(size_t(2) * channels, 1.0f);
            in[0] = r.in;
            // The second pixel's green: in[4] with three channels and in[5] with four, but out[5]
            // in both cases.
            in[channels + 1] = 7.0f;
            if (channels == 4) in[3] = in[7] = nan;  // the fourth is ignored
            // No expected value is -1, so a component left unwritten shows.
            std::vector<float> out(8, -1.0f);
            const FloatPixelCounts c = copyFloatPixels(in.data(), channels, 2, out.data());
            EXPECT_EQ(out[0], r.out) << r.name << ", " << channels << " channels";
            // -0.0f == 0.0f holds, so only the sign bit tells them apart.
            EXPECT_FALSE(std::signbit(out[0])) << r.name;
            EXPECT_EQ(out[1], 1.0f) << r.name;
            EXPECT_EQ(out[3], 1.0f) << r.name;
            EXPECT_EQ(out[5], 7.0f) << r.name;
            EXPECT_EQ(out[7], 1.0f) << r.name;
            EXPECT_EQ(c.negative, r.negative) << r.name;
            EXPECT_EQ(c.nan, r.nans) << r.name;
            EXPECT_EQ(c.infinite, r.infinite) << r.name;
        }
    }
}

TEST(FloatPixels, InfinityTakesTheLargestFiniteComponentOrZero) {
    const float in[6] = {inf, 4.0f, nan, inf, -2.0f, 9.5f};
    float out[8];
    FloatPixelCounts c = copyFloatPixels(in, 3, 2, out);
    EXPECT_EQ(out[0], 9.5f);
    EXPECT_EQ(out[4], 9.5f);
    // Two infinities, one NaN and the -2.
    EXPECT_EQ(c.replaced(), 4u);

    // With no finite component to take, +infinity falls back to 0.
    const float none[3] = {inf, nan, -inf};
    c = copyFloatPixels(none, 3, 1, out);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(out[2], 0.0f);
    EXPECT_EQ(c.replaced(), 3u);
}

}  // namespace
