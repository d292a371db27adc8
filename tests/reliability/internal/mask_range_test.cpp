// Whatever the brush points, the mask holds values in [0, 1] only, and the scales an
// apply derives from it stay finite and positive where the scale shader writes them.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "host.h"
#include "array_checks.h"
#include "kernel/array.h"
#include "lumabrush.h"
#include "multiscale/pyramid.h"
#include "processor/processor.h"

using namespace rel;

namespace {

const int W = 40;
const int H = 30;

// Filled by position in the table below, so the field order matters: mode, x, y, radius, softness,
// intensity.
struct Point {
    int mode;
    float x, y, radius, softness, intensity;
};

TEST(MaskRange, ExtremePointsKeepTheMaskWithinZeroAndOne) {
    ASSERT_TRUE(GpuOps::init(0));
    Processor p;
    const Bytes image = patternImage(W, H);
    ASSERT_TRUE(p.setLdrImage(image.data(), W, H));
    // Both limits are finite, but a product of the two 1e30 values would exceed the float maximum
    // of about 3.4e38.
    p.setFloatParam(FLOAT_BAND_SCALE_MIN, 0.0f);
    p.setFloatParam(FLOAT_BAND_SCALE_MAX, 1e30f);
    p.setFloatParam(FLOAT_BRUSH_STRENGTH, 1e30f);

    // float(INT_MAX) rounds up to 2147483648, one more than an int can hold. The last point lies
    // just inside the 40 by 30 image.
    const std::vector<Point> points = {
        {BRUSH_PAINT, 20.0f, 15.0f, 8.0f, 0.5f, 1e30f},
        {BRUSH_PAINT, 20.0f, 15.0f, float(INT_MAX), 0.0f, kMax},
        {BRUSH_ERASE, 20.0f, 15.0f, float(INT_MAX), kMax, kDenorm},
        {BRUSH_PAINT, 5.0f, 5.0f, 3.0f, -kMax, 1.0f},
        {BRUSH_PAINT, 1e9f, -1e9f, 5.0f, 0.5f, 1.0f},
        {BRUSH_PAINT, -1e9f, 1e9f, 60.0f, 1e-30f, 1.0f},
        {INT_MIN, 10.0f, 10.0f, 4.0f, 5.0f, 0.5f},
        {BRUSH_PAINT, kDenorm, -0.0f, 1.0f, kDenorm, kDenorm},
        {BRUSH_PAINT, 39.99f, 29.99f, 1e8f, 1.0f, 1.0f},
    };
    // Nothing here resets the mask or reloads the image, so each point meets the state its
    // predecessors left.
    for (size_t k = 0; k < points.size(); ++k) {
        SCOPED_TRACE("point " + std::to_string(k));
        const Point& q = points[k];
        p.brushAddToMask(q.mode, q.x, q.y, q.radius, q.softness, q.intensity);
        p.process();
        const std::vector<float> mask = readFloats(p.brushMask);
        // Without this an empty read would skip the loop below and pass.
        ASSERT_EQ(mask.size(), size_t(W) * H);
        // Written as a positive range test so that NaN, for which both comparisons are false,
        // fails too.
        for (size_t i = 0; i < mask.size(); ++i) ASSERT_TRUE(mask[i] >= 0.0f && mask[i] <= 1.0f) << i << ": " << mask[i];
        // Even points decrease and odd ones increase, starting with a decrease at point 0.
        p.brushApplyMask(k % 2 ? APPLY_INCREASE : APPLY_DECREASE);
        p.process();
        for (int b = 0; b < p.currentScales->count; ++b) {
            const std::vector<float> s = readFloats(p.currentScales->arrays[b]);
            for (size_t i = 0; i < s.size(); ++i)
                ASSERT_TRUE(std::isfinite(s[i]) && s[i] > 0.0f) << "band " << b << " at " << i << ": " << s[i];
        }
        EXPECT_EQ(nonFiniteArrays(), "");
    }
}

}  // namespace
