// Edge-stopping weights of the lattice: inside masks at the borders, the value of each
// function, the half-float saturation of equal neighbours, and the exponent-map
// halving programs.
#include "multiscale_fixture.h"

#include "kernel/shader.h"
#include "multiscale/wavelet_passes.h"

namespace {

const float HalfMax = 65504.0f;

// Grid column of black element (s, y).
int blackColumn(int s, int y) { return 2 * s + 1 - (y & 1); }

float at(const Image& image, int width, int height, int x, int y) {
    x = x < 0 ? 0 : (x >= width ? width - 1 : x);
    y = y < 0 ? 0 : (y >= height ? height - 1 : y);
    return image[size_t(y) * width + x];
}

// Channel c of element (s, y) of a 4-channel array read back with readAllFloats.
float weight(const Image& weights, int width, int s, int y, int c) {
    return weights[(size_t(y) * width + s) * 4 + c];
}

// The inside mask of black element (s, y) of a width x height grid.
bool blackInside(int s, int y, int width, int height, int c) {
    const int x = blackColumn(s, y);
    switch (c) {
    case 0: return y >= 1;
    case 1: return x >= 1;
    case 2: return x + 1 <= width - 1;
    default: return y + 1 <= height - 1;
    }
}

// The inside mask of yellow element (s, k) of a wr x hr red compact array.
bool yellowInside(int s, int k, int wr, int hr, int c) {
    const bool right = s + 1 <= wr - 1, below = 2 * k + 2 <= hr - 1;
    switch (c) {
    case 0: return true;
    case 1: return right;
    case 2: return below;
    default: return right && below;
    }
}

// Random values in [1/1024, 1], none of them 0.
Image nonZeroImage(int width, int height, uint32_t seed) {
    Image values = randomImage(width, height, seed);
    for (float& v : values) v += 1.0f / 1024.0f;
    return values;
}

}  // namespace

// Every mode gives weight 0 exactly to neighbours outside the grid and a positive
// weight to every neighbour inside, at both stages and on every level.
TEST_F(MultiscaleTest, WeightsAreZeroExactlyOutsideTheGrid) {
    const int width = 8, height = 6;  // even width: the last column's right is outside
    Array* in = input(width, height, nonZeroImage(width, height, 3));
    for (int mode = PowerWeights; mode <= UniformWeights; ++mode) {
        WaveletTransform t(kernel, width, height, 2, false);
        t.decompose(in, mode);
        int w = width, h = height;
        for (int level = 0; level < t.levels; ++level) {
            Array* black = t.blackWeights->arrays[level];
            const Image bw = readAllFloats(black);
            for (int y = 0; y < black->height; ++y)
                for (int s = 0; s < black->width; ++s)
                    for (int c = 0; c < 4; ++c) {
                        const float v = weight(bw, black->width, s, y, c);
                        if (blackInside(s, y, w, h, c))
                            EXPECT_GT(v, 0.0f) << "mode " << mode << " black " << s << "," << y << " c" << c;
                        else
                            EXPECT_EQ(v, 0.0f) << "mode " << mode << " black " << s << "," << y << " c" << c;
                    }
            Array* yellow = t.yellowWeights->arrays[level];
            const Image yw = readAllFloats(yellow);
            for (int k = 0; k < yellow->height; ++k)
                for (int s = 0; s < yellow->width; ++s)
                    for (int c = 0; c < 4; ++c) {
                        const float v = weight(yw, yellow->width, s, k, c);
                        if (yellowInside(s, k, black->width, black->height, c))
                            EXPECT_GT(v, 0.0f) << "mode " << mode << " yellow " << s << "," << k << " c" << c;
                        else
                            EXPECT_EQ(v, 0.0f) << "mode " << mode << " yellow " << s << "," << k << " c" << c;
                    }
            w = halvedSize(w);
            h = halvedSize(h);
        }
        if (mode == PowerWeights) {
            // Row 0 has no top neighbour; the last column (x = 7, even rows) no right one.
            const Image bw = readAllFloats(t.blackWeights->arrays[0]);
            EXPECT_EQ(weight(bw, 4, 1, 0, 0), 0.0f);
            EXPECT_EQ(weight(bw, 4, 3, 2, 2), 0.0f);
            EXPECT_GT(weight(bw, 4, 3, 2, 0), 0.0f);
        }
    }
    kernel->removeArray(in);
}

