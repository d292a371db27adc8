// A fixture that brings up the real device once per test process, and small helpers
// for filling and reading single-channel float textures.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "gpu/gpu_ops.h"

class GpuTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(GpuOps::init(0)) << "no OpenGL device"; }

    // A Float32x1 texture holding the given values, row 0 first.
    static GpuOps::GpuTexture* floatTexture(int width, int height, const std::vector<float>& values) {
        GpuOps::GpuTexture* texture = GpuOps::createTexture(width, height, GpuOps::FormatFloat32x1);
        if (texture) GpuOps::uploadTexture(texture, width, height, values.data());
        return texture;
    }

    static std::vector<float> readFloats(GpuOps::GpuTexture* texture, int channels = 1) {
        std::vector<float> values(static_cast<size_t>(texture->width) * texture->height * channels);
        GpuOps::downloadTexture(texture, texture->width, texture->height, values.data());
        return values;
    }

    // Fills the region of a single output with a constant through the fill program.
    static void fill(GpuOps::GpuTexture* target, float value, const GpuOps::Rect& region,
                     GpuOps::MaskStorage* mask = nullptr, bool mark = false) {
        GpuOps::useFillProgram();
        GpuOps::setUniform1fv("value", &value, 1);
        GpuOps::OutputList outputs = {{target, nullptr, nullptr, nullptr}};
        GpuOps::drawRegion(outputs, mask, mark, region);
    }
};
