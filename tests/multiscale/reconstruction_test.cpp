// The components of a decomposition add up to the decomposed image, at every parity
// of width and height, at both storage precisions and for every weight mode; single
// bands are repeatable, robust to what the output held, and edge-avoiding.
#include "multiscale_fixture.h"

namespace {

struct ReconstructionCase {
    int width, height, levels;
    bool allModes;  // the large sizes run the power and uniform weights only
};

void PrintTo(const ReconstructionCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height << "/" << c.levels;
}

// Largest error of the band sum for inputs in [0, 1).
//  32-bit: float rounding (2^-23 relative) of a few dozen operations a pass over the
//  passes of the path stays far below 1e-5.
//  16-bit: every store rounds toward zero, an error below 2^-10 of the value. A pixel
//  collects one rounding per stage of the forward path (2 a level: the stored detail
//  or approximation of stage 1 and of stage 2, the inverse steps being exact otherwise
//  with the same stored values) and one per band from the final store of each of the
//  levels + 1 bands; interpolation through weights summing to 1 does not amplify.
//  Hence (2 L + L + 1) 2^-10.
double errorBound(int levels, bool half) { return half ? (3.0 * levels + 1.0) / 1024.0 : 1e-5; }

Image stepImage(int width, int height, int edge) {
    Image values(size_t(width) * height);
    const Image noise = randomImage(width, height, 99);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            values[size_t(y) * width + x] = (x < edge ? 0.2f : 0.8f) + 0.01f * noise[size_t(y) * width + x];
    return values;
}

}  // namespace

class PerfectReconstruction : public MultiscaleTest,
                              public ::testing::WithParamInterface<ReconstructionCase> {};

