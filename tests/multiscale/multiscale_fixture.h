// The fixture of the multi-scale tests: the process's kernel over the real GL context,
// input images written from the host, and band sums read back.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "common/array_readback.h"
#include "gpu/gpu_ops.h"
#include "kernel/array.h"
#include "kernel/kernel.h"
#include "multiscale/pyramid.h"
#include "multiscale/wavelet_transform.h"

using Image = std::vector<float>;

class MultiscaleTest : public ::testing::Test {
protected:
    void SetUp() override {
        kernel = getKernel();
        ASSERT_NE(kernel, nullptr);
        ASSERT_TRUE(GpuOps::isInitialised()) << "no GL device";
    }

    // A single-channel array holding values (row 0 first), to be uploaded at first use.
    Array* input(int width, int height, const Image& values, bool half = false) {
        Array* array = kernel->createArray1(width, height, half);
        EXPECT_TRUE(writeAllFloats(array, values));
        return array;
    }

    // The sum of reconstructBand over every component, in the Processor's order
    // (residual first), each read back from its own array.
    Image bandSum(WaveletTransform& t, int width, int height, bool half) {
        Image sum(size_t(width) * height, 0.0f);
        for (int band = 0; band <= t.levels; ++band) {
            Array* out = kernel->createArray1(width, height, half);
            t.reconstructBand(out, band);
            const Image b = readFloats(out);
            for (size_t k = 0; k < sum.size(); ++k) sum[k] += b[k];
            kernel->removeArray(out);
        }
        return sum;
    }

    GpuKernel* kernel = nullptr;
};

// Deterministic pseudo-random values k / 1024 in [0, 1), exact in half precision.
inline Image randomImage(int width, int height, uint32_t seed) {
    Image values(size_t(width) * height);
    uint32_t state = seed * 2654435761u + 1u;
    for (float& v : values) {
        state = state * 1664525u + 1013904223u;
        v = float(state >> 22) / 1024.0f;
    }
    return values;
}

inline Image constantImage(int width, int height, float value) {
    return Image(size_t(width) * height, value);
}

inline double maxAbsDifference(const Image& a, const Image& b) {
    double worst = 0.0;
    for (size_t k = 0; k < a.size() && k < b.size(); ++k)
        worst = std::fmax(worst, std::fabs(double(a[k]) - double(b[k])));
    return a.size() == b.size() ? worst : INFINITY;
}

inline bool allFinite(const Image& values) {
    for (float v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

// The level count the Processor uses for a width x height image.
inline int processorLevels(int width, int height) {
    const int side = width < height ? width : height;
    return int(std::floor(std::log2(double(side)) + 0.5)) - 2;
}
