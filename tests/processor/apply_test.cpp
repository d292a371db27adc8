// The processing step and the apply on the real device: which bands an apply edits
// and by how much, when a repeated apply is skipped, restore, discard, the default
// band range, the rebuild of the decomposition for a halo scale, and the band weights.
#include <cmath>
#include <limits>

#include "processor/paint_fixture.h"

namespace {

// Each test starts from a freshly loaded image, queues strokes and applies on p, and sees their
// effect only after process() has run. Expected scales are written as functions of the mask value
// read back, so no test depends on the exact brush profile.
class ApplyTest : public EditTest {
protected:
    static const int Size = 128;  // bandCount 6: bands of 1 to 16 pixels and the residual

    // The copy of the result has to be taken here, before a test paints, because later applies
    // redraw resultLuminance. The band count is asserted because the tests address bands 4 and 5
    // by index as the coarse band and the residual.
    void SetUp() override {
        EditTest::SetUp();
        load(Size, Size);
        ASSERT_EQ(p.bandCount, 6);
        unedited = readFloats(p.resultLuminance);
    }

    void paintDisc() { paint(64.5f, 64.5f, 20.0f, 1.0f, 1.0f); }

    // Every scale of band i equals expected(mask value), within half precision.
    template <typename F>
    void expectScales(int i, F expected) {
        // Adds the band index to a failure message. A failed ASSERT leaves only this helper, so
        // the calling test goes on to its next band.
        SCOPED_TRACE(i);
        const std::vector<float> m = mask();
        const std::vector<float> s = scales(i);
        ASSERT_EQ(s.size(), m.size());
        // Half floats are 2^-10 apart in [1, 2) and 2^-9, about 0.00195, in [2, 4), so the
        // tolerance is roughly one storage step for scales up to 4.
        for (size_t k = 0; k < s.size(); ++k) ASSERT_NEAR(s[k], expected(m[k]), 2e-3f) << k;
    }

    // resultLuminance equals the sum of the bands times their current scales.
    void expectReconstructed() {
        const std::vector<float> result = readFloats(p.resultLuminance);
        std::vector<double> sum(result.size(), 0.0);
        for (int i = 0; i < p.bandCount; ++i) {
            const std::vector<float> b = band(i);
            const std::vector<float> s = scales(i);
            // Summed in double, so the difference from the result comes from the stored values and
            // the device's arithmetic, not from this loop.
            for (size_t k = 0; k < sum.size(); ++k) sum[k] += double(b[k]) * s[k];
        }
        // Every partial sum is stored in 16 bits, rounded towards zero.
        for (size_t k = 0; k < sum.size(); ++k) ASSERT_NEAR(result[k], sum[k], 5e-3 * (1.0 + std::fabs(sum[k]))) << k;
    }

