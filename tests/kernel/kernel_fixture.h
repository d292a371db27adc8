// The fixture of the kernel, array and shader tests: the process's kernel over the
// real GL context. What a test leaves in the kernel's registries (arrays, queues,
// write masks, shaders) is removed when it ends, so that each test finds the kernel as the
// one before it found it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/array_readback.h"
#include "gpu/gpu_ops.h"
#include "kernel/array.h"
#include "kernel/kernel.h"
#include "kernel/queue.h"
#include "kernel/shader.h"
#include "kernel/write_mask.h"

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        kernel = getKernel();
        ASSERT_NE(kernel, nullptr);
        ASSERT_TRUE(GpuOps::isInitialised()) << "no GL device";
        for (Array* a = kernel->arrayRoot; a; a = a->next) arraysBefore.push_back(a);
        for (Queue* q = kernel->queueRoot; q; q = q->next) queuesBefore.push_back(q);
        for (WriteMask* m = kernel->writeMaskRoot; m; m = m->next) masksBefore.push_back(m);
        for (Shader* s = kernel->shaderRoot; s; s = s->next) shadersBefore.push_back(s);
    }

    void TearDown() override {
        if (!kernel) return;
        removeNewer(kernel->arrayRoot, arraysBefore, [this](Array* a) { kernel->removeArray(a); });
        removeNewer(kernel->queueRoot, queuesBefore, [this](Queue* q) { kernel->removeQueue(q); });
        removeNewer(kernel->writeMaskRoot, masksBefore, [this](WriteMask* m) { kernel->removeWriteMask(m); });
        removeNewer(kernel->shaderRoot, shadersBefore, [this](Shader* s) { kernel->removeShader(s); });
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

private:
    template <class T, class Remove>
    static void removeNewer(T* root, const std::vector<T*>& before, Remove remove) {
        std::vector<T*> made;
        for (T* o = root; o; o = o->next)
            if (std::find(before.begin(), before.end(), o) == before.end()) made.push_back(o);
        for (T* o : made) remove(o);
    }

    std::vector<Array*> arraysBefore;
    std::vector<Queue*> queuesBefore;
    std::vector<WriteMask*> masksBefore;
    std::vector<Shader*> shadersBefore;
};

inline std::vector<float> rampValues(int count, float start = 1.0f) {
    std::vector<float> values(count);
    for (int i = 0; i < count; ++i) values[i] = start + static_cast<float>(i);
    return values;
}
