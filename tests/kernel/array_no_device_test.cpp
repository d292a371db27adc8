// Arrays in a process whose GPU device failed to initialise: no textures, and every
// operation stays harmless.
#include <gtest/gtest.h>

#include <vector>

#include "common/array_readback.h"
#include "common/fresh_process.h"
#include "gpu/device_state.h"
#include "gpu/gpu_ops.h"
#include "kernel/kernel.h"
#include "kernel/shader.h"

namespace {

// Makes the GPU device fail to start by replacing the built-in shader sources with text that does
// not compile, then runs the usual array and shader calls in a fresh process. Arrays are still
// created, but without textures, so GPU writes must leave the flags at 0 while values in host
// copies survive.
const char* const brokenBuiltins[GpuOps::detail::BuiltinCount] = {
    "this is not GLSL", "", "", "", "", "", ""};

TEST(ArrayWithoutDevice, OperationsDoNothingAndHostCopiesStillWork) {
    // The device fails in a process that had none yet.
    expectInFreshProcess([] {
        // This has to precede getKernel(), after which the device is expected to have failed
        // already. The messages on stderr are captured to keep them out of the test log.
        GpuOps::detail::builtinSources = brokenBuiltins;
        testing::internal::CaptureStderr();
        GpuKernel* kernel = getKernel();
        testing::internal::GetCapturedStderr();
        ASSERT_NE(kernel, nullptr);
        ASSERT_FALSE(GpuOps::isInitialised());
        ASSERT_NE(tempArrays[7], nullptr) << "symbol arrays are made all the same";

        auto* a = static_cast<GpuArray*>(kernel->createArray4(4, 3, true));
        auto* b = static_cast<GpuArray*>(kernel->createArray(4, 3));
        auto* empty = static_cast<GpuArray*>(kernel->createArray(0, 0));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->texture, nullptr);
        a->fill(1.0f);
        a->fillRect(1.0f, 0, 0, 2, 2);
        a->copyTo(b);
        b->copyTo(a);
        // A GpuNewer flag here would announce values that no texture holds, and a later host
        // access would try to fetch them.
        EXPECT_EQ(a->flags, 0);
        EXPECT_EQ(b->flags, 0);
        EXPECT_EQ(empty->hostData(), nullptr);

        ASSERT_TRUE(writeAllFloats(b, std::vector<float>(12, 2.0f)));
        b->upload();
        b->download();
        EXPECT_EQ(readFloats(b), std::vector<float>(12, 2.0f)) << "nothing transferred over it";
        std::vector<float> buffer(12, 0.0f);
        b->readInto(buffer.data());
        EXPECT_EQ(buffer, std::vector<float>(12, 2.0f));

        auto* c = static_cast<GpuArray*>(a->clone());
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->format(), Float16x4);
        c->alias(b);
        EXPECT_EQ(c->resolved(), b);
        // The target goes before the array that aliases it, so removal has to work in this order
        // too.
        kernel->removeArray(b);
        kernel->removeArray(c);

        Shader* s = kernel->createShader("void main() { gl_FragColor = vec4(1.0); }");
        s->setOutput(0, a);
        s->setFullRegion();
        s->run();
        // With no device the shader is never compiled, and its output is not marked as written.
        EXPECT_EQ(s->program, nullptr);
        EXPECT_EQ(a->flags, 0);
        kernel->removeShader(s);
    });
}

}  // namespace
