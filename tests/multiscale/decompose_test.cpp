// The forward transform: level geometry, the lifting steps under uniform weights,
// modes without a weight pass, and the number of passes of each operation.
#include <string>

#include "common/eager_fills.h"
#include "common/fresh_process.h"
#include "multiscale_fixture.h"

#include "kernel/shader.h"

namespace {

// Checks the forward wavelet transform by building small transforms on the fixture's kernel,
// decomposing host-written images and reading the stored pyramids back. A decomposition fills
// black and yellow details, their weights and the residual, and the tests compare these with
// sizes, values or bounds worked out by hand. Reconstruction serves as a cross-check that nothing
// was lost. Tests that count draws depend on the global GpuOps counters, which have to be reset
// immediately before the operation being measured. Input arrays belong to the test and are removed
// by hand, while a transform gives back its own at the end of its scope.
struct Size {
    int width, height;
    bool operator==(const Size& o) const { return width == o.width && height == o.height; }
};

// Works for an array on any level, since it reads the array's own dimensions and not those of the
// transform.
Size sizeOf(Array* a) { return {a->width, a->height}; }

// Lets a failed size comparison print as 4x5 instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Size& s) { return os << s.width << "x" << s.height; }

}  // namespace

// The first stage halves only the width and the second only the height, both rounding up. So 7x5
// gives black 4x5 and yellow 4x3, and level 1 starts from 4x3 to give black 2x3 and yellow 2x2.
// The residual has the size of the last yellow level.
TEST_F(MultiscaleTest, LevelGeometryOfSevenByFive) {
    WaveletTransform t(kernel, 7, 5, 2, true);
    ASSERT_EQ(t.levels, 2);
    EXPECT_EQ(sizeOf(t.blackDetails->arrays[0]), (Size{4, 5}));
    EXPECT_EQ(sizeOf(t.blackDetails->arrays[1]), (Size{2, 3}));
    EXPECT_EQ(sizeOf(t.yellowDetails->arrays[0]), (Size{4, 3}));
    EXPECT_EQ(sizeOf(t.yellowDetails->arrays[1]), (Size{2, 2}));
    EXPECT_EQ(sizeOf(t.blackWeights->arrays[1]), (Size{2, 3}));
    EXPECT_EQ(sizeOf(t.yellowWeights->arrays[1]), (Size{2, 2}));
    EXPECT_EQ(sizeOf(t.redApprox->arrays[0]), (Size{4, 5}));
    EXPECT_EQ(sizeOf(t.blueApprox->arrays[1]), (Size{2, 2}));
    EXPECT_EQ(sizeOf(t.residual), (Size{2, 2}));
    EXPECT_EQ(sizeOf(t.redAlphaMap), (Size{4, 5}));
    EXPECT_EQ(sizeOf(t.levelAlphaMap), (Size{4, 3}));
    // The half flag selects 16-bit storage for both, but weights take four channels where the
    // residual takes one.
    EXPECT_EQ(static_cast<GpuArray*>(t.blackWeights->arrays[0])->format(), Float16x4);
    EXPECT_EQ(static_cast<GpuArray*>(t.residual)->format(), Float16x1);
    EXPECT_EQ(t.alpha, 0.8f);
    EXPECT_EQ(t.sigma, 1.0f);
}

// The placeholders and shaders are made by the first transform of the process only;
// every transform gives back exactly the arrays it made. It runs in a fresh process.
TEST_F(MultiscaleTest, TransformsShareOneSetOfShadersAndGiveTheirArraysBack) {
    expectInFreshProcess([this] {
        auto arrays = [&] {
            int n = 0;
            for (Array* a = kernel->arrayRoot; a; a = a->next) ++n;
            return n;
        };
        auto shaders = [&] {
            int n = 0;
            for (Shader* s = kernel->shaderRoot; s; s = s->next) ++n;
            return n;
        };
        const int arraysAtStart = arrays(), shadersAtStart = shaders();
        {
            WaveletTransform first(kernel, 10, 6, 2, true);
            EXPECT_EQ(shaders(), shadersAtStart + 26);
            // placeholders, eleven pyramids (five of them the reconstruction's storage),
            // 3 arrays
            EXPECT_EQ(arrays(), arraysAtStart + 6 + 11 * 2 + 3);
        }
        EXPECT_EQ(arrays(), arraysAtStart + 6);
        {
            WaveletTransform second(kernel, 31, 17, 3, false);
            EXPECT_EQ(shaders(), shadersAtStart + 26);
            EXPECT_EQ(arrays(), arraysAtStart + 6 + 11 * 3 + 3);
        }
        EXPECT_EQ(arrays(), arraysAtStart + 6);
    });
}

