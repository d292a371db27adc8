// The fixture of the kernel, array and shader tests: the process's kernel over the
// real GL context, and a helper that captures the standard error stream.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/array_readback.h"
#include "gpu/gpu_ops.h"
#include "kernel/array.h"
#include "kernel/kernel.h"

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        kernel = getKernel();
        ASSERT_NE(kernel, nullptr);
        ASSERT_TRUE(GpuOps::isInitialised()) << "no GL device";
    }

    GpuArray* make1(int width, int height, bool half = false) {
        return static_cast<GpuArray*>(kernel->createArray1(width, height, half));
    }

    // A width x height single-channel array holding 1, 2, 3, ... row 0 first, uploaded.
    GpuArray* ramp(int width, int height, float start = 1.0f, bool half = false) {
        GpuArray* array = make1(width, height, half);
        std::vector<float> values(static_cast<size_t>(width) * height);
        for (size_t i = 0; i < values.size(); ++i) values[i] = start + static_cast<float>(i);
        EXPECT_TRUE(writeAllFloats(array, values));
        array->upload();
        return array;
    }

    GpuKernel* kernel = nullptr;
};

inline std::vector<float> rampValues(int count, float start = 1.0f) {
    std::vector<float> values(count);
    for (int i = 0; i < count; ++i) values[i] = start + static_cast<float>(i);
    return values;
}
