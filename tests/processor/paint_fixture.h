// A Processor on the real device with a small synthetic 8-bit input, and helpers to
// queue brush events, run the processing step and read arrays back. Used by the
// painting, apply and output tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "common/array_readback.h"
#include "gpu/gpu_ops.h"
#include "kernel/array.h"
#include "lumabrush.h"
#include "multiscale/pyramid.h"
#include "processor/decomposition_state.h"
#include "processor/processor.h"

class EditTest : public ::testing::Test {
protected:
    Processor p;
    int width = 0;
    int height = 0;

    void SetUp() override { ASSERT_TRUE(GpuOps::init(0)) << "no OpenGL device"; }

    // A smooth grey ramp with a few bright and dark blocks, so that every band holds
    // detail. Every pixel has three equal colour bytes unless coloured is set.
    static std::vector<uint8_t> testImage(int w, int h, bool coloured = false) {
        std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
        for (int j = 0; j < h; ++j) {
            for (int i = 0; i < w; ++i) {
                int v = 20 + (200 * (i + j)) / (w + h);
                if (((i / 8) + (j / 8)) % 3 == 0) v = v / 3;
                if (((i / 5) * 7 + (j / 5) * 3) % 11 == 0) v = 255 - v / 4;
                uint8_t* px = &pixels[(static_cast<size_t>(j) * w + i) * 4];
                px[0] = static_cast<uint8_t>(v);
                px[1] = static_cast<uint8_t>(coloured ? v * 3 / 5 : v);
                px[2] = static_cast<uint8_t>(coloured ? v / 4 : v);
                px[3] = 0;
            }
        }
        return pixels;
    }

    void load(int w, int h, bool coloured = false) {
        const std::vector<uint8_t> pixels = testImage(w, h, coloured);
        loadPixels(pixels, w, h);
    }

    void loadPixels(const std::vector<uint8_t>& pixels, int w, int h) {
        ASSERT_TRUE(p.setLdrImage(pixels.data(), w, h));
        ASSERT_NE(p.brushMask, nullptr);
        width = w;
        height = h;
    }

    void paint(float x, float y, float radius, float softness = 1.0f, float intensity = 1.0f) {
        ASSERT_TRUE(p.brushAddToMask(BRUSH_PAINT, x, y, radius, softness, intensity));
    }
    void erase(float x, float y, float radius, float softness = 1.0f, float intensity = 1.0f) {
        ASSERT_TRUE(p.brushAddToMask(BRUSH_ERASE, x, y, radius, softness, intensity));
    }

    // Runs the processing step and returns the number of passes it drew.
    uint64_t process() {
        const uint64_t before = GpuOps::counters().draws;
        p.process();
        return GpuOps::counters().draws - before;
    }

    std::vector<float> mask() { return readFloats(p.brushMask); }
    std::vector<float> scales(int band) { return readFloats(p.currentScales->arrays[band]); }
    // Band i, made everywhere first (bands are made when an edit reads them).
    std::vector<float> band(int i) {
        p.decomposition->requireAll();
        return readFloats(p.bands->arrays[i]);
    }

    float at(const std::vector<float>& values, int i, int j) const {
        return values[static_cast<size_t>(j) * width + i];
    }

    // Squared distance from pixel (i, j)'s centre to (x, y).
    static float distance2(int i, int j, float x, float y) {
        const float ex = i + 0.5f - x;
        const float ey = j + 0.5f - y;
        return ex * ex + ey * ey;
    }

    // Brush footprint 1 at the core, falling linearly in the squared distance to 0 at r.
    static float footprint(float d2, float r, float softness) {
        const float f = (r * r - d2) / (r * r * softness);
        return std::fmin(std::fmax(f, 0.0f), 1.0f);
    }

    // Tolerance of a value in [0, 1] stored as a 16-bit float (rounded towards zero).
    static constexpr float HalfTolerance = 2e-3f;
};