// Zero and negative requests are raised to one level, so 9x6 is halved once, rounding up, to a 5x3
// residual.
TEST_F(MultiscaleTest, LevelCountBelowOneGivesOneLevel) {
    for (int requested : {0, -3}) {
        WaveletTransform t(kernel, 9, 6, requested, false);
        EXPECT_EQ(t.levels, 1);
        EXPECT_EQ(t.blackDetails->count, 1);
        EXPECT_EQ(t.yellowWeights->count, 1);
        EXPECT_EQ(sizeOf(t.residual), (Size{5, 3}));
        EXPECT_EQ(static_cast<GpuArray*>(t.residual)->format(), Float32x1);
    }
}

// Uniform weights: an interior black detail is its value minus the mean of its four
// neighbours, and an interior red sample gains 1/8 of its four black details.
TEST_F(MultiscaleTest, UniformWeightsPredictTheMeanAndUpdateByAnEighth) {
    // Odd width makes the packed rows uneven: with wr = 5, slot 4 of an even row would be black x
    // = 9, outside the image. The range checks below skip such slots along with the border pixels,
    // whose neighbours are incomplete.
    const int width = 9, height = 7;
    const Image values = randomImage(width, height, 21);
    Array* in = input(width, height, values);
    WaveletTransform t(kernel, width, height, 1, false);
    t.decompose(in, UniformWeights);
    const int wr = t.blackDetails->arrays[0]->width;
    const Image black = readFloats(t.blackDetails->arrays[0]);
    const Image red = readFloats(t.redApprox->arrays[0]);
    auto img = [&](int x, int y) { return values[size_t(y) * width + x]; };
    auto detail = [&](int s, int y) { return black[size_t(y) * wr + s]; };
    int checked = 0;
    for (int y = 1; y < height - 1; ++y)
        for (int s = 0; s < wr; ++s) {
            // Black samples have x + y odd and red ones x + y even, each packed two to one along
            // the row. Row 2, slot 1 holds black x = 3 and red x = 2; row 1, slot 1 holds black x
            // = 2 and red x = 3.
            const int p = y & 1;
            const int xb = 2 * s + 1 - p;
            if (xb >= 1 && xb <= width - 2) {
                const float mean = (img(xb, y - 1) + img(xb - 1, y) + img(xb + 1, y) + img(xb, y + 1)) / 4.0f;
                EXPECT_NEAR(detail(s, y), img(xb, y) - mean, 1e-6f) << "black " << s << "," << y;
                ++checked;
            }
            const int xr = 2 * s + p;
            if (xr >= 1 && xr <= width - 2) {
                // Above and below, the black neighbours sit in the same slot s because the parity
                // flips with the row. Left and right they are slots s + p - 1 and s + p: for red x
                // = 3 in row 1 (s = 1, p = 1) these are slots 1 and 2, black x = 2 and 4.
                const float sum =
                    detail(s, y - 1) + detail(s + p - 1, y) + detail(s + p, y) + detail(s, y + 1);
                EXPECT_NEAR(red[size_t(y) * wr + s], img(xr, y) + sum / 8.0f, 1e-6f)
                    << "red " << s << "," << y;
                ++checked;
            }
        }
    // Guards against index conditions that skip everything and pass without a comparison. The five
    // inner rows have seven inner pixels each, so 35 are checked.
    EXPECT_GT(checked, 20);
    kernel->removeArray(in);
}

TEST_F(MultiscaleTest, ConstantImageHasNoDetailsAndAConstantResidual) {
    // 1.25 is exact in half precision, so the same tight tolerance holds for both storages.
    const int width = 21, height = 14;
    for (bool half : {false, true}) {
        Array* in = input(width, height, constantImage(width, height, 1.25f), half);
        WaveletTransform t(kernel, width, height, 3, half);
        t.decompose(in, UniformWeights);
        for (int level = 0; level < 3; ++level) {
            for (float v : readFloats(t.blackDetails->arrays[level])) ASSERT_NEAR(v, 0.0f, 1e-6f) << level;
            for (float v : readFloats(t.yellowDetails->arrays[level])) ASSERT_NEAR(v, 0.0f, 1e-6f) << level;
        }
        for (float v : readFloats(t.residual)) EXPECT_NEAR(v, 1.25f, 1e-6f);
        kernel->removeArray(in);
    }
}

