// Brush mask painting on the real device: the footprint of one point, the capsule
// between two points of a stroke, erase and paint limits, the drawn region, and
// where a stroke begins.
#include <cmath>
#include <limits>

#include "common/eager_fills.h"
#include "processor/paint_fixture.h"

namespace {

class PaintTest : public EditTest {};

TEST_F(PaintTest, SinglePointIsASoftDiscAndDrawsTheWholeMaskOnce) {
    // The point's own passes, without the mask's fill held back until it.
    const ScopedEagerFills eager;
    load(100, 100);
    paint(50.5f, 50.5f, 10.0f, 1.0f, 1.0f);
    const uint64_t texelsBefore = GpuOps::counters().texelsWritten;
    EXPECT_EQ(process(), 1u);
    EXPECT_EQ(GpuOps::counters().texelsWritten - texelsBefore, 100u * 100u);

    const std::vector<float> m = mask();
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            const float d2 = distance2(i, j, 50.5f, 50.5f);
            const float expected = d2 < 100.0f ? 1.0f - d2 / 100.0f : 0.0f;
            ASSERT_NEAR(at(m, i, j), expected, HalfTolerance) << i << "," << j;
        }
    }
    EXPECT_EQ(at(m, 50, 50), 1.0f);
    EXPECT_EQ(p.stroke.segments, 1);
    EXPECT_EQ(p.stroke.lastApplyMode, -1);
    EXPECT_EQ(p.stroke.dlength, 0.0f);
}

TEST_F(PaintTest, SoftnessHalfKeepsTheFullValueInTheCore) {
    load(100, 100);
    paint(50.5f, 50.5f, 10.0f, 0.5f, 1.0f);
    process();
    const std::vector<float> m = mask();
    int core = 0;
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            const float d2 = distance2(i, j, 50.5f, 50.5f);
            if (d2 <= 50.0f) {
                ASSERT_EQ(at(m, i, j), 1.0f) << i << "," << j;
                ++core;
            } else {
                ASSERT_NEAR(at(m, i, j), footprint(d2, 10.0f, 0.5f), HalfTolerance) << i << "," << j;
            }
        }
    }
    EXPECT_GT(core, 140);  // about pi * 50 pixels
}

// Softness of 0 or less, or so small that its inverse fade width overflows: one hard
// disc, never a NaN or an infinity.
TEST_F(PaintTest, DegenerateSoftnessGivesAHardDisc) {
    const float softnesses[] = {0.0f, -1.0f, 1e-45f, 1e-38f, -std::numeric_limits<float>::denorm_min()};
    load(40, 40);
    for (float softness : softnesses) {
        SCOPED_TRACE(softness);
        p.brushClearMask(MASK_DISCARD);
        paint(20.25f, 20.5f, 6.0f, softness, 0.75f);  // no pixel centre lies on the edge
        process();
        EXPECT_TRUE(std::isfinite(p.stroke.iradius2));
        EXPECT_LE(p.stroke.iradius2, 1e38f);
        const std::vector<float> m = mask();
        for (int j = 0; j < height; ++j) {
            for (int i = 0; i < width; ++i) {
                const float expected = distance2(i, j, 20.25f, 20.5f) < 36.0f ? 0.75f : 0.0f;
                ASSERT_EQ(at(m, i, j), expected) << i << "," << j;
            }
        }
    }
}

TEST_F(PaintTest, TwoPointsPaintACapsuleAndDrawOnlyTheUnionOfTheirBoxes) {
    const ScopedEagerFills eager;
    load(48, 24);
    paint(10.5f, 10.5f, 4.0f);
    process();
    EXPECT_EQ(p.stroke.dirtyRect.x0, 5);
    EXPECT_EQ(p.stroke.dirtyRect.y0, 5);
    EXPECT_EQ(p.stroke.dirtyRect.x1, 15);
    EXPECT_EQ(p.stroke.dirtyRect.y1, 15);

    paint(30.5f, 10.5f, 4.0f);
    const uint64_t texelsBefore = GpuOps::counters().texelsWritten;
    EXPECT_EQ(process(), 1u);
    // Union of (5, 5)-(15, 15) and the segment box (5, 5)-(35, 15).
    EXPECT_EQ(GpuOps::counters().texelsWritten - texelsBefore, 30u * 10u);
    EXPECT_FLOAT_EQ(p.stroke.dx, -1.0f);
    EXPECT_FLOAT_EQ(p.stroke.dy, 0.0f);
    EXPECT_FLOAT_EQ(p.stroke.dlength, 20.0f);
    EXPECT_EQ(p.stroke.segments, 2);

    const std::vector<float> m = mask();
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            const float cx = std::fmin(std::fmax(i + 0.5f, 10.5f), 30.5f);
            const float d2 = distance2(i, j, cx, 10.5f);
            const float expected = d2 < 16.0f ? 1.0f - d2 / 16.0f : 0.0f;
            ASSERT_NEAR(at(m, i, j), expected, HalfTolerance) << i << "," << j;
            if (d2 < 16.0f) {
                ASSERT_GT(at(m, i, j), 0.0f) << i << "," << j;
            }
        }
    }
}

