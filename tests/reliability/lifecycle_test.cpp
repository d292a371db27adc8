// Calls out of order: before InitLibrary, after an InitLibrary that failed, before any
// input; and a path that names a FIFO, which must not block the processing thread.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/fresh_process.h"
#include "host.h"
#include "lumabrush.h"

using namespace rel;

namespace {

const int W = 32;
const int H = 24;

// Brush calls of every kind, from this thread.
void brushEverything() {
    BrushAddToMask(BRUSH_PAINT, 10.0f, 10.0f, 6, 0.5f, 1.0f);
    BrushAddToMask(BRUSH_ERASE, 12.0f, 10.0f, 6, 0.5f, 1.0f);
    BrushApplyMask(APPLY_INCREASE);
    BrushClearMask(MASK_COMMIT);
    BrushClearMask(MASK_DISCARD);
    BrushClearMask(MASK_END_STROKE);
}

// What works without a device and without an image: the parameters.
int parameterFailures() {
    int failures = 0;
    SetFloatParam(FLOAT_SATURATION, 0.25f);
    failures += GetFloatParam(FLOAT_SATURATION) != 0.25f;
    SetFloatParam(FLOAT_SATURATION, kNaN);
    failures += GetFloatParam(FLOAT_SATURATION) != 0.25f;
    SetFloatParam(FLOAT_SATURATION, 0.7f);
    SetIntParam(INT_SHOW_MASK, 7);
    failures += GetIntParam(INT_SHOW_MASK) != 1;
    SetIntParam(INT_SHOW_MASK, 0);
    failures += GetIntParam(INT_IMAGE_WIDTH) != 0 || GetIntParam(INT_IMAGE_HEIGHT) != 0;
    failures += GetIntParam(INT_GPU_PROCESSING) != 1;
    failures += GetDebugVarName(FLOAT_DEBUG_FIRST) != nullptr;
    failures += GetDebugVarName(FLOAT_DEBUG_LAST) == nullptr;
    return failures;
}

// Process and GetOutput with no image: 0 and nothing written, also into a block of
// no size at all.
int noImageFailures() {
    int failures = 0;
    failures += Process(0.0f) != 0;
    Bytes block(size_t(W) * H * 4, 7);
    GetOutput(FORMAT_COLOR, block.data());
    GetOutput(FORMAT_GRAY, block.data());
    GetOutput(FORMAT_COLOR, nullptr);
    GuardedBlock empty(0);
    GetOutput(FORMAT_COLOR, empty.data());
    GetOutput(FORMAT_GRAY, empty.data());
    failures += block != Bytes(block.size(), 7);
    return failures;
}

// Before InitLibrary and before any input: each in a fresh process, which has neither.
TEST(Lifecycle, EveryCallBeforeInitLibrary) {
    expectInFreshProcess([] {
        EXPECT_EQ(parameterFailures(), 0);
        brushEverything();
        EXPECT_EQ(noImageFailures(), 0);
        EXPECT_EQ(LoadInputHDR(nullptr), 0);
        EXPECT_EQ(LoadInputHDR(tempPath("missing.hdr").c_str()), 0);
        SetInputLDRImage(FORMAT_LDR_INPUT, W, H, nullptr);
        SetInputLDRImage(FORMAT_COLOR, W, H, patternImage(W, H).data());
        EXPECT_EQ(GetIntParam(INT_IMAGE_WIDTH), 0);

        // An input without InitLibrary brings the device up itself; the brush calls made
        // before it left nothing behind.
        const Bytes image = patternImage(W, H);
        SetInputLDRImage(FORMAT_LDR_INPUT, W, H, image.data());
        ASSERT_EQ(GetIntParam(INT_IMAGE_WIDTH), W);
        const Bytes before = render(FORMAT_COLOR);
        EXPECT_TRUE(opaque(before));
        SetIntParam(INT_SHOW_MASK, 1);
        Process(0.0f);
        const Bytes mask = render(FORMAT_COLOR);
        SetIntParam(INT_SHOW_MASK, 0);
        Process(0.0f);
        EXPECT_EQ(render(FORMAT_COLOR), before);
        EXPECT_EQ(InitLibrary(), 1);
        EXPECT_EQ(InitLibrary(), 1);
        EXPECT_EQ(render(FORMAT_COLOR), before);

        // The mask view of an empty mask is the grey image: paint something and the view
        // changes, so the view above did show an empty mask.
        BrushAddToMask(BRUSH_PAINT, 10.0f, 10.0f, 6, 0.5f, 1.0f);
        SetIntParam(INT_SHOW_MASK, 1);
        Process(0.0f);
        EXPECT_NE(render(FORMAT_COLOR), mask);
    });
}

TEST(Lifecycle, EveryCallBeforeAnyInput) {
    expectInFreshProcess([] {
        ASSERT_EQ(InitLibrary(), 1);
        EXPECT_EQ(parameterFailures(), 0);
        for (int k = 0; k < 300; ++k) brushEverything();  // more than the queue holds: nothing is queued at all
        EXPECT_EQ(noImageFailures(), 0);

        const Bytes image = patternImage(W, H);
        SetInputLDRImage(FORMAT_LDR_INPUT, W, H, image.data());
        ASSERT_EQ(GetIntParam(INT_IMAGE_WIDTH), W);
        const Bytes unedited = render(FORMAT_COLOR);
        SetIntParam(INT_SHOW_MASK, 1);
        Process(0.0f);
        const Bytes emptyMask = render(FORMAT_GRAY);
        EXPECT_EQ(emptyMask, render(FORMAT_COLOR));
        SetIntParam(INT_SHOW_MASK, 0);
        Process(0.0f);
        EXPECT_EQ(render(FORMAT_COLOR), unedited);
        // An empty mask shows as the grey rendering darkened nowhere: a gray pixel.
        for (size_t k = 0; k < emptyMask.size(); k += 4) {
            ASSERT_EQ(emptyMask[k], emptyMask[k + 1]) << k;
            ASSERT_EQ(emptyMask[k + 1], emptyMask[k + 2]) << k;
        }
    });
}

// A child process whose EGL vendor list names no vendor: InitLibrary fails, and
// every other call does nothing harmful. Each failed check is printed; the child
// exits with the number of failures.
int callsAfterAFailedInit() {
    setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent.json", 1);
    unsetenv("__EGL_VENDOR_LIBRARY_DIRS");
    int failures = 0;
    const auto check = [&failures](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "failed: %s\n", what);
            ++failures;
        }
    };
    check(InitLibrary() == 0, "InitLibrary returns 0");
    check(InitLibrary() == 0, "a second InitLibrary returns 0");
    check(parameterFailures() == 0, "parameters work");
    const Bytes image = patternImage(W, H);
    SetInputLDRImage(FORMAT_LDR_INPUT, W, H, image.data());
    check(GetIntParam(INT_IMAGE_WIDTH) == 0, "no 8-bit input is taken");
    const std::string path = writeFile("nodevice.hdr", radiance::file(W, H, rgbePattern(W, H), true));
    check(LoadInputHDR(path.c_str()) == 0, "LoadInputHDR returns 0");
    check(GetIntParam(INT_IMAGE_WIDTH) == 0 && GetIntParam(INT_IMAGE_HEIGHT) == 0, "no input exists");
    check(LoadInputHDR(nullptr) == 0, "LoadInputHDR(null) returns 0");
    brushEverything();
    check(noImageFailures() == 0, "Process and GetOutput do nothing");
    check(parameterFailures() == 0, "parameters still work");
    std::fflush(stderr);
    return failures;
}