// Equal neighbours: 1 / 1e-5 saturated to the largest half-float under the power
// weights (fixed or per-pixel exponent), 1 under the Gaussian and uniform weights.
TEST_F(MultiscaleTest, EqualNeighboursWeighByMode) {
    const int width = 9, height = 7;
    struct Case {
        int mode;  // 0: exponent map
        float inside;
    };
    const Case cases[] = {{PowerWeights, HalfMax},
                          {GaussianWeights, 1.0f},
                          {GaussianNonZeroWeights, 1.0f},
                          {UniformWeights, 1.0f},
                          {0, HalfMax}};
    for (bool half : {false, true}) {
        Array* in = input(width, height, constantImage(width, height, 0.375f), half);
        Array* map = input(width, height, constantImage(width, height, 0.8f), half);
        for (const Case& c : cases) {
            WaveletTransform t(kernel, width, height, 2, half);
            if (c.mode == 0)
                t.decomposeWithAlphaMap(in, map);
            else
                t.decompose(in, c.mode);
            int w = width, h = height;
            for (int level = 0; level < t.levels; ++level) {
                Array* black = t.blackWeights->arrays[level];
                const Image bw = readAllFloats(black);
                for (int y = 0; y < black->height; ++y)
                    for (int s = 0; s < black->width; ++s)
                        for (int ch = 0; ch < 4; ++ch)
                            ASSERT_EQ(weight(bw, black->width, s, y, ch),
                                      blackInside(s, y, w, h, ch) ? c.inside : 0.0f)
                                << "mode " << c.mode << " half " << half << " level " << level << " black "
                                << s << "," << y << " c" << ch;
                Array* yellow = t.yellowWeights->arrays[level];
                const Image yw = readAllFloats(yellow);
                for (int k = 0; k < yellow->height; ++k)
                    for (int s = 0; s < yellow->width; ++s)
                        for (int ch = 0; ch < 4; ++ch)
                            ASSERT_EQ(weight(yw, yellow->width, s, k, ch),
                                      yellowInside(s, k, black->width, black->height, ch) ? c.inside : 0.0f)
                                << "mode " << c.mode << " half " << half << " level " << level << " yellow "
                                << s << "," << k << " c" << ch;
                w = halvedSize(w);
                h = halvedSize(h);
            }
        }
        kernel->removeArray(in);
        kernel->removeArray(map);
    }
}

// The stored black weights of level 0 against the edge-stopping functions evaluated
// on the host, phantom samples (odd width) included.
TEST_F(MultiscaleTest, BlackWeightsFollowTheirFunctions) {
    const int width = 7, height = 6;
    Image values = nonZeroImage(width, height, 11);
    values[0 * width + 2] = 0.0f;  // red (2, 0): a zero neighbour of black (0, 0) and (1, 0)
    values[3 * width + 2] = 0.0f;  // black (1, 3) sits at grid (2, 3): a zero centre
    Array* in = input(width, height, values);
    const float alpha = 0.8f, sigma2 = -1.0f;
    for (int mode = PowerWeights; mode <= GaussianNonZeroWeights; ++mode) {
        WaveletTransform t(kernel, width, height, 1, false);
        t.decompose(in, mode);
        Array* black = t.blackWeights->arrays[0];
        const Image bw = readAllFloats(black);
        for (int y = 0; y < height; ++y)
            for (int s = 0; s < black->width; ++s) {
                const int x = blackColumn(s, y);
                const float v = at(values, width, height, x, y);
                const float n[4] = {at(values, width, height, x, y - 1), at(values, width, height, x - 1, y),
                                    at(values, width, height, x + 1, y), at(values, width, height, x, y + 1)};
                for (int c = 0; c < 4; ++c) {
                    const float m = blackInside(s, y, width, height, c) ? 1.0f : 0.0f;
                    const float d = n[c] - v;
                    float expected;
                    if (mode == PowerWeights)
                        expected = std::fmin(m / (std::pow(std::fabs(d), alpha) + 1e-5f), HalfMax);
                    else if (mode == GaussianWeights)
                        expected = m * std::exp(d * d * sigma2);
                    else if (v == 0.0f)
                        expected = m;
                    else
                        expected = n[c] == 0.0f ? 0.0f : m * std::exp(d * d * sigma2);
                    EXPECT_NEAR(weight(bw, black->width, s, y, c), expected,
                                1e-4f * std::fmax(1.0f, expected))
                        << "mode " << mode << " black " << s << "," << y << " c" << c;
                }
            }
    }
    kernel->removeArray(in);
}

