// Band reconstruction, plain and with contrast compression, and the stack moves of
// commit and discard.
#include <gtest/gtest.h>

#include <cmath>

#include "processor_fixture.h"

using namespace proc_test;

namespace {

// Checks Processor::reconstruct() against sums worked out on the host, then checks the copies made
// by commitEdits() and discardEdits(). A test loads an image with setLdr(), which settles
// bandCount, then writes the scale arrays directly. It calls plainResult() or compressedResult(),
// which pick the mode, run the reconstruction and read resultLuminance back. The load must come
// first, because the loops over the stacks use the bandCount of the current image. The mode and
// strength set by these helpers stay in p.settings for later calls.
class ReconstructTest : public ProcessorTest {
protected:
    // Scales that differ per band and per pixel, away from 1.
    void editScales() {
        for (int i = 0; i < p.bandCount; ++i) {
            Array* s = p.currentScales->arrays[i];
            std::vector<float> v(size_t(s->width) * s->height);
            // The remainder runs from 0 to 10, so scales lie between 0.25 and 3.25. Pixel 1 of
            // band 0 gets 0.25 + 7 * 0.3 = 2.35, and pixel 0 of band 1 gets 1.15.
            for (size_t j = 0; j < v.size(); ++j) v[j] = 0.25f + float((j * 7 + size_t(i) * 3) % 11) * 0.3f;
            // A failed ASSERT leaves only this helper, not the test that called it, and it needs
            // the helper to return void.
            ASSERT_TRUE(writeAllFloats(s, v));
        }
    }

    // bands[i] x currentScales[i], summed on the host.
    std::vector<float> expectedSum() {
        std::vector<float> sum;
        for (int i = 0; i < p.bandCount; ++i) {
            const std::vector<float> b = values(builtBand(p, i));
            const std::vector<float> s = values(p.currentScales->arrays[i]);
            // The first band fixes the size of the sum. The bands are added index by index, so
            // they must all have the same number of pixels.
            if (sum.empty()) sum.assign(b.size(), 0.0f);
            for (size_t j = 0; j < b.size(); ++j) sum[j] += b[j] * s[j];
        }
        return sum;
    }

    std::vector<float> plainResult() {
        p.settings.brush.compressionMode = false;
        // The fill makes a reconstruction that writes nothing, or only part of the array, show up
        // as -7 in the comparison.
        p.resultLuminance->fill(-7.0f);
        p.reconstruct();
        return values(p.resultLuminance);
    }

