// reconstructBands: every component exactly as reconstructBand writes it, in fewer
// passes (a component starting at a level shares its prediction passes with the
// interpolation of the others there), for odd sizes, both storages, power and exponent-map decompositions, and
// component lists in any order (repeats and out-of-range bands included); within a
// region, the same values there whatever the outputs held before.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "multiscale_fixture.h"

namespace {

struct Case {
    int width, height, levels;
    bool half, withMap;
    // Passes of the batched call in the Processor's order: at each level the component
    // starting there (its zero fill, two update steps and two prediction steps shared
    // with up to three of the components interpolating through the level), and two
    // passes for every further four of those.
    uint64_t orderedPasses;
};

// A case's random input decomposed by a transform of its own, with a random exponent
// map when the case asks; the arrays are given back at the end of the scope.
struct DecomposedCase {
    GpuKernel* kernel;
    Array* in;
    Array* map;
    WaveletTransform t;
    DecomposedCase(GpuKernel* k, Array* input, Array* alphaMap, const Case& c)
        : kernel(k), in(input), map(alphaMap), t(k, c.width, c.height, c.levels, c.half) {
        if (c.withMap)
            t.decomposeWithAlphaMap(in, map);
        else
            t.decompose(in, PowerWeights);
    }
    ~DecomposedCase() {
        kernel->removeArray(in);
        kernel->removeArray(map);
    }
};

std::vector<uint8_t> bytesOf(Array* array) {
    auto* a = static_cast<GpuArray*>(array);
    const uint8_t* data = static_cast<const uint8_t*>(a->hostData());
    return data ? std::vector<uint8_t>(data, data + a->hostBytes()) : std::vector<uint8_t>();
}

TEST_F(MultiscaleTest, BatchedBandsEqualSingleBandsByteForByte) {
    const Case cases[] = {{37, 23, 3, true, false, 15}, {64, 50, 4, true, true, 22}, {45, 61, 5, false, false, 29},
                          {33, 19, 2, false, true, 10}, {128, 96, 5, true, false, 29}};
    for (const Case& c : cases) {
        DecomposedCase d(kernel, input(c.width, c.height, randomImage(c.width, c.height, 7), c.half),
                         input(c.width, c.height, randomImage(c.width, c.height, 3), c.half), c);
        WaveletTransform& t = d.t;
        // The Processor's order (finest first, residual last), then a scrambled list.
        std::vector<int> orders[2];
        for (int m = t.levels; m >= 0; --m) orders[0].push_back(m);
        orders[1] = {2, 0, t.levels + 3, 1, 2, t.levels};
        for (const std::vector<int>& bands : orders) {
            const int n = int(bands.size());
            std::vector<Array*> single(n), batched(n);
            uint64_t singlePasses = 0;
            for (int k = 0; k < n; ++k) {
                single[k] = kernel->createArray1(c.width, c.height, c.half);
                batched[k] = kernel->createArray1(c.width, c.height, c.half);
                single[k]->fill(5.0f);
                batched[k]->fill(5.0f);  // the same stale contents outside what a band writes
                const uint64_t before = GpuOps::counters().draws;
                t.reconstructBand(single[k], bands[k]);
                singlePasses += GpuOps::counters().draws - before;
            }
            t.reconstructBands(batched.data(), bands.data(), n);  // the first call also sets up its storage
            const uint64_t before = GpuOps::counters().draws;
            t.reconstructBands(batched.data(), bands.data(), n);
            const uint64_t batchedPasses = GpuOps::counters().draws - before;
            EXPECT_LT(batchedPasses, singlePasses) << c.width << "x" << c.height;
            if (&bands == &orders[0]) {
                EXPECT_EQ(batchedPasses, c.orderedPasses) << c.width << "x" << c.height;
            }
            for (int k = 0; k < n; ++k) {
                EXPECT_EQ(bytesOf(single[k]), bytesOf(batched[k]))
                    << c.width << "x" << c.height << " levels " << c.levels << " band " << bands[k];
                kernel->removeArray(single[k]);
                kernel->removeArray(batched[k]);
            }
        }
    }
}

// Regions at the corners, the edges and inside, of one pixel to most of the image,
// into outputs holding other values (another region's bands of the same transform,
// or a constant): inside the region each band is byte for byte the whole one.
TEST_F(MultiscaleTest, BandsWithinARegionEqualTheWholeBandsThere) {
    const Case cases[] = {{61, 37, 4, true, false, 0}, {96, 80, 5, true, true, 0}, {45, 61, 3, false, false, 0}};
    for (const Case& c : cases) {
        DecomposedCase d(kernel, input(c.width, c.height, randomImage(c.width, c.height, 11), c.half),
                         input(c.width, c.height, randomImage(c.width, c.height, 5), c.half), c);
        WaveletTransform& t = d.t;
        std::vector<int> bands;
        for (int m = t.levels; m >= 0; --m) bands.push_back(m);
        const int n = int(bands.size());
        std::vector<Array*> whole(n), part(n);
        for (int k = 0; k < n; ++k) {
            whole[k] = kernel->createArray1(c.width, c.height, c.half);
            part[k] = kernel->createArray1(c.width, c.height, c.half);
            part[k]->fill(-3.0f);
        }
        t.reconstructBands(whole.data(), bands.data(), n);
        std::vector<std::vector<float>> expected(n);
        for (int k = 0; k < n; ++k) expected[k] = readFloats(whole[k]);
        const int w = c.width, h = c.height;
        const Rect regions[] = {Rect::corners(0, 0, 1, 1),         Rect::corners(w - 3, h - 2, w, h),
                                Rect::corners(w / 3, h / 4, w / 2, h / 2), Rect::corners(1, h / 2, w - 1, h / 2 + 1),
                                Rect::corners(w / 2, 0, w / 2 + 7, h),     Rect::corners(2, 3, w - 5, h - 4)};
        for (const Rect& r : regions) {
            t.reconstructBandsWithin(part.data(), bands.data(), n, r);
            for (int k = 0; k < n; ++k) {
                const std::vector<float> got = readFloats(part[k]);
                for (int y = r.y0; y < r.y1; ++y)
                    for (int x = r.x0; x < r.x1; ++x) {
                        const size_t i = size_t(y) * w + x;
                        ASSERT_EQ(std::memcmp(&got[i], &expected[k][i], sizeof(float)), 0)
                            << w << "x" << h << " band " << bands[k] << " region " << r.x0 << "," << r.y0 << "-"
                            << r.x1 << "," << r.y1 << " at " << x << "," << y;
                    }
            }
        }
        for (int k = 0; k < n; ++k) {
            kernel->removeArray(whole[k]);
            kernel->removeArray(part[k]);
        }
    }
}

TEST_F(MultiscaleTest, BatchedBandsRefuseNothingToDo) {
    WaveletTransform t(kernel, 20, 12, 2, true);
    const uint64_t before = GpuOps::counters().draws;
    t.reconstructBands(nullptr, nullptr, 3);
    const int band = 0;
    Array* out = kernel->createArray1(20, 12, true);
    t.reconstructBands(&out, &band, 0);
    EXPECT_EQ(GpuOps::counters().draws, before);
    kernel->removeArray(out);
}

}  // namespace
