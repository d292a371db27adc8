// Shared helpers of the Processor tests: a Processor on the real device, small input
// images and Radiance files written by the tests, and read-back of its arrays.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/array_readback.h"
#include "common/radiance_writer.h"
#include "common/temp_dir.h"
#include "processor/decomposition_state.h"
#include "gpu/gpu_ops.h"
#include "kernel/array.h"
#include "multiscale/pyramid.h"
#include "multiscale/wavelet_transform.h"
#include "processor/processor.h"

namespace proc_test {

using Bytes = std::vector<uint8_t>;

// An 8-bit image whose luminance varies smoothly with a few sharp steps.
inline Bytes patternImage(int width, int height) {
    Bytes pixels(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
            const bool step = ((x / 5) + (y / 3)) % 2 == 0;
            p[0] = uint8_t((x * 255) / (width - 1));
            p[1] = uint8_t(step ? 200 : 30 + (y * 100) / height);
            p[2] = uint8_t((x * y) % 256);
            p[3] = 255;
        }
    return pixels;
}

inline Bytes uniformImage(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    Bytes pixels(size_t(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = r;
        pixels[i + 1] = g;
        pixels[i + 2] = b;
        pixels[i + 3] = 255;
    }
    return pixels;
}

// RGBE pixels (red, green, blue mantissa, exponent) with a wide range: mantissas and
// exponents vary over the image.
inline Bytes rgbePattern(int width, int height, int minExponent, int maxExponent) {
    Bytes pixels(size_t(width) * height * 4);
    const int span = maxExponent - minExponent;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
            p[0] = uint8_t(128 + (x * 7) % 128);
            p[1] = uint8_t(128 + (y * 11) % 128);
            p[2] = uint8_t(128 + ((x + y) * 5) % 128);
            p[3] = uint8_t(minExponent + ((x + y * width) * span) / (width * height - 1));
        }
    return pixels;
}

// In this process's own folder: CTest runs the tests of this program side by side, and
// a file that one rewrites while another reads it would fail a load for the wrong reason.
inline std::string writeFile(const std::string& name, const Bytes& bytes) {
    return testsupport::processTempDir().write(name, bytes);
}

inline std::vector<float> values(Array* a) { return readFloats(a); }

// Band i of the stack, made everywhere first (bands are made when an edit reads them).
inline Array* builtBand(Processor& p, int i) {
    p.decomposition->requireAll();
    return p.bands->arrays[i];
}

// Sum of every band of the stack, pixel by pixel.
inline std::vector<float> bandSum(Processor& p) {
    std::vector<float> sum;
    for (int i = 0; i < p.bands->count; ++i) {
        const std::vector<float> band = readFloats(builtBand(p, i));
        if (sum.empty()) sum.assign(band.size(), 0.0f);
        for (size_t j = 0; j < band.size(); ++j) sum[j] += band[j];
    }
    return sum;
}

inline float maxAbsDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size() || a.empty()) return INFINITY;
    float worst = 0.0f;
    for (size_t i = 0; i < a.size(); ++i) {
        const float d = std::fabs(a[i] - b[i]);
        if (std::isnan(d)) return INFINITY;
        if (d > worst) worst = d;
    }
    return worst;
}

inline bool allFinite(const std::vector<float>& v) {
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return !v.empty();
}

inline float minOf(const std::vector<float>& v) {
    float m = INFINITY;
    for (float x : v) m = x < m ? x : m;
    return m;
}

inline float maxOf(const std::vector<float>& v) {
    float m = -INFINITY;
    for (float x : v) m = x > m ? x : m;
    return m;
}

const float kLogTop = 2.30103f;  // log10(200)

// How far a sum of half-float stores may drift from the exact sum: the device rounds
// every half-float store towards zero, about one unit in the last place at 2.3
// (2^-9) per store, so a chain of stores can be off by a few of them.
inline float halfChainTolerance(int stores) { return 0.004f * float(stores + 1); }

// Sanitizer runs set LUMABRUSH_SMALL_TESTS: images of at most 256 x 256 there.
inline bool smallTestsOnly() { return std::getenv("LUMABRUSH_SMALL_TESTS") != nullptr; }

// A Processor on the real device. Every test runs in a process of its own.
class ProcessorTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(GpuOps::init(0)) << "no OpenGL device"; }

    void setLdr(const Bytes& pixels, int width, int height) {
        ASSERT_TRUE(p.setLdrImage(pixels.data(), width, height));
    }

    Processor p;
};

}  // namespace proc_test
