// The input and brush exports through the public header only.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "common/fresh_process.h"
#include "common/scoped_param.h"
#include "lumabrush.h"

namespace {

// Red, green and blue step by 3, 5 and 1 per pixel and wrap at 256, so pixel 100 holds 44, 244 and
// 100. The fill supplies the fourth byte, 255.
std::vector<uint8_t> gradient(int width, int height) {
    std::vector<uint8_t> pixels(size_t(width) * height * 4, 255);
    for (int i = 0; i < width * height; ++i) {
        pixels[size_t(i) * 4] = uint8_t(i * 3);
        pixels[size_t(i) * 4 + 1] = uint8_t(i * 5);
        pixels[size_t(i) * 4 + 2] = uint8_t(i);
    }
    return pixels;
}

// The size must be that of the current image, because GetOutput receives a bare pointer and no
// length. The zero fill makes a call that writes nothing recognisable to the caller.
std::vector<uint8_t> grayOutput(int width, int height) {
    std::vector<uint8_t> out(size_t(width) * height * 4, 0);
    GetOutput(FORMAT_GRAY, out.data());
    return out;
}

TEST(InputExports, OnlyTheLdrFormatIsTakenAndAFailedLoadKeepsThePreviousImage) {
    // The first input of the process: the refused format must leave no image at all.
    expectInFreshProcess([] {
        ASSERT_EQ(InitLibrary(), 1);
        const std::vector<uint8_t> pixels = gradient(16, 12);
        // Size and pixels are valid here, so the width and height of 0 below can only come from
        // the refused format.
        SetInputLDRImage(FORMAT_COLOR, 16, 12, pixels.data());
        EXPECT_EQ(GetIntParam(INT_IMAGE_WIDTH), 0);
        EXPECT_EQ(GetIntParam(INT_IMAGE_HEIGHT), 0);

        SetInputLDRImage(FORMAT_LDR_INPUT, 16, 12, pixels.data());
        ASSERT_EQ(GetIntParam(INT_IMAGE_WIDTH), 16);
        ASSERT_EQ(GetIntParam(INT_IMAGE_HEIGHT), 12);
        Process(0.0f);
        const std::vector<uint8_t> before = grayOutput(16, 12);
        EXPECT_NE(before, std::vector<uint8_t>(before.size(), 0));  // the first input already carries the pixels

        // A flat image, unlike the gradient: had any of the refused loads replaced the input, the
        // rendering compared at the end would change.
        const std::vector<uint8_t> nines(pixels.size(), 9);
        SetInputLDRImage(FORMAT_GRAY, 16, 12, nines.data());  // not an input format
        EXPECT_EQ(LoadInputHDR((testing::TempDir() + "/no-such-file.hdr").c_str()), 0);
        EXPECT_EQ(LoadInputHDR(nullptr), 0);
        SetInputLDRImage(FORMAT_LDR_INPUT, 5, 12, pixels.data());  // below the shortest side
        SetInputLDRImage(FORMAT_LDR_INPUT, 16, 12, nullptr);
        EXPECT_EQ(GetIntParam(INT_IMAGE_WIDTH), 16);
        // Renders again before comparing; otherwise the output could match merely because nothing
        // had been recomputed.
        Process(0.0f);
        EXPECT_EQ(grayOutput(16, 12), before);
    });
}

TEST(InputExports, BrushCallsFromManyThreadsReachProcess) {
    ASSERT_EQ(InitLibrary(), 1);
    const std::vector<uint8_t> pixels = gradient(32, 32);
    SetInputLDRImage(FORMAT_LDR_INPUT, 32, 32, pixels.data());
    // Set before both renderings, so that the strokes are what separates them.
    const ScopedIntParam maskView(INT_SHOW_MASK, 1);
    Process(0.0f);
    const std::vector<uint8_t> unpainted = grayOutput(32, 32);

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // Each thread paints its own column, at x = 4, 10, 16 or 22, with y running from 4 to
            // 22, all inside the 32x32 image.
            for (int i = 0; i < 10; ++i) BrushAddToMask(BRUSH_PAINT, 4.0f + 6.0f * t, 4.0f + 2.0f * i, 3, 1.0f, 1.0f);
            BrushClearMask(MASK_END_STROKE);
        });
    // Joining first guarantees that every brush call has returned before Process runs.
    for (std::thread& th : threads) th.join();
    Process(0.0f);
    const std::vector<uint8_t> painted = grayOutput(32, 32);
    // The mask view turns painted pixels green: more green than red somewhere.
    int greener = 0;
    // The sum is done in int, so adding 20 to a bright red byte cannot wrap. Each pixel past that
    // margin counts once.
    for (size_t i = 0; i < painted.size(); i += 4) greener += painted[i + 1] > painted[i] + 20;
    EXPECT_GT(greener, 50);
    EXPECT_NE(painted, unpainted);
}

}  // namespace
