// The library across the life of its host process: calls from a thread that does not
// hold the context are refused with a line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "host.h"
#include "lumabrush.h"

using namespace rel;

namespace {

const int W = 64, H = 48;

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The calls that draw, from a thread without the context: each refused with a line
// that says so, the image and its rendering unchanged.
TEST(ProcessLifetime, CallsFromAThreadWithoutTheContextAreRefusedWithALine) {
    ASSERT_EQ(InitLibrary(), 1);
    const Bytes image = patternImage(W, H);
    SetInputLDRImage(FORMAT_LDR_INPUT, W, H, image.data());
    const View before = view();
    const std::string hdr = writeFile("other_thread.hdr", radianceFile(96, 64, rgbePattern(96, 64), true));
    const Bytes other = patternImage(80, 60, 3);

    int loaded = -1;
    Bytes out(size_t(W) * H * 4, 7);
    testing::internal::CaptureStderr();
    std::thread([&] {
        loaded = LoadInputHDR(hdr.c_str());
        SetInputLDRImage(FORMAT_LDR_INPUT, 80, 60, other.data());
        BrushAddToMask(BRUSH_PAINT, 20.5f, 20.5f, 8, 0.5f, 1.0f);
        Process(0.0f);
        GetOutput(FORMAT_COLOR, out.data());
        GetOutput(FORMAT_GRAY, out.data());
    }).join();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(loaded, 0);
    EXPECT_EQ(out, Bytes(out.size(), 7)) << "GetOutput wrote nothing";
    EXPECT_EQ(countOf(err, "does not hold the OpenGL context"), 5) << err;
    EXPECT_EQ(countOf(err, "\n"), 5) << "one line each:\n" << err;
    EXPECT_EQ(err.find("maximum texture size"), std::string::npos) << err;
    BrushClearMask(MASK_DISCARD);  // the point queued from the other thread
    EXPECT_TRUE(view() == before) << "the image and its rendering are as they were";
    std::remove(hdr.c_str());
}

}  // namespace