    // resultLuminance right after loading, the reference for texels an edit must leave alone.
    std::vector<float> unedited;
};

// The range 1 to 8 gives bands 0 to 3 full weight, and at the default strength their scale becomes
// 1 + m. Bands 4 and 5 lie outside it and keep 1.
TEST_F(ApplyTest, IncreaseOverBandsOneToEightRaisesTheirScalesByTheMask) {
    p.live.brush.bandScaleMin = 1.0f;
    p.live.brush.bandScaleMax = 8.0f;
    paintDisc();
    p.brushApplyMask(APPLY_INCREASE);
    process();
    EXPECT_EQ(p.stroke.lastApplyMode, APPLY_INCREASE);
    EXPECT_LT(p.stroke.dlength, 0.0f);
    for (int i = 0; i <= 3; ++i) expectScales(i, [](float m) { return 1.0f + m; });
    for (int i = 4; i <= 5; ++i) expectScales(i, [](float) { return 1.0f; });
    expectReconstructed();

    // Unchanged where nothing is painted; more local contrast where it is.
    const std::vector<float> m = mask();
    const std::vector<float> result = readFloats(p.resultLuminance);
    const std::vector<float> coarse4 = band(4), coarse5 = band(5);
    double before = 0.0, after = 0.0;
    for (size_t k = 0; k < m.size(); ++k) {
        if (m[k] == 0.0f) {
            ASSERT_NEAR(result[k], unedited[k], 4e-3f) << k;
        }
        if (m[k] > 0.9f) {
            // Bands 4 and 5 keep scale 1, so subtracting them leaves only the edited detail. That
            // detail is multiplied by 1 + m, which exceeds 1.9 where m > 0.9; the factor 1.8
            // checked below leaves room for rounding.
            const double coarse = double(coarse4[k]) + coarse5[k];
            before += std::fabs(unedited[k] - coarse);
            after += std::fabs(result[k] - coarse);
        }
    }
    EXPECT_GT(after, 1.8 * before);
}

// A return value of 0 from process() stands for a skipped apply. Each changed setting is tried
// after an apply that was skipped or settled, so the work that follows can be put down to that
// change alone.
TEST_F(ApplyTest, ARepeatedApplyIsSkippedUntilItsSettingsChange) {
    p.live.brush.bandScaleMin = 1.0f;
    p.live.brush.bandScaleMax = 8.0f;
    paintDisc();
    p.brushApplyMask(APPLY_INCREASE);
    EXPECT_GT(process(), 0u);

    p.brushApplyMask(APPLY_INCREASE);
    EXPECT_EQ(process(), 0u);
    // Still 1 + m: the second request did not add another m.
    expectScales(0, [](float m) { return 1.0f + m; });

    // Lifting the pen changes nothing the skip test looks at.
    p.brushClearMask(MASK_END_STROKE);
    p.brushApplyMask(APPLY_INCREASE);
    // Read before process() so that the comparison below shows a skipped apply leaves the mask as
    // it was.
    const std::vector<float> maskBefore = mask();
    EXPECT_EQ(process(), 0u);
    EXPECT_EQ(p.stroke.lastApplyMode, APPLY_INCREASE);
    EXPECT_EQ(mask(), maskBefore);

    // A new strength: computed afresh from the committed scales, not added up.
    p.live.brush.brushStrength = 2.0f;
    p.brushApplyMask(APPLY_INCREASE);
    EXPECT_GT(process(), 0u);
    // At m = 1 this is 3, the committed 1 plus 2. Starting from the current scale of 2 would give
    // 4.
    for (int i = 0; i <= 3; ++i) expectScales(i, [](float m) { return 1.0f + 2.0f * m; });
    expectReconstructed();

    // The spare flag counts among the brush settings.
    p.brushApplyMask(APPLY_INCREASE);
    EXPECT_EQ(process(), 0u);
    p.live.brush.spareFlagB = true;
    p.brushApplyMask(APPLY_INCREASE);
    EXPECT_GT(process(), 0u);
    // The flag forces a new computation but does not enter the scale, so the values stay those of
    // strength 2.
    expectScales(0, [](float m) { return 1.0f + 2.0f * m; });

    // So does the mode.
    p.brushApplyMask(APPLY_DECREASE);
    EXPECT_GT(process(), 0u);
    // The strength is still 2 and a decrease takes a tenth of it: 1 - 0.1 * 2 * m.
    expectScales(0, [](float m) { return 1.0f - 0.2f * m; });
}

TEST_F(ApplyTest, DecreaseLowersByATenthOfTheWeightedStrength) {
    p.live.brush.bandScaleMin = 3.0f;  // weights 0, 0.5, 1, 1, 1 and the residual 0
    p.live.brush.bandScaleMax = 24.0f;
    paintDisc();
    p.brushApplyMask(0);
    process();
    // The lower end 3 lies halfway between the band sizes 2 and 4, so band 1 gets (4 - 3) / (4 -
    // 2) = 0.5. The upper end 24 lies halfway between 16 and 32, but index 5 is the residual here
    // and gets 0 instead of a ramp value.
    const float weights[] = {0.0f, 0.5f, 1.0f, 1.0f, 1.0f, 0.0f};
    for (int i = 0; i < 6; ++i) {
        const float w = weights[i];
        expectScales(i, [w](float m) { return 1.0f - 0.1f * w * m; });
    }
    expectReconstructed();
}

TEST_F(ApplyTest, DecreaseNeverGoesBelowTheSmallestScale) {
    p.live.brush.bandScaleMin = 1.0f;
    p.live.brush.bandScaleMax = 2.0f;
    p.live.brush.brushStrength = 1e30f;
    paintDisc();
    p.brushApplyMask(APPLY_DECREASE);
    process();
    // With a strength of 1e30 even a faint mask value drives the scale far below zero, so every
    // painted texel ends at the lower limit and unpainted ones keep 1.
    expectScales(0, [](float m) { return m > 0.0f ? 0.0001f : 1.0f; });

    // An increase as large stays within the half-float range.
    p.brushApplyMask(APPLY_INCREASE);
    process();
    const std::vector<float> s = scales(0);
    // 65504 is the largest finite half float. An infinite scale would turn a zero band value into
    // NaN in the reconstructed sum. The lower bound of 1 holds because an increase starts from the
    // committed 1.
    for (float v : s) ASSERT_TRUE(std::isfinite(v) && v <= 65504.0f && v >= 1.0f);
}

TEST_F(ApplyTest, RestoreAfterACommitPullsEveryBandTowardsOne) {
    p.live.brush.bandScaleMin = 1.0f;
    p.live.brush.bandScaleMax = 8.0f;
    paintDisc();
    p.brushApplyMask(APPLY_INCREASE);
    // Queued before process(), so one step both carries out the apply and commits it; the reset of
    // lastApplyMode to -1 shows the commit took place.
    p.brushClearMask(MASK_COMMIT);
    process();
    EXPECT_EQ(p.stroke.lastApplyMode, -1);
    expectScales(0, [](float m) { return 1.0f + m; });

    // A committed residual scale away from 1 shows that the residual is restored too.
    std::vector<float> residual(size_t(Size) * Size, 2.0f);
    // Written straight into the committed array, since a restore computes its scales from there;
    // the current scales follow with the next apply.
    ASSERT_TRUE(writeAllFloats(p.committedScales->arrays[5], residual));

    p.brushApplyMask(APPLY_RESTORE);
    process();
    EXPECT_EQ(p.stroke.lastApplyMode, APPLY_RESTORE);
    // Restore moves a committed scale s to s + (1 - s) * m. With s = 1 + m that is 1 + m - m * m:
    // 1.25 at m = 0.5, and exactly 1 at m = 0 and m = 1. The residual, with s = 2, gives 2 - m.
    // The band range is ignored, as band 5 lies outside it.
    for (int i = 0; i <= 3; ++i) expectScales(i, [](float m) { return 1.0f + m - m * m; });
    expectScales(4, [](float) { return 1.0f; });
    expectScales(5, [](float m) { return 2.0f - m; });
    expectReconstructed();
}

TEST_F(ApplyTest, DiscardThenApplyRunsOnceAndShowsTheCommittedState) {
    p.live.brush.bandScaleMin = 1.0f;
    p.live.brush.bandScaleMax = 8.0f;
    paintDisc();
    p.brushApplyMask(APPLY_INCREASE);
    p.brushClearMask(MASK_DISCARD);
    process();
    EXPECT_EQ(p.stroke.segments, 0);

    p.brushApplyMask(APPLY_INCREASE);
    // The first apply after a discard has work to do although no stroke was added: it must bring
    // scales and result back to the committed state.
    EXPECT_GT(process(), 0u);
    for (int i = 0; i < 6; ++i) expectScales(i, [](float) { return 1.0f; });
    const std::vector<float> result = readFloats(p.resultLuminance);
    for (size_t k = 0; k < result.size(); ++k) ASSERT_NEAR(result[k], unedited[k], 4e-3f) << k;

    p.brushApplyMask(APPLY_INCREASE);
    EXPECT_EQ(process(), 0u);  // no stroke since the discard
}

// No band range is set here, so neither direction may edit any band. The scales are compared
// exactly because 1 has an exact half-float form.
TEST_F(ApplyTest, TheDefaultBandRangeChangesNothing) {
    paintDisc();
    p.brushApplyMask(APPLY_INCREASE);
    process();
    paint(30.5f, 30.5f, 10.0f);
    p.brushApplyMask(APPLY_DECREASE);
    process();
    for (int i = 0; i < 6; ++i) {
        const std::vector<float> s = scales(i);
        for (float v : s) ASSERT_EQ(v, 1.0f);
    }
    const std::vector<float> result = readFloats(p.resultLuminance);
    for (size_t k = 0; k < result.size(); ++k) ASSERT_NEAR(result[k], unedited[k], 4e-3f) << k;
}

TEST_F(ApplyTest, ANegativeHaloScaleRebuildsTheBandsOnce) {
    std::vector<std::vector<float>> original;
    // Copied before the first process(), because the rebuild overwrites the band arrays.
    for (int i = 0; i < 6; ++i) original.push_back(band(i));

    p.live.brush.haloScale = -0.5f;
    p.live.brush.bandScaleMin = 1.0f;
    p.live.brush.bandScaleMax = 8.0f;
    paintDisc();
    p.brushApplyMask(APPLY_INCREASE);
    process();

    const std::vector<float> m = mask();
    const std::vector<float> alpha = readFloats(p.alphaMap);
    for (size_t k = 0; k < m.size(); ++k) {
        // The exponent drops from 0.8 where nothing is painted to 0.3 at m = 1, so the lower limit
        // of 0.1 is not reached with this halo scale.
        ASSERT_NEAR(alpha[k], std::fmax(0.8f - 0.5f * m[k], 0.1f), 2e-3f) << k;
    }
    // The bands changed and still add up to the log luminance.
    std::vector<std::vector<float>> rebuilt;
    double change = 0.0;
    for (int i = 0; i < 6; ++i) {
        rebuilt.push_back(band(i));
        for (size_t k = 0; k < m.size(); ++k) change = std::fmax(change, std::fabs(rebuilt[i][k] - original[i][k]));
    }
    EXPECT_GT(change, 1e-2);
    const std::vector<float> logLuminance = readFloats(p.logLuminance);
    for (size_t k = 0; k < m.size(); ++k) {
        double sum = 0.0;
        for (int i = 0; i < 6; ++i) sum += rebuilt[i][k];
        ASSERT_NEAR(sum, logLuminance[k], 2.5e-2) << k;  // as for the original bands: 16-bit storage
    }
    expectReconstructed();

    // New strokes and the same halo scale: the scales follow, the bands stay.
    paint(30.5f, 30.5f, 10.0f);
    p.brushApplyMask(APPLY_INCREASE);
    process();
    // Exact equality, since a second decomposition with the grown mask would change the exponents
    // around the new stroke and with them the bands.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(band(i), rebuilt[i]) << i;
    EXPECT_EQ(readFloats(p.alphaMap), alpha);
    expectScales(0, [](float v) { return 1.0f + v; });
    // Makes sure the second stroke reached the scales; the check above would also pass if the mask
    // had not grown.
    EXPECT_GT(at(scales(0), 30, 30), 1.9f);
}

// Runs without the fixture, so no image is loaded. process() must then return before it takes over
// the live settings: saturation keeps 0.7 and the display scale ignores the new maximum.
TEST(ProcessStep, WithoutAnInputNothingChanges) {
    Processor p;
    p.live.saturation = 0.1f;
    p.live.displayLogMax = 1.0f;
    const float scale = p.lumScale;
    EXPECT_EQ(p.process(), 0);
    EXPECT_EQ(p.settings.saturation, 0.7f);
    EXPECT_EQ(p.lumScale, scale);
}

TEST_F(ApplyTest, TheDisplayMappingFollowsTheRangeAndStaysFinite) {
    struct Case {
        float logMin, logMax, scale;
    };
    // The scale is 2.3 / (logMax - logMin), limited to a magnitude of 1e6. For 2 and 0 it is 2.3 /
    // -2 = -1.15, so a reversed range keeps its negative sign. 1 + 1e-7 rounds to the next float
    // above 1, and the quotient of about 1.9e7 is cut to 1e6; a zero difference counts as
    // positive.
    const Case cases[] = {
        {0.0f, std::log10(200.0f), 2.3f / std::log10(200.0f)},
        {0.5f, 1.5f, 2.3f},
        {1.0f, 1.0f, 1e6f},
        {1.0f, 1.0f + 1e-7f, 1e6f},
        {1.0f + 1e-7f, 1.0f, -1e6f},
        {2.0f, 0.0f, -1.15f},
    };
    for (const Case& c : cases) {
        p.live.displayLogMin = c.logMin;
        p.live.displayLogMax = c.logMax;
        process();
        EXPECT_FLOAT_EQ(p.lumScale, c.scale) << c.logMin << " " << c.logMax;
        EXPECT_EQ(p.lumMin, c.logMin);
    }
}

// A band size range from a to b in pixels and the weights it gives nine bands: sizes 1, 2, 4 up to
// 128, then the residual.
struct WeightCase {
    float a, b;
    float expected[9];
};

TEST(BandWeights, FollowTheBandSizeRange) {
    // A weight falls linearly from 1 at a band's own size to 0 at the neighbouring size. For a = b
    // = 6, band 2 (size 4) gets (8 - 6) / 4 = 0.5 from the lower end and band 3 (size 8) gets (6 -
    // 4) / 4 = 0.5 from the upper one. Reversed ranges and NaN ends give 0 throughout.
    const WeightCase cases[] = {
        {4.0f, 16.0f, {0, 0, 1, 1, 1, 0, 0, 0, 0}},
        {3.0f, 24.0f, {0, 0.5f, 1, 1, 1, 0.5f, 0, 0, 0}},
        {1.0f, 1000.0f, {1, 1, 1, 1, 1, 1, 1, 1, 0}},
        {0.0f, 0.0f, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {0.0f, 0.25f, {0.25f, 0, 0, 0, 0, 0, 0, 0, 0}},   // 0 < b < 1: band 0 gets b
        {0.5f, 0.75f, {0.75f, 0, 0, 0, 0, 0, 0, 0, 0}},
        {6.0f, 6.0f, {0, 0, 0.5f, 0.5f, 0, 0, 0, 0, 0}},  // between two bands: both ramps
        {16.0f, 4.0f, {0, 0, 0, 0, 0, 0, 0, 0, 0}},       // reversed range
        {-5.0f, 2.0f, {1, 1, 0, 0, 0, 0, 0, 0, 0}},
        {std::numeric_limits<float>::quiet_NaN(), 8.0f, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {1.0f, std::numeric_limits<float>::quiet_NaN(), {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // Infinite ends: no limit on that side (the residual is never edited).
        {1.0f, std::numeric_limits<float>::infinity(), {1, 1, 1, 1, 1, 1, 1, 1, 0}},
        {3.0f, std::numeric_limits<float>::infinity(), {0, 0.5f, 1, 1, 1, 1, 1, 1, 0}},
        {-std::numeric_limits<float>::infinity(), 2.0f, {1, 1, 0, 0, 0, 0, 0, 0, 0}},
        {-std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(), {1, 1, 1, 1, 1, 1, 1, 1, 0}},
        {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(), {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {0.0f, -std::numeric_limits<float>::infinity(), {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const WeightCase& c : cases) {
        float w[Processor::MaxBands];
        // A value no weight can take, so an entry left unwritten or written past the count shows
        // up.
        for (float& v : w) v = -7.0f;
        Processor::bandWeights(9, c.a, c.b, w);
        for (int i = 0; i < 9; ++i) {
            EXPECT_TRUE(std::isfinite(w[i]) && w[i] >= 0.0f && w[i] <= 1.0f) << c.a << " " << c.b << " " << i;
            EXPECT_FLOAT_EQ(w[i], c.expected[i]) << "a=" << c.a << " b=" << c.b << " band " << i;
        }
        EXPECT_EQ(w[9], -7.0f);  // only count values are written
    }
}

TEST(BandWeights, FinestBandStaysWithinZeroAndOneForEveryUpperEnd) {
    // 1/64 is a power of two, so the steps add up without rounding and the loop includes b = 1
    // itself.
    for (float b = 0.0f; b <= 1.0f; b += 1.0f / 64.0f) {
        float w[2];
        Processor::bandWeights(2, 0.0f, b, w);
        EXPECT_FLOAT_EQ(w[0], b);
        EXPECT_EQ(w[1], 0.0f);
    }
}

}  // namespace