TEST(LifecycleDeathTest, EveryCallAfterAFailedInitLibrary) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const int failures = callsAfterAFailedInit();
            testsupport::removeLiveTempDirs();  // _Exit runs no destructor
            std::_Exit(failures);
        },
        testing::ExitedWithCode(0), "");
}

// Opening a FIFO for reading waits for a writer; a path that names one must be
// refused without waiting. A watchdog opens the FIFO for writing after a while, so
// that a blocked load returns and the test can report it.
TEST(Lifecycle, AFifoPathDoesNotBlock) {
    ASSERT_EQ(InitLibrary(), 1);
    const Bytes image = patternImage(W, H);
    SetInputLDRImage(FORMAT_LDR_INPUT, W, H, image.data());
    const Bytes before = render(FORMAT_COLOR);

    const std::string path = tempPath("fifo.hdr");
    unlink(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::atomic<bool> returned{false};
    std::atomic<bool> rescued{false};
    std::thread watchdog([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!returned.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (returned.load()) return;
        rescued.store(true);
        // Unblock the reader: a writer that sends a valid-looking start and leaves.
        const int fd = open(path.c_str(), O_WRONLY);
        if (fd >= 0) close(fd);
    });
    const int result = LoadInputHDR(path.c_str());
    returned.store(true);
    watchdog.join();
    unlink(path.c_str());
    EXPECT_FALSE(rescued.load()) << "LoadInputHDR waited for a writer on a FIFO";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(render(FORMAT_COLOR), before);
}

}  // namespace