// Both buffers stay in step: a long stroke of many short segments leaves the mask
// equal to the union of its capsules.
TEST_F(PaintTest, ManySegmentsAccumulateInBothBuffers) {
    load(64, 32);
    for (int k = 0; k <= 10; ++k) paint(8.5f + 4.0f * k, 16.5f, 3.0f, 0.0f, 1.0f);
    process();
    EXPECT_EQ(p.stroke.segments, 11);
    const std::vector<float> m = mask();
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            const float cx = std::fmin(std::fmax(i + 0.5f, 8.5f), 48.5f);
            const float expected = distance2(i, j, cx, 16.5f) < 9.0f ? 1.0f : 0.0f;
            ASSERT_EQ(at(m, i, j), expected) << i << "," << j;
        }
    }
}

TEST_F(PaintTest, EraseLowersTheFootprintAndLimitsTheDrawnRegion) {
    load(100, 100);
    paint(50.5f, 50.5f, 30.0f, 0.5f, 1.0f);
    process();
    const std::vector<float> painted = mask();

    // A new stroke, so the erase draws the whole mask.
    p.brushClearMask(MASK_END_STROKE);
    erase(50.5f, 50.5f, 10.0f, 0.5f, 0.5f);
    process();
    const std::vector<float> m = mask();
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            const float d2 = distance2(i, j, 50.5f, 50.5f);
            const float limit = 0.5f * (1.0f - footprint(d2, 10.0f, 0.5f));
            const float expected = std::fmin(at(painted, i, j), limit);
            ASSERT_NEAR(at(m, i, j), expected, HalfTolerance) << i << "," << j;
            if (d2 <= 50.0f) {
                ASSERT_EQ(at(m, i, j), 0.0f);
            }
            ASSERT_LE(at(m, i, j), 0.5f);
        }
    }
    EXPECT_EQ(at(m, 50 + 25, 50), 0.5f);  // painted to 1, outside the erase: limited
}

// An erase below full intensity changes its whole drawn region, so both buffers must
// be brought up to date over that region: later points of the stroke keep the limit.
TEST_F(PaintTest, AnErasingStrokeKeepsItsLimitAtEveryPoint) {
    load(96, 48);
    paint(48.5f, 24.5f, 40.0f, 0.0f, 1.0f);
    process();
    p.brushClearMask(MASK_END_STROKE);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        erase(20.5f + 6.0f * k, 24.5f, 4.0f, 0.0f, 0.5f);
        process();
        const std::vector<float> m = mask();
        for (int j = 0; j < height; ++j) {
            for (int i = 0; i < width; ++i) {
                const bool painted = distance2(i, j, 48.5f, 24.5f) < 1600.0f;
                const float cx = std::fmin(std::fmax(i + 0.5f, 20.5f), 20.5f + 6.0f * k);
                const bool erased = distance2(i, j, cx, 24.5f) < 16.0f;
                ASSERT_EQ(at(m, i, j), erased ? 0.0f : painted ? 0.5f : 0.0f) << i << "," << j;
            }
        }
    }
}

TEST_F(PaintTest, EraseWithFullIntensityLowersOnlyTheFootprint) {
    load(64, 64);
    paint(32.5f, 32.5f, 30.0f, 0.0f, 1.0f);
    process();
    p.brushClearMask(MASK_END_STROKE);
    erase(20.5f, 32.5f, 5.0f, 0.0f, 1.0f);
    process();
    const std::vector<float> m = mask();
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            const bool inPaint = distance2(i, j, 32.5f, 32.5f) < 900.0f;
            const bool inErase = distance2(i, j, 20.5f, 32.5f) < 25.0f;
            ASSERT_EQ(at(m, i, j), inPaint && !inErase ? 1.0f : 0.0f) << i << "," << j;
        }
    }
}