// A mode outside 1..4 runs no weight pass: the weights of the previous decomposition
// stay and drive the lifting of the new image, which still reconstructs exactly.
TEST_F(MultiscaleTest, ModeWithoutWeightsReusesTheStoredWeights) {
    const int width = 12, height = 10;
    Array* first = input(width, height, randomImage(width, height, 1));
    const Image secondValues = randomImage(width, height, 2);
    Array* second = input(width, height, secondValues);
    for (int mode : {0, 5}) {
        WaveletTransform t(kernel, width, height, 2, false);
        t.decompose(first, PowerWeights);
        // Weights are kept as black then yellow for each level, hence the indices 2 * level and 2
        // * level + 1 below.
        std::vector<Image> weights;
        for (int level = 0; level < 2; ++level) {
            weights.push_back(readAllFloats(t.blackWeights->arrays[level]));
            weights.push_back(readAllFloats(t.yellowWeights->arrays[level]));
        }
        const Image firstDetails = readFloats(t.blackDetails->arrays[0]);

        GpuOps::resetCounters();
        t.decompose(second, mode);
        EXPECT_EQ(GpuOps::counters().draws, 2u * 4u) << "mode " << mode;  // lifting passes only
        for (int level = 0; level < 2; ++level) {
            EXPECT_EQ(readAllFloats(t.blackWeights->arrays[level]), weights[2 * level]) << mode;
            EXPECT_EQ(readAllFloats(t.yellowWeights->arrays[level]), weights[2 * level + 1]) << mode;
        }
        // Shows that the lifting really ran on the second image; stale details would also leave
        // the weights unchanged.
        EXPECT_NE(readFloats(t.blackDetails->arrays[0]), firstDetails);
        // The sum is exact up to rounding whatever image the weights came from, because the
        // inverse undoes the lifting with the same stored weights.
        EXPECT_LT(maxAbsDifference(bandSum(t, width, height, false), secondValues), 1e-5);
    }
    kernel->removeArray(first);
    kernel->removeArray(second);
}

// Passes: two a level for a decomposition of small levels (each stage in one pass),
// four with the stages in two, six with the weights and predictions apart, eight with
// the exponent map; band b >= 1
// one fill and 4 + 2 i, i = max(levels - b, 0); the residual 2 levels.
TEST_F(MultiscaleTest, EachOperationRunsItsPassesOnly) {
    // Each operation's own passes, without fills held back from before it.
    const ScopedEagerFills eager;
    const int width = 40, height = 24, levels = 3;
    Array* in = input(width, height, randomImage(width, height, 4));
    Array* map = input(width, height, constantImage(width, height, 0.5f));
    Array* out = kernel->createArray1(width, height, true);
    WaveletTransform t(kernel, width, height, levels, true);
    in->upload();
    map->upload();

    const int inOnePass = WaveletTransform::stageInOnePassElements;
    WaveletTransform::stageInOnePassElements = width * height;
    GpuOps::resetCounters();
    t.decompose(in, PowerWeights);
    EXPECT_EQ(GpuOps::counters().draws, 2u * levels);
    WaveletTransform::stageInOnePassElements = 0;
    GpuOps::resetCounters();
    t.decompose(in, PowerWeights);
    EXPECT_EQ(GpuOps::counters().draws, 4u * levels);
    WaveletTransform::stageInOnePassElements = inOnePass;
    t.weighAndPredict = false;
    GpuOps::resetCounters();
    t.decompose(in, PowerWeights);
    EXPECT_EQ(GpuOps::counters().draws, 6u * levels);
    GpuOps::resetCounters();
    t.decomposeWithAlphaMap(in, map);
    EXPECT_EQ(GpuOps::counters().draws, 8u * levels);

    for (int band = 0; band <= levels + 2; ++band) {
        const int i = levels - band < 0 ? 0 : levels - band;
        GpuOps::resetCounters();
        t.reconstructBand(out, band);
        const uint64_t expected = band == 0 ? 2u * levels : 1u + 4u + 2u * i;
        EXPECT_EQ(GpuOps::counters().draws, expected) << "band " << band;
        EXPECT_EQ(GpuOps::counters().uploads, 0u) << "band " << band;
    }
    kernel->removeArray(in);
    kernel->removeArray(map);
    kernel->removeArray(out);
}

