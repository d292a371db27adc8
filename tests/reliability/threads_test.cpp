// The three brush exports from eight host threads, with good and bad arguments, while
// the processing thread processes, renders and replaces the input: no crash, no
// deadlock, and afterwards the library works as before.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <thread>
#include <vector>

#include "host.h"
#include "lumabrush.h"

using namespace rel;

namespace {

TEST(Threads, BrushExportsFromEightThreadsWhileProcessing) {
    ASSERT_EQ(InitLibrary(), 1);
    // Another test of this program may have left any parameter at any value (a brush
    // strength of 0, say, makes the edit at the end change nothing).
    resetParameters();
    const int sizes[][2] = {{128, 96}, {64, 48}};
    const Bytes first = patternImage(128, 96);
    SetInputLDRImage(FORMAT_LDR_INPUT, 128, 96, first.data());
    SetFloatParam(FLOAT_BAND_SCALE_MIN, 1.0f);
    SetFloatParam(FLOAT_BAND_SCALE_MAX, 16.0f);

    const std::string hdr = writeFile("threads.hdr", radiance::file(96, 64, rgbePattern(96, 64), true));
    const int calls = smallTestsOnly() ? 600 : 2000;
    std::atomic<int> running{8};
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        while (!finished.load()) {
            if (std::chrono::steady_clock::now() > deadline) {
                std::fprintf(stderr, "watchdog: no progress (deadlock?)\n");
                _exit(3);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    testing::internal::CaptureStderr();  // queue-full and reinitData lines
    std::vector<std::thread> painters;
    for (int t = 0; t < 8; ++t)
        painters.emplace_back([&, t] {
            uint32_t s = 2654435761u * uint32_t(t + 1);
            for (int k = 0; k < calls; ++k) {
                s ^= s << 13;
                s ^= s >> 17;
                s ^= s << 5;
                const float special[] = {kNaN, kInf, -kInf, -0.0f, 1e30f, kDenorm};
                const float x = s % 17 == 0 ? special[s % 6] : float(s % 140) - 6.0f;
                const float y = float((s >> 8) % 110) - 6.0f;
                switch (s % 10) {
                    case 0: BrushApplyMask(int(s >> 4) % 3 + APPLY_INCREASE); break;
                    case 1: BrushClearMask(int(s >> 4) % 4 + MASK_DISCARD); break;
                    case 2: BrushApplyMask(int(s)); break;
                    default:
                        BrushAddToMask(s % 3 ? BRUSH_PAINT : BRUSH_ERASE, x, y, int((s >> 12) % 24) - 2,
                                       float((s >> 16) % 5) * 0.3f, float((s >> 20) % 6) * 0.25f);
                }
                if (s % 32 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(s % 30));
            }
            running.fetch_sub(1);
        });
    int round = 0;
    while (running.load() > 0) {
        if (round % 50 == 49) {
            const int* size = sizes[(round / 50) % 2];
            const Bytes image = patternImage(size[0], size[1], round);
            SetInputLDRImage(FORMAT_LDR_INPUT, size[0], size[1], image.data());
        } else if (round % 50 == 24) {
            EXPECT_EQ(LoadInputHDR(hdr.c_str()), 1);
        }
        Process(0.0f);
        const Bytes out = render(round % 2 ? FORMAT_GRAY : FORMAT_COLOR);
        if (!opaque(out)) ADD_FAILURE() << "round " << round << ": output not written";
        ++round;
    }
    for (std::thread& t : painters) t.join();
    Process(0.0f);
    testing::internal::GetCapturedStderr();
    finished.store(true);
    watchdog.join();

    // Afterwards the library takes an input and an edit as ever.
    SetInputLDRImage(FORMAT_LDR_INPUT, 128, 96, first.data());
    const Bytes unedited = render(FORMAT_COLOR);
    BrushAddToMask(BRUSH_PAINT, 64.0f, 48.0f, 20, 0.5f, 1.0f);
    BrushApplyMask(APPLY_INCREASE);
    Process(0.0f);
    const Bytes edited = render(FORMAT_COLOR);
    EXPECT_TRUE(opaque(edited));
    EXPECT_NE(edited, unedited);
    std::printf("%d rounds of process and output\n", round);
}

}  // namespace