TEST_F(PaintTest, ALowerIntensityLeavesAPaintedPixelUnchanged) {
    load(64, 64);
    paint(32.5f, 32.5f, 12.0f, 1.0f, 1.0f);
    process();
    const std::vector<float> before = mask();
    p.brushClearMask(MASK_END_STROKE);
    paint(32.5f, 32.5f, 12.0f, 1.0f, 0.3f);
    process();
    // The weaker footprint lies under the stronger one everywhere.
    EXPECT_EQ(mask(), before);
    EXPECT_GT(at(before, 32, 32), 0.3f);
}

TEST_F(PaintTest, BoxesReachingOutsideTheImageChangeOnlyPixelsInside) {
    load(32, 32);
    paint(1.5f, 30.5f, 8.0f, 1.0f, 1.0f);
    paint(-20.0f, 40.0f, 8.0f, 1.0f, 1.0f);   // the capsule leaves the image
    paint(-500.0f, -500.0f, 4.0f, 1.0f, 1.0f);  // wholly outside
    paint(1e6f, -1e6f, 4.0f, 1.0f, 1.0f);      // far away, leaving the image
    process();
    // Absurdly far (the entry points refuse this): the bounds stay in range.
    p.drawStrokePoint({BrushStrokePoint, BRUSH_PAINT, 1e30f, -1e30f, 1.0f, 1.0f, 4.0f});
    EXPECT_EQ(p.stroke.segments, 5);
    const std::vector<float> m = mask();
    ASSERT_EQ(m.size(), 32u * 32u);
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            const float v = at(m, i, j);
            ASSERT_TRUE(std::isfinite(v));
            ASSERT_GE(v, 0.0f);
            ASSERT_LE(v, 1.0f);
        }
    }
    // The first point's disc and the capsule to (-20, 40), nothing else.
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            const float px = i + 0.5f - 1.5f, py = j + 0.5f - 30.5f;
            const float ux = -21.5f, uy = 9.5f;
            const float len = std::sqrt(ux * ux + uy * uy);
            const float t = std::fmin(std::fmax((px * ux + py * uy) / len, 0.0f), len);
            const float qx = px - ux / len * t, qy = py - uy / len * t;
            const float expected = footprint(qx * qx + qy * qy, 8.0f, 1.0f);
            ASSERT_NEAR(at(m, i, j), expected, HalfTolerance) << i << "," << j;
        }
    }
}

TEST_F(PaintTest, APointThatWouldPutANaNIntoTheMaskIsNotDrawn) {
    load(32, 32);
    paint(16.5f, 16.5f, 5.0f);
    process();
    const std::vector<float> before = mask();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const BrushEvent bad[] = {
        {BrushStrokePoint, BRUSH_PAINT, nan, 16.5f, 1.0f, 1.0f, 5.0f},
        {BrushStrokePoint, BRUSH_PAINT, 16.5f, inf, 1.0f, 1.0f, 5.0f},
        {BrushStrokePoint, BRUSH_PAINT, 16.5f, 16.5f, nan, 1.0f, 5.0f},
        {BrushStrokePoint, BRUSH_PAINT, 16.5f, 16.5f, 1.0f, 1.0f, nan},
        {BrushStrokePoint, BRUSH_PAINT, 16.5f, 16.5f, 1.0f, 1.0f, 0.0f},
        {BrushStrokePoint, BRUSH_PAINT, 16.5f, 16.5f, 1.0f, 1.0f, 3e19f},
    };
    const uint64_t draws = GpuOps::counters().draws;
    for (const BrushEvent& e : bad) p.drawStrokePoint(e);
    EXPECT_EQ(GpuOps::counters().draws, draws);
    EXPECT_EQ(mask(), before);
    EXPECT_EQ(p.stroke.segments, 1);

    // A softness that is not a number fades nowhere: a hard disc.
    const BrushEvent nanSoftness = {BrushStrokePoint, BRUSH_PAINT, 16.5f, 16.5f, 1.0f, nan, 8.0f};
    p.drawStrokePoint(nanSoftness);
    const std::vector<float> m = mask();
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i)
            ASSERT_EQ(at(m, i, j), distance2(i, j, 16.5f, 16.5f) < 64.0f ? 1.0f : at(before, i, j));
}