// The exponent-map decomposition reconstructs exactly and leaves its inputs alone.
TEST_F(MultiscaleTest, ExponentMapDecompositionReconstructs) {
    const int width = 45, height = 31;
    const Image values = randomImage(width, height, 8);
    Image exponents = randomImage(width, height, 9);
    // Maps the noise into 0.1 to just under 0.8. These values, unlike the k / 1024 image, are
    // generally not exact in half precision, so the map is later compared with its stored form and
    // not with exponents.
    for (float& e : exponents) e = 0.1f + 0.7f * e;
    for (bool half : {false, true}) {
        Array* in = input(width, height, values, half);
        Array* map = input(width, height, exponents, half);
        map->upload();
        map->download();  // the exponents as stored
        const Image storedMap = readFloats(map);
        WaveletTransform t(kernel, width, height, 4, half);
        t.decomposeWithAlphaMap(in, map);
        const Image sum = bandSum(t, width, height, half);
        ASSERT_TRUE(allFinite(sum));
        // The half bound allows three roundings a level plus one, 13 / 1024 for four levels.
        EXPECT_LT(maxAbsDifference(sum, values), half ? (3 * 4 + 1) / 1024.0 : 1e-5);
        // Refreshes the host copies from the GPU, so that a decomposition writing into its inputs
        // would be noticed.
        in->download();
        map->download();
        EXPECT_EQ(readFloats(in), values);
        EXPECT_EQ(readFloats(map), storedMap);
        kernel->removeArray(in);
        kernel->removeArray(map);
    }
}

// The weights and predictions drawn in one pass, and whole stages in one pass, give the
// bytes of drawing them apart, in every array of every level, at odd sizes, in both
// storages, for inputs with flat parts, steps, zeros and noise.
TEST_F(MultiscaleTest, StagesAndWeighingAndPredictingInOnePassGiveTheBytesOfSeparatePasses) {
    struct Case {
        int width, height, levels;
        bool half;
    };
    const Case cases[] = {{61, 37, 4, true}, {97, 75, 5, false}, {33, 130, 4, true}, {7, 5, 2, false},
                          {1, 9, 3, true}, {130, 1, 3, false}, {256, 192, 6, true}};
    const int inOnePass = WaveletTransform::stageInOnePassElements;
    for (const Case& c : cases) {
        Image values = randomImage(c.width, c.height, 41);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width / 3; ++x)
                values[size_t(y) * c.width + x] = x < c.width / 6 ? (y % 5 == 0 ? 0.0f : 0.25f) : 900.0f;
        Array* in = input(c.width, c.height, values, c.half);
        WaveletTransform apart(kernel, c.width, c.height, c.levels, c.half);
        apart.weighAndPredict = false;
        apart.decompose(in, PowerWeights);
        // Every stage in one pass, none, and the default (the small levels only).
        for (int elements : {1 << 30, 0, inOnePass}) {
            WaveletTransform::stageInOnePassElements = elements;
            WaveletTransform together(kernel, c.width, c.height, c.levels, c.half);
            together.decompose(in, PowerWeights);
            for (int i = 0; i < c.levels; ++i) {
                const std::string at = std::to_string(c.width) + "x" + std::to_string(c.height) + " level " +
                                       std::to_string(i) + " in one pass up to " + std::to_string(elements);
                EXPECT_EQ(readAllBytes(together.blackWeights->arrays[i]), readAllBytes(apart.blackWeights->arrays[i])) << at;
                EXPECT_EQ(readAllBytes(together.blackDetails->arrays[i]), readAllBytes(apart.blackDetails->arrays[i])) << at;
                EXPECT_EQ(readAllBytes(together.redApprox->arrays[i]), readAllBytes(apart.redApprox->arrays[i])) << at;
                EXPECT_EQ(readAllBytes(together.yellowWeights->arrays[i]), readAllBytes(apart.yellowWeights->arrays[i])) << at;
                EXPECT_EQ(readAllBytes(together.yellowDetails->arrays[i]), readAllBytes(apart.yellowDetails->arrays[i])) << at;
                if (i + 1 < c.levels) {
                    EXPECT_EQ(readAllBytes(together.blueApprox->arrays[i]), readAllBytes(apart.blueApprox->arrays[i])) << at;
                }
            }
            EXPECT_EQ(readAllBytes(together.residual), readAllBytes(apart.residual));
        }
        WaveletTransform::stageInOnePassElements = inOnePass;
        kernel->removeArray(in);
    }
}