TEST_P(PerfectReconstruction, BandsAddUpToTheInput) {
    const ReconstructionCase c = GetParam();
    const Image values = randomImage(c.width, c.height, uint32_t(c.width * 31 + c.height));
    for (bool half : {false, true}) {
        Array* in = input(c.width, c.height, values, half);
        for (int mode = PowerWeights; mode <= UniformWeights; ++mode) {
            if (!c.allModes && mode != PowerWeights && mode != UniformWeights) continue;
            WaveletTransform t(kernel, c.width, c.height, c.levels, half);
            t.decompose(in, mode);
            const Image sum = bandSum(t, c.width, c.height, half);
            ASSERT_TRUE(allFinite(sum)) << "mode " << mode << " half " << half;
            EXPECT_LT(maxAbsDifference(sum, values), errorBound(t.levels, half))
                << "mode " << mode << " half " << half;
        }
        kernel->removeArray(in);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PerfectReconstruction,
    ::testing::Values(ReconstructionCase{1, 1, 3, true}, ReconstructionCase{5, 1, 3, true},
                      ReconstructionCase{7, 5, 2, true}, ReconstructionCase{8, 8, 3, true},
                      ReconstructionCase{37, 23, 5, true}, ReconstructionCase{64, 64, 4, true},
                      ReconstructionCase{23, 97, 5, true}, ReconstructionCase{640, 480, 7, false},
                      ReconstructionCase{1023, 767, 8, false}));

// Flat areas weigh the largest half-float under the power weights; nothing overflows
// into infinity or NaN and the bands still add up.
TEST_F(MultiscaleTest, FlatAreasStayFiniteInHalfPrecision) {
    const int width = 48, height = 40;
    Image patches = randomImage(width, height, 17);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (x < 24 || y < 16)
                patches[size_t(y) * width + x] = (x < 24 && y < 16) ? 0.25f : (x < 24 ? 0.5f : 0.0f);
    const Image images[] = {constantImage(width, height, 0.625f), patches};
    Array* map = input(width, height, constantImage(width, height, 0.8f), true);
    for (const Image& values : images) {
        Array* in = input(width, height, values, true);
        for (bool withMap : {false, true}) {
            WaveletTransform t(kernel, width, height, 4, true);
            if (withMap)
                t.decomposeWithAlphaMap(in, map);
            else
                t.decompose(in, PowerWeights);
            float largest = 0.0f;
            for (float w : readAllFloats(t.blackWeights->arrays[0])) largest = std::fmax(largest, w);
            EXPECT_EQ(largest, 65504.0f);
            Image sum(values.size(), 0.0f);
            for (int band = 0; band <= t.levels; ++band) {
                Array* out = kernel->createArray1(width, height, true);
                t.reconstructBand(out, band);
                const Image b = readFloats(out);
                ASSERT_TRUE(allFinite(b)) << "band " << band << " map " << withMap;
                for (size_t k = 0; k < sum.size(); ++k) sum[k] += b[k];
                kernel->removeArray(out);
            }
            EXPECT_LT(maxAbsDifference(sum, values), errorBound(t.levels, true)) << "map " << withMap;
        }
        kernel->removeArray(in);
    }
    kernel->removeArray(map);
}

TEST_F(MultiscaleTest, ConstantImageGivesZeroBandsAndAConstantResidual) {
    const int width = 30, height = 17;
    Array* in = input(width, height, constantImage(width, height, 0.75f), true);
    WaveletTransform t(kernel, width, height, 3, true);
    t.decompose(in, UniformWeights);
    Array* out = kernel->createArray1(width, height, true);
    for (int band = 0; band <= t.levels; ++band) {
        t.reconstructBand(out, band);
        for (float v : readFloats(out)) ASSERT_NEAR(v, band == 0 ? 0.75f : 0.0f, 1e-3f) << "band " << band;
    }
    kernel->removeArray(in);
    kernel->removeArray(out);
}

// Bands beyond the level count are the finest band; a band reconstructed twice is
// the same; and neither what the output held on the GPU nor a newer host copy of it
// (here NaN) reaches the result.
TEST_F(MultiscaleTest, BandsAreRepeatableAndIgnoreTheOutputsContent) {
    const int width = 27, height = 19;
    Array* in = input(width, height, randomImage(width, height, 6), true);
    WaveletTransform t(kernel, width, height, 3, true);
    t.decompose(in, PowerWeights);
    Array* out = kernel->createArray1(width, height, true);
    for (int band = 0; band <= t.levels; ++band) {
        out->fill(0.0f);
        t.reconstructBand(out, band);
        const Image clean = readFloats(out);
        ASSERT_TRUE(allFinite(clean));
        t.reconstructBand(out, band);
        EXPECT_EQ(readFloats(out), clean) << "band " << band << " again";

        out->fill(NAN);
        t.reconstructBand(out, band);
        EXPECT_EQ(readFloats(out), clean) << "band " << band << " over NaN";

        ASSERT_TRUE(writeAllFloats(out, constantImage(width, height, NAN)));
        t.reconstructBand(out, band);
        EXPECT_EQ(readFloats(out), clean) << "band " << band << " over a NaN host copy";

        if (band == t.levels) {
            t.reconstructBand(out, t.levels + 3);
            EXPECT_EQ(readFloats(out), clean) << "band levels + 3";
        }
    }
    kernel->removeArray(in);
    kernel->removeArray(out);
}

// A step edge: the power weights keep it out of the coarse detail bands, where the
// uniform weights smear it over many pixels on both sides.
TEST_F(MultiscaleTest, PowerWeightsKeepAnEdgeOutOfTheCoarseBands) {
    const int width = 64, height = 64, edge = 32;
    Array* in = input(width, height, stepImage(width, height, edge));
    Array* out = kernel->createArray1(width, height, false);
    double energy[2] = {0.0, 0.0};
    const int modes[2] = {PowerWeights, UniformWeights};
    for (int m = 0; m < 2; ++m) {
        WaveletTransform t(kernel, width, height, processorLevels(width, height), false);
        t.decompose(in, modes[m]);
        // The two coarsest detail bands, 3 to 8 pixels from the edge on either side.
        for (int band = 1; band <= 2; ++band) {
            t.reconstructBand(out, band);
            const Image b = readFloats(out);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const int distance = x < edge ? edge - 1 - x : x - edge;
                    if (distance >= 3 && distance <= 8)
                        energy[m] += double(b[size_t(y) * width + x]) * b[size_t(y) * width + x];
                }
        }
    }
    EXPECT_GT(energy[1], 1e-3);
    EXPECT_LT(energy[0] * 50.0, energy[1]) << "power " << energy[0] << " uniform " << energy[1];
    kernel->removeArray(in);
    kernel->removeArray(out);
}