// An exponent map of 1 everywhere gives the power weights of alpha = 1, and so the
// same decomposition.
TEST_F(MultiscaleTest, ExponentMapOfOneEqualsPowerWeightsOfAlphaOne) {
    const int width = 13, height = 9;
    Array* in = input(width, height, randomImage(width, height, 5));
    Array* map = input(width, height, constantImage(width, height, 1.0f));
    WaveletTransform power(kernel, width, height, 3, false);
    power.alpha = 1.0f;
    power.decompose(in, PowerWeights);
    WaveletTransform mapped(kernel, width, height, 3, false);
    mapped.decomposeWithAlphaMap(in, map);
    for (int level = 0; level < 3; ++level) {
        EXPECT_EQ(readAllFloats(mapped.blackWeights->arrays[level]),
                  readAllFloats(power.blackWeights->arrays[level]));
        EXPECT_EQ(readAllFloats(mapped.yellowWeights->arrays[level]),
                  readAllFloats(power.yellowWeights->arrays[level]));
        EXPECT_EQ(readFloats(mapped.blackDetails->arrays[level]),
                  readFloats(power.blackDetails->arrays[level]));
        EXPECT_EQ(readFloats(mapped.yellowDetails->arrays[level]),
                  readFloats(power.yellowDetails->arrays[level]));
    }
    EXPECT_EQ(readFloats(mapped.residual), readFloats(power.residual));
    kernel->removeArray(in);
    kernel->removeArray(map);
}

// The halving programs average pairs inside the valid size and copy an unpaired
// last column or row; what lies beyond the valid size is never read.
TEST_F(MultiscaleTest, HalvingAveragesPairsInsideTheValidSize) {
    WaveletPasses& p = waveletPasses(kernel);
    // Valid part 5 x 3 of an 8 x 4 array; column c, row r holds 10 c + r, beyond it -100.
    Image values(8 * 4, -100.0f);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c) values[r * 8 + c] = 10.0f * c + r;
    Array* in = input(8, 4, values);
    Array* out = kernel->createArray1(4, 4, false);
    out->fill(7.0f);

    p.inputPlaceholder->alias(in);
    p.outputPlaceholder->alias(out);
    p.setInputSize(5, 3);
    runRect(p.halveColumnsShader, 3, 3);
    const Image columns = readFloats(out);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(columns[r * 4 + 0], 5.0f + r);   // columns 0, 1
        EXPECT_EQ(columns[r * 4 + 1], 25.0f + r);  // columns 2, 3
        EXPECT_EQ(columns[r * 4 + 2], 40.0f + r);  // column 4 alone
        EXPECT_EQ(columns[r * 4 + 3], 7.0f);       // outside the region
    }

    out->fill(7.0f);
    runRect(p.halveRowsShader, 5, 2);
    const Image rows = readFloats(out);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(rows[0 * 4 + c], 10.0f * c + 0.5f);  // rows 0, 1
        EXPECT_EQ(rows[1 * 4 + c], 10.0f * c + 2.0f);  // row 2 alone
    }
    kernel->removeArray(in);
    kernel->removeArray(out);
}