TEST_F(PaintTest, APointAfterAnApplyStartsANewStroke) {
    const ScopedEagerFills eager;
    load(80, 40);
    p.live.brush.bandScaleMin = 1.0f;
    p.live.brush.bandScaleMax = 4.0f;
    paint(20.5f, 20.5f, 5.0f);
    p.brushApplyMask(APPLY_INCREASE);
    process();
    EXPECT_LT(p.stroke.dlength, 0.0f);

    paint(60.5f, 20.5f, 5.0f);
    const uint64_t texelsBefore = GpuOps::counters().texelsWritten;
    EXPECT_EQ(process(), 1u);
    EXPECT_EQ(GpuOps::counters().texelsWritten - texelsBefore, 80u * 40u);
    const std::vector<float> m = mask();
    EXPECT_EQ(at(m, 40, 20), 0.0f);  // no capsule between the two points
    EXPECT_EQ(at(m, 20, 20), 1.0f);
    EXPECT_EQ(at(m, 60, 20), 1.0f);
}

TEST_F(PaintTest, EndOfStrokeSeparatesTwoPoints) {
    const ScopedEagerFills eager;
    load(80, 40);
    paint(20.5f, 20.5f, 5.0f);
    ASSERT_TRUE(p.brushClearMask(MASK_END_STROKE));
    paint(60.5f, 20.5f, 5.0f);
    const uint64_t texelsBefore = GpuOps::counters().texelsWritten;
    EXPECT_EQ(process(), 2u);
    // Both points drew the whole mask.
    EXPECT_EQ(GpuOps::counters().texelsWritten - texelsBefore, 2u * 80u * 40u);
    const std::vector<float> m = mask();
    EXPECT_EQ(at(m, 40, 20), 0.0f);
    EXPECT_EQ(at(m, 20, 20), 1.0f);
    EXPECT_EQ(at(m, 60, 20), 1.0f);
    EXPECT_EQ(p.stroke.segments, 2);
}

}  // namespace

// Painting never lowers the mask, also when the radius changes within a stroke: each
// segment is drawn with its new radius along its whole length, so the region drawn and
// the region the other buffer must catch up on have to cover that. Each row is one
// stroke, processed after every point; the mask may only grow.
TEST_F(PaintTest, ARadiusChangingWithinAStrokeNeverLowersTheMask) {
    struct Point {
        float x, y, r;
        bool processAfter;
    };
    const std::vector<std::vector<Point>> strokes = {
        // Growing after a smaller one: the pixel (24, 27) went from 1 to 0.
        {{20.5f, 30.5f, 4, false}, {24.5f, 20.5f, 2, false}, {22.5f, 14.5f, 8, true}, {22.5f, 13.5f, 1, true}},
        {{10.5f, 10.5f, 1, true}, {30.5f, 12.5f, 9, true}, {32.5f, 30.5f, 2, true}, {12.5f, 34.5f, 12, true}},
        {{40.5f, 40.5f, 12, true}, {30.5f, 30.5f, 1, true}, {20.5f, 36.5f, 6, true}, {20.5f, 37.5f, 1, true}},
    };
    for (size_t s = 0; s < strokes.size(); ++s) {
        load(64, 56);
        for (float softness : {0.0f, 1.0f}) {
            std::vector<float> before = mask();
            for (const Point& pt : strokes[s]) {
                paint(pt.x, pt.y, pt.r, softness);
                if (!pt.processAfter) continue;
                process();
                const std::vector<float> after = mask();
                int lowered = 0;
                for (size_t i = 0; i < after.size(); ++i) lowered += after[i] < before[i];
                EXPECT_EQ(lowered, 0) << "stroke " << s << ", softness " << softness << ", point (" << pt.x << ", "
                                      << pt.y << ") r " << pt.r;
                before = after;
            }
            ASSERT_TRUE(p.brushClearMask(MASK_END_STROKE));
        }
    }
    // The reported pixel keeps the value 1 it was painted to.
    load(64, 56);
    paint(20.5f, 30.5f, 4, 0.0f);
    paint(24.5f, 20.5f, 2, 0.0f);
    paint(22.5f, 14.5f, 8, 0.0f);
    process();
    EXPECT_EQ(at(mask(), 24, 27), 1.0f);
    paint(22.5f, 13.5f, 1, 0.0f);
    process();
    EXPECT_EQ(at(mask(), 24, 27), 1.0f);
}
