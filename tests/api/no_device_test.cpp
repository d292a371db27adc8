// Without a device every call is safe: InitLibrary reports 0 and says why, the image,
// brush, process and output calls do nothing, and the parameters keep working. The
// device is made unavailable by pointing the EGL vendor search at nothing, in a fresh
// process that has not touched EGL yet.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/fresh_process.h"
#include "lumabrush.h"

namespace {

int runWithoutDevice() {
    setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/egl_vendor.json", 1);
    int failures = 0;
    auto check = [&](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "without a device: %s\n", what);
            ++failures;
        }
    };
    check(InitLibrary() == 0, "InitLibrary returns 0");
    check(InitLibrary() == 0, "a second InitLibrary keeps the result");

    std::vector<unsigned char> pixels(64 * 64 * 4, 128);
    SetInputLDRImage(FORMAT_LDR_INPUT, 64, 64, pixels.data());
    check(GetIntParam(INT_IMAGE_WIDTH) == 0, "no input was taken");
    check(LoadInputHDR(LUMABRUSH_SOURCE_DIR "/../shared/samples/workshop_512x256.hdr") == 0, "LoadInputHDR returns 0");
    BrushAddToMask(BRUSH_PAINT, 10.5f, 10.5f, 5, 0.5f, 1.0f);
    BrushApplyMask(APPLY_INCREASE);
    BrushClearMask(MASK_COMMIT);
    check(Process(0.0f) == 0, "Process returns 0");
    std::vector<unsigned char> out(64 * 64 * 4, 7);
    GetOutput(FORMAT_COLOR, out.data());
    bool untouched = true;
    for (unsigned char b : out) untouched = untouched && b == 7;
    check(untouched, "GetOutput writes nothing");

    SetFloatParam(FLOAT_SATURATION, 0.5f);
    check(GetFloatParam(FLOAT_SATURATION) == 0.5f, "parameters still work");
    std::fflush(stderr);
    return failures;
}

TEST(NoDevice, EveryCallIsSafeAndInitLibraryReportsZero) {
    expectInFreshProcess([] { return runWithoutDevice() == 0; }, "GpuOps::init\\(\\)");
}

}  // namespace
