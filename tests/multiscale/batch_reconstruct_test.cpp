// reconstructBands: every component exactly as reconstructBand writes it, in fewer
// passes, for odd sizes, both storages, power and exponent-map decompositions, and
// component lists in any order (repeats and out-of-range bands included).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "multiscale_fixture.h"

namespace {

struct Case {
    int width, height, levels;
    bool half, withMap;
};

std::vector<uint8_t> bytesOf(Array* array) {
    auto* a = static_cast<GpuArray*>(array);
    const uint8_t* data = static_cast<const uint8_t*>(a->hostData());
    return data ? std::vector<uint8_t>(data, data + a->hostBytes()) : std::vector<uint8_t>();
}

TEST_F(MultiscaleTest, BatchedBandsEqualSingleBandsByteForByte) {
    const Case cases[] = {{37, 23, 3, true, false}, {64, 50, 4, true, true}, {45, 61, 5, false, false},
                          {33, 19, 2, false, true}, {128, 96, 5, true, false}};
    for (const Case& c : cases) {
        Array* in = input(c.width, c.height, randomImage(c.width, c.height, 7), c.half);
        Array* map = input(c.width, c.height, randomImage(c.width, c.height, 3), c.half);
        WaveletTransform t(kernel, c.width, c.height, c.levels, c.half);
        if (c.withMap)
            t.decomposeWithAlphaMap(in, map);
        else
            t.decompose(in, PowerWeights);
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
            for (int k = 0; k < n; ++k) {
                EXPECT_EQ(bytesOf(single[k]), bytesOf(batched[k]))
                    << c.width << "x" << c.height << " levels " << c.levels << " band " << bands[k];
                kernel->removeArray(single[k]);
                kernel->removeArray(batched[k]);
            }
        }
        kernel->removeArray(in);
        kernel->removeArray(map);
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