    std::vector<float> compressedResult(float k) {
        p.settings.brush.compressionMode = true;
        p.settings.brush.contrastCompression = k;
        p.resultLuminance->fill(-7.0f);
        p.reconstruct();
        return values(p.resultLuminance);
    }
};

// 8 x 8 has two bands, 16 x 16 three, 32 x 24 four: both parities of the ping-pong.
const std::pair<int, int> kSizes[] = {{8, 8}, {16, 16}, {32, 24}};

TEST_F(ReconstructTest, PlainSumMultipliesEveryBandByItsScale) {
    for (const auto& size : kSizes) {
        setLdr(patternImage(size.first, size.second), size.first, size.second);
        editScales();
        const std::vector<float> result = plainResult();
        EXPECT_LT(maxAbsDifference(result, expectedSum()), halfChainTolerance(p.bandCount) * 2.0f)
            << size.first << "x" << size.second;
        // The edit shows: the result is no longer the input's log luminance.
        EXPECT_GT(maxAbsDifference(result, values(p.logLuminance)), 0.05f);
    }
}

TEST_F(ReconstructTest, DoublingTheFinerBandsDoublesTheDetailAroundTheResidual) {
    setLdr(patternImage(32, 24), 32, 24);
    // The last band, the residual, keeps the scale it was loaded with. The expected value below
    // counts it once, so that scale has to be 1.
    for (int i = 0; i < p.bandCount - 1; ++i) p.currentScales->arrays[i]->fill(2.0f);
    const std::vector<float> result = plainResult();
    const std::vector<float> logLum = values(p.logLuminance);
    const std::vector<float> residual = values(builtBand(p, p.bandCount - 1));
    std::vector<float> expected(logLum.size());
    // With D the sum of the finer bands and R the residual, the input is D + R and the result 2D +
    // R, which is R + 2 * (input - R). An input of 1.5 over a residual of 1.0 gives 2.0.
    for (size_t j = 0; j < expected.size(); ++j) expected[j] = residual[j] + 2.0f * (logLum[j] - residual[j]);
    EXPECT_LT(maxAbsDifference(result, expected), 3.0f * halfChainTolerance(p.bandCount));
}

TEST_F(ReconstructTest, CompressionWithoutStrengthEqualsThePlainSum) {
    for (const auto& size : kSizes) {
        setLdr(patternImage(size.first, size.second), size.first, size.second);
        editScales();
        // No current scale is negative, so -3 marks what the compressed pass leaves unwritten. The
        // last check of the loop looks for it in the residual's array.
        p.effectiveScales->fill(-3.0f);
        const std::vector<float> plain = plainResult();
        const std::vector<float> compressed = compressedResult(0.0f);
        EXPECT_LT(maxAbsDifference(plain, compressed), halfChainTolerance(p.bandCount))
            << size.first << "x" << size.second;
        // Every band's effective scale is its current one; the residual's is not written.
        for (int i = 0; i < p.bandCount - 1; ++i) {
            const std::vector<float> effective = values(p.effectiveScales->arrays[i]);
            const std::vector<float> current = values(p.currentScales->arrays[i]);
            const std::vector<float> band = values(builtBand(p, i));
            for (size_t j = 0; j < effective.size(); ++j) {
                // Where the band is below 0.001 its scale hardly moves the sum, so those pixels
                // are not compared. The tolerance is relative: a scale of 3.25 may be off by
                // 0.0065.
                if (std::fabs(band[j]) >= 0.001f) {
                    EXPECT_NEAR(effective[j], current[j], current[j] * 2e-3f) << i << ":" << j;
                }
            }
        }
        EXPECT_EQ(maxOf(values(p.effectiveScales->arrays[p.bandCount - 1])), -3.0f);
    }
}

TEST_F(ReconstructTest, CompressionWithNothingEditedEqualsThePlainSumForAnyStrength) {
    for (const auto& size : kSizes) {
        setLdr(patternImage(size.first, size.second), size.first, size.second);
        const std::vector<float> plain = plainResult();
        for (float k : {0.3f, 1.0f, 4.0f}) {  // 4 is used as 1
            EXPECT_LT(maxAbsDifference(plain, compressedResult(k)), 2.0f * halfChainTolerance(p.bandCount))
                << size.first << "x" << size.second << " k " << k;
        }
    }
}

TEST_F(ReconstructTest, CompressionPullsAnEditedBandTowardsItsOriginalContrast) {
    setLdr(patternImage(32, 24), 32, 24);
    for (int i = 0; i < p.bandCount - 1; ++i) p.currentScales->arrays[i]->fill(3.0f);
    const std::vector<float> plain = plainResult();
    const std::vector<float> half = compressedResult(0.5f);
    const std::vector<float> logLum = values(p.logLuminance);
    // The compressed result lies closer to the unedited image than the plain one.
    double plainDistance = 0.0, compressedDistance = 0.0;
    for (size_t j = 0; j < logLum.size(); ++j) {
        plainDistance += std::fabs(plain[j] - logLum[j]);
        compressedDistance += std::fabs(half[j] - logLum[j]);
    }
    // Both sums run over the same pixels, so they compare without averaging. The strict comparison
    // also fails when both distances are 0, so the plain edit must have had an effect.
    EXPECT_LT(compressedDistance, 0.9 * plainDistance);
    EXPECT_TRUE(allFinite(half));
}

// Scales and ratios at the ends of the half-float range: every output stays finite and
// within +-65504.
TEST_F(ReconstructTest, CompressionStaysFiniteForExtremeScales) {
    setLdr(patternImage(16, 16), 16, 16);
    for (int i = 0; i < p.bandCount; ++i) {
        // Odd bands get a ratio of current to committed scale of 6e8, even ones about 1.7e-9.
        // Neither fits a half float, though each scale does.
        p.currentScales->arrays[i]->fill(i % 2 ? 60000.0f : 0.0001f);
        p.committedScales->arrays[i]->fill(i % 2 ? 0.0001f : 60000.0f);
    }
    for (float k : {0.0f, 0.5f, 1.0f}) {
        const std::vector<float> result = compressedResult(k);
        EXPECT_TRUE(allFinite(result)) << k;
        EXPECT_LE(maxOf(result), 65504.0f);
        EXPECT_GE(minOf(result), -65504.0f);
        for (int i = 0; i < p.bandCount - 1; ++i) {
            EXPECT_TRUE(allFinite(values(p.effectiveScales->arrays[i]))) << k;
            EXPECT_TRUE(allFinite(values(p.originalAverage)));
            EXPECT_TRUE(allFinite(values(p.originalAverageSpare)));
        }
    }
}

TEST_F(ReconstructTest, CommitAndDiscardMoveWholeScaleStacks) {
    setLdr(patternImage(16, 16), 16, 16);
    const int n = p.bandCount;
    // Plain mode: current becomes committed; a discard brings it back.
    p.settings.brush.compressionMode = false;
    for (int i = 0; i < n; ++i) p.currentScales->arrays[i]->fill(2.0f);
    p.alphaMap->fill(0.5f);
    p.commitEdits();
    EXPECT_EQ(p.stroke.lastApplyMode, -1);
    EXPECT_LT(p.stroke.dlength, 0.0f);
    for (int i = 0; i < n; ++i) EXPECT_EQ(maxOf(values(p.committedScales->arrays[i])), 2.0f);
    EXPECT_NEAR(maxOf(values(p.committedAlphaMap)), 0.5f, 1e-3f);

    // Scales and alpha now differ from the committed 2 and 0.5, so the discard has to copy them
    // back. One pixel left at 5 would raise the maximum above 2.
    for (int i = 0; i < n; ++i) p.currentScales->arrays[i]->fill(5.0f);
    p.alphaMap->fill(0.2f);
    p.brushMask->fill(1.0f);
    p.stroke.segments = 4;
    p.discardEdits();
    for (int i = 0; i < n; ++i) EXPECT_EQ(maxOf(values(p.currentScales->arrays[i])), 2.0f);
    EXPECT_NEAR(maxOf(values(p.alphaMap)), 0.5f, 1e-3f);
    EXPECT_EQ(maxOf(values(p.brushMask)), 0.0f);
    EXPECT_EQ(p.stroke.segments, 0);

    // Compression mode: the effective scales become committed and current.
    p.settings.brush.compressionMode = true;
    // 3 differs from the 2 still held by the current and committed stacks, so the checks below
    // show that the commit took the effective scales.
    for (int i = 0; i < n; ++i) p.effectiveScales->arrays[i]->fill(3.0f);
    p.commitEdits();
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(maxOf(values(p.committedScales->arrays[i])), 3.0f);
        EXPECT_EQ(maxOf(values(p.currentScales->arrays[i])), 3.0f);
    }
    for (int i = 0; i < n; ++i) p.effectiveScales->arrays[i]->fill(9.0f);
    p.discardEdits();
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(maxOf(values(p.effectiveScales->arrays[i])), 3.0f);
        EXPECT_EQ(maxOf(values(p.currentScales->arrays[i])), 3.0f);
    }
}

}  // namespace
