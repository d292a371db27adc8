// Without a usable device the input calls do nothing: no image, no GPU object.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "common/fresh_process.h"
#include "gpu/gpu_ops.h"
#include "processor/processor.h"
#include "processor_fixture.h"

namespace {

// An EGL vendor list that names no vendor: no display can be had. Runs in a fresh
// process, in which the device has not been initialised yet.
TEST(ProcessorWithoutDevice, InputCallsDoNothing) {
    expectInFreshProcess([] {
        setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent.json", 1);
        unsetenv("__EGL_VENDOR_LIBRARY_DIRS");
        Processor p;
        const std::vector<uint8_t> pixels = proc_test::patternImage(8, 8);
        const std::string path =
            proc_test::writeFile("nodevice.hdr", radiance::file(7, 7, proc_test::rgbePattern(7, 7, 120, 130), false));

        testing::internal::CaptureStderr();
        EXPECT_FALSE(p.setLdrImage(pixels.data(), 8, 8));
        EXPECT_FALSE(p.loadHdrImage(path.c_str()));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("GpuOps::init(): "), std::string::npos) << err;
        EXPECT_NE(err.find("Processor::setLdrImage(): no GPU device\n"), std::string::npos) << err;
        EXPECT_FALSE(GpuOps::isInitialised());
        EXPECT_EQ(p.kernel, nullptr);
        EXPECT_EQ(p.inputImage, nullptr);
        EXPECT_FALSE(p.hasInput.load());
        EXPECT_EQ(p.imageWidth(), 0);
        EXPECT_FALSE(p.brushApplyMask(0x4000));
    });
}

}  // namespace
